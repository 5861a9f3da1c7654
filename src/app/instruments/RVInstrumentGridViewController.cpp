#include "RVInstrumentGridViewController.h"

#include "RVInstrumentPasteboard.h"
#include "RVMultiplexingArrayController.h"

#include "RVBlockUtils.h"
#include "RVFormatterController.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"
#include "kit/ui/Binding.h"

#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

KIT_CLASS(RVInstrumentGridViewController, RVInstrumentListContentViewController) {}

// ---- RVInstrumentGridBorderView ----

void RVInstrumentGridBorderView::setSelected(bool selected)
{
    if (selected == x_isSelected)
        return;
    x_isSelected = selected;
    update();
}

void RVInstrumentGridBorderView::paintEvent(QPaintEvent *)
{
    if (!x_isSelected)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QWidget *grid = parentWidget(); // the grid view holds the items' views
    QColor colour(Qt::gray);
    if (isActiveWindow())
        colour = grid && grid->hasFocus() ? palette().color(QPalette::Active, QPalette::Highlight) : QColor(113, 130, 172);
    const QRectF frame = QRectF(rect()).adjusted(4, 2, -8, -2);
    QPen pen(colour, 4);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 2, 2);
}

// ---- RVInstrumentGridItem ----

RVInstrumentGridItem::RVInstrumentGridItem()
    : RVGridViewItem([](RVGridViewItem &item) { return static_cast<RVInstrumentGridItem &>(item).buildView(); })
{
}

RVInstrumentGridItem::~RVInstrumentGridItem() = default;

RVGridViewItem *RVInstrumentGridItem::copy() const
{
    return new RVInstrumentGridItem;
}

QWidget *RVInstrumentGridItem::buildView()
{
    auto *view = new RVInstrumentGridBorderView;
    view->setObjectName(QStringLiteral("RVInstrumentGridItem"));
    view->setSelected(isSelected());
    x_borderView = view;
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(12, 8, 14, 8);
    layout->setSpacing(2);
    x_nameLabel = new QLabel(view);
    x_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    QFont bold = x_nameLabel->font();
    bold.setBold(true);
    x_nameLabel->setFont(bold);
    x_symbolLabel = new QLabel(view);
    x_symbolLabel->setObjectName(QStringLiteral("symbolLabel"));
    x_quoteLabel = new QLabel(view);
    x_quoteLabel->setObjectName(QStringLiteral("quoteLabel"));
    for (QLabel *label : {x_nameLabel.data(), x_symbolLabel.data(), x_quoteLabel.data()}) {
        label->setTextFormat(Qt::PlainText);
        label->setMinimumWidth(0);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(label);
    }
    layout->addStretch(1);
    refresh();
    return view;
}

void RVInstrumentGridItem::setRepresentedObject(const kit::Value &object)
{
    KIT_ASSERT_MAIN_THREAD();
    RVGridViewItem::setRepresentedObject(object);
    // Copies of the prototype get their object after they were made: observe the one they have now.
    x_observations.clear();
    if (const kit::Object *observed = object.toObject()) {
        for (const char16_t *keyPath : {u"instrument.currentQuote.price", u"instrument.currentQuote.close",
                                        u"instrument.currentQuote.change", u"instrument.name", u"instrument.symbol"})
            x_observations.push_back(observed->observe(keyPath, kit::ObservingNew, [this](const kit::Change &) { refresh(); }));
    }
    refresh();
}

void RVInstrumentGridItem::setSelected(bool selected)
{
    RVGridViewItem::setSelected(selected);
    if (x_borderView)
        x_borderView->setSelected(selected);
}

QString RVInstrumentGridItem::quoteString() const
{
    const kit::Value &object = representedObject();
    if (!object.toObject())
        return {};
    const kit::Value quote = kit::valueForKeyPath(object, u"instrument.currentQuote");
    if (!quote.toObject())
        return {};
    const RVFormatterController &formatters = RVFormatterController::sharedInstance();
    auto text = [](const std::shared_ptr<kit::NumberFormatter> &formatter, const kit::Value &value) {
        return formatter ? formatter->stringForObjectValue(value).value_or(QString()) : value.toString();
    };
    return text(formatters.priceFormatter(), kit::valueForKey(quote, u"price")) + u' ' +
           text(formatters.priceFormatter(), kit::valueForKey(quote, u"change")) + u' ' +
           text(formatters.percentFormatter(), kit::valueForKey(quote, u"changePercent"));
}

void RVInstrumentGridItem::refresh()
{
    if (!x_nameLabel)
        return;
    const kit::Value &object = representedObject();
    const bool hasObject = object.toObject() != nullptr;
    x_nameLabel->setText(hasObject ? kit::valueForKeyPath(object, u"instrument.name").toString() : QString());
    x_symbolLabel->setText(hasObject ? kit::valueForKeyPath(object, u"instrument.symbol").toString() : QString());
    x_quoteLabel->setText(quoteString());
}

// ---- RVInstrumentGridViewController ----

RVInstrumentGridViewController::RVInstrumentGridViewController() = default;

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
    auto *area = new QScrollArea;
    area->setObjectName(QStringLiteral("RVInstrumentGridView"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    x_grid = new RVGridView;
    x_grid->setObjectName(QStringLiteral("instrumentGridView"));
    x_grid->setAccessibleName(kit::localized("Instruments"));
    x_grid->registerForDraggedTypes({RVInstrumentDataType});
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
    setScale(x_scale);
    if (x_pendingConfiguration) {
        const kit::Dictionary pending = *x_pendingConfiguration;
        x_pendingConfiguration.reset();
        applyConfiguration(pending);
    }
    return area;
}

void RVInstrumentGridViewController::setScale(double scale)
{
    KIT_ASSERT_MAIN_THREAD();
    x_scale = std::isfinite(scale) ? std::clamp(scale, 0.0, 1.0) : 0.0;
    if (!x_grid)
        return;
    const double k = 2 * x_scale + 1;
    x_grid->setItemSize(QSizeF(180 * k, 120 * k + 40));
}

void RVInstrumentGridViewController::setRangeInMonths(int months)
{
    KIT_ASSERT_MAIN_THREAD();
    x_rangeInMonths = std::max(-1, months);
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
