#pragma once

// A button for the bottom bar of a window: a flat gradient in a thin outline of
// radius 2, with a one-point light line under the bezel. In the main window the
// gradient is darker and the border and light line stronger; in other windows
// (and while the application is inactive) they are lighter and fainter. The
// button redraws when its window gains or loses the main look.

#include <QPushButton>
#include <QRectF>

class QImage;

namespace kit {
class GraphicsContext;
}

class RVBottomBarButtonCell
{
public:
    struct Colors
    {
        QColor gradientBottom;
        QColor gradientTop;
        QColor border;
        QColor lightLine;
    };
    static Colors colors(bool mainWindow);

    void drawWithFrame(kit::GraphicsContext &context, const QRectF &frame, const QAbstractButton &button) const;
    void drawBezelWithFrame(kit::GraphicsContext &context, const QRectF &frame, bool highlighted,
                            bool mainWindow) const;
    // The image in (image x rounded − 1, image y rounded + 3, image width,
    // image height − 4).
    void drawImage(kit::GraphicsContext &context, const QImage &image, const QRectF &imageFrame, bool enabled) const;
    // The title moved 1 point down.
    void drawTitle(kit::GraphicsContext &context, const QString &title, const QFont &font, const QRectF &titleFrame,
                   bool enabled) const;
};

class RVBottomBarButton : public QPushButton
{
    Q_OBJECT

public:
    explicit RVBottomBarButton(QWidget *parent = nullptr);
    explicit RVBottomBarButton(const QString &title, QWidget *parent = nullptr);
    RVBottomBarButton(const QRectF &frame, QWidget *parent);

    const RVBottomBarButtonCell &cell() const { return cell_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void commonInit();

    RVBottomBarButtonCell cell_;
};
