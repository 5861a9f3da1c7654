/*
 * Answers false for every input through one lazily made object, which sharedInstance also gets
 * from alloc.
 */
#include "RVAlwaysFalseValueTransformer.h"

#include <mutex>

namespace {
std::mutex creationLock;
std::shared_ptr<const RVAlwaysFalseValueTransformer> sharedTransformer;
} // namespace

std::shared_ptr<const RVAlwaysFalseValueTransformer> RVAlwaysFalseValueTransformer::alloc()
{
    // Covers both the check and the creation, so two threads cannot each make an instance.
    std::lock_guard guard(creationLock);
    if (!sharedTransformer)
        sharedTransformer.reset(new RVAlwaysFalseValueTransformer);
    return sharedTransformer;
}

std::shared_ptr<const RVAlwaysFalseValueTransformer> RVAlwaysFalseValueTransformer::sharedInstance() { return alloc(); }

kit::Value RVAlwaysFalseValueTransformer::transformedValue(const kit::Value &) const { return kit::Value(false); }
