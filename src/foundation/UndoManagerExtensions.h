#pragma once

// Closure registration with an undo manager.

#include "RVBlockUtils.h"

#include "kit/UndoManager.h"

// Registers the closure as the next undo action: its target is a copy of the closure (an
// RVBlockObject), and redo is whatever the closure registers while it runs.
void registerUndoWithBlock(kit::UndoManager &undoManager, RVBlock block);
