#include "RVPerformanceTabController.h"

#include "chartmoor/CMFill.h"
#include "chartmoor/CMGraphLegend.h"
#include "chartmoor/CMLineStyle.h"
#include "chartmoor/CMPlot.h"
#include "chartmoor/CMPlotScale.h"
#include "chartmoor/CMPlotSpace.h"
#include "chartmoor/CMPlotSymbol.h"
#include "chartmoor/CMXAxis.h"
#include "chartmoor/CMXYGraph.h"
#include "chartmoor/CMXYPlot.h"
#include "chartmoor/CMYAxis.h"

#include "gui/RVFormatterController.h"

#include "foundation/RVCollectionObserver.h"
#include "model/RVAbstractPortfolio.h"
#include "model/RVPortfolio.h"
#include "model/RVPortfolioBar.h"
#include "model/RVQuoteClient.h"
#include "model/RVTransactions.h"
#include "quotedata/RVActivity.h"

#include "kit/Assert.h"
#include "kit/KeyValueCoding.h"
#include "kit/ManagedObjectContext.h"
#include "kit/RunLoop.h"
#include "kit/UserDefaults.h"
#include "kit/ui/GraphicsTypes.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <cmath>
#include <utility>

namespace {

const QString kDateRangeKey = QStringLiteral("dateRange");
const QString kSelectedChartKey = QStringLiteral("selectedChartIdentifier");
const QString kPerformanceIdentifier = QStringLiteral("portfolioperformance");
// More transactions changed at once than this (an import, a deletion of many) walk the series from
// the start.
constexpr std::size_t kListedChangesAtMost = 4096;
// The time a refresh runs in one pass before it lets the window answer; the walk reads the clock
// after every so many bars, the valuation after each bar.
constexpr qint64 kSliceMilliseconds = 50;
qint64 sliceMilliseconds = kSliceMilliseconds;
constexpr std::size_t kBarsBetweenClockReads = 64;
// More bars to value than this are valued on worker threads as well.
constexpr std::size_t kBarsValuedHereAtMost = 64;
// How often a refresh held back by a bulk insertion looks whether it has ended.
constexpr double kBulkInsertionPollSeconds = 0.1;

// Whether a portfolio of `portfolio` is taking in a bulk insertion (an import): its lots are not
// replayed until it ends, so a walk of them meanwhile reads lots on their way and is made again at the
// end, when the positions are announced.
bool isTakingInTransactions(RVAbstractPortfolio *portfolio)
{
    if (!portfolio)
        return false;
    const std::vector<RVPortfolio *> portfolios = portfolio->descendantPortfolios();
    return std::any_of(portfolios.begin(), portfolios.end(),
                       [](const RVPortfolio *p) { return p && p->isInBulkInsertion(); });
}

// Tells the tab when its graph view changes size.
class ResizeWatcher : public QObject
{
public:
    explicit ResizeWatcher(std::function<void()> resized) : resized_(std::move(resized)) { }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            resized_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> resized_;
};

// The lowest and the highest y value the plots of the space show (none when they show none). Unlike
// the plot area's union of ranges, which passes over a plot of no extent, a flat plot counts too:
// a flat value line above a flat cost-basis line spans both.
std::optional<std::pair<double, double>> valueExtent(CMXYGraph &graph, const CMPlotSpace *space)
{
    std::optional<std::pair<double, double>> extent;
    for (const kit::Ref<CMPlot> &plot : graph.plots()) {
        const auto *xy = dynamic_cast<const CMXYPlot *>(plot.get());
        if (!xy || xy->plotSpace().get() != space)
            continue;
        for (const CMPlotPoint &point : xy->points()) {
            if (!std::isfinite(point.y))
                continue;
            if (!extent)
                extent = std::pair(point.y, point.y);
            extent->first = std::min(extent->first, point.y);
            extent->second = std::max(extent->second, point.y);
        }
    }
    return extent;
}

} // namespace

KIT_CLASS(RVPerformanceTabController, RVContentViewController)
{
    cls.property("selectedChartIdentifier", &RVPerformanceTabController::selectedChartIdentifier,
                 &RVPerformanceTabController::setSelectedChartIdentifier);
}

RVPerformanceTabController::RVPerformanceTabController() : dateRangeController_(kit::make<RVDateRangeController>(this))
{
    setTitle(RVChartsLocalized(QStringLiteral("Charts")));
    charts_.push_back(kit::make<RVPortfolioValueChart>());
    charts_.push_back(kit::make<RVPortfolioPerformanceChart>());
    charts_.push_back(kit::make<RVPortfolioEquityValueChart>());
}

struct RVPerformanceTabController::Refresh
{
    kit::Array stamp;
    std::optional<RVPortfolioBarEnumerator> enumerator;
    std::vector<kit::Ref<RVPortfolioBar>> bars;
    bool walked = false;
    // The bars of the period checked for a value so far, and the period they were counted in.
    std::size_t valued = 0;
    std::optional<kit::Date> from, to;
    // The values of the period's bars made on worker threads (a long period), dropped with the refresh
    // or when the period changes.
    std::unique_ptr<RVPortfolioBarEnumerator::ValuationJob> valuation;
    // The changes the refresh took in: given back when it is dropped.
    std::vector<kit::Ref<RVTransaction>> changed;
    bool changesUnlisted = false;
    kit::Ref<RVActivity> activity;
    // A walk from the start that takes no value of an earlier series: its walk reads no price, so a
    // change of prices (a history loaded, a quote) while nothing is valued yet only asks for the
    // values to be made again, from the new prices and with a new stamp.
    bool fresh = false;
    bool pricesChanged = false;
    // The histories a valuation job asked for that were still loading: the job is made when they are
    // all in (their arrival carries the refresh on), so that they are not valued as missing first.
    std::vector<kit::Ref<RVQuoteClient>> awaited;
    // Each awaited client's end of loading (a pair's too, which is no instrument of the portfolio).
    std::vector<kit::Observation> awaitedLoads;
    // Waited once: a history that does not come in is not waited for again.
    bool waitedForHistories = false;
};

RVPerformanceTabController::~RVPerformanceTabController()
{
    kit::RunLoop::main().cancelPerforms(this);
    cancelRefresh();
    stopFollowingContext();
    // The plots keep raw pointers to the charts as their data source.
    if (graph_)
        graph_->removeAllPlots();
}

RVAbstractPortfolio *RVPerformanceTabController::portfolio() const
{
    return dynamic_cast<RVAbstractPortfolio *>(representedObject().toObject());
}

QWidget *RVPerformanceTabController::loadView()
{
    KIT_ASSERT_MAIN_THREAD();
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("RVPerformanceTab"));

    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(8, 6, 8, 0);
    chartPopUp_ = new QComboBox(view);
    chartPopUp_->setObjectName(QStringLiteral("selectedChartIdentifier"));
    chartPopUp_->setAccessibleName(RVChartsLocalized(QStringLiteral("Chart")));
    for (const kit::Ref<RVPortfolioChart> &chart : charts_)
        chartPopUp_->addItem(chart->displayName(), chart->identifier());
    dateRangePopUp_ = new QComboBox(view);
    dateRangePopUp_->setObjectName(QStringLiteral("dateRange"));
    dateRangePopUp_->setAccessibleName(RVChartsLocalized(QStringLiteral("Date Range")));
    for (int code = 0; code < RVDateRangeController::Custom; ++code)
        dateRangePopUp_->addItem(RVDateRangeController::titleOfDateRange(code), code);
    controls->addWidget(chartPopUp_);
    controls->addWidget(dateRangePopUp_);
    controls->addStretch(1);

    graphView_ = new CMGraphView(view);
    graphView_->setObjectName(QStringLiteral("graphView"));
    graphView_->setAccessibleName(RVChartsLocalized(QStringLiteral("Chart")));
    graphView_->setMinimumSize(200, 120);
    graphLegendView_ = new CMGraphLegendView(view);
    graphLegendView_->setObjectName(QStringLiteral("graphLegendView"));
    graphLegendView_->setFixedHeight(25);

    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(controls);
    layout->addWidget(graphView_, 1);
    layout->addWidget(graphLegendView_);

    contextMenu_ = new QMenu(view);
    for (const kit::Ref<RVPortfolioChart> &chart : charts_) {
        QAction *item = contextMenu_->addAction(chart->displayName());
        item->setCheckable(true);
        item->setData(chart->identifier());
        kit::WeakRef<RVPerformanceTabController> self(this);
        QObject::connect(item, &QAction::triggered, view, [self, id = chart->identifier()] {
            if (kit::Ref<RVPerformanceTabController> tab = self.lock())
                tab->setSelectedChartIdentifier(id);
        });
    }
    QObject::connect(contextMenu_, &QMenu::aboutToShow, view, [menu = contextMenu_.data(), this] {
        for (QAction *item : menu->actions())
            item->setChecked(item->data().toString() == selectedChartIdentifier_);
    });

    // The cursor symbol every plot shows: a black dot.
    kit::Ref<CMPlotSymbol> symbol = CMPlotSymbol::ellipseWithSize(QSizeF(6.0, 6.0));
    symbol->setFill(CMColorFill::colorFillWithColor(QColor(Qt::black)));
    kit::Ref<CMLineStyle> symbolLine = CMLineStyle::lineStyleWithColor(QColor(Qt::black), 1.5f);
    symbolLine->setLineCap(int(kit::LineCap::Round));
    symbol->setLineStyle(symbolLine);
    CMPlot::setPlotCursorSymbol(symbol);

    graph_ = CMXYGraph::graph();
    graph_->setFill(CMColorFill::colorFillWithColor(QColor(Qt::white)));
    graph_->plotArea()->setBorderLineStyle(CMLineStyle::lineStyle());
    graph_->setBorderLineStyle({});
    graph_->setLeftPadding(30.0f);
    graph_->setTopPadding(30.0f);
    graph_->setBottomPadding(20.0f);
    if (CMXAxis *bottom = graph_->bottomAxis().get()) {
        bottom->setMinorGridLineStyle({});
        bottom->setBorderLineStyle(CMLineStyle::lineStyle());
        bottom->setRoundTicksValuesToNearest(1.0);
    }
    if (CMYAxis *right = graph_->rightAxis().get()) {
        right->setMinorGridLineStyle({});
        right->setWidth(80.0f);
        right->setLabelFormatter(RVFormatterController::sharedInstance().amountFormatter());
    }
    graphView_->setGraph(graph_);
    graphView_->setDelegate(this);
    resizeWatcher_ = std::make_unique<ResizeWatcher>([this] { graphViewResized(); });
    graphView_->installEventFilter(resizeWatcher_.get());
    graphView_->setStandardMenu(contextMenu_);
    graphLegendView_->setGraphView(graphView_);

    kit::WeakRef<RVPerformanceTabController> self(this);
    QObject::connect(chartPopUp_, &QComboBox::activated, view, [self](int index) {
        if (kit::Ref<RVPerformanceTabController> tab = self.lock(); tab && tab->chartPopUp_)
            tab->setSelectedChartIdentifier(tab->chartPopUp_->itemData(index).toString());
    });
    QObject::connect(dateRangePopUp_, &QComboBox::activated, view, [self](int index) {
        if (kit::Ref<RVPerformanceTabController> tab = self.lock(); tab && tab->dateRangePopUp_)
            tab->dateRangeController_->setDateRange(tab->dateRangePopUp_->itemData(index).toInt());
    });
    syncControls();
    return view;
}

void RVPerformanceTabController::syncControls()
{
    if (chartPopUp_) {
        const int index = chartPopUp_->findData(selectedChartIdentifier_);
        chartPopUp_->setCurrentIndex(index);
    }
    if (dateRangePopUp_) {
        // A custom period comes only from a saved configuration: its item is there while it is chosen.
        const int code = dateRangeController_->dateRange();
        const int custom = dateRangePopUp_->findData(int(RVDateRangeController::Custom));
        if (code == RVDateRangeController::Custom && custom < 0)
            dateRangePopUp_->addItem(RVDateRangeController::titleOfDateRange(RVDateRangeController::Custom),
                                     int(RVDateRangeController::Custom));
        else if (code != RVDateRangeController::Custom && custom >= 0)
            dateRangePopUp_->removeItem(custom);
        dateRangePopUp_->setCurrentIndex(dateRangePopUp_->findData(code));
    }
}

kit::Dictionary RVPerformanceTabController::configuration() const
{
    kit::Dictionary configuration;
    configuration.insert(kDateRangeKey, kit::Value(dateRangeController_->configuration()));
    configuration.insert(kSelectedChartKey, kit::Value(selectedChartIdentifier_));
    return configuration;
}

void RVPerformanceTabController::setConfiguration(const std::optional<kit::Dictionary> &configuration)
{
    KIT_ASSERT_MAIN_THREAD();
    // Restoring is one change: nothing is drawn until the tab is shown.
    dateRangeController_->setDelegate(nullptr);
    if (configuration) {
        const kit::Value range = configuration->value(kDateRangeKey);
        if (range.isDictionary())
            dateRangeController_->setConfiguration(range.toDictionary());
        const kit::Value identifier = configuration->value(kSelectedChartKey);
        QString wanted = identifier.isString() ? identifier.toString() : QString();
        const bool known = std::any_of(charts_.begin(), charts_.end(),
                                       [&](const kit::Ref<RVPortfolioChart> &c) { return c->identifier() == wanted; });
        setSelectedChartIdentifier(known ? wanted : kPerformanceIdentifier);
    } else {
        dateRangeController_->setDateRange(RVDateRangeController::YearToDate);
        setSelectedChartIdentifier(kPerformanceIdentifier);
    }
    dateRangeController_->setDelegate(this);
    syncControls();
}

void RVPerformanceTabController::setSelectedChartIdentifier(const QString &identifier)
{
    KIT_ASSERT_MAIN_THREAD();
    if (identifier == selectedChartIdentifier_ && !identifier.isNull())
        return;
    selectedChartIdentifier_ = identifier;
    selectedChart_ = nullptr;
    for (const kit::Ref<RVPortfolioChart> &chart : charts_)
        if (chart->identifier() == identifier) {
            selectedChart_ = chart.get();
            break;
        }
    syncControls();
    if (active())
        updateChart();
}

void RVPerformanceTabController::dateRangeControllerDateRangeChanged(RVDateRangeController *)
{
    syncControls();
    if (!active())
        return;
    if (!refresh_ && !refreshScheduled_ && periodNeedsValuation()) {
        // Many bars of the new period have no value yet (a longer period): they are valued beside
        // the window, the walk going on from its last point, and the chart is drawn when they are.
        beginRefresh();
        if (!carryOnRefresh(false))
            carryOnRefreshLater();
        return;
    }
    updateChart();
}

bool RVPerformanceTabController::periodNeedsValuation() const
{
    RVAbstractPortfolio *p = portfolio();
    if (!p || !p->hasValueBars())
        return false;
    const std::optional<kit::Date> from = dateRangeController_->fromDate(), to = dateRangeController_->toDate();
    const std::optional<kit::Date> end =
        to ? std::optional<kit::Date>(RVPortfolioChart::endBoundForDate(*to)) : std::nullopt;
    std::size_t unvalued = 0;
    for (const kit::Ref<RVPortfolioBar> &bar : p->valueBars())
        if (!(from && bar->date() < *from) && !(end && !(bar->date() < *end)) && !bar->knownEquityValue() &&
            ++unvalued > kBarsValuedHereAtMost)
            return true;
    return false;
}

QMenu *RVPerformanceTabController::contextMenu()
{
    view();
    return contextMenu_;
}

void RVPerformanceTabController::observeInstruments()
{
    instrumentsObserver_.reset();
    // Not while a bulk insertion runs: each transaction that joins would have the portfolio's
    // instruments gathered again from all its transactions, twice. Observed again once it has ended.
    if (isTakingInTransactions(portfolio())) {
        holdBackForBulkInsertion();
        return;
    }
    if (RVAbstractPortfolio *p = portfolio())
        instrumentsObserver_ = std::make_unique<RVCollectionObserver>(
            p, u"instruments", QStringList{QStringLiteral("historicalQuotes"), QStringLiteral("currentQuote.price")},
            [this] { pricesUpdated(); });
}

void RVPerformanceTabController::willActivate()
{
    RVContentViewController::willActivate();
    view();
    observeInstruments();
    if (RVAbstractPortfolio *p = portfolio())
        positionsObservation_ = p->observe(u"positions", 0, this, [this](const kit::Change &) {
            // The instruments may have changed with the transactions.
            observeInstruments();
            quotesUpdated();
        });
    // Nothing was followed while the tab was away.
    shownSeriesStamp_.reset();
    shownWalk_.reset();
    followContext();
    // A series made here is walked by the tab, so that a change later walks again only part of it.
    if (RVAbstractPortfolio *p = portfolio(); p && !p->hasValueBars()) {
        beginRefresh();
        // The first slice runs in the pass that draws the tab: a short one, so that the tab is drawn
        // soon; a small portfolio's series is done in it all the same.
        shortSlice_ = true;
        if (!carryOnRefresh(false))
            carryOnRefreshLater();
    } else {
        updateChart();
    }
}

void RVPerformanceTabController::followContext()
{
    stopFollowingContext();
    changedSinceShown_.clear();
    changesUnlisted_ = false;
    RVAbstractPortfolio *p = portfolio();
    kit::ManagedObjectContext *context = p ? p->managedObjectContext() : nullptr;
    if (!context)
        return;
    kit::WeakRef<RVPerformanceTabController> self(this);
    contextObservation_ = kit::NotificationCenter::defaultCenter().addObserver(
        this, kit::ManagedObjectContext::objectsDidChangeNotification, context,
        [self](const kit::Notification &notification) {
            if (kit::Ref<RVPerformanceTabController> tab = self.lock())
                tab->objectsChanged(notification);
        });
}

void RVPerformanceTabController::stopFollowingContext()
{
    if (contextObservation_) {
        kit::NotificationCenter::defaultCenter().removeObservation(contextObservation_);
        contextObservation_ = 0;
    }
}

void RVPerformanceTabController::objectsChanged(const kit::Notification &notification)
{
    if (instrumentsObserver_ && isTakingInTransactions(portfolio())) {
        instrumentsObserver_.reset();
        holdBackForBulkInsertion();
    }
    if (changesUnlisted_)
        return;
    for (const QString *key :
         {&kit::ManagedObjectContext::insertedObjectsKey, &kit::ManagedObjectContext::updatedObjectsKey,
          &kit::ManagedObjectContext::deletedObjectsKey}) {
        const kit::Value objects = notification.userInfo().value(kit::Value(*key));
        if (!objects.isSet())
            continue;
        for (const kit::Value &object : objects.toSet().values())
            if (auto *transaction = object.toObject<RVTransaction>())
                changedSinceShown_.emplace_back(transaction);
    }
    if (changedSinceShown_.size() > kListedChangesAtMost) {
        changesUnlisted_ = true;
        changedSinceShown_.clear();
    }
}

void RVPerformanceTabController::willDeactivate()
{
    RVContentViewController::willDeactivate();
    instrumentsObserver_.reset();
    positionsObservation_.invalidate();
    stopFollowingContext();
    kit::RunLoop::main().cancelPerforms(this);
    cancelRefresh();
    refreshScheduled_ = false;
    bulkInsertionAwaited_ = false;
    resizeUpdateScheduled_ = false;
}

void RVPerformanceTabController::willCleanUp()
{
    instrumentsObserver_.reset();
    positionsObservation_.invalidate();
    stopFollowingContext();
    kit::RunLoop::main().cancelPerforms(this);
    cancelRefresh();
    if (graphView_) {
        graphView_->setDelegate(nullptr);
        graphView_->removeEventFilter(resizeWatcher_.get());
    }
    RVContentViewController::willCleanUp();
}

void RVPerformanceTabController::graphViewResized()
{
    // The view has laid the graph out for its new size by the next pass.
    if (!active() || resizeUpdateScheduled_)
        return;
    resizeUpdateScheduled_ = true;
    kit::WeakRef<RVPerformanceTabController> self(this);
    kit::RunLoop::main().performNextPass(
        [self] {
            kit::Ref<RVPerformanceTabController> tab = self.lock();
            if (!tab)
                return;
            tab->resizeUpdateScheduled_ = false;
            if (tab->active() && tab->graph_ &&
                static_cast<long long>(tab->graph_->plotArea()->frame().width()) != tab->thinnedForWidth_)
                tab->updateChart();
        },
        0, kit::RunLoopMode::Default, this);
}

void RVPerformanceTabController::pricesUpdated()
{
    // A refresh that walks from the start and has valued nothing yet keeps its walk: only its values
    // are made from the new prices.
    if (refresh_ && refresh_->fresh && refresh_->valued == 0 && !refreshScheduled_) {
        Refresh &r = *refresh_;
        r.pricesChanged = true;
        r.valuation.reset();
        awaitedHistoryLoaded();
        return;
    }
    quotesUpdated();
}

void RVPerformanceTabController::awaitedHistoryLoaded()
{
    if (!refresh_ || refresh_->awaited.empty())
        return;
    std::erase_if(refresh_->awaited, [](const kit::Ref<RVQuoteClient> &client) {
        return client->hasLoadedHistory() || !client->isUpdatingHistoricalQuotes() || !client->managedObjectContext();
    });
    if (refresh_->awaited.empty())
        carryOnRefreshLater();
}

void RVPerformanceTabController::quotesUpdated()
{
    if (refreshScheduled_)
        return;
    refreshScheduled_ = true;
    kit::WeakRef<RVPerformanceTabController> self(this);
    kit::RunLoop::main().performNextPass(
        [self] {
            kit::Ref<RVPerformanceTabController> tab = self.lock();
            if (!tab)
                return;
            // A refresh under way started from what changed since: it starts again. Changes from now
            // on schedule another.
            tab->refreshScheduled_ = false;
            if (tab->holdBackForBulkInsertion())
                return;
            QElapsedTimer begun;
            begun.start();
            tab->beginRefresh();
            // A long start (the instruments and prices read again after a large change, an import)
            // leaves the first slice to the next pass, so that the window answers between them.
            if (begun.elapsed() >= kSliceMilliseconds / 5 || !tab->carryOnRefresh(false))
                tab->carryOnRefreshLater();
        },
        0, kit::RunLoopMode::Default, this);
}

void RVPerformanceTabController::refreshChart()
{
    KIT_ASSERT_MAIN_THREAD();
    // A refresh under way that nothing has overtaken (no change announced since it began, none
    // scheduled, the same prices) is carried to its end instead of started again.
    RVAbstractPortfolio *p = portfolio();
    if (kit::ManagedObjectContext *context = p ? p->managedObjectContext() : nullptr)
        context->processPendingChanges();
    const bool current = refresh_ && p && refresh_->enumerator && !refreshScheduled_ && changedSinceShown_.empty() &&
        !changesUnlisted_ && refresh_->stamp == pricesStamp();
    if (!current)
        beginRefresh();
    carryOnRefresh(true);
}

void RVPerformanceTabController::setRefreshSliceMilliseconds(int milliseconds)
{
    sliceMilliseconds = milliseconds < 0 ? kSliceMilliseconds : milliseconds;
}

RVActivity *RVPerformanceTabController::refreshActivity() const
{
    return refresh_ ? refresh_->activity.get() : nullptr;
}

void RVPerformanceTabController::beginRefresh()
{
    KIT_ASSERT_MAIN_THREAD();
    cancelRefresh();
    auto refresh = std::make_unique<Refresh>();
    if (RVAbstractPortfolio *p = portfolio()) {
        // Changes not announced yet are announced now, so that the walk knows them all.
        if (kit::ManagedObjectContext *context = p->managedObjectContext())
            context->processPendingChanges();
        refresh->stamp = pricesStamp();
        refresh->changed = std::move(changedSinceShown_);
        refresh->changesUnlisted = changesUnlisted_;
        if (shownSeriesStamp_ == refresh->stamp && shownWalk_ && !changesUnlisted_) {
            RVPortfolioBarEnumerator::Earlier earlier{shownSeries_, shownWalk_, {}};
            earlier.changed.reserve(refresh->changed.size());
            for (const kit::Ref<RVTransaction> &t : refresh->changed)
                earlier.changed.push_back(t.get());
            refresh->enumerator.emplace(p, std::move(earlier));
        } else if (shownSeriesStamp_ == refresh->stamp) {
            refresh->enumerator.emplace(p);
            refresh->enumerator->reuseEquityValuesOf(shownSeries_);
        } else {
            // Other prices: nothing of the series shown serves again (and it need not stay while the
            // new one is made).
            refresh->enumerator.emplace(p);
            refresh->fresh = true;
            shownSeries_.clear();
            shownSeriesStamp_.reset();
            shownWalk_.reset();
        }
    } else {
        refresh->walked = true;
    }
    changedSinceShown_.clear();
    changesUnlisted_ = false;
    refresh_ = std::move(refresh);
}

bool RVPerformanceTabController::carryOnRefresh(bool toTheEnd)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!refresh_)
        return true;
    Refresh &r = *refresh_;
    QElapsedTimer clock;
    clock.start();
    const qint64 slice = std::exchange(shortSlice_, false) ? sliceMilliseconds / 5 : sliceMilliseconds;
    const auto timeIsUp = [&](std::size_t done, std::size_t between) {
        return !toTheEnd && done % between == 0 && clock.elapsed() >= slice;
    };
    // The walk, then the values of the bars in the period (those of the chart asked first).
    std::size_t done = 0;
    while (!r.walked) {
        kit::Ref<RVPortfolioBar> bar = r.enumerator->nextObject();
        if (!bar) {
            r.walked = true;
            break;
        }
        r.bars.push_back(std::move(bar));
        if (timeIsUp(++done, kBarsBetweenClockReads))
            return false;
    }
    const std::optional<kit::Date> from = dateRangeController_->fromDate(), to = dateRangeController_->toDate();
    if (from != r.from || to != r.to) {
        r.from = from;
        r.to = to;
        r.valued = 0;
        r.valuation.reset();
    }
    const std::optional<kit::Date> end =
        to ? std::optional<kit::Date>(RVPortfolioChart::endBoundForDate(*to)) : std::nullopt;
    const auto inPeriod = [&](const RVPortfolioBar &bar) {
        return !(from && bar.date() < *from) && !(end && !(bar.date() < *end));
    };
    if (r.valued == 0 && !r.valuation && r.enumerator) {
        // The values are made from the prices as they are now: the stamp says so.
        if (r.pricesChanged) {
            r.stamp = pricesStamp();
            r.pricesChanged = false;
        }
        std::vector<kit::Ref<RVPortfolioBar>> unvalued;
        for (const kit::Ref<RVPortfolioBar> &bar : r.bars)
            if (inPeriod(*bar) && !bar->knownEquityValue())
                unvalued.push_back(bar);
        if (unvalued.size() > kBarsValuedHereAtMost) {
            r.valuation = std::make_unique<RVPortfolioBarEnumerator::ValuationJob>(*r.enumerator, std::move(unvalued));
            r.awaited.clear();
            r.awaitedLoads.clear();
            if (r.fresh && !toTheEnd && !r.waitedForHistories) {
                // Histories on their way (the job started their loads): the job is made again once
                // they are in, instead of valuing their bars as without a price and again after.
                r.awaited = r.valuation->historiesLoading();
                if (!r.awaited.empty()) {
                    r.waitedForHistories = true;
                    r.valuation.reset();
                    for (const kit::Ref<RVQuoteClient> &client : r.awaited)
                        r.awaitedLoads.push_back(
                            client->observe(u"isUpdatingHistoricalQuotes", 0, this,
                                            [this](const kit::Change &) { awaitedHistoryLoaded(); }));
                    return false;
                }
            }
        }
    }
    // The job values bars here too, and reads the clock after every few.
    if (r.valuation && !r.valuation->run([&] { return timeIsUp(0, 1); }))
        return false;
    for (; r.valued < r.bars.size(); ++r.valued) {
        RVPortfolioBar &bar = *r.bars[r.valued];
        if (!inPeriod(bar) || bar.knownEquityValue())
            continue;
        // A bar's value may load the histories of its instruments first: the clock is read after each.
        bar.equityValue();
        if (timeIsUp(++done, 1)) {
            ++r.valued;
            return false;
        }
    }
    finishRefresh();
    return true;
}

void RVPerformanceTabController::carryOnRefreshLater()
{
    if (!refresh_)
        return;
    // Waiting for histories: their arrival carries on.
    const bool waiting = !refresh_->awaited.empty();
    // Work beyond a slice is listed while it runs.
    if (!refresh_->activity) {
        refresh_->activity =
            kit::make<RVActivity>(RVChartsLocalized(QStringLiteral("Updating Charts")),
                                  RVChartsLocalized(QStringLiteral("Computing the portfolio's value series…")));
        RVActivityManager::sharedInstance().addActivity(refresh_->activity.get());
    }
    if (waiting)
        return;
    kit::WeakRef<RVPerformanceTabController> self(this);
    kit::RunLoop::main().performNextPass(
        [self] {
            kit::Ref<RVPerformanceTabController> tab = self.lock();
            if (tab && !tab->holdBackForBulkInsertion() && !tab->carryOnRefresh(false))
                tab->carryOnRefreshLater();
        },
        0, kit::RunLoopMode::Default, this);
}

bool RVPerformanceTabController::holdBackForBulkInsertion()
{
    KIT_ASSERT_MAIN_THREAD();
    if (!isTakingInTransactions(portfolio()))
        return false;
    // The walk is given up (its changes are kept to walk later) and made again once the insertion
    // has ended: an import's passes of the events are not spent on lots about to be replayed.
    cancelRefresh();
    if (!bulkInsertionAwaited_) {
        bulkInsertionAwaited_ = true;
        kit::WeakRef<RVPerformanceTabController> self(this);
        kit::RunLoop::main().performAfterDelay(
            kBulkInsertionPollSeconds,
            [self] {
                if (kit::Ref<RVPerformanceTabController> tab = self.lock()) {
                    tab->bulkInsertionAwaited_ = false;
                    if (!tab->instrumentsObserver_)
                        tab->observeInstruments();
                    tab->quotesUpdated();
                }
            },
            kit::RunLoopMode::Default, this);
    }
    return true;
}

void RVPerformanceTabController::finishRefresh()
{
    std::unique_ptr<Refresh> refresh = std::move(refresh_);
    if (refresh->activity)
        RVActivityManager::sharedInstance().removeActivity(refresh->activity.get());
    RVAbstractPortfolio *p = portfolio();
    std::shared_ptr<const RVPortfolioBarWalk> walk;
    if (p && refresh->enumerator) {
        p->setValueBars(std::move(refresh->bars));
        walk = refresh->enumerator->walk();
    }
    refresh->enumerator.reset();
    updateChart();
    shownSeriesStamp_.reset();
    shownWalk_.reset();
    shownSeries_.clear();
    if (p && walk) {
        shownSeries_ = p->valueBars();
        shownSeriesStamp_ = std::move(refresh->stamp);
        shownWalk_ = std::move(walk);
    }
}

void RVPerformanceTabController::cancelRefresh()
{
    std::unique_ptr<Refresh> refresh = std::move(refresh_);
    if (!refresh)
        return;
    if (refresh->activity)
        RVActivityManager::sharedInstance().removeActivity(refresh->activity.get());
    // The changes it took in are still to be walked; those since came after them.
    refresh->changed.insert(refresh->changed.end(), std::make_move_iterator(changedSinceShown_.begin()),
                            std::make_move_iterator(changedSinceShown_.end()));
    changedSinceShown_ = std::move(refresh->changed);
    changesUnlisted_ = changesUnlisted_ || refresh->changesUnlisted;
}

kit::Array RVPerformanceTabController::pricesStamp() const
{
    RVAbstractPortfolio *p = portfolio();
    kit::Array stamp;
    if (!p)
        return stamp;
    stamp.push_back(kit::Value(p->currency()));
    stamp.push_back(kit::Value(static_cast<long long>(RVQuoteClient::historyReplacementCount())));
    stamp.push_back(kit::Value(kit::UserDefaults::standard().boolForKey(QStringLiteral("MarkedValueBasedOnBid"))));
    const kit::Value instruments = p->valueForKey(u"instruments");
    const kit::Array members = instruments.isSet() ? instruments.toSet().values()
        : instruments.isArray()                    ? instruments.toArray()
                                                   : kit::Array();
    for (const kit::Value &member : members) {
        stamp.push_back(member);
        for (const char16_t *key : {u"currentQuote.price", u"currentQuote.bid", u"currentQuote.time"})
            stamp.push_back(kit::valueForKeyPath(member, QStringView(key)));
    }
    return stamp;
}

void RVPerformanceTabController::updateChart()
{
    KIT_ASSERT_MAIN_THREAD();
    // A refresh under way draws the chart as it is then when it ends.
    if (refresh_)
        return;
    if (!graph_)
        view();
    graph_->removeAllPlots();
    thinnedForWidth_ = static_cast<long long>(graph_->plotArea()->frame().width());
    if (selectedChart_)
        selectedChart_->addPlotsToGraph(*graph_, portfolio(), dateRangeController_->fromDate(),
                                        dateRangeController_->toDate());
    graph_->reloadData();
    graph_->scaleToFit();
    if (auto *space = dynamic_cast<CMXYPlotSpace *>(graph_->defaultPlotSpace())) {
        // A margin of 2.5 % of the values' extent above and below; a flat series (no price change
        // in the period, or a single day) sits in the middle of 5 % of its value to either side.
        const std::optional<std::pair<double, double>> values = valueExtent(*graph_, space);
        const double length = values ? values->second - values->first : 0.0;
        if (!values || !std::isfinite(length))
            space->yScale()->setPlotRange(CMPlotRange{10.0, 100.0});
        else if (length == 0.0)
            space->yScale()->setPlotRange(CMPlotRangeAroundValue(values->first, 0.05));
        else
            space->yScale()->setPlotRange(CMPlotRange{values->first - 0.025 * length, 1.05 * length});
        const CMPlotRange x = space->xScale()->plotRange();
        if (x.length == 0.0 || !std::isfinite(x.length))
            space->xScale()->setPlotRange(CMPlotRange{std::isfinite(x.location) ? x.location : 0.0, 100.0});
    }
    graph_->layoutSubcomponents();
    if (graphView_) {
        graphView_->redraw();
        // New plots know no cursor yet: a cursor on the screen stays where the mouse left it.
        if (graphView_->displaysPlotCursor())
            graphView_->movePlotCursorToViewPoint(graphView_->plotCursorViewPoint());
    }
    if (graphLegendView_)
        graphLegendView_->update();
    refreshScheduled_ = false;
    ++updateCount_;
}
