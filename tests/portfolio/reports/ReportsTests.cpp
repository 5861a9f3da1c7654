// The portfolio reports: the report list and its titles, the pages of bad templates, what report
// scripts may reach, the shipped reports against the model's own figures, and the Reports tab
// (choosing a report, the period, coalesced regeneration, configuration).

#include "../../model/ModelFixture.h"

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/reports/RVPortfolioReport.h"
#include "portfolio/reports/RVReportsTabController.h"

#include "ketterel/KTEvaluation.h"
#include "model/RVDocument.h"
#include "model/RVHistoricalQuoteCache.h"
#include "model/RVPortfolio.h"
#include "model/RVPosition.h"
#include "model/RVQuote.h"
#include "model/RVQuoteClient.h"
#include "model/RVTransactions.h"
#include "model/RVTransactionEditScope.h"

#include "gui/RVFormatterController.h"

#include "kit/Bundle.h"
#include "kit/UserDefaults.h"
#include "kit/ui/html/HTMLView.h"

#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using modeltest::day;
using modeltest::dec;

namespace {

// A failed open ends only this helper: the failure is recorded, but the calling test goes on. An
// existing file is replaced, and the file is closed on return, so a report can read it at once.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The name comes without extension: "Holdings" gives Reports/Holdings.kthtml among the
// application's resources.
QString shippedReport(const char *name)
{
    return QDir(kit::Bundle::main().resourcePath())
        .filePath(QStringLiteral("Reports/%1.kthtml").arg(QLatin1String(name)));
}

// The text of the element with the id in a page ("" when absent).
QString cellWithId(const QString &page, const char *id)
{
    // The id must be the element's last attribute, right before the ">", and the text ends at the
    // first tag inside. Entities stay as written, and an empty cell looks the same as an absent
    // one.
    const QRegularExpression pattern(QStringLiteral("id=\"%1\">([^<]*)<").arg(QLatin1String(id)));
    const QRegularExpressionMatch match = pattern.match(page);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Fixes what a page's text depends on (language, digits, the current date), so that tests can
// compare whole strings.
class ReportTest : public modeltest::ModelTest
{
protected:
    // Numbers and dates as in the United States (grouping by commas, month/day/year).
    rvtest::ScopedEnv lang{"LANG", "en_US.UTF-8"};

    void SetUp() override
    {
        modeltest::ModelTest::SetUp();
        registerPortfolioInterface();
        RVFormatterController::registerUserDefaults();
        // Set outright, since values left in the user defaults would change the figures: amounts
        // show at least two decimals, quantities none they do not need.
        kit::UserDefaults::standard().setIntegerForKey(2, QStringLiteral("AmountMinimumFractionDigits"));
        kit::UserDefaults::standard().setIntegerForKey(0, QStringLiteral("QuantityMinimumFractionDigits"));
        // Generation dates and the year to date hang on the clock; held at June 15, 2024, they
        // give the same page on any day.
        kit::Date::setClock([] { return day(2024, 6, 15); });
        // The name holds characters that HTML must escape, so a page that shows it unescaped is
        // found out.
        main = portfolio(QStringLiteral("Main & <Co>"));
    }
    // The clock is shared by the whole process; an empty function takes the fixed one away from
    // the tests that follow.
    void TearDown() override { kit::Date::setClock({}); }

    // The name is used as it is: callers give the extension or append it themselves, as the title
    // test does for its pairs of files.
    QString templatePath(const char *name)
    {
        return folder.filePath(QStringLiteral("Reports/%1").arg(QLatin1String(name)));
    }
    // Calls with the same name write over the same file, so a report from an earlier call should
    // be used up before the next one is made. The empty second path means no strings table.
    kit::Ref<RVScriptedPortfolioReport> reportWith(const QByteArray &text, const char *name = "Probe.kthtml")
    {
        const QString path = templatePath(name);
        writeFile(path, text);
        return kit::make<RVScriptedPortfolioReport>(path, QString());
    }
    // Makes the page in one go from a new report. A date left out reaches the report as no date,
    // which is not the same as an early or late one.
    QString page(const QByteArray &text, std::optional<kit::Date> from = std::nullopt,
                 std::optional<kit::Date> to = std::nullopt)
    {
        return reportWith(text)->generateHTMLReportForPortfolio(main, from, to);
    }

    QTemporaryDir folder;
    RVPortfolio *main = nullptr;
};

// ---- The list and the titles ----

TEST_F(ReportTest, TitlesComeFromTheStringsTable)
{
    // The title is looked up under the file's base name first, then under "title", and falls back
    // to the base name. Alpha has both keys, so it shows which one wins.
    const struct
    {
        const char *base;
        const char *strings; // nullptr: no strings file
        const char *title;
    } cases[] = {
        {"Alpha", "\"Alpha\" = \"First Report\";\n\"title\" = \"Not this\";", "First Report"},
        {"Beta", "\"title\" = \"Second Report\";", "Second Report"},
        {"Gamma", nullptr, "Gamma"},
        {"Delta", "\"Other\" = \"x\";", "Delta"},
        // A property list that is no dictionary counts as no table.
        {"Epsilon", "(\"an\", \"array\")", "Epsilon"},
        {"Zeta",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Zeta</key><string>Zeta Report</string></dict></plist>",
         "Zeta Report"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        writeFile(templatePath(c.base) + QStringLiteral(".kthtml"), "<p>x</p>");
        if (c.strings)
            writeFile(templatePath(c.base) + QStringLiteral(".strings"), c.strings);
        const auto report = kit::make<RVScriptedPortfolioReport>(
            templatePath(c.base) + QStringLiteral(".kthtml"),
            c.strings ? templatePath(c.base) + QStringLiteral(".strings") : QString());
        EXPECT_EQ(report->title(), QString::fromUtf8(c.title));
        // Gamma has no table and Epsilon's is an array, so those two have no dictionary; Delta has
        // one, though it gives no title.
        EXPECT_EQ(report->strings().isDictionary(), c.strings && QByteArray(c.base) != "Epsilon");
    }

    // The list pairs each template with its table and sorts by title; other files are no reports.
    writeFile(templatePath("notes.txt"), "not a report");
    // The second folder does not exist; it must add nothing and not spoil the list.
    const auto reports = RVPortfolioReportsInFolders(
        {folder.filePath(QStringLiteral("Reports")), folder.filePath(QStringLiteral("missing"))});
    QStringList titles;
    for (const auto &report : reports)
        titles << report->title();
    // Sorted by title and not by file: Alpha.kthtml stands third, as "First Report", between
    // Epsilon and Gamma.
    EXPECT_EQ(titles, QStringList({"Delta", "Epsilon", "First Report", "Gamma", "Second Report", "Zeta Report"}));
}

TEST_F(ReportTest, TheShippedReportsAreListedWithTheirTitles)
{
    QStringList titles;
    for (const auto &report : RVPortfolioReportsInFolders(RVPortfolioReportFolders()))
        titles << report->title();
    // The exact list: a report added to the shipped folder needs its title here, in sorted place.
    EXPECT_EQ(titles, QStringList({"Holdings", "Income", "Realized Gains", "Transactions"}));
    // Never the current directory's "Reports".
    for (const QString &searched : RVPortfolioReportFolders())
        EXPECT_NE(QDir::cleanPath(searched), QDir::cleanPath(QDir::current().filePath(QStringLiteral("Reports"))));
}

// ---- Pages of bad templates and refused scripts ----

TEST_F(ReportTest, BadTemplatesGiveAPageThatSaysWhy)
{
    // The messages are pages themselves, so the quotes around the file name appear as entities. In
    // the undefined variable case "<p>" takes columns 1 to 3, "<%=" 4 to 6 and a blank 7, which
    // puts "nope" at column 8. The lone byte E9 is an accented letter in Latin-1 but no valid
    // UTF-8.
    const struct
    {
        const char *label;
        QByteArray text;
        const char *expected; // a part of the page
    } cases[] = {
        {"empty", "", "The report template &quot;Probe.kthtml&quot; is empty."},
        {"blank", " \n\t\n", "The report template &quot;Probe.kthtml&quot; is empty."},
        {"not UTF-8", "<p>caf\xe9</p>", "The report template &quot;Probe.kthtml&quot; is not UTF-8 text."},
        {"syntax error", "<p>\n<%= 1 + %></p>", "line 2 column "},
        {"undefined variable", "<p><%= nope %></p>", "line: 1 column 8: Undefined variable: nope"},
        {"refused selector", "<%= portfolio setName:'x' %>", "does not allow access to selector setName: from script"},
        {"class by name", "<%= NSDate date %>", "Undefined variable: NSDate"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(page(c.text).contains(QString::fromUtf8(c.expected))) << page(c.text).toStdString();
    }
    // The refused setName: must not have run before it was refused.
    EXPECT_EQ(main->name(), QStringLiteral("Main & <Co>"));

    // This file was not written, unlike the empty one above: unreadable and empty have messages of
    // their own.
    const auto missing = kit::make<RVScriptedPortfolioReport>(templatePath("Gone.kthtml"), QString());
    EXPECT_TRUE(missing->generateHTMLReportForPortfolio(main, std::nullopt, std::nullopt)
                    .contains(QStringLiteral("The report template &quot;Gone.kthtml&quot; could not be read")));
    // A message page shows its text as text.
    EXPECT_TRUE(
        RVScriptedPortfolioReport::messagePage(QStringLiteral("<script>")).contains(QStringLiteral("&lt;script&gt;")));
}

TEST_F(ReportTest, AnEndlessTemplateStopsAtTheStepBudget)
{
    // The budget of the outermost entry holds for the report's own; a small one keeps the test short.
    KTEvaluation evaluation(KTEvaluationLimits{2000, 20000, 64ull * 1024 * 1024});
    // The evaluation above must still be alive here, as its limits hold for what is entered inside
    // it.
    const QString shown = page("<p>before</p><% i = 0; while (YES) i = i + 1; %><p>after</p>");
    EXPECT_TRUE(shown.contains(QStringLiteral("step budget exceeded"))) << shown.toStdString();
    // Text behind the loop would mean that the script was let past it.
    EXPECT_FALSE(shown.contains(QStringLiteral("after")));
}

TEST_F(ReportTest, DatesOfTheRange)
{
    // The probe prints 1 for a missing date and 0 for a given one, then both dates as text; fd()
    // of a missing date is empty, hence the two bars in a row.
    const QByteArray probe =
        "<%= fromDate == nil %>|<%= toDate == nil %>|<%= fd(toDate) %>|<%= fd(report.generationDate) %>";
    EXPECT_EQ(page(probe), QStringLiteral("1|1||6/15/24"));
    // With a start alone the end does not stay open: it becomes the moment of generation, so the
    // second field is 0.
    EXPECT_EQ(page(probe, day(2024, 1, 1)), QStringLiteral("0|0|6/15/24|6/15/24"));
    // Only an end date: everything up to it.
    EXPECT_EQ(page(probe, std::nullopt, day(2024, 3, 31)), QStringLiteral("1|0|3/31/24|6/15/24"));
}

TEST_F(ReportTest, FormattingMethods)
{
    // Halves tell the roundings apart: 2116.485 and -0.125 would give 2,116.48 and -0.12 if halves
    // went to the even digit. Two amounts of 0.125 are each rounded to 0.13 and add up to 0.26,
    // where the bare sum is 0.25. A missing value counts as 0 in roundAmount: but prints as
    // nothing in fa().
    const struct
    {
        const char *script;
        const char *output;
    } cases[] = {
        {"<%= report format:1234.5 withDecimals:3 %>", "1,234.500"},
        {"<%= report format:-0.125 withDecimals:2 %>", "-0.13"}, // halves away from zero, as the windows
        {"<%= fa(2116.485) %>", "2,116.49"},
        {"<%= fa(1234567.891) %>", "1,234,567.89"},
        {"<%= fq(12) %>", "12"},
        {"<%= fq(0.1618) %>|<%= fq(103.6946) %>", "0.1618|103.6946"}, // a quantity keeps its fraction
        {"<%= report roundAmount:2116.485 %>|<%= report roundAmount:-0.005 %>|<%= report roundAmount:nil %>",
         "2116.49|-0.01|0"},
        {"<%= (report roundAmount:0.125) + (report roundAmount:0.125) %>", "0.26"}, // rows as shown add up
        {"<%= fe(1.1) %>", "1.10000"},
        {"[<%= fa(nil) %>][<%= fd(nil) %>][<%= fa('text') %>]", "[][][]"},
        {"<%= fd(toDate) %>", "6/15/24"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        // A start date is passed so that toDate is set for the last case; the other scripts do not
        // look at the period.
        EXPECT_EQ(page(c.script, day(2024, 1, 1)), QString::fromUtf8(c.output))
            << page(c.script, day(2024, 1, 1)).toStdString();
    }
}

// ---- The shipped reports on a portfolio ----

class ShippedReportTest : public ReportTest
{
protected:
    // Builds eight transactions: a deposit, two purchases, a sale, two incomes, a split and a
    // purchase from reinvested income. Tests below count these rows and use their dates and
    // amounts, so a change here moves their expected numbers too.
    void SetUp() override
    {
        ReportTest::SetUp();
        acme = stock(QStringLiteral("ACME"));
        odd = stock(QStringLiteral("ODD"));
        // A name full of markup, for the test that model text is shown as text.
        odd->setValue(u"name", kit::Value(QStringLiteral("<script>x</script> & \"q\"")));
        setPrice(acme, "12");
        setPrice(odd, "3.5");
        dividends = insert<RVIncomeCategory>("IncomeCategory");
        dividends->setValue(u"name", kit::Value(QStringLiteral("Dividends")));
        auto *deposit = insert<RVCashTransaction>("CashTransaction");
        deposit->setAmount(dec("10000"));
        deposit->setDate(day(2024, 1, 2));
        deposit->setPortfolio(main);
        buy(main, acme, day(2024, 1, 10), "100", "10", dec("5"));
        buy(main, odd, day(2024, 1, 12), "40", "2.5");
        // The sale's quantity is negative. It closes 30 of the 100 shares, which gives the
        // realized gains report a closed lot; ODD has none.
        sell(main, acme, day(2024, 3, 1), "-30", "11.5", 0, dec("2"));
        income(acme, day(2024, 4, 1), "25.5");
        income(odd, day(2024, 4, 2), "4");
        RVSplitTransaction::splitTransactionWithPortfolio(main, acme, dec("1"), dec("2"), day(2024, 5, 1));
        // Bought with the dividends category: its 3 times 6 = 18 counts as income besides the two
        // income transactions.
        buy(main, acme, day(2024, 5, 10), "3", "6", std::nullopt, false, dividends); // reinvested income
        // Lots are worked out once the last transaction is in, from the distant past so that the
        // whole history counts, and the positions after the lots. A test that adds trades repeats
        // these steps as far as its figures need them.
        main->updateLotsForInstrument(acme, kit::Date::distantPast());
        main->updateLotsForInstrument(odd, kit::Date::distantPast());
        main->buildPositions();
    }
    // Gives the instrument a new quote object instead of changing the one it has.
    void setPrice(RVManagedObject *instrument, const char *price)
    {
        kit::Ref<kit::ManagedObject> quote = context->insertNewObject(u"Quote");
        quote->setValue(u"price", kit::Value(dec(price)));
        instrument->setObject(u"currentQuote", quote.get());
    }
    // The fields are filled in first and the portfolio set last, inside an edit scope, so that the
    // portfolio receives a complete transaction.
    void income(RVManagedObject *instrument, const kit::Date &date, const char *amount)
    {
        auto *t = insert<RVIncomeTransaction>("IncomeTransaction");
        t->setInstrument(instrument);
        t->setIncomeCategory(dividends);
        t->setAmount(dec(amount));
        t->setDate(date);
        RVTransactionEditScope scope(context.get(), QString());
        t->setPortfolio(main);
    }
    // Makes the page from the shipped template at once, without the tab and without a strings
    // table.
    QString shipped(const char *name, std::optional<kit::Date> from = std::nullopt,
                    std::optional<kit::Date> to = std::nullopt)
    {
        const auto report = kit::make<RVScriptedPortfolioReport>(shippedReport(name), QString());
        return report->generateHTMLReportForPortfolio(main, from, to);
    }
    // Formats with the report's own method, so the totals tests compare figures and leave the
    // format to the formatting test. The report needs no template for this.
    QString amount(const kit::Decimal &value)
    {
        return kit::make<RVScriptedPortfolioReport>(QString(), QString())->formatAmount(kit::Value(value));
    }

    RVManagedObject *acme = nullptr;
    RVManagedObject *odd = nullptr;
    RVIncomeCategory *dividends = nullptr;
};

// The expected sums are taken from the model's positions, lots and cash, not written as numbers,
// so the reports are held to what the model says.
TEST_F(ShippedReportTest, TotalsAreTheModelsFigures)
{
    kit::Decimal cost, value;
    // A position without a cost or value counts as zero.
    for (const kit::Ref<RVPosition> &position : *main->positions()) {
        cost += position->costBasis().value_or(kit::Decimal());
        value += position->value().value_or(kit::Decimal());
    }
    const QString holdings = shipped("Holdings");
    // Cash counts in the Total line's cost basis and value alike, as in the Holdings tab.
    const kit::Decimal cash = main->cashAtDate(day(2024, 6, 15));
    EXPECT_EQ(cellWithId(holdings, "totalCost"), amount(cost + cash)) << holdings.toStdString();
    EXPECT_EQ(cellWithId(holdings, "totalValue"), amount(value + cash));
    // Cash is left out here: it is in both the cost and the value and would cancel out.
    EXPECT_EQ(cellWithId(holdings, "totalGain"), amount(value - cost));

    const QString realized = shipped("RealizedGains");
    // The gain is optional in the model; it may be dereferenced because SetUp made a sale.
    EXPECT_EQ(cellWithId(realized, "totalGain"), amount(*main->totalRealizedGain())) << realized.toStdString();
    kit::Decimal proceeds;
    for (const kit::Ref<RVLot> &lot : main->closedLots())
        proceeds += lot->proceeds().value_or(kit::Decimal());
    EXPECT_EQ(cellWithId(realized, "totalProceeds"), amount(proceeds));

    const QString income = shipped("Income");
    EXPECT_EQ(cellWithId(income, "totalIncome"), amount(*main->totalIncome())) << income.toStdString();
    EXPECT_TRUE(income.contains(QStringLiteral("Dividends")));

    const QString transactions = shipped("Transactions");
    // Every amount in the table moves cash, so the total is the cash after the last transaction,
    // whatever its date.
    EXPECT_EQ(cellWithId(transactions, "totalAmount"), amount(main->cashAtDate(kit::Date::distantFuture())))
        << transactions.toStdString();
    // The opening of a row with its date cell occurs once per transaction; eight are the ones made
    // in SetUp.
    EXPECT_EQ(transactions.count(QStringLiteral("<tr><td class=\"date\">")), 8);
}

// Compares the shipped page, character for character, with that of a test template that builds the
// table in a script loop. A change to the look of the shipped table therefore needs the same
// change in that template.
TEST_F(ShippedReportTest, TheTransactionsTableIsThePageTheScriptLoopMade)
{
    // More of what a row can show: several of one day (the later made first), notes to escape, a
    // fraction of a share, a withdrawal (negative), a transaction without notes or instrument.
    buy(main, odd, day(2024, 5, 10), "1.25", "3.3333");
    // Made at hour 15; the trade just above has no hour given. The periods below cut the day
    // between the two.
    buy(main, acme, day(2024, 5, 10, 15), "2", "6.125");
    sell(main, odd, day(2024, 5, 10, 15), "-0.5", "4", 0, dec("0.99"));
    auto *withdrawal = insert<RVCashTransaction>("CashTransaction");
    withdrawal->setAmount(dec("-1234.565"));
    withdrawal->setDate(day(2024, 6, 1));
    withdrawal->setNotes(QStringLiteral("rent <b> & \"more\""));
    withdrawal->setPortfolio(main);
    main->updateLotsForInstrument(acme, kit::Date::distantPast());
    main->updateLotsForInstrument(odd, kit::Date::distantPast());

    // The reference template lies with the test data, not among the shipped reports, so users do
    // not see it in the list.
    const auto loop = kit::make<RVScriptedPortfolioReport>(
        rvtest::dataPath(QStringLiteral("reports/TransactionsScriptLoop.kthtml")), QString());
    // Twelve are the eight of SetUp and the four added above. The period ending May 10 at 14 takes
    // in that day's two trades without an hour and leaves out the two at 15, which makes 7. Up to
    // March 1 gives 4, since the sale on the end date itself counts. From May 10 at noon there are
    // that day's four trades and the withdrawal: 5.
    const struct
    {
        const char *label;
        std::optional<kit::Date> from, to;
        int rows;
    } cases[] = {
        {"all", std::nullopt, std::nullopt, 12},
        {"a period", day(2024, 1, 11), day(2024, 5, 10, 14), 7},
        {"up to a date", std::nullopt, day(2024, 3, 1), 4},
        {"from a date", day(2024, 5, 10, 12), std::nullopt, 5},
        {"nothing in it", day(2023, 1, 1), day(2023, 2, 1), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString shown = shipped("Transactions", c.from, c.to);
        // Compared as standard strings, so that a failure prints the pages in readable form.
        EXPECT_EQ(shown.toStdString(), loop->generateHTMLReportForPortfolio(main, c.from, c.to).toStdString());
        EXPECT_EQ(shown.count(QStringLiteral("<tr><td class=\"date\">")), c.rows) << shown.toStdString();
    }
    const QString all = shipped("Transactions");
    EXPECT_TRUE(all.contains(QStringLiteral("rent &lt;b&gt; &amp; &quot;more&quot;")));
    // -1234.565 rounds its half away from zero to -1,234.57, and negative amounts carry a class of
    // their own.
    EXPECT_TRUE(all.contains(QStringLiteral("<td class=\"number negative\">-1,234.57</td>")));
}

TEST_F(ShippedReportTest, AShortPositionCountsItsCostAsTheHoldingsTabDoes)
{
    // Short 20 at 5 with the quote at 3.5: cost basis -100, value -70, a gain of 30.
    RVManagedObject *shorted = stock(QStringLiteral("SHRT"));
    setPrice(shorted, "3.5");
    // A purchase with a negative quantity opens the short position.
    buy(main, shorted, day(2024, 2, 1), "-20", "5");
    // SetUp did this before the new stock existed, so its lots and the positions have to be worked
    // out again.
    main->updateLotsForInstrument(shorted, kit::Date::distantPast());
    main->buildPositions();
    kit::Decimal cost, value;
    for (const kit::Ref<RVPosition> &position : *main->positions()) {
        cost += position->costBasis().value_or(kit::Decimal());
        value += position->value().value_or(kit::Decimal());
        if (position->instrument() == shorted) {
            // -20 times 5 is -100 and -20 times 3.5 is -70; the gain is -70 less -100, so a fall
            // in price earns 30.
            EXPECT_EQ(position->costBasis(), dec("-100"));
            EXPECT_EQ(position->gain(), dec("30"));
        }
    }
    const QString holdings = shipped("Holdings");
    // The negative cost lowers the total. A report that took its absolute value would be 200 too
    // high.
    EXPECT_EQ(cellWithId(holdings, "totalCost"), amount(cost + main->cashAtDate(day(2024, 6, 15))))
        << holdings.toStdString();
    EXPECT_EQ(cellWithId(holdings, "totalGain"), amount(value - cost));
    EXPECT_TRUE(holdings.contains(amount(dec("-100"))));
}

TEST_F(ShippedReportTest, PeriodsNarrowTheReports)
{
    // The sale is in March, the income in April.
    EXPECT_EQ(cellWithId(shipped("RealizedGains", day(2024, 4, 1), day(2024, 6, 1)), "totalGain"),
              amount(kit::Decimal()));
    // Starts at hour 0, so the sale on March 1 lies inside the period, and its gain is the whole
    // realized gain.
    EXPECT_EQ(cellWithId(shipped("RealizedGains", day(2024, 3, 1, 0), day(2024, 3, 31)), "totalGain"),
              amount(*main->totalRealizedGain()));
    // April 2 from its first hour: the 4 of ODD and the reinvested 3 times 6 = 18 make 22. The
    // 25.5 of the day before is left out.
    EXPECT_EQ(cellWithId(shipped("Income", day(2024, 4, 2, 0), std::nullopt), "totalIncome"), amount(dec("22")));
    // The end is late on April 1, so that day's 25.5 is in and the income of April 2 is not.
    EXPECT_EQ(cellWithId(shipped("Income", std::nullopt, day(2024, 4, 1, 23)), "totalIncome"), amount(dec("25.5")));
    // Holdings before the sale: the whole first lot, at the purchase (no quote history here).
    const QString early = shipped("Holdings", std::nullopt, day(2024, 1, 11));
    // 100 shares at 10 and the 5 of costs make 1005. ODD was bought a day later, on January 12,
    // and does not count yet.
    EXPECT_EQ(cellWithId(early, "totalCost"), amount(dec("1005") + main->cashAtDate(day(2024, 1, 11))))
        << early.toStdString();
}

TEST_F(ShippedReportTest, ModelTextIsShownAsText)
{
    for (const char *name : {"Holdings", "RealizedGains", "Income", "Transactions"}) {
        SCOPED_TRACE(name);
        const QString shown = shipped(name);
        // This also keeps script elements out of the shipped templates themselves, since one of
        // those would be found too.
        EXPECT_FALSE(shown.contains(QStringLiteral("<script>"))) << shown.toStdString();
        // The realized gains list closed lots, and ODD was not sold, so its name has no reason to
        // appear there.
        if (QByteArray(name) != "RealizedGains") {
            EXPECT_TRUE(shown.contains(QStringLiteral("&lt;script&gt;x&lt;/script&gt; &amp; &quot;q&quot;")));
        }
        EXPECT_TRUE(shown.contains(QStringLiteral("Main &amp; &lt;Co&gt;")));
        // The style sheet is named relative to the page, so the page has to be shown under its
        // template's address to find it.
        EXPECT_TRUE(shown.contains(QStringLiteral("href=\"Report.css\"")));
    }
}

// ---- The tab ----

class ReportsTabTest : public ShippedReportTest
{
protected:
    // Two small templates in the temporary folder take the place of the shipped reports. Counter
    // sorts before Other and is therefore the one chosen by default.
    void SetUp() override
    {
        ShippedReportTest::SetUp();
        writeFile(templatePath("Counter.kthtml"), "<p id=\"range\"><%= fromDate == nil %>|<%= fd(toDate) %></p>");
        writeFile(templatePath("Other.kthtml"), "<p>other</p>");
    }
    // The tab is cleaned up and let go first, then the loop runs so that work it still had queued
    // comes to its end, and the fixture below is taken down last. A test that has already dropped
    // its tab leaves nothing to clean.
    void TearDown() override
    {
        if (tab)
            tab->cleanUp();
        tab = nullptr;
        rvtest::runUntilIdle();
        ShippedReportTest::TearDown();
    }
    // Folders, portfolio and configuration are set before the tab is made active, since activation
    // is what starts the first page. With activate false a test can look at the tab, or change it,
    // before anything is generated.
    void makeTab(const std::optional<kit::Dictionary> &configuration = std::nullopt, bool activate = true)
    {
        tab = kit::make<RVReportsTabController>();
        tab->setReportFolders({folder.filePath(QStringLiteral("Reports"))});
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(main)));
        tab->setConfiguration(configuration);
        if (activate)
            tab->setActive(true);
    }
    // Runs the loop until the generation count passes `count` (a bound, not a time: the first page
    // starts the web engine, which takes seconds in the instrumented build on a loaded machine).
    bool generated(int count)
    {
        // Take the count before the action that should make a page and pass it here; a count read
        // afterwards could already include that page.
        return rvtest::waitUntil([&] { return tab->generationCount() > count; }, 60000);
    }

    kit::Ref<RVReportsTabController> tab;
};

// The remembered path is used only if the list still holds it.
TEST_F(ReportsTabTest, ChoosesTheRememberedReportElseTheFirst)
{
    const QString counter = templatePath("Counter.kthtml");
    const QString other = templatePath("Other.kthtml");
    const struct
    {
        const char *label;
        std::optional<QString> remembered;
        QString chosen;
    } cases[] = {
        {"nothing remembered", std::nullopt, counter},
        {"remembered", other, other},
        {"remembered but gone", templatePath("Gone.kthtml"), counter},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        kit::Dictionary configuration;
        if (c.remembered)
            configuration.insert(QStringLiteral("reportTemplatePath"), kit::Value(*c.remembered));
        // Each round replaces the tab of the round before, which was cleaned up at the end of the
        // loop body.
        makeTab(configuration);
        ASSERT_TRUE(tab->selectedReport());
        EXPECT_EQ(tab->selectedReport()->templatePath(), c.chosen);
        EXPECT_EQ(tab->selectedReportPath(), c.chosen);
        EXPECT_EQ(tab->reportPopUp()->currentText(), tab->selectedReport()->title());
        // The saved configuration names the report really chosen, so a path that is gone is
        // replaced and not carried on.
        EXPECT_EQ(tab->configuration().value(kit::Value("reportTemplatePath")).toString(), c.chosen);
        tab->cleanUp();
    }
    tab = nullptr;

    // An empty folder: nothing chosen, nothing generated.
    tab = kit::make<RVReportsTabController>();
    tab->setReportFolders({folder.filePath(QStringLiteral("empty"))});
    tab->setActive(true);
    // With no report to make, no count can be waited for; the loop runs dry instead.
    rvtest::runUntilIdle();
    EXPECT_FALSE(tab->selectedReport());
    EXPECT_EQ(tab->generationCount(), 0);
    EXPECT_FALSE(tab->reportPopUp()->isEnabled());
}

TEST_F(ReportsTabTest, ThePeriodReachesTheTemplate)
{
    makeTab();
    ASSERT_TRUE(generated(0));
    // Year to date at first: the end is the moment of generation.
    EXPECT_EQ(tab->lastPage(), QStringLiteral("<p id=\"range\">0|6/15/24</p>"));

    // Up moves from year to date, entry 1, to the entry above it, 0.
    const int before = tab->generationCount();
    QTest::keyClick(tab->dateRangePopUp(), Qt::Key_Up); // "All"
    ASSERT_EQ(tab->dateRangeController()->dateRange(), 0);
    ASSERT_TRUE(generated(before));
    // Without a period both dates are missing: 1 for the start and nothing behind the bar.
    EXPECT_EQ(tab->lastPage(), QStringLiteral("<p id=\"range\">1|</p>"));

    // A restored configuration changes the period without a reload until activation.
    const kit::Dictionary saved = tab->configuration();
    tab->cleanUp();
    makeTab(saved, false);
    EXPECT_EQ(tab->dateRangeController()->dateRange(), 0);
    // A page wrongly started by the restored configuration would be made in this run and show in
    // the count.
    rvtest::runUntilIdle();
    EXPECT_EQ(tab->generationCount(), 0);
    tab->setActive(true);
    ASSERT_TRUE(generated(0));
    // The same page as before the configuration was saved: the period went through it unharmed.
    EXPECT_EQ(tab->lastPage(), QStringLiteral("<p id=\"range\">1|</p>"));
}

TEST_F(ReportsTabTest, EachPeriodChosenBeginsOnePage)
{
    // Choosing All tells of the start cleared, the end cleared and the code: one page all the same,
    // never a page begun and dropped at once for the next.
    makeTab();
    ASSERT_TRUE(generated(0));
    rvtest::runUntilIdle();
    // The rows form a chain: the first starts at year to date, the tab's own choice, and each next
    // one where the last ended. Every pair goes to All, from it, or between two other periods.
    const struct
    {
        int from, to;
    } cases[] = {{1, 0}, {0, 3}, {3, 0}, {0, 4}, {4, 2}, {2, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        // Does nothing while the chain holds; it sets the starting period if rows are moved or
        // added out of order.
        if (tab->dateRangeController()->dateRange() != c.from) {
            tab->dateRangeController()->setDateRange(c.from);
            rvtest::runUntilIdle();
        }
        // Two counters are needed: a page begun and dropped shows in generationsBegun() but not in
        // generationCount().
        const int begun = tab->generationsBegun();
        const int made = tab->generationCount();
        QComboBox *popUp = tab->dateRangePopUp();
        popUp->setFocus();
        // Home goes to All, and Down then steps to the wanted entry. From 4 to 2 the choice passes
        // through 0 and 1, and these must not begin pages of their own.
        QTest::keyClick(popUp, Qt::Key_Home);
        for (int i = 0; i < c.to; ++i)
            QTest::keyClick(popUp, Qt::Key_Down);
        ASSERT_EQ(tab->dateRangeController()->dateRange(), c.to);
        ASSERT_TRUE(generated(made));
        // A second page would begin after the first; the exact counts below mean something only
        // once the loop is idle.
        rvtest::runUntilIdle();
        EXPECT_EQ(tab->generationsBegun(), begun + 1);
        EXPECT_EQ(tab->generationCount(), made + 1);
    }
}

TEST_F(ReportsTabTest, ChangesWithinOnePassGiveOneGeneration)
{
    makeTab();
    ASSERT_TRUE(generated(0));
    rvtest::runUntilIdle();
    const int afterFirst = tab->generationCount();

    // Ten price settings without a return to the event loop between them; the refresh is scheduled
    // but no page is made yet.
    for (int i = 0; i < 10; ++i)
        acme->object(u"currentQuote")->setValue(u"price", kit::Value(dec("12") + kit::Decimal(i)));
    EXPECT_TRUE(tab->isReportRefreshScheduled());
    ASSERT_TRUE(generated(afterFirst));
    rvtest::runUntilIdle();
    // Checked when idle, so that a page too many would have been counted.
    EXPECT_EQ(tab->generationCount(), afterFirst + 1);

    // A new transaction (of an instrument already held) regenerates too.
    const int beforeTrade = tab->generationCount();
    // Needs no new lots or positions for this check: the new transaction alone must bring a page.
    buy(main, odd, day(2024, 6, 1), "5", "3");
    context->processPendingChanges();
    ASSERT_TRUE(generated(beforeTrade));
    // And so does an edit that changes no instrument.
    rvtest::runUntilIdle();
    const int beforeEdit = tab->generationCount();
    // Notes touch neither price nor quantity, so the tab has to listen to the transactions
    // themselves.
    main->transactions().front()->setValue(u"notes", kit::Value(QStringLiteral("edited")));
    context->processPendingChanges();
    ASSERT_TRUE(generated(beforeEdit));

    // Inactive, nothing follows the model.
    tab->setActive(false);
    // Lets work that was already queued finish before the count is taken, or it would look like an
    // answer to the price change.
    rvtest::runUntilIdle();
    const int inactive = tab->generationCount();
    acme->object(u"currentQuote")->setValue(u"price", kit::Value(dec("99")));
    context->processPendingChanges();
    rvtest::runUntilIdle();
    EXPECT_EQ(tab->generationCount(), inactive);
}

TEST_F(ReportsTabTest, PickingAReportShowsIt)
{
    makeTab();
    ASSERT_TRUE(generated(0));
    const int before = tab->generationCount();
    QComboBox *popUp = tab->reportPopUp();
    // The folder has exactly two templates, so one Down leads from Counter to Other.
    ASSERT_EQ(popUp->count(), 2);
    QTest::keyClick(popUp, Qt::Key_Down);
    ASSERT_TRUE(generated(before));
    EXPECT_EQ(tab->selectedReportPath(), templatePath("Other.kthtml"));
    EXPECT_EQ(tab->lastPage(), QStringLiteral("<p>other</p>"));
    // lastPage() is there as soon as the text is made, but the web view loads it later, so its
    // address has to be waited for. The address is that of the template, against which relative
    // links are resolved.
    ASSERT_TRUE(rvtest::waitUntil(
        [&] { return tab->webView()->url() == kit::HTMLView::pageUrlForPath(templatePath("Other.kthtml")); }));
    EXPECT_EQ(tab->webView()->pageHTML(), QStringLiteral("<p>other</p>"));
}

TEST_F(ReportsTabTest, TheTabIsDrawnBeforeItsFirstReportIsMade)
{
    // Its view was just made (the web engine started with it): the first report begins at a later
    // pass, "Making the report…" in its place meanwhile; the reports after it begin in their pass.
    makeTab(std::nullopt, false);
    // Asking for the view builds it while the tab is inactive, so no report can have begun yet.
    auto *place = tab->view()->findChild<QStackedWidget *>(QStringLiteral("reportPlace"));
    ASSERT_NE(place, nullptr);
    tab->setActive(true);
    // Pass by pass, until the report has begun.
    const auto stepUntil = [](const std::function<bool()> &begun) {
        // Single passes show the state in between, which waitUntil() could run past. The limit
        // ends the test if nothing begins.
        for (int pass = 0; pass < 1000 && !begun(); ++pass)
            QCoreApplication::processEvents();
        return begun();
    };
    // Stops at either sign, a page under way or one finished, so that the next line can tell which
    // came first.
    ASSERT_TRUE(stepUntil([&] { return tab->isGenerating() || tab->generationCount() > 0; }));
    EXPECT_EQ(tab->generationCount(), 0) << "the small report was made in the pass that began it";
    EXPECT_EQ(place->currentWidget(), tab->progressView());
    ASSERT_TRUE(generated(0));
    const int before = tab->generationCount();
    QTest::keyClick(tab->reportPopUp(), Qt::Key_Down);
    ASSERT_TRUE(stepUntil([&] { return tab->isGenerating() || tab->generationCount() > before; }));
    // By the time the begin is seen the page is already counted, unlike the first one, which was
    // still under way.
    EXPECT_EQ(tab->generationCount(), before + 1) << "a later report is made in the pass that begins it";
}

TEST_F(ReportsTabTest, ThePagesViewIsMadeAtAPassOfItsOwn)
{
    // The first page's view starts the web engine: not in the pass that draws the tab, nor in the one
    // that makes the page's first slice. A page dropped before it starts none.
    const auto pass = [] { QCoreApplication::processEvents(); };
    // Looks through the widget tree, so the question itself does not call for a web view.
    const auto webViewMade = [&] { return tab->view()->findChild<kit::HTMLView *>() != nullptr; };
    makeTab(std::nullopt, false);
    tab->view();
    tab->setActive(true);
    for (int i = 0; i < 1000 && !tab->isGenerating(); ++i)
        pass();
    ASSERT_TRUE(tab->isGenerating());
    // Cancelled while the report counts as begun but the web view is not there yet.
    tab->cancelGeneration();
    for (int i = 0; i < 20; ++i) // a negative check: a fixed number of passes
        pass();
    EXPECT_FALSE(webViewMade()) << "cancelled before its view was made";

    // The cancelled page does not come back by itself; refresh() asks for it anew, and the same
    // steps are watched again, this time to the end.
    tab->refresh();
    for (int i = 0; i < 1000 && !tab->isGenerating(); ++i)
        pass();
    ASSERT_TRUE(tab->isGenerating());
    EXPECT_FALSE(webViewMade());
    EXPECT_EQ(tab->view()->findChild<QStackedWidget *>()->currentWidget(), tab->progressView());
    for (int i = 0; i < 1000 && !webViewMade(); ++i)
        pass();
    ASSERT_TRUE(webViewMade());
    // The pass that made the web view did nothing else for the page: no text is finished yet.
    EXPECT_EQ(tab->generationCount(), 0) << "the first slice waits for the next pass";
    EXPECT_TRUE(tab->isGenerating());
    ASSERT_TRUE(generated(0));
    // Once the page is made, the web view takes the place of the progress text.
    EXPECT_EQ(tab->view()->findChild<QStackedWidget *>()->currentWidget(), tab->webView());
}

TEST_F(ReportsTabTest, PagesMadeInSlicesAreThePagesMadeAtOnce)
{
    // Slices of no time: every report stops many times on its way, and the page is the same.
    tab = kit::make<RVReportsTabController>();
    // The folder of the shipped reports, where these templates and their style sheet lie.
    tab->setReportFolders({QFileInfo(shippedReport("Holdings")).absolutePath()});
    // Set before activation, so that the first page is sliced too.
    tab->setSliceDuration(std::chrono::nanoseconds(0));
    tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(main)));
    tab->setActive(true);
    ASSERT_TRUE(generated(0));
    // Each row differs from the one before in report or period, and the first from the Holdings
    // for the year to date that the tab starts with, so there is something new to make in each
    // round.
    const struct
    {
        const char *report;
        int range; // the period's range: 0 all, 1 year to date
    } cases[] = {
        {"Holdings", 0}, {"Holdings", 1}, {"RealizedGains", 0}, {"Income", 1}, {"Transactions", 0}, {"Transactions", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.report << " " << c.range);
        RVScriptedPortfolioReport *report = nullptr;
        // The pointers belong to the tab's list, so the report is found there by its path and not
        // made anew.
        for (const auto &candidate : tab->reports())
            if (candidate->templatePath() == shippedReport(c.report))
                report = candidate.get();
        ASSERT_TRUE(report);
        const int before = tab->generationCount();
        tab->dateRangeController()->setDateRange(c.range);
        tab->setSelectedReport(report);
        ASSERT_TRUE(generated(before));
        rvtest::runUntilIdle();
        EXPECT_FALSE(tab->isGenerating());
        EXPECT_TRUE(tab->isPageShown());
        // It was made over more than one pass.
        EXPECT_GT(tab->lastPageSlices(), 1);
        // Uses the very dates of the tab's period; with the clock fixed, both ways get the same
        // end.
        const QString atOnce = report->generateHTMLReportForPortfolio(main, tab->dateRangeController()->fromDate(),
                                                                      tab->dateRangeController()->toDate());
        // Two empty texts would also be equal, so the start of a real page is checked before the
        // comparison.
        EXPECT_TRUE(tab->lastPage().startsWith(QLatin1String("<!DOCTYPE html>"))) << tab->lastPage().toStdString();
        EXPECT_EQ(tab->lastPage().toStdString(), atOnce.toStdString());
    }
}

// Histories on disk only, as after launch: the Holdings report for the year to date reads prices at
// the period's start from them. The page made while they load is not shown: it is made again, once,
// when they are in, and the page shown is the one made with every history loaded.
TEST(ReportsTabHistories, APageMadeWithoutLoadingHistoriesIsMadeAgainOnceTheyAreIn)
{
    // This test has no fixture: language, defaults and clock are set here, and the clock is put
    // back at its end.
    rvtest::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    registerPortfolioInterface();
    RVFormatterController::registerUserDefaults();
    kit::Date::setClock([] { return day(2024, 6, 15); });
    QTemporaryDir dir;
    auto document = kit::make<RVDocument>();
    RVError error;
    ASSERT_TRUE(document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), &error));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Histories"))));
    document->setHistoricalQuotesFolderPath(dir.filePath(QStringLiteral("Histories")));
    document->setMainDocument(true);
    kit::ManagedObjectContext *context = document->managedObjectContext();
    kit::Ref<RVPortfolio> portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context);
    std::vector<RVManagedObject *> stocks;
    for (int i = 0; i < 3; ++i) {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        object->setValue(u"symbol", kit::Value(QStringLiteral("S%1").arg(i)));
        object->setValue(u"currency", kit::Value(QStringLiteral("USD")));
        stocks.push_back(dynamic_cast<RVManagedObject *>(object.get()));
    }
    ASSERT_TRUE(document->saveDocument(&error));
    for (std::size_t i = 0; i < stocks.size(); ++i) {
        auto *client = dynamic_cast<RVQuoteClient *>(stocks[i]);
        // Current prices of 40, 41 and 42, well away from the closes in the histories, so a page
        // that used the wrong one would differ.
        client->currentQuote()->setPrice(kit::Decimal(40 + int(i)));
        client->currentQuote()->setTime(day(2024, 6, 14, 16));
        RVHistoricalQuoteList history;
        // Runs from the newest day back to June 1, 2023, which covers the start of the year to
        // date, and skips Saturdays and Sundays.
        for (QDate d(2024, 6, 14); d >= QDate(2023, 6, 1); d = d.addDays(-1)) {
            if (d.dayOfWeek() > 5)
                continue;
            auto quote = kit::make<RVHistoricalQuote>();
            quote->setDate(day(d.year(), d.month(), d.day(), 16));
            // Closes change from day to day in quarters, which a float holds exactly. For the
            // second stock on January 2, 2024 (day 2 of the year): 23 + 2/4 = 23.5.
            quote->setClose(float(20 + 3 * int(i)) + float(d.dayOfYear() % 5) / 4.0f);
            history.push_back(quote);
        }
        ASSERT_TRUE(
            RVHistoricalQuoteCacheFiles::writeFile(history, document->historicalQuotesPathForQuoteClient(client)));
        // Opened in July 2023, before the period starts, so the stocks are already held at its
        // first day and the report needs their prices there.
        RVOpeningTransaction::openingTransactionWithPortfolio(portfolio.get(), stocks[i], kit::Decimal(10 + int(i)),
                                                              kit::Decimal(15), std::nullopt, kit::Decimal(1),
                                                              day(2023, 7, 3 + int(i), 10), false, nullptr, QString());
        portfolio->updateLotsForInstrument(stocks[i], kit::Date::distantPast());
    }
    context->processPendingChanges();
    // The test would prove nothing if a history were already in memory, so that is ruled out
    // first.
    for (RVManagedObject *stock : stocks)
        ASSERT_FALSE(dynamic_cast<RVQuoteClient *>(stock)->hasLoadedHistory());

    auto tab = kit::make<RVReportsTabController>();
    tab->setReportFolders({QFileInfo(shippedReport("Holdings")).absolutePath()});
    tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio.get())));
    tab->setConfiguration(
        kit::Dictionary{{QStringLiteral("reportTemplatePath"), kit::Value(shippedReport("Holdings"))}});
    // The period must have a start for which old prices are needed.
    tab->dateRangeController()->setDateRange(RVDateRangeController::YearToDate);
    // One slice makes the whole page: it is done before any history is in.
    tab->setSliceDuration(std::chrono::seconds(30));
    tab->setActive(true);
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->generationCount() > 0 && !tab->isGenerating(); }, 5000));
    rvtest::runUntilIdle();
    // The page made too early is not counted, so the count stays at 1 although the report was made
    // twice.
    EXPECT_EQ(tab->generationCount(), 1) << "shown once";
    EXPECT_FALSE(tab->isGenerating());
    for (RVManagedObject *stock : stocks)
        EXPECT_TRUE(dynamic_cast<RVQuoteClient *>(stock)->hasLoadedHistory());
    // Made now, with the histories in memory, this is the page the tab should have ended with.
    const auto report = kit::make<RVScriptedPortfolioReport>(shippedReport("Holdings"), QString());
    const QString loaded = report->generateHTMLReportForPortfolio(
        portfolio.get(), tab->dateRangeController()->fromDate(), tab->dateRangeController()->toDate());
    EXPECT_EQ(tab->lastPage().toStdString(), loaded.toStdString());
    // The tab is let go and its queued work run off while the document and portfolio are still
    // there.
    tab->setActive(false);
    tab->cleanUp();
    tab = nullptr;
    rvtest::runUntilIdle();
    kit::Date::setClock({});
}

// Follows one slow report through three ends: the Cancel button, the tab becoming inactive, and
// another report chosen in its place.
TEST_F(ReportsTabTest, ACancelledReportSetsNothingAndSaysSo)
{
    // A report that would run until its step budget ends it (some seconds).
    writeFile(templatePath("Slow.kthtml"), "<% i = 0; while (YES) i = i + 1; %><p>slow</p>");
    makeTab();
    // The view is put into a window that is shown, because a button counts as visible only when
    // its window is, and the test clicks it.
    QWidget window;
    window.resize(800, 500);
    tab->view()->setParent(&window);
    tab->view()->resize(800, 500);
    window.show();
    ASSERT_TRUE(generated(0));
    // Count and page of the first report, Counter; both must stay as they are through every report
    // dropped below.
    const int before = tab->generationCount();
    const QString shownBefore = tab->lastPage();
    RVScriptedPortfolioReport *slow = nullptr;
    for (const auto &report : tab->reports())
        if (report->templatePath() == templatePath("Slow.kthtml"))
            slow = report.get();
    ASSERT_TRUE(slow);
    tab->setSelectedReport(slow);

    // At once the page shown before is out of sight; after a moment Cancel shows; the window answers.
    auto *place = tab->view()->findChild<QStackedWidget *>(QStringLiteral("reportPlace"));
    auto *cancel = tab->view()->findChild<QPushButton *>(QStringLiteral("cancelReport"));
    auto *text = tab->view()->findChild<QLabel *>(QStringLiteral("reportProgressText"));
    ASSERT_TRUE(place && cancel && text);
    // Both conditions together: the report is under way and the page shown before has made room
    // for the progress text.
    ASSERT_TRUE(
        rvtest::waitUntil([&] { return tab->isGenerating() && place->currentWidget() == tab->progressView(); }));
    EXPECT_FALSE(tab->isPageShown());
    EXPECT_EQ(text->text(), QStringLiteral("Making the report…"));
    // The page shown before is not printed for the new one.
    auto *print = tab->view()->findChild<QPushButton *>(QStringLiteral("printContent"));
    ASSERT_TRUE(print);
    // Printing is off while no finished page of the chosen report is shown.
    EXPECT_FALSE(print->isEnabled());
    ASSERT_TRUE(rvtest::waitUntil([&] { return cancel->isVisible(); }));
    EXPECT_TRUE(tab->isGenerating());
    // Pictures are saved only when the variable names a folder; the checks do not depend on them.
    if (const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR"); !shots.isEmpty())
        window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/report-in-progress.png"));
    QTest::mouseClick(cancel, Qt::LeftButton);

    // Checked without running the loop: Cancel takes effect within the click itself.
    EXPECT_FALSE(tab->isGenerating());
    EXPECT_EQ(place->currentWidget(), tab->progressView());
    EXPECT_EQ(text->text(), QStringLiteral("The report was cancelled. Choose Refresh to make it."));
    EXPECT_TRUE(cancel->isHidden());
    if (const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR"); !shots.isEmpty())
        window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/report-cancelled.png"));
    rvtest::runUntilIdle();
    EXPECT_EQ(tab->generationCount(), before);
    // lastPage() keeps the last page that was finished, even though it is no longer the one shown.
    EXPECT_EQ(tab->lastPage(), shownBefore);
    EXPECT_FALSE(tab->isPageShown());

    // Moving on drops it too, and nothing of it comes later.
    tab->refresh();
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->isGenerating(); }));
    // The slow report is still the chosen one; becoming inactive stops it as Cancel did.
    tab->setActive(false);
    EXPECT_FALSE(tab->isGenerating());
    rvtest::runUntilIdle();
    EXPECT_EQ(tab->generationCount(), before);
    EXPECT_EQ(tab->lastPage(), shownBefore);

    // Another report replaces the one being made.
    tab->setActive(true);
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->isGenerating(); }));
    for (const auto &report : tab->reports())
        if (report->templatePath() == templatePath("Other.kthtml"))
            tab->setSelectedReport(report.get());
    ASSERT_TRUE(generated(before));
    rvtest::runUntilIdle();
    // One more than at the start: of all the pages begun since then, only Other was finished.
    EXPECT_EQ(tab->generationCount(), before + 1);
    EXPECT_EQ(tab->lastPage(), QStringLiteral("<p>other</p>"));
    EXPECT_TRUE(tab->isPageShown());
    EXPECT_EQ(place->currentWidget(), tab->webView());
    EXPECT_TRUE(print->isEnabled());
    // The window dies at the end of the test and would delete its children with it, so the tab
    // gets its view back first.
    tab->view()->setParent(nullptr);
}

TEST_F(ReportsTabTest, ADeletionWhileAPageIsMadeMakesItAgain)
{
    // Long enough to be under way when the deletion comes (thousands of slices of no time).
    writeFile(templatePath("Count.kthtml"),
              "<% i = 0; while (i < 100000) i = i + 1; %><p id=\"count\"><%= "
              "(portfolio transactionsBetweenDate:nil andDate:nil) count %></p>");
    // "Count" sorts before "Counter", so this report is also the tab's first; the first page is
    // made with the usual slices and waited for.
    makeTab();
    ASSERT_TRUE(generated(0));
    tab->setSliceDuration(std::chrono::nanoseconds(0));
    RVScriptedPortfolioReport *count = nullptr;
    for (const auto &report : tab->reports())
        if (report->templatePath() == templatePath("Count.kthtml"))
            count = report.get();
    ASSERT_TRUE(count);
    const int before = tab->generationCount();
    // Taken before the deletion: eight, as made in SetUp.
    const std::size_t transactions = main->transactions().size();
    tab->setSelectedReport(count);
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->isGenerating(); }));

    // Picks the one cash transaction, the deposit, which no lot is built on.
    RVTransaction *deposit = nullptr;
    for (RVTransaction *t : main->transactions())
        if (dynamic_cast<RVCashTransaction *>(t))
            deposit = t;
    ASSERT_TRUE(deposit);
    edit([&] { context->deleteObject(deposit); });
    // Delivers the deletion to the tab now, while the page is still being made.
    context->processPendingChanges();
    // The page under way is dropped (nothing of it shown or counted) and made again.
    ASSERT_TRUE(generated(before));
    rvtest::runUntilIdle();
    // The dropped page adds nothing to the count; a page that ran on would make it two more.
    EXPECT_EQ(tab->generationCount(), before + 1);
    // One less than before, 7 for the eight transactions of SetUp: the number comes from a page
    // made after the deletion.
    EXPECT_EQ(cellWithId(tab->lastPage(), "count"), QString::number(transactions - 1)) << tab->lastPage().toStdString();
}

} // namespace

#include "portfolio/print/RVPrintController.h"

#include <QPrinter>

namespace {

// Uses a tab with its usual folders, so the shipped Holdings report is printed, in a window that
// is shown. The print and save dialogs are replaced by functions the tests supply.
class ReportPrintingTest : public ReportsTabTest
{
protected:
    void SetUp() override
    {
        ReportsTabTest::SetUp();
        tab = kit::make<RVReportsTabController>();
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(main)));
        tab->setConfiguration(
            kit::Dictionary{{QStringLiteral("reportTemplatePath"), kit::Value(shippedReport("Holdings"))}});
        tab->setActive(true);
        window.resize(900, 600);
        tab->view()->setParent(&window);
        tab->view()->resize(900, 600);
        window.show();
        // The spy is connected before the loop runs, so the end of the load cannot pass unseen.
        // Printing needs a page that has loaded.
        QSignalSpy loaded(tab->webView(), &QWebEngineView::loadFinished);
        EXPECT_TRUE(rvtest::waitUntil([&] { return !loaded.isEmpty(); }, 10000));
    }
    void TearDown() override
    {
        // These functions are static and hold references to local variables of the test that has
        // just ended, so they are removed before anything else can call them.
        RVPrintController::setPrintDialogRunner({});
        RVPrintController::setPrintoutDidEndHandler({});
        RVReportsTabController::setSavePanelRunner({});
        ReportsTabTest::TearDown();
    }
    // Gives nothing for a file that is missing or cannot be read, so a test can ask again and
    // again until the file is there.
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The tab's view is a child of this window, which lives until after TearDown has let go of the
    // tab.
    QWidget window;
};

TEST_F(ReportPrintingTest, PrintsThePageThroughTheDialogWithTheMargins)
{
    ASSERT_EQ(tab->selectedReport()->templatePath(), shippedReport("Holdings"));
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("printed.pdf"));
    QMarginsF margins;
    // Stands in for the user: it notes the margins the dialog was given, turns the printer to a
    // PDF file and accepts.
    RVPrintController::setPrintDialogRunner([&](QPrinter &printer, QWidget *, std::function<void(bool)> done) {
        margins = printer.pageLayout().margins(QPageLayout::Point);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        done(true);
    });
    // Two flags, because the handler is also called with a failure: one says that printing is
    // over, the other how it went.
    bool ended = false, printed = false;
    RVPrintController::setPrintoutDidEndHandler([&](bool ok, const QString &) {
        ended = true;
        printed = ok;
    });
    QTest::mouseClick(tab->view()->findChild<QPushButton *>(QStringLiteral("printContent")), Qt::LeftButton);
    ASSERT_TRUE(rvtest::waitUntil([&] { return ended; }, 20000));
    EXPECT_TRUE(printed);
    // In points, in the order left, top, right, bottom: 10 at the sides, 40 above and below.
    EXPECT_EQ(margins, QMarginsF(10, 40, 10, 40));
    EXPECT_TRUE(contents(pdf).startsWith("%PDF"));
}

TEST_F(ReportPrintingTest, SavesAsPDFThroughATemporaryFile)
{
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("report"));
    // The target exists already, so the test also shows that saving replaces it.
    writeFile(pdf + QStringLiteral(".pdf"), "old contents");
    QString suggested;
    RVReportsTabController::setSavePanelRunner([&](QWidget *, const QString &name) {
        suggested = name;
        return pdf; // without the extension: it is added
    });
    QTest::mouseClick(tab->view()->findChild<QPushButton *>(QStringLiteral("saveAsPDF")), Qt::LeftButton);
    // The old contents do not start with %PDF, so the wait ends only when the new file is in
    // place.
    ASSERT_TRUE(rvtest::waitUntil([&] { return contents(pdf + QStringLiteral(".pdf")).startsWith("%PDF"); }, 20000));
    // Portfolio name and report title, as plain text: the characters escaped in the page are not
    // escaped here.
    EXPECT_EQ(suggested, QStringLiteral("Main & <Co> - Holdings.pdf"));
    if (const char *keep = std::getenv("RV_KEEP_REPORT_PDF"))
        QFile::copy(pdf + QStringLiteral(".pdf"), QString::fromLocal8Bit(keep));

    // A folder that cannot be written: the error is told, nothing else changes.
    QString error;
    bool done = false;
    // The folder in the path was not made, so the file cannot be created; the callback then gets a
    // text, which must not be empty.
    tab->writePDF(out.filePath(QStringLiteral("missing/folder/report.pdf")), [&](const QString &text) {
        error = text;
        done = true;
    });
    ASSERT_TRUE(rvtest::waitUntil([&] { return done; }, 20000));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("missing/folder/report.pdf"))));

    // Cancel in the save panel writes nothing.
    RVReportsTabController::setSavePanelRunner([](QWidget *, const QString &) { return QString(); });
    tab->saveAsPDF();
    rvtest::runUntilIdle();
    // Just the one file from the first save: no temporary file stays behind, and there is none
    // without the extension.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.pdf")});
}

} // namespace
