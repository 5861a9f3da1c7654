/*
 * Fills the Summary tab: a bar of exclusive buttons chooses how the portfolio's long positions are
 * grouped, and a pie shows the result. updatePieChart is the centre: it gathers holdings from the
 * model, has the matching builder make slices, stores them in pieChartValues_ and tells the pie to
 * reload. The pie then reads those slices through the data source and delegate methods at the end.
 * Updates are triggered by button clicks, position changes and quote updates, the last two only
 * between willActivate and stopObserving. A configuration set before the view is loaded waits in
 * pendingConfiguration_.
 */
#include "RVSummaryTabController.h"

#include "gui/RVColorLabelController.h"
#include "model/RVAbstractPortfolio.h"
#include "model/RVInstrument.h"
#include "model/RVPosition.h"
#include "quotedata/RVQuoteFeed.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kPieChartTypeKey = QStringLiteral("PieChartType");
// The index is the chart type, the button's id and the number stored in the configuration, so the
// order has to agree with the type constants. The titles are translated when they are looked up.
const char *const kTitles[] = {"Holdings", "Asset Classes", "Sectors", "Market Caps", "Labels"};

// A missing, non-numeric or non-finite share counts as 0, so that one such entry cannot turn a
// whole sum into NaN.
double decimalShare(const kit::ManagedObject *object, QStringView key)
{
    const kit::Value value = object->value(key);
    if (!value.isNumber())
        return 0.0;
    const double share = value.toDouble();
    return std::isfinite(share) ? share : 0.0;
}

// The position must have a value, since it is dereferenced at once; longPositions checks that.
// Without an instrument the holding has only its value: the holdings chart then shows it without a
// name, the labels chart counts it as unlabelled, and the other groupings skip it.
RVSummaryHolding holdingOf(RVPosition &position)
{
    RVSummaryHolding h;
    h.value = *position.value();
    auto *instrument = dynamic_cast<RVInstrument *>(position.instrument());
    if (!instrument)
        return h;
    h.name = instrument->value(u"name").toString();
    h.kind = instrument->type();
    h.colorLabel = instrument->coloredLabel();
    if (h.kind == u"Bond") {
        h.cashEquivalent = instrument->value(u"cashEquivalent").toBool();
    } else if (h.kind == u"Stock") {
        h.sectorName = instrument->sectorName();
        const kit::Value cap = instrument->value(u"marketCap");
        h.marketCap = cap.isNumber() ? cap.toInt64() : 0;
    } else if (h.kind == u"MutualFund" || h.kind == u"ETF") {
        if (RVFundAssetAllocation *allocation = instrument->allocation()) {
            h.stocks = decimalShare(allocation, u"stocksAllocation");
            h.bonds = decimalShare(allocation, u"bondsAllocation");
            h.cash = decimalShare(allocation, u"cashAllocation");
            h.other = decimalShare(allocation, u"otherAllocation");
            // An allocation whose four shares are all zero counts as none, so the fund's whole
            // value goes to the unknown asset class.
            h.hasAllocation = h.stocks != 0.0 || h.bonds != 0.0 || h.cash != 0.0 || h.other != 0.0;
            const char *caps[] = {nullptr,
                                  "nanoCapAllocation",
                                  "microCapAllocation",
                                  "smallCapAllocation",
                                  "midCapAllocation",
                                  "largeCapAllocation",
                                  "megaCapAllocation"};
            // Starts at 1 because entry 0 has no key; marketCaps works out that share itself.
            for (int i = 1; i < 7; ++i)
                h.capShares[std::size_t(i)] = decimalShare(allocation, QString::fromLatin1(caps[i]));
            for (kit::ManagedObject *sectorAllocation : allocation->objects(u"sectorAllocations")) {
                kit::ManagedObject *sector = sectorAllocation->object(u"sector");
                // A weight without a sector keeps an empty name, which the sectors builder counts
                // as unknown.
                h.sectorWeights.emplace_back(sector ? sector->value(u"name").toString() : QString(),
                                             decimalShare(sectorAllocation, u"weight"));
            }
            // Sorting by name, then weight, makes the result independent of the order in which the
            // allocations were delivered.
            std::sort(h.sectorWeights.begin(), h.sectorWeights.end());
        }
    }
    return h;
}

} // namespace

KIT_CLASS(RVSummaryTabController, RVContentViewController) { }

RVSummaryTabController::RVSummaryTabController() { setTitle(kit::localized("Summary")); }

// Ends the observations even if the controller goes away without having been deactivated.
RVSummaryTabController::~RVSummaryTabController() { stopObserving(); }

QString RVSummaryTabController::titleOfPieChartType(int type)
{
    return type >= 0 && type < 5 ? kit::localized(kTitles[type]) : QString();
}

// Null when nothing is represented or the object is not a portfolio, so callers have to check.
RVAbstractPortfolio *RVSummaryTabController::portfolio() const
{
    return dynamic_cast<RVAbstractPortfolio *>(representedObject().toObject());
}

QWidget *RVSummaryTabController::loadView()
{
    KIT_ASSERT_MAIN_THREAD();
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("RVSummaryTab"));
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 0);
    bar->setSpacing(4);
    auto *label = new QLabel(kit::localized("Show:"), view);
    bar->addWidget(label);
    // The group is a child of the view and is deleted with it. Its ids are the chart types, which
    // lets selectedPieChartType read the choice straight from checkedId.
    scopeBar_ = new QButtonGroup(view);
    scopeBar_->setExclusive(true);
    for (int type = 0; type < 5; ++type) {
        auto *button = new QPushButton(titleOfPieChartType(type), view);
        button->setObjectName(QStringLiteral("PieChartType%1").arg(type));
        button->setCheckable(true);
        button->setFlat(true);
        button->setAutoDefault(false);
        scopeBar_->addButton(button, type);
        bar->addWidget(button);
    }
    label->setBuddy(scopeBar_->button(0));
    bar->addStretch(1);

    pieChartView_ = new RVPieChartView(view);
    pieChartView_->setObjectName(QStringLiteral("pieChartView"));
    pieChartView_->setAccessibleName(kit::localized("Summary"));
    pieChartView_->setMinimumSize(300, 250);
    pieChartView_->setDrawsShadow(true);
    pieChartView_->setDisplaysLegend(false);
    pieChartView_->setDrawsSliceBorders(true);
    pieChartView_->setBorderThickness(0.2f);
    pieChartView_->setDisplaysSliceTexts(true);
    pieChartView_->setDisplaysPercentages(true);
    pieChartView_->setDrawsBackground(true);
    pieChartView_->setDataSource(this);
    pieChartView_->setDelegate(this);

    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(pieChartView_, 1);

    // The click handler holds only a weak reference, so the connection does not keep the
    // controller alive and a click after its end does nothing.
    kit::WeakRef<RVSummaryTabController> self(this);
    QObject::connect(scopeBar_, &QButtonGroup::idClicked, view, [self](int) {
        if (kit::Ref<RVSummaryTabController> tab = self.lock())
            tab->updatePieChart();
    });

    // The scope bar exists from here on: setConfiguration no longer keeps a pending dictionary.
    if (pendingConfiguration_) {
        // The pending dictionary is taken out before it is applied. Moving from an optional leaves
        // it engaged, so without the reset configuration() would go on returning the pending one
        // instead of the user's selection.
        const std::optional<kit::Dictionary> pending = std::move(pendingConfiguration_);
        pendingConfiguration_.reset();
        setConfiguration(pending);
    }
    // Nothing is checked yet if there was no pending configuration or it did not contain the type.
    if (scopeBar_->checkedId() < 0)
        selectPieChartType(Holdings);
    return view;
}

// Falls back to Holdings before the view is loaded and while no button is checked, when checkedId
// is -1.
int RVSummaryTabController::selectedPieChartType() const
{
    if (!scopeBar_)
        return Holdings;
    const int id = scopeBar_->checkedId();
    return id >= 0 && id < 5 ? id : Holdings;
}

// Does nothing before the view is loaded; an early choice has to come through setConfiguration. An
// unknown type selects Holdings.
void RVSummaryTabController::selectPieChartType(int type)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!scopeBar_)
        return;
    if (type < 0 || type >= 5)
        type = Holdings;
    scopeBar_->button(type)->setChecked(true);
    // Checking a button from code does not emit idClicked, so the pie has to be updated here.
    updatePieChart();
}

kit::Dictionary RVSummaryTabController::configuration() const
{
    // A configuration not yet applied is returned as it was given, so saving before the view is
    // loaded does not lose it.
    if (pendingConfiguration_)
        return *pendingConfiguration_;
    kit::Dictionary configuration;
    configuration.insert(kPieChartTypeKey, kit::Value(selectedPieChartType()));
    return configuration;
}

void RVSummaryTabController::setConfiguration(const std::optional<kit::Dictionary> &configuration)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!scopeBar_) {
        // A later call replaces the earlier one, and an empty optional discards it.
        pendingConfiguration_ = configuration;
        return;
    }
    if (!configuration || !configuration->contains(kPieChartTypeKey))
        return;
    const kit::Value type = configuration->value(kPieChartTypeKey);
    // Clamped before narrowing to int: 4294967297 would otherwise wrap to 1 and select Asset
    // Classes. It becomes 5 instead, which selectPieChartType turns into Holdings.
    selectPieChartType(type.isNumber() ? int(std::clamp<long long>(type.toInt64(), -1, 5)) : Holdings);
}

std::vector<RVSummaryHolding> RVSummaryTabController::longPositions() const
{
    std::vector<RVSummaryHolding> holdings;
    RVAbstractPortfolio *p = portfolio();
    if (!p || !p->positions())
        return holdings;
    for (const kit::Ref<RVPosition> &position : *p->positions()) {
        // Positions without a usable value, or worth nothing, would give no visible slice;
        // holdingOf also relies on the value being there.
        if (!position || !position->value() || position->value()->isNaN() || position->value()->isZero())
            continue;
        // Leaves out short and empty positions.
        if (position->quantity().sign() <= 0)
            continue;
        holdings.push_back(holdingOf(*position));
    }
    // The order decides the slice index and with it the fallback colour. Being stable, the sort
    // keeps positions of the same name in the portfolio's order.
    std::stable_sort(holdings.begin(), holdings.end(),
                     [](const RVSummaryHolding &a, const RVSummaryHolding &b) { return a.name < b.name; });
    return holdings;
}

void RVSummaryTabController::updatePieChart()
{
    KIT_ASSERT_MAIN_THREAD();
    const std::vector<RVSummaryHolding> positions = longPositions();
    RVAbstractPortfolio *p = portfolio();
    // No portfolio, or one without cash, counts as zero cash.
    const kit::Decimal cash = p && p->cash() ? *p->cash() : kit::Decimal(0);
    switch (selectedPieChartType()) {
    case AssetClasses:
        pieChartValues_ = RVSummaryBuilders::assetClasses(positions, cash);
        break;
    case Sectors:
        pieChartValues_ = RVSummaryBuilders::sectors(positions, cash);
        break;
    case MarketCaps:
        pieChartValues_ = RVSummaryBuilders::marketCaps(positions, cash);
        break;
    case Labels: {
        RVColorLabelController &labels = RVColorLabelController::sharedInstance();
        // The builder calls both functions before it returns, so capturing the controller by
        // reference is enough.
        pieChartValues_ = RVSummaryBuilders::colorLabels(
            positions, cash, [&labels](int i) { return labels.stringForLabel(unsigned(i)); },
            [&labels](int i) { return labels.colorForColorLabel(unsigned(i)); });
        break;
    }
    default:
        pieChartValues_ = RVSummaryBuilders::holdings(positions, cash);
        break;
    }
    // The slices must be in place before the reload, since the pie reads them through the
    // callbacks. The pie may not exist yet when this is called.
    if (pieChartView_)
        pieChartView_->reloadData();
}

void RVSummaryTabController::willActivate()
{
    RVContentViewController::willActivate();
    // Called for its effect: the bar and the pie have to exist before the update below.
    view();
    // Clears earlier registrations, so activating twice does not leave two observers.
    stopObserving();
    if (RVAbstractPortfolio *p = portfolio()) {
        // Positions are built on demand, and before observing starts, so that building them does
        // not trigger an extra update.
        if (!p->positions())
            p->buildPositions();
        // This block uses a plain this, so the observation must end before the controller does;
        // stopObserving takes care of that.
        positionsObservation_ = p->observe(u"positions", 0, this, [this](const kit::Change &) { updatePieChart(); });
    }
    kit::WeakRef<RVSummaryTabController> self(this);
    quoteObservation_ = kit::NotificationCenter::defaultCenter().addObserver(
        this, RVQuoteFeedDidUpdateNotification, nullptr, [self](const kit::Notification &) {
            if (kit::Ref<RVSummaryTabController> tab = self.lock())
                tab->updatePieChart();
        });
    // Catches up with whatever changed while the tab was not observing.
    updatePieChart();
}

// Can be called repeatedly, as activation, deactivation, cleanup and the destructor all do. A
// quote observation of 0 means none is registered.
void RVSummaryTabController::stopObserving()
{
    positionsObservation_.invalidate();
    if (quoteObservation_) {
        kit::NotificationCenter::defaultCenter().removeObservation(quoteObservation_);
        quoteObservation_ = 0;
    }
}

void RVSummaryTabController::willDeactivate()
{
    stopObserving();
    RVContentViewController::willDeactivate();
}

void RVSummaryTabController::willCleanUp()
{
    stopObserving();
    if (pieChartView_) {
        // The pie was given plain pointers to this controller, so they are cleared before the base
        // class cleans up.
        pieChartView_->setDelegate(nullptr);
        pieChartView_->setDataSource(nullptr);
    }
    RVContentViewController::willCleanUp();
}

int RVSummaryTabController::numberOfComponentsInPieChartView(RVPieChartView &) { return int(pieChartValues_.size()); }

// An index outside the current slices gives a null value, so a request made with an outdated index
// reads nothing beyond the vector.
kit::Value RVSummaryTabController::pieChartViewValueOfComponent(RVPieChartView &, int index)
{
    return index >= 0 && std::size_t(index) < pieChartValues_.size() ? pieChartValues_[std::size_t(index)].value
                                                                     : kit::Value();
}

QString RVSummaryTabController::pieChartViewLegendTextOfComponent(RVPieChartView &, int index)
{
    return index >= 0 && std::size_t(index) < pieChartValues_.size() ? pieChartValues_[std::size_t(index)].name
                                                                     : QString();
}

kit::Value RVSummaryTabController::pieChartViewOuterSliceTextOfComponent(RVPieChartView &view, int index)
{
    return kit::Value(pieChartViewLegendTextOfComponent(view, index));
}

// Slices with a colour of their own keep it, such as the dark grey of cash. The others get a label
// colour chosen by their index, so a slice's colour can change when its place in the order does.
QColor RVSummaryTabController::pieChartViewColorOfComponent(RVPieChartView &, int index)
{
    if (index >= 0 && std::size_t(index) < pieChartValues_.size() &&
        pieChartValues_[std::size_t(index)].color.isValid())
        return pieChartValues_[std::size_t(index)].color;
    RVColorLabelController &labels = RVColorLabelController::sharedInstance();
    return RVSummaryBuilders::fallbackColor(index, [&labels](int i) { return labels.colorForColorLabel(unsigned(i)); });
}
