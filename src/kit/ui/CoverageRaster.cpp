/*
 * Turns outlines made of straight lines into antialiased pixel coverage and blends a colour or an
 * image through it. reset sets the device rectangle, addPath may then run several times and sums
 * the signed crossings of its edges in one cell per pixel, and takeRow or paint turns those sums
 * into coverage. Reading a row consumes its cells, so a row can be taken once. paint leaves the
 * raster without bounds, as does a path that addPath refuses, and reset must then run before more
 * outlines are added.
 */
#include "CoverageRaster.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace kit::detail {

namespace {

// The raster engine places outline points on a grid of 1/64 pixel.
double onGrid(double v)
{
    // Halves go away from zero on both sides: 2.5 grid steps become 3 and -2.5 become -3.
    const double scaled = v * 64.0;
    return (scaled >= 0 ? std::floor(scaled + 0.5) : std::ceil(scaled - 0.5)) / 64.0;
}

// The raster engine's product of a premultiplied colour and a coverage (rounded).
QRgb scaled(QRgb c, uint a)
{
    // The four channels are spread into 16-bit lanes so that one multiplication scales them all; a
    // must be at most 255 or a lane would spill into the next. The following line divides by 255
    // with rounding: channel 200 at coverage 128 gives 25600, then (25600 + 100 + 128) >> 8 = 100.
    quint64 t = ((quint64(c) | (quint64(c) << 24)) & 0x00ff00ff00ff00ffULL) * a;
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
    t &= 0x00ff00ff00ff00ffULL;
    return QRgb(t | (t >> 24));
}

// The world transform under which world coordinates are the device's pixels.
QTransform pixelWorld(const QPainter &p)
{
    // Taking the world part out of the device transform leaves what the painter applies after it
    // (window, viewport, redirection); the inverse of that, set as world transform, cancels it.
    const QTransform deviceMatrix = p.worldTransform().inverted() * p.deviceTransform();
    return deviceMatrix.inverted();
}

// p / d rounded toward negative infinity, and the remainder that goes with it (0 <= remainder < d;
// d is positive).
struct FloorDivision
{
    qint64 quotient;
    qint64 remainder;
};
FloorDivision floorDivide(qint64 p, qint64 d)
{
    // C++ division truncates toward zero, so a negative p needs the correction: -7 / 4 gives -1
    // remainder -3, which becomes -2 remainder 1.
    FloorDivision r{p / d, p % d};
    if (r.remainder < 0) {
        --r.quotient;
        r.remainder += d;
    }
    return r;
}

} // namespace

bool hasOnlyLines(const QPainterPath &path)
{
    // Curve elements make this false; an empty path counts as lines.
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::ElementType type = path.elementAt(i).type;
        if (type != QPainterPath::MoveToElement && type != QPainterPath::LineToElement)
            return false;
    }
    return true;
}

bool CoverageRaster::reset(const QRect &bounds)
{
    // Every row taken leaves its cells clear; a raster abandoned half-way is cleared here.
    if (dirty_) {
        std::fill(cells_.begin(), cells_.end(), Cell());
        std::fill(touched_.begin(), touched_.end(), quint64(0));
        dirty_ = false;
    }
    // From here until the size is accepted the raster is empty: with stride_ and height_ at 0,
    // addPath, takeRow and paint return without work. The product below is taken in 64 bits so
    // that a huge rectangle can't overflow the check.
    bounds_ = QRect();
    width_ = height_ = stride_ = 0;
    current_ = nullptr;
    if (bounds.isEmpty() || qint64(bounds.width()) * bounds.height() > kMaximumPixels)
        return false;
    bounds_ = bounds;
    width_ = bounds.width();
    height_ = bounds.height();
    // One extra column on each side collects what falls left and right of the bounds, so pixel x
    // lives in column x + 1.
    stride_ = width_ + 2;
    const size_t needed = size_t(stride_) * size_t(height_);
    // The buffers grow and are not shrunk. Since all cells are zero at this point, the old
    // contents suit any new stride.
    if (cells_.size() < needed)
        cells_.resize(needed);
    wordsPerRow_ = (stride_ + 63) / 64;
    const size_t words = size_t(wordsPerRow_) * size_t(height_);
    if (touched_.size() < words)
        touched_.resize(words, 0);
    row_.resize(size_t(width_));
    // First above last marks a row that no edge has touched; sweepRow tests for that.
    rowFirst_.assign(size_t(height_), stride_);
    rowLast_.assign(size_t(height_), -1);
    return true;
}

bool CoverageRaster::addPath(const QPainterPath &path, const QTransform &toDevice)
{
    if (stride_ == 0)
        return false;
    // A refusal also drops the outlines added earlier, so a caller that gets false has to start
    // over from reset.
    if (!hasOnlyLines(path)) {
        reset(QRect());
        return false;
    }
    // The outline on the raster engine's grid, in 1/256 pixel from the bounds' corner.
    const int count = path.elementCount();
    std::vector<std::pair<qint64, qint64>> points(static_cast<size_t>(count));
    double steps = 0;
    const double ox = bounds_.x() * 256.0, oy = bounds_.y() * 256.0;
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF q = toDevice.map(QPointF(e.x, e.y));
        // The comparisons are negated so that anything not provably below the limit is refused.
        // The limit keeps the 1/256 pixel coordinates and their products well inside 64 bits.
        if (!std::isfinite(q.x()) || !std::isfinite(q.y()) || !(std::abs(q.x()) < 1e7) || !(std::abs(q.y()) < 1e7)) {
            reset(QRect());
            return false;
        }
        // Grid points are multiples of 4/256 and the bounds' corner is whole, so the conversion
        // drops nothing. With bounds at x = 10, a point at 10.3 snaps to 659/64 and becomes 2636 -
        // 2560 = 76.
        const qint64 x = qint64(onGrid(q.x()) * 256.0 - ox);
        const qint64 y = qint64(onGrid(q.y()) * 256.0 - oy);
        points[size_t(i)] = {x, y};
        if (i > 0)
            steps += std::abs(double(x - points[size_t(i - 1)].first)) / 256.0 +
                std::abs(double(y - points[size_t(i - 1)].second)) / 256.0 + 2.0;
    }
    // Each edge walks every row and column it crosses, also outside the bounds.
    if (steps > double(16 * kMaximumPixels)) {
        reset(QRect());
        return false;
    }
    int start = -1;
    // Subpaths are closed even when the path leaves them open; otherwise the covers of a row would
    // not sum to zero and the fill would run on to the right border. Closing one that already ends
    // at its start adds no height.
    const auto close = [&] {
        if (start >= 0)
            lineTo(points[size_t(start)].first, points[size_t(start)].second);
    };
    for (int i = 0; i < count; ++i) {
        const auto [x, y] = points[size_t(i)];
        if (path.elementAt(i).type == QPainterPath::MoveToElement) {
            close();
            start = i;
            moveTo(x, y);
        } else {
            lineTo(x, y);
        }
    }
    close();
    current_ = nullptr;
    return true;
}

// --- the rasterizer's cells ----------------------------------------------------------
//
// A cell holds, for its pixel, the signed height (cover) of the outline crossing it and
// twice the area between those crossings and the pixel's left edge (area), both in
// 1/256 pixel; running sums of the covers along a row give the coverage of the pixels
// between cells. Cells left of the bounds gather in the column before them, those
// right of them in the column after them.

void CoverageRaster::setCell(qint64 ex, qint64 ey)
{
    // Rows above or below affect no visible pixel and get no cell. Columns outside are clamped
    // instead, because an edge left of the bounds still changes the winding of the pixels to its
    // right.
    if (ey < 0 || ey >= height_) {
        current_ = nullptr;
        return;
    }
    const int column = int(std::clamp<qint64>(ex, -1, width_)) + 1;
    const int row = int(ey);
    current_ = &cells_[size_t(row) * size_t(stride_) + size_t(column)];
    // The bit lets sweepRow find the touched cells in order without scanning the whole row.
    touched_[size_t(row) * size_t(wordsPerRow_) + size_t(column >> 6)] |= quint64(1) << (column & 63);
    rowFirst_[size_t(row)] = std::min(rowFirst_[size_t(row)], column);
    rowLast_[size_t(row)] = std::max(rowLast_[size_t(row)], column);
    dirty_ = true;
}

// Between calls current_ is the cell of the point (x_, y_), or null when its row is outside.
// lastEy_ is the top of that row in 1/256 pixel, not the row's index. The shifts round down for
// negative coordinates too.
void CoverageRaster::moveTo(qint64 x, qint64 y)
{
    setCell(x >> 8, y >> 8);
    x_ = x;
    y_ = y;
    lastEy_ = (y >> 8) << 8;
}

// Adds the part of an edge that lies within row ey: x1 and x2 are full coordinates, y1 and y2
// offsets from 0 to 256 inside the row. current_ must be the cell of x1 on entry and is that of x2
// on return.
void CoverageRaster::renderScanline(qint64 ey, qint64 x1, qint64 y1, qint64 x2, qint64 y2)
{
    qint64 ex1 = x1 >> 8;
    const qint64 ex2 = x2 >> 8;
    const qint64 fx1 = x1 - (ex1 << 8);
    const qint64 fx2 = x2 - (ex2 << 8);
    // A horizontal piece has no height to add, but the current cell must still move for the next
    // edge.
    if (y1 == y2) {
        setCell(ex2, ey);
        return;
    }
    if (ex1 == ex2) {
        const qint64 delta = y2 - y1;
        // The sum of both x offsets times the height is twice the area left of the edge. From
        // offset 64 to 192 over the full height it is 256 * 256 = 65536, half of a pixel's 131072.
        add((fx1 + fx2) * delta, delta);
        return;
    }
    // A run of cells along the row.
    qint64 dx = x2 - x1;
    // p / dx is the height gained up to the first cell border; first is the side where the edge
    // leaves a cell, 256 going right and 0 going left.
    qint64 p = (256 - fx1) * (y2 - y1);
    qint64 first = 256;
    qint64 incr = 1;
    if (dx < 0) {
        p = fx1 * (y2 - y1);
        first = 0;
        incr = -1;
        dx = -dx;
    }
    auto [delta, mod] = floorDivide(p, dx);
    add((fx1 + first) * delta, delta);
    ex1 += incr;
    setCell(ex1, ey);
    y1 += delta;
    if (ex1 != ex2) {
        // y1 has already advanced by delta, so adding it back gives the height of the whole piece.
        // The remainder is carried from cell to cell so no height is lost: 100 units across three
        // cells give 33, 33 and 34.
        p = 256 * (y2 - y1 + delta);
        const auto [lift, rem] = floorDivide(p, dx);
        mod -= dx;
        while (ex1 != ex2) {
            delta = lift;
            mod += rem;
            if (mod >= 0) {
                mod -= dx;
                ++delta;
            }
            // A cell crossed from border to border has x offsets 0 and 256 in either direction,
            // hence the factor 256.
            add(256 * delta, delta);
            y1 += delta;
            ex1 += incr;
            setCell(ex1, ey);
        }
    }
    // The last cell takes whatever height is left, which makes the covers sum to exactly y2 - y1
    // of the call.
    delta = y2 - y1;
    add((fx2 + 256 - first) * delta, delta);
}

// Splits an edge at the row borders and hands the pieces to renderScanline, keeping the current
// cell in step with the end point.
void CoverageRaster::lineTo(qint64 toX, qint64 toY)
{
    qint64 ey1 = lastEy_ >> 8;
    const qint64 ey2 = toY >> 8;
    const qint64 fy1 = y_ - lastEy_;
    const qint64 fy2 = toY - (ey2 << 8);
    const qint64 dx = toX - x_;
    qint64 dy = toY - y_;
    // Both ends are outside the rows here, so current_ is already null and stays right; the
    // position is still updated at the end.
    if (std::min(ey1, ey2) >= height_ || std::max(ey1, ey2) < 0) {
        // Wholly above or below the bounds.
    } else if (ey1 == ey2) {
        renderScanline(ey1, x_, fy1, toX, fy2);
    } else if (dx == 0) {
        // Vertical: one cell a row.
        const qint64 ex = x_ >> 8;
        const qint64 twoFx = (x_ - (ex << 8)) << 1;
        qint64 first = 256;
        qint64 incr = 1;
        if (dy < 0) {
            first = 0;
            incr = -1;
        }
        // The height up to the first row border, then full rows of +256 or -256, then the rest.
        // Going down from y = 100 to 600 adds 156, 256 and 88, together 500.
        qint64 delta = first - fy1;
        add(twoFx * delta, delta);
        ey1 += incr;
        setCell(ex, ey1);
        delta = first + first - 256;
        while (ey1 != ey2) {
            add(twoFx * delta, delta);
            ey1 += incr;
            setCell(ex, ey1);
        }
        delta = fy2 - 256 + first;
        add(twoFx * delta, delta);
    } else {
        // Several rows.
        qint64 p = (256 - fy1) * dx;
        qint64 first = 256;
        qint64 incr = 1;
        if (dy < 0) {
            p = fy1 * dx;
            first = 0;
            incr = -1;
            dy = -dy;
        }
        auto [delta, mod] = floorDivide(p, dy);
        qint64 x = x_ + delta;
        renderScanline(ey1, x_, fy1, x, first);
        ey1 += incr;
        setCell(x >> 8, ey1);
        if (ey1 != ey2) {
            p = 256 * dx;
            const auto [lift, rem] = floorDivide(p, dy);
            mod -= dy;
            while (ey1 != ey2) {
                delta = lift;
                mod += rem;
                if (mod >= 0) {
                    mod -= dy;
                    ++delta;
                }
                const qint64 x2 = x + delta;
                // A full row is entered at the side opposite to first: 0 to 256 going down, 256 to
                // 0 going up.
                renderScanline(ey1, x, 256 - first, x2, first);
                x = x2;
                ey1 += incr;
                setCell(x >> 8, ey1);
            }
        }
        renderScanline(ey1, x, 256 - first, toX, fy2);
    }
    x_ = toX;
    y_ = toY;
    lastEy_ = ey2 << 8;
}

namespace {

// The coverage of twice an area in 1/256² pixel, as the raster engine takes it.
inline uint coverageOf(qint64 area, bool evenOdd)
{
    // A full pixel is 2 * 256 * 256 = 131072, which the shift turns into 256. The sign depends on
    // the outline's direction and is dropped.
    qint64 coverage = area >> 9;
    if (coverage < 0)
        coverage = -coverage;
    if (evenOdd) {
        // Two windings are 512 and cancel out, so coverage rises to 256 and falls again: 384
        // becomes 128.
        coverage &= 511;
        if (coverage > 256)
            coverage = 512 - coverage;
        else if (coverage == 256)
            coverage = 255;
    } else if (coverage >= 256) {
        coverage = 255;
    }
    return uint(coverage);
}

} // namespace

// Calls run(from, to, coverage) for the runs of pixels [from, to) of row `y` of one
// coverage, left to right, and clears the row's cells.
template <typename Run>
void CoverageRaster::sweepRow(int y, bool evenOdd, Run &&run)
{
    const int first = rowFirst_[size_t(y)];
    const int last = rowLast_[size_t(y)];
    if (first > last) {
        run(0, width_, 0u);
        return;
    }
    Cell *cells = cells_.data() + size_t(y) * size_t(stride_);
    quint64 *words = touched_.data() + size_t(y) * size_t(wordsPerRow_);
    qint64 cover = 0;
    int x = 0; // the first pixel not yet given
    // The touched cells in order, by their bits.
    for (int w = first >> 6; w <= last >> 6; ++w) {
        // The word, and below it each cell that holds something, is cleared as it is read, which
        // leaves the row empty for the next outline.
        quint64 bits = words[w];
        words[w] = 0;
        while (bits) {
            const int column = w * 64 + std::countr_zero(bits);
            bits &= bits - 1;
            Cell &cell = cells[column];
            // Cells that were merely passed, or whose sums cancelled, are skipped; the next run
            // fills their pixels with the unchanged cover.
            if (cell.cover == 0 && cell.area == 0)
                continue;
            const int pixel = column - 1;
            if (pixel > x)
                run(x, std::min(pixel, width_), coverageOf(cover * 512, evenOdd));
            cover += qint32(cell.cover);
            // The cell's own cover counts for the whole pixel less the area left of the edge. A
            // vertical edge at offset 64 over the full height has cover 256 and area 32768: 131072
            // - 32768 = 98304, a coverage of 192.
            const qint64 area = cover * 512 - qint32(cell.area);
            cell = Cell();
            // The outer columns give no pixels. The left one passes its cover on to pixel 0, and
            // reaching the right one ends the row.
            if (pixel >= 0 && pixel < width_) {
                run(std::max(pixel, x), pixel + 1, coverageOf(area, evenOdd));
                x = pixel + 1;
            } else if (pixel < 0) {
                x = 0;
            } else {
                x = width_;
            }
        }
    }
    if (x < width_)
        run(x, width_, coverageOf(cover * 512, evenOdd));
    rowFirst_[size_t(y)] = stride_;
    rowLast_[size_t(y)] = -1;
}

// out must have room for the full width of the bounds, since zero coverage is written as well.
void CoverageRaster::takeRow(int y, bool evenOdd, uchar *out)
{
    if (y < 0 || y >= height_)
        return;
    sweepRow(y, evenOdd, [out](int from, int to, uint coverage) { std::fill(out + from, out + to, uchar(coverage)); });
}

void CoverageRaster::markPainted(int y, int from, int to)
{
    if (from >= to)
        return;
    // to is exclusive, so a run ending on a strip's border does not reach into the next strip.
    for (int strip = from / kStripWidth; strip <= (to - 1) / kStripWidth; ++strip) {
        stripTop_[size_t(strip)] = std::min(stripTop_[size_t(strip)], y);
        stripBottom_[size_t(strip)] = std::max(stripBottom_[size_t(strip)], y);
    }
    paintedFrom_[size_t(y)] = std::min(paintedFrom_[size_t(y)], from);
    paintedTo_[size_t(y)] = std::max(paintedTo_[size_t(y)], to);
}

void CoverageRaster::blendPainted(QPainter &painter, const QImage &image)
{
    // Origin and width are copied because the reset below zeroes them. Both callers have swept all
    // rows by now, so dirty_ can be dropped, which spares reset from clearing the whole buffers.
    const QPoint origin = bounds_.topLeft();
    const int width = width_;
    dirty_ = false;
    reset(QRect());
    painter.save();
    painter.setWorldTransform(pixelWorld(painter));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false); // a copy on whole pixels
    // Most of a long line's box is empty: each strip blends only the rows it was painted in.
    for (size_t strip = 0; strip < stripTop_.size(); ++strip) {
        if (stripTop_[strip] > stripBottom_[strip])
            continue;
        const int x = int(strip) * kStripWidth;
        const QRect source(x, stripTop_[strip], std::min(kStripWidth, width - x),
                           stripBottom_[strip] - stripTop_[strip] + 1);
        painter.drawImage(origin + source.topLeft(), image, source);
    }
    painter.restore();
}

namespace {

void startStrips(std::vector<int> &top, std::vector<int> &bottom, int strips, int height)
{
    // Top below bottom marks a strip without paint, which blendPainted skips.
    top.assign(size_t(strips), height);
    bottom.assign(size_t(strips), -1);
}

} // namespace

void CoverageRaster::paint(QPainter &painter, bool evenOdd, const QColor &color)
{
    if (stride_ == 0)
        return;
    // The colour as the raster engine blends it: premultiplied with the painter's opacity.
    QColor c = color;
    c.setAlphaF(float(c.alphaF() * painter.opacity()));
    const QRgb premultiplied = qPremultiply(c.rgba());
    std::array<QRgb, 256> shades;
    for (uint a = 0; a < 256; ++a)
        shades[a] = scaled(premultiplied, a);
    // The canvas is kept between calls and must be fully transparent whenever paint starts. It
    // grows in either direction without shrinking in the other, and a new image has undefined
    // pixels until it is filled.
    if (canvas_.width() < width_ || canvas_.height() < height_) {
        canvas_ = QImage(std::max(canvas_.width(), width_), std::max(canvas_.height(), height_),
                         QImage::Format_ARGB32_Premultiplied);
        if (canvas_.isNull()) {
            reset(QRect());
            return;
        }
        canvas_.fill(Qt::transparent);
    }
    startStrips(stripTop_, stripBottom_, (width_ + kStripWidth - 1) / kStripWidth, height_);
    paintedFrom_.assign(size_t(height_), width_);
    paintedTo_.assign(size_t(height_), 0);
    uchar *bits = canvas_.bits();
    const qsizetype bytesPerLine = canvas_.bytesPerLine();
    for (int y = 0; y < height_; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(bits + y * bytesPerLine);
        sweepRow(y, evenOdd, [&](int from, int to, uint coverage) {
            if (coverage == 0)
                return; // the canvas is transparent there
            std::fill(line + from, line + to, shades[coverage]);
            markPainted(y, from, to);
        });
    }
    const std::vector<int> from = paintedFrom_, to = paintedTo_;
    // blendPainted sets height_ to 0, and the clean-up loop after it still needs the value.
    const int height = height_;
    const qreal opacity = painter.opacity();
    // The opacity is already in the shades; left on the painter it would apply twice.
    painter.setOpacity(1.0);
    blendPainted(painter, canvas_);
    painter.setOpacity(opacity);
    // Transparent again for the next use.
    for (int y = 0; y < height; ++y)
        if (from[size_t(y)] < to[size_t(y)]) {
            QRgb *line = reinterpret_cast<QRgb *>(bits + y * bytesPerLine);
            std::fill(line + from[size_t(y)], line + to[size_t(y)], 0u);
        }
}

// Here shades gives a colour for each pixel of the bounds, and its size must match them exactly,
// or the outline is dropped. The painter's opacity is left in place and applies when the image is
// drawn.
void CoverageRaster::paint(QPainter &painter, bool evenOdd, QImage shades)
{
    if (stride_ == 0)
        return;
    if (shades.format() != QImage::Format_ARGB32_Premultiplied)
        shades = shades.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shades.size() != QSize(width_, height_)) {
        reset(QRect());
        return;
    }
    startStrips(stripTop_, stripBottom_, (width_ + kStripWidth - 1) / kStripWidth, height_);
    paintedFrom_.assign(size_t(height_), width_);
    paintedTo_.assign(size_t(height_), 0);
    // shades is taken by value, so bits() detaches it from an image the caller still holds and the
    // changes below stay local.
    uchar *bits = shades.bits();
    const qsizetype bytesPerLine = shades.bytesPerLine();
    for (int y = 0; y < height_; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(bits + y * bytesPerLine);
        sweepRow(y, evenOdd, [&](int from, int to, uint coverage) {
            if (coverage == 0) {
                // Strips are blended as rectangles, so pixels outside the outline have to be made
                // transparent here; unlike the canvas, this image starts out filled.
                std::fill(line + from, line + to, 0u);
                return;
            }
            // Full coverage leaves the pixels as they are.
            if (coverage < 255)
                for (int x = from; x < to; ++x)
                    line[x] = scaled(line[x], coverage);
            markPainted(y, from, to);
        });
    }
    blendPainted(painter, shades);
}

} // namespace kit::detail
