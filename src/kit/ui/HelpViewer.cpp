/*
 * Shows the bundled help book in one reusable window and decides where a clicked link leads.
 * openHelpAnchor finds the start page through bookIndexPath, records its folder, builds the window
 * when there is none and loads the page; linkClicked later compares local targets with that
 * folder. The window and browser are held by guarded pointers that turn null once the window is
 * deleted, so the next opening builds a new pair.
 */
#include "HelpViewer.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/ui/Alert.h"
#include "kit/ui/WindowPlacement.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

namespace kit {

HelpViewer &HelpViewer::shared()
{
    KIT_ASSERT_MAIN_THREAD();
    static HelpViewer viewer;
    return viewer;
}

QString HelpViewer::bookIndexPath()
{
    const QString book = Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookName")).toString();
    // The name has to be one plain folder directly under the resources: a separator, ".." or "."
    // would make the path point elsewhere, so such names count as no book.
    if (book.isEmpty() || book.contains(QLatin1Char('/')) || book == QLatin1String("..") || book == QLatin1String("."))
        return {};
    const QString path = QDir(Bundle::main().resourcePath()).filePath(book + QStringLiteral("/index.html"));
    return QFileInfo(path).isFile() ? path : QString();
}

void HelpViewer::makeWindow()
{
    auto *window = new QWidget(nullptr, Qt::Window);
    // Closing destroys the widget rather than hiding it, which clears window_ and makes the next
    // openHelpAnchor call this method again.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("helpWindow"));
    window->resize(720, 620);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *browser = new QTextBrowser(window);
    browser->setObjectName(QStringLiteral("helpBrowser"));
    // With link opening off, the browser only emits anchorClicked and linkClicked alone picks the
    // target.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    layout->addWidget(browser);
    QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [this](const QUrl &url) { linkClicked(url); });
    window_ = window;
    browser_ = browser;
    // Closed from the keyboard as every panel is.
    closeWindowWithKeyboard(window);
}

bool HelpViewer::openHelpAnchor(const QString &anchor, QString *error, const QWidget *parent)
{
    KIT_ASSERT_MAIN_THREAD();
    const QString index = bookIndexPath();
    if (index.isEmpty()) {
        if (error)
            *error = localized("The help book is not installed.");
        return false;
    }
    folder_ = QFileInfo(index).absolutePath();
    if (!window_)
        makeWindow();
    QUrl url = QUrl::fromLocalFile(index);
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    browser_->setSource(url);
    if (!anchor.isEmpty())
        browser_->scrollToAnchor(anchor);
    window_->setWindowTitle(
        Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookName")).toString());
    // A window already on screen keeps the place the user gave it.
    if (!window_->isVisible())
        placeWindow(window_, parent);
    window_->show();
    window_->raise();
    window_->activateWindow();
    return true;
}

void HelpViewer::openHelpAnchorOrAlert(const QString &anchor, QWidget *parent)
{
    QString message;
    if (openHelpAnchor(anchor, &message, parent))
        return;
    Alert *alert = Alert::alertWithMessageText(message, QString(), QString(), QString(), QString(), parent);
    if (parent) {
        alert->beginSheetModalForWindow(parent, [](int) {});
        return;
    }
    alert->runModal();
    delete alert;
}

void HelpViewer::linkClicked(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
        if (opener_)
            opener_(url);
        else
            QDesktopServices::openUrl(url);
        return;
    }
    // A page of the book (relative links resolve against the page shown); nothing outside it.
    const QUrl resolved = browser_->source().resolved(url);
    if (!resolved.isLocalFile())
        return;
    // Canonical paths resolve ".." and symbolic links, and are empty for a file that does not
    // exist. The added slash keeps siblings out: with the folder /res/Help, /res/Help/a.html
    // passes and /res/Help2/a.html does not.
    const QString file = QFileInfo(resolved.toLocalFile()).canonicalFilePath();
    const QString folder = QFileInfo(folder_).canonicalFilePath();
    if (file.isEmpty() || folder.isEmpty() || !file.startsWith(folder + QLatin1Char('/')))
        return;
    browser_->setSource(resolved);
    if (!resolved.fragment().isEmpty())
        browser_->scrollToAnchor(resolved.fragment());
}

} // namespace kit
