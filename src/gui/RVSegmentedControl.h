#pragma once

// The application's segmented control: the platform's segmented control
// (kit::SegmentedControl) 21 points high, drawn by RVSegmentedCell with a flat
// bezel, separators and per-segment fills that are darker in the main window,
// with one tool-tip rectangle per segment laid out by setupTooptips.
//
// The pressed look follows the cell's own reading of the current mouse event
// while it draws (the segment the left button went down on, shared by all the
// cells of the class); the control draws at once on each press and release so
// that the cell sees them.

#include "kit/ui/SegmentedControl.h"

#include <QVector>

class RVSegmentedControl;

class RVSegmentedCell
{
public:
    struct Colors
    {
        QColor border;
        QColor gradientTop;
        QColor gradientBottom;
        QColor lightLine;
        QColor separator;
    };
    static Colors colors(bool mainWindow);

    // How a segment was drawn last (for each segment, in order).
    enum class Look { Plain, Pressed, Selected, PressedSelected };

    // The index of the segment on which the left mouse button went down, -1
    // when none; shared by all instances.
    static int mouseDownSegment() { return s_mouseDownSegment; }
    static void resetMouseDownSegment() { s_mouseDownSegment = -1; }

    // The bezel rectangle: the frame inset by (2.5, 1.5), moved 1 point right.
    static QRectF bezelRect(const QRectF &frame);

    // Draws the control into `frame` (flipped), answering each segment's look.
    QVector<Look> drawWithFrame(kit::GraphicsContext &context, const QRectF &frame,
                                const kit::SegmentedControl &control) const;

private:
    static int s_mouseDownSegment;
};

class RVSegmentedControl : public kit::SegmentedControl
{
    Q_OBJECT

public:
    static constexpr int kHeight = 21;

    struct ToolTipRect
    {
        QRectF rect;
        QString toolTip;
    };

    // initWithFrame: the round-rect style, 21 points high (width kept).
    explicit RVSegmentedControl(QWidget *parent = nullptr);
    RVSegmentedControl(const QRectF &frame, QWidget *parent);

    const RVSegmentedCell &cell() const { return cell_; }

    // What a window's builder function calls once it has set the control up as
    // its interface file describes: 21 points high whatever the file says
    // (width kept), in the textured square style.
    void awakeFromNib();

    // Lays out one tool-tip rectangle per segment that has a non-empty tool tip
    // (see kit::SegmentedControl::setToolTip); nothing when the control has a
    // tool tip of its own. The window calls it after setting its tool tips.
    void setupTooptips();
    const QVector<ToolTipRect> &toolTipRects() const { return toolTipRects_; }

    // The looks of the segments when last drawn.
    const QVector<RVSegmentedCell::Look> &lastDrawnLooks() const { return lastLooks_; }

    QSize sizeHint() const override;

protected:
    void drawWithFrame(kit::GraphicsContext &context, const QRectF &frame) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void commonInit();

    RVSegmentedCell cell_;
    QVector<ToolTipRect> toolTipRects_;
    QVector<RVSegmentedCell::Look> lastLooks_;
};
