#pragma once

// An image as a kit::Object, so that images travel in kit::Values (value transformers, bindings of
// image views). imageNamed finds an image resource of the main bundle by name (PNG or SVG) and keeps
// it for later calls; a name without a resource answers null.

#include "kit/Object.h"

#include <QImage>
#include <QString>

namespace kit {

class ImageObject final : public Object
{
    KIT_OBJECT(ImageObject)
public:
    ImageObject(QImage image, QString name) : image_(std::move(image)), name_(std::move(name)) { }

    const QImage &image() const { return image_; }
    const QString &name() const { return name_; }
    QSize size() const { return image_.size(); }

    // Main thread only.
    static Ref<ImageObject> imageNamed(const QString &name);

private:
    QImage image_;
    QString name_;
};

} // namespace kit
