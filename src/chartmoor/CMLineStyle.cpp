/*
 * Holds stroke settings and turns them into drawing state or an archive. Cap, join and dash count
 * are kept as given and interpreted only in strokeStyle, which applyToContext uses to set up a
 * context. encode and decode carry the same settings through a dictionary, and copy duplicates
 * them. A setting added to the class has to be added to copy, encode and decode as well, or it is
 * silently lost there.
 */
#include "CMLineStyle.h"

#include "kit/ui/GraphicsContext.h"

#include <algorithm>

namespace {

// Any number other than 1 or 2 strokes as butt. The setter and the archive do not check it, so an
// unknown value is kept as it is and settles here.
kit::LineCap capFor(int cap)
{
    switch (cap) {
    case 1:
        return kit::LineCap::Round;
    case 2:
        return kit::LineCap::Square;
    default:
        return kit::LineCap::Butt;
    }
}

kit::LineJoin joinFor(int join)
{
    switch (join) {
    case 1:
        return kit::LineJoin::Round;
    case 2:
        return kit::LineJoin::Bevel;
    default:
        return kit::LineJoin::Miter;
    }
}

// The name includes alpha, so translucency survives archiving: opaque red becomes #ffff0000. An
// invalid colour, which stands for none, gets no name.
QString colorName(const QColor &color) { return color.isValid() ? color.name(QColor::HexArgb) : QString(); }

QColor colorFromName(const kit::Value &value)
{
    // A value that is not a string or does not parse gives an invalid colour, so such a style
    // strokes nothing; it does not fall back to the black of a new style.
    if (!value.isString())
        return QColor();
    const QColor color = QColor::fromString(value.toString());
    return color.isValid() ? color : QColor();
}

} // namespace

CMLineStyle::CMLineStyle() : color_(QColor::fromRgbF(0, 0, 0, 1)) { }

kit::Ref<CMLineStyle> CMLineStyle::lineStyle() { return kit::make<CMLineStyle>(); }

kit::Ref<CMLineStyle> CMLineStyle::lineStyleWithColor(const QColor &color, float lineWidth)
{
    kit::Ref<CMLineStyle> style = lineStyle();
    style->setColor(color);
    style->setLineWidth(lineWidth);
    return style;
}

kit::Ref<CMLineStyle> CMLineStyle::lineStyleWithLineStyle(const CMLineStyle &style) { return style.copy(); }

kit::StrokeStyle CMLineStyle::strokeStyle() const
{
    kit::StrokeStyle stroke;
    stroke.width = lineWidth_;
    stroke.cap = capFor(lineCap_);
    stroke.join = joinFor(lineJoin_);
    stroke.miterLimit = miterLimit_;
    stroke.dash.phase = lineDash_.phase;
    // The count is a plain public field and can exceed the 20 lengths there are; a count of 25
    // reads 20 and never runs past the array.
    const unsigned count = std::min<unsigned>(lineDash_.count, unsigned(lineDash_.lengths.size()));
    for (unsigned i = 0; i < count; ++i)
        stroke.dash.lengths.append(lineDash_.lengths[i]);
    return stroke;
}

void CMLineStyle::applyToContext(kit::GraphicsContext &context) const
{
    // Each of these settings is written even at its default, an empty dash included, so a pattern
    // left by an earlier style does not carry over to this one.
    const kit::StrokeStyle stroke = strokeStyle();
    context.setLineCap(stroke.cap);
    context.setLineJoin(stroke.join);
    context.setMiterLimit(stroke.miterLimit);
    context.setLineWidth(stroke.width);
    // The pattern phase matters only for pattern colours, which QColor has not.
    context.setStrokeColor(color_.isValid() ? color_ : QColor(Qt::transparent));
    context.setLineDash(stroke.dash.phase, stroke.dash.lengths);
}

kit::Ref<CMLineStyle> CMLineStyle::copy() const
{
    kit::Ref<CMLineStyle> style = kit::make<CMLineStyle>();
    style->color_ = color_;
    style->lineCap_ = lineCap_;
    style->lineJoin_ = lineJoin_;
    style->miterLimit_ = miterLimit_;
    style->lineWidth_ = lineWidth_;
    style->patternPhase_ = patternPhase_;
    // The dash holds its lengths in an array of its own, so later changes to either style leave
    // the other alone.
    style->lineDash_ = lineDash_;
    return style;
}

kit::Dictionary CMLineStyle::encode() const
{
    kit::Dictionary archive;
    archive.insert(QStringLiteral("color"), colorName(color_));
    archive.insert(QStringLiteral("lineCap"), lineCap_);
    archive.insert(QStringLiteral("lineJoin"), lineJoin_);
    archive.insert(QStringLiteral("miterLimit"), double(miterLimit_));
    archive.insert(QStringLiteral("lineWidth"), double(lineWidth_));
    archive.insert(QStringLiteral("patternPhaseWidth"), patternPhase_.width());
    archive.insert(QStringLiteral("patternPhaseHeight"), patternPhase_.height());
    archive.insert(QStringLiteral("lineDashPhase"), double(lineDash_.phase));
    // Only the lengths in use are archived. With lengths 4, 2, 7 and count 2, the entries are
    // lineDashLength0 = 4 and lineDashLength1 = 2; after decoding, the third length is 0, so the
    // two dashes stroke alike but compare unequal.
    const unsigned count = std::min<unsigned>(lineDash_.count, unsigned(lineDash_.lengths.size()));
    archive.insert(QStringLiteral("lineDashCount"), int(count));
    for (unsigned i = 0; i < count; ++i)
        archive.insert(QStringLiteral("lineDashLength%1").arg(i), double(lineDash_.lengths[i]));
    return archive;
}

kit::Ref<CMLineStyle> CMLineStyle::decode(const kit::Dictionary &archive)
{
    // Starts from a new style and overwrites its settings from the archive. Cap and join need no
    // range check here, as capFor and joinFor accept any number.
    kit::Ref<CMLineStyle> style = kit::make<CMLineStyle>();
    style->color_ = colorFromName(archive.value(QStringLiteral("color")));
    style->lineCap_ = archive.value(QStringLiteral("lineCap")).toInt();
    style->lineJoin_ = archive.value(QStringLiteral("lineJoin")).toInt();
    style->miterLimit_ = float(archive.value(QStringLiteral("miterLimit")).toDouble());
    style->lineWidth_ = float(archive.value(QStringLiteral("lineWidth")).toDouble());
    style->patternPhase_ = QSizeF(archive.value(QStringLiteral("patternPhaseWidth")).toDouble(),
                                  archive.value(QStringLiteral("patternPhaseHeight")).toDouble());
    style->lineDash_.phase = float(archive.value(QStringLiteral("lineDashPhase")).toDouble());
    // An archive never makes more dash lengths than the record holds.
    const int count =
        std::clamp(archive.value(QStringLiteral("lineDashCount")).toInt(), 0, int(style->lineDash_.lengths.size()));
    // After clamping, an archived count of -3 becomes 0, a solid line, and 25 becomes 20; the loop
    // below then stays inside the array. Lengths past the count keep their initial 0.
    style->lineDash_.count = unsigned(count);
    for (int i = 0; i < count; ++i)
        style->lineDash_.lengths[size_t(i)] =
            float(archive.value(QStringLiteral("lineDashLength%1").arg(i)).toDouble());
    return style;
}
