#pragma once

// A flipped container that stacks rows of subviews from the top down and sizes its own height to
// them. Rows are added with addRow (several views side by side) or addSubview (one view); only views
// added so are laid out. Every frame or hidden-state change of a row view, and every resize of the
// view itself, schedules one relayout for the next pass of the run loop; nested layout views lay out
// before the layout views that contain them, so a container measures its rows once they have
// settled. A row whose first view is hidden takes no room.

#include "kit/ui/View.h"

#include <QList>
#include <QPointer>

// Views whose frame setter adjusts the frame it is given (the layout views place them through it).
class RVFrameAdjustingView
{
public:
    virtual ~RVFrameAdjustingView() = default;
    // Sets the frame from the one a layout asks for (in the superview's user space).
    virtual void setAdjustedFrame(const QRectF &frame) = 0;
};

// Sets a view's frame through RVFrameAdjustingView when the view is one, else kit::setFrame.
void setLayoutFrame(QWidget *view, const QRectF &frame);

class RVVerticalLayoutView : public kit::View
{
    Q_OBJECT

public:
    explicit RVVerticalLayoutView(QWidget *parent = nullptr);
    RVVerticalLayoutView(const QRectF &frame, QWidget *parent);
    ~RVVerticalLayoutView() override;

    // Setters store only; nothing moves until the next layout.
    float topMargin() const { return topMargin_; }
    void setTopMargin(float margin);
    float bottomMargin() const { return bottomMargin_; }
    void setBottomMargin(float margin);
    float verticalSpacing() const { return verticalSpacing_; }
    void setVerticalSpacing(float spacing);

    // Appends a row: each view becomes a subview (shown unless hidden on purpose) and is watched for
    // frame and hidden changes; a relayout is scheduled. A view already in a row leaves that row
    // first. An empty list adds nothing.
    void addRow(const QList<QWidget *> &views);
    // A row of its own.
    void addSubview(QWidget *view);
    // The rows, top to bottom.
    QList<QList<QWidget *>> rows() const;

    // Whether a relayout is pending (or running).
    bool needsLayout() const { return needsLayout_; }
    // Lays out now: the stacking pass (twice when it changed the view's width); no relayout is left
    // pending for this view afterwards.
    virtual void doLayout();
    // One pass: the stacking.
    virtual void layoutSubviews();
    // What an interface file's loader calls once the view is filled: lays out.
    void awakeFromNib();

    bool isFlipped() const override { return true; }

protected:
    void scheduleRelayout();
    // Set while a relayout is pending or running: frame changes of row views schedule nothing then.
    bool needsLayout_ = false;
    // 1 + the largest level among the direct subviews that are layout views (1 without any).
    int levelsOfLayoutingSubviews() const;

    // Lays out first when a relayout is pending.
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void willRemoveSubview(QObject *view);
    void doScheduledRelayout();
    void stopWatching(QWidget *view);

    QList<QList<QPointer<QWidget>>> rows_;
    float topMargin_ = 8.0f;
    float bottomMargin_ = 12.0f;
    float verticalSpacing_ = 2.0f;
};
