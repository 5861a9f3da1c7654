// The CSV export of a portfolio's transactions: the whole file as text under a German locale (so
// that a locale-dependent number would show), and a write that fails part-way over an existing file.

#include "FullDisk.h"
#include "../model/ModelFixture.h"

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "portfolio/export/RVTransactionsCSVExport.h"

#include "model/RVPortfolioFolder.h"
#include "model/RVTransactionEditScope.h"

#include "kit/ui/Alert.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWidget>

#include <gtest/gtest.h>

using modeltest::day;
using modeltest::dec;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Passes the first `budget` bytes to the file, then fails every write.
class FailingDevice : public QIODevice
{
public:
    FailingDevice(QIODevice &target, qint64 budget) : target_(target), budget_(budget) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        if (length > budget_) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        budget_ -= length;
        return target_.write(data, length);
    }

private:
    QIODevice &target_;
    qint64 budget_;
};

class TransactionsCSVExportTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        modeltest::ModelTest::SetUp();
        main = portfolio(QStringLiteral("Main"));
        acme = stock(QStringLiteral("ACME"));
        acme->setValue(u"name", kit::Value(QStringLiteral("ACME \"Best\" Corp")));
        acme->setValue(u"isin", kit::Value(QStringLiteral("US0000000001")));
    }
    void TearDown() override
    {
        RVSetExportSavePanelRunner({});
        RVSetExportDeviceWrapper({});
    }
    RVCashTransaction *cash(const kit::Date &date, const char *amount, const QString &notes = QString())
    {
        auto *transaction = insert<RVCashTransaction>("CashTransaction");
        transaction->setDate(date);
        transaction->setAmount(dec(amount));
        transaction->setNotes(notes);
        transaction->setPortfolio(main);
        return transaction;
    }
    // A deposit, a buy with commission, a sell of 10 at 12.5, a 1:2 split, and a withdrawal of one
    // million and a fraction on the split's date (made after it).
    void makeTransactions()
    {
        cash(day(2024, 1, 2), "100", QStringLiteral("line one\nsays \"hi\""));
        buy(main, acme, day(2024, 1, 5), "20", "10", dec("4.5"));
        sell(main, acme, day(2024, 2, 1), "-10", "12.5");
        RVSplitTransaction::splitTransactionWithPortfolio(main, acme, dec("1"), dec("2"), day(2024, 3, 1));
        cash(day(2024, 3, 1), "-1000000.125");
        main->updateLotsForInstrument(acme, kit::Date::distantPast());
        context->processPendingChanges();
    }
    QString path() const { return dir.filePath(QStringLiteral("export.csv")); }

    rvtest::ScopedEnv lcAll{"LC_ALL", "de_DE.UTF-8"};
    rvtest::ScopedEnv lang{"LANG", "de_DE.UTF-8"};
    rvtest::ScopedTimeZone zone{"Europe/Berlin"};
    RVPortfolio *main = nullptr;
    RVManagedObject *acme = nullptr;
};

const char *const kHeader =
    "date,typeCode,symbol,name,isin,quantity,pricePerShare,tradeCurrency,exchangeRate,commission,"
    "amount,id,accountingMethodCode,lotSpecificationCode,incomeCategoryName,notes\n";

TEST_F(TransactionsCSVExportTest, WholeFileIsLocaleIndependentAndOldestFirst)
{
    makeTransactions();
    RVError error;
    ASSERT_TRUE(RVWriteTransactionsToCSVFile(main, path(), &error)) << error.localizedDescription().toStdString();
    const QByteArray expected = QByteArray(kHeader) +
        // Deposit: no instrument, quantity, price, currency, rate or commission; notes escaped on one line.
        "2024-01-02 13:00,\"DEPOSIT\",,,,,,,,,100.00,1,,,,\"line one\\nsays \\\"hi\\\"\"\n"
        // Buy of 20 at 10 with 4.50 commission: the amount is what left the account; no exchange rate
        // and no notes were given, so both fields are empty.
        "2024-01-05 13:00,\"BUY\",\"ACME\",\"ACME \\\"Best\\\" Corp\",\"US0000000001\",20,10.00,\"USD\",,4.50,"
        "-204.50,2,,,,\n"
        "2024-02-01 13:00,\"SELL\",\"ACME\",\"ACME \\\"Best\\\" Corp\",\"US0000000001\",-10,12.50,\"USD\",,,"
        "125.00,3,\"FIFO\",,,\n"
        "2024-03-01 13:00,\"SPLIT (1:2)\",\"ACME\",\"ACME \\\"Best\\\" Corp\",\"US0000000001\",,,,,,,4,,,,\n"
        // One million and a fraction: a period, no grouping, whatever the locale.
        "2024-03-01 13:00,\"WITHDRAWAL\",,,,,,,,,-1000000.125,5,,,,\n";
    EXPECT_EQ(readAll(path()).toStdString(), expected.toStdString());
}

// The three kinds of cost-basis transaction: the amount column is the signed cash amount, 0 (or
// empty) for an adjustment that moves no cash, whatever it does to the cost basis; the type follows
// the amount. The amounts of the file then add up to the portfolio's cash.
TEST_F(TransactionsCSVExportTest, CostBasisTransactionsWriteTheirAmount)
{
    buy(main, acme, day(2024, 1, 5), "20", "10");
    const struct
    {
        const char *amount;
        const char *adjustment;
        const char *type;
        const char *written;
    } cases[] = {
        {"-25", "-25", "EXPENSE", "-25.00"},           {"25", "25", "RETURN-OF-CAPITAL", "25.00"},
        {"0", "-40", "COST-BASIS-ADJUSTMENT", "0.00"}, {"0", "12.345", "COST-BASIS-ADJUSTMENT", "0.00"},
        {nullptr, "7", "COST-BASIS-ADJUSTMENT", ""},
    };
    int day_ = 6;
    for (const auto &c : cases) {
        auto *t = insert<RVCostBasisAdjustingTransaction>("CostBasisAdjustingTransaction");
        t->setDate(day(2024, 1, day_++));
        t->setInstrument(acme);
        if (c.amount)
            t->setAmount(dec(c.amount));
        t->setAdjustment(dec(c.adjustment));
        RVTransactionEditScope scope(context.get(), QString());
        t->setPortfolio(main);
    }
    main->updateLotsForInstrument(acme, kit::Date::distantPast());
    context->processPendingChanges();
    ASSERT_TRUE(RVWriteTransactionsToCSVFile(main, path(), nullptr));
    const QList<QByteArray> lines = readAll(path()).split('\n');
    ASSERT_EQ(lines.size(), 8); // header, the buy, five lines, the empty rest
    const int amountColumn = 10;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QList<QByteArray> fields = lines[int(i) + 2].split(',');
        ASSERT_GT(fields.size(), amountColumn) << lines[int(i) + 2].toStdString();
        EXPECT_EQ(fields[1], QByteArray("\"") + cases[i].type + '"') << lines[int(i) + 2].toStdString();
        EXPECT_EQ(fields[amountColumn], QByteArray(cases[i].written)) << lines[int(i) + 2].toStdString();
    }
    // The buy's −200 and the expense and return of capital: the cash, −200.
    kit::Decimal sum;
    for (int i = 1; i < lines.size() - 1; ++i)
        if (const QByteArray field = lines[i].split(',').value(amountColumn); !field.isEmpty())
            sum += kit::Decimal(QString::fromLatin1(field));
    EXPECT_EQ(sum, dec("-200"));
    main->buildPositions();
    EXPECT_EQ(main->cash(), sum);
}

TEST_F(TransactionsCSVExportTest, PortfolioWithoutTransactionsGivesTheHeaderOnly)
{
    ASSERT_TRUE(RVWriteTransactionsToCSVFile(main, path(), nullptr));
    EXPECT_EQ(readAll(path()), QByteArray(kHeader));
}

TEST_F(TransactionsCSVExportTest, FolderExportsEveryPortfolioInDateOrder)
{
    RVPortfolio *other = portfolio(QStringLiteral("Other"));
    auto *folder = insert<RVPortfolioFolder>("PortfolioFolder");
    folder->setName(QStringLiteral("All"));
    for (RVPortfolio *child : {main, other})
        child->setObject(u"parent", folder);
    cash(day(2024, 5, 1), "30");
    auto *early = insert<RVCashTransaction>("CashTransaction");
    early->setDate(day(2024, 4, 1));
    early->setAmount(dec("20"));
    early->setPortfolio(other);
    context->processPendingChanges();
    folder->rebuildTransactionsAndClosedLots();
    ASSERT_TRUE(RVWriteTransactionsToCSVFile(folder, path(), nullptr));
    const QList<QByteArray> lines = readAll(path()).split('\n');
    ASSERT_EQ(lines.size(), 4); // header, two lines, the empty rest after the last line feed
    EXPECT_TRUE(lines[1].startsWith("2024-04-01")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("2024-05-01")) << lines[2].toStdString();
}

TEST_F(TransactionsCSVExportTest, FailedWriteOverAnExistingFileLeavesItAsItWasAndIsShown)
{
    makeTransactions();
    const QByteArray old("the file as it was\n");
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);

    // Through the function: the error says what happened.
    RVError error;
    const auto failAfter200 = [](QIODevice &file) { return std::make_unique<FailingDevice>(file, 200); };
    EXPECT_FALSE(RVWriteTransactionsToCSVFile(main, path(), &error, failAfter200));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("No space left on device")))
        << error.localizedDescription().toStdString();
    EXPECT_EQ(readAll(path()), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);

    // Through the action, as the menu item runs it: an alert on the window tells it.
    QWidget window;
    window.resize(400, 300);
    window.show();
    RVSetExportSavePanelRunner([this](QWidget *, const QString &title, const QString &proposed) {
        EXPECT_EQ(title, QStringLiteral("Export the transactions of 'Main'"));
        EXPECT_EQ(proposed, QStringLiteral("Main.csv")) << "the portfolio's name is offered";
        return path();
    });
    RVSetExportDeviceWrapper(failAfter200);
    RVExportTransactionsToCSV(&window, main);
    kit::Alert *alert = nullptr;
    ASSERT_TRUE(rvtest::waitUntil([&] {
        alert = window.findChild<kit::Alert *>(QStringLiteral("exportTransactionsErrorAlert"));
        return alert && alert->isVisible();
    }));
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("No space left on device")));
    alert->reject();
    EXPECT_EQ(readAll(path()), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
}

// On a full disk the buffered writes of a small export no longer hide the failure: it is reported with
// the system's reason and what to do, and the earlier export stays.
TEST_F(TransactionsCSVExportTest, AnExportOnAFullDiskFailsAndKeepsTheEarlierExport)
{
    makeTransactions();
    ASSERT_TRUE(RVWriteTransactionsToCSVFile(main, path(), nullptr));
    const QByteArray earlier = readAll(path());
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    makeTransactions();
    RVError error;
    {
        FullFiles full(0);
        EXPECT_FALSE(RVWriteTransactionsToCSVFile(main, path(), &error));
    }
    EXPECT_TRUE(error.localizedDescription().contains(
        QStringLiteral("No space left on device. Free some space on the disk, then try again.")))
        << error.localizedDescription().toStdString();
    EXPECT_EQ(readAll(path()), earlier);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
}

TEST_F(TransactionsCSVExportTest, CancelInTheSavePanelWritesNothing)
{
    makeTransactions();
    RVSetExportSavePanelRunner([](QWidget *, const QString &, const QString &) { return QString(); });
    QWidget window;
    RVExportTransactionsToCSV(&window, main);
    EXPECT_FALSE(QFile::exists(path()));
}

} // namespace

// The name the export panels offer: the portfolio's name as a plain file name.
TEST(ExportFileName, IsTheNameWithCsvAsAPlainFileName)
{
    const struct
    {
        const char *name;
        const char *offered;
    } cases[] = {
        {"Main", "Main.csv"},
        {"  Retirement 2040 ", "Retirement 2040.csv"},
        {"Stocks/Bonds", "Stocks-Bonds.csv"},
        {"..hidden", "hidden.csv"},
        {"", ""},
        {" / ", "-.csv"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RVExportFileNameForName(QString::fromUtf8(c.name)), QString::fromUtf8(c.offered)) << c.name;
}
