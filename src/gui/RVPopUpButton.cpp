/*
 * Draws a pop-up button with its own bezel, arrows and title in place of the look of
 * kit::PopUpButton. paintEvent wraps the painter in a graphics context and passes it to the cell,
 * which reads title, font and menu style from the button. The size hints rely on the same margins
 * as the cell's title rectangle.
 */
#include "RVPopUpButton.h"

#include "RVButton.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/TextLayout.h"

#include <QPainter>

#include <algorithm>

namespace {

QColor white255(double n, double alpha = 1.0) { return kit::whiteColor(n / 255.0, alpha); }

void fillTriangle(kit::GraphicsContext &context, const QPointF &a, const QPointF &b, const QPointF &c)
{
    context.beginPath();
    context.moveToPoint(a);
    context.addLineToPoint(b);
    context.addLineToPoint(c);
    context.closePath();
    context.fillPath();
}

} // namespace

// Offsets run from the right and top edges. In a frame 100 wide at 0 the single triangle spans x
// 83 to 91. The pair spans x 85 to 90 and y 6 to 16, centred on 11, half the height of 22 from
// sizeHint.
void RVPopUpButtonCell::drawArrows(kit::GraphicsContext &context, const QRectF &frame, bool pullsDown)
{
    const double x = frame.x(), y = frame.y(), w = frame.width();
    context.setFillColor(kit::whiteColor(0.3));
    if (pullsDown) {
        fillTriangle(context, QPointF(x + w - 17, y + 9), QPointF(x + w - 13, y + 15), QPointF(x + w - 9, y + 9));
        return;
    }
    fillTriangle(context, QPointF(x + w - 15, y + 10), QPointF(x + w - 12.5, y + 6), QPointF(x + w - 10, y + 10));
    fillTriangle(context, QPointF(x + w - 15, y + 12), QPointF(x + w - 12.5, y + 16), QPointF(x + w - 10, y + 12));
}

// A frame of 100 by 22 gives a title 71 wide and 14 high that ends at x 81, clear of the arrows.
QRectF RVPopUpButtonCell::titleRectForBounds(const QRectF &frame)
{
    return QRectF(frame.x() + 10, frame.y() + 4, frame.width() - 29, frame.height() - 8);
}

void RVPopUpButtonCell::drawWithFrame(kit::GraphicsContext &context, const QRectF &frame,
                                      const kit::PopUpButton &button) const
{
    RVButtonCell::drawCommonBezel(context, frame, 2.5, 1.5, 4.0, white255(175), white255(255),
                                  kit::whiteColor(0.0, 0.6));
    drawArrows(context, frame, button.pullsDown());
    const QString title = button.displayedTitle();
    const QRectF titleRect = titleRectForBounds(frame);
    // A frame no wider than 29 leaves no room for the title, and only bezel and arrows are drawn.
    if (title.isEmpty() || titleRect.isEmpty())
        return;
    kit::ParagraphStyle paragraph;
    paragraph.lineBreakMode = kit::LineBreakMode::TruncatingTail;
    context.drawText(title, titleRect, kit::TextAttributes(button.font(), Qt::black, paragraph));
}

RVPopUpButton::RVPopUpButton(QWidget *parent) : kit::PopUpButton(parent) { }

RVPopUpButton::RVPopUpButton(const QRectF &frame, bool pullsDown, QWidget *parent)
    : kit::PopUpButton(frame, pullsDown, parent)
{ }

QSize RVPopUpButton::sizeHint() const
{
    // The title's margins: 10 points before it, 19 after it for the arrows.
    return QSize(std::max(widestTitleWidth() + 29 + 4, 40), 22);
}

// A layout may squeeze the button below its hint; the title is then cut with an ellipsis at its
// end.
QSize RVPopUpButton::minimumSizeHint() const { return QSize(40, 22); }

void RVPopUpButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    kit::GraphicsContext context(&painter, QSizeF(size()), true);
    cell_.drawWithFrame(context, QRectF(rect()), *this);
}
