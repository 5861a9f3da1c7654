#pragma once

// The application's slider: a round, shaded knob (RVSliderCell) that darkens
// while it is dragged, over the platform's bar. The knob is a square of
// kKnobSize points; its centre runs from half a knob in from one end of the
// bar to half a knob in from the other. A press on the knob drags it; a press
// elsewhere on the bar moves the knob there and drags it from there.

#include <QSlider>

namespace kit {
class GraphicsContext;
}

class RVSliderCell
{
public:
    bool isPressed() const { return isPressed_; }
    // startTrackingAt:inView: and stopTracking:at:inView:mouseIsUp:.
    void startTracking() { isPressed_ = true; }
    void stopTracking() { isPressed_ = false; }

    struct KnobColors
    {
        QColor outerFirst, outerLast;
        QColor innerFirst, innerLast;
        QColor arc;
    };
    static KnobColors knobColors(bool pressed);

    // The knob in the knob rectangle (flipped context).
    void drawKnob(kit::GraphicsContext &context, const QRectF &knobRect) const;
    // The platform's bar: a thin recessed rounded bar along the middle of the
    // frame, as long as the frame less 2 points at each end.
    static void drawBar(kit::GraphicsContext &context, const QRectF &frame, Qt::Orientation orientation, bool enabled);

private:
    bool isPressed_ = false;
};

class RVSlider : public QSlider
{
    Q_OBJECT

public:
    static constexpr double kKnobSize = 21.0;

    explicit RVSlider(QWidget *parent = nullptr);
    explicit RVSlider(Qt::Orientation orientation, QWidget *parent = nullptr);
    RVSlider(const QRectF &frame, QWidget *parent);

    const RVSliderCell &cell() const { return cell_; }

    // The knob rectangle K at the slider's position.
    QRectF knobRect() const;
    // The value whose knob centre lies nearest a point (widget coordinates).
    int valueForPoint(const QPointF &point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void commonInit();
    double knobCentreFor(int position) const;

    RVSliderCell cell_;
    double grabOffset_ = 0.0; // from the knob centre along the bar, while dragging
    bool tracking_ = false;
};
