// Styles, fills and the drawing helpers: pixel alignment, gradients along an
// angle, text placement, path hit testing, line-style defaults and archives.

#include "ChartmoorTestSupport.h"

#include "chartmoor/CMDrawingUtilities.h"
#include "chartmoor/CMTypes.h"
#include "chartmoor/CMFill.h"
#include "chartmoor/CMLineStyle.h"
#include "chartmoor/CMShadow.h"
#include "chartmoor/CMTextStyle.h"
#include "chartmoor/StringDrawing.h"

#include "kit/ui/Fonts.h"

#include <gtest/gtest.h>

namespace {

using Kind = kit::GraphicsRecord::Kind;

TEST(DrawingUtilities, PixelAlignment)
{
    // In a context whose user space is the device space.
    kit::GraphicsRecorder recorder;
    kit::GraphicsContext identity(&recorder, QSizeF(100, 100), true);
    // Origins are rounded and moved by half a pixel, 10.2 to 10.5 and 10.7 to 11.5, while sizes
    // are only rounded, 20.4 to 20 and 5.5 to 6.
    EXPECT_EQ(CMAlignRectToDeviceSpace(identity, QRectF(10.2, 10.7, 20.4, 5.5)), QRectF(10.5, 11.5, 20, 6));
    EXPECT_EQ(CMAlignPointToDeviceSpace(identity, QPointF(10.2, 10.7)), QPointF(10.5, 11.5));
    // Halves round away from zero: -2.5 becomes -3 and then -2.5 again, 3.5 becomes 4 and then
    // 4.5. Rounding halves upwards would give -1.5 for x.
    EXPECT_EQ(CMAlignPointToDeviceSpace(identity, QPointF(-2.5, 3.5)), QPointF(-2.5, 4.5));

    // At twice the pixel density the points land on the centres of the smaller pixels.
    cmtest::Recording doubled(QSizeF(100, 100), 2.0);
    const QPointF p = CMAlignPointToDeviceSpace(doubled.context, QPointF(10.2, 10.7));
    // x is 20.4 device pixels, rounded to 20, centred at 20.5 and halved to 10.25. y is flipped
    // first: 100 - 10.7 = 89.3 gives 178.6 pixels, then 179 and 179.5, which is 89.75 from the top
    // and 10.25 from the bottom.
    EXPECT_EQ(p, QPointF(10.25, 10.25));
    const QRectF r = CMAlignRectToDeviceSpace(doubled.context, QRectF(10.2, 10.7, 20.4, 5.5));
    // Sizes snap to half units here: 40.8 pixels round to 41, which is 20.5 units, and 11 pixels
    // stay 5.5 units.
    EXPECT_EQ(r.width(), 20.5);
    EXPECT_EQ(r.height(), 5.5);

    // Values that are not finite pass through untouched rather than becoming pixels.
    EXPECT_FALSE(CMPointIsFinite(CMAlignPointToDeviceSpace(identity, QPointF(cmtest::kNaN, 1))));
}

TEST(DrawingUtilities, GradientsAlongAnAngle)
{
    struct Case
    {
        double angle;
        QRectF rect;
        QPointF start, end; // y-up user space
    };
    // Angles turn counter-clockwise from the x axis, so 90 runs upwards. 0 follows the bottom edge
    // while 180 runs at mid-height; an axial gradient varies only along its axis, so that offset
    // does not change the colours painted.
    const Case cases[] = {
        {0, {10, 20, 100, 50}, {10, 20}, {110, 20}},
        {90, {10, 20, 100, 50}, {10, 20}, {10, 70}},
        {45, {0, 0, 100, 100}, {0, 0}, {100, 100}},
        {180, {0, 0, 100, 50}, {100, 25}, {0, 25}},
    };
    for (const Case &c : cases) {
        cmtest::Recording rec(QSizeF(200, 200));
        auto fill =
            CMAxialGradientFill::axialGradientFillWithGradient(kit::Gradient(Qt::red, Qt::blue), float(c.angle));
        fill->fillRect(c.rect, rec.context);
        const auto gradients = rec.ofKind(Kind::Gradient);
        // The assertion guards the indexing below; the angle in the message tells which case
        // failed.
        ASSERT_EQ(gradients.size(), 1u) << c.angle;
        EXPECT_NEAR(rec.user(gradients[0].start).x(), c.start.x(), 1e-9) << c.angle;
        EXPECT_NEAR(rec.user(gradients[0].start).y(), c.start.y(), 1e-9) << c.angle;
        EXPECT_NEAR(rec.user(gradients[0].end).x(), c.end.x(), 1e-9) << c.angle;
        EXPECT_NEAR(rec.user(gradients[0].end).y(), c.end.y(), 1e-9) << c.angle;
        EXPECT_EQ(gradients[0].gradient.colorAt(0), QColor(Qt::red));
        // Depth 0 means that every graphics state the fill saved was restored as well.
        EXPECT_EQ(rec.context.gStateDepth(), 0);
    }

    // The two-colour factory: a plain gradient fill draws nothing; an axial one
    // runs from the left edge to the right edge.
    cmtest::Recording rec(QSizeF(200, 200));
    kit::Ref<CMGradientFill> plain = CMGradientFill::gradientFillWithStartColor(Qt::red, Qt::blue);
    // The factory called on the base class makes a fill without a direction, which is why the call
    // below has nothing to record.
    EXPECT_EQ(dynamic_cast<CMAxialGradientFill *>(plain.get()), nullptr);
    plain->fillRect(QRectF(0, 0, 50, 50), rec.context);
    EXPECT_TRUE(rec.recorder.records.empty());
    kit::Ref<CMAxialGradientFill> axial = CMAxialGradientFill::gradientFillWithStartColor(Qt::red, Qt::blue);
    EXPECT_EQ(axial->angle(), 0.0f);
    axial->fillRect(QRectF(0, 0, 50, 50), rec.context);
    ASSERT_EQ(rec.ofKind(Kind::Gradient).size(), 1u);
    EXPECT_EQ(rec.user(rec.ofKind(Kind::Gradient)[0].start), QPointF(0, 0));
    EXPECT_EQ(rec.user(rec.ofKind(Kind::Gradient)[0].end), QPointF(50, 0));

    // Filling a path spans the path's bounding box and ends the path.
    rec.recorder.clear();
    rec.context.beginPath();
    rec.context.addEllipseInRect(QRectF(20, 40, 60, 30));
    // The same fill object is reused, so the new angle has to take effect at the next fill. At 90
    // degrees the ellipse's box, 30 high from y 40, gives an axis from 40 to 70.
    axial->setAngle(90);
    axial->fillPathInContext(rec.context);
    ASSERT_EQ(rec.ofKind(Kind::Gradient).size(), 1u);
    EXPECT_NEAR(rec.user(rec.ofKind(Kind::Gradient)[0].start).y(), 40, 1e-6);
    EXPECT_NEAR(rec.user(rec.ofKind(Kind::Gradient)[0].end).y(), 70, 1e-6);
    EXPECT_TRUE(rec.context.isPathEmpty());
}

TEST(DrawingUtilities, TextAlignmentLimits)
{
    const kit::Ref<CMTextStyle> style = CMTextStyle::textStyleWithFont(kit::systemFont(10), Qt::black);
    const QString text = QStringLiteral("123456.78");
    const QSizeF size = CMStringSizeWithStyle(text, style.get());
    // The clamping cases need a text wide enough to cross their limits: right-aligned at x 10 it
    // must be wider than 10 to pass 0, and centred at 55 it must be wider than 10 to pass the
    // rectangle's left edge at 50.
    ASSERT_GT(size.width(), 20);
    const QRectF rect(50, 0, 100, 20);
    struct Case
    {
        QPointF point;
        unsigned h, v;
        QPointF origin;
    };
    // For h, 0 starts at the point, 1 ends there and 2 centres on it. For v, 0 hangs the text
    // below the point, 1 stands it on the point and 2 lowers it by half of the font's 10, from y
    // 10 to 5.
    const Case cases[] = {
        {{60, 10}, 0, 1, {60, 10}},
        {{60, 10}, 0, 0, {60, 10 - size.height()}},
        {{60, 10}, 0, 2, {60, 5}}, // half the point size, not half the height
        {{200, 10}, 1, 1, {200 - size.width(), 10}},
        // Right-aligned text never starts below x = 0, whatever the rectangle.
        {{10, 10}, 1, 1, {0, 10}},
        {{100, 10}, 2, 1, {100 - size.width() / 2, 10}},
        // Centred text never starts left of the rectangle.
        {{55, 10}, 2, 1, {50, 10}},
        // Other values: left and above.
        {{60, 10}, 7, 9, {60, 10}},
    };
    for (const Case &c : cases) {
        // The origin is the lower-left corner of the text in y-up space, so moving the text down
        // subtracts from y.
        const QPointF origin = CMStringOrigin(text, c.point, rect, c.h, c.v, style.get());
        EXPECT_NEAR(origin.x(), c.origin.x(), 1e-9) << c.h << "/" << c.v;
        EXPECT_NEAR(origin.y(), c.origin.y(), 1e-9) << c.h << "/" << c.v;
    }

    // Drawn at the snapped origin, the lower-left corner of the text's box.
    cmtest::Recording rec(QSizeF(300, 100));
    // Right alignment at x 10.2 is clamped to 0 and then snapped to 0.5. For y, 100 - 10.2 = 89.8
    // rounds to 90, is centred at 90.5 and flips back to 9.5.
    CMDrawString(rec.context, text, QPointF(10.2, 10.2), rect, 1, 1, style.get());
    const auto drawn = rec.ofKind(Kind::Text);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].text, text);
    EXPECT_EQ(drawn[0].font.pixelSize(), 10);
    EXPECT_NEAR(rec.user(drawn[0].bounds).left(), 0.5, 1e-9);
    EXPECT_NEAR(rec.user(drawn[0].bounds).top(), 9.5, 1e-9);

    // No style, or a font without a colour: black in a font of its own.
    rec.recorder.clear();
    CMDrawString(rec.context, text, QPointF(10, 10), nullptr);
    // An invalid QColor stands for the missing colour; the drawing has to replace it rather than
    // pass it on.
    CMDrawString(rec.context, text, QPointF(10, 10),
                 CMTextStyle::textStyleWithFont(kit::systemFont(12), QColor()).get());
    ASSERT_EQ(rec.ofKind(Kind::Text).size(), 2u);
    EXPECT_EQ(rec.ofKind(Kind::Text)[0].color, QColor(Qt::black));
    EXPECT_EQ(rec.ofKind(Kind::Text)[1].color, QColor(Qt::black));
}

TEST(DrawingUtilities, PathHitTest)
{
    // A flat line has a bounding box of zero height, and QRectF::intersects is false for such a
    // rectangle, so a test by bounding boxes alone would miss it.
    QPainterPath flat;
    flat.moveTo(0, 50);
    flat.lineTo(100, 50);
    QPainterPath slanted;
    slanted.moveTo(0, 0);
    slanted.lineTo(100, 100);
    struct Case
    {
        const char *name;
        // A reference, so the paths above have to outlive the table.
        const QPainterPath &path;
        QRectF rect;
        float width;
        bool hit;
    };
    // The line reaches half its width to each side. Width 3 around y 50 covers 48.5 to 51.5: a
    // rectangle starting at 51.4 is hit, one starting at 52 is not, and one ending at 48 is not.
    // Width 8 reaches 54 and hits the rectangle at 52. Raising 0.5 to 3 keeps thin lines easy to
    // pick.
    const Case cases[] = {
        {"on a flat line", flat, {40, 49, 2, 2}, 3, true},
        {"just above a flat line", flat, {40, 51.4, 2, 2}, 3, true},
        {"near a flat line", flat, {40, 52, 2, 2}, 3, false},
        {"below a flat line", flat, {40, 46, 2, 2}, 3, false},
        {"near a wide flat line", flat, {40, 52, 2, 2}, 8, true},
        {"narrow widths count as 3", flat, {40, 51.4, 2, 2}, 0.5, true},
        {"past the end", flat, {102, 49, 2, 2}, 3, false},
        {"on a slanted line", slanted, {30, 29, 2, 2}, 3, true},
        {"off a slanted line", slanted, {30, 40, 2, 2}, 3, false},
        {"inside the bounding box of a slanted line", slanted, {80, 10, 2, 2}, 3, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CMPathIntersectsRect(c.path, c.rect, c.width), c.hit) << c.name;
    // An empty path has nothing to hit, and a rectangle with a NaN coordinate must answer false
    // instead of matching by accident.
    EXPECT_FALSE(CMPathIntersectsRect(QPainterPath(), QRectF(0, 0, 10, 10), 3));
    EXPECT_FALSE(CMPathIntersectsRect(flat, QRectF(cmtest::kNaN, 0, 10, 10), 3));
}

TEST(LineStyles, DefaultsApplyAndStroke)
{
    kit::Ref<CMLineStyle> style = CMLineStyle::lineStyle();
    EXPECT_EQ(style->color(), QColor::fromRgbF(0, 0, 0, 1));
    EXPECT_EQ(style->lineWidth(), 1.0f);
    EXPECT_EQ(style->lineCap(), 0);
    EXPECT_EQ(style->lineJoin(), 0);
    EXPECT_EQ(style->miterLimit(), 1.0f);
    EXPECT_EQ(style->lineDash(), CMLineDashNoPattern);

    QPainterPath path;
    path.moveTo(10, 10);
    path.lineTo(50, 10);
    cmtest::Recording rec(QSizeF(100, 100));
    // The path is passed in rather than taken from the context. The numeric defaults then show up
    // as kit values: cap 0 as Butt, join 0 as Miter, and no dash pattern as a solid stroke.
    CMStrokePathWithLineStyle(rec.context, path, style.get());
    auto strokes = rec.ofKind(Kind::Stroke);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].color, QColor(Qt::black));
    EXPECT_EQ(strokes[0].stroke.width, 1.0);
    EXPECT_EQ(strokes[0].stroke.cap, kit::LineCap::Butt);
    EXPECT_EQ(strokes[0].stroke.join, kit::LineJoin::Miter);
    EXPECT_EQ(strokes[0].stroke.miterLimit, 1.0);
    EXPECT_TRUE(strokes[0].stroke.dash.isSolid());

    // A nil style leaves the context and its path alone.
    rec.recorder.clear();
    rec.context.beginPath();
    rec.context.moveToPoint(QPointF(1, 1));
    rec.context.addLineToPoint(QPointF(2, 2));
    // Copied by value, so the comparison after the call would reveal any change to the context's
    // path.
    const QPainterPath before = rec.context.path();
    CMStrokePathWithLineStyle(rec.context, path, nullptr);
    EXPECT_TRUE(rec.recorder.records.empty());
    EXPECT_EQ(rec.context.path(), before);
    rec.context.beginPath();

    // Dashes: only the used lengths; a copy is a style of its own.
    CMLineDash dash;
    dash.phase = 1;
    dash.lengths[0] = 4;
    dash.lengths[1] = 2;
    // Lies beyond count, so it must not reach the stroke: the result is {4, 2} and not {4, 2, 99}.
    dash.lengths[2] = 99;
    dash.count = 2;
    style->setLineDash(dash);
    style->setLineCap(1);
    EXPECT_EQ(style->strokeStyle().dash.lengths, (QVector<double>{4, 2}));
    kit::Ref<CMLineStyle> copy = CMLineStyle::lineStyleWithLineStyle(*style);
    EXPECT_NE(copy.get(), style.get());
    EXPECT_EQ(copy->lineDash(), dash);
    // Changing the copy shows that the two styles share no state; the original keeps its width of
    // 1.
    copy->setLineWidth(5);
    EXPECT_EQ(style->lineWidth(), 1.0f);
}

TEST(LineStyles, ArchivesRoundTrip)
{
    kit::Ref<CMLineStyle> style = CMLineStyle::lineStyleWithColor(QColor(10, 20, 30, 40), 2.5f);
    CMLineDash dash;
    dash.count = 3;
    dash.lengths = {1, 2, 3};
    dash.phase = 0.5f;
    style->setLineDash(dash);
    style->setLineJoin(2);
    style->setPatternPhase(QSizeF(1, 2));
    const kit::Dictionary archive = style->encode();
    // Pins the archive's key names and their zero-based numbering, where length 2 is the third
    // one. A matching change in both encode and decode would pass the round trip yet no longer
    // read archives with these keys.
    EXPECT_EQ(archive.value(QStringLiteral("lineDashCount")).toInt(), 3);
    EXPECT_EQ(archive.value(QStringLiteral("lineDashLength2")).toDouble(), 3.0);
    kit::Ref<CMLineStyle> back = CMLineStyle::decode(archive);
    EXPECT_EQ(back->color(), style->color());
    // 2.5 and the dash phase 0.5 are exact in binary, so passing through another floating-point
    // type cannot upset the equality.
    EXPECT_EQ(back->lineWidth(), 2.5f);
    EXPECT_EQ(back->lineJoin(), 2);
    EXPECT_EQ(back->lineDash(), dash);
    EXPECT_EQ(back->patternPhase(), QSizeF(1, 2));

    // A damaged archive never makes more dash lengths than there is room for.
    kit::Dictionary damaged = archive;
    // Only the count is changed; it has to be limited to 20 before it is used to index the
    // lengths.
    damaged.insert(QStringLiteral("lineDashCount"), 1000000);
    EXPECT_EQ(CMLineStyle::decode(damaged)->lineDash().count, 20u);

    kit::Ref<CMShadow> shadow = CMShadow::shadowWithColor(QColor(0, 0, 0, 128), 3, QSizeF(2, -2));
    kit::Ref<CMShadow> shadowBack = CMShadow::decode(shadow->encode());
    EXPECT_EQ(shadowBack->color(), shadow->color());
    EXPECT_EQ(shadowBack->blur(), 3.0f);
    EXPECT_EQ(shadowBack->offset(), QSizeF(2, -2));
    EXPECT_FALSE(kit::make<CMShadow>()->castsShadow());

    kit::Ref<CMTextStyle> text = CMTextStyle::textStyleWithFont(kit::systemFont(9), Qt::red);
    kit::Ref<CMTextStyle> textBack = CMTextStyle::decode(text->encode());
    // Stops the test here if the font was lost, since the next line dereferences it. An empty
    // dictionary below decodes to a style without a font rather than failing.
    ASSERT_TRUE(textBack->font());
    EXPECT_EQ(textBack->font()->pixelSize(), 9);
    EXPECT_EQ(textBack->color(), QColor(Qt::red));
    EXPECT_FALSE(CMTextStyle::decode(kit::Dictionary())->font());
}

TEST(Fills, ColorFillsFillRectanglesAndPaths)
{
    cmtest::Recording rec(QSizeF(100, 100));
    auto fill = CMColorFill::colorFillWithColor(QColor(1, 2, 3));
    // A colour unlike the fill's own, so that the check after both fills can tell whether the
    // context's colour was put back.
    rec.context.setFillColor(Qt::green);
    fill->fillRect(QRectF(10, 10, 20, 20), rec.context);
    rec.context.beginPath();
    rec.context.addRect(QRectF(40, 40, 10, 10));
    fill->fillPathInContext(rec.context);
    const auto fills = rec.ofKind(Kind::Fill);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].color, QColor(1, 2, 3));
    // The bounds come back as given, without a half-pixel offset: the fill itself does not snap to
    // pixels.
    EXPECT_EQ(rec.user(fills[0].bounds), QRectF(10, 10, 20, 20));
    EXPECT_EQ(rec.user(fills[1].bounds), QRectF(40, 40, 10, 10));
    // The fill keeps to its own saved state.
    EXPECT_EQ(rec.context.fillColor(), QColor(Qt::green));
    EXPECT_TRUE(rec.context.isPathEmpty());

    // The base fill draws nothing but still ends the path.
    rec.recorder.clear();
    // Needs no beginPath, because the fill before has already emptied the path.
    rec.context.addRect(QRectF(40, 40, 10, 10));
    kit::make<CMFill>()->fillPathInContext(rec.context);
    EXPECT_TRUE(rec.recorder.records.empty());
    EXPECT_TRUE(rec.context.isPathEmpty());
}

} // namespace
