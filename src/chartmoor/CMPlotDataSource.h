#pragma once

// What a plot asks of its data: how many records, and each record's x (field 0)
// and y (field 1). The other methods are optional; their defaults answer
// nothing. A plot does not own its data source.

#include "CMFill.h"
#include "CMLineStyle.h"

#include "kit/Value.h"

#include <QString>

class CMPlot;
class CMBarPlot;

class CMPlotDataSource
{
public:
    virtual ~CMPlotDataSource();

    virtual unsigned plotNumberOfRecords(CMPlot &plot) = 0;
    // A number (bool, integer, double or Decimal) or a date (its seconds since the
    // reference date); anything else, null included, is a value that is not
    // there and the record is left out of ranges and drawing.
    virtual kit::Value plotValueForField(CMPlot &plot, unsigned field, unsigned recordIndex) = 0;

    // The text the legend shows for the record under the cursor; null for none.
    virtual QString plotDisplayValueForRecordIndex(CMPlot &plot, unsigned recordIndex);
    // A bar's own fill and outline; null gives the plot's.
    virtual kit::Ref<CMFill> barPlotFillForRecordIndex(CMBarPlot &plot, unsigned recordIndex);
    virtual kit::Ref<CMLineStyle> barPlotLineStyleForRecordIndex(CMBarPlot &plot, unsigned recordIndex);
    // Told just before each bar is drawn.
    virtual void barPlotWillDrawBarForRecordIndex(CMBarPlot &plot, unsigned recordIndex);
};
