/*
 * Turns short English phrases, and one fixed timestamp format, into dates, answering nothing for
 * text that does not fit. The phrase parser reduces the text to lower-case words, tries whole
 * phrases first, then uses the word count to pick the weekday, next/last or counted forms. Small
 * helpers translate single words, and the arithmetic runs on calendar days in local time before
 * the result becomes the start of a day. The fixed-format parser stands apart: it uses the offset
 * written in the text, not the system zone.
 */
#include "NaturalLanguageDate.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#include <cmath>

namespace kit {

namespace {

constexpr int kMaximumCount = 100000;

enum class Unit { Day, Week, Month, Year };

// Drops one final "s", so "weeks" and "week" name the same unit; a caller that wants only the
// singular must check the original word.
std::optional<Unit> unitNamed(QString word)
{
    if (word.endsWith(QLatin1Char('s')))
        word.chop(1);
    if (word == QLatin1String("day"))
        return Unit::Day;
    if (word == QLatin1String("week"))
        return Unit::Week;
    if (word == QLatin1String("month"))
        return Unit::Month;
    if (word == QLatin1String("year"))
        return Unit::Year;
    return std::nullopt;
}

// 1 (Monday) to 7 (Sunday), as QDate counts.
int weekdayNamed(const QString &word)
{
    static const char *const names[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    for (int i = 0; i < 7; ++i) {
        const QLatin1String name(names[i]);
        // Only three letters count as an abbreviation: "thu" gives 4, while "thur" falls through
        // to 0, which callers read as no weekday.
        if (word == name || (word.size() == 3 && name.startsWith(word)))
            return i + 1;
    }
    return 0;
}

std::optional<int> countNamed(const QString &word)
{
    if (word == QLatin1String("a") || word == QLatin1String("an") || word == QLatin1String("one"))
        return 1;
    bool ok = false;
    const int count = word.toInt(&ok);
    // toInt accepts a leading sign, so it is refused here; direction comes only from the
    // surrounding words. Zero passes, so "0 days ago" is the start of today.
    if (!ok || count < 0 || count > kMaximumCount || word.startsWith(QLatin1Char('+')) ||
        word.startsWith(QLatin1Char('-')))
        return std::nullopt;
    return count;
}

// QDate clamps a day the target month lacks: 31 January plus one month gives the last day of
// February.
QDate moved(const QDate &date, Unit unit, int count)
{
    switch (unit) {
    case Unit::Day:
        return date.addDays(count);
    case Unit::Week:
        return date.addDays(7LL * count);
    case Unit::Month:
        return date.addMonths(count);
    case Unit::Year:
        return date.addYears(count);
    }
    return date;
}

Date startOf(const QDate &date)
{
    // Not simply midnight: where a clock change skips 00:00, the day begins later.
    return Date::fromTimeIntervalSince1970(static_cast<double>(date.startOfDay().toSecsSinceEpoch()));
}

} // namespace

std::optional<Date> dateFromNaturalLanguageString(const QString &text, Date now)
{
    if (!now.isRepresentable())
        return std::nullopt;
    const QStringList words = text.simplified().toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 4)
        return std::nullopt;
    const QDateTime nowDateTime = now.toQDateTime();
    const QDate today = nowDateTime.date();
    if (!today.isValid())
        return std::nullopt;
    const QString phrase = words.join(QLatin1Char(' '));

    if (phrase == QLatin1String("now"))
        return now;
    if (phrase == QLatin1String("today"))
        return startOf(today);
    if (phrase == QLatin1String("tomorrow"))
        return startOf(today.addDays(1));
    if (phrase == QLatin1String("yesterday"))
        return startOf(today.addDays(-1));
    if (phrase == QLatin1String("day after tomorrow") || phrase == QLatin1String("the day after tomorrow"))
        return startOf(today.addDays(2));
    if (phrase == QLatin1String("day before yesterday") || phrase == QLatin1String("the day before yesterday"))
        return startOf(today.addDays(-2));

    if (words.size() == 1) {
        // Adding 7 keeps the remainder from going negative. On a Thursday (4), "monday" (1) gives
        // (1 - 4 + 7) % 7 = 4 days ahead.
        if (const int weekday = weekdayNamed(words[0]))
            return startOf(today.addDays((weekday - today.dayOfWeek() + 7) % 7));
        return std::nullopt;
    }
    if (words.size() == 2 && (words[0] == QLatin1String("next") || words[0] == QLatin1String("last"))) {
        const bool next = words[0] == QLatin1String("next");
        if (const int weekday = weekdayNamed(words[1])) {
            int days = (weekday - today.dayOfWeek() + 7) % 7;
            if (next)
                return startOf(today.addDays(days == 0 ? 7 : days));
            // Counts backwards: on a Thursday, "last monday" is (4 - 1 + 7) % 7 = 3 days back, and
            // "last thursday" turns 0 into 7.
            days = (today.dayOfWeek() - weekday + 7) % 7;
            return startOf(today.addDays(-(days == 0 ? 7 : days)));
        }
        // unitNamed would accept "next weeks", so the plural is turned away here.
        if (const auto unit = unitNamed(words[1]); unit && !words[1].endsWith(QLatin1Char('s')))
            return startOf(moved(today, *unit, next ? 1 : -1));
        return std::nullopt;
    }
    // "3 days ago", "in 2 weeks", "1 month from now".
    std::optional<int> count;
    std::optional<Unit> unit;
    int sign = 0;
    if (words.size() == 3 && words[2] == QLatin1String("ago")) {
        count = countNamed(words[0]);
        unit = unitNamed(words[1]);
        sign = -1;
    } else if (words.size() == 3 && words[0] == QLatin1String("in")) {
        count = countNamed(words[1]);
        unit = unitNamed(words[2]);
        sign = 1;
    } else if (words.size() == 4 && words[2] == QLatin1String("from") && words[3] == QLatin1String("now")) {
        count = countNamed(words[0]);
        unit = unitNamed(words[1]);
        sign = 1;
    }
    // Also catches text that fits none of the three forms, since both then stay empty.
    if (!count || !unit)
        return std::nullopt;
    const QDate date = moved(today, *unit, sign * *count);
    if (!date.isValid())
        return std::nullopt;
    return startOf(date);
}

std::optional<Date> dateFromFixedFormatString(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) ([+-])(\\d{2})(\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    const int offsetHours = number(8);
    const int offsetMinutes = number(9);
    // The pattern checks only digit counts; month 13 or hour 24 is refused here.
    if (!date.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    // Seconds east of UTC: "-0530" gives -(5 * 3600 + 30 * 60) = -19800.
    const int offset = (match.capturedView(7) == u"-" ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    const QDateTime dateTime(date, time, QTimeZone(offset));
    if (!dateTime.isValid())
        return std::nullopt;
    return Date::fromTimeIntervalSince1970(static_cast<double>(dateTime.toSecsSinceEpoch()));
}

} // namespace kit
