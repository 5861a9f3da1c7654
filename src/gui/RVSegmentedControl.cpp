/*
 * Paints the bezel, segment fills and separators of a segmented control, leaving labels and images
 * to the base class. Painting also tracks the mouse: the cell reads the current event, updates the
 * pressed segment from it and then picks each segment's look, which the control stores. The mouse
 * handlers therefore let the base class act first and then cause a repaint. Tool tips take a
 * separate path, from rectangles stored by setupTooptips to the lookup in event().
 */
#include "RVSegmentedControl.h"

#include "kit/ui/BezierPath.h"
#include "kit/ui/Gradient.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/View.h"
#include "kit/ui/WindowState.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

#include <cmath>

namespace {

QColor white255(double n, double alpha = 1.0) { return kit::whiteColor(n / 255.0, alpha); }

// A two-colour gradient at 90 degrees: the first colour at the top edge.
void drawGradient(kit::GraphicsContext &context, double top, double bottom, const QRectF &rect)
{
    context.drawLinearGradient(kit::Gradient(white255(top), white255(bottom)), rect, 90.0);
}

} // namespace

int RVSegmentedCell::s_mouseDownSegment = -1;

// The values follow the member order of Colors: border, gradient top and bottom, light line,
// separator. Outside the main window the gradient ends lighter (200 against 177) and the lines are
// fainter.
RVSegmentedCell::Colors RVSegmentedCell::colors(bool mainWindow)
{
    if (mainWindow)
        return {kit::whiteColor(0.0, 0.7), white255(252), white255(177), kit::whiteColor(1.0, 0.45),
                kit::whiteColor(0.0, 0.9)};
    return {kit::whiteColor(0.0, 0.2), white255(252), white255(200), kit::whiteColor(1.0, 0.25),
            kit::whiteColor(0.0, 0.2)};
}

QRectF RVSegmentedCell::bezelRect(const QRectF &frame)
{
    // A 100 by 21 frame at the origin gives x 3.5, y 1.5, width 95, height 18. The edges fall on
    // half points, so a 1-point outline centred on them covers whole points.
    return frame.adjusted(2.5, 1.5, -2.5, -1.5).translated(1.0, 0.0);
}

QVector<RVSegmentedCell::Look> RVSegmentedCell::drawWithFrame(kit::GraphicsContext &context, const QRectF &frame,
                                                              const kit::SegmentedControl &control) const
{
    const Colors c = colors(kit::isMainWindow(&control));
    const QRectF b = bezelRect(frame);

    // The bezel, its outline and the light line under it.
    kit::BezierPath bezel = kit::BezierPath::roundedRect(b, 2.0, 2.0);
    context.drawLinearGradient(kit::Gradient(c.gradientTop, c.gradientBottom), bezel.path(), 90.0);
    bezel.setLineWidth(1.0);
    bezel.setLineCap(kit::LineCap::Butt);
    bezel.setLineJoin(kit::LineJoin::Bevel);
    context.setStrokeColor(c.border);
    bezel.stroke(context);
    context.setFillColor(c.lightLine);
    // Rounding up puts the line on a whole row: with the bezel ending at 19.5 it fills row 20, the
    // last of a 21-point frame.
    context.fillRect(QRectF(b.x() + 1.0, std::ceil(b.y() + b.height()), b.width() - 2.0, 1.0));

    // Which segment the mouse presses, from the current event.
    const kit::SegmentedControl::MouseEvent event = kit::SegmentedControl::currentMouseEvent();
    const QPointF location = control.mapFromGlobal(event.globalPosition);
    const bool momentary = control.trackingMode() == kit::SegmentedControl::Momentary;

    QVector<Look> looks;
    double x = frame.x() + 3.0;
    for (int i = 0; i < control.segmentCount(); ++i) {
        const double wi = control.layoutWidthForSegment(i);
        // Segments adjoin without gaps, since each is as wide as the step to the next: widths 30
        // and 40 give 3.5 to 34.5 and 34.5 to 75.5.
        const QRectF s(x + 0.5, b.y(), wi + 1.0, b.height());
        const QRectF hit(s.x(), s.y(), s.width(), b.height() - 2.0);
        const bool inside = event.type != kit::SegmentedControl::MouseEvent::None && hit.contains(location);
        // The index is updated before the look is chosen, so a press shows in this same pass.
        // During a drag it is kept, and the segment looks pressed only while the pointer is inside
        // it.
        if (event.type == kit::SegmentedControl::MouseEvent::LeftMouseDown && inside)
            s_mouseDownSegment = i;
        else if (event.type == kit::SegmentedControl::MouseEvent::LeftMouseUp)
            s_mouseDownSegment = -1;

        // A momentary control has no lasting selection: its selected state is taken as the press,
        // so only the Plain and Pressed looks can occur.
        const bool pressed = momentary ? control.isSelectedForSegment(i) : inside && s_mouseDownSegment == i;
        const bool selected = !momentary && control.isSelectedForSegment(i);
        if (pressed && !selected) {
            const QRectF inset = s.adjusted(1.0, 1.0, -1.0, -1.0);
            context.setStrokeColor(kit::whiteColor(0.0, 0.5));
            context.strokeRectWithWidth(inset, 2.5);
            // The fill covers part of the stroke. It starts 1.5 below the inset's top and ends 0.5
            // past its bottom, so the dark edge shows more at the top.
            drawGradient(context, 125, 186,
                         QRectF(inset.x() + 0.5, inset.y() + 1.5, inset.width() - 1.0, inset.height() - 1.0));
            looks.append(Look::Pressed);
        } else if (pressed && selected) {
            drawGradient(context, 35, 86, s);
            looks.append(Look::PressedSelected);
        } else if (selected) {
            drawGradient(context, 45, 116, s);
            looks.append(Look::Selected);
        } else {
            looks.append(Look::Plain);
        }
        x += wi + 1.0;
    }

    // Separators between the segments.
    context.setFillColor(c.separator);
    x = frame.x() + 3.0;
    // Stops one short of the count, so no line follows the last segment. With a first width of 30
    // the line fills 34 to 35, centred on the boundary at 34.5.
    for (int i = 0; i + 1 < control.segmentCount(); ++i) {
        x += control.layoutWidthForSegment(i) + 1.0;
        context.fillRect(QRectF(std::round(x), b.y() + 0.5, 1.0, b.height() - 1.0));
    }

    // The platform's labels and images over the whole frame.
    control.drawInteriorWithFrame(context, frame);
    return looks;
}

RVSegmentedControl::RVSegmentedControl(QWidget *parent) : kit::SegmentedControl(parent) { commonInit(); }

RVSegmentedControl::RVSegmentedControl(const QRectF &frame, QWidget *parent) : kit::SegmentedControl(frame, parent)
{
    commonInit();
}

void RVSegmentedControl::commonInit()
{
    setSegmentStyle(StyleRoundRect);
    kit::setFrameSize(this, QSizeF(width(), kHeight));
    // The colours depend on which window is main, so a change of main window needs a redraw even
    // if nothing in the control changed.
    if (kit::WindowState *state = kit::WindowState::sharedInstance())
        connect(state, &kit::WindowState::mainWindowChanged, this, [this] { update(); });
}

void RVSegmentedControl::awakeFromNib()
{
    kit::setFrameSize(this, QSizeF(width(), kHeight));
    setSegmentStyle(StyleTexturedSquare);
}

QSize RVSegmentedControl::sizeHint() const { return QSize(kit::SegmentedControl::sizeHint().width(), kHeight); }

void RVSegmentedControl::setupTooptips()
{
    // Rectangles from an earlier call may remain here, but event() does not consult them while the
    // control has its own tool tip.
    if (!QWidget::toolTip().isEmpty())
        return;
    toolTipRects_.clear();
    // Uses the same start and step as the cell's drawing, so the two must change together. The
    // rectangles are not recomputed when widths or tips change; that takes another call.
    double x = 3.0;
    for (int i = 0; i < segmentCount(); ++i) {
        const QRectF r(x, 0.0, layoutWidthForSegment(i) + 1.0, height());
        // Advances before the tip is tested, so a segment without one still takes up its width.
        x += r.width();
        const QString tip = toolTipForSegment(i);
        if (!tip.isEmpty())
            toolTipRects_.append(ToolTipRect{r, tip});
    }
}

void RVSegmentedControl::drawWithFrame(kit::GraphicsContext &context, const QRectF &frame)
{
    lastLooks_ = cell_.drawWithFrame(context, frame, *this);
}

void RVSegmentedControl::mousePressEvent(QMouseEvent *event)
{
    kit::SegmentedControl::mousePressEvent(event);
    // repaint() draws before returning, while the press can still be the current event; update()
    // would put the drawing off.
    repaint();
}

void RVSegmentedControl::mouseMoveEvent(QMouseEvent *event)
{
    kit::SegmentedControl::mouseMoveEvent(event);
    // A drag only changes whether the pointer is inside the recorded segment, so a scheduled
    // redraw is enough.
    if (event->buttons() & Qt::LeftButton)
        update();
}

void RVSegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    kit::SegmentedControl::mouseReleaseEvent(event);
    // Drawn at once so that the cell sees the release and clears its shared index.
    repaint();
}

bool RVSegmentedControl::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && QWidget::toolTip().isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(event);
        for (const ToolTipRect &r : toolTipRects_) {
            if (r.rect.contains(help->pos())) {
                QToolTip::showText(help->globalPos(), r.toolTip, this, r.rect.toAlignedRect());
                return true;
            }
        }
        // Between tips any tip still showing is hidden, and the ignored event lets Qt offer it to
        // the parent widget.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return kit::SegmentedControl::event(event);
}
