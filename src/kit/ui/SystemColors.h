#pragma once

// The platform's named and system colours as one fixed table (the classic light
// appearance), so widgets look the same on every desktop and tests can compare
// pixels. Calibrated and device colours are both taken as sRGB.

#include <QColor>

namespace kit {

enum class SystemColor {
    // named colours
    Black,
    DarkGray,
    Gray,
    LightGray,
    White,
    Red,
    Green,
    Blue,
    Cyan,
    Yellow,
    Magenta,
    Orange,
    Purple,
    Brown,
    Clear,
    // system colours
    ControlText,
    DisabledControlText,
    Control,
    ControlBackground,
    ControlHighlight,
    ControlLightHighlight,
    ControlShadow,
    ControlDarkShadow,
    SelectedControl,
    SelectedControlText,
    AlternateSelectedControl,
    AlternateSelectedControlText,
    SecondarySelectedControl,
    Text,
    TextBackground,
    SelectedText,
    SelectedTextBackground,
    WindowBackground,
    WindowFrame,
    WindowFrameText,
    Grid,
    Header,
    HeaderText,
    Highlight,
    Shadow,
    KeyboardFocusIndicator,
    SelectedMenuItem,
    SelectedMenuItemText,
    ScrollBar,
    Knob,
    SelectedKnob,
};

QColor systemColor(SystemColor which);

// A calibrated grey with alpha.
inline QColor whiteColor(double white, double alpha = 1.0)
{
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

// An RGB colour from components in 255ths, as the widgets' colours are given.
inline QColor rgb255(int red, int green, int blue, double alpha = 1.0)
{
    QColor c(red, green, blue);
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace kit
