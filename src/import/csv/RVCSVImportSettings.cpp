/*
 * Holds the column layout of a CSV import in an array indexed by field tag, where -1 marks a tag
 * without a column. The layout is written to a settings dictionary and read back from one; the
 * reader checks each entry against the column count of the file at hand, since the settings may
 * have been made for a wider file. The default mappings and the localized names are built on first
 * use and then shared by reference, while presets are read from the resource at each call.
 */
#include "RVCSVImportSettings.h"

#include "model/RVLotChain.h"
#include "model/RVTransactionType.h"

#include "kit/Bundle.h"
#include "kit/PropertyList.h"

#include <algorithm>
#include <iterator>

namespace RVCSVField {
// The tags have gaps, so a range check would not do: 0, 2, 5, 6, 14 and 16 lie inside the 21 slots
// but name no field. A new tag must be added to this switch as well, or assignFieldToColumn will
// clear its column without assigning it.
bool isField(int tag)
{
    switch (tag) {
    case Type:
    case Date:
    case Instrument:
    case Quantity:
    case Price:
    case Amount:
    case TradeCurrency:
    case ExchangeRate:
    case Notes:
    case Commission:
    case AccountingMethod:
    case IncomeCategory:
    case ExchangeRatePer100:
    case Numerator:
    case Denominator:
        return true;
    default:
        return false;
    }
}
} // namespace RVCSVField

// Zero is a valid column, the first one, so an unassigned slot has to be set to -1 explicitly.
RVCSVSettings::RVCSVSettings() { fieldsToColumns.fill(-1); }

int RVCSVSettings::columnForField(int tag) const
{
    // The tag is used as an array index below, so anything outside 0...20 has to leave here.
    if (tag < 0 || tag >= RVCSVField::SlotCount)
        return -1;
    return fieldsToColumns[static_cast<std::size_t>(tag)];
}

void RVCSVSettings::assignFieldToColumn(int tag, int column)
{
    // Clearing comes before assigning, or the new slot would be wiped again. With Date on column
    // 2, giving column 2 to Price sets the Date slot to -1 and then the Price slot to 2. A
    // negative column changes nothing: the tag keeps the column it had.
    for (int &slot : fieldsToColumns) {
        if (slot == column)
            slot = -1;
    }
    if (RVCSVField::isField(tag) && column >= 0)
        fieldsToColumns[static_cast<std::size_t>(tag)] = column;
}

// Only the columns are reset; the formats, locales and mappings stay.
void RVCSVSettings::clearFields() { fieldsToColumns.fill(-1); }

int RVCSVSettings::assignedFieldCount() const
{
    return static_cast<int>(
        std::count_if(fieldsToColumns.begin(), fieldsToColumns.end(), [](int column) { return column >= 0; }));
}

kit::Dictionary RVCSVSettings::dictionary() const
{
    kit::Dictionary result;
    result.insert(kit::Value(RVCSVDateFormatKey), kit::Value(dateFormat));
    result.insert(kit::Value(RVCSVNumberFormatLocaleKey), kit::Value(numberFormatLocale));
    kit::Dictionary fields;
    // Tags are written as decimal text, a form that fromDictionary parses. Unassigned tags are
    // left out and come back as -1 through the constructor.
    for (int tag = 0; tag < RVCSVField::SlotCount; ++tag) {
        const int column = fieldsToColumns[static_cast<std::size_t>(tag)];
        if (column >= 0)
            fields.insert(kit::Value(QString::number(tag)), kit::Value(column));
    }
    result.insert(kit::Value(RVCSVFieldsToColumnsKey), kit::Value(std::move(fields)));
    if (transactionTypesMapping)
        result.insert(kit::Value(RVCSVTransactionTypesMappingKey), kit::Value(*transactionTypesMapping));
    if (accountingMethodsMapping)
        result.insert(kit::Value(RVCSVAccountingMethodsMappingKey), kit::Value(*accountingMethodsMapping));
    return result;
}

namespace {

// A mapping read from a settings file: text keys with whole-number values; anything else is left out.
std::optional<kit::Dictionary> mappingFromValue(const kit::Value &value)
{
    // No value means that no mapping was given, while a dictionary without usable entries yields
    // an empty mapping. The difference survives a round trip, because dictionary() writes the
    // empty one but not the unset one.
    if (!value.isDictionary())
        return std::nullopt;
    kit::Dictionary mapping;
    for (const auto &[key, number] : value.toDictionary()) {
        if (key.isString() && number.isNumber())
            mapping.insert(key, kit::Value(number.toInt64()));
    }
    return mapping;
}

} // namespace

RVCSVSettings RVCSVSettings::fromDictionary(const kit::Dictionary &dictionary, int columnCount)
{
    // Starting from a default object means that each skipped entry simply keeps its -1, empty text
    // or unset mapping.
    RVCSVSettings settings;
    const kit::Value &fields = dictionary.value(kit::Value(RVCSVFieldsToColumnsKey));
    if (fields.isDictionary()) {
        for (const auto &[key, column] : fields.toDictionary()) {
            bool ok = false;
            // Text keys may have spaces around the number: " 3 " gives tag 3. The conversion sets
            // ok for text keys only, so number keys set it by hand below, and a key of any other
            // kind leaves it false and is skipped.
            const int tag = key.isString() ? key.toString().trimmed().toInt(&ok) : (key.isNumber() ? key.toInt() : -1);
            if (key.isNumber())
                ok = true;
            if (!ok || tag < 0 || tag >= RVCSVField::SlotCount || !column.isNumber())
                continue;
            const double position = column.toDouble();
            // The first test is negated so that NaN fails it too, and the range is checked before
            // the value is converted to an integer. With 5 columns, 4 is accepted, while 5, -1 and
            // 2.5 are skipped.
            if (!(position >= 0) || position >= columnCount || position != static_cast<double>(column.toInt64()))
                continue;
            settings.fieldsToColumns[static_cast<std::size_t>(tag)] = static_cast<int>(column.toInt64());
        }
    }
    const kit::Value &locale = dictionary.value(kit::Value(RVCSVNumberFormatLocaleKey));
    if (locale.isString())
        settings.numberFormatLocale = locale.toString();
    const kit::Value &format = dictionary.value(kit::Value(RVCSVDateFormatKey));
    if (format.isString())
        settings.dateFormat = format.toString();
    settings.transactionTypesMapping = mappingFromValue(dictionary.value(kit::Value(RVCSVTransactionTypesMappingKey)));
    settings.accountingMethodsMapping =
        mappingFromValue(dictionary.value(kit::Value(RVCSVAccountingMethodsMappingKey)));
    return settings;
}

const kit::Dictionary &RVCSVDefaultTransactionTypesMapping()
{
    static const kit::Dictionary mapping = [] {
        // By type number.
        static const char *const texts[] = {"BUY",
                                            "SELL",
                                            "SHORT SELL",
                                            "SHORT COVER",
                                            "RETURN",
                                            "INCOME",
                                            "EXPENSE",
                                            "DEPOSIT",
                                            "WITHDRAWAL",
                                            "TRANSFER-IN",
                                            "SHORT TRANSFER-IN",
                                            "TRANSFER-OUT",
                                            "SHORT TRANSFER-OUT",
                                            "SPLIT",
                                            "REINVESTMENT"};
        // The position of a text is its type number, so "SPLIT" at index 13 maps to 13. The
        // assertion stops the build when the number of types and the table differ, but it cannot
        // notice a changed order.
        static_assert(std::size(texts) == RVTransactionTypes::count);
        kit::Dictionary result;
        for (int type = 0; type < RVTransactionTypes::count; ++type)
            result.insert(kit::Value(QString::fromLatin1(texts[type])), kit::Value(type));
        return result;
    }();
    return mapping;
}

const kit::Dictionary &RVCSVDefaultAccountingMethodsMapping()
{
    static const kit::Dictionary mapping = [] {
        static const char *const texts[] = {"FIFO", "LIFO", "AVG", "MAX", "MIN", "ID"};
        kit::Dictionary result;
        // The bound has to follow the length of the table by hand. The position is the method
        // code, so "AVG" maps to 2.
        for (int code = 0; code < 6; ++code)
            result.insert(kit::Value(QString::fromLatin1(texts[code])), kit::Value(code));
        return result;
    }();
    return mapping;
}

const QStringList &RVCSVTransactionTypeNames()
{
    // The names are localized once, at the first call, so a language change while the program runs
    // does not reach them.
    static const QStringList names = [] {
        static const char *const english[] = {"Buy",
                                              "Sell",
                                              "Short Sell",
                                              "Short Cover",
                                              "Return of Capital",
                                              "Income",
                                              "Expense",
                                              "Deposit",
                                              "Withdrawal",
                                              "Transfer-In",
                                              "Transfer-In (Short)",
                                              "Transfer-Out",
                                              "Transfer-Out (Short)",
                                              "Split",
                                              "Reinvestment"};
        static_assert(std::size(english) == RVTransactionTypes::count);
        QStringList result;
        for (const char *name : english) {
            const QString key = QString::fromLatin1(name);
            result.append(kit::localizedString(QStringLiteral("TransactionTypes"), key, key));
        }
        return result;
    }();
    return names;
}

const QStringList &RVCSVAccountingMethodNames()
{
    static const QStringList names = [] {
        QStringList result;
        // Relies on the method codes running without gaps from FIFO to ID, as each number in
        // between is passed on.
        for (int code = RVLotChain::FIFO; code <= RVLotChain::ID; ++code)
            result.append(RVLotChain::localizedCostBasisMethodName(code));
        return result;
    }();
    return names;
}

kit::Array RVCSVPresetSettings()
{
    const QString path = kit::Bundle::main().pathForResource(QStringLiteral("importsettings"), QStringLiteral("plist"));
    if (path.isEmpty())
        return {};
    kit::Value presets;
    if (!kit::readPropertyListFile(path, &presets) || !presets.isArray())
        return {};
    kit::Array result;
    // Other entries are dropped here, so callers can take each element as a settings dictionary.
    for (const kit::Value &entry : presets.toArray()) {
        if (entry.isDictionary())
            result.push_back(entry);
    }
    return result;
}

kit::Array RVCSVSettingsByAdding(const kit::Array &saved, const kit::Dictionary &settings)
{
    // The set does the merging: adding settings equal to a saved entry leaves the result as it
    // was, apart from order.
    kit::Set set;
    for (const kit::Value &entry : saved) {
        if (entry.isDictionary())
            set.insert(entry);
    }
    set.insert(kit::Value(settings));
    return set.values();
}
