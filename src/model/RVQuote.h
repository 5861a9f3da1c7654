#pragma once

// RVQuote — the live quote of one quote client, filled in by its quote feed. The derived keys:
// change = price − close; changePercent = (price − close) / close, a fraction (0.05 is five per cent).
// Observers of "change" are told when "close" or "price" changes, observers of "changePercent" when
// "change" changes. Without a stored price, "price" reads the bid.

#include "kit/Class.h"
#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/Object.h"

#include <optional>

namespace RVQuoteDerivations {

// Empty when close or price is empty, else price − close.
std::optional<kit::Decimal> change(const std::optional<kit::Decimal> &price, const std::optional<kit::Decimal> &close);
// Empty when close or price is empty or close is zero, else (price − close) / close.
std::optional<kit::Decimal> changePercent(const std::optional<kit::Decimal> &price,
                                          const std::optional<kit::Decimal> &close);

} // namespace RVQuoteDerivations

class RVQuote : public kit::Object
{
    KIT_OBJECT(RVQuote)
public:
    RVQuote();
    ~RVQuote() override;

    // The stored price; when none is stored, the bid.
    std::optional<kit::Decimal> price() const { return price_ ? price_ : bid_; }
    std::optional<kit::Decimal> storedPrice() const { return price_; }
    void setPrice(const std::optional<kit::Decimal> &v);
    std::optional<kit::Decimal> bid() const { return bid_; }
    // Announced for "price" too while no price is stored (the price then reads the bid).
    void setBid(const std::optional<kit::Decimal> &v);
    std::optional<kit::Decimal> ask() const { return ask_; }
    void setAsk(const std::optional<kit::Decimal> &v);
    std::optional<kit::Decimal> open() const { return open_; }
    void setOpen(const std::optional<kit::Decimal> &v);
    std::optional<kit::Decimal> high() const { return high_; }
    void setHigh(const std::optional<kit::Decimal> &v);
    std::optional<kit::Decimal> low() const { return low_; }
    void setLow(const std::optional<kit::Decimal> &v);
    std::optional<kit::Decimal> close() const { return close_; }
    void setClose(const std::optional<kit::Decimal> &v);
    std::optional<long long> volume() const { return volume_; }
    void setVolume(const std::optional<long long> &v);
    std::optional<kit::Date> time() const { return time_; }
    void setTime(const std::optional<kit::Date> &v);

    std::optional<kit::Decimal> change() const { return RVQuoteDerivations::change(price(), close_); }
    std::optional<kit::Decimal> changePercent() const { return RVQuoteDerivations::changePercent(price(), close_); }

private:
    std::optional<kit::Decimal> price_, bid_, ask_, open_, high_, low_, close_;
    std::optional<long long> volume_;
    std::optional<kit::Date> time_;
};
