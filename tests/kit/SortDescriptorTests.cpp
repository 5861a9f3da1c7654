/*
 * Checks that sorting with SortDescriptor gives one well-defined order for dictionaries and for
 * objects whose classes answer keys in different ways. Fixed cases pin down nulls, ties,
 * comparators, mixed kinds and the stored form. The two large tests generate rows from a seeded
 * number sequence and hand them to expectSortedAsComparedOneByOne, which sorts once with
 * sortedArray and once with std::stable_sort over compareObjects, then compares the results
 * position by position. The row classes in sorttest feed the last test only. The comparator test
 * changes the process-wide default locale and puts it back at its end.
 */
#include "kit/SortDescriptor.h"

#include "kit/Class.h"
#include "kit/KeyValueCoding.h"

#include "TestEnvironment.h"

#include <QLocale>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using kit::Array;
using kit::Date;
using kit::Decimal;
using kit::SortDescriptor;
using kit::Value;

namespace sorttest {

// Objects of several classes answering the same keys in different ways: a property, a method
// without arguments, the object's own valueForUndefinedKey (an answer of each object, not of its
// class), a key forwarded to another object, and keys some classes do not have.
class SortRow : public kit::Object
{
    KIT_OBJECT(SortRow)
public:
    int id = 0;
    Decimal amount;
    QString name;
    Value extra; // answered through valueForUndefinedKey
    // Gives only 0, 1 or 2 for the ids used here, so a sort by this key leaves long runs of ties:
    // ids 1, 4 and 7 all answer 1.
    int level() const { return id % 3; }

    // Reached for "extra" because the class registration leaves that key out. Every other unknown
    // key goes on to the base class, so a key such as "missing" gets the same treatment as on any
    // other object.
    Value valueForUndefinedKey(QStringView key) const override
    {
        if (key == u"extra")
            return extra;
        return kit::Object::valueForUndefinedKey(key);
    }
};

// Registers only "weight" itself and takes the other keys from SortRow, its registered base. Plain
// rows have no "weight", so sorting by it mixes objects that answer the key with objects that do
// not.
class SortSubRow : public SortRow
{
    KIT_OBJECT(SortSubRow)
public:
    Decimal weight;
};

// Its inner row may be null, in which case a forwarded key has no object to answer it.
class SortLink : public kit::Object
{
    KIT_OBJECT(SortLink)
public:
    int id = 0;
    QString label;
    kit::Ref<SortRow> inner;
};

KIT_CLASS(SortRow, kit::Object)
{
    // The key "extra" is absent from this list on purpose of the lookup order: a registered
    // property would answer it before valueForUndefinedKey is asked.
    cls.property("id", &SortRow::id)
        .property("amount", &SortRow::amount)
        .property("name", &SortRow::name)
        .method("level", &SortRow::level);
}

KIT_CLASS(SortSubRow, SortRow) { cls.property("weight", &SortSubRow::weight); }

// A link answers "name" as its label and every key it does not know from its inner row.
KIT_CLASS(SortLink, kit::Object)
{
    // Because "name" is bound to the label here, it is not forwarded; the inner row's own name is
    // reached only through the path "inner.name". Keys such as "amount", "level" and "extra" are
    // not registered here and so go to the inner row.
    cls.property("id", &SortLink::id)
        .property("name", &SortLink::label)
        .property("inner", &SortLink::inner)
        .forwardUndefinedKeysTo("inner");
}

} // namespace sorttest

namespace {

// The price sits one level down, so a descriptor reaches it through the key path "quote.price",
// while "name" and "id" are read directly.
Value item(const char *name, Value price, int id)
{
    return Value::dictionary({{"name", name}, {"quote", Value::dictionary({{"price", std::move(price)}})}, {"id", id}});
}

// Reduces an array to its names in order, which lets a whole sort result be compared with one
// list.
QStringList names(const Array &objects)
{
    QStringList out;
    for (const Value &o : objects)
        out << o.value("name").toString();
    return out;
}

// The sort gives the order of a stable sort comparing the objects key by key, one pair at a time;
// `same` tells whether two elements are the same one.
void expectSortedAsComparedOneByOne(const Array &objects, const std::vector<SortDescriptor> &descriptors,
                                    const std::function<bool(const Value &, const Value &)> &same)
{
    // Calling front() needs at least one descriptor, so an empty list must not be passed to this
    // helper.
    SCOPED_TRACE(testing::Message() << descriptors.front().key().toStdString() << " and " << descriptors.size() - 1
                                    << " more");
    Array expected = objects;
    // A negative result means "a before b". Ties give 0 and thus false both ways round, and
    // stable_sort then keeps their original order, which is the order sortedArray has to match.
    std::stable_sort(expected.begin(), expected.end(), [&](const Value &a, const Value &b) {
        return SortDescriptor::compareObjects(a, b, descriptors) < 0;
    });
    const Array sorted = SortDescriptor::sortedArray(objects, descriptors);
    // The sizes must agree before the loop, since it indexes both arrays with the same position.
    ASSERT_EQ(sorted.size(), expected.size());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        ASSERT_TRUE(same(sorted[i], expected[i])) << "at " << i;
}

} // namespace

TEST(SortDescriptor, EmptyValuesFirstAscendingLastDescending)
{
    // The prices are a decimal, a null, an integer and a double, so the expected order a (1), b
    // (2.5), c (3) also needs numbers of different types to compare by value.
    const Array objects{item("c", Decimal("3"), 1), item("none", Value(), 2), item("a", 1, 3), item("b", 2.5, 4)};
    EXPECT_EQ(names(SortDescriptor::sortedArray(objects, {SortDescriptor("quote.price")})),
              QStringList({"none", "a", "b", "c"}));
    // Descending reverses the place of the null as well: it moves from the front to the back
    // instead of staying first.
    EXPECT_EQ(names(SortDescriptor::sortedArray(objects, {SortDescriptor("quote.price", false)})),
              QStringList({"c", "b", "a", "none"}));
    // A key that no object has leaves the order as it was.
    EXPECT_EQ(names(SortDescriptor::sortedArray(objects, {SortDescriptor("missing")})), names(objects));
    // With no descriptors every pair ties, and the stable sort returns the input order.
    EXPECT_EQ(names(SortDescriptor::sortedArray(objects, {})), names(objects));

    const SortDescriptor byPrice("quote.price");
    // Two nulls tie, and a null is less than any number shown here. Reversing the descriptor flips
    // the sign, so null against 1 changes from -1 to 1.
    EXPECT_EQ(byPrice.compareValues(Value(), Value()), 0);
    EXPECT_EQ(byPrice.compareValues(Value(), 1), -1);
    EXPECT_EQ(byPrice.compareValues(1, Value()), 1);
    EXPECT_EQ(byPrice.reversedSortDescriptor().compareValues(Value(), 1), 1);
    EXPECT_EQ(byPrice.compareObjects(objects[0], objects[2]), 1);
}

TEST(SortDescriptor, MultipleKeysAndStability)
{
    Array objects;
    // The keys repeat every six objects: i = 0 gives group 0 and sub 0, i = 3 gives group 0 and
    // sub 1, and i = 6 is back at the first pair. Each combination therefore has 33 or 34 ties to
    // test stability with.
    for (int i = 0; i < 200; ++i)
        objects.push_back(Value::dictionary({{"group", i % 3}, {"sub", (i / 3) % 2}, {"id", i}}));
    const Array sorted = SortDescriptor::sortedArray(objects, {SortDescriptor("group"), SortDescriptor("sub", false)});
    ASSERT_EQ(sorted.size(), objects.size());
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const Value &a = sorted[i - 1], &b = sorted[i];
        const int ga = a.value("group").toInt(), gb = b.value("group").toInt();
        ASSERT_LE(ga, gb);
        // The second key only has a say inside one group, so a change of group ends the checks for
        // this pair.
        if (ga != gb)
            continue;
        const int sa = a.value("sub").toInt(), sb = b.value("sub").toInt();
        // The "sub" descriptor is descending, hence the reversed comparison: within a group the
        // ones come before the zeros.
        ASSERT_GE(sa, sb);
        if (sa == sb) { // equal keys keep their original order
            ASSERT_LT(a.value("id").toInt(), b.value("id").toInt());
        }
    }
    // Objects 0 and 3 share group 0, so the tie passes to "sub", where 0 against 1 gives -1. With
    // no descriptors the same two objects tie.
    EXPECT_EQ(SortDescriptor::compareObjects(objects[0], objects[3], {SortDescriptor("group"), SortDescriptor("sub")}),
              -1);
    EXPECT_EQ(SortDescriptor::compareObjects(objects[0], objects[3], {}), 0);
}

TEST(SortDescriptor, Comparators)
{
    // A default-constructed QLocale takes the current default, which makes this the value to
    // restore. The checks up to the restore are EXPECTs, so a failed one does not return early and
    // leave another locale set for later tests.
    const QLocale previous;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    using C = SortDescriptor::Comparator;
    struct ComparatorCase
    {
        C comparator;
        const char *a;
        const char *b;
        int expected;
    };
    // The same pair gives different results by comparator: "B" is 0x42 and "a" is 0x61, so Compare
    // puts "B" first (-1), while ignoring case puts b after a (1).
    const ComparatorCase cases[] = {
        {C::Compare, "B", "a", -1},
        {C::Compare, "a", "a", 0},
        {C::CaseInsensitiveCompare, "B", "a", 1},
        {C::CaseInsensitiveCompare, "ÆRØ", "ærø", 0},
        {C::LocalizedCompare, "é", "f", -1}, // by code units é comes after f
        {C::Compare, "é", "f", 1},
        {C::LocalizedCompare, "a", "B", -1},
        {C::LocalizedCaseInsensitiveCompare, "ABC", "abc", 0},
        {C::LocalizedCaseInsensitiveCompare, "abc", "ABD", -1},
    };
    for (const ComparatorCase &c : cases) {
        SCOPED_TRACE(std::string(SortDescriptor::selectorName(c.comparator)) + " " + c.a + " " + c.b);
        const SortDescriptor d("name", true, c.comparator);
        EXPECT_EQ(d.compareValues(Value(QString::fromUtf8(c.a)), Value(QString::fromUtf8(c.b))), c.expected);
    }
    // Non-strings compare by their own order under every comparator.
    for (C comparator :
         {C::Compare, C::CaseInsensitiveCompare, C::LocalizedCompare, C::LocalizedCaseInsensitiveCompare}) {
        const SortDescriptor d("x", true, comparator);
        // A decimal is compared with a double here. The value 0.5 has an exact binary form, so the
        // second pair can be expected to tie exactly.
        EXPECT_EQ(d.compareValues(Decimal("0.1"), 0.2), -1);
        EXPECT_EQ(d.compareValues(Decimal("0.5"), 0.5), 0);
        EXPECT_EQ(d.compareValues(Value(Date::fromTimeIntervalSinceReferenceDate(2)),
                                  Value(Date::fromTimeIntervalSinceReferenceDate(1))),
                  1);
    }
    // The collation follows the current locale: Swedish puts "ä" after "z".
    QLocale::setDefault(QLocale(QStringLiteral("sv_SE")));
    // The same two texts are compared under two locales in turn, so a collation kept from the
    // first locale would fail the German check, where "ä" sorts with "a" and before "z".
    EXPECT_EQ(SortDescriptor("n", true, C::LocalizedCompare).compareValues("ä", "z"), 1);
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(SortDescriptor("n", true, C::LocalizedCompare).compareValues("ä", "z"), -1);
    // The default locale is shared by the whole process, so it has to go back before other tests
    // run.
    QLocale::setDefault(previous);
}

TEST(SortDescriptor, MixedKindsSortTheSameWayEveryTime)
{
    // One value or more of each kind, with two different NaNs and with numbers held as integer,
    // double, decimal and bool.
    const Array values{Value("b"),
                       Value(3),
                       Value(std::nan("")),
                       Value(Decimal::notANumber()),
                       Value(Date()),
                       Value(1.5),
                       Value(),
                       Value("a"),
                       Value(QByteArray("z")),
                       Value(true),
                       Value::array({1}),
                       Value(Decimal("2"))};
    Array objects;
    for (const Value &v : values)
        objects.push_back(Value::dictionary({{"v", v}}));
    // The same values are sorted from two opposite input orders. The sort is stable, so two values
    // that wrongly tied would keep their input order and come out swapped between the two results.
    const Array once = SortDescriptor::sortedArray(objects, {SortDescriptor("v")});
    Array reversed(objects.rbegin(), objects.rend());
    const Array twice = SortDescriptor::sortedArray(reversed, {SortDescriptor("v")});
    QStringList a, b;
    for (const Value &o : once)
        a << o.value("v").description();
    for (const Value &o : twice)
        b << o.value("v").description();
    // Null, then the NaNs, then numbers by value, then strings, dates, data and containers.
    ASSERT_EQ(a.size(), 12);
    EXPECT_EQ(a.mid(0, 1), QStringList({"<null>"}));
    // Skipping three entries passes over the null and the two NaNs, whose order between themselves
    // is left open. The other nine are fixed: true reads as "1", and the single byte "z" reads as
    // <7a>.
    EXPECT_EQ(
        a.mid(3),
        QStringList({"1", "1.5", "2", "3", "a", "b", Date().description(), "<7a>", Value::array({1}).description()}));
    EXPECT_EQ(a.mid(3), b.mid(3));
}

TEST(SortDescriptor, StoredFormRoundTripsAndRejectsWhatItDoesNotKnow)
{
    // One descriptor is descending with the default comparator and the other ascending with a
    // different one, so a field lost on the way through the stored form would show.
    const std::vector<SortDescriptor> descriptors{
        SortDescriptor("currentQuote.changePercent", false),
        SortDescriptor("name", true, SortDescriptor::Comparator::LocalizedCaseInsensitiveCompare),
    };
    const Value stored = SortDescriptor::arrayToValue(descriptors);
    EXPECT_EQ(stored.at(0).value("selector"), Value("compare:"));
    EXPECT_EQ(stored.at(0).value("ascending"), Value(false));
    const auto read = SortDescriptor::arrayFromValue(stored);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, descriptors);
    // Descriptors that compare equal must hash equal, also when one of them was read back from its
    // stored form.
    EXPECT_EQ(read->front().hash(), descriptors.front().hash());

    // Only the key is required. A missing direction reads as ascending and a missing selector as
    // the plain comparison, which is why the result equals SortDescriptor("name").
    const auto minimal = SortDescriptor::fromValue(Value::dictionary({{"key", "name"}}));
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(*minimal, SortDescriptor("name"));

    // Each value breaks one rule: not a dictionary, a key that is no string, a key with a space,
    // an unknown selector, and a direction that is no bool.
    for (const Value &bad : {Value("name"), Value::dictionary({{"key", 5}}), Value::dictionary({{"key", "a b"}}),
                             Value::dictionary({{"key", "name"}, {"selector", "performSelector:"}}),
                             Value::dictionary({{"key", "name"}, {"ascending", "yes"}})}) {
        // Declared inside the loop so that each pass starts empty; a message left by an earlier
        // value cannot satisfy the check below.
        QString error;
        EXPECT_FALSE(SortDescriptor::fromValue(bad, &error).has_value()) << bad.description().toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    QString error;
    // The first element is valid by itself, so the refusal comes from the second: one bad element
    // refuses the whole array.
    EXPECT_FALSE(SortDescriptor::arrayFromValue(Value::array({Value::dictionary({{"key", "a"}}), Value(1)}), &error)
                     .has_value());
    EXPECT_FALSE(SortDescriptor::arrayFromValue(Value(1), &error).has_value());

    EXPECT_EQ(SortDescriptor::comparatorForSelectorName(u"caseInsensitiveCompare:"),
              SortDescriptor::Comparator::CaseInsensitiveCompare);
    // The colon is part of the selector name, and the name without it is unknown.
    EXPECT_FALSE(SortDescriptor::comparatorForSelectorName(u"compare").has_value());
    EXPECT_NE(SortDescriptor("a"), SortDescriptor("a", false));
}

TEST(SortDescriptor, LimitWithDescendingPriceKeepsTheHighest)
{
    const Array objects{item("a", Decimal("10"), 1), item("b", Decimal("30"), 2), item("c", Value(), 3),
                        item("d", Decimal("20"), 4), item("e", Decimal("40"), 5)};
    Array sorted = SortDescriptor::sortedArray(objects, {SortDescriptor("quote.price", false)});
    // The cut comes after the sort. Descending gives e 40, b 30, d 20, a 10 and then c with no
    // price, so three elements keep e, b and d; cutting first would have kept a, b and c.
    sorted.resize(3);
    EXPECT_EQ(names(sorted), QStringList({"e", "b", "d"}));
}

TEST(SortDescriptor, ColumnsOfDecimalsDatesAndTextsSortAsTheirValuesCompare)
{
    // Keys of one kind throughout, empty values among them (decimals with NaN and repeats, dates, texts) are
    // compared as decimals, times and ranks of texts; the order must be the one the comparison of
    // the values one by one gives, stable, in both directions, with every comparator and beside
    // other keys.
    Array objects;
    // The fixed seed makes each run build the same rows, so a failure can be repeated. Unsigned
    // arithmetic wraps by definition, and the comma expression steps the state first, then returns
    // a number from 0 to 999.
    unsigned state = 7;
    const auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) % 1000; };
    for (int i = 0; i < 600; ++i) {
        const unsigned r = next();
        // Gives NaN for multiples of 50 and otherwise quarters from -5 to 4.75: r = 47 gives 7 -
        // 20 = -13, so -3.25. The cast to int comes before the subtraction because an unsigned 7 -
        // 20 would wrap to a huge number.
        const Value amount = r % 50 == 0 ? Value(Decimal(QStringLiteral("NaN")))
                                         : Value(Decimal(QString::number(int(r % 40) - 20)) / Decimal(4));
        const unsigned w = next();
        const Value when =
            w % 40 == 0 ? Value() : Value(Date::fromTimeIntervalSinceReferenceDate(double(w % 30) * 86400.0));
        // This column can hold nulls and NaNs together. The null is tested first, so r = 450, a
        // multiple of both 9 and 50, gives null.
        const Value price = r % 9 == 0 ? Value() : amount;
        // Equal numbers come in two types and must tie: r = 21 gives the integer 0 and r = 7 the
        // decimal 0.
        Value mixed = r % 3 == 0 ? Value(int(r % 7)) : Value(Decimal(int(r % 7)));
        static const char *const texts[] = {"b", "B", "a", "", "\xc3\xa4", "A b", "a", "Zeta", "zeta", "10", "9"};
        const unsigned t = next() % 12;
        // The draw runs from 0 to 11 but there are only 11 texts, so 11 stands for null and must
        // be tested before the table is indexed.
        const Value name = t == 11 ? Value() : Value(QString::fromUtf8(texts[t]));
        objects.push_back(Value::dictionary({{"amount", amount},
                                             {"date", when},
                                             {"mixed", std::move(mixed)},
                                             {"group", int(r % 4)},
                                             {"name", name},
                                             {"price", price},
                                             {"id", i}}));
    }
    const std::vector<std::vector<SortDescriptor>> cases = {
        {SortDescriptor("amount")},
        {SortDescriptor("amount", false)},
        {SortDescriptor("date", false)},
        {SortDescriptor("amount"), SortDescriptor("date", false)},
        {SortDescriptor("group"), SortDescriptor("amount", false), SortDescriptor("date")},
        {SortDescriptor("date"), SortDescriptor("mixed", false)},
        {SortDescriptor("mixed"), SortDescriptor("amount")},
        {SortDescriptor("name"), SortDescriptor("date")},
        {SortDescriptor("price")},
        {SortDescriptor("price", false), SortDescriptor("date")},
        {SortDescriptor("name", false)},
        {SortDescriptor("name", true, SortDescriptor::Comparator::CaseInsensitiveCompare), SortDescriptor("amount")},
        {SortDescriptor("name", false, SortDescriptor::Comparator::LocalizedCompare)},
        {SortDescriptor("name", true, SortDescriptor::Comparator::LocalizedCaseInsensitiveCompare)},
        {SortDescriptor("group"), SortDescriptor("name", false, SortDescriptor::Comparator::CaseInsensitiveCompare)},
        // Ties of one key are sorted by the next, whatever kinds each run of ties holds; an empty key
        // among them finds all equal.
        {SortDescriptor(), SortDescriptor("group"), SortDescriptor(), SortDescriptor("mixed"),
         SortDescriptor("name", false), SortDescriptor("id", false)},
        {SortDescriptor("name", true, SortDescriptor::Comparator::CaseInsensitiveCompare), SortDescriptor("price"),
         SortDescriptor("mixed", false), SortDescriptor("date")},
    };
    for (const auto &descriptors : cases)
        expectSortedAsComparedOneByOne(objects, descriptors, [](const Value &a, const Value &b) {
            // The id is unique to each row, so two tied rows that changed places are noticed even
            // if their sort keys are equal.
            return a.value("id").toInt() == b.value("id").toInt();
        });
}

TEST(SortDescriptor, ObjectsOfSeveralClassesSortAsTheirKeysAnswerOneByOne)
{
    // The sort looks each key up once per class; the order must still be the one that reading each
    // object's key by name gives, whichever way its class answers it.
    using namespace sorttest;
    Array objects;
    unsigned state = 11;
    const auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) % 1000; };
    static const char *const texts[] = {"b", "A", "a", "", "\xc3\xa4", "Zeta"};
    for (int i = 0; i < 400; ++i) {
        const unsigned r = next();
        // Sets the fields shared by plain rows, sub rows and the inner rows of links. It takes one
        // further number from the sequence, so the order of calls decides which data the later
        // objects get.
        const auto fill = [&](SortRow &row) {
            row.id = i;
            row.amount = Decimal(int(r % 13) - 6) / Decimal(2);
            row.name = QString::fromUtf8(texts[r % 6]);
            const unsigned e = next() % 5;
            // The answer is null, a text or a decimal from 2 to 4, so objects of one class answer
            // "extra" with different kinds of value.
            row.extra = e == 0 ? Value() : e == 1 ? Value(QString::fromUtf8(texts[r % 4])) : Value(Decimal(int(e)));
        };
        // Remainders 0 and 1 make plain rows, 2 sub rows, 3 links and 4 dictionaries, which leaves
        // the classes interleaved in the array rather than grouped.
        switch (r % 5) {
        case 0:
        case 1: {
            auto row = kit::make<SortRow>();
            fill(*row);
            objects.push_back(Value(kit::Ref<kit::Object>(row)));
            break;
        }
        case 2: {
            auto row = kit::make<SortSubRow>();
            fill(*row);
            row->weight = Decimal(int(next() % 4));
            objects.push_back(Value(kit::Ref<kit::Object>(row)));
            break;
        }
        case 3: {
            auto link = kit::make<SortLink>();
            link->id = i;
            link->label = QString::fromUtf8(texts[next() % 6]);
            // About one link in four keeps a null inner row, so forwarded keys and paths such as
            // "inner.amount" also meet a link with nothing behind it.
            if (next() % 4 != 0) {
                link->inner = kit::make<SortRow>();
                fill(*link->inner);
                link->inner->id = i;
            }
            objects.push_back(Value(kit::Ref<kit::Object>(link)));
            break;
        }
        default:
            // Not a registered object at all.
            objects.push_back(Value::dictionary({{"id", i}, {"amount", Decimal(int(r % 7))}, {"name", "m"}}));
            break;
        }
    }
    objects.push_back(Value()); // an empty element answers no key
    using C = SortDescriptor::Comparator;
    // The keys cover a property, a method ("level"), valueForUndefinedKey ("extra"), a key of the
    // sub rows only ("weight"), paths through a link, and a key nobody has, where the second
    // descriptor alone decides.
    const std::vector<std::vector<SortDescriptor>> cases = {
        {SortDescriptor("amount"), SortDescriptor("id")},
        {SortDescriptor("amount", false)},
        {SortDescriptor("extra"), SortDescriptor("id", false)},
        {SortDescriptor("extra", false, C::CaseInsensitiveCompare)},
        {SortDescriptor("level"), SortDescriptor("name", true, C::LocalizedCompare)},
        {SortDescriptor("weight", false), SortDescriptor("amount")},
        {SortDescriptor("name"), SortDescriptor("extra")},
        {SortDescriptor("inner.amount"), SortDescriptor("inner.name", false)},
        {SortDescriptor("inner.level", false), SortDescriptor("id")},
        {SortDescriptor("missing"), SortDescriptor("name", false)},
        {SortDescriptor("@count"), SortDescriptor("id", false)},
    };
    for (const auto &descriptors : cases)
        expectSortedAsComparedOneByOne(objects, descriptors, [](const Value &a, const Value &b) { return a == b; });
    // The keys do tell the objects apart (the table is not comparing orders that never change).
    EXPECT_FALSE(SortDescriptor::sortedArray(objects, {SortDescriptor("extra")}) == objects);
    EXPECT_FALSE(SortDescriptor::sortedArray(objects, {SortDescriptor("weight")}) == objects);
}
