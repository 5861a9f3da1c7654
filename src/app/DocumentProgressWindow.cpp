/*
 * Hands RVDocument two handlers, one showing the shared progress window with a text, one hiding
 * it.
 */
#include "DocumentProgressWindow.h"

#include "model/RVDocument.h"
#include "gui/RVProgressWindow.h"

void RVUseProgressWindowForDocuments()
{
    RVDocument::setProgressWindowHandlers(
        [](const QString &text) { RVProgressWindow::showProgressWindowWithText(text); },
        [] { RVProgressWindow::hideProgressWindow(); });
}
