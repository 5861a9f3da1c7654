#pragma once

#include "Value.h"

#include <QString>

#include <memory>
#include <optional>

namespace kit {

class AttributedString; // AttributedString.h
struct TextAttributes;

// Turns values into text and text into values, for fields, table cells, exports and readers.
//
// A null QString argument stands for no text at all, as distinct from an empty text; an absent
// result (nothing) stands for no text to show.
class Formatter
{
public:
    virtual ~Formatter();

    // A formatter with the same settings that shares nothing with this one.
    virtual std::unique_ptr<Formatter> clone() const = 0;

    // The text for a value, or nothing when the formatter cannot show it.
    virtual std::optional<QString> stringForObjectValue(const Value &value) const = 0;
    // The text to edit a value with; stringForObjectValue unless a formatter says otherwise.
    virtual std::optional<QString> editingStringForObjectValue(const Value &value) const;
    // Styled text; nothing unless a formatter makes its own.
    virtual std::optional<AttributedString> attributedStringForObjectValue(
        const Value &value, const TextAttributes &defaultAttributes) const;
    // Reads a value from the whole text. On failure answers false and, when asked, says why.
    virtual bool getObjectValue(Value *value, const QString &text, QString *errorDescription) const = 0;

protected:
    Formatter() = default;
    Formatter(const Formatter &) = default;
    Formatter &operator=(const Formatter &) = default;
};

// The description formatters give of a text they cannot read.
QString invalidValueDescription(const QString &text);

} // namespace kit
