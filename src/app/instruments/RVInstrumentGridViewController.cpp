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

KIT_CLASS(RVInstrumentGridViewController, RVInstrumentListContentViewController) {}

namespace {

const QString kInitialKeyRepeatKey = QStringLiteral("InitialKeyRepeat");

// The period segments: label, tool tip and number of months (the segment's tag).
struct RangeSegment
{
    const char *label;
    const char *toolTip;
    int months;
};
constexpr RangeSegment kRangeSegments[] = {
    {"1M", "1 Month", 1},  {"3M", "3 Months", 3}, {"6M", "6 Months", 6},  {"YTD", "Year to Date", 0},
    {"1Y", "1 Year", 12},  {"2Y", "2 Years", 24}, {"5Y", "5 Years", 60}, {"All", "All History", -1},
};

} // namespace

// Key presses in the grid: text goes to type-ahead before the grid sees it.
class RVInstrumentGridViewController::KeyFilter : public QObject
{
public:
    explicit KeyFilter(RVInstrumentGridViewController *controller) : x_controller(controller) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        if (!isTypeAheadKey(*key))
            return false;
        x_controller->insertText(key->text());
        key->accept();
        return true;
    }

private:
    RVInstrumentGridViewController *x_controller;
};

// ---- RVInstrumentGridViewController ----

RVInstrumentGridViewController::RVInstrumentGridViewController()
{
    static const bool registered = [] {
        kit::UserDefaults::standard().registerDefaults(kit::Dictionary{{kit::Value(kInitialKeyRepeatKey), kit::Value(qint64(30))}});
        return true;
    }();
    (void)registered;
}

RVInstrumentGridViewController::~RVInstrumentGridViewController() = default;

void RVInstrumentGridViewController::setMultiplexingSecuritiesArrayController(RVMultiplexingArrayController *controller)
{
    KIT_ASSERT_MAIN_THREAD();
    x_multiplexing = kit::Ref<RVMultiplexingArrayController>(controller);
}

RVGridView *RVInstrumentGridViewController::gridView()
{
    view();
    return x_grid;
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
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    x_grid = new RVGridView;
    x_grid->setObjectName(QStringLiteral("instrumentGridView"));
    x_grid->setAccessibleName(kit::localized("Instruments"));
    x_grid->registerForDraggedTypes({RVSourceListPasteboard::mimeTypeForDataType(RVInstrumentDataType)});
    x_grid->setDoubleAction(QStringLiteral("openFirstBookmark:"));
    x_grid->setItemPrototype(new RVInstrumentGridItem);
    x_grid->setAllowsMultipleSelection(true);
    x_grid->setMaxHorizontalSpacing(30);
    x_grid->setLeftMargin(10);
    x_grid->setRightMargin(10);
    x_grid->setTopMargin(10);
    x_grid->setBottomMargin(10);
    x_grid->setAnimatesOnFrameChange(true);
    x_grid->setAnimatesOnItemResize(true);
    x_grid->setAnimatesOnContentChange(true);
    x_keyFilter = std::make_unique<KeyFilter>(this);
    x_grid->installEventFilter(x_keyFilter.get());

    didCreateGridViewItem = [this](RVGridView *, RVGridViewItem *item) {
        if (auto *gridItem = qobject_cast<RVInstrumentGridItem *>(item))
            gridItem->setRangeInMonths(x_rangeInMonths);
    };
    validateDrop = [this](RVGridView *, QDropEvent *event, int *, int *) {
        const kit::Ref<RVSourceListItemProtocol> target = dropTarget();
        return target && event->mimeData() ? target->validateDrop(*event->mimeData()) : Qt::IgnoreAction;
    };
    acceptDrop = [this](RVGridView *grid, QDropEvent *event, int, int) {
        const kit::Ref<RVSourceListItemProtocol> target = dropTarget();
        return target && event->mimeData() && target->acceptDrop(*event->mimeData(), grid->window());
    };
    menuForEvent = [this](RVGridView *, QMouseEvent *) -> QMenu * {
        RVContentViewController *parent = parentContentViewController();
        return parent ? parent->contextMenu() : nullptr;
    };
    canDragItemsAtIndexes = [](RVGridView *, const kit::IndexSet &, QMouseEvent *) { return true; };
    writeItemsAtIndexes = [this](RVGridView *, const kit::IndexSet &indexes, QMimeData *data) {
        if (!x_multiplexing)
            return false;
        const kit::Array arranged = x_multiplexing->arrangedObjects();
        kit::Array objects;
        for (std::size_t index : indexes.toVector())
            if (index < arranged.size())
                objects.push_back(arranged[index]);
        const QStringList uris = RVInstrumentURIsOfObjects(objects);
        if (uris.isEmpty())
            return false;
        std::unique_ptr<QMimeData> written(RVInstrumentMimeData(uris));
        for (const QString &format : written->formats())
            data->setData(format, written->data(format));
        return true;
    };
    x_grid->setDelegate(this);
    area->setWidget(x_grid);
    rootLayout->addWidget(makeControlsBar());
    rootLayout->addWidget(area, 1);
    setScale(x_scale);
    setRangeInMonths(x_rangeInMonths);
    if (x_pendingConfiguration) {
        const kit::Dictionary pending = *x_pendingConfiguration;
        x_pendingConfiguration.reset();
        applyConfiguration(pending);
    }
    return root;
}

QWidget *RVInstrumentGridViewController::makeControlsBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("gridControlsBar"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);

    x_rangeControl = new RVSegmentedControl(bar);
    x_rangeControl->setObjectName(QStringLiteral("rangeSelectionSegmentedControl"));
    x_rangeControl->setAccessibleName(kit::localized("Chart period"));
    x_rangeControl->setSegmentCount(int(std::size(kRangeSegments)));
    for (int i = 0; i < int(std::size(kRangeSegments)); ++i) {
        x_rangeControl->setLabel(kit::localized(QString::fromLatin1(kRangeSegments[i].label)), i);
        x_rangeControl->setToolTip(kit::localized(QString::fromLatin1(kRangeSegments[i].toolTip)), i);
        x_rangeControl->setTag(kRangeSegments[i].months, i);
    }
    QObject::connect(x_rangeControl, &kit::SegmentedControl::activated, x_rangeControl,
                     [this](int) { rangeSegmentedControlClicked(); });
    layout->addWidget(x_rangeControl);
    layout->addStretch(1);

    auto scaleButton = [bar](const QString &name, const QString &text, const QString &accessible) {
        auto *button = new QToolButton(bar);
        button->setObjectName(name);
        button->setText(text);
        button->setAccessibleName(accessible);
        button->setToolTip(accessible);
        button->setAutoRaise(true);
        return button;
    };
    QToolButton *smallest = scaleButton(QStringLiteral("scaleToMinButton"), QStringLiteral("\u25AB"),
                                        kit::localized("Smallest Items"));
    QToolButton *largest = scaleButton(QStringLiteral("scaleToMaxButton"), QStringLiteral("\u25A0"),
                                       kit::localized("Largest Items"));
    x_scaleSlider = new RVSlider(Qt::Horizontal, bar);
    x_scaleSlider->setObjectName(QStringLiteral("scaleSlider"));
    x_scaleSlider->setAccessibleName(kit::localized("Item size"));
    x_scaleSlider->setRange(0, 100);
    x_scaleSlider->setFixedWidth(120);
    QObject::connect(x_scaleSlider, &QSlider::valueChanged, x_scaleSlider, [this](int value) { setScale(value / 100.0); });
    QObject::connect(smallest, &QToolButton::clicked, smallest, [this] { scaleToMin(); });
    QObject::connect(largest, &QToolButton::clicked, largest, [this] { scaleToMax(); });
    layout->addWidget(smallest);
    layout->addWidget(x_scaleSlider);
    layout->addWidget(largest);
    const QVector<QRectF> frames = x_rangeControl->segmentFrames();
    const double segmentsWidth = frames.isEmpty() ? 0.0 : frames.back().right();
    x_rangeControl->setFixedSize(std::max(int(std::ceil(segmentsWidth)) + 2, x_rangeControl->sizeHint().width()),
                                 RVSegmentedControl::kHeight);
    bar->setFixedHeight(std::max(bar->sizeHint().height(), RVSegmentedControl::kHeight + 8));
    return bar;
}

void RVInstrumentGridViewController::syncControls()
{
    if (x_scaleSlider) {
        const QSignalBlocker blocker(x_scaleSlider);
        x_scaleSlider->setValue(int(std::lround(x_scale * 100)));
    }
    if (x_rangeControl) {
        int selected = -1;
        for (int i = 0; i < x_rangeControl->segmentCount(); ++i)
            if (x_rangeControl->tagForSegment(i) == x_rangeInMonths)
                selected = i;
        x_rangeControl->setSelectedSegment(selected);
    }
}

RVSegmentedControl *RVInstrumentGridViewController::rangeSelectionSegmentedControl()
{
    view();
    return x_rangeControl;
}

QSlider *RVInstrumentGridViewController::scaleSlider()
{
    view();
    return x_scaleSlider;
}

void RVInstrumentGridViewController::setScale(double scale)
{
    KIT_ASSERT_MAIN_THREAD();
    x_scale = std::isfinite(scale) ? std::clamp(scale, 0.0, 1.0) : 0.0;
    syncControls();
    if (!x_grid)
        return;
    const double k = 2 * x_scale + 1;
    x_grid->setItemSize(QSizeF(180 * k, 120 * k + 40));
}

void RVInstrumentGridViewController::setRangeInMonths(int months)
{
    KIT_ASSERT_MAIN_THREAD();
    x_rangeInMonths = std::max(-1, months);
    if (x_grid)
        for (RVGridViewItem *item : x_grid->items())
            if (auto *gridItem = qobject_cast<RVInstrumentGridItem *>(item))
                gridItem->setRangeInMonths(x_rangeInMonths);
    syncControls();
}

void RVInstrumentGridViewController::rangeSegmentedControlClicked()
{
    if (!x_rangeControl)
        return;
    const int segment = x_rangeControl->selectedSegment();
    if (segment >= 0)
        setRangeInMonths(x_rangeControl->tagForSegment(segment));
}

// ---- Type-ahead ----

bool RVInstrumentGridViewController::isTypeAheadKey(const QKeyEvent &event)
{
    // Shortcuts, navigation and function keys go to the grid and the responder chain.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const int key = event.key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key >= Qt::Key_Escape)
        return false;
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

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
    if (!x_typeAheadTimer) {
        x_typeAheadTimer = std::make_unique<QTimer>();
        x_typeAheadTimer->setSingleShot(true);
        QObject::connect(x_typeAheadTimer.get(), &QTimer::timeout, x_typeAheadTimer.get(), [this] { x_typeAheadString.clear(); });
    }
    x_typeAheadTimer->start(int(std::lround(typeAheadDelay() * 1000)));
    x_typeAheadString += text;
    if (!x_multiplexing)
        return;
    const kit::Array arranged = x_multiplexing->arrangedObjects();
    for (std::size_t i = 0; i < arranged.size(); ++i) {
        const QString name = kit::valueForKeyPath(arranged[i], u"instrument.name").toString();
        if (!name.startsWith(x_typeAheadString, Qt::CaseInsensitive))
            continue;
        x_multiplexing->setSelectionIndexes(kit::IndexSet(i));
        if (x_grid) {
            x_grid->setSelectionIndexes(kit::IndexSet(i));
            x_grid->scrollToItemAtIndexVisible(i);
        }
        return;
    }
}

// ---- Drops ----

kit::Ref<RVSourceListItemProtocol> RVInstrumentGridViewController::dropTarget() const
{
    const kit::Value object = representedObject();
    if (auto *item = dynamic_cast<RVSourceListItemProtocol *>(object.toObject()))
        return kit::Ref<RVSourceListItemProtocol>(item);
    if (auto *managed = dynamic_cast<kit::ManagedObject *>(object.toObject()))
        return RVSourceListItemForObject(managed);
    return {};
}

void RVInstrumentGridViewController::takeFirstResponder()
{
    if (x_grid)
        x_grid->setFocus(Qt::OtherFocusReason);
}

void RVInstrumentGridViewController::revealSelection()
{
    if (!x_grid || !x_multiplexing)
        return;
    const long long index = x_multiplexing->selectionIndex();
    if (index >= 0)
        x_grid->scrollToItemAtIndexVisible(static_cast<std::size_t>(index));
    takeFirstResponder();
}

void RVInstrumentGridViewController::willActivate()
{
    RVInstrumentListContentViewController::willActivate();
    view();
    if (!x_multiplexing)
        return;
    const bool frame = x_grid->animatesOnFrameChange(), content = x_grid->animatesOnContentChange();
    x_grid->setAnimatesOnFrameChange(false);
    x_grid->setAnimatesOnContentChange(false);
    kit::bind(x_grid.data(), u"content", x_multiplexing.get(), u"arrangedObjects");
    kit::bind(x_grid.data(), u"selectionIndexes", x_multiplexing.get(), u"selectionIndexes");
    // New content empties the grid's selection while the controller keeps its own (the same
    // indexes announce no change): the grid takes the controller's again after each new content.
    x_arrangedObservation = x_multiplexing->observe(u"arrangedObjects", kit::ObservingNew, [this](const kit::Change &) {
        if (x_grid && x_multiplexing)
            x_grid->setSelectionIndexes(x_multiplexing->selectionIndexes());
    });
    x_grid->setAnimatesOnFrameChange(frame);
    x_grid->setAnimatesOnContentChange(content);
}

void RVInstrumentGridViewController::willDeactivate()
{
    RVInstrumentListContentViewController::willDeactivate();
    if (!x_grid)
        return;
    x_arrangedObservation.invalidate();
    kit::unbind(x_grid.data(), u"content");
    kit::unbind(x_grid.data(), u"selectionIndexes");
    x_grid->setSelectionIndexes(kit::IndexSet());
    x_grid->setContent(kit::Value());
}

kit::Dictionary RVInstrumentGridViewController::configuration() const
{
    if (x_pendingConfiguration)
        return *x_pendingConfiguration;
    kit::Dictionary configuration;
    configuration.insert(kit::Value("scale"), kit::Value(x_scale));
    configuration.insert(kit::Value("RangeInMonths"), kit::Value(x_rangeInMonths));
    if (x_grid) {
        const QRectF visible = x_grid->visibleRect();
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
    if (!x_grid) {
        x_pendingConfiguration = given;
        return;
    }
    applyConfiguration(given);
}

void RVInstrumentGridViewController::applyConfiguration(const kit::Dictionary &configuration)
{
    if (const kit::Value &scale = configuration.value(kit::Value("scale")); scale.isNumber())
        setScale(scale.toDouble());
    if (const kit::Value &range = configuration.value(kit::Value("RangeInMonths")); range.isNumber())
        setRangeInMonths(range.toInt());
    const kit::Value &x = configuration.value(kit::Value("ScrollPointX"));
    const kit::Value &y = configuration.value(kit::Value("ScrollPointY"));
    if (x.isNumber() && y.isNumber() && std::isfinite(x.toDouble()) && std::isfinite(y.toDouble())) {
        QPointer<RVGridView> grid = x_grid;
        const QPoint point(static_cast<int>(x.toDouble()), static_cast<int>(y.toDouble()));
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
