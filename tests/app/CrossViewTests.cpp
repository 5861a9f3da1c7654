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
#include "app/instruments/RVInstrumentTableModel.h"
#include "app/instruments/RVMultiplexingArrayController.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/scripting/RVScriptingInterface.h"

#include "chartmoor/CMGraphLegend.h"
#include "chartmoor/CMGraphView.h"
#include "chartmoor/CMScatterPlot.h"
#include "chartmoor/CMPlotArea.h"
#include "chartmoor/CMXYGraph.h"
#include "gui/RVDateRangeController.h"
#include "gui/RVFormatterController.h"
#include "gui/RVTableView.h"
#include "model/RVCrossCurrency.h"
#include "model/RVTransactionEditScope.h"
#include "model/RVCurrencyConversion.h"
#include "model/RVDocument.h"
#include "model/RVLot.h"
#include "model/RVPortfolioBar.h"
#include "model/RVPosition.h"
#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/export/RVTransactionsCSVExport.h"
#include "portfolio/charts/RVPerformanceTabController.h"
#include "portfolio/reports/RVPortfolioReport.h"
#include "portfolio/sidebar/RVLotDetailsViewController.h"
#include "portfolio/sidebar/RVSidebarMainController.h"
#include "portfolio/sidebar/RVSidebarPositionDetailsController.h"
#include "portfolio/sidebar/RVSidebarTextField.h"
#include "portfolio/summary/RVSummaryBuilders.h"
#include "portfolio/summary/RVSummaryTabController.h"
#include "portfolio/tabs/RVRealizedTabController.h"
#include "portfolio/tabs/RVTransactionsTabController.h"

#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"
#include "kit/UserDefaults.h"
#include "kit/ArrayController.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <functional>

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

// A document with its views at hand and nothing booked yet.
class Views : public modeltest::ModelTest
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
    }
    void TearDown() override
    {
        for (auto &tab : tabs)
            tab->cleanUp();
        if (holdings)
            holdings->cleanUp();
        if (charts)
            charts->cleanUp();
        charts = nullptr;
        rvtest::runUntilIdle();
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
    Tab *show(RVAbstractPortfolio *shown = nullptr)
    {
        auto tab = kit::make<Tab>();
        tabs.emplace_back(tab.get());
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(shown ? shown : brokerage)));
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
    QString shipped(const char *name, RVAbstractPortfolio *shown = nullptr)
    {
        const QString path = QDir(kit::Bundle::main().resourcePath())
                                 .filePath(QStringLiteral("Reports/%1.kthtml").arg(QLatin1String(name)));
        return kit::make<RVScriptedPortfolioReport>(path, QString())
            ->generateHTMLReportForPortfolio(shown ? shown : brokerage, {}, {});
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

public:
    // Trades booked as the sheets and the import book them: in one insertion that replays at its end.
    RVOpeningTransaction *open(RVPortfolio *p, RVManagedObject *instrument, const kit::Date &date, const char *quantity,
                               const char *price, const char *rate = nullptr)
    {
        return RVOpeningTransaction::openingTransactionWithPortfolio(
                   p, instrument, dec(quantity), dec(price), rate ? std::optional<Decimal>(dec(rate)) : std::nullopt,
                   std::nullopt, date, false, nullptr, QString())
            .get();
    }
    RVClosingTransaction *close(RVPortfolio *p, RVManagedObject *instrument, const kit::Date &date,
                                const char *quantity, const char *price, int method, const char *rate = nullptr,
                                bool transfer = false)
    {
        return RVClosingTransaction::closingTransactionWithPortfolio(
                   p, instrument, dec(quantity), dec(price), rate ? std::optional<Decimal>(dec(rate)) : std::nullopt,
                   std::nullopt, date, method, transfer, QString())
            .get();
    }
    RVCostBasisAdjustingTransaction *adjust(RVPortfolio *p, RVManagedObject *instrument, const kit::Date &date,
                                            const char *amount, const char *adjustment = nullptr)
    {
        auto *t = insert<RVCostBasisAdjustingTransaction>("CostBasisAdjustingTransaction");
        t->setInstrument(instrument);
        if (amount)
            t->setAmount(dec(amount));
        if (adjustment)
            t->setAdjustment(dec(adjustment));
        t->setDate(date);
        t->setPortfolio(p);
        return t;
    }
    void settle(RVPortfolio *p)
    {
        context->processPendingChanges();
        p->buildPositions();
        ASSERT_TRUE(p->positions());
    }

protected:
    // The Holdings tab of a portfolio, with the money columns shown.
    RVInstrumentTableViewController *holdingsTable(RVAbstractPortfolio *shown)
    {
        if (holdings)
            holdings->cleanUp();
        holdings = kit::make<RVHoldingsTabController>();
        holdings->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(shown)));
        holdings->setActive(true);
        RVInstrumentTableViewController *table = holdings->instrumentTableViewController();
        table->view();
        for (const char *key : {"costBasis", "value", "gain"})
            if (!table->hasColumnWithKey(QString::fromLatin1(key)))
                table->addTableColumnWithKey(QString::fromLatin1(key));
        return table;
    }
    // The Charts tab's Portfolio Value chart of a portfolio, over all its bars, its cursor on the last.
    QString lastBarLegend(RVAbstractPortfolio *shown)
    {
        if (charts)
            charts->cleanUp();
        charts = kit::make<RVPerformanceTabController>();
        charts->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(shown)));
        kit::Dictionary configuration;
        configuration.insert(QStringLiteral("selectedChartIdentifier"), kit::Value(QStringLiteral("portfoliovalue")));
        charts->setConfiguration(configuration);
        charts->dateRangeController()->setDelegate(nullptr);
        charts->dateRangeController()->setDateRange(RVDateRangeController::All);
        charts->dateRangeController()->setDelegate(charts.get());
        charts->view()->resize(700, 400);
        charts->view()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(charts->view()));
        charts->setActive(true);
        // A refresh that takes longer than its slice (a loaded machine) goes on over later passes.
        EXPECT_TRUE(rvtest::waitUntil([this] { return !charts->isRefreshScheduled(); }));
        const QRectF area = charts->graph()->plotArea()->frame();
        charts->graphView()->movePlotCursorToViewPoint(QPointF(area.right() - 1, area.center().y()));
        return charts->graphLegendView()->legendText();
    }
    static QString legendFigure(const QString &legend, const char *label)
    {
        const QRegularExpression pattern(QStringLiteral("%1: ([^ ]+( value)?)").arg(QLatin1String(label)));
        return pattern.match(legend).captured(1);
    }
    RVPosition *positionOf(RVManagedObject *instrument, RVAbstractPortfolio *in = nullptr)
    {
        for (const kit::Ref<RVPosition> &position : *(in ? in : brokerage)->positions())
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
    kit::Ref<RVPerformanceTabController> charts;
    RVPortfolio *brokerage = nullptr;
    RVManagedObject *acme = nullptr, *bolt = nullptr, *euro = nullptr;
    RVCrossCurrency *pair = nullptr;
    RVIncomeCategory *dividends = nullptr;
};

class CrossView : public Views
{
protected:
    void SetUp() override
    {
        Views::SetUp();
        if (!HasFatalFailure())
            seed();
    }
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
        // On each row the gain is the exact proceeds less the exact cost basis, rounded once.
        EXPECT_EQ(amount(*lot->proceeds() - lot->costBasis()), line[6]);
        // The scripting interface reads the same lot: its gain, proceeds and cost basis (exact)
        // show as the cells do.
        EXPECT_EQ(amount(Decimal(scripted(lot, "realizedGain"))), line[6]);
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
    // One rule for cash on the Total line of the tab and the report: in the cost basis and the value
    // alike, so that the value less the cost basis is the gain there too.
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("costBasis"), 2).toDecimal(), cost + cash);
    EXPECT_EQ(report.total[2], amount(cost + cash));
    EXPECT_EQ(report.total[3], amount(value + cash));
    EXPECT_EQ(report.total[4], amount(gain));
    EXPECT_EQ(shownAmount(report.total[3]) - shownAmount(report.total[2]), shownAmount(report.total[4]));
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

// ---- Realized gains: exact in the lot, rounded once where shown ----

// Each case books trades whose proceeds and costs both carry fractions of a cent, so that rounding
// the two parts first would put the gain a cent off. The figures were worked out by hand: a row's
// gain is round(proceeds − cost basis), its proceeds and cost basis each round(exact), and a total
// the sum of its rows as shown.
struct RealizedCase
{
    const char *name;
    const char *portfolioCurrency;
    const char *instrumentCurrency;
    std::function<void(Views &, RVPortfolio *, RVManagedObject *)> book;
    // Proceeds, cost basis and gain of each row, as the tab lists them (newest closing first, then
    // the later opened first), and of the totals row.
    std::vector<std::array<const char *, 3>> rows;
    std::array<const char *, 3> total;
};

void PrintTo(const RealizedCase &c, std::ostream *out) { *out << c.name; }

class RealizedFigures : public Views, public ::testing::WithParamInterface<RealizedCase>
{ };

// Two lots, 2 at 50.003 (cost 100.006) and 3 at 40.0045 (cost 120.0135), and a sale of 4 at 60.002.
void twoLotsAndASale(Views &v, RVPortfolio *p, RVManagedObject *s, int method)
{
    v.open(p, s, day(2024, 1, 10), "2", "50.003");
    v.open(p, s, day(2024, 1, 11), "3", "40.0045");
    v.close(p, s, day(2024, 3, 1), "-4", "60.002", method);
}

const RealizedCase kRealizedCases[] = {
    // 120.004 − 80.009 = 39.995 and 120.004 − 100.006 = 19.998 (parts rounded first: 39.99, 19.99).
    {"FIFO over two lots",
     "USD",
     "USD",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) { twoLotsAndASale(v, p, s, 0); },
     {{"120.00", "80.01", "40.00"}, {"120.00", "100.01", "20.00"}},
     {"240.00", "180.02", "60.00"}},
    // 180.006 − 120.0135 = 59.9925 (parts first: 60.00); 60.002 − 50.003 = 9.999.
    {"LIFO over two lots",
     "USD",
     "USD",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) { twoLotsAndASale(v, p, s, 1); },
     {{"180.01", "120.01", "59.99"}, {"60.00", "50.00", "10.00"}},
     {"240.01", "170.01", "69.99"}},
    // Average cost 220.0195 ÷ 5 = 44.0039: two rows of 120.004 − 88.0078 = 31.9962.
    {"average cost",
     "USD",
     "USD",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) { twoLotsAndASale(v, p, s, 2); },
     {{"120.00", "88.01", "32.00"}, {"120.00", "88.01", "32.00"}},
     {"240.00", "176.02", "64.00"}},
    // 3 at 10.002 split 2 for 1: 6 at 5.001 (cost 30.006) sold at 6.0007 (36.0042): 5.9982.
    {"after a split",
     "USD",
     "USD",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) {
         v.open(p, s, day(2024, 1, 10), "3", "10.002");
         RVSplitTransaction::splitTransactionWithPortfolio(p, s, dec("1"), dec("2"), day(2024, 2, 1));
         v.close(p, s, day(2024, 3, 1), "-6", "6.0007", 0);
     },
     {{"36.00", "30.01", "6.00"}},
     {"36.00", "30.01", "6.00"}},
    // 4 at 25.0015 (100.006) less a return of capital of 0.002: 100.004; sold at 30.0015 (120.006).
    {"after a return of capital",
     "USD",
     "USD",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) {
         v.open(p, s, day(2024, 1, 10), "4", "25.0015");
         v.adjust(p, s, day(2024, 2, 1), "0.002");
         v.close(p, s, day(2024, 3, 1), "-4", "30.0015", 0);
     },
     {{"120.01", "100.00", "20.00"}},
     {"120.01", "100.00", "20.00"}},
    // Short 2 at 50.002 (proceeds 100.004), covered at 40.003 (cost 80.006): 19.998.
    {"a short sale and its cover",
     "USD",
     "USD",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) {
         v.open(p, s, day(2024, 1, 10), "-2", "50.002");
         v.close(p, s, day(2024, 3, 1), "2", "40.003", 0);
     },
     {{"100.00", "80.01", "20.00"}},
     {"100.00", "80.01", "20.00"}},
    // Euros at the trades' rates: 3 × 57.15 × 1.0743 = 184.188735; 3 × 60.01 × 1.0811 = 194.630433.
    {"a foreign currency",
     "USD",
     "EUR",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) {
         v.open(p, s, day(2024, 1, 10), "3", "57.15", "1.0743");
         v.close(p, s, day(2024, 3, 1), "-3", "60.01", 0, "1.0811");
     },
     {{"194.63", "184.19", "10.44"}},
     {"194.63", "184.19", "10.44"}},
    // Pence in a pound portfolio: 10 × 1234.55 × 0.01 = 123.455; 10 × 1300.04 × 0.01 = 130.004: 6.549.
    {"a sub-unit",
     "GBP",
     "GBX",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) {
         v.open(p, s, day(2024, 1, 10), "10", "1234.55", "0.01");
         v.close(p, s, day(2024, 3, 1), "-10", "1300.04", 0, "0.01");
     },
     {{"130.00", "123.46", "6.55"}},
     {"130.00", "123.46", "6.55"}},
};

TEST_P(RealizedFigures, EachRowRoundsItsExactGainOnceAndTotalsAddTheRows)
{
    const RealizedCase &c = GetParam();
    RVPortfolio *p = portfolio(QStringLiteral("Realized"), QString::fromLatin1(c.portfolioCurrency));
    RVManagedObject *s = stock(QStringLiteral("LOTS"), QString::fromLatin1(c.instrumentCurrency));
    {
        RVPortfolio::BulkInsertion insertion(p, QStringLiteral("Transaction"));
        c.book(*this, p, s);
    }
    settle(p);

    auto *tab = show<RVRealizedTabController>(p);
    const kit::Array &lots = tab->listedObjects();
    ASSERT_EQ(lots.size(), c.rows.size());
    const ReportTable report = tableOf(shipped("RealizedGains", p));
    ASSERT_EQ(report.rows.size(), c.rows.size());
    for (std::size_t row = 0; row < c.rows.size(); ++row) {
        SCOPED_TRACE(row);
        const auto &[proceeds, cost, gain] = c.rows[row];
        // The tab's cells, the report's and the scripting answer, formatted as a cell is.
        EXPECT_EQ(cell(*tab, int(row), "proceeds"), QLatin1String(proceeds));
        EXPECT_EQ(cell(*tab, int(row), "costBasis"), QLatin1String(cost));
        EXPECT_EQ(cell(*tab, int(row), "realizedGain"), QLatin1String(gain));
        ASSERT_EQ(report.rows[row].size(), 7);
        EXPECT_EQ(report.rows[row][4], QLatin1String(proceeds));
        EXPECT_EQ(report.rows[row][5], QLatin1String(cost));
        EXPECT_EQ(report.rows[row][6], QLatin1String(gain));
        const RVLot *lot = lots[row].toObject<RVLot>();
        ASSERT_TRUE(lot);
        EXPECT_EQ(amount(Decimal(scripted(lot, "realizedGain"))), QLatin1String(gain));
    }
    const auto &[proceeds, cost, gain] = c.total;
    EXPECT_EQ(total(*tab, "proceeds"), QLatin1String(proceeds));
    EXPECT_EQ(total(*tab, "costBasis"), QLatin1String(cost));
    EXPECT_EQ(total(*tab, "realizedGain"), QLatin1String(gain));
    ASSERT_EQ(report.total.size(), 7);
    EXPECT_EQ(report.total[4], QLatin1String(proceeds));
    EXPECT_EQ(report.total[5], QLatin1String(cost));
    EXPECT_EQ(report.total[6], QLatin1String(gain));
    // The portfolio's realized gain is the total as shown, to the cent.
    EXPECT_EQ(p->totalRealizedGain().value_or(Decimal()), Decimal(QLatin1String(gain)));
}

INSTANTIATE_TEST_SUITE_P(Lots, RealizedFigures, ::testing::ValuesIn(kRealizedCases));

// ---- Cost basis: the Charts tab's bar as the Holdings tab's subtotal ----

// Open lots whose costs each lie a fraction of a cent off: the cost basis is each open lot's cost
// rounded, then summed (three lots of 10.004 are 30.00, where the exact sum would show 30.01).
struct CostBasisCase
{
    const char *name;
    const char *instrumentCurrency;
    std::function<void(Views &, RVPortfolio *, RVManagedObject *)> book;
    const char *costBasis; // as the Holdings tab and the chart's legend show it
};

void PrintTo(const CostBasisCase &c, std::ostream *out) { *out << c.name; }

class CostBasisFigures : public Views, public ::testing::WithParamInterface<CostBasisCase>
{ };

void threeLotsAt(Views &v, RVPortfolio *p, RVManagedObject *s, const char *quantity, const char *price,
                 const char *rate = nullptr)
{
    for (int d = 10; d < 13; ++d)
        v.open(p, s, day(2024, 1, d), quantity, price, rate);
}

const CostBasisCase kCostBasisCases[] = {
    {"three lots", "USD", [](Views &v, RVPortfolio *p, RVManagedObject *s) { threeLotsAt(v, p, s, "1", "10.004"); },
     "30.00"},
    // FIFO leaves 0.5 at 10.004 (5.002) and 1 at 10.004.
    {"a partial sale", "USD",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) {
         threeLotsAt(v, p, s, "1", "10.004");
         v.close(p, s, day(2024, 3, 1), "-1.5", "12", 0);
     },
     "15.00"},
    // A fourth lot transferred out: three lots of 10.004 stay.
    {"a transfer out", "USD",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) {
         threeLotsAt(v, p, s, "1", "10.004");
         v.open(p, s, day(2024, 1, 13), "1", "10.004");
         v.close(p, s, day(2024, 3, 1), "-1", "12", 1, nullptr, true);
     },
     "30.00"},
    // Split 2 for 1: three lots of 2 at 5.002.
    {"a split", "USD",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) {
         threeLotsAt(v, p, s, "1", "10.004");
         RVSplitTransaction::splitTransactionWithPortfolio(p, s, dec("1"), dec("2"), day(2024, 2, 1));
     },
     "30.00"},
    // 10.005 each (10.01 shown) less a return of capital of 0.003: 10.004 each.
    {"a return of capital", "USD",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) {
         threeLotsAt(v, p, s, "1", "10.005");
         v.adjust(p, s, day(2024, 2, 1), "0.003");
     },
     "30.00"},
    {"short lots", "USD", [](Views &v, RVPortfolio *p, RVManagedObject *s) { threeLotsAt(v, p, s, "-1", "10.004"); },
     "-30.00"},
    // 9.3122 EUR at 1.0743: 10.00409646 dollars a lot.
    {"a foreign currency", "EUR",
     [](Views &v, RVPortfolio *p, RVManagedObject *s) { threeLotsAt(v, p, s, "1", "9.3122", "1.0743"); }, "30.00"},
};

TEST_P(CostBasisFigures, TheChartsLastBarHasTheHoldingsTabsCostBasis)
{
    const CostBasisCase &c = GetParam();
    RVPortfolio *p = portfolio(QStringLiteral("Basis"));
    RVManagedObject *s = stock(QStringLiteral("LOTS"), QString::fromLatin1(c.instrumentCurrency));
    {
        RVPortfolio::BulkInsertion insertion(p, QStringLiteral("Transaction"));
        c.book(*this, p, s);
    }
    settle(p);

    RVInstrumentTableViewController *table = holdingsTable(p);
    EXPECT_EQ(amount(table->summaryValueForKey(QStringLiteral("costBasis"), 0).toDecimal()),
              QLatin1String(c.costBasis));
    const std::vector<kit::Ref<RVPortfolioBar>> &bars = p->valueBars();
    ASSERT_FALSE(bars.empty());
    EXPECT_EQ(bars.back()->costBasis(), Decimal(QLatin1String(c.costBasis)));
    EXPECT_EQ(legendFigure(lastBarLegend(p), "Cost Basis"), QLatin1String(c.costBasis));
}

INSTANTIATE_TEST_SUITE_P(OpenLots, CostBasisFigures, ::testing::ValuesIn(kCostBasisCases));

// ---- No known value: no rate, no price ----

// Beside a priced holding (10 at 10.004, priced 12.5: value 125.00, cost 100.04, gain 24.96), one
// holding whose value is not known. It shows no value and no gain anywhere, is left out of the
// value and gain totals (never counted as 0, a −100 % loss), and the totals say they are partial.
struct UnknownValueCase
{
    const char *name;
    const char *currency; // of the unknown holding; the portfolio is in dollars
    const char *rate; // of its purchase
    bool quoted; // whether it has a price
};

void PrintTo(const UnknownValueCase &c, std::ostream *out) { *out << c.name; }

class UnknownValues : public Views, public ::testing::WithParamInterface<UnknownValueCase>
{ };

const UnknownValueCase kUnknownValueCases[] = {
    {"no exchange rate", "EUR", "1.0743", true},
    {"no price", "USD", nullptr, false},
};

TEST_P(UnknownValues, AreLeftOutOfTheTotalsWhichSayTheyArePartial)
{
    const UnknownValueCase &c = GetParam();
    RVPortfolio *p = portfolio(QStringLiteral("Partial"));
    RVManagedObject *priced = stock(QStringLiteral("AAA"));
    RVManagedObject *unknown = stock(QStringLiteral("ZZZ"), QString::fromLatin1(c.currency));
    {
        RVPortfolio::BulkInsertion insertion(p, QStringLiteral("Transaction"));
        open(p, priced, day(2024, 1, 10), "10", "10.004");
        open(p, unknown, day(2024, 1, 11), "100", "98.75", c.rate);
    }
    quote(priced, "12.5");
    if (c.quoted)
        quote(unknown, "101");
    settle(p);
    RVPosition *known = positionOf(priced, p);
    RVPosition *unvalued = positionOf(unknown, p);
    ASSERT_TRUE(known && unvalued);

    // The model and the scripting interface: no value, no gain, no rate (not a rate of 1).
    EXPECT_EQ(known->value(), dec("125.00"));
    EXPECT_FALSE(unvalued->value());
    EXPECT_FALSE(unvalued->gain());
    EXPECT_FALSE(unvalued->daysGain());
    for (const char *key : {"value", "gain"})
        EXPECT_EQ(scripted(unvalued, key), QString()) << key;
    if (!c.rate)
        EXPECT_EQ(scripted(unvalued, "exchangeRate"), QStringLiteral("1"));
    else
        EXPECT_EQ(scripted(unvalued, "exchangeRate"), QString());
    EXPECT_EQ(p->marketValue(), dec("125.00"));
    EXPECT_EQ(p->totalUnrealizedGain(), dec("24.96"));
    EXPECT_EQ(p->positionsWithoutValue(), 1);

    // The Holdings tab: the totals add the known rows and are marked.
    RVInstrumentTableViewController *table = holdingsTable(p);
    const Decimal cost = *unvalued->costBasis() + dec("100.04");
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("costBasis"), 0).toDecimal(), cost);
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("value"), 0).toDecimal(), dec("125.00"));
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("gain"), 0).toDecimal(), dec("24.96"));
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("name"), 0).toString(),
              QStringLiteral("Subtotal (1 position without a value)"));
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("name"), 2).toString(),
              QStringLiteral("Total (1 position without a value)"));
    // The gain in percent is that of the rows with a value: 24.96 ÷ 100.04.
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("gainPercent"), 0).toDecimal(), dec("24.96") / dec("100.04"));

    // The Holdings report values at a date: the row shows its cost and no value (never 0.00); the
    // totals leave it out and say so.
    const QString page = shipped("Holdings", p);
    const ReportTable report = tableOf(page);
    ASSERT_EQ(report.rows.size(), 2u);
    ASSERT_EQ(report.rows[0].size(), 5);
    EXPECT_EQ(report.rows[0][3], QStringLiteral("125.00"));
    ASSERT_EQ(report.rows[1].size(), 5);
    EXPECT_EQ(report.rows[1][2], amount(unvalued->costBasis()));
    EXPECT_EQ(report.rows[1][3], QString());
    EXPECT_EQ(report.rows[1][4], QString());
    ASSERT_EQ(report.total.size(), 5);
    EXPECT_EQ(report.total[0], QStringLiteral("Total *"));
    // Cash counts on the Total line in the cost and the value alike (here the purchases' debt).
    const Decimal cash = *p->cash();
    EXPECT_EQ(report.total[2], amount(cost + cash));
    EXPECT_EQ(report.total[3], amount(dec("125.00") + cash));
    EXPECT_EQ(report.total[4], QStringLiteral("24.96"));
    EXPECT_TRUE(page.contains(QStringLiteral("id=\"partial\"")));
    // Scripts that value the lots or the position at a date get no number either.
    const kit::Ref<RVLot> lot = unvalued->lots().front();
    EXPECT_TRUE(lot->valueAtDate(kit::Date::now(), lot->marketValue()).isNaN());
    EXPECT_TRUE(unvalued->valueAtDate(kit::Date::now()).isNaN());

    // The Charts tab: the bars since the purchase have no value (the legend says so), never the
    // known part alone; the cost basis is known all the same.
    const QString legend = lastBarLegend(p);
    EXPECT_EQ(legendFigure(legend, "Portfolio Value"), QStringLiteral("no value")) << legend.toStdString();
    EXPECT_EQ(legendFigure(legend, "Cost Basis"), amount(cost)) << legend.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Holdings, UnknownValues, ::testing::ValuesIn(kUnknownValueCases));

// ---- Charts: a bar without a known value ----

// A euro holding in a dollar portfolio, with no rate ever known, held from March to April: the
// bars of those weeks have no value. The legend reads "no value" there (never the figure of another
// bar) and the value line has a gap: two runs, before and after.
TEST_F(Views, ABarWithoutAValueReadsNoValueAndBreaksTheLine)
{
    RVPortfolio *p = portfolio(QStringLiteral("Gaps"));
    RVManagedObject *euros = stock(QStringLiteral("EURO"), QStringLiteral("EUR"));
    {
        RVPortfolio::BulkInsertion insertion(p, QStringLiteral("Transaction"));
        auto *deposit = insert<RVCashTransaction>("CashTransaction");
        deposit->setAmount(dec("1000"));
        deposit->setDate(day(2024, 1, 2));
        deposit->setPortfolio(p);
        open(p, euros, day(2024, 3, 1), "10", "50", "1.08");
        close(p, euros, day(2024, 4, 1), "-10", "50", 0, nullptr, true);
    }
    quote(euros, "51");
    settle(p);

    const QString legend = lastBarLegend(p);
    // After the transfer out only cash is held: 1,000.00 less the purchase (540.00).
    EXPECT_EQ(legendFigure(legend, "Portfolio Value"), QStringLiteral("460.00")) << legend.toStdString();
    const QRectF area = charts->graph()->plotArea()->frame();
    const std::vector<kit::Ref<RVPortfolioBar>> &bars = p->valueBars();
    ASSERT_FALSE(bars.empty());
    // The cursor on a bar of March (about a third of the bars in, from January to mid-June).
    std::size_t march = 0;
    while (march < bars.size() && bars[march]->date() < day(2024, 3, 15))
        ++march;
    ASSERT_LT(march, bars.size());
    const double x = area.left() + area.width() * double(march) / double(bars.size() - 1);
    charts->graphView()->movePlotCursorToViewPoint(QPointF(x, area.center().y()));
    const QString unknown = charts->graphLegendView()->legendText();
    EXPECT_EQ(legendFigure(unknown, "Portfolio Value"), QStringLiteral("no value")) << unknown.toStdString();
    EXPECT_EQ(legendFigure(unknown, "Deposited Cash"), QStringLiteral("1,000.00")) << unknown.toStdString();
    // The first bar: the deposit.
    charts->graphView()->movePlotCursorToViewPoint(QPointF(area.left() + 1, area.center().y()));
    EXPECT_EQ(legendFigure(charts->graphLegendView()->legendText(), "Portfolio Value"), QStringLiteral("1,000.00"));
    // The value line: two runs with the weeks without a value between them.
    CMScatterPlot *line = nullptr;
    for (const kit::Ref<CMPlot> &plot : charts->graph()->plots())
        if (plot->identifier().toString() == QLatin1String("value"))
            line = dynamic_cast<CMScatterPlot *>(plot.get());
    ASSERT_TRUE(line);
    charts->graphView()->repaint();
    int runs = 0;
    for (int i = 0; i < line->linePath().elementCount(); ++i)
        runs += line->linePath().elementAt(i).isMoveTo() ? 1 : 0;
    EXPECT_EQ(runs, 2);
}

// A quote without a close: the day's gain is not known, and neither is its percentage (the Position
// pane showed "no value" beside "0.00 %").
TEST_F(Views, ADaysGainNotKnownHasNoPercentageEither)
{
    RVPortfolio *p = portfolio(QStringLiteral("Day"));
    RVManagedObject *s = stock(QStringLiteral("DAY"));
    {
        RVPortfolio::BulkInsertion insertion(p, QStringLiteral("Transaction"));
        open(p, s, day(2024, 1, 10), "10", "10");
    }
    quote(s, "12");
    settle(p);
    RVPosition *position = positionOf(s, p);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->value(), dec("120.00"));
    EXPECT_FALSE(position->daysGain());
    EXPECT_FALSE(position->daysGainPercent());
    for (const char *key : {"daysGain", "daysGainPercent"})
        EXPECT_EQ(scripted(position, key), QString()) << key;
}

// ---- Charts and the CSV export: the same figures as the tabs ----

TEST_F(CrossView, TheChartsLegendAndTheExportAgreeWithTheTabs)
{
    // The last bar's cost basis is the Holdings tab's subtotal; its deposits the deposit.
    RVInstrumentTableViewController *table = holdingsTable(brokerage);
    const QString legend = lastBarLegend(brokerage);
    EXPECT_EQ(legendFigure(legend, "Cost Basis"),
              amount(table->summaryValueForKey(QStringLiteral("costBasis"), 0).toDecimal()))
        << legend.toStdString();
    EXPECT_EQ(legendFigure(legend, "Deposited Cash"), QStringLiteral("50,000.00")) << legend.toStdString();
    // Its value is the Holdings tab's Total: the cash and each holding's value as its row shows it.
    EXPECT_EQ(legendFigure(legend, "Portfolio Value"),
              amount(table->summaryValueForKey(QStringLiteral("value"), 2).toDecimal()))
        << legend.toStdString();
    // The export's amounts add up to the cash, as the Transactions tab's do.
    const QString path = folder.filePath(QStringLiteral("export.csv"));
    ASSERT_TRUE(RVWriteTransactionsToCSVFile(brokerage, path, nullptr));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    const qsizetype amountColumn = lines.first().split(',').indexOf("amount");
    ASSERT_GE(amountColumn, 0);
    Decimal sum;
    int rows = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        ++rows;
        // No field of this seed holds a comma, so the line splits at its separators.
        const QByteArray field = lines[i].split(',').value(amountColumn);
        if (!field.isEmpty())
            sum += Decimal(QString::fromLatin1(field)).round(2);
    }
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(sum, *brokerage->cash());
}

// ---- One portfolio of every kind of figure, read from every view ----

// A dollar portfolio with lots closed first in, last in, at average cost and highest cost first,
// partial sales over several lots whose proceeds and costs both carry fractions of a cent, a 3-for-2
// split, a return of capital, a short sale and its cover, a dividend and a reinvestment, a euro
// holding and a pence holding (a sub-unit) at their pairs' rates, a franc holding without a rate and
// one without any price. Every figure below was worked out by hand from the trades: a row's amount is
// its exact figure rounded once, half away from zero; a total is the sum of its rows so rounded.
class EveryView : public Views
{
protected:
    void SetUp() override
    {
        Views::SetUp();
        if (HasFatalFailure())
            return;
        p = portfolio(QStringLiteral("Everything"));
        for (const char *symbol : {"AAA", "BBB", "CCC", "DDD", "EEE", "SHRT", "NOPX"})
            s[symbol] = stock(QString::fromLatin1(symbol));
        s["EURO"] = stock(QStringLiteral("EURO"), QStringLiteral("EUR"));
        s["PENCE"] = stock(QStringLiteral("PENCE"), QStringLiteral("GBp"));
        s["FRANC"] = stock(QStringLiteral("FRANC"), QStringLiteral("CHF"));
        dividends = insert<RVIncomeCategory>("IncomeCategory");
        dividends->setValue(u"name", kit::Value(QStringLiteral("Dividends")));
        {
            RVPortfolio::BulkInsertion insertion(p, QStringLiteral("Transaction"));
            auto *deposit = insert<RVCashTransaction>("CashTransaction");
            deposit->setAmount(dec("100000"));
            deposit->setDate(day(2024, 1, 2));
            deposit->setPortfolio(p);
            // First in: 3 and 5 of 7 go; 2 at 10.0025 and 5 at 10.0035 (with 1.25 commission) stay.
            open(p, s["AAA"], day(2024, 1, 10), "3", "10.0015");
            open(p, s["AAA"], day(2024, 1, 11), "7", "10.0025");
            RVOpeningTransaction::openingTransactionWithPortfolio(p, s["AAA"], dec("5"), dec("10.0035"), std::nullopt,
                                                                  dec("1.25"), day(2024, 1, 12), false, nullptr,
                                                                  QString());
            // Last in: all 6 of the second lot and 1 of the first go.
            open(p, s["BBB"], day(2024, 1, 15), "4", "20.0045");
            open(p, s["BBB"], day(2024, 1, 16), "6", "21.0055");
            // Average cost: 153.0195 ÷ 5 = 30.6039 a share.
            open(p, s["CCC"], day(2024, 1, 17), "2", "30.003");
            open(p, s["CCC"], day(2024, 1, 18), "3", "31.0045");
            // Split 3 for 2: 13.5 at 10.003 and 6 at 10.669; the highest cost goes first.
            open(p, s["DDD"], day(2024, 1, 19), "9", "15.0045");
            open(p, s["DDD"], day(2024, 1, 22), "4", "16.0035");
            // A return of capital of 12.345 on 10 shares: 38.77 a share.
            open(p, s["EEE"], day(2024, 1, 23), "10", "40.0045");
            open(p, s["SHRT"], day(2024, 2, 1), "-5", "20.005");
            RVSplitTransaction::splitTransactionWithPortfolio(p, s["DDD"], dec("2"), dec("3"), day(2024, 2, 1));
            adjust(p, s["EEE"], day(2024, 2, 15), "12.345");
            open(p, s["EURO"], day(2024, 2, 20), "103.6946", "57.15", "1.0743");
            open(p, s["PENCE"], day(2024, 2, 21), "250", "1234.55", "0.012701");
            open(p, s["FRANC"], day(2024, 2, 22), "20", "91.35", "1.1375");
            open(p, s["NOPX"], day(2024, 2, 23), "50", "98.755");
            close(p, s["AAA"], day(2024, 3, 1), "-8", "12.3456", 0);
            close(p, s["BBB"], day(2024, 3, 4), "-7", "25.0015", 1);
            close(p, s["CCC"], day(2024, 3, 5), "-4", "33.3335", 2);
            close(p, s["DDD"], day(2024, 3, 6), "-5", "11.1115", 3);
            close(p, s["EEE"], day(2024, 3, 7), "-4", "41.0055", 0);
            RVOpeningTransaction::openingTransactionWithPortfolio(p, s["AAA"], dec("0.1618"), dec("10.5"), std::nullopt,
                                                                  std::nullopt, day(2024, 4, 1), false, dividends,
                                                                  QString());
            auto *income = insert<RVIncomeTransaction>("IncomeTransaction");
            income->setInstrument(s["AAA"]);
            income->setIncomeCategory(dividends);
            income->setAmount(dec("12.345"));
            income->setDate(day(2024, 4, 2));
            income->setPortfolio(p);
            close(p, s["SHRT"], day(2024, 4, 10), "5", "15.333", 0);
        }
        for (const auto &[symbol, price] :
             std::initializer_list<std::pair<const char *, const char *>>{{"AAA", "11.115"},
                                                                          {"BBB", "22.5"},
                                                                          {"CCC", "32"},
                                                                          {"DDD", "11"},
                                                                          {"EEE", "42.1255"},
                                                                          {"SHRT", "16"},
                                                                          {"EURO", "68.05"},
                                                                          {"PENCE", "1301.25"},
                                                                          {"FRANC", "95"}})
            quote(s[symbol], price);
        for (const auto &[from, rate] :
             std::initializer_list<std::pair<const char *, const char *>>{{"EUR", "1.08123"}, {"GBP", "1.2705"}}) {
            RVCrossCurrency *pair =
                RVCrossCurrency::crossCurrency(QString::fromLatin1(from), QStringLiteral("USD"), context.get());
            ASSERT_TRUE(pair);
            quote(pair, rate);
        }
        settle(p);
    }
    void TearDown() override
    {
        if (summary)
            summary->cleanUp();
        if (sidebar)
            sidebar->cleanUp();
        summary = nullptr;
        sidebar = nullptr;
        sidebarWindow.reset();
        Views::TearDown();
    }

    // The open positions as the Holdings tab lists them by name: quantity, cost basis, value and
    // gain as shown ("" for none).
    struct Holding
    {
        const char *name;
        const char *quantity, *costBasis, *value, *gain;
        const char *costPerShare, *commission;
    };
    static constexpr Holding kHoldings[] = {
        // 2 × 10.0025 = 20.005 and 5 × 10.0035 + 1.25 = 51.2675 and 0.1618 × 10.5 = 1.6989; 7.1618 × 11.115.
        {"AAA Inc.", "7.1618", "72.98", "79.60", "6.62", "10.19", "1.25"},
        // 3 × 20.0045 = 60.0135.
        {"BBB Inc.", "3", "60.01", "67.50", "7.49", "20.00", "0.00"},
        // 1 × 30.6039.
        {"CCC Inc.", "1", "30.60", "32.00", "1.40", "30.60", "0.00"},
        // 13.5 × 10.003 = 135.0405 and 1 × 10.669; 14.5 × 11.
        {"DDD Inc.", "14.5", "145.71", "159.50", "13.79", "10.05", "0.00"},
        // 6 × 38.77; 6 × 42.1255 = 252.753.
        {"EEE Inc.", "6", "232.62", "252.75", "20.13", "38.77", "0.00"},
        // 103.6946 × 57.15 × 1.0743 = 6366.459066777; × 68.05 × 1.08123 = 7629.6103259619.
        {"EURO Inc.", "103.6946", "6,366.46", "7,629.61", "1,263.15", "61.40", "0.00"},
        // 20 × 91.35 × 1.1375 = 2078.2125; no rate from francs: no value.
        {"FRANC Inc.", "20", "2,078.21", "", "", "103.91", "0.00"},
        // 50 × 98.755; no price: no value.
        {"NOPX Inc.", "50", "4,937.75", "", "", "98.76", "0.00"},
        // 250 × 1234.55 × 0.012701 = 3920.0048875; 250 × 1301.25 × 0.01 × 1.2705 = 4133.0953125.
        {"PENCE Inc.", "250", "3,920.00", "4,133.10", "213.10", "15.68", "0.00"},
    };
    static constexpr const char *kCostSubtotal = "17,844.34", *kValueSubtotal = "12,354.06",
                                *kGainSubtotal = "1,525.68";

    // The closed lots as the Realized tab lists them (newest closing first, of one closing the later
    // opened first): proceeds, cost basis and gain.
    static constexpr std::array<const char *, 4> kRealized[] = {
        {"SHRT Inc.", "100.03", "76.67", "23.36"}, // 100.025 − 76.665
        {"EEE Inc.", "164.02", "155.08", "8.94"}, // 164.022 − 155.08
        {"DDD Inc.", "55.56", "53.35", "2.21"}, // 55.5575 − 53.345 = 2.2125
        {"CCC Inc.", "66.67", "61.21", "5.46"}, // 66.667 − 61.2078 = 5.4592
        {"CCC Inc.", "66.67", "61.21", "5.46"},
        {"BBB Inc.", "150.01", "126.03", "23.98"}, // 150.009 − 126.033 = 23.976
        {"BBB Inc.", "25.00", "20.00", "5.00"}, // 25.0015 − 20.0045 = 4.997
        {"AAA Inc.", "61.73", "50.01", "11.72"}, // 61.728 − 50.0125 = 11.7155
        {"AAA Inc.", "37.04", "30.00", "7.03"}, // 37.0368 − 30.0045 = 7.0323
    };
    static constexpr std::array<const char *, 3> kRealizedTotal = {"726.73", "633.56", "93.16"};

    // The amount of each transaction, oldest first, as every list of transactions shows it.
    static constexpr const char *kAmounts[] = {
        "100,000.00", "-30.00",  "-70.02", "-51.27", "-80.02", "-126.03",   "-60.01",    "-93.01",    "-135.04",
        "-64.01",     "-400.05", "100.03", "",       "12.35",  "-6,366.46", "-3,920.00", "-2,078.21", "-4,937.75",
        "98.76",      "175.01",  "133.33", "55.56",  "164.02", "0.00",      "12.35",     "-76.67",
    };
    static constexpr const char *kCash = "82,262.86";

    RVPosition *held(const char *name)
    {
        for (const kit::Ref<RVPosition> &position : *p->positions())
            if (position->valueForKey(u"name").toString() == QLatin1String(name))
                return position.get();
        return nullptr;
    }
    // A shown amount or nothing, as a decimal to add ("" adds nothing).
    static Decimal figure(const QString &text) { return text.isEmpty() ? Decimal() : shownAmount(text); }
    // The Position pane of a sidebar over the portfolio's positions, with `position` selected.
    RVSidebarPositionDetailsController *positionPane(RVPosition *position)
    {
        if (!sidebar) {
            positionList = kit::make<kit::ArrayController>();
            positionList->setAvoidsEmptySelection(false);
            kit::Array all;
            for (const kit::Ref<RVPosition> &each : *p->positions())
                all.push_back(kit::Value(each.get()));
            positionList->setContent(all);
            sidebar = kit::make<RVSidebarMainController>();
            sidebar->setRepresentedObject(kit::Value(static_cast<kit::Object *>(positionList.get())));
            sidebarWindow = std::make_unique<QWidget>();
            sidebarWindow->resize(260, 900);
            auto *layout = new QVBoxLayout(sidebarWindow.get());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(sidebar->view());
            sidebarWindow->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(sidebarWindow.get()));
            sidebar->setActive(true);
        }
        positionList->setSelectedObjects({kit::Value(position)});
        rvtest::runUntilIdle();
        const auto &panes = sidebar->detailsControllers();
        for (std::size_t i = 0; i < panes.size(); ++i)
            if (panes[i]->identifier() == QLatin1String("position"))
                sidebar->selectSidebarPaneWithIndex(int(i));
        rvtest::runUntilIdle();
        return dynamic_cast<RVSidebarPositionDetailsController *>(sidebar->currentDetailsController());
    }
    static QString shownText(RVSidebarTextField *field)
    {
        return !field                   ? QStringLiteral("<none>")
            : field->showsPlaceholder() ? field->placeholderString()
                                        : field->stringValue();
    }

    RVPortfolio *p = nullptr;
    std::map<std::string, RVManagedObject *> s;
    kit::Ref<RVSummaryTabController> summary;
    kit::Ref<kit::ArrayController> positionList;
    kit::Ref<RVSidebarMainController> sidebar;
    std::unique_ptr<QWidget> sidebarWindow;
};

TEST_F(EveryView, HoldingsShowOneFigureInTheTabItsPrintoutTheReportTheSidebarTheSummaryAndScripts)
{
    // The columns of the Holdings tab's own layout: the symbol, shares and price beside the name,
    // then the figures.
    RVInstrumentTableViewController *table = holdingsTable(p);
    table->setTableConfigurationFromArray(kit::Value(
        kit::Array{kit::Value(QStringLiteral("symbol")), kit::Value(60), kit::Value(QStringLiteral("quantity")),
                   kit::Value(80), kit::Value(QStringLiteral("currentQuote.price")), kit::Value(80),
                   kit::Value(QStringLiteral("costBasis")), kit::Value(100), kit::Value(QStringLiteral("value")),
                   kit::Value(100), kit::Value(QStringLiteral("gain")), kit::Value(100)}));
    ASSERT_EQ(table->columnKeys().mid(1),
              (QStringList{QStringLiteral("name"), QStringLiteral("symbol"), QStringLiteral("quantity"),
                           QStringLiteral("currentQuote.price"), QStringLiteral("costBasis"), QStringLiteral("value"),
                           QStringLiteral("gain")}));
    RVInstrumentTableModel *model = table->tableModel();
    ASSERT_TRUE(model);
    const kit::Array listed = table->multiplexingSecuritiesArrayController()->arrangedObjects();
    ASSERT_EQ(listed.size(), std::size(kHoldings)) << "SHRT was covered";
    const auto shownCell = [&](int row, const char *key) {
        return model->data(model->index(row, model->columnOfKey(QString::fromLatin1(key))), Qt::DisplayRole).toString();
    };
    const auto summaryCell = [&](int row, const char *key) {
        const auto shown = table->instrumentsTableView()->preparedCellForSummaryRowAtColumn(
            model->columnOfKey(QString::fromLatin1(key)), row);
        return shown ? shown->text : QStringLiteral("<none>");
    };
    // The printed table: its columns are the shown ones, the status column left out.
    const kit::Dictionary printed = table->printValues();
    QStringList printedKeys = table->columnKeys();
    printedKeys.removeFirst();
    const kit::Array printedRows = printed.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(printedRows.size(), listed.size());
    const auto printedCell = [&](const kit::Value &row, const char *key) {
        const qsizetype at = printedKeys.indexOf(QString::fromLatin1(key));
        const kit::Array cells = row.toArray();
        return at < 0 || std::size_t(at) >= cells.size()
            ? QStringLiteral("<none>")
            : cells[std::size_t(at)].toDictionary().value(QStringLiteral("value")).toString();
    };
    const ReportTable report = tableOf(shipped("Holdings", p));
    ASSERT_EQ(report.rows.size(), std::size(kHoldings)) << "a row per holding, by name (the cash row apart)";

    Decimal cost, value, gain;
    for (const Holding &h : kHoldings) {
        SCOPED_TRACE(h.name);
        RVPosition *position = held(h.name);
        ASSERT_TRUE(position);
        int row = -1;
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (listed[i].toObject() == position)
                row = int(i);
        ASSERT_GE(row, 0);
        // The tab's cells and its printout.
        const std::array<std::pair<const char *, const char *>, 4> cells = {
            {{"quantity", h.quantity}, {"costBasis", h.costBasis}, {"value", h.value}, {"gain", h.gain}}};
        for (const auto &[key, expected] : cells) {
            EXPECT_EQ(shownCell(row, key), QLatin1String(expected)) << key;
            EXPECT_EQ(printedCell(printedRows[std::size_t(row)], key), QLatin1String(expected)) << key;
        }
        // The report, one row per holding in name order.
        const std::size_t line = std::size_t(&h - kHoldings);
        ASSERT_EQ(report.rows[line].size(), 5);
        EXPECT_EQ(report.rows[line][0], QString::fromLatin1(h.name).toHtmlEscaped());
        EXPECT_EQ(report.rows[line][1], QLatin1String(h.quantity));
        EXPECT_EQ(report.rows[line][2], QLatin1String(h.costBasis));
        EXPECT_EQ(report.rows[line][3], QLatin1String(h.value));
        EXPECT_EQ(report.rows[line][4], QLatin1String(h.gain));
        // The scripting answers: exact decimals, the very figures shown.
        EXPECT_EQ(amount(Decimal(scripted(position, "costBasis"))), QLatin1String(h.costBasis));
        EXPECT_EQ(scripted(position, "value").isEmpty() ? QString() : amount(Decimal(scripted(position, "value"))),
                  QLatin1String(h.value));
        EXPECT_EQ(scripted(position, "gain").isEmpty() ? QString() : amount(Decimal(scripted(position, "gain"))),
                  QLatin1String(h.gain));
        EXPECT_EQ(quantity(Decimal(scripted(position, "quantity"))), QLatin1String(h.quantity));
        // The sidebar's Position pane.
        RVSidebarPositionDetailsController *pane = positionPane(position);
        ASSERT_TRUE(pane);
        const auto field = [&](const char *key) {
            return shownText(pane->view()->findChild<RVSidebarTextField *>(QString::fromLatin1(key)));
        };
        EXPECT_EQ(field("quantity"), QLatin1String(h.quantity));
        EXPECT_EQ(field("costBasis"), QLatin1String(h.costBasis));
        EXPECT_EQ(field("value"), *h.value ? QLatin1String(h.value) : QLatin1String("no value"));
        EXPECT_EQ(field("gain"), *h.gain ? QLatin1String(h.gain) : QLatin1String("no value"));
        EXPECT_EQ(field("costPerShare"), QLatin1String(h.costPerShare));
        EXPECT_EQ(field("commission"), QLatin1String(h.commission));
        // Each lot's sentence names its cost rounded once; the lots' costs add up to the position's.
        Decimal lotCosts;
        ASSERT_EQ(pane->lotDetailsControllers().size(), position->lots().size());
        for (const kit::Ref<RVLotDetailsViewController> &lot : pane->lotDetailsControllers()) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("Cost Basis: ([^ ]+)\\.")).match(lot->lotDetails());
            ASSERT_TRUE(match.hasMatch()) << lot->lotDetails().toStdString();
            lotCosts += shownAmount(match.captured(1));
        }
        EXPECT_EQ(amount(lotCosts), QLatin1String(h.costBasis));
        cost += figure(QLatin1String(h.costBasis));
        value += figure(QLatin1String(h.value));
        gain += figure(QLatin1String(h.gain));
    }
    EXPECT_EQ(amount(cost), QLatin1String(kCostSubtotal));
    EXPECT_EQ(amount(value), QLatin1String(kValueSubtotal));
    EXPECT_EQ(amount(gain), QLatin1String(kGainSubtotal));

    // The summary rows: Subtotal (partial), Cash, Total; the printout's totals are the same texts.
    const QString cash = QLatin1String(kCash);
    EXPECT_EQ(summaryCell(0, "name"), QStringLiteral("Subtotal (2 positions without a value)"));
    EXPECT_EQ(summaryCell(0, "costBasis"), QLatin1String(kCostSubtotal));
    EXPECT_EQ(summaryCell(0, "value"), QLatin1String(kValueSubtotal));
    EXPECT_EQ(summaryCell(0, "gain"), QLatin1String(kGainSubtotal));
    EXPECT_EQ(summaryCell(1, "value"), cash);
    EXPECT_EQ(summaryCell(2, "name"), QStringLiteral("Total (2 positions without a value)"));
    EXPECT_EQ(summaryCell(2, "costBasis"), amount(cost + shownAmount(cash)));
    EXPECT_EQ(summaryCell(2, "value"), amount(value + shownAmount(cash)));
    EXPECT_EQ(summaryCell(2, "gain"), QLatin1String(kGainSubtotal));
    // The partial totals' names are drawn whole: each runs on over the empty cells beside it, and
    // stops before the first figure.
    RVSummarizingTableView *shownTable = table->instrumentsTableView();
    for (int row : {0, 2}) {
        const int name = model->columnOfKey(QStringLiteral("name"));
        const QRect drawn = shownTable->summaryTextRect(name, row);
        EXPECT_GE(drawn.width() - 8,
                  QFontMetrics(shownTable->fontForColumn(name, row)).horizontalAdvance(summaryCell(row, "name")))
            << row;
        EXPECT_LE(drawn.right(),
                  shownTable->summaryCellRect(model->columnOfKey(QStringLiteral("costBasis")), row).left())
            << row;
    }
    const kit::Array totals = printed.value(QStringLiteral("totals")).toArray();
    ASSERT_EQ(totals.size(), 3u);
    for (int row = 0; row < 3; ++row)
        for (const char *key : {"name", "costBasis", "value", "gain"})
            EXPECT_EQ(printedCell(totals[std::size_t(row)].toDictionary().value(QStringLiteral("values")), key),
                      summaryCell(row, key))
                << row << " " << key;
    // The report's Total line: the same rule for cash, and its mark for the holdings left out.
    ASSERT_EQ(report.total.size(), 5);
    EXPECT_EQ(report.total[0], QStringLiteral("Total *"));
    EXPECT_EQ(report.total[2], summaryCell(2, "costBasis"));
    EXPECT_EQ(report.total[3], summaryCell(2, "value"));
    EXPECT_EQ(report.total[4], QLatin1String(kGainSubtotal));
    // The model's figures.
    EXPECT_EQ(amount(p->cash()), cash);
    EXPECT_EQ(amount(p->marketValue()), QLatin1String(kValueSubtotal));
    EXPECT_EQ(amount(p->totalUnrealizedGain()), QLatin1String(kGainSubtotal));
    EXPECT_EQ(p->positionsWithoutValue(), 2);

    // No quote has a close: no position's day's gain is known, nor the totals' (never 0.00). Once one
    // quote has a close (of a day before today's: no change today), the totals are the known rows'.
    for (int row : {0, 2})
        for (const char *key : {"daysGain", "daysGainPercent"})
            EXPECT_TRUE(table->summaryValueForKey(QString::fromLatin1(key), row).isNull()) << row << " " << key;
    auto *aaaQuote = dynamic_cast<kit::ManagedObject *>(s["AAA"]->value(u"currentQuote").toObject());
    ASSERT_TRUE(aaaQuote);
    aaaQuote->setValue(u"close", kit::Value(dec("11")));
    ASSERT_TRUE(held("AAA Inc.")->daysGain());
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("daysGain"), 0).toDecimal(), Decimal());
    EXPECT_FALSE(table->summaryValueForKey(QStringLiteral("daysGain"), 2).isNull());

    // The Summary tab: a slice per long position with a value, in name order, then the cash.
    summary = kit::make<RVSummaryTabController>();
    summary->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(p)));
    summary->view();
    summary->setActive(true);
    rvtest::runUntilIdle();
    const RVPieSlices &slices = summary->pieChartValues();
    std::vector<const Holding *> valued;
    for (const Holding &h : kHoldings)
        if (*h.value)
            valued.push_back(&h);
    ASSERT_EQ(slices.size(), valued.size() + 1);
    Decimal sliced;
    for (std::size_t i = 0; i < valued.size(); ++i) {
        EXPECT_EQ(slices[i].name, QString::fromLatin1(valued[i]->name)) << valued[i]->name;
        EXPECT_EQ(amount(slices[i].value.toDecimal()), QLatin1String(valued[i]->value)) << valued[i]->name;
        sliced += slices[i].value.toDecimal();
    }
    EXPECT_EQ(amount(sliced), QLatin1String(kValueSubtotal));
    EXPECT_EQ(slices.back().name, QStringLiteral("Cash"));
    EXPECT_EQ(amount(slices.back().value.toDecimal()), cash);
}

TEST_F(EveryView, ClosedLotsShowOneFigureInTheTabItsPrintoutTheReportAndScripts)
{
    auto *tab = show<RVRealizedTabController>(p);
    const kit::Array &lots = tab->listedObjects();
    ASSERT_EQ(lots.size(), std::size(kRealized));
    const ReportTable report = tableOf(shipped("RealizedGains", p));
    ASSERT_EQ(report.rows.size(), lots.size());
    const kit::Array printed = tab->printValues().value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(printed.size(), lots.size());
    const std::array<const char *, 3> columns = {"proceeds", "costBasis", "realizedGain"};
    Decimal sums[3];
    for (std::size_t row = 0; row < lots.size(); ++row) {
        const auto &expected = kRealized[row];
        SCOPED_TRACE(std::string(expected[0]) + " " + std::to_string(row));
        const RVLot *lot = lots[row].toObject<RVLot>();
        ASSERT_TRUE(lot);
        EXPECT_EQ(cell(*tab, int(row), "name"), QLatin1String(expected[0]));
        ASSERT_EQ(report.rows[row].size(), 7);
        const kit::Array printedCells = printed[row].toArray();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const QLatin1String figureText(expected[c + 1]);
            EXPECT_EQ(cell(*tab, int(row), columns[c]), figureText) << columns[c];
            EXPECT_EQ(report.rows[row][qsizetype(c) + 4], figureText) << columns[c];
            EXPECT_EQ(amount(Decimal(scripted(lot, columns[c]))), figureText) << columns[c];
            const int at = tab->columnOfIdentifier(QString::fromLatin1(columns[c]));
            ASSERT_GE(at, 0);
            EXPECT_EQ(printedCells[std::size_t(at)].toDictionary().value(QStringLiteral("value")).toString(),
                      figureText)
                << columns[c];
            sums[c] += shownAmount(figureText);
        }
    }
    ASSERT_EQ(report.total.size(), 7);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        EXPECT_EQ(amount(sums[c]), QLatin1String(kRealizedTotal[c])) << columns[c];
        EXPECT_EQ(total(*tab, columns[c]), QLatin1String(kRealizedTotal[c])) << columns[c];
        EXPECT_EQ(report.total[qsizetype(c) + 4], QLatin1String(kRealizedTotal[c])) << columns[c];
    }
    EXPECT_EQ(amount(p->totalRealizedGain()), QLatin1String(kRealizedTotal[2]));
}

TEST_F(EveryView, TransactionsShowOneAmountInTheTabTheReportTheExportAndScripts)
{
    auto *tab = show<RVTransactionsTabController>(p);
    const kit::Array &listed = tab->listedObjects();
    ASSERT_EQ(listed.size(), std::size(kAmounts));
    const ReportTable report = tableOf(shipped("Transactions", p));
    ASSERT_EQ(report.rows.size(), listed.size()) << shipped("Transactions", p).left(400).toStdString();
    // The export, oldest first: each line's amount by the transaction's number.
    const QString path = folder.filePath(QStringLiteral("everything.csv"));
    ASSERT_TRUE(RVWriteTransactionsToCSVFile(p, path, nullptr));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    ASSERT_EQ(std::size_t(lines.size()), listed.size() + 1);
    const QList<QByteArray> header = lines.first().split(',');
    const qsizetype amountColumn = header.indexOf("amount"), idColumn = header.indexOf("id");
    ASSERT_GE(amountColumn, 0);
    ASSERT_GE(idColumn, 0);
    std::map<QByteArray, QString> exported;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // No field of this portfolio holds a comma, so the line splits at its separators.
        const QList<QByteArray> fields = lines[i].split(',');
        const QByteArray field = fields.value(amountColumn);
        exported[fields.value(idColumn)] = field.isEmpty() ? QString() : amount(Decimal(QString::fromLatin1(field)));
        // Oldest first, as the table of amounts lists them.
        EXPECT_EQ(exported[fields.value(idColumn)],
                  field.isEmpty() && !*kAmounts[i - 1] ? QString() : QLatin1String(kAmounts[i - 1]))
            << "line " << i;
    }
    const kit::Array printed = tab->printValues().value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(printed.size(), listed.size());
    const int amountAt = tab->columnOfIdentifier(QStringLiteral("amount"));
    ASSERT_GE(amountAt, 0);
    Decimal sum;
    for (std::size_t row = 0; row < listed.size(); ++row) {
        const auto *t = listed[row].toObject<RVTransaction>();
        ASSERT_TRUE(t);
        SCOPED_TRACE(row);
        // The tab lists the newest first: its rows are the table's from the end.
        const QLatin1String expected(kAmounts[listed.size() - 1 - row]);
        EXPECT_EQ(cell(*tab, int(row), "amount"), expected);
        EXPECT_EQ(
            printed[row].toArray()[std::size_t(amountAt)].toDictionary().value(QStringLiteral("value")).toString(),
            expected);
        ASSERT_EQ(report.rows[row].size(), 7);
        EXPECT_EQ(report.rows[row][5], expected);
        EXPECT_EQ(exported[QByteArray::number(t->id())], expected);
        const QString answered = scripted(t, "amount");
        EXPECT_EQ(answered.isEmpty() ? QString() : amount(Decimal(answered)), expected);
        sum += figure(expected);
    }
    EXPECT_EQ(amount(sum), QLatin1String(kCash));
    EXPECT_EQ(total(*tab, "amount"), QLatin1String(kCash));
    ASSERT_GE(report.total.size(), 2);
    EXPECT_EQ(report.total[1], QLatin1String(kCash));
    // The Income report: the dividend and the reinvestment, each rounded once (12.35 + 1.70), on the
    // one row of their category and instrument.
    const QString incomePage = shipped("Income", p);
    const QRegularExpressionMatch income =
        QRegularExpression(QStringLiteral("id=\"totalIncome\">([^<]*)<")).match(incomePage);
    EXPECT_EQ(income.captured(1), QStringLiteral("14.05"));
    const ReportTable incomeTable = tableOf(incomePage);
    ASSERT_EQ(incomeTable.rows.size(), 1u);
    EXPECT_EQ(incomeTable.rows[0],
              (QStringList{QStringLiteral("Dividends"), QStringLiteral("AAA Inc."), QStringLiteral("2"),
                           QStringLiteral("14.05")}));
    EXPECT_EQ(amount(p->totalIncome()), QStringLiteral("14.05"));
}

TEST_F(EveryView, TheChartsLegendShowsTheFiguresOfItsBar)
{
    // Today two holdings have no value: neither has the portfolio. Its cost basis is the Holdings
    // tab's subtotal, its deposits the deposit.
    const QString today = lastBarLegend(p);
    EXPECT_EQ(legendFigure(today, "Portfolio Value"), QStringLiteral("no value")) << today.toStdString();
    EXPECT_EQ(legendFigure(today, "Cost Basis"), QLatin1String(kCostSubtotal)) << today.toStdString();
    EXPECT_EQ(legendFigure(today, "Deposited Cash"), QStringLiteral("100,000.00")) << today.toStdString();

    // A bar of the second week of February (between the split and the return of capital, before the
    // franc and the unpriced holding were bought): the cash then (98,990.57) and each holding at
    // today's price (no history), rounded once each:
    // 166.725, 225, 160, 214.5, 421.255 and -80 (the short) are 1,107.49, so the value is
    // 100,098.06 (not the 100,098.05 of the exact sum). The cost basis: 151.29 + 206.05 + 153.02 +
    // 199.05 + 400.05 − 100.03.
    const std::vector<kit::Ref<RVPortfolioBar>> &bars = p->valueBars();
    std::size_t index = 0;
    while (index < bars.size() && bars[index]->date() < day(2024, 2, 8))
        ++index;
    ASSERT_LT(index, bars.size());
    const QRectF area = charts->graph()->plotArea()->frame();
    charts->graphView()->movePlotCursorToViewPoint(
        QPointF(area.left() + area.width() * double(index) / double(bars.size() - 1), area.center().y()));
    const QString then = charts->graphLegendView()->legendText();
    EXPECT_EQ(legendFigure(then, "Portfolio Value"), QStringLiteral("100,098.06")) << then.toStdString();
    EXPECT_EQ(legendFigure(then, "Cost Basis"), QStringLiteral("1,009.43")) << then.toStdString();
    EXPECT_EQ(legendFigure(then, "Deposited Cash"), QStringLiteral("100,000.00")) << then.toStdString();
}

// Not a check: writes the portfolio of every kind of figure to the path in RV_PREPARED_DATABASE, for
// walking the views by hand (run with --gtest_also_run_disabled_tests).
TEST_F(EveryView, DISABLED_WritePreparedDatabase)
{
    const QString target = qEnvironmentVariable("RV_PREPARED_DATABASE");
    if (target.isEmpty())
        GTEST_SKIP() << "RV_PREPARED_DATABASE not set";
    RVError error;
    ASSERT_TRUE(document->saveDocument(&error)) << error.localizedDescription().toStdString();
    // The store and its write-ahead log, which holds what was saved since the last checkpoint.
    for (const char *suffix : {"", "-wal"}) {
        QFile::remove(target + QLatin1String(suffix));
        const QString source = folder.filePath(QStringLiteral("Ruvello.rvdb") + QLatin1String(suffix));
        if (QFile::exists(source)) {
            ASSERT_TRUE(QFile::copy(source, target + QLatin1String(suffix)));
        }
    }
}

} // namespace
