/*
 * Asks the user to confirm an action in a sheet, or confirms at once when the user has switched
 * the question off under the given key.
 */
#include "ConfirmationSheet.h"

#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"

#include <QCheckBox>
#include <QPointer>

void beginConfirmationSheetModalForWindowWithText(QWidget *window, const QString &suppressionKey, const QString &title,
                                                  const QString &defaultButton, const QString &alternateButton,
                                                  std::function<void()> confirm, const QString &informativeText)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    if (!suppressionKey.isEmpty() && defaults.boolForKey(suppressionKey)) {
        if (confirm)
            confirm();
        return;
    }
    // The text is shown as it is: the alert neither formats it again nor reads it as markup.
    kit::Alert *alert = kit::Alert::alertWithMessageText(title, defaultButton, alternateButton, QString(), QString());
    alert->setInformativeText(informativeText);
    // An empty key leaves nowhere to store the choice, so the check box is left out.
    alert->setShowsSuppressionButton(!suppressionKey.isEmpty());
    QPointer<kit::Alert> guarded(alert);
    alert->beginSheetModalForWindow(window, [guarded, suppressionKey, confirm = std::move(confirm)](int code) {
        if (code != kit::Alert::DefaultReturn)
            return;
        // The answer comes through a callback, so the alert is reached through a guarded pointer.
        // The choice is stored before the closure runs, so a closure that asks again under the
        // same key goes straight through.
        if (!suppressionKey.isEmpty() && guarded && guarded->suppressionButton()->isChecked())
            kit::UserDefaults::standard().setBoolForKey(true, suppressionKey);
        if (confirm)
            confirm();
    });
}
