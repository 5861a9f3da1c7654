// The built-in methods of values: arithmetic by the receiver's kind, ranges, times:, and the methods
// of arrays, sets and dictionaries.

#include "ScriptTestSupport.h"

#include "ketterel/KTCollections.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One row of a table: a script and what it must give. The last two members have defaults, so a row
// may stop after the text. A row that checks the number's type has to give the class name as well,
// since the members are filled in order.
struct Case
{
    const char *script;
    // The printed value or, for a script that raises, the exception's name and reason joined by a
    // colon. Success and failure thus go through the same comparison.
    const char *text;
    const char *className = nullptr; // checked when given
    // Tells apart numbers that print alike: 1 + 2 prints as a plain 3 but is a Double, while the
    // first member of 1 .. 3 prints as a plain 1 and is an Int.
    std::optional<KTNumber::Type> type = std::nullopt;
};

// GoogleTest builds a new fixture for each test, so variables and restrictions do not leak from
// one test into another. Within a test the rows share one environment.
class BuiltIns : public ::testing::Test
{
protected:
    void SetUp() override
    {
        environment = KTEnvironment::environment();
        for (const char *name : {"b", "c", "a"}) {
            kit::Ref<ScriptProbe> probe = ScriptProbe::probeNamed(QString::fromLatin1(name));
            environment->setValue(probe, QString::fromLatin1(name));
        }
        // With y on b, x on c and no note on a, sorting by note gives a, c, b. That differs from
        // both the order by name and the order b, c, a in which the scripts list them.
        static_cast<ScriptProbe *>(environment->valueForSymbol(QStringLiteral("b")).get())->note = QStringLiteral("y");
        static_cast<ScriptProbe *>(environment->valueForSymbol(QStringLiteral("c")).get())->note = QStringLiteral("x");
    }

    // Assignments stay in the environment for later rows, which is why scripts that collect into n
    // first set it to [] or 0.
    ScriptResult run(const char *script) { return runScript(QString::fromUtf8(script), *environment); }

    void expect(std::initializer_list<Case> cases)
    {
        for (const Case &c : cases) {
            // All rows fail at the same few checks below, so the trace is what names the script at
            // fault.
            SCOPED_TRACE(c.script);
            const ScriptResult result = run(c.script);
            EXPECT_EQ(result.text(), QString::fromUtf8(c.text));
            if (c.className) {
                EXPECT_EQ(result.className(), QLatin1String(c.className));
            }
            if (c.type) {
                const auto *number = KTCast<KTNumber>(result.value.get());
                // Guards the dereference below. A failed ASSERT returns from this helper only: the
                // remaining rows are skipped, but the calling test goes on.
                ASSERT_TRUE(number);
                EXPECT_EQ(number->type(), *c.type);
            }
        }
    }

    kit::Ref<KTEnvironment> environment;
};

using Type = KTNumber::Type;

TEST_F(BuiltIns, ArithmeticTakesTheKindOfTheReceiver)
{
    expect({
        {"1 + 2;", "3", "NSNumber", Type::Double},
        {"10 / 4;", "2.5", "NSNumber", Type::Double},
        {"7 - 2 * 3;", "1", "NSNumber", Type::Double},
        {"1 + 1.5;", "2.5", "NSNumber", Type::Double},
        {"1.5 + 1;", "2.5", "NSDecimalNumber", Type::Decimal},
        {"0.1 + 0.2;", "0.3", "NSDecimalNumber", Type::Decimal},
        {"0.1 * 3 - 0.3;", "0", "NSDecimalNumber", Type::Decimal},
        {"2.5 / 2;", "1.25", "NSDecimalNumber", Type::Decimal},
        {"1.5 + (1 / 4);", "1.75", "NSDecimalNumber", Type::Decimal}, // a double operand, exactly
        {"-(2.5);", "-2.5", "NSDecimalNumber", Type::Decimal},
        {"-(0.0);", "0", "NSDecimalNumber", Type::Decimal},
        {"-(YES);", "-1", "NSNumber", Type::Double},
        {"1 + nil;", "1", "NSNumber", Type::Double},
        {"1 / 0;", "inf"},
        {"0 - 1 / 0;", "-inf"},
        {"1.5 / 0;", "NSDecimalNumberDivideByZeroException: NSDecimalNumber divide by zero exception"},
        {"x = 10000000000000000000000000000000000000.0; x * x * x * x * x;",
         "NSDecimalNumberOverflowException: NSDecimalNumber overflow exception"},
        {"1 + 'x';", "NSInvalidArgumentException: Invalid Type"},
        {"'x' + 1;", "Evaluation Exception: line: 1 column 1: NSString does not respond to operatorPlus:"},
    });
}

// Both ends of a range belong to it, and a range whose end lies below its start is empty. The
// block of times: gets 0 up to the count less one, with a fraction cut off: 2.7 gives passes 0 and
// 1, and a negative count gives none.
TEST_F(BuiltIns, RangesTimesAndConditions)
{
    expect({
        {"1 .. 3;", "[1, 2, 3]", "NSMutableArray"},
        {"(1 .. 3)[0];", "1", "NSNumber", Type::Int},
        {"3 .. 1;", "[]"},
        {"2 .. 2;", "[2]"},
        {"(0 - 2) .. 0;", "[-2, -1, 0]"},
        {"1 .. 2000000;", "NSInvalidArgumentException: the range 1 .. 2000000 has more than 1000000 numbers"},
        {"n = []; 3 times: ^(i) { n addObject: i; }; n;", "[0, 1, 2]"},
        {"((3 times: \\i => i) ~ nil);", "1"}, // times: yields nothing
        {"n = []; 0 times: ^(i) { n addObject: i; }; n;", "[]"},
        {"n = []; (0 - 3) times: ^(i) { n addObject: i; }; n;", "[]"},
        {"n = []; (0.0 - 3) times: ^(i) { n addObject: i; }; n;", "[]"},
        {"n = []; 2.7 times: ^(i) { n addObject: i; }; n;", "[0, 1]"},
        {"if (1.5 > 1) 'yes'; else 'no';", "yes"},
        {"if (0.0) 'yes'; else 'no';", "no"},
        {"if ('x') 'yes';", "Evaluation Exception: line: 1 column 1: NSString does not respond to ifTrueDo:elseDo:"},
        {"2 composeWith: 3 using: \\a, b => a * b;", "6"},
        {"'a' ++ 1;", "a1"},
    });
}

// The counters in n prove that any: stops at the first true and all: at the first false, each
// after one member here. Groups appear in the order their keys are first met: 1 > 2 gives 0 before
// 3 > 2 gives 1. distinct keeps the first of equal members, and 1.0 equals 1. composeWith: stops
// at the shorter array, so 3 has no partner and is dropped.
TEST_F(BuiltIns, ArrayMethods)
{
    expect({
        {"[1, 2] ++ [3];", "[1, 2, 3]", "NSMutableArray"},
        {"[1, 2] ++ 'x';", "NSInvalidArgumentException: Invalid Type"},
        {"[1, 2, 3] collect: \\x => x * 2;", "[2, 4, 6]", "NSMutableArray"},
        {"[a, b] collect: \\x => x.note;", "[nil, y]"}, // a nil result is kept as nil
        {"[1, 2, 3, 4] select: \\x => x > 2;", "[3, 4]"},
        {"[1, 2, 3, 4] reject: \\x => x > 2;", "[1, 2]"},
        {"[1, 2, 3] inject: 0 into: \\acc, x => acc + x;", "6", "NSNumber", Type::Double},
        {"[] inject: 5 into: \\acc, x => acc + x;", "5"},
        {"['a', 'b'] inject: '' into: \\acc, x => x ++ acc;", "ba"},
        {"[1] inject: nil into: \\acc, x => acc == nil;", "1"}, // nil reaches the closure
        {"[1, 2] any: \\x => x > 1;", "1", "NSNumber", Type::Char},
        {"[1, 2] all: \\x => x > 1;", "0", "NSNumber", Type::Char},
        {"[] any: \\x => YES;", "0"},
        {"[] all: \\x => NO;", "1"},
        {"n = 0; [1, 2, 3] any: ^(x) { n = n + 1; x > 0; }; n;", "1"},
        {"n = 0; [1, 2, 3] all: ^(x) { n = n + 1; x > 1; }; n;", "1"},
        {"[1, 2, 3, 4] partition: \\x => x > 2;", "[[3, 4], [1, 2]]"},
        {"g = [1, 2, 3, 4, 5] groupBy: \\x => x > 2; [g allKeys, g objectForKey: 0, g objectForKey: 1];",
         "[[0, 1], [1, 2], [3, 4, 5]]"},
        {"([a, b, c] groupBy: \\x => x.note) allKeys;", "[nil, y, x]"},
        {"[1, 2, 1, 'a', 2, 'a', 1.0] distinct;", "[1, 2, a]"},
        {"[1, 2, 3] composeWith: [10, 20] using: \\x, y => x + y;", "[11, 22]"},
        {"[1, 2, 3] reverse;", "[3, 2, 1]"},
        {"[] reverse;", "[]"},
        {"[10, 20, 30] objectsAtIndexesInArray: [2, 0, 2];", "[30, 10, 30]"},
        {"[10] objectsAtIndexesInArray: [1];", "NSRangeException: index (1) beyond bounds (1)"},
        {"[10] objectsAtIndexesInArray: ['x'];", "NSInvalidArgumentException: Invalid Type"},
        {"['x', 'y'] ketterelDescription;", "[x, y]"},
        {"[nil, [1, nil]] ketterelDescription;", "[nil, [1, nil]]"},
        {"n = []; for (x in [1, 2, 3, 4]) { if (x == 2) continue; if (x == 4) break; n addObject: x; } n;", "[1, 3]"},
    });
}

// The closure answers whether its first argument goes before its second, so x > y sorts downwards.
// In the row on note.length, b and c tie at 1 and keep their order, while the absent length of a,
// lowest of all, goes last because the order is descending.
TEST_F(BuiltIns, Sorting)
{
    expect({
        {"[3, 1, 2] sort;", "[1, 2, 3]", "NSMutableArray"},
        {"['b', 'a', 'C'] sort;", "[C, a, b]"},
        {"[2, 1.5, 1] sort;", "[1, 1.5, 2]"},
        {"[1, 'a'] sort;", "NSInvalidArgumentException: NSNumber cannot be compared with NSString"},
        {"[3, 1, 2] sort: \\x, y => x > y;", "[3, 2, 1]"},
        // Equal members keep their order.
        {"[[1, 'a'], [0, 'b'], [1, 'c'], [0, 'd']] sort: \\x, y => x[0] < y[0];", "[[0, b], [0, d], [1, a], [1, c]]"},
        // A test that contradicts itself still gives all the members, in some order.
        {"([5, 3, 1, 4, 2, 9, 7] sort: \\x, y => YES) count;", "7"},
        {"([5, 3, 1, 4, 2, 9, 7] sort: \\x, y => (x + y) > 6) sort;", "[1, 2, 3, 4, 5, 7, 9]"},
        {"([b, c, a] sortBy: 'name') collect: \\x => x.name;", "[a, b, c]"},
        {"([b, c, a] sortBy: 'name' ascending: NO) collect: \\x => x.name;", "[c, b, a]"},
        // Absent values come first.
        {"([b, c, a] sortBy: 'note') collect: \\x => x.name;", "[a, c, b]"},
        {"([b, c, a] sortBy: 'note.length' ascending: NO) collect: \\x => x.name;", "[b, c, a]"},
        {"[b, a] sortBy: 'nope';",
         "NSUnknownKeyException: ScriptProbe: this class is not key value coding-compliant for the key nope."},
    });
}

// Collecting over a set gives a set, so equal results merge: 1, 2 and 3 tested with x > 1 give 0,
// 1, 1, which leaves two members. A dictionary keeps its keys and maps its values, but a for loop
// over it yields the keys.
TEST_F(BuiltIns, SetAndDictionaryMethods)
{
    // No row assigns to s or changes it, so all of them see these three members. The rows that do
    // not sort, and the loop that breaks at 2 with n at 1, rely on the set yielding 1, 2, 3 in
    // that order.
    environment->setValue(
        KTSet::setWithObjects({KTNumber::numberWithInt(1), KTNumber::numberWithInt(2), KTNumber::numberWithInt(3)}),
        QStringLiteral("s"));
    expect({
        {"(s collect: \\x => x > 1) count;", "2", "NSNumber"}, // a set of 0 and 1
        {"((s collect: \\x => x * 2) allObjects) sort;", "[2, 4, 6]"},
        {"(s collect: \\x => x) allObjects;", "[1, 2, 3]"},
        {"(s select: \\x => x > 1) allObjects;", "[2, 3]"},
        {"(s reject: \\x => x > 1) allObjects;", "[1]"},
        {"s any: \\x => x > 2;", "1"},
        {"s all: \\x => x > 2;", "0"},
        {"s inject: 0 into: \\acc, x => acc + x;", "6"},
        {"n = 0; for (x in s) { if (x == 2) break; n = n + x; } n;", "1"},
        {"d = #{a : 1, b : 2} collect: \\v => v + 1; [d allKeys, d objectForKey: 'a', d objectForKey: 'b'];",
         "[[a, b], 2, 3]"},
        {"(#{a : 1} collect: \\v => nil) objectForKey: 'a';", "nil"},
        {"n = []; for (k in #{x : 1, y : 2}) n addObject: k; n;", "[x, y]"},
    });
}

TEST_F(BuiltIns, RestrictedScriptsReachTheWhitelistedMethods)
{
    // Has to precede the table, as the rows run against this same environment.
    environment->setRestrictions(15);
    // The first four rows show that permitted methods still work, closures included: 0.5 + 1 + 2 +
    // 3 is 6.5. The last uses a method that works without restrictions in the array tests, so its
    // error comes from the restriction and not from a missing method.
    expect({
        {"(1 .. 4) collect: \\x => x * x;", "[1, 4, 9, 16]"},
        {"[3, 1, 2] sort;", "[1, 2, 3]"},
        {"([b, a] sortBy: 'name' ascending: YES) count;", "2"},
        {"[1, 2, 3] inject: 0.5 into: \\acc, x => acc + x;", "6.5"},
        {"[1] objectsAtIndexesInArray: [0];",
         "Evaluation Exception: line: 1 column 1: NSMutableArray does not allow access to selector "
         "objectsAtIndexesInArray: from script"},
    });
}

} // namespace
