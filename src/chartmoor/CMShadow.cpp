/*
 * Builds shadows, hands them to a drawing context, and turns them into a dictionary and back. Both
 * copying and decoding go through shadowWithColor, so a field added to the shadow must also pass
 * through there to survive either.
 */
#include "CMShadow.h"

#include "kit/ui/GraphicsContext.h"

kit::Ref<CMShadow> CMShadow::shadowWithColor(const QColor &color, float blur, const QSizeF &offset)
{
    kit::Ref<CMShadow> shadow = kit::make<CMShadow>();
    shadow->color_ = color;
    shadow->blur_ = blur;
    shadow->offset_ = offset;
    return shadow;
}

void CMShadow::setInContext(kit::GraphicsContext &context) const
{
    // An invalid colour switches the context's shadow off.
    context.setShadow(offset_, blur_, color_);
}

kit::Ref<CMShadow> CMShadow::copy() const { return shadowWithColor(color_, blur_, offset_); }

kit::Dictionary CMShadow::encode() const
{
    kit::Dictionary archive;
    // Leaving the key out is how an invalid colour is recorded: decode turns a missing "color"
    // back into an invalid QColor, so a shadow that casts nothing still casts nothing after a
    // round trip.
    if (color_.isValid())
        archive.insert(QStringLiteral("color"), color_.name(QColor::HexArgb));
    archive.insert(QStringLiteral("offsetWidth"), offset_.width());
    archive.insert(QStringLiteral("offsetHeight"), offset_.height());
    archive.insert(QStringLiteral("blur"), double(blur_));
    return archive;
}

kit::Ref<CMShadow> CMShadow::decode(const kit::Dictionary &archive)
{
    const kit::Value color = archive.value(QStringLiteral("color"));
    return shadowWithColor(color.isString() ? QColor::fromString(color.toString()) : QColor(),
                           float(archive.value(QStringLiteral("blur")).toDouble()),
                           QSizeF(archive.value(QStringLiteral("offsetWidth")).toDouble(),
                                  archive.value(QStringLiteral("offsetHeight")).toDouble()));
}
