// The lot replay of a portfolio against a replay from scratch. Seeded random edit sequences over a
// few instruments (openings, closings by every cost-basis method, splits, returns of capital,
// expenses, adjustments, income; inserts, deletes, re-dates, changes of quantity, price,
// commission and method; undo and redo) are checked after every step: every transaction's lots
// after, the lots it made and the lots it closed, each closing's status, and the portfolio's
// realized lots and gain must equal what the chain functions give when the transactions are
// replayed from the first one, by date then id, on lots of their own. A failing sequence is cut
// down to a shortest one that still fails and printed in the step language of the table of edits
// below, so that it can be pasted there as a case.

#include "ModelFixture.h"

#include "model/RVPortfolioBar.h"
#include "model/RVPosition.h"
#include "model/RVQuoteClient.h"
#include "quotedata/RVHistoricalQuote.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>

using kit::Decimal;
using kit::Ref;
using modeltest::day;
using modeltest::dec;
using modeltest::describe;
using RVLotChain::LotSet;

namespace {

// ---- Steps ----
//
// One step a line, separated by ";". A transaction is named by the step that made it ("#3": the
// transaction step 3 made); a step whose transaction is gone (deleted, or undone) does nothing.
//   buy|tin|rein I DAY QTY PRICE [cC]            an opening (tin: transfer in; rein: reinvestment);
//                                                 QTY < 0 is a short sale (a short transfer in)
//   sell|tout I DAY QTY PRICE [cC] METHOD [#k:Q...] a closing (tout: transfer out); QTY > 0 covers
//   split I DAY NUMERATOR DENOMINATOR
//   roc|expense I DAY AMOUNT                     a return of capital (AMOUNT > 0) or an expense
//   adjust I DAY ADJUSTMENT                      a cost-basis adjustment that moves no cash
//   income I DAY AMOUNT
//   delete #k | redate #k DAY | quantity #k SHARES (the sign stays) | price #k PRICE
//   commission #k C|none | method #k METHOD [#k:Q...]
//   deleteall I                                  every transaction of the instrument, at once
//   deletefrom I DAY                             every other transaction of the instrument from DAY
//                                                on (the first, the third, ...), at once
//   clear                                        every transaction of the portfolio, at once
//   undo | redo
// I is the instrument: A, B, C or D. DAY counts days from 1 January 2024. Each step that changes
// the portfolio is one undo group and replays as the model's callers do: an insert or an edit from
// the transaction's date (the earlier of the old and the new one after a re-date), a delete from the
// far past. "deleteall", "deletefrom" and "clear" delete as the Transactions tab deletes a selection:
// newest first, all at once in the edit scope (RVTransactionEditScope::deleteTransactions), which
// alone replays (from the earliest date deleted: the later transactions kept are replayed).

enum class Kind {
    Buy,
    TransferIn,
    Reinvestment,
    Sell,
    TransferOut,
    Split,
    ReturnOfCapital,
    Expense,
    Adjustment,
    Income,
    Delete,
    Redate,
    Quantity,
    Price,
    Commission,
    Method,
    DeleteAll,
    Clear,
    DeleteFrom,
    Undo,
    Redo
};

const std::map<Kind, QString> &kindNames()
{
    static const std::map<Kind, QString> names{
        {Kind::Buy, "buy"},
        {Kind::TransferIn, "tin"},
        {Kind::Reinvestment, "rein"},
        {Kind::Sell, "sell"},
        {Kind::TransferOut, "tout"},
        {Kind::Split, "split"},
        {Kind::ReturnOfCapital, "roc"},
        {Kind::Expense, "expense"},
        {Kind::Adjustment, "adjust"},
        {Kind::Income, "income"},
        {Kind::Delete, "delete"},
        {Kind::Redate, "redate"},
        {Kind::Quantity, "quantity"},
        {Kind::Price, "price"},
        {Kind::Commission, "commission"},
        {Kind::Method, "method"},
        {Kind::DeleteAll, "deleteall"},
        {Kind::Clear, "clear"},
        {Kind::DeleteFrom, "deletefrom"},
        {Kind::Undo, "undo"},
        {Kind::Redo, "redo"},
    };
    return names;
}

struct Specifier
{
    int target = -1; // the step that made the opening
    Decimal quantity;
};

struct Step
{
    int uid = 0; // stays with the step when a sequence is cut down
    Kind kind = Kind::Undo;
    int instrument = 0;
    int day = 0;
    Decimal quantity, price, amount, denominator; // a split's numerator is `amount`
    std::optional<Decimal> commission;
    int method = RVLotChain::FIFO;
    int target = -1;
    std::vector<Specifier> specifiers;
};

using Sequence = std::vector<Step>;

bool makesTransaction(Kind kind) { return kind <= Kind::Income; }

bool isClosingKind(Kind kind) { return kind == Kind::Sell || kind == Kind::TransferOut; }

int methodCode(const QString &name)
{
    for (int m = RVLotChain::FIFO; m <= RVLotChain::ID; ++m)
        if (RVLotChain::costBasisMethodName(m) == name)
            return m;
    return -1;
}

QString toText(const Sequence &steps)
{
    std::map<int, int> position;
    for (std::size_t i = 0; i < steps.size(); ++i)
        position[steps[i].uid] = int(i);
    const auto ref = [&](int uid) {
        auto it = position.find(uid);
        return it == position.end() ? QStringLiteral("#?") : QStringLiteral("#%1").arg(it->second);
    };
    const auto specifiers = [&](const Step &s) {
        QString text;
        for (const Specifier &specifier : s.specifiers)
            text += u' ' + ref(specifier.target) + u':' + specifier.quantity.toString();
        return text;
    };
    const auto commission = [](const Step &s) {
        return s.commission ? QStringLiteral(" c") + s.commission->toString() : QString();
    };
    QStringList lines;
    for (const Step &s : steps) {
        QString line = kindNames().at(s.kind);
        const QString instrument = QString(QChar(u'A' + s.instrument));
        switch (s.kind) {
        case Kind::Buy:
        case Kind::TransferIn:
        case Kind::Reinvestment:
            line += QStringLiteral(" %1 %2 %3 %4")
                        .arg(instrument)
                        .arg(s.day)
                        .arg(s.quantity.toString(), s.price.toString());
            line += commission(s);
            break;
        case Kind::Sell:
        case Kind::TransferOut:
            line += QStringLiteral(" %1 %2 %3 %4")
                        .arg(instrument)
                        .arg(s.day)
                        .arg(s.quantity.toString(), s.price.toString());
            line += commission(s) + u' ' + RVLotChain::costBasisMethodName(s.method) + specifiers(s);
            break;
        case Kind::Split:
            line += QStringLiteral(" %1 %2 %3 %4")
                        .arg(instrument)
                        .arg(s.day)
                        .arg(s.amount.toString(), s.denominator.toString());
            break;
        case Kind::ReturnOfCapital:
        case Kind::Expense:
        case Kind::Adjustment:
        case Kind::Income:
            line += QStringLiteral(" %1 %2 %3").arg(instrument).arg(s.day).arg(s.amount.toString());
            break;
        case Kind::Delete:
            line += u' ' + ref(s.target);
            break;
        case Kind::Redate:
            line += u' ' + ref(s.target) + u' ' + QString::number(s.day);
            break;
        case Kind::Quantity:
            line += u' ' + ref(s.target) + u' ' + s.quantity.toString();
            break;
        case Kind::Price:
            line += u' ' + ref(s.target) + u' ' + s.price.toString();
            break;
        case Kind::Commission:
            line += u' ' + ref(s.target) + u' ' + (s.commission ? s.commission->toString() : QStringLiteral("none"));
            break;
        case Kind::Method:
            line += u' ' + ref(s.target) + u' ' + RVLotChain::costBasisMethodName(s.method) + specifiers(s);
            break;
        case Kind::DeleteAll:
            line += u' ' + instrument;
            break;
        case Kind::DeleteFrom:
            line += u' ' + instrument + u' ' + QString::number(s.day);
            break;
        case Kind::Clear:
        case Kind::Undo:
        case Kind::Redo:
            break;
        }
        lines << line;
    }
    return lines.join(QStringLiteral("; "));
}

// The step language read back (for the table of cases); a step it cannot read fails the test.
Sequence fromText(const char *text)
{
    Sequence steps;
    const QStringList lines = QString::fromUtf8(text).split(u';', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        QStringList w = line.split(u' ', Qt::SkipEmptyParts);
        Step s;
        s.uid = int(steps.size());
        bool known = false;
        for (const auto &[kind, name] : kindNames())
            if (name == w.value(0)) {
                s.kind = kind;
                known = true;
            }
        EXPECT_TRUE(known) << line.toStdString();
        const auto ref = [](const QString &word) { return word == u"#?" ? -1 : word.mid(1).toInt(); };
        const auto readSpecifiers = [&](int from) {
            for (int i = from; i < w.size(); ++i) {
                const QStringList parts = w.at(i).split(u':');
                s.specifiers.push_back({ref(parts.at(0)), Decimal(parts.value(1))});
            }
        };
        if (makesTransaction(s.kind)) {
            s.instrument = w.value(1).isEmpty() ? 0 : w.value(1).at(0).unicode() - u'A';
            s.day = w.value(2).toInt();
        }
        switch (s.kind) {
        case Kind::Buy:
        case Kind::TransferIn:
        case Kind::Reinvestment:
        case Kind::Sell:
        case Kind::TransferOut: {
            s.quantity = Decimal(w.value(3));
            s.price = Decimal(w.value(4));
            int next = 5;
            if (w.value(next).startsWith(u'c'))
                s.commission = Decimal(w.value(next++).mid(1));
            if (isClosingKind(s.kind)) {
                s.method = methodCode(w.value(next++));
                readSpecifiers(next);
            }
            break;
        }
        case Kind::Split:
            s.amount = Decimal(w.value(3));
            s.denominator = Decimal(w.value(4));
            break;
        case Kind::ReturnOfCapital:
        case Kind::Expense:
        case Kind::Adjustment:
        case Kind::Income:
            s.amount = Decimal(w.value(3));
            break;
        case Kind::Delete:
            s.target = ref(w.value(1));
            break;
        case Kind::Redate:
            s.target = ref(w.value(1));
            s.day = w.value(2).toInt();
            break;
        case Kind::Quantity:
            s.target = ref(w.value(1));
            s.quantity = Decimal(w.value(2));
            break;
        case Kind::Price:
            s.target = ref(w.value(1));
            s.price = Decimal(w.value(2));
            break;
        case Kind::Commission:
            s.target = ref(w.value(1));
            if (w.value(2) != u"none")
                s.commission = Decimal(w.value(2));
            break;
        case Kind::Method:
            s.target = ref(w.value(1));
            s.method = methodCode(w.value(2));
            readSpecifiers(3);
            break;
        case Kind::DeleteAll:
            s.instrument = w.value(1).isEmpty() ? 0 : w.value(1).at(0).unicode() - u'A';
            break;
        case Kind::DeleteFrom:
            s.instrument = w.value(1).isEmpty() ? 0 : w.value(1).at(0).unicode() - u'A';
            s.day = w.value(2).toInt();
            break;
        case Kind::Clear:
        case Kind::Undo:
        case Kind::Redo:
            break;
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

// ---- Random sequences ----

class Generator
{
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) { }

    Sequence sequence(int length)
    {
        Sequence steps;
        instruments_ = 2 + int(below(3));
        for (int i = 0; i < length; ++i)
            steps.push_back(step(i, steps));
        return steps;
    }

private:
    std::uint64_t below(std::uint64_t n) { return rng_() % n; }
    bool chance(int percent) { return int(below(100)) < percent; }

    Decimal shares()
    {
        static const int common[] = {10, 20, 25, 40, 50, 60, 75, 100, 120, 150, 200};
        if (chance(15))
            return Decimal(int(1 + below(199)));
        return Decimal(common[below(std::size(common))]);
    }
    // Closings mostly take part of what is open, so that most of them realize something.
    Decimal closingShares()
    {
        static const int common[] = {10, 20, 25, 30, 40, 50, 60, 100};
        if (chance(20))
            return shares();
        return Decimal(common[below(std::size(common))]);
    }
    Decimal price() { return Decimal(int(20 + below(100))) / Decimal(4); } // 5 to 29.75, in quarters
    std::optional<Decimal> commission()
    {
        if (chance(50))
            return std::nullopt;
        return chance(20) ? Decimal("2.5") : Decimal(int(below(11)));
    }

    // A random earlier step that made a transaction (of the instrument, when one is given), or -1.
    int earlierTransaction(const Sequence &steps, int instrument = -1, bool openingsOnly = false,
                           bool tradesOnly = false, bool closingsOnly = false)
    {
        std::vector<int> uids;
        for (const Step &s : steps) {
            if (!makesTransaction(s.kind) || (instrument >= 0 && s.instrument != instrument))
                continue;
            const bool opening = s.kind <= Kind::Reinvestment;
            if (openingsOnly && !opening)
                continue;
            if (tradesOnly && !opening && !isClosingKind(s.kind))
                continue;
            if (closingsOnly && !isClosingKind(s.kind))
                continue;
            uids.push_back(s.uid);
        }
        if (uids.empty())
            return -1;
        // Mostly the recent ones: they are the likeliest to still be there.
        if (chance(50) && uids.size() > 3)
            return uids[uids.size() - 1 - below(3)];
        return uids[below(uids.size())];
    }

    std::vector<Specifier> specifiers(const Sequence &steps, int instrument)
    {
        std::vector<Specifier> result;
        const int count = int(below(4));
        for (int i = 0; i < count; ++i) {
            const int target = earlierTransaction(steps, instrument, true);
            if (target < 0)
                break;
            const auto named = std::find_if(steps.begin(), steps.end(), [&](const Step &s) { return s.uid == target; });
            if (std::any_of(result.begin(), result.end(), [&](const Specifier &s) { return s.target == target; }))
                continue;
            Decimal q = chance(70) ? Decimal(int(1 + below(named->quantity.abs().toInt64()))) : shares();
            if (named->quantity.sign() < 0)
                q = -q;
            if (chance(5))
                q = -q; // the wrong sign: refused, first in, first out
            result.push_back({target, q});
        }
        return result;
    }

    Step step(int index, const Sequence &steps)
    {
        Step s;
        s.uid = index;
        s.instrument = int(below(std::uint64_t(instruments_)));
        s.day = int(below(30));
        const int roll = int(below(100));
        // Openings 27, closings 18, other instrument transactions 12, edits 30, undo 7, redo 6;
        // right after an undo, mostly another undo or a redo.
        const bool afterUndo = !steps.empty() && steps.back().kind == Kind::Undo;
        if (afterUndo && chance(60)) {
            s.kind = chance(60) ? Kind::Redo : Kind::Undo;
            return s;
        }
        if (roll < 18) {
            s.kind = Kind::Buy;
            s.quantity = shares();
        } else if (roll < 22) {
            s.kind = Kind::Buy;
            s.quantity = -shares(); // a short sale
        } else if (roll < 25) {
            s.kind = Kind::TransferIn;
            s.quantity = chance(75) ? shares() : -shares();
        } else if (roll < 27) {
            s.kind = Kind::Reinvestment;
            s.quantity = Decimal(int(1 + below(10)));
        } else if (roll < 38) {
            s.kind = Kind::Sell;
            s.quantity = -closingShares();
        } else if (roll < 42) {
            s.kind = Kind::Sell;
            s.quantity = closingShares(); // a cover
        } else if (roll < 45) {
            s.kind = Kind::TransferOut;
            s.quantity = chance(75) ? -closingShares() : closingShares();
        } else if (roll < 48) {
            s.kind = Kind::Split;
            static const int parts[] = {1, 2, 3, 4, 10};
            s.amount = Decimal(parts[below(5)]);
            s.denominator = Decimal(parts[below(5)]);
            if (chance(10))
                (chance(50) ? s.amount : s.denominator) = chance(50) ? Decimal() : Decimal(-2); // refused
        } else if (roll < 50) {
            s.kind = Kind::ReturnOfCapital;
            s.amount = Decimal(int(1 + below(300)));
        } else if (roll < 52) {
            s.kind = Kind::Expense;
            s.amount = -Decimal(int(1 + below(100)));
        } else if (roll < 54) {
            s.kind = Kind::Adjustment;
            s.amount = Decimal(int(below(400)) - 100);
        } else if (roll < 57) {
            s.kind = Kind::Income;
            s.amount = Decimal(int(1 + below(50)));
        } else if (roll < 60) {
            s.kind = Kind::Delete;
            s.target = earlierTransaction(steps);
        } else if (roll < 61) {
            s.kind = Kind::DeleteAll;
        } else if (roll < 62) {
            s.kind = Kind::Clear;
        } else if (roll < 63) {
            s.kind = Kind::DeleteFrom;
        } else if (roll < 69) {
            s.kind = Kind::Redate;
            s.target = earlierTransaction(steps);
        } else if (roll < 75) {
            s.kind = Kind::Quantity;
            s.target = earlierTransaction(steps, -1, false, true);
            s.quantity = shares();
        } else if (roll < 79) {
            s.kind = Kind::Price;
            s.target = earlierTransaction(steps, -1, false, true);
            s.price = price();
        } else if (roll < 82) {
            s.kind = Kind::Commission;
            s.target = earlierTransaction(steps, -1, false, true);
            s.commission = commission();
        } else if (roll < 87) {
            s.kind = Kind::Method;
            s.target = earlierTransaction(steps, -1, false, false, true);
        } else if (roll < 94) {
            s.kind = Kind::Undo;
        } else {
            s.kind = Kind::Redo;
        }
        // Closings mostly after the openings, so that most find lots to close.
        if (s.kind <= Kind::Reinvestment)
            s.day = int(below(25));
        else if (isClosingKind(s.kind))
            s.day = 5 + int(below(25));
        if (s.kind <= Kind::TransferOut) {
            s.price = price();
            s.commission = commission();
        }
        if (isClosingKind(s.kind) || s.kind == Kind::Method) {
            s.method = int(below(6));
            int instrument = s.instrument;
            if (s.kind == Kind::Method) {
                const auto target =
                    std::find_if(steps.begin(), steps.end(), [&](const Step &t) { return t.uid == s.target; });
                instrument = target == steps.end() ? -1 : target->instrument;
            }
            if (s.method == RVLotChain::ID && instrument >= 0)
                s.specifiers = specifiers(steps, instrument);
        }
        return s;
    }

    std::mt19937_64 rng_;
    int instruments_ = 2;
};

// ---- Running and checking ----

// What a lot is, as a replay from scratch must make it again: its numbers and the transactions it
// refers to (by number, since the replay from scratch has lots of its own).
struct LotView
{
    qint32 opening = 0, introducing = 0, closing = 0;
    Decimal quantity, splitRatio, costPerShare, pricePerShare, commissionPerShare, closingCostPerShare;
    kit::Date date;
    QString currency;

    explicit LotView(const RVLot &lot)
        : opening(lot.openingTransactionID()), introducing(lot.introducingTransactionID()), quantity(lot.quantity()),
          splitRatio(lot.splitRatio()), costPerShare(lot.costPerShare()), pricePerShare(lot.pricePerShare()),
          commissionPerShare(lot.commissionPerShare()), date(lot.date()), currency(lot.tradeCurrency())
    {
        if (const RVTradeSnapshotPtr &c = lot.closingTrade()) {
            closing = c->transactionID;
            closingCostPerShare = c->costPerShare();
        }
    }
    bool operator==(const LotView &o) const
    {
        return opening == o.opening && introducing == o.introducing && closing == o.closing && quantity == o.quantity &&
            splitRatio == o.splitRatio && costPerShare == o.costPerShare && pricePerShare == o.pricePerShare &&
            commissionPerShare == o.commissionPerShare && closingCostPerShare == o.closingCostPerShare &&
            date == o.date && currency == o.currency;
    }
    bool operator<(const LotView &o) const
    {
        if (std::tie(opening, introducing, closing) != std::tie(o.opening, o.introducing, o.closing))
            return std::tie(opening, introducing, closing) < std::tie(o.opening, o.introducing, o.closing);
        if (const int c = quantity.compare(o.quantity))
            return c < 0;
        return costPerShare.compare(o.costPerShare) < 0;
    }
    QString text() const
    {
        QString t = QStringLiteral("%1@%2 (opened by %3, made by %4, price %5, commission %6, ratio %7)")
                        .arg(quantity.toString(), costPerShare.toString())
                        .arg(opening)
                        .arg(introducing)
                        .arg(pricePerShare.toString(), commissionPerShare.toString(), splitRatio.toString());
        if (closing)
            t += QStringLiteral(" closed by %1 at %2").arg(closing).arg(closingCostPerShare.toString());
        return t;
    }
};

std::vector<LotView> views(const LotSet &lots)
{
    std::vector<LotView> result;
    result.reserve(lots.size());
    for (const Ref<RVLot> &lot : lots)
        result.emplace_back(*lot);
    std::sort(result.begin(), result.end());
    return result;
}

QString text(const std::vector<LotView> &lots)
{
    QStringList items;
    for (const LotView &lot : lots)
        items << lot.text();
    return items.isEmpty() ? QStringLiteral("(none)") : items.join(QStringLiteral("; "));
}

QString label(const RVTransaction *t)
{
    return QStringLiteral("transaction %1 (%2, day %3)")
        .arg(t->id())
        .arg(t->typeCode())
        .arg(std::lround(
            (t->date().timeIntervalSinceReferenceDate() - day(2024, 1, 1).timeIntervalSinceReferenceDate()) / 86400.0));
}

// The lot specifications of a closing, as its lot update reads them.
std::vector<RVLotChain::LotSpecification> specificationsOf(const RVClosingTransaction *closing)
{
    std::vector<RVLotChain::LotSpecification> specifications;
    if (closing->costBasisMethod() != RVLotChain::ID)
        return specifications;
    for (const RVLotSpecifier *specifier : closing->specificLots()) {
        const RVOpeningTransaction *opening = specifier->openingTransaction();
        if (opening && specifier->quantity() && !specifier->isDeleted())
            specifications.push_back({opening->id(), *specifier->quantity()});
    }
    return specifications;
}

// The lot update of one transaction from scratch, on the given lots.
RVLotChain::Update updateFromScratch(const RVInstrumentTransaction *t, const LotSet &before)
{
    if (const auto *opening = dynamic_cast<const RVOpeningTransaction *>(t))
        return RVLotChain::openingUpdate(before, opening->snapshot());
    if (const auto *closing = dynamic_cast<const RVClosingTransaction *>(t))
        return RVLotChain::closingUpdate(before, closing->snapshot(), closing->costBasisMethod(),
                                         specificationsOf(closing));
    if (const auto *split = dynamic_cast<const RVSplitTransaction *>(t)) {
        RVLotChain::Update update;
        RVLotChain::splitUpdate(before, split->numerator().value_or(Decimal()),
                                split->denominator().value_or(Decimal()), split->id(), &update);
        return update;
    }
    if (const auto *adjusting = dynamic_cast<const RVCostBasisAdjustingTransaction *>(t))
        return RVLotChain::costBasisAdjustmentUpdate(before, adjusting->effectiveAdjustment(), adjusting->id());
    return RVLotChain::incomeUpdate(before);
}

// Runs steps on a portfolio, instruments and an income category of its own in the given store.
class Runner
{
public:
    explicit Runner(kit::ManagedObjectContext *context) : context_(context), undo_(context->undoManager())
    {
        portfolio_ = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context_);
        for (int i = 0; i < 4; ++i) {
            Ref<kit::ManagedObject> stock = context_->insertNewObject(u"Stock");
            stock->setValue(u"symbol", kit::Value(QString(QChar(u'A' + i))));
            stock->setValue(u"currency", kit::Value(QStringLiteral("USD")));
            instruments_.emplace_back(dynamic_cast<RVManagedObject *>(stock.get()));
        }
        Ref<kit::ManagedObject> category = context_->insertNewObject(u"IncomeCategory");
        category->setValue(u"name", kit::Value(QStringLiteral("Dividend")));
        category_ = dynamic_cast<RVIncomeCategory *>(category.get());
        undo_->removeAllActions();
    }
    ~Runner() { undo_->removeAllActions(); }

    struct Failure
    {
        int step = 0;
        QString what;
    };

    // Runs the steps, checking the lots after each; the first step after which they differ from a
    // replay from scratch.
    std::optional<Failure> run(const Sequence &steps)
    {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            perform(steps[i]);
            const QString problem = check();
            if (!problem.isEmpty())
                return Failure{int(i), problem};
        }
        return std::nullopt;
    }

    // Runs every step inside one bulk insertion and checks the lots once, at its end.
    std::optional<Failure> runInBulk(const Sequence &steps)
    {
        {
            RVPortfolio::BulkInsertion bulk(portfolio_.get(), QStringLiteral("Import"));
            for (const Step &s : steps)
                perform(s);
        }
        const QString problem = check();
        if (!problem.isEmpty())
            return Failure{int(steps.size()) - 1, problem};
        return std::nullopt;
    }

    // Runs every step inside one bulk insertion whose replay at its end hears the pause after every
    // transaction it replays; whether the replay ran to its end.
    bool runInBulk(const Sequence &steps, const RVPortfolio::BulkInsertion::Pause &pause)
    {
        RVPortfolio::BulkInsertion bulk(portfolio_.get(), QStringLiteral("Import"));
        for (const Step &s : steps)
            perform(s);
        bulk.setPause(pause, 0);
        return bulk.finish();
    }

    // Empty when every lot is what a replay from scratch makes.
    QString problems() const { return check(); }

    // The portfolio's figures once its positions are built: cash, income, realized gain, and each
    // position's quantity and cost basis (in an order of their own).
    QString figures() const
    {
        portfolio_->buildPositions();
        const auto shown = [](const std::optional<Decimal> &d) { return d ? d->toString() : QStringLiteral("-"); };
        QStringList positions;
        if (portfolio_->positions())
            for (const Ref<RVPosition> &position : *portfolio_->positions())
                positions << position->quantity().toString() + u'@' + shown(position->costBasis());
        positions.sort();
        return QStringLiteral("cash %1, income %2, realized %3, positions %4")
            .arg(shown(portfolio_->cash()), shown(portfolio_->totalIncome()), shown(portfolio_->totalRealizedGain()),
                 positions.join(u' '));
    }

    // Every live transaction's lots after, lots made, lots closed and status, by the step that made
    // it, then the realized lots.
    QString lotsByStep() const
    {
        QStringList lines;
        for (const auto &[uid, held] : made_) {
            const auto *t = dynamic_cast<const RVInstrumentTransaction *>(live(uid));
            if (!t)
                continue;
            QString line = QStringLiteral("#%1 %2: after %3; made %4")
                               .arg(uid)
                               .arg(label(t), text(views(t->lotsAfterTransaction())), text(views(t->createdLots())));
            if (const auto *closing = dynamic_cast<const RVClosingTransaction *>(t))
                line += QStringLiteral("; closed %1; status %2")
                            .arg(text(views(closing->closedLots())))
                            .arg(closing->status());
            lines << line;
        }
        lines << QStringLiteral("realized ") + text(views(portfolio_->closedLots()));
        return lines.join(u'\n');
    }

    RVPortfolio *portfolio() const { return portfolio_.get(); }
    RVManagedObject *instrument(int i) const { return instruments_.at(std::size_t(i)).get(); }

private:
    static kit::Date date(int dayNumber) { return day(2024, 1, 1).addingTimeInterval(dayNumber * 86400.0); }

    // The transaction a step made, while it is in the portfolio.
    RVTransaction *live(int uid) const
    {
        auto it = made_.find(uid);
        if (it == made_.end())
            return nullptr;
        RVTransaction *t = it->second.get();
        return !t->isDeleted() && t->portfolio() == portfolio_.get() ? t : nullptr;
    }

    std::vector<std::pair<RVOpeningTransaction *, Decimal>> specifiers(const Step &s) const
    {
        std::vector<std::pair<RVOpeningTransaction *, Decimal>> result;
        for (const Specifier &specifier : s.specifiers) {
            auto *opening = dynamic_cast<RVOpeningTransaction *>(live(specifier.target));
            if (opening &&
                std::none_of(result.begin(), result.end(), [&](const auto &r) { return r.first == opening; }))
                result.emplace_back(opening, specifier.quantity);
        }
        return result;
    }

    void replay(RVTransaction *t, const kit::Date &from)
    {
        if (RVManagedObject *instrument = t->instrument())
            portfolio_->updateLotsForInstrument(instrument, from);
    }

    void perform(const Step &s)
    {
        if (s.kind == Kind::Undo) {
            if (undo_->canUndo())
                undo_->undo();
            return;
        }
        if (s.kind == Kind::Redo) {
            if (undo_->canRedo())
                undo_->redo();
            return;
        }
        const bool many = s.kind == Kind::DeleteAll || s.kind == Kind::Clear || s.kind == Kind::DeleteFrom;
        RVTransaction *target = makesTransaction(s.kind) || many ? nullptr : live(s.target);
        if (!makesTransaction(s.kind) && !many && !target)
            return;
        auto *trade = dynamic_cast<RVTradeTransaction *>(target);
        if ((s.kind == Kind::Quantity || s.kind == Kind::Price || s.kind == Kind::Commission) && !trade)
            return;
        auto *closingTarget = dynamic_cast<RVClosingTransaction *>(target);
        if (s.kind == Kind::Method && !closingTarget)
            return;
        if (s.kind == Kind::Redate && !target->instrument())
            return;

        undo_->beginUndoGrouping();
        // Every step changes the transactions in an edit scope, as the application does; the scope
        // replays once more after the step's own replay from the date.
        RVTransactionEditScope scope(context_, QString());
        RVPortfolio *p = portfolio_.get();
        RVManagedObject *instrument = instruments_.at(std::size_t(s.instrument)).get();
        const kit::Date when = date(s.day);
        switch (s.kind) {
        case Kind::Buy:
        case Kind::TransferIn:
        case Kind::Reinvestment: {
            Ref<RVOpeningTransaction> t = RVOpeningTransaction::openingTransactionWithPortfolio(
                p, instrument, s.quantity, s.price, std::nullopt, s.commission, when, s.kind == Kind::TransferIn,
                s.kind == Kind::Reinvestment ? category_.get() : nullptr, QString());
            made_[s.uid] = t;
            replay(t.get(), when);
            break;
        }
        case Kind::Sell:
        case Kind::TransferOut: {
            Ref<RVClosingTransaction> t = RVClosingTransaction::closingTransactionWithPortfolio(
                p, instrument, s.quantity, s.price, std::nullopt, s.commission, when, s.method,
                s.kind == Kind::TransferOut, QString());
            t->setSpecificLots(s.method == RVLotChain::ID ? specifiers(s) : decltype(specifiers(s))());
            made_[s.uid] = t;
            replay(t.get(), when);
            break;
        }
        case Kind::Split: {
            Ref<RVSplitTransaction> t =
                RVSplitTransaction::splitTransactionWithPortfolio(p, instrument, s.denominator, s.amount, when);
            made_[s.uid] = t;
            replay(t.get(), when);
            break;
        }
        case Kind::ReturnOfCapital:
        case Kind::Expense:
        case Kind::Adjustment: {
            Ref<kit::ManagedObject> object = context_->insertNewObject(u"CostBasisAdjustingTransaction");
            auto *t = dynamic_cast<RVCostBasisAdjustingTransaction *>(object.get());
            t->setInstrument(instrument);
            t->setAmount(s.kind == Kind::Adjustment ? Decimal() : s.amount);
            if (s.kind == Kind::Adjustment)
                t->setAdjustment(s.amount);
            t->setDate(when);
            t->setPortfolio(p);
            made_[s.uid] = Ref<RVTransaction>(t);
            replay(t, when);
            break;
        }
        case Kind::Income: {
            Ref<kit::ManagedObject> object = context_->insertNewObject(u"IncomeTransaction");
            auto *t = dynamic_cast<RVIncomeTransaction *>(object.get());
            t->setInstrument(instrument);
            t->setAmount(s.amount);
            t->setIncomeCategory(category_.get());
            t->setDate(when);
            t->setPortfolio(p);
            made_[s.uid] = Ref<RVTransaction>(t);
            replay(t, when);
            break;
        }
        case Kind::Delete: {
            RVManagedObject *of = target->instrument();
            target->deleteObject();
            if (of)
                p->updateLotsForInstrument(of, kit::Date::distantPast());
            break;
        }
        case Kind::DeleteAll:
        case Kind::Clear: {
            std::vector<RVTransaction *> chosen;
            for (RVTransaction *t : p->transactions())
                if (s.kind == Kind::Clear || t->instrument() == instrument)
                    chosen.push_back(t);
            std::sort(chosen.begin(), chosen.end(),
                      [](const RVTransaction *a, const RVTransaction *b) { return a->primaryKey() > b->primaryKey(); });
            scope.deleteTransactions(chosen);
            break;
        }
        case Kind::DeleteFrom: {
            std::vector<RVTransaction *> chain;
            for (RVTransaction *t : p->transactions())
                if (t->instrument() == instrument && t->date() >= when)
                    chain.push_back(t);
            std::sort(chain.begin(), chain.end(), RVTransaction::chronologicallyBefore);
            std::vector<RVTransaction *> chosen;
            for (std::size_t i = 0; i < chain.size(); i += 2)
                chosen.push_back(chain[i]);
            std::sort(chosen.begin(), chosen.end(),
                      [](const RVTransaction *a, const RVTransaction *b) { return a->primaryKey() > b->primaryKey(); });
            scope.deleteTransactions(chosen);
            break;
        }
        case Kind::Redate: {
            const kit::Date old = target->date();
            target->setDate(when);
            replay(target, std::min(old, when));
            break;
        }
        case Kind::Quantity:
            trade->setQuantity(trade->quantity().value_or(Decimal()).sign() < 0 ? -s.quantity : s.quantity);
            trade->calculateTransientValues();
            replay(trade, trade->date());
            break;
        case Kind::Price:
            trade->setPricePerShare(s.price);
            trade->calculateTransientValues();
            replay(trade, trade->date());
            break;
        case Kind::Commission:
            trade->setCommission(s.commission);
            trade->calculateTransientValues();
            replay(trade, trade->date());
            break;
        case Kind::Method:
            closingTarget->setCostBasisMethod(s.method);
            closingTarget->setSpecificLots(s.method == RVLotChain::ID ? specifiers(s) : decltype(specifiers(s))());
            replay(closingTarget, closingTarget->date());
            break;
        case Kind::Undo:
        case Kind::Redo:
            break;
        }
        scope.close();
        undo_->endUndoGrouping();
    }

    // Empty when every lot is what a replay from scratch makes.
    QString check() const
    {
        std::map<RVManagedObject *, std::vector<RVInstrumentTransaction *>> chains;
        for (RVTransaction *t : portfolio_->transactions())
            if (auto *it = dynamic_cast<RVInstrumentTransaction *>(t); it && !it->isDeleted() && it->instrument())
                chains[it->instrument()].push_back(it);

        LotSet realized;
        for (const Ref<RVManagedObject> &held : instruments_) {
            RVManagedObject *instrument = held.get();
            std::vector<RVInstrumentTransaction *> &chain = chains[instrument];
            std::sort(chain.begin(), chain.end(), RVTransaction::chronologicallyBefore);
            std::vector<RVLotChain::Update> scratch;
            LotSet lots;
            for (const RVInstrumentTransaction *t : chain) {
                scratch.push_back(updateFromScratch(t, lots));
                lots = scratch.back().lotsAfter;
            }
            // Compared once the whole chain is replayed: a lot after a transaction may have been
            // closed by a later one.
            for (std::size_t i = 0; i < chain.size(); ++i) {
                const RVInstrumentTransaction *t = chain[i];
                const RVLotChain::Update &expected = scratch[i];
                const auto differ = [&](const char *what, const LotSet &have, const LotSet &want) -> QString {
                    const std::vector<LotView> a = views(have), b = views(want);
                    if (a == b)
                        return QString();
                    return QStringLiteral("%1 of %2:\n    replayed:     %3\n    from scratch: %4")
                        .arg(QString::fromLatin1(what), label(t), text(a), text(b));
                };
                QString problem = differ("lots after", t->lotsAfterTransaction(), expected.lotsAfter);
                if (problem.isEmpty())
                    problem = differ("lots made", t->createdLots(), expected.createdLots);
                if (const auto *closing = dynamic_cast<const RVClosingTransaction *>(t)) {
                    if (problem.isEmpty())
                        problem = differ("closed lots", closing->closedLots(), expected.closedLots);
                    if (problem.isEmpty() && closing->status() != expected.status)
                        problem = QStringLiteral("status of %1: replayed %2, from scratch %3")
                                      .arg(label(t))
                                      .arg(closing->status())
                                      .arg(expected.status);
                    if (!closing->isTransfer())
                        realized.insert(realized.end(), expected.closedLots.begin(), expected.closedLots.end());
                }
                if (!problem.isEmpty())
                    return problem;
            }
            const std::optional<LotSet> open = portfolio_->openLotsForInstrument(instrument);
            if (open.has_value() != !chain.empty() || (open && views(*open) != views(lots)))
                return QStringLiteral("open lots of %1: replayed %2, from scratch %3")
                    .arg(instrument->valueForKey(u"symbol").toString(),
                         open ? text(views(*open)) : QStringLiteral("nil"),
                         chain.empty() ? QStringLiteral("nil") : text(views(lots)));
        }
        const LotSet &closed = portfolio_->closedLots();
        if (views(closed) != views(realized))
            return QStringLiteral("realized lots:\n    replayed:     %1\n    from scratch: %2")
                .arg(text(views(closed)), text(views(realized)));
        if (portfolio_->closedLotCount() != closed.size())
            return QStringLiteral("the realized lots count %1 lots but hold %2")
                .arg(portfolio_->closedLotCount())
                .arg(closed.size());
        // The realized lots are held in the order they were recorded, which differs between the two
        // replays, and a sum of 38-digit decimals depends on its order in the last digit. In one
        // order the sums are equal to the last digit; in the recorded order to far below a cent.
        const auto canonical = [](const LotSet &lots) {
            LotSet sorted = lots;
            std::sort(sorted.begin(), sorted.end(),
                      [](const Ref<RVLot> &a, const Ref<RVLot> &b) { return LotView(*a) < LotView(*b); });
            return sorted;
        };
        const Decimal gain = RVLotChain::realizedGain(canonical(closed));
        const Decimal expected = RVLotChain::realizedGain(canonical(realized));
        if (gain != expected)
            return QStringLiteral("realized gain: replayed %1, from scratch %2")
                .arg(gain.toString(), expected.toString());
        const Decimal recorded = RVLotChain::realizedGain(closed);
        if ((recorded - expected).abs() > Decimal("0.0000000001"))
            return QStringLiteral("realized gain in the recorded order: replayed %1, from scratch %2")
                .arg(recorded.toString(), expected.toString());
        return QString();
    }

    kit::ManagedObjectContext *context_;
    kit::UndoManager *undo_;
    Ref<RVPortfolio> portfolio_;
    std::vector<Ref<RVManagedObject>> instruments_;
    Ref<RVIncomeCategory> category_;
    std::map<int, Ref<RVTransaction>> made_;
};

// Runs sequences one after the other in a store (a new one every so often, so that a long run does
// not pile up objects), each on a portfolio of its own.
class Trial
{
public:
    explicit Trial(QTemporaryDir &dir) : dir_(dir) { }
    ~Trial() { close(); }

    std::optional<Runner::Failure> run(const Sequence &steps)
    {
        if (!context_ || ++runs_ % 100 == 0) {
            close();
            context_ = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
            kit::StoreError error;
            const QString path = dir_.filePath(QStringLiteral("trial-%1.store").arg(runs_));
            if (!context_->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
                return Runner::Failure{0, QStringLiteral("the store did not open: ") + error.message};
            context_->undoManager()->setGroupsByEvent(false);
        }
        Runner runner(context_.get());
        return runner.run(steps);
    }

private:
    void close()
    {
        if (context_)
            context_->close();
        context_ = nullptr;
    }

    QTemporaryDir &dir_;
    Ref<kit::ManagedObjectContext> context_;
    int runs_ = 0;
};

// The failing sequence cut down: steps after the failure dropped, then runs of steps (halves,
// quarters, ... single steps) removed for as long as the rest still fails.
Sequence shrink(Trial &trial, Sequence steps, Runner::Failure &failure)
{
    steps.resize(std::size_t(failure.step) + 1);
    for (std::size_t chunk = std::max<std::size_t>(steps.size() / 2, 1); chunk >= 1; chunk /= 2) {
        bool removed = true;
        while (removed) {
            removed = false;
            for (std::size_t start = 0; start < steps.size(); start += chunk) {
                Sequence candidate = steps;
                candidate.erase(candidate.begin() + std::ptrdiff_t(start),
                                candidate.begin() + std::ptrdiff_t(std::min(start + chunk, candidate.size())));
                if (candidate.empty())
                    continue;
                if (std::optional<Runner::Failure> f = trial.run(candidate)) {
                    candidate.resize(std::size_t(f->step) + 1);
                    steps = std::move(candidate);
                    failure = *f;
                    removed = true;
                    break;
                }
            }
        }
        if (chunk == 1)
            break;
    }
    return steps;
}

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

// The replay after every kind of edit equals the replay from scratch. RV_LOT_REPLAY_SEQUENCES and
// RV_LOT_REPLAY_SEED run more sequences or others; RV_LOT_REPLAY_STEPS runs the one sequence it
// holds (in the step language); RV_LOT_REPLAY_TRACE prints each sequence before it runs, for a
// failure that stops the program (an assertion) and so cannot be cut down here.
TEST(LotReplay, EqualsAReplayFromScratchAfterEveryEdit)
{
    const int sequences = environmentNumber("RV_LOT_REPLAY_SEQUENCES", 3000);
    const int seed = environmentNumber("RV_LOT_REPLAY_SEED", 28);
    constexpr int kLength = 30;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Trial trial(dir);
    if (qEnvironmentVariableIsSet("RV_LOT_REPLAY_STEPS")) {
        const QByteArray text = qgetenv("RV_LOT_REPLAY_STEPS");
        const Sequence steps = fromText(text.constData());
        if (std::optional<Runner::Failure> failure = trial.run(steps))
            FAIL() << "after step " << failure->step << " the " << failure->what.toStdString();
        return;
    }
    for (int i = 0; i < sequences; ++i) {
        const Sequence steps = Generator(std::uint64_t(seed) * 1000003u + std::uint64_t(i)).sequence(kLength);
        if (qEnvironmentVariableIsSet("RV_LOT_REPLAY_TRACE"))
            std::fprintf(stderr, "%d: %s\n", i, qPrintable(toText(steps)));
        std::optional<Runner::Failure> failure = trial.run(steps);
        if (!failure)
            continue;
        const Sequence shortest = shrink(trial, steps, *failure);
        FAIL() << "sequence " << i << " of seed " << seed << " fails; cut down to " << shortest.size() << " steps:\n  "
               << toText(shortest).toStdString() << "\nafter its last step the " << failure->what.toStdString();
    }
}

// Transactions made (and edited, re-dated or deleted) inside one bulk insertion have the lots that
// replaying after each step gives: the same sequences, without undo and redo (a person cannot undo
// inside an import), run step by step in one store and in one bulk insertion in another, so that
// transaction numbers agree. Every transaction's lots, its status and the realized lots must be
// equal and equal a replay from scratch; the insertion undoes as one group and redoes again.
TEST(LotReplay, BulkInsertionGivesTheLotsOfOneByOne)
{
    const int sequences = environmentNumber("RV_LOT_REPLAY_SEQUENCES", 3000) / 10;
    const int seed = environmentNumber("RV_LOT_REPLAY_SEED", 28) + 1;
    constexpr int kLength = 30;
    const auto freshContext = [] {
        Ref<kit::ManagedObjectContext> context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        context->undoManager()->setGroupsByEvent(false);
        return context;
    };
    for (int i = 0; i < sequences; ++i) {
        Sequence steps = Generator(std::uint64_t(seed) * 1000003u + std::uint64_t(i)).sequence(kLength);
        std::erase_if(steps, [](const Step &s) { return s.kind == Kind::Undo || s.kind == Kind::Redo; });
        SCOPED_TRACE("sequence " + std::to_string(i) + ": " + toText(steps).toStdString());

        const Ref<kit::ManagedObjectContext> stepwise = freshContext(), bulk = freshContext();
        Runner one(stepwise.get()), many(bulk.get());
        const std::optional<Runner::Failure> oneFailure = one.run(steps);
        ASSERT_FALSE(oneFailure) << "step by step, after step " << oneFailure->step << " the "
                                 << oneFailure->what.toStdString();
        const std::optional<Runner::Failure> bulkFailure = many.runInBulk(steps);
        ASSERT_FALSE(bulkFailure) << "in bulk, the " << bulkFailure->what.toStdString();
        const QString expected = one.lotsByStep();
        ASSERT_EQ(many.lotsByStep().toStdString(), expected.toStdString());

        kit::UndoManager *undo = bulk->undoManager();
        ASSERT_TRUE(undo->canUndo());
        undo->undo();
        EXPECT_FALSE(undo->canUndo()) << "the insertion is one undo group";
        EXPECT_TRUE(many.portfolio()->transactions().empty());
        EXPECT_TRUE(many.portfolio()->closedLots().empty());
        undo->redo();
        EXPECT_EQ(many.lotsByStep().toStdString(), expected.toStdString());
        const QString redone = many.problems();
        EXPECT_TRUE(redone.isEmpty()) << "after redo, the " << redone.toStdString();
        stepwise->close();
        bulk->close();
    }
}

// The replay at the end of a bulk insertion, paused between its transactions (so that a window is
// drawn meanwhile), gives what one replay in a piece gives; stopped at a pause, and its group undone,
// it leaves the portfolio as it was before the insertion: every lot, the realized lots, the figures,
// and no step to redo. The sequences' first halves are made step by step, their second halves in bulk.
TEST(LotReplay, PausedBulkReplayEqualsOneInAPieceAndAStoppedOneUndoesWhole)
{
    const int sequences = environmentNumber("RV_LOT_REPLAY_SEQUENCES", 3000) / 30;
    const int seed = environmentNumber("RV_LOT_REPLAY_SEED", 28) + 2;
    constexpr int kLength = 40;
    const auto freshContext = [] {
        Ref<kit::ManagedObjectContext> context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        context->undoManager()->setGroupsByEvent(false);
        return context;
    };
    struct Case
    {
        const char *name;
        int stopAt; // the pause that answers false (1: the first); 0: none does
    };
    const Case cases[] = {{"paused, never stopped", 0}, {"stopped at the first pause", 1}, {"stopped midway", -1}};
    int stopsMidway = 0;
    for (int i = 0; i < sequences; ++i) {
        Sequence steps = Generator(std::uint64_t(seed) * 1000003u + std::uint64_t(i)).sequence(kLength);
        std::erase_if(steps, [](const Step &s) { return s.kind == Kind::Undo || s.kind == Kind::Redo; });
        const Sequence first(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2));
        const Sequence second(steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
        SCOPED_TRACE("sequence " + std::to_string(i) + ": " + toText(first).toStdString() + " | bulk " +
                     toText(second).toStdString());

        // The insertion's replay in one piece.
        const Ref<kit::ManagedObjectContext> whole = freshContext();
        Runner reference(whole.get());
        ASSERT_FALSE(reference.run(first));
        const std::optional<Runner::Failure> failure = reference.runInBulk(second);
        ASSERT_FALSE(failure) << "in one piece, the " << failure->what.toStdString();
        const QString expectedLots = reference.lotsByStep(), expectedFigures = reference.figures();
        int pausesInAll = 0;

        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const Ref<kit::ManagedObjectContext> context = freshContext();
            Runner runner(context.get());
            ASSERT_FALSE(runner.run(first));
            const QString lotsBefore = runner.lotsByStep(), figuresBefore = runner.figures();
            kit::UndoManager *undo = context->undoManager();
            const bool couldUndo = undo->canUndo();
            const int stopAt = c.stopAt >= 0 ? c.stopAt : (pausesInAll + 1) / 2;
            if (c.stopAt < 0 && stopAt < 2) {
                context->close();
                continue;
            }
            int pauses = 0;
            const bool ended = runner.runInBulk(second, [&] { return ++pauses != stopAt; });
            if (c.stopAt == 0) {
                pausesInAll = pauses;
                EXPECT_TRUE(ended);
                EXPECT_EQ(runner.lotsByStep().toStdString(), expectedLots.toStdString());
                EXPECT_EQ(runner.figures().toStdString(), expectedFigures.toStdString());
            } else {
                EXPECT_EQ(!ended, pauses == stopAt) << "a replay stops at the pause that answers false, and there";
                if (!ended) {
                    stopsMidway += c.stopAt < 0;
                    undo->undoForGood();
                    EXPECT_EQ(runner.lotsByStep().toStdString(), lotsBefore.toStdString());
                    EXPECT_EQ(runner.figures().toStdString(), figuresBefore.toStdString());
                    const QString problems = runner.problems();
                    EXPECT_TRUE(problems.isEmpty()) << "after the undo, the " << problems.toStdString();
                    EXPECT_FALSE(undo->canRedo());
                    EXPECT_EQ(undo->canUndo(), couldUndo);
                }
            }
            context->close();
        }
        whole->close();
    }
    EXPECT_GT(stopsMidway, sequences / 4) << "the replays were paused often enough to stop midway";
}

namespace {

// Every instrument transaction of the portfolio by its number, with its lots after, the lots it
// made, the lots it closed and its status, then the realized lots: what must read back the same
// from the saved store.
QString lotsByNumber(const RVPortfolio *portfolio)
{
    std::map<qint32, QString> lines;
    for (const RVTransaction *t : portfolio->transactions()) {
        const auto *instrumental = dynamic_cast<const RVInstrumentTransaction *>(t);
        if (!instrumental)
            continue;
        QString line = QStringLiteral("%1: after %2; made %3")
                           .arg(label(t), text(views(instrumental->lotsAfterTransaction())),
                                text(views(instrumental->createdLots())));
        if (const auto *closing = dynamic_cast<const RVClosingTransaction *>(t))
            line +=
                QStringLiteral("; closed %1; status %2").arg(text(views(closing->closedLots()))).arg(closing->status());
        lines[t->id()] = line;
    }
    QStringList all;
    for (const auto &[id, line] : lines)
        all << line;
    all << QStringLiteral("realized ") + text(views(portfolio->closedLots()));
    return all.join(u'\n');
}

} // namespace

// A store saved after any sequence of edits (undo and redo among them) opens with every
// transaction's lots, status and realized lots as they were before the save: the replay of a
// fetched store reads the trades' values as they were read and derived at the fetch.
TEST(LotReplay, SavedStoreOpensWithTheSameLots)
{
    const int sequences = environmentNumber("RV_LOT_REPLAY_SEQUENCES", 3000) / 60;
    const int seed = environmentNumber("RV_LOT_REPLAY_SEED", 28) + 2;
    constexpr int kLength = 30;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 0; i < sequences; ++i) {
        const Sequence steps = Generator(std::uint64_t(seed) * 1000003u + std::uint64_t(i)).sequence(kLength);
        SCOPED_TRACE("sequence " + std::to_string(i) + ": " + toText(steps).toStdString());
        const QString path = dir.filePath(QStringLiteral("saved-%1.store").arg(i));
        QString before;
        {
            Ref<kit::ManagedObjectContext> context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
            kit::StoreError error;
            ASSERT_TRUE(context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
                << error.message.toStdString();
            context->undoManager()->setGroupsByEvent(false);
            {
                Runner runner(context.get());
                const std::optional<Runner::Failure> failure = runner.run(steps);
                ASSERT_FALSE(failure) << "after step " << failure->step << " the " << failure->what.toStdString();
                before = lotsByNumber(runner.portfolio());
                ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
            }
            context->close();
        }
        Ref<kit::ManagedObjectContext> reopened = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        ASSERT_TRUE(reopened->open(path, kit::ManagedObjectContext::OpenMode::ExistingOnly, &error))
            << error.message.toStdString();
        const auto found = reopened->executeFetchRequest(kit::FetchRequest(QStringLiteral("Portfolio")), nullptr);
        ASSERT_TRUE(found && found->size() == 1);
        const auto *portfolio = dynamic_cast<const RVPortfolio *>(found->front().get());
        ASSERT_TRUE(portfolio);
        EXPECT_EQ(lotsByNumber(portfolio).toStdString(), before.toStdString());
        reopened->close();
    }
}

namespace {

// The edits that once left realized gains wrong, and their neighbours. Dates: day 9 is 10 January,
// 42 is 12 February, 45 is 15 February, 73 is 14 March, 105 is 15 April.
struct EditCase
{
    const char *name;
    const char *steps;
    const char *gain;
    const char *realized; // quantity@costPerShare of each realized lot
    const char *open; // the open lots of A afterwards
};

const EditCase kEdits[] = {
    {"SaleEnteredBeforeAnotherSale", "buy A 9 100 10; buy A 42 100 12; sell A 73 -100 15 FIFO; sell A 45 -100 14 FIFO",
     "700", "100@10 100@12", ""},
    {"EarlierSaleRaised",
     "buy A 9 100 10; buy A 42 100 12; sell A 73 -100 15 FIFO; sell A 105 -100 16 FIFO; quantity #2 200", "800",
     "100@10 100@12", "-100@16"},
    {"EarlierSaleSwitchedToLIFO",
     "buy A 9 100 10; buy A 42 100 12; sell A 73 -100 15 FIFO; sell A 105 -100 16 FIFO; method #2 LIFO", "900",
     "100@10 100@12", ""},
    {"SaleMovedAfterTheNextSale", "buy A 9 100 10; sell A 42 -100 12 FIFO; sell A 73 -100 15 FIFO; redate #1 105",
     "500", "100@10", "-100@12"},
    {"BackDatedSaleUndone", "buy A 9 100 10; sell A 73 -100 15 FIFO; sell A 42 -100 12 FIFO; undo", "500", "100@10",
     ""},
    {"BackDatedSaleUndoneAndRedone", "buy A 9 100 10; sell A 73 -100 15 FIFO; sell A 42 -100 12 FIFO; undo; redo",
     "200", "100@10", "-100@15"},
    {"SaleDeletedGivesItsLotToTheNextSale", "buy A 9 100 10; sell A 42 -100 12 FIFO; sell A 73 -100 15 FIFO; delete #1",
     "500", "100@10", ""},
    {"SpecificLotsFollowARedatedPurchase",
     "buy A 9 100 10; buy A 42 100 12; sell A 73 -50 15 ID #1:50; sell A 105 -100 16 FIFO; redate #1 80", "750",
     "50@10 50@10 50@12", "50@12"},
};

class LotReplayEditTest : public ::testing::TestWithParam<EditCase>
{ };

TEST_P(LotReplayEditTest, RealizedGainAndLots)
{
    const EditCase &c = GetParam();
    QTemporaryDir dir;
    const Ref<kit::ManagedObjectContext> context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    kit::StoreError error;
    ASSERT_TRUE(context->open(dir.filePath(QStringLiteral("edits.store")),
                              kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
        << error.message.toStdString();
    context->undoManager()->setGroupsByEvent(false);
    Runner runner(context.get());
    const std::optional<Runner::Failure> failure = runner.run(fromText(c.steps));
    ASSERT_FALSE(failure) << "after step " << failure->step << " the " << failure->what.toStdString();
    RVPortfolio *p = runner.portfolio();
    EXPECT_EQ(RVLotChain::realizedGain(p->closedLots()), dec(c.gain));
    EXPECT_EQ(describe(p->closedLots()).toStdString(), c.realized);
    EXPECT_EQ(describe(p->openLotsForInstrument(runner.instrument(0)).value_or(LotSet())).toStdString(), c.open);
    p->buildPositions();
    EXPECT_EQ(p->totalRealizedGain(), dec(c.gain));
}

INSTANTIATE_TEST_SUITE_P(Edits, LotReplayEditTest, ::testing::ValuesIn(kEdits),
                         [](const auto &info) { return std::string(info.param.name); });

class LotKeysTest : public modeltest::ModelTest
{ };

} // namespace

// The step language reads back what it prints, so a printed failing sequence is a case as it stands.
TEST(LotReplay, StepsReadBackAsPrinted)
{
    for (int i = 0; i < 50; ++i) {
        const Sequence steps = Generator(std::uint64_t(i)).sequence(24);
        const QString text = toText(steps);
        EXPECT_EQ(toText(fromText(text.toUtf8().constData())), text);
    }
}

// A lot answers its instrument, its portfolio and its peak by key, open or closed.
TEST_F(LotKeysTest, InstrumentPortfolioAndPeakByKey)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    RVOpeningTransaction *purchase = buy(p, s, day(2024, 1, 10), "100", "50");
    RVClosingTransaction *sale = sell(p, s, day(2024, 3, 10), "-40", "60");
    auto *split = RVSplitTransaction::splitTransactionWithPortfolio(p, s, dec("1"), dec("2"), day(2024, 4, 1)).get();
    p->updateLotsForInstrument(s, kit::Date::distantPast());
    ASSERT_EQ(sale->closedLots().size(), 1u);
    ASSERT_EQ(split->lotsAfterTransaction().size(), 1u);

    const Ref<RVLot> closed = sale->closedLots().front();
    const Ref<RVLot> own = purchase->lotsAfterTransaction().front();
    const Ref<RVLot> splitLot = split->lotsAfterTransaction().front();
    for (const Ref<RVLot> &lot : {closed, own, splitLot}) {
        EXPECT_EQ(lot->valueForKey(u"instrument"), kit::Value(static_cast<kit::Object *>(s)));
        EXPECT_EQ(lot->valueForKey(u"portfolio"), kit::Value(static_cast<kit::Object *>(p)));
    }
    EXPECT_EQ(closed->valueForKey(u"introducingTransaction"), kit::Value(static_cast<kit::Object *>(sale)));
    EXPECT_EQ(splitLot->valueForKey(u"introducingTransaction"), kit::Value(static_cast<kit::Object *>(split)));
    EXPECT_EQ(p->closedLots().front()->valueForKeyPath(u"instrument.symbol"), kit::Value(QStringLiteral("ACME")));

    // Without a quote history the lot's own price is its peak.
    EXPECT_EQ(own->valueForKey(u"peakPrice"), kit::Value(dec("50")));
    const auto record = [](const kit::Date &date, float price) {
        auto q = kit::make<RVHistoricalQuote>();
        q->setDate(date);
        q->setClose(price);
        q->setLow(price);
        q->setHigh(price);
        return q;
    };
    auto *client = dynamic_cast<RVQuoteClient *>(s);
    ASSERT_TRUE(client);
    int announced = 0;
    const kit::Observation observation =
        own->observe(u"peakPrice", 0, [&announced](const kit::Change &) { ++announced; });
    client->setHistoricalQuotes(
        RVHistoricalQuoteList{record(day(2024, 2, 20), 52), record(day(2024, 2, 1), 55), record(day(2024, 1, 5), 70)});
    EXPECT_EQ(own->valueForKey(u"peakPrice"), kit::Value(dec("55")));
    std::optional<kit::Date> peakDate;
    EXPECT_EQ(own->peakPriceAndGetDate(&peakDate), dec("55"));
    EXPECT_EQ(peakDate, day(2024, 2, 1));
    EXPECT_GE(announced, 1);
    // Never above the lot's own price since its date: the lot's price, the instrument's date.
    client->setHistoricalQuotes(RVHistoricalQuoteList{record(day(2024, 2, 1), 45), record(day(2024, 1, 5), 70)});
    EXPECT_EQ(own->peakPriceAndGetDate(&peakDate), dec("50"));
    EXPECT_EQ(peakDate, day(2024, 2, 1));
}

// A split whose numerator or denominator is not above 0 is refused with the reason, and the lots
// after it are the lots before.
TEST_F(LotKeysTest, SplitsOfZeroOrNegativeRatiosAreRefused)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    buy(p, s, day(2024, 1, 10), "100", "10");
    p->updateLotsForInstrument(s, kit::Date::distantPast());
    const struct
    {
        const char *numerator, *denominator;
    } refused[] = {{"0", "1"}, {"2", "0"}, {"-2", "1"}, {"2", "-1"}, {"-1", "-2"}};
    for (const auto &r : refused) {
        auto *split = RVSplitTransaction::splitTransactionWithPortfolio(p, s, dec(r.denominator), dec(r.numerator),
                                                                        day(2024, 2, 1))
                          .get();
        RVError error;
        const LotSet before = p->openLotsForInstrument(s, day(2024, 2, 1)).value_or(LotSet());
        const LotSet after = split->updateLotsWithLotsBeforeTransaction(&before, &error);
        EXPECT_FALSE(error.isNull()) << r.numerator << ":" << r.denominator;
        EXPECT_EQ(error.localizedDescription(),
                  QStringLiteral("A split needs a numerator and a denominator greater than zero."));
        EXPECT_EQ(describe(after), QStringLiteral("100@10")) << r.numerator << ":" << r.denominator;
        edit([&] { split->deleteObject(); });
    }
}
