/*
 * Gives the services do-nothing defaults, out of the header because destroying a unique_ptr needs
 * RVMainWindowServices to be complete.
 */
#include "RVDocumentServices.h"

#include "RVMainWindowServices.h"

std::unique_ptr<RVMainWindowServices> RVDocumentServices::makeMainWindowController(RVDocument &) { return nullptr; }

void RVDocumentServices::showProgressWindow(const QString &) { }

void RVDocumentServices::hideProgressWindow() { }

void RVDocumentServices::documentDidFailToSave(RVDocument &, const RVError &) { }
