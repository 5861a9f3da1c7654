#pragma once

// The horizontal date axis: it walks candidate values from the first to the
// last value of its plot space's x range (or the delegate's), one
// roundTicksValuesToNearest apart, asks its delegate for each candidate's date
// and labels the places where the year, month, day or time changes, choosing
// the unit from the span and the width. Labels are at least 40 units apart,
// minor ticks at least 10. It draws no background.
//
// Without a delegate, with a step that is not positive or a span that is not
// positive it draws the axis line only; at most CMDateAxisMaximumCandidates
// candidates are walked.

#include "CMXAxis.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <limits>

inline constexpr int CMDateAxisMaximumCandidates = 100000;

// Local dates and times of instants in one zone, for walks along a date axis: the zone
// is asked for its offset once for each stretch between two of its transitions (local
// time through QDateTime looks the zone up again for every instant).
class CMLocalClock
{
public:
    explicit CMLocalClock(const QTimeZone &zone);
    // The local date and time of the instant (milliseconds since 1970 UTC); false when
    // it has none.
    bool localDateTime(qint64 ms, QDate *date, QTime *time);

private:
    bool findOffset(qint64 ms);

    QTimeZone zone_;
    bool transitions_;
    int offset_ = 0;
    qint64 from_ = 0, until_ = 0; // the instants [from_, until_) the offset holds for
};

class CMDateAxis : public CMXAxis
{
public:
    CMDateAxis();
    ~CMDateAxis() override;

    enum class Unit { Year = 0, Month = 1, Day = 2, Hour = 3, Minute = 4 };
    // The unit for a span in seconds over a width with that many 40-unit slots.
    static Unit unitForSpan(double seconds, int slots);

    void drawInContext(kit::GraphicsContext &context) override;
};
