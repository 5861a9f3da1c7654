/*
 * Draws a warning box whose height follows its wrapped message. A new message, a new frame or a
 * changed width leads to sizeToFit(), which measures the text and resizes the view, and drawRect()
 * then paints with the same insets. The flag fitting_ marks the resizes the view makes itself, so
 * that resizeEvent() does not measure again in the middle of them.
 */
#include "RVErrorView.h"

#include "BezierPathExtensions.h"
#include "TextExtensions.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/ImageObject.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/TextLayout.h"

#include <QResizeEvent>

#include <cmath>

RVErrorView::RVErrorView(const QRectF &frame, QWidget *parent)
    : kit::View(frame, parent), font_(kit::boldSystemFont(10))
{ }

RVErrorView::~RVErrorView() = default;

void RVErrorView::setMessage(const std::optional<QString> &message)
{
    if (message == message_)
        return;
    message_ = message;
    sizeToFit();
    update();
}

void RVErrorView::sizeToFit()
{
    if (!message_)
        return;
    const double width = bounds().width();
    // The 29 taken off is also what drawRect() takes off the text's width, so the lines break
    // where they were measured: a view 200 wide wraps at 171.
    const QSizeF text = sizeWithWidth(*message_, width - 29, font_);
    // Rounded up so the last line keeps its full height: text 27.2 high gives 43.
    const int height = int(std::ceil(text.height() + 15));
    if (height == this->height())
        return;
    fitting_ = true;
    resize(this->width(), height);
    fitting_ = false;
}

void RVErrorView::setFrame(const QRectF &frame)
{
    // Holds back the fitting that the width change would start from resizeEvent(); it runs once
    // below instead.
    fitting_ = true;
    setGeometry(frame.toRect());
    fitting_ = false;
    sizeToFit();
}

void RVErrorView::resizeEvent(QResizeEvent *event)
{
    kit::View::resizeEvent(event);
    if (!fitting_ && event->size().width() != event->oldSize().width())
        sizeToFit();
}

void RVErrorView::drawRect(kit::GraphicsContext &context, const QRectF &)
{
    if (!message_)
        return;
    const QRectF b = bounds();
    const double x = b.x(), y = b.y(), w = b.width(), h = b.height();
    const QRectF box(x + 1, y + 8, w - 4, h - 9);
    const QPainterPath path = bezierPathWithRoundedRectInRect(box, 10).path();
    context.saveGState();
    context.setShadow(QSizeF(1, -1), 3, kit::systemColor(kit::SystemColor::Gray));
    context.setFillColor(kit::rgb255(252, 223, 68));
    context.fillPath(path);
    // Ends the shadow here, so the outline stroked next casts none.
    context.restoreGState();
    kit::StrokeStyle stroke = context.strokeStyle();
    stroke.width = 1;
    context.setStrokeColor(kit::rgb255(251, 212, 21));
    context.strokePath(path, stroke);

    const kit::TextAttributes attributes(font_, kit::whiteColor(0.1));
    context.drawText(*message_, QRectF(x + 21, y + 11, w - 29, h - 15), attributes);

    if (kit::Ref<kit::ImageObject> triangle = kit::ImageObject::imageNamed(QStringLiteral("error_triangle"))) {
        // Divided by the pixel ratio, a size of 32 at ratio 2 is drawn 16 wide.
        const QSizeF size = QSizeF(triangle->size()) / triangle->image().devicePixelRatio();
        context.drawImage(QRectF(QPointF(x + 7, y + h - 16), size), triangle->image());
    }
}
