/*
 * Runs one stored closure as an operation, asserting at construction that it is not empty.
 */
#include "RVBlockOperation.h"

#include "kit/Assert.h"

RVBlockOperation::RVBlockOperation(RVBlock block) : block_(std::move(block)) { KIT_ASSERT(block_ != nullptr); }

void RVBlockOperation::main() { block_(); }
