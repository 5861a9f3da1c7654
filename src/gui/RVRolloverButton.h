#pragma once

// A borderless image button whose image is dimmed until the mouse is over it.
// The mouse is followed through a tracking area over the button's bounds that
// exists only while the button is enabled: it is made again when the button is
// enabled or resized and dropped when it is disabled (which also ends the
// mouse-over state).

#include <QImage>
#include <QPushButton>
#include <QRectF>

#include <optional>

namespace kit {
class GraphicsContext;
}

class RVRolloverButtonCell
{
public:
    bool isMouseOver() const { return mouseOver_; }
    void setMouseOver(bool mouseOver) { mouseOver_ = mouseOver; }

    void drawWithFrame(kit::GraphicsContext &context, const QRectF &frame, const QAbstractButton &button) const;
    // The image as it is while the mouse is over the button, dimmed as a
    // disabled image otherwise; darkened while pressed.
    void drawImage(kit::GraphicsContext &context, const QImage &image, const QRectF &imageFrame, bool enabled,
                   bool pressed) const;

private:
    bool mouseOver_ = false;
};

class RVRolloverButton : public QPushButton
{
    Q_OBJECT

public:
    // The platform's tracking options: mouse entered and exited, always active.
    static constexpr unsigned kTrackingMouseEnteredAndExited = 0x01;
    static constexpr unsigned kTrackingActiveAlways = 0x80;

    struct TrackingArea
    {
        QRectF rect; // in the button's coordinates
        unsigned options = 0;
    };

    explicit RVRolloverButton(QWidget *parent = nullptr);
    // initWithFrame: not bordered, momentary (not an on-off button).
    RVRolloverButton(const QRectF &frame, QWidget *parent);
    ~RVRolloverButton() override;

    RVRolloverButtonCell &cell() { return cell_; }
    const RVRolloverButtonCell &cell() const { return cell_; }
    const std::optional<TrackingArea> &trackingArea() const { return trackingArea_; }

    void mouseEntered();
    void mouseExited();
    void updateTrackingAreas();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void commonInit();
    void _resetTrackingArea();

    RVRolloverButtonCell cell_;
    std::optional<TrackingArea> trackingArea_;
};
