#include "RVPosition.h"

#include "RVAbstractPortfolio.h"
#include "RVCachedCast.h"
#include "RVCrossCurrency.h"
#include "RVCurrency.h"
#include "RVCurrencyConversion.h"
#include "RVQuoteClient.h"
#include "RVManagedObject.h"
#include "RVTradeValues.h"

#include "foundation/DateExtensions.h"
#include "foundation/DecimalExtensions.h"
#include "foundation/RVLog.h"

#include "kit/KeyValueCoding.h"
#include "kit/UserDefaults.h"

#include <algorithm>

using kit::Decimal;
using kit::Ref;
using kit::Value;

namespace {

// A number read by key as a decimal; none for anything else and for NaN.
std::optional<Decimal> decimalOfValue(const Value &v)
{
    if (!v.isNumber())
        return std::nullopt;
    const Decimal d = v.toDecimal();
    if (d.isNaN())
        return std::nullopt;
    return d;
}

std::optional<Decimal> decimalAt(const kit::Object *object, QStringView keyPath)
{
    if (!object)
        return std::nullopt;
    return decimalOfValue(object->valueForKeyPath(keyPath));
}

// A key of the instrument's current quote, read from the quote as valueForKeyPath reads it.
std::optional<Decimal> decimalOfQuote(const Value &quote, QStringView key)
{
    return decimalOfValue(kit::valueForKeyPath(quote, key));
}

Decimal nan() { return Decimal::notANumber(); }

// A lot's amount in one word: a packed Decimal (its top bit clear), or with the top bit set either
// absent or the index of the Decimal in a list beside the words.
constexpr std::uint64_t kOutOfLine = std::uint64_t(1) << 63;
constexpr std::uint64_t kAbsent = ~std::uint64_t(0);

std::uint64_t wordOf(const std::optional<Decimal> &value, std::vector<Decimal> &wide)
{
    if (!value)
        return kAbsent;
    std::uint64_t word;
    if (value->pack(&word))
        return word;
    wide.push_back(*value);
    return kOutOfLine | std::uint64_t(wide.size() - 1);
}

std::optional<Decimal> amountOf(std::uint64_t word, const std::vector<Decimal> &wide)
{
    if (word == kAbsent)
        return std::nullopt;
    if (word & kOutOfLine)
        return wide[std::size_t(word & ~kOutOfLine)];
    return Decimal::unpack(word);
}

// Σ of the values, each rounded to the amount places first; empty when one is missing.
std::optional<Decimal> roundedSumOf(const std::vector<std::uint64_t> &amounts, const std::vector<Decimal> &wide,
                                    int places)
{
    std::vector<Decimal> values;
    values.reserve(amounts.size());
    for (const std::uint64_t word : amounts) {
        if (word == kAbsent)
            return std::nullopt;
        values.push_back(word & kOutOfLine ? wide[std::size_t(word & ~kOutOfLine)] : Decimal::unpack(word));
    }
    return DecimalExtensions::roundedSumOfNumbersInArray(values, places);
}

} // namespace

QString RVInstrumentCurrencyCode(const kit::Object *instrument)
{
    if (!instrument)
        return QString();
    const Value code = instrument->valueForKey(u"currencyCode");
    if (code.isString())
        return code.toString();
    const Value stored = instrument->valueForKey(u"currency");
    return stored.isString() ? stored.toString() : QString();
}

Decimal RVInstrumentValueAtDate(kit::Object *instrument, const kit::Date &date, const Decimal &quantity,
                                const QString &currency)
{
    if (!instrument)
        return Decimal();
    const kit::Method *method = instrument->objectClass().method(u"valueAtDate:quantity:currency:");
    if (!method)
        return Decimal();
    Value result;
    if (!method->invoke(instrument, {Value(date), Value(quantity), Value(currency)}, &result) || !result.isNumber())
        return Decimal();
    return result.toDecimal();
}

KIT_CLASS(RVPosition, kit::Object)
{
    cls.property("value", &RVPosition::value, &RVPosition::setValue)
        .property("daysGain", &RVPosition::daysGain, &RVPosition::setDaysGain)
        .property("lots", &RVPosition::lots)
        .property("peakPrice", &RVPosition::peakPrice)
        .property("peakDate", &RVPosition::peakDate)
        .property("peakChangePercent", &RVPosition::peakChangePercent)
        .property("quantity", &RVPosition::quantity)
        .property("costBasis", &RVPosition::costBasis)
        .property("commission", &RVPosition::commission)
        .property("gain", &RVPosition::gain)
        .property("gainPercent", &RVPosition::gainPercent)
        .property("daysGainPercent", &RVPosition::daysGainPercent)
        .property("costPerShare", &RVPosition::costPerShare)
        .property("buyPrice", &RVPosition::buyPrice)
        .property("exchangeRate", &RVPosition::exchangeRate)
        .property("validQuantity", &RVPosition::validQuantity)
        .property("earliestOpenDate", &RVPosition::earliestOpenDate)
        .property("latestOpenDate", &RVPosition::latestOpenDate)
        .property("instrument", [](const RVPosition &p) { return Ref<kit::Object>(p.instrument_); })
        .property("portfolio", [](const RVPosition &p) { return Ref<kit::Object>(p.portfolio()); })
        .method("valueAtDate:", &RVPosition::valueAtDate)
        .dependentKey("gain", {"value"})
        .dependentKey("gainPercent", {"value"})
        .dependentKey("daysGainPercent", {"daysGain"})
        .forwardUndefinedKeysTo("instrument");
}

Ref<RVPosition> RVPosition::positionWithLots(const LotSet &lots, RVManagedObject *instrument,
                                             RVAbstractPortfolio *portfolio, const std::vector<QString> &lotCurrencies)
{
    Ref<RVPosition> position(new RVPosition);
    position->lots_ = lots;
    if (lotCurrencies.size() == lots.size())
        position->lotCurrencies_ = lotCurrencies;
    position->instrument_ = Ref<kit::Object>(instrument);
    position->portfolio_ = portfolio;
    position->setUp();
    return position;
}

RVPosition::~RVPosition() { observations_.clear(); }

RVManagedObject *RVPosition::instrument() const { return RVCachedCast<RVManagedObject>(instrument_.get()); }

RVAbstractPortfolio *RVPosition::portfolio() const { return portfolio_.lock().get(); }

void RVPosition::setValue(const std::optional<Decimal> &value) { value_ = value; }

void RVPosition::setDaysGain(const std::optional<Decimal> &gain) { daysGain_ = gain; }

void RVPosition::setUp()
{
    setUpCurrency();
    // The observations are the position's own members and end with it: no watch of the position's
    // destruction is needed for them (one per observation, made and ended with every position).
    if (instrument_) {
        const auto quoteChanged = [this](const kit::Change &) {
            if (dropped_)
                return;
            willChangeValueForKey(u"daysGain");
            willChangeValueForKey(u"value");
            refresh();
            didChangeValueForKey(u"value");
            didChangeValueForKey(u"daysGain");
        };
        for (const char16_t *path :
             {u"currentQuote.price", u"currentQuote.bid", u"currentQuote.close", u"currentQuote.time"})
            observations_.push_back(instrument_->observe(path, 0, quoteChanged));
        const auto currencyChanged = [this](const kit::Change &) {
            if (dropped_)
                return;
            setUpCurrency();
            willChangeValueForKey(u"daysGain");
            willChangeValueForKey(u"value");
            calculateDaysGain();
            calculateValue();
            didChangeValueForKey(u"value");
            didChangeValueForKey(u"daysGain");
        };
        observations_.push_back(instrument_->observe(u"currencyCode", 0, currencyChanged));
        observations_.push_back(instrument_->observe(u"currency", 0, currencyChanged));
        // The peak since the earliest purchase comes from the quote history.
        observations_.push_back(instrument_->observe(u"historicalQuotes", 0, [this](const kit::Change &) {
            if (dropped_)
                return;
            updatePeakPrice();
        }));
    }
    calculateValue();
    calculateDaysGain();
    updatePeakPrice();
}

void RVPosition::setUpCurrency()
{
    const RVAbstractPortfolio *p = portfolio();
    portfolioCurrency_ = p ? p->currency() : QString();
    instrumentCurrency_ = RVInstrumentCurrencyCode(instrument_.get());
    if (instrumentCurrency_.isEmpty() || !RVCurrencies().isKnownCurrency(instrumentCurrency_))
        instrumentCurrency_ = portfolioCurrency_;

    // Currencies of different underlying currencies convert through the pair of those: its price
    // now (RVCurrencyConversion.h) moves the value as the instrument's price does.
    pairObservations_.clear();
    crossCurrency_ = nullptr;
    const RVCurrencyManager &table = RVCurrencyManager::sharedInstance();
    const RVCurrency *from = table.currencyWithCode(instrumentCurrency_);
    const RVCurrency *to = table.currencyWithCode(portfolioCurrency_);
    kit::ManagedObjectContext *context = p ? p->managedObjectContext() : nullptr;
    if (from && to && context && from->underlyingCurrency()->code() != to->underlyingCurrency()->code()) {
        crossCurrency_ = Ref<kit::Object>(RVCrossCurrency::crossCurrency(from->underlyingCurrency()->code(),
                                                                         to->underlyingCurrency()->code(), context));
        if (crossCurrency_) {
            const auto rateChanged = [this](const kit::Change &) {
                if (dropped_)
                    return;
                willChangeValueForKey(u"daysGain");
                willChangeValueForKey(u"value");
                refresh();
                didChangeValueForKey(u"value");
                didChangeValueForKey(u"daysGain");
            };
            // The price is the rate; the bid stands for it when values are marked at the bid, and
            // the time decides between the live quote and the history.
            for (const char16_t *path : {u"currentQuote.price", u"currentQuote.bid", u"currentQuote.time"})
                pairObservations_.push_back(crossCurrency_->observe(path, 0, rateChanged));
        }
    }
    convertLotAmounts();
}

void RVPosition::convertLotAmounts()
{
    // A lot's cost and commission are in the currency of the portfolio that owns it: in a folder of
    // portfolios in several currencies each counts in the folder's at the lot's date.
    const RVAbstractPortfolio *p = portfolio();
    kit::ManagedObjectContext *context = p ? p->managedObjectContext() : nullptr;
    lotCosts_.clear();
    lotCommissions_.clear();
    lotQuantities_.clear();
    lotWide_.clear();
    lotCosts_.reserve(lots_.size());
    lotCommissions_.reserve(lots_.size());
    lotQuantities_.reserve(lots_.size());
    Decimal quantity;
    // The lots are read through the set's splits without being made (a split keeps a lot's date).
    const LotSet &lots = lots_;
    std::size_t i = 0;
    for (auto it = lots.begin(); it != lots.end(); ++it, ++i) {
        const RVLot::Holding lot = it.holding();
        const kit::Date date = it.stored()->date();
        const QString from = lotCurrencies_.empty() ? portfolioCurrency_ : lotCurrencies_[i];
        lotCosts_.push_back(wordOf(RVConvertAmount(lot.cost(), from, portfolioCurrency_, date, context), lotWide_));
        lotCommissions_.push_back(
            wordOf(RVConvertAmount(lot.commission(), from, portfolioCurrency_, date, context), lotWide_));
        quantity += lot.quantity;
        lotQuantities_.push_back(wordOf(lot.quantity, lotWide_));
    }
    quantity_ = quantity;
    sumLotAmounts();
}

void RVPosition::sumLotAmounts() const
{
    sumPlaces_ = RVAmountFractionDigits();
    costBasis_ = roundedSumOf(lotCosts_, lotWide_, sumPlaces_);
    commission_ = roundedSumOf(lotCommissions_, lotWide_, sumPlaces_);
}

std::optional<Decimal> RVPosition::rate() const
{
    const RVAbstractPortfolio *p = portfolio();
    return RVCurrentExchangeRate(instrumentCurrency_, portfolioCurrency_, p ? p->managedObjectContext() : nullptr);
}

Value RVPosition::currentQuote() const { return instrument_ ? instrument_->valueForKey(u"currentQuote") : Value(); }

std::optional<Decimal> RVPosition::markedPrice(const Value &quote) const
{
    const std::optional<Decimal> price = decimalOfQuote(quote, u"price");
    const std::optional<Decimal> bid = decimalOfQuote(quote, u"bid");
    if (kit::UserDefaults::standard().boolForKey(QStringLiteral("MarkedValueBasedOnBid")))
        return bid ? bid : price;
    return price ? price : bid;
}

bool RVPosition::takeUpLots(const LotSet &lots, const std::vector<QString> &lotCurrencies)
{
    const LotSet &own = lots_;
    if (lots.size() != own.size())
        return false;
    // Compared without making the lots either set reads through splits.
    if (!lots.sharesLotsWith(own))
        for (auto a = lots.begin(), b = own.begin(); a != lots.end(); ++a, ++b)
            if (!a.readsSameLotAs(b))
                return false;
    if (lotCurrencies.size() == lots.size() ? lotCurrencies != lotCurrencies_ : !lotCurrencies_.empty())
        return false;
    for (const char16_t *key : {u"value", u"daysGain", u"peakPrice", u"peakDate", u"peakChangePercent"})
        willChangeValueForKey(key);
    value_.reset();
    daysGain_.reset();
    peakPrice_.reset();
    peakDate_.reset();
    peakChangePercent_.reset();
    setUpCurrency();
    calculateValue();
    calculateDaysGain();
    updatePeakPrice();
    for (const char16_t *key : {u"peakChangePercent", u"peakDate", u"peakPrice", u"daysGain", u"value"})
        didChangeValueForKey(key);
    return true;
}

void RVPosition::refresh()
{
    calculateDaysGain();
    calculateValue();
    updatePeakPrice();
}

void RVPosition::calculateValue()
{
    const std::optional<Decimal> price = markedPrice(currentQuote());
    if (!price)
        return;
    // Without a rate between the two currencies the value is not known (never 0) until a rate is.
    // The value is an amount, rounded once as every amount is, so that the gain, the totals and the
    // summary add up the figures the tables show.
    const std::optional<Decimal> r = rate();
    value_ = r ? RVRoundedAmount(*price * quantity() * *r) : std::nullopt;
}

void RVPosition::calculateDaysGain()
{
    const Value quote = currentQuote();
    const std::optional<Decimal> price = markedPrice(quote);
    const std::optional<Decimal> close = decimalOfQuote(quote, u"close");
    if (!close || !price)
        return;
    const Value time = kit::valueForKeyPath(quote, u"time");
    const kit::Date startOfToday = DateExtensions::dateOfBeginningOfDay(kit::Date::now());
    if (!time.isDate() || !(time.toDate() > startOfToday)) {
        daysGain_ = Decimal(); // the market has not traded today
        return;
    }
    const std::optional<Decimal> known = rate();
    if (!known) {
        daysGain_.reset(); // no rate, no value: no gain of the day either
        return;
    }
    const Decimal r = *known;
    Decimal sum;
    const LotSet &lots = lots_;
    std::size_t i = 0;
    for (auto it = lots.begin(); it != lots.end(); ++it, ++i) {
        if (it.stored()->date() > startOfToday) {
            // Bought today: against its cost, which must count in the position's currency.
            const std::optional<Decimal> cost = amountOf(lotCosts_[i], lotWide_);
            if (!cost)
                return;
            sum += *price * r * *amountOf(lotQuantities_[i], lotWide_) - *cost;
        } else {
            sum += (*price - *close) * r * *amountOf(lotQuantities_[i], lotWide_);
        }
    }
    daysGain_ = RVRoundedAmount(sum);
}

void RVPosition::updatePeakPrice()
{
    const LotSet &lots = lots_;
    if (lots.empty())
        return;
    // The earliest lot (the last one met among lots of one date), the only one made here.
    auto first = lots.begin();
    for (auto it = lots.begin(); it != lots.end(); ++it)
        if (!(first.stored()->date() < it.stored()->date()))
            first = it;
    const RVLot *earliest = first->get();
    // The lot's peak since its date, asked of this position's instrument.
    std::optional<kit::Date> peakDate;
    const std::optional<Decimal> peak =
        earliest->peakPriceAndGetDate(&peakDate, RVCachedCast<RVQuoteClient>(instrument_.get()));
    std::optional<Decimal> changePercent;
    const std::optional<Decimal> price = decimalAt(instrument_.get(), u"currentQuote.price");
    if (peak && peak->sign() > 0 && price)
        changePercent = (*peak - *price) / *peak;
    if (peak == peakPrice_ && peakDate == peakDate_ && changePercent == peakChangePercent_)
        return;
    willChangeValueForKey(u"peakPrice");
    willChangeValueForKey(u"peakDate");
    willChangeValueForKey(u"peakChangePercent");
    peakPrice_ = peak;
    peakDate_ = peakDate;
    peakChangePercent_ = changePercent;
    didChangeValueForKey(u"peakChangePercent");
    didChangeValueForKey(u"peakDate");
    didChangeValueForKey(u"peakPrice");
}

Decimal RVPosition::quantity() const { return quantity_; }

std::optional<Decimal> RVPosition::costBasis() const
{
    if (sumPlaces_ != RVAmountFractionDigits())
        sumLotAmounts();
    return costBasis_;
}

std::optional<Decimal> RVPosition::commission() const
{
    if (sumPlaces_ != RVAmountFractionDigits())
        sumLotAmounts();
    return commission_;
}

std::optional<Decimal> RVPosition::gain() const
{
    const std::optional<Decimal> basis = costBasis();
    if (!value_ || !basis)
        return std::nullopt;
    return *value_ - *basis;
}

std::optional<Decimal> RVPosition::gainPercent() const
{
    const std::optional<Decimal> g = gain();
    if (!g)
        return std::nullopt;
    const Decimal basis = costBasis()->abs();
    if (basis.isZero())
        return nan();
    return *g / basis;
}

std::optional<Decimal> RVPosition::daysGainPercent() const
{
    // No day's gain known (a quote without a close): no percentage either, never 0 %.
    if (!value_ || !daysGain_)
        return std::nullopt;
    const Decimal base = *value_ - *daysGain_;
    if (base.isZero())
        return Decimal();
    return *daysGain_ / base;
}

Decimal RVPosition::costPerShare() const
{
    const Decimal q = quantity();
    const std::optional<Decimal> basis = costBasis();
    if (q.isZero() || !basis)
        return nan();
    return *basis / q;
}

Decimal RVPosition::buyPrice() const
{
    const Decimal q = quantity();
    if (q.isZero())
        return nan();
    Decimal price;
    for (const Ref<RVLot> &lot : lots_)
        price += lot->price();
    return price / q;
}

std::optional<Decimal> RVPosition::exchangeRate() const { return rate(); }

RVPosition::LotSet RVPosition::validLots() const
{
    LotSet valid;
    for (const Ref<RVLot> &lot : lots_)
        if (lot->openingTrade() && !lot->openingTrade()->isClosing)
            valid.push_back(lot);
    return valid;
}

Decimal RVPosition::validQuantity() const
{
    Decimal q;
    for (const Ref<RVLot> &lot : validLots())
        q += lot->quantity();
    return q;
}

std::optional<kit::Date> RVPosition::earliestOpenDate() const
{
    std::optional<kit::Date> d;
    for (auto it = lots_.begin(); it != lots_.end(); ++it)
        if (!d || it.stored()->date() < *d)
            d = it.stored()->date();
    return d;
}

std::optional<kit::Date> RVPosition::latestOpenDate() const
{
    std::optional<kit::Date> d;
    for (auto it = lots_.begin(); it != lots_.end(); ++it)
        if (!d || *d < it.stored()->date())
            d = it.stored()->date();
    return d;
}

Decimal RVPosition::valueAtDate(const kit::Date &date) const
{
    return RVInstrumentValueAtDate(instrument_.get(), date, quantity(), portfolioCurrency_);
}
