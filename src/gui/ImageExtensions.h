#pragma once

#include "kit/ui/GraphicsTypes.h"

#include <QColor>
#include <QImage>

// A new image of the same size: the image drawn at the origin, then the whole
// image filled with the colour using the operation.
QImage tintedImageWithColor(const QImage &image, const QColor &color, kit::CompositingOperation operation);
// With source-atop: only the image's opaque parts take the colour.
QImage tintedImageWithColor(const QImage &image, const QColor &color);
// Tinted with the disabled-control text colour.
QImage dimmedImage(const QImage &image);
