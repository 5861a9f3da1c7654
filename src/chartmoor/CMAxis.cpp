/*
 * Places and draws the ticks, grid lines and labels of value axes. drawValueAxis drives the work:
 * it paints the background and axis line, asks valueTickSlotCount how many intervals fit, lets
 * valueTicks turn the plot space's range into rounded steps, then walks the ticks and maps values
 * to coordinates through the plot scale. Lines are gathered in paths and stroked at the end, while
 * labels are drawn during the walk. The delegate can move the ends of the tick range and replace
 * label texts.
 */
#include "CMAxis.h"

#include "CMDrawingUtilities.h"
#include "CMLineStyle.h"
#include "CMPlotScale.h"
#include "CMPlotSpace.h"
#include "CMTextStyle.h"
#include "StringDrawing.h"

#include "kit/NumberFormatter.h"
#include "kit/ui/GraphicsContext.h"

#include <cmath>

CMAxisDelegate::~CMAxisDelegate() = default;

std::optional<QString> CMAxisDelegate::axisLabelForTickValue(CMAxis &, double) { return std::nullopt; }

std::optional<kit::Date> CMAxisDelegate::dateAxisDateForTickValue(CMDateAxis &, double) { return std::nullopt; }

std::optional<double> CMAxisDelegate::axisFirstTickPlotValue(CMAxis &) { return std::nullopt; }

std::optional<double> CMAxisDelegate::axisLastTickPlotValue(CMAxis &) { return std::nullopt; }

std::shared_ptr<const kit::Formatter> CMAxis::defaultLabelFormatter()
{
    auto formatter = std::make_shared<kit::NumberFormatter>(kit::NumberFormatter::Style::Decimal);
    formatter->setMinimumFractionDigits(2);
    formatter->setMaximumFractionDigits(2);
    formatter->setUsesGroupingSeparator(true);
    return formatter;
}

// The tick line styles and the label text style start out null. Until a label text style is set,
// drawValueAxis draws no labels.
CMAxis::CMAxis()
    : axisLineStyle_(CMLineStyle::lineStyle()),
      minorGridLineStyle_(CMLineStyle::lineStyleWithColor(CMColorWithWhite(0.7f, 0.4f), 1.0f)),
      majorGridLineStyle_(CMLineStyle::lineStyleWithColor(CMColorWithWhite(0.5f, 0.7f), 1.0f)),
      labelFormatter_(defaultLabelFormatter())
{ }

CMAxis::~CMAxis() = default;

void CMAxis::setPlotSpace(kit::Ref<CMPlotSpace> space) { plotSpace_ = std::move(space); }

void CMAxis::setAxisLineStyle(kit::Ref<CMLineStyle> style) { axisLineStyle_ = std::move(style); }

void CMAxis::setMinorTickLineStyle(kit::Ref<CMLineStyle> style) { minorTickLineStyle_ = std::move(style); }

void CMAxis::setMinorGridLineStyle(kit::Ref<CMLineStyle> style) { minorGridLineStyle_ = std::move(style); }

void CMAxis::setMajorTickLineStyle(kit::Ref<CMLineStyle> style) { majorTickLineStyle_ = std::move(style); }

void CMAxis::setMajorGridLineStyle(kit::Ref<CMLineStyle> style) { majorGridLineStyle_ = std::move(style); }

void CMAxis::setLabelTextStyle(kit::Ref<CMTextStyle> style) { labelTextStyle_ = std::move(style); }

void CMAxis::setLabelFormatter(std::shared_ptr<const kit::Formatter> formatter)
{
    labelFormatter_ = std::move(formatter);
}

QString CMAxis::labelForTickValue(double value)
{
    // An engaged but null string from the delegate is returned as it is and does not fall through
    // to the formatter; only nullopt does.
    if (delegate_)
        if (std::optional<QString> label = delegate_->axisLabelForTickValue(*this, value))
            return *label;
    if (labelFormatter_)
        if (std::optional<QString> text = labelFormatter_->stringForObjectValue(kit::Value(value)))
            return *text;
    return QString();
}

void CMAxis::addSegment(kit::GraphicsContext &context, QPainterPath &path, const QPointF &from, const QPointF &to)
{
    const QPointF a = CMAlignPointToDeviceSpace(context, from);
    const QPointF b = CMAlignPointToDeviceSpace(context, to);
    // One end that is not finite drops the whole segment, so a bad coordinate never enters a path
    // that other ticks share.
    if (!CMPointIsFinite(a) || !CMPointIsFinite(b))
        return;
    path.moveTo(a);
    path.lineTo(b);
}

void CMAxis::strokeAxisLine(kit::GraphicsContext &context, const QPointF &from, const QPointF &to) const
{
    QPainterPath line;
    addSegment(context, line, from, to);
    // The path is empty when addSegment refused the points.
    if (line.isEmpty())
        return;
    if (axisLineStyle_)
        axisLineStyle_->applyToContext(context);
    context.addPath(line);
    context.strokePath();
}

void CMAxis::strokeTickPaths(kit::GraphicsContext &context, const TickPaths &paths) const
{
    // Grid lines go first so that the ticks are painted over them.
    CMStrokePathWithLineStyle(context, paths.minorGrid, minorGridLineStyle_.get());
    CMStrokePathWithLineStyle(context, paths.majorGrid, majorGridLineStyle_.get());
    CMStrokePathWithLineStyle(context, paths.minorTicks, minorTickLineStyle_.get());
    CMStrokePathWithLineStyle(context, paths.majorTicks, majorTickLineStyle_.get());
}

CMXYAxis::CMXYAxis() = default;
CMXYAxis::~CMXYAxis() = default;

CMXYAxis::ValueTicks CMXYAxis::valueTicks(unsigned dimension, int slots)
{
    ValueTicks ticks;
    if (!plotSpace())
        return ticks;
    const CMPlotRange range = plotSpace()->plotRangeForDimension(dimension);
    double first = range.location;
    double span = range.length;
    if (delegate()) {
        // The first value must be settled before the last, because the span is measured from it.
        // If only the first is replaced, the length stays and the end moves too: range 0 to 10
        // with first 2 ends at 12.
        if (std::optional<double> value = delegate()->axisFirstTickPlotValue(*this))
            first = *value;
        if (std::optional<double> value = delegate()->axisLastTickPlotValue(*this))
            span = *value - first;
    }
    ticks.first = first;
    ticks.last = first + span;
    ticks.slots = slots;
    const double r = roundTicksValuesToNearest();
    // The power of ten at or below the span: 47 gives 10, 0.3 gives 0.1. A span of zero or less
    // gives no usable power here and is turned down by the valid test below.
    const double p = std::pow(10.0, std::floor(std::log10(span)));
    ticks.firstTick = r * p * std::ceil(first / p / r);
    ticks.lastTick = r * p * std::floor((first + span) / p / r);
    // Rounding up keeps the number of major intervals within the slots. Zero slots divide as
    // floating point, so nothing traps before the valid test. If firstTick equals lastTick the
    // step is 0 and the ticks are not valid.
    ticks.majorStep = r * p * std::ceil(((ticks.lastTick - ticks.firstTick) / slots) / p / r);
    // Adding in double keeps the largest unsigned count from wrapping to zero; a count of 0 makes
    // the minor step equal to the major one.
    ticks.minorStep = ticks.majorStep / (double(minorTicksPerInterval()) + 1.0);
    // An empty or reversed range, no slot or a rounding unit that is not positive
    // gives no usable step: the axis keeps its line only.
    ticks.valid = slots >= 1 && span > 0 && r > 0 && std::isfinite(first) && std::isfinite(ticks.firstTick) &&
        std::isfinite(ticks.lastTick) && std::isfinite(ticks.majorStep) && ticks.majorStep > 0 &&
        std::isfinite(ticks.minorStep) && ticks.minorStep > 0;
    return ticks;
}

// A height of 300 with a 10 point font gives 300 / 30 = 10 slots; a width of 320 gives 320 / 50 =
// 6, by integer division. Sizes are capped before the conversion because a double too large for
// int has no defined result. Zero slots make valueTicks report no valid ticks.
int CMXYAxis::valueTickSlotCount(bool vertical) const
{
    const QRectF f = frame();
    if (!CMRectIsFinite(f))
        return 0;
    if (vertical) {
        const double size = labelTextStyle() && labelTextStyle()->font()
            ? CMTextStyle::pointSizeOfFont(*labelTextStyle()->font()) * 3.0
            : 40.0;
        return size > 0 && f.height() > 0 ? int(std::min(f.height() / size, 1.0e6)) : 0;
    }
    return f.width() > 0 ? int(std::min(std::trunc(f.width()), 1.0e9)) / 50 : 0;
}

void CMXYAxis::drawValueAxis(kit::GraphicsContext &context, bool vertical, unsigned alignment)
{
    drawBackgroundInContext(context);
    const QRectF f = frame();
    if (!CMRectIsFinite(f))
        return;
    if (vertical ? !(f.height() > 0) : !(f.width() > 0.1))
        return;

    // The axis line: y axis on the left (0) or right (1) edge; x axis on the top
    // (0) or bottom (1) edge.
    const double lineX = alignment == 1 ? f.right() : f.left();
    // QRectF::top() is the smaller y and bottom() the larger, so alignment 1 puts a horizontal
    // axis line at the smaller y.
    const double lineY = alignment == 1 ? f.top() : f.bottom();
    if (vertical)
        strokeAxisLine(context, QPointF(lineX, f.top()), QPointF(lineX, f.bottom()));
    else
        strokeAxisLine(context, QPointF(f.left(), lineY), QPointF(f.right(), lineY));
    if (!plotSpace())
        return;

    const unsigned dimension = vertical ? 1 : 0;
    const int slots = valueTickSlotCount(vertical);
    const ValueTicks ticks = valueTicks(dimension, slots);
    if (!ticks.valid)
        return;

    // Only a CMXYPlotSpace supplies a scale; with another kind of space the axis line is all that
    // is drawn.
    const CMPlotScale *scale = nullptr;
    if (auto *xy = dynamic_cast<const CMXYPlotSpace *>(plotSpace().get()))
        scale = xy->plotScaleForDimension(dimension);
    if (!scale)
        return;
    const QRectF plot = plotRect();
    // With a positive length the ticks point from the axis line into the frame: to the right from
    // a left edge, to the left from a right edge.
    const double sign = vertical ? (alignment == 1 ? -1.0 : 1.0) : (alignment == 1 ? 1.0 : -1.0);
    const double farEnd = vertical ? f.bottom() : f.right();
    auto coordinate = [&](double v) {
        const double n = scale->normalizedViewCoordinateForPlotCoordinate(v);
        return vertical ? f.top() + f.height() * n : f.left() + f.width() * n;
    };

    TickPaths paths;
    auto addTick = [&](QPainterPath &path, double c, double length) {
        if (!std::isfinite(c))
            return;
        if (vertical)
            addSegment(context, path, QPointF(lineX, c), QPointF(lineX + sign * length, c));
        else
            addSegment(context, path, QPointF(c, lineY), QPointF(c, lineY + sign * length));
    };
    auto addGrid = [&](QPainterPath &path, double c) {
        if (!std::isfinite(c) || !CMRectIsFinite(plot))
            return;
        if (vertical)
            addSegment(context, path, QPointF(plot.left(), c), QPointF(plot.right(), c));
        else
            addSegment(context, path, QPointF(c, plot.top()), QPointF(c, plot.bottom()));
    };

    const double m = ticks.minorStep;
    const double step = ticks.majorStep;
    // Minor ticks below the first major value.
    for (int k = 1; k <= CMAxisMaximumTicks; ++k) {
        const double t = ticks.firstTick - k * m;
        if (!(t > ticks.first))
            break;
        const double c = coordinate(t);
        addTick(paths.minorTicks, c, minorTickLength());
        addGrid(paths.minorGrid, c);
    }

    // A vertical axis needs a formatter to have labels even when the delegate would supply the
    // text; a horizontal axis does not.
    const bool labels = labelTextStyle() && (!vertical || labelFormatter());
    const double start = vertical ? ticks.firstTick + step : ticks.firstTick;
    for (int i = 0; i < CMAxisMaximumTicks; ++i) {
        // Multiplying by the index, instead of adding the step repeatedly, keeps rounding errors
        // from building up along the axis.
        const double t = start + i * step;
        if (!(t <= ticks.lastTick))
            break;
        const double c = coordinate(t);
        addTick(paths.majorTicks, c, majorTickLength());
        addGrid(paths.majorGrid, c);
        if (labels && std::isfinite(c)) {
            const QString label = labelForTickValue(t);
            const QSizeF spacing = labelTickSpacing();
            if (vertical)
                CMDrawString(context, label, QPointF(lineX + sign * spacing.width(), c + spacing.height()), f,
                             alignment, 2, labelTextStyle().get());
            else
                CMDrawString(context, label,
                             QPointF(c + spacing.width(), lineY + (alignment == 1 ? 1.0 : -1.0) * spacing.height()), f,
                             2, alignment, labelTextStyle().get());
        }
        const double next = t + step;
        for (int k = 1; k <= CMAxisMaximumTicks; ++k) {
            const double s = t + k * m;
            if (vertical ? !(s <= next) : !(s < next))
                break;
            const double sc = coordinate(s);
            // After the last major tick the minor ticks run on towards the next major value, so
            // this stops them at the far edge of the frame.
            if (!std::isfinite(sc) || sc > farEnd)
                break;
            addTick(paths.minorTicks, sc, minorTickLength());
            addGrid(paths.minorGrid, sc);
        }
    }
    // Labels are already on the context, so lines stroked here lie over them where they meet.
    strokeTickPaths(context, paths);
}
