/*
 * Maps between Qt's top-left widget coordinates and user spaces whose y axis may point up. Frames
 * are not stored: they are computed from the widget's geometry and the parent's current height,
 * through one mirroring helper that serves both directions. Painting and autoresizing use the same
 * mapping, and flags for plain widgets live in dynamic properties. The fitting functions build on
 * the frame functions, so a resized widget keeps its origin in the parent's user space.
 */
#include "View.h"

#include "GraphicsContext.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>

#include <cmath>

namespace kit {

namespace {

// Dynamic property names, which let any QWidget carry these settings. A widget that was never
// given one reads as false or 0.
constexpr const char *kFlippedProperty = "kit.flipped";
constexpr const char *kAutoresizingProperty = "kit.autoresizingMask";

QRect roundedRect(const QRectF &r)
{
    const int left = int(std::lround(r.left()));
    const int top = int(std::lround(r.top()));
    const int right = int(std::lround(r.right()));
    const int bottom = int(std::lround(r.bottom()));
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

QRectF frameIn(const QRectF &geometry, bool parentFlipped, double parentHeight)
{
    if (parentFlipped)
        return geometry;
    // With a parent 100 high, y = 10 and height 30 give 100 - 10 - 30 = 60, and 60 gives 10 again.
    return QRectF(geometry.x(), parentHeight - geometry.y() - geometry.height(), geometry.width(), geometry.height());
}

QRectF geometryFrom(const QRectF &frame, bool parentFlipped, double parentHeight)
{
    // The same mirror both ways.
    return frameIn(frame, parentFlipped, parentHeight);
}

// One axis of the platform's autoresizing: the change of the superview's size is
// shared evenly by the flexible parts (the margin before, the size, the margin
// after).
void resizeAxis(double &origin, double &length, double delta, bool minFlexible, bool sizeFlexible, bool maxFlexible)
{
    // With delta 30 and a flexible near margin and size, each takes 15: the origin and the length
    // both grow by 15 and the far margin stays. A flexible far margin only takes its share; it has
    // no variable of its own. With no flexible part, returning early also avoids dividing by zero.
    const int parts = int(minFlexible) + int(sizeFlexible) + int(maxFlexible);
    if (parts == 0 || delta == 0)
        return;
    const double share = delta / parts;
    if (minFlexible)
        origin += share;
    if (sizeFlexible)
        length = std::max(0.0, length + share);
}

} // namespace

View::View(QWidget *parent) : QWidget(parent) { }

// Only the parent's flip state and height matter for the frame, so this view's own isFlipped()
// override is not needed during construction.
View::View(const QRectF &f, QWidget *parent) : QWidget(parent) { setFrame(this, f); }

QRectF View::bounds() const { return QRectF(0, 0, width(), height()); }

QPointF View::widgetPointFromUser(const QPointF &point) const
{
    return isFlipped() ? point : QPointF(point.x(), height() - point.y());
}

// Mirroring is its own inverse, so the same function serves both directions.
QPointF View::userPointFromWidget(const QPointF &point) const { return widgetPointFromUser(point); }

QRectF View::widgetRectFromUser(const QRectF &rect) const
{
    // A rectangle with negative width or height is made positive first, since the mirror subtracts
    // the height to find the new top edge.
    const QRectF r = rect.normalized();
    return isFlipped() ? r : QRectF(r.x(), height() - r.y() - r.height(), r.width(), r.height());
}

QRectF View::userRectFromWidget(const QRectF &rect) const { return widgetRectFromUser(rect); }

void View::drawRect(GraphicsContext &, const QRectF &) { }

void View::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    GraphicsContext context(&painter, QSizeF(size()), isFlipped());
    drawRect(context, userRectFromWidget(QRectF(event->rect())));
}

void View::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSize old = event->oldSize();
    // The first resize has no valid old size, so there is no change to share out.
    if (!old.isValid() || layout())
        return;
    const double dw = event->size().width() - old.width();
    const double dh = event->size().height() - old.height();
    const bool flipped = isFlipped();
    for (QObject *object : children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (!child || child->isWindow())
            continue;
        // Children still have the geometry that matched the old height, so frames are read with
        // the old height and written back with the new one. In an unflipped view growing from 100
        // to 120, a fixed child at widget y = 60, 30 high, has frame y = 10 and moves to 120 - 10
        // - 30 = 80, keeping its distance from the bottom.
        QRectF f = frameIn(QRectF(child->geometry()), flipped, old.height());
        const unsigned mask = autoresizingMask(child);
        double x = f.x(), y = f.y(), w = f.width(), h = f.height();
        resizeAxis(x, w, dw, mask & ViewMinXMargin, mask & ViewWidthSizable, mask & ViewMaxXMargin);
        resizeAxis(y, h, dh, mask & ViewMinYMargin, mask & ViewHeightSizable, mask & ViewMaxYMargin);
        child->setGeometry(roundedRect(geometryFrom(QRectF(x, y, w, h), flipped, event->size().height())));
    }
}

bool isFlipped(const QWidget *widget)
{
    if (!widget)
        return false;
    // A View's own answer comes first, so the property set by setFlipped() has no effect on it.
    if (const auto *view = qobject_cast<const View *>(widget))
        return view->isFlipped();
    return widget->property(kFlippedProperty).toBool();
}

void setFlipped(QWidget *widget, bool flipped)
{
    if (widget)
        widget->setProperty(kFlippedProperty, flipped);
}

// The widget must not be null. In an unflipped parent the result depends on the parent's current
// height, so it changes when the parent is resized.
QRectF frame(const QWidget *widget)
{
    const QRectF geometry(widget->geometry());
    const QWidget *parent = widget->parentWidget();
    if (!parent || widget->isWindow())
        return geometry;
    return frameIn(geometry, isFlipped(parent), parent->height());
}

void setFrame(QWidget *widget, const QRectF &f)
{
    const QWidget *parent = widget->parentWidget();
    const QRectF r = f.normalized();
    if (!parent || widget->isWindow()) {
        widget->setGeometry(roundedRect(r));
        return;
    }
    // Geometry is in whole pixels, so frame() can afterwards differ slightly from the fractional
    // frame given here.
    widget->setGeometry(roundedRect(geometryFrom(r, isFlipped(parent), parent->height())));
}

void setFrameOrigin(QWidget *widget, const QPointF &origin) { setFrame(widget, QRectF(origin, frame(widget).size())); }

// topLeft() is simply the smallest x and y, which in an unflipped parent is the bottom-left
// corner.
void setFrameSize(QWidget *widget, const QSizeF &size) { setFrame(widget, QRectF(frame(widget).topLeft(), size)); }

unsigned autoresizingMask(const QWidget *widget)
{
    return widget ? widget->property(kAutoresizingProperty).toUInt() : 0u;
}

void setAutoresizingMask(QWidget *widget, unsigned mask)
{
    if (widget)
        widget->setProperty(kAutoresizingProperty, mask);
}

std::optional<QSizeF> fittingSize(const QWidget *widget)
{
    if (!widget)
        return std::nullopt;
    if (const auto *view = qobject_cast<const View *>(widget))
        return view->canSizeToFit() ? std::optional<QSizeF>(view->fittingSize()) : std::nullopt;
    // QLineEdit's size hint does not follow its text, so the width is measured here, using the
    // placeholder when the field is empty. An advance of 50.2 with no margins and a frame width of
    // 1 gives 51 + 2 + 4 = 57. The height still comes from the hint.
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget)) {
        const QFontMetricsF metrics(edit->font());
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        const QMargins margins = edit->textMargins();
        const int frame =
            edit->hasFrame() ? 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) : 0;
        const double width = std::ceil(metrics.horizontalAdvance(text)) + margins.left() + margins.right() + frame + 4;
        return QSizeF(width, edit->sizeHint().height());
    }
    if (qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget) ||
        qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
        qobject_cast<const QAbstractSlider *>(widget) || qobject_cast<const QProgressBar *>(widget))
        return QSizeF(widget->sizeHint());
    return std::nullopt;
}

bool sizeToFit(QWidget *widget)
{
    // A null widget has no fitting size either, so it returns false before the frame functions
    // touch it.
    const std::optional<QSizeF> size = fittingSize(widget);
    if (!size)
        return false;
    setFrameSize(widget, *size);
    return true;
}

void centerWindow(QWidget *window)
{
    if (!window)
        return;
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The size includes the window's decorations, matching move(), which places the outer frame.
    const QSize size = window->frameGeometry().size();
    const int x = available.x() + (available.width() - size.width()) / 2;
    // With 1000 available and a window 700 high, 300 / 3 = 100 is left above it. A window taller
    // than the screen starts at the top of the available area.
    const int y = available.y() + std::max(0, (available.height() - size.height()) / 3);
    window->move(x, y);
}

} // namespace kit
