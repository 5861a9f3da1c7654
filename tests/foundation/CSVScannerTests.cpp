// The field scanner, the line splitter and the backslash escapes of the system's CSV dialect.

#include "BackslashEscape.h"
#include "CSVScanner.h"
#include "OutputStreamExtensions.h"

#include "TestEnvironment.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QStringList fields(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *f : list)
        out.append(QString::fromUtf8(f));
    return out;
}

TEST(CSVScanner, SplitsLinesOfTheDialect)
{
    const struct
    {
        const char *line;
        QStringList expected;
    } cases[] = {
        {"a,,b", fields({"a", "", "b"})},
        {"a,b,", fields({"a", "b"})},           // no empty last field
        {"a,b,\"\"", fields({"a", "b"})},       // nor an empty quoted one
        {"", {}},                               // an empty line has no field
        {",", fields({""})},                    // a lone separator: one empty field
        {"\"x\\\"y\"", fields({"x\"y"})},       // escaped quote inside quotes
        {"\"p\\nq\"", fields({"p\nq"})},        // \n is a line feed
        {"\"p\\rq\"", fields({"p\rq"})},        // \r a carriage return
        {"\"p\\tq\"", fields({"p\tq"})},        // \t a tab, as the writer writes it
        {"\"a\\\\b\"", fields({"a\\b"})},       // an escaped backslash
        {"\"a\\xb\"", fields({"axb"})},         // any other escaped byte is itself
        {"a\\nb,c", fields({"a\\nb", "c"})},    // outside quotes a backslash is kept
        {"a\"b,c\"d", fields({"ab,cd"})},       // quotes only switch the mode, wherever they stand
        {"\"a,b", fields({"a,b"})},             // an unterminated quote runs to the end
        {"\"a\\", fields({"a"})},               // so does an escape at the very end
        {" a , b ", fields({" a ", " b "})},    // blanks are kept
        {"Zürich,€", fields({"Zürich", "€"})},  // multi-byte characters pass through
        {"\"\\é\"", fields({"é"})},             // an escaped multi-byte character stays whole
    };
    for (const auto &c : cases)
        EXPECT_EQ(csvFields(QString::fromUtf8(c.line)), c.expected) << c.line;

    EXPECT_EQ(csvFieldsWithSeparator(QStringLiteral("a;b,c;\"d;e\""), u';'), fields({"a", "b,c", "d;e"}));
    EXPECT_EQ(csvFieldsWithSeparator(QStringLiteral("a\tb\t\tc"), u'\t'), fields({"a", "b", "", "c"}));
    EXPECT_EQ(csvFieldsWithSeparator(QByteArrayView("x|y"), '|'), fields({"x", "y"}));
    // A separator beyond ASCII matches no byte: the line is one field.
    EXPECT_EQ(csvFieldsWithSeparator(QStringLiteral("a€b,c"), QChar(0x20ac)), fields({"a€b,c"}));
}

TEST(CSVScanner, TakesLinesAsTheReaderDoes)
{
    const struct
    {
        const char *text;
        char separator;
        QStringList expected;
    } cases[] = {
        {"a,b\nc,d\n", ',', fields({"a,b", "c,d"})},
        {"a,b\r\nc,d\r\n", ',', fields({"a,b", "c,d"})},
        {"a\rb", ',', fields({"a", "b"})},
        {"\n\n  \t\na\n\n\nb", ',', fields({"a", "b"})},           // blank lines vanish
        {"  IBM,12\n\t\tAAPL,3", ',', fields({"IBM,12", "AAPL,3"})}, // leading blanks and tabs go
        {"\tb\tc\n\t\te", '\t', fields({"\tb\tc", "\t\te"})},        // but not a tab separator
        {"  \tb", '\t', fields({"\tb"})},
        {" ,a", ' ', fields({" ,a"})},                              // nor a blank separator
        {"a\u00a0\n\u00a0b", ',', fields({"a\u00a0", "b"})},        // no-break spaces are blanks too
        {"", ',', {}},
        {"\n\r\n", '\n', {}},                                       // a line break is never a separator
    };
    for (const auto &c : cases) {
        const QStringList lines = csvLinesWithSeparator(QString::fromUtf8(c.text), QLatin1Char(c.separator));
        EXPECT_EQ(lines, c.expected) << c.text;
    }
    // The empty first field of a tab-separated line survives the skipping.
    const QStringList lines = csvLinesWithSeparator(QStringLiteral("\tIBM\t12\n"), u'\t');
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(csvFieldsWithSeparator(lines.first(), u'\t'), fields({"", "IBM", "12"}));
}

TEST(BackslashEscape, EscapesControlCharactersQuotesAndBackslashes)
{
    const struct
    {
        const char *text;
        const char *escaped;
    } cases[] = {
        {"plain", "plain"},   {"a\rb", "a\\rb"},      {"a\nb", "a\\nb"},     {"a\tb", "a\\tb"},
        {"say \"hi\"", "say \\\"hi\\\""}, {"C:\\dir", "C:\\\\dir"}, {"Zürich €", "Zürich €"}, {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stringByAddingBackslashEscapes(QString::fromUtf8(c.text)), QString::fromUtf8(c.escaped)) << c.text;
}

TEST(BackslashEscape, WrittenFieldsReadBackUnchanged)
{
    const QStringList originals = {QStringLiteral("tab\there"), QStringLiteral("line\nfeed\r\n"),
                                   QStringLiteral("\"quoted\" \\ back"), QStringLiteral("a,b;c"),
                                   QStringLiteral("\\n is not a line feed"), QStringLiteral("Zürich")};
    QStringList quoted;
    for (const QString &field : originals)
        quoted.append(QLatin1Char('"') + stringByAddingBackslashEscapes(field) + QLatin1Char('"'));
    const QString line = quoted.join(QLatin1Char(','));
    EXPECT_FALSE(line.contains(QLatin1Char('\n')));
    EXPECT_EQ(csvFields(line), originals);
}

// Python's csv module (escapechar='\\', doublequote=False, every field quoted) wrote these lines and
// read them back; see tests/data/csv/make_python_oracle.py.
TEST(CSVScanner, AgreesWithPythonsCsvModule)
{
    QFile file(rvtest::dataPath(QStringLiteral("csv/python-oracle.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_GT(cases.size(), 200);
    for (const QJsonValue &value : cases) {
        const QJsonObject c = value.toObject();
        const QChar separator = c.value(QStringLiteral("separator")).toString().at(0);
        const QString line = c.value(QStringLiteral("line")).toString();
        QStringList original, read;
        for (const QJsonValue &f : c.value(QStringLiteral("fields")).toArray())
            original.append(f.toString());
        for (const QJsonValue &f : c.value(QStringLiteral("read")).toArray())
            read.append(f.toString());

        // Our scanner reads Python's line as Python does.
        EXPECT_EQ(csvFieldsWithSeparator(line, separator), read) << line.toStdString();
        // Our writer's form of the fields is the very line Python wrote.
        QStringList quoted;
        for (const QString &field : original)
            quoted.append(QLatin1Char('"') + stringByAddingBackslashEscapes(field) + QLatin1Char('"'));
        EXPECT_EQ(quoted.join(separator), line);
    }
}

TEST(OutputStreamExtensions, WritesBytesAndLineFeeds)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_EQ(writeln(buffer, QStringLiteral("Zürich")), 8);
    EXPECT_EQ(writeStringUsingUTF8Encoding(buffer, QStringView(u"a\0b", 3).toString()), 1); // up to the first zero byte
    EXPECT_EQ(writeString(buffer, QStringLiteral("é"), QStringConverter::Latin1), 1);
    EXPECT_EQ(buffer.data(), QByteArray("Z\xc3\xbcrich\na\xe9"));

    QBuffer closed;
    EXPECT_EQ(writeln(closed, QStringLiteral("x")), -1);
}

} // namespace
