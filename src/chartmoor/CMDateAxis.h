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

inline constexpr int CMDateAxisMaximumCandidates = 100000;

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
