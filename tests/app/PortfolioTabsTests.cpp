// The Summary and Charts tabs in the running application, as the portfolio view shows them: made by
// class name, given the portfolio, configured and activated, in a window of the application. The
// portfolio's instruments have history cache files that the test writes, so the value series comes
// from the history the application loads from them; the test moves the mouse over the chart and
// clicks through the Summary's scope bar. With RV_SCREENSHOT_DIR set, both tabs are saved as PNG.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "app/RVAppDelegate.h"

#include "chartmoor/CMGraphLegend.h"
#include "chartmoor/CMGraphView.h"
#include "chartmoor/CMPlotArea.h"
#include "chartmoor/CMXYGraph.h"
#include "gui/RVViewControllerRegistry.h"
#include "model/RVDocument.h"
#include "model/RVHistoricalQuoteCache.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"
#include "portfolio/charts/RVPerformanceTabController.h"
#include "portfolio/summary/RVSummaryTabController.h"
#include "quotedata/RVHistoricalQuote.h"

#include "kit/ManagedObjectContext.h"

#include <QApplication>
#include <QMouseEvent>
#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QTabWidget>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

using kit::Decimal;

namespace {

kit::Date at(QDate day, int hour = 12) { return kit::Date::fromQDateTime(QDateTime(day, QTime(hour, 0))); }

class PortfolioTabs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kit::Date::setClock([] { return at(QDate(2025, 6, 30), 18); });
        ASSERT_EQ(app.launch(), -1);
        document = app.delegate()->mainDocument();
        context = document->managedObjectContext();
        portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Growth"), context).get();
        deposit(QDate(2025, 1, 2), "30000");
        const struct
        {
            const char *entity, *symbol, *name;
            double start, drift;
            const char *quantity;
        } holdings[] = {
            {"Stock", "NRTH", "Northwind Traders", 40, 0.0012, "200"},
            {"Stock", "CNTS", "Contoso Ltd", 120, 0.0004, "60"},
            {"ETF", "WIDE", "Wide World Index Fund", 80, 0.0007, "100"},
        };
        for (const auto &h : holdings) {
            kit::Ref<kit::ManagedObject> object = context->insertNewObject(QString::fromLatin1(h.entity));
            object->setValue(u"symbol", kit::Value(QString::fromLatin1(h.symbol)));
            object->setValue(u"name", kit::Value(QString::fromLatin1(h.name)));
            object->setValue(u"currency", kit::Value("USD"));
            auto *instrument = dynamic_cast<RVManagedObject *>(object.get());
            instruments.push_back(instrument);
            const std::vector<float> closes = history(h.start, h.drift);
            kit::Ref<kit::ManagedObject> quote = context->insertNewObject(u"Quote");
            quote->setValue(u"price", kit::Value(Decimal(std::round(closes.back() * 100) / 100)));
            object->setObject(u"currentQuote", quote.get());
            const kit::Date bought = at(QDate(2025, 1, 3));
            RVOpeningTransaction::openingTransactionWithPortfolio(portfolio, instrument, Decimal(h.quantity),
                                                                  Decimal(h.start), std::nullopt, Decimal(5), bought,
                                                                  false, nullptr, {});
            portfolio->updateLotsForInstrument(instrument, bought);
            closesBySymbol.push_back(closes);
        }
        context->processPendingChanges();
        // Saved, the instruments have the identifiers their cache files are named after.
        ASSERT_TRUE(document->saveDocument(nullptr));
        for (std::size_t i = 0; i < instruments.size(); ++i)
            writeHistory(instruments[i], closesBySymbol[i]);
    }
    void TearDown() override
    {
        for (const kit::Ref<RVContentViewController> &tab : tabs) {
            tab->setActive(false);
            tab->cleanUp();
        }
        tabs.clear();
        host.reset();
        app.quit();
        kit::Date::setClock({});
    }
    void deposit(QDate day, const char *amount)
    {
        auto *cash = dynamic_cast<RVCashTransaction *>(context->insertNewObject(u"CashTransaction").get());
        cash->setAmount(Decimal(amount));
        cash->setDate(at(day));
        cash->setPortfolio(portfolio);
    }
    // Work days of 2025 to the end of June, a steady drift with a wave.
    static std::vector<QDate> workDays()
    {
        std::vector<QDate> days;
        for (QDate d(2025, 1, 2); d <= QDate(2025, 6, 30); d = d.addDays(1))
            if (d.dayOfWeek() <= 5)
                days.push_back(d);
        return days;
    }
    static std::vector<float> history(double start, double drift)
    {
        std::vector<float> closes;
        const std::vector<QDate> days = workDays();
        for (std::size_t i = 0; i < days.size(); ++i)
            closes.push_back(float(start * std::exp(drift * double(i)) * (1 + 0.03 * std::sin(double(i) / 9.0))));
        return closes;
    }
    void writeHistory(RVManagedObject *instrument, const std::vector<float> &closes)
    {
        const std::vector<QDate> days = workDays();
        RVHistoricalQuoteList quotes;
        for (std::size_t i = days.size(); i-- > 0;) { // newest first
            kit::Ref<RVHistoricalQuote> q = kit::make<RVHistoricalQuote>();
            q->setDate(kit::Date::fromQDateTime(QDateTime(days[i], QTime(0, 0), QTimeZone::utc())));
            q->setClose(closes[i]);
            q->setAdjustedClose(closes[i]);
            q->setOpen(closes[i]);
            q->setHigh(closes[i] * 1.01f);
            q->setLow(closes[i] * 0.99f);
            q->setVolume(100000);
            quotes.push_back(q);
        }
        const QString path = document->historicalQuotesPathForQuoteClient(instrument->stringID());
        ASSERT_TRUE(RVHistoricalQuoteCacheFiles::writeFile(quotes, path)) << path.toStdString();
    }
    // The tab as the portfolio view makes and shows it.
    template <typename T>
    T *showTab(const char *className)
    {
        kit::Ref<RVViewController> made = RVViewControllerRegistry::make(QString::fromLatin1(className));
        EXPECT_TRUE(made);
        auto *tab = dynamic_cast<T *>(made.get());
        if (!tab)
            return nullptr;
        tabs.push_back(kit::Ref<RVContentViewController>(tab));
        if (!host) {
            host = std::make_unique<QTabWidget>();
            host->resize(820, 560);
            host->setWindowTitle(QStringLiteral("Growth"));
        }
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio)));
        tab->setConfiguration(std::nullopt);
        host->addTab(tab->view(), tab->title());
        host->setCurrentWidget(tab->view());
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        host->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(host.get()));
        tab->setActive(true);
        rvtest::runUntilIdle();
        return tab;
    }
    // A mouse move over the view's point (its user space), sent to the window it is in (other
    // windows of the application may lie at the same place on the screen).
    void hover(CMGraphView *view, const QPointF &point)
    {
        const QPoint inView = view->widgetRectFromUser(QRectF(point, QSizeF())).topLeft().toPoint();
        // With no button held: the mouse state QTest keeps for the process may still hold a button an
        // earlier test pressed, and a move with a button down is a drag, which shows no cursor.
        QMouseEvent move(QEvent::MouseMove, QPointF(inView), QPointF(view->mapToGlobal(inView)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        rvtest::runUntilIdle();
    }
    void screenshot(const QString &name)
    {
        if (const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR"); !shots.isEmpty())
            host->grab().save(QString::fromLocal8Bit(shots) + u'/' + name + QStringLiteral(".png"));
    }

    rvtest::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    rvtest::InProcessApp app;
    RVDocument *document = nullptr;
    kit::ManagedObjectContext *context = nullptr;
    RVPortfolio *portfolio = nullptr;
    std::vector<RVManagedObject *> instruments;
    std::vector<std::vector<float>> closesBySymbol;
    std::vector<kit::Ref<RVContentViewController>> tabs;
    std::unique_ptr<QTabWidget> host;
};

TEST_F(PortfolioTabs, ChartsFromTheHistoryFilesWithTheCursorAndTheLegend)
{
    ASSERT_TRUE(RVViewControllerRegistry::hasClass(QStringLiteral("RVPerformanceTabController")));
    auto *charts = showTab<RVPerformanceTabController>("RVPerformanceTabController");
    ASSERT_NE(charts, nullptr);
    EXPECT_EQ(charts->title(), QStringLiteral("Charts"));
    // Year to date and the performance chart at first; the history arrives from the files and the
    // chart follows it.
    EXPECT_EQ(charts->selectedChartIdentifier(), QStringLiteral("portfolioperformance"));
    ASSERT_TRUE(rvtest::waitUntil([&] { return charts->selectedChart()->bars().size() > 100; }, 10000))
        << charts->selectedChart()->bars().size() << " bars";

    // The value chart through the pop-up, as a person picks it.
    auto *popUp = charts->view()->findChild<QComboBox *>(QStringLiteral("selectedChartIdentifier"));
    ASSERT_NE(popUp, nullptr);
    popUp->setFocus();
    QTest::keyClick(popUp, Qt::Key_Up);
    ASSERT_EQ(charts->selectedChartIdentifier(), QStringLiteral("portfoliovalue"));
    const std::size_t bars = charts->selectedChart()->bars().size();
    EXPECT_GT(bars, 100u);

    // Hovering: the cursor dot and the date and values in the legend.
    CMGraphView *graph = charts->graphView();
    CMGraphLegendView *legend = charts->graphLegendView();
    const QRectF area = charts->graph()->plotArea()->frame();
    const QPointF middle(area.left() + area.width() * 0.6, area.center().y());
    hover(graph, middle);
    rvtest::runUntilIdle();
    EXPECT_TRUE(graph->displaysPlotCursor())
        << graph->width() << "x" << graph->height() << " area " << area.width() << " active " << graph->isActiveWindow()
        << " visible " << graph->isVisible();
    EXPECT_TRUE(legend->plotCursorVisible());
    const QString line = legend->legendText();
    EXPECT_TRUE(line.contains(QStringLiteral(", 2025: Portfolio Value: "))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("Deposited Cash: 30,000.00"))) << line.toStdString();
    screenshot(QStringLiteral("charts-tab-value"));

    QTest::keyClick(popUp, Qt::Key_Down);
    ASSERT_EQ(charts->selectedChartIdentifier(), QStringLiteral("portfolioperformance"));
    hover(graph, middle + QPointF(40, 0));
    rvtest::runUntilIdle();
    EXPECT_TRUE(legend->legendText().contains(QStringLiteral("Portfolio Performance: ")))
        << legend->legendText().toStdString();
    EXPECT_TRUE(legend->legendText().endsWith(u'%'));
    screenshot(QStringLiteral("charts-tab-performance"));
}

TEST_F(PortfolioTabs, SummaryShowsEachGroupingFromTheScopeBar)
{
    auto *summary = showTab<RVSummaryTabController>("RVSummaryTabController");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->title(), QStringLiteral("Summary"));
    struct Case
    {
        const char *title;
        std::size_t slices;
    };
    // Three holdings and the cash left over; stocks and the fund of unknown allocation; ...
    const Case cases[] = {{"Asset Classes", 3}, {"Sectors", 3}, {"Market Caps", 3}, {"Labels", 2}, {"Holdings", 4}};
    for (const Case &c : cases) {
        QAbstractButton *button = nullptr;
        for (QAbstractButton *b : summary->view()->findChildren<QAbstractButton *>())
            if (b->text() == QString::fromLatin1(c.title))
                button = b;
        ASSERT_NE(button, nullptr) << c.title;
        QTest::mouseClick(button, Qt::LeftButton);
        rvtest::runUntilIdle();
        EXPECT_TRUE(button->isChecked());
        EXPECT_EQ(summary->pieChartValues().size(), c.slices) << c.title;
        EXPECT_EQ(summary->pieChartView()->sliceValues().size(), c.slices) << c.title;
    }
    EXPECT_EQ(summary->pieChartValues().back().name, QStringLiteral("Cash"));
    screenshot(QStringLiteral("summary-tab-holdings"));
    summary->selectPieChartType(RVSummaryTabController::AssetClasses);
    rvtest::runUntilIdle();
    screenshot(QStringLiteral("summary-tab-asset-classes"));
}

} // namespace
