/*
 * Turns a record into a dictionary, field by field. The type, the date and the import flag are
 * always written; the other values only when set, so an absent key stands for an unset value.
 */
#include "RVImportRecord.h"

using namespace RVImportRecordKeys;

kit::Dictionary RVImportRecord::description() const
{
    kit::Dictionary d;
    d.insert(TypeKey, kit::Value(RVTransactionTypes::number(type)));
    if (!typeString.isEmpty())
        d.insert(TypeStringKey, typeString);
    d.insert(DateKey, date);
    if (!instrument.isNull())
        d.insert(InstrumentKey, instrument);
    // Written only when true; absence means false.
    if (instrumentIsGuess)
        d.insert(InstrumentIsGuessKey, true);
    if (!instrumentIdentifier.isEmpty())
        d.insert(InstrumentIdentifierKey, instrumentIdentifier);
    if (!instrumentIdentifierType.isEmpty())
        d.insert(InstrumentIdentifierTypeKey, instrumentIdentifierType);
    // Tests whether a value is present, not whether it is zero: an amount of 0 is written.
    const auto number = [&d](QLatin1String key, const std::optional<kit::Decimal> &value) {
        if (value)
            d.insert(key, *value);
    };
    number(QuantityKey, quantity);
    number(PriceKey, price);
    number(AmountKey, amount);
    number(CommissionKey, commission);
    number(ExchangeRateKey, exchangeRate);
    number(NumeratorKey, numerator);
    number(DenominatorKey, denominator);
    if (accountingMethod)
        d.insert(AccountingMethodKey, kit::Value(*accountingMethod));
    // Tests for null, not for empty: an empty but non-null text is written, whereas typeString and
    // the identifier fields above are left out when empty.
    const auto text = [&d](QLatin1String key, const QString &value) {
        if (!value.isNull())
            d.insert(key, value);
    };
    text(NotesKey, notes);
    text(IncomeCategoryKey, incomeCategory);
    text(CurrencyKey, currency);
    text(TradeCurrencyKey, tradeCurrency);
    text(FitidKey, fitid);
    d.insert(ImportKey, import);
    return d;
}
