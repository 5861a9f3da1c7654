#include "RVPortfolioInterface.h"

void registerOpeningTransactionSheet();

void registerPortfolioInterface()
{
    registerOpeningTransactionSheet();
}
