// The drawing context: spaces and alignment, the state stack, line styles,
// shadows, transparency layers, gradients, paths and images, read back as pixels
// of an offscreen image.

#include "QtWarnings.h"
#include "ImageDifference.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/GraphicsRecorder.h"
#include "kit/ui/ShadowImage.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

using kit::GraphicsContext;

namespace {

// Draws into a fresh image (white unless told) through a context over it.
QImage drawn(int width, int height, bool flipped, const std::function<void(GraphicsContext &)> &draw,
             double ratio = 1.0, QColor background = Qt::white)
{
    // The size is in device pixels while the context gets user units: 20 × 20 at ratio 2 makes a
    // 40 × 40 image. The product is cut to an int.
    QImage image(int(width * ratio), int(height * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    // The context paints through this painter, so the painter is declared first and destroyed
    // last.
    QPainter painter(&image);
    GraphicsContext context(&painter, QSizeF(width, height), flipped);
    draw(context);
    return image;
}

// Takes device pixels counted from the top left, whatever space the drawing used. On an image of
// ratio 2, pixel 20 is therefore user coordinate 10.
QColor at(const QImage &image, int x, int y) { return image.pixelColor(x, y); }

// Compares channel by channel, alpha included, with the tolerance counting as equal. The default
// of 6 steps out of 255 leaves room for rounding in blending and antialiasing.
bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
        std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// The image argument is expanded twice, but the second use sits in the failure message and is
// evaluated only when the check fails. There is no closing semicolon, so a caller can stream more
// text after it.
#define EXPECT_COLOR(image, x, y, expected)                                                                            \
    EXPECT_TRUE(near(at(image, x, y), expected))                                                                       \
        << "pixel (" << (x) << ", " << (y) << ") is " << at(image, x, y).name(QColor::HexArgb).toStdString()           \
        << ", expected " << QColor(expected).name(QColor::HexArgb).toStdString()

} // namespace

// --- spaces and device-pixel alignment --------------------------------------------

TEST(GraphicsContextSpaces, UnflippedUserSpaceHasItsOriginAtTheBottomLeft)
{
    // With y pointing up in a 30-high image, user y 0 to 5 becomes rows 25 to 29, so row 27 is
    // inside the square and row 2 far outside.
    const QImage image = drawn(40, 30, false, [](GraphicsContext &c) {
        c.setFillColor(Qt::red);
        c.fillRect(QRectF(0, 0, 5, 5));
    });
    EXPECT_COLOR(image, 2, 27, QColor(Qt::red)); // bottom-left
    EXPECT_COLOR(image, 2, 2, QColor(Qt::white));

    const QImage flipped = drawn(40, 30, true, [](GraphicsContext &c) {
        c.setFillColor(Qt::red);
        c.fillRect(QRectF(0, 0, 5, 5));
    });
    EXPECT_COLOR(flipped, 2, 2, QColor(Qt::red)); // top-left
}

TEST(GraphicsContextSpaces, AlignRectRoundsTheOriginToPixelCentresAndTheSizeToWholePixels)
{
    // The recorder stands in for a painter: these checks need only the context's coordinate
    // arithmetic, not pixels.
    kit::GraphicsRecorder recorder;
    GraphicsContext identity(&recorder, QSizeF(100, 100), true);
    // The origin is rounded and then moved by half a pixel: 10.2 gives 10 and 10.5, 10.7 gives 11
    // and 11.5. The size is rounded without the half: 20.4 gives 20 and 5.5 gives 6.
    EXPECT_EQ(identity.alignRectToDeviceSpace(QRectF(10.2, 10.7, 20.4, 5.5)), QRectF(10.5, 11.5, 20, 6));
    EXPECT_EQ(identity.alignPointToDeviceSpace(QPointF(-2.5, 3.49)), QPointF(-2.5, 3.5)); // -2.5 rounds to -3

    // With two device pixels per unit the alignment is to device pixels.
    GraphicsContext retina(&recorder, QSizeF(100, 100), true, 2.0);
    // Traced through device space: 10.2 is 20.4 device pixels, rounds to 20, becomes 20.5 at the
    // pixel centre and returns as 10.25. Likewise 3.3 goes through 6.6, 7 and 7.5 to 3.75.
    EXPECT_EQ(retina.alignPointToDeviceSpace(QPointF(10.2, 3.3)), QPointF(10.25, 3.75));
    EXPECT_EQ(retina.convertPointToDeviceSpace(QPointF(1, 1)), QPointF(2, 2));
}

TEST(GraphicsContextSpaces, AlignedOnePixelStrokesCoverWholePixels)
{
    // Unaligned, a 1-wide line on a whole coordinate covers two half pixels.
    const QImage loose = drawn(20, 20, false, [](GraphicsContext &c) {
        c.setStrokeColor(Qt::black);
        c.strokeLineSegments({QPointF(5, 2), QPointF(5, 18)});
    });
    // The line spans x 4.5 to 5.5, so each of the two columns is about half covered and turns
    // grey. A fully covered column would read 0 and fail the bound of 60.
    EXPECT_GT(at(loose, 4, 10).red(), 60);
    EXPECT_GT(at(loose, 5, 10).red(), 60);

    const QImage aligned = drawn(20, 20, false, [](GraphicsContext &c) {
        c.setStrokeColor(Qt::black);
        // Alignment moves x from 5 to 5.5, and a 1-wide line centred there fills exactly column 5.
        const QPointF a = c.alignPointToDeviceSpace(QPointF(5, 2));
        const QPointF b = c.alignPointToDeviceSpace(QPointF(5, 18));
        c.strokeLineSegments({a, b});
    });
    EXPECT_COLOR(aligned, 5, 10, QColor(Qt::black));
    EXPECT_COLOR(aligned, 4, 10, QColor(Qt::white));
    EXPECT_COLOR(aligned, 6, 10, QColor(Qt::white));

    // On a two-pixels-per-unit image a 0.5-wide aligned line is one device pixel.
    const QImage retina = drawn(
        20, 20, false,
        [](GraphicsContext &c) {
            c.setStrokeColor(Qt::black);
            c.setLineWidth(0.5);
            // 5.1 is 10.2 device pixels, which aligns to 10.5 or 5.25 user units. A width of 0.5
            // then spans 5.0 to 5.5, which is device column 10 alone.
            const QPointF a = c.alignPointToDeviceSpace(QPointF(5.1, 2));
            const QPointF b = c.alignPointToDeviceSpace(QPointF(5.1, 18));
            c.strokeLineSegments({a, b});
        },
        2.0);
    EXPECT_COLOR(retina, 10, 20, QColor(Qt::black));
    EXPECT_COLOR(retina, 9, 20, QColor(Qt::white));
    EXPECT_COLOR(retina, 11, 20, QColor(Qt::white));
}

TEST(GraphicsContextSpaces, TransformsComposeInUserSpace)
{
    // The translation must come before the rotation, so that the turn is about the centre. The
    // rectangle then covers columns 48 to 51 and user y 60 to 80, which is rows 20 to 39.
    const QImage image = drawn(100, 100, false, [](GraphicsContext &c) {
        c.translateCTM(50, 50);
        c.rotateCTM(std::numbers::pi / 2); // +x now points up
        c.setFillColor(Qt::blue);
        c.fillRect(QRectF(10, -2, 20, 4)); // along the rotated x: above the centre
    });
    EXPECT_COLOR(image, 50, 30, QColor(Qt::blue)); // 20 units up from the centre
    // This is where the rectangle would lie had the rotation been lost: x 60 to 80 on the centre
    // line.
    EXPECT_COLOR(image, 70, 50, QColor(Qt::white));
}

// --- graphics state -------------------------------------------------------------

TEST(GraphicsContextState, RestoreBringsBackColoursTransformShadowAndClip)
{
    kit::GraphicsRecorder recorder;
    GraphicsContext c(&recorder, QSizeF(100, 100), false);
    c.setFillColor(Qt::red);
    // From here on each setting is changed away from its earlier value, so that any one the
    // restore misses shows up in the checks below.
    c.saveGState();
    c.setFillColor(Qt::green);
    c.translateCTM(10, 10);
    c.setShadow(QSizeF(2, -2), 3);
    c.setLineWidth(7);
    c.clipToRect(QRectF(0, 0, 10, 10));
    EXPECT_EQ(c.gStateDepth(), 1);
    c.restoreGState();
    EXPECT_EQ(c.gStateDepth(), 0);
    EXPECT_EQ(c.fillColor(), QColor(Qt::red));
    // Base space has y pointing down, so the unflipped user origin maps to (0, 100). A translation
    // that survived the restore would give (10, 90).
    EXPECT_EQ(c.ctm().map(QPointF(0, 0)), QPointF(0, 100));
    EXPECT_FALSE(c.shadow().castsShadow());
    EXPECT_EQ(c.strokeStyle().width, 1.0);
    EXPECT_EQ(c.clipBoundingBox(), QRectF(0, 0, 100, 100));
    c.restoreGState(); // nothing saved: harmless
    EXPECT_EQ(c.gStateDepth(), 0);
}

TEST(GraphicsContextState, TheCurrentPathIsKeptAcrossStatesAndEndedByPainting)
{
    // The recorder keeps one record for each painting call, which lets the test look at the path a
    // call was given as well as the context's own current path.
    kit::GraphicsRecorder recorder;
    GraphicsContext c(&recorder, QSizeF(100, 100), true);
    c.moveToPoint(QPointF(1, 1));
    c.saveGState();
    c.addLineToPoint(QPointF(5, 1));
    c.restoreGState();
    EXPECT_FALSE(c.isPathEmpty()); // restoring a state leaves the path alone
    EXPECT_EQ(c.currentPoint(), QPointF(5, 1));

    c.saveGState();
    c.fillPath(); // painting ends the path ...
    c.restoreGState();
    EXPECT_TRUE(c.isPathEmpty()); // ... and restoring does not bring it back

    // Points are fixed when added: a later change of the CTM does not move them.
    c.moveToPoint(QPointF(10, 10));
    c.scaleCTM(2, 2);
    // The point is stored as (10, 10) in base space and reported in user units, so after scaling
    // by 2 it reads (5, 5).
    EXPECT_EQ(c.currentPoint(), QPointF(5, 5));
    c.addLineToPoint(QPointF(10, 10));
    c.strokePath();
    // Record 0 is the fill above and record 1 this stroke. The size is asserted first because the
    // next check indexes the list.
    ASSERT_EQ(recorder.records.size(), 2u);
    // The line's end was added under the doubled scale, so user (10, 10) was stored as base (20,
    // 20).
    EXPECT_EQ(recorder.records[1].path.currentPosition(), QPointF(20, 20));
}

TEST(GraphicsContextState, ClipsIntersectAndLimitPainting)
{
    const QImage image = drawn(40, 40, true, [](GraphicsContext &c) {
        c.clipToRect(QRectF(0, 0, 20, 40));
        c.clipToRect(QRectF(10, 0, 30, 40));
        // The second clip narrows the first instead of replacing it: x 0 to 20 and x 10 to 40
        // leave 10 to 20.
        EXPECT_EQ(c.clipBoundingBox(), QRectF(10, 0, 10, 40));
        c.setFillColor(Qt::red);
        c.fillRect(QRectF(0, 0, 40, 40));
        c.clearRect(QRectF(15, 0, 5, 5));
    });
    // Column 5 is shut out by the second clip and column 25 by the first, so losing either one
    // turns a white probe red.
    EXPECT_COLOR(image, 5, 20, QColor(Qt::white));
    EXPECT_COLOR(image, 15, 20, QColor(Qt::red));
    EXPECT_COLOR(image, 25, 20, QColor(Qt::white));
    // clearRect writes transparency rather than the white background, so the check reads alpha,
    // not colour.
    EXPECT_EQ(at(image, 17, 2).alpha(), 0); // cleared to transparent
}

TEST(GraphicsContextState, TheCallersClipStays)
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The inner block ends the context and then the painter before the pixels are read.
        QPainter painter(&image);
        // This clip is set on the painter before the context exists. The context's own fill covers
        // the whole image, so only this clip can keep the right half white.
        painter.setClipRect(QRect(0, 0, 20, 40));
        GraphicsContext c(&painter, QSizeF(40, 40), true);
        c.setFillColor(Qt::red);
        c.fillRect(QRectF(0, 0, 40, 40));
    }
    EXPECT_COLOR(image, 10, 10, QColor(Qt::red));
    EXPECT_COLOR(image, 30, 10, QColor(Qt::white));
}

// --- line styles ------------------------------------------------------------------

TEST(GraphicsContextLineStyle, DashesAreMeasuredInUserUnits)
{
    // One dash setting with probes along the line. The phase and the lengths are in user units
    // while the probes are in pixels, so a scale of 2 doubles each dash on the image.
    struct Case
    {
        double scale;
        double phase;
        QVector<double> lengths;
        std::vector<std::pair<int, bool>> probes; // x in pixels, painted?
    };
    // At scale 2 the pattern 4, 4 paints pixels 0 to 8 and 16 to 24. Phase 2 at scale 1 paints 0
    // to 2, leaves 2 to 6 empty and paints 6 to 10. The single length 3 serves as dash and gap
    // alike: painted 0 to 3, empty 3 to 6, painted 6 to 9.
    const Case cases[] = {
        {1, 0, {4, 4}, {{1, true}, {6, false}, {9, true}, {14, false}}},
        {2, 0, {4, 4}, {{2, true}, {6, true}, {10, false}, {14, false}, {18, true}}},
        {1, 2, {4, 4}, {{1, true}, {3, false}, {7, true}}}, // starts 2 units into the pattern
        {1, 0, {3}, {{1, true}, {4, false}, {7, true}, {10, false}}}, // an odd pattern repeats
        {1, 0, {}, {{6, true}, {14, true}}}, // no pattern: solid
    };
    for (const Case &k : cases) {
        const QImage image = drawn(40, 10, true, [&](GraphicsContext &c) {
            c.scaleCTM(k.scale, k.scale);
            c.setStrokeColor(Qt::black);
            // Width and position are divided by the scale, so that each case strokes the same
            // pixel rows, 4 and 5, and only the dashes vary with the scale.
            c.setLineWidth(2.0 / k.scale);
            c.setLineDash(k.phase, k.lengths);
            c.strokeLineSegments({QPointF(0, 5 / k.scale), QPointF(40 / k.scale, 5 / k.scale)});
        });
        // Black reads 0 and white 255 in the red channel, so 128 separates painted from empty. The
        // probes keep clear of the dash ends, where antialiasing may give a middle value.
        for (const auto &[x, painted] : k.probes)
            EXPECT_EQ(at(image, x, 5).red() < 128, painted)
                << "scale " << k.scale << " phase " << k.phase << " x " << x;
    }
}

TEST(GraphicsContextLineStyle, CapsExtendTheEnds)
{
    // The line runs from x 15 to 35 and is 10 wide, covering rows 5 to 14. A cap that extends the
    // line adds half the width, 5 pixels, and so reaches back to x 10.
    const auto endOf = [](kit::LineCap cap) {
        return drawn(50, 20, true, [cap](GraphicsContext &c) {
            c.setStrokeColor(Qt::black);
            c.setLineWidth(10);
            c.setLineCap(cap);
            c.strokeLineSegments({QPointF(15, 10), QPointF(35, 10)});
        });
    };
    EXPECT_COLOR(endOf(kit::LineCap::Butt), 13, 10, QColor(Qt::white));
    EXPECT_COLOR(endOf(kit::LineCap::Square), 13, 10, QColor(Qt::black));
    // Pixel (10, 5) is the outermost corner of the square cap. For the round cap it lies about 6.4
    // from the line's end at (15, 10), beyond the radius of 5.
    EXPECT_COLOR(endOf(kit::LineCap::Square), 10, 5, QColor(Qt::black));
    EXPECT_COLOR(endOf(kit::LineCap::Round), 13, 10, QColor(Qt::black));
    EXPECT_COLOR(endOf(kit::LineCap::Round), 10, 5, QColor(Qt::white)); // the round end leaves the corner
}

TEST(GraphicsContextLineStyle, MiterJoinsFollowTheMiterLimit)
{
    // A join of about 28 degrees: its miter is about 4.1 line widths long.
    const auto tip = [](double limit, kit::LineJoin join) {
        return drawn(80, 40, true, [=](GraphicsContext &c) {
            c.setStrokeColor(Qt::black);
            c.setLineWidth(6);
            c.setLineJoin(join);
            c.setMiterLimit(limit);
            c.moveToPoint(QPointF(10, 10));
            c.addLineToPoint(QPointF(50, 20));
            c.addLineToPoint(QPointF(10, 30));
            c.strokePath();
        });
    };
    EXPECT_EQ(kit::StrokeStyle().miterLimit, 10.0); // the platform's default
    // The miter is 1 / sin(14°), about 4.1 widths. Half the width of 6 times 4.1 reaches about 12
    // pixels past the corner, to x 62. A limit of 10 allows that, while 3 is below 4.1 and cuts
    // the tip to under one pixel past the corner, so x 55 stays white.
    EXPECT_COLOR(tip(10, kit::LineJoin::Miter), 55, 20, QColor(Qt::black));
    EXPECT_COLOR(tip(3, kit::LineJoin::Miter), 55, 20, QColor(Qt::white)); // bevelled
    EXPECT_COLOR(tip(10, kit::LineJoin::Bevel), 55, 20, QColor(Qt::white));
}

// --- shadows --------------------------------------------------------------------

TEST(GraphicsContextShadow, AnOffsetOfTwoMinusTwoFallsDownAndRight)
{
    // A shadow offset has y pointing up in both spaces, so a negative height falls down the image
    // whether or not the user space is flipped. Both runs therefore share the probes, measured
    // from the square's top row.
    for (bool flipped : {false, true}) {
        const QImage image = drawn(40, 40, flipped, [](GraphicsContext &c) {
            c.setShadow(QSizeF(2, -2), 0, Qt::blue);
            c.setFillColor(Qt::green);
            c.fillRect(QRectF(10, 10, 10, 10));
        });
        // The square covers pixels 10..19 across and 10..19 (flipped) or 20..29 down.
        const int top = flipped ? 10 : 20;
        SCOPED_TRACE(flipped ? "flipped" : "unflipped");
        EXPECT_COLOR(image, 15, top + 5, QColor(Qt::green));
        // The shadow is the square moved by two pixels: columns 12 to 21 and rows top + 2 to top +
        // 11. Blur 0 keeps its edges hard, so column 21 is full blue and column 22 already white.
        EXPECT_COLOR(image, 21, top + 5, QColor(Qt::blue)); // right
        EXPECT_COLOR(image, 15, top + 11, QColor(Qt::blue)); // below
        EXPECT_COLOR(image, 21, top + 11, QColor(Qt::blue));
        EXPECT_COLOR(image, 9, top + 5, QColor(Qt::white)); // nothing left
        EXPECT_COLOR(image, 15, top - 1, QColor(Qt::white)); // nothing above
        EXPECT_COLOR(image, 22, top + 5, QColor(Qt::white)); // two pixels only
    }
}

TEST(GraphicsContextShadow, TheOffsetIsInBaseUnitsWhateverTheCTM)
{
    // The scale is set before the shadow, so an offset that followed the CTM would be six pixels.
    // Two base units move columns 15 to 29 to 17 to 31, which makes 32 the first white column.
    const QImage image = drawn(60, 60, false, [](GraphicsContext &c) {
        c.scaleCTM(3, 3);
        c.setShadow(QSizeF(2, -2), 0, Qt::blue);
        c.setFillColor(Qt::green);
        c.fillRect(QRectF(5, 5, 5, 5)); // pixels 15..29 across, 30..44 down
    });
    EXPECT_COLOR(image, 31, 37, QColor(Qt::blue));
    EXPECT_COLOR(image, 32, 37, QColor(Qt::white));
}

TEST(GraphicsContextShadow, BlurSoftensTheEdgeAndKeepsTheCentre)
{
    // A white square on a white ground with no offset leaves the blurred shadow as the only thing
    // that can darken a pixel, so 255 minus red measures its strength.
    const QImage image = drawn(80, 80, true, [](GraphicsContext &c) {
        c.setShadow(QSizeF(0, 0), 6, Qt::black);
        c.setFillColor(Qt::white);
        c.fillRect(QRectF(20, 20, 40, 40));
    });
    // Outside the square the shadow fades with distance.
    const int d1 = 255 - at(image, 61, 40).red();
    const int d3 = 255 - at(image, 63, 40).red();
    const int d6 = 255 - at(image, 66, 40).red();
    EXPECT_GT(d1, d3);
    EXPECT_GT(d3, d6);
    // The square ends at x 60. With a Gaussian of standard deviation 3, half the blur, the shadow
    // is about 79 strong at the centre of pixel 61 and about 4 at pixel 66, so 40 lies well
    // between them.
    EXPECT_GT(d1, 40);
    EXPECT_LT(d6, 40);
    EXPECT_COLOR(image, 75, 40, QColor(Qt::white));
    EXPECT_COLOR(image, 40, 40, QColor(Qt::white)); // the square itself on top
}

TEST(GraphicsContextShadow, ShadowColourAlphaAndNoColour)
{
    const QImage image = drawn(40, 40, true, [](GraphicsContext &c) {
        // The square covers 5 to 15 and its shadow 10 to 20 in both directions, so probe (17, 17)
        // sees shadow alone.
        c.setShadow(QSizeF(5, -5), 0); // default: black at a third
        c.setFillColor(Qt::red);
        c.fillRect(QRectF(5, 5, 10, 10));
        // An invalid QColor turns the shadow off. With one, the second square would darken columns
        // 30 to 39, where column 37 is probed.
        c.setShadow(QSizeF(5, -5), 0, QColor()); // no colour: no shadow
        c.fillRect(QRectF(25, 5, 10, 10));
    });
    // Black at a third over white leaves two thirds of 255, which is 170.
    EXPECT_NEAR(at(image, 17, 17).red(), 170, 3);
    EXPECT_COLOR(image, 37, 17, QColor(Qt::white));
}

TEST(GraphicsContextShadow, StrokesTextAndImagesCastShadowsToo)
{
    // The probes lie in the shadows but outside their casters. The stroke covers rows 4 and 5 and
    // its shadow rows 7 and 8; the image covers columns 40 to 43 and its shadow 43 to 46.
    const QImage image = drawn(60, 40, true, [](GraphicsContext &c) {
        c.setShadow(QSizeF(3, -3), 0, Qt::blue);
        c.setStrokeColor(Qt::black);
        c.setLineWidth(2);
        c.strokeLineSegments({QPointF(5, 5), QPointF(25, 5)});
        QImage square(4, 4, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::red);
        c.drawImage(QRectF(40, 20, 4, 4), square);
    });
    EXPECT_COLOR(image, 15, 8, QColor(Qt::blue));
    EXPECT_COLOR(image, 44, 25, QColor(Qt::blue));
}

// The shadow image on its own: the blurred mask must not depend on where the caster
// lies in a large, mostly empty image (the blur skips what it cannot reach), and it
// must stay close to the Gaussian it stands for.
namespace {

// A caster: a diagonal two-pixel line, a filled square and two lone pixels.
void paintCaster(QImage &image, QPoint at)
{
    // The shapes differ in kind on purpose for the comparison: slanted antialiased edges, solid
    // areas, and single pixels far from the rest, one of them translucent with alpha 90.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(at + QPoint(3, 3)); // the line's ends stay inside a 52 × 38 image
    p.setPen(QPen(QColor(0, 0, 0, 200), 2));
    p.drawLine(QPointF(1, 1), QPointF(40, 23));
    p.fillRect(QRect(30, 2, 9, 6), QColor(255, 0, 0));
    p.fillRect(QRect(2, 30, 1, 1), QColor(0, 0, 255));
    p.fillRect(QRect(45, 30, 1, 1), QColor(0, 0, 255, 90));
}

// The whole shadow: the caster grown by the margin on every side, the part the
// shadow image holds drawn in its place.
QImage shadowFrame(const QImage &caster, double blur, const QColor &color)
{
    // The margin is how far the blur may reach beyond the caster. Frames made with the same blur
    // share it, which lets tests compare them by a plain shift.
    const int margin = kit::detail::shadowMargin(blur);
    QImage frame(caster.width() + 2 * margin, caster.height() + 2 * margin, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPoint origin;
    // The returned part may be smaller than the frame. Its origin is given in the caster's
    // coordinates and may be negative, down to minus the margin.
    const QImage part = kit::detail::shadowImage(caster, blur, color, &origin);
    EXPECT_GE(origin.x(), -margin);
    EXPECT_GE(origin.y(), -margin);
    // A null part means there is no shadow to draw, and the frame stays transparent. The upper
    // bounds are checked only here because a null image has no extent to test.
    if (!part.isNull()) {
        EXPECT_LE(origin.x() + part.width(), caster.width() + margin);
        EXPECT_LE(origin.y() + part.height(), caster.height() + margin);
        QPainter p(&frame);
        // Source mode copies the part's pixels, alpha included, instead of blending them, so the
        // frame holds exactly the values that shadowImage made.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // Adding the margin turns caster coordinates into frame coordinates: an origin of minus
        // the margin lands on (0, 0).
        p.drawImage(origin + QPoint(margin, margin), part);
    }
    return frame;
}

QImage casterAt(QSize size, QPoint at)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and any leftover alpha would count as part of the
    // caster.
    image.fill(Qt::transparent);
    paintCaster(image, at);
    return image;
}

} // namespace

TEST(ShadowImage, TheBlurDoesNotDependOnWhereTheCasterLies)
{
    const QColor color(10, 20, 30, 160);
    for (double blur : {0.0, 2.0, 4.0, 9.0, 30.0}) {
        const int margin = kit::detail::shadowMargin(blur);
        // The reference: the caster in an image that just fits it. The loop below looks for the
        // same shadow inside much larger images.
        const QImage alone = shadowFrame(casterAt(QSize(52, 38), QPoint(0, 0)), blur, color);
        ASSERT_EQ(alone.size(), QSize(52 + 2 * margin, 38 + 2 * margin));
        // Offsets on both sides of the blur's tile edges and at the far corner.
        for (QPoint at : {QPoint(0, 0), QPoint(31, 7), QPoint(33, 62), QPoint(95, 96), QPoint(248, 162)}) {
            SCOPED_TRACE(QStringLiteral("blur %1 at %2,%3").arg(blur).arg(at.x()).arg(at.y()).toStdString());
            // The last offset, (248, 162), puts the 52 × 38 caster flush against the far corner of
            // the 300 × 200 image.
            const QImage large = shadowFrame(casterAt(QSize(300, 200), at), blur, color);
            ASSERT_EQ(large.size(), QSize(300 + 2 * margin, 200 + 2 * margin));
            int wrong = 0;
            for (int y = 0; y < large.height(); ++y)
                for (int x = 0; x < large.width(); ++x) {
                    // Both frames start with the same margin, so the margins cancel and only the
                    // caster's offset is subtracted.
                    const QPoint p(x - at.x(), y - at.y());
                    // Beyond the reference frame the shadow has no reach, so the large frame must
                    // be fully transparent there.
                    const QRgb expected = alone.rect().contains(p) ? alone.pixel(p) : 0u;
                    const QRgb got = large.pixel(x, y);
                    // Allows one step of rounding. Blue is the strongest channel of the tint, so
                    // it shows an error in the colour best. Pixels are counted rather than checked
                    // singly, which gives one failure for an offset instead of thousands.
                    if (std::abs(qAlpha(got) - qAlpha(expected)) > 1 || std::abs(qBlue(got) - qBlue(expected)) > 1)
                        ++wrong;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(ShadowImage, ApproachesTheGaussianOfHalfTheBlur)
{
    // A 20 × 12 opaque block: the blurred alpha against the exact Gaussian of
    // standard deviation blur / 2, and the shadow's total kept.
    for (double blur : {6.0, 12.0, 30.0}) {
        SCOPED_TRACE(blur);
        // An opaque block has an exact answer to compare with: a blurred box is the product of two
        // one-dimensional profiles, one across and one down.
        QImage caster(20, 12, QImage::Format_ARGB32_Premultiplied);
        caster.fill(Qt::black);
        const QImage shadow = shadowFrame(caster, blur, Qt::black);
        const int margin = kit::detail::shadowMargin(blur);
        const double sigma = blur / 2;
        // The Gaussian's integral over a pixel of a box [0, n) along one axis.
        const auto along = [&](double c, int n) {
            const double s = sigma * std::sqrt(2.0);
            // The difference of two error functions at the pixel's centre, c + 0.5, gives the
            // share of the box that reaches the pixel. It is near 1 deep inside a wide box, falls
            // to about one half at an edge and goes to 0 outside.
            return 0.5 * (std::erf((c + 0.5) / s) - std::erf((c + 0.5 - n) / s));
        };
        double total = 0;
        int worst = 0;
        for (int y = 0; y < shadow.height(); ++y)
            for (int x = 0; x < shadow.width(); ++x) {
                const int a = qAlpha(shadow.pixel(x, y));
                total += a;
                // Subtracting the margin turns frame coordinates into block coordinates, so pixels
                // left of or above the block get negative positions, which the formula handles as
                // they are.
                const double exact = 255.0 * along(x - margin, 20) * along(y - margin, 12);
                worst = std::max(worst, int(std::lround(std::abs(a - exact))));
            }
        // The first bound limits the worst single pixel to 8 of 255 alpha steps. The second
        // compares the sum with the block's own 20 × 12 = 240 opaque pixels, so a blur that loses
        // or gains more than 3 percent of the shadow fails even if no pixel stands out.
        EXPECT_LE(worst, 8);
        EXPECT_NEAR(total / (255.0 * 240), 1.0, 0.03);
    }
}

TEST(ShadowImage, TintsWithTheColourAndItsAlpha)
{
    QImage caster(8, 8, QImage::Format_ARGB32_Premultiplied);
    // The caster is green to show that its colour is ignored: only its alpha shapes the shadow.
    caster.fill(QColor(0, 255, 0, 255));
    const QImage shadow = shadowFrame(caster, 0, QColor(200, 100, 50, 128));
    // Even a blur of 0 keeps a margin of one pixel on each side, so 8 becomes 10.
    EXPECT_EQ(shadow.size(), QSize(10, 10));
    // Each channel is scaled by 128 / 255: 200 gives 100, 100 gives 50 and 50 gives 25.
    EXPECT_EQ(shadow.pixel(4, 4), qRgba(100, 50, 25, 128)); // premultiplied
    EXPECT_EQ(shadow.pixel(0, 0), 0u);
    QPoint origin;
    // A fully transparent colour and, below, a caster without any painted pixel both yield a null
    // image, which callers must check for before they use it.
    EXPECT_TRUE(kit::detail::shadowImage(caster, 4, QColor(0, 0, 0, 0), &origin).isNull());
    QImage empty(300, 200, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    EXPECT_TRUE(kit::detail::shadowImage(empty, 4, Qt::black, &origin).isNull());
    // A blur beyond all use is bounded instead of asking for an image of any size.
    EXPECT_LT(kit::detail::shadowMargin(1e12), 2000);
}

// --- strokes the raster engine is given in pieces ------------------------------------
//
// Grid-like strokes along whole pixels and long polylines are painted piece by piece;
// the pixels must be those of the plain stroke through QPainter.
namespace {

// One stroke to be painted twice, by the context and by QPainter. The path is a function, so the
// table holds recipes and the loop builds the path when it needs it.
struct PlainStrokeCase
{
    const char *name;
    std::function<QPainterPath()> path;
    double width;
    kit::LineCap cap;
    kit::LineJoin join;
    QColor color;
};

// Builds a jagged line that advances by a fixed step in x while y wanders at random. The seed is
// fixed, so each run strokes the same path and a failure can be repeated.
QPainterPath randomWalk(int points, double step, double amplitude)
{
    QPainterPath path;
    unsigned state = 12345;
    double y = 100;
    path.moveTo(3, y);
    for (int i = 1; i < points; ++i) {
        // The product wraps around in unsigned arithmetic, which is well defined and part of how
        // the generator works.
        state = state * 1103515245u + 12345u;
        // Fifteen bits of the state give a fraction from 0 to 1; less one half and times the
        // amplitude, y moves by at most half the amplitude, so 12 means up to 6 either way. The
        // clamp keeps the walk inside the 200-high image.
        y = std::clamp(y + (double((state >> 16) & 0x7fff) / 32767.0 - 0.5) * amplitude, 10.0, 190.0);
        path.lineTo(3 + i * step, y);
    }
    return path;
}

// Makes 40 parallel lines, 7 units apart, each a subpath of its own. The offset decides how they
// meet the pixels: with 0.5 a 1-wide line fills whole columns, with 0 a 2-wide one does, and with
// 0.3 the edges fall inside pixels.
QPainterPath gridLines(bool vertical, double offset, double from, double to)
{
    QPainterPath path;
    for (int i = 0; i < 40; ++i) {
        const double c = 4 + i * 7 + offset;
        path.moveTo(vertical ? QPointF(c, from) : QPointF(from, c));
        path.lineTo(vertical ? QPointF(c, to) : QPointF(to, c));
    }
    return path;
}

using rvtest::largestDifference;

} // namespace

TEST(GraphicsContextStroke, PiecewiseStrokesPaintThePixelsOfThePlainStroke)
{
    // The translucent colour matters most: where two pieces of one stroke overlap, painting both
    // would blend it twice and darken the spot. Opaque blue would hide that.
    const QColor blue(20, 90, 200), veil(20, 90, 200, 110);
    const PlainStrokeCase cases[] = {
        {"vertical grid on pixel centres", [] { return gridLines(true, 0.5, 2.3, 187.6); }, 1, kit::LineCap::Butt,
         kit::LineJoin::Miter, veil},
        {"horizontal grid, square caps", [] { return gridLines(false, 0.5, 2.5, 287.5); }, 1, kit::LineCap::Square,
         kit::LineJoin::Miter, veil},
        {"two-wide grid on pixel edges", [] { return gridLines(true, 0, 5, 150.5); }, 2, kit::LineCap::Butt,
         kit::LineJoin::Miter, blue},
        {"grid off the pixels", [] { return gridLines(true, 0.3, 5, 150); }, 1, kit::LineCap::Butt,
         kit::LineJoin::Miter, veil},
        {"crossing lines", [] { return gridLines(true, 0.5, 2, 190) + gridLines(false, 0.5, 2, 290); }, 1,
         kit::LineCap::Butt, kit::LineJoin::Miter, veil},
        {"long walk, miter", [] { return randomWalk(2000, 0.14, 12); }, 1.5, kit::LineCap::Butt, kit::LineJoin::Miter,
         blue},
        {"long walk, round, translucent", [] { return randomWalk(1500, 0.19, 8); }, 3, kit::LineCap::Round,
         kit::LineJoin::Round, veil},
        {"long walk, bevel, square caps", [] { return randomWalk(600, 0.48, 30); }, 2.5, kit::LineCap::Square,
         kit::LineJoin::Bevel, veil},
        {"zig-zag across the width",
         [] {
             // Each segment crosses nearly the whole width but descends by only 0.9, less than the
             // stroke's 1.5, so neighbouring segments overlap. The stroke must still be painted as
             // one shape, without darker bands.
             QPainterPath path;
             path.moveTo(2, 2);
             for (int i = 1; i < 200; ++i)
                 path.lineTo(i % 2 ? 290 : 2, 2 + i * 0.9);
             return path;
         },
         1.5, kit::LineCap::Butt, kit::LineJoin::Miter, veil},
        {"closed outline",
         [] {
             // The walk of 300 points ends near x 272, and the two lines lead back along y 195 to
             // x 3. Closing the subpath makes a join at the start where an open path would have
             // caps.
             QPainterPath path = randomWalk(300, 0.9, 20);
             path.lineTo(272, 195);
             path.lineTo(3, 195);
             path.closeSubpath();
             return path;
         },
         2, kit::LineCap::Butt, kit::LineJoin::Miter, veil},
    };
    for (const PlainStrokeCase &c : cases) {
        // Ratio 2 changes how the strokes fall on device pixels: a 1-wide line becomes two pixels
        // wide, and one off the grid meets it at other fractions.
        for (double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2x").arg(QLatin1String(c.name)).arg(ratio).toStdString());
            const QPainterPath path = c.path();
            const QImage ours = drawn(
                300, 200, true,
                [&](GraphicsContext &g) {
                    // The clip cuts through some paths, such as the horizontal grid that runs on
                    // to 287.5, so strokes leaving the clip are compared too. The reference below
                    // needs the very same clip.
                    g.clipToRect(QRectF(1, 1, 280, 190));
                    g.setStrokeColor(c.color);
                    g.setLineWidth(c.width);
                    g.setLineCap(c.cap);
                    g.setLineJoin(c.join);
                    g.addPath(path);
                    g.strokePath();
                },
                ratio);
            QImage plain(int(300 * ratio), int(200 * ratio), QImage::Format_ARGB32_Premultiplied);
            plain.setDevicePixelRatio(ratio);
            plain.fill(Qt::white);
            {
                QPainter p(&plain);
                // QPainter does not antialias by default, and without this the reference would
                // differ along each slanted edge.
                p.setRenderHint(QPainter::Antialiasing);
                p.setClipRect(QRectF(1, 1, 280, 190));
                QPen pen(c.color, c.width);
                pen.setCapStyle(c.cap == kit::LineCap::Butt        ? Qt::FlatCap
                                    : c.cap == kit::LineCap::Round ? Qt::RoundCap
                                                                   : Qt::SquareCap);
                // The SVG kind of miter falls back to a bevel past the limit, which matches the
                // context's joins as the miter test above shows them.
                pen.setJoinStyle(c.join == kit::LineJoin::Miter       ? Qt::SvgMiterJoin
                                     : c.join == kit::LineJoin::Round ? Qt::RoundJoin
                                                                      : Qt::BevelJoin);
                // The cases set no limit of their own, so the pen gets the context's default.
                // QPen's own default is different and would cut other corners.
                pen.setMiterLimit(kit::kDefaultMiterLimit);
                p.strokePath(path, pen);
            }
            // Allows 2 for rounding, since painting in pieces may round coverage differently from
            // one whole stroke. Raising it would begin to hide seams between pieces.
            EXPECT_LE(largestDifference(ours, plain), 2);
        }
    }
}

TEST(GraphicsContextStroke, LargeFillsAndShadingsPaintThePixelsOfThePlainFill)
{
    // Closes a random walk into an area by running down to y 196 and back to the starting x. The
    // walk stays at y 190 or above, so the base line does not cross it.
    const auto area = [](int points, double step, double amplitude) {
        QPainterPath path = randomWalk(points, step, amplitude);
        const QPointF last = path.currentPosition();
        path.lineTo(last.x(), 196);
        path.lineTo(3, 196);
        path.closeSubpath();
        return path;
    };
    const auto star = [] {
        // A self-crossing outline: the two fill rules differ inside it.
        QPainterPath path;
        // Steps 67/150 of a turn at a time round an ellipse. As 67 and 150 share no factor, the
        // outline visits all 150 points before step 150 returns to the first, crossing itself many
        // times on the way.
        for (int i = 0; i <= 150; ++i) {
            const double angle = i * 2 * std::numbers::pi * 67 / 150;
            const QPointF point(150 + 140 * std::cos(angle), 100 + 90 * std::sin(angle));
            i == 0 ? path.moveTo(point) : path.lineTo(point);
        }
        return path;
    };
    // The second area is raised by 40 and runs in the same direction as the first. Where they
    // overlap, the even-odd rule leaves a hole while the winding rule fills it, so a wrong rule is
    // plain to see.
    const auto overlapping = [&] {
        QPainterPath path = area(900, 0.3, 25);
        path.addPath(area(700, 0.38, 15).translated(0, -40));
        return path;
    };
    struct Case
    {
        const char *name;
        QPainterPath path;
        kit::FillRule rule;
        bool shading;
    };
    const Case cases[] = {
        {"area under a long walk", area(2000, 0.14, 12), kit::FillRule::Winding, false},
        {"area under a long walk, shaded", area(1200, 0.23, 20), kit::FillRule::Winding, true},
        {"self-crossing outline, even-odd", star(), kit::FillRule::EvenOdd, false},
        {"two overlapping areas, even-odd", overlapping(), kit::FillRule::EvenOdd, false},
        {"two overlapping areas, winding, shaded", overlapping(), kit::FillRule::Winding, true},
    };
    // The two ends differ in colour and in alpha, so a shading that is shifted or blended twice
    // changes the pixels.
    const kit::Gradient gradient(QColor(20, 90, 200, 20), QColor(200, 30, 20, 200));
    for (const Case &c : cases) {
        for (double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2x").arg(QLatin1String(c.name)).arg(ratio).toStdString());
            const QImage ours = drawn(
                300, 200, true,
                [&](GraphicsContext &g) {
                    g.clipToRect(QRectF(1, 1, 280, 190));
                    if (c.shading) {
                        // The gradient takes the path and the rule as arguments, whereas the plain
                        // fill below works on the current path and picks the rule by the method
                        // called.
                        g.drawLinearGradient(gradient, c.path, 90, c.rule);
                    } else {
                        g.setFillColor(QColor(20, 90, 200, 110));
                        g.addPath(c.path);
                        c.rule == kit::FillRule::EvenOdd ? g.eoFillPath() : g.fillPath();
                    }
                },
                ratio);
            QImage plain(int(300 * ratio), int(200 * ratio), QImage::Format_ARGB32_Premultiplied);
            plain.setDevicePixelRatio(ratio);
            plain.fill(Qt::white);
            {
                QPainter p(&plain);
                p.setRenderHint(QPainter::Antialiasing);
                p.setClipRect(QRectF(1, 1, 280, 190));
                // Copied because the fill rule is a property of the path in Qt, and the case
                // itself is const.
                QPainterPath path = c.path;
                path.setFillRule(c.rule == kit::FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
                const QRectF box = path.boundingRect();
                // The gradient's axis comes from the bounds of the whole path, before clipping.
                // The context must do the same: an axis taken from a piece or from the clipped
                // part would shift the colours.
                const auto [start, end] = kit::Gradient::axisForAngle(box, 90);
                p.fillPath(path,
                           c.shading ? QBrush(gradient.linearGradient(start, end)) : QBrush(QColor(20, 90, 200, 110)));
            }
            EXPECT_LE(largestDifference(ours, plain), 2);
        }
    }
}

// --- transparency layers ------------------------------------------------------------

TEST(GraphicsContextLayers, ALayerCastsOneShadow)
{
    // Draws the same two overlapping squares with and without a layer. The shadow is set before
    // the layer begins, since the layer takes it over and casts it once for the finished group.
    const auto draw = [](bool layer) {
        return drawn(60, 40, true, [layer](GraphicsContext &c) {
            c.setShadow(QSizeF(10, -10), 0, QColor::fromRgbF(0, 0, 0, 0.5));
            if (layer)
                c.beginTransparencyLayer();
            c.setFillColor(Qt::red);
            c.fillRect(QRectF(5, 5, 20, 10));
            c.fillRect(QRectF(15, 5, 20, 10));
            if (layer)
                c.endTransparencyLayer();
        });
    };
    // Pixel (28, 17) lies in both squares' shadows and in neither square.
    const QImage separate = draw(false);
    const QImage grouped = draw(true);
    // Two half-black shadows leave 255 × 0.5 × 0.5, about 64; a single one leaves 128.
    EXPECT_NEAR(at(separate, 28, 17).red(), 64, 4); // two half-black shadows
    EXPECT_NEAR(at(grouped, 28, 17).red(), 128, 4); // one
    // Column 42 is under the second square's shadow only, which shows that the group's shadow
    // covers both squares.
    EXPECT_NEAR(at(grouped, 42, 22).red(), 128, 4);
    EXPECT_COLOR(grouped, 20, 10, QColor(Qt::red));
}

TEST(GraphicsContextLayers, AlphaAppliesToTheGroupOnce)
{
    const QImage image = drawn(50, 20, true, [](GraphicsContext &c) {
        // The alpha is set before the layer begins and is held for the group. Inside, it reads 1,
        // and ending the layer brings back 0.5.
        c.setAlpha(0.5);
        c.beginTransparencyLayer();
        EXPECT_EQ(c.alpha(), 1.0); // inside, drawing is plain
        c.setFillColor(Qt::blue);
        c.fillRect(QRectF(0, 0, 30, 20));
        c.fillRect(QRectF(20, 0, 30, 20));
        c.endTransparencyLayer();
        EXPECT_EQ(c.alpha(), 0.5);
    });
    // Column 25 lies in both squares and column 10 in the first alone. Were the alpha applied to
    // each square, the overlap would read 64 in red rather than 128.
    EXPECT_TRUE(near(at(image, 10, 10), at(image, 25, 10), 2)); // the overlap is not darker
    EXPECT_NEAR(at(image, 25, 10).red(), 128, 3);
}

TEST(GraphicsContextLayers, LayersNestAndEndTheirSavedState)
{
    // Expected: the unbalanced calls the test makes are told.
    const rvtest::ExpectedQtWarning expected(QStringLiteral(
        "GraphicsContext: (restoreGState without a matching save inside a transparency layer|endTransparencyLayer without a layer)"));
    kit::GraphicsRecorder recorder;
    GraphicsContext c(&recorder, QSizeF(10, 10), true);
    c.setFillColor(Qt::red);
    // Each layer makes a save of its own. The calls build up layer, save, layer, and must be
    // undone in the reverse order; the refused restore leaves the inner layer's save in place for
    // its end to use.
    c.beginTransparencyLayer();
    c.setFillColor(Qt::green);
    c.saveGState();
    c.beginTransparencyLayer();
    EXPECT_EQ(c.transparencyLayerDepth(), 2);
    c.restoreGState(); // would cross the layer's own save: refused
    c.endTransparencyLayer();
    c.restoreGState();
    c.endTransparencyLayer();
    c.endTransparencyLayer(); // no layer: harmless
    EXPECT_EQ(c.transparencyLayerDepth(), 0);
    // Had the refused restore taken a save away, the later calls would no longer pair up. Depth 0
    // and the red set before the first layer show that they did: the green belonged to the outer
    // layer's state.
    EXPECT_EQ(c.gStateDepth(), 0);
    EXPECT_EQ(c.fillColor(), QColor(Qt::red));
}

// --- gradients ------------------------------------------------------------------

TEST(GraphicsContextGradient, AnglesRunAcrossTheRectangle)
{
    const kit::Gradient redToBlue(Qt::red, Qt::blue);
    const auto draw = [&](double degrees) {
        return drawn(100, 100, false,
                     [&](GraphicsContext &c) { c.drawLinearGradient(redToBlue, QRectF(0, 0, 100, 100), degrees); });
    };
    const QColor red(Qt::red), blue(Qt::blue);

    // At 0 degrees the colours run from left to right and the rows are alike. Halfway across, red
    // has fallen to about half of 255.
    const QImage zero = draw(0);
    EXPECT_COLOR(zero, 0, 50, red);
    EXPECT_COLOR(zero, 99, 50, blue);
    EXPECT_NEAR(at(zero, 50, 10).red(), 127, 4);
    EXPECT_TRUE(near(at(zero, 50, 0), at(zero, 50, 99), 1)); // constant down a column

    const QImage ninety = draw(90); // first colour at the minimum-y (bottom) edge
    EXPECT_COLOR(ninety, 50, 99, red);
    EXPECT_COLOR(ninety, 50, 0, blue);
    EXPECT_TRUE(near(at(ninety, 0, 30), at(ninety, 99, 30), 1));

    // In the unflipped space the minimum corner is at the bottom left of the image, so the first
    // colour is at row 99 and the last at the top right.
    const QImage fortyFive = draw(45); // corner to corner
    EXPECT_COLOR(fortyFive, 0, 99, red);
    EXPECT_COLOR(fortyFive, 99, 0, blue);
    EXPECT_TRUE(near(at(fortyFive, 0, 0), at(fortyFive, 99, 99), 3)); // the other diagonal is the middle
    EXPECT_NEAR(at(fortyFive, 0, 0).red(), 127, 5);
}

TEST(GraphicsContextGradient, EndsAreClippedUnlessExtended)
{
    const kit::Gradient redToBlue(Qt::red, Qt::blue);
    // Between two points, the gradient paints only the band from x 20 to 80, bounded by lines
    // across its axis. Neither end colour runs on beyond it by default.
    const QImage plain = drawn(
        100, 20, true, [&](GraphicsContext &c) { c.drawLinearGradient(redToBlue, QPointF(20, 0), QPointF(80, 0)); });
    EXPECT_COLOR(plain, 10, 10, QColor(Qt::white));
    EXPECT_COLOR(plain, 90, 10, QColor(Qt::white));
    EXPECT_COLOR(plain, 20, 10, QColor(Qt::red));
    EXPECT_COLOR(plain, 79, 10, QColor(Qt::blue));

    // The two flags extend the start and the end separately: here red fills everything before x
    // 20, while beyond x 80 the background stays.
    const QImage extended = drawn(100, 20, true, [&](GraphicsContext &c) {
        c.drawLinearGradient(redToBlue, QPointF(20, 0), QPointF(80, 0), true, false);
    });
    EXPECT_COLOR(extended, 5, 10, QColor(Qt::red));
    EXPECT_COLOR(extended, 90, 10, QColor(Qt::white));

    // At 30 degrees the axis is slanted, yet the painting must stop at the rectangle, which spans
    // 10 to 30 both ways. Both probes lie outside it.
    const QImage inRect =
        drawn(100, 100, true, [&](GraphicsContext &c) { c.drawLinearGradient(redToBlue, QRectF(10, 10, 20, 20), 30); });
    EXPECT_COLOR(inRect, 5, 5, QColor(Qt::white));
    EXPECT_COLOR(inRect, 35, 20, QColor(Qt::white));
}

TEST(GraphicsContextGradient, StopsSharingALocationMakeAHardStep)
{
    const kit::Gradient step({{0.0, Qt::black}, {0.5, Qt::black}, {0.5, Qt::white}, {1.0, Qt::white}});
    EXPECT_EQ(step.colorAt(0.49), QColor(Qt::black));
    // Where two stops share a location, the later one decides the colour exactly there.
    EXPECT_EQ(step.colorAt(0.5), QColor(Qt::white));
    const QImage image =
        drawn(100, 10, true, [&](GraphicsContext &c) { c.drawLinearGradient(step, QRectF(0, 0, 100, 10), 0); });
    // Columns 48 and 51 are probed instead of 49 and 50, which touch the step itself.
    EXPECT_COLOR(image, 48, 5, QColor(Qt::black));
    EXPECT_COLOR(image, 51, 5, QColor(Qt::white));

    // Interpolation is per component, alpha included.
    const kit::Gradient fade(QColor::fromRgbF(1, 0, 0, 1), QColor::fromRgbF(0, 0, 1, 0));
    const QColor mid = fade.colorAt(0.5);
    // Red and blue both come out at one half because the colours are mixed without premultiplying.
    // With premultiplied mixing the clear blue end would add no colour, and the middle would be
    // pure red at half alpha.
    EXPECT_NEAR(mid.redF(), 0.5, 0.01);
    EXPECT_NEAR(mid.blueF(), 0.5, 0.01);
    EXPECT_NEAR(mid.alphaF(), 0.5, 0.01);
}

TEST(GraphicsContextGradient, AxisForAngleCoversTheRectangle)
{
    const QRectF r(10, 20, 40, 20);
    struct Case
    {
        double degrees;
        QPointF start, end;
    };
    // The rectangle's centre is (30, 30). At 0 and 90 degrees the axis starts at the corner (10,
    // 20), at the other angles it runs through the centre. At 45 degrees half the projection,
    // about 21.2, is 15 along each axis, hence (15, 15) to (45, 45).
    const Case cases[] = {
        {0, {10, 20}, {50, 20}},
        {90, {10, 20}, {10, 40}},
        {180, {50, 30}, {10, 30}},
        {45, {15, 15}, {45, 45}}, // projection length (40 + 20) / sqrt(2) along the diagonal
    };
    for (const Case &k : cases) {
        const auto [start, end] = kit::Gradient::axisForAngle(r, k.degrees);
        EXPECT_NEAR(start.x(), k.start.x(), 1e-9) << k.degrees;
        EXPECT_NEAR(start.y(), k.start.y(), 1e-9) << k.degrees;
        EXPECT_NEAR(end.x(), k.end.x(), 1e-9) << k.degrees;
        EXPECT_NEAR(end.y(), k.end.y(), 1e-9) << k.degrees;
    }
}

// --- paths ------------------------------------------------------------------------

TEST(GraphicsContextPath, TangentArcTouchesBothLines)
{
    kit::GraphicsRecorder recorder;
    GraphicsContext c(&recorder, QSizeF(100, 100), true);
    c.moveToPoint(QPointF(0, 0));
    // A circle of radius 5 that touches both the line along y 0 and the line along x 10 has its
    // centre at (5, 5). It touches them at (5, 0) and (10, 5), so the arc ends at (10, 5), short
    // of the second point given.
    c.addArcToPoint(QPointF(10, 0), QPointF(10, 10), 5);
    EXPECT_NEAR(c.currentPoint().x(), 10, 1e-9);
    EXPECT_NEAR(c.currentPoint().y(), 5, 1e-9);
    const QPainterPath path = c.path();
    ASSERT_GE(path.elementCount(), 3);
    EXPECT_EQ(QPointF(path.elementAt(1).x, path.elementAt(1).y), QPointF(5, 0)); // first tangent point
    // Every point on the arc lies at the radius from the centre (5, 5).
    for (double t : {0.0, 0.25, 0.5, 0.75}) {
        // The first 5 units of the path are the straight line to the tangent point. Adding 5 and
        // spreading t over the rest puts each probe on the arc; 0.01 allows for the curve only
        // approximating a circle.
        const double length = path.length();
        const QPointF p = path.pointAtPercent(path.percentAtLength(5 + t * (length - 5)));
        EXPECT_NEAR(std::hypot(p.x() - 5, p.y() - 5), 5, 0.01) << t;
    }

    // Collinear points, or no radius: a line to the corner point.
    c.beginPath();
    c.moveToPoint(QPointF(0, 0));
    c.addArcToPoint(QPointF(10, 0), QPointF(20, 0), 5);
    EXPECT_EQ(c.currentPoint(), QPointF(10, 0));
    // Without a current point: nothing.
    c.beginPath();
    c.addArcToPoint(QPointF(10, 0), QPointF(10, 10), 5);
    EXPECT_TRUE(c.isPathEmpty());
}

TEST(GraphicsContextPath, ArcsRunCounterClockwiseUnlessTold)
{
    // An arc about the origin with radius 10, described by the bounds it should fill. Bounds are
    // enough to tell a quarter from the three quarters the other way: 10 × 10 against 20 × 20.
    struct Case
    {
        double start, end;
        bool clockwise;
        QRectF bounds;
    };
    const double pi = std::numbers::pi;
    // An end angle below the start is reached by going on round: from pi / 2 counter-clockwise to
    // 0 takes three quarters of a turn and so touches all four sides.
    const Case cases[] = {
        {0, pi / 2, false, {0, 0, 10, 10}},     {0, pi / 2, true, {-10, -10, 20, 20}}, // three quarters the other way
        {0, 2 * pi, false, {-10, -10, 20, 20}}, // a full turn
        {0, 5 * pi, false, {-10, -10, 20, 20}}, // more than a full turn: one circle
        {pi / 2, 0, false, {-10, -10, 20, 20}},
    };
    for (const Case &k : cases) {
        QPainterPath path;
        kit::appendArc(path, QPointF(0, 0), 10, k.start, k.end, k.clockwise);
        const QRectF b = path.boundingRect();
        EXPECT_NEAR(b.left(), k.bounds.left(), 0.05) << k.start << " " << k.end;
        EXPECT_NEAR(b.top(), k.bounds.top(), 0.05) << k.start << " " << k.end;
        EXPECT_NEAR(b.width(), k.bounds.width(), 0.05) << k.start << " " << k.end;
        EXPECT_NEAR(b.height(), k.bounds.height(), 0.05) << k.start << " " << k.end;
    }
    // An arc after a point is joined by a line.
    QPainterPath joined;
    // The path already has a point, so the arc must not start a new subpath: element 1 is a line
    // from (-20, 0) to the arc's first point, (10, 0).
    joined.moveTo(-20, 0);
    kit::appendArc(joined, QPointF(0, 0), 10, 0, pi, false);
    EXPECT_EQ(joined.elementAt(1).type, QPainterPath::LineToElement);
    EXPECT_EQ(QPointF(joined.elementAt(1).x, joined.elementAt(1).y), QPointF(10, 0));
}

TEST(GraphicsContextPath, FillStrokeCastsOneShadow)
{
    kit::GraphicsRecorder recorder;
    GraphicsContext c(&recorder, QSizeF(50, 50), true);
    // Filling and stroking separately would let the stroke's shadow fall on the fill. The records
    // show how this is avoided: a layer carries the shadow, and the two paintings inside have
    // none.
    c.setShadow(QSizeF(1, -1), 1);
    c.addRect(QRectF(5, 5, 10, 10));
    c.drawPath(kit::PathDrawingMode::FillStroke);
    using Kind = kit::GraphicsRecord::Kind;
    ASSERT_EQ(recorder.records.size(), 4u);
    EXPECT_EQ(recorder.records[0].kind, Kind::BeginLayer);
    EXPECT_TRUE(recorder.records[0].shadow.castsShadow());
    EXPECT_FALSE(recorder.records[1].shadow.castsShadow());
    EXPECT_EQ(recorder.records[1].kind, Kind::Fill);
    EXPECT_EQ(recorder.records[2].kind, Kind::Stroke);
    EXPECT_EQ(recorder.records[3].kind, Kind::EndLayer);
    EXPECT_TRUE(c.isPathEmpty());
}

// --- images ------------------------------------------------------------------------

TEST(GraphicsContextImage, ImagesDrawUprightInBothSpaces)
{
    // Red on top and blue below tells upright from upside down. The left and right columns are
    // alike, so a mirrored image would go unnoticed.
    QImage source(2, 2, QImage::Format_ARGB32_Premultiplied);
    source.setPixelColor(0, 0, Qt::red);
    source.setPixelColor(1, 0, Qt::red);
    source.setPixelColor(0, 1, Qt::blue);
    source.setPixelColor(1, 1, Qt::blue);
    for (bool flipped : {false, true}) {
        const QImage image = drawn(20, 20, flipped, [&](GraphicsContext &c) {
            // Without smoothing, the two source rows scale to ten plain rows each; smoothing would
            // blend red and blue around the middle.
            c.setImageSmoothing(false);
            c.drawImage(QRectF(0, 0, 20, 20), source);
        });
        EXPECT_COLOR(image, 10, 3, QColor(Qt::red)) << flipped;
        EXPECT_COLOR(image, 10, 16, QColor(Qt::blue)) << flipped;
    }
}

TEST(GraphicsContextRecorder, RecordsGeometryInBaseSpace)
{
    kit::GraphicsRecorder recorder;
    {
        // Unflipped, so that base and user coordinates differ and a record kept in user space
        // would fail the checks.
        GraphicsContext c(&recorder, QSizeF(100, 100), false);
        c.setFillColor(Qt::red);
        c.fillRect(QRectF(10, 10, 20, 30));
        c.setStrokeColor(Qt::blue);
        c.setLineWidth(3);
        c.strokeRect(QRectF(0, 0, 5, 5));
        c.drawLinearGradient(kit::Gradient(Qt::red, Qt::blue), QRectF(0, 0, 100, 50), 90);
    }
    using Kind = kit::GraphicsRecord::Kind;
    ASSERT_EQ(recorder.records.size(), 3u);
    EXPECT_EQ(recorder.records[0].kind, Kind::Fill);
    // The rectangle's top edge is at user y 10 + 30 = 40, which is 100 - 40 = 60 in base space.
    // Its size is unchanged.
    EXPECT_EQ(recorder.records[0].bounds, QRectF(10, 60, 20, 30));
    EXPECT_EQ(recorder.records[0].color, QColor(Qt::red));
    EXPECT_EQ(recorder.records[1].kind, Kind::Stroke);
    EXPECT_EQ(recorder.records[1].stroke.width, 3.0);
    EXPECT_EQ(recorder.records[2].kind, Kind::Gradient);
    // At 90 degrees the axis starts at the minimum y of the rectangle: user y 0 is base 100, and
    // the end at user y 50 is base 50.
    EXPECT_EQ(recorder.records[2].start, QPointF(0, 100));
    EXPECT_EQ(recorder.records[2].end, QPointF(0, 50));
}
