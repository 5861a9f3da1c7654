/*
 * Shows a flat button's image dimmed or at full strength according to one flag in its cell, and
 * keeps that flag in step with the mouse. Qt's enter and leave events reach mouseEntered and
 * mouseExited only while a tracking area exists; these set the flag and ask for a repaint, and
 * paintEvent hands the whole widget to the cell. The area is a snapshot of the bounds, so it has
 * to be rebuilt on each resize and each change of the enabled state.
 */
#include "RVRolloverButton.h"

#include "ImageExtensions.h"
#include "RVButton.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/View.h"

#include <QEnterEvent>
#include <QPainter>

void RVRolloverButtonCell::drawImage(kit::GraphicsContext &context, const QImage &image, const QRectF &imageFrame,
                                     bool enabled, bool pressed) const
{
    const QImage shown = pressed ? tintedImageWithColor(image, kit::whiteColor(0.0, 1.0 / 3.0)) : image;
    // Away from the mouse the image is drawn as the platform draws a disabled
    // button's image.
    RVButtonCell::drawButtonImage(context, shown, imageFrame, enabled && mouseOver_);
}

void RVRolloverButtonCell::drawWithFrame(kit::GraphicsContext &context, const QRectF &frame,
                                         const QAbstractButton &button) const
{
    const QImage image = RVButtonCell::buttonImage(button);
    // Layout uses the image's size in points, not pixels: a 32-pixel-wide image with a device
    // pixel ratio of 2 counts as 16 wide.
    const RVButtonCell::ContentRects rects = RVButtonCell::contentRects(
        frame, image.isNull() ? QSizeF() : image.deviceIndependentSize(), button.text(), button.font(), false);
    if (!image.isNull())
        drawImage(context, image, rects.image, button.isEnabled(), button.isDown());
    // The title depends on the enabled state alone, so it keeps its look when the mouse leaves and
    // the image dims.
    if (!button.text().isEmpty())
        RVButtonCell::drawButtonTitle(context, button.text(), button.font(), rects.title, button.isEnabled());
}

RVRolloverButton::RVRolloverButton(QWidget *parent) : QPushButton(parent) { commonInit(); }

RVRolloverButton::RVRolloverButton(const QRectF &frame, QWidget *parent) : QPushButton(parent)
{
    // The area made here covers the size before the frame is applied; the resize that follows
    // replaces it through resizeEvent.
    commonInit();
    kit::setFrame(this, frame);
}

RVRolloverButton::~RVRolloverButton() { trackingArea_.reset(); }

void RVRolloverButton::commonInit()
{
    setFlat(true);
    setCheckable(false);
    setFocusPolicy(Qt::TabFocus);
    _resetTrackingArea();
}

void RVRolloverButton::mouseEntered()
{
    cell_.setMouseOver(true);
    update();
}

void RVRolloverButton::mouseExited()
{
    cell_.setMouseOver(false);
    update();
}

void RVRolloverButton::updateTrackingAreas() { _resetTrackingArea(); }

void RVRolloverButton::_resetTrackingArea()
{
    trackingArea_.reset();
    if (isEnabled())
        trackingArea_ = TrackingArea{QRectF(rect()), kTrackingMouseEnteredAndExited | kTrackingActiveAlways};
}

void RVRolloverButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    // Both the position and the area are in the button's own coordinates, so they compare
    // directly.
    if (trackingArea_ && trackingArea_->rect.contains(event->position()))
        mouseEntered();
}

void RVRolloverButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    if (trackingArea_)
        mouseExited();
}

void RVRolloverButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() != QEvent::EnabledChange)
        return;
    if (!isEnabled()) {
        // The flag has to be cleared here: once the area is gone leaveEvent ignores the mouse, and
        // the button would still look hovered when enabled again.
        cell_.setMouseOver(false);
        update();
    }
    _resetTrackingArea();
}

void RVRolloverButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    updateTrackingAreas();
}

QSize RVRolloverButton::sizeHint() const
{
    const QImage image = RVButtonCell::buttonImage(*this);
    if (image.isNull())
        return QPushButton::sizeHint();
    // Leaves 2 points on each side of the image: 16 by 16 gives a hint of 20 by 20. Fractions of a
    // point are cut off.
    const QSizeF size = image.deviceIndependentSize();
    return QSize(int(size.width()) + 4, int(size.height()) + 4);
}

void RVRolloverButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    kit::GraphicsContext context(&painter, QSizeF(size()), true);
    cell_.drawWithFrame(context, QRectF(rect()), *this);
}
