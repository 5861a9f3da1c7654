/*
 * Copies records from a data source into an array of doubles and answers ranges, view points and
 * the cursor from that copy. Values that cannot be read as numbers become NaN, and the later steps
 * test for finiteness instead of dropping records. The cursor is kept as an index into the copy,
 * and its text is asked of the data source again by that index.
 */
#include "CMXYPlot.h"

#include "CMPlotDataSource.h"

#include "kit/Assert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double doubleFromValue(const kit::Value &value)
{
    if (value.isNumber())
        return value.toDouble();
    // Dates become seconds from the reference date, so they share one numeric scale with plain
    // numbers.
    if (value.isDate())
        return value.toDate().timeIntervalSinceReferenceDate();
    return kNaN;
}

bool isFinite(const CMPlotPoint &p) { return std::isfinite(p.x) && std::isfinite(p.y); }

CMPlotRange rangeOf(double min, double max)
{
    // Written as a negation so that it also catches NaN. With no usable value, min is still
    // +infinity and max -infinity, and the zero range is returned.
    if (!(min <= max))
        return CMZeroPlotRange;
    return CMPlotRange{min, max - min};
}

} // namespace

CMXYPlot::CMXYPlot() = default;
CMXYPlot::~CMXYPlot() = default;

void CMXYPlot::reloadData()
{
    assertMainThread();
    // Cleared before the source is looked up, so a plot with no source or no records ends up empty
    // instead of keeping old points.
    points_.clear();
    CMPlotDataSource *source = dataSource();
    if (!source)
        return;
    const unsigned count = source->plotNumberOfRecords(*this);
    if (count == 0)
        return;
    points_.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        points_[i].x = doubleFromValue(source->plotValueForField(*this, 0, i));
        points_[i].y = doubleFromValue(source->plotValueForField(*this, 1, i));
    }
}

CMPlotRange CMXYPlot::plotRangeForDimension(unsigned dimension)
{
    KIT_ASSERT_MSG(dimension < 2, "Invalid parameter not satisfying: dimension < 2");
    // Any finite value replaces these starting bounds. Values 3, NaN and 7 give min 3 and max 7,
    // hence the range {3, 4}.
    double min = std::numeric_limits<double>::infinity();
    double max = -min;
    for (const CMPlotPoint &p : points_) {
        const double v = p[dimension];
        if (!std::isfinite(v))
            continue;
        min = std::min(min, v);
        max = std::max(max, v);
    }
    return rangeOf(min, max);
}

CMPlotRange CMXYPlot::plotRangeInCurrentPlotSpaceForDimension(unsigned dimension)
{
    KIT_ASSERT_MSG(dimension < 2, "Invalid parameter not satisfying: dimension < 2");
    if (!plotSpace())
        return CMZeroPlotRange;
    const unsigned other = 1 - dimension;
    const CMPlotRange shown = plotSpace()->plotRangeForDimension(other);
    // The shown range may have a negative length: location 10 with length -4 covers 6 to 10.
    const double low = std::min(shown.location, shown.location + shown.length);
    const double high = std::max(shown.location, shown.location + shown.length);
    double min = std::numeric_limits<double>::infinity();
    double max = -min;
    for (const CMPlotPoint &p : points_) {
        const double v = p[dimension];
        const double o = p[other];
        // The negated test also rejects a NaN in the other dimension, since every comparison with
        // NaN is false.
        if (!std::isfinite(v) || !(o >= low && o <= high))
            continue;
        min = std::min(min, v);
        max = std::max(max, v);
    }
    return rangeOf(min, max);
}

QPointF CMXYPlot::viewPointForRecord(const CMPlotPoint &point) const
{
    if (!plotSpace() || !isFinite(point))
        return QPointF(kNaN, kNaN);
    return plotSpace()->viewPointInRect(frame(), point);
}

std::vector<QPointF> CMXYPlot::viewPoints() const
{
    std::vector<QPointF> result;
    result.reserve(points_.size());
    for (const CMPlotPoint &p : points_)
        result.push_back(viewPointForRecord(p));
    return result;
}

void CMXYPlot::setPlotCursorForViewPoint(const QPointF &point)
{
    if (points_.empty() || !plotSpace())
        return;
    CMPlotPoint target{kNaN, kNaN};
    plotSpace()->getPlotPoint(&target, point, frame());
    if (!std::isfinite(target.x))
        return;
    bool found = false;
    unsigned best = 0;
    double bestDistance = 0.0;
    for (unsigned i = 0; i < points_.size(); ++i) {
        // With gaps on, a finite x is enough to be a candidate; otherwise y must be finite too.
        if (missingValuesAsGaps_ ? !std::isfinite(points_[i].x) : !isFinite(points_[i]))
            continue;
        const double distance = std::abs(points_[i].x - target.x);
        // The strict comparison keeps the earlier record on a tie: with x values 1 and 3 and a
        // target of 2, index 0 wins. The scan looks at all records, so they need not be sorted by
        // x.
        if (!found || distance < bestDistance) {
            found = true;
            best = i;
            bestDistance = distance;
        }
    }
    if (!found)
        return;
    QPointF location = viewPointForRecord(points_[best]);
    if (missingValuesAsGaps_ && !std::isfinite(points_[best].y)) {
        // A record without a value: the cursor stands at its x, at the height pointed at.
        location = plotSpace()->viewPointInRect(frame(), CMPlotPoint{points_[best].x, 0.0});
        location.setY(point.y());
    }
    if (!CMPointIsFinite(location))
        return;
    // Nothing is changed before this point, so each early return above leaves the previous cursor
    // standing. The snapped location is set after the base call, which gets the raw point.
    CMGraphComponent::setPlotCursorForViewPoint(point);
    plotCursorIndex_ = best;
    setPlotCursorLocation(location);
}

QString CMXYPlot::displayValueAtCursor() const
{
    CMPlotDataSource *source = dataSource();
    // A reload does not reset the cursor index, so it can lie beyond a shorter set of points; the
    // text is then a null string.
    if (!source || plotCursorIndex_ >= points_.size())
        return QString();
    return source->plotDisplayValueForRecordIndex(const_cast<CMXYPlot &>(*this), plotCursorIndex_);
}
