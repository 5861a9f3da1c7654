#include "RVQuote.h"

KIT_CLASS(RVQuote, kit::Object)
{
    cls.property("price", &RVQuote::price, &RVQuote::setPrice)
        .property("bid", &RVQuote::bid, &RVQuote::setBid)
        .property("ask", &RVQuote::ask, &RVQuote::setAsk)
        .property("open", &RVQuote::open, &RVQuote::setOpen)
        .property("high", &RVQuote::high, &RVQuote::setHigh)
        .property("low", &RVQuote::low, &RVQuote::setLow)
        .property("close", &RVQuote::close, &RVQuote::setClose)
        .property("volume", &RVQuote::volume, &RVQuote::setVolume)
        .property("time", &RVQuote::time, &RVQuote::setTime)
        .property("change", &RVQuote::change)
        .property("changePercent", &RVQuote::changePercent)
        .dependentKey("change", {"close", "price"})
        .dependentKey("changePercent", {"change"})
        .automaticChangeNotification({});
}

namespace RVQuoteDerivations {

std::optional<kit::Decimal> change(const std::optional<kit::Decimal> &price, const std::optional<kit::Decimal> &close)
{
    if (!price || !close || price->isNaN() || close->isNaN())
        return std::nullopt;
    return *price - *close;
}

std::optional<kit::Decimal> changePercent(const std::optional<kit::Decimal> &price, const std::optional<kit::Decimal> &close)
{
    if (!price || !close || price->isNaN() || close->isNaN() || close->isZero())
        return std::nullopt;
    return (*price - *close) / *close;
}

} // namespace RVQuoteDerivations

RVQuote::RVQuote() = default;
RVQuote::~RVQuote() = default;

void RVQuote::setPrice(const std::optional<kit::Decimal> &v)
{
    changeValueForKey(u"price", [&] { price_ = v; });
}

void RVQuote::setBid(const std::optional<kit::Decimal> &v)
{
    if (price_) {
        changeValueForKey(u"bid", [&] { bid_ = v; });
        return;
    }
    willChangeValueForKey(u"price");
    willChangeValueForKey(u"bid");
    bid_ = v;
    didChangeValueForKey(u"bid");
    didChangeValueForKey(u"price");
}

void RVQuote::setAsk(const std::optional<kit::Decimal> &v) { changeValueForKey(u"ask", [&] { ask_ = v; }); }
void RVQuote::setOpen(const std::optional<kit::Decimal> &v) { changeValueForKey(u"open", [&] { open_ = v; }); }
void RVQuote::setHigh(const std::optional<kit::Decimal> &v) { changeValueForKey(u"high", [&] { high_ = v; }); }
void RVQuote::setLow(const std::optional<kit::Decimal> &v) { changeValueForKey(u"low", [&] { low_ = v; }); }
void RVQuote::setClose(const std::optional<kit::Decimal> &v) { changeValueForKey(u"close", [&] { close_ = v; }); }
void RVQuote::setVolume(const std::optional<long long> &v) { changeValueForKey(u"volume", [&] { volume_ = v; }); }
void RVQuote::setTime(const std::optional<kit::Date> &v) { changeValueForKey(u"time", [&] { time_ = v; }); }
