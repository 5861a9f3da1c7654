/*
 * Turns a colour name into a fixed QColor with a single switch. Greys are given as a white
 * fraction, most tinted widget colours in 255ths, and nothing is read from the desktop's palette
 * or kept between calls. Each case holds its own literal, so names that share a value today, such
 * as Control and WindowBackground, must be changed separately.
 */
#include "SystemColors.h"

namespace kit {

QColor systemColor(SystemColor which)
{
    // There is no default label, so a compiler that checks switches over enums can point out an
    // enumerator added without a colour.
    switch (which) {
    case SystemColor::Black:
        return whiteColor(0.0);
    case SystemColor::DarkGray:
        // One third of full white is 85 of 255; LightGray's two thirds is 170.
        return whiteColor(1.0 / 3.0);
    case SystemColor::Gray:
        return whiteColor(0.5);
    case SystemColor::LightGray:
        return whiteColor(2.0 / 3.0);
    case SystemColor::White:
        return whiteColor(1.0);
    case SystemColor::Red:
        return QColor::fromRgbF(1, 0, 0);
    case SystemColor::Green:
        return QColor::fromRgbF(0, 1, 0);
    case SystemColor::Blue:
        return QColor::fromRgbF(0, 0, 1);
    case SystemColor::Cyan:
        return QColor::fromRgbF(0, 1, 1);
    case SystemColor::Yellow:
        return QColor::fromRgbF(1, 1, 0);
    case SystemColor::Magenta:
        return QColor::fromRgbF(1, 0, 1);
    case SystemColor::Orange:
        return QColor::fromRgbF(1, 0.5f, 0);
    case SystemColor::Purple:
        return QColor::fromRgbF(0.5f, 0, 0.5f);
    case SystemColor::Brown:
        // In 255ths this is 153, 102, 51.
        return QColor::fromRgbF(0.6f, 0.4f, 0.2f);
    case SystemColor::Clear:
        // Black with zero alpha: a valid colour that leaves the background as it is in normal
        // painting, unlike the invalid QColor returned after the switch.
        return whiteColor(0.0, 0.0);

    case SystemColor::ControlText:
        return whiteColor(0.0);
    case SystemColor::DisabledControlText:
        return whiteColor(0.5);
    case SystemColor::Control:
        // Written as a fraction of 255 to hit the grey level 232 exactly.
        return whiteColor(232.0 / 255.0);
    case SystemColor::ControlBackground:
        return whiteColor(1.0);
    case SystemColor::ControlHighlight:
        return whiteColor(0.85);
    case SystemColor::ControlLightHighlight:
        return whiteColor(1.0);
    case SystemColor::ControlShadow:
        // The split view fills its dividers with this one.
        return whiteColor(0.5);
    case SystemColor::ControlDarkShadow:
        return whiteColor(1.0 / 3.0);
    case SystemColor::SelectedControl:
        return rgb255(181, 213, 255);
    case SystemColor::SelectedControlText:
        return whiteColor(0.0);
    case SystemColor::AlternateSelectedControl:
        // The same blue as SelectedMenuItem, with white text in both cases.
        return rgb255(56, 117, 215);
    case SystemColor::AlternateSelectedControlText:
        return whiteColor(1.0);
    case SystemColor::SecondarySelectedControl:
        return rgb255(212, 212, 212);
    case SystemColor::Text:
        return whiteColor(0.0);
    case SystemColor::TextBackground:
        return whiteColor(1.0);
    case SystemColor::SelectedText:
        return whiteColor(0.0);
    case SystemColor::SelectedTextBackground:
        return rgb255(181, 213, 255);
    case SystemColor::WindowBackground:
        return whiteColor(232.0 / 255.0);
    case SystemColor::WindowFrame:
        return whiteColor(2.0 / 3.0);
    case SystemColor::WindowFrameText:
        return whiteColor(0.0);
    case SystemColor::Grid:
        return whiteColor(0.8);
    case SystemColor::Header:
        return whiteColor(1.0);
    case SystemColor::HeaderText:
        return whiteColor(0.0);
    case SystemColor::Highlight:
        return whiteColor(1.0);
    case SystemColor::Shadow:
        return whiteColor(0.0);
    case SystemColor::KeyboardFocusIndicator:
        return rgb255(125, 170, 230);
    case SystemColor::SelectedMenuItem:
        return rgb255(56, 117, 215);
    case SystemColor::SelectedMenuItemText:
        return whiteColor(1.0);
    case SystemColor::ScrollBar:
        return whiteColor(0.88);
    case SystemColor::Knob:
        return rgb255(130, 170, 225);
    case SystemColor::SelectedKnob:
        return rgb255(90, 135, 200);
    }
    // Reached by a value outside the enumerators, for instance one cast from an integer; callers
    // can detect it with QColor::isValid().
    return QColor();
}

} // namespace kit
