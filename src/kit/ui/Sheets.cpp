#include "Sheets.h"

#include "kit/ui/WindowPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace kit {

void beginSheet(QDialog *sheet, QWidget *window, std::function<void(int)> didEnd)
{
    if (!sheet)
        return;
    if (window) {
        QWidget *top = window->window();
        if (sheet->parentWidget() != top)
            sheet->setParent(top, sheet->windowFlags() | Qt::Sheet);
        sheet->setWindowModality(Qt::WindowModal);
    } else {
        sheet->setWindowModality(Qt::ApplicationModal);
    }
    auto pending = std::make_shared<std::function<void(int)>>(std::move(didEnd));
    // The window is the active one again when the sheet ends, with the focus where it was: its
    // shortcuts (Undo after a deletion asked about in the sheet) work at once.
    const QPointer<QWidget> parent = window ? window->window() : nullptr;
    const QPointer<QWidget> focusBefore = QApplication::focusWidget();
    QObject::connect(
        sheet, &QDialog::finished, sheet,
        [sheet, pending, parent, focusBefore](int code) {
            // Run once, then let go of the closure and what it holds.
            std::function<void(int)> run = std::move(*pending);
            *pending = nullptr;
            if (run)
                run(code);
            // Unless what ran began another sheet (or dialog) that now has the keys.
            QWidget *modal = QApplication::activeModalWidget();
            if (parent && parent->isVisible() && !(modal && modal != sheet && modal->isVisible())) {
                parent->activateWindow();
                if (focusBefore && focusBefore->window() == parent && focusBefore->isVisible())
                    focusBefore->setFocus(Qt::OtherFocusReason);
                else
                    parent->setFocus(Qt::OtherFocusReason);
            }
        },
        Qt::SingleShotConnection);
    // Centred on its window (or where it was when it runs again), wholly on the screen.
    placeWindow(sheet, window);
    sheet->open();
}

} // namespace kit
