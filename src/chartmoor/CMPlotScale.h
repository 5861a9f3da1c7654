#pragma once

// A plot scale maps a plot coordinate of its range to a normalized view
// coordinate (0 at the range's location, 1 at its end) and back: linearly, or
// logarithmically (base 10 or e; the two map the same up to rounding). Nothing
// is clipped: coordinates outside the range map outside 0..1. A zero-length
// range, or a point or range at or below 0 on a logarithmic scale, gives a
// coordinate that is not finite; callers leave such points out.

#include "CMTypes.h"

#include "kit/Object.h"

class CMPlotScale : public kit::Object
{
public:
    CMPlotScale() = default;

    // 0 linear, 1 log10, 2 natural log; null for any other type.
    static kit::Ref<CMPlotScale> plotScaleWithType(unsigned type);

    virtual void setPlotRange(const CMPlotRange &range) { plotRange_ = range; }
    virtual CMPlotRange plotRange() const { return plotRange_; }
    virtual double plotCoordinateForNormalizedViewCoordinate(float normalized) const;
    virtual float normalizedViewCoordinateForPlotCoordinate(double coordinate) const;

private:
    CMPlotRange plotRange_;
};

class CMLinearPlotScale : public CMPlotScale
{
public:
    static kit::Ref<CMLinearPlotScale> linearPlotScale();

    double plotCoordinateForNormalizedViewCoordinate(float normalized) const override;
    float normalizedViewCoordinateForPlotCoordinate(double coordinate) const override;
};

class CMLog10PlotScale : public CMPlotScale
{
public:
    double plotCoordinateForNormalizedViewCoordinate(float normalized) const override;
    float normalizedViewCoordinateForPlotCoordinate(double coordinate) const override;
};

class CMLogPlotScale : public CMPlotScale
{
public:
    double plotCoordinateForNormalizedViewCoordinate(float normalized) const override;
    float normalizedViewCoordinateForPlotCoordinate(double coordinate) const override;
};
