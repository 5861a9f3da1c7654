#pragma once

// The platform's standard fonts, sized in logical pixels (the Parts' points).
// The system font is the application's font family; tests install the bundled
// DejaVu Sans so that text measures the same on every machine.

#include <QFont>
#include <QString>

namespace kit {

// The platform's standard sizes.
inline constexpr double kSystemFontSize = 13.0;
inline constexpr double kSmallSystemFontSize = 11.0;
inline constexpr double kLabelFontSize = 10.0;

QFont systemFont(double pixelSize = kSystemFontSize);
QFont boldSystemFont(double pixelSize = kSystemFontSize);
// The font of text drawn without a font attribute.
QFont defaultTextFont();

// Registers DejaVu Sans (regular, bold, oblique, bold oblique) from the folder
// Debian's fonts-dejavu-core installs and makes it the application's font.
// Answers false when the font files are not there.
bool installBundledFont();
QString bundledFontFamily();

} // namespace kit
