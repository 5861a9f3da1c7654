/*
 * Draws and drives two kinds of table header and a tree view. In the plain header a click replaces
 * the array controller's sort descriptors; an observation on them, renewed while painting,
 * repaints the header, so the arrow is read from the controller and not stored here. In the pop-up
 * header a click on a column with a menu opens that menu, the cell keeps the chosen title and tag,
 * and then its action goes out. Sections are logical indexes, so keys and cells stay with a column
 * that is moved. The tree view consults its delegate before it draws a triangle or lets a click
 * reach one.
 */
#include "RVTableHeaderViews.h"

#include "kit/ArrayController.h"
#include "kit/ui/ObjectItemModel.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionHeader>

// ---- RVTableHeaderView ----

RVTableHeaderView::RVTableHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
    connect(this, &QHeaderView::sectionClicked, this, &RVTableHeaderView::sortBySection);
}

void RVTableHeaderView::watchSortDescriptors() const
{
    const auto *objects = qobject_cast<const kit::ObjectItemModel *>(model());
    kit::ArrayController *controller = objects ? objects->arrayController() : nullptr;
    // Checked on each paint, since the model or its controller may be replaced at any time; with
    // the same controller, or still none, the observation stays as it is.
    if (controller == watchedController_.lock().get())
        return;
    watchedController_ = controller;
    sortObservation_.invalidate();
    if (controller) {
        QPointer<QWidget> area(viewport());
        sortObservation_ = controller->observe(u"sortDescriptors", 0, [area](const kit::Change &) {
            if (area)
                area->update();
        });
    }
}

void RVTableHeaderView::sortBySection(int section)
{
    const auto *objects = qobject_cast<const kit::ObjectItemModel *>(model());
    kit::ArrayController *controller = objects ? objects->arrayController() : nullptr;
    const QString key = sortKeyForSection(section);
    if (!controller || key.isEmpty())
        return;
    controller->setSortDescriptors(kit::SortDescriptor::withKeyFirst(controller->sortDescriptors(), key));
    viewport()->update();
}

void RVTableHeaderView::setSortKeyForSection(int section, const QString &key)
{
    sortKeys_.insert(section, key);
    viewport()->update();
}

QString RVTableHeaderView::sortKeyForSection(int section) const
{
    // A key set by hand wins, even an empty one: that makes the column unsortable, as
    // sortBySection and showsSortIndicator both turn empty keys down.
    if (sortKeys_.contains(section))
        return sortKeys_.value(section);
    if (const auto *objects = qobject_cast<const kit::ObjectItemModel *>(model()))
        if (section >= 0 && std::size_t(section) < objects->columns().size())
            return objects->columns()[std::size_t(section)].keyPath;
    return {};
}

bool RVTableHeaderView::showsSortIndicator(int section) const
{
    const auto *objects = qobject_cast<const kit::ObjectItemModel *>(model());
    if (section < 0 || !objects || !objects->arrayController())
        return false;
    const auto &descriptors = objects->arrayController()->sortDescriptors();
    // An empty key is ruled out first, or it would match a column that has no key.
    return !descriptors.empty() && !descriptors.front().key().isEmpty() &&
        descriptors.front().key() == sortKeyForSection(section);
}

Qt::Alignment RVTableHeaderView::alignmentOf(int section) const
{
    if (!model())
        return Qt::AlignLeft;
    const QVariant value = model()->headerData(section, orientation(), Qt::TextAlignmentRole);
    if (value.isValid())
        return Qt::Alignment(value.toInt());
    if (const auto *objects = qobject_cast<const kit::ObjectItemModel *>(model()))
        if (section >= 0 && std::size_t(section) < objects->columns().size())
            return objects->columns()[std::size_t(section)].alignment;
    return Qt::AlignLeft;
}

QRect RVTableHeaderView::sortIndicatorRectForBounds(const QRect &rect, int section) const
{
    // QRect::right() is the last pixel inside, hence the + 1. In a section from 0 to 99 the
    // indicator takes 87 to 95 and leaves 4 pixels at the edge.
    QRect indicator(rect.right() - kSortIndicatorMargin - kSortIndicatorWidth + 1, rect.top(), kSortIndicatorWidth,
                    rect.height());
    // A left-aligned title keeps the gap when unsorted too, so it is cut at the same place before
    // and after sorting.
    if (!showsSortIndicator(section) && (alignmentOf(section) & Qt::AlignRight)) {
        indicator.translate(-3, 0);
        indicator.setWidth(0);
    }
    return indicator;
}

QRect RVTableHeaderView::titleRectForSection(const QRect &rect, int section) const
{
    const QRect indicator = sortIndicatorRectForBounds(rect, section);
    QRect title = rect.adjusted(4, 0, 0, 0);
    // For a section from 0 to 99 the title spans 4 to 85 beside an indicator, and 4 to 95 when the
    // indicator is empty.
    title.setRight(indicator.width() > 0 ? indicator.left() - 2 : rect.right() - kSortIndicatorMargin);
    return title;
}

void RVTableHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    watchSortDescriptors();
    if (!rect.isValid())
        return;
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    option.text.clear();
    option.sortIndicator = QStyleOptionHeader::None;
    painter->save();
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    const QString title =
        model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString() : QString();
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->setFont(font());
    const Qt::Alignment alignment = (alignmentOf(logicalIndex) & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
    painter->drawText(titleRectForSection(rect, logicalIndex), int(alignment),
                      fontMetrics().elidedText(title, Qt::ElideRight, titleRectForSection(rect, logicalIndex).width()));
    if (showsSortIndicator(logicalIndex)) {
        const auto *objects = qobject_cast<const kit::ObjectItemModel *>(model());
        const bool ascending = objects->arrayController()->sortDescriptors().front().ascending();
        QStyleOptionHeader arrow = option;
        arrow.rect = sortIndicatorRectForBounds(rect, logicalIndex);
        arrow.sortIndicator = ascending ? QStyleOptionHeader::SortUp : QStyleOptionHeader::SortDown;
        style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
    }
    painter->restore();
}

// ---- RVPopUpTableHeaderCell ----

void RVPopUpTableHeaderCell::setSelectedTag(int tag)
{
    // The first item with the tag wins, and a separator is passed over even if its tag matches.
    // Nothing is repainted here; the header shows the new title at its next paint.
    if (!menu_)
        return;
    for (QAction *item : menu_->actions()) {
        if (!item->isSeparator() && kit::tag(item) == tag) {
            title_ = kit::menuItemTitle(item);
            tag_ = tag;
            return;
        }
    }
}

// ---- RVPopUpTableHeaderView ----

RVPopUpTableHeaderView::RVPopUpTableHeaderView(QWidget *parent) : RVTableHeaderView(parent) { }

RVPopUpTableHeaderCell *RVPopUpTableHeaderView::cell(int column)
{
    // operator[] inserts a null entry for a new column and slot refers to it, so the assignment
    // fills the hash. Painting and clicks use value() instead, which adds no entry for a column
    // without a cell.
    RVPopUpTableHeaderCell *&slot = cells_[column];
    if (!slot)
        slot = new RVPopUpTableHeaderCell(column, this);
    return slot;
}

void RVPopUpTableHeaderView::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    const int column = logicalIndexAt(point);
    if (column < 0)
        return; // right of the last column: nothing at all
    // In viewport coordinates. For a column at 100, 80 wide, the menu answers x 102 to 177; the 2
    // pixels at either edge go to the base class, where a drag can resize the column.
    const QRect header(sectionViewportPosition(column), 0, sectionSize(column), height());
    RVPopUpTableHeaderCell *headerCell = cells_.value(column);
    if (event->button() != Qt::LeftButton || !headerCell || !headerCell->menu() ||
        !header.adjusted(2, 0, -2, 0).contains(point))
        return RVTableHeaderView::mousePressEvent(event);

    QMenu *menu = headerCell->menu();
    QAction *selected = nullptr;
    for (QAction *item : menu->actions())
        if (!item->isSeparator() && kit::tag(item) == headerCell->tag()) {
            selected = item;
            break;
        }
    // exec runs its own event loop, in which the header or the cell may be deleted; both are
    // checked before they are touched again.
    QPointer<RVPopUpTableHeaderView> self(this);
    QPointer<RVPopUpTableHeaderCell> guardCell(headerCell);
    QAction *chosen = menu->exec(viewport()->mapToGlobal(header.topLeft()), selected);
    if (!self || !guardCell)
        return;
    // Dismissed without a choice: the item chosen before stays chosen.
    if (!chosen)
        chosen = selected;
    if (chosen) {
        headerCell->setStringValue(kit::menuItemTitle(chosen));
        // The receiver can read the column from the item; a menu shared by several columns holds
        // the one clicked last.
        kit::setRepresentedObject(chosen, kit::Value(column));
        headerCell->setTag(kit::tag(chosen));
    }
    viewport()->update(header);
    // Sent once the title and tag are in place, and also when the menu was dismissed, so the
    // receiver may get the same choice again.
    if (!headerCell->action().isEmpty())
        kit::ActionRouter::shared().sendAction(headerCell->action(), headerCell->target(), headerCell, this);
    event->accept();
}

void RVPopUpTableHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    const RVPopUpTableHeaderCell *headerCell = cells_.value(logicalIndex);
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    option.text.clear();
    option.sortIndicator = QStyleOptionHeader::None;
    painter->save();
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    QString title = headerCell ? headerCell->stringValue() : QString();
    if (title.isEmpty() && model())
        title = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    // In a section from 0 to 99 the title ends at 87 and the arrows take 88 to 93. The room is
    // kept without a menu as well.
    const QRect titleRect = rect.adjusted(4, 0, -12, 0);
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->setFont(font());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      fontMetrics().elidedText(title, Qt::ElideRight, titleRect.width()));
    if (headerCell && headerCell->menu()) {
        // Two small arrows beside the title: the first points up, the second down.
        const double x0 = rect.x() + rect.width() - 12;
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgbF(0.1f, 0.1f, 0.1f));
        // Each arrow is 5 wide and 3 high. The y values are fixed, measured from the top of the
        // header, and do not follow the section's height.
        QPainterPath up;
        up.moveTo(x0, 8);
        up.lineTo(x0 + 3, 5);
        up.lineTo(x0 + 2, 5);
        up.lineTo(x0 + 5, 8);
        up.closeSubpath();
        QPainterPath down;
        down.moveTo(x0, 10);
        down.lineTo(x0 + 3, 13);
        down.lineTo(x0 + 2, 13);
        down.lineTo(x0 + 5, 10);
        down.closeSubpath();
        up.setFillRule(Qt::WindingFill);
        down.setFillRule(Qt::WindingFill);
        painter->drawPath(up);
        painter->drawPath(down);
    }
    painter->restore();
}

// ---- RVOutlineView ----

RVOutlineView::RVOutlineView(QWidget *parent) : QTreeView(parent) { setExpandsOnDoubleClick(false); }

void RVOutlineView::setOutlineDelegate(RVOutlineViewDelegate *delegate)
{
    // Not owned: the delegate must be reset here before it is destroyed.
    delegate_ = delegate;
    viewport()->update();
}

bool RVOutlineView::showsOutlineCell(const QModelIndex &index) const
{
    if (!delegate_ || !index.isValid())
        return false;
    return delegate_->outlineViewDisplayOutlineCellForItem(const_cast<RVOutlineView &>(*this), index);
}

QRect RVOutlineView::branchRect(const QModelIndex &index) const
{
    const QRect item = visualRect(index);
    if (!item.isValid())
        return {};
    // The triangle's place is just left of the item: with an item at 40 and an indentation of 20
    // it covers 20 to 39. A row that is not laid out, such as one under a collapsed parent, has no
    // visual rectangle and so no branch either.
    const int width = indentation();
    return QRect(item.left() - width, item.top(), width, item.height());
}

QRect RVOutlineView::frameOfOutlineCellAtRow(const QModelIndex &index) const
{
    if (!showsOutlineCell(index) || !model() || !model()->hasChildren(index))
        return {};
    return branchRect(index);
}

void RVOutlineView::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    if (showsOutlineCell(index))
        QTreeView::drawBranches(painter, rect, index);
}

void RVOutlineView::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    const QModelIndex first = index.isValid() ? index.siblingAtColumn(0) : index;
    // QTreeView could still expand or collapse the row here, since it goes by position and not by
    // what drawBranches drew.
    if (first.isValid() && !showsOutlineCell(first) && branchRect(first).contains(point)) {
        // No triangle in this row: a click where it would be only selects the row.
        setCurrentIndex(first);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void RVOutlineView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    const QModelIndex first = index.isValid() ? index.siblingAtColumn(0) : index;
    // Qt sends the second press of a double-click here and not to mousePressEvent, so the same
    // test is repeated.
    if (first.isValid() && !showsOutlineCell(first) && branchRect(first).contains(point)) {
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void RVOutlineView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!delegate_ || !delegate_->respondsToMenuForEvent())
        return QTreeView::contextMenuEvent(event);
    // popup returns at once, so the menu has to outlive this call. With a null menu the event is
    // still accepted and goes no further.
    if (QMenu *menu = delegate_->outlineViewMenuForEvent(*this, event))
        menu->popup(event->globalPos());
    event->accept();
}
