#include "RVPrintController.h"

#include "foundation/RVTemplateEngine.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/ui/Alert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <unistd.h>

namespace {

// Lets the page load only files inside its own folders; everything else (other files, the network,
// any other scheme) is blocked.
class LocalResourcesInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    LocalResourcesInterceptor(QStringList folders, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent), folders_(std::move(folders))
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        if (url.scheme() == QLatin1String("data"))
            return;
        if (url.isLocalFile()) {
            const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
            for (const QString &folder : folders_)
                if (path.startsWith(folder + QLatin1Char('/')))
                    return;
        }
        info.block(true);
    }

private:
    QStringList folders_;
};

RVPrintController::PrintDialogRunner &dialogRunner()
{
    static RVPrintController::PrintDialogRunner runner;
    return runner;
}

std::function<void(bool, const QString &)> &didEndHandler()
{
    static std::function<void(bool, const QString &)> handler;
    return handler;
}

// What setHtml takes in one piece; larger pages load from a file.
constexpr qsizetype kLargestInlinePage = 1536 * 1024;

} // namespace

RVPrintController *RVPrintController::printController()
{
    return new RVPrintController;
}

RVPrintController::RVPrintController() = default;

RVPrintController::~RVPrintController()
{
    delete x_view;
    delete x_profile;
}

void RVPrintController::setPrintDialogRunner(PrintDialogRunner runner)
{
    dialogRunner() = std::move(runner);
}

void RVPrintController::setPrintoutDidEndHandler(std::function<void(bool, const QString &)> handler)
{
    didEndHandler() = std::move(handler);
}

void RVPrintController::prepareWebEngine()
{
    // The engine's sandbox cannot run as root; for any other user it stays on.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

std::optional<QString> RVPrintController::htmlWithTemplatePath(const QString &path, const kit::Dictionary &values,
                                                               RVError *error)
{
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        RVErrorDetailedSet(error, RVErrorDomain(), 0, __FILE__, __LINE__,
                           kit::Value(kit::localized("The print template could not be found.")), RVLocalizedDescriptionKey);
        return std::nullopt;
    }
    RVTemplateEngine engine;
    engine.setEscaping(RVTemplateEscaping::HTML);
    std::optional<QString> html = engine.stringByExpandingTemplateWithPath(path, values);
    if (!html) {
        RVErrorDetailedSet(error, RVErrorDomain(), 0, __FILE__, __LINE__,
                           kit::Value(kit::localized("The print template could not be expanded.")), RVLocalizedDescriptionKey);
        return std::nullopt;
    }
    return html;
}

void RVPrintController::printWithValues(const kit::Dictionary &values, QWidget *window)
{
    printWithTemplate(QStringLiteral("printTemplate"), values, window);
}

void RVPrintController::printWithTemplate(const QString &templateName, const kit::Dictionary &values, QWidget *window)
{
    KIT_ASSERT_MAIN_THREAD();
    x_window = window;
    const QString path = kit::Bundle::main().pathForResource(templateName, QStringLiteral("html"));
    RVError error;
    const std::optional<QString> html = htmlWithTemplatePath(path, values, &error);
    if (!html) {
        fail(kit::localized("The table could not be printed."), error.localizedDescription());
        return;
    }

    prepareWebEngine();
    x_folder = std::make_unique<QTemporaryDir>();
    const QString templateFolder = QDir::cleanPath(QFileInfo(path).absolutePath());
    QStringList folders{templateFolder};
    if (x_folder->isValid())
        folders << QDir::cleanPath(QFileInfo(x_folder->path()).absoluteFilePath());

    x_profile = new QWebEngineProfile;
    x_profile->setUrlRequestInterceptor(new LocalResourcesInterceptor(folders, x_profile));
    x_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    x_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

    x_view = new QWebEngineView;
    x_view->setObjectName(QStringLiteral("printWebView"));
    auto *page = new QWebEnginePage(x_profile, x_view);
    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    x_view->setPage(page);
    // Laid out, never seen.
    x_view->setAttribute(Qt::WA_DontShowOnScreen);
    x_view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    x_view->resize(200, 200);
    x_view->show();
    connect(page, &QWebEnginePage::loadFinished, this, &RVPrintController::loadFinished);
    connect(x_view, &QWebEngineView::printFinished, this, &RVPrintController::printFinished);

    const QByteArray bytes = html->toUtf8();
    if (bytes.size() <= kLargestInlinePage || !x_folder->isValid()) {
        page->setHtml(*html, QUrl::fromLocalFile(path));
        return;
    }
    QFile file(x_folder->filePath(QStringLiteral("printout.html")));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        fail(kit::localized("The table could not be printed."), file.errorString());
        return;
    }
    file.close();
    page->load(QUrl::fromLocalFile(file.fileName()));
}

void RVPrintController::loadFinished(bool ok)
{
    if (x_finished || x_printer)
        return;
    if (!ok) {
        fail(kit::localized("The table could not be printed."), kit::localized("The printout could not be laid out."));
        return;
    }
    x_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    x_printer->setPageMargins(QMarginsF(10, 40, 10, 40), QPageLayout::Point);
    x_printer->setFullPage(false);
    const auto done = [self = QPointer<RVPrintController>(this)](bool accepted) {
        if (!self)
            return;
        if (!accepted) {
            self->finish(false, QString());
            return;
        }
        self->x_view->print(self->x_printer.get());
    };
    if (dialogRunner()) {
        dialogRunner()(*x_printer, x_window, done);
        return;
    }
    auto *dialog = new QPrintDialog(x_printer.get(), x_window);
    dialog->setObjectName(QStringLiteral("printDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(x_window ? Qt::WindowModal : Qt::ApplicationModal);
    connect(dialog, &QDialog::finished, this, [done](int result) { done(result == QDialog::Accepted); });
    dialog->open();
}

void RVPrintController::printFinished(bool success)
{
    if (success) {
        finish(true, QString());
        return;
    }
    fail(kit::localized("The table could not be printed."), kit::localized("The printer reported an error."));
}

void RVPrintController::fail(const QString &message, const QString &information)
{
    if (x_finished)
        return;
    kit::Alert *alert = kit::Alert::alertWithMessageText(message, QString(), QString(), QString(), information, x_window);
    alert->setObjectName(QStringLiteral("printErrorAlert"));
    if (x_window)
        alert->beginSheetModalForWindow(x_window, [](int) {});
    else
        alert->setAttribute(Qt::WA_DeleteOnClose), alert->open();
    finish(false, information);
}

void RVPrintController::finish(bool printed, const QString &error)
{
    if (x_finished)
        return;
    x_finished = true;
    if (didEndHandler())
        didEndHandler()(printed, error);
    if (x_view)
        x_view->hide();
    deleteLater();
}
