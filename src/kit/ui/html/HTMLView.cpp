#include "HTMLView.h"

#include "kit/Assert.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeDatabase>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <unistd.h>

namespace kit {

namespace {

const char kScheme[] = "kitpage";

HTMLView::LinkOpener &linkOpener()
{
    static HTMLView::LinkOpener opener;
    return opener;
}

// True when `path` names a file inside `folder` once symbolic links are resolved.
bool isInsideFolder(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    return !canonicalFolder.isEmpty() && !canonicalPath.isEmpty() &&
        canonicalPath.startsWith(canonicalFolder + QLatin1Char('/'));
}

QUrl withoutFragment(const QUrl &url) { return url.adjusted(QUrl::RemoveFragment); }

// Serves the page from memory and the files of its folder from disk; refuses everything else.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    PageSchemeHandler(HTMLView *view, QObject *parent) : QWebEngineUrlSchemeHandler(parent), view_(view) { }

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QUrl url = job->requestUrl();
        if (!view_ || job->requestMethod() != "GET" || url.scheme() != QLatin1String(kScheme)) {
            refuse(job);
            return;
        }
        if (withoutFragment(url).adjusted(QUrl::RemoveQuery) == view_->pageUrl()) {
            reply(job, "text/html;charset=utf-8", view_->pageHTML().toUtf8());
            return;
        }
        const QString path = url.path(QUrl::FullyDecoded);
        const QFileInfo info(path);
        if (!info.isAbsolute() || !isInsideFolder(path, view_->baseFolder()) || !info.isFile() ||
            info.size() > HTMLView::kMaximumResourceSize) {
            refuse(job);
            return;
        }
        QFile file(info.canonicalFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        const QByteArray bytes = file.read(HTMLView::kMaximumResourceSize + 1);
        if (bytes.size() > HTMLView::kMaximumResourceSize) {
            refuse(job);
            return;
        }
        const QByteArray type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension).name().toLatin1();
        view_->noteServedFile(info.canonicalFilePath());
        reply(job, type, bytes);
    }

private:
    void refuse(QWebEngineUrlRequestJob *job)
    {
        if (view_)
            view_->noteRefusedRequest();
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }

    static void reply(QWebEngineUrlRequestJob *job, const QByteArray &type, const QByteArray &bytes)
    {
        auto *buffer = new QBuffer;
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        // The engine reads the buffer until the job ends.
        QObject::connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
        job->reply(type, buffer);
    }

    QPointer<HTMLView> view_;
};

// Lets through only the requests of the page scheme (the handler decides on those).
class PageRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    PageRequestInterceptor(HTMLView *view, QObject *parent) : QWebEngineUrlRequestInterceptor(parent), view_(view) { }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (info.requestUrl().scheme() == QLatin1String(kScheme))
            return;
        if (view_)
            view_->noteRefusedRequest();
        info.block(true);
    }

private:
    QPointer<HTMLView> view_;
};

// A page asked for by a link that opens a new window: it never shows; the address it would load goes
// to the link opener as a clicked link, then the page goes.
class NewWindowCatcher : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        if (!handled_) {
            handled_ = true;
            HTMLView::openClickedLink(url);
            deleteLater();
        }
        return false;
    }

private:
    bool handled_ = false;
};

class LockedPage : public QWebEnginePage
{
public:
    LockedPage(QWebEngineProfile *profile, HTMLView *view) : QWebEnginePage(profile, view), view_(view) { }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        const bool ownPage = view_ && withoutFragment(url) == view_->pageUrl();
        if (type == NavigationTypeLinkClicked) {
            // A jump inside the page itself stays; every other link leaves the program.
            if (ownPage && isMainFrame && url.hasFragment())
                return true;
            HTMLView::openClickedLink(url);
            return false;
        }
        if (ownPage && isMainFrame && type != NavigationTypeFormSubmitted && type != NavigationTypeRedirect)
            return true;
        if (view_)
            view_->noteRefusedRequest();
        return false;
    }

    QWebEnginePage *createWindow(WebWindowType) override
    {
        // Never shown: it only hands the address on.
        return new NewWindowCatcher(profile(), this);
    }

private:
    QPointer<HTMLView> view_;
};

} // namespace

QString HTMLView::pageScheme() { return QString::fromLatin1(kScheme); }

void HTMLView::prepareWebEngine()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // The engine's sandbox cannot run as root; for any other user it stays on.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The view draws its page into the window's own pixels. With a graphics-card surface instead, the
    // first view of a window would make the toolkit replace that window's native window with one of
    // the other kind: a new window id, and the window manager and scripts lose the window they held.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Secure, so that nothing counts as mixed content; not "local", which would keep the page from
    // loading the files beside it; no local access, so file: addresses never load.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl HTMLView::pageUrlForPath(const QString &path)
{
    QUrl url;
    url.setScheme(pageScheme());
    url.setPath(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return url;
}

void HTMLView::setLinkOpener(LinkOpener opener) { linkOpener() = std::move(opener); }

bool HTMLView::openClickedLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")))
        return false;
    if (linkOpener())
        linkOpener()(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

HTMLView::HTMLView(QWidget *parent) : QWebEngineView(parent)
{
    KIT_ASSERT_MAIN_THREAD();
    prepareWebEngine();
    // Off the record: nothing of the page is kept on disk.
    profile_ = new QWebEngineProfile;
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->setSpellCheckEnabled(false);
    profile_->setUrlRequestInterceptor(new PageRequestInterceptor(this, profile_));
    profile_->installUrlSchemeHandler(kScheme, new PageSchemeHandler(this, profile_));

    auto *page = new LockedPage(profile_, this);
    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    setPage(page);
    connect(page, &QWebEnginePage::linkHovered, this, [this](const QString &url) { Q_EMIT statusTextChanged(url); });
}

HTMLView::~HTMLView()
{
    // The page goes before its profile.
    delete page();
    delete profile_;
}

void HTMLView::showPage(const QString &html, const QString &basePath)
{
    KIT_ASSERT_MAIN_THREAD();
    html_ = html;
    pageUrl_ = pageUrlForPath(basePath);
    baseFolder_ = QFileInfo(pageUrl_.path()).absolutePath();
    // Every load asks the handler afresh, also for the same address.
    page()->load(pageUrl_);
}

void HTMLView::setContextMenu(QMenu *menu) { contextMenu_ = menu; }

QMenu *HTMLView::contextMenu() const { return contextMenu_; }

void HTMLView::contextMenuEvent(QContextMenuEvent *event)
{
    if (contextMenu_ && !contextMenu_->isEmpty())
        contextMenu_->popup(event->globalPos());
    event->accept();
}

} // namespace kit
