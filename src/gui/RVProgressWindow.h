#pragma once

// The one shared floating progress panel: a spinning indicator and a line of text.
// Shown and hidden through the two class operations, which anyone may call; there
// is never more than one.

#include "RVTransparentRoundedWindow.h"

#include <QString>

class QLabel;

namespace kit {
class ProgressIndicator;
}

class RVProgressWindow : public RVTransparentRoundedWindow
{
    Q_OBJECT

public:
    // Closes the panel shown now, if any, then shows a new one with the text.
    static void showProgressWindowWithText(const QString &text);
    // Closes the panel shown now; nothing when none is shown.
    static void hideProgressWindow();
    // The panel shown now, or null.
    static RVProgressWindow *shownProgressWindow();

    // initWithText: the label at (50, 18) sized to fit its text, the indicator at
    // (13, 11), 32 × 32 and spinning, in a panel 72 points wider than the label
    // and 55 high (all in the panel's unflipped coordinates).
    explicit RVProgressWindow(const QString &text);
    ~RVProgressWindow() override;

    QLabel *textField() const { return label_; }
    kit::ProgressIndicator *progressIndicator() const { return indicator_; }

private:
    QLabel *label_ = nullptr;
    kit::ProgressIndicator *indicator_ = nullptr;
};
