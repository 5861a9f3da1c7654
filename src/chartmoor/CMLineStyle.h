#pragma once

// How the plotting kit strokes a line: colour, caps, joins, miter limit, width,
// pattern phase and dash. A new style strokes opaque black, 1 unit wide, butt
// caps, miter joins with miter limit 1, solid. Styles are shared by reference;
// components keep the ones they are given.

#include "kit/Object.h"
#include "kit/Value.h"
#include "kit/ui/GraphicsTypes.h"

#include <QColor>
#include <QSizeF>

#include <array>

namespace kit {
class GraphicsContext;
}

// A dash pattern: the first `count` of `lengths`, starting `phase` into the
// pattern. Count 0 is a solid line.
struct CMLineDash
{
    float phase = 0.0f;
    std::array<float, 20> lengths{};
    unsigned count = 0;

    bool operator==(const CMLineDash &) const = default;
};

inline constexpr CMLineDash CMLineDashNoPattern{};

class CMLineStyle : public kit::Object
{
public:
    CMLineStyle();

    static kit::Ref<CMLineStyle> lineStyle();
    static kit::Ref<CMLineStyle> lineStyleWithColor(const QColor &color, float lineWidth);
    static kit::Ref<CMLineStyle> lineStyleWithLineStyle(const CMLineStyle &style);

    // An invalid colour stands for none: nothing is stroked with it.
    QColor color() const { return color_; }
    void setColor(const QColor &color) { color_ = color; }
    int lineCap() const { return lineCap_; }
    void setLineCap(int cap) { lineCap_ = cap; }
    int lineJoin() const { return lineJoin_; }
    void setLineJoin(int join) { lineJoin_ = join; }
    float miterLimit() const { return miterLimit_; }
    void setMiterLimit(float limit) { miterLimit_ = limit; }
    float lineWidth() const { return lineWidth_; }
    void setLineWidth(float width) { lineWidth_ = width; }
    QSizeF patternPhase() const { return patternPhase_; }
    void setPatternPhase(const QSizeF &phase) { patternPhase_ = phase; }
    const CMLineDash &lineDash() const { return lineDash_; }
    void setLineDash(const CMLineDash &dash) { lineDash_ = dash; }

    // Sets cap, join, miter limit, width, stroke colour and dash on the context;
    // the settings stay there.
    void applyToContext(kit::GraphicsContext &context) const;
    // The stroke style these settings make.
    kit::StrokeStyle strokeStyle() const;

    // A new line style with every setting copied.
    kit::Ref<CMLineStyle> copy() const;

    // The archive: "color" (the colour's name #AARRGGBB), "lineCap", "lineJoin",
    // "miterLimit", "lineWidth", "patternPhaseWidth", "patternPhaseHeight",
    // "lineDashPhase", "lineDashCount", "lineDashLength<i>".
    kit::Dictionary encode() const;
    static kit::Ref<CMLineStyle> decode(const kit::Dictionary &archive);

private:
    QColor color_;
    int lineCap_ = 0;
    int lineJoin_ = 0;
    float miterLimit_ = 1.0f;
    float lineWidth_ = 1.0f;
    QSizeF patternPhase_{0.0, 0.0};
    CMLineDash lineDash_;
};
