#pragma once

// Registers the interface builders of the portfolio views and sheets; the application calls it once
// at start-up, calling it again is harmless.
void registerPortfolioInterface();
