#pragma once

// Axes: bordered components beside the plot area that draw the axis line, major
// and minor ticks, major and minor grid lines across the plot rectangle and
// tick labels. CMAxis holds the styles, the label formatter and the delegate;
// CMXYAxis adds the plot rectangle and the rounding unit of tick values, and the
// value-tick placement that the horizontal and vertical value axes share.
//
// Tick loops always end: a step that is zero, negative or not finite draws the
// axis line only, and no loop draws more than CMAxisMaximumTicks ticks.

#include "CMBorderedGraphComponent.h"

#include "kit/Date.h"

#include <QPainterPath>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

namespace kit {
class Formatter;
}
class CMAxis;
class CMDateAxis;
class CMLineStyle;
class CMPlotSpace;
class CMTextStyle;

inline constexpr int CMAxisMaximumTicks = 1000;

// Every method is optional; the defaults answer nothing.
class CMAxisDelegate
{
public:
    virtual ~CMAxisDelegate();

    // The label of a value tick and the text of the x cursor value; a null text
    // answers "no label".
    virtual std::optional<QString> axisLabelForTickValue(CMAxis &axis, double value);
    // The date of a candidate value; nothing leaves the candidate out.
    virtual std::optional<kit::Date> dateAxisDateForTickValue(CMDateAxis &axis, double value);
    // Where tick placement starts and ends instead of the plot space's range.
    virtual std::optional<double> axisFirstTickPlotValue(CMAxis &axis);
    virtual std::optional<double> axisLastTickPlotValue(CMAxis &axis);
};

class CMAxis : public CMBorderedGraphComponent
{
public:
    CMAxis();
    ~CMAxis() override;

    const kit::Ref<CMPlotSpace> &plotSpace() const { return plotSpace_; }
    void setPlotSpace(kit::Ref<CMPlotSpace> space);
    const kit::Ref<CMLineStyle> &axisLineStyle() const { return axisLineStyle_; }
    void setAxisLineStyle(kit::Ref<CMLineStyle> style);
    const kit::Ref<CMLineStyle> &minorTickLineStyle() const { return minorTickLineStyle_; }
    void setMinorTickLineStyle(kit::Ref<CMLineStyle> style);
    float minorTickLength() const { return minorTickLength_; }
    void setMinorTickLength(float length) { minorTickLength_ = length; }
    unsigned minorTicksPerInterval() const { return minorTicksPerInterval_; }
    void setMinorTicksPerInterval(unsigned count) { minorTicksPerInterval_ = count; }
    const kit::Ref<CMLineStyle> &minorGridLineStyle() const { return minorGridLineStyle_; }
    void setMinorGridLineStyle(kit::Ref<CMLineStyle> style);
    const kit::Ref<CMLineStyle> &majorTickLineStyle() const { return majorTickLineStyle_; }
    void setMajorTickLineStyle(kit::Ref<CMLineStyle> style);
    float majorTickLength() const { return majorTickLength_; }
    void setMajorTickLength(float length) { majorTickLength_ = length; }
    const kit::Ref<CMLineStyle> &majorGridLineStyle() const { return majorGridLineStyle_; }
    void setMajorGridLineStyle(kit::Ref<CMLineStyle> style);
    const kit::Ref<CMTextStyle> &labelTextStyle() const { return labelTextStyle_; }
    void setLabelTextStyle(kit::Ref<CMTextStyle> style);
    // Null: tick values have no text of their own.
    const std::shared_ptr<const kit::Formatter> &labelFormatter() const { return labelFormatter_; }
    void setLabelFormatter(std::shared_ptr<const kit::Formatter> formatter);
    QSizeF labelTickSpacing() const { return labelTickSpacing_; }
    void setLabelTickSpacing(const QSizeF &spacing) { labelTickSpacing_ = spacing; }
    // Not owned.
    CMAxisDelegate *delegate() const { return delegate_; }
    void setDelegate(CMAxisDelegate *delegate) { delegate_ = delegate; }

    // The delegate's label when it answers; else the formatter's text; else null.
    virtual QString labelForTickValue(double value);

    // A decimal number formatter with exactly two fraction digits.
    static std::shared_ptr<const kit::Formatter> defaultLabelFormatter();

protected:
    // The four paths ticks and grid lines are collected in, stroked at the end.
    struct TickPaths
    {
        QPainterPath minorTicks, majorTicks, minorGrid, majorGrid;
    };
    // Strokes the paths: minor grid, major grid, minor ticks, major ticks.
    void strokeTickPaths(kit::GraphicsContext &context, const TickPaths &paths) const;
    // A straight snapped segment from `from` to `to`.
    static void addSegment(kit::GraphicsContext &context, QPainterPath &path, const QPointF &from, const QPointF &to);
    // The axis line with the axis line style (the context's settings without one).
    void strokeAxisLine(kit::GraphicsContext &context, const QPointF &from, const QPointF &to) const;

private:
    kit::Ref<CMPlotSpace> plotSpace_;
    kit::Ref<CMLineStyle> axisLineStyle_;
    kit::Ref<CMLineStyle> minorTickLineStyle_;
    float minorTickLength_ = 2.0f;
    unsigned minorTicksPerInterval_ = 4;
    kit::Ref<CMLineStyle> minorGridLineStyle_;
    kit::Ref<CMLineStyle> majorTickLineStyle_;
    float majorTickLength_ = 5.0f;
    kit::Ref<CMLineStyle> majorGridLineStyle_;
    kit::Ref<CMTextStyle> labelTextStyle_;
    std::shared_ptr<const kit::Formatter> labelFormatter_;
    QSizeF labelTickSpacing_{6.0, 0.0};
    CMAxisDelegate *delegate_ = nullptr;
};

class CMXYAxis : public CMAxis
{
public:
    CMXYAxis();
    ~CMXYAxis() override;

    QRectF plotRect() const { return plotRect_; }
    void setPlotRect(const QRectF &rect) { plotRect_ = rect; }
    double roundTicksValuesToNearest() const { return roundTicksValuesToNearest_; }
    void setRoundTicksValuesToNearest(double unit) { roundTicksValuesToNearest_ = unit; }

    // The value ticks of a value axis, computed as drawn (for tests and for
    // callers that want the places without drawing).
    struct ValueTicks
    {
        double first = 0.0, last = 0.0; // F and F + S, after the delegate
        double firstTick = 0.0, lastTick = 0.0; // T0 and T1
        double majorStep = 0.0, minorStep = 0.0;
        int slots = 0;
        bool valid = false; // false: the axis line only
    };

protected:
    // The value-tick pass shared by the horizontal and vertical value axes.
    ValueTicks valueTicks(unsigned dimension, int slots);
    // Vertical: the frame's height over three label point sizes (40 without a
    // label font); horizontal: the whole frame width over 50.
    int valueTickSlotCount(bool vertical) const;
    void drawValueAxis(kit::GraphicsContext &context, bool vertical, unsigned alignment);

private:
    QRectF plotRect_;
    double roundTicksValuesToNearest_ = 0.25;
};
