#include "UndoManagerExtensions.h"

#include "RVAssert.h"

void registerUndoWithBlock(kit::UndoManager &undoManager, RVBlock block)
{
    RV_ASSERT(block != nullptr);
    auto copy = kit::make<RVBlockObject>(std::move(block));
    const RVBlockObject *target = copy.get();
    undoManager.registerUndo(target, [copy] { copy->callBlock(); });
}
