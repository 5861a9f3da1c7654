#include "RVPortfolio.h"

#include "RVTransactions.h"

#include "RVAssert.h"

using kit::Ref;
using kit::Value;

void RVRegisterPortfolioClasses()
{
    kit::ManagedObjectContext::registerClass<RVPortfolio>(QStringLiteral("Portfolio"));
}

KIT_CLASS(RVPortfolio, RVAbstractPortfolio)
{
}

Ref<RVPortfolio> RVPortfolio::portfolioWithCurrency(const QString &currency, const QString &name,
                                                    kit::ManagedObjectContext *context)
{
    if (!context)
        return nullptr;
    Ref<kit::ManagedObject> object = context->insertNewObject(u"Portfolio");
    Ref<RVPortfolio> portfolio(dynamic_cast<RVPortfolio *>(object.get()));
    RV_ASSERT_MSG(portfolio, "Failed to create portfolio");
    portfolio->setCurrency(currency);
    portfolio->setName(name);
    return portfolio;
}

std::vector<RVTransaction *> RVPortfolio::transactions() const
{
    std::vector<RVTransaction *> result;
    const std::vector<kit::ManagedObject *> &members = objects(u"transactions");
    result.reserve(members.size());
    for (kit::ManagedObject *member : members)
        if (auto *t = dynamic_cast<RVTransaction *>(member))
            result.push_back(t);
    return result;
}

void RVPortfolio::deleteObject()
{
    setClosedLots({});
    RVAbstractPortfolio::deleteObject();
}
