#pragma once

// The application's side of what the document asks of the library above the model
// (model/RVDocumentServices.h): each document's main window while the application's delegate lives,
// the shared progress window (RVProgressWindow) while a store is opened or migrated, and the alert of
// a failed save, shown once, at the next pass so that a scripted call that saved gets its answer
// first. The delegate installs it at start-up.
//
// Main thread only.

#include "model/RVDocumentServices.h"

class RVAppDocumentServices : public RVDocumentServices
{
public:
    // Installs a new one as the documents' services.
    static void install();

    std::unique_ptr<RVMainWindowServices> makeMainWindowController(RVDocument &document) override;
    void showProgressWindow(const QString &text) override;
    void hideProgressWindow() override;
    void documentDidFailToSave(RVDocument &document, const RVError &error) override;
};
