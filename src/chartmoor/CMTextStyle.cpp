/*
 * Holds a font and a colour that may each be unset, and fills in defaults only when text
 * attributes are asked for. Copying and archiving work on the raw fields, so an unset font stays
 * unset instead of being frozen as the default.
 */
#include "CMTextStyle.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/TextLayout.h"

kit::Ref<CMTextStyle> CMTextStyle::textStyle() { return kit::make<CMTextStyle>(); }

kit::Ref<CMTextStyle> CMTextStyle::textStyleWithFont(const QFont &font, const QColor &color)
{
    kit::Ref<CMTextStyle> style = textStyle();
    style->setFont(font);
    style->setColor(color);
    return style;
}

double CMTextStyle::pointSizeOfFont(const QFont &font)
{
    // Qt reports -1 for whichever size the font was not set by, so a font set to 12 pixels gives
    // 12 here.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() > 0 ? font.pointSizeF() : 0.0;
}

kit::TextAttributes CMTextStyle::attributes() const
{
    // A colour without a font is ignored: a red style with no font still yields black.
    return kit::TextAttributes(font_ ? *font_ : kit::defaultTextFont(),
                               font_ && color_.isValid() ? color_ : QColor(Qt::black));
}

kit::Ref<CMTextStyle> CMTextStyle::copy() const
{
    kit::Ref<CMTextStyle> style = textStyle();
    style->font_ = font_;
    style->color_ = color_;
    return style;
}

kit::Dictionary CMTextStyle::encode() const
{
    kit::Dictionary archive;
    if (color_.isValid())
        archive.insert(QStringLiteral("color"), color_.name(QColor::HexArgb));
    if (font_)
        archive.insert(QStringLiteral("font"), font_->toString());
    return archive;
}

kit::Ref<CMTextStyle> CMTextStyle::decode(const kit::Dictionary &archive)
{
    kit::Ref<CMTextStyle> style = textStyle();
    const kit::Value color = archive.value(QStringLiteral("color"));
    if (color.isString())
        style->color_ = QColor::fromString(color.toString());
    const kit::Value font = archive.value(QStringLiteral("font"));
    QFont decoded;
    // A description that QFont cannot parse leaves the style without a font.
    if (font.isString() && decoded.fromString(font.toString()))
        style->font_ = decoded;
    return style;
}
