#pragma once

// An operation of an operation queue that runs one closure.

#include "RVBlockUtils.h"

#include "kit/OperationQueue.h"

class RVBlockOperation : public kit::Operation
{
public:
    // Keeps a copy of the closure until the operation is destroyed.
    explicit RVBlockOperation(RVBlock block);

protected:
    // Runs the closure; the operation keeps no result.
    void main() override;

private:
    RVBlock block_;
};
