/*
 * Groups a view's child widgets into rows by vertical overlap, then treats the rows as a table in
 * which entry i of a row belongs to column i. Both the layout and the column sizing start from
 * rowsOfSubviews() and work on that one grouping to their end, even as they move frames. Rows may
 * differ in length, so a column can be missing from some.
 */
#include "ViewLayout.h"

#include "kit/ui/View.h"

#include <QWidget>

#include <algorithm>
#include <limits>
#include <map>

namespace {

// Child windows such as dialogs have the view as parent but are placed on their own, so they are
// left out. Hidden children do take part.
QList<QWidget *> subviews(const QWidget *view)
{
    QList<QWidget *> result;
    for (QObject *child : view->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && !widget->isWindow())
            result.push_back(widget);
    }
    return result;
}

double top(const QWidget *w)
{
    const QRectF f = kit::frame(w);
    return f.y() + f.height();
}

double bottom(const QWidget *w) { return kit::frame(w).y(); }

bool within(double value, double low, double high) { return value >= low && value <= high; }

} // namespace

SubviewRows rowsOfSubviews(const QWidget *view)
{
    SubviewRows rows;
    if (!view)
        return rows;
    QList<QWidget *> views = subviews(view);
    if (views.isEmpty())
        return rows;
    std::stable_sort(views.begin(), views.end(), [](const QWidget *a, const QWidget *b) { return top(a) > top(b); });
    QList<QWidget *> row{views.front()};
    for (qsizetype i = 1; i < views.size(); ++i) {
        QWidget *candidate = views[i];
        const double b = bottom(candidate);
        const double t = top(candidate);
        // Tops come in descending order, so a candidate that overlaps a member has its own top
        // inside that member, and testing edges is enough. With a member from 10 to 30, a
        // candidate from 0 to 15 joins; one from 0 to 8 does not. Rows can chain downwards: after
        // 0 to 15 has joined, a view from -5 to 5 joins too, through that one.
        const bool joins = std::any_of(row.begin(), row.end(), [&](const QWidget *member) {
            const double low = bottom(member);
            const double high = top(member);
            return within(b, low, high) || within(t, low, high);
        });
        if (joins) {
            row.push_back(candidate);
        } else {
            rows.push_back(row);
            row = {candidate};
        }
    }
    // The loop stores a row only when the next one starts, so the last is still open here.
    rows.push_back(row);
    for (QList<QWidget *> &r : rows)
        std::stable_sort(r.begin(), r.end(),
                         [](const QWidget *a, const QWidget *b) { return kit::frame(a).x() < kit::frame(b).x(); });
    return rows;
}

void layoutSubsiewsWithVerticalSpacing(QWidget *view, double verticalSpacing, double horizontalSpacing)
{
    (void)verticalSpacing; // rows keep their vertical positions
    const SubviewRows rows = rowsOfSubviews(view);
    if (rows.isEmpty())
        return;
    // Widest view per column, starting from 0. With a view 200 wide, spacing 4 and rows of widths
    // 50, 30 and 70, 20, column 0 becomes 70 wide; both second views start at 74 and get the
    // remaining 126.
    std::map<qsizetype, double> widths;
    for (const QList<QWidget *> &row : rows) {
        for (qsizetype i = 0; i + 1 < row.size(); ++i)
            widths[i] = std::max(widths[i], kit::frame(row[i]).width());
    }
    const double boundsWidth = view->width();
    for (const QList<QWidget *> &row : rows) {
        // The row's extent is taken before its frames change, so resized views do not feed back
        // into it.
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
        for (const QWidget *w : row) {
            low = std::min(low, bottom(w));
            high = std::max(high, top(w));
        }
        double x = 0.0;
        for (qsizetype i = 0; i < row.size(); ++i) {
            QWidget *w = row[i];
            const double columnWidth = (i + 1 == row.size()) ? boundsWidth - x : widths[i];
            const unsigned mask = kit::autoresizingMask(w);
            QRectF f = kit::frame(w);
            // A view that is not width-sizable keeps its width, yet the next one still starts
            // after the full column.
            if (mask & kit::ViewWidthSizable)
                f.setWidth(columnWidth);
            // setHeight keeps y, which is the bottom edge in an unflipped view, so the view grows
            // upwards.
            if (mask & kit::ViewHeightSizable)
                f.setHeight(high - low);
            f.moveLeft(x);
            kit::setFrame(w, f);
            x += columnWidth + horizontalSpacing;
        }
    }
}

void layout(QWidget *view, QObject *sender)
{
    (void)sender;
    layoutSubsiewsWithVerticalSpacing(view, 8.0, 4.0);
}

double sizeToFitColumn(QWidget *view, int column, bool resizeNext)
{
    const SubviewRows rows = rowsOfSubviews(view);
    bool any = false;
    // Starts at the lowest double so that a column whose views all shrink gives a negative result;
    // a view that does not answer sizeToFit counts as 0.
    double growth = std::numeric_limits<double>::lowest();
    for (const QList<QWidget *> &row : rows) {
        if (column < 0 || column >= row.size())
            continue;
        any = true;
        QWidget *w = row[column];
        const QRectF before = kit::frame(w);
        double grew = 0.0;
        if (kit::sizeToFit(w)) {
            const QRectF after = kit::frame(w);
            grew = after.width() - before.width();
            // Moves the view left by what it gained: at x 100, growing from 50 to 70 wide, it goes
            // to x 80 and its right edge stays at 150.
            kit::setFrameOrigin(w, QPointF(after.x() - grew, after.y()));
        }
        growth = std::max(growth, grew);
    }
    // Without this, a column found in no row would answer the lowest double.
    if (!any)
        return 0.0;
    if (resizeNext) {
        for (const QList<QWidget *> &row : rows) {
            if (column < 0 || column >= row.size())
                continue;
            QWidget *w = row[column];
            const QRectF f = kit::frame(w);
            // Every row moves by the largest growth, not its own, so right edges that lined up
            // still do. With a growth of 20, the view at 80 returns to 100, while one that grew by
            // 5 and stands at 95 goes to 115.
            kit::setFrameOrigin(w, QPointF(f.x() + growth, f.y()));
            if (column + 1 < row.size()) {
                QWidget *next = row[column + 1];
                const QRectF n = kit::frame(next);
                // The left edge moves right by as much as the width drops: x 154, width 96 becomes
                // x 174, width 76, with the right edge still at 250.
                kit::setFrame(next, QRectF(n.x() + growth, n.y(), n.width() - growth, n.height()));
            }
        }
    }
    return growth;
}

double sizeToFitColumn(QWidget *view, int column) { return sizeToFitColumn(view, column, false); }
