/*
 * Derives a paler, more transparent colour by shifting its HSV components; an invalid colour comes
 * back unchanged.
 */
#include "ColorExtensions.h"

#include <algorithm>

QColor dimmedColor(const QColor &color)
{
    if (!color.isValid())
        return color;
    float hue = 0, saturation = 0, brightness = 0, alpha = 0;
    color.toRgb().getHsvF(&hue, &saturation, &brightness, &alpha);
    // Clamped because saturation 0.1 would otherwise become -0.1.
    const float s = std::clamp(saturation - 0.2f, 0.0f, 1.0f);
    const float b = std::clamp(brightness + 0.1f, 0.0f, 1.0f);
    const float a = std::clamp(alpha - 0.2f, 0.0f, 1.0f);
    return QColor::fromHsvF(hue, s, b, a).toRgb();
}
