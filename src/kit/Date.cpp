#include "Date.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <cmath>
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

QDateTime Date::toQDateTime() const
{
    const double ms = std::round(timeIntervalSince1970() * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::LocalTime);
}

QString Date::description() const
{
    // Whole seconds, as the platform shows them: the time is cut, not rounded.
    const QDateTime shown = QDateTime::fromSecsSinceEpoch(
        static_cast<qint64>(std::floor(timeIntervalSince1970())), Qt::LocalTime);
    const int offset = shown.offsetFromUtc();
    const int magnitude = std::abs(offset) / 60;
    return shown.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1%2").arg(magnitude / 60, 2, 10, QLatin1Char('0')).arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

std::size_t Date::hash() const noexcept
{
    // Equal dates hash alike; 0.0 and -0.0 are one date.
    return seconds_ == 0 ? 0 : std::hash<double>()(seconds_);
}

std::ostream &operator<<(std::ostream &out, const Date &value)
{
    return out << value.description().toStdString();
}

} // namespace kit
