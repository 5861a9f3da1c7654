/*
 * Formats and parses dates through an ICU date format that is built on first use from settings_
 * and then cached. A setter that affects the format stores its value and drops the cache, and the
 * next call that needs ICU rebuilds it in icu(), as does a change of the user's locale. The
 * object-value methods go through stringFromDate() and dateFromString(), which convert between
 * Date's seconds and ICU's milliseconds.
 */
#include "DateFormatter.h"

#include "IcuSupport.h"
#include "Locale.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>

#include <cmath>

namespace kit {

using icu_support::fromUnicode;
using icu_support::toUnicode;

struct DateFormatter::Icu
{
    // The count of the user's locale changes it was made at (userLocaleGeneration).
    unsigned long generation = 0;
    std::unique_ptr<icu::DateFormat> format;
};

namespace {

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style)
{
    switch (style) {
    case DateFormatter::Style::None:
        return icu::DateFormat::kNone;
    case DateFormatter::Style::Short:
        return icu::DateFormat::kShort;
    case DateFormatter::Style::Medium:
        return icu::DateFormat::kMedium;
    case DateFormatter::Style::Long:
        return icu::DateFormat::kLong;
    case DateFormatter::Style::Full:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

// ICU counts milliseconds since 1970 and Date counts seconds: 1.5 becomes 1500.0.
UDate toIcuDate(Date date) { return date.timeIntervalSince1970() * 1000.0; }

Date fromIcuDate(UDate date) { return Date::fromTimeIntervalSince1970(date / 1000.0); }

} // namespace

DateFormatter::DateFormatter() = default;

DateFormatter::DateFormatter(Style dateStyle, Style timeStyle)
{
    settings_.dateStyle = dateStyle;
    settings_.timeStyle = timeStyle;
}

// Copies the settings alone; the copy builds its own ICU format when first used, so two formatters
// never share one.
DateFormatter::DateFormatter(const DateFormatter &other) : settings_(other.settings_) { }

DateFormatter &DateFormatter::operator=(const DateFormatter &other)
{
    if (this != &other) {
        settings_ = other.settings_;
        icu_.reset();
    }
    return *this;
}

// Defined here because destroying icu_ needs the complete Icu type, which the header only
// declares.
DateFormatter::~DateFormatter() = default;

// Needed after a change to anything icu() reads. The default date is read at each parse instead,
// so its setter does without.
void DateFormatter::changed() { icu_.reset(); }

const DateFormatter::Icu &DateFormatter::icu() const
{
    // Taken before the build, so a locale change during it leaves an old number here and the next
    // call rebuilds.
    const unsigned long generation = userLocaleGeneration();
    if (icu_ && icu_->generation == generation)
        return *icu_;
    auto built = std::make_unique<Icu>();
    built->generation = generation;
    const icu::Locale locale = icu_support::localeFor(settings_.locale);
    UErrorCode status = U_ZERO_ERROR;
    if (settings_.pattern || (settings_.dateStyle == Style::None && settings_.timeStyle == Style::None)) {
        // Neither pattern nor style: an empty pattern, which writes nothing and reads nothing.
        built->format =
            std::make_unique<icu::SimpleDateFormat>(toUnicode(settings_.pattern.value_or(QString())), locale, status);
        // A pattern that ICU rejects falls back to the empty one. The status is reset first, since
        // ICU calls do nothing when handed a failed status.
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            built->format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), locale, status);
        }
    } else {
        built->format.reset(icu::DateFormat::createDateTimeInstance(icuStyle(settings_.dateStyle),
                                                                    icuStyle(settings_.timeStyle), locale));
    }
    // The ICU factory can return null; the callers of icu() dereference the format unchecked.
    if (!built->format) {
        status = U_ZERO_ERROR;
        built->format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), locale, status);
    }
    // adoptTimeZone() takes ownership, hence the release().
    built->format->adoptTimeZone(icu_support::timeZoneFor(settings_.timeZone).release());
    built->format->setLenient(settings_.lenient);
    icu_ = std::move(built);
    return *icu_;
}

// The time style stays as it is: after setDateFormat() both styles are None, so this call alone
// gives a date without a time.
void DateFormatter::setDateStyle(Style style)
{
    settings_.dateStyle = style;
    settings_.pattern.reset();
    changed();
}

void DateFormatter::setTimeStyle(Style style)
{
    settings_.timeStyle = style;
    settings_.pattern.reset();
    changed();
}

QString DateFormatter::dateFormat() const
{
    if (settings_.pattern)
        return *settings_.pattern;
    if (const auto *simple = dynamic_cast<const icu::SimpleDateFormat *>(icu().format.get())) {
        icu::UnicodeString pattern;
        return fromUnicode(simple->toPattern(pattern));
    }
    return {};
}

void DateFormatter::setDateFormat(const QString &pattern)
{
    settings_.pattern = pattern;
    settings_.dateStyle = Style::None;
    settings_.timeStyle = Style::None;
    changed();
}

void DateFormatter::setLocaleIdentifier(const QString &identifier)
{
    settings_.locale = identifier;
    changed();
}

// Reports the zone the built format uses, not the stored setting, which may be empty.
QString DateFormatter::timeZoneIdentifier() const
{
    icu::UnicodeString id;
    return fromUnicode(icu().format->getTimeZone().getID(id));
}

void DateFormatter::setTimeZoneIdentifier(const QString &identifier)
{
    settings_.timeZone = identifier;
    changed();
}

void DateFormatter::setLenient(bool lenient)
{
    settings_.lenient = lenient;
    changed();
}

std::unique_ptr<Formatter> DateFormatter::clone() const { return std::make_unique<DateFormatter>(*this); }

std::optional<QString> DateFormatter::stringForObjectValue(const Value &value) const
{
    if (!value.isDate())
        return std::nullopt;
    return stringFromDate(value.toDate());
}

bool DateFormatter::getObjectValue(Value *value, const QString &text, QString *errorDescription) const
{
    return getObjectValue(value, text, nullptr, errorDescription);
}

// On failure *value is left untouched; on success *errorDescription is.
bool DateFormatter::getObjectValue(Value *value, const QString &text, TextRange *range, QString *errorDescription) const
{
    const auto date = dateFromString(text, range);
    if (!date) {
        if (errorDescription)
            *errorDescription = invalidValueDescription(text);
        return false;
    }
    if (value)
        *value = Value(*date);
    return true;
}

QString DateFormatter::stringFromDate(Date date) const
{
    if (!date.isRepresentable())
        return {};
    icu::UnicodeString out;
    icu().format->format(toIcuDate(date), out);
    return fromUnicode(out);
}

std::optional<Date> DateFormatter::dateFromString(const QString &text, TextRange *range) const
{
    QStringView part(text);
    if (range) {
        // Comparing the length with what remains after the location avoids a sum that could
        // overflow.
        if (range->location < 0 || range->length < 0 || range->location > text.size() ||
            range->length > text.size() - range->location)
            return std::nullopt;
        part = part.mid(range->location, range->length);
    }
    if (part.isEmpty())
        return std::nullopt;
    const icu::UnicodeString input(reinterpret_cast<const char16_t *>(part.utf16()), static_cast<int32_t>(part.size()));
    const icu::DateFormat &format = *icu().format;
    // Parsing writes into the calendar, so a clone is used; it brings the format's time zone and
    // leniency along.
    std::unique_ptr<icu::Calendar> calendar(format.getCalendar()->clone());
    UErrorCode status = U_ZERO_ERROR;
    // Parsing overwrites only the fields it reads. With the pattern "HH:mm" and a default date,
    // "14:30" lands on the default date's day.
    if (settings_.defaultDate && settings_.defaultDate->isRepresentable())
        calendar->setTime(toIcuDate(*settings_.defaultDate), status);
    else
        calendar->clear();
    if (U_FAILURE(status))
        return std::nullopt;
    icu::ParsePosition position(0);
    format.parse(input, *calendar, position);
    // parse() has no status argument: failure shows in the error index. An index of 0 means
    // nothing was read, as with the empty pattern.
    if (position.getErrorIndex() >= 0 || position.getIndex() <= 0)
        return std::nullopt;
    if (!range && position.getIndex() != input.length())
        return std::nullopt;
    // The fields are combined only now, so a strict calendar can reject an impossible date here.
    const UDate date = calendar->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    const Date read = fromIcuDate(date);
    if (!read.isRepresentable())
        return std::nullopt;
    // The index counts from the start of the part, so the location stays valid and a failed parse
    // leaves the range unchanged.
    if (range)
        range->length = position.getIndex();
    return read;
}

} // namespace kit
