#pragma once

// The image of a shadow: the alpha mask of what casts it, blurred and tinted.

#include <QColor>
#include <QImage>
#include <QPoint>

namespace kit::detail {

// The margin (in pixels) a shadow of `blur` device units reaches beyond its
// caster on every side.
int shadowMargin(double blur);

// `caster` (premultiplied ARGB) as a shadow of `color`. The shadow reaches
// shadowMargin(blur) beyond the caster on every side; the image returned holds the
// part of it that can be other than transparent, its top-left corner at `*origin` in
// the caster's pixels (never above or left of -shadowMargin). A caster with nothing in
// it, or a transparent colour, gives a null image.
QImage shadowImage(const QImage &caster, double blur, const QColor &color, QPoint *origin);

} // namespace kit::detail
