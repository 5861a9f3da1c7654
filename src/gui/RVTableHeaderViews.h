#pragma once

// Table headers and the outline view:
//  - RVTableHeaderView: a header whose cells keep room for the sort indicator only in the column the
//    table is sorted by (the first sort descriptor's key equals the column's sort key); a
//    right-aligned title of another column may use that room. A click on a column sorts the rows by
//    its key, ascending; a click on the column sorted by already reverses it. The sort descriptors
//    are the array controller's (the model's), where the controller and saved views read them.
//  - RVPopUpTableHeaderView with RVPopUpTableHeaderCell: header cells that carry a menu; a click pops
//    the menu up over the header, shows the chosen item's title as the column title and sends the
//    cell's action with the cell (standing for its column) as sender.
//  - RVOutlineView: a tree view that asks its delegate, row by row, whether to show the disclosure
//    triangle, and asks it for the context menu.

#include "kit/KeyValueObserving.h"
#include "kit/ui/ActionRouter.h"

#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <QString>
#include <QTreeView>

class QMenu;

class RVTableHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    explicit RVTableHeaderView(QWidget *parent = nullptr);

    // The sort key of a column (its sort-descriptor prototype); by default the column's key path when
    // the model is a kit::ObjectItemModel.
    void setSortKeyForSection(int section, const QString &key);
    QString sortKeyForSection(int section) const;
    // Whether the section reserves and shows the sort indicator: the table is sorted by its key.
    bool showsSortIndicator(int section) const;
    // The indicator's rectangle in a section rectangle; an empty one, 3 points further left, for a
    // right-aligned title without indicator.
    QRect sortIndicatorRectForBounds(const QRect &rect, int section) const;
    // Where the section's title is drawn.
    QRect titleRectForSection(const QRect &rect, int section) const;

    static constexpr int kSortIndicatorWidth = 9;
    static constexpr int kSortIndicatorMargin = 4;

    // What a click on the section does: its key first (reversed when it is first already), the
    // other descriptors after it. Nothing for a section without a key or a model without a
    // controller.
    void sortBySection(int section);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    Qt::Alignment alignmentOf(int section) const;
    // Follows the sort descriptors of the model's controller, so the indicator follows them too.
    void watchSortDescriptors() const;

    QHash<int, QString> sortKeys_;
    mutable kit::WeakRef<kit::Object> watchedController_;
    mutable kit::Observation sortObservation_;
};

// The header cell of one column of a pop-up header.
class RVPopUpTableHeaderCell : public QObject
{
    Q_OBJECT
public:
    explicit RVPopUpTableHeaderCell(int column, QObject *parent = nullptr) : QObject(parent), column_(column) { }

    int column() const { return column_; }
    QMenu *menu() const { return menu_; }
    void setMenu(QMenu *menu) { menu_ = menu; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    const QString &stringValue() const { return title_; }
    void setStringValue(const QString &title) { title_ = title; }
    void setAction(const QString &action) { action_ = action; }
    const QString &action() const { return action_; }
    void setTarget(kit::Responder *target) { target_ = target; }
    kit::Responder *target() const { return target_; }

    // Shows the title of the menu item with the tag and takes the tag; nothing when no item has it.
    void setSelectedTag(int tag);

private:
    int column_;
    QPointer<QMenu> menu_;
    int tag_ = 0;
    QString title_;
    QString action_;
    kit::Responder *target_ = nullptr;
};

class RVPopUpTableHeaderView : public RVTableHeaderView
{
    Q_OBJECT
public:
    explicit RVPopUpTableHeaderView(QWidget *parent = nullptr);

    // The header's cell of the column (made on first use, owned by the header).
    RVPopUpTableHeaderCell *cell(int column);
    RVPopUpTableHeaderCell *existingCell(int column) const { return cells_.value(column); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    QHash<int, RVPopUpTableHeaderCell *> cells_;
};

class RVOutlineView;

class RVOutlineViewDelegate
{
public:
    virtual ~RVOutlineViewDelegate() = default;
    // Whether the row of the item shows (and answers clicks on) the disclosure triangle.
    virtual bool outlineViewDisplayOutlineCellForItem(RVOutlineView &view, const QModelIndex &item) = 0;
    virtual bool respondsToMenuForEvent() const { return false; }
    // The context menu for the event, or null; shown and then left to the delegate.
    virtual QMenu *outlineViewMenuForEvent(RVOutlineView &, QContextMenuEvent *) { return nullptr; }
};

class RVOutlineView : public QTreeView
{
    Q_OBJECT
public:
    explicit RVOutlineView(QWidget *parent = nullptr);

    RVOutlineViewDelegate *outlineDelegate() const { return delegate_; }
    void setOutlineDelegate(RVOutlineViewDelegate *delegate);
    // The disclosure triangle's rectangle of the row's item (viewport coordinates); an empty
    // rectangle when the delegate hides it (and without a delegate).
    QRect frameOfOutlineCellAtRow(const QModelIndex &index) const;

protected:
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    bool showsOutlineCell(const QModelIndex &index) const;
    QRect branchRect(const QModelIndex &index) const;

    RVOutlineViewDelegate *delegate_ = nullptr;
};
