#include "RVAbstractPortfolio.h"


using kit::Value;

namespace {

Value lotArray(const RVLotChain::LotSet &lots)
{
    kit::Array array;
    array.reserve(lots.size());
    for (const kit::Ref<RVLot> &lot : lots)
        array.push_back(Value(lot));
    return Value(std::move(array));
}

} // namespace

KIT_CLASS(RVAbstractPortfolio, RVManagedObject)
{
    cls.property("closedLots", &RVAbstractPortfolio::closedLots);
}

QString RVAbstractPortfolio::name() const
{
    return value(u"name").toString();
}

void RVAbstractPortfolio::setName(const QString &name)
{
    setValue(u"name", name.isNull() ? Value() : Value(name));
}

QString RVAbstractPortfolio::currency() const
{
    return value(u"currency").toString();
}

void RVAbstractPortfolio::setCurrency(const QString &currency)
{
    setValue(u"currency", currency.isNull() ? Value() : Value(currency));
}

RVAbstractPortfolio *RVAbstractPortfolio::parent() const
{
    return dynamic_cast<RVAbstractPortfolio *>(object(u"parent"));
}

const RVAbstractPortfolio::LotSet &RVAbstractPortfolio::closedLots() const
{
    if (closedHoles_) {
        std::erase_if(closedLots_, [](const kit::Ref<RVLot> &lot) { return !lot; });
        for (std::size_t i = 0; i < closedLots_.size(); ++i)
            closedIndex_[closedLots_[i].get()] = i;
        closedHoles_ = false;
    }
    return closedLots_;
}

void RVAbstractPortfolio::setClosedLots(LotSet lots)
{
    willChangeValueForKey(u"closedLots");
    closedLots_.clear();
    closedIndex_.clear();
    closedHoles_ = false;
    for (kit::Ref<RVLot> &lot : lots)
        if (lot && closedIndex_.emplace(lot.get(), closedLots_.size()).second)
            closedLots_.push_back(std::move(lot));
    didChangeValueForKey(u"closedLots");
}

void RVAbstractPortfolio::addClosedLotsToSet(const LotSet &lots)
{
    LotSet added;
    added.reserve(lots.size());
    for (const kit::Ref<RVLot> &lot : lots)
        if (lot && closedIndex_.emplace(lot.get(), closedLots_.size() + added.size()).second)
            added.push_back(lot);
    if (added.empty())
        return;
    const bool observed = isObserved();
    const Value members = observed ? lotArray(added) : Value();
    if (observed)
        willChangeValueForKey(u"closedLots", kit::SetMutation::Union, members);
    closedLots_.insert(closedLots_.end(), added.begin(), added.end());
    if (observed)
        didChangeValueForKey(u"closedLots", kit::SetMutation::Union, members);
}

void RVAbstractPortfolio::removeClosedLotsFromSet(const LotSet &lots)
{
    std::vector<std::size_t> slots;
    LotSet removed;
    for (const kit::Ref<RVLot> &lot : lots) {
        if (!lot)
            continue;
        auto it = closedIndex_.find(lot.get());
        if (it == closedIndex_.end())
            continue;
        slots.push_back(it->second);
        removed.push_back(lot);
        closedIndex_.erase(it);
    }
    if (removed.empty())
        return;
    const bool observed = isObserved();
    const Value members = observed ? lotArray(removed) : Value();
    if (observed)
        willChangeValueForKey(u"closedLots", kit::SetMutation::Minus, members);
    for (std::size_t slot : slots)
        closedLots_[slot] = nullptr;
    closedHoles_ = true;
    if (observed)
        didChangeValueForKey(u"closedLots", kit::SetMutation::Minus, members);
}
