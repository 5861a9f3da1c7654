#pragma once

// Registers the interface builders of the application's panels and sheets: the symbol search sheet
// and the preference panes. Called once at start-up.
void registerPanelsInterface();
