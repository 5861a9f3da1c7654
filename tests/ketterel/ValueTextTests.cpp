// The script values: their texts (description and the ketterelDescription templates write),
// equality, hashing and order, and containers that nest too deeply or hold themselves.

#include "ScriptTestSupport.h"

#include "ketterel/KTBridge.h"
#include "ketterel/KTClosure.h"
#include "ketterel/KTCollections.h"
#include "ketterel/KTEvaluation.h"
#include "ketterel/KTException.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Evaluates short scripts and compares what comes back: the text of each result, its class, its
// equality and order, and the error raised for containers that never end. runScript evaluates a
// script against an environment, and the tables pair each script with the expected answer. The
// environment built here binds p, d and minusHalf, which the scripts use by name. Bindings a
// script makes stay in its environment, so the nesting test can build a cycle in one run and probe
// it in later ones. Other tests build values directly through the host classes, with no script
// involved.
kit::Ref<KTEnvironment> valueEnvironment()
{
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    environment->setValue(ScriptProbe::probeNamed(QStringLiteral("p")), QStringLiteral("p"));
    // One day (86400 s) plus 1 h, 1 min and 1 s (3661 s) after the reference date, 2001-01-01
    // 00:00:00 UTC, hence the expected text 2001-01-02 01:01:01 +0000.
    environment->setValue(KTDate::dateWithDate(kit::Date::fromTimeIntervalSinceReferenceDate(86400 + 3661)),
                          QStringLiteral("d"));
    environment->setValue(KTNumber::numberWithDouble(-0.5), QStringLiteral("minusHalf"));
    return environment;
}

TEST(ValueTexts, Table)
{
    struct Case
    {
        const char *script;
        // A text ending in 0x is only a prefix: what follows differs from run to run, so the loop
        // then compares just the start.
        const char *ketterelDescription;
        const char *description; // null: the same as ketterelDescription
        const char *className;
    };
    // Some rows carry a rule. Indexing [1, 2] with 1, 0 gives [1, 2]: the elements come in array
    // order, not in the order asked. The decimal with 24 digits keeps them all, more than a double
    // could hold. A float prints only its own digits, so 0.3333333333 becomes 0.3333333. Column 7
    // counts from one, as nope starts at the seventh character. The return and break rows show
    // that a script's catch also receives the exceptions that carry control flow.
    const Case cases[] = {
        {"nil;", "nil", nullptr, "KTNull"},
        {"(p items)[1];", "<null>", nullptr, "NSNull"},
        {"7;", "7", nullptr, "NSNumber"},
        {"not 0;", "1", nullptr, "NSNumber"},
        {"p isPositive: 0;", "0", nullptr, "NSNumber"},
        {"0.10;", "0.1", nullptr, "NSDecimalNumber"},
        {"123456789012345678.000001;", "123456789012345678.000001", nullptr, "NSDecimalNumber"},
        {"p half: 1;", "0.5", nullptr, "NSNumber"},
        {"p half: 0.2;", "0.1", nullptr, "NSNumber"},
        {"p half: 0.6666666666666666;", "0.3333333333333333", nullptr, "NSNumber"},
        {"p floatOf: 0.1;", "0.1", nullptr, "NSNumber"},
        {"p floatOf: 0.3333333333;", "0.3333333", nullptr, "NSNumber"},
        {"'text';", "text", nullptr, "NSString"},
        {"'';", "", nullptr, "NSString"},
        {"[1, 'two', nil, [3]];", "[1, two, nil, [3]]", "(\n    1,\n    two,\n    nil,\n        (\n        3\n    )\n)",
         "NSMutableArray"},
        {"[];", "[]", "(\n)", "NSMutableArray"},
        {"[1, 2][1, 0];", "[1, 2]", "(\n    1,\n    2\n)", "NSArray"},
        {"#{b : 1, a : 'x y'};", "{\n    a = \"x y\";\n    b = 1;\n}", nullptr, "NSMutableDictionary"},
        {"p tags;", "{(\n    x,\n    y\n)}", nullptr, "NSSet"},
        {"NSMakePoint(1.5, 2);", "NSPoint: {1.5, 2}", nullptr, "NSValue"},
        {"NSMakePoint(1, p floatOf: minusHalf);", "NSPoint: {1, -0.5}", nullptr, "NSValue"},
        {"NSMakeRect(0, 0, 10, 20);", "NSRect: {{0, 0}, {10, 20}}", nullptr, "NSValue"},
        {"CGPointMake(1, 2);", "CGPoint: {1, 2}", nullptr, "NSValue"},
        {"NSArray;", "NSArray", nullptr, "Class"},
        {"d;", "2001-01-02 01:01:01 +0000", nullptr, "NSDate"},
        {"try { nope; } catch (e) { e; }", "line: 1 column 7: Undefined variable: nope", nullptr, "NSException"},
        {"^{ 1; };", "<KTScriptClosure: 0x", nullptr, "KTScriptClosure"},
        {"#count;", "<KTSelectorClosure: 0x", nullptr, "KTSelectorClosure"},
        {"try { return 1; } catch (e) { e; }", "<KTReturnException: 0x", nullptr, "KTReturnException"},
        {"try { break; } catch (e) { e; }", "<KTBreakException: 0x", nullptr, "KTBreakException"},
        {"p;", "<ScriptProbe: 0x", nullptr, "ScriptProbe"},
    };
    const kit::Ref<KTEnvironment> environment = valueEnvironment();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        const ScriptResult result = runScript(QString::fromUtf8(c.script), *environment);
        // The assertion leaves the whole test, so a script that fails also stops the rows after it
        // from running.
        ASSERT_FALSE(result.failed()) << result;
        const QString expected = QString::fromUtf8(c.ketterelDescription);
        const QString expectedDescription = c.description ? QString::fromUtf8(c.description) : expected;
        if (expected.endsWith(QLatin1String("0x"))) {
            EXPECT_TRUE(result.text().startsWith(expected)) << result;
            EXPECT_TRUE(KTDescription(result.value.get()).startsWith(expected));
        } else {
            // The two texts come by separate routes: text() gives the ketterelDescription form,
            // KTDescription the description form. They differ for arrays, [] against a bracketed
            // block with line breaks.
            EXPECT_EQ(result.text(), expected);
            EXPECT_EQ(KTDescription(result.value.get()), expectedDescription);
        }
        EXPECT_EQ(result.className(), QLatin1String(c.className));
    }
}

TEST(ValueTexts, ValuesMadeByTheHost)
{
    EXPECT_EQ(KTNumber::numberWithDouble(INFINITY)->description(), QLatin1String("inf"));
    EXPECT_EQ(KTNumber::numberWithDouble(-INFINITY)->description(), QLatin1String("-inf"));
    EXPECT_EQ(KTNumber::numberWithDouble(NAN)->description(), QLatin1String("nan"));
    EXPECT_EQ(KTNumber::numberWithDouble(1e21)->description(), QLatin1String("1e+21"));
    // The largest unsigned 64-bit value, 2^64 - 1. Held as a signed number it would print as -1.
    EXPECT_EQ(KTNumber::numberWithUnsignedLongLong(18446744073709551615ULL)->description(),
              QLatin1String("18446744073709551615"));
    // A decimal that is not a number writes NaN, while a double writes nan.
    EXPECT_EQ(KTNumber::numberWithDecimal(kit::Decimal::notANumber())->description(), QLatin1String("NaN"));
    // Bytes are written in groups of four, so five bytes give one full group and a lone ef.
    EXPECT_EQ(KTData::dataWithBytes(QByteArray::fromHex("0102abcdef"))->description(), QLatin1String("<0102abcd ef>"));

    const kit::Ref<KTIndexSet> indexes = KTIndexSet::indexSetWithIndexes(kit::IndexSet{1, 2, 5});
    EXPECT_TRUE(indexes->description().startsWith(QLatin1String("<NSIndexSet: 0x")));
    // 1 and 2 join into one range and 5 stands alone: three indexes in two ranges. The part
    // between the two checked ends varies, so the whole text cannot be compared.
    EXPECT_TRUE(
        indexes->description().endsWith(QLatin1String(">[number of indexes: 3 (in 2 ranges), indexes: (1-2 5)]")));

    const kit::Ref<KTMapTable> table = KTMapTable::mapTable();
    // The object comes first and the key second, so this stores 1 under a.
    table->setObject(KTNumber::numberWithInt(1), KTString::stringWithString(QStringLiteral("a")));
    EXPECT_EQ(table->description(), QLatin1String("NSMapTable {\n    a -> 1\n}"));
    EXPECT_EQ(KTKetterelDescription(table->dictionaryRepresentation()), QLatin1String("{\n    a = 1;\n}"));
    EXPECT_EQ(KTPlainValue(table.get()), kit::Value::dictionary({{"a", 1}}));
}

TEST(ValueEquality, AcrossKinds)
{
    struct Case
    {
        const char *script;
        const char *answer;
    };
    // Numbers compare by value whatever their kind, and the decimal 0.1 even equals the double
    // 0.1. Points and sizes with the same numbers stay different. Strings order by character code,
    // so 'B' (66) comes before 'a' (97).
    const Case cases[] = {
        {"1 == 1.0;", "1"},
        {"1 == (p half: 2);", "1"},
        {"(not 0) == 1;", "1"},
        {"0.1 == (p half: 0.2);", "1"},
        {"'1' == 1;", "0"},
        {"[1, 'a'] == [1.0, 'a'];", "1"},
        {"[1, 'a'] == ['a', 1];", "0"},
        {"#{a : 1, b : 2} == #{b : 2, a : 1};", "1"},
        {"#{a : 1} == #{a : 2};", "0"},
        {"(p tags) == (p tags);", "1"},
        {"NSMakePoint(1, 2) == NSMakePoint(1, 2);", "1"},
        {"NSMakePoint(1, 2) == NSMakeSize(1, 2);", "0"},
        {"d == d;", "1"},
        {"p == p;", "1"},
        {"p == (ScriptProbe probeNamed: 'p');", "0"}, // other objects by identity
        {"1 < 1.5;", "1"},
        {"2 >= 2.0;", "1"},
        {"'abc' < 'abd';", "1"},
        {"'B' < 'a';", "1"},
        {"1 != 2;", "1"},
        {"1 ~ 1;", "0"},
        {"nil ~ nil;", "1"},
        {"nil != 3;", "1"},
    };
    const kit::Ref<KTEnvironment> environment = valueEnvironment();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runScript(QString::fromUtf8(c.script), *environment).text(), QLatin1String(c.answer));
    }
    // Equality between unlike kinds simply answers 0, as for '1' == 1 above, but ordering them
    // raises. The script's error arrives as the result's text.
    EXPECT_EQ(runScript(QStringLiteral("1 < 'a';"), *environment).text(),
              QLatin1String("NSInvalidArgumentException: NSNumber cannot be compared with NSString"));
    // Being the same object does not help: p equals itself but has no order.
    EXPECT_EQ(runScript(QStringLiteral("p < p;"), *environment).text(),
              QLatin1String("NSInvalidArgumentException: ScriptProbe cannot be compared with ScriptProbe"));
    EXPECT_EQ(runScript(QStringLiteral("3 > nil;"), *environment).text(),
              QLatin1String("NSInvalidArgumentException: NSNumber cannot be compared with nil"));
}

TEST(ValueEquality, DictionaryKeys)
{
    const kit::Ref<KTMutableDictionary> d = KTMutableDictionary::dictionaryWithObjects({}, {});
    // Equal keys of different kinds are one key, with one hash.
    d->setObject(KTString::stringWithString(QStringLiteral("one")), KTNumber::numberWithInt(1));
    // The decimal 1.0 equals the int 1 already used as a key, so this replaces "one" and the count
    // stays 1. With unequal hashes a second entry could appear.
    d->setObject(KTString::stringWithString(QStringLiteral("uno")), KTNumber::numberWithDecimal(kit::Decimal("1.0")));
    EXPECT_EQ(d->count(), 1u);
    EXPECT_EQ(KTKetterelDescription(d->objectForKey(KTNumber::numberWithDouble(1.0))), QLatin1String("uno"));
    // A mutable key is copied: changing the original later does not move the entry.
    const kit::Ref<KTMutableString> key = KTMutableString::stringWithString(QStringLiteral("k"));
    d->setObject(KTNumber::numberWithInt(2), key);
    key->appendString(QStringLiteral("ey"));
    EXPECT_TRUE(d->objectForKey(KTString::stringWithString(QStringLiteral("k"))));
    // The original now reads "key", while the entry is still filed under the copy "k".
    EXPECT_FALSE(d->objectForKey(key));
    EXPECT_EQ(KTKetterelDescription(d->allKeys()), QLatin1String("[1, k]"));
    d->removeObjectForKey(KTNumber::numberWithInt(1));
    EXPECT_EQ(KTKetterelDescription(d->allKeys()), QLatin1String("[k]"));
}

TEST(ValueNesting, ContainersThatHoldThemselvesRaiseInsteadOfRecursing)
{
    const kit::Ref<KTEnvironment> environment = valueEnvironment();
    // Assigning to a[] appends, so a becomes [1, a] and b becomes [1, b]: two separate cycles of
    // the same shape.
    ASSERT_FALSE(runScript(QStringLiteral("a = [1]; a[] = a; b = [1]; b[] = b;"), *environment).failed());
    // Each script walks the cycle by another route: the two texts, a comparison, a dictionary
    // around the array, and handing the array to a host method.
    for (const char *script :
         {"a ketterelDescription;", "a description;", "a == b;", "#{k : a} description;", "p takeValue: a;"}) {
        SCOPED_TRACE(script);
        const ScriptResult result = runScript(QString::fromUtf8(script), *environment);
        EXPECT_EQ(
            result.text(),
            QLatin1String("NSInvalidArgumentException: collections are nested too deeply (or contain themselves)"));
    }
    // Called from C++ with no script around it, the same error reaches the caller as a
    // KTRaisedException.
    EXPECT_THROW(KTKetterelDescription(environment->valueForSymbol(QStringLiteral("a"))), KTRaisedException);
    // Comparing the array with itself has to be settled without visiting its elements, since the
    // walk in a == b raises.
    EXPECT_EQ(runScript(QStringLiteral("a == a;"), *environment).text(), QLatin1String("1"));
    EXPECT_EQ(runScript(QStringLiteral("a count;"), *environment).text(), QLatin1String("2"));
    // Break the cycles, so that the arrays can go.
    ASSERT_FALSE(runScript(QStringLiteral("a[1] = 0; b[1] = 0;"), *environment).failed());
}

TEST(ValueNesting, DeeplyNestedContainersAreReleasedWithoutRecursion)
{
    KTObjectRef nested = KTArray::arrayWithObjects({});
    for (int i = 0; i < 200000; ++i) {
        kit::Ref<KTMutableDictionary> d = KTMutableDictionary::dictionaryWithObjects({}, {});
        // Each pass wraps the chain in an array and a dictionary, making 400000 containers. Moving
        // nested in leaves no other handle to the inner levels.
        d->setObject(KTMutableArray::arrayWithObjects({std::move(nested)}),
                     KTString::stringWithString(QStringLiteral("k")));
        nested = std::move(d);
    }
    // This drops the last handle to the outermost dictionary, and all levels go with it. One
    // nested destructor call per level would exhaust the stack.
    nested.reset();

    // And so are long chains of scopes.
    kit::Ref<KTEnvironment> scope = KTEnvironment::environment();
    // Each new scope keeps its parent alive, and the assignment drops the test's own handle to
    // that parent, so only the innermost scope is held at the end.
    for (int i = 0; i < 200000; ++i)
        scope = KTEnvironment::environmentWithParent(scope);
    scope.reset();
}

} // namespace
