// One seeded document seen through every view that shows its money figures: the Transactions,
// Realized and Holdings tabs (cells and totals rows), the shipped reports, the portfolio's summary
// values and the Summary tab's slices, and the scripting interface. Each figure must be the same in
// all of them, and every total the sum of its rows as shown. The seed is chosen where the views used
// to part: costs and proceeds with half cents (2116.485), a euro holding in a dollar portfolio whose
// currency pair has a bid beside its price, a short lot, and fractional shares (0.1618, 103.6946).

#include "../model/ModelFixture.h"

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "app/instruments/RVHoldingsTabController.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/scripting/RVScriptingInterface.h"

#include "gui/RVFormatterController.h"
#include "model/RVCrossCurrency.h"
#include "model/RVTransactionEditScope.h"
#include "model/RVCurrencyConversion.h"
#include "model/RVDocument.h"
#include "model/RVLot.h"
#include "model/RVPosition.h"
#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/reports/RVPortfolioReport.h"
#include "portfolio/summary/RVSummaryBuilders.h"
#include "portfolio/tabs/RVRealizedTabController.h"
#include "portfolio/tabs/RVTransactionsTabController.h"

#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"
#include "kit/UserDefaults.h"
#include "kit/ArrayController.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

using kit::Decimal;
using modeltest::day;
using modeltest::dec;

namespace {

// The rows of a report's table body as lists of cell texts (the header and the total rows apart).
struct ReportTable
{
    std::vector<QStringList> rows;
    QStringList total;
};

ReportTable tableOf(const QString &page)
{
    ReportTable table;
    const QRegularExpression rowPattern(QStringLiteral("<tr( class=\"([a-z]+)\")?>(.*?)</tr>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression cellPattern(QStringLiteral("<td[^>]*>(.*?)</td>"));
    const int body = int(page.indexOf(QStringLiteral("<tbody>")));
    for (auto rows = rowPattern.globalMatch(page, body < 0 ? 0 : body); rows.hasNext();) {
        const QRegularExpressionMatch row = rows.next();
        QStringList cells;
        for (auto it = cellPattern.globalMatch(row.captured(3)); it.hasNext();)
            cells << it.next().captured(1);
        if (row.captured(2) == QLatin1String("total"))
            table.total = cells;
        else if (row.captured(2).isEmpty())
            table.rows.push_back(cells);
    }
    return table;
}

// Text of a shown amount as a decimal ("1,234.56" → 1234.56).
Decimal shownAmount(const QString &text)
{
    QString plain = text;
    plain.remove(u',');
    return Decimal(plain);
}

class CrossView : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        kit::Date::setClock([] { return day(2024, 6, 15); });
        ASSERT_TRUE(folder.isValid());
        registerPortfolioInterface();
        RVFormatterController::registerUserDefaults();
        kit::UserDefaults::standard().setIntegerForKey(2, QStringLiteral("AmountMinimumFractionDigits"));
        kit::UserDefaults::standard().setIntegerForKey(2, QStringLiteral("PriceMinimumFractionDigits"));
        kit::UserDefaults::standard().setIntegerForKey(0, QStringLiteral("QuantityMinimumFractionDigits"));
        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(folder.filePath(QStringLiteral("Ruvello.rvdb")), &error))
            << error.localizedDescription().toStdString();
        document->undoManager()->setGroupsByEvent(false);
        context = kit::Ref<kit::ManagedObjectContext>(document->managedObjectContext());
        scripting = std::make_unique<RVScriptingInterface>(document.get());
        seed();
    }
    void TearDown() override
    {
        for (auto &tab : tabs)
            tab->cleanUp();
        if (holdings)
            holdings->cleanUp();
        scripting.reset();
        context.reset();
        document.reset();
        rvtest::runUntilIdle();
        kit::Date::setClock({});
    }

    void quote(RVManagedObject *client, const char *price, const char *bid = nullptr)
    {
        kit::Ref<kit::ManagedObject> q = context->insertNewObject(u"Quote");
        q->setValue(u"price", kit::Value(dec(price)));
        if (bid)
            q->setValue(u"bid", kit::Value(dec(bid)));
        q->setValue(u"time", kit::Value(day(2024, 6, 14, 20)));
        client->setObject(u"currentQuote", q.get());
    }

    void seed()
    {
        brokerage = portfolio(QStringLiteral("Brokerage"));
        acme = stock(QStringLiteral("ACME"));
        bolt = stock(QStringLiteral("BOLT"));
        euro = stock(QStringLiteral("EURO"), QStringLiteral("EUR"));
        dividends = insert<RVIncomeCategory>("IncomeCategory");
        dividends->setValue(u"name", kit::Value(QStringLiteral("Dividends")));

        auto *deposit = insert<RVCashTransaction>("CashTransaction");
        deposit->setAmount(dec("50000"));
        deposit->setDate(day(2024, 1, 2));
        deposit->setPortfolio(brokerage);
        // ACME: three lots with half cents; a sale of five closes the first and two of the second.
        buy(brokerage, acme, day(2024, 1, 10), "3", "705.495");
        buy(brokerage, acme, day(2024, 1, 11), "7", "10.0015");
        buy(brokerage, acme, day(2024, 1, 12), "10", "10.0025");
        sell(brokerage, acme, day(2024, 3, 1), "-5", "800.005");
        // Reinvested: a fraction of a share.
        buy(brokerage, acme, day(2024, 4, 1), "0.1618", "10.5", std::nullopt, false, dividends);
        auto *income = insert<RVIncomeTransaction>("IncomeTransaction");
        income->setInstrument(acme);
        income->setIncomeCategory(dividends);
        income->setAmount(dec("12.345"));
        income->setDate(day(2024, 4, 2));
        {
            RVTransactionEditScope scope(brokerage->managedObjectContext(), QString());
            income->setPortfolio(brokerage);
        }
        // BOLT: a short sale and its cover.
        buy(brokerage, bolt, day(2024, 2, 1), "-5", "20.005");
        sell(brokerage, bolt, day(2024, 4, 10), "5", "15.333");
        // EURO: bought in euros at the trade's rate, held in dollars.
        RVOpeningTransaction::openingTransactionWithPortfolio(brokerage, euro, dec("103.6946"), dec("57.15"),
                                                              dec("1.0743"), dec("4.95"), day(2024, 2, 20), false,
                                                              nullptr, QString());
        for (RVManagedObject *s : {acme, bolt, euro})
            brokerage->updateLotsForInstrument(s, kit::Date::distantPast());
        quote(acme, "11.115");
        quote(bolt, "18.5");
        quote(euro, "68.05");
        // The pair: its price is the rate; its bid lies beside it.
        pair = RVCrossCurrency::crossCurrency(QStringLiteral("EUR"), QStringLiteral("USD"), context.get());
        ASSERT_TRUE(pair);
        quote(pair, "1.08123", "1.0811");
        context->processPendingChanges();
        brokerage->buildPositions();
        ASSERT_TRUE(brokerage->positions());
    }

    template <typename Tab>
    Tab *show()
    {
        auto tab = kit::make<Tab>();
        tabs.emplace_back(tab.get());
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(brokerage)));
        tab->setConfiguration(std::nullopt);
        tab->setActive(true);
        tab->view();
        return tab.get();
    }
    static QString cell(RVTableTabController &tab, int row, const char *column)
    {
        const int index = tab.columnOfIdentifier(QString::fromLatin1(column));
        return tab.itemModel()->data(tab.itemModel()->index(row, index), Qt::DisplayRole).toString();
    }
    static QString total(RVTableTabController &tab, const char *column)
    {
        const auto shown =
            tab.tableView()->preparedCellForSummaryRowAtColumn(tab.columnOfIdentifier(QString::fromLatin1(column)), 0);
        return shown ? shown->text : QString();
    }
    QString shipped(const char *name)
    {
        const QString path = QDir(kit::Bundle::main().resourcePath())
                                 .filePath(QStringLiteral("Reports/%1.kthtml").arg(QLatin1String(name)));
        return kit::make<RVScriptedPortfolioReport>(path, QString())->generateHTMLReportForPortfolio(brokerage, {}, {});
    }
    static QString amount(const std::optional<Decimal> &value)
    {
        return RVFormatterController::sharedInstance()
            .amountFormatter()
            ->stringForObjectValue(value ? kit::Value(*value) : kit::Value())
            .value_or(QString());
    }
    static QString quantity(const Decimal &value)
    {
        return RVFormatterController::sharedInstance()
            .quantityFormatter()
            ->stringForObjectValue(kit::Value(value))
            .value_or(QString());
    }
    // The scripting interface's text of a key of an object.
    QString scripted(const kit::Object *object, const char *key)
    {
        RVError error;
        const std::optional<kit::Value> value =
            scripting->get(scripting->idOfObject(object), QString::fromLatin1(key), &error);
        EXPECT_TRUE(value) << key << ": " << error.localizedDescription().toStdString();
        return value ? value->toString() : QString();
    }
    RVPosition *positionOf(RVManagedObject *instrument)
    {
        for (const kit::Ref<RVPosition> &position : *brokerage->positions())
            if (position->instrument() == instrument)
                return position.get();
        return nullptr;
    }

    rvtest::ScopedEnv lcAll{"LC_ALL", "en_US.UTF-8"};
    rvtest::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    rvtest::ScopedTimeZone zone{"UTC"};
    QTemporaryDir folder;
    kit::Ref<RVDocument> document;
    std::unique_ptr<RVScriptingInterface> scripting;
    std::vector<kit::Ref<RVTableTabController>> tabs;
    kit::Ref<RVHoldingsTabController> holdings;
    RVPortfolio *brokerage = nullptr;
    RVManagedObject *acme = nullptr, *bolt = nullptr, *euro = nullptr;
    RVCrossCurrency *pair = nullptr;
    RVIncomeCategory *dividends = nullptr;
};

// ---- Realized lots: tab, report, summary, scripting ----

TEST_F(CrossView, RealizedLotsAreOneFigureInEveryViewAndTheirTotalsAddUp)
{
    auto *tab = show<RVRealizedTabController>();
    const kit::Array &lots = tab->listedObjects();
    ASSERT_EQ(lots.size(), 3u);
    const ReportTable report = tableOf(shipped("RealizedGains"));
    ASSERT_EQ(report.rows.size(), lots.size()) << "one report row per listed lot";

    Decimal proceeds, cost, gain;
    for (std::size_t row = 0; row < lots.size(); ++row) {
        const RVLot *lot = lots[row].toObject<RVLot>();
        ASSERT_TRUE(lot);
        const QStringList &line = report.rows[row];
        ASSERT_EQ(line.size(), 7);
        SCOPED_TRACE(line.join(u'|').toStdString());
        // The report lists the lots in the tab's order (newest closing first), with the tab's cells.
        EXPECT_EQ(line[0].toHtmlEscaped(), cell(*tab, int(row), "name").toHtmlEscaped());
        EXPECT_EQ(line[1], cell(*tab, int(row), "quantity"));
        EXPECT_EQ(line[4], cell(*tab, int(row), "proceeds"));
        EXPECT_EQ(line[5], cell(*tab, int(row), "costBasis"));
        EXPECT_EQ(line[6], cell(*tab, int(row), "realizedGain"));
        // Opened is the lot's own date in both: a short lot's short sale, never its cover.
        const QString opened =
            kit::make<RVScriptedPortfolioReport>(QString(), QString())->formatDate(kit::Value(lot->date()));
        EXPECT_EQ(line[2], opened);
        // On each row the gain is the proceeds less the cost basis, as shown.
        EXPECT_EQ(shownAmount(line[4]) - shownAmount(line[5]), shownAmount(line[6]));
        // The scripting interface reads the same lot: its gain is the shown one, its proceeds and
        // cost basis (exact) show as the cells do.
        EXPECT_EQ(Decimal(scripted(lot, "realizedGain")), shownAmount(line[6]));
        EXPECT_EQ(amount(Decimal(scripted(lot, "proceeds"))), line[4]);
        EXPECT_EQ(amount(Decimal(scripted(lot, "costBasis"))), line[5]);
        proceeds += shownAmount(cell(*tab, int(row), "proceeds"));
        cost += shownAmount(cell(*tab, int(row), "costBasis"));
        gain += shownAmount(cell(*tab, int(row), "realizedGain"));
    }
    // Newest closing first: the cover of 2024-04-10, then the two lots of the sale of 2024-03-01,
    // the later opened first.
    EXPECT_EQ(lots[0].toObject<RVLot>()->instrument(), bolt);
    EXPECT_EQ(cell(*tab, 0, "openingDate"),
              RVFormatterController::sharedInstance()
                  .dateFormatter()
                  ->stringForObjectValue(kit::Value(day(2024, 2, 1)))
                  .value());
    // The half cent of 2116.485 rounds away from zero in the cell, as in the total.
    EXPECT_EQ(cell(*tab, 2, "costBasis"), QStringLiteral("2,116.49"));

    // The totals row is the sum of the rows, and proceeds less cost is the gain.
    EXPECT_EQ(total(*tab, "proceeds"), amount(proceeds));
    EXPECT_EQ(total(*tab, "costBasis"), amount(cost));
    EXPECT_EQ(total(*tab, "realizedGain"), amount(gain));
    EXPECT_EQ(proceeds - cost, gain);
    // The report's totals, the summary and the scripting interface say the same.
    ASSERT_EQ(report.total.size(), 7);
    EXPECT_EQ(report.total[4], amount(proceeds));
    EXPECT_EQ(report.total[5], amount(cost));
    EXPECT_EQ(report.total[6], amount(gain));
    EXPECT_EQ(brokerage->totalRealizedGain(), gain);
}

// ---- Transactions: tab, report, summary, scripting ----

TEST_F(CrossView, TransactionsAreListedAsTheTabListsThemAndTheAmountsAddUp)
{
    auto *tab = show<RVTransactionsTabController>();
    const kit::Array &listed = tab->listedObjects();
    ASSERT_EQ(listed.size(), 10u);
    const ReportTable report = tableOf(shipped("Transactions"));
    ASSERT_EQ(report.rows.size(), listed.size());
    Decimal sum;
    for (std::size_t row = 0; row < listed.size(); ++row) {
        const QStringList &line = report.rows[row];
        ASSERT_EQ(line.size(), 7);
        SCOPED_TRACE(line.join(u'|').toStdString());
        // Same order (newest first), same quantity and amount.
        EXPECT_EQ(line[3], cell(*tab, int(row), "quantity"));
        EXPECT_EQ(line[5], cell(*tab, int(row), "amount"));
        EXPECT_EQ(amount(Decimal(scripted(listed[row].toObject(), "amount"))), line[5]);
        sum += shownAmount(cell(*tab, int(row), "amount"));
    }
    // A fraction of a share shows with its digits in the tab and the report.
    bool reinvestmentShown = false;
    for (std::size_t row = 0; row < listed.size(); ++row)
        reinvestmentShown = reinvestmentShown || cell(*tab, int(row), "quantity") == QStringLiteral("0.1618");
    EXPECT_TRUE(reinvestmentShown);
    EXPECT_EQ(total(*tab, "amount"), amount(sum));
    ASSERT_GE(report.total.size(), 2);
    EXPECT_EQ(report.total[1], amount(sum));
    EXPECT_EQ(brokerage->cash(), sum) << "the cash is the sum of the amounts shown";
}

// ---- Holdings: tab, report, summary, Summary tab, scripting ----

TEST_F(CrossView, HoldingsAreOneFigureInEveryViewAtOneRate)
{
    holdings = kit::make<RVHoldingsTabController>();
    holdings->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(brokerage)));
    holdings->setActive(true);
    RVInstrumentTableViewController *table = holdings->instrumentTableViewController();
    table->view();
    for (const char *key : {"costBasis", "value", "gain"})
        if (!table->hasColumnWithKey(QString::fromLatin1(key)))
            table->addTableColumnWithKey(QString::fromLatin1(key));
    const RVFormatterController &formatters = RVFormatterController::sharedInstance();
    const auto shown = [&](RVPosition *position, const char *key) {
        return formatters.formatterForKey(QString::fromLatin1(key))
            ->stringForObjectValue(position->valueForKey(QString::fromLatin1(key)))
            .value_or(QString());
    };

    // The euro holding converts at the pair's price now, the rate valueAtDate: takes for today.
    RVPosition *euros = positionOf(euro);
    ASSERT_TRUE(euros);
    EXPECT_EQ(euros->exchangeRate(), dec("1.08123"));
    EXPECT_EQ(euros->value(), (dec("68.05") * dec("103.6946") * dec("1.08123")).round(2));
    EXPECT_EQ(euros->value(), euros->valueAtDate(kit::Date::now()).round(2));
    EXPECT_EQ(RVExchangeRateAtDate(QStringLiteral("EUR"), QStringLiteral("USD"), kit::Date::now(), context.get()),
              dec("1.08123"));
    EXPECT_EQ(shown(euros, "quantity"), QStringLiteral("103.6946"));

    // The report lists the holdings by name, with the tab's cells.
    const ReportTable report = tableOf(shipped("Holdings"));
    std::vector<RVPosition *> byName;
    for (const kit::Ref<RVPosition> &position : *brokerage->positions())
        byName.push_back(position.get());
    std::sort(byName.begin(), byName.end(), [](RVPosition *a, RVPosition *b) {
        return a->valueForKey(u"name").toString() < b->valueForKey(u"name").toString();
    });
    ASSERT_EQ(byName.size(), 2u) << "ACME and EURO are held; BOLT was covered";
    ASSERT_EQ(report.rows.size(), byName.size()) << "a row per holding (the cash row apart)";
    Decimal cost, value, gain;
    for (std::size_t row = 0; row < byName.size(); ++row) {
        RVPosition *position = byName[row];
        const QStringList &line = report.rows[row];
        ASSERT_EQ(line.size(), 5);
        SCOPED_TRACE(line.join(u'|').toStdString());
        EXPECT_EQ(line[0], position->valueForKey(u"name").toString().toHtmlEscaped());
        EXPECT_EQ(line[1], shown(position, "quantity"));
        EXPECT_EQ(line[2], shown(position, "costBasis"));
        EXPECT_EQ(line[3], shown(position, "value"));
        EXPECT_EQ(line[4], shown(position, "gain"));
        // The value less the cost basis is the gain, to the cent.
        EXPECT_EQ(*position->value() - *position->costBasis(), *position->gain());
        // The scripting interface answers the same figures.
        EXPECT_EQ(Decimal(scripted(position, "value")), *position->value());
        EXPECT_EQ(Decimal(scripted(position, "costBasis")), *position->costBasis());
        EXPECT_EQ(Decimal(scripted(position, "gain")), *position->gain());
        EXPECT_EQ(Decimal(scripted(position, "exchangeRate")), position->exchangeRate());
        cost += shownAmount(line[2]);
        value += shownAmount(line[3]);
        gain += shownAmount(line[4]);
    }
    EXPECT_EQ(shown(positionOf(acme), "quantity"), QStringLiteral("15.1618"));

    // The tab's subtotal, the report's totals and the summary add up the rows.
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("costBasis"), 0).toDecimal(), cost);
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("value"), 0).toDecimal(), value);
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("gain"), 0).toDecimal(), gain);
    const Decimal cash = *brokerage->cash();
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("value"), 2).toDecimal(), value + cash);
    ASSERT_EQ(report.total.size(), 5);
    EXPECT_EQ(report.total[2], amount(cost));
    EXPECT_EQ(report.total[3], amount(value + cash));
    EXPECT_EQ(report.total[4], amount(gain));
    EXPECT_EQ(brokerage->marketValue(), value);
    EXPECT_EQ(brokerage->totalUnrealizedGain(), gain);
    // The Summary tab's holdings slices are the positions' values.
    std::vector<RVSummaryHolding> summaryHoldings;
    for (RVPosition *position : byName) {
        RVSummaryHolding holding;
        holding.name = position->valueForKey(u"name").toString();
        holding.value = *position->value();
        holding.kind = QStringLiteral("Stock");
        summaryHoldings.push_back(holding);
    }
    const RVPieSlices slices = RVSummaryBuilders::holdings(summaryHoldings, cash);
    ASSERT_EQ(slices.size(), 3u);
    Decimal sliced;
    for (std::size_t i = 0; i < byName.size(); ++i)
        sliced += slices[i].value.toDecimal();
    EXPECT_EQ(sliced, value);
}

// ---- Income: report and summary (scripts read no summary values) ----

TEST_F(CrossView, IncomeTotalIsTheSummarysIncome)
{
    const QString page = shipped("Income");
    const QRegularExpression pattern(QStringLiteral("id=\"totalIncome\">([^<]*)<"));
    const QRegularExpressionMatch match = pattern.match(page);
    ASSERT_TRUE(match.hasMatch()) << page.toStdString();
    // 12.345 and the reinvestment's 1.6989: 12.35 + 1.70, each rounded once.
    EXPECT_EQ(match.captured(1), QStringLiteral("14.05"));
    EXPECT_EQ(match.captured(1), amount(brokerage->totalIncome()));
    // One row per category and instrument (here one): its income is the total.
    const ReportTable table = tableOf(page);
    ASSERT_EQ(table.rows.size(), 1u) << page.toStdString();
    ASSERT_EQ(table.rows[0].size(), 4);
    EXPECT_EQ(table.rows[0][2], QStringLiteral("2")) << "the income and the reinvestment";
    EXPECT_EQ(table.rows[0][3], match.captured(1));
}

} // namespace
