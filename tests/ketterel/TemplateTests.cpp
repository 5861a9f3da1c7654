// Templates and their expansion, scripts evaluated from text, and the report entry with its helpers.

#include "ScriptTestSupport.h"

#include "ketterel/KTAvailability.h"
#include "ketterel/KTBridge.h"
#include "ketterel/KTEvaluation.h"
#include "ketterel/KTException.h"
#include "ketterel/KTParser.h"
#include "ketterel/KTReport.h"
#include "ketterel/KTTemplate.h"
#include "foundation/RVError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What a host's report object offers templates: a strings table and the formatting methods.
class ScriptReport final : public kit::Object
{
    // Stands in for the report object a host hands to templates. Its formatters each put a
    // different letter before the value, so a page such as "P1.5 A2" shows which formatter a
    // helper reached.
    KIT_OBJECT(ScriptReport)
public:
    kit::Value strings; // null: no table
    QString title = QStringLiteral("Summary");
};

// Registering a member here makes it known to scripts, but does not yet open it to report
// templates. The method secret is registered but left out of the selectors declared in
// SetUpTestSuite, and the restriction test relies on that gap.
KIT_CLASS(ScriptReport, kit::Object)
{
    cls.property(QStringLiteral("strings"), &ScriptReport::strings)
        .property(QStringLiteral("title"), &ScriptReport::title)
        .method(QStringLiteral("formatPrice:"),
                [](const ScriptReport &, const kit::Decimal &d) { return "P" + d.toString(); })
        .method(QStringLiteral("formatAmount:"),
                [](const ScriptReport &, const kit::Decimal &d) { return "A" + d.toString(); })
        .method(QStringLiteral("formatQuantity:"),
                [](const ScriptReport &, const kit::Decimal &d) { return "Q" + d.toString(); })
        .method(QStringLiteral("formatExchangeRate:"),
                [](const ScriptReport &, const kit::Decimal &d) { return "E" + d.toString(); })
        .method(QStringLiteral("formatDate:"),
                [](const ScriptReport &, const kit::Date &d) {
                    // Fixed notation with no decimals writes whole seconds, as in "D86400". The
                    // open-ended range test reads such a number back, so it must not turn into
                    // exponent form.
                    return QStringLiteral("D%1").arg(d.timeIntervalSinceReferenceDate(), 0, 'f', 0);
                })
        .method(QStringLiteral("secret"), [](const ScriptReport &) { return QStringLiteral("hidden"); });
}

// Folds the three possible outcomes into one string, so that a table row can expect an error just
// as it expects output. A parse failure gets the prefix "parse: ", a raised exception becomes its
// name, a colon and its reason, and anything else is the expanded text.
QString expand(const char *text, KTEnvironment &environment)
{
    RVError error;
    const auto parsed = KTParser::sharedParser().parseTemplateInString(QString::fromUtf8(text), &error);
    if (!parsed)
        return QStringLiteral("parse: ") + error.localizedDescription();
    try {
        return parsed->stringExpansionInEnvironment(environment);
    } catch (const KTRaisedException &exception) {
        return exception.name() + QStringLiteral(": ") + exception.reason();
    }
}

TEST(KTTemplate, Expansions)
{
    // One environment serves all the rows, so a row should set each variable it reads, as the
    // while row does with i = 0. The name nope must stay unassigned in every row, or the last one
    // would no longer fail.
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    const kit::Ref<ScriptProbe> p = ScriptProbe::probeNamed(QStringLiteral("p"));
    environment->setValue(p, QStringLiteral("p"));
    const struct
    {
        const char *text;
        const char *output;
    } cases[] = {
        {"Total: <%= 1 + 2 %>", "Total: 3"},
        {"<% x = 5; %>a<%= x %>b", "a5b"},
        {"<%= [1, 'a', nil, 1.50] %>", "[1, a, nil, 1.5]"},
        {"[<%= p.note %>]", "[]"}, // a nil property writes nothing
        {"[<%= p.note length %>]", "[]"}, // neither does a message to nil
        {"<%= p.name, 'last' %>", "last"},
        {"<% for (i in 1 .. 3) %><%= i %>,<% end %>", "1,2,3,"},
        {"<% if (p.count > 0) %>some<% else %>none<% end %>", "none"},
        {"<% i = 0; while (i < 2) %>w<% i = i + 1; %><% end %>", "ww"},
        {"x<% 1 + 1; %>y", "xy"}, // statements write nothing themselves
        {"<%= nope %>", "Evaluation Exception: line: 1 column 5: Undefined variable: nope"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand(c.text, *environment), QString::fromUtf8(c.output));
    }
}

TEST(KTTemplate, EachExpansionStartsAfreshAndKeepsEarlierResults)
{
    RVError error;
    const auto parsed = KTParser::sharedParser().parseTemplateInString(
        QStringLiteral("<% if (x == nil) x = 0; x = x + 1; %>n=<%= x %>"), &error);
    ASSERT_TRUE(parsed);
    const kit::Ref<KTEnvironment> shared = KTEnvironment::environment();
    // The template reads x before assigning it, and reading an undefined variable raises, so x
    // must exist beforehand. From nil the first expansion makes 0 and then 1; the second finds 1
    // and makes 2.
    shared->setValue(KTNull::null(), QStringLiteral("x"));
    const QString first = parsed->stringExpansionInEnvironment(*shared);
    const QString second = parsed->stringExpansionInEnvironment(*shared);
    // Compared only after the second expansion has run, which shows that the first string was not
    // overwritten by it.
    EXPECT_EQ(first, QLatin1String("n=1"));
    EXPECT_EQ(second, QLatin1String("n=2"));

    const auto fresh = KTParser::sharedParser().parseTemplateInString(QStringLiteral("<% y = 5; %>[<%= y %>]"), &error);
    ASSERT_TRUE(fresh);
    // Without an environment argument two runs give the same text: the second neither appends to
    // the output of the first nor returns "[5][5]".
    EXPECT_EQ(fresh->stringExpansion(), QLatin1String("[5]"));
    EXPECT_EQ(fresh->stringExpansion(), QLatin1String("[5]"));
}

TEST(KTTemplate, FailuresKeepWhatWasWrittenBefore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.kthtml"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The byte e9 followed by a space is not valid UTF-8. The space also ends the hex escape,
        // which would otherwise take in any hex digits after it.
        file.write("ok <%= 1 %> caf\xe9 more");
    }
    RVError error;
    const auto parsed = KTParser::sharedParser().parseTemplateInFile(path, &error);
    // Parsing accepts the bad bytes; the failure comes only when the expansion reaches that piece
    // of text.
    ASSERT_TRUE(parsed);
    try {
        parsed->stringExpansion();
        ADD_FAILURE() << "text that is not UTF-8 was written";
    } catch (const KTRaisedException &exception) {
        EXPECT_EQ(exception.name(), QLatin1String(KTInvalidArgumentException));
    }
    // The output buffer outlives the exception. It holds "ok " and the 1, but nothing of the text
    // piece with the bad byte, not even its readable start.
    EXPECT_EQ(*parsed->templateOutput(), QLatin1String("ok 1"));

    const auto failing = KTParser::sharedParser().parseTemplateInString(QStringLiteral("a<% nope; %>b"), &error);
    ASSERT_TRUE(failing);
    EXPECT_THROW(failing->stringExpansion(), KTRaisedException);
    EXPECT_EQ(*failing->templateOutput(), QLatin1String("a"));

    // A template that would write without end stops at the string bound, not at the memory's end.
    const auto runaway = KTParser::sharedParser().parseTemplateInString(
        QStringLiteral("<% s = 'xxxxxxxxxxxxxxxx'; while (YES) s = s ++ s; %>"), &error);
    // The string doubles at each pass, from 16 to 32 to 64 characters; twenty passes already make
    // 16,777,216. The bound is therefore met after few steps, and the reason checked below tells
    // it apart from other limits.
    ASSERT_TRUE(runaway);
    try {
        runaway->stringExpansion();
        ADD_FAILURE() << "the runaway template ended";
    } catch (const KTRaisedException &exception) {
        EXPECT_TRUE(exception.reason().startsWith(QLatin1String("a string would be longer than"))) << exception.what();
    }
}

TEST(KTTemplate, ScriptsEvaluatedFromText)
{
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    RVError error;
    EXPECT_EQ(KTKetterelDescription(KTEvaluateWithEnvironment(QStringLiteral("x = 4; x * 2;"), *environment, &error)),
              QLatin1String("8"));
    EXPECT_TRUE(error.isNull());
    // The assignment made by the script stays in the caller's environment after the evaluation
    // returns.
    EXPECT_EQ(KTKetterelDescription(environment->valueForSymbol(QStringLiteral("x"))), QLatin1String("4"));

    // A syntax error is reported through the result and the error object, not raised. Column 5 is
    // the semicolon, where an expression was due.
    EXPECT_FALSE(KTEvaluateWithEnvironment(QStringLiteral("x = ;"), *environment, &error));
    EXPECT_TRUE(error.localizedDescription().startsWith(QLatin1String("line 1 column 5: syntax error")))
        << error.localizedDescription().toStdString();
    // Callers that don't want the details may pass no error object; the empty result still tells
    // them of the failure.
    EXPECT_FALSE(KTEvaluateWithEnvironment(QStringLiteral("x = ;"), *environment, nullptr));

    EXPECT_EQ(KTKetterelDescription(KTEvaluateString(QStringLiteral("[1, 2] ++ [3];"))), QLatin1String("[1, 2, 3]"));
    EXPECT_THROW(KTEvaluateString(QStringLiteral("x;")), KTRaisedException); // a fresh environment
}

class ReportEntry : public ::testing::Test
{
protected:
    // Runs once, before the first test of the fixture. It lists the selectors that scripts may
    // send to a ScriptReport.
    static void SetUpTestSuite()
    {
        KTAvailability::declare(ScriptReport::staticClass())
            .selectors({QStringLiteral("format:withDecimals:"), QStringLiteral("formatPrice:"),
                        QStringLiteral("formatAmount:"), QStringLiteral("formatQuantity:"),
                        QStringLiteral("formatDate:"), QStringLiteral("formatExchangeRate:")});
    }

    // Each test gets its own fixture object, so dates and tables set in one don't reach the next.
    // The input refers to the same report object, so a test can still change report->strings
    // afterwards. The portfolio's name carries the characters that h() has to escape.
    void SetUp() override
    {
        report = kit::make<ScriptReport>();
        input.report = report;
        input.portfolio = ScriptProbe::probeNamed(QStringLiteral("Retirement <&>"));
    }

    // Gives parse errors as text too, so a test compares one string whichever stage failed.
    QString page(const char *text)
    {
        RVError error;
        const auto parsed = KTParser::sharedParser().parseTemplateInString(QString::fromUtf8(text), &error);
        if (!parsed)
            return error.localizedDescription();
        return KTExpandReportTemplate(*parsed, input);
    }

    kit::Ref<ScriptReport> report;
    KTReportInput input;
};

TEST_F(ReportEntry, Helpers)
{
    // Covers a key with a text and a key whose value is null. For the null value, as for a missing
    // key such as "Other", l() gives back the key itself. The rows below also assign t and s, to
    // show that a template's own variables don't disturb the lookup.
    report->strings = kit::Value::dictionary({{"Total", "Summe"}, {"Empty", kit::Value()}});
    const struct
    {
        const char *text;
        const char *output;
    } cases[] = {
        {"<%= l('Total') %>|<%= l('Other') %>", "Summe|Other"},
        {"<% t = 'mine'; s = 'ours'; %><%= l('Total') %> <%= t %> <%= s %>", "Summe mine ours"},
        {"<%= l('Empty') %>", "Empty"},
        {"<%= h(portfolio.name) %>", "Retirement &lt;&amp;&gt;"},
        {"<%= h('\"quoted\" \\'single\\'') %>|<%= h(nil) %>|<%= h(12.50) %>",
         "&quot;quoted&quot; &#39;single&#39;||12.5"},
        {"<%= fp(1.5) %> <%= fa(2) %> <%= fq(0.25) %> <%= fe(1.1) %>", "P1.5 A2 Q0.25 E1.1"},
        {"<%= report.title %>", "Summary"},
        {"<%= fromDate == nil %> <%= toDate == nil %>", "1 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(page(c.text), QString::fromUtf8(c.output));
    }
}

TEST_F(ReportEntry, WithoutAStringsTableTextsStandForThemselves)
{
    EXPECT_EQ(page("<%= l('Total') %>"), QLatin1String("Total"));
    // A value that is not a dictionary is treated like no table at all, with no error on the page.
    report->strings = kit::Value("not a table");
    EXPECT_EQ(page("<%= l('Total') %>"), QLatin1String("Total"));
}

TEST_F(ReportEntry, DatesOfTheRange)
{
    // One day and two days in seconds, so the two ends can't be mistaken for each other in the
    // output.
    input.fromDate = kit::Date::fromTimeIntervalSinceReferenceDate(86400);
    input.toDate = kit::Date::fromTimeIntervalSinceReferenceDate(172800);
    EXPECT_EQ(page("<%= fd(fromDate) %> <%= fd(toDate) %>"), QLatin1String("D86400 D172800"));

    input.toDate.reset(); // an open end is now
    const QString open = page("<%= toDate == nil %> <%= fd(fromDate) %> <%= fd(toDate) %>");
    ASSERT_TRUE(open.startsWith(QLatin1String("0 D86400 D"))) << open.toStdString();
    // The checked prefix "0 D86400 D" is 10 characters long, so what follows is the end date's
    // number alone. The 60 seconds allow for the time between the expansion and this reading of
    // the clock.
    EXPECT_NEAR(open.mid(10).toDouble(), kit::Date::now().timeIntervalSinceReferenceDate(), 60);

    input.fromDate.reset();
    input.toDate = kit::Date::fromTimeIntervalSinceReferenceDate(172800);
    // Unlike an open end, an open start is not filled in: the template sees nil and can test for
    // it.
    EXPECT_EQ(page("<%= fromDate == nil %> <%= fd(toDate) %>"), QLatin1String("1 D172800"));
}

TEST_F(ReportEntry, EverythingRestrictedAndErrorsAsThePage)
{
    EXPECT_EQ(page("<%= report secret %>"),
              QLatin1String("line: 1 column 5: ScriptReport does not allow access to selector secret from script"));
    EXPECT_EQ(page("<%= NSArray %>"), QLatin1String("line: 1 column 5: Undefined variable: NSArray"));
    // The message replaces the whole page, so "before " is gone, though a plain template keeps
    // such text in its output buffer. Column 12 counts the 7 characters before the tag, its 3
    // characters and a space.
    EXPECT_EQ(page("before <%= nope %> after"), QLatin1String("line: 1 column 12: Undefined variable: nope"));
    EXPECT_TRUE(page("<%= 1 + ").startsWith(QLatin1String("line 1 column "))) << page("<%= 1 + ").toStdString();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.kthtml"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<h1><%= h(portfolio.name) %></h1>");
    }
    // The block above closes the file first, so its contents are on disk when the template is
    // read.
    EXPECT_EQ(KTExpandReportTemplateAtPath(path, input), QLatin1String("<h1>Retirement &lt;&amp;&gt;</h1>"));
    EXPECT_EQ(KTExpandReportTemplateAtPath(dir.filePath(QStringLiteral("missing.kthtml")), input),
              QLatin1String("line 0 column 0: Could not open library for reading"));
}

} // namespace
