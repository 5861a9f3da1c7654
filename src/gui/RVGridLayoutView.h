#pragma once

// A vertical layout view that also aligns the views of each row into columns: every column has a
// width (0: flexible); column 0 is sized to its widest view (labels) plus 4 points at every layout;
// the flexible views of a row, its last view always among them, share the rest of the width between
// the left and right margins, none getting less than its minimum width.

#include "RVVerticalLayoutView.h"

#include <vector>

class RVGridLayoutView : public RVVerticalLayoutView
{
    Q_OBJECT

public:
    explicit RVGridLayoutView(QWidget *parent = nullptr);
    RVGridLayoutView(const QRectF &frame, QWidget *parent);

    // Setters store only; nothing moves until the next layout.
    float leftMargin() const { return leftMargin_; }
    void setLeftMargin(float margin);
    float rightMargin() const { return rightMargin_; }
    void setRightMargin(float margin);
    float columnSpacing() const { return columnSpacing_; }
    void setColumnSpacing(float spacing);

    // Adds columns of width 0 up to the column, then stores its width. No relayout.
    void setWidthOfColumn(float width, unsigned column);
    // 0 for a column that does not exist.
    float widthOfColumn(unsigned column) const;
    const std::vector<float> &columnWidths() const { return columnWidths_; }
    // Sizes the views at the column (of rows where it is not the last view) to fit and gives the
    // column the widest width (at least the smallest positive float).
    void adjustWidthOfColumn(unsigned column);
    // Places the views of every row horizontally by the column widths.
    void alignViews();

    // Column 0 fitted, the rows aligned, then the stacking.
    void layoutSubviews() override;

private:
    std::vector<float> columnWidths_;
    float leftMargin_ = 10.0f;
    float rightMargin_ = 10.0f;
    float columnSpacing_ = 4.0f;
};
