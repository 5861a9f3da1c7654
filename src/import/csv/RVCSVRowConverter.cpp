/*
 * Turns the rows of a CSV file into import records, or into a message saying why a row was
 * refused. Every conversion goes through convertRow: readHead finds type, date and notes, the type
 * then chooses the trade, split or cash path, and the fields common to all are filled last.
 * Numbers are read without their sign, and the type decides the sign of the amount. The batch
 * methods differ in what they keep: convertRows holds whole records, convertRowsCompactly only row
 * numbers and flags, from which recordOfRow and messageOfRow convert single rows again. Methods
 * are const but share the date cache, which parseDate changes without a lock, so a converter must
 * serve one thread at a time.
 */
#include "RVCSVRowConverter.h"

#include "import/RVImportRecord.h"

#include "foundation/RVErrorCodes.h"

#include "kit/Bundle.h"
#include "kit/Format.h"

#include <QRegularExpression>

using kit::Decimal;
using kit::Dictionary;
using kit::Value;

namespace {

// A field's text as a present value, empty or not.
QString present(const QString &text) { return text.isNull() ? QStringLiteral("") : text; }

// These characters count whatever the locale is, since they only mark where a number begins and
// ends; the separators' meaning is settled later.
bool isSeparatorOrDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(',') || c == QLatin1Char('.');
}

// Sales and short sales receive the trade's value less the commission; every other trade pays both.
bool receivesCash(RVTransactionType type)
{
    return type == RVTransactionType::Sell || type == RVTransactionType::ShortSell;
}

// A refused row: its message under the code of data that cannot be used, and the line of this file
// that refused it.
void refuseRow(RVError *error, int line, const QString &message)
{
    // The line comes from the caller because __LINE__ written here would be the same for every
    // refusal. The error may be null: recordOfRow and countConvertibleRows pass none.
    RVErrorDetailedSet(error, RVErrorDomain(), RVInvalidDataError, __FILE__, line, message, RVLocalizedDescriptionKey);
}

} // namespace

RVCSVRowConverter::RVCSVRowConverter(const RVCSVSettings &settings)
    : settings_(settings), numberFormatter_(kit::NumberFormatter::Style::Decimal)
{
    numberFormatter_.setGeneratesDecimalNumbers(true);
    numberFormatter_.setLocaleIdentifier(settings.numberFormatLocale);
    // Without a locale of its own the date formatter keeps the one it starts with.
    if (!settings.dateFormatLocale.isEmpty())
        dateFormatter_.setLocaleIdentifier(settings.dateFormatLocale);
    dateFormatter_.setDateFormat(settings.dateFormat);
    // Read after the locale is set, because the separators depend on it. A separator that is not
    // exactly one character is kept as a null QChar; for the decimal one this sends every number
    // through the formatter.
    const QString decimal = numberFormatter_.decimalSeparator();
    const QString grouping = numberFormatter_.groupingSeparator();
    decimalSeparator_ = decimal.size() == 1 ? decimal.at(0) : QChar();
    groupingSeparator_ = grouping.size() == 1 ? grouping.at(0) : QChar();
}

// Remembers the result per text, failures included, since the rows of a file tend to repeat their
// dates and a formatter is slow next to a hash lookup.
std::optional<kit::Date> RVCSVRowConverter::parseDate(const QString &text) const
{
    if (const auto known = dates_.constFind(text); known != dates_.cend())
        return *known;
    // Bounds the memory: at 4096 different texts the whole cache is dropped and fills again, which
    // costs time but changes no result.
    if (dates_.size() >= 4096)
        dates_.clear();
    const std::optional<kit::Date> date = dateFormatter_.dateFromString(text);
    dates_.insert(text, date);
    return date;
}

// Strips everything before the first and after the last digit or separator, then reads the rest,
// so currency signs, units, brackets and a leading minus fall away: "-$12.50 USD" reads as 12.50.
// The result is never negative, and callers rely on that when they apply the sign of the type.
std::optional<Decimal> RVCSVRowConverter::parseNumberInString(const QString &text) const
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !isSeparatorOrDigit(text.at(begin)))
        ++begin;
    while (end > begin && !isSeparatorOrDigit(text.at(end - 1)))
        --end;
    // Nothing numeric was found, as in an empty field or "n/a".
    if (begin == end)
        return std::nullopt;
    // Digits with at most one decimal separator read the same without the formatter.
    if (!decimalSeparator_.isNull() && decimalSeparator_ != groupingSeparator_ && end - begin <= 40) {
        // At most 40 characters come here and each adds at most one, so the buffer cannot
        // overflow.
        char plain[48];
        int length = 0;
        bool simple = true;
        bool separator = false;
        for (qsizetype i = begin; i < end && simple; ++i) {
            const QChar c = text.at(i);
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                plain[length++] = static_cast<char>(c.unicode());
            } else if (c == decimalSeparator_ && !separator && i > begin && i + 1 < end) {
                // Only one separator with a character on both sides is taken here. With a decimal
                // comma "12,5" becomes "12.5", while "1.234,5", ",5" and "5," are left to the
                // formatter.
                separator = true;
                plain[length++] = '.';
            } else {
                simple = false;
            }
        }
        Decimal value;
        if (simple && Decimal::fromString(std::string_view(plain, static_cast<std::size_t>(length)), &value) &&
            !value.isNaN())
            return value;
    }
    // The formatter sees only the stripped middle, including any grouping separators or other
    // characters inside it.
    const std::optional<kit::NumberFormatter::Number> number = numberFormatter_.parse(text.mid(begin, end - begin));
    if (!number)
        return std::nullopt;
    Decimal value;
    if (!Decimal::fromString(std::string_view(number->decimalText), &value) || value.isNaN())
        return std::nullopt;
    // Drops whatever sign the formatter may still have read, to match the digits-only path above.
    return value.abs();
}

// Null both for a column that is not assigned and for a row too short to reach it; callers that
// report the two differently ask hasColumn first. The pointer leads into the row and lives no
// longer than it.
const QString *RVCSVRowConverter::field(const QStringList &row, int tag) const
{
    const int column = settings_.columnForField(tag);
    if (column < 0 || column >= row.size())
        return nullptr;
    return &row.at(column);
}

std::optional<Decimal> RVCSVRowConverter::extractAmount(const QStringList &row, RVError *error) const
{
    // The price column stands in only when no amount column is assigned. An empty amount cell does
    // not fall back to the price; it is refused below as unreadable.
    const int tag = hasColumn(RVCSVField::Amount) ? RVCSVField::Amount : RVCSVField::Price;
    if (!hasColumn(tag)) {
        refuseRow(error, __LINE__, kit::localized("No amount column specified."));
        return std::nullopt;
    }
    const QString *text = field(row, tag);
    if (!text) {
        refuseRow(error, __LINE__, kit::localized("Amount column not present on this row."));
        return std::nullopt;
    }
    std::optional<Decimal> amount = parseNumberInString(*text);
    if (!amount)
        refuseRow(error, __LINE__, kit::format(kit::localized("Could not parse the amount string: %@"), *text));
    return amount;
}

// Tries the whole text, then ever shorter runs of its leading words: "BUY TO OPEN" is looked up as
// such, then as "BUY TO", then as "BUY". The longest match wins, so a mapping can hold both a
// general word and a more exact phrase. The caller passes the text trimmed and in upper case, as
// the keys are stored.
std::optional<int> RVCSVRowConverter::lookUpType(const QString &text) const
{
    const Dictionary &mapping =
        settings_.transactionTypesMapping ? *settings_.transactionTypesMapping : RVCSVDefaultTransactionTypesMapping();
    // Clamping before the cast keeps a huge number from wrapping round to a small one that names a
    // type: 4294967296 would otherwise turn into 0.
    if (const Value *type = mapping.find(Value(text)); type && type->isNumber())
        return static_cast<int>(std::clamp<std::int64_t>(type->toInt64(), -1, 1000));
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    const QStringList words = text.split(blanks, Qt::SkipEmptyParts);
    // Words are joined by one space, so runs of blanks and tabs between them do not matter here. A
    // single word has no shorter form and the loop does not run.
    for (qsizetype k = words.size() - 1; k >= 1; --k) {
        const QString prefix = words.first(k).join(QLatin1Char(' '));
        if (const Value *type = mapping.find(Value(prefix)); type && type->isNumber())
            return static_cast<int>(std::clamp<std::int64_t>(type->toInt64(), -1, 1000));
    }
    return std::nullopt;
}

// What every row has before its type's own fields are read.
struct RVCSVRowConverter::RowHead
{
    RVTransactionType type;
    const QString *typeField; // as it stands in the row
    kit::Date date;
    const QString *notes; // null without a notes field
};

// The figures of a trade row; each is none when the row does not give it.
struct RVCSVRowConverter::TradeFigures
{
    Decimal quantity; // unsigned, not 0
    std::optional<Decimal> amount;
    std::optional<Decimal> price;
    std::optional<Decimal> commission;
    std::optional<Decimal> rate;
    std::optional<int> accountingMethod;
};

RVCSVRowConverter::Outcome RVCSVRowConverter::convertRow(const QStringList &row,
                                                         RVCSVInstrumentIdentifier *identifier) const
{
    Outcome outcome;
    outcome.record = convertRow(row, identifier, &outcome.error);
    return outcome;
}

// An empty result with no error set means that the row is dropped silently, so callers have to
// test the error as well as the record.
std::optional<RVImportRecord> RVCSVRowConverter::convertRow(const QStringList &row,
                                                            RVCSVInstrumentIdentifier *identifier, RVError *error) const
{
    const std::optional<RowHead> head = readHead(row, error);
    if (!head)
        return std::nullopt;
    const RVTransactionType type = head->type;
    const bool trade = RVTransactionTypes::isTrade(type);
    // Filled in place by the path chosen below; when that path fails, the half-filled record is
    // discarded with it.
    RVImportRecord record;
    bool converted = false;
    if (trade)
        converted = convertTrade(row, *head, identifier, record, error);
    else if (type == RVTransactionType::Split)
        converted = convertSplit(row, identifier, record, error);
    else
        converted = convertCashRow(row, *head, identifier, record, error);
    if (!converted)
        return std::nullopt;

    // A split has its own type text, and a trade has its notes already.
    if (type != RVTransactionType::Split)
        record.typeString = RVCSVTransactionTypeNames().value(RVTransactionTypes::number(type));
    record.type = type;
    record.date = head->date;
    if (head->notes && !trade)
        record.notes = present(*head->notes);
    return record;
}

std::optional<RVCSVRowConverter::RowHead> RVCSVRowConverter::readHead(const QStringList &row, RVError *error) const
{
    // An unassigned column is reported apart from a row that is too short, since the first is
    // cured in the settings and the second in the file.
    if (!hasColumn(RVCSVField::Type)) {
        refuseRow(error, __LINE__, kit::localized("No type column assigned."));
        return std::nullopt;
    }
    if (!hasColumn(RVCSVField::Date)) {
        refuseRow(error, __LINE__, kit::localized("No date column assigned."));
        return std::nullopt;
    }
    const QString *typeField = field(row, RVCSVField::Type);
    if (!typeField) {
        refuseRow(error, __LINE__, kit::localized("Type column not present on this row."));
        return std::nullopt;
    }
    const QString typeText = typeField->trimmed().toUpper();
    // The type is settled before the date is read, so a row with both unreadable is reported for
    // its type.
    const std::optional<int> mappedType = lookUpType(typeText);
    if (!mappedType) {
        refuseRow(error, __LINE__, kit::format(kit::localized("Transaction type '%@' not recognized."), typeText));
        return std::nullopt;
    }
    // A row too short for its date column has no date to read.
    const QString *dateField = field(row, RVCSVField::Date);
    const std::optional<kit::Date> date = dateField ? parseDate(*dateField) : std::nullopt;
    if (!date) {
        refuseRow(
            error, __LINE__,
            kit::format(kit::localized("Could not parse the date string: %@"), dateField ? *dateField : QString()));
        return std::nullopt;
    }
    // A mapped number of no type drops the row without a word.
    const std::optional<RVTransactionType> type = RVTransactionTypes::fromNumber(*mappedType);
    // Tested after the date, so a row with an unreadable date still gets its message even when its
    // type number names nothing.
    if (!type)
        return std::nullopt;
    // The head points into the row for the type and notes, so it must not outlive the row.
    return RowHead{*type, typeField, *date, field(row, RVCSVField::Notes)};
}

// An empty instrument field names no instrument and matches none: a row that needs one is refused,
// an income or expense of the account imports without one.
bool RVCSVRowConverter::identifyInstrument(const QStringList &row, RVCSVInstrumentIdentifier *identifier,
                                           bool needsInstrument, RVImportRecord &record, RVError *error) const
{
    // Without an identifier the instrument is not looked at, not even whether a column is
    // assigned; countConvertibleRows converts this way.
    if (!identifier)
        return true;
    // A missing column or a row too short for it is refused whatever needsInstrument says; that
    // flag matters only for a field that is there but empty.
    if (!hasColumn(RVCSVField::Instrument)) {
        refuseRow(error, __LINE__, kit::localized("No instrument column assigned."));
        return false;
    }
    const QString *text = field(row, RVCSVField::Instrument);
    if (!text) {
        refuseRow(error, __LINE__, kit::localized("No instrument field present."));
        return false;
    }
    if (text->trimmed().isEmpty()) {
        if (!needsInstrument)
            return true;
        refuseRow(error, __LINE__, kit::localized("No instrument is given on this row."));
        return false;
    }
    // The answer goes into locals first, so a failed match leaves the record's instrument
    // untouched.
    Value instrument;
    bool guessed = false;
    if (!identifier->identifyInstrument(*text, &instrument, &guessed, error))
        return false;
    record.instrument = std::move(instrument);
    record.instrumentIsGuess = guessed;
    return true;
}

bool RVCSVRowConverter::convertTrade(const QStringList &row, const RowHead &head, RVCSVInstrumentIdentifier *identifier,
                                     RVImportRecord &record, RVError *error) const
{
    TradeFigures figures;
    // The quantity comes first because completeTrade divides by it and needs it to be other than
    // zero.
    if (!readQuantity(row, &figures.quantity, error))
        return false;
    if (const QString *currency = field(row, RVCSVField::TradeCurrency))
        record.tradeCurrency = present(*currency);
    if (!identifyInstrument(row, identifier, true, record, error))
        return false;
    // completeTrade needs all the figures the row gives, so it runs second, and only when they
    // could be read.
    if (!readTradeFigures(row, &figures, error) || !completeTrade(head.type, &figures, error))
        return false;

    // Copied only now, because completeTrade may have worked out the price, the commission and the
    // signed amount.
    record.exchangeRate = figures.rate;
    if (head.notes)
        record.notes = present(*head.notes);
    record.commission = figures.commission;
    record.price = figures.price;
    record.amount = figures.amount;
    record.quantity = figures.quantity;
    if (head.type == RVTransactionType::Reinvestment) {
        const QString *category = field(row, RVCSVField::IncomeCategory);
        // Without a category field the type text stands in as the file spells it, not in upper
        // case.
        record.incomeCategory = present(category ? *category : *head.typeField);
    }
    // Only trades that close a position keep an accounting method; on other trades the column's
    // value is ignored.
    const bool closing = head.type == RVTransactionType::Sell || head.type == RVTransactionType::ShortCover;
    if (closing && figures.accountingMethod)
        record.accountingMethod = figures.accountingMethod;
    return true;
}

bool RVCSVRowConverter::readQuantity(const QStringList &row, Decimal *quantity, RVError *error) const
{
    if (!hasColumn(RVCSVField::Quantity)) {
        refuseRow(error, __LINE__, kit::localized("No quantity column assigned."));
        return false;
    }
    const QString *text = field(row, RVCSVField::Quantity);
    if (!text) {
        refuseRow(error, __LINE__, kit::localized("Quantity column not present on this row."));
        return false;
    }
    const std::optional<Decimal> read = parseNumberInString(*text);
    if (!read) {
        refuseRow(error, __LINE__, kit::format(kit::localized("Could not parse the quantity string: %@"), *text));
        return false;
    }
    // Refused here because the price may have to be found by dividing by the quantity. A negative
    // quantity has already lost its sign: "-100" is 100, and the type tells the direction.
    if (read->isZero()) {
        refuseRow(error, __LINE__, kit::localized("Quantity cannot be zero."));
        return false;
    }
    *quantity = *read;
    return true;
}

bool RVCSVRowConverter::readTradeFigures(const QStringList &row, TradeFigures *figures, RVError *error) const
{
    // An empty amount or price is none: the trade's amount is computed from its price, or its price
    // from its amount, as when the column is not assigned.
    if (const QString *text = field(row, RVCSVField::Amount); text && !text->trimmed().isEmpty()) {
        figures->amount = parseNumberInString(*text);
        if (!figures->amount) {
            refuseRow(error, __LINE__, kit::format(kit::localized("Could not parse the amount string: %@"), *text));
            return false;
        }
    }
    if (const QString *text = field(row, RVCSVField::Price); text && !text->trimmed().isEmpty()) {
        figures->price = parseNumberInString(*text);
        if (!figures->price) {
            refuseRow(error, __LINE__, kit::format(kit::localized("Could not parse the price string: %@"), *text));
            return false;
        }
    }
    // An empty field means a commission of 0, while no field means that it is unknown, and
    // completeTrade treats the two differently. A buy of 10 at 10 with an amount of 105 ends with
    // commission 0 and amount 100 in the first case, and with commission 5 and amount 105 in the
    // second.
    if (const QString *text = field(row, RVCSVField::Commission)) {
        if (text->trimmed().isEmpty()) {
            figures->commission = Decimal();
        } else {
            figures->commission = parseNumberInString(*text);
            if (!figures->commission) {
                refuseRow(error, __LINE__,
                          kit::format(kit::localized("Could not parse the commission string: %@"), *text));
                return false;
            }
        }
    }
    // An assigned rate column takes precedence over the rate per 100, even when its cell is empty.
    // A rate that cannot be read counts as none and does not refuse the row.
    if (hasColumn(RVCSVField::ExchangeRate)) {
        if (const QString *text = field(row, RVCSVField::ExchangeRate))
            figures->rate = parseNumberInString(*text);
    } else if (hasColumn(RVCSVField::ExchangeRatePer100)) {
        if (const QString *text = field(row, RVCSVField::ExchangeRatePer100)) {
            // A rate quoted for 100 units is brought to one unit: 85 becomes 0.85.
            if (const std::optional<Decimal> per100 = parseNumberInString(*text))
                figures->rate = per100->dividing(Decimal(100));
        }
    }
    // A method that the mapping does not know leaves the figure empty and the trade is still
    // converted.
    if (const QString *text = field(row, RVCSVField::AccountingMethod))
        figures->accountingMethod = lookUpAccountingMethod(*text);
    return true;
}

std::optional<int> RVCSVRowConverter::lookUpAccountingMethod(const QString &text) const
{
    // The mapping sheet stores its texts trimmed and in upper case.
    const Dictionary &methods = settings_.accountingMethodsMapping ? *settings_.accountingMethodsMapping
                                                                   : RVCSVDefaultAccountingMethodsMapping();
    const Value *code = methods.find(Value(text.trimmed().toUpper()));
    // Second try with the text as it stands, for a mapping whose keys are not in upper case.
    if (!code)
        code = methods.find(Value(text));
    if (code && code->isNumber())
        return static_cast<int>(std::clamp<std::int64_t>(code->toInt64(), -1, 1000));
    return std::nullopt;
}

// The amount of a file is the net cash of the trade: what a buy paid with its commission, what a sale
// received after it. Completes the price or the amount from the other, and signs the amount.
bool RVCSVRowConverter::completeTrade(RVTransactionType type, TradeFigures *figures, RVError *error) const
{
    const bool receives = receivesCash(type);
    std::optional<Decimal> &amount = figures->amount;
    std::optional<Decimal> &price = figures->price;
    std::optional<Decimal> &commission = figures->commission;
    const std::optional<Decimal> &rate = figures->rate;
    // A price takes precedence: the amount is worked out from it, and an amount from the file
    // serves only to find an unknown commission.
    if (price) {
        Decimal total = price->multiplying(figures->quantity);
        if (rate)
            total = total.multiplying(*rate);
        // Ten units at 20 with a commission of 5 cost a buyer 205 and bring a seller 195.
        if (commission) {
            total = receives ? total.subtracting(*commission) : total.adding(*commission);
        } else if (amount) {
            // Without a commission, a gap in the expected direction is taken as one: a buy worth
            // 200 with an amount of 205 gets a commission of 5. A buy with an amount below 200
            // keeps the computed 200, and the commission is set to 0 further down.
            if (!receives && *amount > total) {
                commission = amount->subtracting(total);
                total = *amount;
            } else if (receives && *amount < total) {
                // The same for a sale, where the commission lowers the cash: worth 200, received
                // 195, commission 5.
                commission = total.subtracting(*amount);
                total = *amount;
            }
        }
        amount = total;
    } else if (amount) {
        // Runs the calculation backwards: a buy of 10 for 205 with a commission of 5 gives 200,
        // hence a price of 20, or 10 with an exchange rate of 2.
        Decimal trade = *amount;
        if (commission)
            trade = receives ? trade.adding(*commission) : trade.subtracting(*commission);
        // A rate of zero cannot be divided by and is left out of the price.
        if (rate && rate->sign() > 0)
            trade = trade.dividing(*rate);
        price = trade.dividing(figures->quantity);
    } else {
        refuseRow(
            error, __LINE__,
            kit::localized("Price cannot be determined. Either assign a \"price\" column or an \"amount\" column."));
        return false;
    }
    // From here on a completed trade has a commission, 0 where none was given or found.
    if (!commission)
        commission = Decimal();
    // Buys and covers pay; transfers and reinvestments move no cash.
    if (type == RVTransactionType::Buy || type == RVTransactionType::ShortCover)
        amount = amount->negate();
    else if (!receives)
        amount = Decimal();
    return true;
}

// Returns of capital, income, expenses, deposits and withdrawals: a cash amount, and for the first
// three the instrument.
bool RVCSVRowConverter::convertCashRow(const QStringList &row, const RowHead &head,
                                       RVCSVInstrumentIdentifier *identifier, RVImportRecord &record,
                                       RVError *error) const
{
    // Comes back unsigned, so "50" and "-50" in a withdrawal row both end as -50 once the type has
    // set the sign.
    const std::optional<Decimal> amount = extractAmount(row, error);
    if (!amount)
        return false;
    const RVTransactionType type = head.type;
    const bool paid = type == RVTransactionType::Expense || type == RVTransactionType::Withdrawal;
    record.amount = paid ? amount->negate() : *amount;
    switch (type) {
    case RVTransactionType::Income: {
        const QString *category = field(row, RVCSVField::IncomeCategory);
        // As with reinvestments, the type text serves as the category when the row has no category
        // field.
        record.incomeCategory = present(category ? *category : *head.typeField);
        return identifyInstrument(row, identifier, false, record, error);
    }
    case RVTransactionType::ReturnOfCapital:
    case RVTransactionType::Expense:
        // A return of capital belongs to a holding and is refused with an empty instrument field;
        // an expense may go without.
        return identifyInstrument(row, identifier, type == RVTransactionType::ReturnOfCapital, record, error);
    default: // deposits and withdrawals are the account's
        return true;
    }
}

// The numerator and denominator are kept as decimals; an unassigned column or unreadable text
// refuses the row, while a row too short for a column leaves that value empty.
bool RVCSVRowConverter::convertSplit(const QStringList &row, RVCSVInstrumentIdentifier *identifier,
                                     RVImportRecord &record, RVError *error) const
{
    if (!identifyInstrument(row, identifier, true, record, error))
        return false;
    std::optional<Decimal> numerator;
    std::optional<Decimal> denominator;
    if (!hasColumn(RVCSVField::Numerator)) {
        refuseRow(error, __LINE__, kit::localized("No numerator column assigned."));
        return false;
    }
    if (const QString *text = field(row, RVCSVField::Numerator)) {
        numerator = parseNumberInString(*text);
        if (!numerator) {
            refuseRow(error, __LINE__,
                      kit::format(kit::localized("Could not parse the numerator string: '%@'"), *text));
            return false;
        }
    }
    if (!hasColumn(RVCSVField::Denominator)) {
        refuseRow(error, __LINE__, kit::localized("No denominator column assigned."));
        return false;
    }
    if (const QString *text = field(row, RVCSVField::Denominator)) {
        denominator = parseNumberInString(*text);
        if (!denominator) {
            refuseRow(error, __LINE__,
                      kit::format(kit::localized("Could not parse the denominator string: '%@'"), *text));
            return false;
        }
    }
    record.numerator = numerator;
    record.denominator = denominator;
    const QString splitFormat = kit::localizedString(QStringLiteral("TransactionTypeNames"), QStringLiteral("13"),
                                                     QStringLiteral("Split (%d:%d)"));
    // The whole numbers serve only this text: 3 and 1 give "Split (3:1)" in the fallback pattern,
    // and an empty value shows as 0.
    record.typeString =
        kit::format(splitFormat, numerator ? numerator->toInt64() : 0, denominator ? denominator->toInt64() : 0);
    // A split moves no cash.
    record.amount = Decimal();
    return true;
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
        // Relaxed order is enough because the flag guards no other data. The rows done so far are
        // returned, marked as cancelled.
        if (cancelled && cancelled->load(std::memory_order_relaxed)) {
            results.cancelled = true;
            break;
        }
        Outcome outcome = convertRow(rows[index], identifier);
        if (outcome.record) {
            // Asking isEmpty first spares a lookup for each row when there is nothing to compare
            // with.
            const bool exists = duplicates && !duplicates->isEmpty() && duplicates->recordExists(*outcome.record);
            // A duplicate stays in the results and is merely switched off for import.
            outcome.record->import = !exists;
            outcome.record->row = static_cast<int>(index);
            // The record's row has to be set before this move. The two lists grow together, so
            // entry i of one belongs to entry i of the other.
            results.records.push_back(std::move(*outcome.record));
            results.rowsOfRecords.push_back(static_cast<int>(index));
        } else if (outcome.error) {
            results.errors.emplace(static_cast<int>(index), outcome.error.localizedDescription());
        }
    }
    return results;
}

// Like convertRows, but each record is thrown away once its row number and import flag are noted,
// so a large file does not hold all its records in memory. The positions in rowsOfRecords and
// imports correspond.
RVCSVRowConverter::Outcomes RVCSVRowConverter::convertRowsCompactly(const RVCSVRows &rows,
                                                                    RVCSVInstrumentIdentifier *identifier,
                                                                    const RVCSVDuplicateDetector *duplicates,
                                                                    const std::atomic<bool> *cancelled,
                                                                    const std::function<void(double)> &progress) const
{
    Outcomes outcomes;
    const bool compares = duplicates && !duplicates->isEmpty();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) {
            outcomes.cancelled = true;
            break;
        }
        // Reports at the first row and then every 4096 rows: 10000 rows give 0, 0.4096 and 0.8192.
        // The end is not reported, so the caller has to finish its own display.
        if (progress && index % 4096 == 0)
            progress(static_cast<double>(index) / static_cast<double>(rows.size()));
        RVError error;
        const std::optional<RVImportRecord> record = convertRow(rows[index], identifier, &error);
        if (record) {
            const bool import = !(compares && duplicates->recordExists(*record));
            outcomes.rowsOfRecords.push_back(static_cast<quint32>(index));
            outcomes.imports.push_back(import);
            outcomes.importCount += import ? 1 : 0;
        } else if (error) {
            // Only the row number is kept; messageOfRow produces the text when it is wanted.
            outcomes.rowsWithMessages.push_back(static_cast<quint32>(index));
        }
    }
    // The lists grew without a reserve, so this gives back their spare capacity.
    outcomes.rowsOfRecords.shrink_to_fit();
    outcomes.imports.shrink_to_fit();
    outcomes.rowsWithMessages.shrink_to_fit();
    return outcomes;
}

// Converts the row anew, so the identifier should give the same answers as in the batch run.
// Duplicates are not checked here and the import flag is not set; that answer is in the imports of
// convertRowsCompactly.
std::optional<RVImportRecord> RVCSVRowConverter::recordOfRow(const RVCSVRows &rows, std::size_t row,
                                                             RVCSVInstrumentIdentifier *identifier) const
{
    if (row >= rows.size())
        return std::nullopt;
    std::optional<RVImportRecord> record = convertRow(rows[row], identifier, nullptr);
    if (record)
        record->row = static_cast<int>(row);
    return record;
}

QString RVCSVRowConverter::messageOfRow(const RVCSVRows &rows, std::size_t row,
                                        RVCSVInstrumentIdentifier *identifier) const
{
    if (row >= rows.size())
        return {};
    RVError error;
    // Empty for a row that converts and also for one dropped without an error, so an empty message
    // does not prove that a record exists.
    if (convertRow(rows[row], identifier, &error) || !error)
        return {};
    return error.localizedDescription();
}

// Counts with no identifier, so rows whose instrument would be missing or unmatched count too, and
// the number can exceed the records of a full conversion. When cancelled it returns the count
// reached so far, with nothing to mark it as partial.
std::size_t RVCSVRowConverter::countConvertibleRows(const RVCSVRows &rows, const std::atomic<bool> *cancelled) const
{
    std::size_t count = 0;
    for (const QStringList &row : rows) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            break;
        if (convertRow(row, nullptr, nullptr))
            ++count;
    }
    return count;
}
