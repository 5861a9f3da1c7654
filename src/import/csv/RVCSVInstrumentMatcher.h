#pragma once

// The instrument a CSV row's instrument text stands for, remembered per text for one import, and the
// keys that tell whether a converted record is a transaction the target portfolio holds already.
//
// The library's names, symbols and ISINs are read and folded once; a text is matched against them
// once, and a text that matched nothing is remembered too, until the library's instruments change
// (libraryDidChange) or the instrument column is chosen again (clear).

#include "RVCSVRowConverter.h"

#include "kit/ManagedObject.h"
#include "kit/ManagedObjectContext.h"
#include "kit/Value.h"

#include <QString>

#include <cstdint>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

class RVAbstractPortfolio;
class RVTransaction;

class RVCSVInstrumentMatcher : public RVCSVInstrumentIdentifier
{
public:
    struct Match
    {
        // Null: the user chose no instrument for the text.
        kit::Ref<kit::ManagedObject> instrument;
        // Chosen because nothing else came closer, not because a symbol or name equals the text;
        // offered as a guess until the user confirms it.
        bool guessed = false;
    };
    // Trimmed, upper-case text → match.
    using Map = std::map<QString, Match>;

    // `symbolsByExternalSymbols` is the "SymbolsByExternalSymbols" default: text → library symbol.
    RVCSVInstrumentMatcher(kit::ManagedObjectContext *context, kit::Dictionary symbolsByExternalSymbols);

    bool identifyInstrument(const QString &field, kit::Value *instrument, bool *guessed, RVError *error) override;

    const Map &symbolMapping() const { return mapping_; }
    // Replaces the matches (the symbol-mapping sheet's answer).
    void setSymbolMapping(Map mapping) { mapping_ = std::move(mapping); }
    void clear();
    // The library's instruments may have changed: texts that matched nothing are matched again, and
    // the names are read again at the next text not matched yet.
    void libraryDidChange();

    static QString keyForText(const QString &text) { return text.trimmed().toUpper(); }

private:
    // One instrument of the library as the matching reads it, in the order the library lists them.
    struct Candidate
    {
        kit::Ref<kit::ManagedObject> instrument;
        QString symbol, name, isin;
        bool hasSymbol = false, hasName = false, hasIsin = false;
        // Without case and diacritics.
        QString foldedSymbol, foldedName;
    };
    // The candidates matching the text as a symbol, name or ISIN (see the .cpp), in library order;
    // nothing when the library cannot be read.
    std::optional<std::vector<const Candidate *>> candidatesForText(const QString &text, const QString &squeezed,
                                                                    const QStringList &isins,
                                                                    const QString &mappedSymbol);

    kit::ManagedObjectContext *context_;
    kit::Dictionary symbolsByExternalSymbols_;
    Map mapping_;
    std::optional<std::vector<Candidate>> library_;
    std::unordered_set<QString> misses_;
};

// The "SymbolsByExternalSymbols" default with the confirmed matches added: text → symbol for every
// match to an instrument whose symbol differs from the text. Guesses and "no instrument" are left out.
kit::Dictionary RVCSVSymbolsByAddingMapping(const kit::Dictionary &symbolsByExternalSymbols,
                                            const RVCSVInstrumentMatcher::Map &mapping);

// The transactions of a portfolio as duplicate keys. A key is an ordered tuple with a slot for every
// value, empty where a value is missing: the kind (trade, income, split, other), the date cut to its
// minute, the amount rounded to cents, and for trades the absolute quantity and the instrument, for
// incomes the instrument, for splits the instrument, numerator and denominator.
//
// Held as a sorted list of compact keys (40 bytes each): every transaction but splits and the rare
// one with a number too long for a word (kit::Decimal::pack), which are kept as kit::Value tuples.
// A key is in one list or the other by its values alone, so that a record is looked up in the list
// its own values choose.
class RVCSVExistingTransactions : public RVCSVDuplicateDetector
{
public:
    RVCSVExistingTransactions() = default;
    RVCSVExistingTransactions(const RVCSVExistingTransactions &) = delete;
    RVCSVExistingTransactions &operator=(const RVCSVExistingTransactions &) = delete;

    // Reads the portfolio's transactions and makes their keys at once.
    void setUpWithPortfolio(const RVAbstractPortfolio *portfolio);
    // The portfolio's transactions read as plain values (main thread, where the model lives); their
    // keys are made once, by the first that asks (the conversion beside the window), so that a panel
    // opened on a large portfolio does not wait for them. Let go on the main thread: the values hold
    // the instruments.
    static std::shared_ptr<RVCSVExistingTransactions> readPortfolio(const RVAbstractPortfolio *portfolio);

    // Any thread, once read.
    bool recordExists(const RVImportRecord &record) const override;
    bool isEmpty() const override { return entryCount_ == 0; }
    // The distinct keys.
    std::size_t count() const;

    static kit::Value keyForTransaction(const RVTransaction *transaction);
    static kit::Value keyForRecord(const RVImportRecord &record);

private:
    enum class Kind : unsigned char { Trade, Income, Split, Other };
    // What a transaction's key is made of, copied out of the model.
    struct Entry
    {
        Kind kind = Kind::Other;
        kit::Date date;
        std::optional<kit::Decimal> amount, quantity, numerator, denominator;
        kit::Ref<kit::Object> instrument;
    };
    // A key of any kind but a split: the numbers packed in a word each (kMissing where a value is
    // missing), the instrument by its address (instruments_ holds it).
    struct CompactKey
    {
        // The date while the keys are not made yet, then its minute (seconds since the reference date).
        double time = 0;
        std::uint64_t cents = kMissing, quantity = kMissing;
        std::uintptr_t instrument = 0;
        Kind kind = Kind::Other;

        // A packed number's top bit is always clear.
        static constexpr std::uint64_t kMissing = ~std::uint64_t(0);
        friend bool operator<(const CompactKey &a, const CompactKey &b) noexcept
        {
            if (a.kind != b.kind)
                return a.kind < b.kind;
            if (a.time != b.time)
                return a.time < b.time;
            if (a.cents != b.cents)
                return a.cents < b.cents;
            if (a.quantity != b.quantity)
                return a.quantity < b.quantity;
            return a.instrument < b.instrument;
        }
        friend bool operator==(const CompactKey &, const CompactKey &) noexcept = default;
    };
    static Entry entryForTransaction(const RVTransaction *transaction);
    static kit::Value keyForEntry(const Entry &entry);
    // False for a split or a number that does not pack; `time` is the date, not cut.
    static bool compactKey(Kind kind, const kit::Date &date, const std::optional<kit::Decimal> &amount,
                           const std::optional<kit::Decimal> &quantity, const kit::Object *instrument, CompactKey *key);
    void read(const RVAbstractPortfolio *portfolio);
    void make() const;

    std::size_t entryCount_ = 0;
    // The instruments the compact keys name, each once.
    std::vector<kit::Ref<kit::Object>> instruments_;
    mutable std::mutex making_;
    mutable bool made_ = false;
    // Sorted, each once, when made.
    mutable std::vector<CompactKey> compactKeys_;
    // The splits and numbers too long for a word; let go once their keys are made (the keys hold the
    // instruments too).
    mutable std::vector<Entry> otherEntries_;
    mutable kit::Set otherKeys_;
};
