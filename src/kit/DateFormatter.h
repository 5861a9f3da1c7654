#pragma once

#include "NumberFormatter.h" // TextRange

#include <QString>

#include <memory>
#include <optional>

namespace kit {

// Locale-exact date formatting and parsing over ICU's date formats: the none ... full date and time
// styles of a locale, or a TR35 pattern ("yyyy-MM-dd HH:mm"), in a time zone, strict or lenient, with
// a default date that fills the fields a parsed text lacks.
//
// Dates are seconds since 2001-01-01 00:00:00 UTC. Settings left unset take the user's locale and the
// system time zone when the format is built. Used by one thread at a time.
class DateFormatter
{
public:
    enum class Style { None, Short, Medium, Long, Full };

    DateFormatter();
    DateFormatter(Style dateStyle, Style timeStyle);
    DateFormatter(const DateFormatter &other);
    DateFormatter &operator=(const DateFormatter &other);
    virtual ~DateFormatter();

    Style dateStyle() const { return settings_.dateStyle; }
    void setDateStyle(Style style);
    Style timeStyle() const { return settings_.timeStyle; }
    void setTimeStyle(Style style);

    // The pattern in use: the one set, or the locale's pattern for the styles. Setting a pattern
    // replaces the styles; setting a style replaces the pattern.
    QString dateFormat() const;
    void setDateFormat(const QString &pattern);

    QString localeIdentifier() const { return settings_.locale; }
    void setLocaleIdentifier(const QString &identifier);

    // An empty identifier is the system time zone.
    QString timeZoneIdentifier() const;
    void setTimeZoneIdentifier(const QString &identifier);

    bool isLenient() const { return settings_.lenient; }
    void setLenient(bool lenient);

    std::optional<double> defaultDate() const { return settings_.defaultDate; }
    void setDefaultDate(std::optional<double> secondsSinceReferenceDate) { settings_.defaultDate = secondsSinceReferenceDate; }

    QString stringFromDate(double secondsSinceReferenceDate) const;

    // Reads a date. Without a range the whole text must be read; with one, a date at the range's
    // start is enough and on success the range becomes the part read.
    std::optional<double> dateFromString(const QString &text, TextRange *range = nullptr) const;

private:
    struct Settings
    {
        Style dateStyle = Style::None;
        Style timeStyle = Style::None;
        std::optional<QString> pattern;
        QString locale;
        QString timeZone;
        bool lenient = false;
        std::optional<double> defaultDate;
    };
    struct Icu;

    const Icu &icu() const;
    void changed();

    Settings settings_;
    mutable std::unique_ptr<Icu> icu_;
};

// Seconds between 1970-01-01 and 2001-01-01 (UTC).
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

} // namespace kit
