/*
 * Checks the ketterel parser by turning scripts, templates and files into trees and comparing
 * their text form, node locations and error messages with fixed expectations. The table tests run
 * through expectDumps(), which parses each source by way of dumpScript() or dumpTemplate() and
 * compares what KTDumpExpression() prints. A refused source yields text starting with "error: ",
 * so it shows up as an ordinary mismatch instead of a null tree being dumped. The error tests work
 * on RVError slots directly, because a slot keeps the first error put in it and a later success
 * does not clear it. Trees are only built and inspected here, none is evaluated.
 */
#include "ketterel/KTExpressionDump.h"
#include "ErrorText.h"
#include "ketterel/KTParser.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Returns either the dumped tree or "error: " plus the localized description, so callers compare
// one string in both outcomes. The error parameter is optional.
QString dumpScript(const QString &script, RVError *error = nullptr)
{
    // Stands in when the caller gives no slot. The parser accepts a null slot, but then there
    // would be no description to put in the returned text.
    RVError local;
    const auto tree = KTParser::sharedParser().parseExpressionInString(script, error ? error : &local);
    if (!tree)
        return QStringLiteral("error: ") + (error ? error : &local)->localizedDescription();
    return KTDumpExpression(tree);
}

// Template counterpart of dumpScript(). It dumps only the expression of the parsed template, so
// the output buffer appears in the text just as the @output constant.
QString dumpTemplate(const QString &text)
{
    RVError error;
    const auto parsed = KTParser::sharedParser().parseTemplateInString(text, &error);
    if (!parsed)
        return QStringLiteral("error: ") + error.localizedDescription();
    return KTDumpExpression(parsed->expression());
}

// One row of a table test: a source and the exact dump it must give.
struct DumpCase
{
    // Read as UTF-8, so non-ASCII rows spell out their bytes, as in caf\xc3\xa9.
    const char *source;
    const char *tree;
};

// Walks the half-open range from begin to end. The templates flag picks the grammar for the whole
// table, so scripts and templates cannot be mixed in one call.
void expectDumps(const DumpCase *begin, const DumpCase *end, bool templates = false)
{
    for (const DumpCase *c = begin; c != end; ++c) {
        const QString source = QString::fromUtf8(c->source);
        const QString dump = templates ? dumpTemplate(source) : dumpScript(source);
        // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after
        // it. toStdString() gives UTF-8, the same encoding as the expected text.
        EXPECT_EQ(dump.toStdString(), c->tree) << "source: " << c->source;
    }
}

// Parentheses in the dump show which operator binds tighter. Arithmetic binds tighter than "..",
// which binds tighter than the comparisons, while "and", "or" and "not" are lowered to
// ifTrueDo:elseDo: with closures. For "a or b and c" the "and" part ends up inside the closure of
// the "or", so "and" binds tighter.
TEST(KTParser, PrecedenceAndAssociativity)
{
    // Two rows are easy to get wrong when changing the grammar. "a ++ b or c" gives a ++ (b or c),
    // so "++" is looser than "or", and "not a == b" negates the whole comparison. A lambda body
    // reaches just as far to the right: in "\x, y => x ++ y or z" all of "x ++ y or z" belongs to
    // the closure.
    const DumpCase cases[] = {
        {"1 + 2 * 3;", "(seq (operatorPlus: 1 (operatorTimes: 2 3)))"},
        {"1 * 2 + 3;", "(seq (operatorPlus: (operatorTimes: 1 2) 3))"},
        {"1 - 2 - 3;", "(seq (operatorMinus: (operatorMinus: 1 2) 3))"},
        {"8 / 4 / 2;", "(seq (operatorDivide: (operatorDivide: 8 4) 2))"},
        {"a ++ b ++ c;", "(seq (operatorPlusPlus: (operatorPlusPlus: a b) c))"},
        {"a + 1 .. b * 2;", "(seq (operatorDotDot: (operatorPlus: a 1) (operatorTimes: b 2)))"},
        {"a .. b == c;", "(seq (isEqualTo: (operatorDotDot: a b) c))"},
        {"a ~ b; a != b; a < b; a <= b; a > b; a >= b;",
         "(seq (isIdenticalTo: a b) (isNotEqualTo: a b) (isLessThan: a b) (isLessThanOrEqualTo: a b) "
         "(isGreaterThan: a b) (isGreaterThanOrEqualTo: a b))"},
        {"a and b;", "(seq (ifTrueDo:elseDo: a (closure b) (closure NO)))"},
        {"a or b;", "(seq (ifTrueDo:elseDo: a (closure YES) (closure b)))"},
        {"not a;", "(seq (ifTrueDo:elseDo: a (closure NO) (closure YES)))"},
        {"a or b and c;",
         "(seq (ifTrueDo:elseDo: a (closure YES) (closure (ifTrueDo:elseDo: b (closure c) (closure NO)))))"},
        {"not a == b;", "(seq (ifTrueDo:elseDo: (isEqualTo: a b) (closure NO) (closure YES)))"},
        {"not a and b;",
         "(seq (ifTrueDo:elseDo: (ifTrueDo:elseDo: a (closure NO) (closure YES)) (closure b) (closure NO)))"},
        {"a ++ b or c;", "(seq (operatorPlusPlus: a (ifTrueDo:elseDo: b (closure YES) (closure c))))"},
        {"- a.b;", "(seq (operatorUnaryMinus (valueForKey: a 'b')))"},
        {"- a * b;", "(seq (operatorTimes: (operatorUnaryMinus a) b))"},
        {"a * - b;", "(seq (operatorTimes: a (operatorUnaryMinus b)))"},
        {"a + not b;", "(seq (operatorPlus: a (ifTrueDo:elseDo: b (closure NO) (closure YES))))"},
        {"- - a;", "(seq (operatorUnaryMinus (operatorUnaryMinus a)))"},
        {"\\x => x + 1;", "(seq (closure [x] (operatorPlus: x 1)))"},
        {"\\x, y => x ++ y or z;",
         "(seq (closure [x y] (operatorPlusPlus: x (ifTrueDo:elseDo: y (closure YES) (closure z)))))"},
        {"\\() => 1;", "(seq (closure 1))"},
        {"a.b.c;", "(seq (valueForKey: (valueForKey: a 'b') 'c'))"},
        {"a[1](2).b;",
         "(seq (valueForKey: (valueWithArguments: (objectAtIndex:! a 1) (array @NSMutableArray arrayWithArray: 2)) 'b'))"},
        {"(1 + 2) * 3;", "(seq (operatorTimes: (operatorPlus: 1 2) 3))"},
    };
    expectDumps(std::begin(cases), std::end(cases));
}

// A message without parentheses is looser than the operators and is sent to everything on its
// left. "1 + x count" sends count to the sum, and "x foo: y count" sends count to the result of
// foo:, not to y. Parentheses are needed to get the other reading, as in "(x count) + 1".
TEST(KTParser, Messages)
{
    // Keyword parts are joined into one selector with the arguments in source order, so "x at: 1
    // put: 2" becomes at:put: with 1 and 2. The word "not" followed by a colon is a plain keyword
    // and not the operator.
    const DumpCase cases[] = {
        {"x count;", "(seq (count x))"},
        {"x a b;", "(seq (b (a x)))"},
        {"x at: 1 put: 2;", "(seq (at:put: x 1 2))"},
        {"x foo: a + b;", "(seq (foo: x (operatorPlus: a b)))"},
        {"1 + x count;", "(seq (count (operatorPlus: 1 x)))"},
        {"\\x => x count;", "(seq (count (closure [x] x)))"},
        {"x foo: y count;", "(seq (count (foo: x y)))"},
        {"x count foo: 1;", "(seq (foo: (count x) 1))"},
        {"(x count) + 1;", "(seq (operatorPlus: (count x) 1))"},
        {"x foo: (y bar: 1);", "(seq (foo: x (bar: y 1)))"},
        {"a not: b;", "(seq (not: a b))"},
    };
    expectDumps(std::begin(cases), std::end(cases));
}

// Covers constants, collections, selectors, closures and calls. A string whose escapes do not form
// valid UTF-8 becomes nil instead of failing the parse. Operator selectors such as #+ give the
// same names that the operators themselves are lowered to, here operatorPlus:.
TEST(KTParser, Literals)
{
    // The long decimal has 38 digits before the point, so its .95 cannot be kept and the last
    // digits 678 round up to 679. Dictionary keys need a space before the colon, because "k:" is
    // read as an argument key and refused. A comma directly after "#{" is accepted, and a
    // dictionary value may be an unparenthesized message.
    const DumpCase cases[] = {
        {"42; 1.50; .5; 0.0; 'it\\'s';", "(seq 42 decimal(1.5) decimal(0.5) decimal(0) 'it\\'s')"},
        {"12345678901234567890123456789012345678.95;", "(seq decimal(12345678901234567890123456789012345679))"},
        // Below the smallest decimal: zero, as the decimal type rounds it.
        {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000001;",
         "(seq decimal(0))"},
        {"'caf\xc3\xa9';", "(seq 'caf\xc3\xa9')"},
        {"'\\377';", "(seq nil)"}, // not UTF-8
        {"'\\300\\200';", "(seq nil)"}, // overlong form
        {"'\\355\\240\\200';", "(seq nil)"}, // surrogate
        {"[]; [1, 'x', y];",
         "(seq (array @NSMutableArray arrayWithArray:) (array @NSMutableArray arrayWithArray: 1 'x' y))"},
        {"#{};",
         "(seq (dictionaryWithObjects:forKeys:! @NSMutableDictionary (array @NSMutableArray arrayWithArray:) (keys)))"},
        {"#{a : 1, b : x};",
         "(seq (dictionaryWithObjects:forKeys:! @NSMutableDictionary (array @NSMutableArray arrayWithArray: 1 x) (keys 'a' 'b')))"},
        {"#{, k : 1};",
         "(seq (dictionaryWithObjects:forKeys:! @NSMutableDictionary (array @NSMutableArray arrayWithArray: 1) (keys 'k')))"},
        {"#{k : x foo: 1};",
         "(seq (dictionaryWithObjects:forKeys:! @NSMutableDictionary (array @NSMutableArray arrayWithArray: (foo: x 1)) (keys 'k')))"},
        {"#count; #at:put:; #if:;", "(seq #count #at:put: #if:)"},
        {"#~; #!=; #==; #<; #<=; #>; #>=; #+; #-; #*; #/; #++; #..;",
         "(seq #isIdenticalTo: #isNotEqualTo: #isEqualTo: #isLessThan: #isLessThanOrEqualTo: #isGreaterThan: "
         "#isGreaterThanOrEqualTo: #operatorPlus: #operatorMinus: #operatorTimes: #operatorDivide: "
         "#operatorPlusPlus: #operatorDotDot:)"},
        {"#count(a);", "(seq (valueWithArguments: #count (array @NSMutableArray arrayWithArray: a)))"},
        {"^(a, b) { a + b; };", "(seq (closure [a b] (seq (operatorPlus: a b))))"},
        {"^() { };", "(seq (closure (seq)))"},
        {"^{ 1; 2; };", "(seq (closure (seq 1 2)))"},
        {"f(); f(1, 2);",
         "(seq (valueWithArguments: f (array @NSMutableArray arrayWithArray:)) "
         "(valueWithArguments: f (array @NSMutableArray arrayWithArray: 1 2)))"},
    };
    expectDumps(std::begin(cases), std::end(cases));
}

// The form of the target picks the node. A plain name gives set, several names give assign, a
// dotted path gives setValue:forKey:, one index or several give the singular or plural replace
// call, and empty brackets append.
TEST(KTParser, AssignmentsAndIndexing)
{
    // With one name on the left, extra values are dropped, so "a = 1, 2" stores just 1. With
    // several names, a list on the right becomes one array, but a single value is passed as it
    // stands, as x in "a, b, c = x". Index lists keep their written order, so a[3, 1] stays 3 1.
    const DumpCase cases[] = {
        {"a = 1;", "(seq (set a 1))"},
        {"a = 1, 2;", "(seq (set a 1))"},
        {"a, b = 1, 2;", "(seq (assign [a b] (array @NSMutableArray arrayWithArray: 1 2)))"},
        {"a, b, c = x;", "(seq (assign [a b c] x))"},
        {"a.b = c = d;", "(seq (setValue:forKey: a (set c d) 'b'))"},
        {"(a = 1);", "(seq (set a 1))"},
        {"a[1];", "(seq (objectAtIndex:! a 1))"},
        {"a[3, 1];", "(seq (objectsAtIndexes:! a (indexes 3 1)))"},
        {"a[1] = 2;", "(seq (replaceObjectAtIndex:withObject:! a 1 2))"},
        {"a[1, 2] = 3, 4;",
         "(seq (replaceObjectsAtIndexes:withObjects:! a (indexes 1 2) (array @NSMutableArray arrayWithArray: 3 4)))"},
        {"a[] = 1, 2;", "(seq (addObjectsFromArray:! a (array @NSMutableArray arrayWithArray: 1 2)))"},
        {"x.y[0] = z;", "(seq (replaceObjectAtIndex:withObject:! (valueForKey: x 'y') 0 z))"},
    };
    expectDumps(std::begin(cases), std::end(cases));
}

// Control flow has no nodes of its own: loops and conditions become messages whose bodies are
// closures, and a function definition is the assignment of a closure to its name. Return, break
// and continue become messages to exception constants.
TEST(KTParser, Statements)
{
    // Empty statements vanish from a sequence, but as a loop body they still leave an empty
    // closure, since whileTrue: needs its argument. A missing else is filled the same way. In "if
    // (a) if (b) x; else y;" the else belongs to the inner if.
    const DumpCase cases[] = {
        {"", "(seq)"},
        {";;", "(seq)"},
        {"{ a; ; b; }", "(seq (seq a b))"},
        {"while (a) b;", "(seq (whileTrue: (closure a) (closure b)))"},
        {"while (a) ;", "(seq (whileTrue: (closure a) (closure)))"},
        {"if (a) b;", "(seq (ifTrueDo:elseDo: a (closure b) (closure)))"},
        {"if (a) b; else c;", "(seq (ifTrueDo:elseDo: a (closure b) (closure c)))"},
        {"if (a) if (b) x; else y;",
         "(seq (ifTrueDo:elseDo: a (closure (ifTrueDo:elseDo: b (closure x) (closure y))) (closure)))"},
        {"for (x in xs) { x; }", "(seq (do: xs (closure [x] (seq x))))"},
        {"return a + 1;", "(seq (returnWithValue:! @KTReturnException (operatorPlus: a 1)))"},
        {"break; continue;", "(seq (break! @KTBreakException) (continue! @KTContinueException))"},
        {"function f(a, b) { a; }", "(seq (set f (closure [a b] (seq a))))"},
        {"function f() { }", "(seq (set f (closure (seq))))"},
        {"try { throw 'x'; } catch (e) e;", "(seq (onException:! (closure (seq (throw! 'x'))) (closure [e] e)))"},
    };
    expectDumps(std::begin(cases), std::end(cases));
}

// Literal text and <%= %> tags become appendString: calls on the template's buffer, while each <%
// %> tag adds a nested sequence. A block opened with "<% if (a) %>" takes in the following text up
// to "end", and statements after "end;" in the same tag continue outside the block, as y does in
// the while row.
TEST(KTParser, Templates)
{
    // Backslashes in literal text are ordinary characters: a\377b keeps all six of them, and the
    // dump merely prints the backslash escaped. Inside a quoted string the same escape would
    // produce a byte.
    const DumpCase cases[] = {
        {"", "(seq)"},
        {"Total: <%= 1 + 2 %>",
         "(seq (appendString:! @output 'Total: ') "
         "(appendString:! @output (ketterelDescription! (seq (operatorPlus: 1 2)))))"},
        {"<%= a, b %>", "(seq (appendString:! @output (ketterelDescription! (seq a b))))"},
        {"<% ; %>", "(seq (seq))"},
        {"<% x = 5; %><%= x %>", "(seq (seq (set x 5)) (appendString:! @output (ketterelDescription! (seq x))))"},
        {"<%%>", "(seq (seq))"},
        {"<% if (a) %>yes<% end %>",
         "(seq (seq (ifTrueDo:elseDo: a (closure (seq (appendString:! @output 'yes'))) (closure))))"},
        {"<% if (a) %>yes<% else %>no<% end %>",
         "(seq (seq (ifTrueDo:elseDo: a (closure (seq (appendString:! @output 'yes'))) "
         "(closure (seq (appendString:! @output 'no'))))))"},
        {"<% for (x in xs) %>[<%= x %>]<% end %>",
         "(seq (seq (do: xs (closure [x] (seq (appendString:! @output '[') "
         "(appendString:! @output (ketterelDescription! (seq x))) (appendString:! @output ']'))))))"},
        {"<% while (a) %>x<% end; y; %>z",
         "(seq (seq (whileTrue: (closure a) (closure (seq (appendString:! @output 'x')))) y) "
         "(appendString:! @output 'z'))"},
        {"<% if (a) x; else y; %>", "(seq (seq (ifTrueDo:elseDo: a (closure x) (closure y))))"},
        {"a\\377b", "(seq (appendString:! @output 'a\\\\377b'))"},
    };
    expectDumps(std::begin(cases), std::end(cases), true);

    // The empty template has an empty tree and a new, empty buffer.
    RVError error;
    // A null QString is passed here, where the first row of the table gave an empty one. Both must
    // parse.
    const auto parsed = KTParser::sharedParser().parseTemplateInString(QString(), &error);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->templateOutput());
    EXPECT_TRUE(parsed->templateOutput()->isEmpty());
}

// The @output constants in a tree have to refer to the very buffer that templateOutput() returns,
// otherwise text appended by the tree would not reach the holder of the parsed template.
TEST(KTParser, TemplateNodesShareTheTemplateBuffer)
{
    const auto parsed = KTParser::sharedParser().parseTemplateInString(QStringLiteral("a<%= b %>"), nullptr);
    ASSERT_TRUE(parsed);
    // The casts here and in the loop are unchecked and rely on the chosen source: one run of text
    // and one <%= %> tag give a sequence of exactly two appendString: calls, each with a constant
    // as receiver. Changing the source means checking these casts again.
    const auto &sequence = static_cast<const KTSequenceExpression &>(*parsed->expression());
    ASSERT_EQ(sequence.expressions().size(), 2u);
    for (const KTExpressionPtr &part : sequence.expressions()) {
        const auto &append = static_cast<const KTInvocationExpression &>(*part);
        const auto &receiver = static_cast<const KTConstantExpression &>(*append.receiver());
        // std::get throws if the constant holds another alternative, so a receiver of the wrong
        // kind fails the test too.
        EXPECT_EQ(std::get<KTTemplateOutput>(receiver.value()), parsed->templateOutput());
    }
    // Each parse has a buffer of its own.
    const auto again = KTParser::sharedParser().parseTemplateInString(QStringLiteral("a"), nullptr);
    // The first template is still alive at this point, so its buffer cannot have been released and
    // its storage reused for the second one.
    EXPECT_NE(again->templateOutput(), parsed->templateOutput());
}

// A binary node is located at its left operand and not at its operator: in "  y + 2 * z" the sum
// is at column 3, where y stands, and the product at column 7, where 2 stands. Nodes made up by
// the parser take the start of their construct, so both closures of a while loop carry the
// position of the word "while". The outermost sequence is at 1:1 even when blanks come first.
TEST(KTParser, NodeLocationsAreTheFirstTokenOfTheirConstruct)
{
    const DumpCase cases[] = {
        {"x = 1;\n  y + 2 * z;",
         "(seq@1:1 (set@1:1 x 1@1:5) (operatorPlus:@2:3 y@2:3 (operatorTimes:@2:7 2@2:7 z@2:11)))"},
        {"  while (a) b;", "(seq@1:1 (whileTrue:@1:3 (closure@1:3 a@1:10) (closure@1:3 b@1:13)))"},
        {"a.b;", "(seq@1:1 (valueForKey:@1:1 a@1:1 'b'@1:1))"},
        {"", "(seq@1:1)"},
        {"  ;", "(seq@1:1)"},
    };
    // Does not use expectDumps(), because the locations are printed only when the second argument
    // of KTDumpExpression() is true.
    for (const DumpCase &c : cases) {
        const auto tree = KTParser::sharedParser().parseExpressionInString(QString::fromUtf8(c.source), nullptr);
        ASSERT_TRUE(tree) << c.source;
        EXPECT_EQ(KTDumpExpression(tree, true).toStdString(), c.tree) << "source: " << c.source;
    }
    const auto parsed = KTParser::sharedParser().parseTemplateInString(QStringLiteral("ab\n<%= x %>"), nullptr);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(KTDumpExpression(parsed->expression(), true).toStdString(),
              "(seq@1:1 (appendString:!@1:1 @output@1:1 'ab\\n'@1:1) "
              "(appendString:!@2:1 @output@2:1 (ketterelDescription!@2:1 (seq@2:1 x@2:5))))");
}

// One refused source with the complete message expected for it.
struct ErrorCase
{
    // Chooses between the template parser and the script parser for this row.
    bool isTemplate;
    const char *source;
    // Includes the "line N column M: " prefix, so each row checks the position as well as the
    // wording.
    const char *description;
};

// Positions count from 1 and point at the start of the offending token. At the end of input that
// is one past the last character, so "x" fails at column 2. An unterminated string is reported at
// its opening quote, and a mismatch of indexes and values at the start of the assignment.
TEST(KTParser, ErrorMessages)
{
    // Comparisons and ".." do not chain, so "a == b == c" is refused at the second operator. Plain
    // "a = b = c" is refused as well, although the dotted form "a.b = c = d" is accepted.
    const ErrorCase cases[] = {
        {false, "x foo: y, z;", "line 1 column 9: syntax error, unexpected ',', expecting ';'"},
        {false, "#{k: 1};", "line 1 column 3: syntax error, unexpected argument key, expecting ',' or '}'"},
        {false, "x", "line 1 column 2: syntax error, unexpected end of file, expecting ';'"},
        {false, "if x then y;", "line 1 column 4: syntax error, unexpected identifier, expecting '('"},
        {false, "a & b;", "line 1 column 3: syntax error, unexpected $undefined, expecting ';'"},
        {false, "a == b == c;", "line 1 column 8: syntax error, unexpected =="},
        {false, "a < b == c;", "line 1 column 7: syntax error, unexpected =="},
        {false, "a .. b .. c;", "line 1 column 8: syntax error, unexpected .."},
        {false, "a = b = c;", "line 1 column 7: syntax error, unexpected '=', expecting ';'"},
        {false, "#{k : 1,};", "line 1 column 9: syntax error, unexpected '}', expecting identifier"},
        {false, "x count + 1;", "line 1 column 9: syntax error, unexpected '+', expecting ';'"},
        {false, "x foo: 1 bar: 2 baz 3;", "line 1 column 21: syntax error, unexpected integer, expecting ';'"},
        {false, "a[1, 2] = 3;", "line 1 column 1: Index assignment with 2 indexes and 1 values"},
        {false, "x = 1; $", "line 1 column 8: Illegal character: $."},
        {false, "x = 1;\n'abc", "line 2 column 1: Unterminated string."},
        {false, "end;", "line 1 column 1: syntax error, unexpected end, expecting end of file"},
        {false, "x = 4294967296;", "line 1 column 5: Integer constant out-of-bounds: 4294967296"},
        {true, "<%= %>", "line 1 column 5: syntax error, unexpected %>"},
        {true, "<% if (a) %>x", "line 1 column 14: syntax error, unexpected end of file, expecting text or <%= or <%"},
        {true, "<%= x", "line 1 column 6: syntax error, unexpected end of file, expecting %> or ','"},
        {true, "<% end %>", "line 1 column 4: syntax error, unexpected end"},
        {true, "a\n<% x %>", "line 2 column 6: syntax error, unexpected %>, expecting ';'"},
    };
    for (const ErrorCase &c : cases) {
        // Names the source in every failure below, since the expectations themselves do not
        // mention it.
        SCOPED_TRACE(c.source);
        // Has to be new for each row: a slot that already holds an error keeps it, so a shared one
        // would report the first row's message throughout.
        RVError error;
        const QString source = QString::fromUtf8(c.source);
        bool parsed = false;
        if (c.isTemplate)
            parsed = KTParser::sharedParser().parseTemplateInString(source, &error) != nullptr;
        else
            parsed = KTParser::sharedParser().parseExpressionInString(source, &error) != nullptr;
        EXPECT_FALSE(parsed);
        EXPECT_EQ(error.localizedDescription().toStdString(), c.description);
        EXPECT_EQ(error.domain(), QLatin1String("Moswel"));
        EXPECT_EQ(error.code(), 0);
    }

    // A decimal literal beyond the range of decimals (38 digits, exponent up to 127) is refused.
    const QString huge = QString(170, QLatin1Char('9')) + QStringLiteral(".5");
    RVError error;
    // The valid 1.5 in front shows that the location is that of the bad literal: "x = 1.5 + "
    // takes ten characters, so the error is at column 11.
    EXPECT_FALSE(KTParser::sharedParser().parseExpressionInString(QStringLiteral("x = 1.5 + ") + huge + u';', &error));
    EXPECT_EQ(error.localizedDescription(),
              QStringLiteral("line 1 column 11: Decimal constant out-of-bounds: ") + huge);
}

// errorMessage() gives the bare message, while localizedDescription() puts the position in front
// of it.
TEST(KTParser, ErrorConstruction)
{
    RVError error;
    // The percent signs look like placeholders of printf and QString::arg(). A message passed as a
    // QString must come through unchanged.
    KTSetError(&error, 3, 14, QStringLiteral("100% wrong: %1 %@"));
    EXPECT_EQ(error.domain(), QLatin1String("Moswel"));
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(errorMessage(error), QLatin1String("100% wrong: %1 %@"));
    EXPECT_EQ(error.localizedDescription(), QLatin1String("line 3 column 14: 100% wrong: %1 %@"));
    // Exactly the description and the position, as 8 bytes of data.
    const std::uint32_t expected[2] = {3, 14};
    EXPECT_EQ(error.userInfo().size(), 2u);
    EXPECT_EQ(error.userInfo().value(RVLocalizedDescriptionKey).toString(), error.localizedDescription());
    EXPECT_EQ(error.userInfo().value(KTErrorLocationKey).toData(),
              QByteArray(reinterpret_cast<const char *>(expected), 8));
    EXPECT_EQ(KTErrorLocation(error), (KTLocation{3, 14}));

    // The message may come from a format.
    RVError formatted;
    // The overload with a char pointer does treat its text as a format, and %s accepts a QString.
    KTSetError(&formatted, 2, 5, "Illegal character: %s.", QStringLiteral("$"));
    EXPECT_EQ(formatted.localizedDescription(), QLatin1String("line 2 column 5: Illegal character: $."));

    // Only the first error is kept; a null slot is ignored.
    KTSetError(&error, 1, 1, QStringLiteral("second"));
    EXPECT_EQ(errorMessage(error), QLatin1String("100% wrong: %1 %@"));
    // Passes simply by returning, as there is nothing to inspect.
    KTSetError(nullptr, 1, 1, QStringLiteral("nowhere"));
}

TEST(KTParser, ErrorSlots)
{
    // No slot: the parse still fails.
    EXPECT_FALSE(KTParser::sharedParser().parseExpressionInString(QStringLiteral("x = 1; $"), nullptr));
    EXPECT_FALSE(KTParser::sharedParser().parseExpressionInString(QStringLiteral("x"), nullptr));

    // An error already in the slot is kept.
    RVError error;
    KTSetError(&error, 7, 8, QStringLiteral("earlier"));
    EXPECT_FALSE(KTParser::sharedParser().parseExpressionInString(QStringLiteral("x"), &error));
    EXPECT_EQ(error.localizedDescription(), QLatin1String("line 7 column 8: earlier"));

    // A successful parse leaves the slot untouched.
    EXPECT_TRUE(KTParser::sharedParser().parseExpressionInString(QStringLiteral("x;"), &error));
    EXPECT_EQ(errorMessage(error), QLatin1String("earlier"));
    RVError empty;
    EXPECT_TRUE(KTParser::sharedParser().parseExpressionInString(QStringLiteral("x;"), &empty));
    EXPECT_TRUE(empty.isNull());
}

// The location is stored as data beside the text, so it can be read back without taking the
// description apart.
TEST(KTParser, ErrorRecordsItsLocation)
{
    RVError error;
    EXPECT_FALSE(KTParser::sharedParser().parseExpressionInString(QStringLiteral("a;\n\n  b c 1;"), &error));
    EXPECT_EQ(errorMessage(error), QLatin1String("syntax error, unexpected integer, expecting ';'"));
    EXPECT_EQ(KTErrorLocation(error), (KTLocation{3, 7}));

    // Unlike KTSetError(), this replaces what is already there.
    KTSetErrorLocation(&error, 11, 12);
    EXPECT_EQ(KTErrorLocation(error), (KTLocation{11, 12}));
    EXPECT_EQ(error.domain(), QLatin1String("Moswel"));
    KTSetErrorLocation(nullptr, 1, 1);
    RVError unset;
    // A location alone does not make an error: a null one stays null.
    KTSetErrorLocation(&unset, 1, 1);
    EXPECT_TRUE(unset.isNull());
}

// An open parenthesis occupies the parser stack until its partner is read. 3000 of them force the
// stack to grow past its first 200 entries and still fit.
TEST(KTParser, StackDepth)
{
    // The stacks grow from 200 entries to at most 10000.
    const QString deep =
        QString(3000, QLatin1Char('(')) + QLatin1Char('x') + QString(3000, QLatin1Char(')')) + QLatin1Char(';');
    EXPECT_TRUE(KTParser::sharedParser().parseExpressionInString(deep, nullptr));

    RVError error;
    // With 10000 parentheses open, the limit is passed before the x can be reduced, and the parse
    // fails with a message instead of growing further.
    const QString tooDeep =
        QString(10000, QLatin1Char('(')) + QLatin1Char('x') + QString(10000, QLatin1Char(')')) + QLatin1Char(';');
    EXPECT_FALSE(KTParser::sharedParser().parseExpressionInString(tooDeep, &error));
    EXPECT_EQ(errorMessage(error), QLatin1String("memory exhausted"));
}

TEST(KTParser, TreeDepthIsBounded)
{
    // Left-associative chains need no parser stack, but their trees are refused beyond a fixed depth.
    QString chain = QStringLiteral("x");
    // 9000 additions nest 9000 levels deep on the left side and are still accepted.
    for (int i = 0; i < 9000; ++i)
        chain += QStringLiteral(" + x");
    EXPECT_TRUE(KTParser::sharedParser().parseExpressionInString(chain + QLatin1Char(';'), nullptr));

    // Each tail wraps the whole expression so far in one more node, by an operator, a message, a
    // key or an index, so all four ways of building a deep tree are held to the limit.
    for (const QString &tail :
         {QStringLiteral(" + x"), QStringLiteral(" count"), QStringLiteral(".y"), QStringLiteral("[0]")}) {
        QString text = QStringLiteral("x");
        for (int i = 0; i < 12000; ++i)
            text += tail;
        RVError error;
        EXPECT_FALSE(KTParser::sharedParser().parseExpressionInString(text + QLatin1Char(';'), &error));
        EXPECT_EQ(errorMessage(error), QLatin1String("Expression nested too deeply.")) << tail.toStdString();
    }
}

// Reads through the file entry points. The error slot is shared by the three parses that must
// succeed, which is fine because success leaves it alone.
TEST(KTParser, Files)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("script.ketterel"));
    {
        // The inner block makes the QFile destructor flush and close the file before the parser
        // opens it. The same is done for the other two files.
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Longer than one read chunk, with a string across the chunk boundary.
        QByteArray text;
        while (text.size() < 64 * 1024 - 5)
            text += "x = x + 1;\n";
        text += "s = 'across the boundary';\n";
        file.write(text);
    }
    RVError error;
    const auto tree = KTParser::sharedParser().parseExpressionInFile(script, &error);
    ASSERT_TRUE(tree) << error.localizedDescription().toStdString();
    // The cast relies on the last line of the script being a plain assignment to one name.
    const auto &last = static_cast<const KTSimpleAssignmentExpression &>(*tree->expressions().back());
    EXPECT_EQ(KTDumpExpression(last.expression()), QLatin1String("'across the boundary'"));

    const QString page = dir.filePath(QStringLiteral("page.kthtml"));
    {
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<p><%= 1 + 2 %></p>\n");
    }
    const auto parsed = KTParser::sharedParser().parseTemplateInFile(page, &error);
    ASSERT_TRUE(parsed);
    // Three parts: the text "<p>", the output tag, and the text "</p>" with its newline.
    EXPECT_EQ(static_cast<const KTSequenceExpression &>(*parsed->expression()).expressions().size(), 3u);

    // Literal text that is not UTF-8 becomes nil; the bytes of the file are read as they are.
    const QString latin1 = dir.filePath(QStringLiteral("latin1.kthtml"));
    {
        QFile file(latin1);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The byte \xe9 followed by a blank is not valid UTF-8, so that whole run of text becomes
        // nil, including the letters before it. The string in the tag is valid and survives, which
        // shows that each piece is decoded on its own.
        file.write("caf\xe9 <%= 'caf\xc3\xa9' %>");
    }
    const auto mixed = KTParser::sharedParser().parseTemplateInFile(latin1, &error);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(KTDumpExpression(mixed->expression()),
              QString::fromUtf8("(seq (appendString:! @output nil) "
                                "(appendString:! @output (ketterelDescription! (seq 'caf\xc3\xa9'))))"));

    // A missing file, a directory and a null path all have to give the same message.
    for (const QString &path : {dir.filePath(QStringLiteral("missing")), dir.path(), QString()}) {
        RVError openError;
        EXPECT_FALSE(KTParser::sharedParser().parseTemplateInFile(path, &openError));
        EXPECT_EQ(errorMessage(openError), QLatin1String("Could not open library for reading"));
        EXPECT_FALSE(KTParser::sharedParser().parseExpressionInFile(path, nullptr));
    }
}

// Every thread parses the same script through KTParser::sharedParser(), so state leaking between
// parses would show up as a dump that differs from the one made beforehand on a single thread.
TEST(KTParser, ParsesOnSeveralThreadsAtOnce)
{
    QString script;
    // arg() replaces both %1 marks with i, so the line for 7 assigns to a7 and ends in "bar: 7;".
    // The numbers make lines distinct, so mixed-up input would change the dump.
    for (int i = 0; i < 500; ++i)
        script += QStringLiteral("a%1 = #{k : [1, 2.5, 'x'] count} + b foo: c bar: %1;\n").arg(i);
    const QString expected = dumpScript(script);
    // Without this check a script that fails to parse would give the same error text everywhere
    // and the comparison at the end would pass.
    ASSERT_FALSE(expected.startsWith(QLatin1String("error")));
    // Given its full size before any thread starts, so each thread writes to its own element and
    // the vector never reallocates underneath them.
    std::vector<QString> results(4);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it. The other captures are
    // references, so script and results must outlive the threads.
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] { results[t] = dumpScript(script); });
    // All threads must be joined before results is read, and before the vector of threads is
    // destroyed, since destroying a joinable std::thread ends the program.
    for (std::thread &thread : threads)
        thread.join();
    for (const QString &result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
