#pragma once

// A side-by-side split view whose 1-point divider cannot be dragged. Its first pane absorbs every
// change of width; a pane is collapsed (hidden, its neighbour to the left taking its room) and
// restored in code, optionally sliding over 0.2 seconds while the main thread waits. A collapsed
// pane's width is kept, so restoring always gives it back. The view is its own delegate.

#include "kit/ui/SplitView.h"

#include <QHash>
#include <QPointer>

class RVStaticSplitView : public kit::SplitView, public kit::SplitViewDelegate
{
    Q_OBJECT

public:
    explicit RVStaticSplitView(QWidget *parent = nullptr);
    RVStaticSplitView(const QRectF &frame, QWidget *parent);

    static constexpr double kAnimationDuration = 0.2;

    double dividerThickness() const override { return 1.0; }

    // Whether the pane at the offset (a subview index) is hidden.
    bool isViewCollapsedAtOffset(int offset) const;
    void collapseViewAtOffset(int offset, bool animate);
    void uncollapseViewAtOffset(int offset, bool animate);
    // Collapses a shown pane or restores a hidden one; the offset must be at least 1 (its neighbour
    // at offset − 1 takes or gives back the room).
    void toggleCollapsedViewAtOffset(int offset, bool animate);

    bool splitViewResizeSubviewsWithOldSize(kit::SplitView *, const QSizeF &oldSize) override;

protected:
    void drawDividerInRect(kit::GraphicsContext &context, const QRectF &rect) override;
    // No resize cursor and no dragging.
    void resetCursorRects() override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void animationDidEnd(QWidget *pane);

    // The width each collapsed pane had.
    QHash<const QWidget *, double> collapsedWidths_;
};
