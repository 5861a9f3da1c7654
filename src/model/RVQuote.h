#pragma once

// RVQuote — the stored live quote of one quote client (entity "Quote"), filled in by its quote feed.
// Every key is a stored attribute except `quoteClient`, the owner (inverse of its currentQuote).
// The derived keys: change = price − close; changePercent = (price − close) / close, a fraction (0.05
// is five per cent). Observers of "change" are told when "close" or "price" changes, observers of
// "changePercent" when "change" changes. Without a stored price, "price" reads the bid.

#include "RVManagedObject.h"

#include "kit/Date.h"
#include "kit/Decimal.h"

#include <optional>

// Makes RVQuote the class of the entity "Quote" (called when the store model is made).
void RVRegisterQuoteClasses();

namespace RVQuoteDerivations {

// Empty when close or price is empty, else price − close.
std::optional<kit::Decimal> change(const std::optional<kit::Decimal> &price, const std::optional<kit::Decimal> &close);
// Empty when close or price is empty or close is zero, else (price − close) / close.
std::optional<kit::Decimal> changePercent(const std::optional<kit::Decimal> &price,
                                          const std::optional<kit::Decimal> &close);

} // namespace RVQuoteDerivations

class RVQuote : public RVManagedObject
{
    KIT_OBJECT(RVQuote)
public:
    RVQuote();
    ~RVQuote() override;

    // The stored price; when none is stored, the bid.
    std::optional<kit::Decimal> price() const;
    std::optional<kit::Decimal> storedPrice() const { return decimal(u"price"); }
    void setPrice(const std::optional<kit::Decimal> &v);
    std::optional<kit::Decimal> bid() const { return decimal(u"bid"); }
    // Announced for "price" too while no price is stored (the price then reads the bid).
    void setBid(const std::optional<kit::Decimal> &v);
    std::optional<kit::Decimal> ask() const { return decimal(u"ask"); }
    void setAsk(const std::optional<kit::Decimal> &v) { setDecimal(u"ask", v); }
    std::optional<kit::Decimal> open() const { return decimal(u"open"); }
    void setOpen(const std::optional<kit::Decimal> &v) { setDecimal(u"open", v); }
    std::optional<kit::Decimal> high() const { return decimal(u"high"); }
    void setHigh(const std::optional<kit::Decimal> &v) { setDecimal(u"high", v); }
    std::optional<kit::Decimal> low() const { return decimal(u"low"); }
    void setLow(const std::optional<kit::Decimal> &v) { setDecimal(u"low", v); }
    std::optional<kit::Decimal> close() const { return decimal(u"close"); }
    void setClose(const std::optional<kit::Decimal> &v) { setDecimal(u"close", v); }
    std::optional<long long> volume() const;
    void setVolume(const std::optional<long long> &v);
    std::optional<kit::Date> time() const;
    void setTime(const std::optional<kit::Date> &v);

    kit::ManagedObject *quoteClient() const { return object(u"quoteClient"); }

    // A quote that no client owns any more (its client took another one) goes at the next save.
    void willSave() override;

    std::optional<kit::Decimal> change() const { return RVQuoteDerivations::change(price(), close()); }
    std::optional<kit::Decimal> changePercent() const { return RVQuoteDerivations::changePercent(price(), close()); }

private:
    std::optional<kit::Decimal> decimal(QStringView key) const;
    void setDecimal(QStringView key, const std::optional<kit::Decimal> &v);
};
