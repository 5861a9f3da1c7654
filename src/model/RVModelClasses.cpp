/*
 * Ties entity names of the store model to the C++ classes that represent them. The class headers
 * are included in full because the registration is a template over each class.
 */
#include "RVModelClasses.h"

#include "RVCrossCurrency.h"
#include "RVInstrument.h"
#include "RVNewsFeed.h"
#include "RVWatchLists.h"

#include "kit/ManagedObjectContext.h"

// Portfolios and their folders are not in this list; RVRegisterPortfolioClasses registers them.
void RVRegisterInstrumentAndListClasses()
{
    using kit::ManagedObjectContext;
    // The text is the entity's name, which here is the class name without its RV prefix: RVETF
    // goes with "ETF". The compiler cannot check it, so a renamed entity has to be changed here by
    // hand as well.
    ManagedObjectContext::registerClass<RVInstrument>(QStringLiteral("Instrument"));
    ManagedObjectContext::registerClass<RVIndex>(QStringLiteral("Index"));
    ManagedObjectContext::registerClass<RVExchangeTradedInstrument>(QStringLiteral("ExchangeTradedInstrument"));
    ManagedObjectContext::registerClass<RVStock>(QStringLiteral("Stock"));
    ManagedObjectContext::registerClass<RVBond>(QStringLiteral("Bond"));
    ManagedObjectContext::registerClass<RVOption>(QStringLiteral("Option"));
    ManagedObjectContext::registerClass<RVGeneric>(QStringLiteral("Generic"));
    ManagedObjectContext::registerClass<RVFund>(QStringLiteral("Fund"));
    ManagedObjectContext::registerClass<RVMutualFund>(QStringLiteral("MutualFund"));
    ManagedObjectContext::registerClass<RVETF>(QStringLiteral("ETF"));
    ManagedObjectContext::registerClass<RVFundAssetAllocation>(QStringLiteral("FundAssetAllocation"));
    ManagedObjectContext::registerClass<RVSectorAllocation>(QStringLiteral("SectorAllocation"));
    ManagedObjectContext::registerClass<RVCrossCurrency>(QStringLiteral("CrossCurrency"));
    ManagedObjectContext::registerClass<RVWatchList>(QStringLiteral("WatchList"));
    ManagedObjectContext::registerClass<RVWatchListFolder>(QStringLiteral("WatchListFolder"));
    ManagedObjectContext::registerClass<RVSmartWatchList>(QStringLiteral("SmartWatchList"));
    ManagedObjectContext::registerClass<RVNewsFeed>(QStringLiteral("NewsFeed"));
}
