#include "Sheets.h"

#include "kit/ui/WindowPlacement.h"

#include <QDialog>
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
    QObject::connect(
        sheet, &QDialog::finished, sheet,
        [pending](int code) {
            // Run once, then let go of the closure and what it holds.
            std::function<void(int)> run = std::move(*pending);
            *pending = nullptr;
            if (run)
                run(code);
        },
        Qt::SingleShotConnection);
    // Centred on its window (or where it was when it runs again), wholly on the screen.
    placeWindow(sheet, window);
    sheet->open();
}

} // namespace kit
