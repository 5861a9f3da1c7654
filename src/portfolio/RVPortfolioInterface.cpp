#include "RVPortfolioInterface.h"

void registerOpeningTransactionSheet();
void registerNewPortfolioSheet();

void registerPortfolioInterface()
{
    registerOpeningTransactionSheet();
    registerNewPortfolioSheet();
}
