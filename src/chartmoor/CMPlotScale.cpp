/*
 * Converts between plot coordinates and the 0..1 fraction of a range, with each concrete scale
 * providing a matching pair of conversions that must stay inverse to each other. Both directions
 * read plotRange() on every call, so a new range takes effect at once. The two logarithmic scales
 * share their arithmetic and differ only in the logarithm they pass in.
 */
#include "CMPlotScale.h"

#include <cmath>

kit::Ref<CMPlotScale> CMPlotScale::plotScaleWithType(unsigned type)
{
    switch (type) {
    case 0:
        return kit::make<CMLinearPlotScale>();
    case 1:
        return kit::make<CMLog10PlotScale>();
    case 2:
        return kit::make<CMLogPlotScale>();
    default:
        return nullptr;
    }
}

double CMPlotScale::plotCoordinateForNormalizedViewCoordinate(float) const { return 0.0; }

float CMPlotScale::normalizedViewCoordinateForPlotCoordinate(double) const { return 0.0f; }

kit::Ref<CMLinearPlotScale> CMLinearPlotScale::linearPlotScale() { return kit::make<CMLinearPlotScale>(); }

double CMLinearPlotScale::plotCoordinateForNormalizedViewCoordinate(float normalized) const
{
    const CMPlotRange r = plotRange();
    // With location 10 and length 40, 0.25 gives 20, and the opposite conversion takes 20 back to
    // 0.25.
    return r.location + double(normalized) * r.length;
}

float CMLinearPlotScale::normalizedViewCoordinateForPlotCoordinate(double coordinate) const
{
    const CMPlotRange r = plotRange();
    return float((coordinate - r.location) / r.length);
}

namespace {

// loc · ((loc + len) / loc)^n, the same for every logarithm.
double logarithmicPlotCoordinate(const CMPlotRange &r, float normalized)
{
    // Equal steps multiply by equal ratios, so no base is needed: from 1 to 100, the fraction 0.5
    // gives 1 · 100^0.5 = 10.
    return r.location * std::pow((r.location + r.length) / r.location, double(normalized));
}

template <typename Log>
float logarithmicNormalized(const CMPlotRange &r, double coordinate, Log log)
{
    // The numerator is rounded to float before a division done in double, so changing either type
    // shifts results slightly. For 10 in the range 1 to 100, log10 gives (1 - 0) / (2 - 0) = 0.5.
    const float numerator = float(log(coordinate) - log(r.location));
    return float(double(numerator) / (log(r.location + r.length) - log(r.location)));
}

} // namespace

double CMLog10PlotScale::plotCoordinateForNormalizedViewCoordinate(float normalized) const
{
    return logarithmicPlotCoordinate(plotRange(), normalized);
}

float CMLog10PlotScale::normalizedViewCoordinateForPlotCoordinate(double coordinate) const
{
    return logarithmicNormalized(plotRange(), coordinate, [](double v) { return std::log10(v); });
}

double CMLogPlotScale::plotCoordinateForNormalizedViewCoordinate(float normalized) const
{
    return logarithmicPlotCoordinate(plotRange(), normalized);
}

float CMLogPlotScale::normalizedViewCoordinateForPlotCoordinate(double coordinate) const
{
    return logarithmicNormalized(plotRange(), coordinate, [](double v) { return std::log(v); });
}
