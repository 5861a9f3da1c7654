#pragma once

// RVTableView — the table of the instrument lists and portfolio tabs: a QTableView (usually over a
// kit::ObjectItemModel) that draws a colour-label band behind the rows of labelled objects and lets its
// delegate handle the Delete key, give a context menu per row and veto column moves.
//
// RVSummarizingTableView adds total rows below the last row, whose cells come from its data source.
// They scroll with the table (the scrollable height grows by the summary area + 1) and print views ask
// for the same cells (preparedCellForSummaryRowAtColumn).

#include "RVLinearGradient.h"

#include "kit/Value.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QTableView>

#include <optional>

class QMenu;
class RVTableView;
class RVSummarizingTableView;

// Every message is optional: a delegate answers the ones it says it responds to.
class RVTableViewDelegate
{
public:
    virtual ~RVTableViewDelegate() = default;
    virtual bool respondsToLabelColorForRow() const { return false; }
    virtual bool respondsToDeleteKeyDown() const { return false; }
    virtual bool respondsToMenuForRow() const { return false; }
    virtual bool respondsToCanMoveColumn() const { return false; }
    // The colour of the row's label; invalid for an unlabelled row.
    virtual QColor tableViewLabelColorForRow(RVTableView &, int) { return {}; }
    // True when the delegate handled Delete or Backspace.
    virtual bool tableViewDeleteKeyDown(RVTableView &, QKeyEvent *) { return false; }
    // The context menu at the row and column (−1 where there is none); null for no menu. The menu is
    // shown and then left to the delegate.
    virtual QMenu *tableViewMenuForRow(RVTableView &, int, int) { return nullptr; }
    // False vetoes dragging the column from one visual index to another.
    virtual bool tableViewCanMoveColumn(RVTableView &, int, int) { return true; }

    // Summarizing tables.
    virtual bool respondsToFontForSummaryRow() const { return false; }
    virtual bool respondsToDisplayGridLineAfterSummaryRow() const { return false; }
    virtual std::optional<QFont> tableViewFontForSummaryRow(RVSummarizingTableView &, int) { return std::nullopt; }
    virtual bool tableViewDisplayGridLineAfterSummaryRow(RVSummarizingTableView &, int) { return true; }
};

class RVSummarizingTableDataSource
{
public:
    virtual ~RVSummarizingTableDataSource() = default;
    virtual bool respondsToSummaryValue() const { return true; }
    // The value of a summary cell (column: the model's column), or null for an empty cell.
    virtual kit::Value tableViewSummaryValueForColumn(RVSummarizingTableView &, int column, int row) = 0;
};

class RVTableView : public QTableView
{
    Q_OBJECT
public:
    explicit RVTableView(QWidget *parent = nullptr);
    ~RVTableView() override;

    RVTableViewDelegate *tableDelegate() const { return delegate_; }
    virtual void setTableDelegate(RVTableViewDelegate *delegate);

    // The band gradient of a label colour; nothing for no colour.
    static std::optional<RVLinearGradient> linearGradientForColor(const QColor &color);
    // Whether the user may drag a column from one visual index to another.
    bool userCanMoveColumn(int from, int to);
    // The row's rectangle in content coordinates (y from the top of the first row).
    QRectF rectOfRow(int row) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    // Draws the label bands of the rows that meet the area (viewport coordinates).
    void drawLabelBands(QPainter &painter, const QRect &area);

private:
    void columnMoved(int logical, int oldVisual, int newVisual);

    RVTableViewDelegate *delegate_ = nullptr;
    bool undoingMove_ = false;
};

// A summary cell ready to draw or print.
struct RVSummaryCell
{
    QString text;
    kit::Value value;
    QFont font;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // The colour the column's formatter gives the value (a negative total in red); the table's text
    // colour when it gives none.
    std::optional<QColor> color;
};

class RVSummarizingTableView : public RVTableView
{
    Q_OBJECT
public:
    explicit RVSummarizingTableView(QWidget *parent = nullptr);
    ~RVSummarizingTableView() override;

    unsigned numberOfSummaryRows() const { return numberOfSummaryRows_; }
    void setNumberOfSummaryRows(unsigned count);

    RVSummarizingTableDataSource *dataSource() const { return dataSource_; }
    void setDataSource(RVSummarizingTableDataSource *dataSource);
    void setTableDelegate(RVTableViewDelegate *delegate) override;

    // The gap between rows that holds the grid line above the summary area.
    static constexpr double kVerticalIntercellSpacing = 2;
    double summaryRowHeight() const;
    // The summary area in content coordinates, in viewport coordinates, and its height.
    QRectF summaryRowsBounds() const;
    QRectF summaryRowsRect() const;
    double summaryRowsHeight() const;
    std::optional<RVSummaryCell> preparedCellForSummaryRowAtColumn(int column, int row);
    bool displayGridLineAfterSummaryRow(int row);
    QFont fontForColumn(int column, int row);
    // A summary cell's rectangle in viewport coordinates (column: the model's column).
    QRect summaryCellRect(int column, int row) const;
    // Where a summary cell's text is drawn: its cell, widened over the shown cells after it that
    // hold no text when the text is not aligned to the right ("Subtotal (2 positions without a
    // value)" runs on over the empty cells beside it instead of being cut).
    QRect summaryTextRect(int column, int row);

    // The summary rows on the accessibility bus: a hidden widget beside the table (the sibling right
    // after it), whose interface is a table of the summary rows and their cells, named after this
    // table (InterfaceAccessibility). Null without a parent or summary rows.
    QWidget *summaryRowsAccessibilityProxy() const { return summaryAccessibility_; }
    static constexpr const char *kSummaryRowsProxyName = "summaryRowsAccessibility";
    static constexpr const char *kSummaryTableProperty = "rvSummarizingTable";

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void updateGeometries() override;
    // A changed cell redraws the totals too: they are usually worked out from the cells.
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;

private:
    bool drawsSummary() const;
    void placeSummaryAccessibility();

    QPointer<QWidget> summaryAccessibility_;

    RVSummarizingTableDataSource *dataSource_ = nullptr;
    unsigned numberOfSummaryRows_ = 0;
    bool delegateAnswersFont_ = false;
    bool delegateAnswersGridLine_ = false;
    bool dataSourceAnswersSummary_ = false;
};
