/*
 * Tints images by painting them into a fresh transparent bitmap and filling over them with a
 * chosen compositing operation.
 */
#include "ImageExtensions.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

#include <QPainter>

QImage tintedImageWithColor(const QImage &image, const QColor &color, kit::CompositingOperation operation)
{
    if (image.isNull())
        return QImage();
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so that the painter works in device-independent units: a 64x64 image at
    // ratio 2 is drawn and filled as 32x32.
    result.setDevicePixelRatio(image.devicePixelRatio());
    result.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is returned.
        QPainter painter(&result);
        const QSizeF size = image.deviceIndependentSize();
        kit::GraphicsContext context(&painter, size, true);
        const QRectF all(QPointF(), size);
        context.drawImage(all, image);
        context.setBlendMode(kit::blendModeForOperation(operation));
        context.setFillColor(color);
        context.fillRect(all);
    }
    return result;
}

QImage tintedImageWithColor(const QImage &image, const QColor &color)
{
    return tintedImageWithColor(image, color, kit::CompositingOperation::SourceAtop);
}

QImage dimmedImage(const QImage &image)
{
    return tintedImageWithColor(image, kit::systemColor(kit::SystemColor::DisabledControlText));
}
