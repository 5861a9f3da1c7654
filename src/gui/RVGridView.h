#pragma once

// A grid of item views, one per object of a content array, in centred rows of equal cells, usually
// inside a scroll area (the grid is then the area's widget, not resized by the area). Only the item
// views that meet the visible rectangle are subviews; they are placed (tiled) at the next pass of
// the run loop after the layout or the visible rectangle changed. Selection by click, Shift- or
// Ctrl-click (toggling), rubber band and arrow keys; a context menu, dragging of the selected items
// and dropping onto or between items go through the delegate. The grid itself receives every mouse
// event: item views and their controls never do.
//
// Modifier keys: the platform's Command is Ctrl here and its Control is Meta.

#include "RVGridViewItem.h"

#include "kit/IndexSet.h"
#include "kit/KeyValueObserving.h"
#include "kit/Value.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/Binding.h"
#include "kit/ui/View.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QAbstractScrollArea;
class QDropEvent;
class QMenu;
class QMimeData;
class QMouseEvent;
class QPropertyAnimation;

class RVGridView;

// What the grid asks of its client; every member is optional (an empty one is "not answered", with
// the behaviour the comment gives).
struct RVGridViewDelegate
{
    // A new item was made for a content object (not for a reused one): the place to configure it.
    std::function<void(RVGridView *, RVGridViewItem *)> didCreateGridViewItem;
    // The context menu for a right press (or a Meta-click on an item); null for none.
    std::function<QMenu *(RVGridView *, QMouseEvent *)> menuForEvent;
    // Whether the selected items may be dragged; without it no drag starts.
    std::function<bool(RVGridView *, const kit::IndexSet &, QMouseEvent *)> canDragItemsAtIndexes;
    // Writes the dragged items to the drag's data; without it no drag starts.
    std::function<bool(RVGridView *, const kit::IndexSet &, QMimeData *)> writeItemsAtIndexes;
    // The image to drag; it may move the image by changing the offset (starting at (0, 0)). Without
    // it the grid composes the image from the item views.
    std::function<QImage(RVGridView *, const kit::IndexSet &, QMouseEvent *, QPointF *offset)>
        draggingImageForItemsAtIndexes;
    // The names of the files written at the destination for the dragged items.
    std::function<QStringList(RVGridView *, const QUrl &destination, const kit::IndexSet &)>
        namesOfPromisedFilesDroppedAtDestination;
    // The drop action to show for a drag at a proposed index and operation (either may be changed;
    // the later acceptance gets them); Qt::IgnoreAction refuses. Without it every drop is refused.
    std::function<Qt::DropAction(RVGridView *, QDropEvent *, int *proposedIndex, int *dropOperation)> validateDrop;
    // Performs the drop; true when done. Without it every drop is refused.
    std::function<bool(RVGridView *, QDropEvent *, int index, int dropOperation)> acceptDrop;
};

class RVGridView : public kit::View, public kit::Bindable
{
    Q_OBJECT

public:
    // The platform's "no index".
    static constexpr std::size_t NotFound = 2147483647;
    // Drop operations.
    static constexpr int DropOn = 0;
    static constexpr int DropBefore = 1;
    // Item animations last the platform's default time.
    static constexpr int kAnimationMilliseconds = 250;

    explicit RVGridView(QWidget *parent = nullptr);
    RVGridView(const QRectF &frame, QWidget *parent);
    ~RVGridView() override;

    bool isFlipped() const override { return true; }

    // --- content and items ------------------------------------------------------------------------
    const kit::Value &content() const { return content_; }
    // An array value; the same array (not merely an equal one) again changes nothing. Otherwise
    // the selection is cleared, items are reused by equality of their represented objects (or
    // made from the prototype) and the grid is laid out again.
    void setContent(const kit::Value &content);
    const std::vector<RVGridViewItem *> &items() const { return itemPointers_; }
    RVGridViewItem *itemAtIndex(std::size_t index) const;
    // The grid owns the prototype.
    RVGridViewItem *itemPrototype() const { return itemPrototype_.get(); }
    void setItemPrototype(RVGridViewItem *prototype);
    // A copy of the prototype (owned by the caller) for the object.
    RVGridViewItem *newItemForRepresentedObject(const kit::Value &object);

    // --- geometry ---------------------------------------------------------------------------------
    QSizeF itemSize() const { return itemSize_; }
    // Floored to whole points; lays out again.
    void setItemSize(const QSizeF &size);
    // Lays out with the size as a hint (the frame it ends with follows from the layout).
    void setFrameSize(const QSizeF &size);
    // The setters below store only: nothing moves until the next layout or content change.
    float minHorizontalSpacing() const { return minHorizontalSpacing_; }
    void setMinHorizontalSpacing(float v) { minHorizontalSpacing_ = v; }
    // 0: no cap.
    float maxHorizontalSpacing() const { return maxHorizontalSpacing_; }
    void setMaxHorizontalSpacing(float v) { maxHorizontalSpacing_ = v; }
    float verticalSpacing() const { return verticalSpacing_; }
    void setVerticalSpacing(float v) { verticalSpacing_ = v; }
    float leftMargin() const { return leftMargin_; }
    void setLeftMargin(float v) { leftMargin_ = v; }
    float rightMargin() const { return rightMargin_; }
    void setRightMargin(float v) { rightMargin_ = v; }
    float topMargin() const { return topMargin_; }
    void setTopMargin(float v) { topMargin_ = v; }
    float bottomMargin() const { return bottomMargin_; }
    void setBottomMargin(float v) { bottomMargin_ = v; }

    // Results of the last layout.
    QSizeF appliedItemSize() const { return appliedItemSize_; }
    unsigned appliedNumberOfColumns() const { return appliedNumberOfCols_; }
    unsigned appliedNumberOfRows() const { return appliedNumberOfRows_; }
    float appliedLeftMargin() const { return appliedLeftMargin_; }
    float appliedHorizontalSpacing() const { return appliedHorizontalSpacing_; }

    // The cell of an index, floored to whole points.
    QRectF frameForItemAtIndex(std::size_t index) const;
    // The index of the cell under a point, or NotFound in a gap, left of or above the first cell,
    // or right of the last column; not compared with the item count.
    std::size_t indexOfItemUnderPoint(const QPointF &point) const;
    // Scrolls the enclosing scroll area vertically so that the item shows, with 5 points to spare.
    void scrollToItemAtIndexVisible(std::size_t index);
    // The part of the grid not clipped by its ancestors (in its own coordinates).
    QRectF visibleRect() const;
    QAbstractScrollArea *enclosingScrollView() const;

    // Places the item views that meet the visible rectangle (run at the next pass after every
    // layout and scroll; callable at once).
    void viewWillDraw();

    // --- flags ------------------------------------------------------------------------------------
    bool animatesOnContentChange() const { return flags_.animatesOnContentChange; }
    void setAnimatesOnContentChange(bool v) { flags_.animatesOnContentChange = v; }
    bool animatesOnFrameChange() const { return flags_.animatesOnFrameChange; }
    void setAnimatesOnFrameChange(bool v) { flags_.animatesOnFrameChange = v; }
    bool animatesOnItemResize() const { return flags_.animatesOnItemResize; }
    void setAnimatesOnItemResize(bool v) { flags_.animatesOnItemResize = v; }
    // Kept for the client; the grid's own selection rules do not read it.
    bool isSelectable() const { return flags_.isSelectable; }
    void setSelectable(bool v) { flags_.isSelectable = v; }
    bool allowsMultipleSelection() const { return flags_.allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool v) { flags_.allowsMultipleSelection = v; }
    bool needsLayout() const { return flags_.needsLayout; }

    // --- selection --------------------------------------------------------------------------------
    const kit::IndexSet &selectionIndexes() const { return selectionIndexes_; }
    // An equal set changes nothing; otherwise the items' selected states follow and the current
    // item becomes the set's last index.
    void setSelectionIndexes(const kit::IndexSet &indexes);
    const kit::IndexSet &selectionAtBeginningOfDragSession() const { return selectionAtBeginningOfDragSession_; }
    // The item arrow keys move from (NotFound before any).
    std::size_t currentIndex() const { return selectionIndex_; }
    // Every index, whatever allowsMultipleSelection says.
    void selectAll();
    // Selects the item alone and makes it the current one, as a click on it does (written back
    // through the binding); nothing for an index past the items.
    void selectItemAtIndexAsUser(std::size_t index);

    // --- double click -----------------------------------------------------------------------------
    // The action ("openItems:") sent on a double click, with the grid as sender, to the target, or
    // without one along the responder chain from the grid. The target is not kept alive.
    kit::Responder *target() const;
    void setTarget(kit::Responder *target);
    const QString &doubleAction() const { return doubleAction_; }
    void setDoubleAction(const QString &action) { doubleAction_ = action; }

    // --- delegate and bindings --------------------------------------------------------------------
    RVGridViewDelegate *delegate() const { return delegate_; }
    // Not owned; records once which members are set.
    void setDelegate(RVGridViewDelegate *delegate);
    // Dragged data of these formats reach the grid (and its delegate).
    void registerForDraggedTypes(const QStringList &types);
    const QStringList &registeredDraggedTypes() const { return draggedTypes_; }
    // Bindings (kit::bind): "content" (an array) and "selectionIndexes" (an array of indexes, as
    // kit::ArrayController answers it); selection changes made by the user are written back.
    QStringList exposedBindings() const override;
    void setBoundValue(QStringView binding, const kit::Value &value) override;
    kit::Value boundValue(QStringView binding) const override;

    // The names of the promised files the delegate writes at the destination, or nothing.
    QStringList namesOfPromisedFilesDroppedAtDestination(const QUrl &destination);

    // The proposal of the last drag update.
    int dropIndex() const { return dropIndex_; }
    int dropOperation() const { return dropOperation_; }

protected:
    // Hands a drag to the system: a drag of the data with the image, its top-left corner at
    // `imageTopLeft` (view coordinates), the pointer at `point`. Returns when the drag ends.
    virtual void startDrag(const QImage &image, const QPointF &imageTopLeft, const QPointF &point, QMimeData *data);

    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    class SelectionView;

    void commonInit();
    void resizeWithSizeHint(const QSizeF &hint);
    void setSelectionIndexSet(const kit::IndexSet &indexes);
    void leftMouseDown(QMouseEvent *event);
    void popUpMenuForEvent(QMouseEvent *event);
    void beginDragAtPoint(const QPointF &point, QMouseEvent *event);
    Qt::DropAction draggingUpdated(QDropEvent *event);
    bool acceptsDraggedData(const QMimeData *data) const;
    // The index under the point when an item there answers the hit test, else NotFound.
    std::size_t hitItemAtPoint(const QPointF &point);
    void scheduleTiling();
    void watchScrollView();
    void followViewport();
    void animateFrame(QWidget *view, const QRect &frame, bool fadeIn);
    void sendDoubleAction();

    std::unique_ptr<RVGridViewItem> itemPrototype_;
    QSizeF itemSize_{0.0, 0.0};
    kit::Value content_;
    std::vector<std::unique_ptr<RVGridViewItem>> contentItems_;
    std::vector<RVGridViewItem *> itemPointers_;
    struct Flags
    {
        unsigned animatesOnContentChange : 1;
        unsigned animatesOnFrameChange : 1;
        unsigned animatesOnItemResize : 1;
        unsigned isSelectable : 1;
        unsigned allowsMultipleSelection : 1;
        unsigned delegateRespondsToCanDragItemsAtIndexes : 1;
        unsigned delegateRespondsToValidateDrop : 1;
        unsigned delegateRespondsToAcceptDrop : 1;
        unsigned delegateRespondsToDraggingImageForItemsAtIndexes : 1;
        unsigned delegateRespondsToNamesOfPromisedFilesDroppedAtDestination : 1;
        unsigned delegateRespondsToWriteItemsAtIndexes : 1;
        unsigned delegateRespondsToMenuForEvent : 1;
        unsigned delegateRespondsToDidCreateGridViewItem : 1;
        unsigned needsLayout : 1;
        unsigned shouldAnimate : 1;
    } flags_{};
    QString doubleAction_;
    std::weak_ptr<kit::Responder *> target_;
    float minHorizontalSpacing_ = 0.0f;
    float maxHorizontalSpacing_ = 0.0f;
    float verticalSpacing_ = 0.0f;
    float leftMargin_ = 0.0f;
    float rightMargin_ = 0.0f;
    float topMargin_ = 0.0f;
    float bottomMargin_ = 0.0f;
    QSizeF appliedItemSize_{0.0, 0.0};
    unsigned appliedNumberOfCols_ = 0;
    unsigned appliedNumberOfRows_ = 0;
    float appliedLeftMargin_ = 0.0f;
    float appliedHorizontalSpacing_ = 0.0f;
    QRectF lastVisibleRect_;
    kit::IndexSet selectionAtBeginningOfDragSession_;
    bool hasSelectionAtBeginningOfDragSession_ = false;
    kit::IndexSet selectionIndexes_;
    std::size_t selectionIndex_ = NotFound;
    QPointF mouseDownOnPoint_;
    // Seconds (of the events' clock) when the press began; 0: no press; −1: no drag may start any
    // more during this press.
    double timeAtMouseDown_ = 0.0;
    int dropOperation_ = DropBefore;
    int dropIndex_ = 0;
    RVGridViewDelegate *delegate_ = nullptr;
    SelectionView *private_ = nullptr;

    QStringList draggedTypes_;
    QPointer<QWidget> watchedViewport_;
    std::vector<QPointer<QWidget>> shownViews_;
    bool resizingItself_ = false;
    bool tilingScheduled_ = false;
};
