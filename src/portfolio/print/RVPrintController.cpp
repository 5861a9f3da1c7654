#include "RVPrintController.h"

#include "foundation/RVTemplateEngine.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/ui/Alert.h"
#include "kit/ui/html/HTMLView.h"

#include <QFileInfo>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QWebEngineView>


namespace {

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

} // namespace

RVPrintController *RVPrintController::printController()
{
    return new RVPrintController;
}

RVPrintController::RVPrintController() = default;

RVPrintController::~RVPrintController()
{
    if (x_ownsView)
        delete x_view.data();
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
    kit::HTMLView::prepareWebEngine();
}

QPageLayout RVPrintController::pageLayout(const QPageLayout &pageOfPrinter)
{
    QPageLayout layout = pageOfPrinter;
    layout.setUnits(QPageLayout::Point);
    layout.setMargins(QMarginsF(10, 40, 10, 40));
    return layout;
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

    x_view = new kit::HTMLView;
    x_ownsView = true;
    x_view->setObjectName(QStringLiteral("printWebView"));
    // Laid out, never seen.
    x_view->setAttribute(Qt::WA_DontShowOnScreen);
    x_view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    x_view->resize(200, 200);
    x_view->show();
    connect(x_view, &QWebEngineView::loadFinished, this, &RVPrintController::loadFinished);
    connect(x_view, &QWebEngineView::printFinished, this, &RVPrintController::printFinished);
    x_view->showPage(*html, path);
}

void RVPrintController::printView(kit::HTMLView *view, QWidget *window)
{
    KIT_ASSERT_MAIN_THREAD();
    x_window = window;
    x_view = view;
    if (!view) {
        fail(kit::localized("The report could not be printed."), kit::localized("There is nothing to print."));
        return;
    }
    connect(view, &QWebEngineView::printFinished, this, &RVPrintController::printFinished);
    connect(view, &QObject::destroyed, this, [this] { finish(false, QString()); });
    runPrintDialog();
}

void RVPrintController::loadFinished(bool ok)
{
    if (x_finished || x_printer)
        return;
    if (!ok) {
        fail(kit::localized("The table could not be printed."), kit::localized("The printout could not be laid out."));
        return;
    }
    runPrintDialog();
}

void RVPrintController::runPrintDialog()
{
    x_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    x_printer->setPageLayout(pageLayout(x_printer->pageLayout()));
    x_printer->setFullPage(false);
    const auto done = [self = QPointer<RVPrintController>(this)](bool accepted) {
        if (!self)
            return;
        if (!accepted) {
            self->finish(false, QString());
            return;
        }
        if (!self->x_view) {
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
    fail(x_ownsView ? kit::localized("The table could not be printed.") : kit::localized("The report could not be printed."),
         kit::localized("The printer reported an error."));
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
    if (x_view && x_ownsView)
        x_view->hide();
    if (x_view)
        disconnect(x_view, nullptr, this, nullptr);
    deleteLater();
}
