#pragma once

// The model behind a period choice: a range code, a start date and an end date. The predefined
// periods are computed from today's date (kit::Date::now(), whose clock tests can replace) in the
// Gregorian calendar of the system time zone; a custom period keeps its own dates. One delegate is
// told of every change. The controller saves and restores itself as a property-list dictionary.
//
// Codes: 0 all, 1 year to date, 2 month to date, 3 previous calendar year, 4 previous calendar month,
// 5 custom. An open end is an absent date. Both bounds are inclusive: the end of codes 3 and 4 is the
// last instant (23:59:59.999) of the period's last day, so "date <= toDate" keeps that whole day.
//
// Observable keys: "dateRange", "fromDate", "toDate" and "customRangeSelected" (follows "dateRange").

#include "kit/Class.h"
#include "kit/Date.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <optional>

class RVDateRangeController;

class RVDateRangeControllerDelegate
{
public:
    virtual ~RVDateRangeControllerDelegate() = default;
    // Told after the code or a date changed.
    virtual void dateRangeControllerDateRangeChanged(RVDateRangeController *controller) = 0;
};

class RVDateRangeController : public kit::Object
{
    KIT_OBJECT(RVDateRangeController)

public:
    enum RangeCode : int {
        All = 0,
        YearToDate = 1,
        MonthToDate = 2,
        PreviousYear = 3,
        PreviousMonth = 4,
        Custom = 5,
    };

    // The localized name of a code (0 to 5) in every period choice of the views ("All", "Year to
    // Date", "Month to Date", "Previous Year", "Previous Month", "Custom"); empty for another code.
    static QString titleOfDateRange(int code);

    // Code 0 and no dates; nobody is told. The delegate is not owned.
    explicit RVDateRangeController(RVDateRangeControllerDelegate *delegate = nullptr);

    int dateRange() const { return range_; }
    // An equal code does nothing. Another code computes the dates of its period (codes outside 0 to 5
    // leave the dates as they are), stores the code and tells the delegate once.
    void setDateRange(int code);
    bool customRangeSelected() const { return range_ == Custom; }

    std::optional<kit::Date> fromDate() const { return fromDate_; }
    std::optional<kit::Date> toDate() const { return toDate_; }
    // An equal date does nothing; another one is kept and the delegate told. The code is not changed.
    void setFromDate(std::optional<kit::Date> date);
    void setToDate(std::optional<kit::Date> date);

    RVDateRangeControllerDelegate *delegate() const { return delegate_; }
    void setDelegate(RVDateRangeControllerDelegate *delegate) { delegate_ = delegate; }

    // {"range": code, "fromDate": "yyyy-MM-dd HH:mm:ss ±HHMM", "toDate": ...}; a date key is absent
    // when there is no such date.
    kit::Dictionary configuration() const;
    // Nothing given: nothing happens. Otherwise the saved dates are read (a text that does not read
    // is no date) and the saved code (absent: 0) applied: codes 1 to 4 recompute their dates for
    // today, a custom range keeps its saved dates and fills a missing one. The delegate is told once,
    // also when the saved code equals the current one.
    void setConfiguration(const std::optional<kit::Dictionary> &configuration);

private:
    void applyRange(int code);
    void primitiveSetFromDate(std::optional<kit::Date> date);
    void primitiveSetToDate(std::optional<kit::Date> date);
    void tellDelegate();

    int range_ = All;
    std::optional<kit::Date> fromDate_;
    std::optional<kit::Date> toDate_;
    RVDateRangeControllerDelegate *delegate_ = nullptr;
};
