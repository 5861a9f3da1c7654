// links: rv_kit
// Dates as the tables show them: formatting through ICU with the system's zone rules (QTimeZone),
// next to ICU's own copy of the rules, and property-list reading of many dates.

#include "kit/DateFormatter.h"
#include "kit/PropertyList.h"

#include <QDateTime>
#include <QTimeZone>

#include <unicode/smpdtfmt.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Gives consecutive days at 12:00 UTC from 1 January of the first year. The 1000 days used for
// formatting cover almost three years, so winter and summer offsets both occur: in Berlin, 1
// January 2025 shows as 13:00 and 1 July as 14:00.
std::vector<kit::Date> days(int firstYear, int count)
{
    std::vector<kit::Date> out;
    const QDateTime start(QDate(firstYear, 1, 1), QTime(12, 0), QTimeZone::utc());
    for (int i = 0; i < count; ++i)
        out.push_back(kit::Date::fromQDateTime(start.addDays(i)));
    return out;
}

void formatWithSystemRules(benchmark::State &state)
{
    // The formatter is given no zone of its own, so Berlin has to come from the environment before
    // it is made. The setting stays for the rest of the process.
    setenv("TZ", "Europe/Berlin", 1);
    kit::DateFormatter formatter;
    formatter.setLocaleIdentifier(QStringLiteral("en_US"));
    formatter.setDateFormat(QStringLiteral("yyyy-MM-dd HH:mm zzz"));
    const std::vector<kit::Date> dates = days(static_cast<int>(state.range(0)), 1000);
    for (auto _ : state) {
        for (const kit::Date &d : dates)
            benchmark::DoNotOptimize(formatter.stringFromDate(d));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(formatWithSystemRules)->Arg(2025)->Arg(2100);

void formatWithIcuRules(benchmark::State &state)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd HH:mm zzz"), icu::Locale("en_US"), status);
    // The format takes ownership of the zone, so nothing here deletes it. Naming the zone keeps
    // this benchmark independent of TZ.
    format.adoptTimeZone(icu::TimeZone::createTimeZone("Europe/Berlin"));
    const std::vector<kit::Date> dates = days(static_cast<int>(state.range(0)), 1000);
    for (auto _ : state) {
        for (const kit::Date &d : dates) {
            // A fresh string for each date, because format appends to the one it is given.
            icu::UnicodeString out;
            // ICU counts milliseconds since 1970, hence the factor of 1000 on the seconds.
            benchmark::DoNotOptimize(format.format(d.timeIntervalSince1970() * 1000.0, out));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(formatWithIcuRules)->Arg(2025)->Arg(2100);

void readDatesFromBinaryList(benchmark::State &state)
{
    kit::Array list;
    for (const kit::Date &d : days(1999, static_cast<int>(state.range(0))))
        list.push_back(kit::Value(d));
    QByteArray bytes;
    // The list is written once before the timed loop, so only reading it back is measured.
    kit::writePropertyList(kit::Value(list), kit::PropertyListFormat::Binary, &bytes);
    for (auto _ : state) {
        kit::Value v;
        benchmark::DoNotOptimize(kit::readPropertyList(bytes, &v));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(readDatesFromBinaryList)->Arg(1000)->Arg(10000);

// The same list with the seconds as reals: what reading costs without the dates' own conversion.
void readRealsFromBinaryList(benchmark::State &state)
{
    kit::Array list;
    // The same days in the same number as in readDatesFromBinaryList, so the rates of the two can
    // be compared item by item.
    for (const kit::Date &d : days(1999, static_cast<int>(state.range(0))))
        list.push_back(kit::Value(d.timeIntervalSinceReferenceDate()));
    QByteArray bytes;
    kit::writePropertyList(kit::Value(list), kit::PropertyListFormat::Binary, &bytes);
    for (auto _ : state) {
        kit::Value v;
        benchmark::DoNotOptimize(kit::readPropertyList(bytes, &v));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(readRealsFromBinaryList)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
