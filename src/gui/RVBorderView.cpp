#include "RVBorderView.h"

#include "TextExtensions.h"

#include "kit/ui/BezierPath.h"
#include "kit/ui/GraphicsContext.h"

RVBorderView::RVBorderView(QWidget *parent) : kit::View(parent)
{
}

RVBorderView::RVBorderView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent)
{
}

QRectF RVBorderView::boxRect() const
{
    const double dx = _inset.width() + 0.5;
    const double dy = _inset.height() + 0.5;
    return bounds().adjusted(dx, dy, -dx, -dy);
}

void RVBorderView::drawRect(kit::GraphicsContext &context, const QRectF &)
{
    kit::BezierPath path = kit::BezierPath::roundedRect(boxRect(), _xCornerRadius, _yCornerRadius);
    if (_shadow) {
        // The shadow is cast by a white fill under everything else.
        context.saveGState();
        context.setShadow(*_shadow);
        context.setFillColor(Qt::white);
        path.fill(context);
        context.restoreGState();
    }
    if (_fill)
        _fill->drawInBezierPath(context, path);
    if (_borderColor.isValid()) {
        context.setStrokeColor(_borderColor);
        path.setLineWidth(_borderLineWidth);
        path.stroke(context);
    }
}

RVTextBoxView::RVTextBoxView(QWidget *parent) : RVBorderView(parent)
{
}

RVTextBoxView::RVTextBoxView(const QRectF &frame, QWidget *parent) : RVBorderView(frame, parent)
{
}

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
    if (_text.isNull() || !_font || !_textColor.isValid())
        return t;
    const double height = sizeWithWidth(_text, t.width(), textBoxAttributes(*_font, _textColor)).height();
    return QRectF(t.x(), t.y() + (t.height() - height) / 2.0, t.width(), height);
}

void RVTextBoxView::drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect)
{
    RVBorderView::drawRect(context, dirtyRect);
    if (_text.isNull() || !_font || !_textColor.isValid())
        return;
    context.drawText(_text, textRect(), textBoxAttributes(*_font, _textColor));
}
