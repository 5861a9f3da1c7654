// The dollar-sign template expander: the six-state machine, subtemplates, the delegate, the escaping
// of values for URLs and HTML, and the bounds on nesting and size.

#include "foundation/RVTemplateEngine.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using kit::Value;

// Holds the three kinds of value the expander treats differently: text, a number, and an array
// whose elements are dictionaries. Its three entries are also what "${@count}" reports.
kit::Dictionary sampleDictionary()
{
    kit::Dictionary d;
    d.insert(Value("symbol"), Value("IBM"));
    d.insert(Value("n"), Value(3));
    d.insert(Value("items"), Value::array({Value::dictionary({{"name", "a"}}), Value::dictionary({{"name", "b"}})}));
    return d;
}

// A bare name runs on as far as it can, so "$symbolX" and "$symbol_" ask for other, undefined
// names and fail, while the period in "$symbol.csv" ends the name. An undefined name fails the
// expansion when bare but writes itself when braced.
TEST(RVTemplateEngine, ExpandsTheSyntax)
{
    // A subtemplate after the colon runs once per array element, or once for a single value, and
    // not at all for an undefined one. "${items:$name-$symbol,}" takes name from the element and
    // symbol from the outer dictionary, giving "a-IBM," and then "b-IBM,". "${items:$$}" gives one
    // dollar sign per element, so two in all. A lone "$" at the end is dropped, and a missing
    // closing brace is forgiven if the name is defined.
    const struct
    {
        const char *templ;
        const char *expected; // nullptr: the expansion fails
    } cases[] = {
        {"$symbol.csv", "IBM.csv"},
        {"${symbol}X", "IBMX"},
        {"$symbolX", nullptr},
        {"Cost $$5", "Cost $5"},
        {"$n", "3"},
        {"${missing} and on", "missing and on"},
        {"$missing", nullptr},
        {"$ symbol", nullptr},
        {"price$", "price"},
        {"${items:[$name]}", "[a][b]"},
        {"${symbol:($self)}", "(IBM)"},
        {"${nothing:x}", ""},
        {"${items:$name-$symbol,}", "a-IBM,b-IBM,"},
        {"${items:{$name}}", "{a}{b}"},
        {"${symbol", "IBM"},
        {"${missing", nullptr},
        {"$symbol", "IBM"},
        {"$symbol_", nullptr},
        {"${}", ""},
        {"${sym bol}", "sym bol"},
        {"${items:$missing}$symbol", "missingmissingIBM"}, // a failing subtemplate ends only itself
        {"${items:a$}b}c", "aac"}, // "$" keeps the brace from closing; "$}" then fails inside
        {"${items:x${self:y}}", "xx"}, // a dictionary element brings no "self"
        {"${n:x${self:y}}", "xy"}, // any other element is "self"
        {"${items:$$}", "$$"},
        {"${symbol:", "IBM"},
        {"plain text", "plain text"},
        {"", ""},
        {"Zürich $symbol €", "Zürich IBM €"},
        {"$symbolé", "IBMé"}, // a multi-byte character ends a bare name
        {"${@count} variables", "3 variables"}, // the dictionary's own keys
        {"${@nothing}", "@nothing"},
    };
    const kit::Dictionary dictionary = sampleDictionary();
    for (const auto &c : cases) {
        const auto result = stringByExpandingVariablesInDictionary(QString::fromUtf8(c.templ), dictionary);
        if (c.expected) {
            ASSERT_TRUE(result) << c.templ;
            EXPECT_EQ(*result, QString::fromUtf8(c.expected)) << c.templ;
        } else {
            EXPECT_FALSE(result) << c.templ << " gave " << result.value_or(QString()).toStdString();
        }
    }
}

// With no closing brace the part after the colon is not run as a template; the variable is written
// whole, by its description.
TEST(RVTemplateEngine, UnterminatedSubtemplateWritesTheValueAsAPlainVariable)
{
    kit::Dictionary d;
    d.insert(Value("list"), Value::array({Value("x")}));
    const auto result = stringByExpandingVariablesInDictionary(QStringLiteral("${list:$self"), d);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Value::array({Value("x")}).description());
}

// Shows that an inner scope ends with its element: the closing "$name" gives "outer" again after
// the rows and "one" have used names of their own. A single dictionary such as "one" runs its
// subtemplate once with its entries in front.
TEST(RVTemplateEngine, SubtemplateScopes)
{
    kit::Dictionary d;
    d.insert(Value("name"), Value("outer"));
    d.insert(Value("rows"), Value::array({Value::dictionary({{"name", "inner"}}), Value(7), Value("s")}));
    d.insert(Value("one"), Value::dictionary({{"name", "single"}}));
    const auto result =
        stringByExpandingVariablesInDictionary(QStringLiteral("${rows:<$name|${self}>}${one:($name)}$name"), d);
    ASSERT_TRUE(result);
    // A dictionary element's entries win over the outer ones; other elements are "self".
    EXPECT_EQ(*result, QStringLiteral("<inner|self><outer|7><outer|s>(single)outer"));
}

class QuestionMarks : public RVTemplateEngineDelegate
{
public:
    // Returning nullopt means the delegate has no answer either, and the expansion then fails as
    // it would without a delegate.
    std::optional<QString> templateExpanderStringForUndefinedVariable(RVTemplateEngine &, const QString &name) override
    {
        asked.append(name);
        return name == QLatin1String("unknown") ? std::nullopt : std::optional<QString>(QStringLiteral("?"));
    }
    QStringList asked;
};

TEST(RVTemplateEngine, DelegateSuppliesUndefinedVariables)
{
    QuestionMarks delegate;
    RVTemplateEngine engine = RVTemplateEngine::templateExpander();
    // The engine is given the address of a local object, so the delegate has to live for as long
    // as the engine may ask it.
    engine.setDelegate(&delegate);
    EXPECT_EQ(engine.stringByExpandingTemplate(QStringLiteral("$missing/$symbol"), sampleDictionary()),
              QStringLiteral("?/IBM"));
    // The delegate is asked about "missing" alone, since "symbol" is found in the dictionary.
    EXPECT_EQ(delegate.asked, QStringList{QStringLiteral("missing")});
    EXPECT_FALSE(engine.stringByExpandingTemplate(QStringLiteral("$unknown"), sampleDictionary()));
    engine.setDelegate(nullptr);
    EXPECT_FALSE(engine.stringByExpandingTemplate(QStringLiteral("$missing"), sampleDictionary()));
}

// Once the characters are replaced, "$n ${n}" is ordinary text and "%%" writes a single percent
// sign. In "%(items:(%name))" the inner parentheses are counted in pairs, so the first ")" closes
// its own "(" and not the subtemplate.
TEST(RVTemplateEngine, OtherEscapeAndBraceCharacters)
{
    RVTemplateEngine engine;
    engine.setEscapeCharacter('%');
    engine.setOpenParenthesis('(');
    engine.setCloseParenthesis(')');
    EXPECT_EQ(engine.escapeCharacter(), '%');
    EXPECT_EQ(engine.stringByExpandingTemplate(QStringLiteral("%(symbol)s at 100%% $n ${n}"), sampleDictionary()),
              QStringLiteral("IBMs at 100% $n ${n}"));
    EXPECT_EQ(engine.stringByExpandingTemplate(QStringLiteral("%(items:(%name))"), sampleDictionary()),
              QStringLiteral("(a)(b)"));
}

// Values that hold URL or markup syntax must never change the URL or markup they are put into.
TEST(RVTemplateEngine, EscapesValuesForUrls)
{
    kit::Dictionary d;
    // Holds a character for each part of a URL it could break: "&" and "=" for the query, "?" to
    // start one, "#" for the fragment and "/" for the path.
    d.insert(Value("symbol"), Value("A&B?x=1#frag/../<script>"));
    d.insert(Value("search"), Value("Société Générale + co"));
    const auto url = stringByExpandingVariablesInDictionary(
        QStringLiteral("https://example.com/q/$symbol?s=${search}&f=csv"), d, RVTemplateEscaping::URLPercentEncoding);
    ASSERT_TRUE(url);
    const QUrl parsed(*url);
    ASSERT_TRUE(parsed.isValid());
    EXPECT_EQ(parsed.host(), QStringLiteral("example.com"));
    // Both slashes are the template's own; a third would mean that one from the value had split
    // the path.
    EXPECT_EQ(parsed.path(QUrl::FullyEncoded).count(QLatin1Char('/')), 2);
    EXPECT_EQ(parsed.fragment(), QString());
    EXPECT_EQ(parsed.query(QUrl::FullyEncoded).split(QLatin1Char('&')).size(), 2);
    // The path is "/q/" followed by the encoded value, so section 2 is the value alone, and
    // decoding it must give back the original text.
    EXPECT_EQ(QUrl::fromPercentEncoding(parsed.path(QUrl::FullyEncoded).section(QLatin1Char('/'), 2).toUtf8()),
              QStringLiteral("A&B?x=1#frag/../<script>"));
    // Letters outside ASCII are encoded as their UTF-8 bytes, a blank as %20 and a plus as %2B,
    // because many query readers take a bare "+" for a blank.
    EXPECT_TRUE(url->contains(QStringLiteral("s=Soci%C3%A9t%C3%A9%20G%C3%A9n%C3%A9rale%20%2B%20co&f=csv")));
    // Template text, and the name an undefined braced variable writes, stay as they are.
    EXPECT_EQ(stringByExpandingVariablesInDictionary(QStringLiteral("a/b?${un known}"), d,
                                                     RVTemplateEscaping::URLPercentEncoding),
              QStringLiteral("a/b?un known"));
}

// Quotes are escaped as well as angle brackets because the same value is also placed inside an
// attribute. A value that already looks like an entity is escaped again, so "&amp;" becomes
// "&amp;amp;" and displays as it was stored. Values inside a subtemplate are escaped too, but the
// template's own tags are not.
TEST(RVTemplateEngine, EscapesValuesForHtml)
{
    kit::Dictionary d;
    d.insert(Value("name"), Value("<b>\"Tom\" & 'Jerry'</b>"));
    d.insert(Value("rows"), Value::array({Value("<i>"), Value("&amp;")}));
    const auto html = stringByExpandingVariablesInDictionary(
        QStringLiteral("<td title=\"$name\">$name</td>${rows:<li>$self</li>}"), d, RVTemplateEscaping::HTML);
    ASSERT_TRUE(html);
    EXPECT_EQ(*html,
              QStringLiteral("<td title=\"&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;\">"
                             "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;</td>"
                             "<li>&lt;i&gt;</li><li>&amp;amp;</li>"));
}

TEST(RVTemplateEngine, EscaperSeesTheVariableName)
{
    kit::Dictionary d;
    d.insert(Value("symbols"), Value("IBM+AAPL"));
    d.insert(Value("name"), Value("a b"));
    RVTemplateEngine engine;
    // The escaper replaces the built-in choice and decides per name: "symbols" keeps its plus
    // sign, which acts as a separator here, while "a b" becomes "a%20b".
    engine.setValueEscaper([](const QString &name, const QString &value) {
        return name == QLatin1String("symbols") ? value : RVTemplateEngine::percentEncodedValue(value);
    });
    EXPECT_EQ(engine.stringByExpandingTemplate(QStringLiteral("s=$symbols&n=$name"), d),
              QStringLiteral("s=IBM+AAPL&n=a%20b"));
}

TEST(RVTemplateEngine, ReadsTemplateFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.html"));
    {
        // The inner block closes the file, and so flushes it, before the engine opens the path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<p>$symbol</p>${items:<i>$name</i>}");
    }
    RVTemplateEngine engine;
    EXPECT_EQ(engine.stringByExpandingTemplateWithPath(path, sampleDictionary()),
              QStringLiteral("<p>IBM</p><i>a</i><i>b</i>"));
    EXPECT_FALSE(engine.stringByExpandingTemplateWithPath(dir.filePath(QStringLiteral("none")), sampleDictionary()));

    // Bytes that are not UTF-8 give no result.
    const QString bad = dir.filePath(QStringLiteral("bad.txt"));
    {
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The byte 0xff can't occur in UTF-8, so the whole file is rejected, including its
        // readable start.
        file.write("abc \xff\xfe");
    }
    EXPECT_FALSE(engine.stringByExpandingTemplateWithPath(bad, sampleDictionary()));
}

// Each level of "${x:" runs its body twice, once for 1 and once for 2, so the output doubles with
// every level. At two levels the inner loop sets self anew, and "12" is written twice.
TEST(RVTemplateEngine, BoundsNestingAndSize)
{
    kit::Dictionary d;
    d.insert(Value("x"), Value::array({Value(1), Value(2)}));
    // Nested deeper than the limit: the expansion fails instead of recursing without end.
    QString deep;
    for (int i = 0; i < RVTemplateEngine::kMaximumSubtemplateDepth + 1; ++i)
        deep += QStringLiteral("${x:");
    deep += QStringLiteral("y");
    for (int i = 0; i < RVTemplateEngine::kMaximumSubtemplateDepth + 1; ++i)
        deep += QLatin1Char('}');
    RVTemplateEngine engine;
    // The limit is 2^20, or 1048576. The wide template below would write ten digits 2^30 times,
    // over ten billion characters, from a template of only a few hundred.
    engine.setMaximumResultLength(1 << 20);
    EXPECT_FALSE(engine.stringByExpandingTemplate(deep, d));
    // 2^30 repetitions would be written: the size limit stops it.
    QString wide;
    for (int i = 0; i < 30; ++i)
        wide += QStringLiteral("${x:");
    wide += QStringLiteral("0123456789");
    for (int i = 0; i < 30; ++i)
        wide += QLatin1Char('}');
    EXPECT_FALSE(engine.stringByExpandingTemplate(wide, d));
    // Within the limits the same shapes expand.
    EXPECT_EQ(engine.stringByExpandingTemplate(QStringLiteral("${x:${x:$self}}"), d), QStringLiteral("1212"));
}

} // namespace
