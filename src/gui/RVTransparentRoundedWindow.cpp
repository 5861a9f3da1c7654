/*
 * Draws a frameless, translucent floating panel with rounded corners that can be dragged by its
 * surface. The look is rendered into an image beforehand, and painting merely copies that image. A
 * change of size or colour therefore has to go through _updateBackground, which renders the image
 * again, cuts the window mask to match and repaints a visible window. Dragging is handed to the
 * window system where it agrees, and is otherwise tracked from the mouse events.
 */
#include "RVTransparentRoundedWindow.h"

#include "BezierPathExtensions.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/View.h"

#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QPainter>
#include <QWindow>

RVTransparentRoundedWindow::RVTransparentRoundedWindow(const QRectF &contentRect, bool defer)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    (void)defer;
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowOpacity(1.0);
    windowBackgroundColor_ = kit::whiteColor(1.0, 0.85);
    borderColor_ = kit::whiteColor(0.1, 0.75);
    const QRectF r = contentRect.normalized();
    // Only the size of the rectangle is used: 199.6 by 80.2 gives a window of 200 by 80.
    resize(QSize(int(std::lround(r.width())), int(std::lround(r.height()))));
    kit::centerWindow(this);
    // A hidden widget gets its resize event only when it is shown, so the first image is made
    // here.
    _updateBackground();
}

RVTransparentRoundedWindow::~RVTransparentRoundedWindow() = default;

void RVTransparentRoundedWindow::setFrame(const QRectF &frame, bool display)
{
    setGeometry(frame.toRect());
    _updateBackground();
    if (display && isVisible())
        repaint();
}

void RVTransparentRoundedWindow::setWindowBackgroundColor(const QColor &color)
{
    if (color != windowBackgroundColor_)
        windowBackgroundColor_ = color;
    _updateBackground();
}

void RVTransparentRoundedWindow::setBorderColor(const QColor &color)
{
    if (color != borderColor_)
        borderColor_ = color;
    _updateBackground();
}

QBrush RVTransparentRoundedWindow::_backgroundPatternColor() const
{
    const qreal ratio = devicePixelRatioF();
    const QSizeF size(width(), height());
    // The image is sized in device pixels but painted in logical units: 200 by 100 at a ratio of 2
    // gives 400 by 200 pixels.
    QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    if (!size.isEmpty()) {
        QPainter painter(&image);
        kit::GraphicsContext context(&painter, size, false);
        const kit::BezierPath shape = bezierPathWithRoundedRectInRect(QRectF(QPointF(0, 0), size), 10.0);
        // The stroke is clipped too: 2 points of border show inside the edge.
        shape.addClip(context);
        context.setFillColor(windowBackgroundColor_);
        shape.fill(context);
        kit::BezierPath border = shape;
        border.setLineWidth(4.0);
        context.setStrokeColor(borderColor_);
        border.stroke(context);
    }
    return QBrush(image);
}

void RVTransparentRoundedWindow::_updateBackground()
{
    background_ = _backgroundPatternColor().textureImage();
    // The window is cut to the rounded shape: without a compositing manager the transparent
    // corners of the image would show black, with one the mask changes nothing that shows.
    if (width() > 0 && height() > 0) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, width(), height()), 10.0, 10.0);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    if (isVisible())
        repaint(); // at once, with the new shape
}

void RVTransparentRoundedWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Source mode copies the image's alpha as it is instead of blending it with what the window's
    // buffer holds.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), background_);
}

void RVTransparentRoundedWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _updateBackground();
}

void RVTransparentRoundedWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Moved by its background: let the window system move it when it can.
    if (windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    // Reached when there is no window handle or the platform declines the move; the mouse events
    // then move the window.
    dragging_ = true;
    // Grabbed at (500, 300) with the frame at (450, 280), the offset is (50, 20); a pointer at
    // (510, 300) then puts the frame at (460, 280).
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void RVTransparentRoundedWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void RVTransparentRoundedWindow::mouseReleaseEvent(QMouseEvent *event)
{
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}
