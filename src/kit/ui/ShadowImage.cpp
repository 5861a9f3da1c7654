#include "ShadowImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kit::detail {

namespace {

// The blur is a Gaussian of standard deviation blur / 2, done as three box blurs
// (close to a Gaussian, and as fast for a wide shadow as for a narrow one).
std::array<int, 3> boxRadii(double blur)
{
    const double sigma = blur / 2.0;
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

// One box blur of radius r along lines of `count` samples `stride` apart.
void boxPass(std::vector<int> &data, int lines, int count, int lineStride, int stride, int r, std::vector<int> &scratch)
{
    if (r <= 0)
        return;
    const int window = 2 * r + 1;
    scratch.resize(size_t(count));
    for (int line = 0; line < lines; ++line) {
        int *base = data.data() + size_t(line) * size_t(lineStride);
        for (int i = 0; i < count; ++i)
            scratch[size_t(i)] = base[size_t(i) * size_t(stride)];
        long sum = 0;
        for (int i = 0; i <= std::min(r, count - 1); ++i)
            sum += scratch[size_t(i)];
        for (int i = 0; i < count; ++i) {
            base[size_t(i) * size_t(stride)] = int((sum + window / 2) / window);
            const int add = i + r + 1;
            const int drop = i - r;
            if (add < count)
                sum += scratch[size_t(add)];
            if (drop >= 0)
                sum -= scratch[size_t(drop)];
        }
    }
}

} // namespace

int shadowMargin(double blur)
{
    const auto radii = boxRadii(blur);
    return radii[0] + radii[1] + radii[2] + 1;
}

QImage shadowImage(const QImage &caster, double blur, const QColor &color)
{
    const QImage source = caster.format() == QImage::Format_ARGB32_Premultiplied
                              ? caster
                              : caster.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int margin = shadowMargin(blur);
    const int w = source.width() + 2 * margin;
    const int h = source.height() + 2 * margin;
    std::vector<int> alpha(size_t(w) * size_t(h), 0);
    for (int y = 0; y < source.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        int *out = alpha.data() + size_t(y + margin) * size_t(w) + size_t(margin);
        for (int x = 0; x < source.width(); ++x)
            out[x] = qAlpha(row[x]);
    }
    std::vector<int> scratch;
    for (int r : boxRadii(blur)) {
        boxPass(alpha, h, w, w, 1, r, scratch);
        boxPass(alpha, w, h, 1, w, r, scratch);
    }
    QImage result(w, h, QImage::Format_ARGB32_Premultiplied);
    const double ca = color.alphaF();
    const double cr = color.redF(), cg = color.greenF(), cb = color.blueF();
    for (int y = 0; y < h; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(result.scanLine(y));
        const int *in = alpha.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const double a = ca * std::clamp(in[x], 0, 255);
            row[x] = qRgba(int(std::lround(cr * a)), int(std::lround(cg * a)), int(std::lround(cb * a)), int(std::lround(a)));
        }
    }
    return result;
}

} // namespace kit::detail
