#pragma once

// A translucent segmented control without an opaque bezel: shaded fills for the
// selected and pressed segments inside a rounded clip, light separators and a
// light rounded outline, drawn by RVTransparentSegmentedCell. Segments without
// a width of their own share what the others leave of the width equally (for
// drawing and hit testing; the control's widths stay as they are).

#include "RVSegmentedControl.h"

class RVTransparentSegmentedCell
{
public:
    // The index of the segment on which the left mouse button went down, -1
    // when none; shared by all instances of this class (apart from
    // RVSegmentedCell's).
    static int mouseDownSegment() { return s_mouseDownSegment; }
    static void resetMouseDownSegment() { s_mouseDownSegment = -1; }

    // R = (x + 0.5, y + 2.5, w − 1, h − 6).
    static QRectF contentRect(const QRectF &frame);
    // The widths drawn: a segment of width 0 gets an equal share of `available`
    // less the sum of the other widths (never below 0).
    static QVector<double> drawingWidths(const kit::SegmentedControl &control, double available);

    QVector<RVSegmentedCell::Look> drawWithFrame(kit::GraphicsContext &context, const QRectF &frame,
                                                 const kit::SegmentedControl &control) const;

private:
    static int s_mouseDownSegment;
};

class RVTransparentSegmentedControl : public kit::SegmentedControl
{
    Q_OBJECT

public:
    explicit RVTransparentSegmentedControl(QWidget *parent = nullptr);
    RVTransparentSegmentedControl(const QRectF &frame, QWidget *parent);

    const RVTransparentSegmentedCell &cell() const { return cell_; }
    const QVector<RVSegmentedCell::Look> &lastDrawnLooks() const { return lastLooks_; }

    // The segments where the cell draws them.
    QVector<QRectF> segmentFrames() const override;
    QSize sizeHint() const override;

protected:
    void drawWithFrame(kit::GraphicsContext &context, const QRectF &frame) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    RVTransparentSegmentedCell cell_;
    QVector<RVSegmentedCell::Look> lastLooks_;
};
