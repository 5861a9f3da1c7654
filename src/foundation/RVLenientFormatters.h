#pragma once

// Formatters that accept more than the locale's strict formats, or guard a text field: the date and
// percent formatters of the shared formatter set, the change formatter of data-source answers, a
// wrapper that shows an absent value as an empty field, and a formatter that refuses empty text.

#include "kit/DateFormatter.h"
#include "kit/Formatter.h"
#include "kit/NumberFormatter.h"

#include <memory>

// A date formatter that also reads every date and time style of the user's locale leniently, relative
// dates in words ("tomorrow", "next friday", "3 days ago") and the fixed form
// "2008-01-05 14:30:00 +0100". An empty text is a valid empty value.
class RVLenientDateFormatter : public kit::DateFormatter
{
public:
    using kit::DateFormatter::DateFormatter;

    std::unique_ptr<kit::Formatter> clone() const override;
    bool getObjectValue(kit::Value *value, const QString &text, QString *errorDescription) const override;
};

// A percent formatter that reads a number without a percent sign as a percentage ("5" is five per
// cent, as "5%" is) and ignores blanks anywhere in the text; an empty text is zero.
class RVLenientPercentageNumberFormatter : public kit::NumberFormatter
{
public:
    RVLenientPercentageNumberFormatter();
    using kit::NumberFormatter::getObjectValue;

    std::unique_ptr<kit::Formatter> clone() const override;
    bool getObjectValue(kit::Value *value, const QString &text, kit::TextRange *range,
                        QString *errorDescription) const override;
};

// A number formatter that drops plus signs, blanks and tabs around the number ("+1.25 " reads as 1.25).
class RVChangeNumberFormatter : public kit::NumberFormatter
{
public:
    using kit::NumberFormatter::getObjectValue;
    using kit::NumberFormatter::NumberFormatter;

    std::unique_ptr<kit::Formatter> clone() const override;
    bool getObjectValue(kit::Value *value, const QString &text, kit::TextRange *range,
                        QString *errorDescription) const override;
};

// Hands every call to the wrapped formatter, except that an absent value or text answers nothing (or
// false) at once, so that no value shows as an empty field whatever the wrapped formatter makes of it.
class RVFormatterWrapper : public kit::Formatter
{
public:
    explicit RVFormatterWrapper(std::shared_ptr<kit::Formatter> formatter);
    static std::shared_ptr<RVFormatterWrapper> formatterWrapperWithFormatter(std::shared_ptr<kit::Formatter> formatter);

    const std::shared_ptr<kit::Formatter> &formatter() const { return formatter_; }

    std::unique_ptr<kit::Formatter> clone() const override;
    bool getObjectValue(kit::Value *value, const QString &text, QString *errorDescription) const override;
    std::optional<QString> editingStringForObjectValue(const kit::Value &value) const override;
    std::optional<kit::AttributedString> attributedStringForObjectValue(
        const kit::Value &value, const kit::TextAttributes &defaultAttributes) const override;
    std::optional<QString> stringForObjectValue(const kit::Value &value) const override;

private:
    std::shared_ptr<kit::Formatter> formatter_;
};

// For text cells that must not be left empty: an empty text is refused with the error message; any
// other text (a single blank included) is the value itself.
class RVNonEmptyStringFormatter : public kit::Formatter
{
public:
    // With the localized "This value cannot be empty.".
    RVNonEmptyStringFormatter();
    explicit RVNonEmptyStringFormatter(const QString &errorMessage);

    QString errorMessage() const { return errorMessage_; }

    std::unique_ptr<kit::Formatter> clone() const override;
    bool getObjectValue(kit::Value *value, const QString &text, QString *errorDescription) const override;
    std::optional<kit::AttributedString> attributedStringForObjectValue(
        const kit::Value &value, const kit::TextAttributes &defaultAttributes) const override;
    std::optional<QString> stringForObjectValue(const kit::Value &value) const override;

private:
    QString errorMessage_;
};
