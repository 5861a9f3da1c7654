#pragma once

// Plain value types of the drawing layer: line styles, shadows, blend modes and
// the platform's compositing operations.

#include <QColor>
#include <QSizeF>
#include <QVector>

namespace kit {

enum class LineCap { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin { Miter = 0, Round = 1, Bevel = 2 };
enum class FillRule { Winding = 0, EvenOdd = 1 };

// How drawPath paints the current path.
enum class PathDrawingMode { Fill = 0, EOFill = 1, Stroke = 2, FillStroke = 3, EOFillStroke = 4 };

// The miter limit a fresh graphics state starts with.
inline constexpr double kDefaultMiterLimit = 10.0;

// A dash pattern: lengths in user-space units, alternately painted and left out,
// starting `phase` units into the pattern. No lengths (or only zeros) is a solid line.
struct LineDash
{
    double phase = 0.0;
    QVector<double> lengths;

    bool isSolid() const;
    bool operator==(const LineDash &) const = default;
};

// How a path is stroked: width in user-space units, caps, joins, the miter
// limit (the longest miter allowed, as a multiple of the line width, before a
// join is bevelled) and the dash pattern.
struct StrokeStyle
{
    double width = 1.0;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    double miterLimit = kDefaultMiterLimit;
    LineDash dash;

    bool operator==(const StrokeStyle &) const = default;
};

// A shadow: offset in the base space with y growing upwards whatever the user
// space (so (2, -2) falls down and to the right), blur radius in base units and
// colour. A shadow without a valid colour, or with a transparent one, casts
// nothing.
struct Shadow
{
    QSizeF offset;
    double blur = 0.0;
    QColor color;

    // The colour a shadow gets when none is given: black at one third.
    static QColor defaultColor() { return QColor::fromRgbF(0, 0, 0, 1.0 / 3.0); }

    bool castsShadow() const { return color.isValid() && color.alpha() > 0; }
    bool operator==(const Shadow &) const = default;
};

// Blend modes of the drawing context (the ones the raster engine can do).
enum class BlendMode {
    Normal,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    SoftLight,
    HardLight,
    Difference,
    Exclusion,
    Clear,
    Copy,
    SourceIn,
    SourceOut,
    SourceAtop,
    DestinationOver,
    DestinationIn,
    DestinationOut,
    DestinationAtop,
    Xor,
    PlusLighter,
};

// The platform's compositing operations, with the platform's numbers (11,
// "plus darker", has no counterpart in the raster engine and is left out).
enum class CompositingOperation {
    Clear = 0,
    Copy = 1,
    SourceOver = 2,
    SourceIn = 3,
    SourceOut = 4,
    SourceAtop = 5,
    DestinationOver = 6,
    DestinationIn = 7,
    DestinationOut = 8,
    DestinationAtop = 9,
    Xor = 10,
    Highlight = 12, // the platform draws it as source-over
    PlusLighter = 13,
};

BlendMode blendModeForOperation(CompositingOperation operation);

} // namespace kit
