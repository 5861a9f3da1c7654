#pragma once

// The instrument a CSV row's instrument text stands for, remembered per text for one import, and the
// keys that tell whether a converted record is a transaction the target portfolio holds already.

#include "RVCSVRowConverter.h"

#include "kit/ManagedObject.h"
#include "kit/ManagedObjectContext.h"
#include "kit/Value.h"

#include <QString>

#include <map>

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

    bool identifyInstrument(const QString &field, kit::Value *instrument, bool *guessed, QString *message) override;

    const Map &symbolMapping() const { return mapping_; }
    // Replaces the matches (the symbol-mapping sheet's answer).
    void setSymbolMapping(Map mapping) { mapping_ = std::move(mapping); }
    void clear() { mapping_.clear(); }

    static QString keyForText(const QString &text) { return text.trimmed().toUpper(); }

private:
    kit::ManagedObjectContext *context_;
    kit::Dictionary symbolsByExternalSymbols_;
    Map mapping_;
};

// The "SymbolsByExternalSymbols" default with the confirmed matches added: text → symbol for every
// match to an instrument whose symbol differs from the text. Guesses and "no instrument" are left out.
kit::Dictionary RVCSVSymbolsByAddingMapping(const kit::Dictionary &symbolsByExternalSymbols,
                                           const RVCSVInstrumentMatcher::Map &mapping);

// The transactions of a portfolio as duplicate keys. A key is an ordered tuple with a slot for every
// value, empty where a value is missing: the kind (trade, income, split, other), the date cut to its
// minute, the amount rounded to cents, and for trades the absolute quantity and the instrument, for
// incomes the instrument, for splits the instrument, numerator and denominator.
class RVCSVExistingTransactions : public RVCSVDuplicateDetector
{
public:
    void setUpWithPortfolio(const RVAbstractPortfolio *portfolio);
    bool recordExists(const kit::Dictionary &record) const override;
    bool isEmpty() const override { return keys_.isEmpty(); }
    std::size_t count() const { return keys_.size(); }

    static kit::Value keyForTransaction(const RVTransaction *transaction);
    static kit::Value keyForRecord(const kit::Dictionary &record);

private:
    kit::Set keys_;
};
