#pragma once

// The layout of a CSV file as the import reads it: which column feeds which field of a transaction,
// the date pattern, the number locale and the texts that mean each transaction type and cost-basis
// method. A plain value, safe to copy to another thread.

#include "kit/Value.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// Field tags of the column headers; any other number leaves a column unassigned.
namespace RVCSVField {
enum : int {
    None = 0,
    Type = 1,
    Date = 3,
    Instrument = 4,
    Quantity = 7,
    Price = 8,
    Amount = 9,
    TradeCurrency = 10,
    ExchangeRate = 11,
    Notes = 12,
    Commission = 13,
    AccountingMethod = 15,
    IncomeCategory = 17,
    ExchangeRatePer100 = 18,
    Numerator = 19,
    Denominator = 20,
};
inline constexpr int SlotCount = 21;
// Whether the tag names a field (tag 0 and the gaps do not).
bool isField(int tag);
} // namespace RVCSVField

// Keys of a settings dictionary (an entry of the "ImportSettings" default and of the presets).
inline constexpr QLatin1String RVCSVDateFormatKey("DateFormat");
inline constexpr QLatin1String RVCSVNumberFormatLocaleKey("NumberFormatLocale");
inline constexpr QLatin1String RVCSVFieldsToColumnsKey("FieldsToColumns");
inline constexpr QLatin1String RVCSVTransactionTypesMappingKey("TransactionTypesMapping");
inline constexpr QLatin1String RVCSVAccountingMethodsMappingKey("AccountingMethodsMapping");

inline constexpr QLatin1String RVImportSettingsDefaultsKey("ImportSettings");
inline constexpr QLatin1String RVSymbolsByExternalSymbolsDefaultsKey("SymbolsByExternalSymbols");

struct RVCSVSettings
{
    RVCSVSettings();

    // The column (field position) assigned to the tag, or -1.
    int columnForField(int tag) const;
    // Gives the column to the tag; any other tag holding the column loses it. A tag that is no field
    // only clears the column.
    void assignFieldToColumn(int tag, int column);
    void clearFields();
    // Tags with a column.
    int assignedFieldCount() const;

    // The settings dictionary (only the mappings that are set).
    kit::Dictionary dictionary() const;
    // Reads a settings dictionary for a file of `columnCount` columns: a column that the file lacks,
    // a key outside 0...20 or a value that is no column number assigns nothing; a mapping that is
    // absent (or no dictionary) stays unset. Anything malformed is skipped, never an error.
    static RVCSVSettings fromDictionary(const kit::Dictionary &dictionary, int columnCount);

    std::array<int, RVCSVField::SlotCount> fieldsToColumns;
    QString dateFormat;
    // The locale the date pattern is read in (empty: the user's); not part of the dictionary.
    QString dateFormatLocale;
    QString numberFormatLocale;
    // Upper-case text → type number 0...14, and text → method code 0...5.
    std::optional<kit::Dictionary> transactionTypesMapping;
    std::optional<kit::Dictionary> accountingMethodsMapping;

    friend bool operator==(const RVCSVSettings &, const RVCSVSettings &) = default;
};

// "BUY" 0 ... "REINVESTMENT" 14, and "FIFO" 0 ... "ID" 5.
const kit::Dictionary &RVCSVDefaultTransactionTypesMapping();
const kit::Dictionary &RVCSVDefaultAccountingMethodsMapping();

// The 15 localized type names in type order ("Buy" ... "Reinvestment"), from "TransactionTypes".
const QStringList &RVCSVTransactionTypeNames();
// The 6 localized method names in code order, from "TransactionLabels".
const QStringList &RVCSVAccountingMethodNames();

// The presets of the application's "importsettings" resource; empty when it is missing or unreadable.
kit::Array RVCSVPresetSettings();

// The set of saved settings with `settings` added (equal entries once; the order is not kept).
kit::Array RVCSVSettingsByAdding(const kit::Array &saved, const kit::Dictionary &settings);
