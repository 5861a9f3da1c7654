/*
 * Holds the one installed services object in a function-local static, created on first use and so
 * independent of static initialisation order.
 */
#include "RVPortfolioServices.h"

#include "kit/Assert.h"

namespace {

std::shared_ptr<RVPortfolioServices> &installed()
{
    static std::shared_ptr<RVPortfolioServices> services;
    return services;
}

} // namespace

RVPortfolioServices *RVPortfolioServices::shared()
{
    KIT_ASSERT_MAIN_THREAD();
    // Borrowed pointer: it dangles once setShared drops the last owner.
    return installed().get();
}

void RVPortfolioServices::setShared(std::shared_ptr<RVPortfolioServices> services)
{
    KIT_ASSERT_MAIN_THREAD();
    installed() = std::move(services);
}
