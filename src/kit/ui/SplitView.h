#pragma once

// A split view in the platform's manner: its subviews side by side (vertical dividers, the default)
// or stacked (horizontal dividers), separated by dividers of dividerThickness() that the user drags.
// The view is flipped; frames of the panes are read and set in its user space with kit::frame.
//
// A delegate may constrain the dragged position and place the panes itself when the split view
// changes size; without it the panes are resized proportionally (adjustSubviews). Every change of
// the panes' sizes is announced before and after, to the delegate and by the two signals.
// Subclasses draw the divider, pick the cursor areas (resetCursorRects) and may refuse dragging.

#include "View.h"

#include <QCursor>
#include <QList>
#include <QPointer>

#include <optional>
#include <vector>

namespace kit {

class SplitView;

// Every method is optional: the defaults answer nothing (or false), meaning "not answered".
class SplitViewDelegate
{
public:
    virtual ~SplitViewDelegate() = default;

    // The smallest and largest position a divider may be dragged to, from the proposed limits.
    virtual std::optional<double> splitViewConstrainMinCoordinate(SplitView *, double proposed, int dividerIndex);
    virtual std::optional<double> splitViewConstrainMaxCoordinate(SplitView *, double proposed, int dividerIndex);
    // A dragged divider's position, from the proposed one.
    virtual std::optional<double> splitViewConstrainSplitPosition(SplitView *, double proposed, int dividerIndex);
    // Places the panes after the split view changed from `oldSize`; true when it did.
    virtual bool splitViewResizeSubviewsWithOldSize(SplitView *, const QSizeF &oldSize);
    virtual void splitViewWillResizeSubviews(SplitView *);
    virtual void splitViewDidResizeSubviews(SplitView *);
};

class SplitView : public View
{
    Q_OBJECT

public:
    explicit SplitView(QWidget *parent = nullptr);
    SplitView(const QRectF &frame, QWidget *parent);
    ~SplitView() override;

    bool isFlipped() const override { return true; }

    // Side by side (true, the default) or stacked.
    bool isVertical() const { return vertical_; }
    void setVertical(bool vertical);

    SplitViewDelegate *delegate() const { return delegate_; }
    void setDelegate(SplitViewDelegate *delegate) { delegate_ = delegate; }

    virtual double dividerThickness() const { return 9.0; }

    // Adds a pane after the others (a child widget made with the split view as parent is one too).
    void addSubview(QWidget *view);
    // The panes in order.
    QList<QWidget *> subviews() const;

    // Resizes the panes proportionally so that they and the dividers fill the view (hidden panes
    // take no room), announcing it.
    void adjustSubviews();
    // The rectangle of the divider after pane `index`.
    QRectF dividerRect(int index) const;
    int numberOfDividers() const;
    // Moves a divider as a drag to `position` would (constrained by the delegate), announcing it.
    void setPositionOfDivider(double position, int index);

Q_SIGNALS:
    void willResizeSubviews();
    void didResizeSubviews();

protected:
    // Fills the divider with the control shadow colour.
    virtual void drawDividerInRect(GraphicsContext &context, const QRectF &rect);
    // Asks the delegate to place the panes, else resizes them proportionally (not announced).
    virtual void resizeSubviewsWithOldSize(const QSizeF &oldSize);
    void adjustSubviewsWithoutAnnouncing();
    // Sets the areas where the cursor changes: by default the resize cursor over each divider.
    virtual void resetCursorRects();
    void addCursorRect(const QRectF &rect, const QCursor &cursor);
    void announceWillResize();
    void announceDidResize();

    void drawRect(GraphicsContext &context, const QRectF &dirtyRect) override;
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double position(const QRectF &rect) const { return vertical_ ? rect.x() : rect.y(); }
    double length(const QRectF &rect) const { return vertical_ ? rect.width() : rect.height(); }
    double extent() const { return vertical_ ? width() : height(); }
    int dividerAt(const QPointF &point) const;
    void updateCursor(const QPointF &point);

    QList<QPointer<QWidget>> subviews_;
    SplitViewDelegate *delegate_ = nullptr;
    bool vertical_ = true;
    int draggedDivider_ = -1;
    double dragOffset_ = 0.0;
    struct CursorRect
    {
        QRectF rect;
        QCursor cursor;
    };
    std::vector<CursorRect> cursorRects_;
};

} // namespace kit
