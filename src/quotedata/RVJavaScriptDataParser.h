#pragma once

// RVJavaScriptDataParser — a lenient reader of JavaScript literal text (JSON and the looser answers of
// quote services). It never fails on a character it does not expect and yields every scalar as a
// string: quoted strings (a double quote ends them; there are no escape sequences) and bare tokens
// (letters, digits, bytes of multi-byte characters, and ".", "-" and "+", so that -2, 1.5 and 1e3
// are one scalar each). "[" and "{" open arrays and dictionaries; "," and ":" only end a bare token;
// "}" and "]" must close what is open, else the reading fails. At the end of the text only the
// innermost open element is closed; the answer is the outermost element (or the single scalar).
// At most 512 elements may be open at once.

#include "foundation/RVError.h"

#include "kit/Value.h"

#include <QByteArray>
#include <QString>

#include <optional>

class RVJavaScriptDataParser
{
public:
    static constexpr int kMaximumDepth = 512;

    // The root object (array, dictionary or string); nothing, with the error, when the structure is
    // wrong ("Unexpected '}' found.", "Unexpected ']' found.") or nested too deeply.
    std::optional<kit::Value> objectFromString(const QString &text, RVError *error) const;
    std::optional<kit::Value> objectFromData(const QByteArray &utf8, RVError *error) const;
};
