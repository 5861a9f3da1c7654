// links: rv_import
// The parts of the CSV import that read what the user saved and what the library holds: saved
// import settings ("ImportSettings"), the symbol mapping ("SymbolsByExternalSymbols"), the
// instrument matcher over a real library and the duplicate keys of a real portfolio.
//
// The input is a property list, a line "%%" and CSV text. The property list is a dictionary as the
// defaults keep it: "ImportSettings" (an array of settings dictionaries) and
// "SymbolsByExternalSymbols" (text to symbol). Each saved entry is read for the file's columns and
// its rows are converted with the matcher and the duplicate detector.
//
// Oracles: settings read from a dictionary survive being written and read again; adding settings to
// the saved ones twice is adding them once; every matched instrument is an instrument of the
// library; the outcomes the panel keeps give the same records and messages again; the mapping that is saved afterwards maps only texts to symbols of the library.

#include "import/csv/RVCSVImportFile.h"
#include "import/csv/RVCSVImportSettings.h"
#include "import/csv/RVCSVInstrumentMatcher.h"
#include "import/csv/RVCSVRowConverter.h"

#include "foundation/RVLog.h"
#include "model/RVPortfolio.h"
#include "model/RVStoreModel.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/PropertyList.h"
#include "kit/UndoManager.h"

#include <QCoreApplication>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

struct Library
{
    QTemporaryDir dir;
    kit::Ref<kit::ManagedObjectContext> context;
    kit::Ref<RVPortfolio> portfolio;
    QSet<QString> symbols;

    Library()
    {
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        if (!context->open(dir.filePath(QStringLiteral("Library.rvdb")),
                           kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            std::abort();
        context->undoManager()->setGroupsByEvent(false);
        portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context.get());
        const struct
        {
            const char *entity, *symbol, *name, *isin;
        } instruments[] = {
            {"Stock", "ACME", "Acme Inc.", "US0378331005"},
            {"Stock", "BRK.B", "Berkshire Hathaway B", ""},
            {"ETF", "VWRL.L", "Vanguard All-World", "IE00B3RBWM25"},
            {"Bond", "T 4 30", "Treasury 4% 2030", ""},
            {"MutualFund", "ÆRØX", "Ærø Fund", ""},
        };
        std::vector<RVManagedObject *> made;
        for (const auto &i : instruments) {
            kit::Ref<kit::ManagedObject> object = context->insertNewObject(QString::fromLatin1(i.entity));
            object->setValue(u"symbol", kit::Value(i.symbol));
            object->setValue(u"name", kit::Value(i.name));
            object->setValue(u"currency", kit::Value("USD"));
            if (*i.isin)
                object->setValue(u"isin", kit::Value(i.isin));
            symbols.insert(QString::fromUtf8(i.symbol));
            made.push_back(dynamic_cast<RVManagedObject *>(object.get()));
        }
        const kit::Date day = kit::Date::fromTimeIntervalSinceReferenceDate(7e8);
        RVOpeningTransaction::openingTransactionWithPortfolio(portfolio.get(), made[0], kit::Decimal(10),
                                                              kit::Decimal(QStringLiteral("12.5")), std::nullopt,
                                                              kit::Decimal(1), day, false, nullptr, QString());
        RVOpeningTransaction::openingTransactionWithPortfolio(portfolio.get(), made[2], kit::Decimal(3),
                                                              kit::Decimal(QStringLiteral("101.25")), std::nullopt,
                                                              std::nullopt, day, false, nullptr, QString());
        context->processPendingChanges();
    }
};

Library &library()
{
    static Library *l = new Library;
    return *l;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int count = 1;
    static char name[] = "fuzz_csv_matching";
    static char *args[] = {name, nullptr};
    // Kept to the end of the run: Qt's own globals go first at exit.
    static auto *app = new QCoreApplication(count, args);
    (void)app;
    QStandardPaths::setTestModeEnabled(true);
    RVLogSetHandler([](const QString &) {});
    (void)library();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype cut = bytes.indexOf("\n%%\n");
    kit::Value stored;
    if (!kit::readPropertyList(cut < 0 ? bytes : bytes.left(cut), &stored) || !stored.isDictionary())
        return 0;
    const RVCSVTable table = RVCSVSplitText(cut < 0 ? QString() : RVCSVDecodeText(bytes.mid(cut + 4)));
    const int columns = std::max(table.columnCount, 1);

    Library &l = library();
    const kit::Dictionary symbols = stored.value(RVSymbolsByExternalSymbolsDefaultsKey).toDictionary();
    const kit::Array saved = stored.value(RVImportSettingsDefaultsKey).toArray();
    RVCSVExistingTransactions duplicates;
    duplicates.setUpWithPortfolio(l.portfolio.get());
    if (duplicates.count() != l.portfolio->transactions().size())
        std::abort();

    RVCSVRows rows;
    for (std::size_t row = 0; row < std::min<std::size_t>(table.rows.size(), 200); ++row)
        rows.push_back(table.rows[row]);
    int n = 0;
    for (const kit::Value &entry : saved) {
        if (++n > 8)
            break;
        const RVCSVSettings settings = RVCSVSettings::fromDictionary(entry.toDictionary(), columns);
        if (!(RVCSVSettings::fromDictionary(settings.dictionary(), columns) == settings))
            std::abort(); // settings do not survive being saved
        const kit::Array once = RVCSVSettingsByAdding(saved, settings.dictionary());
        if (RVCSVSettingsByAdding(once, settings.dictionary()).size() != once.size())
            std::abort(); // the same settings saved twice

        RVCSVInstrumentMatcher matcher(l.context.get(), symbols);
        const RVCSVRowConverter converter(settings);
        const RVCSVRowConverter::Results results = converter.convertRows(rows, &matcher, &duplicates);
        // The outcomes the panel keeps: the same rows, import flags and messages, each record made
        // again from its row the one the whole conversion made.
        const RVCSVRowConverter::Outcomes outcomes =
            RVCSVRowConverter(settings).convertRowsCompactly(rows, &matcher, &duplicates);
        if (outcomes.rowsOfRecords.size() != results.records.size() ||
            outcomes.rowsWithMessages.size() != results.errors.size())
            std::abort();
        for (std::size_t r = 0; r < results.records.size(); ++r) {
            std::optional<RVImportRecord> again = converter.recordOfRow(rows, outcomes.rowsOfRecords[r], &matcher);
            if (!again || outcomes.imports[r] != results.records[r].import)
                std::abort();
            again->import = outcomes.imports[r];
            if (!(*again == results.records[r]))
                std::abort();
        }
        std::size_t m = 0;
        for (const auto &[row, message] : results.errors)
            if (outcomes.rowsWithMessages[m++] != static_cast<quint32>(row) ||
                converter.messageOfRow(rows, static_cast<std::size_t>(row), &matcher) != message)
                std::abort();
        for (const RVImportRecord &record : results.records) {
            const kit::Value &instrument = record.instrument;
            if (instrument.isNull())
                continue;
            auto *object = dynamic_cast<kit::ManagedObject *>(instrument.toObject());
            if (!object || object->managedObjectContext() != l.context.get())
                std::abort(); // a match outside the library
            (void)RVCSVExistingTransactions::keyForRecord(record);
        }
        const kit::Dictionary mapping = RVCSVSymbolsByAddingMapping(symbols, matcher.symbolMapping());
        for (const auto &[text, symbol] : mapping)
            if (!symbols.contains(text) && !l.symbols.contains(symbol.toString()))
                std::abort(); // a saved mapping to a symbol the library does not hold
    }
    return 0;
}
