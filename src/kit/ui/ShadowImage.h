#pragma once

// The image of a shadow: the alpha mask of what casts it, blurred and tinted.

#include <QColor>
#include <QImage>

namespace kit::detail {

// The margin (in pixels) a shadow of `blur` device units reaches beyond its
// caster on every side.
int shadowMargin(double blur);

// `caster` (premultiplied ARGB) as a shadow of `color`: the image grows by
// shadowMargin(blur) on every side.
QImage shadowImage(const QImage &caster, double blur, const QColor &color);

} // namespace kit::detail
