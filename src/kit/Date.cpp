#include "Date.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>

namespace kit {

namespace {

std::atomic<bool> customClock{false};

std::mutex &clockMutex()
{
    static std::mutex m;
    return m;
}

Date::Clock &clockFunction()
{
    static Date::Clock clock;
    return clock;
}

} // namespace

Date Date::fromQDateTime(const QDateTime &dateTime, bool *ok)
{
    if (ok)
        *ok = dateTime.isValid();
    if (!dateTime.isValid())
        return Date();
    return fromTimeIntervalSince1970(static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

Date Date::now()
{
    if (customClock.load(std::memory_order_acquire)) {
        Clock clock;
        {
            std::lock_guard<std::mutex> guard(clockMutex());
            clock = clockFunction();
        }
        if (clock)
            return clock();
    }
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    return fromTimeIntervalSince1970(std::chrono::duration<double>(since1970).count());
}

void Date::setClock(Clock clock)
{
    std::lock_guard<std::mutex> guard(clockMutex());
    customClock.store(static_cast<bool>(clock), std::memory_order_release);
    clockFunction() = std::move(clock);
}

bool Date::keepSystemTimeZone()
{
    if (std::getenv("TZ"))
        return false;
    ::setenv("TZ", ":/etc/localtime", 1);
    ::tzset();
    return true;
}

QString Date::outOfRangeMessage(double secondsSinceReferenceDate)
{
    return QStringLiteral("The date %1 seconds from 2001-01-01 00:00:00 UTC is outside the years the calendar "
                          "can show.")
        .arg(secondsSinceReferenceDate, 0, 'g', 17);
}

qint64 Date::toMSecsSinceEpoch(bool *ok) const noexcept
{
    if (ok)
        *ok = isRepresentable();
    if (!isRepresentable())
        return 0;
    const double ms = timeIntervalSince1970() * 1000.0;
    double whole = std::floor(ms);
    // The conversion from the reference date to 1970 may lose the last bits of the fraction: a time
    // within a few units of the double's precision below the next millisecond is that millisecond,
    // so that a date made from a QDateTime converts back to the same one.
    const double magnitude = std::max(std::fabs(seconds_), std::fabs(timeIntervalSince1970()));
    const double slack = 4000 * (std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude);
    if (whole + 1 - ms <= slack)
        whole += 1;
    return static_cast<qint64>(whole);
}

QDateTime Date::toQDateTime() const
{
    bool ok = false;
    const qint64 ms = toMSecsSinceEpoch(&ok);
    if (!ok)
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

QString Date::description() const
{
    if (!isRepresentable())
        return QStringLiteral("(a date out of range: %1 seconds from 2001-01-01 00:00:00 +0000)")
            .arg(seconds_, 0, 'g', 17);
    // Whole seconds, as the platform shows them: the time is cut, not rounded.
    const qint64 ms = toMSecsSinceEpoch();
    const QDateTime shown = QDateTime::fromSecsSinceEpoch(ms / 1000 - (ms % 1000 < 0 ? 1 : 0), Qt::LocalTime);
    const int offset = shown.offsetFromUtc();
    const int magnitude = std::abs(offset) / 60;
    return shown.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + QLatin1Char(offset < 0 ? '-' : '+') +
        QStringLiteral("%1%2")
            .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
            .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

std::size_t Date::hash() const noexcept
{
    // Equal dates hash alike; 0.0 and -0.0 are one date.
    return seconds_ == 0 ? 0 : std::hash<double>()(seconds_);
}

std::ostream &operator<<(std::ostream &out, const Date &value) { return out << value.description().toStdString(); }

} // namespace kit
