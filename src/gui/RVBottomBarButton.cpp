/*
 * Paints a push button entirely by itself, without the widget style. paintEvent hands the button
 * to a stateless cell, which draws the bezel first and then the image and title in the rectangles
 * computed by RVButtonCell. The colours depend on whether the window is the main one, so
 * commonInit subscribes to that change to trigger a repaint.
 */
#include "RVBottomBarButton.h"

#include "BezierPathExtensions.h"
#include "RVButton.h"
#include "RVLinearGradient.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/TextLayout.h"
#include "kit/ui/View.h"
#include "kit/ui/WindowState.h"

#include <QPainter>

#include <cmath>

namespace {

// Takes a grey on the 0 to 255 scale: 177 becomes about 0.69.
QColor white255(double n, double alpha = 1.0) { return kit::whiteColor(n / 255.0, alpha); }

} // namespace

RVBottomBarButtonCell::Colors RVBottomBarButtonCell::colors(bool mainWindow)
{
    // The values follow the field order of Colors: gradient bottom, gradient top, border, light
    // line. All four are colours, so a swapped pair would still compile.
    if (mainWindow)
        return {white255(177), white255(252), kit::whiteColor(0.0, 0.7), kit::whiteColor(1.0, 0.45)};
    return {white255(200), white255(252), kit::whiteColor(0.0, 0.2), kit::whiteColor(1.0, 0.25)};
}

void RVBottomBarButtonCell::drawBezelWithFrame(kit::GraphicsContext &context, const QRectF &frame, bool highlighted,
                                               bool mainWindow) const
{
    const Colors c = colors(mainWindow);
    // The half-point insets centre the thin outline on whole pixels. A 100 by 25 frame gives a
    // bezel at (2.5, 3.5) of 95 by 18.
    const QRectF r = frame.adjusted(2.5, 3.5, -2.5, -3.5);
    if (highlighted) {
        context.setStrokeColor(kit::whiteColor(0.0, 0.4));
        context.strokeRectWithWidth(frame.adjusted(4.0, 4.5, -4.0, -4.5), 2.5);
        // For that 100 by 25 frame this is (4, 5.5) with size 92 by 16: clear of the outline at
        // the top and sides, but reaching its bottom edge at 21.5.
        const QRectF inner(r.x() + 1.5, r.y() + 2.0, r.width() - 3.0, r.height() - 2.0);
        RVLinearGradient(white255(125), white255(186)).fillRect(context, inner, RVLinearGradient::Vertical);
        // Drawn after the stroke and gradient so that the outline stays on top of them.
        RVButtonCell::strokeOutline(context, bezierPathWithRoundedRectInRect(r, 2.0), c.border);
    } else {
        RVButtonCell::drawCommonBezel(context, frame, 2.5, 3.5, 2.0, c.gradientBottom, c.gradientTop, c.border);
    }
    // A one-point light line directly under the bezel.
    context.setFillColor(c.lightLine);
    // Rounding up puts the line on a whole pixel row: a bezel ending at 21.5 gets it from 22 to
    // 23.
    context.fillRect(QRectF(r.x() + 1.0, std::ceil(r.y() + r.height()), r.width() - 2.0, 1.0));
}

void RVBottomBarButtonCell::drawImage(kit::GraphicsContext &context, const QImage &image, const QRectF &imageFrame,
                                      bool enabled) const
{
    // The origin is rounded before the whole-point shift, so the image starts on a whole point: x
    // 10.4 becomes 9, and y 4.6 becomes 8.
    const QRectF r(std::round(imageFrame.x()) - 1.0, std::round(imageFrame.y()) + 3.0, imageFrame.width(),
                   imageFrame.height() - 4.0);
    RVButtonCell::drawButtonImage(context, image, r, enabled);
}

void RVBottomBarButtonCell::drawTitle(kit::GraphicsContext &context, const QString &title, const QFont &font,
                                      const QRectF &titleFrame, bool enabled) const
{
    RVButtonCell::drawButtonTitle(context, title, font, titleFrame.translated(0.0, 1.0), enabled);
}

void RVBottomBarButtonCell::drawWithFrame(kit::GraphicsContext &context, const QRectF &frame,
                                          const QAbstractButton &button) const
{
    drawBezelWithFrame(context, frame, RVButtonCell::isHighlighted(button), kit::isMainWindow(&button));
    const QImage image = RVButtonCell::buttonImage(button);
    // The device-independent size is used so that a high-resolution image takes up its logical
    // size, not its pixel count. Without an image an empty size is passed.
    const RVButtonCell::ContentRects rects = RVButtonCell::contentRects(
        frame, image.isNull() ? QSizeF() : image.deviceIndependentSize(), button.text(), button.font(), true);
    if (!image.isNull())
        drawImage(context, image, rects.image, button.isEnabled());
    if (!button.text().isEmpty())
        drawTitle(context, button.text(), button.font(), rects.title, button.isEnabled());
}

RVBottomBarButton::RVBottomBarButton(QWidget *parent) : QPushButton(parent) { commonInit(); }

RVBottomBarButton::RVBottomBarButton(const QString &title, QWidget *parent) : QPushButton(title, parent)
{
    commonInit();
}

RVBottomBarButton::RVBottomBarButton(const QRectF &frame, QWidget *parent) : QPushButton(parent)
{
    commonInit();
    kit::setFrame(this, frame);
}

void RVBottomBarButton::commonInit()
{
    // The button can be reached with the Tab key, but a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    // Without a shared window state the button still works but is not repainted on such changes.
    // Passing this as context ends the connection when the button is destroyed.
    if (kit::WindowState *state = kit::WindowState::sharedInstance())
        connect(state, &kit::WindowState::mainWindowChanged, this, [this] { update(); });
}

QSize RVBottomBarButton::sizeHint() const
{
    const QImage image = RVButtonCell::buttonImage(*this);
    double width = 0.0;
    if (!text().isEmpty())
        width += std::ceil(kit::textSize(text(), kit::TextAttributes(font())).width()) + 12.0;
    if (!image.isNull())
        width += image.deviceIndependentSize().width() + (text().isEmpty() ? 0.0 : 4.0);
    // A title 40.2 wide with a 16-point image gives 41 + 12 + 16 + 4 = 73, plus 16 of margin makes
    // 89. With neither, the lower limit of 31 applies.
    return QSize(std::max(int(std::ceil(width)) + 16, 31), 25);
}

// Equal to the preferred size, so layouts do not squeeze the button until its title is cut off.
QSize RVBottomBarButton::minimumSizeHint() const { return sizeHint(); }

void RVBottomBarButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    kit::GraphicsContext context(&painter, QSizeF(size()), true);
    cell_.drawWithFrame(context, QRectF(rect()), *this);
}
