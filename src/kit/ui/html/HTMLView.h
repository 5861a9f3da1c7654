#pragma once

// kit::HTMLView — the platform's web view for pages the program makes itself (reports, printouts),
// locked down:
//
//  - JavaScript, plug-ins, remote access from local content and file access are off;
//  - the page is served from memory by a scheme handler at the address of a base file ("kitpage:" +
//    the file's absolute path), so relative links and images resolve beside that file and a page of
//    any size loads whole; files inside the base file's folder (symbolic links resolved, each at most
//    kMaximumResourceSize bytes) are served from disk, nothing else;
//  - a request interceptor refuses every request that is not of that scheme (the network, file:,
//    data:, any other scheme);
//  - the view itself never navigates: a clicked http, https or mailto link is handed to the link
//    opener (the desktop's default application), every other navigation and every new window is
//    refused;
//  - the context menu is the one set with setContextMenu (none: no menu).
//
// Each view has its own off-the-record profile. prepareWebEngine() must run before the first web
// view of the process (the views call it themselves; start-up code calls it earlier). Main thread only.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEngineView>

#include <functional>

#include <QMenu>
class QWebEngineProfile;

namespace kit {

class HTMLView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit HTMLView(QWidget *parent = nullptr);
    ~HTMLView() override;

    // The scheme of the pages ("kitpage") and the largest file served from the base folder.
    static QString pageScheme();
    static constexpr qint64 kMaximumResourceSize = 32 * 1024 * 1024;

    // Registers the page scheme, has the views draw into their windows' own pixels (so that a window
    // keeps its native window when its first view comes) and switches the engine's sandbox off when
    // the process runs as root (the engine refuses to start otherwise; for any other user it stays
    // on). Does its work once, before the first view or scene of the process.
    static void prepareWebEngine();

    // Shows the HTML as the document at basePath (an absolute file path; the file itself need not
    // exist). loadFinished tells when it is laid out.
    void showPage(const QString &html, const QString &basePath);
    // The HTML shown and its address (empty before the first showPage).
    const QString &pageHTML() const { return html_; }
    QUrl pageUrl() const { return pageUrl_; }
    // The folder whose files the page may load.
    QString baseFolder() const { return baseFolder_; }

    // The address of a file path in the page scheme.
    static QUrl pageUrlForPath(const QString &path);

    // The menu shown on a right click instead of the engine's own (not owned; null: none).
    void setContextMenu(QMenu *menu);
    QMenu *contextMenu() const;

    // Where clicked links go; the default opens them with the desktop's default application.
    using LinkOpener = std::function<void(const QUrl &)>;
    static void setLinkOpener(LinkOpener opener);
    // Hands a clicked link on: http, https and mailto go to the link opener (true); every other
    // scheme is refused (false).
    static bool openClickedLink(const QUrl &url);

    // How many requests the interceptor, the scheme handler and the navigation policy refused, and
    // the files of the base folder served (for diagnostics and tests).
    int refusedRequestCount() const { return refusedRequests_; }
    void noteRefusedRequest() { ++refusedRequests_; }
    const QStringList &servedFiles() const { return servedFiles_; }
    void noteServedFile(const QString &path) { servedFiles_ << path; }

Q_SIGNALS:
    // The status text: the address of the link under the pointer, empty when none.
    void statusTextChanged(const QString &text);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QWebEngineProfile *profile_ = nullptr;
    QPointer<QMenu> contextMenu_;
    QString html_;
    QUrl pageUrl_;
    QString baseFolder_;
    int refusedRequests_ = 0;
    QStringList servedFiles_;
};

} // namespace kit
