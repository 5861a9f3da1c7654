#include "RVBlockOperation.h"

#include "RVAssert.h"

RVBlockOperation::RVBlockOperation(RVBlock block) : block_(std::move(block)) { RV_ASSERT(block_ != nullptr); }

void RVBlockOperation::main() { block_(); }
