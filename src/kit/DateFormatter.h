#pragma once

#include "Date.h"
#include "Formatter.h"
#include "NumberFormatter.h" // TextRange

#include <QString>

#include <memory>
#include <optional>

namespace kit {

// Locale-exact date formatting and parsing over ICU's date formats: the none ... full date and time
// styles of a locale, or a TR35 pattern ("yyyy-MM-dd HH:mm"), in a time zone, strict or lenient, with
// a default date that fills the fields a parsed text lacks.
//
// Settings left unset take the user's locale and the system time zone when the format is built. Used
// by one thread at a time.
class DateFormatter : public Formatter
{
public:
    enum class Style { None, Short, Medium, Long, Full };

    DateFormatter();
    DateFormatter(Style dateStyle, Style timeStyle);
    DateFormatter(const DateFormatter &other);
    DateFormatter &operator=(const DateFormatter &other);
    ~DateFormatter() override;

    // Formatter: dates as text, nothing for other values; the whole text as a date.
    std::unique_ptr<Formatter> clone() const override;
    std::optional<QString> stringForObjectValue(const Value &value) const override;
    bool getObjectValue(Value *value, const QString &text, QString *errorDescription) const override;
    // Reads within the range as dateFromString() does; without a range as the whole-text form.
    virtual bool getObjectValue(Value *value, const QString &text, TextRange *range, QString *errorDescription) const;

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

    // The date whose fields fill those a parsed text lacks; nothing: 1970-01-01 00:00 in the zone.
    std::optional<Date> defaultDate() const { return settings_.defaultDate; }
    void setDefaultDate(std::optional<Date> date) { settings_.defaultDate = date; }

    QString stringFromDate(Date date) const;

    // Reads a date. Without a range the whole text must be read; with one, a date at the range's
    // start is enough and on success the range becomes the part read.
    std::optional<Date> dateFromString(const QString &text, TextRange *range = nullptr) const;

private:
    struct Settings
    {
        Style dateStyle = Style::None;
        Style timeStyle = Style::None;
        std::optional<QString> pattern;
        QString locale;
        QString timeZone;
        bool lenient = false;
        std::optional<Date> defaultDate;
    };
    struct Icu;

    const Icu &icu() const;
    void changed();

    Settings settings_;
    mutable std::unique_ptr<Icu> icu_;
};

} // namespace kit
