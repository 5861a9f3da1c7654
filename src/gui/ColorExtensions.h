#pragma once

#include <QColor>

// The colour drawn for a disabled control: same hue, saturation 0.2 less (not
// below 0), brightness 0.1 more, alpha 0.2 less; components stay within [0, 1].
QColor dimmedColor(const QColor &color);
