/*
 * Each overload ends in kit::textSize, so all measure alike; the font overload first puts its font
 * into otherwise default attributes.
 */
#include "TextExtensions.h"

QSizeF sizeWithWidth(const QString &text, double width, const kit::TextAttributes &attributes)
{
    return kit::textSize(text, width, attributes);
}

QSizeF sizeWithWidth(const QString &text, double width, const QFont &font)
{
    kit::TextAttributes attributes;
    attributes.setFont(font);
    return kit::textSize(text, width, attributes);
}

QSizeF sizeWithWidth(const kit::AttributedString &text, double width) { return kit::textSize(text, width); }
