/*
 * Lines up the views of each row in columns on top of the vertical layout of the base class.
 * layoutSubviews() first fits column 0 to its widest view, then alignViews() sets the horizontal
 * place and width of every view, and the base lays out last. A column of width 0 is flexible, as
 * is the last view of each row; flexible views share what the fixed ones leave.
 */
#include "RVGridLayoutView.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool isHiddenView(const QWidget *view)
{
    // Qt also reports a child as hidden when it has not been shown yet. The attribute singles out
    // an explicit hide(), so columns can be measured before the window first appears.
    return view->isHidden() && view->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

} // namespace

RVGridLayoutView::RVGridLayoutView(QWidget *parent) : RVVerticalLayoutView(parent) { }

RVGridLayoutView::RVGridLayoutView(const QRectF &frame, QWidget *parent) : RVVerticalLayoutView(frame, parent) { }

// Takes effect at the next layout; like the setters below, it schedules none.
void RVGridLayoutView::setLeftMargin(float margin)
{
    if (margin != leftMargin_)
        leftMargin_ = margin;
}

void RVGridLayoutView::setRightMargin(float margin)
{
    if (margin != rightMargin_)
        rightMargin_ = margin;
}

void RVGridLayoutView::setColumnSpacing(float spacing)
{
    if (spacing != columnSpacing_)
        columnSpacing_ = spacing;
}

void RVGridLayoutView::setWidthOfColumn(float width, unsigned column)
{
    // Columns skipped over get 0 and so stay flexible: setting column 2 first leaves 0 and 1 that
    // way.
    if (columnWidths_.size() <= column)
        columnWidths_.resize(std::size_t(column) + 1, 0.0f);
    columnWidths_[column] = width;
}

float RVGridLayoutView::widthOfColumn(unsigned column) const
{
    return column < columnWidths_.size() ? columnWidths_[column] : 0.0f;
}

void RVGridLayoutView::adjustWidthOfColumn(unsigned column)
{
    float widest = std::numeric_limits<float>::min();
    for (const QList<QWidget *> &row : rows()) {
        // Leaves out rows where this column holds the last view, since that view is flexible. A
        // row with a single wide view thus does not widen column 0.
        if (row.size() <= qsizetype(column) + 1)
            continue;
        QWidget *view = row[column];
        if (isHiddenView(view))
            continue;
        const std::optional<QSizeF> fitting = kit::fittingSize(view);
        if (!fitting)
            continue;
        const double height = kit::frame(view).height();
        kit::setFrameSize(view, QSizeF(fitting->width(), height));
        widest = std::max(widest, float(kit::frame(view).width()));
    }
    setWidthOfColumn(widest, column);
}

void RVGridLayoutView::alignViews()
{
    const double available = bounds().width() - leftMargin_ - rightMargin_;
    const qsizetype columns = qsizetype(columnWidths_.size());
    for (const QList<QWidget *> &row : rows()) {
        const qsizetype n = row.size();
        // The last view is never fixed, even if its column has a width, so it takes up the rest of
        // the row.
        const qsizetype fixedColumns = std::min(n - 1, columns);
        auto isFixed = [&](qsizetype k) { return k < fixedColumns && columnWidths_[std::size_t(k)] != 0.0f; };
        double rest = available;
        for (qsizetype k = 0; k + 1 < n; ++k) {
            if (isFixed(k))
                rest -= columnWidths_[std::size_t(k)];
            // One gap for each view but the last.
            rest -= columnSpacing_;
        }
        // A flexible view never gets less than its minimum width (five stars, a row of swatches):
        // those that need more than an equal share take their minimum, the others share what is left.
        std::vector<double> widths(std::size_t(n), -1.0);
        // A width of -1 means undecided. Each further pass needs a view that has just taken its
        // minimum, so the loop ends. With 300 left, no spacing and minimums of 200, 50 and 0, the
        // first share is 100 and the first view takes 200; the next share is 50, which suits the
        // other two.
        for (bool changed = true; changed;) {
            changed = false;
            double free = rest;
            int flexible = 0;
            for (qsizetype k = 0; k < n; ++k) {
                if (isFixed(k))
                    continue;
                if (widths[std::size_t(k)] >= 0.0)
                    free -= widths[std::size_t(k)];
                else
                    ++flexible;
            }
            if (flexible == 0)
                break;
            const double share = std::floor(free / flexible) - 3.0 * (flexible - 1) * columnSpacing_;
            for (qsizetype k = 0; k < n; ++k) {
                if (isFixed(k) || widths[std::size_t(k)] >= 0.0)
                    continue;
                if (row[k]->minimumWidth() > share) {
                    widths[std::size_t(k)] = row[k]->minimumWidth();
                    changed = true;
                }
            }
            // The share suits every remaining view, so they all take it; a negative one, in a view
            // that is too narrow, becomes 0.
            if (!changed)
                for (qsizetype k = 0; k < n; ++k)
                    if (!isFixed(k) && widths[std::size_t(k)] < 0.0)
                        widths[std::size_t(k)] = std::max(share, 0.0);
        }
        double x = leftMargin_;
        for (qsizetype k = 0; k < n; ++k) {
            QWidget *view = row[k];
            const double width = isFixed(k) ? double(columnWidths_[std::size_t(k)]) : widths[std::size_t(k)];
            const QRectF f = kit::frame(view);
            // Only x and width are decided here; y and height are passed on as they were.
            setLayoutFrame(view, QRectF(x, f.y(), width, f.height()));
            x += width + columnSpacing_;
        }
    }
}

void RVGridLayoutView::layoutSubviews()
{
    // Sizing and aligning the rows schedules no relayout of their own.
    const bool pending = needsLayout_;
    needsLayout_ = true;
    adjustWidthOfColumn(0);
    // Added to a width measured afresh just above, so it does not build up over layouts: a widest
    // view of 80 gives 84 each time.
    setWidthOfColumn(widthOfColumn(0) + 4.0f, 0);
    alignViews();
    needsLayout_ = pending;
    RVVerticalLayoutView::layoutSubviews();
}
