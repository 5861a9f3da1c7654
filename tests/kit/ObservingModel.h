#pragma once

// A small object graph for the registry, key-value coding and observing tests: quotes, instruments,
// transactions, portfolios and positions, registered as a model class would be.

#include "kit/Class.h"
#include "kit/IndexSet.h"
#include "kit/KeyValueObserving.h"

#include <optional>

namespace kvotest {

class Quote : public kit::Object
{
    KIT_OBJECT(Quote)
public:
    std::optional<kit::Decimal> price() const { return price_; }
    void setPrice(std::optional<kit::Decimal> p) { price_ = p; }
    std::optional<kit::Decimal> close() const { return close_; }
    void setClose(std::optional<kit::Decimal> c) { close_ = c; }
    // Announces itself: also announces "price" while there is no price of its own.
    std::optional<kit::Decimal> bid() const { return bid_; }
    void setBid(std::optional<kit::Decimal> b);
    std::optional<kit::Decimal> change() const;
    std::optional<kit::Decimal> changePercent() const;

private:
    std::optional<kit::Decimal> price_, close_, bid_;
};

class Instrument : public kit::Object
{
    KIT_OBJECT(Instrument)
public:
    QString name;
    QString symbol;
    kit::Ref<Quote> currentQuote() const { return quote_; }
    void setCurrentQuote(kit::Ref<Quote> q) { quote_ = std::move(q); }
    // An ordered to-many property; the mutators announce their changes.
    const kit::Array &historicalQuotes() const { return history_; }
    void insertHistoricalQuote(const kit::Value &q, std::size_t at);
    void removeHistoricalQuoteAt(std::size_t at);
    void replaceHistoricalQuoteAt(std::size_t at, const kit::Value &q);
    int timesAsked = 0;
    kit::Decimal valueOf(const kit::Decimal &quantity, const kit::Decimal &factor) const;
    static kit::Ref<Instrument> instrumentWithName(const QString &name);

private:
    kit::Ref<Quote> quote_;
    kit::Array history_;
};

class Transaction : public kit::Object
{
    KIT_OBJECT(Transaction)
public:
    kit::Ref<Instrument> instrument;
    kit::Decimal quantity;
    kit::Decimal costPerShare;
    std::optional<kit::Decimal> stopLossPrice;
    kit::Decimal amount() const { return quantity * costPerShare; }
    bool stopLossTriggered() const;
};

class Portfolio : public kit::Object
{
    KIT_OBJECT(Portfolio)
public:
    QString name;
    // Unordered to-many: the mutators announce set mutations.
    const kit::Set &transactions() const { return transactions_; }
    void addTransaction(const kit::Ref<Transaction> &t);
    void removeTransaction(const kit::Ref<Transaction> &t);
    void setTransactions(const kit::Set &s);
    // Announced by its setter; key-value coding does not announce it again.
    kit::Decimal cash() const { return cash_; }
    void setCash(const kit::Decimal &c);
    // Not announced at all when set through key-value coding (the class switched it off).
    int silent = 0;
    int flag = 0;
    kit::Ref<Instrument> favourite;

private:
    kit::Set transactions_;
    kit::Decimal cash_;
};

// A position answers its instrument's keys as its own.
class Position : public kit::Object
{
    KIT_OBJECT(Position)
public:
    kit::Ref<Instrument> instrument;
    std::optional<kit::Decimal> value;
    std::optional<kit::Decimal> gain() const { return value; }
};

// A subclass that adds keys and dependencies and overrides a property.
class Stock : public Instrument
{
    KIT_OBJECT(Stock)
public:
    QString exchange;
    QString displayName() const { return name + QStringLiteral(" (") + exchange + QLatin1Char(')'); }
};

// Two keys declared as depending on each other (a mistake a class can make).
class Cyclic : public kit::Object
{
    KIT_OBJECT(Cyclic)
public:
    int a = 0;
    int b = 0;
};

// Counts the changes an observation delivers.
struct Recorder
{
    std::vector<kit::Change> changes;
    kit::ObservationCallback callback()
    {
        return [this](const kit::Change &c) { changes.push_back(c); };
    }
    std::size_t count() const { return changes.size(); }
    const kit::Change &last() const { return changes.back(); }
};

} // namespace kvotest
