/*
 * Draws a horizontal axis labelled with calendar dates. drawInContext steps through candidate
 * values, asks the delegate for their dates, splits these into local date and time with
 * CMLocalClock, and adds a label where a field that matters has changed and there is room.
 * unitForSpan decides once, from the time between the two ends, which fields matter. CMLocalClock
 * remembers the last zone offset and the interval it holds for, so neighbouring dates seldom need
 * a new lookup.
 */
#include "CMDateAxis.h"

#include "CMDrawingUtilities.h"
#include "CMLineStyle.h"
#include "CMPlotScale.h"
#include "CMPlotSpace.h"
#include "StringDrawing.h"

#include "kit/DateFormatter.h"
#include "kit/ui/GraphicsContext.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <map>

// transitions_ is computed from zone_, so zone_ must be declared before it in the class.
CMLocalClock::CMLocalClock(const QTimeZone &zone) : zone_(zone), transitions_(zone_.isValid() && zone_.hasTransitions())
{ }

bool CMLocalClock::localDateTime(qint64 ms, QDate *date, QTime *time)
{
    if (!zone_.isValid())
        return false;
    // The zone is consulted only when the instant lies outside the remembered interval, which
    // includes from_ and excludes until_.
    if (!(ms >= from_ && ms < until_) && !findOffset(ms))
        return false;
    const qint64 local = ms + qint64(offset_) * 1000;
    constexpr qint64 dayMs = 86400000;
    // Rounds down for times before 1970 too: -1 ms gives day -1, and inDay becomes 86399999, the
    // last millisecond of that day. Plain division would give day 0 and a negative time.
    const qint64 days = local >= 0 ? local / dayMs : -((-local + dayMs - 1) / dayMs);
    const qint64 inDay = local - days * dayMs;
    *date = QDate::fromJulianDay(days + 2440588); // 1970-01-01
    *time = QTime::fromMSecsSinceStartOfDay(int(inDay));
    return date->isValid() && time->isValid();
}

bool CMLocalClock::findOffset(qint64 ms)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    if (!at.isValid())
        return false;
    offset_ = zone_.offsetFromUtc(at);
    // A zone without transitions keeps these limits, so a single lookup then serves nearly all
    // instants.
    from_ = std::numeric_limits<qint64>::min();
    until_ = std::numeric_limits<qint64>::max();
    if (transitions_) {
        // previousTransition looks strictly before its argument; the extra millisecond lets a
        // transition exactly at this instant count as the start of the interval.
        const QTimeZone::OffsetData before = zone_.previousTransition(at.addMSecs(1));
        const QTimeZone::OffsetData after = zone_.nextTransition(at);
        if (before.atUtc.isValid())
            from_ = before.atUtc.toMSecsSinceEpoch();
        if (after.atUtc.isValid())
            until_ = after.atUtc.toMSecsSinceEpoch();
        if (!(ms >= from_ && ms < until_)) {
            // The zone's transitions do not bracket the instant: the offset serves it alone.
            from_ = ms;
            until_ = ms + 1;
        }
    }
    return true;
}

CMDateAxis::CMDateAxis() = default;
CMDateAxis::~CMDateAxis() = default;

// Chooses by the time each slot covers. With 10 slots, 1200 days or more gives Year, 150 days
// Month, 10 days Day, 10 hours Hour, and less gives Minute. With no slots a positive span gives
// Year.
CMDateAxis::Unit CMDateAxis::unitForSpan(double seconds, int slots)
{
    const double n = slots;
    if (seconds >= n * 86400.0 * 120.0)
        return Unit::Year;
    if (seconds >= n * 86400.0 * 15.0)
        return Unit::Month;
    if (seconds >= n * 86400.0)
        return Unit::Day;
    if (seconds >= n * 3600.0)
        return Unit::Hour;
    return Unit::Minute;
}

void CMDateAxis::drawInContext(kit::GraphicsContext &context)
{
    const QRectF f = frame();
    if (!CMRectIsFinite(f))
        return;
    const unsigned align = alignment();
    const double lineY = align == 1 ? f.top() : f.bottom();
    // Drawn ahead of the checks below, so an axis without a scale or delegate still shows its
    // line.
    if (axisLineStyle())
        strokeAxisLine(context, QPointF(f.left(), lineY), QPointF(f.right(), lineY));
    const auto *space = dynamic_cast<const CMXYPlotSpace *>(plotSpace().get());
    const CMPlotScale *scale = space ? space->xScale().get() : nullptr;
    if (!scale || !delegate())
        return;
    const CMPlotRange range = scale->plotRange();
    if (range.length == 0 || !std::isfinite(range.location) || !std::isfinite(range.length))
        return;

    double first = range.location;
    double last = range.location + range.length;
    // Each end is replaced on its own: a new first value does not move the last one, unlike in
    // valueTicks.
    if (std::optional<double> value = delegate()->axisFirstTickPlotValue(*this))
        first = *value;
    if (std::optional<double> value = delegate()->axisLastTickPlotValue(*this))
        last = *value;
    const double step = roundTicksValuesToNearest();
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(first) || !std::isfinite(last) || !(last > first))
        return;

    const int slots = f.width() > 0 ? int(std::min(f.width() / 40.0, 1.0e6)) : 0;
    // The span is taken from the delegate's dates because axis values need not be seconds. Both
    // ends must have a date, or no ticks are drawn.
    const std::optional<kit::Date> firstDate = delegate()->dateAxisDateForTickValue(*this, first);
    const std::optional<kit::Date> lastDate = delegate()->dateAxisDateForTickValue(*this, last);
    if (!firstDate || !lastDate)
        return;
    const double span = lastDate->timeIntervalSinceDate(*firstDate);
    if (!(span > 0))
        return;
    const Unit unit = unitForSpan(span, slots);

    // No month, day, hour or minute equals -1, so the first candidate counts as a change. The far
    // negative positions let the first ticks pass the distance tests.
    int previousYear = -1, previousMonth = -1, previousDay = -1, previousHour = -1, previousMinute = -1;
    double lastLabelX = -10000.0;
    double lastMinorX = -10000.0;
    std::map<QString, kit::DateFormatter> formatters;
    const QRectF plot = plotRect();
    const double tickSign = align == 1 ? 1.0 : -1.0;
    TickPaths paths;
    auto addTick = [&](QPainterPath &path, double x, double length) {
        addSegment(context, path, QPointF(x, lineY), QPointF(x, lineY + tickSign * length));
    };
    auto addGrid = [&](QPainterPath &path, double x) {
        if (CMRectIsFinite(plot))
            addSegment(context, path, QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    };

    // The local zone once for the walk: local time through the C library reads the
    // zone's file again for every date.
    CMLocalClock clock(QTimeZone::systemTimeZone());
    // Skipped candidates also count towards the limit, so the walk ends even if the delegate
    // leaves out date after date.
    for (int i = 0; i < CMDateAxisMaximumCandidates; ++i) {
        const double t = first + i * step;
        if (!(t <= last))
            break;
        const std::optional<kit::Date> date = delegate()->dateAxisDateForTickValue(*this, t);
        if (!date)
            continue;
        bool representable = false;
        const qint64 ms = date->toMSecsSinceEpoch(&representable);
        if (!representable)
            continue;
        QDate localDate;
        QTime localTime;
        if (!clock.localDateTime(ms, &localDate, &localTime))
            continue;
        const int year = localDate.year();
        const int month = localDate.month();
        const int day = localDate.day();
        const int hour = localTime.hour();
        const int minute = localTime.minute();
        const double x = f.left() + f.width() * double(scale->normalizedViewCoordinateForPlotCoordinate(t));
        if (!std::isfinite(x))
            continue;

        // Minor ticks come before the choice of label, so a candidate without a label can still
        // get one, provided it is more than 10 from the last tick.
        if (x - lastMinorX > 10.0) {
            addTick(paths.minorTicks, x, minorTickLength());
            addGrid(paths.minorGrid, x);
            lastMinorX = x;
        }

        const bool timeUnit = unit == Unit::Hour || unit == Unit::Minute;
        QString format;
        // The largest changed field picks the format. With unit Day and enough room, 31 January, 1
        // February and 2 February of one year are labelled as "yyyy", "MMM dd" and "dd".
        if (year != previousYear)
            format = QStringLiteral("yyyy");
        else if (month != previousMonth && unit == Unit::Month)
            format = QStringLiteral("MMM");
        else if (month != previousMonth && (unit == Unit::Day || timeUnit))
            format = QStringLiteral("MMM dd");
        else if (day != previousDay && unit == Unit::Day)
            format = QStringLiteral("dd");
        else if (day != previousDay && timeUnit)
            format = QStringLiteral("MMM dd");
        else if ((hour != previousHour || minute != previousMinute) && timeUnit)
            format = QStringLiteral("HH:mm");
        else
            continue;

        // These updates happen even if the label is then dropped for lack of room. A "yyyy" label
        // is an exception outside unit Year: previousYear stays old, so the next candidate tries
        // the year again.
        if (unit == Unit::Year || format == QLatin1String("MMM") || format == QLatin1String("MMM dd") ||
            format == QLatin1String("dd"))
            previousYear = year;
        if (unit == Unit::Year || unit == Unit::Month) {
            previousMonth = month;
            previousDay = day;
            previousHour = hour;
        } else if (unit == Unit::Day) {
            previousDay = day;
            previousHour = hour;
        } else if (unit == Unit::Hour) {
            previousHour = hour;
        }
        previousMinute = minute;

        // After a label at 100, a candidate at 130 is dropped and one at 145 is accepted.
        if (x - lastLabelX <= 40.0)
            continue;
        if (labelTextStyle()) {
            // One formatter is kept per format for the whole walk, so it is not set up again for
            // each label.
            auto it = formatters.find(format);
            if (it == formatters.end()) {
                it = formatters.emplace(format, kit::DateFormatter()).first;
                it->second.setDateFormat(format);
            }
            const QSizeF spacing = labelTickSpacing();
            CMDrawString(context, it->second.stringFromDate(*date),
                         QPointF(x + spacing.width(), lineY + tickSign * spacing.height()), f, 2, align,
                         labelTextStyle().get());
        }
        // A major tick counts as a minor one too, which keeps the next minor tick more than 10
        // away. The major tick and grid line are added even without a label text style.
        lastLabelX = lastMinorX = x;
        previousYear = year;
        previousMonth = month;
        previousDay = day;
        previousMinute = minute;
        addTick(paths.majorTicks, x, majorTickLength());
        addGrid(paths.majorGrid, x);
    }
    strokeTickPaths(context, paths);
}
