#pragma once

// Running sheets with closures: the closure is kept until the sheet ends, runs
// once with the return code, and is let go right after.

#include <functional>

class QDialog;
class QWidget;

namespace kit {
class Alert;
}

// The alert as a sheet of the window; the alert deletes itself after the closure.
void beginSheetModalForWindow(kit::Alert *alert, QWidget *window, std::function<void(int)> didEnd);
// A panel (any dialog) as a sheet of the window; it ends with QDialog::done.
void beginSheetModalForWindow(QDialog *panel, QWidget *window, std::function<void(int)> didEnd);
