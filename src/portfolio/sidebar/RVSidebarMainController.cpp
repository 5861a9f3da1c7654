/*
 * Shows one pane at a time below a common header and decides which panes the selection allows. The
 * constructor makes the panes once; on activation and on changes of the selection,
 * updateApplicableDetailsControllers() filters them, fills the segmented control and keeps,
 * restores or replaces the current pane. Selection changes, segment clicks and
 * selectSidebarPaneWithIndex() all switch through setCurrentDetailsController(), which moves pane
 * views between the layout view and a hidden holder. Segments index applicableDetailsControllers_,
 * whereas pane indexes refer to detailsControllers_, and the two must not be mixed. The remembered
 * identifier survives deactivation, so the same pane can return.
 */
#include "RVSidebarMainController.h"

#include "RVSidebarDetailsController.h"
#include "RVSidebarTextField.h"

#include "gui/RVDetailView.h"
#include "gui/RVErrorView.h"
#include "gui/RVSegmentedControl.h"
#include "gui/RVVerticalLayoutView.h"
#include "gui/RVViewControllerRegistry.h"

#include "foundation/RVLog.h"
#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/ValueTransformer.h"
#include "kit/ui/View.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

KIT_CLASS(RVSidebarMainController, RVSidebarController) { }

namespace {

// Key of the remembered pane in the configuration dictionary; with another key, configurations
// stored earlier would no longer be understood.
constexpr char kSelectedDetailsIdentifierKey[] = "SelectedDetailsIdentifier";
constexpr int kControlMargin = 6;
// Used twice in place(): as the gap above the control and as the gap below it.
constexpr int kControlTop = 4;

// The sidebar's own view: the segmented control on top and, below it, the scroll view with the
// layout view; the scroll view takes the control's place while the control is hidden. The layout
// view keeps the scroll view's width (its height is its own).
class SidebarView : public QWidget
{
public:
    SidebarView(RVSegmentedControl *control, QScrollArea *scroll, RVVerticalLayoutView *layoutView,
                std::function<void()> widthChanged)
        : control_(control), scroll_(scroll), layoutView_(layoutView), widthChanged_(std::move(widthChanged))
    {
        setObjectName(QStringLiteral("sidebarView"));
        control->setParent(this);
        scroll->setParent(this);
        // The viewport can change its width while this widget keeps its size, for instance when a
        // vertical scroll bar appears, so resizeEvent() alone would miss it.
        scroll->viewport()->installEventFilter(this);
        resize(220, 400);
    }

    // Places the control first and gives the scroll view what is left. With a width of 220 the
    // control is 220 - 2 * 6 = 208 wide. The scroll view starts at 0 while the control is hidden,
    // otherwise at the control's height plus 8.
    void place()
    {
        const int width = this->width();
        int top = 0;
        // isHidden() tells whether the control itself was hidden. isVisible() would also be false
        // while the window is not on screen, and the control would then get no room.
        if (!control_->isHidden()) {
            const int controlWidth = std::max(0, width - 2 * kControlMargin);
            // The check of y() catches the first placement, where the width might happen to match
            // already.
            if (control_->width() != controlWidth || control_->y() != kControlTop) {
                // The geometry is set before the callback, because layoutControls() divides the
                // width the control has by then.
                control_->setGeometry(kControlMargin, kControlTop, controlWidth, RVSegmentedControl::kHeight);
                widthChanged_();
            }
            top = kControlTop + RVSegmentedControl::kHeight + kControlTop;
        }
        scroll_->setGeometry(0, top, width, std::max(0, height() - top));
        // Comes last because it reads the viewport's width, which follows from the geometry just
        // set.
        fitLayoutView();
    }

    // The scroll view is told not to resize its widget, so the width is passed on here, to the
    // layout view and to its direct children. Heights stay as they are, and a view that already
    // has the right width is not touched.
    void fitLayoutView()
    {
        if (!layoutView_)
            return;
        const int width = scroll_->viewport()->width();
        if (layoutView_->width() != width)
            kit::setFrameSize(layoutView_, QSizeF(width, layoutView_->height()));
        // The header and the pane take the whole width.
        for (QWidget *row : layoutView_->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (row->width() != width)
                kit::setFrameSize(row, QSizeF(width, row->height()));
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == scroll_->viewport() && event->type() == QEvent::Resize)
            fitLayoutView();
        // The resize is only watched, not consumed: the scroll view still has to handle it.
        return QWidget::eventFilter(watched, event);
    }

private:
    RVSegmentedControl *control_;
    QScrollArea *scroll_;
    QPointer<RVVerticalLayoutView> layoutView_;
    std::function<void()> widthChanged_;
};

// The error box of the header: its message is the bound value, shown as plain text.
class SidebarErrorView : public RVErrorView, public kit::Bindable
{
public:
    using RVErrorView::RVErrorView;
    QStringList exposedBindings() const override { return {QString::fromUtf16(kit::ValueBinding)}; }
    void setBoundValue(QStringView, const kit::Value &value) override
    {
        // An empty string counts as no message, in agreement with NoMessageTransformer, which
        // hides the box for it.
        setMessage(value.isString() && !value.toString().isEmpty() ? std::optional<QString>(value.toString())
                                                                   : std::nullopt);
    }
    kit::Value boundValue(QStringView) const override { return message() ? kit::Value(*message()) : kit::Value(); }
};

// Yes for a missing or empty error: the box shows only for a message.
class NoMessageTransformer : public kit::ValueTransformer
{
public:
    // The result feeds the hidden binding, so yes means hide: null and "" give yes, "Timeout"
    // gives no.
    kit::Value transformedValue(const kit::Value &value) const override
    {
        return kit::Value(value.isNull() || (value.isString() && value.toString().isEmpty()));
    }
    // The message cannot be recovered from a yes or no, so the binding works in one direction
    // only.
    bool allowsReverseTransformation() const override { return false; }
    QString transformedValueClass() const override { return QStringLiteral("number"); }
};

} // namespace

const QStringList &RVSidebarMainController::detailsControllerClassNames()
{
    // The order matters: it gives the pane indexes and the order of the segments, and the first
    // applicable pane is the default when the remembered one does not apply.
    static const QStringList names = {
        QStringLiteral("RVSidebarInstrumentDetailsController"),
        QStringLiteral("RVSidebarPositionDetailsController"),
        QStringLiteral("RVSidebarNewsDetailsController"),
        QStringLiteral("RVSidebarFundAssetsDetailsController"),
    };
    return names;
}

RVSidebarMainController::RVSidebarMainController()
{
    KIT_ASSERT_MAIN_THREAD();
    for (const QString &className : detailsControllerClassNames()) {
        const kit::Ref<RVViewController> made = RVViewControllerRegistry::make(className);
        auto *pane = dynamic_cast<RVSidebarDetailsController *>(made.get());
        // A name that yields no details pane is skipped, and the panes after it move up by one
        // index.
        if (!pane)
            continue;
        addSubviewController(pane);
        detailsControllers_.emplace_back(pane);
    }
}

RVSidebarMainController::~RVSidebarMainController() = default;

RVSidebarDetailsController *RVSidebarMainController::detailsControllerWithIdentifier(const QString &identifier) const
{
    for (const auto &pane : detailsControllers_)
        if (pane->identifier() == identifier)
            return pane.get();
    return nullptr;
}

// ---- Views ----

QWidget *RVSidebarMainController::loadView()
{
    auto *control = new RVSegmentedControl;
    control->setObjectName(QStringLiteral("pageSegmentedControl"));
    control->setTrackingMode(kit::SegmentedControl::SelectOne);
    control->setSegmentCount(0);
    // Starts empty and hidden; updateApplicableDetailsControllers() shows it once at least two
    // panes apply.
    control->hide();
    pageSegmentedControl_ = control;
    // The control is also the context of the connection, so the connection ends with it.
    QObject::connect(control, &kit::SegmentedControl::activated, control, [this](int) { pageSegmentControlChanged(); });

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sidebarScrollView"));
    scroll->setFrameShape(QFrame::NoFrame);
    // No horizontal bar is needed, since fitLayoutView() keeps the content exactly as wide as the
    // viewport.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(false);
    scrollView_ = scroll;

    auto *layoutView = new RVVerticalLayoutView(QRectF(0, 0, 220, 10), nullptr);
    layoutView->setObjectName(QStringLiteral("verticalLayoutView"));
    layoutView->setTopMargin(0);
    layoutView->setBottomMargin(0);
    layoutView->setVerticalSpacing(0);
    scroll->setWidget(layoutView);
    verticalLayoutView_ = layoutView;

    auto *view = new SidebarView(control, scroll, layoutView, [this] { layoutControls(); });
    // Parking place for the views of panes that are not current. Because the holder is hidden,
    // nothing placed in it can show.
    auto *holder = new QWidget(view);
    holder->setObjectName(QStringLiteral("inactivePanes"));
    holder->hide();
    holderView_ = holder;
    // Needs verticalLayoutView_ set above, and runs before place() so that the header is among the
    // children that get their width there.
    buildHeader();
    // Qt delivers the resize event of a widget that is not yet shown only when it is shown, so the
    // first placement is made by hand.
    view->place();
    return view;
}

void RVSidebarMainController::buildHeader()
{
    // Reads the member and not verticalLayoutView(), because that accessor calls view() and the
    // view is still being loaded here.
    RVVerticalLayoutView *layoutView = verticalLayoutView_;
    auto *header = new RVDetailView(QRectF(0, 0, layoutView->width(), 0), nullptr);
    header->setObjectName(QStringLiteral("sidebarHeader"));
    header->setBottomMargin(0);
    layoutView->addSubview(header);
    headerView_ = header;

    auto *errorView = new SidebarErrorView(QRectF(0, 0, 200, 40), nullptr);
    errorView->setObjectName(QStringLiteral("errorView"));
    errorView_ = errorView;
    kit::BindingOptions errorOptions;
    bind(errorView, kit::ValueBinding, this, selectionKeyPath(QStringLiteral("error")), errorOptions);
    kit::BindingOptions hiddenOptions;
    // The error key is bound twice, once for the text and once for the visibility. The three
    // placeholders are yes, so the box also hides when there is no single error to show: no
    // selection, differing values, or objects without the key.
    hiddenOptions.valueTransformer = std::make_shared<NoMessageTransformer>();
    hiddenOptions.noSelectionPlaceholder = kit::Value(true);
    hiddenOptions.multipleValuesPlaceholder = kit::Value(true);
    hiddenOptions.notApplicablePlaceholder = kit::Value(true);
    bind(errorView, kit::HiddenBinding, this, selectionKeyPath(QStringLiteral("error")), hiddenOptions);
    header->addSubview(errorView);

    auto *name = new RVSidebarTextField;
    name->setObjectName(QStringLiteral("name"));
    name->setFont(kit::boldSystemFont(18));
    name->setAccessibleName(kit::localized("Name"));
    const kit::Value &entry =
        kit::Bundle::main().stringsTable(QStringLiteral("attributeKeysToNames")).value(kit::Value("name"));
    // Without an entry in the strings table the empty field shows no placeholder.
    name->setNullPlaceholder(entry.isString() ? entry.toString() : QString());
    kit::setFrame(name, QRectF(0, 0, 180, 24));
    nameTextField_ = name;
    bind(name, kit::ValueBinding, QStringLiteral("name"));
    nameUndoOfEdits(name, kit::localized("Name"));
    header->addSubview(name);

    header->addSubview(separatorView());
    // The header is laid out before the view around it, so that the outer pass works with the
    // header's final height.
    header->doLayout();
    layoutView->doLayout();
}

RVSegmentedControl *RVSidebarMainController::pageSegmentedControl()
{
    // Loads the view if need be, which sets the member returned below; the next three accessors do
    // the same.
    view();
    return pageSegmentedControl_;
}

RVVerticalLayoutView *RVSidebarMainController::verticalLayoutView()
{
    view();
    return verticalLayoutView_;
}

RVSidebarTextField *RVSidebarMainController::nameTextField()
{
    view();
    return nameTextField_;
}

RVErrorView *RVSidebarMainController::errorView()
{
    view();
    return errorView_;
}

// ---- Panes ----

int RVSidebarMainController::selectedSidebarPane() const
{
    // The result is a position among all panes, not a segment. If all four panes were made and
    // only Details and Assets apply, Assets is segment 1 but pane 3.
    for (std::size_t i = 0; i < detailsControllers_.size(); ++i)
        if (detailsControllers_[i].get() == currentDetailsController_.get() && currentDetailsController_)
            return int(i);
    return NotFound;
}

bool RVSidebarMainController::isSidebarPanelWithIndexSelectable(int index) const
{
    if (index < 0 || std::size_t(index) >= detailsControllers_.size())
        return false;
    const RVSidebarDetailsController *pane = detailsControllers_[std::size_t(index)].get();
    for (const auto &applicable : applicableDetailsControllers_)
        if (applicable.get() == pane)
            return true;
    return false;
}

void RVSidebarMainController::selectSidebarPaneWithIndex(int index)
{
    KIT_ASSERT_MAIN_THREAD();
    // A pane that does not exist or does not apply to the selection is refused silently, and the
    // current one stays.
    if (!isSidebarPanelWithIndexSelectable(index))
        return;
    RVSidebarDetailsController *pane = detailsControllers_[std::size_t(index)].get();
    selectSegmentOf(pane);
    setCurrentDetailsController(pane);
}

void RVSidebarMainController::pageSegmentControlChanged()
{
    KIT_ASSERT_MAIN_THREAD();
    if (!pageSegmentedControl_)
        return;
    const int segment = pageSegmentedControl_->selectedSegment();
    // Covers a control without a selected segment as well as a segment beyond the list of
    // applicable panes.
    if (segment < 0 || std::size_t(segment) >= applicableDetailsControllers_.size())
        return;
    setCurrentDetailsController(applicableDetailsControllers_[std::size_t(segment)].get());
}

void RVSidebarMainController::editName()
{
    if (RVSidebarTextField *name = nameTextField()) {
        name->setFocus(Qt::OtherFocusReason);
        name->beginEditing();
    }
}

void RVSidebarMainController::selectSegmentOf(RVSidebarDetailsController *controller)
{
    // Does nothing before the view is loaded, and leaves the selected segment alone when the pane
    // is not among the applicable ones.
    if (!pageSegmentedControl_)
        return;
    for (std::size_t i = 0; i < applicableDetailsControllers_.size(); ++i)
        if (applicableDetailsControllers_[i].get() == controller) {
            pageSegmentedControl_->setSelectedSegment(int(i));
            return;
        }
}

void RVSidebarMainController::layoutControls()
{
    RVSegmentedControl *control = pageSegmentedControl_;
    if (!control)
        return;
    const int n = control->segmentCount();
    // With fewer than two segments the control is hidden, and the division below never sees zero.
    if (n < 2)
        return;
    // One unit per segment is held back, the rest is split into whole widths, and the first
    // segment takes the remainder. A width of 208 with 3 segments leaves 205: each gets 68, the
    // first 69, and 69 + 68 + 68 = 205.
    const double available = control->width() - n;
    const double each = std::floor(available / n);
    for (int i = 0; i < n; ++i)
        control->setWidth(i == 0 ? each + (available - n * each) : each, i);
}

void RVSidebarMainController::updateApplicableDetailsControllers()
{
    KIT_ASSERT_MAIN_THREAD();
    const kit::Value represented = representedObject();
    // Stays empty without a represented object or when "selectedObjects" is not an array; the
    // panes are then asked about an empty selection.
    kit::Array objects;
    if (kit::Object *object = represented.toObject()) {
        const kit::Value selected = object->valueForKey(u"selectedObjects");
        if (selected.isArray())
            objects = selected.toArray();
    }
    // The flag tells "not yet computed" from "computed for an empty selection". Without it, a
    // first run with nothing selected would match the empty array and return before the control
    // and the pane are set up.
    if (hasSelectedObjects_ && objects == selectedObjects_)
        return;
    hasSelectedObjects_ = true;
    selectedObjects_ = objects;

    applicableDetailsControllers_.clear();
    for (const auto &pane : detailsControllers_)
        if (pane->isApplicableToSelectedObjects(objects))
            applicableDetailsControllers_.push_back(pane);

    // Loads the view, so that the control's pointer is set before it is used.
    view();
    RVSegmentedControl *control = pageSegmentedControl_;
    const int n = int(applicableDetailsControllers_.size());
    control->setSegmentCount(n);
    for (int i = 0; i < n; ++i)
        control->setLabel(applicableDetailsControllers_[std::size_t(i)]->title(), i);
    const bool wasHidden = control->isHidden();
    control->setHidden(n < 2);
    // Only showing or hiding the control moves the top of the scroll view, so a new placement is
    // needed just then.
    if (wasHidden != control->isHidden())
        static_cast<SidebarView *>(view())->place();
    // Needed even after place(), which reports a change only when the control's own geometry
    // changed, not when the number of segments did.
    layoutControls();

    // A current pane that still applies is kept as it is. Only its segment is selected again,
    // since its position may have moved as other panes came or went.
    if (currentDetailsController_) {
        for (const auto &pane : applicableDetailsControllers_)
            if (pane.get() == currentDetailsController_.get()) {
                selectSegmentOf(pane.get());
                return;
            }
    }
    if (applicableDetailsControllers_.empty()) {
        // The remembered identifier is left alone here, so the pane can come back with a later
        // selection.
        setCurrentDetailsController(nullptr);
        return;
    }
    RVSidebarDetailsController *chosen = nullptr;
    if (!selectedDetailsIdentifier_.isEmpty())
        for (const auto &pane : applicableDetailsControllers_)
            if (pane->identifier() == selectedDetailsIdentifier_) {
                chosen = pane.get();
                break;
            }
    // The fallback becomes the remembered pane too, because setCurrentDetailsController() stores
    // the identifier of the pane it shows.
    if (!chosen)
        chosen = applicableDetailsControllers_.front().get();
    setCurrentDetailsController(chosen);
    selectSegmentOf(chosen);
}

// The only place that changes the current pane. The old pane is deactivated before its view leaves
// the layout, and the new one is activated after its view is in place. Null leaves just the
// header.
void RVSidebarMainController::setCurrentDetailsController(RVSidebarDetailsController *controller)
{
    KIT_ASSERT_MAIN_THREAD();
    if (controller == currentDetailsController_.get())
        return;
    RVVerticalLayoutView *layoutView = verticalLayoutView();
    // The local reference keeps the old pane alive until it is put away, although the member is
    // cleared meanwhile.
    if (const kit::Ref<RVSidebarDetailsController> old = currentDetailsController_) {
        old->setActive(false);
        if (old->isViewLoaded()) {
            // Out of the layout view, kept in the sidebar's hidden holder (never a window of its own).
            QWidget *oldView = old->view();
            oldView->hide();
            oldView->setParent(holderView_ ? holderView_.data() : nullptr);
        }
        currentDetailsController_ = nullptr;
    }
    currentDetailsController_ = controller;
    if (controller) {
        selectedDetailsIdentifier_ = controller->identifier();
        QWidget *paneView = controller->view();
        // The pane may have missed width changes while it was parked, because fitLayoutView()
        // reaches only the children of the layout view.
        kit::setFrame(paneView, QRectF(0, 0, layoutView->width(), paneView->height()));
        layoutView->addSubview(paneView);
        // Needed because the view was hidden when it was parked, and a new parent does not show it
        // again.
        paneView->show();
        // The pane follows the sidebar's own state, so one chosen while the sidebar is inactive
        // stays inactive. During willActivate() the explicit call there switches it on, whatever
        // active() returns here.
        controller->setActive(active());
    }
    layoutView->doLayout();
}

// ---- Configuration and represented object ----

kit::Dictionary RVSidebarMainController::configuration() const
{
    kit::Dictionary configuration;
    // After deactivation there is no current pane, and the remembered identifier is reported
    // instead, so the choice is not lost.
    const QString identifier =
        currentDetailsController_ ? currentDetailsController_->identifier() : selectedDetailsIdentifier_;
    if (!identifier.isEmpty())
        configuration.insert(kit::Value(kSelectedDetailsIdentifierKey), kit::Value(identifier));
    return configuration;
}

void RVSidebarMainController::setConfiguration(const std::optional<kit::Dictionary> &configuration)
{
    if (!configuration)
        return;
    const kit::Value &identifier = configuration->value(kit::Value(kSelectedDetailsIdentifierKey));
    // The identifier is only remembered, without a switch of panes. It is consulted when
    // updateApplicableDetailsControllers() has to choose and the current pane does not apply, so
    // it should be set before activation. A missing or non-string entry keeps the earlier choice.
    if (identifier.isString())
        selectedDetailsIdentifier_ = identifier.toString();
}

void RVSidebarMainController::setRepresentedObject(const kit::Value &object)
{
    KIT_ASSERT_MAIN_THREAD();
    RVSidebarController::setRepresentedObject(object);
    // Panes that do not apply at the moment get the object as well, so that they are ready when a
    // selection makes them applicable.
    for (const auto &pane : detailsControllers_)
        pane->setRepresentedObject(object);
}

// ---- Activation ----

void RVSidebarMainController::willActivate()
{
    KIT_ASSERT_MAIN_THREAD();
    RVSidebarController::willActivate();
    view();
    // Called directly because the observation below asks only for new values and is set up after
    // this first pass.
    updateApplicableDetailsControllers();
    if (currentDetailsController_)
        currentDetailsController_->setActive(true);
    selectionObservation_ = observe(u"representedObject.selection", kit::ObservingNew, this,
                                    [this](const kit::Change &) { updateApplicableDetailsControllers(); });
}

void RVSidebarMainController::willDeactivate()
{
    // Deactivates the pane and parks its view while its identifier stays remembered.
    setCurrentDetailsController(nullptr);
    selectionObservation_.invalidate();
    // Forgetting the selection makes the next activation run in full. Otherwise the same objects
    // would lead to the early return, and no pane would be shown.
    selectedObjects_.clear();
    hasSelectedObjects_ = false;
    RVSidebarController::willDeactivate();
}

// ---- Actions ----

bool RVSidebarMainController::respondsToAction(QStringView action) const
{
    // The sidebar's own actions come before those of the pane. performAction() and
    // validateUserInterfaceItem() keep the same order, so the object that validates an item is
    // also the one that performs it.
    if (RVSidebarController::respondsToAction(action))
        return true;
    return currentDetailsController_ && currentDetailsController_->respondsToAction(action);
}

bool RVSidebarMainController::performAction(QStringView action, QObject *sender)
{
    if (RVSidebarController::respondsToAction(action))
        return RVSidebarController::performAction(action, sender);
    // The local reference keeps the pane alive should the action itself change the current pane.
    if (const kit::Ref<RVSidebarDetailsController> pane = currentDetailsController_)
        return pane->performAction(action, sender);
    return false;
}

std::optional<bool> RVSidebarMainController::validateUserInterfaceItem(kit::UserInterfaceItem &item)
{
    if (!RVSidebarController::respondsToAction(item.action()) && currentDetailsController_ &&
        currentDetailsController_->respondsToAction(item.action()))
        return currentDetailsController_->validateUserInterfaceItem(item);
    return RVSidebarController::validateUserInterfaceItem(item);
}
