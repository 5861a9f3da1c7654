/*
 * Shows instruments as a grid of items, with a bar of period segments and a size slider above it.
 * loadView() builds the widgets and fills the delegate's callbacks, then applies the stored scale,
 * period and any waiting configuration. scale_ and rangeInMonths_ are the reference: the slider,
 * the segments and a configuration go through setScale() and setRangeInMonths(), which store the
 * value, update the grid and bring the controls back in line. willActivate() ties the grid to the
 * multiplexing controller and willDeactivate() unties it. Typed text reaches insertText() through
 * an event filter on the grid.
 */
#include "RVInstrumentGridViewController.h"

#include "RVInstrumentPasteboard.h"
#include "RVMultiplexingArrayController.h"

#include "foundation/RVBlockUtils.h"
#include "gui/RVFormatterController.h"

#include "gui/RVSegmentedControl.h"
#include "app/sourcelist/RVSourceListPasteboard.h"
#include "gui/RVSlider.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Binding.h"

#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

KIT_CLASS(RVInstrumentGridViewController, RVInstrumentListContentViewController) { }

namespace {

// The constructor registers a default under this key, and typeAheadDelay() reads it back at each
// typed text.
const QString kInitialKeyRepeatKey = QStringLiteral("InitialKeyRepeat");

// The period segments: label, tool tip and number of months (the segment's tag).
struct RangeSegment
{
    const char *label;
    const char *toolTip;
    // Handed unchanged to setRangeInMonths(), so 0 and -1 are special values here and not lengths.
    int months;
};
// The position in this array is the segment's index. syncControls() finds a segment by its months,
// so these have to differ: with a repeated value the later segment would be selected.
constexpr RangeSegment kRangeSegments[] = {
    {"1M", "1 Month", 1}, {"3M", "3 Months", 3}, {"6M", "6 Months", 6}, {"YTD", "Year to Date", 0},
    {"1Y", "1 Year", 12}, {"2Y", "2 Years", 24}, {"5Y", "5 Years", 60}, {"All", "All History", -1},
};

} // namespace

// Key presses in the grid: text goes to type-ahead before the grid sees it.
class RVInstrumentGridViewController::KeyFilter : public QObject
{
public:
    explicit KeyFilter(RVInstrumentGridViewController *controller) : controller_(controller) { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        // Returning false lets the event go on to the grid, so arrows and shortcuts keep their
        // effect there.
        if (!isTypeAheadKey(*key))
            return false;
        controller_->insertText(key->text());
        key->accept();
        // Returning true ends the event here; otherwise the grid would handle the same key press
        // too.
        return true;
    }

private:
    // The controller owns this filter through keyFilter_, so the filter does not outlive the
    // object it points to.
    RVInstrumentGridViewController *controller_;
};

// ---- RVInstrumentGridViewController ----

RVInstrumentGridViewController::RVInstrumentGridViewController()
{
    // A local static is initialised once, so later controllers do not register the default again.
    // The value 30 makes typeAheadDelay() return 1 second.
    static const bool registered = [] {
        kit::UserDefaults::standard().registerDefaults(
            kit::Dictionary{{kit::Value(kInitialKeyRepeatKey), kit::Value(qint64(30))}});
        return true;
    }();
    (void)registered;
}

// Defined in this file because the unique_ptr members need the complete KeyFilter and QTimer types
// to delete what they own.
RVInstrumentGridViewController::~RVInstrumentGridViewController() = default;

// Stores the controller and nothing else. The bindings are made in willActivate(), so it has to be
// set before the grid is activated.
void RVInstrumentGridViewController::setMultiplexingSecuritiesArrayController(RVMultiplexingArrayController *controller)
{
    KIT_ASSERT_MAIN_THREAD();
    multiplexing_ = kit::Ref<RVMultiplexingArrayController>(controller);
}

// Calls view() first, since grid_ is null until loadView() has run.
RVGridView *RVInstrumentGridViewController::gridView()
{
    view();
    return grid_;
}

QWidget *RVInstrumentGridViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("RVInstrumentGridView"));
    auto *rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(0);
    auto *area = new QScrollArea(root);
    area->setObjectName(QStringLiteral("instrumentGridScrollView"));
    area->setFrameShape(QFrame::NoFrame);
    // This only hides the bar; its value can still be set, as applyConfiguration() does.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_ = new RVGridView;
    grid_->setObjectName(QStringLiteral("instrumentGridView"));
    grid_->setAccessibleName(kit::localized("Instruments"));
    grid_->registerForDraggedTypes({RVSourceListPasteboard::mimeTypeForDataType(RVInstrumentDataType)});
    grid_->setDoubleAction(QStringLiteral("openFirstBookmark:"));
    grid_->setItemPrototype(new RVInstrumentGridItem);
    grid_->setAllowsMultipleSelection(true);
    grid_->setMaxHorizontalSpacing(30);
    grid_->setLeftMargin(10);
    grid_->setRightMargin(10);
    grid_->setTopMargin(10);
    grid_->setBottomMargin(10);
    grid_->setAnimatesOnFrameChange(true);
    grid_->setAnimatesOnItemResize(true);
    grid_->setAnimatesOnContentChange(true);
    // Qt does not take ownership of an event filter, so the controller has to keep it.
    keyFilter_ = std::make_unique<KeyFilter>(this);
    grid_->installEventFilter(keyFilter_.get());

    // setRangeInMonths() reaches just the items that exist when it is called. An item created
    // later takes the current period here.
    didCreateGridViewItem = [this](RVGridView *, RVGridViewItem *item) {
        if (auto *gridItem = qobject_cast<RVInstrumentGridItem *>(item))
            gridItem->setRangeInMonths(rangeInMonths_);
    };
    // The target is looked up at each event, so it follows the represented object. The proposed
    // position is ignored because the drop goes to the list as a whole.
    validateDrop = [this](RVGridView *, QDropEvent *event, int *, int *) {
        const kit::Ref<RVSourceListItemProtocol> target = dropTarget();
        return target && event->mimeData() ? target->validateDrop(*event->mimeData()) : Qt::IgnoreAction;
    };
    // Asks for the target again instead of keeping the one validateDrop found, and refuses the
    // drop when there is none.
    acceptDrop = [this](RVGridView *grid, QDropEvent *event, int, int) {
        const kit::Ref<RVSourceListItemProtocol> target = dropTarget();
        return target && event->mimeData() && target->acceptDrop(*event->mimeData(), grid->window());
    };
    menuForEvent = [this](RVGridView *, QMouseEvent *) -> QMenu * {
        RVContentViewController *parent = parentContentViewController();
        return parent ? parent->contextMenu() : nullptr;
    };
    canDragItemsAtIndexes = [](RVGridView *, const kit::IndexSet &, QMouseEvent *) { return true; };
    // Turns grid indexes into the controller's arranged objects and those into instrument URIs.
    // False means that nothing was written, either for want of a controller or because no object
    // has an instrument with a URI.
    writeItemsAtIndexes = [this](RVGridView *, const kit::IndexSet &indexes, QMimeData *data) {
        if (!multiplexing_)
            return false;
        const kit::Array arranged = multiplexing_->arrangedObjects();
        kit::Array objects;
        // An index past the end of the arranged objects is dropped: with 3 objects, the indexes 1
        // and 5 give only the object at 1.
        for (std::size_t index : indexes.toVector())
            if (index < arranged.size())
                objects.push_back(arranged[index]);
        const QStringList uris = RVInstrumentURIsOfObjects(objects);
        if (uris.isEmpty())
            return false;
        // The grid passes in its own mime data, so the formats are copied into it and the
        // temporary object is deleted at the end of the scope.
        std::unique_ptr<QMimeData> written(RVInstrumentMimeData(uris));
        for (const QString &format : written->formats())
            data->setData(format, written->data(format));
        return true;
    };
    grid_->setDelegate(this);
    area->setWidget(grid_);
    rootLayout->addWidget(makeControlsBar());
    rootLayout->addWidget(area, 1);
    // Earlier calls may have come before there was a grid or a control to update. Repeating them
    // with the stored values sizes the items and sets the slider and the segment.
    setScale(scale_);
    setRangeInMonths(rangeInMonths_);
    // Comes after the stored values so that the waiting configuration wins. It is copied and
    // cleared before it is applied, so that configuration() reports the live values from then on.
    if (pendingConfiguration_) {
        const kit::Dictionary pending = *pendingConfiguration_;
        pendingConfiguration_.reset();
        applyConfiguration(pending);
    }
    return root;
}

// Builds the controls as children of the bar, which deletes them with itself. rangeControl_ and
// scaleSlider_ are QPointers and become null when that happens.
QWidget *RVInstrumentGridViewController::makeControlsBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("gridControlsBar"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);

    rangeControl_ = new RVSegmentedControl(bar);
    rangeControl_->setObjectName(QStringLiteral("rangeSelectionSegmentedControl"));
    rangeControl_->setAccessibleName(kit::localized("Chart period"));
    rangeControl_->setSegmentCount(int(std::size(kRangeSegments)));
    for (int i = 0; i < int(std::size(kRangeSegments)); ++i) {
        rangeControl_->setLabel(kit::localized(QString::fromLatin1(kRangeSegments[i].label)), i);
        rangeControl_->setToolTip(kit::localized(QString::fromLatin1(kRangeSegments[i].toolTip)), i);
        rangeControl_->setTag(kRangeSegments[i].months, i);
    }
    QObject::connect(rangeControl_, &kit::SegmentedControl::activated, rangeControl_,
                     [this](int) { rangeSegmentedControlClicked(); });
    layout->addWidget(rangeControl_);
    layout->addStretch(1);

    // The buttons show only a symbol, so the same words serve as accessible name and tool tip.
    auto scaleButton = [bar](const QString &name, const QString &text, const QString &accessible) {
        auto *button = new QToolButton(bar);
        button->setObjectName(name);
        button->setText(text);
        button->setAccessibleName(accessible);
        button->setToolTip(accessible);
        button->setAutoRaise(true);
        return button;
    };
    QToolButton *smallest =
        scaleButton(QStringLiteral("scaleToMinButton"), QStringLiteral("\u25AB"), kit::localized("Smallest Items"));
    QToolButton *largest =
        scaleButton(QStringLiteral("scaleToMaxButton"), QStringLiteral("\u25A0"), kit::localized("Largest Items"));
    scaleSlider_ = new RVSlider(Qt::Horizontal, bar);
    scaleSlider_->setObjectName(QStringLiteral("scaleSlider"));
    scaleSlider_->setAccessibleName(kit::localized("Item size"));
    // The slider counts in whole percent of the scale: 37 stands for 0.37.
    scaleSlider_->setRange(0, 100);
    scaleSlider_->setFixedWidth(120);
    // setScale() writes the slider back through syncControls(), which blocks the slider's signals,
    // so this connection does not trigger itself.
    QObject::connect(scaleSlider_, &QSlider::valueChanged, scaleSlider_,
                     [this](int value) { setScale(value / 100.0); });
    QObject::connect(smallest, &QToolButton::clicked, smallest, [this] { scaleToMin(); });
    QObject::connect(largest, &QToolButton::clicked, largest, [this] { scaleToMax(); });
    layout->addWidget(smallest);
    layout->addWidget(scaleSlider_);
    layout->addWidget(largest);
    // The width covers the right edge of the last segment, rounded up, plus 2: an edge at 300.4
    // gives 303. The size hint wins when it is larger, and decides alone when there are no frames.
    const QVector<QRectF> frames = rangeControl_->segmentFrames();
    const double segmentsWidth = frames.isEmpty() ? 0.0 : frames.back().right();
    rangeControl_->setFixedSize(std::max(int(std::ceil(segmentsWidth)) + 2, rangeControl_->sizeHint().width()),
                                RVSegmentedControl::kHeight);
    // The 8 matches the layout's margins of 4 above and 4 below the segments.
    bar->setFixedHeight(std::max(bar->sizeHint().height(), RVSegmentedControl::kHeight + 8));
    return bar;
}

// Brings the controls in line with scale_ and rangeInMonths_. Either control may still be missing,
// because both setters call this before the view is loaded as well.
void RVInstrumentGridViewController::syncControls()
{
    if (scaleSlider_) {
        // Without the blocker setValue() would emit valueChanged and call setScale() with the
        // rounded percent, turning a scale of 0.333 into 0.33.
        const QSignalBlocker blocker(scaleSlider_);
        scaleSlider_->setValue(int(std::lround(scale_ * 100)));
    }
    if (rangeControl_) {
        // A period that no segment has, such as 4 months, leaves this at -1, so the control does
        // not claim a wrong period.
        int selected = -1;
        for (int i = 0; i < rangeControl_->segmentCount(); ++i)
            if (rangeControl_->tagForSegment(i) == rangeInMonths_)
                selected = i;
        rangeControl_->setSelectedSegment(selected);
    }
}

RVSegmentedControl *RVInstrumentGridViewController::rangeSelectionSegmentedControl()
{
    view();
    return rangeControl_;
}

QSlider *RVInstrumentGridViewController::scaleSlider()
{
    view();
    return scaleSlider_;
}

void RVInstrumentGridViewController::setScale(double scale)
{
    KIT_ASSERT_MAIN_THREAD();
    // NaN and infinity become 0. std::clamp alone would let NaN through, and it would then reach
    // lround() and the item size.
    scale_ = std::isfinite(scale) ? std::clamp(scale, 0.0, 1.0) : 0.0;
    syncControls();
    // Before the view is loaded the scale is only stored; loadView() calls this again with it.
    if (!grid_)
        return;
    // A scale of 0 gives 180 × 160, 0.5 gives 360 × 280 and 1 gives 540 × 400. The 40 in the
    // height does not grow, so the proportions of an item change with the scale.
    const double k = 2 * scale_ + 1;
    grid_->setItemSize(QSizeF(180 * k, 120 * k + 40));
}

void RVInstrumentGridViewController::setRangeInMonths(int months)
{
    KIT_ASSERT_MAIN_THREAD();
    rangeInMonths_ = std::max(-1, months);
    if (grid_)
        for (RVGridViewItem *item : grid_->items())
            if (auto *gridItem = qobject_cast<RVInstrumentGridItem *>(item))
                gridItem->setRangeInMonths(rangeInMonths_);
    syncControls();
}

// Reads the period back from the control's selection. Without a selected segment the period stays
// as it is.
void RVInstrumentGridViewController::rangeSegmentedControlClicked()
{
    if (!rangeControl_)
        return;
    const int segment = rangeControl_->selectedSegment();
    if (segment >= 0)
        setRangeInMonths(rangeControl_->tagForSegment(segment));
}

// ---- Type-ahead ----

bool RVInstrumentGridViewController::isTypeAheadKey(const QKeyEvent &event)
{
    // Shortcuts, navigation and function keys go to the grid and the responder chain.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Qt numbers its non-character keys from Key_Escape upwards, so one comparison turns away
    // Return, Backspace, arrows and function keys, even those that carry text.
    const int key = event.key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key >= Qt::Key_Escape)
        return false;
    // all_of() is true for an empty text, so that case has to be refused by itself. isPrint()
    // accepts the space, which allows names of several words to be typed.
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

// The default may be stored as a number or as text; anything else counts as 30. A stored 15 gives
// 0.5 seconds, 120 would give 4 and is cut to 2, and a negative value gives 0.
double RVInstrumentGridViewController::typeAheadDelay()
{
    const kit::Value value = kit::UserDefaults::standard().objectForKey(kInitialKeyRepeatKey);
    double repeat = 30;
    if (value.isNumber() && std::isfinite(value.toDouble()))
        repeat = double(value.toInt64());
    else if (value.isString()) {
        bool ok = false;
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            repeat = double(parsed);
    }
    return std::clamp(repeat / 30.0, 0.0, 2.0);
}

void RVInstrumentGridViewController::insertText(const QString &text)
{
    KIT_ASSERT_MAIN_THREAD();
    // The timer is made on first use and kept, so there is a single timeout that clears the text.
    if (!typeAheadTimer_) {
        typeAheadTimer_ = std::make_unique<QTimer>();
        typeAheadTimer_->setSingleShot(true);
        QObject::connect(typeAheadTimer_.get(), &QTimer::timeout, typeAheadTimer_.get(),
                         [this] { typeAheadString_.clear(); });
    }
    // Starting a running timer begins the wait anew, so the delay counts from the last key. The
    // delay is computed each time, so a changed default applies from the next key on.
    typeAheadTimer_->start(int(std::lround(typeAheadDelay() * 1000)));
    typeAheadString_ += text;
    if (!multiplexing_)
        return;
    const kit::Array arranged = multiplexing_->arrangedObjects();
    // The search starts at the top each time, not after the current selection: "a" followed in
    // time by "p" looks for the first name beginning with "ap".
    for (std::size_t i = 0; i < arranged.size(); ++i) {
        const QString name = kit::valueForKeyPath(arranged[i], u"instrument.name").toString();
        if (!name.startsWith(typeAheadString_, Qt::CaseInsensitive))
            continue;
        multiplexing_->setSelectionIndexes(kit::IndexSet(i));
        // The grid is bound to the controller only between willActivate() and willDeactivate(), so
        // its selection is also set directly.
        if (grid_) {
            grid_->setSelectionIndexes(kit::IndexSet(i));
            grid_->scrollToItemAtIndexVisible(i);
        }
        return;
    }
}

// ---- Drops ----

kit::Ref<RVSourceListItemProtocol> RVInstrumentGridViewController::dropTarget() const
{
    // The represented object may be a source-list item itself or a managed object that has one. An
    // empty value fails both casts, as casting null gives null, and the drop callbacks then refuse
    // the drop.
    const kit::Value object = representedObject();
    if (auto *item = dynamic_cast<RVSourceListItemProtocol *>(object.toObject()))
        return kit::Ref<RVSourceListItemProtocol>(item);
    if (auto *managed = dynamic_cast<kit::ManagedObject *>(object.toObject()))
        return RVSourceListItemForObject(managed);
    return {};
}

void RVInstrumentGridViewController::takeFirstResponder()
{
    if (grid_)
        grid_->setFocus(Qt::OtherFocusReason);
}

// Scrolls to the selected item and takes the focus; without a selection it only takes the focus.
void RVInstrumentGridViewController::revealSelection()
{
    if (!grid_ || !multiplexing_)
        return;
    const long long index = multiplexing_->selectionIndex();
    // The sign has to be tested before the cast, because -1 would become a huge std::size_t.
    if (index >= 0)
        grid_->scrollToItemAtIndexVisible(static_cast<std::size_t>(index));
    takeFirstResponder();
}

void RVInstrumentGridViewController::willActivate()
{
    RVInstrumentListContentViewController::willActivate();
    view();
    if (!multiplexing_)
        return;
    // Filling the grid on activation should not animate. The two settings are remembered and put
    // back as they were instead of being simply turned on.
    const bool frame = grid_->animatesOnFrameChange(), content = grid_->animatesOnContentChange();
    grid_->setAnimatesOnFrameChange(false);
    grid_->setAnimatesOnContentChange(false);
    // The content is bound before the selection, since new content empties the grid's selection.
    kit::bind(grid_.data(), u"content", multiplexing_.get(), u"arrangedObjects");
    kit::bind(grid_.data(), u"selectionIndexes", multiplexing_.get(), u"selectionIndexes");
    // New content empties the grid's selection while the controller keeps its own (the same
    // indexes announce no change): the grid takes the controller's again after each new content.
    arrangedObservation_ = multiplexing_->observe(u"arrangedObjects", kit::ObservingNew, [this](const kit::Change &) {
        if (grid_ && multiplexing_)
            grid_->setSelectionIndexes(multiplexing_->selectionIndexes());
    });
    grid_->setAnimatesOnFrameChange(frame);
    grid_->setAnimatesOnContentChange(content);
}

void RVInstrumentGridViewController::willDeactivate()
{
    RVInstrumentListContentViewController::willDeactivate();
    if (!grid_)
        return;
    // The observation and the bindings end before the grid is emptied, so that clearing its
    // selection and content leaves the controller's own untouched.
    arrangedObservation_.invalidate();
    kit::unbind(grid_.data(), u"content");
    kit::unbind(grid_.data(), u"selectionIndexes");
    grid_->setSelectionIndexes(kit::IndexSet());
    grid_->setContent(kit::Value());
}

// While a configuration is waiting it is returned as it was given, so saving before the view was
// loaded keeps its scroll position.
kit::Dictionary RVInstrumentGridViewController::configuration() const
{
    if (pendingConfiguration_)
        return *pendingConfiguration_;
    kit::Dictionary configuration;
    configuration.insert(kit::Value("scale"), kit::Value(scale_));
    configuration.insert(kit::Value("RangeInMonths"), kit::Value(rangeInMonths_));
    if (grid_) {
        const QRectF visible = grid_->visibleRect();
        configuration.insert(kit::Value("ScrollPointX"), kit::Value(visible.x()));
        configuration.insert(kit::Value("ScrollPointY"), kit::Value(visible.y()));
    }
    return configuration;
}

void RVInstrumentGridViewController::setConfiguration(const std::optional<kit::Dictionary> &configuration)
{
    KIT_ASSERT_MAIN_THREAD();
    // None at all: the defaults (scale 0, the current year); a dictionary sets only the keys it has.
    const kit::Dictionary given = configuration.value_or(
        kit::Dictionary{{kit::Value("scale"), kit::Value(0.0)}, {kit::Value("RangeInMonths"), kit::Value(0)}});
    // The scroll position cannot be applied without a grid. A second configuration given before
    // loading replaces the first as a whole; their keys are not merged.
    if (!grid_) {
        pendingConfiguration_ = given;
        return;
    }
    applyConfiguration(given);
}

// Takes the scale and the period independently of each other; one that is missing or not a number
// leaves the current value. The scroll point needs both coordinates, and finite ones, because
// casting NaN or infinity to int is undefined.
void RVInstrumentGridViewController::applyConfiguration(const kit::Dictionary &configuration)
{
    if (const kit::Value &scale = configuration.value(kit::Value("scale")); scale.isNumber())
        setScale(scale.toDouble());
    if (const kit::Value &range = configuration.value(kit::Value("RangeInMonths")); range.isNumber())
        setRangeInMonths(range.toInt());
    const kit::Value &x = configuration.value(kit::Value("ScrollPointX"));
    const kit::Value &y = configuration.value(kit::Value("ScrollPointY"));
    if (x.isNumber() && y.isNumber() && std::isfinite(x.toDouble()) && std::isfinite(y.toDouble())) {
        QPointer<RVGridView> grid = grid_;
        const QPoint point(static_cast<int>(x.toDouble()), static_cast<int>(y.toDouble()));
        // A scroll bar clamps a value to its present range: 500 becomes 0 while the maximum is
        // still 0. Scrolling from the run loop gives the layout time to size the grid first. The
        // grid may be gone by then, hence the QPointer.
        RVRunOnRunLoop([grid, point] {
            if (!grid)
                return;
            if (QAbstractScrollArea *area = grid->enclosingScrollView()) {
                area->horizontalScrollBar()->setValue(point.x());
                area->verticalScrollBar()->setValue(point.y());
            }
        });
    }
}
