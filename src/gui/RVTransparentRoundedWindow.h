#pragma once

// A borderless, translucent floating panel with rounded corners and a thin dark
// border, dragged by its background. Its background is an image of its size: the
// rounded shape (radius 10) filled with the background colour and stroked, inside
// the shape, with the border colour. The window itself is cut to the shape (a mask), so the corners
// show what lies behind also where no compositing manager blends the translucent image.

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QWidget>

class RVTransparentRoundedWindow : public QWidget
{
    Q_OBJECT

public:
    // initWithContentRect:defer: (the platform's style and backing have no
    // counterpart here). The panel is made hidden, floating, centred on the
    // screen, with white 1.0 at alpha 0.85 inside and white 0.1 at alpha 0.75 for
    // the border.
    explicit RVTransparentRoundedWindow(const QRectF &contentRect, bool defer = false);
    ~RVTransparentRoundedWindow() override;

    // The frame change, then the background follows the new size.
    void setFrame(const QRectF &frame, bool display);

    QColor windowBackgroundColor() const { return windowBackgroundColor_; }
    void setWindowBackgroundColor(const QColor &color);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor &color);

    // The background image as a pattern.
    QBrush _backgroundPatternColor() const;
    // The image in force (redrawn with every change of size or colour).
    const QImage &backgroundImage() const { return background_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void _updateBackground();

    QColor windowBackgroundColor_;
    QColor borderColor_;
    QImage background_;
    QPoint dragOffset_;
    bool dragging_ = false;
};
