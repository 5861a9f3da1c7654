/*
 * Draws paths, gradients, images and text through a QPainter, writes them down in a recorder, or
 * does both. User coordinates pass through the state's ctm into base space, which runs y-down from
 * the top, and from there through the current target's baseToDevice into device pixels; the
 * current path and the clips are kept in base space. Drawing goes through render(), which paints
 * straight onto the target or, when a shadow is set, into an image that compositeImage() then lays
 * down with its shadow. A transparency layer pushes a state and a target with its own image, and
 * ending it composites that image into the target below. On a raster painter, strokes and long
 * fills first try the faster routines near the top, which answer false where they do not apply.
 */
#include "GraphicsContext.h"

#include "CoverageRaster.h"
#include "GraphicsRecorder.h"
#include "ShadowImage.h"

#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPen>
#include <QPolygonF>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kit {

// Highlight has no blend mode of its own and paints like SourceOver; a value that no case names
// also ends as Normal.
BlendMode blendModeForOperation(CompositingOperation operation)
{
    switch (operation) {
    case CompositingOperation::Clear:
        return BlendMode::Clear;
    case CompositingOperation::Copy:
        return BlendMode::Copy;
    case CompositingOperation::SourceOver:
        return BlendMode::Normal;
    case CompositingOperation::SourceIn:
        return BlendMode::SourceIn;
    case CompositingOperation::SourceOut:
        return BlendMode::SourceOut;
    case CompositingOperation::SourceAtop:
        return BlendMode::SourceAtop;
    case CompositingOperation::DestinationOver:
        return BlendMode::DestinationOver;
    case CompositingOperation::DestinationIn:
        return BlendMode::DestinationIn;
    case CompositingOperation::DestinationOut:
        return BlendMode::DestinationOut;
    case CompositingOperation::DestinationAtop:
        return BlendMode::DestinationAtop;
    case CompositingOperation::Xor:
        return BlendMode::Xor;
    case CompositingOperation::Highlight:
        return BlendMode::Normal;
    case CompositingOperation::PlusLighter:
        return BlendMode::PlusLighter;
    }
    return BlendMode::Normal;
}

// Solid means that no dash pattern is to be set: the list is empty, holds nothing but zeros, or
// has an invalid entry. {0, 0} is solid, {4, 0} is not.
bool LineDash::isSolid() const
{
    bool anyPositive = false;
    for (double length : lengths) {
        // Written as a negated comparison so that NaN counts as invalid along with negative
        // lengths.
        if (!(length >= 0) || !std::isfinite(length))
            return true; // an invalid pattern strokes solid
        anyPositive = anyPositive || length > 0;
    }
    return !anyPositive;
}

namespace {

// Copy becomes Qt's Source mode and PlusLighter becomes Plus; the other modes have a Qt mode of
// the same meaning, with Normal as source-over.
QPainter::CompositionMode compositionMode(BlendMode mode)
{
    switch (mode) {
    case BlendMode::Normal:
        return QPainter::CompositionMode_SourceOver;
    case BlendMode::Multiply:
        return QPainter::CompositionMode_Multiply;
    case BlendMode::Screen:
        return QPainter::CompositionMode_Screen;
    case BlendMode::Overlay:
        return QPainter::CompositionMode_Overlay;
    case BlendMode::Darken:
        return QPainter::CompositionMode_Darken;
    case BlendMode::Lighten:
        return QPainter::CompositionMode_Lighten;
    case BlendMode::ColorDodge:
        return QPainter::CompositionMode_ColorDodge;
    case BlendMode::ColorBurn:
        return QPainter::CompositionMode_ColorBurn;
    case BlendMode::SoftLight:
        return QPainter::CompositionMode_SoftLight;
    case BlendMode::HardLight:
        return QPainter::CompositionMode_HardLight;
    case BlendMode::Difference:
        return QPainter::CompositionMode_Difference;
    case BlendMode::Exclusion:
        return QPainter::CompositionMode_Exclusion;
    case BlendMode::Clear:
        return QPainter::CompositionMode_Clear;
    case BlendMode::Copy:
        return QPainter::CompositionMode_Source;
    case BlendMode::SourceIn:
        return QPainter::CompositionMode_SourceIn;
    case BlendMode::SourceOut:
        return QPainter::CompositionMode_SourceOut;
    case BlendMode::SourceAtop:
        return QPainter::CompositionMode_SourceAtop;
    case BlendMode::DestinationOver:
        return QPainter::CompositionMode_DestinationOver;
    case BlendMode::DestinationIn:
        return QPainter::CompositionMode_DestinationIn;
    case BlendMode::DestinationOut:
        return QPainter::CompositionMode_DestinationOut;
    case BlendMode::DestinationAtop:
        return QPainter::CompositionMode_DestinationAtop;
    case BlendMode::Xor:
        return QPainter::CompositionMode_Xor;
    case BlendMode::PlusLighter:
        return QPainter::CompositionMode_Plus;
    }
    return QPainter::CompositionMode_SourceOver;
}

QPen makePen(const QColor &color, const StrokeStyle &style)
{
    // A width of zero, below zero or NaN gives a cosmetic pen, which Qt draws one device pixel
    // wide whatever the transform is.
    QPen pen(QBrush(color), style.width > 0 ? style.width : 0.0);
    pen.setCosmetic(!(style.width > 0));
    switch (style.cap) {
    case LineCap::Butt:
        pen.setCapStyle(Qt::FlatCap);
        break;
    case LineCap::Round:
        pen.setCapStyle(Qt::RoundCap);
        break;
    case LineCap::Square:
        pen.setCapStyle(Qt::SquareCap);
        break;
    }
    switch (style.join) {
    case LineJoin::Miter:
        // The SVG kind of miter turns into a bevel once the limit is exceeded.
        pen.setJoinStyle(Qt::SvgMiterJoin);
        break;
    case LineJoin::Round:
        pen.setJoinStyle(Qt::RoundJoin);
        break;
    case LineJoin::Bevel:
        pen.setJoinStyle(Qt::BevelJoin);
        break;
    }
    // Both measure the miter limit as the miter's length over the line width.
    pen.setMiterLimit(std::max(style.miterLimit, 0.0));
    if (!style.dash.isSolid()) {
        // The pen measures dashes in line widths; ours are in user units.
        const double unit = style.width > 0 ? style.width : 1.0;
        // With a width of 2, lengths {6} and a phase of 1, the pattern is first {3}, then doubled
        // to {3, 3}, and the offset is 0.5. The lower bound of 1e-4 keeps a zero length as a tiny
        // dash instead of handing the pen an empty one.
        QList<qreal> pattern;
        for (double length : style.dash.lengths)
            pattern.push_back(std::max(length / unit, 1e-4));
        // QPen expects an even number of entries, dash and gap in turn.
        if (pattern.size() % 2 == 1)
            pattern += pattern; // an odd pattern repeats with on and off swapped
        pen.setDashPattern(pattern);
        pen.setDashOffset(style.dash.phase / unit);
    }
    return pen;
}

// How far (in user units) a stroke reaches beyond the path's control points.
double strokeReach(const StrokeStyle &style)
{
    // A width that is not positive counts as 1 here. The factor 1.5 covers the corner of a square
    // cap, which lies about 1.414 half widths from the end point, and a miter may reach as far as
    // its limit: width 2 with limit 10 gives 1 × 10 + 1 = 11 units.
    const double half = (style.width > 0 ? style.width : 1.0) / 2.0;
    const double factor = style.join == LineJoin::Miter ? std::max(style.miterLimit, 1.5) : 1.5;
    return half * factor + 1.0;
}

// The square root of the area scale: the exact factor for a uniform scale or a rotation, and an
// average for others, so scaling by 2 and 8 answers 4.
double transformScale(const QTransform &t) { return std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21())); }

QPainterPath rectPath(const QRectF &rect) { return BezierPath::rect(rect).path(); }

// Works on its own copy, so the caller's path keeps the rule it had.
QPainterPath withRule(QPainterPath path, FillRule rule)
{
    path.setFillRule(rule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    return path;
}

// --- strokes and fills on the raster engine -------------------------------------------
//
// Two shapes of drawing are common in charts and slow to rasterize as one path: many
// short lines along whole device pixels (grid lines and ticks: the raster engine hands
// every few hundred one-pixel spans to its thread pool), and long polylines and the
// polygons under them across a large area (one outline with thousands of edges
// overflows the rasterizer's cell pool and is rendered again and again). Both are
// painted here with the same pixels as the plain stroke or fill.

bool isRasterPainter(const QPainter &p)
{
    // A painter that is not active has no engine, which counts as not raster.
    const QPaintEngine *engine = p.paintEngine();
    return engine && engine->type() == QPaintEngine::Raster;
}

// The tolerance takes up the rounding of mapped coordinates. NaN and infinity answer false,
// because the difference is then NaN.
bool isWhole(double v) { return std::abs(v - std::round(v)) < 1e-4; }

// A curve shows up as a curve element followed by its data elements, so meeting one of either kind
// is enough to refuse the path.
bool onlyLines(const QPainterPath &path)
{
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::ElementType type = path.elementAt(i).type;
        if (type != QPainterPath::MoveToElement && type != QPainterPath::LineToElement)
            return false;
    }
    return true;
}

// The world transform under which world coordinates are the device's pixels.
QTransform pixelWorld(const QPainter &p)
{
    // deviceTransform() is the world transform followed by the painter's own mapping M, so taking
    // the world off the front leaves M. Its inverse, set as the world transform, cancels M: on a
    // device with two pixels per unit the answer scales by 0.5.
    const QTransform deviceMatrix = p.worldTransform().inverted() * p.deviceTransform();
    return deviceMatrix.inverted();
}

// A horizontal or vertical stroke that covers whole pixels across: columns (or rows)
// [across0, across1), and along the line from `from` to `to` in device pixels.
struct AlignedPiece
{
    // Says which way the line runs: when true, across0 and across1 are columns and from and to are
    // y values; otherwise they are rows and x values.
    bool vertical = false;
    int across0 = 0;
    int across1 = 0;
    double from = 0;
    double to = 0;

    QRect pixels() const
    {
        // Takes in the partly covered pixels at both ends: from 2.3 to 7.5 gives pixels 2 to 7, a
        // length of 8 - 2 = 6.
        const int a0 = int(std::floor(from));
        const int a1 = int(std::ceil(to));
        return vertical ? QRect(across0, a0, across1 - across0, a1 - a0)
                        : QRect(a0, across0, a1 - a0, across1 - across0);
    }
};

// Bounds the test for overlaps, which compares pairs of pieces and can grow with the square of
// their number.
constexpr int kMaximumAlignedPieces = 2048;

// Separate moves and lines, each along a device axis with its edges across on pixel
// boundaries, none sharing a pixel with another: each is blended as an image of its
// coverage (whole across, the area covered at the two ends along), which the raster
// engine copies without splitting it into spans.
bool strokeAlignedSegments(QPainter &p, const QPainterPath &path, const QColor &color, const StrokeStyle &style)
{
    // A false answer comes before anything is painted, so the caller can go on to another way of
    // stroking the same path. The elements are read in pairs, a move and a line, which is why an
    // odd count is refused at once.
    const int count = path.elementCount();
    if (!p.testRenderHint(QPainter::Antialiasing) || style.cap == LineCap::Round || !(style.width > 0) || count < 2 ||
        count % 2 != 0 || count > 2 * kMaximumAlignedPieces)
        return false;
    // Up to a scale, a line along a user axis stays along a device axis; a rotation or shear is
    // refused. The scales may be negative in a y-up space, hence the absolute values below.
    const QTransform d = p.deviceTransform();
    if (d.type() > QTransform::TxScale)
        return false;
    const double sx = std::abs(d.m11());
    const double sy = std::abs(d.m22());
    std::vector<AlignedPiece> pieces;
    pieces.reserve(size_t(count / 2));
    for (int i = 0; i < count; i += 2) {
        const QPainterPath::Element e0 = path.elementAt(i);
        const QPainterPath::Element e1 = path.elementAt(i + 1);
        if (e0.type != QPainterPath::MoveToElement || e1.type != QPainterPath::LineToElement)
            return false;
        const QPointF a = d.map(QPointF(e0.x, e0.y));
        const QPointF b = d.map(QPointF(e1.x, e1.y));
        if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y()))
            return false;
        AlignedPiece piece;
        double centre = 0, half = 0, extension = 0;
        // Across the line the width scales with x, along it a square cap scales with y, and the
        // horizontal case swaps the two. A vertical line of width 1 at x = 10.5 has its edges at
        // 10 and 11 and covers column 10; at x = 10 the edges fall on 9.5 and 10.5 and the test
        // below refuses it. A segment without length matches neither case.
        if (std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) > 1e-6) {
            piece.vertical = true;
            centre = a.x();
            half = style.width * sx / 2;
            extension = style.cap == LineCap::Square ? style.width * sy / 2 : 0.0;
            piece.from = std::min(a.y(), b.y()) - extension;
            piece.to = std::max(a.y(), b.y()) + extension;
        } else if (std::abs(a.y() - b.y()) < 1e-6 && std::abs(a.x() - b.x()) > 1e-6) {
            centre = a.y();
            half = style.width * sy / 2;
            extension = style.cap == LineCap::Square ? style.width * sx / 2 : 0.0;
            piece.from = std::min(a.x(), b.x()) - extension;
            piece.to = std::max(a.x(), b.x()) + extension;
        } else {
            return false;
        }
        // With both edges on whole pixels the half width is close to a multiple of 0.5, so asking
        // for more than 0.25 rules out a line so thin that both edges round to the same pixel and
        // leave no columns.
        if (!isWhole(centre - half) || !isWhole(centre + half) || !(half > 0.25) ||
            std::abs(piece.to - piece.from) > 1e6)
            return false;
        piece.across0 = int(std::lround(centre - half));
        piece.across1 = int(std::lround(centre + half));
        if (piece.across1 - piece.across0 > 4096)
            return false;
        pieces.push_back(piece);
    }
    // No pixel painted twice.
    std::vector<QRect> rects;
    // Pieces that share a pixel would blend a translucent colour there twice, while a single
    // stroke covers the pixel once. A grid whose lines cross within one path is refused for this
    // reason.
    rects.reserve(pieces.size());
    for (const AlignedPiece &piece : pieces)
        rects.push_back(piece.pixels());
    std::vector<size_t> order(rects.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorted by the left edge, the inner loop can stop at the first rectangle that starts beyond
    // the right edge of the current one, since those after it start no further left.
    // QRect::right() is the last column inside, hence the <=.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rects[a].left() < rects[b].left(); });
    for (size_t i = 0; i < order.size(); ++i)
        for (size_t j = i + 1; j < order.size() && rects[order[j]].left() <= rects[order[i]].right(); ++j)
            if (rects[order[i]].intersects(rects[order[j]]))
                return false;

    // The colour is premultiplied once, then all four components are scaled alike, which keeps the
    // result a valid premultiplied value. Adding 127 rounds to the nearest: a coverage of 0.5
    // gives c = 128, and a component of 255 becomes (32640 + 127) / 255 = 128.
    const QRgb premultiplied = qPremultiply(color.rgba());
    const auto shade = [premultiplied](double coverage) {
        const int c = std::clamp(int(std::lround(coverage * 255)), 0, 255);
        const auto scale = [c](int v) { return (v * c + 127) / 255; };
        return qRgba(scale(qRed(premultiplied)), scale(qGreen(premultiplied)), scale(qBlue(premultiplied)),
                     scale(qAlpha(premultiplied)));
    };
    // The shades of one piece, written into `image` with its pixels' top-left at `origin`:
    // whole along its length but for the pixels at its two ends.
    const QRgb full = shade(1.0);
    std::vector<QRgb> shades;
    const auto paint = [&](const AlignedPiece &piece, const QRect &r, QImage &image, QPoint origin) {
        const int across = piece.across1 - piece.across0;
        const int along = piece.vertical ? r.height() : r.width();
        // The first pixel along the piece, and the origin that coverage() counts from.
        const double start = std::floor(piece.from);
        shades.assign(size_t(along), full);
        const auto coverage = [&](int k) {
            return std::min(piece.to, start + k + 1) - std::max(piece.from, start + k);
        };
        // For a piece from 2.3 to 7.5, start is 2 and six pixels lie along it: the first is
        // covered by 3 - 2.3 = 0.7 and the last by 7.5 - 7 = 0.5. When the piece lies within one
        // pixel, both assignments hit the same entry with the same value.
        shades.front() = shade(coverage(0));
        shades.back() = shade(coverage(along - 1));
        const int x = r.left() - origin.x();
        const int y = r.top() - origin.y();
        uchar *bits = image.bits();
        const qsizetype bytesPerLine = image.bytesPerLine();
        const auto row = [&](int i) { return reinterpret_cast<QRgb *>(bits + (y + i) * bytesPerLine) + x; };
        // A vertical piece has one shade per row, repeated over its columns; a horizontal one has
        // the same run of shades in each of its rows.
        if (piece.vertical) {
            for (int k = 0; k < along; ++k) {
                QRgb *line = row(k);
                std::fill(line, line + across, shades[size_t(k)]);
            }
        } else {
            for (int k = 0; k < across; ++k)
                std::copy(shades.begin(), shades.end(), row(k));
        }
    };
    // Blending costs the raster engine about as much per row of an image as for 32
    // transparent pixels: many tall pieces go into one image over all of them.
    QRect united;
    // The sum of the pieces' heights, to weigh against the area of one image around all of them.
    qint64 rows = 0;
    for (const QRect &r : rects) {
        united |= r;
        rows += r.height();
    }
    p.save();
    // Under this transform one unit is one device pixel, so the images land on the pixels computed
    // above. The surrounding save and restore bring back the caller's transform and hints.
    p.setWorldTransform(pixelWorld(p));
    p.setRenderHint(QPainter::SmoothPixmapTransform, false); // smoothing sends even a copy through spans
    if (pieces.size() > 1 && qint64(united.width()) * united.height() <= std::min<qint64>(32 * rows, 1 << 24)) {
        QImage image(united.size(), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            p.restore();
            return false;
        }
        // A new QImage holds undefined pixels, and those between the pieces must be transparent.
        image.fill(Qt::transparent);
        for (size_t i = 0; i < pieces.size(); ++i)
            paint(pieces[i], rects[i], image, united.topLeft());
        p.drawImage(united.topLeft(), image);
        p.restore();
        return true;
    }
    QImage image;
    for (size_t i = 0; i < pieces.size(); ++i) {
        image = QImage(rects[i].size(), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            break;
        paint(pieces[i], rects[i], image, rects[i].topLeft());
        p.drawImage(rects[i].topLeft(), image);
    }
    p.restore();
    return true;
}

constexpr int kStripWidth = 32; // device pixels
constexpr int kStripMinimumLines = 96; // shorter strokes are cheap enough as they are

// A long open polyline (moves and lines) stroked a vertical strip of device pixels at
// a time: each strip clips the stroke of the runs of lines that reach it, so every
// pixel is painted once, by a stroke holding every line that touches it.
bool strokeInStrips(QPainter &p, const QPainterPath &path, const QPen &pen, const StrokeStyle &style)
{
    // The tests and the sorting into strips come before the first stroke, so a false answer leaves
    // the target untouched and the caller free to stroke the path whole.
    const int count = path.elementCount();
    if (count < kStripMinimumLines || !(style.width > 0) || !onlyLines(path))
        return false;
    const QTransform d = p.deviceTransform();
    if (!d.isAffine() || !(style.width * transformScale(d) > 1.0))
        return false; // a thin line takes the raster engine's own fast stroker
    std::vector<double> xs(static_cast<size_t>(count));
    // The extremes start at opposite infinities, so the first point sets all four.
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX;
    double minY = minX, maxY = -minX;
    int subpathStart = 0;
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF q = d.map(QPointF(e.x, e.y));
        if (!std::isfinite(q.x()) || !std::isfinite(q.y()))
            return false;
        xs[size_t(i)] = q.x();
        minX = std::min(minX, q.x());
        maxX = std::max(maxX, q.x());
        minY = std::min(minY, q.y());
        maxY = std::max(maxY, q.y());
        if (e.type == QPainterPath::MoveToElement) {
            // Remembers where the subpath starts, to notice below when a line returns exactly to
            // that point.
            subpathStart = i;
        } else if (i > subpathStart + 1 && e.x == path.elementAt(subpathStart).x &&
                   e.y == path.elementAt(subpathStart).y) {
            return false; // a closed outline joins its ends: left whole
        }
    }
    // The reach is a distance in user units. The sum of the absolute matrix entries of one device
    // axis bounds how far it can extend along that axis, even when rotated or sheared, and one
    // pixel is added for antialiasing.
    const double reachUser = strokeReach(style);
    const double reachX = reachUser * (std::abs(d.m11()) + std::abs(d.m21())) + 1.0;
    const double reachY = reachUser * (std::abs(d.m12()) + std::abs(d.m22())) + 1.0;
    const double left = std::floor(minX - reachX);
    const double right = std::ceil(maxX + reachX);
    // The comparisons are negated so that NaN is refused too, and the limit keeps the conversions
    // to int below in range.
    if (!(right - left < 1e6) || !(maxY - minY < 1e6))
        return false;
    // A width of 100 pixels makes int(100 / 32) + 1 = 4 strips, the last one reaching past the
    // right edge.
    const int strips = int((right - left) / kStripWidth) + 1;
    if (strips < 2)
        return false;
    // Each line goes into every strip it can reach; a path that mostly runs up and down
    // across many strips gains nothing.
    std::vector<std::vector<int>> members(static_cast<size_t>(strips));
    // Counts a line once for each strip it enters, as that is how often it gets stroked. With 1000
    // elements and 50 strips, more than 4200 entries make the routine give up.
    size_t memberships = 0;
    for (int i = 1; i < count; ++i) {
        if (path.elementAt(i).type != QPainterPath::LineToElement)
            continue;
        // Widened by the reach, so a strip also gets a line whose centre lies outside it but whose
        // edge, cap or join comes into it.
        const double lo = std::min(xs[size_t(i - 1)], xs[size_t(i)]) - reachX;
        const double hi = std::max(xs[size_t(i - 1)], xs[size_t(i)]) + reachX;
        const int s0 = std::clamp(int(std::floor((lo - left) / kStripWidth)), 0, strips - 1);
        const int s1 = std::clamp(int(std::floor((hi - left) / kStripWidth)), 0, strips - 1);
        memberships += size_t(s1 - s0 + 1);
        if (memberships > size_t(4 * count + 4 * strips))
            return false;
        for (int s = s0; s <= s1; ++s)
            members[size_t(s)].push_back(i);
    }
    // Kept from before the loop: the clip is set in device pixels and the stroke drawn in user
    // space, so both transforms are needed for each strip.
    const QTransform world = p.worldTransform();
    const QTransform pixels = pixelWorld(p);
    const int top = int(std::floor(minY - reachY)) - 1;
    const int height = int(std::ceil(maxY + reachY)) + 1 - top;
    for (int s = 0; s < strips; ++s) {
        const std::vector<int> &lines = members[size_t(s)];
        if (lines.empty())
            continue;
        QPainterPath part;
        for (size_t k = 0; k < lines.size(); ++k) {
            const int i = lines[k];
            // Lines that follow one another stay connected, so that the pen draws the join between
            // them; a gap in the numbers starts a new run at the line's own start point. Where a
            // run is cut, the neighbour left out does not reach this strip, so the cap drawn at
            // their common point falls outside the clip.
            if (k == 0 || lines[k - 1] != i - 1) {
                const QPainterPath::Element start = path.elementAt(i - 1);
                part.moveTo(start.x, start.y);
            }
            const QPainterPath::Element end = path.elementAt(i);
            part.lineTo(end.x, end.y);
        }
        p.save();
        // The clip is given in whole device pixels, so neighbouring strips meet without sharing a
        // pixel. It stays in place when the world transform goes back to user space for the
        // stroke, and intersecting keeps the clip already set.
        p.setWorldTransform(pixels);
        p.setClipRect(QRect(int(left) + s * kStripWidth, top, kStripWidth, height), Qt::IntersectClip);
        p.setWorldTransform(world);
        p.strokePath(part, pen);
        p.restore();
    }
    return true;
}

// One side of a vertical line of device space (Sutherland–Hodgman): keeps the part of
// the polygon where side × (device x − limit) ≥ 0. `xs` are the vertices' device x.
void clipToSide(const std::vector<QPointF> &in, const std::vector<double> &inX, double limit, double side,
                std::vector<QPointF> &out, std::vector<double> &outX)
{
    // Clears the output before reading the input, so the two must be different vectors. The result
    // can be empty.
    out.clear();
    outX.clear();
    const size_t n = in.size();
    for (size_t i = 0; i < n; ++i) {
        // The vertex before the first is the last, so the closing edge is cut like the others.
        const size_t previous = (i + n - 1) % n;
        const double fa = side * (inX[previous] - limit);
        const double fb = side * (inX[i] - limit);
        // The edge crosses the limit when one end is inside and the other is not, and the signs
        // then differ, so the division is not by zero. With limit 32 and side 1, an edge from x =
        // 30 to x = 40 has fa = -2 and fb = 8, giving t = 0.2.
        if ((fa < 0) != (fb < 0)) {
            const double t = fa / (fa - fb);
            out.push_back(in[previous] + (in[i] - in[previous]) * t);
            // Stored as the limit itself rather than computed again, so the crossing lies exactly
            // on the strip's edge for the next cut.
            outX.push_back(limit);
        }
        if (fb >= 0) {
            out.push_back(in[i]);
            outX.push_back(inX[i]);
        }
    }
}

// A large polygon fill (moves and lines) a vertical strip of device pixels at a time:
// each strip fills the polygon cut to the strip's edges, which lie on pixel
// boundaries, so every pixel gets the coverage of the whole fill.
bool fillInStrips(QPainter &p, const QPainterPath &path, const QBrush &brush)
{
    // Vertices stay in user space, with their device x beside them. The transform is affine, so a
    // point a fraction t along an edge in user space is also a fraction t along it on the device,
    // and the cut pieces can be filled under the painter's own transform.
    const int count = path.elementCount();
    if (count < kStripMinimumLines || !onlyLines(path))
        return false;
    const QTransform d = p.deviceTransform();
    if (!d.isAffine())
        return false;
    std::vector<std::vector<QPointF>> polygons;
    std::vector<std::vector<double>> polygonXs;
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX;
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF point(e.x, e.y);
        const double x = d.map(point).x();
        if (!std::isfinite(x) || !std::isfinite(e.y))
            return false;
        // Each move starts a polygon of its own; the second test covers a first element that is no
        // move.
        if (e.type == QPainterPath::MoveToElement || polygons.empty()) {
            polygons.emplace_back();
            polygonXs.emplace_back();
        }
        polygons.back().push_back(point);
        polygonXs.back().push_back(x);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
    }
    const double left = std::floor(minX);
    const double right = std::ceil(maxX);
    if (!(right - left < 1e6))
        return false;
    const int strips = int((right - left) / kStripWidth) + 1;
    if (strips < 2)
        return false;
    // Every edge is cut once for each strip it crosses: a polygon that mostly runs
    // across the whole width gains nothing.
    size_t crossings = 0;
    // The index wraps around to count the closing edge as well. An edge 100 pixels wide counts as
    // 3 + 1 = 4.
    for (const std::vector<double> &xs : polygonXs)
        for (size_t i = 0; i < xs.size(); ++i) {
            const double a = xs[i], b = xs[(i + 1) % xs.size()];
            crossings += size_t(std::abs(b - a) / kStripWidth) + 1;
        }
    if (crossings > size_t(4 * count + 4 * strips))
        return false;
    std::vector<QPointF> half, cut;
    std::vector<double> halfX, cutX;
    for (int s = 0; s < strips; ++s) {
        const double x0 = left + s * kStripWidth;
        const double x1 = x0 + kStripWidth;
        QPainterPath part;
        // All subpaths cut to one strip are filled as one path under the original rule, so holes
        // and overlaps come out as in the whole fill.
        part.setFillRule(path.fillRule());
        for (size_t k = 0; k < polygons.size(); ++k) {
            // The first cut keeps what lies at or right of x0, the second what of that lies at or
            // left of x1. Fewer than three vertices enclose no area and are skipped.
            clipToSide(polygons[k], polygonXs[k], x0, 1.0, half, halfX);
            clipToSide(half, halfX, x1, -1.0, cut, cutX);
            if (cut.size() < 3)
                continue;
            part.moveTo(cut.front());
            for (size_t i = 1; i < cut.size(); ++i)
                part.lineTo(cut[i]);
            part.closeSubpath();
        }
        if (!part.isEmpty())
            p.fillPath(part, brush);
    }
    return true;
}

// The device pixels painting through `p` can reach: its device's, within its clip.
QRect reachablePixels(const QPainter &p)
{
    // Without an active engine there is no device, and the empty rectangle says that nothing can
    // be reached.
    const QPaintDevice *device = p.paintEngine() ? p.paintEngine()->paintDevice() : nullptr;
    if (!device)
        return QRect();
    QRect pixels(0, 0, device->width(), device->height());
    // The clip's bounds come in logical coordinates and are mapped to device pixels; one pixel on
    // each side allows for rounding at the edges.
    if (p.hasClipping())
        pixels &= p.deviceTransform().mapRect(p.clipBoundingRect()).toAlignedRect().adjusted(-1, -1, 1, 1);
    return pixels;
}

// A long outline filled through the coverage raster (see CoverageRaster.h): a solid
// colour or a linear gradient, painted source-over with antialiasing. False when it
// does not apply.
bool fillWithCoverage(QPainter &p, const QPainterPath &path, const QBrush &brush)
{
    // The raster blends source-over with antialiased coverage, so another mode or a painter
    // without antialiasing is left to the other routines.
    if (p.compositionMode() != QPainter::CompositionMode_SourceOver || !p.testRenderHint(QPainter::Antialiasing))
        return false;
    const bool solid = brush.style() == Qt::SolidPattern;
    // Gradients in the other coordinate modes depend on the size of the object or device; in
    // logical mode the brush and the painter's transform are enough to place the colours.
    const bool linear = brush.style() == Qt::LinearGradientPattern && brush.gradient() &&
        brush.gradient()->coordinateMode() == QGradient::LogicalMode;
    if (!solid && !linear)
        return false;
    const QTransform d = p.deviceTransform();
    if (!d.isAffine())
        return false;
    // The box of the control points encloses the path without walking its curves. The negated
    // comparisons also refuse NaN.
    const QRectF box = d.mapRect(path.controlPointRect());
    if (!std::isfinite(box.left()) || !std::isfinite(box.right()) || !std::isfinite(box.top()) ||
        !std::isfinite(box.bottom()) || !(box.width() < 1e6) || !(box.height() < 1e6))
        return false;
    // Cutting to the reachable pixels keeps the raster small when most of a shape lies outside the
    // device or the clip.
    const QRect bounds = box.toAlignedRect().adjusted(-1, -1, 1, 1) & reachablePixels(p);
    if (bounds.isEmpty())
        return true; // nothing of it can show
    // Kept per thread, so its buffers are reused from one fill to the next and threads do not
    // share them. Whatever way the function ends, the raster must be left empty for the next
    // caller.
    thread_local detail::CoverageRaster raster;
    if (!raster.reset(bounds))
        return false;
    if (!raster.addPath(path, d)) {
        raster.reset(QRect());
        return false;
    }
    const bool evenOdd = path.fillRule() == Qt::OddEvenFill;
    if (solid) {
        raster.paint(p, evenOdd, brush.color());
        return true;
    }
    // The shading of every pixel, as the raster engine samples it, then cut by the coverage.
    QImage shades(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    if (shades.isNull()) {
        // The outline's cells are already in the raster; starting over with an empty rectangle
        // drops them.
        raster.reset(QRect());
        return false;
    }
    {
        // The inner block ends this painter before the image is handed on. Source mode writes the
        // shading over the undefined pixels of the new image instead of blending with them.
        QPainter sp(&shades);
        sp.setCompositionMode(QPainter::CompositionMode_Source);
        QBrush shading(brush);
        // Carries the gradient from user space to device pixels and then shifts it to the corner
        // of the bounds: with bounds at (40, 10), the colour of device pixel (40, 10) lands in
        // pixel (0, 0) of the image.
        shading.setTransform(brush.transform() * d * QTransform::fromTranslate(-bounds.x(), -bounds.y()));
        sp.fillRect(shades.rect(), shading);
    }
    raster.paint(p, evenOdd, std::move(shades));
    return true;
}

// The fill of a path through a painter whose world transform maps it.
void fillUserPath(QPainter &p, const QPainterPath &path, const QBrush &brush)
{
    // The coverage raster is tried first; where it refuses, as for another composition mode or too
    // large an area, the strips are tried, and then the plain fill. A routine that answers false
    // has painted nothing, so the shape is not painted twice.
    if (isRasterPainter(p) && path.elementCount() >= kStripMinimumLines &&
        (fillWithCoverage(p, path, brush) || fillInStrips(p, path, brush)))
        return;
    p.fillPath(path, brush);
}

// A long stroke as the fill of its outline through the coverage raster: the raster
// engine strokes a wide line the same way, outlining it and filling the outline.
bool strokeWithCoverage(QPainter &p, const QPainterPath &path, const QPen &pen, const StrokeStyle &style)
{
    // Round caps and joins are curves in the outline, which the raster engine flattens
    // its own way.
    if (path.elementCount() < kStripMinimumLines || !(style.width > 0) || pen.isCosmetic() ||
        pen.brush().style() != Qt::SolidPattern || style.cap == LineCap::Round || style.join == LineJoin::Round)
        return false;
    const QTransform d = p.deviceTransform();
    if (!d.isAffine() || !(style.width * transformScale(d) > 1.0))
        return false; // a thin line takes the raster engine's own fast stroker
    // The stroker takes width, cap, join and miter limit from the pen and works in user space; the
    // painter's transform is applied when the outline is filled.
    QPainterPathStroker stroker(pen);
    QPainterPath outline = stroker.createStroke(path);
    // The outline overlaps itself at joins and where the line crosses itself; under the even-odd
    // rule those places would turn into holes.
    outline.setFillRule(Qt::WindingFill);
    return fillWithCoverage(p, outline, pen.brush());
}

// An image at a position of the painter's world: smoothed only when it does not fall
// on whole device pixels, since the raster engine copies an image on whole pixels
// directly but samples a smoothed one span by span.
void drawImageAt(QPainter &p, const QPointF &position, const QImage &image)
{
    const QTransform d = p.deviceTransform();
    const QPointF at = d.map(position);
    // The hint stays changed afterwards; prepare() sets it again from the state before a later
    // drawing.
    p.setRenderHint(QPainter::SmoothPixmapTransform,
                    !(d.type() <= QTransform::TxTranslate && isWhole(at.x()) && isWhole(at.y())));
    p.drawImage(position, image);
}

// The stroke of a path in user space through a painter whose world transform maps it.
void strokeUserPath(QPainter &p, const QPainterPath &userPath, const QPen &pen, const QColor &color,
                    const StrokeStyle &style)
{
    // From the most special to the most general: whole-pixel segments, the outline through the
    // coverage raster, then strips. A dashed stroke goes straight to the painter, since these
    // routines do not split lines into dashes in step with the pattern.
    if (isRasterPainter(p) && style.dash.isSolid() &&
        (strokeAlignedSegments(p, userPath, color, style) || strokeWithCoverage(p, userPath, pen, style) ||
         strokeInStrips(p, userPath, pen, style)))
        return;
    p.strokePath(userPath, pen);
}

// A mark unlike the ids given to clips, so the first drawing on a new target finds a difference
// and sets the painter's clip.
constexpr quint64 kNoClipApplied = ~quint64(0);

} // namespace

// Defaulted here, where QPainter is a complete type, as destroying the painter a target owns
// requires.
GraphicsContext::Target::Target() = default;
GraphicsContext::Target::~Target() = default;
GraphicsContext::Target::Target(Target &&) noexcept = default;
GraphicsContext::Target &GraphicsContext::Target::operator=(Target &&) noexcept = default;

GraphicsContext::GraphicsContext(QPainter *painter, const QSizeF &size, bool flipped)
{
    init(painter, nullptr, size, flipped, 1.0);
}

GraphicsContext::GraphicsContext(QPainter *painter, GraphicsRecorder *recorder, const QSizeF &size, bool flipped)
{
    init(painter, recorder, size, flipped, 1.0);
}

// Records without painting. With no painter to ask, the pixel ratio gives the transform to device
// pixels that the conversions and alignments use.
GraphicsContext::GraphicsContext(GraphicsRecorder *recorder, const QSizeF &size, bool flipped, double devicePixelRatio)
{
    init(nullptr, recorder, size, flipped, devicePixelRatio);
}

void GraphicsContext::init(QPainter *painter, GraphicsRecorder *recorder, const QSizeF &size, bool flipped, double dpr)
{
    // An inactive painter is treated like none: the calls are still recorded, and painting does
    // nothing.
    rootPainter_ = painter && painter->isActive() ? painter : nullptr;
    recorder_ = recorder;
    size_ = size;
    flipped_ = flipped;

    GState g;
    // Base space runs y-down. In an unflipped context 100 units tall, a user y of 30 becomes 100 -
    // 30 = 70.
    g.ctm = flipped ? QTransform() : QTransform(1, 0, 0, -1, 0, size.height());
    Target root;
    if (rootPainter_) {
        // Matched by the restore in the destructor, so the caller gets the painter back with its
        // own state.
        rootPainter_->save();
        const QTransform world = rootPainter_->worldTransform();
        rootBaseToDevice_ = rootPainter_->deviceTransform();
        root.painter = rootPainter_;
        root.baseToDevice = rootBaseToDevice_;
        // deviceTransform = world * M, so device -> world is M^-1 = D^-1 * world.
        root.deviceToWorld = rootBaseToDevice_.inverted() * world;
        if (rootPainter_->hasClipping()) {
            // What the caller clipped stays clipped.
            g.clips.push_back(rootPainter_->clipPath());
            // The caller's clip path is in the painter's logical coordinates at this moment, which
            // are base space. It has to be in the list because applyClip() replaces the painter's
            // clip with what the state holds.
            g.clipBounds = g.clips.back().controlPointRect();
            g.clipId = nextClipId_++;
        }
    } else {
        rootBaseToDevice_ = QTransform::fromScale(dpr, dpr);
        root.baseToDevice = rootBaseToDevice_;
    }
    root.deviceRect = root.baseToDevice.mapRect(QRectF(QPointF(), size)).toAlignedRect();
    root.appliedClipId = kNoClipApplied;
    // The bottom entries of both stacks; restoreGState() and endTransparencyLayer() leave them in
    // place, so a current state and target always exist.
    states_.push_back(std::move(g));
    targets_.push_back(std::move(root));
}

GraphicsContext::~GraphicsContext()
{
    // Layers still open are composited first, while the root painter still has the state they were
    // begun under.
    while (!layers_.empty())
        endTransparencyLayer();
    if (rootPainter_)
        rootPainter_->restore();
}

// --- graphics state ------------------------------------------------------------

void GraphicsContext::saveGState() { states_.push_back(states_.back()); }

// A call without a matching save is ignored at the bottom of the stack.
void GraphicsContext::restoreGState()
{
    if (states_.size() <= 1)
        return;
    // The state that beginTransparencyLayer() saved belongs to the layer and goes when the layer
    // ends; popping it here would bring the outer alpha, blend mode and shadow back inside the
    // group.
    if (!layers_.empty() && gStateDepth() <= layers_.back().stateDepth) {
        qWarning("GraphicsContext: restoreGState without a matching save inside a transparency layer");
        return;
    }
    states_.pop_back();
}

// --- coordinates -----------------------------------------------------------------

QTransform GraphicsContext::baseToDevice() const { return rootBaseToDevice_; }

// Uses the root's transform even inside a layer. A layer's image is offset from its parent by
// whole pixels, so coordinates aligned with this result are aligned there too.
QTransform GraphicsContext::userToDevice() const { return state().ctm * rootBaseToDevice_; }

// QTransform applies the left factor first, so the new step acts before those already in the ctm.
// After a scale by 2, moving by 10 shifts drawing by 20 base units.
void GraphicsContext::translateCTM(double dx, double dy)
{
    state().ctm = QTransform::fromTranslate(dx, dy) * state().ctm;
}

void GraphicsContext::scaleCTM(double sx, double sy) { state().ctm = QTransform::fromScale(sx, sy) * state().ctm; }

void GraphicsContext::rotateCTM(double radians)
{
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    // A positive angle turns the x axis towards the y axis: counterclockwise in a y-up space,
    // clockwise to the eye in a flipped one.
    state().ctm = QTransform(c, s, -s, c, 0, 0) * state().ctm;
}

void GraphicsContext::concatCTM(const QTransform &transform) { state().ctm = transform * state().ctm; }

QPointF GraphicsContext::convertPointToDeviceSpace(const QPointF &point) const { return userToDevice().map(point); }

QPointF GraphicsContext::convertPointToUserSpace(const QPointF &devicePoint) const
{
    // For a ctm that cannot be inverted, inverted() answers the identity and the point comes back
    // unchanged.
    return userToDevice().inverted().map(devicePoint);
}

QRectF GraphicsContext::convertRectToDeviceSpace(const QRectF &rect) const
{
    // Normalized first, so a negative width or height gives the same area. Under a rotation the
    // answer is the box around the turned rectangle.
    return userToDevice().mapRect(rect.normalized());
}

QRectF GraphicsContext::convertRectToUserSpace(const QRectF &deviceRect) const
{
    return userToDevice().inverted().mapRect(deviceRect.normalized());
}

QPointF GraphicsContext::alignPointToDeviceSpace(const QPointF &point) const
{
    const QTransform toDevice = userToDevice();
    const QPointF d = toDevice.map(point);
    // Moves to a pixel's centre, where a line one pixel wide covers one pixel instead of half of
    // two: device (10.2, 7.7) becomes (10.5, 8.5).
    const QPointF aligned(std::round(d.x()) + 0.5, std::round(d.y()) + 0.5);
    return toDevice.inverted().map(aligned);
}

QRectF GraphicsContext::alignRectToDeviceSpace(const QRectF &rect) const
{
    const QTransform toDevice = userToDevice();
    const QRectF d = toDevice.mapRect(rect.normalized());
    // The origin goes to a pixel centre and the size to whole pixels, so the opposite edges sit on
    // centres too: x = 10.2 and width 20.4 become 10.5 and 20, with the right edge at 30.5. A size
    // under half a pixel becomes zero.
    const QRectF aligned(std::round(d.x()) + 0.5, std::round(d.y()) + 0.5, std::round(d.width()),
                         std::round(d.height()));
    return toDevice.inverted().mapRect(aligned);
}

// --- colours and state ---------------------------------------------------------------

void GraphicsContext::setFillColor(const QColor &color) { state().fillColor = color; }

void GraphicsContext::setStrokeColor(const QColor &color) { state().strokeColor = color; }

void GraphicsContext::setAlpha(double alpha)
{
    // Infinity and NaN count as fully opaque.
    state().alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
}

void GraphicsContext::setBlendMode(BlendMode mode) { state().blendMode = mode; }

void GraphicsContext::setShouldAntialias(bool antialias) { state().antialias = antialias; }

void GraphicsContext::setImageSmoothing(bool smooth) { state().smoothImages = smooth; }

void GraphicsContext::setLineWidth(double width)
{
    // Negative widths become 0, which strokes as a line one device pixel wide; a width that is not
    // finite becomes 1.
    state().stroke.width = std::isfinite(width) ? std::max(width, 0.0) : 1.0;
}

void GraphicsContext::setLineCap(LineCap cap) { state().stroke.cap = cap; }

void GraphicsContext::setLineJoin(LineJoin join) { state().stroke.join = join; }

// Stored as given; makePen() raises a negative limit to 0.
void GraphicsContext::setMiterLimit(double limit) { state().stroke.miterLimit = limit; }

void GraphicsContext::setLineDash(double phase, const QVector<double> &lengths)
{
    state().stroke.dash = LineDash{phase, lengths};
}

void GraphicsContext::setStrokeStyle(const StrokeStyle &style) { state().stroke = style; }

void GraphicsContext::setShadow(const QSizeF &offset, double blur) { setShadow(offset, blur, Shadow::defaultColor()); }

void GraphicsContext::setShadow(const QSizeF &offset, double blur, const QColor &color)
{
    setShadow(Shadow{offset, blur, color});
}

void GraphicsContext::setShadow(const Shadow &shadow)
{
    Shadow s = shadow;
    // shadowLimit() and compositeImage() compute pixel distances from these values and convert
    // some to int, so anything not finite is replaced here.
    if (!std::isfinite(s.blur) || s.blur < 0)
        s.blur = 0;
    if (!std::isfinite(s.offset.width()) || !std::isfinite(s.offset.height()))
        s.offset = QSizeF();
    state().shadow = s;
}

void GraphicsContext::clearShadow() { state().shadow = Shadow(); }

// --- current path --------------------------------------------------------------------

void GraphicsContext::beginPath() { path_ = QPainterPath(); }

// Points are mapped with the ctm of this moment, so changing the ctm later does not move what is
// already in the path.
void GraphicsContext::moveToPoint(const QPointF &point) { path_.moveTo(state().ctm.map(point)); }

void GraphicsContext::addLineToPoint(const QPointF &point)
{
    // Without a point to start from the line is dropped; QPainterPath itself would start it at (0,
    // 0).
    if (isPathEmpty())
        return;
    path_.lineTo(state().ctm.map(point));
}

void GraphicsContext::addCurveToPoint(const QPointF &control1, const QPointF &control2, const QPointF &end)
{
    if (isPathEmpty())
        return;
    // The ctm is affine in ordinary use, so mapping the control points maps the whole curve.
    const QTransform &t = state().ctm;
    path_.cubicTo(t.map(control1), t.map(control2), t.map(end));
}

void GraphicsContext::addQuadCurveToPoint(const QPointF &control, const QPointF &end)
{
    if (isPathEmpty())
        return;
    const QTransform &t = state().ctm;
    path_.quadTo(t.map(control), t.map(end));
}

void GraphicsContext::closePath()
{
    if (!isPathEmpty())
        path_.closeSubpath();
}

void GraphicsContext::addRect(const QRectF &rect) { appendMappedPath(path_, rectPath(rect), state().ctm, false); }

void GraphicsContext::addEllipseInRect(const QRectF &rect)
{
    QPainterPath ellipse;
    ellipse.addEllipse(rect.normalized());
    appendMappedPath(path_, ellipse, state().ctm, false);
}

void GraphicsContext::addArc(const QPointF &center, double radius, double startAngle, double endAngle, bool clockwise)
{
    QPainterPath arc;
    appendArc(arc, center, radius, startAngle, endAngle, clockwise);
    appendMappedPath(path_, arc, state().ctm, true);
}

void GraphicsContext::addArcToPoint(const QPointF &p1, const QPointF &p2, double radius)
{
    if (isPathEmpty())
        return;
    const QTransform &t = state().ctm;
    bool invertible = false;
    // The arc is built in user space, where the radius is measured, so the current point has to be
    // taken back there. Under a scale that differs by axis the mapped arc becomes part of an
    // ellipse. When the ctm has no inverse, the path stays as it is.
    const QTransform inverse = t.inverted(&invertible);
    if (!invertible)
        return;
    QPainterPath arc;
    arc.moveTo(inverse.map(path_.currentPosition()));
    appendArcToPoint(arc, p1, p2, radius);
    // Everything after the move to the current point.
    for (int i = 1; i < arc.elementCount(); ++i) {
        // Elements are appended from index 1 on, because copying the scratch path's own move would
        // break the subpath in two. A curve spans three elements, its first control point and two
        // data elements, so the index skips two more.
        const QPainterPath::Element e = arc.elementAt(i);
        if (e.type == QPainterPath::LineToElement) {
            path_.lineTo(t.map(QPointF(e.x, e.y)));
        } else if (e.type == QPainterPath::CurveToElement) {
            const QPainterPath::Element e1 = arc.elementAt(i + 1);
            const QPainterPath::Element e2 = arc.elementAt(i + 2);
            path_.cubicTo(t.map(QPointF(e.x, e.y)), t.map(QPointF(e1.x, e1.y)), t.map(QPointF(e2.x, e2.y)));
            i += 2;
        }
    }
}

void GraphicsContext::addPath(const QPainterPath &userPath) { appendMappedPath(path_, userPath, state().ctm, false); }

QPointF GraphicsContext::currentPoint() const
{
    if (isPathEmpty())
        return QPointF();
    // The path is stored in base space, so after a change of the ctm the same point reads
    // differently in user space.
    return state().ctm.inverted().map(path_.currentPosition());
}

QRectF GraphicsContext::pathBoundingBox() const { return path().boundingRect(); }

QPainterPath GraphicsContext::path() const
{
    bool invertible = false;
    const QTransform inverse = state().ctm.inverted(&invertible);
    // Without an inverse there is no user-space form, and the path comes back empty.
    return invertible ? inverse.map(path_) : QPainterPath();
}

// --- painting --------------------------------------------------------------------------

void GraphicsContext::applyClip(Target &t, const GState &g)
{
    QPainter &p = *t.painter;
    // The clips are in base space, so the ctm is left out here. The painter adds its own mapping
    // after the world transform, which deviceToWorld is there to cancel.
    p.setWorldTransform(t.baseToDevice * t.deviceToWorld);
    if (g.clips.empty()) {
        p.setClipping(false);
    } else {
        bool first = true;
        // The whole list is set anew, since a painter's clip cannot be widened again by
        // intersecting. The first path replaces whatever clip the painter had, and the rest narrow
        // it.
        for (const QPainterPath &clip : g.clips) {
            p.setClipPath(clip, first ? Qt::ReplaceClip : Qt::IntersectClip);
            first = false;
        }
    }
    // While the id stays the same, later drawings skip this work.
    t.appliedClipId = g.clipId;
}

void GraphicsContext::prepare(Target &t, const GState &g, const QTransform &toBase)
{
    QPainter &p = *t.painter;
    // Done before the world transform is set, because applyClip() leaves its own transform behind.
    if (t.appliedClipId != g.clipId)
        applyClip(t, g);
    // toBase maps the coordinates of the drawing into base space: the identity for paths already
    // there, the ctm for user space, or an image's or text's own placement.
    p.setWorldTransform(toBase * t.baseToDevice * t.deviceToWorld);
    p.setOpacity(g.alpha);
    p.setCompositionMode(compositionMode(g.blendMode));
    p.setRenderHint(QPainter::Antialiasing, g.antialias);
    p.setRenderHint(QPainter::TextAntialiasing, g.antialias);
    p.setRenderHint(QPainter::SmoothPixmapTransform, g.smoothImages);
}

QRect GraphicsContext::shadowLimit(const Target &t, const GState &g) const
{
    // What lies outside the clip can still throw its shadow into it, so the area is widened by the
    // blur's margin and the offset. At scale 2 an offset of (3, -4) adds 14 + 1 = 15 pixels;
    // adding both parts of the offset covers a rotated base transform as well.
    QRect limit = t.deviceRect;
    if (g.clipBounds)
        limit &= t.baseToDevice.mapRect(*g.clipBounds).toAlignedRect();
    const double scale = transformScale(t.baseToDevice);
    const int reach = detail::shadowMargin(g.shadow.blur * scale) +
        int(std::ceil((std::abs(g.shadow.offset.width()) + std::abs(g.shadow.offset.height())) * scale)) + 1;
    return limit.adjusted(-reach, -reach, reach, reach);
}

// The bounds, in base space, must enclose everything `draw` paints: the shadow's image is cut to
// them, and with empty bounds `draw` is not called at all. `draw` gets a painter that maps its
// coordinates by toBase, either the target's own or one on that image.
template <typename Draw>
void GraphicsContext::render(const QRectF &baseBounds, const QTransform &toBase, Draw &&draw)
{
    Target &t = target();
    const GState &g = state();
    if (!t.painter || baseBounds.isEmpty())
        return;
    if (!g.shadow.castsShadow()) {
        prepare(t, g, toBase);
        draw(*t.painter);
        return;
    }
    // Paint into an image of the device pixels involved, then composite its
    // shadow and itself.
    const QRect area = t.baseToDevice.mapRect(baseBounds).toAlignedRect().adjusted(-1, -1, 1, 1) & shadowLimit(t, g);
    if (area.isEmpty())
        return;
    // Alpha, blend mode and clip are not used while painting into this image; compositeImage()
    // applies them once to the finished picture, so overlapping parts of one drawing do not show
    // through each other.
    QImage caster(area.size(), QImage::Format_ARGB32_Premultiplied);
    caster.fill(Qt::transparent);
    {
        QPainter p(&caster);
        p.setRenderHint(QPainter::Antialiasing, g.antialias);
        p.setRenderHint(QPainter::TextAntialiasing, g.antialias);
        p.setRenderHint(QPainter::SmoothPixmapTransform, g.smoothImages);
        // Shifts the target's device pixels so that the corner of the area becomes pixel (0, 0) of
        // the image.
        p.setWorldTransform(toBase * t.baseToDevice * QTransform::fromTranslate(-area.x(), -area.y()));
        draw(p);
    }
    compositeImage(t, g, caster, area.topLeft(), true);
}

void GraphicsContext::compositeImage(Target &t, const GState &g, const QImage &image, const QPointF &devicePosition,
                                     bool withShadow)
{
    if (!t.painter)
        return;
    QPainter &p = *t.painter;
    if (t.appliedClipId != g.clipId)
        applyClip(t, g);
    // From here the painter's coordinates are the target's device pixels, which is what
    // devicePosition is given in.
    p.setWorldTransform(t.deviceToWorld);
    p.setOpacity(g.alpha);
    p.setCompositionMode(compositionMode(g.blendMode));
    if (withShadow && g.shadow.castsShadow()) {
        const double scale = transformScale(t.baseToDevice);
        const double blur = g.shadow.blur * scale;
        // The offset reads y-up; base space runs y-down.
        const QTransform linear(t.baseToDevice.m11(), t.baseToDevice.m12(), t.baseToDevice.m21(), t.baseToDevice.m22(),
                                0, 0);
        // The offset is a distance, so it goes through the transform without its translation. At
        // scale 2 an offset of (0, -3), which reads as downwards, becomes (0, 6) in device pixels.
        const QPointF offset = linear.map(QPointF(g.shadow.offset.width(), -g.shadow.offset.height()));
        QPoint origin;
        const QImage shadow = detail::shadowImage(image, blur, g.shadow.color, &origin);
        // origin, filled in by shadowImage(), places the shadow relative to the image. The shadow
        // is drawn first so that the image covers it.
        if (!shadow.isNull())
            drawImageAt(p, devicePosition + offset + QPointF(origin), shadow);
    }
    drawImageAt(p, devicePosition, image);
}

void GraphicsContext::fillBasePath(const QPainterPath &basePath, FillRule rule)
{
    const GState &g = state();
    // The record is written before painting and does not depend on it, so a context without a
    // painter records the same calls.
    if (recorder_) {
        GraphicsRecord r;
        r.kind = GraphicsRecord::Kind::Fill;
        r.path = withRule(basePath, rule);
        r.bounds = basePath.boundingRect();
        r.color = g.fillColor;
        r.fillRule = rule;
        r.alpha = g.alpha;
        r.blendMode = g.blendMode;
        r.shadow = g.shadow;
        r.layerDepth = transparencyLayerDepth();
        recorder_->records.push_back(r);
    }
    const QPainterPath path = withRule(basePath, rule);
    const QColor color = g.fillColor;
    // The box of the control points encloses the curves, and the extra unit makes room for
    // antialiased edges.
    render(path.controlPointRect().adjusted(-1, -1, 1, 1), QTransform(),
           [&](QPainter &p) { fillUserPath(p, path, QBrush(color)); });
}

void GraphicsContext::strokeBasePath(const QPainterPath &basePath, const StrokeStyle &style)
{
    const GState &g = state();
    bool invertible = false;
    const QTransform inverse = g.ctm.inverted(&invertible);
    if (recorder_) {
        GraphicsRecord r;
        r.kind = GraphicsRecord::Kind::Stroke;
        r.path = basePath;
        r.bounds = basePath.boundingRect();
        r.color = g.strokeColor;
        r.stroke = style;
        r.alpha = g.alpha;
        r.blendMode = g.blendMode;
        r.shadow = g.shadow;
        r.layerDepth = transparencyLayerDepth();
        recorder_->records.push_back(r);
    }
    // With a ctm that cannot be inverted the stroke has no user space to be drawn in, so it is
    // recorded but not painted.
    if (!invertible)
        return;
    // Stroked in user space, so the width and dashes are user units.
    const QPainterPath userPath = inverse.map(basePath);
    // The stroke extends beyond its path, so the bounds grow in user units before they are mapped.
    // A line without width is drawn a device pixel wide, which the ctm does not scale, so it gets
    // its margin in base units.
    const double reach = strokeReach(style);
    const QRectF userBounds = userPath.controlPointRect().adjusted(-reach, -reach, reach, reach);
    QRectF bounds = g.ctm.mapRect(userBounds);
    if (!(style.width > 0))
        bounds.adjust(-1, -1, 1, 1);
    const QPen pen = makePen(g.strokeColor, style);
    render(bounds, g.ctm, [&](QPainter &p) { strokeUserPath(p, userPath, pen, g.strokeColor, style); });
}

// Consumes the current path, as do the other painting and clipping calls that take no path of
// their own.
void GraphicsContext::fillPath()
{
    fillBasePath(path_, FillRule::Winding);
    beginPath();
}

void GraphicsContext::eoFillPath()
{
    fillBasePath(path_, FillRule::EvenOdd);
    beginPath();
}

void GraphicsContext::strokePath()
{
    strokeBasePath(path_, state().stroke);
    beginPath();
}

void GraphicsContext::drawPath(PathDrawingMode mode)
{
    switch (mode) {
    case PathDrawingMode::Fill:
        fillPath();
        return;
    case PathDrawingMode::EOFill:
        eoFillPath();
        return;
    case PathDrawingMode::Stroke:
        strokePath();
        return;
    case PathDrawingMode::FillStroke:
    case PathDrawingMode::EOFillStroke: {
        // One operation, one shadow: fill and stroke painted as a group.
        const FillRule rule = mode == PathDrawingMode::EOFillStroke ? FillRule::EvenOdd : FillRule::Winding;
        // Copied and cleared first, since the path is needed twice. The base-path functions are
        // called directly because fillPath() would clear it after the fill.
        const QPainterPath path = path_;
        beginPath();
        // Without the group, the stroke would throw its shadow onto the fill. When no shadow is
        // set the layer and its image are spared, and fill and stroke are blended one after the
        // other.
        const bool grouped = state().shadow.castsShadow();
        if (grouped) {
            beginTransparencyLayer();
        }
        fillBasePath(path, rule);
        strokeBasePath(path, state().stroke);
        if (grouped)
            endTransparencyLayer();
        return;
    }
    }
}

// Clips can only narrow within a state; a wider one returns with restoreGState(), which brings
// back the earlier list and id.
void GraphicsContext::addClipPath(const QPainterPath &basePath)
{
    GState &g = state();
    g.clips.push_back(basePath);
    const QRectF bounds = basePath.controlPointRect();
    // The intersection of the paths' boxes, which may be larger than the area truly left. It
    // serves to limit images and gradients, while the exact clip comes from the paths.
    g.clipBounds = g.clipBounds ? (*g.clipBounds & bounds) : bounds;
    // A fresh number makes the painter's clip count as out of date at the next drawing.
    g.clipId = nextClipId_++;
}

void GraphicsContext::clip()
{
    addClipPath(withRule(path_, FillRule::Winding));
    beginPath();
}

void GraphicsContext::eoClip()
{
    addClipPath(withRule(path_, FillRule::EvenOdd));
    beginPath();
}

void GraphicsContext::fillPath(const QPainterPath &userPath, FillRule rule)
{
    // Mapped to base space and handed on without touching the current path.
    fillBasePath(state().ctm.map(userPath), rule);
}

void GraphicsContext::strokePath(const QPainterPath &userPath, const StrokeStyle &style)
{
    strokeBasePath(state().ctm.map(userPath), style);
}

void GraphicsContext::clipToPath(const QPainterPath &userPath, FillRule rule)
{
    addClipPath(withRule(state().ctm.map(userPath), rule));
}

void GraphicsContext::fillRect(const QRectF &rect) { fillPath(rectPath(rect)); }

void GraphicsContext::strokeRect(const QRectF &rect) { strokePath(rectPath(rect), state().stroke); }

void GraphicsContext::strokeRectWithWidth(const QRectF &rect, double width)
{
    // Changes a copy, so the state's own line width stays.
    StrokeStyle style = state().stroke;
    style.width = width;
    strokePath(rectPath(rect), style);
}

void GraphicsContext::clearRect(const QRectF &rect)
{
    const QPainterPath basePath = state().ctm.map(rectPath(rect));
    if (recorder_) {
        GraphicsRecord r;
        r.kind = GraphicsRecord::Kind::Clear;
        r.path = basePath;
        r.bounds = basePath.boundingRect();
        r.layerDepth = transparencyLayerDepth();
        recorder_->records.push_back(r);
    }
    Target &t = target();
    if (!t.painter)
        return;
    // A copy of the state with full opacity and the Clear mode: the caller's alpha would otherwise
    // leave part of the old pixels, and the shadow plays no part since render() is not used. The
    // clip still holds.
    GState g = state();
    g.alpha = 1.0;
    g.blendMode = BlendMode::Clear;
    prepare(t, g, QTransform());
    // Clear mode takes no account of the colour; black merely gives the brush a solid pattern.
    t.painter->fillPath(basePath, QBrush(Qt::black));
}

void GraphicsContext::fillEllipseInRect(const QRectF &rect)
{
    QPainterPath ellipse;
    ellipse.addEllipse(rect.normalized());
    fillPath(ellipse);
}

void GraphicsContext::strokeEllipseInRect(const QRectF &rect)
{
    QPainterPath ellipse;
    ellipse.addEllipse(rect.normalized());
    strokePath(ellipse, state().stroke);
}

void GraphicsContext::strokeLineSegments(const QVector<QPointF> &points)
{
    QPainterPath segments;
    // Points are taken in pairs and a last one without a partner is ignored: five points make two
    // segments. A move and a line per pair is the form strokeAlignedSegments() accepts.
    for (qsizetype i = 0; i + 1 < points.size(); i += 2) {
        segments.moveTo(points[i]);
        segments.lineTo(points[i + 1]);
    }
    strokePath(segments, state().stroke);
}

void GraphicsContext::clipToRect(const QRectF &rect) { clipToPath(rectPath(rect)); }

QRectF GraphicsContext::clipBoundingBox() const
{
    const GState &g = state();
    // Without a clip the whole context counts. Under a rotated ctm the answer is the box around
    // the turned area, and it is empty when the ctm has no inverse.
    const QRectF base = g.clipBounds ? *g.clipBounds : QRectF(QPointF(), size_);
    bool invertible = false;
    const QTransform inverse = g.ctm.inverted(&invertible);
    return invertible ? inverse.mapRect(base) : QRectF();
}

// --- gradients --------------------------------------------------------------------------

void GraphicsContext::drawLinearGradient(const Gradient &gradient, const QPointF &start, const QPointF &end,
                                         bool extendBefore, bool extendAfter)
{
    paintLinearGradient(gradient, start, end, extendBefore, extendAfter, nullptr);
}

// With a `shape` (in user space) the shading fills it; without one it fills a band across the
// clip. A start equal to the end has no direction and paints nothing, whether extended or not.
void GraphicsContext::paintLinearGradient(const Gradient &gradient, const QPointF &start, const QPointF &end,
                                          bool extendBefore, bool extendAfter, const QPainterPath *shape)
{
    const GState &g = state();
    if (!gradient.isValid())
        return;
    const QPointF axis = end - start;
    const double length = std::hypot(axis.x(), axis.y());
    if (!(length > 0) || !std::isfinite(length))
        return;
    bool invertible = false;
    const QTransform inverse = g.ctm.inverted(&invertible);
    if (!invertible)
        return;
    // The band between the perpendiculars through start and end (or beyond,
    // when extended), as long as needed to cover the clip.
    QRectF cover = g.clipBounds ? (*g.clipBounds & QRectF(QPointF(), size_)) : QRectF(QPointF(), size_);
    const QPainterPath baseShape = shape ? g.ctm.map(*shape) : QPainterPath();
    if (shape)
        cover &= baseShape.controlPointRect();
    // The area to cover, taken back to user space, where the axis and the band are built.
    const QRectF userCover = inverse.mapRect(cover);
    const QPointF u = axis / length;
    const QPointF n(-u.y(), u.x());
    // The diagonal of the cover, the distance from the start to its centre and the axis length
    // together reach past the cover from either end. For an axis from (0, 0) to (100, 0) over a
    // cover of 100 × 50 this is about 111.8 + 55.9 + 100 + 1 = 268.7.
    const double reach = std::hypot(userCover.width(), userCover.height()) +
        std::hypot(start.x() - userCover.center().x(), start.y() - userCover.center().y()) + length + 1.0;
    const QPointF from = extendBefore ? start - u * reach : start;
    const QPointF to = extendAfter ? end + u * reach : end;
    // A rectangle lying along the axis: `reach` to either side of it, and ending at start and end
    // unless extended, where it runs on by `reach` and the end colours continue.
    const QPolygonF band({from + n * reach, to + n * reach, to - n * reach, from - n * reach});
    const QRectF baseBounds = g.ctm.map(band).boundingRect() & cover;

    if (recorder_) {
        GraphicsRecord r;
        r.kind = GraphicsRecord::Kind::Gradient;
        r.gradient = gradient;
        r.start = g.ctm.map(start);
        r.end = g.ctm.map(end);
        r.bounds = baseBounds;
        r.alpha = g.alpha;
        r.blendMode = g.blendMode;
        r.shadow = g.shadow;
        r.layerDepth = transparencyLayerDepth();
        recorder_->records.push_back(r);
    }
    // The brush is in user coordinates, which fits because render() is given the ctm as the
    // mapping to base space.
    const QLinearGradient brush = gradient.linearGradient(start, end);
    render(baseBounds, g.ctm, [&](QPainter &p) {
        if (shape) {
            // The shape filled with the shading: the same as clipping to it, but a long
            // outline costs the raster engine far less as a fill than as a clip.
            fillUserPath(p, *shape, QBrush(brush));
            return;
        }
        // The shading's own ends are hard; the clip gives the outline.
        p.setRenderHint(QPainter::Antialiasing, false);
        // Without this the painter's pen would draw an outline around the band.
        p.setPen(Qt::NoPen);
        p.setBrush(brush);
        p.drawPolygon(band);
    });
}

void GraphicsContext::drawLinearGradient(const Gradient &gradient, const QRectF &rect, double degrees)
{
    const QRectF r = rect.normalized();
    if (r.isEmpty())
        return;
    // The clip gives the rectangle its edges. The axis spans the rectangle at this angle, so the
    // band covers its corners without being extended, and the restore takes the clip away again.
    saveGState();
    clipToRect(r);
    const auto [start, end] = Gradient::axisForAngle(r, degrees);
    drawLinearGradient(gradient, start, end);
    restoreGState();
}

void GraphicsContext::drawLinearGradient(const Gradient &gradient, const QPainterPath &userPath, double degrees,
                                         FillRule rule)
{
    const QRectF bounds = userPath.boundingRect();
    if (bounds.isEmpty())
        return;
    // The axis spans the path, so none of it lies beyond the shading's ends.
    const auto [start, end] = Gradient::axisForAngle(bounds, degrees);
    const QPainterPath shape = withRule(userPath, rule);
    // The shape is filled directly, so no clip and no saved state are needed; the pointer is used
    // only during the call.
    paintLinearGradient(gradient, start, end, false, false, &shape);
}

// --- transparency layers --------------------------------------------------------------------

void GraphicsContext::beginTransparencyLayer()
{
    // A copy rather than a reference, because the next line adds to the stack of states. It keeps
    // the alpha, blend mode and shadow that the inner state is about to lose.
    const GState outer = state();
    saveGState();
    Layer layer;
    // Taken after the save, so it counts the layer's own state; restoreGState() does not go below
    // it.
    layer.stateDepth = gStateDepth();
    if (recorder_) {
        GraphicsRecord r;
        r.kind = GraphicsRecord::Kind::BeginLayer;
        r.alpha = outer.alpha;
        r.blendMode = outer.blendMode;
        r.shadow = outer.shadow;
        r.layerDepth = transparencyLayerDepth();
        r.bounds = outer.clipBounds ? *outer.clipBounds : QRectF(QPointF(), size_);
        layer.recordIndex = qint64(recorder_->records.size());
        recorder_->records.push_back(r);
    }
    // Refers to an entry of the stack that grows further down, so it is used up before the new
    // target is pushed.
    const Target &parent = target();
    QRect area = parent.deviceRect;
    if (outer.clipBounds)
        area &= parent.baseToDevice.mapRect(*outer.clipBounds).toAlignedRect();
    Target t;
    // The layer's image covers the clipped part of its parent and has its own pixel origin. With
    // an area at (40, 10), a point that falls on (45, 12) in the parent falls on (5, 2) here, and
    // `origin` remembers where to put the image back.
    t.deviceRect = QRect(QPoint(0, 0), area.size());
    t.origin = area.topLeft();
    t.baseToDevice = parent.baseToDevice * QTransform::fromTranslate(-area.x(), -area.y());
    t.appliedClipId = kNoClipApplied;
    // Without a painter or any visible pixel the target stays without an image. It is pushed all
    // the same, so that the stacks stay in step, and drawing into it does nothing.
    if (parent.painter && !area.isEmpty()) {
        t.image = std::make_unique<QImage>(area.size(), QImage::Format_ARGB32_Premultiplied);
        t.image->fill(Qt::transparent);
        // The painter holds on to the image's address; the image lives on the heap, so that
        // address survives moving the target into the stack.
        t.ownedPainter = std::make_unique<QPainter>(t.image.get());
        t.painter = t.ownedPainter.get();
    }
    targets_.push_back(std::move(t));
    layers_.push_back(layer);
    // Inside the layer everything is drawn plainly; alpha, blend mode and shadow
    // apply to the group when it ends.
    GState &inner = state();
    // Resetting these keeps the outer values from being applied twice, once to the drawings inside
    // and once to the group. Colours, stroke, ctm and clip carry over from outside.
    inner.alpha = 1.0;
    inner.blendMode = BlendMode::Normal;
    inner.shadow = Shadow();
}

void GraphicsContext::endTransparencyLayer()
{
    if (layers_.empty()) {
        qWarning("GraphicsContext: endTransparencyLayer without a layer");
        return;
    }
    const Layer layer = layers_.back();
    // Layer and target are pushed together and popped together. The target is moved out first, so
    // that target() below already means the parent.
    layers_.pop_back();
    Target t = std::move(targets_.back());
    targets_.pop_back();
    // Painting has to be finished before the image is read.
    if (t.ownedPainter)
        t.ownedPainter->end();
    // Removes the layer's own state along with saves left open inside it: with a stateDepth of 2
    // and two unmatched saves, the depth falls from 4 to 1.
    while (gStateDepth() >= layer.stateDepth && states_.size() > 1)
        states_.pop_back();
    if (recorder_) {
        GraphicsRecord r;
        r.kind = GraphicsRecord::Kind::EndLayer;
        // This is the outer state again, so the record carries the alpha, blend mode and shadow
        // that the group is composited with.
        const GState &g = state();
        r.alpha = g.alpha;
        r.blendMode = g.blendMode;
        r.shadow = g.shadow;
        r.layerDepth = transparencyLayerDepth();
        recorder_->records.push_back(r);
    }
    // The whole group is drawn as one image, so its members cast a single shadow and do not show
    // through one another.
    if (t.image)
        compositeImage(target(), state(), *t.image, QPointF(t.origin), true);
}

// --- images ---------------------------------------------------------------------------------

void GraphicsContext::drawImage(const QRectF &rect, const QImage &image)
{
    const QRectF r = rect.normalized();
    if (image.isNull() || r.isEmpty())
        return;
    // User units per image pixel. For an unflipped context the mapping runs downwards from the
    // rectangle's bottom(), its largest y: an image of 10 × 20 pixels in a rectangle 20 × 40 at
    // the origin has its row 0 at y = 40, the upper edge there.
    const double sx = r.width() / image.width();
    const double sy = r.height() / image.height();
    // Pixel rows run top-down: upright in user space either way.
    const QTransform imageToUser =
        flipped_ ? QTransform(sx, 0, 0, sy, r.left(), r.top()) : QTransform(sx, 0, 0, -sy, r.left(), r.bottom());
    const GState &g = state();
    const QTransform toBase = imageToUser * g.ctm;
    const QRectF pixels(0, 0, image.width(), image.height());
    const QRectF baseBounds = toBase.mapRect(pixels);
    if (recorder_) {
        GraphicsRecord r2;
        r2.kind = GraphicsRecord::Kind::Image;
        r2.bounds = baseBounds;
        r2.imageSize = image.size();
        r2.alpha = g.alpha;
        r2.blendMode = g.blendMode;
        r2.shadow = g.shadow;
        r2.layerDepth = transparencyLayerDepth();
        recorder_->records.push_back(r2);
    }
    // Drawn in the image's own pixel coordinates; toBase does the placing and scaling, and the
    // state's smoothing setting decides how it is sampled.
    render(baseBounds, toBase, [&](QPainter &p) { p.drawImage(pixels, image, pixels); });
}

// --- text ------------------------------------------------------------------------------------

QTransform GraphicsContext::textTransform(const QPointF &topLeftUser) const
{
    // Laid-out text runs y-down from its top-left corner; glyphs stay upright.
    return flipped_ ? QTransform::fromTranslate(topLeftUser.x(), topLeftUser.y())
                    : QTransform(1, 0, 0, -1, topLeftUser.x(), topLeftUser.y());
}

void GraphicsContext::drawLaidOutText(const TextLayout &layout, const QPointF &topLeftUser, const QRectF *clipUser)
{
    if (layout.lines().empty())
        return;
    const GState &g = state();
    const QTransform toBase = textTransform(topLeftUser) * g.ctm;
    // A negative height stands for no limit.
    const double maxHeight = clipUser ? clipUser->height() : -1.0;
    if (recorder_) {
        for (const TextLayout::Line &line : layout.lines()) {
            // A line that starts within the height is recorded even if its lower part is cut; the
            // first one starting at or beyond it ends the loop.
            if (maxHeight >= 0 && line.rect.top() >= maxHeight)
                break;
            GraphicsRecord r;
            r.kind = GraphicsRecord::Kind::Text;
            r.text = line.text;
            r.font = line.font;
            r.color = line.color;
            r.baseline = toBase.map(QPointF(line.rect.left(), line.baseline));
            r.bounds = toBase.mapRect(line.rect);
            r.alpha = g.alpha;
            r.blendMode = g.blendMode;
            r.shadow = g.shadow;
            r.layerDepth = transparencyLayerDepth();
            recorder_->records.push_back(r);
        }
    }
    double overhang = 0.0;
    // Glyphs may lean or reach out of their line's box, so the bounds grow by the largest font
    // size at the sides and half of it above and below. A font sized in points reports a pixel
    // size of -1, for which 16 is used.
    for (const TextLayout::Line &line : layout.lines())
        overhang = std::max(overhang, double(line.font.pixelSize() > 0 ? line.font.pixelSize() : 16));
    const QRectF box(QPointF(0, 0),
                     QSizeF(std::max(layout.containerWidth(), layout.size().width()), layout.size().height()));
    const QRectF baseBounds = toBase.mapRect(box.adjusted(-overhang, -overhang / 2, overhang, overhang / 2));
    render(baseBounds, toBase, [&](QPainter &p) {
        p.setPen(Qt::black);
        layout.draw(p, QPointF(0, 0), maxHeight);
    });
}

void GraphicsContext::drawText(const QString &text, const QPointF &point, const TextAttributes &attributes)
{
    drawText(AttributedString(text, attributes), point);
}

void GraphicsContext::drawText(const AttributedString &text, const QPointF &point)
{
    const auto layout = sharedTextLayout(text, 0.0);
    // In an unflipped context the point is the text's lower left corner while the layout hangs
    // from its top: at y = 10 with a height of 15 the top is at 25. In a flipped one the point is
    // already the top left.
    const QPointF topLeft = flipped_ ? point : QPointF(point.x(), point.y() + layout->size().height());
    drawLaidOutText(*layout, topLeft, nullptr);
}

void GraphicsContext::drawText(const QString &text, const QRectF &rect, const TextAttributes &attributes)
{
    drawText(AttributedString(text, attributes), rect);
}

void GraphicsContext::drawText(const AttributedString &text, const QRectF &rect)
{
    const QRectF r = rect.normalized();
    if (r.width() <= 0 || r.height() <= 0)
        return;
    const auto layout = sharedTextLayout(text, r.width());
    // In a y-up space the upper edge is the largest y, which QRectF calls bottom().
    const QPointF topLeft = flipped_ ? r.topLeft() : QPointF(r.left(), r.bottom());
    // The clip cuts a line that sticks out of the rectangle, and the height passed along stops the
    // lines that would start below it. The restore takes the clip away again.
    saveGState();
    clipToRect(r);
    drawLaidOutText(*layout, topLeft, &r);
    restoreGState();
}

} // namespace kit
