/*
 * Forwards sheets and their closures to the kit.
 */
#include "SheetExtensions.h"

#include "kit/ui/Alert.h"
#include "kit/ui/Sheets.h"

#include <QDialog>

void beginSheetModalForWindow(kit::Alert *alert, QWidget *window, std::function<void(int)> didEnd)
{
    // With a null alert no sheet opens and didEnd is dropped without being called.
    if (alert)
        alert->beginSheetModalForWindow(window, std::move(didEnd));
}

void beginSheetModalForWindow(QDialog *panel, QWidget *window, std::function<void(int)> didEnd)
{
    kit::beginSheet(panel, window, std::move(didEnd));
}
