#pragma once

// Registers the window builders of the import panels ("RVOFXImportPanel"). The application calls it
// once at start-up, before any import panel opens; calling it again is harmless.
void registerImportInterface();
