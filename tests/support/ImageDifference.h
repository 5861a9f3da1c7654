#pragma once
// Comparing drawings: the largest difference of any channel of any pixel of two images of the same
// size (0 when they are equal).

#include <QImage>

#include <algorithm>
#include <cstdlib>

namespace rvtest {

inline int largestDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb u = a.pixel(x, y), v = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                              std::abs(qBlue(u) - qBlue(v)), std::abs(qAlpha(u) - qAlpha(v))});
        }
    return worst;
}

} // namespace rvtest
