#pragma once

// What the document asks of its main window: the interface above the model implements it (the
// application's main window controller) and makes one per document through
// RVDocumentServices::makeMainWindowController.

#include "kit/ManagedObject.h"
#include "kit/Object.h"

#include <vector>

class RVMainWindowServices
{
public:
    virtual ~RVMainWindowServices() = default;
    virtual void revealInstrumentsInLibrary(const std::vector<kit::Ref<kit::ManagedObject>> &instruments) = 0;
    virtual void editInstrumentInLibrary(kit::ManagedObject *instrument) = 0;
};
