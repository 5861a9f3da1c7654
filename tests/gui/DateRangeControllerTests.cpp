// The period model of the portfolio tabs: codes computed from today in the local calendar, custom
// ranges, delegate messages and the saved configuration.

#include "gui/RVDateRangeController.h"

#include "TestEnvironment.h"

#include "kit/KeyValueObserving.h"
#include "kit/NaturalLanguageDate.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// A text that cannot be read fails the test but does not stop it; the caller goes on with a
// default date.
kit::Date at(const char *text)
{
    const auto date = kit::dateFromFixedFormatString(QString::fromLatin1(text));
    EXPECT_TRUE(date.has_value()) << text;
    return date.value_or(kit::Date());
}

QString describe(const std::optional<kit::Date> &date) { return date ? date->description() : QStringLiteral("none"); }

struct CountingDelegate : RVDateRangeControllerDelegate
{
    int calls = 0;
    void dateRangeControllerDateRangeChanged(RVDateRangeController *) override { ++calls; }
};

class DateRangeController : public ::testing::Test
{
protected:
    void SetUp() override { setToday("2009-06-15 14:30:00 +0200"); }
    // The clock is shared by the whole process and its function points into this fixture, so it
    // has to be taken out before the fixture is destroyed.
    void TearDown() override { kit::Date::setClock({}); }
    void setToday(const char *text)
    {
        now_ = at(text);
        // The function reads now_ at each call, so a later setToday moves the time for controllers
        // that already exist.
        kit::Date::setClock([this] { return now_; });
    }

    // The expected texts carry Berlin's offsets, +0100 in winter and +0200 in summer, so they hold
    // only while this zone is in force.
    rvtest::ScopedTimeZone zone_{"Europe/Berlin"};
    kit::Date now_;
};

// The codes as the table uses them: 1 starts on 1 January of this year and 2 on the first of this
// month, both with an open end; 3 is the whole previous year and 4 the whole previous month. A
// null `to` stands for the open end.
struct PeriodCase
{
    const char *today;
    int code;
    const char *from;
    const char *to; // the end's second; the end is the last millisecond of that second
};

// Each bound must carry the offset of its own day, not that of today. On 2021-04-02, at +0200, the
// previous month starts on 1 March at +0100 and ends on 31 March at +0200, because the clocks
// change in between.
TEST_F(DateRangeController, PredefinedPeriodsFollowTheCalendarOfToday)
{
    const PeriodCase cases[] = {
        // mid-month, summer time
        {"2009-06-15 14:30:00 +0200", 1, "2009-01-01 00:00:00 +0100", nullptr},
        {"2009-06-15 14:30:00 +0200", 2, "2009-06-01 00:00:00 +0200", nullptr},
        {"2009-06-15 14:30:00 +0200", 3, "2008-01-01 00:00:00 +0100", "2008-12-31 23:59:59 +0100"},
        {"2009-06-15 14:30:00 +0200", 4, "2009-05-01 00:00:00 +0200", "2009-05-31 23:59:59 +0200"},
        // leap February
        {"2008-03-15 09:00:00 +0100", 4, "2008-02-01 00:00:00 +0100", "2008-02-29 23:59:59 +0100"},
        // January: the previous month lies in the previous year
        {"2010-01-10 08:00:00 +0100", 4, "2009-12-01 00:00:00 +0100", "2009-12-31 23:59:59 +0100"},
        {"2010-01-10 08:00:00 +0100", 3, "2009-01-01 00:00:00 +0100", "2009-12-31 23:59:59 +0100"},
        {"2010-01-01 00:00:00 +0100", 2, "2010-01-01 00:00:00 +0100", nullptr},
        // months in which the clocks change
        {"2021-03-31 12:00:00 +0200", 2, "2021-03-01 00:00:00 +0100", nullptr},
        {"2021-04-02 12:00:00 +0200", 4, "2021-03-01 00:00:00 +0100", "2021-03-31 23:59:59 +0200"},
        {"2021-11-05 12:00:00 +0100", 4, "2021-10-01 00:00:00 +0200", "2021-10-31 23:59:59 +0100"},
    };
    for (const PeriodCase &c : cases) {
        SCOPED_TRACE(std::string(c.today) + " code " + std::to_string(c.code));
        setToday(c.today);
        // A new controller for each case starts from code 0 without dates, so nothing left from
        // the row before can satisfy the checks.
        RVDateRangeController controller;
        controller.setDateRange(c.code);
        EXPECT_EQ(controller.dateRange(), c.code);
        EXPECT_EQ(describe(controller.fromDate()), QString::fromLatin1(c.from));
        // The text stops at whole seconds, so it cannot tell 23:59:59.000 from 23:59:59.999; the
        // checks below settle the milliseconds.
        EXPECT_EQ(describe(controller.toDate()), c.to ? QString::fromLatin1(c.to) : QStringLiteral("none"));
        if (c.to) {
            // The end is the last instant of its day: the next day starts one millisecond later,
            // so "date <= toDate" keeps the whole last day.
            const kit::Date end = *controller.toDate();
            // Going through QDateTime gives local wall time: 23:59:59.999 plus 0.001 s has to read
            // exactly 00:00 of the next day.
            const QDateTime next = end.addingTimeInterval(0.001).toQDateTime();
            EXPECT_EQ(next.time(), QTime(0, 0)) << next.toString(Qt::ISODateWithMs).toStdString();
            EXPECT_LT(end, kit::Date::fromQDateTime(next));
            // Half a second past 23:59:59 still belongs to the period, which rules out an end at
            // 23:59:59.000.
            EXPECT_LE(at(c.to).addingTimeInterval(0.5), end);
        }
    }
}

// Days whose midnight the clocks skip: every period still starts at the first instant of its first
// day and ends at the last instant of its last day, in the zone of the day.
TEST(DateRangeControllerGapDays, PeriodsStartAtTheFirstInstantOfTheirFirstDay)
{
    // The expectations are days without a time of day, because on a day whose midnight is skipped
    // the first instant is a later hour that differs with the zone's rule.
    struct GapCase
    {
        const char *zone;
        const char *today; // local, ISO
        int code;
        const char *fromDay;
        const char *toDay; // nullptr: open end
    } const cases[] = {
        {"America/Asuncion", "2017-10-15T12:00:00", 2, "2017-10-01", nullptr},
        {"America/Asuncion", "2017-10-01T12:00:00", 2, "2017-10-01", nullptr},
        {"America/Asuncion", "2017-11-15T12:00:00", 4, "2017-10-01", "2017-10-31"},
        {"America/Asuncion", "2017-10-15T12:00:00", 1, "2017-01-01", nullptr},
        {"America/Asuncion", "2018-03-01T12:00:00", 3, "2017-01-01", "2017-12-31"},
        {"America/Havana", "2012-04-20T09:00:00", 2, "2012-04-01", nullptr},
        {"America/Havana", "2012-05-03T09:00:00", 4, "2012-04-01", "2012-04-30"},
        {"Africa/Cairo", "2014-08-09T18:00:00", 2, "2014-08-01", nullptr},
        {"Africa/Cairo", "2014-09-09T18:00:00", 4, "2014-08-01", "2014-08-31"},
        {"Asia/Amman", "2016-05-02T10:00:00", 4, "2016-04-01", "2016-04-30"},
        {"Asia/Khandyga", "2004-03-10T10:00:00", 1, "2004-01-01", nullptr},
        {"Asia/Khandyga", "2005-02-01T10:00:00", 3, "2004-01-01", "2004-12-31"},
        {"Asia/Khandyga", "2004-02-01T10:00:00", 4, "2004-01-01", "2004-01-31"},
    };
    for (const GapCase &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.today + " code " + std::to_string(c.code));
        // Has to come before the text is parsed: `today` has no offset, so it is read as local
        // time of the zone in force.
        rvtest::ScopedTimeZone zone(c.zone);
        const QDateTime today = QDateTime::fromString(QString::fromLatin1(c.today), Qt::ISODate);
        ASSERT_TRUE(today.isValid());
        const kit::Date now = kit::Date::fromQDateTime(today);
        // No fixture holds the time here, so the clock keeps its own copy of it.
        kit::Date::setClock([now] { return now; });
        RVDateRangeController controller;
        controller.setDateRange(c.code);
        // Stops the test before the optional is dereferenced below.
        ASSERT_TRUE(controller.fromDate());
        const QDate fromDay = QDate::fromString(QString::fromLatin1(c.fromDay), Qt::ISODate);
        const QDateTime from = controller.fromDate()->toQDateTime();
        EXPECT_EQ(from.date(), fromDay) << from.toString(Qt::ISODateWithMs).toStdString();
        // Being on the right day is not enough, as any hour of it would pass. One millisecond
        // earlier must already be the day before, which pins the first instant without naming its
        // hour.
        EXPECT_EQ(controller.fromDate()->addingTimeInterval(-0.001).toQDateTime().date(), fromDay.addDays(-1))
            << "the first instant of the day";
        if (!c.toDay) {
            EXPECT_FALSE(controller.toDate());
            continue;
        }
        ASSERT_TRUE(controller.toDate());
        const QDate toDay = QDate::fromString(QString::fromLatin1(c.toDay), Qt::ISODate);
        EXPECT_EQ(controller.toDate()->toQDateTime().date(), toDay);
        // The mirror image of the start: one millisecond after the end must be the next day, so an
        // end that is too early fails here and one that is too late fails the check above.
        EXPECT_EQ(controller.toDate()->addingTimeInterval(0.001).toQDateTime().date(), toDay.addDays(1))
            << "the last instant of the day";
    }
    // There is no TearDown in this suite, so the clock is taken out by hand before other tests
    // run.
    kit::Date::setClock({});
}

// A custom range is filled by counting seconds back from now, 604800 = 7 * 24 * 3600, and not by
// calendar days. It is therefore not moved to the start or end of a day as the predefined periods
// are.
TEST(DateRangeControllerGapDays, CustomRangeOnAGapDayEndsNow)
{
    rvtest::ScopedTimeZone zone("America/Asuncion");
    const kit::Date now =
        kit::Date::fromQDateTime(QDateTime::fromString(QStringLiteral("2017-10-01T00:30:00-03:00"), Qt::ISODate));
    kit::Date::setClock([now] { return now; });
    RVDateRangeController controller;
    controller.setDateRange(RVDateRangeController::Custom);
    EXPECT_EQ(controller.toDate(), now);
    EXPECT_EQ(controller.fromDate(), now.addingTimeInterval(-604800));
    kit::Date::setClock({});
}

// Choosing the custom code fills only what is absent. Without dates the range becomes the 604800
// seconds up to now; with a start of 3 February that start stays and only the end becomes now.
TEST_F(DateRangeController, CustomRangeKeepsItsDatesOrFillsTheLastWeek)
{
    RVDateRangeController fresh;
    fresh.setDateRange(RVDateRangeController::Custom);
    EXPECT_EQ(fresh.toDate(), now_);
    EXPECT_EQ(fresh.fromDate(), now_.addingTimeInterval(-604800));
    EXPECT_TRUE(fresh.customRangeSelected());

    RVDateRangeController kept;
    kept.setFromDate(at("2009-02-03 00:00:00 +0100"));
    kept.setDateRange(RVDateRangeController::Custom);
    EXPECT_EQ(kept.fromDate(), at("2009-02-03 00:00:00 +0100"));
    EXPECT_EQ(kept.toDate(), now_);
}

// The number of calls depends on the path taken. A predefined period sets its code and both dates
// under a single call, while going back to code 0 reports each cleared date and the code
// separately.
TEST_F(DateRangeController, DelegateIsToldOfEveryChange)
{
    CountingDelegate delegate;
    RVDateRangeController controller(&delegate);
    controller.setDateRange(0);
    EXPECT_EQ(delegate.calls, 0) << "0 to 0 tells nobody";

    controller.setDateRange(3);
    EXPECT_EQ(delegate.calls, 1) << "a predefined period tells once";
    controller.setDateRange(3);
    EXPECT_EQ(delegate.calls, 1);

    delegate.calls = 0;
    // Code 3 has set both a start and an end, so both are there to be cleared; a period with an
    // open end would have only its start to clear.
    controller.setDateRange(0);
    EXPECT_EQ(delegate.calls, 3) << "start cleared, end cleared, code changed";
    EXPECT_FALSE(controller.fromDate());
    EXPECT_FALSE(controller.toDate());

    delegate.calls = 0;
    controller.setFromDate(now_);
    controller.setFromDate(now_);
    EXPECT_EQ(delegate.calls, 1) << "an equal date changes nothing";
    // Setting a date by hand does not select the custom code.
    EXPECT_EQ(controller.dateRange(), 0);

    delegate.calls = 0;
    // A code that stands for no period is still stored and announced; now_ is the start set just
    // above.
    controller.setDateRange(42);
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_EQ(controller.dateRange(), 42);
    EXPECT_EQ(controller.fromDate(), now_) << "an unknown code leaves the dates alone";
}

// customRangeSelected has no setter in use here: it follows from the code, so its observers must
// hear of a change of dateRange. Code 5 is the custom one and also fills the start, which is why a
// single call reaches the three observers.
TEST_F(DateRangeController, ObserversFollowTheCodeAndTheDerivedKey)
{
    RVDateRangeController controller;
    int rangeChanges = 0, customChanges = 0, fromChanges = 0;
    auto a = controller.observe(u"dateRange", 0, [&](const kit::Change &) { ++rangeChanges; });
    auto b = controller.observe(u"customRangeSelected", 0, [&](const kit::Change &) { ++customChanges; });
    auto c = controller.observe(u"fromDate", 0, [&](const kit::Change &) { ++fromChanges; });
    controller.setDateRange(5);
    EXPECT_EQ(rangeChanges, 1);
    EXPECT_EQ(customChanges, 1);
    EXPECT_EQ(fromChanges, 1);
    EXPECT_TRUE(controller.valueForKey(u"customRangeSelected").toBool());

    QString error;
    // Goes in by key and not by the setter. A count of 3 would mean that both the key-value layer
    // and the controller had announced the same change.
    ASSERT_TRUE(controller.setValueForKey(kit::Value(2), u"dateRange", &error)) << error.toStdString();
    EXPECT_EQ(controller.dateRange(), 2);
    EXPECT_EQ(rangeChanges, 2) << "set through key-value coding, announced once";
}

TEST_F(DateRangeController, ConfigurationRoundTrips)
{
    RVDateRangeController none;
    const kit::Dictionary all = none.configuration();
    EXPECT_EQ(all.size(), 1u) << "code 0 saves only its code";
    EXPECT_EQ(all.value(kit::Value("range")).toInt(), 0);

    RVDateRangeController custom;
    custom.setFromDate(at("2009-02-03 10:11:12 +0100"));
    custom.setToDate(at("2009-04-05 00:00:00 +0200"));
    // Chosen after both dates are set, so the custom code finds nothing to fill and the saved
    // dates are the ones given above.
    custom.setDateRange(5);
    const kit::Dictionary saved = custom.configuration();
    EXPECT_EQ(saved.keys(), (kit::Array{kit::Value("range"), kit::Value("fromDate"), kit::Value("toDate")}));
    // Dates are saved as text with an offset, in whole seconds. Both dates used here fall on a
    // whole second, so they can come back equal.
    EXPECT_EQ(saved.value(kit::Value("fromDate")).toString(), QStringLiteral("2009-02-03 10:11:12 +0100"));

    CountingDelegate delegate;
    RVDateRangeController restored(&delegate);
    restored.setConfiguration(saved);
    EXPECT_EQ(restored.dateRange(), 5);
    EXPECT_EQ(restored.fromDate(), custom.fromDate());
    EXPECT_EQ(restored.toDate(), custom.toDate());
    // Code, start and end arrive together and the delegate is told once, not three times.
    EXPECT_EQ(delegate.calls, 1);

    // No configuration at all leaves the controller as it is, unlike one that lacks a code, which
    // resets it.
    restored.setConfiguration(std::nullopt);
    EXPECT_EQ(restored.dateRange(), 5);
}

// What has to survive saving is the meaning of the code, not the dates it had. Code 2 saved on 20
// May stood for a start of 1 May; restored on 15 June it must start on 1 June.
TEST_F(DateRangeController, RestoredPeriodIsRecomputedForToday)
{
    setToday("2009-05-20 10:00:00 +0200");
    RVDateRangeController lastMonth;
    lastMonth.setDateRange(2);
    const kit::Dictionary saved = lastMonth.configuration();

    setToday("2009-06-15 14:30:00 +0200");
    RVDateRangeController restored;
    restored.setConfiguration(saved);
    EXPECT_EQ(describe(restored.fromDate()), QStringLiteral("2009-06-01 00:00:00 +0200"));

    // Restoring the code a controller already holds recomputes as well, and tells the delegate.
    CountingDelegate delegate;
    RVDateRangeController same(&delegate);
    setToday("2009-05-20 10:00:00 +0200");
    same.setDateRange(2);
    setToday("2009-06-15 14:30:00 +0200");
    // Choosing the code above has already told the delegate, so counting starts afresh for the
    // restore alone.
    delegate.calls = 0;
    same.setConfiguration(saved);
    EXPECT_EQ(describe(same.fromDate()), QStringLiteral("2009-06-01 00:00:00 +0200"));
    EXPECT_EQ(delegate.calls, 1);
}

// Two ways of being unreadable are tried: a text that is no date, and a number where a text
// belongs. Both count as absent, so the custom code fills the last week as it does for a fresh
// controller.
TEST_F(DateRangeController, BadConfigurationReadsAsNoDates)
{
    RVDateRangeController controller;
    controller.setConfiguration(kit::Dictionary{{kit::Value("range"), kit::Value(5)},
                                                {kit::Value("fromDate"), kit::Value("yesterday-ish")},
                                                {kit::Value("toDate"), kit::Value(17)}});
    EXPECT_EQ(controller.dateRange(), 5);
    EXPECT_EQ(controller.toDate(), now_) << "unreadable dates count as absent and are filled";
    EXPECT_EQ(controller.fromDate(), now_.addingTimeInterval(-604800));

    // The start given here is readable, yet it is not taken over: code 0 goes with no dates.
    controller.setConfiguration(kit::Dictionary{{kit::Value("fromDate"), kit::Value("2009-01-01 00:00:00 +0100")}});
    EXPECT_EQ(controller.dateRange(), 0) << "a configuration without a code restores code 0";
    EXPECT_FALSE(controller.fromDate());
}

} // namespace
