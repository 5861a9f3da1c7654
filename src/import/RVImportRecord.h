#pragma once

// The import record: the dictionary (kit::Dictionary with string keys) that the CSV and OFX readers
// make for each transaction of a file and that RVTransactionImporter turns into a model transaction.
// Every key is optional except "type" and "date"; a key that does not apply to the record's type is
// absent.
//
//   type                    integer 0-14, RVImportTransactionType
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

#include "kit/Value.h"

#include <QLatin1String>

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

} // namespace RVImportRecord

// The transaction type numbers of import records.
enum RVImportTransactionType : int {
    RVImportBuy = 0,
    RVImportSell = 1,
    RVImportShortSell = 2,
    RVImportShortCover = 3,
    RVImportReturnOfCapital = 4,
    RVImportIncome = 5,
    RVImportExpense = 6,
    RVImportDeposit = 7,
    RVImportWithdrawal = 8,
    RVImportTransferIn = 9,
    RVImportTransferInShort = 10,
    RVImportTransferOut = 11,
    RVImportTransferOutShort = 12,
    RVImportSplit = 13,
    RVImportReinvestment = 14,
};
