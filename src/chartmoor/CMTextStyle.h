#pragma once

// The font and colour of the kit's text. A new style has neither: text drawn
// with it takes the default text font in black; a font without a colour draws
// in black.

#include "kit/Object.h"
#include "kit/Value.h"

#include <QColor>
#include <QFont>

#include <optional>

namespace kit {
struct TextAttributes;
}

class CMTextStyle : public kit::Object
{
public:
    CMTextStyle() = default;

    static kit::Ref<CMTextStyle> textStyle();
    static kit::Ref<CMTextStyle> textStyleWithFont(const QFont &font, const QColor &color);

    const std::optional<QFont> &font() const { return font_; }
    void setFont(const std::optional<QFont> &font) { font_ = font; }
    // An invalid colour stands for none.
    QColor color() const { return color_; }
    void setColor(const QColor &color) { color_ = color; }

    // The size the kit reads a font by: its pixel size (the Parts' points), else
    // its point size.
    static double pointSizeOfFont(const QFont &font);

    // The attributes text is drawn with (defaults filled in).
    kit::TextAttributes attributes() const;

    kit::Ref<CMTextStyle> copy() const;

    // The archive: "color" (#AARRGGBB) and "font" (the font's description), each
    // left out when absent.
    kit::Dictionary encode() const;
    static kit::Ref<CMTextStyle> decode(const kit::Dictionary &archive);

private:
    std::optional<QFont> font_;
    QColor color_;
};
