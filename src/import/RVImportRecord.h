#pragma once

// The import record: the dictionary (kit::Dictionary with string keys) that the CSV and OFX readers
// make for each transaction of a file and that RVTransactionImporter turns into a model transaction.
// Every key is optional except "type" and "date"; a key that does not apply to the record's type is
// absent.
//
//   type                    integer 0-14, the number of an RVTransactionType
//   typeString              the localized type text of the preview tables (the panels)
//   date                    kit::Date of the trade
//   quantity                Decimal; the panels deliver it unsigned for the trade types
//   price                   Decimal, per unit in the trade currency
//   amount                  Decimal: money out negative, money in positive, 0 for transfers
//   commission              Decimal, commission and fees, not negative
//   exchangeRate            Decimal, trade currency to portfolio currency
//   notes                   string
//   incomeCategory          string, the category name (income and reinvestments)
//   accountingMethod        integer 0-5, cost-basis method of a closing (CSV)
//   numerator, denominator  Decimal, the split ratio
//   instrument              a model instrument (object), or a security dictionary (OFX)
//   instrumentIsGuess       bool, the instrument only comes closest to the row's text (CSV)
//   instrumentIdentifier    string, the security's UNIQUEID (OFX)
//   instrumentIdentifierType string, its UNIQUEIDTYPE (OFX)
//   currency                string, the record's currency code (OFX)
//   tradeCurrency           string, the CSV trade-currency column (not read by the importer)
//   fitid                   string, the institution's transaction identifier (OFX)
//   import                  bool, whether the record is to be imported
//
// The security dictionary (OFX) under "instrument": instrumentIdentifier, instrumentIdentifierType,
// name, symbol, notes and instrumentType ("Stock", "MutualFund", "Bond" or "Generic").

#include "model/RVTransactionType.h"

#include "kit/Value.h"

#include <QLatin1String>

#include <optional>

namespace RVImportRecord {

inline constexpr QLatin1String TypeKey("type");
inline constexpr QLatin1String TypeStringKey("typeString");
inline constexpr QLatin1String DateKey("date");
inline constexpr QLatin1String QuantityKey("quantity");
inline constexpr QLatin1String PriceKey("price");
inline constexpr QLatin1String AmountKey("amount");
inline constexpr QLatin1String CommissionKey("commission");
inline constexpr QLatin1String ExchangeRateKey("exchangeRate");
inline constexpr QLatin1String NotesKey("notes");
inline constexpr QLatin1String IncomeCategoryKey("incomeCategory");
inline constexpr QLatin1String AccountingMethodKey("accountingMethod");
inline constexpr QLatin1String NumeratorKey("numerator");
inline constexpr QLatin1String DenominatorKey("denominator");
inline constexpr QLatin1String InstrumentKey("instrument");
inline constexpr QLatin1String InstrumentIdentifierKey("instrumentIdentifier");
inline constexpr QLatin1String InstrumentIdentifierTypeKey("instrumentIdentifierType");
inline constexpr QLatin1String CurrencyKey("currency");
inline constexpr QLatin1String TradeCurrencyKey("tradeCurrency");
inline constexpr QLatin1String FitidKey("fitid");
inline constexpr QLatin1String ImportKey("import");
inline constexpr QLatin1String InstrumentIsGuessKey("instrumentIsGuess");

// Keys of the security dictionary besides the identifier, its type and "notes".
inline constexpr QLatin1String NameKey("name");
inline constexpr QLatin1String SymbolKey("symbol");
inline constexpr QLatin1String InstrumentTypeKey("instrumentType");

// The keys as values, made once and shared: a record holds no text of its own for its keys, and a
// lookup through these makes none.
struct KeyValues
{
    kit::Value type, typeString, date, quantity, price, amount, commission, exchangeRate, notes, incomeCategory,
        accountingMethod, numerator, denominator, instrument, instrumentIdentifier, instrumentIdentifierType, currency,
        tradeCurrency, fitid, import, instrumentIsGuess, name, symbol, instrumentType;
};
const KeyValues &keyValues();

// The value of "type" for a type: its number.
inline kit::Value typeValue(RVTransactionType type) { return kit::Value(RVTransactionTypes::number(type)); }

// The type that a value of "type" names; nothing when it is no number or the number of no type.
inline std::optional<RVTransactionType> transactionType(const kit::Value &type)
{
    return type.isNumber() ? RVTransactionTypes::fromNumber(type.toInt64()) : std::nullopt;
}

} // namespace RVImportRecord
