/*
 * Fallbacks that concrete formatters inherit: the editing text is whatever the virtual display
 * conversion answers, so overriding that changes both, and no styled text is offered.
 */
#include "Formatter.h"

#include "AttributedString.h"

namespace kit {

Formatter::~Formatter() = default;

std::optional<QString> Formatter::editingStringForObjectValue(const Value &value) const
{
    return stringForObjectValue(value);
}

std::optional<AttributedString> Formatter::attributedStringForObjectValue(const Value &, const TextAttributes &) const
{
    return std::nullopt;
}

QString invalidValueDescription(const QString &text)
{
    return QStringLiteral("The value \u201c%1\u201d is invalid.").arg(text);
}

} // namespace kit
