// Evaluation of the tree and the send bridge: what each node yields, the order of evaluation, and the
// conversions of arguments and results between scripts and the methods classes register.

#include "ScriptTestSupport.h"

#include "ketterel/KTBridge.h"
#include "ketterel/KTCollections.h"
#include "ketterel/KTEvaluation.h"
#include "ketterel/KTException.h"
#include "foundation/RVError.h"
#include "ketterel/KTParser.h"
#include "ketterel/KTTemplate.h"

#include <gtest/gtest.h>

namespace {

class Evaluation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        environment = KTEnvironment::environment();
        p = ScriptProbe::probeNamed(QStringLiteral("p"));
        p->count = 3;
        q = ScriptProbe::probeNamed(QStringLiteral("q"));
        environment->setValue(p, QStringLiteral("p"));
        environment->setValue(q, QStringLiteral("q"));
        environment->setValue(KTNumber::numberWithInt(-3), QStringLiteral("minusThree"));
        environment->setValue(KTDate::dateWithDate(kit::Date::fromTimeIntervalSinceReferenceDate(86400)),
                              QStringLiteral("d"));
    }

    ScriptResult run(const char *script) { return runScript(QString::fromUtf8(script), *environment); }
    bool defined(const char *name) const { return bool(environment->valueForSymbol(QString::fromLatin1(name))); }

    kit::Ref<KTEnvironment> environment;
    kit::Ref<ScriptProbe> p, q;
};

KTNumber::Type numberType(const ScriptResult &result)
{
    const auto *number = KTCast<KTNumber>(result.value.get());
    EXPECT_TRUE(number) << result;
    return number ? number->type() : KTNumber::Type::Bool;
}

TEST_F(Evaluation, SequencesYieldTheirLastValue)
{
    EXPECT_EQ(run("").text(), QLatin1String("(nil)"));
    EXPECT_EQ(run(";;").text(), QLatin1String("(nil)"));
    EXPECT_EQ(run("1; 'two'; 3;").text(), QLatin1String("3"));
    EXPECT_EQ(run("{ 1; { 2; } }").text(), QLatin1String("2"));
    // An if without else whose condition is false yields KTNull.
    EXPECT_EQ(run("if (1 == 2) 5;").className(), QLatin1String("KTNull"));
}

TEST_F(Evaluation, ConstantsAreTheSameObjectOnEveryEvaluation)
{
    EXPECT_EQ(run("f = ^{ 'x'; }; f() ~ f();").text(), QLatin1String("1"));
    EXPECT_EQ(run("'x' ~ 'x';").text(), QLatin1String("0"));
    EXPECT_EQ(run("'x' == 'x';").text(), QLatin1String("1"));
    // The kinds of literal.
    EXPECT_EQ(numberType(run("7;")), KTNumber::Type::Int);
    EXPECT_EQ(run("0.1;").className(), QLatin1String("NSDecimalNumber"));
    EXPECT_EQ(numberType(run("not 1;")), KTNumber::Type::Bool);
    EXPECT_EQ(numberType(run("1 and 7;")), KTNumber::Type::Int); // the right operand
    EXPECT_EQ(run("'é';").text(), QString::fromUtf8("é"));
}

TEST_F(Evaluation, IdentifiersAndClassNames)
{
    EXPECT_EQ(run("p;").value, KTObjectRef(p));
    EXPECT_EQ(run("nope;").text(), QLatin1String("Evaluation Exception: line: 1 column 1: Undefined variable: nope"));
    // A name no scope holds stands for the class of that name.
    const ScriptResult cls = run("ScriptProbe;");
    EXPECT_EQ(cls.className(), QLatin1String("Class"));
    EXPECT_EQ(cls.text(), QLatin1String("ScriptProbe"));
    EXPECT_EQ(run("(ScriptProbe probeNamed: 'made').name;").text(), QLatin1String("made"));
    // One class object per class.
    EXPECT_EQ(run("NSArray ~ NSArray;").text(), QLatin1String("1"));
    // Variables shadow classes.
    EXPECT_EQ(run("NSArray = 5; NSArray;").text(), QLatin1String("5"));
}

TEST_F(Evaluation, TheEnvironmentNode)
{
    const auto node = KTExpression::environmentExpressionWithLocation({1, 1});
    EXPECT_EQ(KTEvaluate(*node, *environment), KTObjectRef(environment));
}

TEST_F(Evaluation, MultipleAssignment)
{
    EXPECT_EQ(run("a, b = 1, 2; [a, b];").text(), QLatin1String("[1, 2]"));
    // The whole array is the value; extra elements are ignored.
    EXPECT_EQ(run("a, b = [7, 8, 9];").text(), QLatin1String("[7, 8, 9]"));
    EXPECT_EQ(run("b;").text(), QLatin1String("8"));
    // Too few values, or not an array: an error at the right-hand side.
    EXPECT_EQ(run("a, b = [1];").text(),
              QLatin1String("Evaluation Exception: line: 1 column 8: "
                            "Right-hand side has fewer values and left-hand side in assignment"));
    EXPECT_EQ(run("a, b =\n  'xy';").reason,
              QLatin1String("line: 2 column 3: Right-hand side has fewer values and left-hand side in assignment"));
    // One name: the further expressions are never evaluated.
    EXPECT_EQ(run("c = 1, (z = 2); c;").text(), QLatin1String("1"));
    EXPECT_FALSE(defined("z"));
}

TEST_F(Evaluation, NilCannotBeStored)
{
    // A property without a value is nil; containers and variables refuse it.
    EXPECT_EQ(run("x = p.note;").text(),
              QLatin1String("NSInvalidArgumentException: attempt to insert nil value (key: x)"));
    EXPECT_EQ(run("[1, p.note];").text(), QLatin1String("NSInvalidArgumentException: attempt to insert nil object"));
    EXPECT_EQ(run("#{k : p.note};").text(), QLatin1String("NSInvalidArgumentException: attempt to insert nil object"));
    // KTNull is an object and can be stored.
    EXPECT_EQ(run("x = nil; [x, 1];").text(), QLatin1String("[nil, 1]"));
}

TEST_F(Evaluation, MessagesToNil)
{
    // A message to nil yields the empty string, and its arguments are not evaluated.
    const ScriptResult result = run("p.note foo: (z = 1);");
    EXPECT_EQ(result.className(), QLatin1String("NSString"));
    EXPECT_EQ(result.text(), QString());
    EXPECT_FALSE(defined("z"));
    EXPECT_EQ(run("(p.note) length;").text(), QString());
}

TEST_F(Evaluation, TheMethodIsFoundBeforeTheArgumentsAreEvaluated)
{
    EXPECT_EQ(run("p frobnicate: (z = 1);").text(),
              QLatin1String("Evaluation Exception: line: 1 column 1: ScriptProbe does not respond to frobnicate:"));
    EXPECT_FALSE(defined("z"));
    // Each argument is converted as soon as it is evaluated: a failed conversion stops there.
    EXPECT_EQ(run("p add: 'one' to: (z = 1);").text(), QLatin1String("NSInvalidArgumentException: Invalid Type"));
    EXPECT_FALSE(defined("z"));
    EXPECT_EQ(run("p add: 1 to: 2;").text(), QLatin1String("3"));
}

TEST_F(Evaluation, AllocationIsNotAvailable)
{
    EXPECT_EQ(run("NSMutableArray allocWithZone: nil;").text(), QLatin1String("(nil)"));
    EXPECT_EQ(run("NSMutableArray alloc;").text(),
              QLatin1String("Evaluation Exception: line: 1 column 1: NSMutableArray does not respond to alloc"));
}

TEST_F(Evaluation, CollectionLiteralsAndIndexing)
{
    EXPECT_EQ(run("a = [10, 20, 30, 40]; a[3, 1, 1];").text(), QLatin1String("[20, 40]"));
    EXPECT_EQ(run("a[2];").text(), QLatin1String("30"));
    EXPECT_EQ(run("a[4];").text(), QLatin1String("NSRangeException: index (4) beyond bounds (4)"));
    EXPECT_EQ(run("a[0, 9];").text(), QLatin1String("NSRangeException: index (9) beyond bounds (4)"));
    EXPECT_EQ(run("a[1, 3] = 'b', 'd'; a;").text(), QLatin1String("[10, b, 30, d]"));
    EXPECT_EQ(run("a[0] = 'z'; a[] = 5, 6; a;").text(), QLatin1String("[z, b, 30, d, 5, 6]"));
    EXPECT_EQ(run("a[0] = nil;").text(), QLatin1String("NSInvalidArgumentException: attempt to insert nil object"));
    EXPECT_EQ(run("a['x'];").text(), QLatin1String("NSInvalidArgumentException: Invalid Type"));
    EXPECT_EQ(run("a['x', 1];").text(),
              QLatin1String("Evaluation Exception: line: 1 column 3: NSString does not respond to unsignedIntValue"));
    // Results of methods are immutable arrays, which do not take replacements.
    EXPECT_EQ(run("i = p items; i[0] = 1;").text(),
              QLatin1String("Evaluation Exception: line: 1 column 14: NSArray does not respond to "
                            "replaceObjectAtIndex:withObject:"));
    // Dictionaries keep their keys in the order written.
    EXPECT_EQ(run("#{b : 1, a : 2, c : 3} allKeys;").text(), QLatin1String("[b, a, c]"));
    EXPECT_EQ(run("#{, k : 1} objectForKey: 'k';").text(), QLatin1String("1"));
    EXPECT_EQ(run("#{k : 1} objectForKey: 'other';").className(), QLatin1String("KTNull"));
}

// Results of methods become objects by the method's declared type.
TEST_F(Evaluation, ResultConversion)
{
    struct Case
    {
        const char *script;
        const char *text;
        const char *className;
        std::optional<KTNumber::Type> type;
    };
    const Case cases[] = {
        {"p isPositive: 3;", "1", "NSNumber", KTNumber::Type::Char}, // booleans come back as char numbers
        {"p isPositive: minusThree;", "0", "NSNumber", KTNumber::Type::Char},
        {"p twice: 4;", "8", "NSNumber", KTNumber::Type::Int},
        {"p half: 3;", "1.5", "NSNumber", KTNumber::Type::Double},
        {"p scaled: 1.5;", "15", "NSDecimalNumber", KTNumber::Type::Decimal},
        {"p shortOf: 70000;", "4464", "NSNumber", KTNumber::Type::Short},
        {"p unsignedOf: minusThree;", "4294967293", "NSNumber", KTNumber::Type::UnsignedInt},
        {"p floatOf: 0.1;", "0.1", "NSNumber", KTNumber::Type::Float},
        {"p bigUnsigned;", "18446744073709551615", "NSNumber", KTNumber::Type::UnsignedLongLong},
        {"p flag;", "1", "NSNumber", KTNumber::Type::Char},
        {"p greet: 'you';", "hello you", "NSString", std::nullopt},
        {"p touch;", "nil", "KTNull", std::nullopt}, // no result
        {"p nothing;", "nil", "KTNull", std::nullopt}, // a nil object
        {"p noText;", "nil", "KTNull", std::nullopt},
        {"p items;", "[1, <null>, two]", "NSArray", std::nullopt}, // absent members are NSNull
        {"p table allKeys;", "[b, a]", "NSArray", std::nullopt},
        {"(p table objectForKey: 'a') count;", "1", "NSNumber", KTNumber::Type::UnsignedInt},
        {"p;", "<ScriptProbe", "ScriptProbe", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        const ScriptResult result = run(c.script);
        EXPECT_TRUE(result.text().startsWith(QString::fromUtf8(c.text))) << result;
        EXPECT_EQ(result.className(), QLatin1String(c.className));
        if (c.type) {
            EXPECT_EQ(numberType(result), *c.type);
        }
    }
}

// Arguments are converted to the parameters' types; KTNull is the full-width zero of any type.
TEST_F(Evaluation, ArgumentConversion)
{
    struct Case
    {
        const char *script;
        kit::Value expected; // what the method received
    };
    const kit::Value invalid = kit::Value("Invalid Type");
    const Case cases[] = {
        {"p takeInt: 2.9;", 2},
        {"p takeInt: (p half: 5);", 2},
        {"p takeInt: nil;", 0},
        {"p takeInt: 'x';", invalid},
        {"p takeInt: [1];", invalid},
        {"p takeChar: 300;", 44},
        {"p takeBool: 2;", true},
        {"p takeBool: nil;", false},
        {"p takeDouble: 1;", 1.0},
        {"p takeDouble: nil;", 0.0},
        {"p takeDecimal: 0.1;", kit::Decimal("0.1")},
        {"p takeDecimal: (p half: 0.2);", kit::Decimal("0.1")},
        {"p takeDecimal: nil;", kit::Decimal()},
        {"p takeDecimal: 'x';", invalid},
        {"p takeText: 'a';", "a"},
        {"p takeText: 5;", invalid},
        {"p takeDate: d;", kit::Date::fromTimeIntervalSinceReferenceDate(86400)},
        {"p takeDate: 'today';", invalid},
        {"p takeDate: nil;", invalid}, // a date has no zero value
        {"p takeList: [1, nil, 'x'];", kit::Value::array({1, kit::Value(), "x"})},
        {"p takeList: 'x';", invalid},
        {"p takeNumbers: [1, 2, 3];", 6},
        {"p takeNumbers: [1, 'x'];", invalid},
        {"p takeTable: #{a : 1};", kit::Value::dictionary({{"a", 1}})},
        {"p takeValue: [1, 'a', [nil]];", kit::Value::array({1, "a", kit::Value::array({kit::Value()})})},
        {"p takeValue: nil;", kit::Value()},
        {"p takePoint: NSMakePoint(1, 2);", kit::Value::array({1.0, 2.0})},
        {"p takePoint: CGPointMake(3, 4);", kit::Value::array({3.0, 4.0})},
        {"p takePoint: nil;", kit::Value::array({0.0, 0.0})},
        {"p takePoint: NSMakeSize(1, 2);", invalid}, // a structure converts only to its own kind
        {"p takePoint: NSMakeRect(1, 2, 3, 4);", invalid},
        {"p takePoint: 5;", invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        p->lastValue = kit::Value("untouched");
        const ScriptResult result = run(c.script);
        if (c.expected == invalid) {
            EXPECT_EQ(result.text(), QLatin1String("NSInvalidArgumentException: Invalid Type"));
            EXPECT_EQ(p->lastValue, kit::Value("untouched"));
        } else {
            EXPECT_FALSE(result.failed()) << result;
            EXPECT_EQ(p->lastValue, c.expected);
        }
    }

    // Strings: nil gives the null string; objects of a class: an object of that class or nil.
    EXPECT_FALSE(run("p takeText: nil;").failed());
    EXPECT_EQ(p->lastText, QLatin1String("(null)"));
    EXPECT_FALSE(run("p takeProbe: q;").failed());
    EXPECT_EQ(p->lastText, QLatin1String("q"));
    EXPECT_FALSE(run("p takeProbe: nil;").failed());
    EXPECT_EQ(p->lastText, QLatin1String("(none)"));
    EXPECT_EQ(run("p takeProbe: 'q';").text(), QLatin1String("NSInvalidArgumentException: Invalid Type"));
    EXPECT_FALSE(run("p takeValue: q;").failed());
    EXPECT_EQ(p->lastValue.toObject(), q.get());
}

TEST_F(Evaluation, PropertyReads)
{
    EXPECT_EQ(run("p.name;").text(), QLatin1String("p"));
    EXPECT_EQ(run("p.label;").text(), QLatin1String("<p>"));
    EXPECT_EQ(numberType(run("p.count;")), KTNumber::Type::Int);
    // A missing value stays nil.
    EXPECT_EQ(run("p.note;").text(), QLatin1String("(nil)"));
    EXPECT_EQ(run("p.parent;").text(), QLatin1String("(nil)"));
    EXPECT_EQ(run("p.date;").text(), QLatin1String("(nil)"));
    // Without restrictions a key may name a method without arguments.
    EXPECT_EQ(run("p.total;").text(), QLatin1String("300"));
    EXPECT_EQ(p->touches, 1);
    // Unknown keys raise.
    EXPECT_EQ(run("p.unknownKey;").text(),
              QLatin1String("NSUnknownKeyException: ScriptProbe: this class is not key value coding-compliant for "
                            "the key unknownKey."));
    EXPECT_EQ(run("'abc'.length;").text(), QLatin1String("3"));
    // Collections read the key of each member; dictionaries read their entries.
    EXPECT_EQ(run("[p, q].name;").text(), QLatin1String("[p, q]"));
    EXPECT_EQ(run("[p, q].note;").text(), QLatin1String("[<null>, <null>]"));
    EXPECT_EQ(run("#{name : 'n'}.name;").text(), QLatin1String("n"));
    EXPECT_EQ(run("#{name : 'n'}.other;").text(), QLatin1String("(nil)"));
    // Keys the class forwards come from the object under its forwarding key.
    const kit::Ref<ScriptHolder> holder = kit::make<ScriptHolder>();
    holder->probe = q;
    environment->setValue(holder, QStringLiteral("h"));
    EXPECT_EQ(run("h.name;").text(), QLatin1String("q"));
    EXPECT_EQ(run("h.name = 'renamed'; q.name;").text(), QLatin1String("renamed"));
}

TEST_F(Evaluation, PropertyWrites)
{
    const ScriptResult assigned = run("p.name = 'z';");
    EXPECT_EQ(assigned.text(), QLatin1String("(nil)")); // the whole expression yields nil
    EXPECT_EQ(p->name, QLatin1String("z"));
    EXPECT_FALSE(run("p.count = 2.5;").failed());
    EXPECT_EQ(p->count, 2);
    EXPECT_FALSE(run("p.count = nil;").failed()); // the full-width zero
    EXPECT_EQ(p->count, 0);
    EXPECT_FALSE(run("p.parent = q;").failed());
    EXPECT_EQ(p->parent, q);
    EXPECT_FALSE(run("p.parent = nil; p.date = d;").failed());
    EXPECT_EQ(p->parent, nullptr);
    EXPECT_EQ(p->date, kit::Date::fromTimeIntervalSinceReferenceDate(86400));
    EXPECT_EQ(run("p.count = 'x';").text(), QLatin1String("NSInvalidArgumentException: Invalid Type"));
    EXPECT_EQ(run("p.parent = 'x';").text(), QLatin1String("NSInvalidArgumentException: Invalid Type"));
    EXPECT_EQ(run("p.label = 'x';").text(),
              QLatin1String("NSUnknownKeyException: ScriptProbe: this class is not key value coding-compliant for "
                            "the key label."));
    EXPECT_EQ(run("p.amount = nil;").text(),
              QLatin1String("(nil)")); // a decimal's zero
    EXPECT_EQ(run("x = #{a : 1}; x.a = 2; x.b = nil; x;").text().simplified(), QLatin1String("{ a = 2; b = nil; }"));
    EXPECT_EQ(run("[p, q].count = 7; q.count;").text(), QLatin1String("7"));
    EXPECT_EQ(run("(p table).a = 1;").text(),
              QLatin1String("NSInvalidArgumentException: attempt to change an immutable dictionary"));
}

TEST_F(Evaluation, ExceptionsOfTheApplication)
{
    // Platform exceptions raised by a method pass through unchanged; other C++ exceptions become
    // evaluation errors at the send.
    EXPECT_EQ(run("p complain;").text(), QLatin1String("ProbeException: the probe complains"));
    EXPECT_EQ(run("1;\n  p fail;").text(), QLatin1String("Evaluation Exception: line: 2 column 3: the probe failed"));
}

// The fuzz targets' oracle: asked to, an exception that is not the language's own stops the process
// instead of passing for a script's failure; the language's own exceptions still do not.
using EvaluationDeathTest = Evaluation;
TEST_F(EvaluationDeathTest, AnExceptionNotTheLanguagesOwnStopsTheProcessWhenAsked)
{
    EXPECT_DEATH(
        {
            KTSetAbortsOnInternalExceptions(true);
            (void)run("1;\n  p fail;");
        },
        "an exception that is not the language's own: the probe failed");
    EXPECT_DEATH(
        {
            KTSetAbortsOnInternalExceptions(true);
            (void)run("try { p fail; } catch (e) { e.reason; }"); // nor can a script's own catch hide it
        },
        "the probe failed");
    KTSetAbortsOnInternalExceptions(true);
    EXPECT_EQ(run("p complain;").text(), QLatin1String("ProbeException: the probe complains"));
    KTSetAbortsOnInternalExceptions(false);
}

TEST_F(Evaluation, TreesCanBeEvaluatedRepeatedly)
{
    RVError error;
    const auto tree =
        KTParser::sharedParser().parseExpressionInString(QStringLiteral("n = [1, 2]; n[] = 3; n;"), &error);
    ASSERT_TRUE(tree);
    EXPECT_EQ(KTKetterelDescription(KTEvaluate(*tree, *environment)), QLatin1String("[1, 2, 3]"));
    // Each evaluation makes new arrays.
    EXPECT_EQ(KTKetterelDescription(KTEvaluate(*tree, *environment)), QLatin1String("[1, 2, 3]"));
}

TEST(EvaluationTemplates, OutputTagsAppendToTheBuffer)
{
    RVError error;
    const auto made = KTParser::sharedParser().parseTemplateInString(
        QStringLiteral("Total: <%= 1, 'two' %>, <%= p.note %>|<% x = [1, nil]; %><%= x %>"), &error);
    ASSERT_TRUE(made) << error.localizedDescription().toStdString();
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    environment->setValue(ScriptProbe::probeNamed(QStringLiteral("p")), QStringLiteral("p"));
    KTEvaluate(*made->expression(), *environment);
    // The last expression of a tag is written; nil writes nothing; KTNull writes nil.
    EXPECT_EQ(*made->templateOutput(), QLatin1String("Total: two, |[1, nil]"));
}

TEST(EvaluationTemplates, TextThatIsNotUtf8CannotBeWritten)
{
    RVError error;
    const auto made = KTParser::sharedParser().parseTemplateInString(QString(), &error);
    ASSERT_TRUE(made);
    // Literal text whose bytes are not UTF-8 is a nil constant: appending it raises.
    const auto node = KTExpression::invocationWithSelector(
        QStringLiteral("appendString:"), KTExpression::constantExpressionWithValue(made->templateOutput(), {1, 1}),
        {KTExpression::constantExpressionWithValue(std::monostate(), {1, 4})}, true, {1, 1});
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    try {
        KTEvaluate(*node, *environment);
        ADD_FAILURE() << "appending nil did not raise";
    } catch (const KTRaisedException &exception) {
        EXPECT_EQ(exception.name(), QLatin1String("NSInvalidArgumentException"));
    }
}

} // namespace
