#pragma once

// Attaches the classes of instruments, currency pairs, watch lists and news feeds to their entities (for the
// whole program). Runs once, when the store model is first made.
void RVRegisterInstrumentAndListClasses();
