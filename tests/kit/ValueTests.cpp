/*
 * Sets out the rules of Value, which holds null, numbers, texts, dates, data, containers or
 * objects, and of the reference counting under it. Equality goes by content and crosses the number
 * kinds, and hash() has to agree with it, because hashed sets and dictionaries find their members
 * through both. The tests go from conversions and single numbers to containers that nest values,
 * then to large sets that grow and shrink. The last ones cover sharing between copies, description
 * texts, ordering and the lifetime of objects.
 */
#include "kit/Value.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>
#include <vector>

using kit::Decimal;
using kit::Value;

namespace {

// An object with no content of its own, so two of them can differ only by identity. Given a
// counter, it adds one when destroyed; the counter must outlive the object.
class Thing : public kit::Object
{
public:
    explicit Thing(int *deaths = nullptr) : deaths_(deaths) { }
    ~Thing() override
    {
        if (deaths_)
            ++*deaths_;
    }
    QString description() const override { return QStringLiteral("<Thing>"); }

private:
    int *deaths_;
};

} // namespace

TEST(Value, KindsAndConversions)
{
    EXPECT_TRUE(Value().isNull());
    EXPECT_TRUE(Value(nullptr).isNull());
    // A null character pointer gives a null value, not an empty text.
    EXPECT_TRUE(Value(static_cast<const char *>(nullptr)).isNull());
    EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
    EXPECT_EQ(Value(3).kind(), Value::Kind::Integer);
    EXPECT_EQ(Value(3u).kind(), Value::Kind::Integer);
    // 18446744073709551615 is above the largest signed 64-bit integer, so it is held as a Decimal,
    // which keeps all its digits; 3u fits and stays an Integer.
    EXPECT_EQ(Value(~0ull).kind(), Value::Kind::Decimal);
    EXPECT_EQ(Value(~0ull).toDecimal().toStdString(), "18446744073709551615");
    EXPECT_EQ(Value(2.5).kind(), Value::Kind::Double);
    EXPECT_EQ(Value(Decimal(7)).kind(), Value::Kind::Decimal);
    EXPECT_EQ(Value(kit::Date()).kind(), Value::Kind::Date);
    EXPECT_EQ(Value("text").kind(), Value::Kind::String);
    EXPECT_EQ(Value(QStringLiteral("text")).kind(), Value::Kind::String);
    EXPECT_EQ(Value(QByteArray("\x01", 1)).kind(), Value::Kind::Data);
    EXPECT_EQ(Value::array({1, 2}).kind(), Value::Kind::Array);
    EXPECT_EQ(Value::dictionary({{"a", 1}}).kind(), Value::Kind::Dictionary);
    EXPECT_EQ(Value(kit::Set{1, 2}).kind(), Value::Kind::Set);
    EXPECT_EQ(Value(kit::make<Thing>()).kind(), Value::Kind::Object);

    // Reading a text as a double or an integer skips leading blanks, takes the number at the front
    // and ignores the rest.
    EXPECT_EQ(Value("12.75abc").toDouble(), 12.75);
    EXPECT_EQ(Value(" -42xyz").toInt64(), -42);
    // Too large a number is held at the limit instead of wrapping round.
    EXPECT_EQ(Value("99999999999999999999").toInt64(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Value("1.25").toDecimal(), Decimal("1.25"));
    // The decimal reading is stricter than the other two: text after the number makes the whole
    // result not-a-number.
    EXPECT_TRUE(Value("1.25 abc").toDecimal().isNaN());
    EXPECT_TRUE(Value().toDecimal().isNaN());
    // The double nearest to 0.1 is really a little larger; the conversion gives the short decimal
    // 0.1, not the long binary expansion.
    EXPECT_EQ(Value(0.1).toDecimal(), Decimal("0.1"));
    EXPECT_EQ(Value(Decimal("2.75")).toInt(), 2);
    EXPECT_EQ(Value(1e300).toInt64(), std::numeric_limits<std::int64_t>::max());
    // Besides the words, a text counts as true by its number: " +007" is true once the blank, the
    // sign and the zeros are passed, while "-0" below has no digit other than zero and is false.
    for (const char *yes : {"YES", "yes", "true", "T", "1", " +007"})
        EXPECT_TRUE(Value(yes).toBool()) << yes;
    for (const char *no : {"NO", "false", "0", "", "  ", "-0", "x"})
        EXPECT_FALSE(Value(no).toBool()) << no;
    EXPECT_EQ(Value().toString(), QString());
    EXPECT_EQ(Value(12).toString(), QStringLiteral("12"));
    // Asking for a container from a value of another kind gives an empty one, and a missing index
    // or key gives null; none of these is an error. So value() alone cannot tell a missing key
    // from a stored null.
    EXPECT_TRUE(Value(5).toArray().empty());
    EXPECT_EQ(Value(5).count(), 0u);
    EXPECT_TRUE(Value::array({1}).at(3).isNull());
    EXPECT_EQ(Value::dictionary({{"a", 1}}).value("a"), Value(1));
    EXPECT_TRUE(Value::dictionary({{"a", 1}}).value("b").isNull());
}

TEST(Value, NumericEqualityAcrossKindsWithAgreeingHash)
{
    const Value equal[] = {Value(1), Value(true), Value(1.0), Value(Decimal("1.00")), Value(1u)};
    for (const Value &a : equal) {
        for (const Value &b : equal) {
            EXPECT_EQ(a, b) << a.description().toStdString() << " vs " << b.description().toStdString();
            EXPECT_EQ(a.hash(), b.hash());
        }
    }
    EXPECT_EQ(Value(0.1), Value(Decimal("0.1")));
    EXPECT_EQ(Value(0.1).hash(), Value(Decimal("0.1")).hash());
    // As doubles these two would be equal, since 0.10000000000000001 rounds to the same double as
    // 0.1. The comparison has to keep the decimal digits.
    EXPECT_NE(Value(0.1), Value(Decimal("0.10000000000000001")));
    // 9007199254740993 is 2^53 + 1, which no double can hold. Converting the integer to double
    // would round it to 9007199254740992 and make the two wrongly equal.
    EXPECT_NE(Value(9007199254740993LL), Value(9007199254740992.0));
    EXPECT_NE(Value(1), Value("1"));
    // Not-a-number differs even from itself, as in floating point arithmetic, in both kinds that
    // can hold it.
    EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
    EXPECT_NE(Value(Decimal::notANumber()), Value(Decimal::notANumber()));
    EXPECT_EQ(Value(1e300), Value(1e300));
    EXPECT_NE(Value(1e300), Value(Decimal(1)));
    EXPECT_EQ(Value(-0.0), Value(0));
    EXPECT_EQ(Value(-0.0).hash(), Value(0).hash());

    // The three numeric twos fall together and the text "2" stays apart, which leaves two members.
    std::unordered_set<Value, kit::ValueHash> set{Value(2), Value(2.0), Value(Decimal(2)), Value("2")};
    EXPECT_EQ(set.size(), 2u);
}

// Equality across the number kinds is an equivalence (so sets and dictionaries of values hold):
// each pair that is equal hashes alike and compares as equivalent, and equal to equal is equal.
TEST(Value, NumericEqualityIsTransitiveAtTheEdgesOfEachKind)
{
    const double smallest = std::numeric_limits<double>::denorm_min();
    const double largest = std::numeric_limits<double>::max();
    // Values where converting between kinds can lose something: zeros of several kinds, doubles
    // too small or too large for a Decimal, and integers around 2^63. If 1e-200 became zero on its
    // way to a Decimal, it would equal Decimal(0) and, through it, false and -0.0.
    const Value values[] = {
        Value(0),
        Value(-0.0),
        Value(false),
        Value(Decimal(0)),
        Value(1e-200),
        Value(-1e-200),
        Value(smallest),
        Value(1e-129),
        Value(1e-128),
        Value(1e300),
        Value(largest),
        Value(std::numeric_limits<double>::infinity()),
        Value(Decimal(QStringLiteral("99999999999999999999999999999999999999")).multiplyingByPowerOf10(127)),
        Value(0.1),
        Value(Decimal("0.1")),
        Value(Decimal("0.10000000000000001")),
        Value(9223372036854775807LL),
        Value(9223372036854775808.0),
        Value(Decimal("9223372036854775808")),
        Value(~0ull),
        Value(1),
        Value(true),
        Value(1.0),
        Value(Decimal("1.00")),
    };
    for (const Value &a : values) {
        for (const Value &b : values) {
            const bool equal = a == b;
            EXPECT_EQ(equal, b == a) << a << " vs " << b;
            if (equal) {
                EXPECT_EQ(a.hash(), b.hash()) << a << " vs " << b;
                EXPECT_EQ(a.compare(b), std::partial_ordering::equivalent) << a << " vs " << b;
            }
            // Follows chains of equal values: false equals Decimal(0) and Decimal(0) equals -0.0,
            // so false must equal -0.0 as well.
            for (const Value &c : values)
                if (equal && b == c) {
                    EXPECT_EQ(a, c) << "via " << b;
                }
        }
    }
    EXPECT_NE(Value(1e-200), Value(0));
    EXPECT_NE(Value(1e-200), Value(Decimal(0)));
    EXPECT_EQ(Value(1e-200).compare(Value(0)), std::partial_ordering::greater);
    EXPECT_EQ(Value(-1e-200).compare(Value(Decimal(0))), std::partial_ordering::less);
    EXPECT_NE(Value(1e-129), Value(1e-128));
    EXPECT_EQ(Value(1e-128), Value(Decimal(QStringLiteral("1")).multiplyingByPowerOf10(-128)));
    EXPECT_EQ(Value(9223372036854775808.0), Value(Decimal("9223372036854775808")));
    // The double is 2^63 and the integer is one less. Turned into a double the integer would round
    // up to 2^63, so the comparison cannot go that way.
    EXPECT_NE(Value(9223372036854775808.0), Value(9223372036854775807LL));

    // The three zeros are one member; 1e-200 and the smallest double stay members of their own,
    // which makes three.
    std::unordered_set<Value, kit::ValueHash> set{Value(0), Value(1e-200), Value(-0.0), Value(smallest), Value(0.0)};
    EXPECT_EQ(set.size(), 3u);
}

TEST(Value, ContainersCompareByContent)
{
    EXPECT_EQ(Value::array({1, "a"}), Value::array({1.0, "a"}));
    EXPECT_NE(Value::array({1, "a"}), Value::array({"a", 1}));
    // Dictionaries and sets ignore order.
    EXPECT_EQ(Value::dictionary({{"a", 1}, {"b", 2}}), Value::dictionary({{"b", 2}, {"a", 1}}));
    EXPECT_NE(Value::dictionary({{"a", 1}}), Value::dictionary({{"a", 2}}));
    EXPECT_EQ(Value(kit::Set{1, 2, 3}), Value(kit::Set{3, 2, Decimal(1)}));
    EXPECT_EQ(Value::dictionary({{"a", 1}}).hash(), Value::dictionary({{"a", 1}}).hash());
    EXPECT_EQ(Value(QByteArray("ab")), Value(QByteArray("ab")));
    // The same bytes as data and as text are different values.
    EXPECT_NE(Value(QByteArray("ab")), Value("ab"));
    auto thing = kit::make<Thing>();
    // Objects compare by identity: the reference and the raw pointer lead to the same Thing, while
    // a newly made one is different.
    EXPECT_EQ(Value(thing), Value(thing.get()));
    EXPECT_NE(Value(thing), Value(kit::make<Thing>()));
}

// Containers hash by their members: equal containers of every kind hash alike (order does not count
// for dictionaries and sets, the kind of number does not count anywhere), and keys that differ only in
// the order of their members or in one null are told apart by a hashed set, also one large enough to
// index its members.
TEST(Value, ContainersHashByTheirMembersAsEqualityReadsThem)
{
    auto thing = kit::make<Thing>();
    const kit::Date date = kit::Date::fromTimeIntervalSinceReferenceDate(7.5e8);
    struct Pair
    {
        const char *name;
        Value a, b;
    };
    // The two sides differ in the kind of their numbers, in order, or in how the object is passed,
    // so a hash that took in any of these would fail here.
    const Pair equal[] = {
        {"arrays of numbers of every kind", Value::array({1, 2.5, true}),
         Value::array({Decimal(1), Decimal("2.50"), 1})},
        {"arrays of strings, dates, data and objects", Value::array({"a", date, QByteArray("x"), thing}),
         Value::array({"a", date, QByteArray("x"), thing.get()})},
        {"dictionaries in another order", Value::dictionary({{"a", 1}, {"b", "x"}, {"c", Value()}}),
         Value::dictionary({{"c", Value()}, {"b", "x"}, {"a", 1.0}})},
        {"dictionaries with number keys of other kinds", Value::dictionary({{1, "one"}, {2, "two"}}),
         Value::dictionary({{Decimal(2), "two"}, {1.0, "one"}})},
        {"sets in another order", Value(kit::Set{1, "a", date}), Value(kit::Set{date, "a", Decimal(1)})},
        {"nested containers",
         Value::array({Value::dictionary({{"k", Value(kit::Set{1, 2})}}), Value::array({Value()})}),
         Value::array({Value::dictionary({{"k", Value(kit::Set{2.0, 1})}}), Value::array({Value()})})},
        {"empty containers", Value(kit::Array()), Value::array({})},
    };
    for (const Pair &pair : equal) {
        SCOPED_TRACE(pair.name);
        // Equality comes first: hashes have to agree only for values that are equal.
        ASSERT_EQ(pair.a, pair.b);
        EXPECT_EQ(pair.a.hash(), pair.b.hash());
    }

    // Keys of the kind the duplicate check makes: seven slots, the same length every time.
    auto key = [&](int n) { return Value::array({"trade", date, Decimal(n), Decimal(10), thing, Value(), Value()}); };
    kit::Set keys;
    for (int n = 0; n < 1000; ++n)
        keys.insert(key(n));
    std::unordered_set<std::size_t> hashes;
    for (const Value &k : keys)
        hashes.insert(k.hash());
    // A few chance collisions are allowed, so the bound is 990 and not 1000. A hash made from the
    // length alone would give a single value for all the keys.
    EXPECT_GT(hashes.size(), 990u) << "keys of one length must not share a hash";
    // Unequal values may in general share a hash; these pairs are near misses that the hash is
    // expected to tell apart.
    const Pair distinct[] = {
        {"two members swapped", Value::array({"trade", date, Decimal(10), Decimal(5), thing, Value(), Value()}),
         Value::array({"trade", date, Decimal(5), Decimal(10), thing, Value(), Value()})},
        {"one member null", key(5), Value::array({"trade", date, Decimal(5), Decimal(10), Value(), Value(), Value()})},
        {"a null moved", Value::array({"split", date, Decimal(0), Value(), thing, Decimal(2), Value()}),
         Value::array({"split", date, Decimal(0), Value(), thing, Value(), Decimal(2)})},
    };
    for (const Pair &pair : distinct) {
        SCOPED_TRACE(pair.name);
        EXPECT_NE(pair.a, pair.b);
        EXPECT_NE(pair.a.hash(), pair.b.hash());
        // The lookup is done in a copy that already holds the thousand keys, so that it goes
        // through a large set.
        kit::Set many = keys;
        many.insert(pair.a);
        EXPECT_TRUE(many.contains(pair.a));
        // Adding a must not make b seem present. In the first pair b is the same as key(5) and was
        // there before, so both sides are true; in the second b has a null in place of the object
        // and both are false.
        EXPECT_EQ(many.contains(pair.b), keys.contains(pair.b));
    }
    // The same key written with an integer and a double is still found; the next one has six slots
    // instead of seven and is not.
    EXPECT_TRUE(keys.contains(Value::array({"trade", date, 5, 10.0, thing, Value(), Value()})));
    EXPECT_FALSE(keys.contains(Value::array({"trade", date, Decimal(5), Decimal(10), thing, Value()})));
}

TEST(Value, DictionaryKeepsInsertionOrderAndReplacesInPlace)
{
    kit::Dictionary d;
    for (int i = 20; i > 0; --i) // enough keys to use the index
        d.insert(QString::number(i), i);
    d.insert("7", "seven");
    EXPECT_EQ(d.size(), 20u);
    // Keys go in from "20" down to "1", so "7" stands at position 20 - 7 = 13, and giving it a new
    // value must not move it to the end.
    EXPECT_EQ(d.entries()[13].first, Value("7"));
    EXPECT_EQ(d.value("7"), Value("seven"));
    // Taking out the first entry moves the others one place forward, so the lookups after it fail
    // if the index still holds the old positions.
    EXPECT_TRUE(d.remove("20"));
    EXPECT_FALSE(d.remove("20"));
    EXPECT_EQ(d.keys().front(), Value("19"));
    EXPECT_EQ(d.value("1"), Value(1));
    EXPECT_TRUE(d.find("20") == nullptr);
    // Numeric keys are one key across kinds.
    kit::Dictionary n;
    n.insert(1, "a");
    // 1.0 equals 1, so this replaces the value under the existing key instead of adding an entry.
    n.insert(1.0, "b");
    EXPECT_EQ(n.size(), 1u);
    EXPECT_EQ(n.value(Decimal(1)), Value("b"));

    kit::Set s;
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(s.insert(i));
    // insert() tells whether the member is new; Decimal(29) equals the integer 29 from the loop,
    // so nothing is added.
    EXPECT_FALSE(s.insert(Decimal(29)));
    EXPECT_TRUE(s.remove(0));
    EXPECT_EQ(s.values().front(), Value(1));
    EXPECT_TRUE(s.contains(2.0));
}

// A large set finds each member by its hash as it grows (a set of the objects an import inserted
// holds hundreds of thousands of them): objects by identity, numbers across kinds, after removals.
TEST(Value, LargeSetsFindEveryMemberAsTheyGrowAndShrink)
{
    // Holds a reference to each object, so no address is used again during the test and identity
    // stays meaningful.
    std::vector<kit::Ref<Thing>> objects;
    kit::Set s;
    for (int i = 0; i < 3000; ++i) {
        objects.push_back(kit::make<Thing>());
        ASSERT_TRUE(s.insert(Value(objects.back())));
        ASSERT_TRUE(s.insert(i));
        // Tries duplicates at every size the set passes through, so a member lost while the set
        // grows is noticed at once. The number i / 2 is already in: at i = 7 it is 3, given as a
        // Decimal.
        ASSERT_FALSE(s.insert(Value(objects.front()))) << i;
        ASSERT_FALSE(s.insert(Decimal(i / 2))) << i;
    }
    // 3000 objects and 3000 integers; none of the refused duplicates may have been counted.
    EXPECT_EQ(s.size(), 6000u);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(s.contains(Value(objects[std::size_t(i)])));
        ASSERT_TRUE(s.contains(double(i)));
    }
    EXPECT_FALSE(s.contains(Value(kit::make<Thing>())));
    EXPECT_FALSE(s.contains(3000));
    // Removes the 1000 multiples of three, stored as integers, by equal Decimals. The next loop
    // checks that exactly those are gone.
    for (int i = 0; i < 3000; i += 3)
        ASSERT_TRUE(s.remove(Decimal(i)));
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(s.contains(i), i % 3 != 0) << i;
    kit::Set copy = s;
    EXPECT_EQ(copy, s);
    // 0 was removed above, so it is new again. The insertion must change the copy alone, which the
    // comparison after it shows.
    EXPECT_TRUE(copy.insert(0));
    EXPECT_FALSE(copy == s);
    s.clear();
    EXPECT_FALSE(s.contains(1));
    // This object was a member before clear(); an index that outlived the clearing would refuse it
    // as a duplicate.
    EXPECT_TRUE(s.insert(Value(objects[7])));
    EXPECT_TRUE(s.contains(Value(objects[7])));
}

// A set made from distinct values keeps their order and finds each one (small and indexed sizes),
// and goes on growing as any set does.
TEST(Value, SetsFromDistinctValuesFindEachAndGrow)
{
    // Zero tests the empty set, and 3000 one far beyond the small sizes.
    for (const int count : {0, 1, 8, 9, 3000}) {
        SCOPED_TRACE(count);
        std::vector<kit::Ref<Thing>> objects;
        kit::Array values;
        for (int i = 0; i < count; ++i) {
            objects.push_back(kit::make<Thing>());
            values.emplace_back(objects.back());
        }
        // The values here are distinct because each wraps a newly made object; with this call it
        // is for the caller to see to that.
        kit::Set s = kit::Set::fromDistinct(values);
        ASSERT_EQ(s.values(), values);
        for (const Value &v : values)
            ASSERT_TRUE(s.contains(v));
        EXPECT_FALSE(s.contains(Value(kit::make<Thing>())));
        // back() may not be called on an empty array, so a count of zero skips this check.
        if (count > 0) {
            EXPECT_FALSE(s.insert(values.back()));
        }
        EXPECT_TRUE(s.insert(Value(-1)));
        EXPECT_TRUE(s.contains(-1));
        // The same members inserted one by one serve as the reference: how a set was built must
        // show neither in equality nor in the hash.
        kit::Set inserted;
        for (const Value &v : values)
            inserted.insert(v);
        inserted.insert(Value(-1));
        EXPECT_EQ(s, inserted);
        EXPECT_EQ(s.hash(), inserted.hash());
    }
}

TEST(Value, CopiesShareUntilChanged)
{
    Value a = Value::array({1, 2});
    Value b = a;
    // Asking for the mutable array separates b from the storage it shares with a, so a keeps its
    // two members.
    b.mutableArray().push_back(3);
    EXPECT_EQ(a.count(), 2u);
    EXPECT_EQ(b.count(), 3u);
    Value c;
    // A null value turns into an empty dictionary when asked for a mutable one.
    c.mutableDictionary().insert("k", "v");
    EXPECT_EQ(c.value("k"), Value("v"));
    // A value of another kind is replaced: the 5 is given up and an empty set takes its place.
    Value d = 5;
    d.mutableSet().insert(1);
    EXPECT_TRUE(d.isSet());
}

TEST(Value, DescriptionTexts)
{
    EXPECT_EQ(Value().description(), "<null>");
    EXPECT_EQ(Value(true).description(), "1");
    EXPECT_EQ(Value(-42).description(), "-42");
    EXPECT_EQ(Value(1.5).description(), "1.5");
    // Sixteen digits are enough here to read back the same double, and no more are printed.
    EXPECT_EQ(Value(1.0 / 3).description(), "0.3333333333333333");
    EXPECT_EQ(Value(100.0).description(), "100");
    EXPECT_EQ(Value(Decimal("12.50")).description(), "12.5");
    // A default date is the reference date, the start of 2001 in UTC.
    EXPECT_EQ(Value(kit::Date()).description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(Value("plain").description(), "plain");
    // Bytes are printed in hexadecimal, in groups of four with a blank between.
    EXPECT_EQ(Value(QByteArray::fromHex("0102abcdef")).description(), "<0102abcd ef>");
    EXPECT_EQ(Value::array({}).description(), "(\n)");
    EXPECT_EQ(Value::dictionary({}).description(), "{\n}");
    // Inside a container a text is quoted when it holds more than plain characters: a blank, the
    // brackets of <null> or the signs in a date are enough. The same texts stand unquoted when
    // described alone.
    EXPECT_EQ(Value::array({1, "two words", "plain", Value(), kit::Date()}).description(),
              "(\n    1,\n    \"two words\",\n    plain,\n    \"<null>\",\n    \"2001-01-01 00:00:00 +0000\"\n)");
    // String keys are listed in order; nested containers indent by four blanks per level.
    EXPECT_EQ(
        Value::dictionary({{"b", Value::array({1, 2})}, {"a", "x\"y"}, {"c", Value::dictionary({{"k", ""}})}})
            .description(),
        "{\n    a = \"x\\\"y\";\n    b =     (\n        1,\n        2\n    );\n    c =     {\n        k = \"\";\n    };\n}");
    EXPECT_EQ(Value(kit::Set{1}).description(), "{(\n    1\n)}");
    // The inner bracket is indented by eight blanks, four as a member and four from the nested
    // container's own level. Its member also has eight, and its closing bracket four.
    EXPECT_EQ(Value::array({Value::array({1})}).description(), "(\n        (\n        1\n    )\n)");
    // The letter é is written as the escape \U00e9, and the backslash brings the quotes with it.
    EXPECT_EQ(Value::array({QString::fromUtf8("caf\xc3\xa9")}).description(), "(\n    \"caf\\U00e9\"\n)");
    EXPECT_EQ(Value(kit::make<Thing>()).description(), "<Thing>");
}

TEST(Value, CompareOrdersNumbersStringsAndDates)
{
    EXPECT_EQ(Value(1).compare(Value(Decimal("1.5"))), std::partial_ordering::less);
    EXPECT_EQ(Value(2.0).compare(Value(1)), std::partial_ordering::greater);
    EXPECT_EQ(Value("a").compare(Value("b")), std::partial_ordering::less);
    EXPECT_EQ(Value(kit::Date()).compare(Value(kit::Date().addingTimeInterval(1))), std::partial_ordering::less);
    // A text and a number have no order, so the result is unordered, which is neither less,
    // greater nor equivalent.
    EXPECT_EQ(Value("a").compare(Value(1)), std::partial_ordering::unordered);
}

TEST(Object, ReferencesAndWeakReferences)
{
    int deaths = 0;
    // Declared outside the block so that it outlives the object.
    kit::WeakRef<Thing> weak;
    {
        kit::Ref<Thing> strong = kit::make<Thing>(&deaths);
        // The count is followed step by step: make() gives 1, the weak reference adds nothing,
        // lock() makes it 2, the Value 3 and the reference to the base type 4. toObject() hands
        // out a plain pointer and does not count.
        EXPECT_EQ(strong->retainCount(), 1);
        weak = strong;
        kit::Ref<Thing> other = weak.lock();
        EXPECT_EQ(other.get(), strong.get());
        EXPECT_EQ(strong->retainCount(), 2);
        Value v(strong);
        EXPECT_EQ(strong->retainCount(), 3);
        EXPECT_EQ(v.toObject<Thing>(), strong.get());
        kit::Ref<kit::Object> base = strong;
        EXPECT_EQ(strong->retainCount(), 4);
    }
    // The four references end with the block, and the object must be destroyed exactly once.
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(weak.lock());
    EXPECT_TRUE(weak.expired());
    kit::WeakRef<Thing> copy = weak; // a weak reference outliving its object stays safe
    EXPECT_FALSE(copy.lock());
}
