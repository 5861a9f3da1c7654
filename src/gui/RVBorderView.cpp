/*
 * Paints a rounded box in layers, shadow, fill and border, all along one path built from boxRect;
 * the text box then draws its text on top. A layer whose property is unset is skipped.
 */
#include "RVBorderView.h"

#include "TextExtensions.h"

#include "kit/ui/BezierPath.h"
#include "kit/ui/GraphicsContext.h"

RVBorderView::RVBorderView(QWidget *parent) : kit::View(parent) { }

RVBorderView::RVBorderView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent) { }

QRectF RVBorderView::boxRect() const
{
    // The half point centres a one-point border on whole pixels: without an inset, a 100 by 50
    // view gives a box from 0.5 to 99.5 and from 0.5 to 49.5.
    const double dx = inset_.width() + 0.5;
    const double dy = inset_.height() + 0.5;
    return bounds().adjusted(dx, dy, -dx, -dy);
}

void RVBorderView::drawRect(kit::GraphicsContext &context, const QRectF &)
{
    kit::BezierPath path = kit::BezierPath::roundedRect(boxRect(), xCornerRadius_, yCornerRadius_);
    if (shadow_) {
        // The shadow is cast by a white fill under everything else.
        context.saveGState();
        context.setShadow(*shadow_);
        context.setFillColor(Qt::white);
        path.fill(context);
        // Drops the shadow again so that the fill and border cast none. The white stays visible
        // where no fill covers it.
        context.restoreGState();
    }
    if (fill_)
        fill_->drawInBezierPath(context, path);
    // Stroked last, since half of the line lies inside the path and the fill would cover it.
    if (borderColor_.isValid()) {
        context.setStrokeColor(borderColor_);
        path.setLineWidth(borderLineWidth_);
        path.stroke(context);
    }
}

RVTextBoxView::RVTextBoxView(QWidget *parent) : RVBorderView(parent) { }

RVTextBoxView::RVTextBoxView(const QRectF &frame, QWidget *parent) : RVBorderView(frame, parent) { }

// Used for both measuring and drawing, so the measured height matches the wrapped text.
static kit::TextAttributes textBoxAttributes(const QFont &font, const QColor &color)
{
    kit::ParagraphStyle paragraph;
    paragraph.alignment = kit::TextAlignment::Center;
    paragraph.lineBreakMode = kit::LineBreakMode::WordWrapping;
    return kit::TextAttributes(font, color, paragraph);
}

QRectF RVTextBoxView::textRect() const
{
    const double dx = inset().width() + 4.0;
    const double dy = inset().height() + 4.0;
    const QRectF t = bounds().adjusted(dx, dy, -dx, -dy);
    if (text_.isNull() || !font_ || !textColor_.isValid())
        return t;
    const double height = sizeWithWidth(text_, t.width(), textBoxAttributes(*font_, textColor_)).height();
    // A 16-point text in an area 40 high at y 4 starts at 4 + 12 = 16. Text taller than the area
    // sticks out equally above and below.
    return QRectF(t.x(), t.y() + (t.height() - height) / 2.0, t.width(), height);
}

void RVTextBoxView::drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect)
{
    RVBorderView::drawRect(context, dirtyRect);
    // The same test as in textRect; it also guarantees that the font dereferenced below exists.
    if (text_.isNull() || !font_ || !textColor_.isValid())
        return;
    context.drawText(text_, textRect(), textBoxAttributes(*font_, textColor_));
}
