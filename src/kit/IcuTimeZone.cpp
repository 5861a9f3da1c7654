// An ICU time zone that answers from the system's zone rules through QTimeZone. ICU carries its own
// copy of the time-zone database, which lags the system's (ICU 72 knows neither Mexico's end of
// summer time in 2022 nor the changes of 2023 to 2025 for Nuuk and Almaty): formatters built on it
// would show another hour than the calendar code computes. Every ICU formatter takes its zone from
// here, so text and calculations agree.

#include "IcuSupport.h"

#include <QDateTime>
#include <QTimeZone>

#include <unicode/gregocal.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace kit::icu_support {

namespace {

constexpr double kMillisPerDay = 86400000.0;

class SystemRulesTimeZone final : public icu::TimeZone
{
public:
    explicit SystemRulesTimeZone(const QTimeZone &zone)
        : icu::TimeZone(icu::UnicodeString::fromUTF8(zone.id().toStdString())), zone_(zone)
    { }

    SystemRulesTimeZone *clone() const override { return new SystemRulesTimeZone(*this); }

    bool operator==(const icu::TimeZone &other) const override
    {
        const auto *same = dynamic_cast<const SystemRulesTimeZone *>(&other);
        return same && same->zone_ == zone_;
    }

    UBool hasSameRules(const icu::TimeZone &other) const override { return *this == other; }

    // The offsets at an instant, or (local) at a wall-clock time in milliseconds: a time that comes
    // twice is taken at its later pass, a time skipped by a change is read with the offset before
    // the change, as ICU's own zones do.
    void getOffset(UDate date, UBool local, int32_t &rawOffset, int32_t &dstOffset, UErrorCode &status) const override
    {
        if (U_FAILURE(status))
            return;
        if (!std::isfinite(date)) {
            status = U_ILLEGAL_ARGUMENT_ERROR;
            return;
        }
        const Offsets at = local ? offsetsAtWallTime(date) : offsetsAt(date);
        rawOffset = at.raw;
        dstOffset = at.dst;
    }

    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek, int32_t millis,
                      UErrorCode &status) const override
    {
        return getOffset(era, year, month, day, dayOfWeek, millis, 0, status);
    }

    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t /*dayOfWeek*/, int32_t millis,
                      int32_t /*monthLength*/, UErrorCode &status) const override
    {
        if (U_FAILURE(status))
            return 0;
        if (month < 0 || month > 11) {
            status = U_ILLEGAL_ARGUMENT_ERROR;
            return 0;
        }
        const int y = era == icu::GregorianCalendar::BC ? 1 - year : year;
        const QDate date(y, month + 1, day);
        if (!date.isValid()) {
            status = U_ILLEGAL_ARGUMENT_ERROR;
            return 0;
        }
        const double wall =
            static_cast<double>(date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * kMillisPerDay + millis;
        const Offsets at = offsetsAtWallTime(wall);
        return at.raw + at.dst;
    }

    void setRawOffset(int32_t /*offsetMillis*/) override
    {
        // The rules are the system's; they are not changed through ICU.
    }

    int32_t getRawOffset() const override { return offsetsAt(nowMillis()).raw; }

    UBool useDaylightTime() const override
    {
        if (!zone_.hasDaylightTime())
            return false;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        return zone_.isDaylightTime(now) || zone_.nextTransition(now).atUtc.isValid();
    }

    UBool inDaylightTime(UDate date, UErrorCode &status) const override
    {
        if (U_FAILURE(status))
            return false;
        return offsetsAt(date).dst != 0;
    }

    int32_t getDSTSavings() const override
    {
        // The saving of the current or next summer time.
        QDateTime at = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 4 && at.isValid(); ++i) {
            const QTimeZone::OffsetData data = zone_.offsetData(at);
            if (data.daylightTimeOffset != 0)
                return data.daylightTimeOffset * 1000;
            at = zone_.nextTransition(at).atUtc;
        }
        return 0;
    }

    static UClassID U_EXPORT2 getStaticClassID();
    UClassID getDynamicClassID() const override;

private:
    struct Offsets
    {
        int32_t raw = 0;
        int32_t dst = 0;
        int32_t total() const { return raw + dst; }
    };

    static double nowMillis() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()); }

    Offsets offsetsAt(double instantMillis) const
    {
        // Beyond what QDateTime holds, the offsets at its ends.
        constexpr double limit = 8.0e15;
        const double clamped = std::clamp(instantMillis, -limit, limit);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(clamped)), QTimeZone::utc());
        const QTimeZone::OffsetData data = zone_.offsetData(at);
        if (!data.atUtc.isValid())
            return {};
        return {data.standardTimeOffset * 1000, data.daylightTimeOffset * 1000};
    }

    Offsets offsetsAtWallTime(double wallMillis) const
    {
        // The offsets in effect a day before and after cover every instant the wall time can stand for.
        const Offsets early = offsetsAt(wallMillis - kMillisPerDay);
        const Offsets late = offsetsAt(wallMillis + kMillisPerDay);
        std::array<Offsets, 4> candidates{early, late, offsetsAt(wallMillis - early.total()),
                                          offsetsAt(wallMillis - late.total())};
        bool found = false;
        Offsets best;
        for (const Offsets &c : candidates) {
            if (offsetsAt(wallMillis - c.total()).total() != c.total())
                continue;
            // Twice on the clock: the later instant, the one with the smaller offset.
            if (!found || c.total() < best.total())
                best = c;
            found = true;
        }
        if (found)
            return offsetsAt(wallMillis - best.total());
        // Skipped by a change: read with the offset before it.
        int32_t largest = early.total();
        for (const Offsets &c : candidates)
            largest = std::max(largest, c.total());
        return offsetsAt(wallMillis - largest);
    }

    QTimeZone zone_;
};

UOBJECT_DEFINE_RTTI_IMPLEMENTATION(SystemRulesTimeZone)

std::unique_ptr<icu::TimeZone> fromQt(const QTimeZone &zone)
{
    if (!zone.isValid())
        return nullptr;
    return std::make_unique<SystemRulesTimeZone>(zone);
}

} // namespace

std::unique_ptr<icu::TimeZone> timeZoneFor(const QString &identifier)
{
    if (!identifier.isEmpty()) {
        if (auto zone = fromQt(QTimeZone(identifier.toUtf8())))
            return zone;
        // Names only ICU knows (such as "GMT+5").
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toUnicode(identifier)));
        if (zone && *zone != icu::TimeZone::getUnknown())
            return zone;
    }
    if (auto zone = fromQt(QTimeZone::systemTimeZone()))
        return zone;
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
}

} // namespace kit::icu_support
