#pragma once

// Lets the database document show the shared progress window (RVProgressWindow) while it migrates a
// store. The application calls this once at start-up.

void RVUseProgressWindowForDocuments();
