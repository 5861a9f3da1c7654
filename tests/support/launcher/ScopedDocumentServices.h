#pragma once

// The documents' services swapped for the life of the object, and the ones before put back after:
// the application installs its own once at its first start, and every later test in the process
// needs them there (its launches make their main windows through them).

#include "model/RVDocument.h"
#include "model/RVDocumentServices.h"

#include <memory>
#include <utility>

namespace rvtest {

class ScopedDocumentServices
{
public:
    explicit ScopedDocumentServices(std::shared_ptr<RVDocumentServices> services)
        : previous_(RVDocument::setServices(std::move(services)))
    { }
    ~ScopedDocumentServices() { RVDocument::setServices(previous_); }
    ScopedDocumentServices(const ScopedDocumentServices &) = delete;
    ScopedDocumentServices &operator=(const ScopedDocumentServices &) = delete;

private:
    std::shared_ptr<RVDocumentServices> previous_;
};

} // namespace rvtest
