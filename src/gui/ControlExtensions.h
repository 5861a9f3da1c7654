#pragma once

// Enabling a control from the validation of its action: the control is disabled when nobody would
// receive its action (its target, or the responder chain when it has none) or the receiver does not
// perform it; otherwise enabled as the receiver's toolbar validation says (for controls in a tool
// bar), else its item validation, else enabled. Menu buttons and context menus call it before they
// show. `start` is where the chain begins (null: the focus widget of the
// control's window, else the control itself).

class QWidget;

void updateControl(QWidget *control, QWidget *start = nullptr);

// A panel or other window that is not a sheet closes from the keyboard: Escape, Ctrl+W and the
// platform's Close shortcut close it, wherever its focus is.
void closeWindowWithKeyboard(QWidget *window);
