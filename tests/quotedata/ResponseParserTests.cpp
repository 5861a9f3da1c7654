/*
 * Exercises the readers that turn a quote server's answer into records. The lower one reads loose
 * JavaScript or JSON text into containers whose scalars remain strings. Above it, a parser chosen
 * by the "Format" option splits CSV or walks a JSON result, then converts known fields such as
 * price, volume and time. The rule for bad input differs by level: a broken structure fails the
 * whole answer with an error, while an unreadable field is only left out of its record.
 */
#include "quotedata/RVDataSourceParser.h"
#include "quotedata/RVJavaScriptDataParser.h"

#include "TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Turns a failure into the string "<failed>", so a table of cases can compare values directly and
// show what went wrong. Without an error from the caller, a local one receives the message and is
// dropped.
kit::Value parse(const char *text, RVError *error = nullptr)
{
    RVError local;
    const std::optional<kit::Value> v =
        RVJavaScriptDataParser().objectFromData(QByteArray(text), error ? error : &local);
    return v ? *v : kit::Value("<failed>");
}

TEST(JavaScriptDataParser, LenientLiteralsTable)
{
    using kit::Array;
    using kit::Dictionary;
    using kit::Value;
    struct Case
    {
        const char *text;
        Value expected;
    };
    // Numbers, true and null all come back as the text that was written, so "1e3" is not turned
    // into 1000. In "[1,2" the open array is closed at the end of the text and returned. In the
    // last case the inner parts never reach the outer dictionary, which therefore stays empty.
    const Case cases[] = {
        {R"({"a":"1","b":[x,y]})", Value(Dictionary{{"a", "1"}, {"b", Array{"x", "y"}}})},
        {"[1,2", Value(Array{"1", "2"})},
        {R"(["a\", b])", Value(Array{"a\\", "b"})}, // a backslash is an ordinary byte
        {"true", Value("true")},
        {"[-2, 1.5, 1e3, +4, -0.25e-2]", Value(Array{"-2", "1.5", "1e3", "+4", "-0.25e-2"})},
        {R"({"price": -12.75, "n": null})", Value(Dictionary{{"price", "-12.75"}, {"n", "null"}})},
        {R"({"k": {"deep": ["é", "日本"]}})", Value(Dictionary{{"k", Dictionary{{"deep", Array{"é", "日本"}}}}})},
        {R"({"a"})", Value(Dictionary{})}, // a key without a value is dropped
        {"[]", Value(Array{})},
        {"", Value(QString())},
        {R"({"a":[1,{"b":2)", Value(Dictionary{})}, // only the innermost open element is closed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text), c.expected) << parse(c.text).description().toStdString();
    }
}

TEST(JavaScriptDataParser, StructureErrorsAndDepth)
{
    struct Case
    {
        // A byte array rather than a literal, since one case is built by repeating a bracket 513
        // times.
        QByteArray text;
        const char *message;
    };
    // The message names the bracket that was found. A closing one fails both when it does not
    // match the open container and when nothing is open.
    const Case cases[] = {
        {"{\"a\":1]", "Unexpected ']' found."},
        {"]", "Unexpected ']' found."},
        {"[1}", "Unexpected '}' found."},
        {QByteArray(513, '['), "Input nested too deeply."},
    };
    for (const Case &c : cases) {
        // Shortened, so a failure does not print all 513 brackets.
        SCOPED_TRACE(c.text.left(20).toStdString());
        RVError error;
        EXPECT_FALSE(RVJavaScriptDataParser().objectFromData(c.text, &error));
        EXPECT_EQ(error.localizedDescription(), QString::fromLatin1(c.message));
    }
    // 511 levels are fine.
    RVError error;
    // Balanced and below the limit, so this has to succeed; the case of 513 above is the one that
    // goes too deep.
    EXPECT_TRUE(RVJavaScriptDataParser().objectFromData(QByteArray(511, '[') + QByteArray(511, ']'), &error));
}

// The JSON parser test suite: the reader is lenient, so it may accept what JSON rejects, but it never
// crashes and every answer is a container or a string.
TEST(JavaScriptDataParser, SurvivesTheJSONTestSuite)
{
    const QDir dir(rvtest::sharedDataPath(QStringLiteral("json")));
    if (!dir.exists())
        GTEST_SKIP() << "the shared JSON test files are not available at " << dir.path().toStdString();
    int files = 0;
    QDirIterator it(dir.path(), {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        RVError error;
        const std::optional<kit::Value> v = RVJavaScriptDataParser().objectFromData(file.readAll(), &error);
        // There are two valid outcomes: a value of one of three kinds, or no value together with
        // an error that is set. A failure without an error would leave the caller with nothing to
        // report.
        if (v) {
            EXPECT_TRUE(v->isArray() || v->isDictionary() || v->isString()) << path.toStdString();
        } else {
            EXPECT_FALSE(error.isNull()) << path.toStdString();
        }
        ++files;
    }
    // An empty folder would pass the loop without a single check, so a minimum number of files is
    // required.
    EXPECT_GT(files, 50);
}

// Gives an empty dictionary when there are no records or the index is past the end, so a check
// fails normally instead of reading outside the array.
kit::Dictionary record(const std::optional<kit::Array> &records, std::size_t i)
{
    return records && i < records->size() ? records->at(i).toDictionary() : kit::Dictionary();
}

TEST(ResponseParser, CSVAnswers)
{
    // The columns "date" and "time" are joined into one "time" value, which is why TimeFormat
    // covers both parts and the test expects 10:30 on 2 January, in UTC.
    const kit::Dictionary options{
        {QStringLiteral("Fields"), kit::Array{"symbol", "date", "time", "price", "change", "volume", "name"}},
        {QStringLiteral("TimeFormat"), QStringLiteral("yyyy-MM-dd HH:mm")},
        {QStringLiteral("TimeZone"), QStringLiteral("UTC")},
    };
    const auto parser = RVDataSourceParser::dataSourceParserWithOptions(options);
    ASSERT_TRUE(parser);
    RVError error;
    // The quotes keep the comma of "1,000" inside its field, and number parsing then drops it as a
    // grouping mark, giving 1000. The second line uses N/A for missing values; the third has an
    // impossible month and hour and a price that is no number.
    const auto records = parser->arrayFromData("ABC,2024-01-02,10:30,5,+0.25,\"1,000\",Abc Corp\n"
                                               "XYZ,N/A,N/A,N/A,N/A,N/A,N/A\n"
                                               "BAD,2024-13-45,99:99,abc,x,y,\n",
                                               &error);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 3u);
    const kit::Dictionary abc = record(records, 0);
    const QDateTime when(QDate(2024, 1, 2), QTime(10, 30), QTimeZone::utc());
    EXPECT_EQ(abc.value(QStringLiteral("time")), kit::Value(kit::Date::fromQDateTime(when)));
    EXPECT_EQ(abc.value(QStringLiteral("price")), kit::Value(kit::Decimal(5)));
    EXPECT_EQ(abc.value(QStringLiteral("change")), kit::Value(kit::Decimal("0.25")));
    EXPECT_EQ(abc.value(QStringLiteral("volume")), kit::Value(kit::Decimal(1000)));
    EXPECT_EQ(abc.value(QStringLiteral("name")), kit::Value("Abc Corp"));
    EXPECT_FALSE(record(records, 1).contains(QStringLiteral("price"))) << "N/A is no value";
    EXPECT_FALSE(record(records, 1).contains(QStringLiteral("time")));
    const kit::Dictionary bad = record(records, 2);
    EXPECT_EQ(bad.value(QStringLiteral("symbol")), kit::Value("BAD")) << "the record stays";
    EXPECT_FALSE(bad.contains(QStringLiteral("price")));
    EXPECT_FALSE(bad.contains(QStringLiteral("time")));

    // Without fields the first line names the columns; other separators and null placeholders.
    const auto headed = RVDataSourceParser::dataSourceParserWithOptions(
        kit::Dictionary{{QStringLiteral("FieldSeparator"), QStringLiteral(";x")},
                        {QStringLiteral("NullPlaceHolder"), QStringLiteral("-")},
                        {QStringLiteral("DecimalSeparator"), QStringLiteral(",")},
                        {QStringLiteral("GroupingSeparator"), QStringLiteral(".")}});
    // Of the separator option ";x" only the semicolon splits the line. With the point as grouping
    // and the comma as decimal mark, 1.234,5 is read as 1234.5, and "-" counts as no value, so
    // close is missing from the record.
    const auto rows = headed->arrayFromData("symbol;price;close\nA;1.234,5;-\n", &error);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(record(rows, 0).value(QStringLiteral("price")), kit::Value(kit::Decimal("1234.5")));
    EXPECT_FALSE(record(rows, 0).contains(QStringLiteral("close")));

    // Latin-1 answers are read; other formats have no parser.
    const auto latin = headed->arrayFromData("name\nM\xfcller\n", &error);
    ASSERT_TRUE(latin);
    EXPECT_EQ(record(latin, 0).value(QStringLiteral("name")), kit::Value(QStringLiteral("Müller")));
    // An unsupported format gives a null parser, so the result has to be tested before use.
    EXPECT_FALSE(RVDataSourceParser::dataSourceParserWithOptions(
        kit::Dictionary{{QStringLiteral("Format"), QStringLiteral("text/xml")}}));
}

TEST(ResponseParser, JSONAnswers)
{
    // ResultPath is followed key by key, first "data" and then "items". The mapping fills
    // templates from each element: "$s" and "${p}" are both accepted, and a template may mix
    // several values with fixed text, as the name does.
    const kit::Dictionary options{
        {QStringLiteral("Format"), QStringLiteral("text/json")},
        {QStringLiteral("ResultPath"), QStringLiteral("data.items")},
        {QStringLiteral("FieldMapping"),
         kit::Dictionary{{QStringLiteral("symbol"), QStringLiteral("$s")},
                         {QStringLiteral("price"), QStringLiteral("${p}")},
                         {QStringLiteral("change"), QStringLiteral("${c}")},
                         {QStringLiteral("volume"), QStringLiteral("${v}")},
                         {QStringLiteral("name"), QStringLiteral("${n} (${s})")}}},
    };
    const auto parser = RVDataSourceParser::dataSourceParserWithOptions(options);
    ASSERT_TRUE(parser);
    struct Case
    {
        const char *volume;
        // Null means that the record must not contain a volume at all.
        const char *expected;
    };
    // M multiplies by a million and B by a thousand million, so 12.5M becomes 12500000. A letter
    // without a number, or text before the number, gives no value.
    const Case volumes[] = {{"12.5M", "12500000"}, {"3B", "3000000000"}, {"7", "7"}, {"M", nullptr}, {"x1M", nullptr}};
    for (const Case &c : volumes) {
        SCOPED_TRACE(c.volume);
        RVError error;
        // The volume is spliced into the answer as a string. The bare 7 after the object is there
        // to be skipped.
        const QByteArray answer =
            QByteArray(R"({"data":{"items":[{"s":"AB","p":-1.5,"c":"+2","v":")") + c.volume + R"(","n":"Ab"}, 7]}})";
        const auto records = parser->arrayFromData(answer, &error);
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 1u) << "elements that are no dictionary are skipped";
        const kit::Dictionary r = record(records, 0);
        EXPECT_EQ(r.value(QStringLiteral("price")), kit::Value(kit::Decimal("-1.5")))
            << "a signed fraction is one number";
        EXPECT_EQ(r.value(QStringLiteral("change")), kit::Value(kit::Decimal(2)));
        EXPECT_EQ(r.value(QStringLiteral("name")), kit::Value("Ab (AB)"));
        if (c.expected) {
            EXPECT_EQ(r.value(QStringLiteral("volume")), kit::Value(kit::Decimal(c.expected)));
        } else {
            EXPECT_FALSE(r.contains(QStringLiteral("volume")));
        }
    }

    RVError error;
    // The path ends at a key that does not exist, which counts as an error and not as an empty
    // list. The next answer fails earlier, in the reader, whose own message is passed on
    // unchanged.
    EXPECT_FALSE(parser->arrayFromData(R"({"data":{}})", &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("No results found."));
    EXPECT_FALSE(parser->arrayFromData(R"({"data":]})", &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Unexpected ']' found."));

    // A single object is a one-element list; without a mapping every record is empty.
    const auto plain = RVDataSourceParser::dataSourceParserWithOptions(
        kit::Dictionary{{QStringLiteral("Format"), QStringLiteral("text/json")}});
    const auto one = plain->arrayFromData(R"({"s":"A"})", &error);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    // The record is still counted, but has no fields, because fields are taken only through the
    // mapping.
    EXPECT_TRUE(record(one, 0).isEmpty());
}

} // namespace
