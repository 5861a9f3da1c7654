// The records table both import panels show: one model for CSV records (model instruments, guesses,
// times of day) and OFX records (the statement's securities), each as its panel presents it.

#include "import/RVImportRecord.h"
#include "import/RVImportRecordsModel.h"

#include "../model/ModelFixture.h"

#include "ItemModelTester.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

using namespace RVImportRecordKeys;
using kit::Dictionary;
using kit::Value;

namespace {

// Checks RVImportRecordsModel against records the fixture owns, standing in for a panel. The model
// reaches them only through the callbacks of source(), so a test changes records, order or
// panelGone and calls reload() to have the model present the new state. Ticks travel the other
// way: setData() on the import column ends in the third callback, which logs the record in
// flagsSet and writes its flag. One test covers what the columns show for two presentations, the
// other how rows map to records.
class ImportRecordsModelTest : public modeltest::ModelTest
{
protected:
    std::vector<RVImportRecord> records;
    std::vector<std::pair<std::size_t, bool>> flagsSet;
    bool panelGone = false;

    RVImportRecordsModel::Source source()
    {
        // The callbacks capture this and read the members at each call, so several models built
        // from source() share the same records. With panelGone set, the count is 0 and every
        // lookup gives null.
        return {[this]() -> std::size_t { return panelGone ? 0 : records.size(); },
                [this](std::size_t record) -> const RVImportRecord * {
                    return panelGone || record >= records.size() ? nullptr : &records[record];
                },
                [this](std::size_t record, bool import) {
                    // The index logged is that of the record, not of the row, which is what lets a
                    // test tell a wrong mapping from a right one.
                    flagsSet.emplace_back(record, import);
                    records[record].import = import;
                },
                [this]() { return order.empty() ? nullptr : &order; }};
    }
    // Entry r is the record shown in row r. Left empty, source() hands the model a null pointer
    // instead, and rows follow the records.
    std::vector<std::size_t> order;
    static QString text(const RVImportRecordsModel &model, int row, int column, int role = Qt::DisplayRole)
    {
        return model.index(row, column).data(role).toString();
    }
};

} // namespace

TEST_F(ImportRecordsModelTest, ShowsEitherKindOfInstrumentAndTheTimeAsThePanelAsks)
{
    const kit::Date noon = kit::Date::fromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(12, 30)));
    RVManagedObject *apple = stock(QStringLiteral("AAPL"));
    const auto withInstrument = [](Value instrument) {
        RVImportRecord record;
        record.instrument = std::move(instrument);
        return record;
    };
    // Record 5 keeps its defaults, so it stands for a row with neither instrument nor amount.
    records.resize(6);
    records[0].date = noon;
    records[0].instrument = Value(apple);
    records[0].amount = kit::Decimal("-1234.5");
    records[1] = withInstrument(Value(apple));
    records[1].instrumentIsGuess = true;
    // Symbol and name are both given here, and the row must show the symbol: INTC, not Intel. The
    // next two records have just a name and just an identifier, which are then shown themselves.
    records[2] = withInstrument(Value(Dictionary{{Value(SymbolKey), Value(QStringLiteral("INTC"))},
                                                 {Value(NameKey), Value(QStringLiteral("Intel"))}}));
    records[3] = withInstrument(Value(Dictionary{{Value(NameKey), Value(QStringLiteral("Intel"))}}));
    records[4] =
        withInstrument(Value(Dictionary{{Value(InstrumentIdentifierKey), Value(QStringLiteral("458140100"))}}));
    // Record 0 is left out and keeps its default flag, which the check below expects to be ticked.
    // Record 1 must start unticked for its later tick to be a change.
    records[1].import = records[2].import = records[3].import = records[4].import = records[5].import = false;
    RVImportRecordsModel csv(source(), {}, nullptr);
    rvtest::ItemModelTester tester(&csv);
    RVImportRecordsModel::Presentation ofxLike;
    ofxLike.instrumentTitle = QStringLiteral("Security");
    ofxLike.showsTimeOfDay = false;
    // The angle brackets prove that the amount went through this function: -1234.5 has to come out
    // as <-1234.5>.
    ofxLike.formatNumber = [](const kit::Decimal &n) { return QStringLiteral("<%1>").arg(n.toString()); };
    RVImportRecordsModel ofx(source(), ofxLike, nullptr);

    using M = RVImportRecordsModel;
    EXPECT_EQ(csv.headerData(M::InstrumentColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Instrument"));
    EXPECT_EQ(ofx.headerData(M::InstrumentColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Security"));
    EXPECT_EQ(text(csv, 0, M::DateColumn), QLocale().toString(noon.toQDateTime(), QLocale::ShortFormat));
    EXPECT_EQ(text(ofx, 0, M::DateColumn), QLocale().toString(QDate(2024, 3, 5), QLocale::ShortFormat));
    EXPECT_EQ(text(ofx, 0, M::AmountColumn), QStringLiteral("<-1234.5>"));
    EXPECT_TRUE(text(ofx, 5, M::AmountColumn).isEmpty()); // no amount: nothing, never 0

    const struct
    {
        int row;
        const char *shown;
        // True where a tooltip must be present, which is the guessed instrument alone.
        bool explained;
    } instruments[] = {
        {0, "AAPL Inc.", false}, {1, "AAPL Inc. (guess)", true}, {2, "INTC", false},
        {3, "Intel", false},     {4, "458140100", false},        {5, "", false},
    };
    for (const auto &c : instruments) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(text(csv, c.row, M::InstrumentColumn), QString::fromUtf8(c.shown));
        EXPECT_EQ(text(csv, c.row, M::InstrumentColumn, Qt::ToolTipRole).isEmpty(), !c.explained);
    }

    // A box ticked is the panel's to keep; a panel gone shows nothing and takes no tick.
    EXPECT_EQ(csv.index(0, M::ImportColumn).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(csv.setData(csv.index(1, M::ImportColumn), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(csv.setData(csv.index(1, M::AmountColumn), Qt::Checked, Qt::CheckStateRole));
    ASSERT_EQ(flagsSet.size(), 1u);
    EXPECT_EQ(flagsSet[0], std::make_pair(std::size_t(1), true));
    // The tick was made through csv; ofx shows it too because both read the same record.
    EXPECT_EQ(ofx.index(1, M::ImportColumn).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Taken while the row still exists, since an emptied model has no row 0 to give an index for.
    const QModelIndex first = csv.index(0, M::ImportColumn);
    panelGone = true;
    csv.reload();
    EXPECT_EQ(csv.rowCount(), 0);
    EXPECT_FALSE(csv.setData(first, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(flagsSet.size(), 1u);
}

TEST_F(ImportRecordsModelTest, RowsFollowThePanelsOrderAndTickTheirOwnRecord)
{
    for (const char *notes : {"first", "second", "third"}) {
        RVImportRecord record;
        record.notes = QString::fromLatin1(notes);
        records.push_back(record);
    }
    RVImportRecordsModel model(source(), {}, nullptr);
    rvtest::ItemModelTester tester(&model);
    const struct
    {
        // With {2, 0, 1}, row 0 shows record 2, "third". {1, 0} has two entries for three records,
        // so the rows fall back to record order.
        std::vector<std::size_t> order;
        std::vector<QString> shown;
    } cases[] = {
        {{2, 0, 1}, {"third", "first", "second"}},
        {{}, {"first", "second", "third"}},
        // An order of other records (the panel's records changed under it) is not used.
        {{1, 0}, {"first", "second", "third"}},
    };
    for (const auto &c : cases) {
        order = c.order;
        model.reload();
        ASSERT_EQ(model.rowCount(), 3);
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(text(model, row, RVImportRecordsModel::NotesColumn), c.shown[static_cast<std::size_t>(row)]);
        // Unticking the first row unticks the record it shows, and only that one.
        flagsSet.clear();
        EXPECT_TRUE(
            model.setData(model.index(0, RVImportRecordsModel::ImportColumn), Qt::Unchecked, Qt::CheckStateRole));
        // Gives 2 for the first case and 0 for the other two. Had {1, 0} been applied, the flag
        // would land on record 1 instead.
        const std::size_t shownFirst = c.order.size() == 3 ? c.order[0] : 0;
        ASSERT_EQ(flagsSet.size(), 1u);
        EXPECT_EQ(flagsSet[0].first, shownFirst);
        EXPECT_EQ(model.index(0, RVImportRecordsModel::ImportColumn).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
        // Ticks the record again for the next case; the last two both untick record 0, and the
        // second of them would otherwise find it already unticked.
        records[shownFirst].import = true;
    }
}
