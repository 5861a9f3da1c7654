/*
 * Implements a small graph of market data and holdings, and registers its classes so that their
 * values can be read, set and observed by key. Setters and mutators that announce themselves call
 * the "will change" method before they touch the field and the matching "did change" method after
 * it, with the same key and arguments. The KIT_CLASS blocks tie keys to accessors, declare which
 * keys derive from others, and switch off automatic announcements where a setter makes its own. A
 * new price thus reaches "change", then "changePercent", and through a key path a transaction's
 * stop-loss.
 */
#include "ObservingModel.h"

namespace kvotest {

// While there is no own price, the "price" key reads the bid, so both keys change together: moving
// the bid from 10 to 11 also moves "price" from 10 to 11. The "price" pair encloses the "bid"
// pair, and the test is made once at the start so that every "will" gets its "did".
void Quote::setBid(std::optional<kit::Decimal> b)
{
    const bool alsoPrice = !price_.has_value();
    if (alsoPrice)
        willChangeValueForKey(u"price");
    willChangeValueForKey(u"bid");
    bid_ = b;
    didChangeValueForKey(u"bid");
    if (alsoPrice)
        didChangeValueForKey(u"price");
}

// The own price goes before the bid. With no price, a bid of 12 and a close of 10 the result is 2;
// without a close, or without both price and bid, there is none.
std::optional<kit::Decimal> Quote::change() const
{
    const auto p = price_ ? price_ : bid_;
    if (!p || !close_)
        return std::nullopt;
    return *p - *close_;
}

// Gives a fraction, not a number of percent: a change of 2 on a close of 10 is 0.2. A value from
// change() implies that close_ is set, so it may be dereferenced; a close of zero is turned away
// before the division.
std::optional<kit::Decimal> Quote::changePercent() const
{
    const auto c = change();
    if (!c || close_->isZero())
        return std::nullopt;
    return *c / *close_;
}

// The "price" getter falls back to the bid, which the C++ accessor price() does not do. "change"
// needs no dependency on "bid", because setBid() announces "price" whenever the bid stands in for
// it.
KIT_CLASS(Quote, kit::Object)
{
    cls.property(
           "price", [](const Quote &q) { return q.price_ ? q.price_ : q.bid_; }, &Quote::setPrice)
        .property("close", &Quote::close, &Quote::setClose)
        .property("bid", &Quote::bid, &Quote::setBid)
        .property("change", &Quote::change)
        .property("changePercent", &Quote::changePercent)
        .manualChangeNotification({"bid"})
        .dependentKey("change", {"price", "close"})
        .dependentKey("changePercent", {"change"});
}

// The index runs from 0 to the current size, and the size itself appends. The same index set goes
// into both announcements.
void Instrument::insertHistoricalQuote(const kit::Value &q, std::size_t at)
{
    const kit::IndexSet indexes(at);
    willChange(kit::ChangeKind::Insertion, indexes, u"historicalQuotes");
    history_.insert(history_.begin() + static_cast<std::ptrdiff_t>(at), q);
    didChange(kit::ChangeKind::Insertion, indexes, u"historicalQuotes");
}

// Needs an index below the size; erasing at the end is undefined.
void Instrument::removeHistoricalQuoteAt(std::size_t at)
{
    const kit::IndexSet indexes(at);
    willChange(kit::ChangeKind::Removal, indexes, u"historicalQuotes");
    history_.erase(history_.begin() + static_cast<std::ptrdiff_t>(at));
    didChange(kit::ChangeKind::Removal, indexes, u"historicalQuotes");
}

// The index must already exist, since operator[] does not extend the array. The number of quotes
// stays the same.
void Instrument::replaceHistoricalQuoteAt(std::size_t at, const kit::Value &q)
{
    const kit::IndexSet indexes(at);
    willChange(kit::ChangeKind::Replacement, indexes, u"historicalQuotes");
    history_[at] = q;
    didChange(kit::ChangeKind::Replacement, indexes, u"historicalQuotes");
}

// Counts every call, also one that ends in zero for want of a quote or a price. A price of 5, a
// quantity of 3 and a factor of 2 give 30.
kit::Decimal Instrument::valueOf(const kit::Decimal &quantity, const kit::Decimal &factor) const
{
    const_cast<Instrument *>(this)->timesAsked++;
    const auto price = quote_ ? quote_->price() : std::nullopt;
    return price ? *price * quantity * factor : kit::Decimal();
}

kit::Ref<Instrument> Instrument::instrumentWithName(const QString &name)
{
    auto i = kit::make<Instrument>();
    i->name = name;
    return i;
}

KIT_CLASS(Instrument, kit::Object)
{
    cls.property("name", &Instrument::name, true)
        .property("symbol", &Instrument::symbol, true)
        .property("currentQuote", &Instrument::currentQuote, &Instrument::setCurrentQuote)
        .property("historicalQuotes", &Instrument::historicalQuotes)
        .method("valueOfQuantity:factor:", &Instrument::valueOf)
        .method("timesAsked", [](const Instrument &i) { return i.timesAsked; })
        .classMethod("instrumentWithName:", &Instrument::instrumentWithName);
}

// Triggers at the limit as well as below it: with a stop of 90, a price of 90 is enough. A missing
// stop price, instrument, quote or price means not triggered.
bool Transaction::stopLossTriggered() const
{
    if (!stopLossPrice || !instrument || !instrument->currentQuote())
        return false;
    const auto price = instrument->currentQuote()->price();
    return price && *price <= *stopLossPrice;
}

// The stop-loss depends on a path through two other objects, not only on the transaction's own
// keys.
KIT_CLASS(Transaction, kit::Object)
{
    cls.property("instrument", &Transaction::instrument, true)
        .property("quantity", &Transaction::quantity, true)
        .property("costPerShare", &Transaction::costPerShare, true)
        .property("stopLossPrice", &Transaction::stopLossPrice, true)
        .property("amount", &Transaction::amount)
        .property("stopLossTriggered", &Transaction::stopLossTriggered)
        .dependentKey("amount", {"quantity", "costPerShare"})
        .dependentKey("stopLossTriggered", {"stopLossPrice", "instrument.currentQuote.price"});
}

// Announces a union with a set of just this transaction, so observers learn what was added and not
// only that the set changed. The announcement is made even if the transaction was already there.
void Portfolio::addTransaction(const kit::Ref<Transaction> &t)
{
    const kit::Value objects(kit::Set{kit::Value(t)});
    willChangeValueForKey(u"transactions", kit::SetMutation::Union, objects);
    transactions_.insert(kit::Value(t));
    didChangeValueForKey(u"transactions", kit::SetMutation::Union, objects);
}

void Portfolio::removeTransaction(const kit::Ref<Transaction> &t)
{
    const kit::Value objects(kit::Set{kit::Value(t)});
    willChangeValueForKey(u"transactions", kit::SetMutation::Minus, objects);
    transactions_.remove(kit::Value(t));
    didChangeValueForKey(u"transactions", kit::SetMutation::Minus, objects);
}

// Replaces the whole set, so it is announced as a plain change without a set mutation.
void Portfolio::setTransactions(const kit::Set &s)
{
    willChangeValueForKey(u"transactions");
    transactions_ = s;
    didChangeValueForKey(u"transactions");
}

void Portfolio::setCash(const kit::Decimal &c)
{
    willChangeValueForKey(u"cash");
    cash_ = c;
    didChangeValueForKey(u"cash");
}

KIT_CLASS(Portfolio, kit::Object)
{
    cls.property("name", &Portfolio::name, true)
        .property("transactions", &Portfolio::transactions)
        .property("cash", &Portfolio::cash, &Portfolio::setCash)
        .property("silent", &Portfolio::silent, true)
        .property("flag", &Portfolio::flag, true)
        .property("favourite", &Portfolio::favourite, true)
        .manualChangeNotification({"cash", "silent"});
}

// A key that is not registered here, such as "symbol", is passed to the instrument, while "value"
// and "gain" are answered by the position itself.
KIT_CLASS(Position, kit::Object)
{
    cls.property("instrument", &Position::instrument, true)
        .property("value", &Position::value, true)
        .property("gain", &Position::gain)
        .dependentKey("gain", {"value"})
        .forwardUndefinedKeysTo("instrument");
}

// Registers "name" again with displayName(), so a stock named A on exchange X reads "A (X)" by key
// while the C++ field still holds "A". Hence the added dependency on "exchange".
KIT_CLASS(Stock, Instrument)
{
    cls.property("exchange", &Stock::exchange, true)
        .property("name", &Stock::displayName)
        .dependentKey("name", {"exchange"});
}

// Going from "a" to what it depends on leads to "b" and back to "a", so a walk along dependencies
// has to stop at a key it has already met.
KIT_CLASS(Cyclic, kit::Object)
{
    cls.property("a", &Cyclic::a, true)
        .property("b", &Cyclic::b, true)
        .dependentKey("a", {"b"})
        .dependentKey("b", {"a"});
}

} // namespace kvotest
