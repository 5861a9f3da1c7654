/*
 * Runs the symbol search sheet's registration first, then that of the panes.
 */
#include "RVPanelsInterface.h"

#include "RVPreferencePanes.h"

void registerSymbolSearchSheet();

void registerPanelsInterface()
{
    registerSymbolSearchSheet();
    registerPreferencePanes();
}
