#include "RVGridLayoutView.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool isHiddenView(const QWidget *view)
{
    return view->isHidden() && view->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

} // namespace

RVGridLayoutView::RVGridLayoutView(QWidget *parent) : RVVerticalLayoutView(parent)
{
}

RVGridLayoutView::RVGridLayoutView(const QRectF &frame, QWidget *parent) : RVVerticalLayoutView(frame, parent)
{
}

void RVGridLayoutView::setLeftMargin(float margin)
{
    if (margin != _leftMargin)
        _leftMargin = margin;
}

void RVGridLayoutView::setRightMargin(float margin)
{
    if (margin != _rightMargin)
        _rightMargin = margin;
}

void RVGridLayoutView::setColumnSpacing(float spacing)
{
    if (spacing != _columnSpacing)
        _columnSpacing = spacing;
}

void RVGridLayoutView::setWidthOfColumn(float width, unsigned column)
{
    if (_columnWidths.size() <= column)
        _columnWidths.resize(std::size_t(column) + 1, 0.0f);
    _columnWidths[column] = width;
}

float RVGridLayoutView::widthOfColumn(unsigned column) const
{
    return column < _columnWidths.size() ? _columnWidths[column] : 0.0f;
}

void RVGridLayoutView::adjustWidthOfColumn(unsigned column)
{
    float widest = std::numeric_limits<float>::min();
    for (const QList<QWidget *> &row : rows()) {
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
    const double available = bounds().width() - _leftMargin - _rightMargin;
    const qsizetype columns = qsizetype(_columnWidths.size());
    for (const QList<QWidget *> &row : rows()) {
        const qsizetype n = row.size();
        double rest = available;
        int flexible = 1; // the last view
        for (qsizetype k = 0; k + 1 < n; ++k) {
            if (k < columns && _columnWidths[std::size_t(k)] != 0.0f)
                rest -= _columnWidths[std::size_t(k)];
            else
                ++flexible;
            rest -= _columnSpacing;
        }
        const double flexibleWidth = std::floor(rest / flexible) - 3.0 * (flexible - 1) * _columnSpacing;
        double x = _leftMargin;
        const qsizetype fixedColumns = std::min(n - 1, columns);
        for (qsizetype k = 0; k < n; ++k) {
            QWidget *view = row[k];
            const double width = (k < fixedColumns && _columnWidths[std::size_t(k)] != 0.0f)
                                     ? double(_columnWidths[std::size_t(k)])
                                     : flexibleWidth;
            const QRectF f = kit::frame(view);
            setLayoutFrame(view, QRectF(x, f.y(), width, f.height()));
            x += width + _columnSpacing;
        }
    }
}

void RVGridLayoutView::layoutSubviews()
{
    // Sizing and aligning the rows schedules no relayout of their own.
    const bool pending = _needsLayout;
    _needsLayout = true;
    adjustWidthOfColumn(0);
    setWidthOfColumn(widthOfColumn(0) + 4.0f, 0);
    alignViews();
    _needsLayout = pending;
    RVVerticalLayoutView::layoutSubviews();
}
