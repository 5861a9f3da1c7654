#pragma once

// Registers the instrument lists' classes and builders (the instruments content view and the
// Holdings tab by class name, the save-view sheet); the application calls it once at start-up,
// calling it again is harmless.
void registerInstrumentListInterface();
