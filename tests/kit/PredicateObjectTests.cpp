// Predicates and sort descriptors over registered objects: key paths through to-one links, to-many
// keys with ANY/ALL and the collection operators, object identity of bound arguments, and keys that
// apply only to some kinds of object.

#include "kit/Predicate.h"
#include "kit/SortDescriptor.h"

#include "kit/Class.h"

#include <gtest/gtest.h>

#include <optional>

using kit::Array;
using kit::Date;
using kit::Decimal;
using kit::Predicate;
using kit::SortDescriptor;
using kit::Value;

namespace predtest {

// Either price can be left empty, so a quote may exist with only one side filled. That is a
// different state from an instrument that has no quote at all.
class PredQuote : public kit::Object
{
    KIT_OBJECT(PredQuote)
public:
    std::optional<Decimal> price;
    std::optional<Decimal> open;
};

class PredLot : public kit::Object
{
    KIT_OBJECT(PredLot)
public:
    Decimal quantity;
};

class PredInstrument : public kit::Object
{
    KIT_OBJECT(PredInstrument)
public:
    QString name;
    QString symbol;
    // The key "type" is registered once, on this class, through a pointer to this method. A call
    // through such a pointer is still virtual, so a PredStock answers "Stock" and a PredBond
    // answers "Bond" without registering the key again.
    virtual QString type() const { return QStringLiteral("Generic"); }
    kit::Ref<PredQuote> currentQuote;
    std::vector<kit::Ref<PredLot>> lots;
};

class PredStock : public PredInstrument
{
    KIT_OBJECT(PredStock)
public:
    QString type() const override { return QStringLiteral("Stock"); }
    // Registered for PredStock alone. Bonds and plain instruments have no such key, and the tests
    // of keys that apply to some kinds only depend on that.
    int marketCap = 0;
};

class PredBond : public PredInstrument
{
    KIT_OBJECT(PredBond)
public:
    QString type() const override { return QStringLiteral("Bond"); }
    Decimal coupon;
};

class PredPortfolio : public kit::Object
{
    KIT_OBJECT(PredPortfolio)
public:
    QString name;
};

class PredTransaction : public kit::Object
{
    KIT_OBJECT(PredTransaction)
public:
    int id = 0;
    kit::Ref<PredPortfolio> portfolio;
    kit::Ref<PredInstrument> instrument;
    Date date;
};

KIT_CLASS(PredQuote, kit::Object) { cls.property("price", &PredQuote::price).property("open", &PredQuote::open); }

KIT_CLASS(PredLot, kit::Object) { cls.property("quantity", &PredLot::quantity); }

KIT_CLASS(PredInstrument, kit::Object)
{
    cls.property("name", &PredInstrument::name, true)
        .property("symbol", &PredInstrument::symbol)
        .property("type", &PredInstrument::type)
        .property("currentQuote", &PredInstrument::currentQuote)
        .property("lots", &PredInstrument::lots);
}

KIT_CLASS(PredStock, PredInstrument) { cls.property("marketCap", &PredStock::marketCap); }

KIT_CLASS(PredBond, PredInstrument) { cls.property("coupon", &PredBond::coupon); }

KIT_CLASS(PredPortfolio, kit::Object) { cls.property("name", &PredPortfolio::name); }

KIT_CLASS(PredTransaction, kit::Object)
{
    cls.property("id", &PredTransaction::id)
        .property("portfolio", &PredTransaction::portfolio)
        .property("instrument", &PredTransaction::instrument)
        .property("date", &PredTransaction::date);
}

} // namespace predtest

using namespace predtest;

namespace {

// Turns a count of days into the seconds that Date takes: day(10) lies 10 * 86400 = 864000 seconds
// after the reference date. Equal arguments give equal dates, so the boundary checks can compare
// exactly.
Date day(double d) { return Date::fromTimeIntervalSinceReferenceDate(d * 86400.0); }

// A null text leaves that side of the quote empty instead of setting it to zero. The prices arrive
// as text so that Decimal reads the written digits and no double comes in between.
kit::Ref<PredQuote> quote(const char *price, const char *open)
{
    auto q = kit::make<PredQuote>();
    if (price)
        q->price = Decimal(price);
    if (open)
        q->open = Decimal(open);
    return q;
}

kit::Ref<PredLot> lot(const char *quantity)
{
    auto l = kit::make<PredLot>();
    l->quantity = Decimal(quantity);
    return l;
}

// The named handles and the two arrays refer to the same objects. Matching by identity needs this:
// lib.acme bound as an argument has to be the very object that the transactions point to.
struct Library
{
    kit::Ref<PredStock> acme = kit::make<PredStock>();
    kit::Ref<PredStock> beta = kit::make<PredStock>();
    kit::Ref<PredBond> treasury = kit::make<PredBond>();
    kit::Ref<PredInstrument> gold = kit::make<PredInstrument>();
    kit::Ref<PredPortfolio> main = kit::make<PredPortfolio>();
    kit::Ref<PredPortfolio> pension = kit::make<PredPortfolio>();
    Array instruments;
    Array transactions;

    Library()
    {
        acme->name = QStringLiteral("Acme Café");
        acme->symbol = QStringLiteral("ACME");
        acme->marketCap = 4;
        acme->currentQuote = quote("12.5", "12");
        // The lots add up to 10 - 3 = 7, the same as the single lot of Beta. The sum therefore
        // cannot tell the two apart, while a test for a negative quantity or for a maximum of 10
        // finds Acme only.
        acme->lots = {lot("10"), lot("-3")};
        beta->name = QStringLiteral("Beta Industries");
        beta->symbol = QStringLiteral("BETA");
        beta->marketCap = 5;
        beta->currentQuote = quote("40", "41");
        beta->lots = {lot("7")};
        treasury->name = QStringLiteral("Treasury 2030");
        treasury->symbol = QStringLiteral("T30");
        treasury->coupon = Decimal("4.25");
        treasury->currentQuote = quote("99.5", "99.25");
        // Gold is a plain instrument with no quote, no lots and no market cap. It stands for the
        // empty case in filters and sorts.
        gold->name = QStringLiteral("Gold");
        gold->symbol = QStringLiteral("XAU");
        instruments = {Value(acme), Value(beta), Value(treasury), Value(gold)};
        main->name = QStringLiteral("Main");
        pension->name = QStringLiteral("Pension");

        // Ids count from 1 in table order. Transactions 2 and 5 agree in portfolio, instrument and
        // day, so only the id can order them. Number 3 differs in the instrument and number 4 in
        // the portfolio.
        int id = 0;
        for (const auto &[portfolio, instrument, when] :
             std::vector<std::tuple<kit::Ref<PredPortfolio>, kit::Ref<PredInstrument>, double>>{{main, acme, 10},
                                                                                                {main, acme, 20},
                                                                                                {main, beta, 20},
                                                                                                {pension, acme, 20},
                                                                                                {main, acme, 20},
                                                                                                {main, acme, 30}}) {
            auto t = kit::make<PredTransaction>();
            t->id = ++id;
            t->portfolio = portfolio;
            t->instrument = instrument;
            t->date = day(when);
            transactions.push_back(Value(t));
        }
    }
};

// Keeps the order of the array, so a comparison with the result checks the sequence as well as the
// selection. Each element must hold a PredTransaction, because the object is used without a check.
std::vector<int> ids(const Array &transactions)
{
    std::vector<int> out;
    for (const Value &t : transactions)
        out.push_back(t.toObject<PredTransaction>()->id);
    return out;
}

QStringList symbols(const Array &instruments)
{
    QStringList out;
    for (const Value &i : instruments)
        out << i.toObject<PredInstrument>()->symbol;
    return out;
}

} // namespace

// The latest transaction of a portfolio and instrument before a date: filter, sort by date then id
// descending, keep the first.
TEST(PredicateObjects, LatestTransactionBeforeADate)
{
    const Library lib;
    // The strict bound drops transaction 6 on day 30, and the two links drop 3 and 4. Of the
    // remaining 1, 2 and 5, the last two share day 20, so the descending id puts 5 before 2, and 1
    // from day 10 follows.
    const Predicate before = Predicate::predicateWithFormat("portfolio = %@ AND instrument = %@ AND date < %@",
                                                            {lib.main, Value(lib.acme), Value(day(30))});
    ASSERT_FALSE(before.isNull());
    const std::vector<SortDescriptor> newestFirst{SortDescriptor("date", false), SortDescriptor("id", false)};
    const Array found = SortDescriptor::sortedArray(before.filteredArray(lib.transactions), newestFirst);
    EXPECT_EQ(ids(found), (std::vector<int>{5, 2, 1}));

    // Day 20 itself counts here, so 2 and 5 stay and 6 joins them, while 1 from day 10 falls out.
    // Ascending ids settle the tie on day 20.
    const Predicate atOrAfter = Predicate::predicateWithFormat("portfolio = %@ AND instrument = %@ AND date >= %@",
                                                               {lib.main, Value(lib.acme), Value(day(20))});
    const std::vector<SortDescriptor> oldestFirst{SortDescriptor("date"), SortDescriptor("id")};
    EXPECT_EQ(ids(SortDescriptor::sortedArray(atOrAfter.filteredArray(lib.transactions), oldestFirst)),
              (std::vector<int>{2, 5, 6}));

    // Objects are matched by identity: another portfolio of the same name is another portfolio.
    auto twin = kit::make<PredPortfolio>();
    twin->name = QStringLiteral("Main");
    EXPECT_TRUE(Predicate::predicateWithFormat("portfolio = %@", {twin}).filteredArray(lib.transactions).empty());

    // The set holds the pension portfolio alone, and only transaction 4 belongs to it. Its date
    // equals the upper bound of day 20, which is included.
    const Predicate inSet =
        Predicate::predicateWithFormat("portfolio IN %@ and %@ <= date and date <= %@",
                                       {Value(kit::Set{Value(lib.pension)}), Value(day(0)), Value(day(20))});
    EXPECT_EQ(ids(inSet.filteredArray(lib.transactions)), (std::vector<int>{4}));

    // An object has no literal form: its predicate prints, but the text does not load.
    EXPECT_TRUE(Predicate::predicateWithFormat(before.predicateFormat()).isNull());
    EXPECT_NE(before.predicateFormat().indexOf(u"<PredPortfolio: 0x"), -1);
}

TEST(PredicateObjects, KeysOfSomeKindsOnly)
{
    const Library lib;
    struct KindCase
    {
        const char *format;
        QStringList expected;
    };
    // Expected symbols follow the order of lib.instruments, since filtering keeps it. For price
    // above open, 12.5 > 12 and 99.5 > 99.25 pass, 40 > 41 fails, and Gold has nothing to compare.
    // ALL and NONE hold for an instrument without lots, which is why T30 and XAU appear there. An
    // inequality also accepts a missing value, so marketCap != 4 keeps both.
    const KindCase cases[] = {
        {"type == \"Stock\" AND marketCap == 4", {"ACME"}},
        {"marketCap IN {4, 5}", {"ACME", "BETA"}},
        // A key that does not apply reads as no value.
        {"marketCap == nil", {"T30", "XAU"}},
        {"marketCap != 4", {"BETA", "T30", "XAU"}},
        {"coupon > 4", {"T30"}},
        {"noSuchKey == nil", {"ACME", "BETA", "T30", "XAU"}},
        {"currentQuote.price > currentQuote.open", {"ACME", "T30"}},
        {"currentQuote.price == nil", {"XAU"}},
        {"name CONTAINS[cd] 'cafe' OR symbol BEGINSWITH[c] 'b'", {"ACME", "BETA"}},
        {"name LIKE[c] '*industries'", {"BETA"}},
        // To-many keys.
        {"ANY lots.quantity < 0", {"ACME"}},
        {"ALL lots.quantity > 0", {"BETA", "T30", "XAU"}},
        {"NONE lots.quantity > 8", {"BETA", "T30", "XAU"}},
        {"lots.@count == 0", {"T30", "XAU"}},
        {"lots.@sum.quantity == 7", {"ACME", "BETA"}},
        {"lots.@max.quantity >= 10", {"ACME"}},
        {"SELF IN %@", {"BETA"}},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.format);
        QString error;
        // The argument is passed for each format although only "SELF IN %@" has a placeholder for
        // it. An argument left over does not make the parse fail.
        const Predicate p = Predicate::predicateWithFormat(c.format, {Value::array({Value(lib.beta)})}, &error);
        ASSERT_FALSE(p.isNull()) << error.toStdString();
        EXPECT_EQ(symbols(p.filteredArray(lib.instruments)), c.expected);
    }
}

TEST(PredicateObjects, SortByKeyPathWithEmptyValuesAndLimit)
{
    const Library lib;
    // Highest price first; the instrument without a quote comes last.
    const Array byPrice = SortDescriptor::sortedArray(lib.instruments, {SortDescriptor("currentQuote.price", false)});
    // The prices are 99.5, 40 and 12.5. An empty value sorts below the numbers, so descending
    // order puts Gold last and the ascending sort below puts it first.
    EXPECT_EQ(symbols(byPrice), QStringList({"T30", "BETA", "ACME", "XAU"}));
    EXPECT_EQ(symbols(SortDescriptor::sortedArray(lib.instruments, {SortDescriptor("currentQuote.price")})),
              QStringList({"XAU", "ACME", "BETA", "T30"}));
    // A key that only some kinds have: the others have no value, and come last when descending.
    EXPECT_EQ(symbols(SortDescriptor::sortedArray(lib.instruments,
                                                  {SortDescriptor("marketCap", false), SortDescriptor("symbol")})),
              QStringList({"BETA", "ACME", "T30", "XAU"}));
    // The result is a sign: -1 says that the first object goes before the second. Here "Acme Café"
    // precedes "Beta Industries" in ascending order.
    EXPECT_EQ(SortDescriptor("name", true, SortDescriptor::Comparator::CaseInsensitiveCompare)
                  .compareObjects(Value(lib.acme), Value(lib.beta)),
              -1);
}
