#pragma once

// What the document asks of the library above the model: each document's main window, the shared
// progress window while a store is opened or migrated, and the alert of a failed save. The
// application implements it and installs it once at start-up with RVDocument::setServices (a hook
// listed in src/layers.txt). Each member has a default that does nothing, so a program without
// windows (the tools, the engine's tests) installs none and a test overrides what it watches.
//
// Main thread only.

#include <QString>

#include <memory>

class RVDocument;
class RVError;
class RVMainWindowServices;

class RVDocumentServices
{
public:
    virtual ~RVDocumentServices() = default;

    // The main window controller of a document (RVDocument::makeWindowControllers); none by default.
    virtual std::unique_ptr<RVMainWindowServices> makeMainWindowController(RVDocument &document);
    // Shows and hides the shared progress window; every show is followed by a hide.
    virtual void showProgressWindow(const QString &text);
    virtual void hideProgressWindow();
    // Told when a save fails and the changes live in memory only: once, until a save succeeds again.
    virtual void documentDidFailToSave(RVDocument &document, const RVError &error);
};
