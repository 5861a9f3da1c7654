/*
 * Draws a segmented control as shaded fills and keeps its segment geometry in step with what is
 * drawn. A mouse event goes to the base class and then asks for a redraw; the cell's draw pass
 * compares the current mouse event with the segments, records the pressed index in a static and
 * returns one look per segment. Drawing and segmentFrames() both take their geometry from
 * contentRect() and drawingWidths(). Since a press is recorded while drawing, a draw has to happen
 * while that press is still the current event.
 */
#include "RVTransparentSegmentedControl.h"

#include "kit/ui/BezierPath.h"
#include "kit/ui/Gradient.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

QColor deviceGrey(int n) { return kit::rgb255(n, n, n); }

kit::Gradient greys(const QVector<std::pair<int, double>> &stops)
{
    QVector<kit::Gradient::Stop> result;
    for (const auto &[grey, location] : stops)
        result.append(kit::Gradient::Stop{location, deviceGrey(grey)});
    return kit::Gradient(result);
}

QColor outlineColor() { return kit::whiteColor(100.0 / 255.0, 0.8); }

} // namespace

int RVTransparentSegmentedCell::s_mouseDownSegment = -1;

QRectF RVTransparentSegmentedCell::contentRect(const QRectF &frame)
{
    // A frame of 100 by 24 at the origin gives x 0.5, y 2.5, 99 wide and 18 high. The half points
    // put the outline, 1 wide, on whole pixels.
    return QRectF(frame.x() + 0.5, frame.y() + 2.5, frame.width() - 1.0, frame.height() - 6.0);
}

QVector<double> RVTransparentSegmentedCell::drawingWidths(const kit::SegmentedControl &control, double available)
{
    QVector<double> widths;
    double used = 0.0;
    int unsized = 0;
    for (int i = 0; i < control.segmentCount(); ++i) {
        const double w = control.widthForSegment(i);
        widths.append(w);
        used += w;
        if (w == 0.0)
            ++unsized;
    }
    if (unsized > 0) {
        // With 99 available and widths 40, 0 and 0, used is 40 and two segments share 59, so each
        // gets 29.5. The clamp keeps the share from going negative when the fixed widths already
        // exceed the room.
        const double share = std::max(0.0, (available - used) / unsized);
        for (double &w : widths)
            if (w == 0.0)
                w = share;
    }
    return widths;
}

QVector<RVSegmentedCell::Look> RVTransparentSegmentedCell::drawWithFrame(kit::GraphicsContext &context,
                                                                         const QRectF &frame,
                                                                         const kit::SegmentedControl &control) const
{
    using Look = RVSegmentedCell::Look;
    const QRectF r = contentRect(frame);
    const kit::BezierPath clip =
        kit::BezierPath::roundedRect(QRectF(r.x() + 1.0, r.y(), r.width() - 2.0, r.height()), 2.0, 2.0);
    const QVector<double> widths = drawingWidths(control, r.width());

    context.saveGState();
    clip.addClip(context);

    const kit::SegmentedControl::MouseEvent event = kit::SegmentedControl::currentMouseEvent();
    const QPointF location = control.mapFromGlobal(event.globalPosition);
    const bool momentary = control.trackingMode() == kit::SegmentedControl::Momentary;

    QVector<Look> looks;
    double x = r.x();
    for (int i = 0; i < widths.size(); ++i) {
        const double wi = widths[i];
        const QRectF s(x + 1.0, r.y(), wi + 1.5, r.height());
        const QRectF hit(s.x(), s.y(), s.width(), r.height() - 2.0);
        const bool inside = event.type != kit::SegmentedControl::MouseEvent::None && hit.contains(location);
        // The index outlives this call: dragging off the segment ends its pressed look, and coming
        // back with the button held restores it. A release resets the index before pressed is
        // computed, so a non-momentary segment is not drawn pressed on that pass.
        if (event.type == kit::SegmentedControl::MouseEvent::LeftMouseDown && inside)
            s_mouseDownSegment = i;
        else if (event.type == kit::SegmentedControl::MouseEvent::LeftMouseUp)
            s_mouseDownSegment = -1;

        // A momentary control takes its pressed look from the selection and not from the mouse, so
        // the two selected looks below arise in the other tracking modes.
        const bool pressed = momentary ? control.isSelectedForSegment(i) : inside && s_mouseDownSegment == i;
        const bool selected = !momentary && control.isSelectedForSegment(i);
        if (pressed && !selected) {
            context.drawLinearGradient(greys({{173, 0.0}, {196, 0.3}, {215, 0.8}, {209, 1.0}}), s, 90.0);
            kit::BezierPath outline =
                kit::BezierPath::roundedRect(QRectF(s.x() + 0.5, s.y(), s.width() - 1.5, s.height()), 3.0, 3.0);
            outline.setLineWidth(1.2);
            context.setStrokeColor(kit::whiteColor(0.32258, 0.4));
            outline.stroke(context);
            looks.append(Look::Pressed);
        } else if (pressed && selected) {
            context.drawLinearGradient(greys({{86, 0.0}, {135, 0.8}, {127, 1.0}}), s, 90.0);
            looks.append(Look::PressedSelected);
        } else if (selected) {
            context.drawLinearGradient(greys({{106, 0.0}, {155, 0.8}, {147, 1.0}}), s, 90.0);
            looks.append(Look::Selected);
        } else {
            looks.append(Look::Plain);
        }
        x += wi + 1.0;
    }

    context.setFillColor(outlineColor());
    x = r.x();
    for (int i = 0; i + 1 < widths.size(); ++i) {
        // With r.x() 0.5 and a first width of 40, x becomes 41.5 and rounding puts the separator
        // at 42, on a whole pixel column.
        x += widths[i] + 1.0;
        context.fillRect(QRectF(std::round(x), r.y() + 0.5, 1.0, r.height() - 1.0));
    }

    // The labels and images, laid out with the widths drawn, in
    // (R.x + 1, R.y − 1, R.w, R.h).
    x = r.x();
    for (int i = 0; i < widths.size(); ++i) {
        control.drawSegment(context, i, QRectF(x + 1.0, r.y() - 1.0, widths[i], r.height()));
        x += widths[i] + 1.0;
    }
    context.restoreGState();

    // Stroked after the clip is lifted, since the clip would cut off the half of the line that
    // lies outside the path.
    kit::BezierPath outline = clip;
    outline.setLineWidth(1.0);
    context.setStrokeColor(outlineColor());
    outline.stroke(context);
    return looks;
}

RVTransparentSegmentedControl::RVTransparentSegmentedControl(QWidget *parent) : kit::SegmentedControl(parent) { }

RVTransparentSegmentedControl::RVTransparentSegmentedControl(const QRectF &frame, QWidget *parent)
    : kit::SegmentedControl(frame, parent)
{ }

QVector<QRectF> RVTransparentSegmentedControl::segmentFrames() const
{
    const QRectF r = RVTransparentSegmentedCell::contentRect(QRectF(rect()));
    const QVector<double> widths = RVTransparentSegmentedCell::drawingWidths(*this, r.width());
    QVector<QRectF> frames;
    double x = r.x();
    for (double w : widths) {
        // Same x and step as the draw loop, but the full height of the control, so the frames also
        // cover the strips above and below the fill.
        frames.append(QRectF(x + 1.0, 0.0, w, height()));
        x += w + 1.0;
    }
    return frames;
}

QSize RVTransparentSegmentedControl::sizeHint() const
{
    // Three segments laid out 40 wide give 2 + 3 * 41 = 125.
    double width = 2.0;
    for (int i = 0; i < segmentCount(); ++i)
        width += layoutWidthForSegment(i) + 1.0;
    return QSize(int(std::ceil(width)), 24);
}

void RVTransparentSegmentedControl::drawWithFrame(kit::GraphicsContext &context, const QRectF &frame)
{
    lastLooks_ = cell_.drawWithFrame(context, frame, *this);
}

void RVTransparentSegmentedControl::mousePressEvent(QMouseEvent *event)
{
    kit::SegmentedControl::mousePressEvent(event);
    // repaint() draws before it returns, which lets the draw pass see the press; a deferred
    // update() could run after a later event has taken its place.
    repaint();
}

void RVTransparentSegmentedControl::mouseMoveEvent(QMouseEvent *event)
{
    kit::SegmentedControl::mouseMoveEvent(event);
    if (event->buttons() & Qt::LeftButton)
        update();
}

void RVTransparentSegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    kit::SegmentedControl::mouseReleaseEvent(event);
    repaint();
}
