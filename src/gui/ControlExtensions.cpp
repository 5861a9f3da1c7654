/*
 * Enables or disables a control by having the shared action router validate it, and forwards
 * keyboard closing of windows to the kit.
 */
#include "ControlExtensions.h"

#include "kit/ui/WindowPlacement.h"

#include "kit/ui/ActionRouter.h"

#include <QKeySequence>
#include <QShortcut>
#include <QToolBar>
#include <QWidget>

void updateControl(QWidget *control, QWidget *start)
{
    if (!control)
        return;
    // Only a direct child of a tool bar counts here, not one nested deeper.
    const bool inToolbar = qobject_cast<QToolBar *>(control->parentWidget()) != nullptr;
    kit::ControlItem item(control, inToolbar);
    control->setEnabled(kit::ActionRouter::shared().validateItem(item, kit::target(control),
                                                                 start ? start : kit::chainStartForControl(control)));
}

void closeWindowWithKeyboard(QWidget *window) { kit::closeWindowWithKeyboard(window); }
