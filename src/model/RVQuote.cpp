/*
 * Gives a quote entity typed access to its stored attributes and derives its change from price and
 * close. Values pass through generic attribute reads and writes, where an absent or wrongly typed
 * value reads as none and an empty optional is written as null. The price falls back to the bid,
 * so a write to the bid can also move the price and, through the dependent keys, both change
 * figures.
 */
#include "RVQuote.h"

#include "kit/ManagedObjectContext.h"

void RVRegisterQuoteClasses() { kit::ManagedObjectContext::registerClass<RVQuote>(QStringLiteral("Quote")); }

// "price" and "bid" are read through their accessors (the fallback to the bid) and written through
// them (the extra announcement of "price"); every other key is the entity's attribute. The setters
// announce their changes themselves, through the managed object.
KIT_CLASS(RVQuote, RVManagedObject)
{
    cls.property("price", &RVQuote::price, &RVQuote::setPrice)
        .property("bid", &RVQuote::bid, &RVQuote::setBid)
        .property("change", &RVQuote::change)
        .property("changePercent", &RVQuote::changePercent)
        .dependentKey("change", {"close", "price"})
        .dependentKey("changePercent", {"change"})
        .manualChangeNotification({"price", "bid"});
}

namespace RVQuoteDerivations {

std::optional<kit::Decimal> change(const std::optional<kit::Decimal> &price, const std::optional<kit::Decimal> &close)
{
    if (!price || !close || price->isNaN() || close->isNaN())
        return std::nullopt;
    return *price - *close;
}

std::optional<kit::Decimal> changePercent(const std::optional<kit::Decimal> &price,
                                          const std::optional<kit::Decimal> &close)
{
    // A close of zero gives none, as it would be the divisor. The result is a fraction: price 110
    // and close 100 give 0.1, not 10.
    if (!price || !close || price->isNaN() || close->isNaN() || close->isZero())
        return std::nullopt;
    return (*price - *close) / *close;
}

} // namespace RVQuoteDerivations

RVQuote::RVQuote() = default;
RVQuote::~RVQuote() = default;

std::optional<kit::Decimal> RVQuote::decimal(QStringView key) const
{
    const kit::Value v = value(key);
    if (v.isNull() || !v.isNumber())
        return std::nullopt;
    return v.toDecimal();
}

void RVQuote::setDecimal(QStringView key, const std::optional<kit::Decimal> &v)
{
    setValue(key, v ? kit::Value(*v) : kit::Value());
}

std::optional<kit::Decimal> RVQuote::price() const
{
    if (std::optional<kit::Decimal> stored = storedPrice())
        return stored;
    return bid();
}

// Writing none clears the stored price, so price() answers the bid from then on.
void RVQuote::setPrice(const std::optional<kit::Decimal> &v) { setDecimal(u"price", v); }

void RVQuote::setBid(const std::optional<kit::Decimal> &v)
{
    if (storedPrice()) {
        setDecimal(u"bid", v);
        return;
    }
    // With no stored price, a bid going from 10 to 11 moves price() likewise. The announcement
    // must open before the write and close after it, so that observers of the price see both
    // sides.
    willChangeValueForKey(u"price");
    setDecimal(u"bid", v);
    didChangeValueForKey(u"price");
}

void RVQuote::willSave()
{
    RVManagedObject::willSave();
    // A quote without a client is deleted as it is saved; the isDeleted() test keeps one already
    // being deleted from being deleted again.
    if (!isDeleted() && !quoteClient())
        deleteObject();
}

std::optional<long long> RVQuote::volume() const
{
    const kit::Value v = value(u"volume");
    if (v.isNull() || !v.isNumber())
        return std::nullopt;
    return v.toInt64();
}

void RVQuote::setVolume(const std::optional<long long> &v)
{
    setValue(u"volume", v ? kit::Value(static_cast<std::int64_t>(*v)) : kit::Value());
}

std::optional<kit::Date> RVQuote::time() const
{
    const kit::Value v = value(u"time");
    if (!v.isDate())
        return std::nullopt;
    return v.toDate();
}

void RVQuote::setTime(const std::optional<kit::Date> &v) { setValue(u"time", v ? kit::Value(*v) : kit::Value()); }
