#include "DocumentProgressWindow.h"

#include "RVDocument.h"
#include "RVProgressWindow.h"

void RVUseProgressWindowForDocuments()
{
    RVDocument::setProgressWindowHandlers([](const QString &text) { RVProgressWindow::showProgressWindowWithText(text); },
                                          [] { RVProgressWindow::hideProgressWindow(); });
}
