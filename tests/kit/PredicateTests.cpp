/*
 * Drives predicates from text to result and back: a format is parsed with its bound arguments,
 * evaluated on dictionaries, printed and parsed again, and the second predicate has to equal the
 * first. The main test runs a table of Case rows, each of which takes its arguments from a Graph
 * and is evaluated on one of that graph's dictionaries. The other tests take one concern each,
 * such as comparison options, wildcards, constants, numbers, error messages, limits and predicates
 * built without text. Each test builds its own data and shares no state with the others, so they
 * can run in any order.
 */
#include "kit/Predicate.h"

#include <QString>

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

using kit::Array;
using kit::Date;
using kit::Decimal;
using kit::Expression;
using kit::Predicate;
using kit::Value;

namespace {

// Whole days become seconds, so day(100) is 8640000 seconds after the reference date. Two calls
// with the same number give equal dates, which the rows that test an inclusive bound depend on.
Date day(double days) { return Date::fromTimeIntervalSinceReferenceDate(days * 86400.0); }

// A small object graph as dictionaries: two portfolios, three instruments, their transactions.
struct Graph
{
    Value usd = Value::dictionary({{"name", "Brokerage"}, {"currency", "USD"}, {"parent", Value()}});
    Value dkk = Value::dictionary({{"name", "Pension"}, {"currency", "DKK"}, {"parent", "Folder"}});
    // The instrument on which rows with onBuy false are evaluated. It has no "parent" or
    // "quoteCurrency" key, so rows naming those test a missing key, while "quoteFeedIdentifier" is
    // present but empty. Both read as nil. The amounts 100 and 250.75 lie on either side of 200,
    // so ANY holds for that bound and ALL does not.
    Value aero = Value::dictionary({
        {"name", "Ærø Shipping"},
        {"symbol", "AERO.CO"},
        {"isin", "DK0010000001"},
        {"type", "Stock"},
        {"marketCap", 4},
        {"countryCode", "DK"},
        {"currencyCode", "DKK"},
        {"quoteFeedIdentifier", Value()},
        {"coloredLabel", 3},
        {"currentQuote",
         Value::dictionary({{"price", Decimal("12.5")},
                            {"open", Decimal("12")},
                            {"change", Decimal("0.5")},
                            {"changePercent", Decimal("4.17")}})},
        {"tags", Value::array({"shipping", "Danish"})},
        {"transactions",
         Value::array(
             {Value::dictionary({{"amount", Decimal("100")}}), Value::dictionary({{"amount", Decimal("250.75")}})})},
    });
    // The instrument that must not match. The format table binds it as an argument where the buy
    // has another instrument, and the search test expects it to be rejected.
    Value cafe = Value::dictionary({
        {"name", "Café Holdings"},
        {"symbol", "CAFE"},
        {"isin", "US0000000002"},
        {"type", "Bond"},
        {"countryCode", "US"},
        {"quoteFeedIdentifier", "feed.csv"},
        {"currentQuote",
         Value::dictionary({{"price", Decimal("99.1")},
                            {"open", Decimal("100")},
                            {"change", Decimal("-0.9")},
                            {"changePercent", Decimal("-0.9")}})},
        {"transactions", Value::array({})},
    });
    // Members are initialised in the order of their declaration. This one copies usd and aero into
    // its dictionary, so it has to stay below them.
    Value buy = Value::dictionary({
        {"portfolio", usd},
        {"instrument", aero},
        {"date", day(100)},
        {"closeDate", day(150)},
        {"amount", Decimal("-1250.00")},
        {"isTransfer", false},
        {"incomeCategory", Value()},
        {"import", true},
        {"value", Decimal("1300")},
        {"quantity", Decimal("100")},
    });
};

// One row of the format table: the text, the values bound to it, its printed form and the answer
// expected from one of two objects.
struct Case
{
    const char *format;
    // A function instead of a ready array, because the values to bind come from a graph that
    // exists only once the test runs. Rows without placeholders use none().
    std::function<Array(const Graph &)> arguments;
    const char *printed; // nullptr: the format itself
    bool onBuy; // evaluated on the buy transaction, else on the instrument Ærø
    bool expected;
};

Array none(const Graph &) { return {}; }

} // namespace

// Every predicate the program builds, parsed, printed, parsed again and evaluated.
TEST(Predicate, FormatsOfTheProgramParsePrintAndEvaluate)
{
    const Graph g;
    const Case cases[] = {
        // Lot replay and the latest transaction before or at a date.
        {"portfolio = %@ AND instrument = %@ AND date < %@",
         [](const Graph &g) {
             // The buy is on day 100, so day 101 is the earliest whole-day bound that a strict
             // comparison accepts.
             return Array{g.usd, g.aero, Value(day(101))};
         },
         nullptr, true, true},
        {"portfolio = %@ AND instrument = %@ AND date <= %@",
         [](const Graph &g) {
             // The same day as the buy: 100 <= 100 holds, where the strict form of the row above
             // would fail.
             return Array{g.usd, g.aero, Value(day(100))};
         },
         nullptr, true, true},
        {"portfolio = %@ AND instrument = %@ AND date >= %@",
         [](const Graph &g) {
             // The portfolio and the date both fit. Only the instrument differs, so that one part
             // has to turn the whole AND false.
             return Array{g.usd, g.cafe, Value(day(1))};
         },
         nullptr, true, false},
        // Summaries and date-range queries.
        {"portfolio IN %@ and %@ <= date and date <= %@",
         [](const Graph &g) {
             // The buy's portfolio is second in the list and its date equals the upper bound. The
             // row fails if the membership test stops at the first element or if the range leaves
             // out its end.
             return Array{Value::array({g.dkk, g.usd}), Value(day(50)), Value(day(100))};
         },
         nullptr, true, true},
        {"portfolio IN %@ and %@ <= date and date <= %@ and isTransfer == false",
         [](const Graph &g) {
             // The range ends on day 99, one day before the buy. The other parts hold, so the
             // upper bound alone gives false.
             return Array{Value::array({g.usd}), Value(day(50)), Value(day(99))};
         },
         nullptr, true, false},
        {"incomeCategory != nil", none, nullptr, true, false},
        {"date >= %@", [](const Graph &) { return Array{Value(day(100))}; }, nullptr, true, true},
        {"date <= %@ AND portfolio IN %@",
         [](const Graph &g) {
             // The date equals its bound and passes, but the list holds only the other portfolio.
             return Array{Value(day(100)), Value::array({g.dkk})};
         },
         nullptr, true, false},
        {"portfolio IN %@ AND date <= %@",
         [](const Graph &g) {
             return Array{Value::array({g.usd}), Value(day(120))};
         },
         nullptr, true, true},
        // Currency pairs, portfolio tree, import, income categories.
        {"quoteCurrency = %@ and baseCurrency = %@",
         [](const Graph &) {
             // The evaluated instrument has neither key. A missing value does not equal a text, so
             // the result is false and not an error.
             return Array{"DKK", "USD"};
         },
         nullptr, false, false},
        {"parent == nil", none, nullptr, false, true},
        {"import = true", none, "import == TRUE", true, true},
        {"name LIKE[cd] %@", [](const Graph &) { return Array{"ærø SHIPPING"}; }, nullptr, false, true},
        {"name LIKE[cd] %@", [](const Graph &) { return Array{"cafe*"}; }, nullptr, false, false},
        {"incomeCategory = %@", [](const Graph &) { return Array{Value()}; }, nullptr, true, true},
        // Instrument matching of the import.
        {"name CONTAINS[cd] %@ OR symbol CONTAINS[cd] %@ OR symbol CONTAINS[cd] %@",
         [](const Graph &) {
             // Only the second part matches: "aero" is found in "AERO.CO" once case is ignored.
             // "aeroco" is not found, because the dot in the symbol stays significant.
             return Array{"xyz", "aero", "aeroco"};
         },
         nullptr, false, true},
        {"isin = %@ or isin = %@",
         [](const Graph &) {
             return Array{"US1", "DK0010000001"};
         },
         nullptr, false, true},
        {"symbol = %@", [](const Graph &) { return Array{"AERO.CO"}; }, nullptr, false, true},
        {"name = %@", [](const Graph &) { return Array{"Ærø shipping"}; }, nullptr, false, false},
        // Transactions and Realized tab filters.
        {"%@ <= date AND date <= %@",
         [](const Graph &) {
             // Both bounds are the day of the buy, which makes a range of a single day. It matches
             // only because both ends are inclusive.
             return Array{Value(day(100)), Value(day(100))};
         },
         nullptr, true, true},
        {"%@ <= date", [](const Graph &) { return Array{Value(day(101))}; }, nullptr, true, false},
        {"instrument = %@", [](const Graph &g) { return Array{g.aero}; }, nullptr, true, true},
        {"%@ <= closeDate AND closeDate <= %@",
         [](const Graph &) {
             return Array{Value(day(140)), Value(day(160))};
         },
         nullptr, true, true},
        {"(%@ <= closeDate) AND instrument = %@",
         [](const Graph &g) {
             // The close date of day 150 passes the bound of day 140, so the false answer comes
             // from the instrument.
             return Array{Value(day(140)), g.cafe};
         },
         nullptr, true, false},
        // Holdings tab.
        {"value != nil and value != 0 and quantity > 0", none, "value != nil AND value != 0 AND quantity > 0", true,
         true},
        // Rules of the smart-list editor and the news-feed filter.
        {"type == \"Stock\" AND marketCap == 4", none, nullptr, false, true},
        {"countryCode == \"DK\"", none, nullptr, false, true},
        {"currencyCode != \"USD\"", none, nullptr, false, true},
        {"quoteFeedIdentifier == nil", none, nullptr, false, true},
        {"coloredLabel == 3", none, nullptr, false, true},
        {"currentQuote.price > currentQuote.open", none, nullptr, false, true},
        {"currentQuote.changePercent >= 5", none, nullptr, false, false},
        {"currentQuote.change < -0.25 OR currentQuote.change > 0.25", none, nullptr, false, true},
        {"name CONTAINS[cd] \"SHIP\"", none, nullptr, false, true},
        {"name BEGINSWITH[c] \"ærø\"", none, nullptr, false, true},
        {"symbol ENDSWITH \".CO\"", none, nullptr, false, true},
        // To-many keys.
        {"ANY transactions.amount > 200", none, nullptr, false, true},
        {"ALL transactions.amount > 200", none, nullptr, false, false},
        {"NONE transactions.amount > 1000", none, "NOT ANY transactions.amount > 1000", false, true},
        {"SOME tags ==[c] \"danish\"", none, "ANY tags ==[c] \"danish\"", false, true},
        {"tags CONTAINS \"shipping\"", none, nullptr, false, true},
        {"transactions.@count == 2", none, nullptr, false, true},
        // The remaining operators.
        {"currentQuote.price BETWEEN {12, 13}", none, nullptr, false, true},
        {"marketCap IN {4, 5, 6}", none, nullptr, false, true},
        {"\"Ship\" IN name", none, nullptr, false, true},
        {"symbol MATCHES \"[A-Z]+\\\\.CO\"", none, nullptr, false, true},
        {"NOT (type == \"Bond\" OR marketCap < 3)", none, nullptr, false, true},
        {"! type == 'Bond' && TRUEPREDICATE || FALSEPREDICATE", none,
         "(NOT type == \"Bond\" AND TRUEPREDICATE) OR FALSEPREDICATE", false, true},
        {"SELF.countryCode <> 'US'", none, "countryCode != \"US\"", false, true},
        {"marketCap =< 4 AND marketCap => 4", none, "marketCap <= 4 AND marketCap >= 4", false, true},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        QString error;
        const Array arguments = c.arguments(g);
        // The formats contain letters such as æ and ø, so they are decoded as UTF-8. A Latin-1
        // decoding would turn each of them into two characters.
        const Predicate p = Predicate::predicateWithFormat(QString::fromUtf8(c.format), arguments, &error);
        ASSERT_FALSE(p.isNull()) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());

        const QString printed = p.predicateFormat();
        // Only rows that give a text are compared with it literally. They are the ones where the
        // printer changes the spelling, for example "import = true" to "import == TRUE". The other
        // rows rely on the round trip below.
        if (c.printed) {
            EXPECT_EQ(printed.toStdString(), c.printed);
        }

        const Value &object = c.onBuy ? g.buy : g.aero;
        EXPECT_EQ(p.evaluateWithObject(object), c.expected);

        // The printed text parses back to an equal predicate, except where it holds a value without a
        // literal form (here the dictionaries standing in for objects), which must not parse at all.
        QString reparseError;
        // No arguments are passed this time. The values bound in the first parse have to be in the
        // printed text as literals, otherwise the second parse could not recover them.
        const Predicate again = Predicate::predicateWithFormat(printed, {}, &reparseError);
        if (printed.contains(u"<{")) {
            EXPECT_TRUE(again.isNull()) << printed.toStdString();
        } else {
            ASSERT_FALSE(again.isNull()) << printed.toStdString() << ": " << reparseError.toStdString();
            EXPECT_EQ(again, p) << printed.toStdString();
            // Equal predicates need equal hashes, or hashed containers would treat them as
            // different entries.
            EXPECT_EQ(again.hash(), p.hash());
            EXPECT_EQ(again.predicateFormat(), printed);
            EXPECT_EQ(again.evaluateWithObject(object), c.expected);
        }
    }
}

TEST(Predicate, SearchFieldFormatsSubstituteTheirValue)
{
    const Graph g;
    const std::pair<const char *, const char *> searches[] = {{"name contains[ic] $value", "sHiP"},
                                                              {"symbol contains[ic] $value", "aer"}};
    for (const auto &[format, text] : searches) {
        SCOPED_TRACE(format);
        QString error;
        const Predicate p = Predicate::predicateWithFormat(QString::fromLatin1(format), {}, &error);
        ASSERT_FALSE(p.isNull()) << error.toStdString();
        // The comparison is with the whole set of options. The letter i in "[ic]" is accepted but
        // adds nothing beyond the case option that c gives.
        EXPECT_EQ(p.options(), Predicate::Options(Predicate::CaseInsensitive));

        const Value variables = Value::dictionary({{"value", text}});
        EXPECT_TRUE(p.evaluateWithObject(g.aero, variables));
        EXPECT_FALSE(p.evaluateWithObject(g.cafe, variables));

        // Substitution returns a new predicate in which the variable has become a constant, so it
        // evaluates without a variables argument. The predicate p keeps its variable, as the
        // failing evaluation below shows.
        const Predicate bound = p.predicateWithSubstitutionVariables(variables);
        ASSERT_FALSE(bound.isNull());
        EXPECT_EQ(bound.rightExpression().constantValue(), Value(text));
        EXPECT_TRUE(bound.evaluateWithObject(g.aero));

        // Without the variable: no result rather than a guess.
        EXPECT_FALSE(p.evaluateWithObject(g.aero, Value(), &error));
        EXPECT_NE(error.indexOf(u"variable"), -1);
        // Clears the message of the failed evaluation, so that the next check can only see what
        // the substitution itself reports.
        error.clear();
        // A dictionary that lacks the needed name does not count as a partial success: the result
        // is null and the message names the variable.
        EXPECT_TRUE(p.predicateWithSubstitutionVariables(Value::dictionary({{"other", 1}}), &error).isNull());
        EXPECT_NE(error.indexOf(u"$value"), -1);
    }
    // A missing variable fails the whole evaluation, even under NOT.
    const Predicate negated = Predicate::predicateWithFormat(u"NOT name == $missing");
    // If the inner comparison merely answered false, NOT would turn the missing variable into a
    // match. The failure has to end the evaluation instead.
    EXPECT_FALSE(negated.evaluateWithObject(g.aero, Value::dictionary({})));
}

TEST(Predicate, OptionsFoldCaseAndDiacritics)
{
    // The left text is bound as an argument and the right one is written into the format, so each
    // row takes both ways in which a text can reach a comparison.
    struct OptionCase
    {
        const char *left;
        const char *op;
        const char *right;
        bool expected;
    };
    // The letter c ignores case and d ignores marks, and neither does the work of the other:
    // "café" against "CAFE" fails with c alone because the accent remains. The Greek name needs
    // both, and its final sigma has to match the capital one. Without c, "Zeta" sorts before
    // "alpha", since capital letters have lower codes. IN with a text on the right looks for a
    // part of that text, and with braces for an equal element.
    const OptionCase cases[] = {
        {"café", "==", "cafe", false},
        {"café", "==[d]", "cafe", true},
        {"café", "==[c]", "CAFÉ", true},
        {"café", "==[c]", "CAFE", false},
        {"Café", "==[cd]", "CAFE", true},
        {"ÆRØ", "==[c]", "ærø", true},
        {"Ångström", "BEGINSWITH[cd]", "ang", true},
        {"Ångström", "ENDSWITH[d]", "strom", true},
        {"Ångström", "ENDSWITH", "strom", false},
        {"naïve résumé", "CONTAINS[cd]", "RESUME", true},
        {"naïve résumé", "CONTAINS[c]", "RESUME", false},
        {"Σίσυφος", "==[cd]", "ΣΙΣΥΦΟΣ", true},
        {"Σίσυφος", "==[c]", "ΣΙΣΥΦΟΣ", false},
        {"Ærø", "==[cd]", "aero", false}, // æ and ø are letters of their own, not marked letters
        {"e\u0301", "==[d]", "e", true}, // decomposed input
        {"abc", "<[c]", "ABD", true},
        {"Zeta", ">[c]", "alpha", true},
        {"Zeta", ">", "alpha", false},
        {"É", "BETWEEN[cd]", "{'d', 'f'}", true},
        {"ÉCOLE", "IN[cd]", "{'ecole', 'lycée'}", true},
        {"ÉCOLE", "IN", "{'ecole', 'lycée'}", false},
        {"Ecole", "IN[c]", "'une école'", false},
        {"Ecole", "IN[cd]", "'une école'", true},
        {"Été", "LIKE[cd]", "'e?e'", true},
        {"Été", "LIKE", "'e?e'", false},
        {"Été", "MATCHES[c]", "'ét.'", true},
        {"Été", "MATCHES[d]", "'Et.'", true},
        {"Été", "MATCHES", "'Et.'", false},
    };
    for (const OptionCase &c : cases) {
        const QString right = QString::fromUtf8(c.right);
        // A right side that starts with a brace or a single quote is already written as a literal
        // and goes in unchanged. A bare word gets double quotes, because without them it would be
        // read as a key. The second row becomes: %@ ==[d] "cafe".
        const QString rightText = right.startsWith(u'{') || right.startsWith(u'\'') ? right : u'"' + right + u'"';
        const QString format = QStringLiteral("%1 %2 %3").arg(QStringLiteral("%@"), QString::fromUtf8(c.op), rightText);
        SCOPED_TRACE(format.toStdString() + " with " + c.left);
        QString error;
        const Predicate p = Predicate::predicateWithFormat(format, {Value(QString::fromUtf8(c.left))}, &error);
        ASSERT_FALSE(p.isNull()) << error.toStdString();
        // The object is empty because the formats name no key. The left value comes from the bound
        // argument and the right one from the text.
        EXPECT_EQ(p.evaluateWithObject(Value()), c.expected);
    }
}

TEST(Predicate, WildcardsOnlyInLikePatterns)
{
    struct WildcardCase
    {
        const char *format;
        const char *argument;
        const char *name;
        bool expected;
    };
    // In a LIKE pattern the star stands for any run of characters, even an empty one, and the
    // question mark for exactly one. A backslash makes the next character literal, so the C++ text
    // "a\\*" matches only "a*". For "*a*b*c*" the letters must come in that order, and
    // "xxaxxcxxbxx" has no c after its b. A regular expression that does not compile, such as
    // "(unclosed", still parses as a predicate and matches nothing.
    const WildcardCase cases[] = {
        {"name LIKE %@", "Div*", "Dividends", true},
        {"name LIKE %@", "Div?dends", "Dividends", true},
        {"name LIKE %@", "Div?", "Dividends", false},
        {"name LIKE %@", "*", "", true},
        {"name LIKE %@", "?", "", false},
        {"name LIKE %@", "*a*b*c*", "xxaxxbxxcxx", true},
        {"name LIKE %@", "*a*b*c*", "xxaxxcxxbxx", false},
        {"name LIKE %@", "a\\*", "a*", true},
        {"name LIKE %@", "a\\*", "ab", false},
        {"name LIKE %@", "\\?\\\\", "?\\", true},
        {"name LIKE %@", "?", "😀", true}, // one character, two UTF-16 units
        {"name LIKE[c] %@", "div*", "DIVIDENDS", true},
        // Bound values elsewhere are literal text.
        {"name == %@", "Div*", "Dividends", false},
        {"name == %@", "Div*", "Div*", true},
        {"name CONTAINS %@", "*", "Dividends", false},
        {"name CONTAINS %@", "?", "Why?", true},
        {"name BEGINSWITH %@", "Div*", "Dividends", false},
        {"name BEGINSWITH %@", "Div*", "Div*idends", true},
        {"name ENDSWITH[c] %@", "?", "WHAT?", true},
        {"name == %@", "x\" OR name != \"", "Dividends", false},
        {"name MATCHES %@", "Div.*", "Dividends", true},
        {"name MATCHES %@", "Div", "Dividends", false}, // the whole text must match
        {"name MATCHES %@", "(unclosed", "(unclosed", false},
    };
    for (const WildcardCase &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " / " + c.argument + " / " + c.name);
        QString error;
        // The formats are plain ASCII, but the arguments and names include an emoji and therefore
        // go through UTF-8.
        const Predicate p = Predicate::predicateWithFormat(QString::fromLatin1(c.format),
                                                           {Value(QString::fromUtf8(c.argument))}, &error);
        ASSERT_FALSE(p.isNull()) << error.toStdString();
        EXPECT_EQ(p.evaluateWithObject(Value::dictionary({{"name", QString::fromUtf8(c.name)}})), c.expected);
        // The printed text keeps the bound value one constant.
        const Predicate again = Predicate::predicateWithFormat(p.predicateFormat());
        EXPECT_EQ(again, p) << p.predicateFormat().toStdString();
    }
    // The same pattern from a key path works like a constant one.
    const Predicate dynamic = Predicate::predicateWithFormat(u"name LIKE[c] pattern");
    // The pattern is read from the object at each evaluation, so one predicate gives different
    // answers for the two objects. A pattern prepared for one object must not be kept for the
    // next.
    EXPECT_TRUE(dynamic.evaluateWithObject(Value::dictionary({{"name", "Interest"}, {"pattern", "int*"}})));
    EXPECT_FALSE(dynamic.evaluateWithObject(Value::dictionary({{"name", "Interest"}, {"pattern", "div*"}})));
}

TEST(Predicate, KeyPathArgumentsAreKeysNotText)
{
    // The key "in" is also the word of an operator. Reading it as a key tests that a %K argument
    // is not parsed as part of the text.
    const Value object = Value::dictionary({{"in", 5}, {"price", Value::dictionary({{"close", 7}})}});
    QString error;
    Predicate p = Predicate::predicateWithFormat(u"%K == %@", {"in", 5}, &error);
    ASSERT_FALSE(p.isNull()) << error.toStdString();
    EXPECT_EQ(p.leftExpression().keyPath(), QStringLiteral("in"));
    // The printer writes "#" before a key that is a keyword. Without the mark, the text "in == 5"
    // would not parse back.
    EXPECT_EQ(p.predicateFormat(), QStringLiteral("#in == 5"));
    EXPECT_TRUE(p.evaluateWithObject(object));
    EXPECT_EQ(Predicate::predicateWithFormat(p.predicateFormat()), p);

    // Two %K arguments joined by a dot form one path. The result is "price.close", the same as if
    // it had been written in full.
    p = Predicate::predicateWithFormat(u"%K.%K > 6", {"price", "close"}, &error);
    ASSERT_FALSE(p.isNull()) << error.toStdString();
    EXPECT_EQ(p.leftExpression().keyPath(), QStringLiteral("price.close"));
    EXPECT_TRUE(p.evaluateWithObject(object));

    // A %K argument has to be a complete path of names joined by dots. Spaces, operators, an empty
    // text, an empty part as in "a..b" and a leading digit are refused, so the argument cannot add
    // conditions of its own.
    for (const char *bad : {"a b", "x) OR (1 == 1", "", "a..b", "1abc", "a.", "name == 'x'"}) {
        SCOPED_TRACE(bad);
        error.clear();
        EXPECT_TRUE(Predicate::predicateWithFormat(u"%K == 1", {bad}, &error).isNull());
        EXPECT_NE(error.indexOf(u"not a key path"), -1) << error.toStdString();
    }
    // A number is not turned into text to serve as a key. The parse fails.
    EXPECT_TRUE(Predicate::predicateWithFormat(u"%K == 1", {42}, &error).isNull());
}

TEST(Predicate, ConstantsPrintAndParseBack)
{
    // The fraction .125 is one eighth, which a double stores exactly, so the printed seconds can
    // be compared digit by digit.
    const Date date = Date::fromTimeIntervalSinceReferenceDate(254000000.125);
    // Each of these has to survive printing and parsing unchanged. The lowest 64-bit integer is a
    // special case: its digits without the sign exceed the highest one by 1, so reading them first
    // and negating afterwards would overflow. The long decimal has 38 digits, more than a double
    // can keep. The texts contain quotes, backslashes and control characters, which have to be
    // escaped.
    const Value constants[] = {
        Value(),
        Value(true),
        Value(false),
        Value(0),
        Value(-42),
        Value(static_cast<long long>(std::numeric_limits<std::int64_t>::min())),
        Value(static_cast<long long>(std::numeric_limits<std::int64_t>::max())),
        Value(0.1),
        Value(-1.5e-300),
        Value(6.02214076e23),
        Value(Decimal("1234567890123456789012345678.9012345678")),
        Value(Decimal("-0.00000000000000000000000000000000000001")),
        Value(Decimal("1e127")),
        Value(date),
        Value(Date::distantPast()),
        Value("plain"),
        Value("quote \" backslash \\ newline \n tab \t return \r bell \x07 del \x7f"),
        Value(QString::fromUtf8("Ærø ∑ 😀")),
        Value(QString()),
        Value::array({1, "two", Value::array({3.5, Value()})}),
        Value::array({}),
    };
    for (const Value &constant : constants) {
        SCOPED_TRACE(constant.description().toStdString());
        // The predicate is put together from expressions, so the constant gets into it without
        // being parsed first. The only parse is that of the printed text.
        const Predicate p =
            Predicate::comparisonPredicate(Expression::expressionForKeyPath("x"), Predicate::Operator::EqualTo,
                                           Expression::expressionForConstantValue(constant));
        const QString text = p.predicateFormat();
        QString error;
        const Predicate again = Predicate::predicateWithFormat(text, {}, &error);
        ASSERT_FALSE(again.isNull()) << text.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(again, p) << text.toStdString();
        EXPECT_EQ(again.predicateFormat(), text);
        // The object holds the same constant, so the comparison has to be true, also for the empty
        // value: nil equals nil.
        EXPECT_TRUE(again.evaluateWithObject(Value::dictionary({{"x", constant}}))) << text.toStdString();
    }
    EXPECT_EQ(Expression::expressionForConstantValue(Value(date)).format(),
              QStringLiteral("CAST(254000000.125, \"NSDate\")"));

    // Values without a literal form print in a way that does not parse as something else.
    for (const Value &opaque :
         {Value(QByteArray("\x01\x02")), Value::dictionary({{"a", 1}}), Value(Decimal::notANumber()),
          Value(kit::Date::fromTimeIntervalSinceReferenceDate(1e16)), Value(std::numeric_limits<double>::infinity())}) {
        // The date lies 1e16 seconds from the reference date, a count that the parser rejects as
        // out of range in a CAST. The other values are raw bytes, a dictionary, not-a-number and
        // infinity.
        const Predicate p =
            Predicate::comparisonPredicate(Expression::expressionForKeyPath("x"), Predicate::Operator::EqualTo,
                                           Expression::expressionForConstantValue(opaque));
        SCOPED_TRACE(p.predicateFormat().toStdString());
        EXPECT_TRUE(Predicate::predicateWithFormat(p.predicateFormat()).isNull());
    }
}

TEST(Predicate, NumbersCompareAcrossKindsAndAreExact)
{
    // The double 0.1 is not exactly one tenth, yet it must equal the decimal 0.1. The value of
    // "big" lies halfway between two neighbouring integers. Doubles of that size are 2048 apart,
    // so both comparisons with it would fail if they went through doubles.
    const Value object = Value::dictionary(
        {{"d", Decimal("0.1")}, {"f", 0.1}, {"i", 3}, {"big", Decimal("12345678901234567890.5")}, {"half", 0.5}});
    for (const char *format :
         {"d == 0.1", "f == 0.1", "d == f", "i == 3.0", "i > 2.99999999999999999999", "big > 12345678901234567890",
          "big < 12345678901234567891", "i != TRUE", "half == .5", "half == 5e-1", "i == 0003"}) {
        SCOPED_TRACE(format);
        QString error;
        const Predicate p = Predicate::predicateWithFormat(QString::fromLatin1(format), {}, &error);
        ASSERT_FALSE(p.isNull()) << error.toStdString();
        EXPECT_TRUE(p.evaluateWithObject(object));
    }
    // Literals with a fraction are exact decimals, not doubles.
    const Predicate p = Predicate::predicateWithFormat(u"x == 0.3");
    EXPECT_TRUE(p.rightExpression().constantValue().isDecimal());
    // The sum of the two decimals is exactly 0.3. With doubles, 0.1 + 0.2 gives
    // 0.30000000000000004 and the equality would fail.
    EXPECT_TRUE(p.evaluateWithObject(Value::dictionary({{"x", Decimal("0.1") + Decimal("0.2")}})));
    // Kinds that do not compare never satisfy an ordering.
    for (const char *format :
         {"s < 5", "s > 5", "n < 5", "n >= 5", "dt < 5", "s BETWEEN {1, 9}", "nan < 1", "nan >= 1"}) {
        SCOPED_TRACE(format);
        // The text "4" is not converted to a number, so it is neither below nor above 5.
        // Not-a-number and the empty value likewise fail both "<" and ">=", which means that one
        // ordering being false does not make its opposite true.
        const Value o = Value::dictionary({{"s", "4"}, {"n", Value()}, {"dt", day(1)}, {"nan", std::nan("")}});
        EXPECT_FALSE(Predicate::predicateWithFormat(QString::fromLatin1(format)).evaluateWithObject(o));
    }
}

TEST(Predicate, MalformedFormatsFailWithAClearMessage)
{
    // The reason is a fragment that has to occur in the message, so the wording around it can
    // change without breaking the test.
    struct Bad
    {
        const char *format;
        const char *reason;
    };
    // Some messages follow from how the text is split. In "name === 'x'" the first two signs form
    // the operator, and the third cannot start an expression. In "x.1" the part ".1" is read as a
    // number, so the parser misses an operator after x. "UTI-CONFORMS-TO" is taken for a
    // subtraction. "name == %@" fails because the loop below passes no arguments.
    const Bad cases[] = {
        {"", "empty"},
        {"   ", "empty"},
        {"name", "comparison operator"},
        {"name ==", "expected an expression"},
        {"name == 'x", "unterminated string"},
        {"name == \"x\\q\"", "unknown escape"},
        {"name == \"\\u12\"", "\\u"},
        {"name === 'x'", "expected an expression"},
        {"name ~= 'x'", "unexpected character '~'"},
        {"name CONTAINS[z] 'x'", "unknown comparison option 'z'"},
        {"name CONTAINS[] 'x'", "comparison options"},
        {"name CONTAINS[c 'x'", "']'"},
        {"name == 'x' AND", "expected an expression"},
        {"(name == 'x'", "')'"},
        {"name == 'x')", "after the end"},
        {"FUNCTION(name, 'uppercase') == 'X'", "FUNCTION is not supported"},
        {"SUBQUERY(lots, $l, $l.quantity > 0).@count > 0", "SUBQUERY is not supported"},
        {"lowercase(name) == 'x'", "function expressions"},
        {"price + 1 > 2", "arithmetic"},
        {"price > -quantity", "arithmetic"},
        {"lots[0].quantity > 1", "index expressions"},
        {"lots[FIRST] == nil", "index expressions"},
        {"ANY lots[SIZE] == 1", "index expressions"},
        {"name == %@", "more placeholders"},
        {"name == %x", "format specifier"},
        {"name == %", "format specifier"},
        {"AND == 1", "keyword"},
        {"name IN IN", "keyword"},
        {"CAST('2009-01-01', 'NSDate') < date", "CAST(number"},
        {"CAST(1, 'NSNumber') < date", "CAST(number"},
        {"date < CAST(1e999, \"NSDate\")", "out of range"},
        {"date < CAST(1e16, \"NSDate\")", "out of range"},
        {"date < CAST(-1e300, \"NSDate\")", "out of range"},
        {"x == 1e999", "out of range"},
        {"x == 12abc", "malformed number"},
        {"x == 1e", "malformed number"},
        {"x == 'a'.length", "key path cannot follow"},
        {"x == $", "must be followed by a name"},
        {"# == 1", "must be followed by a name"},
        {"x.", "expected a key"},
        {"x.1 == 1", "comparison operator but found '.1'"},
        {"x == {1, 2", "',' or '}'"},
        {"x & y", "unexpected character '&'"},
        {"UTI-CONFORMS-TO 'x'", "arithmetic"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.format);
        QString error;
        const Predicate p = Predicate::predicateWithFormat(QString::fromLatin1(c.format), {}, &error);
        // If a bad format does parse after all, the failure output shows what it was understood
        // as.
        EXPECT_TRUE(p.isNull()) << p.predicateFormat().toStdString();
        EXPECT_NE(error.indexOf(QString::fromLatin1(c.reason)), -1) << error.toStdString();
        EXPECT_TRUE(error.startsWith(u"Unable to parse the predicate format")) << error.toStdString();
    }
}

// Every prefix of a valid format either fails cleanly or parses to a predicate that prints back.
TEST(Predicate, EveryPrefixFailsCleanlyOrParses)
{
    const char *formats[] = {
        "portfolio IN %@ and %@ <= date and date <= %@ and isTransfer == false",
        "NOT (type == \"Stock\" AND marketCap IN {4, 5, 6}) OR ANY transactions.amount BETWEEN {-1.5e3, 2.25}",
        "name CONTAINS[cd] 'caf\\u00e9' || symbol LIKE[c] \"a*b?\" && SELF.#in MATCHES '.*' AND date < CAST(-5.5, \"NSDate\")",
        "%K == $value AND NONE lots.quantity < 0 AND x != nil AND TRUEPREDICATE",
    };
    // The first three fit the placeholders of the first format: a collection for IN and two dates
    // for the bounds. A shorter prefix leaves the rest unused.
    const Array arguments{Value::array({1, 2}), Value(day(3)), Value(day(4)), "name"};
    for (const char *format : formats) {
        const QString text = QString::fromUtf8(format);
        // The upper limit is included, so the loop starts with the empty text and ends with the
        // complete format.
        for (qsizetype n = 0; n <= text.size(); ++n) {
            const QString prefix = text.left(n);
            SCOPED_TRACE(prefix.toStdString());
            QString error;
            const Predicate p = Predicate::predicateWithFormat(prefix, arguments, &error);
            if (p.isNull()) {
                EXPECT_FALSE(error.isEmpty());
                continue;
            }
            // Success has to leave the message empty, just as failure has to fill it. The
            // evaluation that follows discards its answer, because a text cut at a random place
            // has no expected result. It only has to run to its end.
            EXPECT_TRUE(error.isEmpty());
            (void)p.evaluateWithObject(Value::dictionary({{"name", "x"}}), Value::dictionary({{"value", 1}}));
            const QString printed = p.predicateFormat();
            EXPECT_EQ(Predicate::predicateWithFormat(printed), p) << printed.toStdString();
        }
    }
}

TEST(Predicate, SizeAndNestingAreBounded)
{
    QString error;
    // The quoted part alone is as long as the limit. The 7 characters around it, from x to the
    // closing quote, take the whole text over it.
    const QString tooLong = QStringLiteral("x == \"%1\"").arg(QString(Predicate::kMaxFormatLength, u'a'));
    EXPECT_TRUE(Predicate::predicateWithFormat(tooLong, {}, &error).isNull());
    EXPECT_NE(error.indexOf(u"longer than"), -1);
    // The message quotes only the start of a long text.
    EXPECT_LT(error.size(), 200);
    // Text that looks like a placeholder of the message stays as it is.
    EXPECT_TRUE(Predicate::predicateWithFormat(u"%1 %2 %3", {}, &error).isNull());
    EXPECT_EQ(
        error,
        QStringLiteral("Unable to parse the predicate format \"%1 %2 %3\": unknown format specifier (at offset 0)."));

    // Writes the opening text depth times, then one comparison, then the closing text as often. A
    // depth of 2 with parentheses gives "((x == 1))".
    const auto nested = [](int depth, const char *open, const char *close) {
        QString s;
        for (int i = 0; i < depth; ++i)
            s += QLatin1String(open);
        s += u"x == 1";
        for (int i = 0; i < depth; ++i)
            s += QLatin1String(close);
        return s;
    };
    // kMaxNesting is the deepest level still accepted, so the test takes that depth and the next
    // one to fix the limit from both sides.
    EXPECT_FALSE(Predicate::predicateWithFormat(nested(Predicate::kMaxNesting, "(", ")")).isNull());
    EXPECT_TRUE(Predicate::predicateWithFormat(nested(Predicate::kMaxNesting + 1, "(", ")"), {}, &error).isNull());
    EXPECT_NE(error.indexOf(u"nesting"), -1);
    // NONE is the NOT of an ANY, a level like any other NOT: what parses prints to a text that parses
    // back equal.
    const QString lastLevelNone = QString(Predicate::kMaxNesting - 1, u'!') + QStringLiteral("NONE tags == \"A\"");
    const Predicate none = Predicate::predicateWithFormat(lastLevelNone, {}, &error);
    ASSERT_FALSE(none.isNull()) << error.toStdString();
    EXPECT_EQ(Predicate::predicateWithFormat(none.predicateFormat()), none);
    EXPECT_TRUE(Predicate::predicateWithFormat(u'!' + lastLevelNone, {}, &error).isNull());
    EXPECT_NE(error.indexOf(u"nesting"), -1);
    // Dividing by 4, the length of "NOT ", gives 25000 copies and 100000 characters of prefix. For
    // these very long texts the test checks that they fail, but not which limit stops them.
    EXPECT_TRUE(Predicate::predicateWithFormat(nested(100000 / 4, "NOT ", ""), {}, &error).isNull());
    EXPECT_TRUE(Predicate::predicateWithFormat(nested(50000, "!", ""), {}, &error).isNull());
    EXPECT_TRUE(Predicate::predicateWithFormat(QString(30000, u'(') + QStringLiteral("x == 1"), {}, &error).isNull());

    QString aggregate = QStringLiteral("x IN ");
    // The braces are never closed, yet the message has to speak of nesting. The depth is therefore
    // checked while the braces open, before the missing end is noticed.
    for (int i = 0; i < 70; ++i)
        aggregate += u'{';
    EXPECT_TRUE(Predicate::predicateWithFormat(aggregate, {}, &error).isNull());
    EXPECT_NE(error.indexOf(u"nesting"), -1);

    // Long flat chains are not nesting: one compound of many parts.
    QString chain = QStringLiteral("x == 0");
    // Adds the numbers 1 to 4999 to the first comparison with 0, which makes 5000 parts in one OR.
    for (int i = 1; i < 5000; ++i)
        chain += QStringLiteral(" OR x == %1").arg(i);
    const Predicate flat = Predicate::predicateWithFormat(chain, {}, &error);
    ASSERT_FALSE(flat.isNull()) << error.toStdString();
    EXPECT_EQ(flat.subpredicates().size(), 5000u);
    // Only the last part matches 4999, so the evaluation has to get through the whole chain.
    EXPECT_TRUE(flat.evaluateWithObject(Value::dictionary({{"x", 4999}})));
    EXPECT_EQ(Predicate::predicateWithFormat(flat.predicateFormat()), flat);
}

TEST(Predicate, StructureEqualityAndBuilding)
{
    using Op = Predicate::Operator;
    const Predicate guard = Predicate::comparisonPredicate(Expression::expressionForKeyPath("type"), Op::EqualTo,
                                                           Expression::expressionForConstantValue("Stock"));
    const Predicate rule = Predicate::comparisonPredicate(Expression::expressionForKeyPath("marketCap"), Op::EqualTo,
                                                          Expression::expressionForConstantValue(4));
    const Predicate built = Predicate::andPredicateWithSubpredicates({guard, rule});
    EXPECT_EQ(built.predicateFormat(), QStringLiteral("type == \"Stock\" AND marketCap == 4"));

    // Loading the printed text has to give the same tree as building it from parts: an AND with
    // two parts in the same order.
    const Predicate stored = Predicate::predicateWithFormat(built.predicateFormat());
    ASSERT_EQ(stored.predicateType(), Predicate::Type::And);
    ASSERT_EQ(stored.subpredicates().size(), 2u);
    EXPECT_EQ(stored.subpredicates()[0], guard);
    EXPECT_EQ(stored, built);

    // Numerically equal constants are equal; options, modifiers and operators are not.
    EXPECT_EQ(Predicate::predicateWithFormat(u"x == 1"), Predicate::predicateWithFormat(u"x = 1.0"));
    EXPECT_NE(Predicate::predicateWithFormat(u"x == 'a'"), Predicate::predicateWithFormat(u"x ==[c] 'a'"));
    EXPECT_NE(Predicate::predicateWithFormat(u"ANY x == 1"), Predicate::predicateWithFormat(u"x == 1"));
    EXPECT_NE(Predicate::predicateWithFormat(u"x == 1"), Predicate::predicateWithFormat(u"x != 1"));
    EXPECT_NE(Predicate::predicateWithFormat(u"x == 1"), Predicate::predicateWithFormat(u"1 == x"));
    // Parentheses are kept as structure. The left side is an AND of two parts, the first being an
    // AND itself, and the right side is an AND of three. They give the same answers but are not
    // equal.
    EXPECT_NE(Predicate::predicateWithFormat(u"(a == 1 AND b == 2) AND c == 3"),
              Predicate::predicateWithFormat(u"a == 1 AND b == 2 AND c == 3"));
    // The letter n adds no option of its own, and the order of the letters does not matter.
    EXPECT_EQ(Predicate::predicateWithFormat(u"x ==[cdn] 'a'"), Predicate::predicateWithFormat(u"x ==[dc] 'a'"));
    // A list made up of literals becomes one constant. As soon as an element is a key, as in the
    // next check, the list remains an aggregate, because its content depends on the object.
    EXPECT_EQ(Predicate::predicateWithFormat(u"x IN {1, 2}").rightExpression().expressionType(),
              Expression::Type::ConstantValue);
    EXPECT_EQ(Predicate::predicateWithFormat(u"x IN {1, y}").rightExpression().expressionType(),
              Expression::Type::Aggregate);
    EXPECT_EQ(Predicate::predicateWithFormat(u"x IN {1, y}").predicateFormat(), QStringLiteral("x IN {1, y}"));

    // Compounds of fewer than two parts.
    EXPECT_EQ(Predicate::andPredicateWithSubpredicates({rule}), rule);
    // With no parts, AND has nothing that could fail and is true, while OR has nothing that could
    // match and is false. The null predicate in the OR below is dropped and does not count as a
    // part.
    EXPECT_EQ(Predicate::andPredicateWithSubpredicates({}).predicateType(), Predicate::Type::True);
    EXPECT_EQ(Predicate::orPredicateWithSubpredicates({Predicate()}).predicateType(), Predicate::Type::False);

    // The null predicate: no condition.
    const Predicate null;
    // The null predicate accepts even an empty object. It still differs from the constant true
    // predicate, which has a printed form.
    EXPECT_TRUE(null.evaluateWithObject(Value()));
    EXPECT_TRUE(null.predicateFormat().isEmpty());
    EXPECT_EQ(null, Predicate());
    EXPECT_NE(null, Predicate::predicateWithValue(true));

    // Keywords are case-insensitive; keys that are keywords need "#" except after a dot.
    EXPECT_EQ(Predicate::predicateWithFormat(u"a.size == nil or #size == Null"),
              Predicate::predicateWithFormat(u"a.#size == NIL OR #size == nil"));
    // The parser does not need the mark after a dot, but the printer writes it there too. The
    // stored text can thus differ from the typed one and still mean the same.
    EXPECT_EQ(Predicate::predicateWithFormat(u"a.size == nil").predicateFormat(), QStringLiteral("a.#size == nil"));
}

TEST(Predicate, RelativeDateKeysAndRowTemplatesRoundTrip)
{
    // A rule on a date key with a calendar unit appended, as the smart-list editor builds it.
    const QString keyPath =
        QStringLiteral("%1.%2").arg(QStringLiteral("lastTransactionDate"), QStringLiteral("weeksSinceNow"));
    const Predicate p = Predicate::comparisonPredicate(Expression::expressionForKeyPath(keyPath),
                                                       Predicate::Operator::LessThanOrEqualTo,
                                                       Expression::expressionForConstantValue(2));
    EXPECT_EQ(p.predicateFormat(), QStringLiteral("lastTransactionDate.weeksSinceNow <= 2"));
    const Predicate stored = Predicate::predicateWithFormat(p.predicateFormat());
    EXPECT_EQ(stored, p);
    // Takes the last part of the path, which is the calendar unit. This works only if the path
    // comes back from the text as one string with its dots.
    EXPECT_EQ(stored.leftExpression().keyPath().section(u'.', -1), QStringLiteral("weeksSinceNow"));
    // The unit is an ordinary key of a nested dictionary here, with the value 1, and 1 <= 2 holds.
    EXPECT_TRUE(stored.evaluateWithObject(
        Value::dictionary({{"lastTransactionDate", Value::dictionary({{"weeksSinceNow", 1}})}})));
}

TEST(Predicate, FilteredArrayKeepsOrder)
{
    // The last object has no "n". It fails the ordering, but it is the single match for "n ==
    // nil".
    const Array objects{Value::dictionary({{"n", 3}}), Value::dictionary({{"n", 1}}), Value::dictionary({{"n", 2}}),
                        Value::dictionary({{"m", 9}})};
    const Array kept = Predicate::predicateWithFormat(u"n >= 2").filteredArray(objects);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].value("n"), Value(3));
    EXPECT_EQ(kept[1].value("n"), Value(2));
    // Without a condition nothing is filtered out, so all four objects remain, including the one
    // without the key.
    EXPECT_EQ(Predicate().filteredArray(objects).size(), 4u);
    EXPECT_EQ(Predicate::predicateWithFormat(u"n == nil").filteredArray(objects).size(), 1u);
}

TEST(Predicate, LargeConstantCollections)
{
    Array many;
    for (int i = 0; i < 1000; ++i)
        many.push_back(Value(QStringLiteral("id%1").arg(i)));
    // The list is wrapped in one Value, so it fills the single placeholder as a whole. Passed
    // bare, its elements would be 1000 separate arguments.
    const Predicate p = Predicate::predicateWithFormat(u"x IN %@", {Value(many)});
    EXPECT_TRUE(p.evaluateWithObject(Value::dictionary({{"x", "id999"}})));
    // Membership respects case unless the option is given. With "[c]" below, "ID999" finds
    // "id999", so a lookup prepared for exact texts could not serve both forms.
    EXPECT_FALSE(p.evaluateWithObject(Value::dictionary({{"x", "ID999"}})));
    EXPECT_TRUE(Predicate::predicateWithFormat(u"x IN[c] %@", {Value(many)})
                    .evaluateWithObject(Value::dictionary({{"x", "ID999"}})));
    const Predicate numbers =
        Predicate::predicateWithFormat(u"x IN %@", {Value::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})});
    // The elements are integers, while the object holds a decimal and then a double. Membership
    // follows numeric equality and not the stored kind, so 10.0 finds 10 and 3.0 finds 3.
    EXPECT_TRUE(numbers.evaluateWithObject(Value::dictionary({{"x", Decimal("10.0")}})));
    EXPECT_TRUE(numbers.evaluateWithObject(Value::dictionary({{"x", 3.0}})));
    EXPECT_FALSE(numbers.evaluateWithObject(Value::dictionary({{"x", 11}})));
    // A set is accepted on the right of IN in the same way as an array.
    const Predicate set = Predicate::predicateWithFormat(u"x IN %@", {Value(kit::Set{1, 2})});
    EXPECT_TRUE(set.evaluateWithObject(Value::dictionary({{"x", 2}})));
}
