#pragma once

// A data plot of x/y records. reloadData copies the data source's values once
// into an array of pairs of doubles; everything the plot draws and answers comes
// from that copy until the next reload. Values that are not finite stay in the
// copy (record indexes keep their meaning) but take no part in ranges, the
// cursor or drawing.

#include "CMPlot.h"

#include <vector>

class CMXYPlot : public CMDataPlot
{
public:
    CMXYPlot();
    ~CMXYPlot() override;

    void reloadData() override;
    // {min, max − min} over the records' values in the dimension (0 or 1).
    CMPlotRange plotRangeForDimension(unsigned dimension) override;
    // The same over the records whose value in the other dimension lies within
    // the plot space's range of that dimension (both ends included).
    CMPlotRange plotRangeInCurrentPlotSpaceForDimension(unsigned dimension) override;
    // Snaps the cursor to the record whose x is nearest the point's plot x.
    void setPlotCursorForViewPoint(const QPointF &point) override;
    QString displayValueAtCursor() const override;

    // Records whose y is not known (not finite) as gaps: the line stops before such a record and
    // starts again after it, and the cursor may rest on it (the data source then tells what its
    // value reads, such as "no value"), so that nothing stands for a value that is not known.
    // Off by default: the line joins the neighbours of such a record and the cursor passes it by.
    void setShowsMissingValuesAsGaps(bool gaps) { missingValuesAsGaps_ = gaps; }
    bool showsMissingValuesAsGaps() const { return missingValuesAsGaps_; }

    unsigned numberOfRecords() const { return unsigned(points_.size()); }
    const std::vector<CMPlotPoint> &points() const { return points_; }
    unsigned plotCursorIndex() const { return plotCursorIndex_; }

protected:
    // Each record's view point in the plot's frame; a point that is not finite
    // where the record's values are not.
    std::vector<QPointF> viewPoints() const;
    QPointF viewPointForRecord(const CMPlotPoint &point) const;

private:
    std::vector<CMPlotPoint> points_;
    unsigned plotCursorIndex_ = 0;
    bool missingValuesAsGaps_ = false;
};
