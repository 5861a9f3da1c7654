// The field scanner, the line splitter and the backslash escapes of the system's CSV dialect.

#include "foundation/BackslashEscape.h"
#include "foundation/CSVScanner.h"
#include "foundation/OutputStreamExtensions.h"

#include "QtWarnings.h"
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
        {"a,b,", fields({"a", "b"})}, // no empty last field
        {"a,b,\"\"", fields({"a", "b"})}, // nor an empty quoted one
        {"", {}}, // an empty line has no field
        {",", fields({""})}, // a lone separator: one empty field
        {"\"x\\\"y\"", fields({"x\"y"})}, // escaped quote inside quotes
        {"\"p\\nq\"", fields({"p\nq"})}, // \n is a line feed
        {"\"p\\rq\"", fields({"p\rq"})}, // \r a carriage return
        {"\"p\\tq\"", fields({"p\tq"})}, // \t a tab, as the writer writes it
        {"\"a\\\\b\"", fields({"a\\b"})}, // an escaped backslash
        {"\"a\\xb\"", fields({"axb"})}, // any other escaped byte is itself
        {"a\\nb,c", fields({"a\\nb", "c"})}, // outside quotes a backslash is kept
        {"a\"b,c\"d", fields({"ab,cd"})}, // quotes only switch the mode, wherever they stand
        {"\"a,b", fields({"a,b"})}, // an unterminated quote runs to the end
        {"\"a\\", fields({"a"})}, // so does an escape at the very end
        {" a , b ", fields({" a ", " b "})}, // blanks are kept
        {"Zürich,€", fields({"Zürich", "€"})}, // multi-byte characters pass through
        {"\"\\é\"", fields({"é"})}, // an escaped multi-byte character stays whole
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
        {"\n\n  \t\na\n\n\nb", ',', fields({"a", "b"})}, // blank lines vanish
        {"  IBM,12\n\t\tAAPL,3", ',', fields({"IBM,12", "AAPL,3"})}, // leading blanks and tabs go
        {"\tb\tc\n\t\te", '\t', fields({"\tb\tc", "\t\te"})}, // but not a tab separator
        {"  \tb", '\t', fields({"\tb"})},
        {" ,a", ' ', fields({" ,a"})}, // nor a blank separator
        {"a\u00a0\n\u00a0b", ',', fields({"a\u00a0", "b"})}, // no-break spaces are blanks too
        {"", ',', {}},
        {"\n\r\n", '\n', {}}, // a line break is never a separator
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

// The text scanner works on the UTF-16 text; it must read every line as the byte scanner reads the
// line's UTF-8 form, surrogates included (a lone one reads as the encoder writes it, even where
// quotes stand between the two halves of a pair).
TEST(CSVScanner, ReadsTextAsTheByteScannerReadsItsUTF8Form)
{
    const QString pair = QString::fromUtf8("\xf0\x9f\x92\xb6"); // one character, two code units
    const QChar high = pair.at(0);
    const QChar low = pair.at(1);
    const QChar bom(0xFEFF);
    const QString lines[] = {
        QStringLiteral("a,b,c"),
        QStringLiteral("\"a,b\",\"\",c,"),
        QStringLiteral("x\"y\"z,\"p\\\"q\",\"\\"),
        QStringLiteral(",,,"),
        pair + QStringLiteral(",\"") + pair + QStringLiteral("\\") + pair + QStringLiteral("\""),
        QString(high) + QStringLiteral(",b"),
        QStringLiteral("a,") + low,
        QString(high) + QStringLiteral("\"\"") + low + QStringLiteral(",c"),
        QStringLiteral("\"\\") + high + low + QStringLiteral("\",d"),
        QStringLiteral("\"\\") + high + QStringLiteral("\",") + low,
        // A byte order mark within a line is a character: at a field's start, inside quotes, twice.
        QString(bom) + QStringLiteral("a,b"),
        QStringLiteral("a,") + bom + QStringLiteral("b"),
        QStringLiteral("\"") + bom + QStringLiteral("\",c"),
        QString(bom) + bom + QStringLiteral("x,") + bom,
    };
    for (const QString &line : lines) {
        const QByteArray utf8 = line.toUtf8();
        const QStringList expected = csvFieldsWithSeparator(QByteArrayView(utf8), ',');
        EXPECT_EQ(csvFieldsWithSeparator(line, u','), expected) << utf8.toStdString();
        // Empty fields are null strings either way.
        const QStringList read = csvFieldsWithSeparator(line, u',');
        for (qsizetype i = 0; i < read.size() && i < expected.size(); ++i)
            EXPECT_EQ(read.at(i).isNull(), expected.at(i).isNull()) << utf8.toStdString() << " field " << i;
    }
    EXPECT_EQ(csvFieldsWithSeparator(QByteArrayView(QByteArray("a,\xEF\xBB\xBF"
                                                               "b")),
                                     ','),
              (QStringList{QStringLiteral("a"), QString(bom) + QStringLiteral("b")}));
    // The joined halves do not make the character again.
    const QStringList halves = csvFieldsWithSeparator(QString(high) + QStringLiteral("\"\"") + low, u',');
    ASSERT_EQ(halves.size(), 1);
    EXPECT_NE(halves.first(), pair);
    EXPECT_EQ(halves.first().size(), 2);
}

// One scanner reads line after line; the views of a line stay whole while it hands out the next
// field, also when every field of a long line is built in its buffer.
TEST(CSVScanner, ScannerKeepsEachLinesViewsWhole)
{
    QStringList quoted, plain;
    for (int i = 0; i < 200; ++i) {
        plain.append(QStringLiteral("f%1\"x").arg(i).remove(QLatin1Char('"')));
        quoted.append(QStringLiteral("\"f%1\\\"x\"").arg(i));
    }
    QStringList expectedQuoted;
    for (int i = 0; i < 200; ++i)
        expectedQuoted.append(QStringLiteral("f%1\"x").arg(i));
    const QString lines[] = {QStringLiteral("\"a\",b"), quoted.join(u';'), QStringLiteral("c;\"d\""), plain.join(u';'),
                             quoted.join(u';')};
    const QStringList expected[] = {QStringList{QStringLiteral("a,b")}, expectedQuoted,
                                    QStringList{QStringLiteral("c"), QStringLiteral("d")}, plain, expectedQuoted};
    CSVFieldScanner scanner(u';');
    for (std::size_t n = 0; n < std::size(lines); ++n) {
        QStringList read;
        for (const QStringView field : scanner.scan(lines[n]))
            read.append(field.toString());
        EXPECT_EQ(read, expected[n]) << n;
    }

    // The line scanner takes the lines as csvLinesWithSeparator does, as views of the text.
    const QString text = QStringLiteral("\n  a,b\r\n\t\r\nc\n");
    CSVLineScanner lineScanner(text, u',');
    QStringView line;
    QStringList taken;
    while (lineScanner.next(&line)) {
        EXPECT_GE(line.data(), text.constData());
        EXPECT_LE(line.data() + line.size(), text.constData() + text.size());
        taken.append(line.toString());
    }
    EXPECT_EQ(taken, csvLinesWithSeparator(text, u','));
    EXPECT_FALSE(lineScanner.next(&line));
}

TEST(BackslashEscape, EscapesControlCharactersQuotesAndBackslashes)
{
    const struct
    {
        const char *text;
        const char *escaped;
    } cases[] = {
        {"plain", "plain"},
        {"a\rb", "a\\rb"},
        {"a\nb", "a\\nb"},
        {"a\tb", "a\\tb"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir", "C:\\\\dir"},
        {"Zürich €", "Zürich €"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stringByAddingBackslashEscapes(QString::fromUtf8(c.text)), QString::fromUtf8(c.escaped)) << c.text;
}

TEST(BackslashEscape, WrittenFieldsReadBackUnchanged)
{
    const QStringList originals = {
        QStringLiteral("tab\there"), QStringLiteral("line\nfeed\r\n"),         QStringLiteral("\"quoted\" \\ back"),
        QStringLiteral("a,b;c"),     QStringLiteral("\\n is not a line feed"), QStringLiteral("Zürich")};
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
    // Expected: the write to a closed device the test makes.
    const rvtest::ExpectedQtWarning expected(QStringLiteral("QIODevice::write \\(QBuffer\\): device not open"));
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
