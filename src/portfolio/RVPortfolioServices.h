#pragma once

// What the portfolio's views ask of the library above them. The application implements it and
// installs it once at start-up (RVPortfolioServices::setShared, a hook listed in src/layers.txt):
// the Holdings tab is the application's instrument list, which portfolio may not include. Without
// services the portfolio view has no Holdings tab (and logs it).
//
// Main thread only.

#include "kit/Object.h"

#include <memory>

class RVContentViewController;

class RVPortfolioServices
{
public:
    virtual ~RVPortfolioServices() = default;

    // A new Holdings tab: the open positions of the portfolio shown. Its class name is the key of
    // its stored configuration ("RVHoldingsTabController" in the users' preferences).
    virtual kit::Ref<RVContentViewController> makeHoldingsTabController() = 0;

    // The installed services; null before the application installs them (or after it ends).
    static RVPortfolioServices *shared();
    static void setShared(std::shared_ptr<RVPortfolioServices> services);
};
