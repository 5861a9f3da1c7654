#pragma once

// Registers the interface's value transformers under their class names
// ("RVInstrumentStatusImageValueTransformer", "RVAlwaysFalseValueTransformer"), so that bindings that
// name them find them. The application calls it once at start, before it builds windows; calling it
// again is harmless.
void registerInterfaceValueTransformers();
