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
    // Ctrl+W on every platform, the platform's own Close keys beside it (each once: two shortcuts
    // of the same keys in one window would both stay silent).
    QList<QKeySequence> closing{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence &keys : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closing.contains(keys))
            closing.append(keys);
    for (const QKeySequence &keys : closing) {
        auto *shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, [window] { window->close(); });
    }
}
