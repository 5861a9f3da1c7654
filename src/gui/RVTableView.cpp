/*
 * Draws colour bands behind a table's rows and, in the derived table, totals below the last row.
 * Column moves, the delete key, menus and band colours go to a delegate that first says which
 * questions it answers; otherwise the plain table behaviour applies. Positions come in two
 * systems: rectOfRow and summaryRowsBounds use content coordinates, and subtracting the scroll
 * offsets gives viewport coordinates for painting. The totals are not model rows: their text comes
 * from a data source through preparedCellForSummaryRowAtColumn, updateGeometries makes room to
 * scroll to them, and a hidden sibling widget stands for them to screen readers.
 */
#include "RVTableView.h"

#include "RVTableHeaderViews.h"

#include "BezierPathExtensions.h"
#include "RVColorLabelController.h"

#include "kit/Formatter.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/ObjectItemModel.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QVariant>

#include <algorithm>
#include <cmath>

// ---- RVTableView ----

RVTableView::RVTableView(QWidget *parent) : QTableView(parent)
{
    // The summary table sets the scroll bar's range in pixels, which needs scrolling by pixel.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    // Clicking a column header sorts by it (the array controller's sort descriptors).
    setHorizontalHeader(new RVTableHeaderView(this));
    horizontalHeader()->setSectionsMovable(true);
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, &RVTableView::columnMoved);
}

RVTableView::~RVTableView() = default;

void RVTableView::setTableDelegate(RVTableViewDelegate *delegate)
{
    delegate_ = delegate;
    viewport()->update();
}

std::optional<RVLinearGradient> RVTableView::linearGradientForColor(const QColor &color)
{
    if (!color.isValid())
        return std::nullopt;
    const RVHSBColor hsb = RVHSBColor::fromColor(color);
    RVHSBColor start = hsb, end = hsb;
    // Saturation 0.5 and brightness 0.8 give a start of 0.42 and 0.92 and an end of 0.54 and 0.68,
    // so the band darkens downwards. The limits matter at the extremes: white starts at brightness
    // 1.0, not 1.12.
    start.saturation = std::max(hsb.saturation - 0.08, 0.0);
    start.brightness = std::min(hsb.brightness + 0.12, 1.0);
    end.saturation = std::min(hsb.saturation + 0.04, 1.0);
    end.brightness = std::max(hsb.brightness - 0.12, 0.0);
    return RVLinearGradient(start.toColor(), end.toColor());
}

bool RVTableView::userCanMoveColumn(int from, int to)
{
    if (delegate_ && delegate_->respondsToCanMoveColumn())
        return delegate_->tableViewCanMoveColumn(*this, from, to);
    return true;
}

void RVTableView::columnMoved(int logical, int oldVisual, int newVisual)
{
    Q_UNUSED(logical);
    // The header reports a move after making it, so a veto has to move the column back. That move
    // is reported too; the flag keeps the delegate from being asked about it.
    if (undoingMove_ || userCanMoveColumn(oldVisual, newVisual))
        return;
    // Vetoed: the column goes back where it was.
    undoingMove_ = true;
    horizontalHeader()->moveSection(newVisual, oldVisual);
    undoingMove_ = false;
}

QRectF RVTableView::rectOfRow(int row) const
{
    const double width = std::max<double>(horizontalHeader()->length(), viewport()->width());
    // Content coordinates, whatever the scroll position: row 10 of rows 20 high, scrolled by 50,
    // is at 150 in the viewport and at 150 + 50 = 200 here.
    return QRectF(0, rowViewportPosition(row) + verticalOffset(), width, rowHeight(row));
}

void RVTableView::drawLabelBands(QPainter &painter, const QRect &area)
{
    if (!delegate_ || !delegate_->respondsToLabelColorForRow() || !model())
        return;
    // rowAt gives -1 where no row lies. At the top that becomes row 0, at the bottom the last row;
    // in an empty model last stays -1 and the loop does not run.
    const int first = std::max(0, rowAt(area.top()));
    int last = rowAt(area.bottom());
    if (last < 0)
        last = model()->rowCount(rootIndex()) - 1;
    kit::GraphicsContext context(&painter, QSizeF(viewport()->size()), true);
    for (int row = first; row <= last; ++row) {
        if (isRowHidden(row) || (selectionModel() && selectionModel()->isRowSelected(row, rootIndex())))
            continue;
        const std::optional<RVLinearGradient> gradient =
            linearGradientForColor(delegate_->tableViewLabelColorForRow(*this, row));
        if (!gradient)
            continue;
        QRectF rect = rectOfRow(row).translated(-horizontalOffset(), -verticalOffset());
        // 20 in from the left and 1 from the right and bottom: a row 300 by 20 gets a band from x
        // 20 to 299, 19 high.
        rect = QRectF(rect.x() + 20, rect.y(), rect.width() - 21, rect.height() - 1);
        context.saveGState();
        context.clipToPath(bezierPathWithRoundedRectInRect(rect, 6).path());
        gradient->fillClipWithStartPoint(context, rect.topLeft(), rect.bottomLeft());
        context.restoreGState();
    }
}

void RVTableView::paintEvent(QPaintEvent *event)
{
    {
        // The block ends this painter before QTableView opens its own: a widget can have only one
        // active painter. Drawn first, the bands lie under the cells.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        drawLabelBands(painter, event->rect());
    }
    QTableView::paintEvent(event);
}

void RVTableView::keyPressEvent(QKeyEvent *event)
{
    const bool deleteKey = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    if (deleteKey && delegate_ && delegate_->respondsToDeleteKeyDown() &&
        delegate_->tableViewDeleteKeyDown(*this, event)) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void RVTableView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!delegate_ || !delegate_->respondsToMenuForRow())
        return QTableView::contextMenuEvent(event);
    // Context-menu events reach the table through its viewport, in the viewport's coordinates.
    const QPoint point = event->pos();
    // Either is -1 when the click is past the last row or column, and the delegate is asked even
    // then.
    const int row = rowAt(point.y());
    const int column = columnAt(point.x());
    if (QMenu *menu = delegate_->tableViewMenuForRow(*this, row, column))
        menu->popup(event->globalPos());
    event->accept();
}

// ---- RVSummarizingTableView ----

RVSummarizingTableView::RVSummarizingTableView(QWidget *parent) : RVTableView(parent) { }

// The proxy is a child of the table's parent, so Qt would not delete it along with the table.
RVSummarizingTableView::~RVSummarizingTableView() { delete summaryAccessibility_; }

void RVSummarizingTableView::setNumberOfSummaryRows(unsigned count)
{
    if (count == numberOfSummaryRows_)
        return;
    numberOfSummaryRows_ = count;
    placeSummaryAccessibility();
    viewport()->update();
}

bool RVSummarizingTableView::event(QEvent *event)
{
    const bool handled = RVTableView::event(event);
    if (event->type() == QEvent::ParentChange)
        placeSummaryAccessibility();
    return handled;
}

void RVSummarizingTableView::placeSummaryAccessibility()
{
    QWidget *parent = parentWidget();
    // Without a parent, or as a window, the table has no siblings to put the proxy among; without
    // summary rows there is nothing for it to stand for.
    if (!parent || isWindow() || numberOfSummaryRows_ == 0) {
        delete summaryAccessibility_;
        return;
    }
    if (summaryAccessibility_ && summaryAccessibility_->parentWidget() == parent)
        return;
    delete summaryAccessibility_;
    // Never shown: it draws nothing and takes no clicks; only its interface is read.
    auto *proxy = new QWidget(parent);
    proxy->setObjectName(QLatin1String(kSummaryRowsProxyName));
    proxy->setProperty(kSummaryTableProperty, QVariant::fromValue<QObject *>(this));
    proxy->setFocusPolicy(Qt::NoFocus);
    proxy->hide();
    // Right after the table among its siblings, where a screen reader reads on.
    const QObjectList &siblings = parent->children();
    // i >= 1 rules out an indexOf of -1. stackUnder places the proxy just before the next widget
    // and reorders the list being walked, so the loop must stop there. With no later widget the
    // proxy, added last, is in place already.
    for (qsizetype i = siblings.indexOf(this) + 1; i >= 1 && i < siblings.size(); ++i)
        if (auto *next = qobject_cast<QWidget *>(siblings[i]); next && next != proxy) {
            proxy->stackUnder(next);
            break;
        }
    summaryAccessibility_ = proxy;
}

QRect RVSummarizingTableView::summaryCellRect(int column, int row) const
{
    const QRectF summary = summaryRowsRect();
    const double height = summaryRowHeight();
    const double top = summary.top() + row * (height + kVerticalIntercellSpacing);
    return QRect(columnViewportPosition(column), int(std::floor(top)), columnWidth(column), int(std::ceil(height)));
}

QRect RVSummarizingTableView::summaryTextRect(int column, int row)
{
    QRect rect = summaryCellRect(column, row);
    const std::optional<RVSummaryCell> cell = preparedCellForSummaryRowAtColumn(column, row);
    if (!cell || (cell->alignment & Qt::AlignRight))
        return rect;
    // Goes in screen order, passing over hidden columns. With columns 100, 50 and 80 wide and text
    // only in the first and third, the first text gets 150.
    for (int visual = horizontalHeader()->visualIndex(column) + 1; visual < horizontalHeader()->count(); ++visual) {
        const int next = horizontalHeader()->logicalIndex(visual);
        if (isColumnHidden(next))
            continue;
        const std::optional<RVSummaryCell> beside = preparedCellForSummaryRowAtColumn(next, row);
        if (beside && !beside->text.isEmpty())
            break;
        rect.setRight(rect.right() + columnWidth(next));
    }
    return rect;
}

void RVSummarizingTableView::setDataSource(RVSummarizingTableDataSource *dataSource)
{
    dataSource_ = dataSource;
    // The answer is asked once and kept, so a source that begins to answer later has to be set
    // again.
    dataSourceAnswersSummary_ = dataSource && dataSource->respondsToSummaryValue();
    viewport()->update();
}

void RVSummarizingTableView::setTableDelegate(RVTableViewDelegate *delegate)
{
    RVTableView::setTableDelegate(delegate);
    delegateAnswersFont_ = delegate && delegate->respondsToFontForSummaryRow();
    delegateAnswersGridLine_ = delegate && delegate->respondsToDisplayGridLineAfterSummaryRow();
}

bool RVSummarizingTableView::drawsSummary() const
{
    return numberOfSummaryRows_ > 0 && dataSource_ && dataSourceAnswersSummary_;
}

double RVSummarizingTableView::summaryRowHeight() const
{
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    return rows > 0 ? RVTableView::rowHeight(rows - 1) : verticalHeader()->defaultSectionSize();
}

double RVSummarizingTableView::summaryRowsHeight() const
{
    return numberOfSummaryRows_ * (summaryRowHeight() + kVerticalIntercellSpacing);
}

QRectF RVSummarizingTableView::summaryRowsBounds() const
{
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const double y0 = rows > 0 ? rectOfRow(rows - 1).bottom() + kVerticalIntercellSpacing : 0.0;
    const double width = std::max<double>(horizontalHeader()->length(), viewport()->width());
    return QRectF(0, y0, width, summaryRowsHeight());
}

QRectF RVSummarizingTableView::summaryRowsRect() const
{
    return summaryRowsBounds().translated(-horizontalOffset(), -verticalOffset());
}

void RVSummarizingTableView::updateGeometries()
{
    RVTableView::updateGeometries();
    if (!drawsSummary())
        return;
    // The totals scroll with the rows: the scrollable height takes in the summary area and one point.
    const QRectF summary = summaryRowsBounds();
    // The base class has just set a range of its own, so this must come after it. With a summary
    // ending at 260 and a viewport 200 high the range is 0 to 61.
    const int content = int(std::ceil(summary.bottom() + 1));
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

void RVSummarizingTableView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                         const QList<int> &roles)
{
    RVTableView::dataChanged(topLeft, bottomRight, roles);
    // A total can depend on any row, so the whole summary is repainted whichever cells changed.
    if (drawsSummary())
        viewport()->update(summaryRowsRect().toAlignedRect());
}

bool RVSummarizingTableView::displayGridLineAfterSummaryRow(int row)
{
    if (delegateAnswersGridLine_)
        return tableDelegate()->tableViewDisplayGridLineAfterSummaryRow(*this, row);
    // By default the last two rows have a line below them: of three, rows 1 and 2. The cast to int
    // matters: with one row the unsigned difference would wrap around instead of giving -1.
    return row >= int(numberOfSummaryRows_) - 2;
}

QFont RVSummarizingTableView::fontForColumn(int column, int row)
{
    Q_UNUSED(column);
    if (delegateAnswersFont_)
        if (std::optional<QFont> font = tableDelegate()->tableViewFontForSummaryRow(*this, row))
            return *font;
    // QFontInfo gives pixels even for a font set in points, whose own pixelSize is -1.
    const double size = QFontInfo(font()).pixelSize();
    return row == int(numberOfSummaryRows_) - 1 ? kit::boldSystemFont(size) : kit::systemFont(size);
}

std::optional<RVSummaryCell> RVSummarizingTableView::preparedCellForSummaryRowAtColumn(int column, int row)
{
    if (!dataSource_ || !dataSourceAnswersSummary_)
        return std::nullopt;
    const kit::Value value = dataSource_->tableViewSummaryValueForColumn(*this, column, row);
    // No value means no cell, which lets text from the left run over it.
    if (value.isNull())
        return std::nullopt;
    RVSummaryCell cell;
    cell.value = value;
    cell.font = fontForColumn(column, row);
    const auto *objects = qobject_cast<const kit::ObjectItemModel *>(model());
    const kit::ObjectItemModel::Column *description =
        objects && column >= 0 && std::size_t(column) < objects->columns().size()
        ? &objects->columns()[std::size_t(column)]
        : nullptr;
    if (description)
        cell.alignment = description->alignment;
    // Numbers go through the column's formatter; text is shown as it is.
    if (!value.isString() && description && description->formatter) {
        // A value the formatter cannot turn into text leaves the cell empty, and so open to text
        // from the left as well.
        cell.text = description->formatter->stringForObjectValue(value).value_or(QString());
        cell.color = kit::textColorForObjectValue(*description->formatter, value);
    } else {
        cell.text = value.toString();
    }
    return cell;
}

void RVSummarizingTableView::paintEvent(QPaintEvent *event)
{
    RVTableView::paintEvent(event);
    if (!drawsSummary())
        return;
    QPainter painter(viewport());
    const QColor grid = QColor::fromRgb(QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, nullptr, this)));
    const QRectF summary = summaryRowsRect();
    const double width = summary.width();
    const double left = -horizontalOffset();
    // Lies 2 above the summary area, outside the rectangle tested next, so it is drawn before that
    // test can return.
    painter.fillRect(QRectF(left, summary.top() - 2, width, 1), grid);
    if (!summary.intersects(QRectF(event->rect())))
        return;
    const double height = summaryRowHeight();
    for (int r = 0; r < int(numberOfSummaryRows_); ++r) {
        const double top = summary.top() + r * (height + kVerticalIntercellSpacing);
        double x = left + 1;
        for (int visual = 0; visual < horizontalHeader()->count(); ++visual) {
            // Columns go in screen order; a hidden one takes no room, so x does not advance.
            const int column = horizontalHeader()->logicalIndex(visual);
            if (isColumnHidden(column))
                continue;
            const double w = columnWidth(column);
            if (std::optional<RVSummaryCell> cell = preparedCellForSummaryRowAtColumn(column, r);
                cell && !cell->text.isEmpty()) {
                // A text runs on over the empty cells after it (summaryTextRect).
                const double spanned = summaryTextRect(column, r).width();
                painter.setFont(cell->font);
                painter.setPen(cell->color.value_or(palette().color(QPalette::Text)));
                painter.drawText(QRectF(x, top, spanned, height).adjusted(4, 0, -4, 0), int(cell->alignment),
                                 cell->text);
            }
            x += w;
        }
        if (displayGridLineAfterSummaryRow(r))
            painter.fillRect(QRectF(left, top + height, width, 1), grid);
    }
}
