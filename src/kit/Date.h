#pragma once

// kit::Date — an absolute point in time: seconds (double) since 2001-01-01 00:00:00 UTC, the
// reference date of the program's files. Calendar work goes through QDateTime in the system time zone.
// "Now" comes from a clock that tests can replace.

#include <QString>

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>

class QDateTime;

namespace kit {

class Date
{
public:
    // Seconds from 1970-01-01 00:00:00 UTC to the reference date.
    static constexpr double kReferenceDateSince1970 = 978307200.0;
    // The dates the calendar works with: 252423993600 seconds (about 7999 years) either side of the
    // reference date, up to 10000-01-01 00:00:00 UTC. A seconds count outside (NaN, an infinity,
    // 1e16 from a damaged file) is refused where it is read: see isRepresentableTimeInterval.
    static constexpr double kLatestTimeInterval = 252423993600.0;
    static constexpr double kEarliestTimeInterval = -252423993600.0;

    // The reference date itself.
    constexpr Date() noexcept = default;
    static constexpr Date fromTimeIntervalSinceReferenceDate(double seconds) noexcept { return Date(seconds); }
    static constexpr Date fromTimeIntervalSince1970(double seconds) noexcept
    {
        return Date(seconds - kReferenceDateSince1970);
    }
    // True for a finite count within kEarliestTimeInterval ... kLatestTimeInterval (false for NaN).
    static constexpr bool isRepresentableTimeInterval(double seconds) noexcept
    {
        return seconds >= kEarliestTimeInterval && seconds <= kLatestTimeInterval;
    }
    // The message for a seconds count that is not representable, for the readers that refuse one.
    static QString outOfRangeMessage(double secondsSinceReferenceDate);
    // An invalid QDateTime gives the reference date and *ok false.
    static Date fromQDateTime(const QDateTime &dateTime, bool *ok = nullptr);
    // The current time from the clock (the system clock unless a test set another).
    static Date now();
    // Year 1 and year 4001, the platform's far dates.
    static constexpr Date distantPast() noexcept { return Date(-63114076800.0); }
    static constexpr Date distantFuture() noexcept { return Date(63113904000.0); }

    // Replaces the clock of now() for the whole process; an empty function restores the system clock.
    using Clock = std::function<Date()>;
    static void setClock(Clock clock);

    // Without a TZ variable the C library looks at the system's zone file again at every conversion
    // to local time (a file status read each time); ":/etc/localtime" names the same zone and lets it
    // read the file once. Sets that when TZ is unset and leaves a set TZ alone; true when it set it.
    // The local time of every conversion stays the same; a change of the system's zone while the
    // process runs is seen at its next start. Call it at the start of main, before any thread.
    static bool keepSystemTimeZone();

    constexpr double timeIntervalSinceReferenceDate() const noexcept { return seconds_; }
    constexpr double timeIntervalSince1970() const noexcept { return seconds_ + kReferenceDateSince1970; }
    constexpr double timeIntervalSinceDate(const Date &other) const noexcept { return seconds_ - other.seconds_; }
    // Seconds from now to the receiver (negative for past dates).
    double timeIntervalSinceNow() const { return seconds_ - now().seconds_; }
    constexpr Date addingTimeInterval(double seconds) const noexcept { return Date(seconds_ + seconds); }
    constexpr Date earlierDate(const Date &other) const noexcept { return other.seconds_ < seconds_ ? other : *this; }
    constexpr Date laterDate(const Date &other) const noexcept { return other.seconds_ > seconds_ ? other : *this; }

    constexpr bool isRepresentable() const noexcept { return isRepresentableTimeInterval(seconds_); }

    // The same instant in the system time zone, cut to the millisecond it lies in (a time before
    // midnight stays before midnight at any fraction; a fraction the double cannot tell from the next
    // millisecond counts as that millisecond). An unrepresentable date gives an invalid QDateTime.
    QDateTime toQDateTime() const;
    // Whole milliseconds since 1970 as toQDateTime() cuts them; 0 and *ok false when unrepresentable.
    qint64 toMSecsSinceEpoch(bool *ok = nullptr) const noexcept;
    // "YYYY-MM-DD HH:MM:SS ±HHMM" in the system time zone; an unrepresentable date says so instead.
    QString description() const;

    friend constexpr bool operator==(const Date &a, const Date &b) noexcept { return a.seconds_ == b.seconds_; }
    friend constexpr std::partial_ordering operator<=>(const Date &a, const Date &b) noexcept
    {
        return a.seconds_ <=> b.seconds_;
    }
    int compare(const Date &other) const noexcept
    {
        return seconds_ < other.seconds_ ? -1 : seconds_ > other.seconds_ ? 1 : 0;
    }
    std::size_t hash() const noexcept;

private:
    constexpr explicit Date(double seconds) noexcept : seconds_(seconds) { }
    double seconds_ = 0;
};

inline std::size_t qHash(const Date &d, std::size_t seed = 0) noexcept { return d.hash() ^ seed; }

// For test output and diagnostics: the description text.
std::ostream &operator<<(std::ostream &out, const Date &value);

} // namespace kit

template <>
struct std::hash<kit::Date>
{
    std::size_t operator()(const kit::Date &d) const noexcept { return d.hash(); }
};
