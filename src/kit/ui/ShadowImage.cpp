#include "ShadowImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kit::detail {

namespace {

// Beyond this a blur only costs memory: the shadow is a flat wash long before.
constexpr double kMaximumBlur = 512.0;

// The blur is a Gaussian of standard deviation blur / 2, done as three box blurs
// (close to a Gaussian, and as fast for a wide shadow as for a narrow one).
std::array<int, 3> boxRadii(double blur)
{
    const double sigma = std::min(blur, kMaximumBlur) / 2.0;
    if (!(sigma >= 0.5))
        return {0, 0, 0};
    constexpr int n = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double mIdeal = (12.0 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3.0 * n) / (-4.0 * lower - 4.0);
    const int m = int(std::lround(mIdeal));
    std::array<int, 3> radii{};
    for (int i = 0; i < n; ++i)
        radii[size_t(i)] = ((i < m ? lower : upper) - 1) / 2;
    return radii;
}

// The mask is worked on in square tiles; a tile farther than the blur reaches from
// every tile that holds some of the caster stays empty and is never touched. A
// line across a large transparency layer so costs the blur of the tiles along it.
constexpr int kTile = 32;

struct Mask
{
    int width = 0;
    int height = 0;
    int tilesAcross = 0;
    int tilesDown = 0;
    std::vector<uint8_t> active; // per tile
    std::vector<uint8_t> planes[2];
    int current = 0;

    uint8_t *plane(int which) { return planes[which].data(); }
    bool isActive(int tx, int ty) const { return active[size_t(ty) * size_t(tilesAcross) + size_t(tx)] != 0; }
};

// The quotient (sum + window / 2) / window for every sum a window of 8-bit samples can make.
std::vector<uint8_t> quotients(int window)
{
    std::vector<uint8_t> table(size_t(255) * size_t(window) + 1);
    for (size_t sum = 0; sum < table.size(); ++sum)
        table[sum] = uint8_t((sum + size_t(window) / 2) / size_t(window));
    return table;
}

// One box blur of radius r along the rows, from the current plane into the other,
// over the runs of active tiles of each band of tile rows (outside them every sample
// is zero).
void horizontalPass(Mask &m, int r)
{
    const int window = 2 * r + 1;
    const std::vector<uint8_t> divide = quotients(window);
    const uint8_t *in = m.plane(m.current);
    uint8_t *out = m.plane(1 - m.current);
    for (int ty = 0; ty < m.tilesDown; ++ty) {
        const int y0 = ty * kTile;
        const int y1 = std::min(y0 + kTile, m.height);
        for (int tx = 0; tx < m.tilesAcross;) {
            if (!m.isActive(tx, ty)) {
                ++tx;
                continue;
            }
            int end = tx;
            while (end < m.tilesAcross && m.isActive(end, ty))
                ++end;
            const int x0 = tx * kTile;
            const int x1 = std::min(end * kTile, m.width);
            tx = end;
            for (int y = y0; y < y1; ++y) {
                const uint8_t *src = in + size_t(y) * size_t(m.width);
                uint8_t *dst = out + size_t(y) * size_t(m.width);
                int sum = 0;
                for (int x = x0; x < std::min(x0 + r, x1); ++x)
                    sum += src[x];
                for (int x = x0; x < x1; ++x) {
                    const int add = x + r;
                    if (add < x1)
                        sum += src[add];
                    dst[x] = divide[size_t(sum)];
                    const int drop = x - r;
                    if (drop >= x0)
                        sum -= src[drop];
                }
            }
        }
    }
    m.current = 1 - m.current;
}

// The same down the columns, a band of tile columns at a time, each column keeping
// its running sum so that the rows are read in order.
void verticalPass(Mask &m, int r)
{
    const int window = 2 * r + 1;
    const std::vector<uint8_t> divide = quotients(window);
    const uint8_t *in = m.plane(m.current);
    uint8_t *out = m.plane(1 - m.current);
    std::array<int, kTile> sums{};
    for (int tx = 0; tx < m.tilesAcross; ++tx) {
        const int x0 = tx * kTile;
        const int n = std::min(kTile, m.width - x0);
        for (int ty = 0; ty < m.tilesDown;) {
            if (!m.isActive(tx, ty)) {
                ++ty;
                continue;
            }
            int end = ty;
            while (end < m.tilesDown && m.isActive(tx, end))
                ++end;
            const int y0 = ty * kTile;
            const int y1 = std::min(end * kTile, m.height);
            ty = end;
            sums.fill(0);
            for (int y = y0; y < std::min(y0 + r, y1); ++y) {
                const uint8_t *src = in + size_t(y) * size_t(m.width) + size_t(x0);
                for (int i = 0; i < n; ++i)
                    sums[size_t(i)] += src[i];
            }
            for (int y = y0; y < y1; ++y) {
                const int add = y + r;
                if (add < y1) {
                    const uint8_t *src = in + size_t(add) * size_t(m.width) + size_t(x0);
                    for (int i = 0; i < n; ++i)
                        sums[size_t(i)] += src[i];
                }
                uint8_t *dst = out + size_t(y) * size_t(m.width) + size_t(x0);
                for (int i = 0; i < n; ++i)
                    dst[i] = divide[size_t(sums[size_t(i)])];
                const int drop = y - r;
                if (drop >= y0) {
                    const uint8_t *src = in + size_t(drop) * size_t(m.width) + size_t(x0);
                    for (int i = 0; i < n; ++i)
                        sums[size_t(i)] -= src[i];
                }
            }
        }
    }
    m.current = 1 - m.current;
}

} // namespace

int shadowMargin(double blur)
{
    const auto radii = boxRadii(blur);
    return radii[0] + radii[1] + radii[2] + 1;
}

QImage shadowImage(const QImage &caster, double blur, const QColor &color, QPoint *origin)
{
    const QImage source = caster.format() == QImage::Format_ARGB32_Premultiplied
        ? caster
        : caster.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::array<int, 3> radii = boxRadii(blur);
    const int margin = shadowMargin(blur);
    *origin = QPoint(-margin, -margin);
    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    if (source.isNull() || !color.isValid() || color.alpha() == 0)
        return QImage();
    Mask m;
    m.width = sourceWidth + 2 * margin;
    m.height = sourceHeight + 2 * margin;

    m.tilesAcross = (m.width + kTile - 1) / kTile;
    m.tilesDown = (m.height + kTile - 1) / kTile;
    const size_t samples = size_t(m.width) * size_t(m.height);
    m.planes[0].assign(samples, 0);
    m.planes[1].assign(samples, 0);
    std::vector<uint8_t> occupied(size_t(m.tilesAcross) * size_t(m.tilesDown), 0);
    uint8_t *alpha = m.plane(0);
    for (int y = 0; y < sourceHeight; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        const int my = y + margin;
        uint8_t *out = alpha + size_t(my) * size_t(m.width) + size_t(margin);
        uint8_t *tileRow = occupied.data() + size_t(my / kTile) * size_t(m.tilesAcross);
        for (int x = 0; x < sourceWidth; ++x) {
            const uint8_t a = uint8_t(qAlpha(row[x]));
            out[x] = a;
            if (a)
                tileRow[(x + margin) / kTile] = 1;
        }
    }

    // Active: every tile the blur can reach from an occupied one.
    const int reach = (radii[0] + radii[1] + radii[2] + kTile - 1) / kTile;
    m.active.assign(occupied.size(), 0);
    for (int ty = 0; ty < m.tilesDown; ++ty)
        for (int tx = 0; tx < m.tilesAcross; ++tx) {
            if (!occupied[size_t(ty) * size_t(m.tilesAcross) + size_t(tx)])
                continue;
            for (int dy = std::max(0, ty - reach); dy <= std::min(m.tilesDown - 1, ty + reach); ++dy)
                for (int dx = std::max(0, tx - reach); dx <= std::min(m.tilesAcross - 1, tx + reach); ++dx)
                    m.active[size_t(dy) * size_t(m.tilesAcross) + size_t(dx)] = 1;
        }

    for (int r : radii)
        if (r > 0)
            horizontalPass(m, r);
    for (int r : radii)
        if (r > 0)
            verticalPass(m, r);

    // Tinted through a table of the 256 premultiplied shades of the colour.
    std::array<QRgb, 256> shades{};
    const double ca = color.alphaF();
    const double cr = color.redF(), cg = color.greenF(), cb = color.blueF();
    for (int i = 0; i < 256; ++i) {
        const double a = ca * i;
        shades[size_t(i)] =
            qRgba(int(std::lround(cr * a)), int(std::lround(cg * a)), int(std::lround(cb * a)), int(std::lround(a)));
    }
    // The image covers the active tiles only.
    QRect covered;
    for (int ty = 0; ty < m.tilesDown; ++ty)
        for (int tx = 0; tx < m.tilesAcross; ++tx)
            if (m.isActive(tx, ty))
                covered |= QRect(tx * kTile, ty * kTile, kTile, kTile);
    covered &= QRect(0, 0, m.width, m.height);
    if (covered.isEmpty())
        return QImage();
    QImage result(covered.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return QImage();
    const uint8_t *blurred = m.plane(m.current);
    for (int y = covered.top(); y <= covered.bottom(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(result.scanLine(y - covered.top()));
        const int left = covered.left();
        const uint8_t *in = blurred + size_t(y) * size_t(m.width);
        const int ty = y / kTile;
        for (int tx = covered.left() / kTile; tx * kTile <= covered.right(); ++tx) {
            const int x0 = tx * kTile;
            const int x1 = std::min(x0 + kTile, covered.right() + 1);
            if (m.isActive(tx, ty)) {
                for (int x = x0; x < x1; ++x)
                    row[x - left] = shades[in[x]];
            } else {
                std::fill(row + (x0 - left), row + (x1 - left), QRgb(0));
            }
        }
    }
    *origin = covered.topLeft() - QPoint(margin, margin);
    return result;
}

} // namespace kit::detail
