/*
 * Matches the text of a CSV field to an instrument of the library, and tells whether an import
 * record is already among a portfolio's transactions. Matching remembers its answer for each text
 * and searches a snapshot of the library, fetched when first needed and kept until a library
 * change is reported. For the second task, transactions and records are reduced to comparable
 * keys: read collects them on the main thread, make rounds, sorts and deduplicates them once, and
 * recordExists searches them. What does not fit the compact key goes through a general tuple key
 * instead.
 */
#include "RVCSVInstrumentMatcher.h"

#include "import/RVImportRecord.h"

#include "foundation/DateExtensions.h"
#include "foundation/RVErrorCodes.h"
#include "foundation/RVLog.h"

#include "model/ISINFromCUSIP.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVAbstractPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/StringFolding.h"
#include "kit/Format.h"
#include "kit/KeyValueCoding.h"

#include <algorithm>
#include <cmath>

using kit::Decimal;
using kit::Value;

RVCSVInstrumentMatcher::RVCSVInstrumentMatcher(kit::ManagedObjectContext *context,
                                               kit::Dictionary symbolsByExternalSymbols)
    : context_(context), symbolsByExternalSymbols_(std::move(symbolsByExternalSymbols))
{ }

namespace {

// A property that holds no text gives an empty string, so callers need only one check.
QString stringValue(kit::ManagedObject *object, const char *key)
{
    const Value value = object->valueForKey(QString::fromLatin1(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

// Forgets the answers but keeps the library snapshot, so the next lookup searches again without a
// new fetch.
void RVCSVInstrumentMatcher::clear()
{
    mapping_.clear();
    misses_.clear();
}

// Misses are dropped because a new instrument may now match them. Texts already matched stay in
// mapping_ and keep their instrument. Resetting the snapshot also ends the life of the Candidate
// pointers that candidatesForText has returned.
void RVCSVInstrumentMatcher::libraryDidChange()
{
    misses_.clear();
    library_.reset();
}

// Returns pointers into library_, so they must not be kept past libraryDidChange. No value means
// that the fetch failed, which the caller must tell apart from an empty list, the sign that
// nothing matched.
std::optional<std::vector<const RVCSVInstrumentMatcher::Candidate *>> RVCSVInstrumentMatcher::candidatesForText(
    const QString &text, const QString &squeezed, const QStringList &isins, const QString &mappedSymbol)
{
    // All instruments are fetched once and filtered in memory, which saves a fetch for each
    // distinct text. After a failed fetch library_ stays unset, so the next call tries again.
    if (!library_) {
        RVError error;
        const std::optional<RVManagedObjectList> instruments =
            fetchEntityWithName(context_, QStringLiteral("Instrument"), kit::Predicate(), &error);
        if (!instruments) {
            RVLog("%s: error = %@", Q_FUNC_INFO, error.description());
            return std::nullopt;
        }
        std::vector<Candidate> library;
        library.reserve(instruments->size());
        for (const kit::Ref<kit::ManagedObject> &instrument : *instruments) {
            Candidate candidate;
            candidate.instrument = instrument;
            const Value symbol = instrument->valueForKey(QStringLiteral("symbol"));
            const Value name = instrument->valueForKey(QStringLiteral("name"));
            const Value isin = instrument->valueForKey(QStringLiteral("isin"));
            // The flags keep a missing property apart from an empty one. Every string contains the
            // empty string, so without them an instrument with no name would match an empty text.
            candidate.hasSymbol = symbol.isString();
            candidate.hasName = name.isString();
            candidate.hasIsin = isin.isString();
            candidate.symbol = candidate.hasSymbol ? symbol.toString() : QString();
            candidate.name = candidate.hasName ? name.toString() : QString();
            candidate.isin = candidate.hasIsin ? isin.toString() : QString();
            // Folding is done once per instrument here, so that each later search folds only its
            // own text.
            candidate.foldedSymbol = kit::foldedString(candidate.symbol, true, true);
            candidate.foldedName = kit::foldedString(candidate.name, true, true);
            library.push_back(std::move(candidate));
        }
        library_ = std::move(library);
    }
    // What the fetch "name CONTAINS[cd] text OR symbol CONTAINS[cd] text OR symbol CONTAINS[cd]
    // squeezed OR isin = (each ISIN) OR symbol = mapped symbol" finds, in the same order.
    const QString foldedText = kit::foldedString(text, true, true);
    const QString foldedSqueezed = kit::foldedString(squeezed, true, true);
    std::vector<const Candidate *> found;
    // The library order is kept, and identifyInstrument depends on it: it takes the first exact
    // match, or else the last candidate.
    for (const Candidate &candidate : *library_) {
        const bool matches = (candidate.hasName && candidate.foldedName.contains(foldedText)) ||
            (candidate.hasSymbol &&
             (candidate.foldedSymbol.contains(foldedText) || candidate.foldedSymbol.contains(foldedSqueezed))) ||
            (candidate.hasIsin && isins.contains(candidate.isin)) ||
            (candidate.hasSymbol && !mappedSymbol.isEmpty() && candidate.symbol == mappedSymbol);
        if (matches)
            found.push_back(&candidate);
    }
    return found;
}

// Tries the remembered matches, then the remembered misses, and only then the library. The two
// results are written only on success and the error is set only on failure.
bool RVCSVInstrumentMatcher::identifyInstrument(const QString &field, Value *instrument, bool *guessed, RVError *error)
{
    const QString text = keyForText(field);
    // The line is a parameter so that the error records which of the exits below was taken, not
    // the place of this lambda.
    const auto notFound = [&text, error](int line) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVInvalidDataError, __FILE__, line,
                           kit::format(kit::localized("No instrument matching '%@' was found in your library."), text),
                           RVLocalizedDescriptionKey);
    };
    // An entry without an instrument counts as not found and ends the lookup without a search.
    if (const auto known = mapping_.find(text); known != mapping_.end()) {
        if (!known->second.instrument) {
            notFound(__LINE__);
            return false;
        }
        *instrument = Value(known->second.instrument);
        *guessed = known->second.guessed;
        return true;
    }
    if (misses_.count(text)) {
        notFound(__LINE__);
        return false;
    }

    // Separators in ticker symbols differ between sources, so "AB.C", "AB-C" and "AB C" are all
    // tried as "ABC" too.
    QString squeezed = text;
    squeezed.remove(QLatin1Char('-')).remove(QLatin1Char('.')).remove(QLatin1Char('_')).remove(QLatin1Char(' '));
    QStringList isins;
    // A CUSIP has 9 characters and becomes an ISIN by adding a country, so both countries are
    // tried and up to two ISINs result. A text of 12 characters has the length of an ISIN and is
    // taken as it is. The length is that of the text before separators are removed.
    if (text.size() == 9) {
        for (const QString &country : {QStringLiteral("US"), QStringLiteral("CA")}) {
            const QString isin = RVISINFromCUSIP(text, country);
            if (!isin.isEmpty())
                isins << isin;
        }
    } else if (text.size() == 12) {
        isins << text;
    }
    // A symbol learned for this text earlier widens the search and counts as an exact match below.
    const Value &mappedValue = symbolsByExternalSymbols_.value(Value(text));
    const QString mappedSymbol = mappedValue.isString() ? mappedValue.toString() : QString();

    const std::optional<std::vector<const Candidate *>> results =
        candidatesForText(text, squeezed, isins, mappedSymbol);
    if (!results || results->empty()) {
        // A library that could not be read is asked again at the next row.
        if (results)
            misses_.insert(text);
        notFound(__LINE__);
        return false;
    }

    // An instrument whose symbol, name or ISIN is the text identifies it; one that only contains the
    // text is a guess.
    kit::Ref<kit::ManagedObject> chosen;
    // All these comparisons weigh the same: the first instrument in library order that passes any
    // of them wins, even if a later one matches by symbol and this one only by name.
    for (const Candidate *candidate : *results) {
        const QString &symbol = candidate->symbol;
        const QString &name = candidate->name;
        const QString &isin = candidate->isin;
        if (symbol.compare(text, Qt::CaseInsensitive) == 0 || symbol.compare(squeezed, Qt::CaseInsensitive) == 0 ||
            (!mappedSymbol.isEmpty() && symbol.compare(mappedSymbol, Qt::CaseInsensitive) == 0) ||
            name.compare(text, Qt::CaseInsensitive) == 0 || (!isin.isEmpty() && isins.contains(isin))) {
            chosen = candidate->instrument;
            break;
        }
    }
    const bool isGuess = !chosen;
    // With "ACM" found only inside "ACME" and "ACMX", in that order, "ACMX" is taken and marked as
    // a guess.
    if (isGuess)
        chosen = results->back()->instrument;
    // The guess flag is stored too, so later rows with the same text report the same certainty.
    mapping_[text] = Match{chosen, isGuess};
    *instrument = Value(chosen);
    *guessed = isGuess;
    return true;
}

// Turns matches into the text-to-symbol form that identifyInstrument looks up. Guesses are left
// out, so that a wrong one does not become an exact match in a later import. A text equal to the
// symbol needs no entry, as it finds the instrument by itself.
kit::Dictionary RVCSVSymbolsByAddingMapping(const kit::Dictionary &symbolsByExternalSymbols,
                                            const RVCSVInstrumentMatcher::Map &mapping)
{
    kit::Dictionary result = symbolsByExternalSymbols;
    for (const auto &[text, match] : mapping) {
        if (!match.instrument || match.guessed)
            continue;
        const QString symbol = stringValue(match.instrument.get(), "symbol");
        if (!symbol.isEmpty() && symbol != text)
            result.insert(Value(text), Value(symbol));
    }
    return result;
}

namespace {

// The words must be those that keyForEntry uses, or a record would never equal a stored
// transaction. A record without a type falls under "other".
Value kindOfType(std::optional<RVTransactionType> type)
{
    if (type && RVTransactionTypes::isTrade(*type))
        return Value(QStringLiteral("trade"));
    if (type == RVTransactionType::Income)
        return Value(QStringLiteral("income"));
    if (type == RVTransactionType::Split)
        return Value(QStringLiteral("split"));
    return Value(QStringLiteral("other"));
}

Value optionalDecimal(const std::optional<Decimal> &value, bool absolute = false)
{
    // NaN is treated as missing, because it would not compare equal even to itself.
    if (!value || value->isNaN())
        return Value();
    return Value(absolute ? value->abs() : *value);
}

// Builds the tuple with a fixed place for each part; a part that does not apply to the kind is an
// empty value. Time is cut to the minute and the amount rounded to cents, so 12.341 at 09:30:20
// and 12.34 at 09:30:55 give the same parts.
Value key(Value kind, const Value &date, const Value &amount, Value quantity, Value instrument, Value numerator,
          Value denominator)
{
    const Value minute = date.isDate() ? Value(DateExtensions::dateOfBeginningOfMinute(date.toDate())) : Value();
    const Value cents =
        amount.isNumber() ? Value(amount.toDecimal().round(2, kit::Decimal::RoundingMode::Plain)) : Value();
    return Value(kit::Array{std::move(kind), minute, cents, std::move(quantity), std::move(instrument),
                            std::move(numerator), std::move(denominator)});
}

} // namespace

// Copies out everything a key needs, so that make can build keys later without going back to the
// transaction.
RVCSVExistingTransactions::Entry RVCSVExistingTransactions::entryForTransaction(const RVTransaction *transaction)
{
    Entry entry;
    entry.date = transaction->date();
    entry.amount = transaction->amount();
    if (const auto *trade = dynamic_cast<const RVTradeTransaction *>(transaction)) {
        entry.kind = Kind::Trade;
        entry.quantity = trade->quantity();
        entry.instrument = trade->instrument();
    } else if (const auto *income = dynamic_cast<const RVIncomeTransaction *>(transaction)) {
        entry.kind = Kind::Income;
        entry.instrument = income->instrument();
    } else if (const auto *split = dynamic_cast<const RVSplitTransaction *>(transaction)) {
        entry.kind = Kind::Split;
        entry.instrument = split->instrument();
        entry.numerator = split->numerator();
        entry.denominator = split->denominator();
    }
    return entry;
}

Value RVCSVExistingTransactions::keyForEntry(const Entry &entry)
{
    const Value date(entry.date);
    const Value amount = optionalDecimal(entry.amount);
    switch (entry.kind) {
    case Kind::Trade:
        // The quantity loses its sign, so 10 and -10 units count as the same trade. keyForRecord
        // has to do likewise.
        return key(Value(QStringLiteral("trade")), date, amount, optionalDecimal(entry.quantity, true),
                   Value(entry.instrument), Value(), Value());
    case Kind::Income:
        return key(Value(QStringLiteral("income")), date, amount, Value(), Value(entry.instrument), Value(), Value());
    case Kind::Split:
        return key(Value(QStringLiteral("split")), date, amount, Value(), Value(entry.instrument),
                   optionalDecimal(entry.numerator), optionalDecimal(entry.denominator));
    case Kind::Other:
        break;
    }
    return key(Value(QStringLiteral("other")), date, amount, Value(), Value(), Value(), Value());
}

Value RVCSVExistingTransactions::keyForTransaction(const RVTransaction *transaction)
{
    return keyForEntry(entryForTransaction(transaction));
}

// Must give the same tuple as keyForEntry for the same kind and values; a change to one needs the
// same change in the other.
Value RVCSVExistingTransactions::keyForRecord(const RVImportRecord &record)
{
    const Value kind = kindOfType(record.type);
    const Value date(record.date);
    const Value amount = optionalDecimal(record.amount);
    // An instrument that is still plain text or unset becomes an empty value, which does not equal
    // a transaction that has an instrument.
    const Value instrument = record.instrument.isObject() ? record.instrument : Value();
    const QString kindName = kind.toString();
    if (kindName == QLatin1String("trade"))
        return key(kind, date, amount, optionalDecimal(record.quantity, true), instrument, Value(), Value());
    if (kindName == QLatin1String("income"))
        return key(kind, date, amount, Value(), instrument, Value(), Value());
    if (kindName == QLatin1String("split"))
        return key(kind, date, amount, Value(), instrument, optionalDecimal(record.numerator),
                   optionalDecimal(record.denominator));
    return key(kind, date, amount, Value(), Value(), Value(), Value());
}

namespace {

// The word of a key's number as the tuple holds it (see optionalDecimal and key above): missing for no
// value and NaN; false when the value does not pack.
bool packedNumber(const std::optional<Decimal> &value, bool absolute, bool cents, std::uint64_t *word)
{
    if (!value || value->isNaN()) {
        *word = ~std::uint64_t(0);
        return true;
    }
    // Sign and rounding are settled before packing, since packed words are compared as they are.
    Decimal number = absolute ? value->abs() : *value;
    if (cents)
        number = number.round(2, kit::Decimal::RoundingMode::Plain);
    return number.pack(word);
}

double minuteOf(double time)
{
    return DateExtensions::dateOfBeginningOfMinute(kit::Date::fromTimeIntervalSinceReferenceDate(time))
        .timeIntervalSinceReferenceDate();
}

} // namespace

// Fills a small key of plain numbers that can be sorted and compared cheaply. The time is left
// unrounded; make and recordExists round it themselves. When the result is false the key may be
// half filled and must not be used.
bool RVCSVExistingTransactions::compactKey(Kind kind, const kit::Date &date, const std::optional<Decimal> &amount,
                                           const std::optional<Decimal> &quantity, const kit::Object *instrument,
                                           CompactKey *key)
{
    // The key has no place for numerator and denominator, so splits take the tuple key.
    if (kind == Kind::Split)
        return false;
    key->kind = kind;
    key->time = date.timeIntervalSinceReferenceDate();
    if (!packedNumber(amount, false, true, &key->cents))
        return false;
    key->quantity = CompactKey::kMissing;
    if (kind == Kind::Trade && !packedNumber(quantity, true, false, &key->quantity))
        return false;
    // Instruments are compared by address. The kind Other ignores the instrument, as the tuple key
    // does.
    key->instrument = kind == Kind::Other ? 0 : reinterpret_cast<std::uintptr_t>(instrument);
    return true;
}

void RVCSVExistingTransactions::read(const RVAbstractPortfolio *portfolio)
{
    KIT_ASSERT_MAIN_THREAD();
    // The same lock is held by make, so keys are not rebuilt while they are being replaced.
    const std::lock_guard<std::mutex> lock(making_);
    entryCount_ = 0;
    instruments_.clear();
    compactKeys_.clear();
    otherEntries_.clear();
    otherKeys_.clear();
    made_ = false;
    // Without a portfolio the count stays 0, and recordExists answers false at once.
    if (!portfolio)
        return;
    const auto &transactions = portfolio->transactions();
    compactKeys_.reserve(transactions.size());
    std::unordered_set<const kit::Object *> held;
    for (const RVTransaction *transaction : transactions) {
        Entry entry = entryForTransaction(transaction);
        CompactKey key;
        if (!compactKey(entry.kind, entry.date, entry.amount, entry.quantity, entry.instrument.get(), &key)) {
            otherEntries_.push_back(std::move(entry));
            continue;
        }
        compactKeys_.push_back(key);
        // Keys hold only an address, so one reference to each instrument is kept here; if the
        // object went away, another could take its address and match by mistake. The key is stored
        // first because the reference is moved out of the entry.
        if (key.instrument != 0 && held.insert(entry.instrument.get()).second)
            instruments_.push_back(std::move(entry.instrument));
    }
    entryCount_ = transactions.size();
}

// Does both steps at once, whereas readPortfolio leaves the second to the first call that needs
// the keys.
void RVCSVExistingTransactions::setUpWithPortfolio(const RVAbstractPortfolio *portfolio)
{
    read(portfolio);
    make();
}

std::shared_ptr<RVCSVExistingTransactions> RVCSVExistingTransactions::readPortfolio(
    const RVAbstractPortfolio *portfolio)
{
    auto existing = std::make_shared<RVCSVExistingTransactions>();
    existing->read(portfolio);
    return existing;
}

// Runs its work once after each read: a second caller waits for the lock, sees made_ and returns.
void RVCSVExistingTransactions::make() const
{
    const std::lock_guard<std::mutex> lock(making_);
    if (made_)
        return;
    // A date whose minute is not a number equals no other date: its key is never found.
    for (CompactKey &key : compactKeys_)
        key.time = minuteOf(key.time);
    // NaN has to go before sorting, because it breaks the ordering that sort and the binary search
    // rely on. Sorting in turn brings equal keys together, which unique needs.
    std::erase_if(compactKeys_, [](const CompactKey &key) { return std::isnan(key.time); });
    std::sort(compactKeys_.begin(), compactKeys_.end());
    compactKeys_.erase(std::unique(compactKeys_.begin(), compactKeys_.end()), compactKeys_.end());
    compactKeys_.shrink_to_fit();
    for (const Entry &entry : otherEntries_)
        otherKeys_.insert(keyForEntry(entry));
    // Swapping with an empty vector releases the memory, which clear would keep.
    std::vector<Entry>().swap(otherEntries_);
    made_ = true;
}

// Counts distinct keys, not transactions: two equal purchases within one minute count once.
std::size_t RVCSVExistingTransactions::count() const
{
    make();
    return compactKeys_.size() + otherKeys_.size();
}

bool RVCSVExistingTransactions::recordExists(const RVImportRecord &record) const
{
    if (entryCount_ == 0)
        return false;
    // The keys are searched without the lock, so read must not run at the same time.
    make();
    Kind kind = Kind::Other;
    if (RVTransactionTypes::isTrade(record.type))
        kind = Kind::Trade;
    else if (record.type == RVTransactionType::Income)
        kind = Kind::Income;
    else if (record.type == RVTransactionType::Split)
        kind = Kind::Split;
    CompactKey key;
    // Transactions went through this same function in read, so a record that does not fit the
    // compact key can only be found among the tuple keys, and one that fits only among the compact
    // ones.
    if (!compactKey(kind, record.date, record.amount, record.quantity,
                    record.instrument.isObject() ? record.instrument.toObject() : nullptr, &key))
        return !otherKeys_.isEmpty() && otherKeys_.contains(keyForRecord(record));
    // The stored times were cut to the minute by make, so the record's time needs the same cut
    // before the search.
    key.time = minuteOf(key.time);
    return !std::isnan(key.time) && std::binary_search(compactKeys_.begin(), compactKeys_.end(), key);
}
