/*
 * Checks property lists by carrying values through write, read and compare, in the XML and binary
 * forms, and by reading old-style text, strings tables and hand-built bytes. Expected values come
 * from small builders (sample, rangeCases, utc) that mirror what Python scripts write, so the
 * tests compare against an outside implementation as well as against the code's own round trip.
 * Where python3 is installed, written files are handed to it in a child process, and the exit code
 * carries the verdict. A second group of builders makes deeply nested lists byte by byte, to reach
 * depths and cycles that could not be made by writing a value. The tests share no state and can
 * run in any order; those that need python3 or the shared data skip what they cannot check.
 */
#include "kit/PropertyList.h"
#include "kit/BoundedRead.h"

#include "TestEnvironment.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

using kit::Value;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file. Compare the result
// with contents known not to be empty, or a lost file goes unnoticed.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The sample that tests/data/plist/make_fixtures.py writes with Python's plistlib.
Value sample()
{
    // The time is a whole second and is pinned to UTC: XML drops fractions, and a local time would
    // shift with the zone of the machine that runs the test.
    const kit::Date when = kit::Date::fromQDateTime(QDateTime(QDate(2008, 3, 15), QTime(13, 45, 30), QTimeZone::utc()));
    // Several entries are chosen to show a particular loss. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, so a detour through floating point would give ...992. Bytes needs its
    // explicit length of 4 because its first byte is zero. Nested puts b before a, so a writer
    // that sorts its keys is found out. 12.5 and 3.25 are exact in binary and can be compared for
    // equality.
    return Value::dictionary({
        {"Name", QString::fromUtf8("Caf\xc3\xa9 \xe2\x98\x85")},
        {"Count", 42},
        {"Negative", -7},
        {"Big", 9007199254740993LL},
        {"Price", 12.5},
        {"Enabled", true},
        {"Disabled", false},
        {"When", when},
        {"Bytes", QByteArray("\x00\x01\xfe\xff", 4)},
        {"List", Value::array({1, "two", Value::array({3.25}), kit::Dictionary()})},
        {"Empty", kit::Array()},
        {"Nested", Value::dictionary({{"b", "second"}, {"a", "first"}})},
    });
}

// In this raw string the backslash escapes reach Python untouched, so the script itself stays
// plain ASCII. With -c, sys.argv[1] is the first argument after the script, here the file's path.
// Python compares dictionaries without regard to order, hence the separate look at the keys of
// Nested. The values must be kept in step with sample().
const char *const kPythonCheck = R"(
import datetime, plistlib, sys
expected = {
    "Name": "Caf\u00e9 \u2605", "Count": 42, "Negative": -7, "Big": 9007199254740993, "Price": 12.5,
    "Enabled": True, "Disabled": False, "When": datetime.datetime(2008, 3, 15, 13, 45, 30),
    "Bytes": b"\x00\x01\xfe\xff", "List": [1, "two", [3.25], {}], "Empty": [],
    "Nested": {"b": "second", "a": "first"},
}
with open(sys.argv[1], "rb") as f:
    got = plistlib.load(f)
if got != expected:
    print(got)
    sys.exit(1)
if list(got["Nested"].keys()) != ["b", "a"]:
    print("order", list(got["Nested"].keys()))
    sys.exit(1)
print("OK")
)";

} // namespace

TEST(PropertyList, ReadsWhatPythonWrote)
{
    for (const char *name : {"plist/sample.xml.plist", "plist/sample.binary.plist"}) {
        Value v;
        QString error;
        kit::PropertyListFormat format;
        ASSERT_TRUE(kit::readPropertyListFile(rvtest::dataPath(QLatin1String(name)), &v, &error, &format))
            << name << ": " << error.toStdString();
        // The file's name says which form it holds, and the reader must find the same from the
        // contents.
        EXPECT_EQ(format,
                  QByteArray(name).contains("binary") ? kit::PropertyListFormat::Binary : kit::PropertyListFormat::Xml);
        EXPECT_EQ(v, sample()) << name << "\n" << v.description().toStdString();
        // The file's order of keys is kept.
        EXPECT_EQ(v.toDictionary().keys().front(), Value("Name"));
        // The sorted order would put a first, so b in front shows that the nested keys are neither
        // sorted nor reversed.
        EXPECT_EQ(v.value("Nested").toDictionary().keys().front(), Value("b"));
        // Kinds are checked apart from the equality above: a count read as a real, or a flag read
        // as a number, fails here whatever the comparison makes of it.
        EXPECT_TRUE(v.value("Count").isInteger());
        EXPECT_TRUE(v.value("Price").isDouble());
        EXPECT_TRUE(v.value("Enabled").isBool());
    }
}

// Writes sample() to a file in each form, reads it back, and lets Python judge the same file. The
// second check catches a mistake that the writer and the reader share, which a round trip alone
// would pass.
TEST(PropertyList, RoundTripsAndPythonAgrees)
{
    QTemporaryDir dir;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    for (auto format : {kit::PropertyListFormat::Xml, kit::PropertyListFormat::Binary}) {
        const QString path =
            dir.filePath(format == kit::PropertyListFormat::Xml ? "out.xml.plist" : "out.binary.plist");
        QString error;
        ASSERT_TRUE(kit::writePropertyListFile(sample(), format, path, &error)) << error.toStdString();
        Value back;
        ASSERT_TRUE(kit::readPropertyListFile(path, &back, &error)) << error.toStdString();
        EXPECT_EQ(back, sample());
        // Only the Python half is left out; the round trip has already run for this form, and the
        // loop goes on to the next.
        if (python.isEmpty())
            continue;
        QProcess p;
        p.start(python, {QStringLiteral("-c"), QString::fromLatin1(kPythonCheck), path});
        // The limit is 30 seconds. A python3 that does not start fails here too, so the exit code
        // below is read only from a process that has ended.
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString() << p.readAllStandardError().toStdString();
    }
    // Skipping returns from the test, so it has to come after the loop; at the top it would drop
    // the round trips along with the Python check.
    if (python.isEmpty())
        GTEST_SKIP() << "python3 not found: written files were not checked with plistlib";
}

TEST(PropertyList, TextsThatBeginWithAByteOrderMarkKeepIt)
{
    // U+FEFF at the start of a text is the text's own character (a zero-width no-break space), in a
    // value and in a key alike.
    const QString marked = QChar(0xFEFF) + QStringLiteral("two");
    // The marked text stands as an array member, as a key and as that key's value, and the whole
    // must come back equal. A reader that took the mark for an encoding sign would return plain
    // "two" in one of these places.
    const Value value = Value::dictionary({{QStringLiteral("a"), Value::array({1, marked})}, {marked, marked}});
    for (auto format : {kit::PropertyListFormat::Xml, kit::PropertyListFormat::Binary}) {
        QByteArray bytes;
        QString error;
        ASSERT_TRUE(kit::writePropertyList(value, format, &bytes, &error)) << error.toStdString();
        Value back;
        ASSERT_TRUE(kit::readPropertyList(bytes, &back, &error)) << error.toStdString();
        EXPECT_EQ(back, value) << back.description().toStdString();
    }
}

// Tries both ends of the calendar that XML can express, with a value on each side of the border.
// Binary stores the seconds as a number and takes each of these dates, also those XML refuses.
TEST(PropertyList, XMLHoldsTheDatesOfTheYearsOneTo9999)
{
    // The borders follow from the day counts: 0001-01-01 lies 730485 days before the reference
    // date, times 86400 gives 63113904000 seconds; 10000-01-01 lies 2921574 days after it, which
    // gives 252423993600.
    struct Case
    {
        double seconds; // from 2001-01-01 00:00:00 UTC
        bool xml; // written to XML (every one is written to binary)
    } cases[] = {
        {-63113904000.0, true}, // 0001-01-01 00:00:00
        {-63113904000.0 - 0.5, false}, // half a second before: the second it lies in is of year 0
        {-63113904001.0, false},
        {252423993599.0, true}, // 9999-12-31 23:59:59
        {252423993599.75, true},
        {252423993600.0, false}, // 10000-01-01 00:00:00
        {-1e11, false}, // some 1 170 years before year 1: it read back as 1899-12-31
    };
    for (const Case &c : cases) {
        const Value date(kit::Date::fromTimeIntervalSinceReferenceDate(c.seconds));
        for (auto format : {kit::PropertyListFormat::Xml, kit::PropertyListFormat::Binary}) {
            const bool xml = format == kit::PropertyListFormat::Xml;
            QByteArray bytes;
            QString error;
            const bool written = kit::writePropertyList(Value::array({date}), format, &bytes, &error);
            // A refused date has nothing to read back, so the case ends once the message has been
            // checked.
            if (xml && !c.xml) {
                EXPECT_FALSE(written) << c.seconds;
                EXPECT_TRUE(error.contains(QLatin1String("years 1 to 9999"))) << error.toStdString();
                continue;
            }
            ASSERT_TRUE(written) << c.seconds << ": " << error.toStdString();
            Value back;
            ASSERT_TRUE(kit::readPropertyList(bytes, &back, &error)) << error.toStdString();
            // XML keeps whole seconds and rounds down, not toward zero: 252423993599.75 comes back
            // as 252423993599. For the same reason half a second before year 1 falls to
            // -63113904001 and is refused above. Binary must return the very double.
            EXPECT_EQ(back.toArray().at(0).toDate().timeIntervalSinceReferenceDate(),
                      xml ? std::floor(c.seconds) : c.seconds)
                << c.seconds;
        }
    }
}

TEST(PropertyList, DecimalsAndUnwritableValues)
{
    QByteArray bytes;
    QString error;
    ASSERT_TRUE(kit::writePropertyList(Value::array({kit::Decimal("12"), kit::Decimal("1.25")}),
                                       kit::PropertyListFormat::Xml, &bytes, &error));
    // A decimal without a fraction is written as an integer, any other as a real. The check for
    // 1.25 leaves out the closing tag and so allows further digits.
    EXPECT_TRUE(bytes.contains("<integer>12</integer>"));
    EXPECT_TRUE(bytes.contains("<real>1.25"));
    // Values that a property list has no form for: null, a set, a key that is not text, a number
    // that is not one, and dates too far off. Each must fail in both formats, with a message.
    struct Case
    {
        const char *what;
        Value value;
    } bad[] = {
        {"null", Value::array({Value()})},
        {"set", Value(kit::Set{1})},
        {"number key", Value::dictionary({{1, "one"}})},
        {"NaN", Value(kit::Decimal::notANumber())},
        {"date beyond the calendar", Value(kit::Date::fromTimeIntervalSinceReferenceDate(1e16))},
        {"infinite date",
         Value(kit::Date::fromTimeIntervalSinceReferenceDate(std::numeric_limits<double>::infinity()))},
        // Neither form holds U+0000; the text is refused, not cut at it.
        {"zero character in a string",
         Value::array({QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after")})},
        {"zero character in a key", Value::dictionary({{QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), 1}})},
    };
    for (const auto format : {kit::PropertyListFormat::Binary, kit::PropertyListFormat::Xml}) {
        for (const auto &c : bad) {
            // Clearing first matters: a message left by the case before would otherwise satisfy
            // the check that this failure reported one.
            error.clear();
            bytes = "untouched";
            EXPECT_FALSE(kit::writePropertyList(c.value, format, &bytes, &error)) << c.what;
            EXPECT_FALSE(error.isEmpty()) << c.what;
        }
    }
    error.clear();
    // Here the zero character comes last and the string is the root itself, so the search has to
    // reach the end of a text and also cover a value outside any container.
    EXPECT_FALSE(kit::writePropertyList(Value(QStringLiteral("a") + QChar(u'\0')), kit::PropertyListFormat::Xml, &bytes,
                                        &error));
    EXPECT_TRUE(error.contains(QLatin1String("U+0000"))) << error.toStdString();
    // A failed write leaves the old file alone.
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.plist");
    // The old contents must really be there, or the comparison at the end would hold between two
    // empty arrays.
    ASSERT_TRUE(kit::writePropertyListFile(Value::dictionary({{"a", 1}}), kit::PropertyListFormat::Xml, path));
    const QByteArray before = readAll(path);
    EXPECT_FALSE(kit::writePropertyListFile(Value(kit::Set{1}), kit::PropertyListFormat::Xml, path));
    EXPECT_EQ(readAll(path), before);
}

namespace {

// Builds a date from UTC calendar fields, so that expected values do not depend on the local time
// zone. Milliseconds are left at zero in the calls here, which keeps the dates equal in XML and
// binary.
kit::Date utc(int y, int mo, int d, int h, int mi, int sec, int ms = 0)
{
    return kit::Date::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, sec, ms), QTimeZone::utc()));
}

// What tests/data/plist/make_range_fixtures.py writes with Python's plistlib.
struct RangeCase
{
    const char *key;
    Value binary; // as the binary list holds it
    Value xml; // XML keeps whole seconds
};

// The expected values for the range fixtures, one pair for each key. The pairs differ only for
// beforeReference: -1.5 seconds is 23:59:58.5 on the last day of 2000, and without its fraction
// that is 23:59:58, or -2.
std::vector<RangeCase> rangeCases()
{
    // 2^64 - 1 does not fit a signed 64-bit integer, where the same bits mean -1. That is why
    // minusOne is in the list beside it: the two must stay apart.
    const Value unsignedMax(std::numeric_limits<std::uint64_t>::max());
    return {
        {"d1900", utc(1900, 1, 1, 0, 0, 0), utc(1900, 1, 1, 0, 0, 0)},
        {"d1970", utc(1970, 1, 1, 0, 0, 0), utc(1970, 1, 1, 0, 0, 0)},
        {"d2100", utc(2100, 6, 30, 12, 34, 56), utc(2100, 6, 30, 12, 34, 56)},
        {"d9999", utc(9999, 12, 31, 23, 59, 59), utc(9999, 12, 31, 23, 59, 59)},
        {"beforeReference", kit::Date::fromTimeIntervalSinceReferenceDate(-1.5),
         kit::Date::fromTimeIntervalSinceReferenceDate(-2)},
        {"unsignedMax", unsignedMax, unsignedMax},
        {"signedMax", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
        {"signedMin", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
        {"minusOne", -1, -1},
    };
}

} // namespace

TEST(PropertyList, DatesAndIntegersOverTheWholeRange)
{
    // Ties utc() to a number worked out by hand: 36890 days of 86400 seconds lie between 1900 and
    // 2001. The expected dates below rest on utc(), so an error there would otherwise go unseen.
    EXPECT_EQ(utc(1900, 1, 1, 0, 0, 0).timeIntervalSinceReferenceDate(), -3187296000.0);
    for (const char *name : {"plist/dates.xml.plist", "plist/dates.binary.plist"}) {
        const bool binary = QByteArray(name).contains("binary");
        Value v;
        QString error;
        ASSERT_TRUE(kit::readPropertyListFile(rvtest::dataPath(QLatin1String(name)), &v, &error))
            << name << error.toStdString();
        for (const RangeCase &c : rangeCases()) {
            const Value &expected = binary ? c.binary : c.xml;
            const Value got = v.value(c.key);
            EXPECT_EQ(got, expected) << name << " " << c.key << ": " << got.description().toStdString();
            // The kind is compared as well, so a date read as a number or an integer read as a
            // real does not pass as equal.
            EXPECT_EQ(got.kind(), expected.kind()) << name << " " << c.key;
            if (got.isDate()) {
                EXPECT_EQ(got.toDate().timeIntervalSinceReferenceDate(),
                          expected.toDate().timeIntervalSinceReferenceDate())
                    << name << " " << c.key;
            }
        }
        // The largest unsigned integer is kept as the number it is, never as -1.
        EXPECT_EQ(v.value("unsignedMax").toDecimal().toString(), QStringLiteral("18446744073709551615")) << name;
        EXPECT_EQ(v.value("minusOne").toInt64(), -1) << name;

        // Written again in both formats, each reads back as it was (XML at whole seconds).
        for (auto format : {kit::PropertyListFormat::Xml, kit::PropertyListFormat::Binary}) {
            QByteArray bytes;
            ASSERT_TRUE(kit::writePropertyList(v, format, &bytes, &error)) << error.toStdString();
            Value back;
            ASSERT_TRUE(kit::readPropertyList(bytes, &back, &error)) << error.toStdString();
            for (const RangeCase &c : rangeCases()) {
                // A fraction survives only from binary to binary. With beforeReference, a binary
                // source written as binary stays at -1.5, written as XML it becomes -2, and an XML
                // source holds -2 from the start, so even its binary copy has -2.
                const Value &expected = format == kit::PropertyListFormat::Xml ? c.xml : (binary ? c.binary : c.xml);
                EXPECT_EQ(back.value(c.key), expected) << name << " written again, " << c.key;
            }
        }
    }
}

TEST(PropertyList, WrittenRangeAgreesWithPython)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // Nothing in this test can be checked without Python, so it skips at once instead of after its
    // loop.
    if (python.isEmpty())
        GTEST_SKIP() << "python3 not found";
    const Value v = Value::dictionary({
        {"d1900", utc(1900, 1, 1, 0, 0, 0)},
        {"d2100", utc(2100, 6, 30, 12, 34, 56)},
        {"d9999", utc(9999, 12, 31, 23, 59, 59)},
        {"before", kit::Date::fromTimeIntervalSinceReferenceDate(-1.5)},
        {"unsignedMax", Value(std::numeric_limits<std::uint64_t>::max())},
        {"minusOne", -1},
    });
    // The second argument tells the script which form it reads, since the date at -1.5 seconds
    // keeps its half second (500000 microseconds) in binary only. The dates carry no zone and are
    // meant as UTC, which is how plistlib returns them here.
    const char *check = R"(
import datetime, plistlib, sys
with open(sys.argv[1], "rb") as f:
    got = plistlib.load(f)
binary = sys.argv[2] == "binary"
before = datetime.datetime(2000, 12, 31, 23, 59, 58, 500000) if binary else datetime.datetime(2000, 12, 31, 23, 59, 58)
expected = {"d1900": datetime.datetime(1900, 1, 1), "d2100": datetime.datetime(2100, 6, 30, 12, 34, 56),
            "d9999": datetime.datetime(9999, 12, 31, 23, 59, 59), "before": before,
            "unsignedMax": 2**64 - 1, "minusOne": -1}
if got != expected:
    print(got)
    sys.exit(1)
)";
    QTemporaryDir dir;
    for (auto format : {kit::PropertyListFormat::Xml, kit::PropertyListFormat::Binary}) {
        const bool binary = format == kit::PropertyListFormat::Binary;
        const QString path = dir.filePath(binary ? "range.binary.plist" : "range.xml.plist");
        QString error;
        ASSERT_TRUE(kit::writePropertyListFile(v, format, path, &error)) << error.toStdString();
        QProcess p;
        p.start(python,
                {QStringLiteral("-c"), QString::fromLatin1(check), path, QLatin1String(binary ? "binary" : "xml")});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString() << p.readAllStandardError().toStdString();
    }
}

TEST(PropertyList, RefusesDatesBeyondTheCalendar)
{
    // Binary lists with a date of 1e16 seconds, 1e300, the largest double, NaN and an infinity.
    auto binaryDate = [](double seconds) {
        // The length is given so that the array is exactly the 8-byte header and one marker byte.
        // The date's 8 bytes then end at 9 + 8 = 17, the position of the one-byte offset table,
        // which the last byte of the trailer states.
        QByteArray list("bplist00\x33", 9);
        std::uint64_t bits = 0;
        // Copies the double's bits into an integer; the shifts below then write the highest byte
        // first, whatever the byte order of the machine.
        std::memcpy(&bits, &seconds, sizeof bits);
        for (int k = 0; k < 8; ++k)
            list.append(static_cast<char>((bits >> (56 - 8 * k)) & 0xff));
        // The offset table has a single entry: the date object starts at byte 8, right after the
        // header.
        list.append('\x08');
        QByteArray trailer(32, '\0');
        trailer[6] = 1;
        trailer[7] = 1;
        trailer[15] = 1;
        trailer[31] = 17;
        return list + trailer;
    };
    Value v;
    QString error;
    // An ordinary date goes first. It proves that the builder makes a list the reader accepts, so
    // the failures that follow come from the seconds and not from a malformed list.
    ASSERT_TRUE(kit::readPropertyList(binaryDate(-1.5), &v, &error)) << error.toStdString();
    EXPECT_EQ(v, Value(kit::Date::fromTimeIntervalSinceReferenceDate(-1.5)));
    for (double seconds : {1e16, -1e16, 1e300, std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // Starts from a value that is not null, so the null check below shows that the failed read
        // cleared it.
        v = 5;
        error.clear();
        EXPECT_FALSE(kit::readPropertyList(binaryDate(seconds), &v, &error)) << seconds;
        EXPECT_TRUE(v.isNull());
        EXPECT_TRUE(error.contains(QLatin1String("out of range"))) << error.toStdString();
    }
}

TEST(PropertyList, SharedFilesFromOtherProjects)
{
    const QString root = rvtest::sharedDataPath(QStringLiteral("plist"));
    if (!QFile::exists(root))
        GTEST_SKIP() << "shared test data not present at " << root.toStdString();
    // The error is optional; the calls that pass one do it to show or to check the message.
    auto read = [&](const char *name, Value *v, QString *error = nullptr) {
        return kit::readPropertyListFile(root + QLatin1Char('/') + QLatin1String(name), v, error);
    };
    Value expected;
    ASSERT_TRUE(read("libplist__offxml.plist", &expected));
    EXPECT_EQ(expected, Value::dictionary({{"A", "B"}}));
    // Binary files that differ in layout but must yield the same dictionary as the XML file read
    // first.
    for (const char *name :
         {"libplist__off3bytes.bplist", "libplist__off4bytes.bplist", "libplist__off8bytes.bplist",
          "libplist__dictref1byte.bplist", "libplist__dictref2bytes.bplist", "libplist__dictref6bytes.bplist"}) {
        Value v;
        ASSERT_TRUE(read(name, &v)) << name;
        EXPECT_EQ(v, expected) << name;
    }
    Value order, orderXml;
    ASSERT_TRUE(read("libplist__order.bplist", &order));
    ASSERT_TRUE(read("libplist__order.plist", &orderXml));
    // The keys are compared as sequences, so this checks their order and not just that both files
    // have the same ones.
    EXPECT_EQ(order.toDictionary().keys(), orderXml.toDictionary().keys());

    // Integers at both ends of the signed and unsigned ranges, in XML and binary.
    Value signedUnsigned, signedUnsignedBinary;
    ASSERT_TRUE(read("libplist__signedunsigned.plist", &signedUnsigned));
    ASSERT_TRUE(read("libplist__signedunsigned.bplist", &signedUnsignedBinary));
    EXPECT_EQ(signedUnsigned, signedUnsignedBinary);
    // Asserted rather than expected, because the indexes 0 to 4 below must exist.
    ASSERT_EQ(signedUnsigned.count(), 5u);
    EXPECT_EQ(signedUnsigned.toArray()[0], Value(-1));
    // Numbers above the signed range are compared by their decimal text: 18446744073709551615 is
    // 2^64 - 1, and 9223372036854775808 further down is 2^63, one more than the largest signed
    // value.
    EXPECT_EQ(signedUnsigned.toArray()[1].toDecimal().toString(), QStringLiteral("18446744073709551615"));
    EXPECT_EQ(signedUnsigned.toArray()[2], Value(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(signedUnsigned.toArray()[3], Value(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(signedUnsigned.toArray()[4].toDecimal().toString(), QStringLiteral("9223372036854775808"));
    Value unsignedMax;
    ASSERT_TRUE(read("libplist__unsigned.bplist", &unsignedMax));
    EXPECT_EQ(unsignedMax, Value(std::numeric_limits<std::uint64_t>::max()));

    Value shakespeare;
    ASSERT_TRUE(read("rust-plist__binary.plist", &shakespeare));
    EXPECT_EQ(shakespeare.count(), 13u);
    EXPECT_EQ(shakespeare.value("Author"), Value("William Shakespeare"));
    EXPECT_EQ(shakespeare.value("Height"), Value(1.6));
    EXPECT_EQ(shakespeare.value("Death"), Value(1564));
    EXPECT_EQ(shakespeare.value("SmallestNumber"), Value(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(shakespeare.value("Birthdate").toDate().description(), "1981-05-16 11:32:06 +0000");
    EXPECT_EQ(shakespeare.value("Data").toData().size(), 15);

    Value utf16;
    ASSERT_TRUE(read("rust-plist__utf16_bplist.plist", &utf16));
    // Either way of finding the star is enough, since the description may show it differently from
    // the text itself.
    EXPECT_TRUE(utf16.description().contains(QString::fromUtf8("\xe2\x98\x85")) ||
                utf16.toDictionary().values().front().toString().contains(QChar(0x2605)));

    Value big;
    ASSERT_TRUE(read("rust-plist__binary_three_byte_integer_offset_table.plist", &big));
    EXPECT_EQ(big.value("data").count(), 2199u);

    Value large;
    // This file only has to be readable; its contents are not compared.
    ASSERT_TRUE(read("libplist__4.plist", &large));
    Value animalsXml, animalsText;
    ASSERT_TRUE(read("rust-plist__xml-animals.plist", &animalsXml));
    QString error;
    ASSERT_TRUE(read("rust-plist__ascii-animals.plist", &animalsText, &error)) << error.toStdString();
    EXPECT_EQ(animalsText, animalsXml);
    Value gnustep;
    // Expected, not asserted: a failure is recorded with its message, and the refusals below still
    // run.
    EXPECT_TRUE(read("rust-plist__ascii-sample.plist", &gnustep, &error)) << error.toStdString();

    // Inputs that must be refused, cleanly.
    for (const char *name : {"libplist__amp.plist", "libplist__invalid_tag.plist", "libplist__malformed_dict.bplist",
                             "libplist__recursion.bplist", "rust-plist__xml_error.plist"}) {
        Value v = 5;
        error.clear();
        EXPECT_FALSE(read(name, &v, &error)) << name;
        EXPECT_TRUE(v.isNull()) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
}

TEST(PropertyList, RefusesZeroCharactersInBinaryStrings)
{
    // The library would stop the program on these; they are refused with an error instead.
    for (const char *name : {"plist/zero-in-key.bplist", "plist/zero-in-string.bplist"}) {
        Value v;
        QString error;
        EXPECT_FALSE(kit::readPropertyListFile(rvtest::dataPath(QLatin1String(name)), &v, &error)) << name;
        // The message has to name the cause, so a refusal for some other reason, such as a file
        // that cannot be opened, does not pass.
        EXPECT_TRUE(error.contains(QLatin1String("zero character"))) << error.toStdString();
    }
}

TEST(PropertyList, OldStyleText)
{
    Value v;
    QString error;
    // One text covers most of the syntax: both comment styles, quoted and bare words, data with a
    // space between its digits, a comma after the last member, and escapes. In esc, \U2605 takes
    // four hex digits, \101 is octal for 65, the letter A, and the last is a quotation mark.
    ASSERT_TRUE(kit::readPropertyList(
        "// a comment\n{ name = \"Two words\"; /* note */ list = (a, \"b\\n\", <0aff 10>,); empty = {}; "
        "nested = { k = v; }; esc = \"\\U2605\\101\\\"\"; }",
        &v, &error))
        << error.toStdString();
    EXPECT_EQ(v.value("name"), Value("Two words"));
    // Three members are expected: the comma before the closing parenthesis adds no empty fourth
    // one.
    EXPECT_EQ(v.value("list"), Value::array({"a", "b\n", QByteArray("\x0a\xff\x10", 3)}));
    EXPECT_EQ(v.value("nested"), Value::dictionary({{"k", "v"}}));
    EXPECT_EQ(v.value("esc").toString(), QString(QChar(0x2605)) + QStringLiteral("A\""));
    struct Bad
    {
        const char *text;
        const char *message;
    } bad[] = {
        {"{ a = b }", "line 1: expected ';' after the value of \"a\""},
        {"{ a = \"b; }", "line 1: a quoted string is not closed"},
        {"(a, b", "line 1: an array is not closed"},
        {"{ a = <0g>; }", "line 1: unexpected character 'g' in data"},
        {"{\n a = <0>; }", "line 2: data has an odd number of digits"},
        {"( a ) b", "line 1: unexpected text after the property list"},
    };
    for (const auto &b : bad) {
        EXPECT_FALSE(kit::readPropertyList(b.text, &v, &error)) << b.text;
        EXPECT_EQ(error.toStdString(), b.message);
    }
    // Deep nesting is refused, not followed into a stack overflow.
    QByteArray deep(100000, '(');
    EXPECT_FALSE(kit::readPropertyList(deep, &v, &error));
    EXPECT_TRUE(error.contains(QLatin1String("nested too deeply")));
    QByteArray deepXml = "<?xml version=\"1.0\"?><plist>";
    for (int i = 0; i < 600; ++i)
        deepXml += "<array>";
    // Only the refusal is checked here, because the arrays are also left unclosed. The depth
    // message for XML is checked in the test on deep nesting further down.
    EXPECT_FALSE(kit::readPropertyList(deepXml, &v, &error));
}

namespace {

// A binary list of `levels` arrays, each holding the next (the last one empty); `cycle` makes the
// last one hold the first instead.
QByteArray nestedBinaryList(std::uint32_t levels, bool cycle = false)
{
    // Works out as follows for two levels: the first array starts at 8 and takes 5 bytes (marker
    // and 4-byte reference), the empty one sits at 13, and the offset table begins at 14.
    QByteArray list("bplist00");
    std::vector<std::uint32_t> offsets;
    // Numbers in the binary form have their highest byte first, so the bytes are taken from the
    // top down to k = 0.
    auto appendBE = [&list](std::uint64_t value, int width) {
        for (int k = width - 1; k >= 0; --k)
            list.append(static_cast<char>((value >> (8 * k)) & 0xff));
    };
    for (std::uint32_t i = 0; i < levels; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(list.size()));
        const bool last = i + 1 == levels;
        if (last && !cycle) {
            list.append(static_cast<char>(0xA0));
        } else {
            // An array of one member: the marker, then the index of the member's object. That is
            // the next array, or index 0 for the last one of a cycle, which leads back to the top.
            list.append(static_cast<char>(0xA1));
            appendBE(last ? 0 : i + 1, 4);
        }
    }
    // The position must be taken before the table is appended, as the trailer has to point to the
    // table's first byte.
    const auto table = static_cast<std::uint64_t>(list.size());
    for (std::uint32_t offset : offsets)
        appendBE(offset, 4);
    // The trailer must come to 32 bytes: 6 of padding, 2 for the sizes, and three numbers of 8.
    // Four-byte offsets serve for every depth used here; with a million levels the last object
    // starts at byte 5000003, too far for two.
    list.append(QByteArray(6, '\0'));
    list.append(char(4)); // offset size
    list.append(char(4)); // reference size
    appendBE(levels, 8);
    appendBE(0, 8); // the top object
    appendBE(table, 8);
    return list;
}

// Puts levels copies of open before the leaf and as many of close after it. An opening may be more
// than one tag: a dictionary needs its key as well, so that the next level becomes that key's
// value.
QByteArray nestedXmlList(int levels, const char *open, const char *close, const QByteArray &leaf = "<true/>")
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < levels; ++i)
        xml += open;
    xml += leaf;
    for (int i = 0; i < levels; ++i)
        xml += close;
    return xml + "</plist>\n";
}

} // namespace

// Nesting beyond what is read is refused from the bytes, before the library builds (and, recursively,
// frees) a tree of it: a million levels end with an error, not with a stack overflow. Lists at the limit
// read as before, and what only looks like markup (comments, CDATA, attribute values) is not counted.
TEST(PropertyList, DeepNestingIsRefusedBeforeTheLibrarySeesIt)
{
    // Taken from the library, so that the cases just at the limit and one beyond it move along
    // when it changes.
    const int limit = kit::kMaxPropertyListDepth;
    // The binary lists at the limit have one array more than the XML ones. Their innermost array
    // is empty and stands where XML has its leaf, so in both forms the same number of arrays
    // surrounds it. The cycle has only ten objects, but following its references has no end, so
    // the count of objects alone would not reveal it.
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool reads;
    } cases[] = {
        {"XML arrays at the limit", nestedXmlList(limit, "<array>", "</array>"), true},
        {"XML arrays one beyond", nestedXmlList(limit + 1, "<array>", "</array>"), false},
        {"XML arrays 175000 deep", nestedXmlList(175000, "<array>", "</array>"), false},
        {"XML dictionaries a million deep, unclosed",
         "<?xml version=\"1.0\"?><plist>" + QByteArray("<dict><key>k</key>").repeated(1000000), false},
        {"XML with markup in comments, CDATA and attributes",
         nestedXmlList(3, "<array>", "</array>",
                       "<!-- " + QByteArray("<array>").repeated(5000) + " --><string><![CDATA[" +
                           QByteArray("<dict>").repeated(5000) + "]]></string>"),
         true},
        {"XML with a document type",
         "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist><array><integer>1</integer></array></plist>",
         true},
        {"binary arrays at the limit", nestedBinaryList(limit + 1), true},
        {"binary arrays one beyond", nestedBinaryList(limit + 2), false},
        {"binary arrays a million deep", nestedBinaryList(1000000), false},
        {"binary arrays in a cycle", nestedBinaryList(10, true), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Value v;
        QString error;
        EXPECT_EQ(kit::readPropertyList(c.bytes, &v, &error), c.reads) << error.toStdString();
        // The exact text matters for the unclosed dictionaries: they must be refused for their
        // depth, not for the closing tags they lack.
        if (!c.reads)
            EXPECT_EQ(error, QStringLiteral("The property list is nested too deeply."));
        else
            EXPECT_TRUE(v.isArray());
    }

    // A file, as a plug-in's Info.plist comes in, the same.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Info.plist"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(nestedXmlList(175000, "<dict><key>a</key>", "</dict>"));
    // Closed before the read, so that what is still buffered gets to the disk.
    file.close();
    Value v;
    QString error;
    EXPECT_FALSE(kit::readPropertyListFile(path, &v, &error));
    // Only the end is compared, which leaves room for text that the file reader puts in front of
    // the message.
    EXPECT_TRUE(error.endsWith(QLatin1String("The property list is nested too deeply."))) << error.toStdString();
}

// Encodes one text in five ways and expects the same four entries from each, then tries the syntax
// borders: a value that is not text, a lost semicolon, outer braces, empty input and bytes that
// are not UTF-8.
TEST(StringsTable, ReadsPairsInEveryEncoding)
{
    const QString text =
        QStringLiteral("/* c */\n\"Hello\" = \"Hallo\";\n\"Quote \\\"x\\\"\" = \"\\U00e9\";\nBare = word;\n"
                       "\"Alone\";\n// end\n");
    const QByteArray utf8 = text.toUtf8();
    // Two of the arrays start with a byte order mark and utf16plain has none, so its byte order
    // must be recognised from the contents.
    QByteArray utf16le("\xFF\xFE", 2), utf16be("\xFE\xFF", 2), utf16plain;
    for (QChar c : text) {
        // Low byte first is little-endian, high byte first is big-endian; the plain form repeats
        // the little-endian order.
        utf16le.append(static_cast<char>(c.unicode() & 0xff)).append(static_cast<char>(c.unicode() >> 8));
        utf16be.append(static_cast<char>(c.unicode() >> 8)).append(static_cast<char>(c.unicode() & 0xff));
        utf16plain.append(static_cast<char>(c.unicode() & 0xff)).append(static_cast<char>(c.unicode() >> 8));
    }
    for (const QByteArray &bytes : {utf8, QByteArray("\xEF\xBB\xBF") + utf8, utf16le, utf16be, utf16plain}) {
        kit::Dictionary d;
        QString error;
        ASSERT_TRUE(kit::readStringsTable(bytes, &d, &error)) << error.toStdString();
        EXPECT_EQ(d.size(), 4u);
        EXPECT_EQ(d.value("Hello"), Value("Hallo"));
        EXPECT_EQ(d.value("Quote \"x\""), Value(QString(QChar(0xe9))));
        EXPECT_EQ(d.value("Bare"), Value("word"));
        // An entry without an equals sign stands for itself: the key is its own value.
        EXPECT_EQ(d.value("Alone"), Value("Alone"));
        EXPECT_EQ(d.keys().front(), Value("Hello"));
    }
    kit::Dictionary d;
    QString error;
    // A strings table maps text to text, so an array is refused as a value although old-style
    // property lists allow it.
    EXPECT_FALSE(kit::readStringsTable("\"a\" = (b);", &d, &error));
    EXPECT_FALSE(kit::readStringsTable("\"a\" = \"b\"", &d, &error));
    EXPECT_EQ(error, QStringLiteral("line 1: expected ';' after the value of \"a\""));
    // The pairs may also stand within braces, as in an old-style dictionary.
    EXPECT_TRUE(kit::readStringsTable("{ \"a\" = \"b\"; }", &d, &error));
    EXPECT_EQ(d.value("a"), Value("b"));
    // Empty input is a table without entries and not an error. The dictionary still held a from
    // the read before, so this also shows that old entries are removed.
    EXPECT_TRUE(kit::readStringsTable("", &d, &error));
    EXPECT_TRUE(d.isEmpty());
    EXPECT_FALSE(kit::readStringsTable("\"a\" = \"\xff\";", &d, &error)); // not UTF-8
    EXPECT_TRUE(error.contains(QLatin1String("UTF-8")));

    const QString shared = rvtest::sharedDataPath(QStringLiteral("plist/libplist__test.strings"));
    // An addition only; without the shared file the test still counts as passed, since the checks
    // above do not need it.
    if (QFile::exists(shared)) {
        ASSERT_TRUE(kit::readStringsTableFile(shared, &d, &error)) << error.toStdString();
        EXPECT_FALSE(d.isEmpty());
    }
}

TEST(BoundedRead, ReadsSmallDevicesWholeAndRefusesWhatExceedsTheLimit)
{
    // 200 * 1024 is 204800 bytes, and the limit given below is first exactly that and then one
    // byte less.
    QByteArray source(200 * 1024, 'x');
    QBuffer buffer(&source);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QByteArray bytes;
    // Starts as true, so finding it false shows that the read has set it.
    bool tooLarge = true;
    // The limit is inclusive: a device holding exactly as many bytes as allowed is read whole.
    EXPECT_TRUE(kit::readAtMost(buffer, source.size(), &bytes, &tooLarge));
    EXPECT_FALSE(tooLarge);
    EXPECT_EQ(bytes, source);

    // The first read has used up the buffer; without going back the second would find nothing left
    // and could not exceed its limit.
    buffer.seek(0);
    EXPECT_FALSE(kit::readAtMost(buffer, source.size() - 1, &bytes, &tooLarge));
    EXPECT_TRUE(tooLarge);
    // The array still held the whole source from the first read, so being empty shows that a
    // refused read leaves neither old nor partial data behind.
    EXPECT_TRUE(bytes.isEmpty());
}
