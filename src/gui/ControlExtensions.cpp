#include "ControlExtensions.h"

#include "kit/ui/ActionRouter.h"

#include <QKeySequence>
#include <QShortcut>
#include <QToolBar>
#include <QWidget>

void updateControl(QWidget *control, QWidget *start)
{
    if (!control)
        return;
    const bool inToolbar = qobject_cast<QToolBar *>(control->parentWidget()) != nullptr;
    kit::ControlItem item(control, inToolbar);
    control->setEnabled(kit::ActionRouter::shared().validateItem(item, kit::target(control),
                                                                 start ? start : kit::chainStartForControl(control)));
}

void closeWindowWithKeyboard(QWidget *window)
{
    if (!window)
        return;
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto *shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, [window] { window->close(); });
    }
}
