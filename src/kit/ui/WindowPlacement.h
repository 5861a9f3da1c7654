#pragma once

// Where windows open. A window opens where it was (a frame restored from the defaults, or where it
// stood when it was hidden), or else centred on the window it belongs to; either way wholly on the
// screen it lands on, shrunk to that screen's free area when it is larger.
//
// Frames here are outer frames (title bar and borders included), as a window manager places them. A
// window not shown yet has no decoration of its own, so the decoration of the window it belongs to
// (or of any shown window) stands in for it.
//
//     kit::placeWindow(panel, mainWindow);        // before the first show()
//     panel->show();

#include <QMargins>
#include <QRect>

class QWidget;

namespace kit {

// The frame moved (and, when larger, shrunk) so that it lies wholly inside `available`.
QRect rectFittedInside(const QRect &frame, const QRect &available);
// A frame of `size` centred on `over`, then fitted inside `available`.
QRect rectCentredOn(const QSize &size, const QRect &over, const QRect &available);

// The title bar and borders of a shown window (none for a window not shown, or offscreen).
QMargins windowDecoration(const QWidget *window);

// Before a window is first shown: centres it on the window of `parent` (without one, or while that
// is hidden, on the primary screen) and fits it on that screen. A window that was shown or
// placed before keeps its place, fitted on the screen. Sets the position even when nothing moves, so
// that the window manager keeps it.
void placeWindow(QWidget *window, const QWidget *parent = nullptr);
// Centres the window on the window of `parent` (while that is hidden, on the primary screen) and
// fits it on that screen, wherever it stood: for a window that takes its final size only as it is
// shown (an alert), from its show event, before the window system maps it.
void centreWindowOn(QWidget *window, const QWidget *parent);
// The geometry (inside the frame) a window about to take `geometry` gets instead so that its frame
// stays wholly on the screen that holds most of it: a window that grows past a screen edge moves
// back from that edge (and shrinks only when larger than the screen).
QRect geometryKeptOnScreen(const QWidget *window, const QRect &geometry);
// Keeps the window where it stands (a place the caller set or restored), fitted on the screen.
void keepWindowOnScreen(QWidget *window);
// Puts the window's frame at `origin` (a restored place), keeping its size, fitted on the screen
// that holds most of it (the primary screen when none does).
void placeWindowAt(QWidget *window, const QPoint &origin);
// Where the window's frame stands in its normal (not maximized) state, for saving with its size:
// placeWindowAt with it and resize with the size put the window back exactly.
QPoint windowFrameOrigin(const QWidget *window);

// A window that is not a sheet closes from the keyboard, wherever its focus is: Escape, Ctrl+W on
// every platform and the platform's own Close keys (each bound once: two shortcuts of the same keys
// in one window would both stay silent).
void closeWindowWithKeyboard(QWidget *window);

} // namespace kit
