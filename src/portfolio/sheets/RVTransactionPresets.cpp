/*
 * Works out the exchange rate and commission a transaction sheet can suggest, from currency codes,
 * the current quote of a currency pair and the user's defaults. The functions keep no state, and
 * an empty result means that there is nothing to suggest, which is different from a suggested
 * zero. isNativeTrade tells home from foreign trades, and that distinction, together with long or
 * short, selects the defaults keys that commission reads.
 */
#include "RVTransactionPresets.h"

#include "model/RVCrossCurrency.h"
#include "model/RVCurrency.h"
#include "model/RVQuote.h"

#include "kit/UserDefaults.h"

namespace RVTransactionPresets {

namespace {

RVCurrency *currency(const QString &code)
{
    return code.isEmpty() ? nullptr : RVCurrencyManager::sharedInstance().currencyWithCode(code);
}

// Currencies are compared by the identity of their underlying currency object. An unknown currency
// matches nothing, not even another unknown one.
bool sameUnderlying(const RVCurrency *a, const RVCurrency *b)
{
    return a && b && a->underlyingCurrency() == b->underlyingCurrency();
}

// A preset as the defaults hold it: a number written with ".", not negative.
std::optional<kit::Decimal> presetNumber(const QString &key)
{
    const QString text = kit::UserDefaults::standard().stringForKey(key).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    kit::Decimal value;
    // Zero is kept as a real preset, so a stored "0" suggests a commission of 0 while an empty
    // text suggests none.
    if (!kit::Decimal::fromString(QStringView(text), &value) || value.isNaN() || value.sign() < 0)
        return std::nullopt;
    return value;
}

} // namespace

// The key starts with the native part although isShort is the first parameter: (true, false) gives
// "ForeignShortCommissionPercentage". Settings are stored under these names, so changing them
// would lose the user's values.
QString commissionPercentageKey(bool isShort, bool native)
{
    return QStringLiteral("%1%2CommissionPercentage")
        .arg(native ? QStringLiteral("Native") : QStringLiteral("Foreign"),
             isShort ? QStringLiteral("Short") : QStringLiteral("Long"));
}

QString commissionMinimumKey(bool isShort, bool native)
{
    return QStringLiteral("%1%2CommissionMinimum")
        .arg(native ? QStringLiteral("Native") : QStringLiteral("Foreign"),
             isShort ? QStringLiteral("Short") : QStringLiteral("Long"));
}

QString tradeCurrency(const QString &editedTradeCurrency, const QString &instrumentCurrency,
                      const QString &portfolioCurrency)
{
    if (!editedTradeCurrency.isEmpty())
        return editedTradeCurrency;
    if (!instrumentCurrency.isEmpty())
        return instrumentCurrency;
    return portfolioCurrency;
}

bool shouldHideExchangeRateField(const QString &tradeCode, const QString &portfolioCode)
{
    const RVCurrency *trade = currency(tradeCode);
    // An unknown trade currency hides the field. A known trade currency with an unknown portfolio
    // currency shows it, but exchangeRate then has no value to offer.
    return !trade || sameUnderlying(trade, currency(portfolioCode));
}

std::optional<kit::Decimal> exchangeRate(const QString &tradeCode, const QString &portfolioCode,
                                         kit::ManagedObjectContext *context)
{
    const RVCurrency *portfolio = currency(portfolioCode);
    const RVCurrency *trade = currency(tradeCode);
    if (!trade)
        trade = portfolio;
    if (!trade || !portfolio)
        return std::nullopt;
    kit::Decimal::Status status;
    kit::Decimal rate = portfolio->exchangeRate().dividing(trade->exchangeRate(), &status);
    if (rate.isNaN())
        return std::nullopt;
    // Within one underlying currency the ratio of the two units is the whole rate. An unknown
    // trade code also ends here: it was replaced by the portfolio's currency, so the ratio is 1.
    if (shouldHideExchangeRateField(tradeCode, portfolioCode))
        return rate;
    RVCrossCurrency *pair = RVCrossCurrency::crossCurrency(trade->underlyingCurrency()->code(),
                                                           portfolio->underlyingCurrency()->code(), context);
    const RVQuote *quote = pair ? pair->currentQuote() : nullptr;
    const std::optional<kit::Decimal> ask = quote ? quote->ask() : std::nullopt;
    if (!ask || ask->isNaN())
        return std::nullopt;
    // The pair is quoted between the underlying currencies, so the ask still has to be scaled to
    // the actual units. With a portfolio unit of 1 and a trade unit of 100 the ratio is 0.01, and
    // an ask of 1.25 becomes 0.0125.
    return ask->multiplying(rate);
}

bool isNativeTrade(Side side, const QString &instrumentCode, const QString &portfolioCode)
{
    // Opening trades compare the codes themselves, so two codes with one underlying currency count
    // as foreign here but as native for the other sides.
    if (side == Side::Opening)
        return instrumentCode == portfolioCode;
    const RVCurrency *portfolio = currency(portfolioCode);
    const RVCurrency *instrument = currency(instrumentCode);
    return sameUnderlying(instrument ? instrument : portfolio, portfolio);
}

std::optional<kit::Decimal> commission(const CommissionInput &input)
{
    // A commission already present gives no suggestion, so a caller cannot overwrite the user's
    // entry with the result.
    if (input.commission || !input.quantity || !input.pricePerShare)
        return std::nullopt;
    if (input.exchangeRateFieldShown && !input.exchangeRate)
        return std::nullopt;
    const std::optional<kit::Decimal> rate = presetNumber(commissionPercentageKey(input.isShort, input.native));
    if (!rate)
        return std::nullopt;
    kit::Decimal amount = input.quantity->abs().multiplying(*input.pricePerShare);
    if (input.exchangeRate)
        amount = amount.multiplying(*input.exchangeRate);
    // The stored percentage is used as a plain factor, without dividing by 100. For 100 shares at
    // 20 with an exchange rate of 1.5 the amount is 3000; a factor of 0.001 gives 3, and a minimum
    // of 5 raises that to 5.
    kit::Decimal result = rate->multiplying(amount);
    if (const std::optional<kit::Decimal> minimum = presetNumber(commissionMinimumKey(input.isShort, input.native));
        minimum && result < *minimum)
        result = *minimum;
    if (result.isNaN())
        return std::nullopt;
    return result;
}

} // namespace RVTransactionPresets
