/*
 * Lays out item views in a scrollable grid of equal cells and handles selection, keyboard, rubber
 * band, menus and drag and drop on it. A change of content, item size or frame goes through
 * resizeWithSizeHint, which computes columns, rows and spacing, stores them as applied values,
 * resizes the widget and schedules one tiling pass. That pass, viewWillDraw, parents just the
 * views of cells in the visible rectangle and detaches those that left it. Hit testing, drawing a
 * band, key movement and drop proposals use the same applied values, so they match the last
 * layout. User actions change the selection through setSelectionIndexSet, which also announces it
 * to the binding, while values coming from the binding do not echo back.
 */
#include "RVGridView.h"

#include "kit/RunLoop.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// The platform's Command and Control keys.
constexpr Qt::KeyboardModifier kCommandModifier = Qt::ControlModifier;
// On macOS Qt by default reports the Command key as ControlModifier and the Control key as
// MetaModifier, hence the apparent swap.
constexpr Qt::KeyboardModifier kControlModifier = Qt::MetaModifier;

bool shiftOrCommand(Qt::KeyboardModifiers modifiers) { return modifiers & (Qt::ShiftModifier | kCommandModifier); }

// An index set as a key-value value: an array of indexes.
kit::IndexSet indexSetFromValue(const kit::Value &value)
{
    kit::IndexSet set;
    for (const kit::Value &entry : value.toArray()) {
        // Entries that are not numbers are skipped, and so are negative ones, which the cast to an
        // unsigned index would turn into huge positions.
        if (entry.isNumber() && entry.toInt64() >= 0)
            set.add(std::size_t(entry.toInt64()));
    }
    return set;
}

kit::Value valueFromIndexSet(const kit::IndexSet &set)
{
    kit::Array array;
    set.forEach([&](std::size_t i) { array.push_back(kit::Value(static_cast<unsigned long long>(i))); });
    return kit::Value(std::move(array));
}

// The platform's remainder of a quotient by 1 (negative for negative quotients).
double fraction(double q) { return std::fmod(q, 1.0); }

// The first column (or row) a rectangle starting at `edge` shows: the cell the edge lies in, or the
// next one when the edge lies in the gap after it.
long firstCell(double edge, double origin, double cell, double pitch)
{
    // With origin 10, cell 100 and pitch 110, an edge at 60 gives q = 0.45 and cell 0. An edge at
    // 115 gives q = 0.95, past the cell's share of 100/110 = 0.91, so it lies in the gap and the
    // result is cell 1. An edge before the origin can give a negative result, which callers raise
    // to 0.
    const double q = (edge - origin) / pitch;
    long first = long(std::trunc(q));
    if (fraction(q) >= cell / pitch)
        ++first;
    return first;
}

} // namespace

// The rubber band: a translucent light fill with a white outline.
class RVGridView::SelectionView : public kit::View
{
public:
    // The band is a child lying over the grid, so it must let the mouse through for the grid to go
    // on handling the events beneath it.
    explicit SelectionView(QWidget *parent) : kit::View(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override
    {
        context.setFillColor(kit::whiteColor(0.7, 0.4));
        context.fillRect(dirtyRect);
        context.setStrokeColor(Qt::white);
        context.strokeRect(dirtyRect);
    }
};

RVGridView::RVGridView(QWidget *parent) : kit::View(parent) { commonInit(); }

RVGridView::RVGridView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent) { commonInit(); }

void RVGridView::commonInit()
{
    // NotFound stands for "no current item"; 0 would name the first item.
    selectionIndex_ = NotFound;
    setFocusPolicy(Qt::StrongFocus);
    // A parent given to the constructor is set before this class's event() can see a ParentChange,
    // so the scroll view is looked up once here.
    watchScrollView();
}

RVGridView::~RVGridView()
{
    // A scheduled tiling pass captures this grid and must not run after it is gone.
    kit::RunLoop::current().cancelPerforms(this);
    if (watchedViewport_)
        watchedViewport_->removeEventFilter(this);
    // These are plain pointers into contentItems_, which owns the items, so they go first.
    itemPointers_.clear();
    contentItems_.clear();
}

// --- content and items ---------------------------------------------------------------------------

RVGridViewItem *RVGridView::itemAtIndex(std::size_t index) const
{
    return index < itemPointers_.size() ? itemPointers_[index] : nullptr;
}

void RVGridView::setItemPrototype(RVGridViewItem *prototype)
{
    // The grid owns the prototype. Setting the one it already has must do nothing, since reset()
    // with the same pointer would delete the object and keep its address. Items made earlier stay
    // as they are, and null goes back to plain RVGridViewItem objects.
    if (prototype != itemPrototype_.get())
        itemPrototype_.reset(prototype);
}

// The caller takes ownership of the returned item. It is a copy of the prototype if there is one,
// otherwise a plain item.
RVGridViewItem *RVGridView::newItemForRepresentedObject(const kit::Value &object)
{
    RVGridViewItem *item = itemPrototype_ ? itemPrototype_->copy() : new RVGridViewItem;
    item->setGridView(this);
    item->setRepresentedObject(object);
    return item;
}

void RVGridView::setContent(const kit::Value &content)
{
    // The same array: arrays are shared until changed, so one array has one address.
    if (content.isArray() && content_.isArray() && &content.toArray() == &content_.toArray())
        return;
    // Clears the selection while itemPointers_ still matches the old content, so that the old
    // items, some of which are reused below, are told they are deselected. The indexes would mean
    // other objects afterwards.
    setSelectionIndexes(kit::IndexSet());
    content_ = content.isArray() ? content : kit::Value(kit::Array());

    // Groups the old items by the object they represent, so that objects still present keep their
    // item and view. Each group is a list because equal objects may occur more than once. Going
    // from [a, a, b] to [a, c] reuses one item of a, creates one for c and drops the other a and
    // b.
    std::unordered_map<kit::Value, std::vector<std::unique_ptr<RVGridViewItem>>, kit::ValueHash> groups;
    for (std::unique_ptr<RVGridViewItem> &item : contentItems_)
        groups[item->representedObject()].push_back(std::move(item));
    contentItems_.clear();

    std::vector<std::unique_ptr<RVGridViewItem>> items;
    for (const kit::Value &object : content_.toArray()) {
        auto group = groups.find(object);
        if (group != groups.end() && !group->second.empty()) {
            items.push_back(std::move(group->second.back()));
            group->second.pop_back();
            continue;
        }
        std::unique_ptr<RVGridViewItem> item(newItemForRepresentedObject(object));
        // Called for new items only; a reused item was announced when it was made.
        if (flags_.delegateRespondsToDidCreateGridViewItem)
            delegate_->didCreateGridViewItem(this, item.get());
        items.push_back(std::move(item));
    }
    contentItems_ = std::move(items);
    // Rebuilt before the leftover items are destroyed below, so the pointer list never holds an
    // item that is gone.
    itemPointers_.clear();
    for (const std::unique_ptr<RVGridViewItem> &item : contentItems_)
        itemPointers_.push_back(item.get());
    groups.clear(); // items not taken go, with their views

    // A rubber band in progress was drawn over the old items; the next mouse move can start
    // another one.
    if (private_) {
        delete private_;
        private_ = nullptr;
    }
    // Lasts for one tiling pass: viewWillDraw reads it and clears it, so scrolling afterwards does
    // not animate.
    flags_.shouldAnimate = flags_.animatesOnContentChange;
    resizeWithSizeHint(QSizeF(size()));
}

// --- geometry ------------------------------------------------------------------------------------

void RVGridView::setItemSize(const QSizeF &size)
{
    // Window coordinates differ from the grid's by whole points: flooring here floors there.
    itemSize_ = QSizeF(std::floor(size.width()), std::floor(size.height()));
    flags_.shouldAnimate = flags_.animatesOnItemResize;
    resizeWithSizeHint(QSizeF(this->size()));
}

void RVGridView::setFrameSize(const QSizeF &size)
{
    flags_.shouldAnimate = flags_.animatesOnFrameChange;
    resizeWithSizeHint(size);
}

QAbstractScrollArea *RVGridView::enclosingScrollView() const
{
    QWidget *viewport = parentWidget();
    auto *area = viewport ? qobject_cast<QAbstractScrollArea *>(viewport->parentWidget()) : nullptr;
    // A scroll area's viewport is its child, and the document a child of the viewport. The last
    // test rejects a grid that sits in some other child of the area.
    return area && area->viewport() == viewport ? area : nullptr;
}

// Computes the whole layout from the hint's width; the hint's height is not used, since the height
// follows from the number of rows. It only stores numbers and resizes the grid, leaving the
// placing of views to the scheduled tiling pass.
void RVGridView::resizeWithSizeHint(const QSizeF &hint)
{
    double W = hint.width();
    QAbstractScrollArea *scroll = enclosingScrollView();
    // Never wider than the viewport, so the columns fit without horizontal scrolling.
    if (scroll && scroll->viewport()->width() < W)
        W = scroll->viewport()->width();
    // No item size has been set yet, so there is nothing to divide by.
    if (itemSize_.width() == 0.0)
        return;
    const double w = itemSize_.width(), h = itemSize_.height();
    const double A = W - leftMargin_ - rightMargin_;
    // n columns need n widths but only n - 1 spacings, so one spacing is added to both sides of
    // the division. With W = 500, margins of 10, items 100 wide and a minimum spacing of 10, A is
    // 480 and 490 / 110 gives 4 columns.
    long columns = long(std::trunc((A + minHorizontalSpacing_) / (w + minHorizontalSpacing_)));
    if (columns < 1)
        columns = 1;
    const std::size_t count = contentItems_.size();
    const std::size_t C = std::size_t(columns);
    // Rounds up for a partly filled last row: 10 items in 4 columns take 3 rows.
    const std::size_t R = count / C + (count % C ? 1 : 0);
    // Kept apart from itemSize_ so that geometry questions are answered for the layout in force.
    appliedItemSize_ = itemSize_;
    double H = double(R) * h + topMargin_ + bottomMargin_;
    if (R > 1)
        H += double(R - 1) * verticalSpacing_;
    double s = 0.0, L = 0.0;
    if (C > 1) {
        // Spreads the leftover width between the columns, in whole points. In the example above,
        // (480 - 400) / 3 gives 26.
        s = std::floor((A - double(C) * w) / double(C - 1));
        // A maximum of 0 means no limit.
        if (maxHorizontalSpacing_ != 0.0f)
            s = std::min(s, double(maxHorizontalSpacing_));
        // Centres the columns, so the applied margin can differ from leftMargin_. With a spacing
        // of 26 it is (500 - 78 - 400) / 2 = 11; if a maximum of 20 capped the spacing, it would
        // be 20.
        L = (W - double(C - 1) * s - double(C) * w) / 2.0;
    } else {
        L = std::round((W - w) / 2.0);
    }
    appliedNumberOfCols_ = unsigned(C);
    appliedNumberOfRows_ = unsigned(R);
    appliedHorizontalSpacing_ = float(s);
    appliedLeftMargin_ = float(L);

    const double frameWidth = std::max(W, w);
    // Fills at least the viewport's height, so that the empty area below the last row still
    // belongs to the grid and takes clicks and drops.
    const double frameHeight = scroll ? std::max(H, double(scroll->viewport()->height())) : H;
    // A resizeEvent arriving inside resize() must not call setFrameSize, which would start this
    // computation again and overwrite shouldAnimate.
    resizingItself_ = true;
    resize(int(std::ceil(frameWidth)), int(std::ceil(frameHeight)));
    resizingItself_ = false;
    update();
    flags_.needsLayout = true;
    scheduleTiling();
}

QRectF RVGridView::frameForItemAtIndex(std::size_t index) const
{
    // Before the first layout the column count is 0; the maximum avoids a division by zero. With 4
    // columns, a left margin of 11, items 100 wide and a spacing of 26, index 5 is row 1, column
    // 1, and its x is 11 + 126 = 137.
    const std::size_t C = std::max<std::size_t>(1, appliedNumberOfCols_);
    const std::size_t row = index / C;
    const std::size_t column = index - row * C;
    const double w = appliedItemSize_.width(), h = appliedItemSize_.height();
    const double x = appliedLeftMargin_ + double(column) * (w + appliedHorizontalSpacing_);
    const double y = topMargin_ + double(row) * (h + verticalSpacing_);
    // The grid lies at whole points in its window: flooring here floors in window coordinates.
    return QRectF(std::floor(x), std::floor(y), std::floor(w), std::floor(h));
}

// Works from the cells alone, so the result can be at or past the number of items, in the empty
// cells after the last one. Callers have to compare it with the count.
std::size_t RVGridView::indexOfItemUnderPoint(const QPointF &point) const
{
    const double w = appliedItemSize_.width(), h = appliedItemSize_.height();
    const double pitchX = w + appliedHorizontalSpacing_, pitchY = h + verticalSpacing_;
    if (appliedNumberOfCols_ == 0 || pitchX <= 0.0 || pitchY <= 0.0)
        return NotFound;
    const double qx = (point.x() - appliedLeftMargin_) / pitchX;
    const double qy = (point.y() - topMargin_) / pitchY;
    const double fx = fraction(qx), fy = fraction(qy);
    // The fraction tells where in its pitch the point lies. With items 100 wide and a pitch of 126
    // the cell covers fractions up to 0.79; 109 points from the margin gives 0.87, which is the
    // gap. Points left of or above the first cell give negative fractions and are refused as well.
    if (!(fx >= 0.0 && fx <= w / pitchX && fy >= 0.0 && fy <= h / pitchY))
        return NotFound;
    const double column = std::trunc(qx), row = std::trunc(qy);
    // Right of the last column is no cell (not the next row's first one).
    if (column >= double(appliedNumberOfCols_))
        return NotFound;
    return std::size_t(row) * appliedNumberOfCols_ + std::size_t(column);
}

QRectF RVGridView::visibleRect() const
{
    // Clips the grid's rectangle by each ancestor up to the window. The offset is the grid's
    // position in that ancestor, so -offset is the ancestor's origin in grid coordinates: a grid
    // at y = -200 in a viewport 300 high shows 200 to 500.
    QRect r = rect();
    QPoint offset(0, 0);
    const QWidget *w = this;
    for (const QWidget *p = parentWidget(); p && !w->isWindow(); w = p, p = p->parentWidget()) {
        offset += w->pos();
        r &= QRect(-offset, p->size());
    }
    return QRectF(r);
}

void RVGridView::scrollToItemAtIndexVisible(std::size_t index)
{
    QAbstractScrollArea *scroll = enclosingScrollView();
    if (!scroll)
        return;
    const QRectF item = frameForItemAtIndex(index);
    const QRectF visible = visibleRect();
    double y;
    // Scrolls no further than needed and leaves 5 points beyond the item. An item from 300 to 380
    // in a visible height of 300 scrolls to 85, so the view ends at 385. An item already fully
    // visible returns without moving anything.
    if (item.y() + item.height() > visible.y() + visible.height())
        y = item.y() + item.height() - visible.height() + 5.0;
    else if (visible.y() > item.y())
        y = std::max(0.0, item.y() - 5.0);
    else
        return;
    scroll->horizontalScrollBar()->setValue(0);
    scroll->verticalScrollBar()->setValue(int(std::lround(y)));
}

void RVGridView::scheduleTiling()
{
    // Requests made before the pass runs collapse into one, so a series of moves and resizes tiles
    // once.
    if (tilingScheduled_)
        return;
    tilingScheduled_ = true;
    kit::RunLoop::current().performNextPass(
        [this] {
            // Cleared before tiling, so that a move or resize during the pass can schedule another
            // one.
            tilingScheduled_ = false;
            viewWillDraw();
        },
        0, kit::RunLoopMode::Common, this);
}

// Brings the child views in line with the visible rectangle. It returns early when neither the
// rectangle nor the layout has changed, or when no layout has been computed yet.
void RVGridView::viewWillDraw()
{
    const QRectF visible = visibleRect();
    const unsigned C = appliedNumberOfCols_;
    if ((visible == lastVisibleRect_ && !flags_.needsLayout) || C == 0)
        return;
    lastVisibleRect_ = visible;
    const double w = appliedItemSize_.width(), h = appliedItemSize_.height();
    const double pitchX = w + appliedHorizontalSpacing_, pitchY = h + verticalSpacing_;
    if (pitchX <= 0.0 || pitchY <= 0.0)
        return;
    // Columns and rows outside the grid hold no cells.
    const long firstColumn = std::max(0L, firstCell(visible.x(), appliedLeftMargin_, w, pitchX));
    const long firstRow = std::max(0L, firstCell(visible.y(), topMargin_, h, pitchY));
    // The truncated cell numbers are inclusive, so a cell that shows only partly at the right or
    // bottom edge is tiled too.
    long lastColumn = long(std::trunc((visible.x() + visible.width() - appliedLeftMargin_) / pitchX));
    const long lastRow = long(std::trunc((visible.y() + visible.height() - topMargin_) / pitchY));
    if (lastColumn - firstColumn >= long(C))
        lastColumn = firstColumn + long(C) - 1;
    // A column past the last one would yield the index of an item in the next row.
    lastColumn = std::min(lastColumn, long(C) - 1);

    std::vector<QWidget *> shown;
    const bool animate = flags_.shouldAnimate;
    for (long column = firstColumn; column <= lastColumn; ++column) {
        for (long row = firstRow; row <= lastRow; ++row) {
            const std::size_t index = std::size_t(row) * C + std::size_t(column);
            // The last row may be partly empty, and a tall viewport shows rows that have no items.
            if (index >= itemPointers_.size())
                continue;
            QWidget *view = itemPointers_[index]->view();
            const QRect frame = frameForItemAtIndex(index).toRect();
            shown.push_back(view);
            // A view that was out of sight has no parent or another one, because the loop below
            // detaches it.
            const bool isNew = view->parentWidget() != this;
            if (isNew) {
                view->setParent(this);
                // The grid does its own hit testing, so clicks on an item's view have to reach the
                // grid.
                view->setAttribute(Qt::WA_TransparentForMouseEvents);
            }
            if (animate) {
                // Put in place at once, so that it fades in where it belongs and does not slide
                // there from an old position.
                if (isNew)
                    view->setGeometry(frame);
                animateFrame(view, frame, isNew);
            } else {
                view->setGeometry(frame);
            }
        }
    }
    // Views that left the visible rectangle leave the grid.
    for (const QPointer<QWidget> &view : shownViews_) {
        // The pointer is null if the view was deleted along with its item since the last pass.
        if (view && view->parentWidget() == this && std::find(shown.begin(), shown.end(), view.data()) == shown.end()) {
            view->hide();
            view->setParent(nullptr);
        }
    }
    shownViews_.clear();
    for (QWidget *view : shown) {
        // Needed after setParent, which leaves a widget hidden.
        view->show();
        view->raise();
        shownViews_.push_back(view);
    }
    // Raising the item views has put them above the rubber band, so it goes back on top.
    if (private_)
        private_->raise();
    // Cleared only at the end of a full pass; an early return above keeps the request for layout.
    flags_.needsLayout = false;
    flags_.shouldAnimate = false;
}

void RVGridView::animateFrame(QWidget *view, const QRect &frame, bool fadeIn)
{
    // No start value is set, so the animation begins at the view's current geometry. It is a child
    // of the view and goes with it if the view is deleted midway.
    auto *move = new QPropertyAnimation(view, "geometry", view);
    move->setDuration(kAnimationMilliseconds);
    move->setEndValue(frame);
    move->start(QAbstractAnimation::DeleteWhenStopped);
    if (fadeIn) {
        auto *effect = new QGraphicsOpacityEffect(view);
        // Transparent from the start, so the view does not flash at full opacity before the fade
        // begins.
        effect->setOpacity(0.0);
        view->setGraphicsEffect(effect);
        auto *fade = new QPropertyAnimation(effect, "opacity", effect);
        fade->setDuration(kAnimationMilliseconds);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        connect(fade, &QAbstractAnimation::finished, view, [view] { view->setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// --- selection -----------------------------------------------------------------------------------

void RVGridView::setSelectionIndexes(const kit::IndexSet &indexes)
{
    // An equal set leaves selectionIndex_ alone too, which is why callers that care about the
    // current item set it afterwards.
    if (indexes == selectionIndexes_)
        return;
    selectionIndex_ = indexes.isEmpty() ? NotFound : indexes.last();
    const std::size_t count = itemPointers_.size();
    // Compares the old and new sets, so that only items whose state changes are told. Indexes past
    // the last item stay in the set but have no item to tell.
    selectionIndexes_.forEach([&](std::size_t i) {
        if (i < count && !indexes.contains(i))
            itemPointers_[i]->setSelected(false);
    });
    indexes.forEach([&](std::size_t i) {
        if (i < count && !selectionIndexes_.contains(i))
            itemPointers_[i]->setSelected(true);
    });
    selectionIndexes_ = indexes;
}

// The path for changes made by the user: it stores the selection and then notifies the binding.
// setBoundValue calls setSelectionIndexes directly, so a value from the binding is not reported
// back to it.
void RVGridView::setSelectionIndexSet(const kit::IndexSet &indexes)
{
    setSelectionIndexes(indexes);
    boundValueChanged(u"selectionIndexes");
}

void RVGridView::selectItemAtIndexAsUser(std::size_t index)
{
    if (index >= itemPointers_.size())
        return;
    setSelectionIndexSet(kit::IndexSet(index));
    // Set again because setSelectionIndexes returns early for an equal set, which could leave
    // another current item.
    selectionIndex_ = index;
}

void RVGridView::selectAll() { setSelectionIndexSet(kit::IndexSet::range(0, itemPointers_.size())); }

// --- delegate and bindings -----------------------------------------------------------------------

void RVGridView::setDelegate(RVGridViewDelegate *delegate)
{
    // Records once which callbacks the delegate has, so they must be filled in before this call;
    // one added later goes unnoticed. With a null delegate the flags are all false, and as the
    // flags are tested before delegate_ is used, it is not dereferenced then.
    delegate_ = delegate;
    flags_.delegateRespondsToCanDragItemsAtIndexes = delegate && bool(delegate->canDragItemsAtIndexes);
    flags_.delegateRespondsToValidateDrop = delegate && bool(delegate->validateDrop);
    flags_.delegateRespondsToAcceptDrop = delegate && bool(delegate->acceptDrop);
    flags_.delegateRespondsToDraggingImageForItemsAtIndexes =
        delegate && bool(delegate->draggingImageForItemsAtIndexes);
    flags_.delegateRespondsToNamesOfPromisedFilesDroppedAtDestination =
        delegate && bool(delegate->namesOfPromisedFilesDroppedAtDestination);
    flags_.delegateRespondsToWriteItemsAtIndexes = delegate && bool(delegate->writeItemsAtIndexes);
    flags_.delegateRespondsToMenuForEvent = delegate && bool(delegate->menuForEvent);
    flags_.delegateRespondsToDidCreateGridViewItem = delegate && bool(delegate->didCreateGridViewItem);
}

void RVGridView::registerForDraggedTypes(const QStringList &types)
{
    // Adds to the types registered earlier, each kept once.
    for (const QString &type : types)
        if (!draggedTypes_.contains(type))
            draggedTypes_.push_back(type);
    setAcceptDrops(!draggedTypes_.isEmpty());
}

bool RVGridView::acceptsDraggedData(const QMimeData *data) const
{
    if (!data)
        return false;
    for (const QString &type : draggedTypes_)
        if (data->hasFormat(type))
            return true;
    return false;
}

QStringList RVGridView::exposedBindings() const
{
    // These names have to match the ones that setBoundValue and boundValue compare with.
    return {QStringLiteral("content"), QStringLiteral("selectionIndexes")};
}

void RVGridView::setBoundValue(QStringView binding, const kit::Value &value)
{
    // Markers (no selection, multiple values) show as empty content and no selection.
    if (binding == u"content")
        setContent(value);
    else if (binding == u"selectionIndexes")
        setSelectionIndexes(indexSetFromValue(value));
}

kit::Value RVGridView::boundValue(QStringView binding) const
{
    if (binding == u"content")
        return content_;
    if (binding == u"selectionIndexes")
        return valueFromIndexSet(selectionIndexes_);
    return kit::Value();
}

QStringList RVGridView::namesOfPromisedFilesDroppedAtDestination(const QUrl &destination)
{
    if (!flags_.delegateRespondsToNamesOfPromisedFilesDroppedAtDestination)
        return QStringList();
    return delegate_->namesOfPromisedFilesDroppedAtDestination(this, destination, selectionIndexes_);
}

// --- events --------------------------------------------------------------------------------------

void RVGridView::resizeEvent(QResizeEvent *event)
{
    kit::View::resizeEvent(event);
    // A resize from outside computes the columns again; one made by resizeWithSizeHint has already
    // done so.
    if (!resizingItself_)
        setFrameSize(QSizeF(size()));
    scheduleTiling();
}

void RVGridView::moveEvent(QMoveEvent *event)
{
    kit::View::moveEvent(event);
    scheduleTiling(); // scrolled
}

bool RVGridView::event(QEvent *event)
{
    // Moving into or out of a scroll view shows up as a parent change, so the watched viewport is
    // updated here.
    if (event->type() == QEvent::ParentChange)
        watchScrollView();
    return kit::View::event(event);
}

void RVGridView::watchScrollView()
{
    QAbstractScrollArea *scroll = enclosingScrollView();
    QWidget *viewport = scroll ? scroll->viewport() : nullptr;
    if (viewport == watchedViewport_)
        return;
    // Drops the filter on the previous viewport first, otherwise its resizes would still arrive at
    // eventFilter.
    if (watchedViewport_)
        watchedViewport_->removeEventFilter(this);
    watchedViewport_ = viewport;
    if (viewport) {
        viewport->installEventFilter(this);
        followViewport();
    }
}

void RVGridView::followViewport()
{
    // As a document view the grid is as wide as the visible area; before it has an item size
    // (nothing to lay out) it just takes that width, so that the first layout starts from it.
    if (itemSize_.width() == 0.0)
        resize(watchedViewport_->width(), height());
    else
        setFrameSize(QSizeF(watchedViewport_->width(), height()));
}

bool RVGridView::eventFilter(QObject *watched, QEvent *event)
{
    // Qt has already given the viewport its new size when it sends this event, so followViewport
    // can read the width from it.
    if (watched == watchedViewport_ && event->type() == QEvent::Resize)
        followViewport();
    return kit::View::eventFilter(watched, event);
}

void RVGridView::changeEvent(QEvent *event)
{
    kit::View::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        update(); // the window became or stopped being the main window
}

void RVGridView::focusInEvent(QFocusEvent *event)
{
    kit::View::focusInEvent(event);
    update();
}

void RVGridView::focusOutEvent(QFocusEvent *event)
{
    kit::View::focusOutEvent(event);
    update();
}

// Finds the cell first, then lets the item decide by its own hitTest, so a point in a cell but
// outside what the item counts as its area is a miss.
std::size_t RVGridView::hitItemAtPoint(const QPointF &point)
{
    const std::size_t index = indexOfItemUnderPoint(point);
    if (index == NotFound || index >= itemPointers_.size())
        return NotFound;
    return itemPointers_[index]->hitTest(point) ? index : NotFound;
}

void RVGridView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        leftMouseDown(event);
    } else if (event->button() == Qt::RightButton) {
        // A right press selects like a left one, so the menu opens for the item under the pointer.
        leftMouseDown(event);
        popUpMenuForEvent(event);
    }
    event->accept();
}

void RVGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends this event in place of the second press, so leftMouseDown does not run again and
    // the selection made by the first click stands.
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton && !doubleAction_.isEmpty())
        sendDoubleAction();
    event->accept();
}

kit::Responder *RVGridView::target() const
{
    // The handle is held weakly, so a responder that has been destroyed yields null.
    const std::shared_ptr<kit::Responder *> alive = target_.lock();
    return alive ? *alive : nullptr;
}

void RVGridView::setTarget(kit::Responder *target)
{
    target_ = target ? target->handle() : std::weak_ptr<kit::Responder *>();
}

void RVGridView::sendDoubleAction() { kit::ActionRouter::shared().sendAction(doubleAction_, target(), this, this); }

void RVGridView::leftMouseDown(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    // Taken before this press changes the selection. A band with Shift or Command flips items
    // against this set, so the pressed item flips once and not twice.
    selectionAtBeginningOfDragSession_ = selectionIndexes_;
    hasSelectionAtBeginningOfDragSession_ = true;
    // In seconds. The lower limit keeps a timestamp of 0 from being read as "no button down",
    // which is what 0 means in timeAtMouseDown_.
    timeAtMouseDown_ = std::max(double(event->timestamp()) / 1000.0, 1e-3);
    mouseDownOnPoint_ = event->position();

    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const std::size_t index = hitItemAtPoint(mouseDownOnPoint_);
    if (index != NotFound) {
        // With Shift or Command a press toggles the item and leaves the others as they are.
        if (flags_.allowsMultipleSelection && shiftOrCommand(modifiers)) {
            kit::IndexSet selection = selectionIndexes_;
            if (selection.contains(index))
                selection.remove(index);
            else
                selection.add(index);
            setSelectionIndexSet(selection);
            selectionIndex_ = selection.isEmpty() ? NotFound : selection.last();
        } else if (!selectionIndexes_.contains(index)) {
            setSelectionIndexSet(kit::IndexSet(index));
            selectionIndex_ = index;
        }
        // Control with the left button opens the menu too. The button is checked because
        // mousePressEvent already opens it for a right press.
        if (event->button() == Qt::LeftButton && (modifiers & kControlModifier))
            popUpMenuForEvent(event);
    } else if (!shiftOrCommand(modifiers)) {
        setSelectionIndexSet(kit::IndexSet());
    }
}

void RVGridView::popUpMenuForEvent(QMouseEvent *event)
{
    if (!flags_.delegateRespondsToMenuForEvent)
        return;
    // popup() returns at once and does not wait for a choice.
    if (QMenu *menu = delegate_->menuForEvent(this, event))
        menu->popup(event->globalPosition().toPoint());
}

void RVGridView::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept(); // the right press has shown it already
}

// Turns a move with the left button down into either an item drag or a rubber band. The first move
// that counts decides, and a band once begun stays one until the release.
void RVGridView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        kit::View::mouseMoveEvent(event);
        return;
    }
    event->accept();
    const QPointF location = event->position();
    // 0 means that no press is pending, as after a release or a finished drag. Positions outside
    // the visible part leave the band as it was.
    if (timeAtMouseDown_ == 0.0 || !visibleRect().contains(location))
        return;
    const double now = double(event->timestamp()) / 1000.0;
    // A drag needs more than 0.1 seconds since the press, a selection, an item under the pointer
    // and the delegate's consent. After a press at 12.00, a first move at 12.25 can start a drag,
    // whereas one at 12.05 goes on to the band.
    if (!private_ && flags_.delegateRespondsToWriteItemsAtIndexes && timeAtMouseDown_ != -1.0 &&
        now - timeAtMouseDown_ > 0.1 && !selectionIndexes_.isEmpty() &&
        flags_.delegateRespondsToCanDragItemsAtIndexes &&
        delegate_->canDragItemsAtIndexes(this, selectionIndexes_, event) && hitItemAtPoint(location) != NotFound) {
        beginDragAtPoint(location, event);
        return;
    }
    // -1 rules out an item drag for the rest of this press, even if the pointer later rests on a
    // selected item.
    timeAtMouseDown_ = -1.0;
    if (!flags_.allowsMultipleSelection)
        return;

    // Normalized because the pointer may be left of or above the point where the button went down.
    const QRectF band = QRectF(mouseDownOnPoint_, location).normalized();
    if (!private_) {
        private_ = new SelectionView(this);
        kit::setFrame(private_, band);
        private_->show();
        private_->raise();
    } else {
        kit::setFrame(private_, band);
    }
    if (band.width() == 0.0 || band.height() == 0.0)
        return;

    const unsigned C = appliedNumberOfCols_;
    const double w = appliedItemSize_.width(), h = appliedItemSize_.height();
    const double pitchX = w + appliedHorizontalSpacing_, pitchY = h + verticalSpacing_;
    if (C == 0 || pitchX <= 0.0 || pitchY <= 0.0)
        return;
    const long firstColumn = std::max(0L, firstCell(band.x(), appliedLeftMargin_, w, pitchX));
    const long firstRow = std::max(0L, firstCell(band.y(), topMargin_, h, pitchY));
    const long lastColumn = long(std::trunc((band.right() - appliedLeftMargin_) / pitchX));
    const long lastRow = long(std::trunc((band.bottom() - topMargin_) / pitchY));
    kit::IndexSet touched;
    for (long row = firstRow; row <= lastRow; ++row) {
        for (long column = firstColumn; column <= lastColumn; ++column) {
            const std::size_t index = std::size_t(row) * C + std::size_t(column);
            // The cells only narrow the search; the item's own intersectsRect decides whether the
            // band touches it.
            if (index < itemPointers_.size() && itemPointers_[index]->intersectsRect(band))
                touched.add(index);
        }
    }
    // Flips against the selection at the press, not the current one, so items the band leaves
    // again return to their former state. Starting from {1, 2}, a band over 2 and 3 gives {1, 3},
    // and shrinking it to touch nothing gives {1, 2} again.
    if (hasSelectionAtBeginningOfDragSession_ && shiftOrCommand(event->modifiers())) {
        kit::IndexSet flipped = selectionAtBeginningOfDragSession_;
        touched.forEach([&](std::size_t i) {
            if (flipped.contains(i))
                flipped.remove(i);
            else
                flipped.add(i);
        });
        setSelectionIndexSet(flipped);
    } else {
        setSelectionIndexSet(touched);
    }
}

void RVGridView::mouseReleaseEvent(QMouseEvent *event)
{
    // Ends the press, so that later moves start neither a drag nor a band.
    timeAtMouseDown_ = 0.0;
    if (private_) {
        delete private_;
        private_ = nullptr;
        selectionAtBeginningOfDragSession_.clear();
        hasSelectionAtBeginningOfDragSession_ = false;
    }
    event->accept();
}

void RVGridView::beginDragAtPoint(const QPointF &p, QMouseEvent *event)
{
    QImage image;
    QPointF topLeft;
    if (flags_.delegateRespondsToDraggingImageForItemsAtIndexes) {
        QPointF offset(0.0, 0.0);
        image = delegate_->draggingImageForItemsAtIndexes(this, selectionIndexes_, event, &offset);
        // The platform places the image by its lower-left corner.
        const QPointF lowerLeft(std::round(p.x() - image.width() / 2.0 + offset.x()),
                                std::round(p.y() - image.height() / 2.0 + offset.y()));
        topLeft = QPointF(lowerLeft.x(), lowerLeft.y() - image.height());
    } else {
        // Without an image from the delegate, one is composed from the selected views, as large as
        // the union of their cells.
        QRectF united;
        selectionIndexes_.forEach([&](std::size_t i) {
            const QRectF f = frameForItemAtIndex(i);
            united = united.isNull() ? f : united.united(f);
        });
        if (!united.isNull() && united.x() > 0 && united.y() > 0)
            united = united.united(QRectF(0, 0, 0, 0)); // from the zero rectangle, as the union starts
        // At least one pixel each way, since a painter cannot work on an empty image.
        image = QImage(united.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setPen(kit::systemColor(kit::SystemColor::Gray));
        // The half-point inset centres the one-point outline on the pixels of the edge.
        painter.drawRect(QRectF(0.5, 0.5, united.width() - 1.0, united.height() - 1.0));
        painter.setOpacity(0.75);
        selectionIndexes_.forEach([&](std::size_t i) {
            if (i >= itemPointers_.size())
                return;
            RVGridViewItem *item = itemPointers_[i];
            // The view is grabbed in its unselected look, then the item gets its state back. The
            // selection set itself is not touched.
            const bool selected = item->isSelected();
            item->setSelected(false);
            QWidget *view = item->view();
            const QPixmap picture = view->grab();
            const QRectF f = kit::frame(view);
            painter.drawPixmap(QPointF(f.x() - united.x(), f.y() - united.y()), picture);
            item->setSelected(selected);
        });
        painter.end();
        topLeft = united.topLeft();
    }
    auto *data = new QMimeData;
    delegate_->writeItemsAtIndexes(this, selectionIndexes_, data);
    // Blocks until the drag ends, because startDrag runs QDrag::exec. The mime data passes to the
    // drag object, so it is not deleted here.
    startDrag(image, topLeft, p, data);
    // The drag took the release of the button.
    timeAtMouseDown_ = 0.0;
}

void RVGridView::startDrag(const QImage &image, const QPointF &imageTopLeft, const QPointF &point, QMimeData *data)
{
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(QPixmap::fromImage(image));
    // The hot spot is the pointer's position within the image, which keeps the picture where it
    // was under the pointer when the drag began.
    drag->setHotSpot((point - imageTopLeft).toPoint());
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

void RVGridView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Left && key != Qt::Key_Right) {
        kit::View::keyPressEvent(event);
        return;
    }
    event->accept();
    const long C = long(appliedNumberOfCols_);
    const long count = long(itemPointers_.size());
    // With nothing selected, any arrow key goes to the first item.
    long target = 0;
    if (!selectionIndexes_.isEmpty()) {
        // Movement starts from the current item, or from the last selected one if there is no
        // current item.
        const long current = selectionIndex_ == NotFound ? long(selectionIndexes_.last()) : long(selectionIndex_);
        switch (key) {
        case Qt::Key_Up:
            target = current - C;
            break;
        case Qt::Key_Down:
            target = current + C;
            break;
        case Qt::Key_Left:
            target = current - 1;
            break;
        default:
            target = current + 1;
            break;
        }
    }
    // A step off the grid is ignored, not wrapped or clamped: Down above an empty cell of the last
    // row does nothing. Left and Right go by index, so they do pass from one row to its neighbour.
    if (target < 0 || target >= count)
        return;
    const std::size_t t = std::size_t(target);
    kit::IndexSet selection;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (!flags_.allowsMultipleSelection) {
        selection = kit::IndexSet(t);
    } else if (modifiers & kCommandModifier) {
        selection = selectionIndexes_;
        selection.add(t);
    } else if ((modifiers & Qt::ShiftModifier) && !selectionIndexes_.isEmpty()) {
        // Extends from the end of the selection the current item is not at. A current item inside
        // the selection (or none) keeps its first index when the target lies past the last one, so
        // the range always runs upwards from its lower end.
        const std::size_t first = selectionIndexes_.first(), last = selectionIndexes_.last();
        const std::size_t c = selectionIndex_;
        // With 3 to 5 selected and 5 current, Down in 4 columns targets 9 and selects 3 to 9,
        // while Left targets 4 and shrinks it to 3 to 4. With 3 current, Left targets 2 and
        // selects 2 to 5. The result is one unbroken range, even if the selection had gaps.
        if ((last == c && first <= t) || (first == c && last < t) || t > last)
            selection = kit::IndexSet::range(first, t - first + 1);
        else
            selection = kit::IndexSet::range(t, last - t + 1);
    } else {
        selection = kit::IndexSet(t);
    }
    setSelectionIndexSet(selection);
    // After the call above, which makes the last index current; the current item has to be the one
    // moved to, so that the next key goes on from there.
    selectionIndex_ = t;
    scrollToItemAtIndexVisible(t);
}

// --- dropping ------------------------------------------------------------------------------------

Qt::DropAction RVGridView::draggingUpdated(QDropEvent *event)
{
    if (!flags_.delegateRespondsToValidateDrop)
        return Qt::IgnoreAction;
    const QPointF p = event->position();
    // Over a cell the drop is proposed onto it, in a gap or margin before the cell that follows
    // from the position below.
    dropOperation_ = indexOfItemUnderPoint(p) != NotFound ? DropOn : DropBefore;
    const double pitchX = appliedItemSize_.width() + appliedHorizontalSpacing_;
    const double pitchY = appliedItemSize_.height() + verticalSpacing_;
    const long C = long(appliedNumberOfCols_);
    long column = 0, row = 0;
    if (pitchX > 0.0 && pitchY > 0.0 && C > 0) {
        // Within the grid: the margins propose the row's first or last cell, never another row's.
        column = std::clamp(long(std::trunc((p.x() - appliedLeftMargin_) / pitchX)), 0L, C - 1);
        row = std::max(0L, long(std::trunc((p.y() - topMargin_) / pitchY)));
    }
    const long count = long(itemPointers_.size());
    long index = row * C + column;
    // Past the last item the proposal is to append. With 10 items in 4 columns, the empty last
    // cell of row 2 is index 11 and becomes "before 10".
    if (index >= count) {
        index = count;
        dropOperation_ = DropBefore;
    }
    dropIndex_ = int(std::min<long>(index, 2147483647L));
    // The delegate gets pointers to the index and the operation and may change both. They stay
    // stored, and dropEvent passes them on.
    return delegate_->validateDrop(this, event, &dropIndex_, &dropOperation_);
}

void RVGridView::dragEnterEvent(QDragEnterEvent *event)
{
    // The registered types are checked on entry only; the moves that follow ask the delegate
    // alone.
    if (!acceptsDraggedData(event->mimeData())) {
        event->ignore();
        return;
    }
    const Qt::DropAction action = draggingUpdated(event);
    // Entered even when refused here, so that the updates go on as the pointer moves.
    event->setDropAction(action);
    event->accept();
}

void RVGridView::dragMoveEvent(QDragMoveEvent *event)
{
    const Qt::DropAction action = draggingUpdated(event);
    // A refusal applies to this position only; the next move asks again.
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void RVGridView::dragLeaveEvent(QDragLeaveEvent *event) { event->accept(); }

void RVGridView::dropEvent(QDropEvent *event)
{
    if (!flags_.delegateRespondsToAcceptDrop) {
        event->ignore();
        return;
    }
    // Read before the delegate is called, so that the action set on acceptance is the one the
    // event arrived with, even if the delegate changes it.
    const Qt::DropAction action = event->dropAction();
    if (delegate_->acceptDrop(this, event, dropIndex_, dropOperation_)) {
        event->setDropAction(action);
        event->accept();
    } else {
        event->ignore();
    }
}
