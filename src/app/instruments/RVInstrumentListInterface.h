#pragma once

// Registers the instrument lists' classes and builders (the instruments content view by class name,
// the save-view sheet) and installs the portfolio view's services (its Holdings tab); the
// application calls it once at start-up, calling it again is harmless.
void registerInstrumentListInterface();
