#pragma once

// The import record: one transaction of a file as the CSV and OFX readers make it and
// RVTransactionImporter turns it into a model transaction. Every value but the type and the date is
// optional; one that does not apply to the record's type is left unset.
//
//   type                    the transaction type
//   typeString              the localized type text of the preview tables (the panels)
//   date                    the trade date
//   instrument              a model instrument (CSV, once matched), or the security dictionary the
//                           statement describes (OFX, linked by the panel); null for cash
//   instrumentIsGuess       the instrument only comes closest to the row's text (CSV)
//   instrumentIdentifier    the security's UNIQUEID (OFX)
//   instrumentIdentifierType its UNIQUEIDTYPE (OFX)
//   quantity                the panels deliver it unsigned for the trade types
//   price                   per unit in the trade currency
//   amount                  money out negative, money in positive, 0 for transfers
//   commission              commission and fees, not negative
//   exchangeRate            trade currency to portfolio currency
//   numerator, denominator  the split ratio
//   accountingMethod        0-5, the cost-basis method of a closing (CSV)
//   notes                   free text (the notes column, MEMO)
//   incomeCategory          the category name (income and reinvestments)
//   currency                the record's currency code (OFX)
//   tradeCurrency           the trade-currency column (CSV; not read by the importer)
//   fitid                   the institution's transaction identifier (OFX)
//   row                     the file's row the record was made of (CSV), for messages
//   import                  whether the record is to be imported
//
// The security dictionary (OFX) stays a dictionary, as the importer copies those of its values that
// are attributes of the instrument it makes: instrumentIdentifier, instrumentIdentifierType, name,
// symbol, notes and instrumentType ("Stock", "MutualFund", "Bond" or "Generic").
//
// A record is a plain value: any thread may make and read it; one whose instrument is a model object
// is let go on the main thread.

#include "model/RVTransactionType.h"

#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/Value.h"

#include <QLatin1String>
#include <QString>

#include <optional>

struct RVImportRecord
{
    RVTransactionType type = RVTransactionType::Buy;
    bool import = true;
    bool instrumentIsGuess = false;
    std::optional<int> accountingMethod;
    int row = -1;
    kit::Date date;
    kit::Value instrument;
    std::optional<kit::Decimal> quantity, price, amount, commission, exchangeRate, numerator, denominator;
    QString instrumentIdentifier, instrumentIdentifierType;
    QString typeString, notes, incomeCategory, currency, tradeCurrency, fitid;

    // The record under the names of the dictionary it replaces (below), for logs and tests; the row
    // left out.
    kit::Dictionary description() const;

    bool operator==(const RVImportRecord &) const = default;
};

// The names of the record's values in its description, and the keys of the security dictionary.
namespace RVImportRecordKeys {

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

} // namespace RVImportRecordKeys
