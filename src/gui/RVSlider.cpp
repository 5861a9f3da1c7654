/*
 * Draws a slider by hand and turns mouse positions into its values. knobCentreFor maps a position
 * to a coordinate and valueForPoint maps a point back; both use the same travel (length less one
 * knob) and the same reversal test, so they must change together. Painting reads the position
 * through knobRect, while a press or drag goes through valueForPoint into QSlider's position and
 * then repaints. A press handled here sets tracking_ and the cell's pressed state together, and
 * the left button's release clears both.
 */
#include "RVSlider.h"

#include "kit/ui/BezierPath.h"
#include "kit/ui/Gradient.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/View.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QColor white255(double n, double alpha = 1.0) { return kit::whiteColor(n / 255.0, alpha); }

constexpr double kBarThickness = 5.0;

} // namespace

RVSliderCell::KnobColors RVSliderCell::knobColors(bool pressed)
{
    if (pressed)
        return {white255(149), white255(80), white255(178), white255(88), kit::whiteColor(1.0, 0.6)};
    return {white255(189, 0.9), white255(90, 0.9), white255(218), white255(138), kit::whiteColor(1.0, 0.9)};
}

void RVSliderCell::drawKnob(kit::GraphicsContext &context, const QRectF &k) const
{
    const KnobColors c = knobColors(isPressed_);
    // For the 21-point knob the outer oval is 17 points across and the inner one 15, which leaves
    // a 1-point rim between them. The 2-point margin gives the shadow room.
    const QRectF outer = k.adjusted(2.0, 2.0, -2.0, -2.0);
    const QRectF inner = k.adjusted(3.0, 3.0, -3.0, -3.0);
    const kit::BezierPath outerOval = kit::BezierPath::ovalInRect(outer);
    const kit::BezierPath innerOval = kit::BezierPath::ovalInRect(inner);

    // The saved state confines the shadow to this white oval; without the restore the gradients
    // and the arc would cast it too. The white shows through the unpressed colours, whose rim has
    // an alpha of 0.9.
    context.saveGState();
    context.setShadow(QSizeF(0.0, -1.0), 1.0, kit::whiteColor(0.0, 0.7));
    context.setFillColor(Qt::white);
    outerOval.fill(context);
    context.restoreGState();

    // Gradients at 90 degrees: the first colour at the top edge.
    context.drawLinearGradient(kit::Gradient(c.outerFirst, c.outerLast), outerOval.path(), 90.0);
    context.drawLinearGradient(kit::Gradient(c.innerFirst, c.innerLast), innerOval.path(), 90.0);

    // A highlight along the upper edge of the inner oval: in the flipped view
    // the angles from −165 to −15 degrees run over the top.
    kit::BezierPath arc;
    const QPointF centre = k.center();
    // The radius of the inner oval: (21 − 6) / 2 = 7.5, so the highlight lies on its edge.
    const double radius = (k.height() - 6.0) / 2.0;
    arc.appendArc(centre, radius, -165.0, -15.0);
    arc.setLineWidth(1.0);
    context.setStrokeColor(c.arc);
    arc.stroke(context);
}

void RVSliderCell::drawBar(kit::GraphicsContext &context, const QRectF &frame, Qt::Orientation orientation,
                           bool enabled)
{
    // The half points put the 1-point outline on whole pixels. In a horizontal frame 21 high the
    // path starts at round(10.5 − 2.5) + 0.5 = 8.5 and is 4 high, so with its outline it covers 8
    // to 13, the full bar thickness.
    QRectF bar;
    if (orientation == Qt::Horizontal)
        bar = QRectF(frame.x() + 2.5, std::round(frame.center().y() - kBarThickness / 2.0) + 0.5, frame.width() - 5.0,
                     kBarThickness - 1.0);
    else
        bar = QRectF(std::round(frame.center().x() - kBarThickness / 2.0) + 0.5, frame.y() + 2.5, kBarThickness - 1.0,
                     frame.height() - 5.0);
    kit::BezierPath path = kit::BezierPath::roundedRect(bar, 2.0, 2.0);
    const double alpha = enabled ? 1.0 : 0.5;
    // The shading runs across the bar's thickness in both orientations.
    const double angle = orientation == Qt::Horizontal ? 90.0 : 0.0;
    context.drawLinearGradient(kit::Gradient(white255(150, alpha), white255(205, alpha)), path.path(), angle);
    path.setLineWidth(1.0);
    context.setStrokeColor(kit::whiteColor(0.0, 0.35 * alpha));
    path.stroke(context);
}

RVSlider::RVSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent) { commonInit(); }

RVSlider::RVSlider(Qt::Orientation orientation, QWidget *parent) : QSlider(orientation, parent) { commonInit(); }

// Starts horizontal and turns only for a frame strictly taller than wide; a square one stays
// horizontal.
RVSlider::RVSlider(const QRectF &frame, QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    commonInit();
    kit::setFrame(this, frame);
    // The platform makes a slider taller than wide vertical.
    if (frame.height() > frame.width())
        setOrientation(Qt::Vertical);
}

// The Tab key can focus the slider, but a click does not take the focus from another widget.
void RVSlider::commonInit() { setFocusPolicy(Qt::TabFocus); }

// The knob centre's coordinate along the bar. With a width of 121, a range of 0 to 100 and
// position 25, the travel is 100 and the centre 10.5 + 25 = 35.5; a vertical slider of that
// length, not inverted, gives 10.5 + 75 = 85.5. An empty range counts as fraction 0.
double RVSlider::knobCentreFor(int position) const
{
    const double length = orientation() == Qt::Horizontal ? width() : height();
    const double span = std::max(0.0, length - kKnobSize);
    // Converted before subtracting, since the difference of two extreme ints can overflow an int.
    const double range = double(maximum()) - double(minimum());
    double fraction = range > 0 ? (double(position) - double(minimum())) / range : 0.0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Vertical sliders grow upwards, as QSlider draws them.
    if (invertedAppearance() != (orientation() == Qt::Vertical))
        fraction = 1.0 - fraction;
    return kKnobSize / 2.0 + span * fraction;
}

QRectF RVSlider::knobRect() const
{
    // The slider position, unlike the value, follows a drag even when QSlider's value tracking is
    // off.
    const double centre = knobCentreFor(sliderPosition());
    if (orientation() == Qt::Horizontal)
        return QRectF(std::round(centre - kKnobSize / 2.0), std::round((height() - kKnobSize) / 2.0), kKnobSize,
                      kKnobSize);
    return QRectF(std::round((width() - kKnobSize) / 2.0), std::round(centre - kKnobSize / 2.0), kKnobSize, kKnobSize);
}

int RVSlider::valueForPoint(const QPointF &point) const
{
    const bool horizontal = orientation() == Qt::Horizontal;
    const double length = horizontal ? width() : height();
    const double span = std::max(0.0, length - kKnobSize);
    // Without travel there is nothing to divide by, so every point means the minimum.
    if (span <= 0.0)
        return minimum();
    // Undoes the half knob that knobCentreFor adds: 35.5 on the 121-point slider gives 25 of 100.
    // Points within half a knob of an end clamp to that end.
    const double along = (horizontal ? point.x() : point.y()) - kKnobSize / 2.0;
    double fraction = std::clamp(along / span, 0.0, 1.0);
    if (invertedAppearance() != !horizontal)
        fraction = 1.0 - fraction;
    const double value = double(minimum()) + fraction * (double(maximum()) - double(minimum()));
    return int(std::clamp(std::round(value), double(minimum()), double(maximum())));
}

QSize RVSlider::sizeHint() const
{
    return orientation() == Qt::Horizontal ? QSize(120, int(kKnobSize)) : QSize(int(kKnobSize), 120);
}

QSize RVSlider::minimumSizeHint() const
{
    return orientation() == Qt::Horizontal ? QSize(int(2 * kKnobSize), int(kKnobSize))
                                           : QSize(int(kKnobSize), int(2 * kKnobSize));
}

void RVSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    kit::GraphicsContext context(&painter, QSizeF(size()), true);
    RVSliderCell::drawBar(context, QRectF(rect()), orientation(), isEnabled());
    // drawBar has already halved its own alpha for a disabled slider, so the context's alpha is
    // lowered only now; set earlier, it would fade the bar twice.
    context.saveGState();
    if (!isEnabled())
        context.setAlpha(0.5);
    cell_.drawKnob(context, knobRect());
    context.restoreGState();
}

void RVSlider::mousePressEvent(QMouseEvent *event)
{
    // A slider with a single possible value has nothing to drag, so its presses go to the base
    // class.
    if (event->button() != Qt::LeftButton || !isEnabled() || maximum() == minimum()) {
        QSlider::mousePressEvent(event);
        return;
    }
    event->accept();
    const QPointF p = event->position();
    const bool horizontal = orientation() == Qt::Horizontal;
    const QRectF knob = knobRect();
    cell_.startTracking();
    tracking_ = true;
    if (knob.contains(p)) {
        // Keeps the grabbed spot under the pointer: with the centre at 35.5 and a press at 40 the
        // offset is 4.5, which each move subtracts. Without it the knob would jump on the first
        // move.
        grabOffset_ = horizontal ? p.x() - knob.center().x() : p.y() - knob.center().y();
    } else {
        grabOffset_ = 0.0;
        // The jump comes before the slider counts as down, so QSlider emits no sliderMoved for it.
        setSliderPosition(valueForPoint(p));
        triggerAction(SliderMove);
    }
    setSliderDown(true);
    update();
}

void RVSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!tracking_) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    event->accept();
    const QPointF p = event->position();
    const QPointF shifted =
        orientation() == Qt::Horizontal ? QPointF(p.x() - grabOffset_, p.y()) : QPointF(p.x(), p.y() - grabOffset_);
    setSliderPosition(valueForPoint(shifted));
    // Commits the position as the value, also when value tracking is off and setSliderPosition
    // alone would leave the value behind.
    triggerAction(SliderMove);
    update();
}

void RVSlider::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing another button during a drag does not end it.
    if (!tracking_ || event->button() != Qt::LeftButton) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    cell_.stopTracking();
    tracking_ = false;
    setSliderDown(false);
    update();
}
