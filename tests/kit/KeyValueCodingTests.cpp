// Key-value coding: keys and key paths of objects and of collections, the collection operators,
// the not-applicable marker, setting with its errors, and keys forwarded to another object.

#include "ObservingModel.h"

#include "kit/KeyValueCoding.h"

#include <gtest/gtest.h>

using namespace kvotest;

namespace {

// Builds a transaction from decimal text, so that fractions such as 1.5 are exact. Left out, the
// instrument is a null link, which several tests rely on.
kit::Ref<Transaction> makeTransaction(const char *quantity, const char *cost, kit::Ref<Instrument> instrument = {})
{
    auto t = kit::make<Transaction>();
    t->quantity = kit::Decimal(quantity);
    t->costPerShare = kit::Decimal(cost);
    t->instrument = std::move(instrument);
    return t;
}

// Data shared by the tests below, built anew for each of them because some write to it. The
// portfolio's amounts are 10 * 2 = 20, 5 * 1.5 = 7.5 and -3 * 4 = -12; the separate list has the
// amounts 7, null and 2.
struct Graph
{
    kit::Ref<Portfolio> portfolio = kit::make<Portfolio>();
    kit::Ref<Instrument> acme = kit::make<Instrument>();
    kit::Ref<Quote> quote = kit::make<Quote>();
    kit::Array list;

    Graph()
    {
        acme->name = QStringLiteral("Acme");
        quote->setPrice(kit::Decimal("10.5"));
        acme->setCurrentQuote(quote);
        portfolio->name = QStringLiteral("Main");
        portfolio->addTransaction(makeTransaction("10", "2", acme));
        portfolio->addTransaction(makeTransaction("5", "1.5", acme));
        // Has no instrument, so paths through the portfolio's transactions also meet a null link.
        portfolio->addTransaction(makeTransaction("-3", "4"));
        // The null in the middle shows whether mapping keeps a place for it and whether an
        // operator counts or skips it.
        list = {kit::Value(makeTransaction("1", "7")), kit::Value(), kit::Value(makeTransaction("2", "1"))};
    }
};

TEST(KeyValueCoding, ReadsKeysAndKeyPathsOfObjects)
{
    Graph g;
    auto t = makeTransaction("10", "2", g.acme);
    EXPECT_EQ(t->valueForKey(u"quantity"), kit::Value(10));
    EXPECT_EQ(t->valueForKey(u"amount"), kit::Value(20));
    EXPECT_EQ(t->valueForKeyPath(u"instrument.name"), kit::Value("Acme"));
    EXPECT_EQ(t->valueForKeyPath(u"instrument.currentQuote.price"), kit::Value(kit::Decimal("10.5")));
    // The key self answers the very same object, hence the comparison of pointers.
    EXPECT_EQ(t->valueForKey(u"self").toObject(), t.get());
    // A method without arguments answers as a key.
    EXPECT_EQ(g.acme->valueForKey(u"timesAsked"), kit::Value(0));
    EXPECT_EQ(g.acme->valueForKey(u"description"), kit::Value(g.acme->description()));
    // A missing link answers null all the way down, not the marker.
    t->instrument = nullptr;
    // Two more keys follow the null instrument, and null is passed on through both of them.
    EXPECT_TRUE(t->valueForKeyPath(u"instrument.currentQuote.price").isNull());
    // An empty optional is null.
    EXPECT_TRUE(t->valueForKey(u"stopLossPrice").isNull());
}

TEST(KeyValueCoding, UnknownKeysAnswerTheNotApplicableMarker)
{
    Graph g;
    const kit::Value na = g.acme->valueForKey(u"noSuchKey");
    EXPECT_TRUE(kit::isNotApplicable(na));
    // The marker has to differ from null, since null is a proper answer for a known key without a
    // value.
    EXPECT_FALSE(na.isNull());
    // The marker from the first key carries through the rest of the path; the same holds for
    // name.length, where a string is asked for a key.
    EXPECT_TRUE(kit::isNotApplicable(g.acme->valueForKeyPath(u"noSuchKey.name")));
    EXPECT_TRUE(kit::isNotApplicable(g.acme->valueForKeyPath(u"name.length")));
    EXPECT_TRUE(kit::isNotApplicable(kit::valueForKey(kit::Value(3), u"price")));
    // The count operator belongs to collections. Asked of a single object it is one more unknown
    // key.
    EXPECT_TRUE(kit::isNotApplicable(g.acme->valueForKey(u"@count")));
    // A bare number knows self but not price, while a null value answers null to whatever key it
    // is asked.
    EXPECT_EQ(kit::valueForKey(kit::Value(3), u"self"), kit::Value(3));
    EXPECT_TRUE(kit::valueForKey(kit::Value(), u"anything").isNull());
    // The markers are distinct objects with the platform's texts.
    EXPECT_TRUE(kit::isMarker(kit::noSelectionMarker()));
    EXPECT_FALSE(kit::isNotApplicable(kit::multipleValuesMarker()));
    EXPECT_EQ(kit::notApplicableMarker().description(), QStringLiteral("<NOT APPLICABLE MARKER>"));
    // An ordinary object wrapped in a value must not pass for a marker, although the markers are
    // objects too.
    EXPECT_FALSE(kit::isMarker(kit::Value(g.acme)));
}

TEST(KeyValueCoding, KeysOfCollectionsMapOverTheMembers)
{
    Graph g;
    // An array maps in order; a null member gives null.
    const kit::Value amounts = kit::valueForKey(kit::Value(g.list), u"amount");
    ASSERT_TRUE(amounts.isArray());
    EXPECT_EQ(amounts, kit::Value::array({kit::Value(7), kit::Value(), kit::Value(2)}));
    // A set maps into a set.
    const kit::Value quantities = g.portfolio->valueForKeyPath(u"transactions.quantity");
    ASSERT_TRUE(quantities.isSet());
    // The result is a set, so the order of the members does not matter and equal results would
    // merge.
    EXPECT_EQ(quantities, kit::Value(kit::Set{kit::Value(10), kit::Value(5), kit::Value(-3)}));
    // A longer path maps member by member.
    const kit::Value names = g.portfolio->valueForKeyPath(u"transactions.instrument.name");
    // Two transactions share the Acme instrument and give one entry between them. The third has no
    // instrument and gives null, which stays in the set as a member, so three transactions yield
    // two entries.
    EXPECT_EQ(names, kit::Value(kit::Set{kit::Value("Acme"), kit::Value()}));
    // A dictionary answers its entries.
    const kit::Value dict =
        kit::Value::dictionary({{"AmountMinimumFractionDigits", 2}, {"nested", kit::Value(g.acme)}});
    EXPECT_EQ(kit::valueForKey(dict, u"AmountMinimumFractionDigits"), kit::Value(2));
    EXPECT_EQ(kit::valueForKeyPath(dict, u"nested.name"), kit::Value("Acme"));
    // A dictionary answers null for a missing entry, where an object answers the not-applicable
    // marker.
    EXPECT_TRUE(kit::valueForKey(dict, u"missing").isNull());
    EXPECT_EQ(kit::valueForKey(dict, u"@count"), kit::Value(2));
}

TEST(KeyValueCoding, CollectionOperators)
{
    Graph g;
    const kit::Value list(g.list);
    const kit::Value empty{kit::Array{}};
    // Mixes an integer, a double, a decimal, a null and a string. The operators add up the
    // numbers, 1 + 2.5 + 0.25 = 3.75, and pass over the other two.
    const kit::Value mixed = kit::Value::array(
        {kit::Value(1), kit::Value(2.5), kit::Value(kit::Decimal("0.25")), kit::Value(), kit::Value("x")});
    // One row of the table: the path is read from the target and the result compared with the
    // expected value. The name goes into the trace, so a failure tells its row.
    struct Case
    {
        const char *name;
        kit::Value target;
        const char16_t *path;
        kit::Value expected;
    };
    // The portfolio's sum is 20 + 7.5 - 12 = 15.5. In the list the null counts for @count, giving
    // 3, but not for the average, which is (7 + 2) / 2 = 4.5. Over an empty array the sum is 0,
    // while the average and the minimum are null because there is no number to answer with.
    const Case cases[] = {
        {"count of a set", kit::Value(g.portfolio), u"transactions.@count", kit::Value(3)},
        {"count ignores the rest", list, u"@count.amount", kit::Value(3)},
        {"sum is exact", kit::Value(g.portfolio), u"transactions.@sum.amount", kit::Value(kit::Decimal("15.5"))},
        {"sum skips null", list, u"@sum.amount", kit::Value(kit::Decimal(9))},
        {"sum of nothing", empty, u"@sum.amount", kit::Value(kit::Decimal(0))},
        {"sum of self", mixed, u"@sum.self", kit::Value(kit::Decimal("3.75"))},
        {"sum without a path", mixed, u"@sum", kit::Value(kit::Decimal("3.75"))},
        {"avg of the numbers", list, u"@avg.amount", kit::Value(kit::Decimal("4.5"))},
        {"avg of nothing", empty, u"@avg.amount", kit::Value()},
        {"min", kit::Value(g.portfolio), u"transactions.@min.quantity", kit::Value(-3)},
        {"max", kit::Value(g.portfolio), u"transactions.@max.costPerShare", kit::Value(4)},
        {"max skips null", list, u"@max.quantity", kit::Value(2)},
        {"min of nothing", empty, u"@min.quantity", kit::Value()},
        {"max of strings", kit::Value::array({kit::Value("b"), kit::Value("c"), kit::Value("a")}), u"@max.self",
         kit::Value("c")},
        {"unknown operator", list, u"@median.amount", kit::notApplicableMarker()},
        {"operator of an object", kit::Value(g.acme), u"@sum.name", kit::notApplicableMarker()},
        {"operator of null", kit::Value(), u"@count", kit::Value()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const kit::Value v = kit::valueForKeyPath(c.target, QStringView(c.path));
        EXPECT_EQ(v, c.expected) << qPrintable(v.description());
    }
    // Sums are Decimals, never doubles.
    EXPECT_TRUE(kit::valueForKeyPath(mixed, u"@sum.self").isDecimal());
}

TEST(KeyValueCoding, SettingKeysChecksTheirTypes)
{
    auto t = makeTransaction("1", "1");
    QString error;
    // The decimal is stored as it stands. 12.25 is also the value that the refusals further down
    // must leave in place.
    EXPECT_TRUE(t->setValueForKey(kit::Value(kit::Decimal("12.25")), u"quantity", &error));
    EXPECT_EQ(t->quantity, kit::Decimal("12.25"));
    // Numbers of any kind convert to the property's type.
    EXPECT_TRUE(t->setValueForKey(kit::Value(3), u"costPerShare", &error));
    EXPECT_EQ(t->costPerShare, kit::Decimal(3));
    // An optional takes null.
    EXPECT_TRUE(t->setValueForKey(kit::Value(5), u"stopLossPrice"));
    EXPECT_TRUE(t->setValueForKey(kit::Value(), u"stopLossPrice"));
    EXPECT_FALSE(t->stopLossPrice.has_value());

    // One row of the refusals: a value, the key it is offered to and a part of the message
    // expected in return.
    struct Refusal
    {
        const char *name;
        kit::Value value;
        const char16_t *key;
        const char *message;
    };
    // The four ways to fail: a key without a setter, a key that does not exist, a string for a
    // number even though its text is numeric, and null for a property that is not optional.
    const Refusal refusals[] = {
        {"read-only", kit::Value(1), u"amount", "read-only"},
        {"unknown", kit::Value(1), u"noSuchKey", "not key value coding-compliant for the key noSuchKey"},
        {"wrong kind", kit::Value("12"), u"quantity", "cannot be stored as Decimal"},
        {"null for a scalar", kit::Value(), u"quantity", "could not set nil as the value for the key quantity"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        // Cleared on each round, so that a message left by the row before cannot satisfy the
        // check.
        error.clear();
        EXPECT_FALSE(t->setValueForKey(r.value, QStringView(r.key), &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(r.message))) << qPrintable(error);
        // A refused write must not touch the object, whichever key it was aimed at.
        EXPECT_EQ(t->quantity, kit::Decimal("12.25"));
    }
}

TEST(KeyValueCoding, SettingKeyPathsReachesTheLastObjectOrEveryMember)
{
    Graph g;
    auto t = makeTransaction("1", "1", g.acme);
    EXPECT_TRUE(t->setValueForKeyPath(kit::Value("Acme Corp"), u"instrument.name"));
    // The path is read up to its last key and the value is stored in the object found there, so
    // the change shows in the instrument the graph shares.
    EXPECT_EQ(g.acme->name, QStringLiteral("Acme Corp"));
    EXPECT_TRUE(t->setValueForKeyPath(kit::Value(kit::Decimal(11)), u"instrument.currentQuote.price"));
    EXPECT_EQ(g.quote->price(), kit::Decimal(11));
    // Through a collection: every member takes the value.
    EXPECT_TRUE(g.portfolio->setValueForKeyPath(kit::Value(kit::Decimal(9)), u"transactions.costPerShare"));
    EXPECT_EQ(g.portfolio->valueForKeyPath(u"transactions.@max.costPerShare"), kit::Value(9));
    // Maximum and minimum are both 9, so none of the three transactions has kept its old cost.
    EXPECT_EQ(g.portfolio->valueForKeyPath(u"transactions.@min.costPerShare"), kit::Value(9));
    // A null link swallows the value, as a message to nothing does.
    t->instrument = nullptr;
    // Reported as a success although nothing is stored; compare the string below, which is refused
    // with a message.
    EXPECT_TRUE(t->setValueForKeyPath(kit::Value("x"), u"instrument.name"));
    // A string has no keys.
    QString error;
    EXPECT_FALSE(kit::setValueForKey(kit::Value("abc"), kit::Value(1), u"length", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(KeyValueCoding, UnknownKeysCanBeForwardedToAnotherObject)
{
    Graph g;
    g.acme->symbol = QStringLiteral("ACME");
    auto position = kit::make<Position>();
    // The position answers for value itself and hands keys it does not know to this instrument.
    position->instrument = g.acme;
    position->value = kit::Decimal(1050);
    // Own keys first, then the instrument's.
    EXPECT_EQ(position->valueForKey(u"value"), kit::Value(1050));
    EXPECT_EQ(position->valueForKey(u"symbol"), kit::Value("ACME"));
    // The forwarded key may begin a longer path: currentQuote comes from the instrument, and price
    // is then read from the quote.
    EXPECT_EQ(position->valueForKeyPath(u"currentQuote.price"), kit::Value(kit::Decimal("10.5")));
    // When the instrument does not know the key either, the answer is the same marker as for an
    // object that forwards nothing.
    EXPECT_TRUE(kit::isNotApplicable(position->valueForKey(u"noSuchKey")));
    // Writes go there too.
    EXPECT_TRUE(position->setValueForKey(kit::Value("Acme Inc"), u"name"));
    EXPECT_EQ(g.acme->name, QStringLiteral("Acme Inc"));
    QString error;
    EXPECT_FALSE(position->setValueForKey(kit::Value(1), u"noSuchKey", &error));
    // Without an instrument there is nothing to answer.
    position->instrument = nullptr;
    // With no target, reading gives null rather than the marker, but writing fails. This differs
    // from a null link inside a key path, where the write counts as done.
    EXPECT_TRUE(position->valueForKey(u"symbol").isNull());
    EXPECT_FALSE(position->setValueForKey(kit::Value("x"), u"name", &error));
}

} // namespace
