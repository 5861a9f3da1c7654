#include "RVCSVRowConverter.h"

#include "../RVImportRecord.h"

#include "kit/Bundle.h"
#include "kit/Format.h"

#include <QRegularExpression>

using kit::Decimal;
using kit::Dictionary;
using kit::Value;


namespace {

// Records share their key texts (RVImportRecord::keyValues()).
void put(Dictionary &record, const Value &key, Value value)
{
    record.insert(key, std::move(value));
}

bool isSeparatorOrDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(',') || c == QLatin1Char('.');
}

bool isTradeType(int type)
{
    switch (type) {
    case 0: case 1: case 2: case 3: case 9: case 10: case 11: case 12: case 14:
        return true;
    default:
        return false;
    }
}

// Sales and short sales receive the trade's value less the commission; every other trade pays both.
bool receivesCash(int type)
{
    return type == 1 || type == 2;
}

} // namespace

RVCSVRowConverter::RVCSVRowConverter(const RVCSVSettings &settings)
    : settings_(settings)
    , numberFormatter_(kit::NumberFormatter::Style::Decimal)
{
    numberFormatter_.setGeneratesDecimalNumbers(true);
    numberFormatter_.setLocaleIdentifier(settings.numberFormatLocale);
    if (!settings.dateFormatLocale.isEmpty())
        dateFormatter_.setLocaleIdentifier(settings.dateFormatLocale);
    dateFormatter_.setDateFormat(settings.dateFormat);
    const QString decimal = numberFormatter_.decimalSeparator();
    const QString grouping = numberFormatter_.groupingSeparator();
    decimalSeparator_ = decimal.size() == 1 ? decimal.at(0) : QChar();
    groupingSeparator_ = grouping.size() == 1 ? grouping.at(0) : QChar();
}

std::optional<kit::Date> RVCSVRowConverter::parseDate(const QString &text) const
{
    if (const auto known = dates_.constFind(text); known != dates_.cend())
        return *known;
    if (dates_.size() >= 4096)
        dates_.clear();
    const std::optional<kit::Date> date = dateFormatter_.dateFromString(text);
    dates_.insert(text, date);
    return date;
}

std::optional<Decimal> RVCSVRowConverter::parseNumberInString(const QString &text) const
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !isSeparatorOrDigit(text.at(begin)))
        ++begin;
    while (end > begin && !isSeparatorOrDigit(text.at(end - 1)))
        --end;
    if (begin == end)
        return std::nullopt;
    // Digits with at most one decimal separator read the same without the formatter.
    if (!decimalSeparator_.isNull() && decimalSeparator_ != groupingSeparator_ && end - begin <= 40) {
        char plain[48];
        int length = 0;
        bool simple = true;
        bool separator = false;
        for (qsizetype i = begin; i < end && simple; ++i) {
            const QChar c = text.at(i);
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                plain[length++] = static_cast<char>(c.unicode());
            } else if (c == decimalSeparator_ && !separator && i > begin && i + 1 < end) {
                separator = true;
                plain[length++] = '.';
            } else {
                simple = false;
            }
        }
        Decimal value;
        if (simple && Decimal::fromString(std::string_view(plain, static_cast<std::size_t>(length)), &value)
            && !value.isNaN())
            return value;
    }
    const std::optional<kit::NumberFormatter::Number> number = numberFormatter_.parse(text.mid(begin, end - begin));
    if (!number)
        return std::nullopt;
    Decimal value;
    if (!Decimal::fromString(std::string_view(number->decimalText), &value) || value.isNaN())
        return std::nullopt;
    return value.abs();
}

const QString *RVCSVRowConverter::field(const QStringList &row, int tag) const
{
    const int column = settings_.columnForField(tag);
    if (column < 0 || column >= row.size())
        return nullptr;
    return &row.at(column);
}

std::optional<Decimal> RVCSVRowConverter::extractAmount(const QStringList &row, QString *message) const
{
    const int tag = hasColumn(RVCSVField::Amount) ? RVCSVField::Amount : RVCSVField::Price;
    if (!hasColumn(tag)) {
        *message = kit::localized("No amount column specified.");
        return std::nullopt;
    }
    const QString *text = field(row, tag);
    if (!text) {
        *message = kit::localized("Amount column not present on this row.");
        return std::nullopt;
    }
    std::optional<Decimal> amount = parseNumberInString(*text);
    if (!amount)
        *message = kit::format(kit::localized("Could not parse the amount string: %@"), *text);
    return amount;
}

std::optional<int> RVCSVRowConverter::lookUpType(const QString &text) const
{
    const Dictionary &mapping = settings_.transactionTypesMapping ? *settings_.transactionTypesMapping
                                                                  : RVCSVDefaultTransactionTypesMapping();
    if (const Value *type = mapping.find(Value(text)); type && type->isNumber())
        return static_cast<int>(std::clamp<std::int64_t>(type->toInt64(), -1, 1000));
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
    for (qsizetype k = words.size() - 1; k >= 1; --k) {
        const QString prefix = words.first(k).join(QLatin1Char(' '));
        if (const Value *type = mapping.find(Value(prefix)); type && type->isNumber())
            return static_cast<int>(std::clamp<std::int64_t>(type->toInt64(), -1, 1000));
    }
    return std::nullopt;
}

RVCSVRowConverter::Outcome RVCSVRowConverter::convertRow(const QStringList &row,
                                                         RVCSVInstrumentIdentifier *identifier) const
{
    Outcome outcome;
    QString &message = outcome.message;
    const RVImportRecord::KeyValues &keys = RVImportRecord::keyValues();

    if (!hasColumn(RVCSVField::Type)) {
        message = kit::localized("No type column assigned.");
        return outcome;
    }
    if (!hasColumn(RVCSVField::Date)) {
        message = kit::localized("No date column assigned.");
        return outcome;
    }
    const QString *typeField = field(row, RVCSVField::Type);
    if (!typeField) {
        message = kit::localized("Type column not present on this row.");
        return outcome;
    }
    const QString typeText = typeField->trimmed().toUpper();
    const std::optional<int> mappedType = lookUpType(typeText);
    if (!mappedType) {
        message = kit::format(kit::localized("Transaction type '%@' not recognized."), typeText);
        return outcome;
    }
    // A row too short for its date column has no date to read.
    const QString *dateField = field(row, RVCSVField::Date);
    const std::optional<kit::Date> date = dateField ? parseDate(*dateField) : std::nullopt;
    if (!date) {
        message = kit::format(kit::localized("Could not parse the date string: %@"),
                              dateField ? *dateField : QString());
        return outcome;
    }
    const QString *notes = field(row, RVCSVField::Notes);
    const int type = *mappedType;
    if (type < 0 || type > 14)
        return outcome;

    const QStringList &typeNames = RVCSVTransactionTypeNames();
    Dictionary record;
    record.reserve(14);
    // An empty instrument field names no instrument and matches none: a row that needs one is refused,
    // an income or expense of the account imports without one.
    auto identify = [&](Dictionary &into, bool needsInstrument = true) -> bool {
        if (!identifier)
            return true;
        if (!hasColumn(RVCSVField::Instrument)) {
            message = kit::localized("No instrument column assigned.");
            return false;
        }
        const QString *text = field(row, RVCSVField::Instrument);
        if (!text) {
            message = kit::localized("No instrument field present.");
            return false;
        }
        if (text->trimmed().isEmpty()) {
            if (!needsInstrument)
                return true;
            message = kit::localized("No instrument is given on this row.");
            return false;
        }
        Value instrument;
        bool guessed = false;
        if (!identifier->identifyInstrument(*text, &instrument, &guessed, &message))
            return false;
        put(into, keys.instrument, instrument);
        if (guessed)
            put(into, keys.instrumentIsGuess, Value(true));
        return true;
    };

    if (isTradeType(type)) {
        if (!hasColumn(RVCSVField::Quantity)) {
            message = kit::localized("No quantity column assigned.");
            return outcome;
        }
        const QString *quantityField = field(row, RVCSVField::Quantity);
        if (!quantityField) {
            message = kit::localized("Quantity column not present on this row.");
            return outcome;
        }
        const std::optional<Decimal> quantity = parseNumberInString(*quantityField);
        if (!quantity) {
            message = kit::format(kit::localized("Could not parse the quantity string: %@"), *quantityField);
            return outcome;
        }
        if (quantity->isZero()) {
            message = kit::localized("Quantity cannot be zero.");
            return outcome;
        }
        if (const QString *currency = field(row, RVCSVField::TradeCurrency))
            put(record, keys.tradeCurrency, Value(*currency));
        if (!identify(record))
            return outcome;

        // An empty amount or price is none: the trade's amount is computed from its price, or its price
        // from its amount, as when the column is not assigned.
        std::optional<Decimal> amount;
        if (const QString *text = field(row, RVCSVField::Amount); text && !text->trimmed().isEmpty()) {
            amount = parseNumberInString(*text);
            if (!amount) {
                message = kit::format(kit::localized("Could not parse the amount string: %@"), *text);
                return outcome;
            }
        }
        std::optional<Decimal> price;
        if (const QString *text = field(row, RVCSVField::Price); text && !text->trimmed().isEmpty()) {
            price = parseNumberInString(*text);
            if (!price) {
                message = kit::format(kit::localized("Could not parse the price string: %@"), *text);
                return outcome;
            }
        }
        std::optional<Decimal> commission;
        if (const QString *text = field(row, RVCSVField::Commission)) {
            if (text->trimmed().isEmpty()) {
                commission = Decimal();
            } else {
                commission = parseNumberInString(*text);
                if (!commission) {
                    message = kit::format(kit::localized("Could not parse the commission string: %@"), *text);
                    return outcome;
                }
            }
        }
        std::optional<Decimal> rate;
        if (hasColumn(RVCSVField::ExchangeRate)) {
            if (const QString *text = field(row, RVCSVField::ExchangeRate))
                rate = parseNumberInString(*text);
        } else if (hasColumn(RVCSVField::ExchangeRatePer100)) {
            if (const QString *text = field(row, RVCSVField::ExchangeRatePer100)) {
                if (const std::optional<Decimal> per100 = parseNumberInString(*text))
                    rate = per100->dividing(Decimal(100));
            }
        }
        std::optional<int> method;
        if (const QString *text = field(row, RVCSVField::AccountingMethod)) {
            // The mapping sheet stores its texts trimmed and in upper case.
            const Dictionary &methods = settings_.accountingMethodsMapping ? *settings_.accountingMethodsMapping
                                                                           : RVCSVDefaultAccountingMethodsMapping();
            const Value *code = methods.find(Value(text->trimmed().toUpper()));
            if (!code)
                code = methods.find(Value(*text));
            if (code && code->isNumber())
                method = static_cast<int>(std::clamp<std::int64_t>(code->toInt64(), -1, 1000));
        }

        // The amount of a file is the net cash of the trade: what a buy paid with its commission, what a
        // sale received after it.
        const bool receives = receivesCash(type);
        if (price) {
            Decimal total = price->multiplying(*quantity);
            if (rate)
                total = total.multiplying(*rate);
            if (commission) {
                total = receives ? total.subtracting(*commission) : total.adding(*commission);
            } else if (amount) {
                if (!receives && *amount > total) {
                    commission = amount->subtracting(total);
                    total = *amount;
                } else if (receives && *amount < total) {
                    commission = total.subtracting(*amount);
                    total = *amount;
                }
            }
            amount = total;
        } else if (amount) {
            Decimal trade = *amount;
            if (commission)
                trade = receives ? trade.adding(*commission) : trade.subtracting(*commission);
            if (rate && rate->sign() > 0)
                trade = trade.dividing(*rate);
            price = trade.dividing(*quantity);
        } else {
            message = kit::localized(
                "Price cannot be determined. Either assign a \"price\" column or an \"amount\" column.");
            return outcome;
        }
        if (!commission)
            commission = Decimal();
        if (type == 0 || type == 3)
            amount = amount->negate();
        else if (!receives)
            amount = Decimal();

        if (rate)
            put(record, keys.exchangeRate, Value(*rate));
        if (notes)
            put(record, keys.notes, Value(*notes));
        put(record, keys.commission, Value(*commission));
        put(record, keys.price, Value(*price));
        put(record, keys.amount, Value(*amount));
        put(record, keys.quantity, Value(*quantity));
        if (type == 14) {
            const QString *category = field(row, RVCSVField::IncomeCategory);
            put(record, keys.incomeCategory, Value(category ? *category : *typeField));
        }
        if ((type == 1 || type == 3) && method)
            put(record, keys.accountingMethod, Value(*method));
    } else if (type == 4 || type == 6) {
        std::optional<Decimal> amount = extractAmount(row, &message);
        if (!amount)
            return outcome;
        put(record, keys.amount, Value(type == 6 ? amount->negate() : *amount));
        if (!identify(record, type == 4))
            return outcome;
    } else if (type == 5) {
        std::optional<Decimal> amount = extractAmount(row, &message);
        if (!amount)
            return outcome;
        const QString *category = field(row, RVCSVField::IncomeCategory);
        put(record, keys.amount, Value(*amount));
        put(record, keys.incomeCategory, Value(category ? *category : *typeField));
        if (!identify(record, false))
            return outcome;
    } else if (type == 7 || type == 8) {
        std::optional<Decimal> amount = extractAmount(row, &message);
        if (!amount)
            return outcome;
        put(record, keys.amount, Value(type == 8 ? amount->negate() : *amount));
    } else { // 13, a split
        if (!identify(record))
            return outcome;
        std::optional<Decimal> numerator;
        std::optional<Decimal> denominator;
        if (!hasColumn(RVCSVField::Numerator)) {
            message = kit::localized("No numerator column assigned.");
            return outcome;
        }
        if (const QString *text = field(row, RVCSVField::Numerator)) {
            numerator = parseNumberInString(*text);
            if (!numerator) {
                message = kit::format(kit::localized("Could not parse the numerator string: '%@'"), *text);
                return outcome;
            }
        }
        if (!hasColumn(RVCSVField::Denominator)) {
            message = kit::localized("No denominator column assigned.");
            return outcome;
        }
        if (const QString *text = field(row, RVCSVField::Denominator)) {
            denominator = parseNumberInString(*text);
            if (!denominator) {
                message = kit::format(kit::localized("Could not parse the denominator string: '%@'"), *text);
                return outcome;
            }
        }
        if (numerator)
            put(record, keys.numerator, Value(*numerator));
        if (denominator)
            put(record, keys.denominator, Value(*denominator));
        const QString splitFormat = kit::localizedString(QStringLiteral("TransactionTypeNames"), QStringLiteral("13"),
                                                         QStringLiteral("Split (%d:%d)"));
        put(record, keys.typeString, Value(kit::format(splitFormat, numerator ? numerator->toInt64() : 0,
                                                    denominator ? denominator->toInt64() : 0)));
        put(record, keys.amount, Value(Decimal()));
    }

    // A split has its own type text, and a trade has its notes already.
    if (type != 13)
        put(record, keys.typeString, Value(typeNames.value(type)));
    put(record, keys.type, Value(type));
    put(record, keys.date, Value(*date));
    if (notes && !isTradeType(type))
        put(record, keys.notes, Value(*notes));
    outcome.record = std::move(record);
    return outcome;
}

RVCSVRowConverter::Results RVCSVRowConverter::convertRows(const RVCSVRows &rows, RVCSVInstrumentIdentifier *identifier,
                                                          const RVCSVDuplicateDetector *duplicates,
                                                          const std::atomic<bool> *cancelled) const
{
    Results results;
    // Most rows of a file are records (the header and a few others are not).
    results.records.reserve(rows.size());
    results.rowsOfRecords.reserve(rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) {
            results.cancelled = true;
            break;
        }
        Outcome outcome = convertRow(rows[index], identifier);
        if (outcome.record) {
            const bool exists = duplicates && !duplicates->isEmpty() && duplicates->recordExists(*outcome.record);
            outcome.record->insert(RVImportRecord::keyValues().import, Value(!exists));
            results.records.push_back(std::move(*outcome.record));
            results.rowsOfRecords.push_back(static_cast<int>(index));
        } else if (!outcome.message.isEmpty()) {
            results.errors.emplace(static_cast<int>(index), outcome.message);
        }
    }
    return results;
}

std::size_t RVCSVRowConverter::countConvertibleRows(const RVCSVRows &rows, const std::atomic<bool> *cancelled) const
{
    std::size_t count = 0;
    for (const QStringList &row : rows) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            break;
        if (convertRow(row, nullptr).record)
            ++count;
    }
    return count;
}
