#include "RVModelClasses.h"

#include "RVNewsFeed.h"
#include "RVWatchLists.h"

#include "kit/ManagedObjectContext.h"

void RVRegisterInstrumentAndListClasses()
{
    using kit::ManagedObjectContext;
    ManagedObjectContext::registerClass<RVWatchList>(QStringLiteral("WatchList"));
    ManagedObjectContext::registerClass<RVWatchListFolder>(QStringLiteral("WatchListFolder"));
    ManagedObjectContext::registerClass<RVSmartWatchList>(QStringLiteral("SmartWatchList"));
    ManagedObjectContext::registerClass<RVNewsFeed>(QStringLiteral("NewsFeed"));
}
