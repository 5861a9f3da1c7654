/*
 * Reads and shows field values more tolerantly than the plain formatters, or guards a field
 * against absent values. The date and percentage readers try the strict base class first and turn
 * to looser readings only when it refuses, so text in the strict format keeps its strict meaning.
 * The change reader instead trims the text before its one attempt. The wrapper and the non-empty
 * formatter settle absent or empty input themselves and parse nothing of their own. Parsing
 * methods return whether the text was accepted and deliver the result through a pointer.
 */
#include "RVLenientFormatters.h"

#include "StringExtensions.h"

#include "kit/AttributedString.h"
#include "kit/Bundle.h"
#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/NaturalLanguageDate.h"

namespace {

// Blanks of every kind and tabs: the characters removed from a percentage before it is read again.
bool isWhitespace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString withoutWhitespace(const QString &text)
{
    return StringExtensions::stringByRemovingCharactersInSet(text, isWhitespace);
}

// Narrower than isWhitespace: only the plain space and the tab count as blanks here, so a no-break
// space stays. The minus sign is left out because it belongs to the number.
bool isChangeTrimmed(QChar c) { return c == u'+' || c == u' ' || c == u'\t'; }

} // namespace

// --- RVLenientDateFormatter

std::unique_ptr<kit::Formatter> RVLenientDateFormatter::clone() const
{
    return std::make_unique<RVLenientDateFormatter>(*this);
}

bool RVLenientDateFormatter::getObjectValue(kit::Value *value, const QString &text, QString *errorDescription) const
{
    // Success with a null value lets the user clear a date field; a null QString counts as empty
    // too.
    if (text.isEmpty()) {
        if (value)
            *value = kit::Value();
        return true;
    }
    if (kit::DateFormatter::getObjectValue(value, text, errorDescription))
        return true;
    // The fixed form before the lenient styles: it can mean only one date, which a lenient style could
    // misread ("2008-01-05" in a day-first locale).
    if (const auto date = kit::dateFromFixedFormatString(text)) {
        if (value)
            *value = kit::Value(*date);
        return true;
    }

    // Every date style with every time style of the user's locale, leniently.
    using Style = kit::DateFormatter::Style;
    // The first combination that reads the text wins, so the order, from the fullest style to the
    // shortest, decides ambiguous input. Four date styles with five time styles make at most
    // twenty attempts. Style::None is there for text that holds a date without a time.
    const Style dateStyles[] = {Style::Full, Style::Long, Style::Medium, Style::Short};
    const Style timeStyles[] = {Style::Full, Style::Long, Style::Medium, Style::Short, Style::None};
    // A fresh formatter, so a format or style set on this object plays no part in the lenient
    // attempts.
    kit::DateFormatter lenient;
    lenient.setLenient(true);
    for (const Style dateStyle : dateStyles) {
        for (const Style timeStyle : timeStyles) {
            lenient.setDateStyle(dateStyle);
            lenient.setTimeStyle(timeStyle);
            if (const auto date = lenient.dateFromString(text)) {
                if (value)
                    *value = kit::Value(*date);
                return true;
            }
        }
    }
    // Words are tried last and are counted from the moment of the call, so "tomorrow" gives
    // another date when it is read on another day.
    if (const auto date = kit::dateFromNaturalLanguageString(text, kit::Date::now())) {
        if (value)
            *value = kit::Value(*date);
        return true;
    }
    // The later attempts are given no errorDescription, so it holds whatever the strict attempt at
    // the top left in it.
    return false;
}

// --- RVLenientPercentageNumberFormatter

RVLenientPercentageNumberFormatter::RVLenientPercentageNumberFormatter() : kit::NumberFormatter(Style::Percent) { }

std::unique_ptr<kit::Formatter> RVLenientPercentageNumberFormatter::clone() const
{
    return std::make_unique<RVLenientPercentageNumberFormatter>(*this);
}

bool RVLenientPercentageNumberFormatter::getObjectValue(kit::Value *value, const QString &text, kit::TextRange *range,
                                                        QString *errorDescription) const
{
    // Unlike in the date formatter, empty text gives a real zero and not a null value. The range
    // is left as it was.
    if (text.isEmpty()) {
        if (value)
            *value = kit::Value(kit::Decimal::zero());
        return true;
    }
    if (kit::NumberFormatter::getObjectValue(value, text, range, errorDescription))
        return true;

    // Read again without any blank and with a percent sign appended, so that a number without one is a
    // percentage. The locale's own affixes lose their blanks too (German writes "5 %" with a no-break
    // space), or the appended sign would never match them.
    const QString compact = withoutWhitespace(text) + QLatin1Char('%');
    kit::TextRange compactRange{0, compact.size()};
    // The affixes are changed on a copy, because this object still needs its own for display. The
    // copy is a plain kit::NumberFormatter, so reading with it cannot lead back into this
    // override.
    kit::NumberFormatter reader(*this);
    const auto compactAffix = [](const QString &affix, void (kit::NumberFormatter::*set)(const QString &),
                                 kit::NumberFormatter &formatter) {
        // For "5" the text to read is now "5%". A suffix of a no-break space and "%" shrinks to
        // "%" and so matches it; an affix without blanks is not set again.
        const QString stripped = withoutWhitespace(affix);
        if (stripped != affix)
            (formatter.*set)(stripped);
    };
    compactAffix(positivePrefix(), &kit::NumberFormatter::setPositivePrefix, reader);
    compactAffix(positiveSuffix(), &kit::NumberFormatter::setPositiveSuffix, reader);
    compactAffix(negativePrefix(), &kit::NumberFormatter::setNegativePrefix, reader);
    compactAffix(negativeSuffix(), &kit::NumberFormatter::setNegativeSuffix, reader);
    if (!reader.kit::NumberFormatter::getObjectValue(value, compact, &compactRange, errorDescription))
        return false;
    if (range)
        *range = compactRange;
    return true;
}

// --- RVChangeNumberFormatter

std::unique_ptr<kit::Formatter> RVChangeNumberFormatter::clone() const
{
    return std::make_unique<RVChangeNumberFormatter>(*this);
}

bool RVChangeNumberFormatter::getObjectValue(kit::Value *value, const QString &text, kit::TextRange *range,
                                             QString *errorDescription) const
{
    // The part to read: the caller's range (or the whole text) without plus signs, blanks and tabs at
    // either end. The range stays in the caller's text, so what it reports back lies in that text.
    kit::TextRange part{0, text.size()};
    if (range) {
        // A range outside the text is refused before any character is read. The length is compared
        // with the room left after the location, because adding the two could overflow. With a
        // text of 5 characters, location 3 and length 3 fail, as only 2 remain.
        if (range->location < 0 || range->length < 0 || range->location > text.size() ||
            range->length > text.size() - range->location) {
            if (errorDescription)
                *errorDescription = kit::invalidValueDescription(text);
            return false;
        }
        part = *range;
    }
    qsizetype start = part.location;
    qsizetype end = part.location + part.length;
    // For " +1.25 " the start moves from 0 to 2 and the end from 7 to 6, which leaves the four
    // characters "1.25". Both loops stop when the ends meet, so text made only of signs and blanks
    // gives an empty part, never a negative length.
    while (start < end && isChangeTrimmed(text.at(start)))
        ++start;
    while (end > start && isChangeTrimmed(text.at(end - 1)))
        --end;
    // Without a range there is no position to report back, so a cut-out copy of the part can be
    // read.
    if (!range)
        return kit::NumberFormatter::getObjectValue(value, text.mid(start, end - start), nullptr, errorDescription);
    // The base class works on a local range, so the caller's range stays unchanged when reading
    // fails. For the example above it receives {2, 4} together with the full text.
    kit::TextRange trimmed{start, end - start};
    if (!kit::NumberFormatter::getObjectValue(value, text, &trimmed, errorDescription))
        return false;
    *range = trimmed;
    return true;
}

// --- RVFormatterWrapper

RVFormatterWrapper::RVFormatterWrapper(std::shared_ptr<kit::Formatter> formatter) : formatter_(std::move(formatter)) { }

std::shared_ptr<RVFormatterWrapper> RVFormatterWrapper::formatterWrapperWithFormatter(
    std::shared_ptr<kit::Formatter> formatter)
{
    return std::make_shared<RVFormatterWrapper>(std::move(formatter));
}

std::unique_ptr<kit::Formatter> RVFormatterWrapper::clone() const
{
    // The wrapped formatter is cloned as well. Copying only the shared pointer would leave both
    // wrappers on one formatter, and a change to it would show in both. A wrapper without a
    // formatter gives a clone without one.
    return std::make_unique<RVFormatterWrapper>(formatter_ ? std::shared_ptr<kit::Formatter>(formatter_->clone())
                                                           : nullptr);
}

bool RVFormatterWrapper::getObjectValue(kit::Value *value, const QString &text, QString *errorDescription) const
{
    // Tests for null, not for empty: an empty text still reaches the wrapped formatter, which may
    // give it a meaning, as the percentage formatter does with zero. On this early return neither
    // the value nor the error description is written.
    if (text.isNull() || !formatter_)
        return false;
    return formatter_->getObjectValue(value, text, errorDescription);
}

std::optional<QString> RVFormatterWrapper::editingStringForObjectValue(const kit::Value &value) const
{
    // A wrapper without a formatter answers as it does for an absent value, here and in the two
    // methods below.
    if (value.isNull() || !formatter_)
        return std::nullopt;
    return formatter_->editingStringForObjectValue(value);
}

std::optional<kit::AttributedString> RVFormatterWrapper::attributedStringForObjectValue(
    const kit::Value &value, const kit::TextAttributes &defaultAttributes) const
{
    if (value.isNull() || !formatter_)
        return std::nullopt;
    return formatter_->attributedStringForObjectValue(value, defaultAttributes);
}

std::optional<QString> RVFormatterWrapper::stringForObjectValue(const kit::Value &value) const
{
    if (value.isNull() || !formatter_)
        return std::nullopt;
    return formatter_->stringForObjectValue(value);
}

// --- RVNonEmptyStringFormatter

RVNonEmptyStringFormatter::RVNonEmptyStringFormatter()
    : RVNonEmptyStringFormatter(
          kit::localizedString(QString(), QStringLiteral("This value cannot be empty."), QString()))
{ }

RVNonEmptyStringFormatter::RVNonEmptyStringFormatter(const QString &errorMessage) : errorMessage_(errorMessage) { }

std::unique_ptr<kit::Formatter> RVNonEmptyStringFormatter::clone() const
{
    return std::make_unique<RVNonEmptyStringFormatter>(*this);
}

bool RVNonEmptyStringFormatter::getObjectValue(kit::Value *value, const QString &text, QString *errorDescription) const
{
    if (!text.isEmpty()) {
        if (value)
            *value = kit::Value(text);
        return true;
    }
    // The value is cleared on refusal too, so a caller that ignores the result does not go on with
    // an old one.
    if (value)
        *value = kit::Value();
    if (errorDescription)
        *errorDescription = errorMessage_;
    return false;
}

std::optional<kit::AttributedString> RVNonEmptyStringFormatter::attributedStringForObjectValue(
    const kit::Value &value, const kit::TextAttributes &defaultAttributes) const
{
    // Built on stringForObjectValue, so the plain and the attributed form agree on the text and on
    // when there is none.
    const auto text = stringForObjectValue(value);
    if (!text)
        return std::nullopt;
    return kit::AttributedString(*text, defaultAttributes);
}

std::optional<QString> RVNonEmptyStringFormatter::stringForObjectValue(const kit::Value &value) const
{
    // A null value gives no string at all, which a caller can tell apart from an empty one.
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}
