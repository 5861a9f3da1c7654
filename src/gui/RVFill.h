#pragma once

// A fill: one colour, or a gradient drawn at an angle. The base fill draws
// nothing. Fills are shared (held by shared pointer) and never change.

#include "kit/ui/BezierPath.h"
#include "kit/ui/Gradient.h"

#include <QColor>
#include <QRectF>

#include <memory>

namespace kit {
class GraphicsContext;
}

class RVFill
{
public:
    virtual ~RVFill();

    static std::shared_ptr<const RVFill> fillWithColor(const QColor &color);
    static std::shared_ptr<const RVFill> fillWithGradient(const kit::Gradient &gradient, float angle);

    virtual void drawInRect(kit::GraphicsContext &context, const QRectF &rect) const;
    virtual void drawInBezierPath(kit::GraphicsContext &context, const kit::BezierPath &path) const;
};

using RVFillRef = std::shared_ptr<const RVFill>;
