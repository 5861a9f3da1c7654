// The coverage raster against the raster engine's own antialiased fill: the same
// pixels, whatever part of the outline lies outside the raster's bounds.

#include "ImageDifference.h"
#include "kit/ui/CoverageRaster.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using kit::detail::CoverageRaster;

namespace {

// A linear congruential generator with its state in the open: the same seed gives the same
// sequence of numbers, so a polygon that fails a test can be made again.
struct Random
{
    unsigned state;
    double next() // [0, 1]
    {
        // The unsigned product wraps modulo 2^32, which the language defines. The low bits of such
        // a generator repeat after short periods, so the result is taken from bits 16 to 30: 0 to
        // 32767, divided to include both 0 and 1.
        state = state * 1103515245u + 12345u;
        return double((state >> 16) & 0x7fff) / 32767.0;
    }
};

// A closed polygon of `points` vertices anywhere in [lo, hi]², a second subpath when asked.
QPainterPath polygon(Random &random, int points, double lo, double hi, bool twoParts)
{
    QPainterPath path;
    // Both parts draw their vertices from the same square, so they tend to overlap. That overlap
    // is where the winding and even-odd rules give different pixels.
    for (int part = 0; part < (twoParts ? 2 : 1); ++part) {
        for (int i = 0; i < points; ++i) {
            const QPointF p(lo + random.next() * (hi - lo), lo + random.next() * (hi - lo));
            i == 0 ? path.moveTo(p) : path.lineTo(p);
        }
        path.closeSubpath();
    }
    return path;
}

using rvtest::largestDifference;

QImage white(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// The raster engine's fill of the path within `bounds`.
QImage plainFill(const QPainterPath &path, const QRect &bounds, const QTransform &transform, const QBrush &brush)
{
    // The size matches the images the tests paint, since the two are compared pixel by pixel.
    QImage image = white(120, 90);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The clip is set while the painter still has no transform, so `bounds` counts device pixels,
    // as it does for the raster. After setTransform it would be scaled or rotated along with the
    // path.
    p.setClipRect(bounds);
    p.setTransform(transform);
    p.fillPath(path, brush);
    return image;
}

} // namespace

TEST(CoverageRaster, FillsAsTheRasterEngineDoes)
{
    struct Case
    {
        const char *name;
        double lo, hi; // where the vertices lie
        QRect bounds; // the raster's pixels
        QTransform transform;
        Qt::FillRule rule;
        QColor color;
        bool twoParts;
    };
    const QTransform none;
    // Where the vertices range over [-40, 160], the bounds cover pixels 17 to 86 across and 11 to
    // 65 down, so outlines can leave on all four sides. The two transformed cases stay inside the
    // image: the scaled one reaches 2 * 40 + 0.7 = 80.7 down, the rotated one about 5 + 60 *
    // (0.602 + 0.799) = 89 of 90.
    const Case cases[] = {
        {"inside, winding, opaque", 5, 80, QRect(0, 0, 120, 90), none, Qt::WindingFill, QColor(0, 0, 0), false},
        {"inside, even-odd, translucent", 5, 80, QRect(0, 0, 120, 90), none, Qt::OddEvenFill, QColor(20, 90, 200, 110),
         true},
        {"overlapping parts, winding", 5, 80, QRect(0, 0, 120, 90), none, Qt::WindingFill, QColor(200, 30, 20), true},
        {"beyond every edge of the bounds", -40, 160, QRect(17, 11, 70, 55), none, Qt::WindingFill, QColor(0, 0, 0),
         false},
        {"beyond every edge, even-odd", -40, 160, QRect(17, 11, 70, 55), none, Qt::OddEvenFill,
         QColor(20, 90, 200, 200), true},
        {"scaled and moved by a fraction", 2, 40, QRect(0, 0, 120, 90), QTransform(2, 0, 0, 2, 0.3, 0.7),
         Qt::WindingFill, QColor(0, 0, 0), false},
        {"rotated", 10, 60, QRect(0, 0, 120, 90), QTransform().translate(60, 5).rotate(37), Qt::WindingFill,
         QColor(0, 120, 0, 180), false},
    };
    // The generator runs on through the cases, so a case added or removed in the middle changes
    // the polygons of those after it.
    Random random{2024};
    CoverageRaster raster; // one raster for every case: each use leaves it clear
    for (const Case &c : cases) {
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(round));
            // Rounds 0 to 6 give 3 to 9 vertices and rounds 7 to 11 give 3 to 7 again, with new
            // positions.
            QPainterPath path = polygon(random, 3 + round % 7, c.lo, c.hi, c.twoParts);
            path.setFillRule(c.rule);
            QImage ours = white(120, 90);
            {
                // The inner block ends the painter before the image is compared.
                QPainter p(&ours);
                p.setRenderHint(QPainter::Antialiasing);
                ASSERT_TRUE(raster.reset(c.bounds));
                ASSERT_TRUE(raster.addPath(path, c.transform));
                // The reference fill reads the rule from the path, while here it is passed to
                // paint as a flag. Both must come from c.rule, or the two images would be filled
                // by different rules.
                raster.paint(p, c.rule == Qt::OddEvenFill, c.color);
            }
            EXPECT_EQ(largestDifference(ours, plainFill(path, c.bounds, c.transform, c.color)), 0);
        }
    }
}

TEST(CoverageRaster, ThePaintersOpacityAppliesOnce)
{
    Random random{99};
    QPainterPath path = polygon(random, 11, 3, 85, true);
    path.setFillRule(Qt::WindingFill);
    const QRect bounds(0, 0, 120, 90);
    for (const QColor &color : {QColor(0, 0, 0), QColor(20, 90, 200, 110)}) {
        for (double opacity : {0.45, 0.8}) {
            SCOPED_TRACE(color.name(QColor::HexArgb).toStdString() + " at " + std::to_string(opacity));
            QImage ours = white(120, 90);
            {
                QPainter p(&ours);
                // No antialiasing hint is set on this painter, yet the result has to match a fill
                // that has it.
                p.setOpacity(opacity);
                CoverageRaster raster;
                ASSERT_TRUE(raster.reset(bounds));
                ASSERT_TRUE(raster.addPath(path, QTransform()));
                raster.paint(p, false, color);
                // paint must hand the painter back with the opacity it came with.
                EXPECT_DOUBLE_EQ(p.opacity(), opacity);
            }
            QImage plain = white(120, 90);
            {
                QPainter p(&plain);
                p.setRenderHint(QPainter::Antialiasing);
                p.setOpacity(opacity);
                p.fillPath(path, color);
            }
            // One level is left for rounding. Opacity applied twice would be far outside it: black
            // at 0.45 on white gives about 140, but at 0.45 * 0.45 = 0.2025 about 203.
            EXPECT_LE(largestDifference(ours, plain), 1);
        }
    }
}

TEST(CoverageRaster, ShadesAreCutByTheCoverage)
{
    Random random{7};
    QPainterPath path = polygon(random, 9, 3, 85, false);
    path.setFillRule(Qt::WindingFill);
    QLinearGradient gradient(QPointF(0, 0), QPointF(0, 90));
    gradient.setColorAt(0, QColor(20, 90, 200, 20));
    gradient.setColorAt(1, QColor(200, 30, 20, 220));
    const QRect bounds(0, 0, 120, 90);
    QImage shades(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&shades);
        // A new QImage holds uninitialised pixels and the gradient is translucent (alpha 20 to
        // 220). Source mode replaces the pixels; the default mode would blend the gradient with
        // whatever was in memory.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(shades.rect(), gradient);
    }
    QImage ours = white(120, 90);
    {
        QPainter p(&ours);
        CoverageRaster raster;
        ASSERT_TRUE(raster.reset(bounds));
        ASSERT_TRUE(raster.addPath(path, QTransform()));
        // The shades have the size of the bounds and were painted without a transform, so each
        // pixel lines up with the gradient that the reference fill uses as its brush.
        raster.paint(p, false, shades);
    }
    EXPECT_LE(largestDifference(ours, plainFill(path, bounds, QTransform(), gradient)), 1);
}

TEST(CoverageRaster, RefusesWhatItCannotFillAndStaysUsable)
{
    QPainterPath farAway; // beyond any device
    farAway.moveTo(10, 10);
    farAway.lineTo(60, 20);
    farAway.lineTo(1e9, 50);
    QPainterPath curved;
    curved.moveTo(10, 10);
    curved.cubicTo(80, 0, 80, 80, 10, 70);
    QPainterPath tall; // a zig-zag far taller than it is worth walking
    tall.moveTo(0, -5e6);
    // The first lineTo repeats the starting point. The other 63 edges are each 1e7 tall, some
    // 6.3e8 rows in all, though the zig-zag is just 63 pixels wide.
    for (int i = 0; i < 64; ++i)
        tall.lineTo(i, i % 2 ? 5e6 : -5e6);

    CoverageRaster raster;
    EXPECT_FALSE(raster.reset(QRect()));
    EXPECT_FALSE(raster.reset(QRect(0, 0, 4096, 4096)));
    for (const QPainterPath *path : {&farAway, &curved, &tall}) {
        // The reset has to succeed again after each refused path, which shows that a refusal does
        // not lock the raster.
        ASSERT_TRUE(raster.reset(QRect(0, 0, 120, 90)));
        EXPECT_FALSE(raster.addPath(*path, QTransform()));
    }
    // A raster given edges and never painted is cleared when it starts over.
    QPainterPath square;
    // The square lies to the right of the triangle below (x from 30.5 against at most 25), so
    // edges left over from it would show up as a difference in the final comparison.
    square.addRect(QRectF(30.5, 20.25, 40, 30));
    ASSERT_TRUE(raster.reset(QRect(0, 0, 120, 90)));
    ASSERT_TRUE(raster.addPath(square, QTransform()));
    ASSERT_TRUE(raster.reset(QRect(0, 0, 120, 90)));
    QPainterPath triangle;
    triangle.moveTo(5, 5);
    triangle.lineTo(25, 8);
    triangle.lineTo(12, 30);
    ASSERT_TRUE(raster.addPath(triangle, QTransform()));
    QImage ours = white(120, 90);
    {
        QPainter p(&ours);
        raster.paint(p, false, QColor(0, 0, 0));
    }
    EXPECT_EQ(largestDifference(ours, plainFill(triangle, QRect(0, 0, 120, 90), QTransform(), QColor(0, 0, 0))), 0);
}
