/*
 * Hands a URL to the opener that was set, or else to the desktop, and turns a failure into an
 * alert that shows the address as selectable text.
 */
#include "RVURLOpening.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/ui/Alert.h"

#include <QDesktopServices>
#include <QWidget>

namespace {

std::function<bool(const QUrl &)> &opener()
{
    static std::function<bool(const QUrl &)> function;
    return function;
}

} // namespace

void RVSetURLOpener(std::function<bool(const QUrl &)> function) { opener() = std::move(function); }

bool RVOpenURLOrAlert(const QUrl &url, QWidget *window)
{
    KIT_ASSERT_MAIN_THREAD();
    if (opener() ? opener()(url) : QDesktopServices::openUrl(url))
        return true;
    const bool mail = url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0;
    // path() leaves out the scheme and the query, so mailto:info?subject=Hi shows as info.
    const QString address = mail ? url.path() : url.toDisplayString();
    const QString message =
        mail ? kit::localized("No mail program could be opened.") : kit::localized("No web browser could be opened.");
    // The address goes in after translation, so a translation can place %@ where its sentence
    // needs it.
    const QString informative = (mail ? kit::localized("Write to %@ from the mail program you use.")
                                      : kit::localized("Open %@ in the web browser you use."))
                                    .replace(QStringLiteral("%@"), address);
    QWidget *parent = window ? window->window() : nullptr;
    kit::Alert *alert = kit::Alert::alertWithMessageText(message, QString(), QString(), QString(), informative, parent);
    alert->setObjectName(QStringLiteral("urlNotOpenedAlert"));
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The sheet is left alone on return, as it may still be showing; the modal alert is finished
    // once runModal() returns and is deleted here.
    if (parent) {
        alert->beginSheetModalForWindow(parent, [](int) {});
    } else {
        alert->runModal();
        delete alert;
    }
    return false;
}
