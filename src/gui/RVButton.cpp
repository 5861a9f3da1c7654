/*
 * Paints a push button entirely by itself and holds the drawing helpers that button cells share. A
 * paint event wraps a QPainter in a kit context and passes the button to the cell, which draws the
 * bezel, fetches the icon as an image, lets contentRects divide the frame, and then draws image
 * and title into the two rectangles. The cell keeps no state: text, font, icon and pressed look
 * are read from the button on every paint. In these coordinates y grows downward, so a gradient
 * that starts at the larger y starts at the bottom edge.
 */
#include "RVButton.h"

#include "BezierPathExtensions.h"
#include "RVLinearGradient.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/TextLayout.h"
#include "kit/ui/View.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Used by both contentRects and sizeHint, so that the width a button asks for includes the gap its
// layout will take.
constexpr double kImageTitleGap = 4.0;
constexpr double kBorderedTitleInset = 6.0;
constexpr double kImageInset = 2.0;

// Takes a grey level on the 0 to 255 scale and passes it on as a fraction, so 175 becomes about
// 0.69.
QColor white255(double n, double alpha = 1.0) { return kit::whiteColor(n / 255.0, alpha); }

} // namespace

// --- shared drawing ------------------------------------------------------------

kit::BezierPath RVButtonCell::bezelPath(const QRectF &frame, double dx, double dy, double radius)
{
    // The right and bottom offsets are negated because adjusted() adds to each edge: a 100 by 25
    // frame with dx 2.5 and dy 3.5 gives a 95 by 18 rectangle.
    return bezierPathWithRoundedRectInRect(frame.adjusted(dx, dy, -dx, -dy), radius);
}

void RVButtonCell::strokeOutline(kit::GraphicsContext &context, kit::BezierPath path, const QColor &border,
                                 double lineWidth)
{
    path.setLineWidth(lineWidth);
    path.setLineCap(kit::LineCap::Butt);
    path.setLineJoin(kit::LineJoin::Bevel);
    context.setStrokeColor(border);
    path.stroke(context);
}

void RVButtonCell::drawCommonBezel(kit::GraphicsContext &context, const QRectF &frame, double dx, double dy,
                                   double radius, const QColor &bottom, const QColor &top, const QColor &border)
{
    const QRectF r = frame.adjusted(dx, dy, -dx, -dy);
    const kit::BezierPath path = bezierPathWithRoundedRectInRect(r, radius);
    // The clip must be gone before the outline is stroked. The stroke is centred on the path, so
    // its outer half lies outside the clip and would be cut off.
    context.saveGState();
    path.addClip(context);
    RVLinearGradient(bottom, top)
        .fillClipWithStartPoint(context, QPointF(r.x(), r.y() + r.height()), QPointF(r.x(), r.y()));
    context.restoreGState();
    strokeOutline(context, path, border);
}

RVButtonCell::ContentRects RVButtonCell::contentRects(const QRectF &frame, const QSizeF &imageSize,
                                                      const QString &title, const QFont &font, bool bordered)
{
    ContentRects rects;
    // A default QSizeF is (-1, -1) and counts as empty, which is how drawWithFrame says that there
    // is no image. With neither image nor title, both rectangles stay empty.
    const bool hasImage = !imageSize.isEmpty();
    const bool hasTitle = !title.isEmpty();
    const QSizeF titleSize = hasTitle ? kit::textSize(title, kit::TextAttributes(font)) : QSizeF();
    const double inset = bordered ? kBorderedTitleInset : 0.0;
    const QRectF content = frame.adjusted(inset, 0, -inset, 0);
    // Rounded so that the line starts at a whole coordinate: a title 14 high in a 25 high frame at
    // y 0 gives 12.5 - 7 = 5.5, hence 6.
    const double titleY = std::round(frame.center().y() - titleSize.height() / 2.0);
    if (hasImage && !hasTitle) {
        rects.image = frame.adjusted(kImageInset, kImageInset, -kImageInset, -kImageInset);
    } else if (hasTitle && !hasImage) {
        rects.title = QRectF(content.x(), titleY, content.width(), titleSize.height());
    } else if (hasTitle && hasImage) {
        // Example, bordered, frame 100 wide at x 0, image 16 wide, text 29.3 wide: the content
        // runs from 6 to 94, total is 16 + 4 + 30 = 50, left is 25, and the title starts at 45 and
        // is 49 wide, up to the content's right edge.
        const double total =
            std::min(content.width(), imageSize.width() + kImageTitleGap + std::ceil(titleSize.width()));
        const double left = std::round(content.x() + (content.width() - total) / 2.0);
        rects.image = QRectF(left, frame.y() + kImageInset, imageSize.width(), frame.height() - 2 * kImageInset);
        const double titleX = left + imageSize.width() + kImageTitleGap;
        // An image wider than the content would push titleX past the right edge. The width then
        // stops at 0 instead of going negative, and drawButtonTitle skips the empty rectangle.
        rects.title = QRectF(titleX, titleY, std::max(0.0, content.right() - titleX), titleSize.height());
    }
    return rects;
}

void RVButtonCell::drawButtonImage(kit::GraphicsContext &context, const QImage &image, const QRectF &frame,
                                   bool enabled)
{
    if (image.isNull() || frame.isEmpty())
        return;
    QSizeF size = image.deviceIndependentSize();
    // Images are only ever shrunk, never enlarged: 32 by 32 in a 96 by 21 frame becomes 21 by 21,
    // while 16 by 16 keeps its size.
    if (size.width() > frame.width() || size.height() > frame.height())
        size = size.scaled(frame.size(), Qt::KeepAspectRatio);
    const QRectF r(std::round(frame.center().x() - size.width() / 2.0),
                   std::round(frame.center().y() - size.height() / 2.0), size.width(), size.height());
    // The nested state keeps the alpha from reaching later drawing, while a shadow set by the
    // caller, as in drawImage, still applies.
    context.saveGState();
    if (!enabled)
        context.setAlpha(0.5);
    context.drawImage(r, image);
    context.restoreGState();
}

void RVButtonCell::drawButtonTitle(kit::GraphicsContext &context, const QString &title, const QFont &font,
                                   const QRectF &frame, bool enabled)
{
    if (title.isEmpty() || frame.isEmpty())
        return;
    kit::ParagraphStyle paragraph;
    paragraph.alignment = kit::TextAlignment::Center;
    paragraph.lineBreakMode = kit::LineBreakMode::TruncatingTail;
    const QColor color =
        kit::systemColor(enabled ? kit::SystemColor::ControlText : kit::SystemColor::DisabledControlText);
    context.drawText(title, frame, kit::TextAttributes(font, color, paragraph));
}

QImage RVButtonCell::buttonImage(const QAbstractButton &button)
{
    const QIcon icon = button.icon();
    if (icon.isNull())
        return QImage();
    // An icon may offer less than the requested icon size, so the pixmap is made at the size it
    // really has.
    const QSize size = icon.actualSize(button.iconSize());
    if (size.isEmpty())
        return QImage();
    // The image carries the device pixel ratio: a 16 by 16 icon at ratio 2 has 32 by 32 pixels,
    // yet its device-independent size stays 16 by 16, which is what layout and drawing use.
    QImage image = icon.pixmap(size, button.devicePixelRatioF()).toImage();
    return image;
}

bool RVButtonCell::isHighlighted(const QAbstractButton &button)
{
    return button.isDown() || (button.isCheckable() && button.isChecked());
}

// --- RVButtonCell ----------------------------------------------------------------

void RVButtonCell::drawBezelWithFrame(kit::GraphicsContext &context, const QRectF &frame, bool highlighted) const
{
    const QColor border = kit::whiteColor(0.0, 0.6);
    if (!highlighted) {
        drawCommonBezel(context, frame, 2.5, 3.5, 4.0, white255(175), white255(255), border);
        return;
    }
    // The order matters, since each step covers part of the one before. In a 100 by 25 frame the
    // heavy stroke runs around x 3.5 and y 4.5, then the gradient covers x 4 to 96 and y 5.5 to
    // 21.5. This leaves a dark band along the top and sides but none at the bottom, where the
    // gradient reaches the edge of r.
    strokeOutline(context, bezelPath(frame, 3.5, 4.5, 3.0), border, 2.5);
    const QRectF r = frame.adjusted(2.5, 3.5, -2.5, -3.5);
    const QRectF inner(r.x() + 1.5, r.y() + 2.0, r.width() - 3.0, r.height() - 2.0);
    context.saveGState();
    bezierPathWithRoundedRectInRect(inner, 3.0).addClip(context);
    RVLinearGradient(white255(167), white255(132))
        .fillClipWithStartPoint(context, QPointF(inner.x(), inner.y() + inner.height()), QPointF(inner.x(), inner.y()));
    context.restoreGState();
    strokeOutline(context, bezierPathWithRoundedRectInRect(r, 4.0), border);
}

void RVButtonCell::drawImage(kit::GraphicsContext &context, const QImage &image, const QRectF &imageFrame,
                             bool enabled) const
{
    context.saveGState();
    context.setShadow(QSizeF(0.0, -1.0), 0.9, Qt::white);
    // Only the top edge moves; the bottom edge stays. An image rectangle at y 2 with height 21
    // becomes y 3 with height 20, still ending at 23.
    drawButtonImage(context, image,
                    QRectF(imageFrame.x(), imageFrame.y() + 1.0, imageFrame.width(), imageFrame.height() - 1.0),
                    enabled);
    context.restoreGState();
}

void RVButtonCell::drawTitle(kit::GraphicsContext &context, const QString &title, const QFont &font,
                             const QRectF &titleFrame, bool enabled) const
{
    drawButtonTitle(context, title, font, titleFrame.translated(0.0, 1.0), enabled);
}

void RVButtonCell::drawWithFrame(kit::GraphicsContext &context, const QRectF &frame,
                                 const QAbstractButton &button) const
{
    drawBezelWithFrame(context, frame, isHighlighted(button));
    const QImage image = buttonImage(button);
    const ContentRects rects = contentRects(frame, image.isNull() ? QSizeF() : image.deviceIndependentSize(),
                                            button.text(), button.font(), true);
    if (!image.isNull())
        drawImage(context, image, rects.image, button.isEnabled());
    if (!button.text().isEmpty())
        drawTitle(context, button.text(), button.font(), rects.title, button.isEnabled());
}

// --- RVButton --------------------------------------------------------------------

RVButton::RVButton(QWidget *parent) : QPushButton(parent) { }

RVButton::RVButton(const QString &title, QWidget *parent) : QPushButton(title, parent) { }

RVButton::RVButton(const QRectF &frame, QWidget *parent) : QPushButton(parent) { kit::setFrame(this, frame); }

void RVButton::awakeFromNib() { setFont(kit::systemFont(kit::kSmallSystemFontSize)); }

// Example: text 35.2 wide with a 16 wide image gives 36 + 16 + 4 = 56, plus 28 makes 84. An empty
// button gets the floor of 40.
QSize RVButton::sizeHint() const
{
    const QImage image = RVButtonCell::buttonImage(*this);
    double width = 0.0;
    if (!text().isEmpty())
        width += std::ceil(kit::textSize(text(), kit::TextAttributes(font())).width());
    if (!image.isNull())
        width += image.deviceIndependentSize().width() + (text().isEmpty() ? 0.0 : kImageTitleGap);
    // The bezel's insets and the title's margins on both sides.
    return QSize(std::max(int(std::ceil(width)) + 28, 40), 25);
}

// sizeHint is at least 40 wide, so this comes to 30 by 25. A layout may therefore squeeze the
// button below its title's width, and the title is then truncated at the tail.
QSize RVButton::minimumSizeHint() const { return QSize(std::min(sizeHint().width(), 30), sizeHint().height()); }

// QPushButton's own painting is not called, so nothing of the platform look shows through. The
// context uses the painter and must be declared after it, so that it is destroyed first.
void RVButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    kit::GraphicsContext context(&painter, QSizeF(size()), true);
    cell_.drawWithFrame(context, QRectF(rect()), *this);
}
