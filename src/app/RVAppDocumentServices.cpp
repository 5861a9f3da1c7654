/*
 * Connects the documents to the application: install hands a new instance to RVDocument, and the
 * document then calls back here for its main window, its progress display and the report of a
 * failed save.
 */
#include "RVAppDocumentServices.h"

#include "RVAppDelegate.h"
#include "RVMainWindowController.h"

#include "gui/RVProgressWindow.h"

#include "model/RVDocument.h"

#include "foundation/RVError.h"

#include "kit/Bundle.h"
#include "kit/RunLoop.h"

namespace {

QString tr(const QString &text) { return kit::localizedString(QString(), text, text); }

} // namespace

void RVAppDocumentServices::install() { RVDocument::setServices(std::make_shared<RVAppDocumentServices>()); }

std::unique_ptr<RVMainWindowServices> RVAppDocumentServices::makeMainWindowController(RVDocument &document)
{
    // A document opened without the application (a tool, a test of the model) has no window.
    if (!RVAppDelegate::shared())
        return nullptr;
    // Reached only with a delegate in place; the document receives the controller wrapped in its
    // holder.
    return std::make_unique<RVMainWindowControllerHolder>(kit::make<RVMainWindowController>(document));
}

void RVAppDocumentServices::showProgressWindow(const QString &text)
{
    RVProgressWindow::showProgressWindowWithText(text);
}

void RVAppDocumentServices::hideProgressWindow() { RVProgressWindow::hideProgressWindow(); }

void RVAppDocumentServices::documentDidFailToSave(RVDocument &document, const RVError &error)
{
    const QString title = tr(QStringLiteral("Your changes could not be saved."));
    const QString text =
        tr(QStringLiteral("Ruvello could not write to the database %1: %2\n\nThe changes are kept while "
                          "Ruvello runs and are saved with the next change once the problem is solved."))
            .arg(document.filePath(), error.localizedDescription());
    // The two strings are captured by value because the document and the error are references that
    // may be gone when the next pass runs the alert.
    kit::RunLoop::current().performNextPass([title, text] { RVAppDelegate::runAlert(title, text); }, 0,
                                            kit::RunLoopMode::Default, nullptr);
}
