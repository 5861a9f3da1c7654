#pragma once

// The antialiased coverage of polygons in device pixels, computed as the raster
// engine's own rasterizer does (vertices on a grid of 1/64 pixel, the area of each
// pixel inside the outline in 1/256 of a pixel, non-zero winding clamped to full or
// even-odd folded), and painted as one image.
//
// The raster engine fills a long outline by handing its spans, a few hundred at a
// time, through its rasterizer's cell pool, which a jagged outline with thousands of
// edges overflows again and again, rendering it anew each time; here every edge adds
// its cells into one buffer of the pixels and one pass over the rows turns them into
// coverage.

#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QTransform>

#include <vector>

class QBrush;
class QPainter;

namespace kit::detail {

class CoverageRaster
{
public:
    // The largest area (in pixels) a raster covers; larger ones are refused.
    static constexpr qint64 kMaximumPixels = qint64(1) << 22;

    // Starts over for the pixels of `bounds` (device pixels). False, leaving the
    // raster empty, when the area is empty or larger than kMaximumPixels.
    bool reset(const QRect &bounds);
    QRect bounds() const { return bounds_; }

    // Adds the outline of every subpath of `path` (moves and lines only) mapped by
    // `toDevice`, each subpath closed. False, leaving the raster empty, when the path
    // holds curves, a point that is not finite, or more crossings of pixel rows and
    // columns than a raster of its size is worth.
    bool addPath(const QPainterPath &path, const QTransform &toDevice);

    // The coverage of row `y` (0 at the top of the bounds) into `out` (width
    // values, 0..255) under the fill rule; the row's cells are cleared.
    void takeRow(int y, bool evenOdd, uchar *out);

    // Paints `color` at the coverage through `painter`, whose device is in the same
    // pixels, or `shades` (premultiplied, the size of the bounds: the brush's colour at
    // each pixel) cut by the coverage; the raster is left empty. For source-over
    // painting, the pixels are those of the raster engine's own antialiased fill.
    void paint(QPainter &painter, bool evenOdd, const QColor &color);
    void paint(QPainter &painter, bool evenOdd, QImage shades);

private:
    struct Cell
    {
        // Both wrap around rather than overflow; only outlines crossing one pixel tens
        // of thousands of times could reach that.
        quint32 cover = 0;
        quint32 area = 0;
    };

    void moveTo(qint64 x, qint64 y);
    void lineTo(qint64 x, qint64 y);
    void renderScanline(qint64 ey, qint64 x1, qint64 y1, qint64 x2, qint64 y2);
    void setCell(qint64 ex, qint64 ey);
    void add(qint64 area, qint64 cover)
    {
        if (current_) {
            current_->area += quint32(area);
            current_->cover += quint32(cover);
        }
    }
    template <typename Run>
    void sweepRow(int y, bool evenOdd, Run &&run);
    // Marks the pixels [from, to) of row y as painted.
    void markPainted(int y, int from, int to);
    // Blends the painted part of `image` (the size of the bounds or larger, its
    // top-left at the bounds' corner): strip by strip, only the rows painted in it.
    void blendPainted(QPainter &painter, const QImage &image);

    QRect bounds_;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0; // width_ + 2: a column left of the bounds and one right of them
    std::vector<Cell> cells_; // at least stride_ × height_, all zero but for what was added
    std::vector<int> rowFirst_, rowLast_; // per row, the columns touched
    int wordsPerRow_ = 0;
    std::vector<quint64> touched_; // a bit for each cell touched, wordsPerRow_ a row; zero between uses
    bool dirty_ = false; // cells added and not all taken
    Cell *current_ = nullptr; // the cell the outline is in, null above or below the bounds
    qint64 x_ = 0, y_ = 0, lastEy_ = 0; // the outline's point, in 1/256 pixel
    std::vector<uchar> row_;
    static constexpr int kStripWidth = 64;
    std::vector<int> stripTop_, stripBottom_; // per strip of columns, the rows painted
    std::vector<int> paintedFrom_, paintedTo_; // per row, the pixels painted
    QImage canvas_; // transparent but while painting
};

// Whether a path holds only moves and lines.
bool hasOnlyLines(const QPainterPath &path);

} // namespace kit::detail
