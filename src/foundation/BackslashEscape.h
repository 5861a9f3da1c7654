#pragma once

#include <QString>

// The text with backslash escapes added, byte by byte on its UTF-8 form: carriage return becomes
// "\r", line feed "\n", tab "\t", a double quote "\"" and a backslash "\\"; every other byte is kept.
QString stringByAddingBackslashEscapes(const QString &text);
