/*
 * Feeds plots with known numbers, captures what they draw and compares the result in y-up
 * coordinates. A test hands an ArraySource to a plot, draws into the context of a Recording, picks
 * records with ofKind and flips them with user before comparing them through near. The source also
 * logs the calls it gets, in a counter and a list that nothing here resets.
 */
#pragma once

// Helpers of the plotting kit's tests: a data source over two arrays, a
// recording context with the y-up user space of a view, and conversions from
// the recorder's base space (y down) back to that user space.

#include "chartmoor/CMPlotDataSource.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/GraphicsRecorder.h"

#include <QPainterPath>
#include <QRectF>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace cmtest {

class ArraySource : public CMPlotDataSource
{
public:
    ArraySource() = default;
    ArraySource(std::vector<double> xs, std::vector<double> ys) : xs(std::move(xs)), ys(std::move(ys)) { }

    unsigned plotNumberOfRecords(CMPlot &) override
    {
        ++countRequests;
        // The shorter array decides, so an index below the count is valid in both: three xs and
        // two ys make 2 records.
        return unsigned(std::min(xs.size(), ys.size()));
    }
    kit::Value plotValueForField(CMPlot &, unsigned field, unsigned index) override
    {
        const double v = field == 0 ? xs.at(index) : ys.at(index);
        // NaN goes out as a number by default; with nullForNaN set it becomes an empty value
        // instead.
        if (std::isnan(v) && nullForNaN)
            return kit::Value();
        return kit::Value(v);
    }
    QString plotDisplayValueForRecordIndex(CMPlot &, unsigned index) override
    {
        return QStringLiteral("record %1").arg(index);
    }
    kit::Ref<CMFill> barPlotFillForRecordIndex(CMBarPlot &, unsigned index) override
    {
        // find leaves the map unchanged for a bar without an entry, where operator[] would insert
        // one.
        const auto it = fills.find(index);
        return it == fills.end() ? kit::Ref<CMFill>() : it->second;
    }
    void barPlotWillDrawBarForRecordIndex(CMBarPlot &, unsigned index) override { willDraw.push_back(index); }

    std::vector<double> xs, ys;
    std::map<unsigned, kit::Ref<CMFill>> fills;
    std::vector<unsigned> willDraw;
    int countRequests = 0;
    bool nullForNaN = false;
};

// A recording-only context over a view of that size, y growing upwards.
struct Recording
{
    explicit Recording(QSizeF size = QSizeF(300, 200), double devicePixelRatio = 1.0)
        : height(size.height()), context(&recorder, size, false, devicePixelRatio)
    { }

    std::vector<kit::GraphicsRecord> ofKind(kit::GraphicsRecord::Kind kind) const { return recorder.ofKind(kind); }
    // The recorder's base-space geometry in the view's y-up coordinates.
    QRectF user(const QRectF &base) const
    {
        // The lower edge in base space becomes y: with height 200, base y 162 and height 20 end at
        // 182 and give y 18. So top() of the result is the lower edge as seen in the view.
        return QRectF(base.x(), height - base.bottom(), base.width(), base.height());
    }
    QPointF user(const QPointF &base) const { return QPointF(base.x(), height - base.y()); }
    QPainterPath user(const QPainterPath &base) const
    {
        QTransform t(1, 0, 0, -1, 0, height);
        return t.map(base);
    }

    double height;
    // Must stay declared before the context, which is constructed with its address.
    kit::GraphicsRecorder recorder;
    kit::GraphicsContext context;
};

// Geometry that went through the kit's float coordinates, compared to a tolerance.
inline ::testing::AssertionResult near(const QPointF &a, const QPointF &b, double tolerance = 1e-4)
{
    // A NaN coordinate makes the comparison false, so it never counts as near, not even to another
    // NaN.
    if (std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x() << ", " << a.y() << ") is not (" << b.x() << ", " << b.y()
                                         << ")";
}

inline ::testing::AssertionResult near(const QRectF &a, const QRectF &b, double tolerance = 1e-4)
{
    // Comparing opposite corners applies the tolerance to the edges, not to width and height.
    if (near(a.topLeft(), b.topLeft(), tolerance) && near(a.bottomRight(), b.bottomRight(), tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "{" << a.x() << ", " << a.y() << ", " << a.width() << ", " << a.height()
                                         << "} is not {" << b.x() << ", " << b.y() << ", " << b.width() << ", "
                                         << b.height() << "}";
}

inline ::testing::AssertionResult near(const QList<QPointF> &a, const QList<QPointF> &b, double tolerance = 1e-4)
{
    // Checked first so that b[i] is valid below; two empty lists match.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " points, not " << b.size();
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!near(a[i], b[i], tolerance))
            return ::testing::AssertionFailure() << "point " << i << ": " << near(a[i], b[i], tolerance).message();
    return ::testing::AssertionSuccess();
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace cmtest
