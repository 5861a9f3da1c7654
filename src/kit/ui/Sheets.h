#pragma once

// Sheets: dialogs that are modal to one window only, ending with a return code.

#include <functional>

class QDialog;
class QWidget;

namespace kit {

// Shows `sheet` modal to `window` (made its parent) and returns at once. When the
// sheet ends (QDialog::done, accept = 1, reject = 0) `didEnd` runs once with the
// return code and is then dropped; then the window is the active one again, with the focus where it
// was when the sheet began (unless `didEnd` began another sheet). A null window shows the sheet
// application-modal.
void beginSheet(QDialog *sheet, QWidget *window, std::function<void(int)> didEnd);

} // namespace kit
