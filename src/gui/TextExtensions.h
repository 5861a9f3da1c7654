#pragma once

// Measuring text at a fixed width: the text laid out in a container of that width
// and unbounded height with no line-fragment padding; the answer is the used
// rectangle's size (the longest line's width, the total height of the lines).

#include "kit/ui/TextLayout.h"

#include <QFont>
#include <QSizeF>
#include <QString>

// The text with the attributes over its whole length.
QSizeF sizeWithWidth(const QString &text, double width, const kit::TextAttributes &attributes);
// The text with only the font set (default colour and paragraph style).
QSizeF sizeWithWidth(const QString &text, double width, const QFont &font);
// The attributed text as it is.
QSizeF sizeWithWidth(const kit::AttributedString &text, double width);
