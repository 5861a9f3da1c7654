#pragma once

// A shadow the kit's plots cast: offset (y growing upwards), blur and colour. A
// new shadow has no colour and casts nothing.

#include "kit/Object.h"
#include "kit/Value.h"

#include <QColor>
#include <QSizeF>

namespace kit {
class GraphicsContext;
}

class CMShadow : public kit::Object
{
public:
    CMShadow() = default;

    static kit::Ref<CMShadow> shadowWithColor(const QColor &color, float blur, const QSizeF &offset);

    QColor color() const { return color_; }
    void setColor(const QColor &color) { color_ = color; }
    float blur() const { return blur_; }
    void setBlur(float blur) { blur_ = blur; }
    QSizeF offset() const { return offset_; }
    void setOffset(const QSizeF &offset) { offset_ = offset; }

    bool castsShadow() const { return color_.isValid() && color_.alpha() > 0; }
    // Sets the context's shadow to this offset, blur and colour.
    void setInContext(kit::GraphicsContext &context) const;

    kit::Ref<CMShadow> copy() const;

    // The archive: "color" (#AARRGGBB, left out when none), "offsetWidth",
    // "offsetHeight", "blur".
    kit::Dictionary encode() const;
    static kit::Ref<CMShadow> decode(const kit::Dictionary &archive);

private:
    QSizeF offset_{0.0, 0.0};
    float blur_ = 0.0f;
    QColor color_;
};
