// The CSV writer and reader: the dialect's cases, failures that must not destroy an old file, the
// csv-spectrum files read in place, and write-then-read round trips.

#include "FullDisk.h"
#include "foundation/BackslashEscape.h"
#include "foundation/RVCSVReader.h"
#include "foundation/RVCSVWriter.h"
#include "foundation/RVError.h"

#include "kit/Class.h"
#include "kit/Decimal.h"
#include "kit/KeyValueCoding.h"
#include "kit/NumberFormatter.h"

#include "TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace kit {
// Readable failures.
void PrintTo(const Value &value, std::ostream *os) { *os << value.description().toStdString(); }
} // namespace kit

// A small registered model for writing and reading objects through key-value coding.
namespace csvtest {

class Price : public kit::Object
{
    KIT_OBJECT(Price)
public:
    std::optional<kit::Decimal> last;
};

class Stock : public kit::Object
{
    KIT_OBJECT(Stock)
public:
    QString symbol;
    std::optional<kit::Decimal> shares;
    kit::Ref<Price> price;
};

KIT_CLASS(Price, kit::Object) { cls.property("last", &Price::last, true); }

KIT_CLASS(Stock, kit::Object)
{
    cls.property("symbol", &Stock::symbol, true)
        .property("shares", &Stock::shares, true)
        .property("price", [](const Stock &s) { return s.price; });
}

} // namespace csvtest

namespace {

using kit::Value;

Value dict(std::initializer_list<std::pair<Value, Value>> entries) { return Value::dictionary(entries); }

QString written(const RVCSVWriter &writer, const kit::Array &objects)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    RVError error;
    EXPECT_TRUE(writer.writeArray(objects, buffer, &error));
    return QString::fromUtf8(buffer.data());
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Turns any number into the text "12.50"; nothing for other values.
class TwoDecimals : public kit::NumberFormatter
{
public:
    TwoDecimals() : kit::NumberFormatter(Style::Decimal)
    {
        setLocaleIdentifier(QStringLiteral("en_US"));
        setMinimumFractionDigits(2);
        setMaximumFractionDigits(2);
        setUsesGroupingSeparator(false);
        setGeneratesDecimalNumbers(true);
    }
    std::unique_ptr<kit::Formatter> clone() const override
    {
        ++clones;
        return std::make_unique<TwoDecimals>(*this);
    }
    bool getObjectValue(Value *value, const QString &text, kit::TextRange *range, QString *error) const override
    {
        ++reads;
        return kit::NumberFormatter::getObjectValue(value, text, range, error);
    }
    using kit::NumberFormatter::getObjectValue;
    static inline int clones = 0;
    mutable int reads = 0;
};

TEST(RVCSVWriter, WritesTheDialect)
{
    RVCSVWriter writer(QStringList{QStringLiteral("name"), QStringLiteral("price")});
    writer.setFormatter(std::make_shared<TwoDecimals>(), QStringLiteral("price"));
    // The name quoted and escaped, the formatted price bare.
    EXPECT_EQ(written(writer, {dict({{"name", "Ab\"c"}, {"price", kit::Decimal("12.5")}})}),
              QStringLiteral("\"Ab\\\"c\",12.50\n"));
    // A missing value is the placeholder, bare; so is a value its formatter cannot show.
    EXPECT_EQ(written(writer, {dict({{"price", kit::Decimal(3)}}), dict({{"name", "x"}, {"price", "text"}})}),
              QStringLiteral("N/A,3.00\n\"x\",N/A\n"));
    // A line feed inside a value stays inside its one line.
    EXPECT_EQ(written(writer, {dict({{"name", "two\nlines\tand\\"}})}),
              QStringLiteral("\"two\\nlines\\tand\\\\\",N/A\n"));

    writer.setWritesHeader(true);
    writer.setSeparator(u';');
    writer.setNullPlaceholder(QString());
    EXPECT_EQ(written(writer, {dict({{"name", "IBM"}, {"price", 12}}), dict({})}),
              QStringLiteral("name;price\n\"IBM\";12.00\n;\n"));
    EXPECT_EQ(written(writer, {}), QStringLiteral("name;price\n"));

    // Values are written as their descriptions; key paths reach into nested values.
    RVCSVWriter paths(QStringList{QStringLiteral("quote.price"), QStringLiteral("n"), QStringLiteral("list"),
                                  QStringLiteral("missing.deeper")});
    EXPECT_EQ(
        written(paths,
                {dict({{"quote", dict({{"price", kit::Decimal("1.50")}})}, {"n", 3}, {"list", Value::array({1})}})}),
        QStringLiteral("\"1.5\",\"3\",\"") + stringByAddingBackslashEscapes(Value::array({1}).description()) +
            QStringLiteral("\",N/A\n"));
}

TEST(RVCSVWriter, QuotesFormattedTextThatWouldSplitTheField)
{
    // A formatter in a locale with grouping writes "1.234,50": with "," between fields it must be
    // quoted to stay one field; with ";" it stays bare.
    auto german = std::make_shared<TwoDecimals>();
    german->setLocaleIdentifier(QStringLiteral("de_DE"));
    german->setUsesGroupingSeparator(true);
    const struct
    {
        QChar separator;
        Value price;
        QString line;
    } cases[] = {
        {u',', Value(kit::Decimal("1234.5")), QStringLiteral("\"x\",\"1.234,50\"\n")},
        {u';', Value(kit::Decimal("1234.5")), QStringLiteral("\"x\";1.234,50\n")},
        {u'.', Value(kit::Decimal("1234.5")), QStringLiteral("\"x\".\"1.234,50\"\n")},
        {u',', Value(kit::Decimal("12")), QStringLiteral("\"x\",\"12,00\"\n")},
        {u';', Value(kit::Decimal("12")), QStringLiteral("\"x\";12,00\n")},
    };
    for (const auto &c : cases) {
        RVCSVWriter writer(QStringList{QStringLiteral("name"), QStringLiteral("price")}, c.separator);
        writer.setFormatter(german, QStringLiteral("price"));
        EXPECT_EQ(written(writer, {dict({{"name", "x"}, {"price", c.price}})}), c.line)
            << QString(c.separator).toStdString();

        // What was written reads back as the value under its key, the next field in its place.
        RVCSVReader reader(QStringList{QStringLiteral("name"), QStringLiteral("price"), QStringLiteral("after")},
                           c.separator);
        reader.setFormatter(german, QStringLiteral("price"));
        QString line = c.line;
        line.insert(line.size() - 1, c.separator + QStringLiteral("\"next\""));
        const std::optional<kit::Array> rows = reader.arrayFromString(line);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(kit::valueForKey((*rows)[0], u"price"), c.price) << line.toStdString();
        EXPECT_EQ(kit::valueForKey((*rows)[0], u"after").toString(), QStringLiteral("next")) << line.toStdString();
    }
}

TEST(RVCSVWriter, HandsBackTheStreamsErrorAndKeepsTheLinesBefore)
{
    // A device that takes 10 bytes and then refuses.
    class Full : public QBuffer
    {
    protected:
        qint64 writeData(const char *data, qint64 length) override
        {
            if (size() + length > 10) {
                setErrorString(QStringLiteral("No space left on device"));
                return -1;
            }
            return QBuffer::writeData(data, length);
        }
    } device;
    device.open(QIODevice::WriteOnly);
    RVCSVWriter writer(QStringList{QStringLiteral("a")});
    RVError error;
    EXPECT_FALSE(writer.writeArray({dict({{"a", "1"}}), dict({{"a", "2"}}), dict({{"a", "3"}})}, device, &error));
    EXPECT_EQ(device.data(), QByteArray("\"1\"\n\"2\"\n"));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("No space left on device"));
    EXPECT_FALSE(writer.writeArray({dict({{"a", "1"}})}, device, nullptr)); // no error asked for
}

TEST(RVCSVWriter, WritesFilesThroughATemporaryFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    RVCSVWriter writer(QStringList{QStringLiteral("a")});
    RVError error;
    ASSERT_TRUE(writer.writeArray({dict({{"a", "old"}})}, path, &error));
    EXPECT_EQ(contents(path), QByteArray("\"old\"\n"));
    ASSERT_TRUE(writer.writeArray({dict({{"a", "new"}})}, path, &error));
    EXPECT_EQ(contents(path), QByteArray("\"new\"\n"));

    // No folder to create the file in.
    RVError missing;
    EXPECT_FALSE(writer.writeArray({}, dir.filePath(QStringLiteral("no/such/folder/x.csv")), &missing));
    EXPECT_EQ(missing.localizedDescription(), QStringLiteral("Could not create output stream."));
    EXPECT_EQ(missing.domain(), QStringLiteral("app.ruvello.Ruvello"));
    EXPECT_EQ(missing.code(), 0);
    EXPECT_TRUE(missing.userInfo().value(Value("FileName")).toString().endsWith(QStringLiteral("RVCSVWriter.cpp")));
    EXPECT_GT(missing.userInfo().value(Value("LineNumber")).toInt(), 0);
}

TEST(RVCSVWriter, FailedExportLeavesTheOldFileAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    RVCSVWriter writer(QStringList{QStringLiteral("a")});
    ASSERT_TRUE(writer.writeArray({dict({{"a", "precious"}})}, path, nullptr));

    // Files may grow to 64 KiB only; the export needs far more.
    kit::Array many;
    for (int i = 0; i < 20000; ++i)
        many.push_back(dict({{"a", QStringLiteral("row %1 with some text").arg(i)}}));
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RVError error;
    const bool wrote = writer.writeArray(many, path, &error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(wrote);
    EXPECT_FALSE(error.localizedDescription().isEmpty());
    EXPECT_EQ(contents(path), QByteArray("\"precious\"\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("export.csv")}); // nothing left over
}

// A small export on a full disk (the writer's buffer would hide the failure until the file is
// closed) fails with the system's reason and leaves the earlier export and nothing else.
TEST(RVCSVWriter, ExportOnAFullDiskFailsAndKeepsTheEarlierExport)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    RVCSVWriter writer(QStringList{QStringLiteral("a")});
    ASSERT_TRUE(writer.writeArray({dict({{"a", "precious"}})}, path, nullptr));
    kit::Array rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(dict({{"a", QStringLiteral("row %1 with some text").arg(i)}}));
    for (const qint64 room : {qint64(0), qint64(4096)}) {
        FullFiles full(room);
        RVError error;
        EXPECT_FALSE(writer.writeArray(rows, path, &error));
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("No space left on device")))
            << error.localizedDescription().toStdString();
        EXPECT_EQ(contents(path), QByteArray("\"precious\"\n"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("export.csv")});
    }
}

TEST(RVCSVReader, ReadsTheDialect)
{
    RVCSVReader reader;
    // The header names the keys; N/A leaves a key unset.
    auto rows = reader.arrayFromString(QStringLiteral("name,price\nIBM,12\nN/A,3\n"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0], dict({{"name", "IBM"}, {"price", "12"}}));
    EXPECT_EQ((*rows)[1], dict({{"price", "3"}}));

    // With the header read from the text, one more line is skipped after it.
    reader.setSkipLines(1);
    rows = reader.arrayFromString(QStringLiteral("name,price\nskipped,0\nIBM,12\n"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, kit::Array({dict({{"name", "IBM"}, {"price", "12"}})}));
    // With keys set, the first line of the text is skipped.
    RVCSVReader keyed(QStringList{QStringLiteral("name"), QStringLiteral("price")});
    keyed.setSkipLines(1);
    rows = keyed.arrayFromString(QStringLiteral("Name,Price\nIBM,12"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, kit::Array({dict({{"name", "IBM"}, {"price", "12"}})}));
    // The same reader does the same again: neither the keys nor the count are used up.
    EXPECT_EQ(keyed.arrayFromString(QStringLiteral("Name,Price\nIBM,12")), rows);
    reader.setSkipLines(0);
    EXPECT_EQ(reader.arrayFromString(QStringLiteral("a\n1")), kit::Array({dict({{"a", "1"}})}));
    EXPECT_EQ(reader.arrayFromString(QStringLiteral("b\n2")), kit::Array({dict({{"b", "2"}})}));
    EXPECT_FALSE(reader.keys());

    // A null key ignores its column; fields beyond the keys are ignored, keys beyond the fields unset.
    RVCSVReader ignoring(kit::Array{Value("a"), Value(), Value("c")});
    rows = ignoring.arrayFromString(QStringLiteral("1,2,3,4\n5,6\n"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, kit::Array({dict({{"a", "1"}, {"c", "3"}}), dict({{"a", "5"}})}));

    // Empty text: nothing while the keys are still to be read, else no rows.
    EXPECT_FALSE(reader.arrayFromString(QString()));
    EXPECT_FALSE(reader.arrayFromString(QStringLiteral("\n \n\t\n")));
    EXPECT_EQ(ignoring.arrayFromString(QString()), kit::Array());
    // A header and nothing else: no rows.
    EXPECT_EQ(reader.arrayFromString(QStringLiteral("a,b\n")), kit::Array());
}

TEST(RVCSVReader, TabSeparatedLinesKeepAnEmptyFirstField)
{
    RVCSVReader reader(QStringList{QStringLiteral("symbol"), QStringLiteral("name"), QStringLiteral("price")},
                       QLatin1Char('\t'));
    const auto rows = reader.arrayFromString(QStringLiteral("\tIBM Corp\t12\n  AAPL\tApple\t3\n"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0], dict({{"symbol", ""}, {"name", "IBM Corp"}, {"price", "12"}}));
    EXPECT_EQ((*rows)[1], dict({{"symbol", "AAPL"}, {"name", "Apple"}, {"price", "3"}}));
}

TEST(RVCSVReader, FormattersReadValuesOnTheirOwnCopies)
{
    auto formatter = std::make_shared<TwoDecimals>();
    RVCSVReader reader(QStringList{QStringLiteral("name"), QStringLiteral("price")});
    reader.setFormatter(formatter, QStringLiteral("price"));
    TwoDecimals::clones = 0;
    const auto rows = reader.arrayFromString(QStringLiteral("a,12.5\nb,twelve\nc,N/A\nd,1,234.5\n"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0], dict({{"name", "a"}, {"price", kit::Decimal("12.5")}}));
    EXPECT_TRUE((*rows)[0].toDictionary().value(Value("price")).isDecimal());
    EXPECT_EQ((*rows)[1], dict({{"name", "b"}})); // unreadable: unset
    EXPECT_EQ((*rows)[2], dict({{"name", "c"}})); // the placeholder: unset
    EXPECT_EQ((*rows)[3], dict({{"name", "d"}, {"price", kit::Decimal(1)}}));
    EXPECT_EQ(formatter->reads, 0); // the parse used its own copy
    EXPECT_EQ(TwoDecimals::clones, 1);

    // Objects of another kind.
    reader.setObjectFactory([] { return Value::dictionary({{"kind", "quote"}}); });
    EXPECT_EQ(reader.arrayFromString(QStringLiteral("x,1")),
              kit::Array({dict({{"kind", "quote"}, {"name", "x"}, {"price", kit::Decimal(1)}})}));
}

TEST(RVCSVReader, ReadsFiles)
{
    QTemporaryDir dir;
    RVCSVReader reader;
    RVError error;
    EXPECT_FALSE(reader.arrayWithContentsOfFile(dir.filePath(QStringLiteral("none.csv")), &error));
    EXPECT_FALSE(error.localizedDescription().isEmpty());

    const QString bad = dir.filePath(QStringLiteral("latin1.csv"));
    {
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("name\nZ\xfcrich\n");
    }
    RVError notText;
    EXPECT_FALSE(reader.arrayWithContentsOfFile(bad, &notText));
    EXPECT_EQ(notText.localizedDescription(), QStringLiteral("The file is not UTF-8 text."));

    const QString good = dir.filePath(QStringLiteral("good.csv"));
    {
        QFile file(good);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("name\nZ\xc3\xbcrich\n");
    }
    EXPECT_EQ(reader.arrayWithContentsOfFile(good, &error), kit::Array({dict({{"name", "Zürich"}})}));

    // A byte order mark at the very start of the file is dropped; one starting a later line is text.
    const QString marked = dir.filePath(QStringLiteral("bom.csv"));
    {
        QFile file(marked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBFname\n\xEF\xBB\xBFZ\n");
    }
    EXPECT_EQ(reader.arrayWithContentsOfFile(marked, &error),
              kit::Array({dict({{"name", Value(QString(QChar(0xFEFF)) + u'Z')}})}));
}

TEST(RVCSV, ObjectsThroughKeyValueCoding)
{
    auto ibm = kit::make<csvtest::Stock>();
    ibm->symbol = QStringLiteral("IBM");
    ibm->shares = kit::Decimal("12.5");
    ibm->price = kit::make<csvtest::Price>();
    ibm->price->last = kit::Decimal("101.25");
    auto bare = kit::make<csvtest::Stock>();
    bare->symbol = QStringLiteral("AAPL");

    RVCSVWriter writer(QStringList{QStringLiteral("symbol"), QStringLiteral("shares"), QStringLiteral("price.last"),
                                   QStringLiteral("noSuchKey")});
    writer.setFormatter(std::make_shared<TwoDecimals>(), QStringLiteral("shares"));
    // A key the object does not have is no value, as a missing one is.
    EXPECT_EQ(written(writer, {Value(ibm), Value(bare)}),
              QStringLiteral("\"IBM\",12.50,\"101.25\",N/A\n\"AAPL\",N/A,N/A,N/A\n"));

    RVCSVReader reader(QStringList{QStringLiteral("symbol"), QStringLiteral("shares"), QStringLiteral("unknown")});
    reader.setFormatter(std::make_shared<TwoDecimals>(), QStringLiteral("shares"));
    reader.setObjectFactory([] { return Value(kit::make<csvtest::Stock>()); });
    const auto rows = reader.arrayFromString(QStringLiteral("MSFT,3.5,x\nORCL,N/A\n"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    const auto *msft = (*rows)[0].toObject<csvtest::Stock>();
    const auto *orcl = (*rows)[1].toObject<csvtest::Stock>();
    ASSERT_TRUE(msft && orcl);
    EXPECT_EQ(msft->symbol, QStringLiteral("MSFT"));
    EXPECT_EQ(msft->shares, kit::Decimal("3.5"));
    EXPECT_EQ(orcl->symbol, QStringLiteral("ORCL"));
    EXPECT_FALSE(orcl->shares);
}

TEST(RVCSV, WhatTheWriterWritesTheReaderReads)
{
    const kit::Array objects = {
        dict({{"a", "plain"}, {"b", "with,comma;and\"quote\""}}),
        dict({{"a", "tab\tline\nbreak\r\n"}, {"b", "back\\slash \\n"}}),
        dict({{"a", "  blanks  "}, {"b", "Zürich €"}}),
        dict({{"b", "no a"}}),
    };
    for (const QChar separator : {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t'), QLatin1Char('|')}) {
        RVCSVWriter writer(QStringList{QStringLiteral("a"), QStringLiteral("b")}, separator);
        writer.setWritesHeader(true);
        RVCSVReader reader;
        reader.setSeparator(separator);
        const auto rows = reader.arrayFromString(written(writer, objects));
        ASSERT_TRUE(rows);
        EXPECT_EQ(*rows, objects) << QString(separator).toStdString();
    }
}

// The csv-spectrum files, read in place; where the dialect reads them otherwise than RFC 4180, the
// expected rows say so (tests/data/csv/spectrum-expected.json).
TEST(RVCSVReader, CsvSpectrum)
{
    const QString folder = rvtest::sharedDataPath(QStringLiteral("csv-spectrum/csvs"));
    if (!QDir(folder).exists())
        GTEST_SKIP() << "shared test data not found: " << folder.toStdString();
    QFile expectedFile(rvtest::dataPath(QStringLiteral("csv/spectrum-expected.json")));
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
    const QJsonObject expected = QJsonDocument::fromJson(expectedFile.readAll()).object();
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 12);
    RVCSVReader reader;
    for (const QString &name : files) {
        const QString key = name.chopped(4);
        ASSERT_TRUE(expected.contains(key)) << key.toStdString();
        RVError error;
        const auto rows = reader.arrayWithContentsOfFile(QDir(folder).filePath(name), &error);
        ASSERT_TRUE(rows) << key.toStdString();
        kit::Array wanted;
        for (const QJsonValue &row : expected.value(key).toObject().value(QStringLiteral("rows")).toArray()) {
            kit::Dictionary d;
            const QJsonObject object = row.toObject();
            for (auto it = object.begin(); it != object.end(); ++it)
                d.insert(Value(it.key()), Value(it.value().toString()));
            wanted.emplace_back(std::move(d));
        }
        EXPECT_EQ(*rows, wanted) << key.toStdString();
    }
}

} // namespace
