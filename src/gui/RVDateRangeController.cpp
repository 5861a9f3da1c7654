/*
 * Turns a range code into a start and an end date and reports changes on two channels, key
 * observers and the delegate. Picking a code and restoring a configuration meet in applyRange,
 * which computes the dates from today, then publishes the code and tells the delegate. The
 * primitive setters notify observers alone, while the public date setters also tell the delegate.
 * Saved dates have to be in place before applyRange runs, because a custom range builds on them.
 */
#include "RVDateRangeController.h"

#include "kit/Bundle.h"
#include "kit/NaturalLanguageDate.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <iterator>

namespace {

constexpr double kCustomRangeDefaultLength = 604800.0; // seven days

kit::Date dateAt(QDate day, QTime time = QTime(0, 0))
{
    // Midnight is the first instant of the day, also on a day whose midnight a daylight-saving
    // change skips (the day then starts when the clocks jump).
    if (time == QTime(0, 0))
        return kit::Date::fromQDateTime(day.startOfDay());
    // A local time inside a daylight-saving gap gives an invalid QDateTime, which the loop below
    // moves forward minute by minute. If 02:30 is skipped and clocks resume at 03:00, the 30th
    // step finds 03:00.
    QDateTime local(day, time);
    // Another skipped local time is taken as the first valid minute after it.
    for (int minutes = 1; !local.isValid() && minutes <= 24 * 60; ++minutes)
        local = QDateTime(day, time.addSecs(60 * minutes));
    return kit::Date::fromQDateTime(local.isValid() ? local : day.endOfDay());
}

// The last instant of a day: the end of an inclusive range that ends on that day.
kit::Date endOfDay(QDate day) { return dateAt(day, QTime(23, 59, 59, 999)); }

// Accepts a date object or its text form; a missing key or a value of another type gives no date,
// which the controller treats as an open end.
std::optional<kit::Date> readDate(const kit::Dictionary &configuration, const char *key)
{
    const kit::Value &value = configuration.value(kit::Value(key));
    if (value.isDate())
        return value.toDate();
    if (!value.isString())
        return std::nullopt;
    return kit::dateFromFixedFormatString(value.toString());
}

} // namespace

KIT_CLASS(RVDateRangeController, kit::Object)
{
    // The three keys are announced by hand through changeValueForKey, so a setter that returns
    // early on an equal value sends nothing.
    cls.property("dateRange", &RVDateRangeController::dateRange, &RVDateRangeController::setDateRange)
        .property("fromDate", &RVDateRangeController::fromDate, &RVDateRangeController::setFromDate)
        .property("toDate", &RVDateRangeController::toDate, &RVDateRangeController::setToDate)
        .property("customRangeSelected", &RVDateRangeController::customRangeSelected)
        .dependentKey("customRangeSelected", {"dateRange"})
        .manualChangeNotification({"dateRange", "fromDate", "toDate"});
}

QString RVDateRangeController::titleOfDateRange(int code)
{
    static const char *const titles[] = {"All",           "Year to Date",   "Month to Date",
                                         "Previous Year", "Previous Month", "Custom"};
    // The table is indexed by the code itself, so its order must follow RangeCode.
    if (code < 0 || code >= int(std::size(titles)))
        return QString();
    return kit::localized(titles[code]);
}

RVDateRangeController::RVDateRangeController(RVDateRangeControllerDelegate *delegate) : delegate_(delegate) { }

void RVDateRangeController::setDateRange(int code)
{
    // Choosing the current code again does not recompute its dates; setConfiguration calls
    // applyRange directly to get past this check.
    if (code == range_)
        return;
    applyRange(code);
}

void RVDateRangeController::applyRange(int code)
{
    const QDate today = kit::Date::now().toQDateTime().date();
    const QDate firstOfYear(today.year(), 1, 1);
    const QDate firstOfMonth(today.year(), today.month(), 1);
    switch (code) {
    case All:
        setFromDate(std::nullopt);
        setToDate(std::nullopt);
        break;
    case YearToDate:
        primitiveSetFromDate(dateAt(firstOfYear));
        primitiveSetToDate(std::nullopt);
        break;
    case MonthToDate:
        primitiveSetFromDate(dateAt(firstOfMonth));
        primitiveSetToDate(std::nullopt);
        break;
    case PreviousYear:
        // With today 15 March 2024, firstOfYear is 1 January 2024: the period ends on 31 December
        // 2023 at 23:59:59.999 and starts on 1 January 2023.
        primitiveSetToDate(endOfDay(firstOfYear.addDays(-1)));
        primitiveSetFromDate(dateAt(firstOfYear.addYears(-1)));
        break;
    case PreviousMonth:
        // Going back one day from the first of the month finds the length of the previous month
        // without a table: from 1 March 2024 it gives 29 February, and addMonths(-1) gives 1
        // February.
        primitiveSetToDate(endOfDay(firstOfMonth.addDays(-1)));
        primitiveSetFromDate(dateAt(firstOfMonth.addMonths(-1)));
        break;
    case Custom: {
        // Dates left by the previous range are kept and only missing ones filled. Coming from All,
        // both are missing and become now and seven days before it; coming from YearToDate, 1
        // January stays and the end becomes now.
        const kit::Date now = kit::Date::now();
        if (!toDate_)
            primitiveSetToDate(now);
        if (!fromDate_)
            primitiveSetFromDate(now.addingTimeInterval(-kCustomRangeDefaultLength));
        break;
    }
    default:
        break;
    }
    // The code is published after the dates, so an observer of "dateRange" already reads the new
    // period, while an observer of a date still sees the old code.
    changeValueForKey(u"dateRange", [&] { range_ = code; });
    tellDelegate();
}

void RVDateRangeController::setFromDate(std::optional<kit::Date> date)
{
    if (date == fromDate_)
        return;
    primitiveSetFromDate(date);
    tellDelegate();
}

void RVDateRangeController::setToDate(std::optional<kit::Date> date)
{
    if (date == toDate_)
        return;
    primitiveSetToDate(date);
    tellDelegate();
}

void RVDateRangeController::primitiveSetFromDate(std::optional<kit::Date> date)
{
    changeValueForKey(u"fromDate", [&] { fromDate_ = date; });
}

void RVDateRangeController::primitiveSetToDate(std::optional<kit::Date> date)
{
    changeValueForKey(u"toDate", [&] { toDate_ = date; });
}

void RVDateRangeController::tellDelegate()
{
    if (delegate_)
        delegate_->dateRangeControllerDateRangeChanged(this);
}

kit::Dictionary RVDateRangeController::configuration() const
{
    kit::Dictionary result;
    result.insert(kit::Value("range"), kit::Value(range_));
    if (fromDate_)
        result.insert(kit::Value("fromDate"), kit::Value(fromDate_->description()));
    if (toDate_)
        result.insert(kit::Value("toDate"), kit::Value(toDate_->description()));
    return result;
}

void RVDateRangeController::setConfiguration(const std::optional<kit::Dictionary> &configuration)
{
    if (!configuration)
        return;
    // Both dates are replaced even when a key is absent, so no date of the earlier state leaks
    // into a restored custom range.
    primitiveSetFromDate(readDate(*configuration, "fromDate"));
    primitiveSetToDate(readDate(*configuration, "toDate"));
    const kit::Value &range = configuration->value(kit::Value("range"));
    // A saved code equal to the current one still recomputes its dates for today.
    applyRange(range.isNumber() || range.isString() ? range.toInt() : All);
}
