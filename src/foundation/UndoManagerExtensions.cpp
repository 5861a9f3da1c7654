/*
 * Wraps a closure in an object, so that the undo manager has a target to register.
 */
#include "UndoManagerExtensions.h"

#include "kit/Assert.h"

void registerUndoWithBlock(kit::UndoManager &undoManager, RVBlock block)
{
    KIT_ASSERT(block != nullptr);
    auto copy = kit::make<RVBlockObject>(std::move(block));
    const RVBlockObject *target = copy.get();
    // The captured reference keeps the target alive as long as the action exists.
    undoManager.registerUndo(target, [copy] { copy->callBlock(); });
}
