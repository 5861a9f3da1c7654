// The CSV import without its window: reading and splitting files, settings, guesses, row conversion,
// instrument matching and duplicate keys.

#include "import/csv/RVCSVGuesses.h"
#include "import/csv/RVCSVImportFile.h"
#include "import/csv/RVCSVImportSettings.h"
#include "import/csv/RVCSVInstrumentMatcher.h"
#include "import/csv/RVCSVRowConverter.h"
#include "import/RVTransactionImporter.h"

#include "../model/ModelFixture.h"

#include "TestEnvironment.h"

#include "foundation/CSVScanner.h"
#include "foundation/RVErrorCodes.h"

#include "model/ISINFromCUSIP.h"
#include "model/ManagedObjectContextExtensions.h"

#include "kit/DateFormatter.h"
#include "kit/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTemporaryDir>

#include <memory>
#include <thread>

#include <gtest/gtest.h>

using kit::Decimal;
using kit::Dictionary;
using kit::Value;
using modeltest::dec;

namespace {

// Turns one entry of a record's dictionary into the text the cases compare. A null value becomes
// "-", so a key the record leaves unset still shows in the result: a BUY row with a method column
// is expected as "accountingMethod=-". The key is read as Latin-1, so only plain keys can be asked
// for.
QString field(const Dictionary &record, const char *key)
{
    const Value &value = record.value(Value(QString::fromLatin1(key)));
    if (value.isNull())
        return QStringLiteral("-");
    // Decimals are taken before the general description so that the expected texts can use the
    // number's own short form: a price read from "12.50" is compared as "12.5", and one read from
    // "$1,012.00" as "1012".
    if (value.isDecimal())
        return value.toDecimal().toString();
    return value.description();
}

// "key=value ..." of the listed keys.
QString describe(const Dictionary &record, const QStringList &keys)
{
    QStringList parts;
    // The parts follow the order of the keys asked for, not an order of the record, so an expected
    // text must list its pairs in the same order as its key list. The Latin-1 bytes made for each
    // key are a temporary that lives until the end of this statement, long enough for the call
    // that reads them.
    for (const QString &key : keys)
        parts << key + u'=' + field(record, key.toLatin1().constData());
    return parts.join(u' ');
}

// Records are compared through their dictionary form, so the keys used in the cases are those of
// description(). A new dictionary is made for each call; the text returned owns its characters and
// does not depend on it.
QString field(const RVImportRecord &record, const char *key) { return field(record.description(), key); }
// Makes the dictionary once for the whole key list, where calling the record form of field() for
// each key would make it again each time.
QString describe(const RVImportRecord &record, const QStringList &keys) { return describe(record.description(), keys); }

// Builds rows by hand, without splitting any text, so a field may hold separators or quotes as
// they stand. Inner lists may differ in length: a short one makes a short row, which is how the
// cases write a row that ends before the columns it does not need. The texts are read as UTF-8, so
// currency signs and accented letters can be written directly.
RVCSVRows rowsOf(std::initializer_list<std::initializer_list<const char *>> rows)
{
    RVCSVRows result;
    for (const auto &row : rows) {
        QStringList fields;
        for (const char *text : row)
            fields << QString::fromUtf8(text);
        result.push_back(fields);
    }
    return result;
}

// Returns only after the file object has gone out of scope, which flushes and closes it, so the
// reader called with the path sees all the bytes. Opening for writing truncates: a second call
// with the same name replaces the file. No text mode is used, so CRLF and NUL bytes reach the disk
// unchanged. A file that cannot be opened is an EXPECT failure because ASSERT cannot be used in a
// function that returns a value.
QString writeFile(const QTemporaryDir &dir, const char *name, const QByteArray &bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

} // namespace

// Checks which separator is chosen, and that a text giving fewer than three columns under each of
// them is refused with a null separator, no columns and no rows. The number three is what tells a
// table from ordinary text with a comma in it.
TEST(CSVImportFile, SplitsAtTheFirstSeparatorGivingThreeColumns)
{
    // The three values for separator, columns and rows are those of the whole table. For a refused
    // text they are the null character, 0 and 0, so each case also checks that a refusal leaves no
    // partial result behind.
    struct Case
    {
        const char *name;
        const char *text;
        QChar separator;
        int columns;
        std::size_t rows;
        RVCSVTableProblem problem;
    };
    // In "a;b,c;d" and "1,5;2;3" a comma would cut each line into two fields, as "a;b" and "c;d",
    // while a semicolon gives three, so the semicolon is taken and the commas stay inside the
    // fields. In the case with blank lines, six lines hold only three with content: lines of
    // nothing, of blanks or of a bare CRLF make no row, and the CR of a CRLF must not end up in
    // the last field.
    const Case cases[] = {
        {"commas, four fields", "a,b,c,d\n1,2,3,4\n", QLatin1Char(','), 4, 2, RVCSVTableProblem::None},
        {"semicolons win over commas inside fields", "a;b,c;d\n1,5;2;3\n", QLatin1Char(';'), 3, 2,
         RVCSVTableProblem::None},
        {"tabs first", "a\tb\tc\n1\t2\t3", QLatin1Char('\t'), 3, 2, RVCSVTableProblem::None},
        {"blank lines make no rows", "a,b,c\n\n   \n1,2,3\r\n\r\n4,5,6\n", QLatin1Char(','), 3, 3,
         RVCSVTableProblem::None},
        {"one column", "a\nb\nc\n", QChar(), 0, 0, RVCSVTableProblem::TooFewColumns},
        {"two columns", "a,b\n1,2\n", QChar(), 0, 0, RVCSVTableProblem::TooFewColumns},
        {"empty", "", QChar(), 0, 0, RVCSVTableProblem::Empty},
        {"only blanks", " \n\t\n", QChar(), 0, 0, RVCSVTableProblem::Empty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RVCSVTable table = RVCSVSplitText(QString::fromUtf8(c.text));
        EXPECT_EQ(table.separator, c.separator);
        EXPECT_EQ(table.columnCount, c.columns);
        EXPECT_EQ(table.rows.size(), c.rows);
        EXPECT_EQ(table.problem, c.problem);
        // Both sides are truth values, so this checks two things at once: a table without a
        // problem has no message to show, and each of the problems met in these cases has one.
        EXPECT_EQ(RVCSVTableProblemDescription(table.problem).isEmpty(), c.problem == RVCSVTableProblem::None);
    }

    // The text would split into two good rows of three columns; the single NUL at its end is the
    // only reason for the refusal. It is appended separately so that it is plainly part of the
    // string's length.
    QString binary = QStringLiteral("a,b,c\n1,2,3\n");
    binary.append(QChar(0));
    EXPECT_EQ(RVCSVSplitText(binary).problem, RVCSVTableProblem::Binary);

    // A line of 70 fields stays a row but does not count for the columns.
    QStringList wide;
    for (int i = 0; i < 70; ++i)
        wide << QString::number(i);
    const RVCSVTable table = RVCSVSplitText(QStringLiteral("a,b,c,d\n") + wide.join(u',') + u'\n');
    // The column count is not an upper bound for the length of a row: here it is 4 while the
    // second row holds 70 fields. Code that walks a row or fills columns from it has to look at
    // both numbers.
    EXPECT_EQ(table.columnCount, 4);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[1].size(), 70);
}

// Splitting a whole text gives each line's fields as the byte scanner reads the line's UTF-8 form,
// empty fields as null strings, over the real files of other programs and some made-up lines.
TEST(CSVImportFile, SplitRowsAreTheFieldsOfEachLine)
{
    // The first text puts the awkward forms side by side: a separator inside quotes, an empty
    // field beside an empty quoted one, a backslash followed by n, a quote in the middle of an
    // unquoted field, an escaped quote, an empty line and leading blanks. The second keeps the two
    // halves of a surrogate pair apart by a separator and a quote, so neither half is a character
    // of its own when the line is turned into UTF-8.
    QStringList texts = {
        QStringLiteral("a,\"b,c\",,\"\"\n\"x\\ny\",q\"u\"ote,\"\\\"\",\n\n  ,lead,blank\r\n"),
        QStringLiteral("d;e;f\n") + QChar(0xd83d) + QStringLiteral(";\"") + QChar(0xdcb6) + QStringLiteral("\";g\n"),
    };
    // A folder that does not exist gives an empty listing and adds nothing, so the two made-up
    // texts above are compared even without the shared data. The listing is sorted by name, which
    // keeps the order of the comparisons the same on every machine.
    for (const char *folder : {"csv-broker", "csv-spectrum/csvs"}) {
        const QDir dir(rvtest::sharedDataPath(QString::fromLatin1(folder)));
        for (const QString &name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
            QString text;
            RVError error;
            ASSERT_TRUE(RVCSVReadFileText(dir.filePath(name), &text, &error)) << name.toStdString();
            texts.append(text);
        }
    }
    // The brokers' exports and the corner cases of the shared collection, where it is there.
    if (rvtest::sharedDataAvailable()) {
        // Two of the texts are the made-up ones, so more than 20 means that at least 19 files were
        // read. Without this a wrong folder name would leave the test passing while it compared
        // next to nothing.
        ASSERT_GT(texts.size(), 20);
    }
    for (const QString &text : std::as_const(texts)) {
        const RVCSVTable table = RVCSVSplitText(text);
        if (table.problem != RVCSVTableProblem::None)
            continue;
        const QStringList lines = csvLinesWithSeparator(text, table.separator);
        // Stops here when the counts differ, because the loop below uses one index for the lines
        // and for the table's rows and would run past the shorter of the two.
        ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(lines.size()));
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const QByteArray utf8 = lines.at(n).toUtf8();
            // The expected fields come from the scanner that works on bytes, given one line at a
            // time, while the table was split from UTF-16 text in one go. The separator is cut
            // down to one byte for it, which loses nothing for tabs, semicolons and commas.
            const QStringList expected = csvFieldsWithSeparator(QByteArrayView(utf8), table.separator.toLatin1());
            const QStringList &row = table.rows[static_cast<std::size_t>(n)];
            ASSERT_EQ(row, expected) << utf8.toStdString();
            // Comparing two strings with == treats a null string and an empty one as equal, so the
            // comparison of the rows above cannot see a difference between them. The null state is
            // therefore compared field by field.
            for (qsizetype i = 0; i < row.size(); ++i)
                ASSERT_EQ(row.at(i).isNull(), expected.at(i).isNull()) << utf8.toStdString() << " field " << i;
        }
    }
}

// Equal fields share one string, and every field still reads what its line says: quoted or not,
// longer than a shared text may be, and past the number of texts remembered for sharing.
TEST(CSVImportFile, EqualFieldsShareOneStringAndEveryFieldKeepsItsText)
{
    // 71 characters, of which the last takes two bytes in UTF-8. The text is thus beyond the
    // length that is shared, and its length in bytes differs from its length in characters, so a
    // mix-up of the two would cut or extend the field.
    const QString longText = QString(70, QLatin1Char('x')) + QStringLiteral("\u00e9");
    // Each row carries its own number, so the file holds 70,000 different short texts. That is
    // what takes it past the number of texts remembered for sharing; with fewer rows, the fields
    // stored after that point would go unchecked.
    constexpr int kRows = 70000;
    QString text = QStringLiteral("Date,Type,Number,Notes\n");
    // The type and the note are quoted and the date and the number are not, so both forms of field
    // run through the sharing. The note goes in last and contains no percent sign, so the second
    // replacement cannot touch anything but its own place.
    for (int n = 0; n < kRows; ++n)
        text += QStringLiteral("2020-01-02,\"BUY\",%1,\"%2\"\n").arg(n).arg(longText);
    const RVCSVTable table = RVCSVSplitText(text);
    ASSERT_EQ(table.columnCount, 4);
    ASSERT_EQ(table.rows.size(), std::size_t(kRows) + 1);
    for (int n = 0; n < kRows; ++n) {
        const QStringList &row = table.rows[std::size_t(n) + 1];
        ASSERT_EQ(row.size(), 4) << n;
        ASSERT_EQ(row[0], QStringLiteral("2020-01-02")) << n;
        ASSERT_EQ(row[1], QStringLiteral("BUY")) << n;
        ASSERT_EQ(row[2], QString::number(n)) << n;
        ASSERT_EQ(row[3], longText) << n;
    }
    // The date and the type are kept once: each row holds its number, its long note (too long to be
    // shared) and where its four fields are.
    const qint64 perRow = 2 * (longText.size() + 6) + 4 * 8 + 8;
    EXPECT_LT(table.rows.bytes(), kRows * perRow + 4096);
}

// The bounds only stop damage: a file of short fields that are all different (refused as too large
// for its size before) and the import's usual columns split whole; only rows beyond the memory bound or
// a line beyond the line bound are refused, with a message that says the limit and that the file can be
// split.
TEST(CSVImportFile, OnlyRowsOrLinesBeyondTheBoundsOnDamageAreRefused)
{
    QString distinct;
    // Each field is the number n * 8 + k in base 36, which rises by one from field to field, so no
    // two fields are equal and sharing saves nothing. The length is looked at only between rows,
    // so the text ends with a complete row and a line feed, and the number of line feeds is the
    // number of rows.
    for (qint64 n = 0; distinct.size() < 6 * 1024 * 1024; ++n) {
        for (int k = 0; k < 8; ++k) {
            distinct += QString::number(n * 8 + k, 36);
            distinct += k == 7 ? u'\n' : u',';
        }
    }
    const RVCSVTable whole = RVCSVSplitText(distinct);
    EXPECT_EQ(whole.problem, RVCSVTableProblem::None);
    EXPECT_EQ(whole.columnCount, 8);
    EXPECT_EQ(whole.rows.size(), static_cast<std::size_t>(distinct.count(u'\n')));

    QString usual = QStringLiteral("Date,Type,Symbol,Quantity,Price,Commission,Amount,Notes\n");
    // The opposite of the text above: the same few days, symbols and amounts come back again and
    // again, as in an ordinary export. The day is written without a leading zero, from 1 to 28.
    // With the header the table must have 150,001 rows.
    for (int n = 0; n < 150000; ++n)
        usual += QStringLiteral("2024-01-%1,BUY,T%2,100,25.63,7.95,-2570.95,bought\n").arg(n % 28 + 1).arg(n % 50);
    const RVCSVTable table = RVCSVSplitText(usual);
    EXPECT_EQ(table.problem, RVCSVTableProblem::None);
    EXPECT_EQ(table.rows.size(), 150001u);

    RVCSVReadLimits small;
    small.maximumRowsBytes = 1024 * 1024;
    // The same text that was split whole under the usual limits is refused under a memory bound of
    // 1 MiB, so the bound is the only thing that changed. A refused table holds no rows at all,
    // not the ones that still fitted.
    const RVCSVTable refused = RVCSVSplitText(distinct, small);
    EXPECT_EQ(refused.problem, RVCSVTableProblem::TooLarge);
    EXPECT_TRUE(refused.rows.empty());
    // Back to the usual limits first, so that the small memory bound of the previous step cannot
    // be what refuses the next text. The line "1,2,3456789012345678901234" has 26 characters, 6
    // beyond the bound of 20; the one accepted afterwards has 4 + 16 = 20, which shows that the
    // bound itself is still allowed.
    small = RVCSVReadLimits();
    small.maximumLineLength = 20;
    const RVCSVTable longLine = RVCSVSplitText(QStringLiteral("a,b,c\n1,2,3456789012345678901234\n"), small);
    EXPECT_EQ(longLine.problem, RVCSVTableProblem::LineTooLong);
    EXPECT_TRUE(longLine.rows.empty());
    // A line of exactly the bound is no damage.
    EXPECT_EQ(RVCSVSplitText(QStringLiteral("a,b,c\n1,2,3456789012345678\n"), small).problem, RVCSVTableProblem::None);

    // The message is made from the kind of problem alone, so it names these figures whatever
    // limits the call was given. Whoever changes the usual limits has to change the texts with
    // them, and this loop is what notices when only one of the two was changed.
    for (const auto &[problem, limit] : {std::pair(RVCSVTableProblem::TooLarge, QStringLiteral("1.5 GB")),
                                         std::pair(RVCSVTableProblem::LineTooLong, QStringLiteral("16 million"))}) {
        const QString message = RVCSVTableProblemDescription(problem);
        EXPECT_TRUE(message.contains(limit)) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("split"))) << message.toStdString();
    }
}

namespace {

// Whether two tables are the same: problem, separator, columns and every field, null or not.
::testing::AssertionResult sameTable(const RVCSVTable &streamed, const RVCSVTable &whole)
{
    // The checks run from the coarse to the fine and stop at the first difference, so the message
    // names the cause and not its effects: a different separator would otherwise be reported as
    // thousands of different fields.
    if (streamed.problem != whole.problem)
        return ::testing::AssertionFailure()
            << "problem " << int(streamed.problem) << " instead of " << int(whole.problem);
    if (streamed.separator != whole.separator || streamed.columnCount != whole.columnCount)
        return ::testing::AssertionFailure() << "separator or columns differ";
    // Has to come before the loop, which uses the row numbers of one table to read the other.
    if (streamed.rows.size() != whole.rows.size())
        return ::testing::AssertionFailure() << streamed.rows.size() << " rows instead of " << whole.rows.size();
    for (std::size_t n = 0; n < whole.rows.size(); ++n) {
        // Binding to const references works whether the index operator gives a stored list or
        // makes a new one: in the second case the reference keeps the new list alive for the rest
        // of this pass.
        const QStringList &a = streamed.rows[n], &b = whole.rows[n];
        if (a != b)
            return ::testing::AssertionFailure()
                << "row " << n << ": " << a.join(u'|').toStdString() << " instead of " << b.join(u'|').toStdString();
        // Reached only when the two lists are equal, so they have the same length and the index is
        // valid for both. Equality does not tell a null string from an empty one, which is why
        // each field is looked at once more.
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a.at(i).isNull() != b.at(i).isNull())
                return ::testing::AssertionFailure() << "row " << n << " field " << i << " null differs";
    }
    return ::testing::AssertionSuccess();
}

// The table of the file as the panel read it before: the whole text, then split.
RVCSVTable wholeTable(const QString &path, const RVCSVReadLimits &limits = {})
{
    // A file that cannot be read is recorded as a failure and the empty text is split all the
    // same, so the caller still gets a table to compare. The limits go to the splitting only; the
    // reading of the text takes none.
    QString text;
    RVError error;
    EXPECT_TRUE(RVCSVReadFileText(path, &text, &error)) << path.toStdString();
    return RVCSVSplitText(text, limits);
}

} // namespace

// Copies of the rows share what they hold until one adds a row: the other stays as it was.
TEST(CSVImportFile, CopiesOfTheRowsStayAsTheyWere)
{
    // The rows have three fields and two, so the copy must keep the length of each row as well as
    // its texts. The third field of the first row is a null string on purpose: it is read back as
    // null through the copy after the other object has grown.
    RVCSVRows rows{{QStringLiteral("2024-01-02"), QStringLiteral("BUY"), QString()},
                   {QStringLiteral("2024-01-02"), QStringLiteral("SELL")}};
    const RVCSVRows copy = rows;
    // Adding a row is the moment at which shared storage has to be separated. If it were not, the
    // copy would grow to three rows too, or read texts that have moved.
    rows.push_back({QStringLiteral("2024-01-03"), QStringLiteral("BUY")});
    ASSERT_EQ(copy.size(), 2u);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(copy[0], (QStringList{QStringLiteral("2024-01-02"), QStringLiteral("BUY"), QString()}));
    EXPECT_TRUE(copy.field(0, 2).isNull());
    EXPECT_TRUE(copy.field(1, 5).isNull()); // beyond the row's last field
    EXPECT_EQ(rows[2], (QStringList{QStringLiteral("2024-01-03"), QStringLiteral("BUY")}));
    // Equal texts are kept once: their keys say so.
    EXPECT_EQ(rows.fieldKey(0, 0), rows.fieldKey(1, 0));
    // The first and the third row hold "BUY", and the third was added after the copy was taken, so
    // a text is recognised as known even when the storage was separated in between. Keys can be
    // compared only within one table: they stand for a stored text, and 0 stands for a null field.
    EXPECT_EQ(rows.fieldKey(0, 1), rows.fieldKey(2, 1));
    EXPECT_NE(rows.fieldKey(0, 1), rows.fieldKey(1, 1));
    EXPECT_EQ(rows.fieldKey(0, 2), 0u);
}

// The compact rows hold the fields the scanners give each line (an empty field a null string), as the
// rows did when each was a list of strings: on the brokers' exports and corner cases of the shared
// collection and on the fuzz corpora.
TEST(CSVImportFile, CompactRowsHoldTheFieldsTheScannersGive)
{
    QStringList paths;
    // Without the shared data only the corpora below are compared. No name filter is set, so files
    // that are no tables at all take part as well and have to be dealt with by the check of the
    // separator further down.
    if (rvtest::sharedDataAvailable())
        for (const char *folder : {"csv-broker", "csv-spectrum/csvs"}) {
            const QDir dir(rvtest::sharedDataPath(QString::fromLatin1(folder)));
            for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
                paths << dir.filePath(name);
        }
    for (const char *corpus : {"fuzz/csv_import", "fuzz/csv_reader", "fuzz/csv_matching"}) {
        const QDir dir(rvtest::dataPath(QString::fromLatin1(corpus)));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            paths << dir.filePath(name);
    }
    int tables = 0;
    for (const QString &path : std::as_const(paths)) {
        SCOPED_TRACE(path.toStdString());
        QString text;
        // Called without an error object, which the reader has to accept, as the name of the file
        // is in the trace already.
        ASSERT_TRUE(RVCSVReadFileText(path, &text, nullptr));
        const RVCSVTable table = RVCSVSplitText(text);
        // A text refused before a separator was chosen gives the scanners nothing to split at.
        // Such files are left out of the count too, so the minimum at the end speaks of tables
        // that were really compared.
        if (table.separator.isNull())
            continue;
        ++tables;
        // The scanner hands out views into the text and no copies, so the text has to stay alive
        // and unchanged for as long as lines and fields are read. Lines are fetched one by one,
        // each is cut into fields, and the result is held against the compact row with the same
        // number.
        CSVLineScanner lines(text, table.separator);
        CSVFieldScanner fields(table.separator);
        QStringView line;
        std::size_t row = 0;
        while (lines.next(&line)) {
            // Ends the test when the scanner finds more lines than the table has rows, before the
            // row is read. The opposite case, rows without a line, is caught after the loop, where
            // the two counts must be equal.
            ASSERT_LT(row, table.rows.size());
            const std::vector<QStringView> &expected = fields.scan(line);
            const QStringList got = table.rows[row];
            ASSERT_EQ(got.size(), static_cast<qsizetype>(expected.size())) << row;
            ASSERT_EQ(table.rows.fieldCount(row), got.size());
            for (std::size_t k = 0; k < expected.size(); ++k) {
                const qsizetype column = static_cast<qsizetype>(k);
                ASSERT_EQ(got[column], expected[k].toString()) << row << ":" << k;
                // An empty field must be null whatever way it was written: the view of a field
                // between two separators and that of a pair of quotes are both empty, and both are
                // expected as a null string.
                ASSERT_EQ(got[column].isNull(), expected[k].isEmpty()) << row << ":" << k;
                // The same field is read in two ways, through the list made for the whole row and
                // directly by row and column. The conversion uses either, so the two must never
                // differ.
                ASSERT_EQ(table.rows.field(row, column), got[column]);
            }
            ++row;
        }
        EXPECT_EQ(row, table.rows.size());
    }
    // More than ten tables must have been compared, a number the corpora have to reach on their
    // own when the shared data is not there. It keeps the test from passing when all the paths are
    // wrong.
    EXPECT_GT(tables, 10);
}

// Reading a file in chunks gives the table that reading its whole text gives: on the brokers' exports
// and corner cases of the shared collection, the fuzz corpora, and files made to put every boundary of
// a chunk somewhere awkward (a character of several bytes, a CRLF, byte-order marks, UTF-8 that fails
// late, a NUL at the end, a line beyond the bound), at chunk sizes that cut lines everywhere.
TEST(CSVImportFile, ReadingInChunksGivesTheTableOfTheWholeText)
{
    QStringList paths;
    if (rvtest::sharedDataAvailable()) {
        for (const char *folder : {"csv-broker", "csv-spectrum/csvs"}) {
            const QDir dir(rvtest::sharedDataPath(QString::fromLatin1(folder)));
            for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
                paths << dir.filePath(name);
        }
        // The made-up files and the corpora come later, so this counts the shared files alone:
        // when the collection is said to be there, more than 30 files have to be found in it.
        EXPECT_GT(paths.size(), 30);
    }
    for (const char *corpus : {"fuzz/csv_import", "fuzz/csv_reader", "fuzz/csv_matching"}) {
        const QDir dir(rvtest::dataPath(QString::fromLatin1(corpus)));
        const QStringList names = dir.entryList(QDir::Files, QDir::Name);
        EXPECT_FALSE(names.isEmpty()) << corpus;
        for (const QString &name : names)
            paths << dir.filePath(name);
    }
    QTemporaryDir dir;
    // The rows alternate between LF and CRLF and carry a character of two bytes and one of four. A
    // row takes 28 to 31 bytes, so chunks of 16 or 17 bytes cut each of them at least once, and as
    // the lengths do not divide evenly the cuts wander through the letters, the characters of
    // several bytes and the CRLF pairs.
    QByteArray rows = "Date;Type;Name\n";
    for (int n = 0; n < 300; ++n)
        rows += "2024-01-02;BUY;Caf\xC3\xA9 \xF0\x9F\x92\xB6 " + QByteArray::number(n) + (n % 2 ? "\r\n" : "\n");
    // Two forms of bad UTF-8 matter most. A Latin-1 letter in the last row shows only after 300
    // rows have been read as UTF-8, yet the whole file must come out as Latin-1; a lone first byte
    // at the very end is incomplete and not merely cut by a chunk. Texts with a NUL are given with
    // their length, since a plain literal would end at it. The UTF-16 bytes are copied in the
    // machine's order, which agrees with the FF FE mark on a little-endian machine.
    const std::pair<const char *, QByteArray> made[] = {
        {"several-byte characters and CRLF.csv", rows},
        {"two byte-order marks.csv", "\xEF\xBB\xBF\xEF\xBB\xBF" + rows},
        {"one byte-order mark.csv", "\xEF\xBB\xBF" + rows},
        {"UTF-16.csv",
         QByteArray("\xFF\xFE", 2) +
             QByteArray(reinterpret_cast<const char *>(QString::fromUtf8(rows).utf16()),
                        QString::fromUtf8(rows).size() * 2)},
        {"Latin-1 at the end.csv", rows + "2024-01-03;SELL;V\xE4rde\n"},
        {"Latin-1 letters side by side.csv",
         QByteArray("a;b;c\n").repeated(3) + QByteArray("1;M\xE4\xE4n;\xF6\xF6\n").repeated(40)},
        {"a truncated character at the end.csv", rows + "\xC3"},
        {"NUL at the end.csv", rows + QByteArray("x\0", 2)},
        {"leading tabs and blanks.csv", "\t\ta\tb\tc\n \t1\t2\t3\n\n\t\n" + rows},
        {"only blanks.csv", " \r\n\t \n"},
        {"empty.csv", ""},
        {"long line.csv", rows + QByteArray(400, 'x') + "\n" + rows},
    };
    for (const auto &[name, bytes] : made)
        paths << writeFile(dir, name, bytes);

    RVCSVReadLimits small;
    // The ordinary rows have far fewer than 300 characters and the long line has 400, so that line
    // alone breaks the bound. It stands between good rows, which checks that the rows read before
    // it are dropped as well.
    small.maximumLineLength = 300;
    for (const QString &path : std::as_const(paths)) {
        // 16 and 17 differ by one so that the cuts fall at even and odd places, 1000 cuts only now
        // and then, and 1 MiB takes the made-up files in a single piece. The result must not
        // depend on the number.
        for (const qsizetype chunk : {qsizetype(16), qsizetype(17), qsizetype(1000), qsizetype(1) << 20}) {
            SCOPED_TRACE(path.toStdString() + " in chunks of " + std::to_string(chunk));
            RVCSVReadOptions options;
            options.chunkSize = chunk;
            const bool isLongLine = path.endsWith(QStringLiteral("long line.csv"));
            if (isLongLine)
                options.limits = small;
            double last = 0;
            // Progress may stand still but never go back, and it never passes 1. The callback
            // keeps the last value in a local variable by reference, so the options must not be
            // used after this pass of the loop.
            options.progress = [&last](double done) {
                EXPECT_GE(done, last);
                EXPECT_LE(done, 1.0);
                last = done;
            };
            RVCSVTable streamed;
            RVError error;
            ASSERT_TRUE(RVCSVReadTable(path, &streamed, &error, options)) << error.localizedDescription().toStdString();
            // Both ways get the same limits, since a different line bound would give a different
            // problem. The file is read again for each chunk size, which costs little and keeps
            // one reading from helping the other.
            EXPECT_TRUE(sameTable(streamed, wholeTable(path, options.limits)));
            if (isLongLine) {
                EXPECT_EQ(streamed.problem, RVCSVTableProblem::LineTooLong);
            }
        }
    }
}

// A broker's long history, refused before as having too many fields for its size, is read whole in
// chunks, and its last row converts like its first.
TEST(CSVImportFile, AWholeBrokerHistoryIsRead)
{
    QTemporaryDir dir;
    constexpr int kRows = 400000;
    QByteArray bytes = "Date,Type,Symbol,Quantity,Price,Commission,Amount,Notes\n";
    bytes.reserve(kRows * 64);
    // The days are written without a leading zero, which is why the date format set below ends in
    // a single d. Each row has its own note, "order 0" to "order 399999", so the last row can be
    // told from all the others and a file that was cut short or shifted by one row is noticed.
    for (int n = 0; n < kRows; ++n)
        bytes += "2024-01-" + QByteArray::number(n % 28 + 1) + ",BUY,T" + QByteArray::number(n % 300) + "," +
            QByteArray::number(n % 997 + 1) + ",25." + QByteArray::number(n % 100) + ",7.95,-" + QByteArray::number(n) +
            ".5,order " + QByteArray::number(n) + "\n";
    const QString path = writeFile(dir, "history.csv", bytes);
    RVCSVTable table;
    RVError error;
    ASSERT_TRUE(RVCSVReadTable(path, &table, &error)) << error.localizedDescription().toStdString();
    ASSERT_EQ(table.problem, RVCSVTableProblem::None);
    ASSERT_EQ(table.rows.size(), std::size_t(kRows) + 1);
    EXPECT_EQ(table.rows.back().at(7), QStringLiteral("order %1").arg(kRows - 1));

    // The symbol and the amount columns are left unassigned. The conversion is therefore called
    // without an instrument identifier, and the cash amount of each buy has to come from quantity,
    // price and commission.
    RVCSVSettings settings;
    settings.dateFormat = QStringLiteral("yyyy-MM-d");
    settings.numberFormatLocale = QStringLiteral("en_US");
    settings.transactionTypesMapping = RVCSVDefaultTransactionTypesMapping();
    for (const auto &[tag, column] : std::initializer_list<std::pair<int, int>>{{RVCSVField::Date, 0},
                                                                                {RVCSVField::Type, 1},
                                                                                {RVCSVField::Quantity, 3},
                                                                                {RVCSVField::Price, 4},
                                                                                {RVCSVField::Commission, 5}})
        settings.assignFieldToColumn(tag, column);
    const RVCSVRowConverter converter(settings);
    // Row 0 is the header and cannot convert, so the first row of data is number 1. The last one
    // is taken with it because its fields are stored at the far end of the table, where a position
    // too small for so many characters would show first.
    for (const std::size_t row : {std::size_t(1), table.rows.size() - 1}) {
        const RVCSVRowConverter::Outcome outcome = converter.convertRow(table.rows[row], nullptr);
        ASSERT_TRUE(outcome.record) << outcome.error.localizedDescription().toStdString();
    }
}

// A cancelled reading stops with its own error and gives no rows; a file the reading cannot open says
// so as the whole-text reading does.
TEST(CSVImportFile, ACancelledReadingGivesNoRows)
{
    QTemporaryDir dir;
    QByteArray bytes = "a,b,c\n";
    for (int n = 0; n < 2000; ++n)
        bytes += "1,2," + QByteArray::number(n) + "\n";
    const QString path = writeFile(dir, "rows.csv", bytes);
    // Atomic because the flag may be set by one thread while another reads the file. The reader is
    // given its address only, so the flag has to live until the reading has returned.
    std::atomic<bool> cancelled = false;
    RVCSVReadOptions options;
    // The file has 16,896 bytes, which makes 264 chunks of 64. The flag is raised by the first
    // report beyond a quarter, so many chunks are still to come and the reading must notice it
    // between them. With the usual chunk size the file could be read before the flag is looked at.
    options.chunkSize = 64;
    options.cancelled = &cancelled;
    options.progress = [&cancelled](double done) {
        if (done > 0.25)
            cancelled = true;
    };
    RVCSVTable table;
    RVError error;
    EXPECT_FALSE(RVCSVReadTable(path, &table, &error, options));
    // Cancelling has a code of its own, so that a caller can tell it from a file that could not be
    // read and need not show a message for it. The table must be as empty as if nothing had been
    // read, though rows were found before the flag was raised.
    EXPECT_EQ(error.code(), RVCSVCancelledReadError);
    EXPECT_TRUE(table.rows.empty());
    EXPECT_EQ(table.columnCount, 0);

    RVError missing;
    // Uses the table of the cancelled reading again and the default options, which carry no flag.
    // The result is the code for an unreadable file, with a reason that can be shown.
    EXPECT_FALSE(RVCSVReadTable(dir.filePath(QStringLiteral("missing.csv")), &table, &missing));
    EXPECT_EQ(missing.code(), RVFileReadError);
    EXPECT_FALSE(missing.localizedFailureReason().isEmpty());
}

// The same word is given with a byte-order mark, as plain UTF-8 and as Latin-1. The order of the
// attempts matters: a mark decides at once, UTF-8 is tried next because a Latin-1 letter such as
// E4 followed by a plain r is not valid in it, and Latin-1 comes last because it accepts any byte.
// The UTF-16 bytes hold zeros, so their length is given.
TEST(CSVImportFile, DecodesByByteOrderMarkElseUtf8ElseLatin1AndRefusesWhatIsNoFile)
{
    EXPECT_EQ(RVCSVDecodeText(QByteArray("\xEF\xBB\xBFV\xC3\xA4rde")), QStringLiteral("V\u00E4rde"));
    EXPECT_EQ(RVCSVDecodeText(QByteArray("V\xC3\xA4rde")), QStringLiteral("V\u00E4rde"));
    EXPECT_EQ(RVCSVDecodeText(QByteArray("V\xE4rde")), QStringLiteral("V\u00E4rde"));
    EXPECT_EQ(RVCSVDecodeText(QByteArray("\xFF\xFEV\x00\xE4\x00", 6)), QStringLiteral("V\u00E4"));

    QTemporaryDir dir;
    QString text;
    RVError error;
    EXPECT_TRUE(RVCSVReadFileText(writeFile(dir, "ok.csv", "a;b;c\n"), &text, &error));
    EXPECT_EQ(text, QStringLiteral("a;b;c\n"));

    // A path that does not exist and the path of a folder fail alike, each with a reason. The
    // folder needs its own case, as it exists and a mere check for existence would let it through.
    for (const QString &path : {dir.filePath(QStringLiteral("missing.csv")), dir.path()}) {
        RVError failure;
        EXPECT_FALSE(RVCSVReadFileText(path, &text, &failure)) << path.toStdString();
        EXPECT_FALSE(failure.localizedFailureReason().isEmpty());
    }

    // A sparse file beyond the limit is refused before anything is read.
    const QString huge = writeFile(dir, "huge.csv", "a,b,c\n");
    // Resizing sets the length without writing the content, so the test needs no gigabyte of data.
    // One byte beyond the limit is enough to be refused, and both readers must give the same
    // reason: the user should not see a different text depending on which of them was used.
    QFile(huge).resize(RVCSVMaximumFileSize + 1);
    RVError tooLarge;
    EXPECT_FALSE(RVCSVReadFileText(huge, &text, &tooLarge));
    EXPECT_TRUE(tooLarge.localizedFailureReason().contains(QStringLiteral("1 GB")));
    EXPECT_TRUE(tooLarge.localizedFailureReason().contains(QStringLiteral("split")));
    RVCSVTable table;
    RVError streamedTooLarge;
    EXPECT_FALSE(RVCSVReadTable(huge, &table, &streamedTooLarge));
    EXPECT_EQ(streamedTooLarge.localizedFailureReason(), tooLarge.localizedFailureReason());
}

TEST(CSVImportSettings, DictionaryRoundTripAndDamagedEntriesSkipped)
{
    RVCSVSettings settings;
    settings.dateFormat = QStringLiteral("yyyy-MM-dd");
    settings.numberFormatLocale = QStringLiteral("sv_SE");
    settings.assignFieldToColumn(RVCSVField::Date, 0);
    settings.assignFieldToColumn(RVCSVField::Type, 2);
    settings.assignFieldToColumn(RVCSVField::Amount, 6);
    settings.transactionTypesMapping = Dictionary{{Value("UTTAG"), Value(8)}};
    // The second argument is the number of columns of the file the settings are read for. Columns
    // 0, 2 and 6 lie below 13 and so survive; with a smaller file those beyond its last column
    // would be dropped.
    const RVCSVSettings back = RVCSVSettings::fromDictionary(settings.dictionary(), 13);
    EXPECT_EQ(back, settings);

    // Assigning a column to a second field takes it from the first.
    settings.assignFieldToColumn(RVCSVField::Notes, 2);
    // A column belongs to one field at most. After column 2 went to the notes, the type has none
    // and answers -1, the value for an unassigned field, and not the old number.
    EXPECT_EQ(settings.columnForField(RVCSVField::Type), -1);
    EXPECT_EQ(settings.columnForField(RVCSVField::Notes), 2);

    // Starts from the settings as they were read back, before the notes took the type's column,
    // and replaces only the two entries below. The date format and the locale stay intact, so what
    // is lost is due to the damaged entries.
    Dictionary damaged = back.dictionary();
    // Keys are the fields' tags written as text, values the columns. Of the seven entries only the
    // first is usable, tag 3 to column 1, which is the date. The rest fail for one reason each: a
    // tag out of range, a value that is no number, a column beyond 13, a negative one, a fraction,
    // and a key that is no number. One bad entry must not cost the others.
    damaged.insert(Value(RVCSVFieldsToColumnsKey),
                   Value(Dictionary{{Value("3"), Value(1)},
                                    {Value("99"), Value(2)}, // no such tag
                                    {Value("9"), Value("x")}, // no column number
                                    {Value("7"), Value(40)}, // beyond the file's columns
                                    {Value("8"), Value(-1)},
                                    {Value("12"), Value(2.5)},
                                    {Value("four"), Value(3)}}));
    damaged.insert(Value(RVCSVTransactionTypesMappingKey), Value("not a dictionary"));
    const RVCSVSettings read = RVCSVSettings::fromDictionary(damaged, 13);
    EXPECT_EQ(read.assignedFieldCount(), 1);
    EXPECT_EQ(read.columnForField(RVCSVField::Date), 1);
    // A mapping of the wrong kind counts as no mapping at all, which is not the same as an empty
    // one: the converter can still tell that nothing was set.
    EXPECT_FALSE(read.transactionTypesMapping);

    // Saving the same settings twice keeps one entry.
    kit::Array saved = RVCSVSettingsByAdding({}, settings.dictionary());
    saved = RVCSVSettingsByAdding(saved, settings.dictionary());
    // Equal settings are found by their content, not by identity, as the dictionary is made anew
    // for each call. The settings added next differ in one assignment, the type's column having
    // gone to the notes, so they make a second entry.
    EXPECT_EQ(saved.size(), 1u);
    saved = RVCSVSettingsByAdding(saved, back.dictionary());
    EXPECT_EQ(saved.size(), 2u);
}

namespace {

// Column layout of the conversion cases.
enum Column {
    // The values count up from 0 and serve directly as column numbers, so the order must match the
    // order of the fields in the rows written out in the cases below. A new column belongs just
    // before ColumnCount; put in the middle, it would shift the meaning of each row that follows
    // this layout.
    CType,
    CDate,
    CInstrument,
    CQuantity,
    CPrice,
    CAmount,
    CCommission,
    CRate,
    CPer100,
    CMethod,
    CCategory,
    CNumerator,
    CDenominator,
    CNotes,
    ColumnCount
};

// Gives the settings a fixed date format and English locales, so the result does not depend on the
// machine. No mapping of transaction types is set: cases that use these settings as they are rely
// on the converter knowing words such as BUY and DEPOSIT by itself, and those that need a mapping
// add it afterwards.
RVCSVSettings conversionSettings(std::initializer_list<std::pair<int, int>> fields)
{
    RVCSVSettings settings;
    settings.dateFormat = QStringLiteral("yyyy-MM-dd");
    settings.dateFormatLocale = QStringLiteral("en_US");
    settings.numberFormatLocale = QStringLiteral("en_US");
    for (const auto &[tag, column] : fields)
        settings.assignFieldToColumn(tag, column);
    return settings;
}

} // namespace

TEST(CSVRowConversion, PriceAmountCommissionAndSignsPerType)
{
    // Dates without a zone are read in the local one. Fixing it makes the cases give the same
    // moments wherever the tests run, and the guard puts the old zone back at the end of the test.
    rvtest::ScopedTimeZone zone("Europe/Zurich");
    using F = std::pair<int, int>;
    // Each pair joins a field to its place in the column layout above. A case then lists only the
    // fields it wants assigned, so the same row layout can be read with or without a price, an
    // amount or a commission column.
    const F type{RVCSVField::Type, CType}, date{RVCSVField::Date, CDate}, quantity{RVCSVField::Quantity, CQuantity},
        price{RVCSVField::Price, CPrice}, amount{RVCSVField::Amount, CAmount},
        commission{RVCSVField::Commission, CCommission}, per100{RVCSVField::ExchangeRatePer100, CPer100},
        method{RVCSVField::AccountingMethod, CMethod}, numerator{RVCSVField::Numerator, CNumerator},
        denominator{RVCSVField::Denominator, CDenominator}, notes{RVCSVField::Notes, CNotes};
    const QStringList trade{QStringLiteral("type"), QStringLiteral("quantity"), QStringLiteral("price"),
                            QStringLiteral("amount"), QStringLiteral("commission")};
    // A case either converts or is refused, and the key list tells which: with keys, the expected
    // text is the record's values in that order; with none, it is the message of the refusal.
    struct Case
    {
        const char *name;
        std::vector<F> fields;
        // type, date, instrument, quantity, price, amount, commission, rate, per100, method, category, num, den, notes
        std::vector<const char *> row;
        QStringList keys;
        const char *expected; // the record's keys, or the message
    };
    // The amount is signed from the account's side. A buy of 10 at 12.50 with 5 commission costs
    // 125 + 5, so -130; the sale brings 125 - 5 = 120. Backwards, (130 - 5) / 10 and (120 + 5) /
    // 10 both give 12.50. With price and amount known, the commission is what is left: 125 - 120 =
    // 5 for the buy, 120 - 115 = 5 for the sale. A rate of 150 per 100 is 1.5, so 10 * 2 becomes
    // -30.
    const std::vector<Case> cases = {
        {"buy with price and commission",
         {type, date, quantity, price, commission},
         {"BUY", "2008-03-15", "", "10", "12.50", "", "5"},
         trade,
         "type=0 quantity=10 price=12.5 amount=-130 commission=5"},
        {"sell with price and commission",
         {type, date, quantity, price, commission},
         {"SELL", "2008-03-15", "", "10", "12.50", "", "5"},
         trade,
         "type=1 quantity=10 price=12.5 amount=120 commission=5"},
        {"buy from amount and commission",
         {type, date, quantity, amount, commission},
         {"BUY", "2008-03-15", "", "10", "", "130", "5"},
         trade,
         "type=0 quantity=10 price=12.5 amount=-130 commission=5"},
        {"sell from amount and commission: the amount is net",
         {type, date, quantity, amount, commission},
         {"SELL", "2008-03-15", "", "10", "", "120", "5"},
         trade,
         "type=1 quantity=10 price=12.5 amount=120 commission=5"},
        {"buy: commission derived from the amount stays in it",
         {type, date, quantity, price, amount},
         {"Buy", "2008-03-15", "", "10", "12", "125"},
         trade,
         "type=0 quantity=10 price=12 amount=-125 commission=5"},
        {"sell: commission derived from the amount stays in it",
         {type, date, quantity, price, amount},
         {"sell", "2008-03-15", "", "10", "12", "115"},
         trade,
         "type=1 quantity=10 price=12 amount=115 commission=5"},
        {"per-100 rate",
         {type, date, quantity, price, per100},
         {"BUY", "2008-03-15", "", "10", "2", "", "", "", "150"},
         {QStringLiteral("exchangeRate"), QStringLiteral("amount")},
         "exchangeRate=1.5 amount=-30"},
        {"signs and parentheses dropped",
         {type, date, quantity, price},
         {"BUY", "2008-03-15", "", "-10", "(12)"},
         {QStringLiteral("quantity"), QStringLiteral("price")},
         "quantity=10 price=12"},
        {"quantity in parentheses",
         {type, date, quantity, price},
         {"BUY", "2008-03-15", "", "(10)", "$1,012.00"},
         {QStringLiteral("quantity"), QStringLiteral("price")},
         "quantity=10 price=1012"},
        {"empty commission is zero",
         {type, date, quantity, price, commission},
         {"BUY", "2008-03-15", "", "10", "1", "", ""},
         {QStringLiteral("commission")},
         "commission=0"},
        {"letters as commission",
         {type, date, quantity, price, commission},
         {"BUY", "2008-03-15", "", "10", "1", "", "n/a"},
         {},
         "Could not parse the commission string: n/a"},
        {"type found by its first word",
         {type, date, quantity, price},
         {"  buy shares ", "2008-03-15", "", "1", "1"},
         {QStringLiteral("type")},
         "type=0"},
        {"reinvestment takes the raw type text as category",
         {type, date, quantity, price},
         {"Reinvestment", "2008-03-15", "", "2", "10"},
         {QStringLiteral("type"), QStringLiteral("incomeCategory"), QStringLiteral("amount")},
         "type=14 incomeCategory=Reinvestment amount=0"},
        {"transfer-in moves no cash",
         {type, date, quantity, price},
         {"TRANSFER-IN", "2008-03-15", "", "2", "10"},
         {QStringLiteral("amount")},
         "amount=0"},
        {"withdrawal",
         {type, date, amount},
         {"WITHDRAWAL", "2008-03-15", "", "", "", "100"},
         {QStringLiteral("type"), QStringLiteral("amount")},
         "type=8 amount=-100"},
        {"deposit from the price column",
         {type, date, price},
         {"DEPOSIT", "2008-03-15", "", "", "100"},
         {QStringLiteral("type"), QStringLiteral("amount")},
         "type=7 amount=100"},
        {"expense",
         {type, date, amount},
         {"EXPENSE", "2008-03-15", "", "", "", "100"},
         {QStringLiteral("amount")},
         "amount=-100"},
        {"income keeps its sign and takes the type text as category",
         {type, date, amount},
         {"Income", "2008-03-15", "", "", "", "-7.5"},
         {QStringLiteral("amount"), QStringLiteral("incomeCategory")},
         "amount=7.5 incomeCategory=Income"},
        {"sell method read trimmed and upper-cased",
         {type, date, quantity, price, method},
         {"SELL", "2008-03-15", "", "1", "1", "", "", "", "", " lifo "},
         {QStringLiteral("accountingMethod")},
         "accountingMethod=1"},
        {"buy has no method",
         {type, date, quantity, price, method},
         {"BUY", "2008-03-15", "", "1", "1", "", "", "", "", "LIFO"},
         {QStringLiteral("accountingMethod")},
         "accountingMethod=-"},
        {"split",
         {type, date, numerator, denominator},
         {"SPLIT", "2008-03-15", "", "", "", "", "", "", "", "", "", "2", "1"},
         {QStringLiteral("numerator"), QStringLiteral("denominator"), QStringLiteral("amount")},
         "numerator=2 denominator=1 amount=0"},
        {"notes",
         {type, date, amount, notes},
         {"DEPOSIT", "2008-03-15", "", "", "", "1", "", "", "", "", "", "", "", "a \"note\""},
         {QStringLiteral("notes")},
         "notes=a \"note\""},
        // Failures, in the order of the checks.
        {"no type column", {date}, {"BUY", "2008-03-15"}, {}, "No type column assigned."},
        {"no date column", {type}, {"BUY", "2008-03-15"}, {}, "No date column assigned."},
        {"short row", {type, date}, {}, {}, "Type column not present on this row."},
        {"unknown type", {type, date}, {"foo bar", "2008-03-15"}, {}, "Transaction type 'FOO BAR' not recognized."},
        {"bad date", {type, date}, {"BUY", "15.03.2008"}, {}, "Could not parse the date string: 15.03.2008"},
        {"short row for the date", {type, date}, {"BUY"}, {}, "Could not parse the date string: "},
        {"no quantity column", {type, date, price}, {"BUY", "2008-03-15"}, {}, "No quantity column assigned."},
        {"row short of the quantity",
         {type, date, quantity},
         {"BUY", "2008-03-15"},
         {},
         "Quantity column not present on this row."},
        {"bad quantity",
         {type, date, quantity},
         {"BUY", "2008-03-15", "", "ten"},
         {},
         "Could not parse the quantity string: ten"},
        {"zero quantity",
         {type, date, quantity, price},
         {"BUY", "2008-03-15", "", "0", "1"},
         {},
         "Quantity cannot be zero."},
        {"neither price nor amount",
         {type, date, quantity},
         {"BUY", "2008-03-15", "", "1"},
         {},
         "Price cannot be determined. Either assign a \"price\" column or an \"amount\" column."},
        {"bad price",
         {type, date, quantity, price},
         {"BUY", "2008-03-15", "", "1", "x"},
         {},
         "Could not parse the price string: x"},
        {"bad amount",
         {type, date, quantity, amount},
         {"BUY", "2008-03-15", "", "1", "", "-"},
         {},
         "Could not parse the amount string: -"},
        {"cash without amount column", {type, date}, {"DEPOSIT", "2008-03-15"}, {}, "No amount column specified."},
        {"cash row short of the amount",
         {type, date, amount},
         {"DEPOSIT", "2008-03-15"},
         {},
         "Amount column not present on this row."},
        {"split without numerator column",
         {type, date, denominator},
         {"SPLIT", "2008-03-15"},
         {},
         "No numerator column assigned."},
        {"split with a bad denominator",
         {type, date, numerator, denominator},
         {"SPLIT", "2008-03-15", "", "", "", "", "", "", "", "", "", "2", "x"},
         {},
         "Could not parse the denominator string: 'x'"},
    };
    // The refusals are listed in the order in which the converter checks, and a row reports only
    // the first thing wrong with it. "split without numerator column", for example, also has an
    // empty denominator, but the numerator is asked for first. Moving a check in the converter
    // changes which message a user sees for such rows.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVCSVSettings settings;
        settings.dateFormat = QStringLiteral("yyyy-MM-dd");
        settings.dateFormatLocale = QStringLiteral("en_US");
        settings.numberFormatLocale = QStringLiteral("en_US");
        for (const auto &[tag, column] : c.fields)
            settings.assignFieldToColumn(tag, column);
        // The row has only as many fields as the case writes down, so columns after the last one
        // are not there at all. That is different from an empty field: a commission of "" counts
        // as zero, while a buy that ends before its quantity is refused.
        QStringList row;
        for (const char *text : c.row)
            row << QString::fromUtf8(text);
        // No identifier is passed and no case assigns the instrument column, so the trades convert
        // without an instrument. The cases about instruments come further down with a library to
        // look in.
        const RVCSVRowConverter::Outcome outcome = RVCSVRowConverter(settings).convertRow(row, nullptr);
        if (c.keys.isEmpty()) {
            EXPECT_FALSE(outcome.record);
            // The message is compared to the letter because it quotes the row's own text. An
            // unknown type is quoted in the upper case in which it was looked up, 'FOO BAR' for
            // "foo bar", while a bad date or number is quoted as it was written.
            EXPECT_EQ(outcome.error.localizedDescription().toStdString(), c.expected);
            // Every refusal of a row is data that cannot be used.
            EXPECT_EQ(outcome.error.domain(), RVErrorDomain());
            EXPECT_EQ(outcome.error.code(), RVInvalidDataError);
        } else {
            ASSERT_TRUE(outcome.record) << outcome.error.localizedDescription().toStdString();
            EXPECT_EQ(describe(*outcome.record, c.keys).toStdString(), c.expected);
        }
    }
}

TEST(CSVRowConversion, ReadsDatesAndNumbersOfTheSettingsAndDropsUnmappedNumbersSilently)
{
    rvtest::ScopedTimeZone zone("Europe/Berlin");
    // The columns are numbered directly, since the rows of this test have only four. The number
    // locale and the date format are then changed to German ones, while the locale for dates stays
    // as it was set; the pattern has figures only and needs no month names.
    RVCSVSettings settings = conversionSettings(
        {{RVCSVField::Type, 0}, {RVCSVField::Date, 1}, {RVCSVField::Quantity, 2}, {RVCSVField::Price, 3}});
    settings.numberFormatLocale = QStringLiteral("de_DE");
    settings.dateFormat = QStringLiteral("dd.MM.yyyy HH:mm");
    // KAUF stands for a buy, and the row says "Kauf", so the text is looked up in upper case. ODD
    // is mapped to 20, a number the converter takes for no type: the row then gives neither a
    // record nor an error. A word without a mapping, as in the third row, does give an error.
    settings.transactionTypesMapping = Dictionary{{Value("KAUF"), Value(0)}, {Value("ODD"), Value(20)}};
    const RVCSVRowConverter converter(settings);
    // With German settings the point groups and the comma starts the fraction, so "1.234,56 €" is
    // 1234.56. The currency sign, the percent sign and the minus are dropped, and "-0,5%" is 0.5
    // and not 0.005. A text without any digit gives no number, which is not the same as zero.
    EXPECT_EQ(converter.parseNumberInString(QStringLiteral("1.234,56 €")), dec("1234.56"));
    EXPECT_EQ(converter.parseNumberInString(QStringLiteral("-0,5%")), dec("0.5"));
    EXPECT_FALSE(converter.parseNumberInString(QStringLiteral("")));
    EXPECT_FALSE(converter.parseNumberInString(QStringLiteral("EUR")));

    const RVCSVRows rows = rowsOf({{"Kauf", "15.03.2008 10:15", "1.000", "12,5"},
                                   {"ODD", "15.03.2008 10:15", "1", "1"},
                                   {"Verkauf", "15.03.2008 10:15", "1", "1"}});
    const RVCSVRowConverter::Results results = converter.convertRows(rows, nullptr);
    ASSERT_EQ(results.records.size(), 1u);
    EXPECT_EQ(field(results.records[0], "quantity"), QStringLiteral("1000"));
    EXPECT_EQ(field(results.records[0], "price"), QStringLiteral("12.5"));
    // Without a detector for duplicates no record can count as known, so each one is marked for
    // import.
    EXPECT_EQ(field(results.records[0], "import"), QStringLiteral("1"));
    kit::DateFormatter check;
    check.setDateFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    EXPECT_EQ(check.stringFromDate(results.records[0].date), QStringLiteral("2008-03-15 10:15"));
    EXPECT_EQ(results.errors.size(), 1u); // the mapped 20 is dropped without a word
    // Errors are kept under the number of their row, 2 for the third one, so the gap left by the
    // dropped row does not shift the numbers after it.
    EXPECT_EQ(results.errors.at(2), QStringLiteral("Transaction type 'VERKAUF' not recognized."));
}

namespace {

// Refuses every text with an error of its own domain and code.
class RefusingIdentifier : public RVCSVInstrumentIdentifier
{
public:
    // Leaves the found value and the guess flag untouched and says no by its result alone, so the
    // converter may not look at them after a refusal. The domain and the code are used nowhere
    // else, which lets the test tell an error passed through from one the converter made itself.
    bool identifyInstrument(const QString &field, Value *, bool *, RVError *error) override
    {
        RVErrorDetailedSet(error, QStringLiteral("test.identifier"), 42, nullptr, 0,
                           QStringLiteral("Refused '%1'.").arg(field), RVLocalizedDescriptionKey);
        return false;
    }
};

} // namespace

TEST(CSVRowConversion, AnIdentifiersRefusalReachesTheRowWithItsCodeAndMessage)
{
    rvtest::ScopedTimeZone zone("Europe/Zurich");
    const RVCSVSettings settings = conversionSettings({{RVCSVField::Type, CType},
                                                       {RVCSVField::Date, CDate},
                                                       {RVCSVField::Instrument, CInstrument},
                                                       {RVCSVField::Quantity, CQuantity},
                                                       {RVCSVField::Price, CPrice},
                                                       {RVCSVField::Amount, CAmount},
                                                       {RVCSVField::Numerator, CNumerator},
                                                       {RVCSVField::Denominator, CDenominator}});
    // A trade, a cash row and a split each ask for their instrument; the bad date is refused first.
    const RVCSVRows rows = rowsOf({{"BUY", "2024-01-03", "ACME", "10", "20"},
                                   {"INCOME", "2024-01-05", "ACME", "", "", "12.50"},
                                   {"SPLIT", "2024-01-07", "ACME", "", "", "", "", "", "", "", "", "2", "1"},
                                   {"BUY", "someday", "ACME", "10", "20"}});
    RefusingIdentifier identifier;
    const RVCSVRowConverter converter(settings);
    // The first three rows are good apart from their instrument, one for each of the three kinds
    // of conversion. The fourth is left to the conversion of all rows below, because its date
    // stops it before the identifier is asked.
    for (std::size_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(rows[index].front().toStdString());
        const RVCSVRowConverter::Outcome outcome = converter.convertRow(rows[index], &identifier);
        EXPECT_FALSE(outcome.record);
        EXPECT_EQ(outcome.error.domain(), QStringLiteral("test.identifier"));
        EXPECT_EQ(outcome.error.code(), 42);
        EXPECT_EQ(outcome.error.localizedDescription(), QStringLiteral("Refused 'ACME'."));
        EXPECT_FALSE(outcome.error.underlyingError()) << "passed on, not wrapped";
    }

    // The conversion of many rows keeps only the message for each refused row, so domain and code
    // can be checked on single rows alone. Comparing the complete map also shows that no row is
    // named that should not be.
    const RVCSVRowConverter::Results results = converter.convertRows(rows, &identifier);
    EXPECT_TRUE(results.records.empty());
    const std::map<int, QString> expected{{0, QStringLiteral("Refused 'ACME'.")},
                                          {1, QStringLiteral("Refused 'ACME'.")},
                                          {2, QStringLiteral("Refused 'ACME'.")},
                                          {3, QStringLiteral("Could not parse the date string: someday")}};
    EXPECT_EQ(results.errors, expected);
}

TEST(CSVGuesses, NumberLocaleFollowsTheSeparatorTheNumbersShow)
{
    // The user's locale is given by each case and not taken from the environment, so the expected
    // result holds on any machine. The expected value is a locale that writes numbers the way the
    // column does, not necessarily the user's.
    struct Case
    {
        const char *name;
        const char *user;
        std::vector<const char *> fields;
        const char *expected;
    };
    // One separator with exactly three digits after it, as in "1,234", may be a group or a
    // fraction and proves nothing. Two digits or six can only be a fraction. When both separators
    // occur the last one starts the fraction, so "1.234,56" has a decimal comma; one that comes
    // twice, as in "1,234,567", can only group. Without proof, or with proof for both sides, the
    // result is "en_US".
    const Case cases[] = {
        {"decimal commas, user writes them", "de_DE", {"12,50", "3,25"}, "de_DE"},
        {"decimal dots, user writes commas", "de_DE", {"12.50", "3.25"}, "en_US"},
        {"a tie picks the system locale", "de_DE", {"12.50", "3,25"}, "en_US"},
        {"decimal commas, user writes dots", "en_US", {"154,665276", "-352,033838"}, "de_DE"},
        {"three digits after one separator say nothing", "de_DE", {"1,234", "5.678"}, "en_US"},
        {"whole numbers say nothing", "de_DE", {"100", "2500"}, "en_US"},
        {"both separators: the last one decides", "en_US", {"1.234,56"}, "de_DE"},
        {"a repeated separator groups", "de_DE", {"1,234,567"}, "en_US"},
        {"currency and sign around the number", "sv_SE", {"-54 400,50 kr"}, "sv_SE"},
        {"texts are not numbers", "de_DE", {"a,b", "1,2-3", "2008-03-15", "NO0010827280"}, "en_US"},
        {"the C locale states no style: the system's", "C", {"1,567.05", "12.50"}, "en_US"},
        {"blanks grouping, user writes them", "fr_FR", {"1 234,56", "12,50"}, "fr_FR"},
        {"blanks grouping, user writes dots", "en_US", {"1 234,56", "12,50"}, "fr_FR"},
        {"apostrophes grouping", "en_US", {"1'234.56", "12.50"}, "de_CH"},
        {"a column whose values disagree says nothing", "de_DE", {"1,567.05", "12,50"}, "en_US"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each number gets a row of its own with a plain letter in front, so the values of a case
        // stand in one column and are judged together. The letter shows that a column of text does
        // not get in the way.
        RVCSVRows rows;
        for (const char *text : c.fields)
            rows.push_back({QStringLiteral("x"), QString::fromUtf8(text)});
        RVCSVGuessOptions options;
        options.userLocale = QString::fromLatin1(c.user);
        EXPECT_EQ(RVCSVGuessNumberLocale(rows, options).toStdString(), c.expected);
        // The locale chosen reads the numbers with the separator they show.
    }
    // Closes the circle for one value: the comma in "154,665276" has six digits after it and so
    // starts a fraction although the user writes dots. The locale chosen is then given to a
    // converter, which must read 154.665276 and not a number a million times as large.
    RVCSVGuessOptions options;
    options.userLocale = QStringLiteral("en_US");
    const RVCSVRows rows = rowsOf({{"a", "154,665276", "b"}});
    RVCSVSettings settings;
    settings.numberFormatLocale = RVCSVGuessNumberLocale(rows, options);
    EXPECT_EQ(RVCSVRowConverter(settings).parseNumberInString(QStringLiteral("154,665276")), dec("154.665276"));
}

// A file with its amount column mapped by hand, read under the C, en_US and de_DE locales through the
// reader's own path: the text of the file, the settings chosen for it, the records. The numbers are
// read as the file writes them, whatever the locale: grouped thousands under C too, and dates written
// with dots do not pass for numbers with dots.
TEST(CSVGuesses, NumbersReadAsTheFileWritesThemInEveryLocale)
{
    rvtest::ScopedTimeZone zone("UTC");
    // The amounts are those of the finished records and so carry the sign of their type: a
    // withdrawal of "(3,221.30)" or "-12" comes out as -3221.3 or -12, and a deposit is positive.
    struct File
    {
        const char *name;
        QByteArray contents;
        int amountColumn;
        std::vector<const char *> amounts; // of the records, in row order
        const char *style;
    };
    // The third file has only values with three digits after each comma. "1,567" and "38,700"
    // could be fractions, but "2,500,000" has two commas and settles the whole column, so they are
    // 1567 and 38700. The last file has two columns of dates such as "15.01.2024" beside the
    // amounts; taken for numbers, their dots would count against the style of the one real column
    // of numbers.
    const File files[] = {
        {"grouped, decimal points, parentheses negatives",
         "Date,Action,Amount\n"
         "2024-01-02,DEPOSIT,\"1,567.05\"\n"
         "2024-01-03,WITHDRAWAL,\"(3,221.30)\"\n"
         "2024-01-04,WITHDRAWAL,\"($38,700.00)\"\n"
         "2024-01-05,DEPOSIT,12.50\n",
         2,
         {"1567.05", "-3221.3", "-38700", "12.5"},
         "1,234.56"},
        {"plain numbers",
         "Date;Action;Amount\n2024-01-02;DEPOSIT;100\n2024-01-03;DEPOSIT;2500.75\n2024-01-04;WITHDRAWAL;-12\n",
         2,
         {"100", "2500.75", "-12"},
         "1,234.56"},
        {"thousands alone, told by the value grouped twice",
         "Date;Action;Amount\n2024-01-02;DEPOSIT;1,567\n2024-01-03;DEPOSIT;38,700\n2024-01-04;DEPOSIT;2,500,000\n",
         2,
         {"1567", "38700", "2500000"},
         "1,234.56"},
        {"decimal commas with point grouping",
         "Date;Action;Amount\n"
         "2024-01-02;DEPOSIT;1.567,05\n"
         "2024-01-03;WITHDRAWAL;(3.221,30)\n"
         "2024-01-04;WITHDRAWAL;-38.700,00 EUR\n"
         "2024-01-05;DEPOSIT;12,5\n",
         2,
         {"1567.05", "-3221.3", "-38700", "12.5"},
         "1.234,56"},
        {"dates with dots beside grouped amounts",
         "Date,Settled,Action,Amount\n"
         "15.01.2024,16.01.2024,DEPOSIT,\"1,567.05\"\n"
         "16.01.2024,17.01.2024,WITHDRAWAL,\"(3,221.30)\"\n"
         "17.01.2024,18.01.2024,DEPOSIT,250.00\n",
         3,
         {"1567.05", "-3221.3", "250"},
         "1,234.56"},
    };
    QTemporaryDir dir;
    for (const char *locale : {"C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}) {
        // Has to be set before the options are made, since these take the user's locale from the
        // environment at that moment. The guard lasts for all files of one locale and puts the old
        // value back before the next one is set.
        rvtest::ScopedEnv lcAll("LC_ALL", locale);
        for (const File &file : files) {
            SCOPED_TRACE(std::string(locale) + ": " + file.name);
            QString text;
            RVError error;
            ASSERT_TRUE(RVCSVReadFileText(writeFile(dir, "amounts.csv", file.contents), &text, &error));
            const RVCSVTable table = RVCSVSplitText(text);
            RVCSVGuessOptions options; // the user's locale from the environment
            options.now = modeltest::day(2026, 6, 1);
            // The list of candidates is empty, so the settings come from guessing alone. The
            // current day is fixed because the guess of the date column accepts only dates that
            // have passed.
            RVCSVSettings settings = RVCSVChooseSettings(table.rows, table.columnCount, {}, options).settings;
            // Compares how a number looks under the locale and not the locale's name. Several
            // names write numbers alike, and which one is picked may depend on the user's own;
            // only the style has to be the file's.
            EXPECT_EQ(RVCSVNumberStyleSample(settings.numberFormatLocale).toStdString(), file.style)
                << settings.numberFormatLocale.toStdString();
            // The guess leaves the amount open, so it is assigned by hand as a user would. The
            // number locale chosen before is kept, and that is what the amounts below put to the
            // test.
            settings.assignFieldToColumn(RVCSVField::Amount, file.amountColumn);
            const RVCSVRowConverter::Results results = RVCSVRowConverter(settings).convertRows(table.rows, nullptr);
            std::vector<std::string> amounts;
            for (const RVImportRecord &record : results.records)
                amounts.push_back(field(record, "amount").toStdString());
            EXPECT_EQ(amounts, std::vector<std::string>(file.amounts.begin(), file.amounts.end()));
            // The header's word for the type is no type, so that row is refused and is the only
            // one. A second error would mean that an amount or a date could not be read under this
            // locale.
            EXPECT_EQ(results.errors.size(), 1u) << "the header alone is refused";
        }
    }

    // Settings saved under the C locale name it; its numbers are read as "en_US" reads them.
    RVCSVSettings posix;
    posix.numberFormatLocale = QStringLiteral("en_US_POSIX");
    const RVCSVRowConverter converter(posix);
    EXPECT_EQ(converter.parseNumberInString(QStringLiteral("(3,221.30)")), dec("3221.3"));
    EXPECT_EQ(converter.parseNumberInString(QStringLiteral("1,234,567.5")), dec("1234567.5"));
    // A number written in the other style gives no value. Reading it as 1.234 or 123456 would put
    // a wrong amount into the portfolio without a word.
    EXPECT_FALSE(converter.parseNumberInString(QStringLiteral("1.234,56")));
}

TEST(CSVGuesses, DateColumnAmongPastDatesAndTypeColumnByTheMapping)
{
    rvtest::ScopedTimeZone zone("America/New_York");
    RVCSVGuessOptions options;
    options.userLocale = QStringLiteral("en_US");
    options.now = modeltest::day(2026, 6, 1);

    // The last column holds good dates too, one more than the date column has after the epoch, but
    // all of them lie after the fixed current day of June 2026. Without that rule it would win
    // with four against three. The type column is found by the words: buy, SELL and Sell are known
    // whatever their case, and one unknown "Note" does not spoil the column.
    RVCSVRows rows = rowsOf({{"Ref", "Date", "Action", "Later"},
                             {"1001", "2008-03-15", "buy", "2051-01-01"},
                             {"1002", "2008-03-16", "SELL", "2052-01-01"},
                             {"1003", "2008-03-17", "Sell", "2053-01-01"},
                             {"1004", "1969-12-31", "Note", "2054-01-01"}});
    const std::optional<RVCSVDateGuess> date = RVCSVGuessDateColumnAndFormat(rows, 4, options);
    ASSERT_TRUE(date);
    EXPECT_EQ(date->column, 1);
    EXPECT_EQ(date->format, QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(date->count, 3u); // 1969 is before the epoch, the last column lies in the future
    EXPECT_EQ(RVCSVGuessTypeColumn(rows, 4, RVCSVDefaultTransactionTypesMapping(), options), 2);

    // When no column fits, the two guesses say so in different ways: the date gives an empty
    // optional, the type gives -1, the same value that stands for an unassigned field in the
    // settings.
    const RVCSVRows none = rowsOf({{"a", "b", "c"}, {"x", "y", "z"}});
    EXPECT_FALSE(RVCSVGuessDateColumnAndFormat(none, 3, options));
    EXPECT_EQ(RVCSVGuessTypeColumn(none, 3, RVCSVDefaultTransactionTypesMapping(), options), -1);

    // A cancelled guess ends without an answer.
    std::atomic<bool> cancelled{true};
    // The rows are the ones that gave a date just before, so the empty answer comes from the flag
    // alone. The options hold a pointer to it, and it must outlive the call.
    options.cancelled = &cancelled;
    EXPECT_FALSE(RVCSVGuessDateColumnAndFormat(rows, 4, options));
}

// The pattern that reads the most rows wins, and only when both orders of day and month read
// equally many does the user's own order decide. That case is marked as ambiguous, since a wrong
// choice would move dates without any error to show for it.
TEST(CSVGuesses, TheDatePatternReadsTheMostRowsAndTheUsersOrderSettlesTheRest)
{
    rvtest::ScopedTimeZone zone("Europe/London");
    struct Case
    {
        const char *name;
        const char *user;
        std::vector<const char *> dates; // the date column of the file, after its header
        const char *format; // the pattern guessed
        bool ambiguous; // the other order of day and month reads them all too
        QDate first; // the first date as that pattern reads it
    };
    // Among 01/02, 12/02, 13/02, 28/02 and 05/03 the month-first order reads three of five, as
    // there is no month 13 or 28; day-first reads all five and wins even for an American user.
    // With 02/13 and 02/28 it is the other way round, three against one. When all days are 12 or
    // less, both orders read everything: "01/02/2024" is the first of February for a British user
    // and the second of January for an American one.
    const Case cases[] = {
        {"all days up to 12, a user writing the day first",
         "en_GB",
         {"01/02/2024", "12/02/2024", "03/04/2024"},
         "dd/MM/y",
         true,
         QDate(2024, 2, 1)},
        {"all days up to 12, a user writing the month first",
         "en_US",
         {"01/02/2024", "12/02/2024", "03/04/2024"},
         "M/d/yy",
         true,
         QDate(2024, 1, 2)},
        {"days above 12 put the day first, whatever the user writes",
         "en_US",
         {"01/02/2024", "12/02/2024", "13/02/2024", "28/02/2024", "05/03/2024"},
         "dd/MM/yyyy",
         false,
         QDate(2024, 2, 1)},
        {"days above 12 put the month first, whatever the user writes",
         "en_GB",
         {"01/02/2024", "02/13/2024", "02/28/2024"},
         "M/d/yy",
         false,
         QDate(2024, 1, 2)},
        {"two-digit years, day first",
         "en_US",
         {"01/02/24", "13/02/24", "31/12/23"},
         "dd/MM/yy",
         false,
         QDate(2024, 2, 1)},
        {"dotted, all days up to 12, a user writing the day first",
         "de_DE",
         {"01.02.2024", "11.03.2024"},
         "dd.MM.y",
         true,
         QDate(2024, 2, 1)},
        {"ISO dates", "en_GB", {"2024-02-01", "2024-02-13"}, "yyyy-MM-dd", false, QDate(2024, 2, 1)},
        {"times after the date",
         "en_US",
         {"01/02/2024 09:30:15", "13/02/2024 16:05:00"},
         "dd/MM/yyyy HH:mm:ss",
         false,
         QDate(2024, 2, 1)},
        {"ISO 8601 with a zone",
         "en_US",
         {"2024-02-01T09:30:15Z", "2024-02-13T16:05:00+01:00"},
         "yyyy-MM-dd'T'HH:mm:ssXXX",
         false,
         QDate(2024, 2, 1)},
        {"ISO 8601 with fractions of a second",
         "en_GB",
         {"2024-02-01T09:30:15.125Z", "2024-02-13T16:05:00.500+01:00"},
         "yyyy-MM-dd'T'HH:mm:ss.SSSXXX",
         false,
         QDate(2024, 2, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVCSVRows rows = rowsOf({{"Ref", "Date", "Type", "Amount"}});
        for (const char *date : c.dates)
            rows.push_back(
                {QStringLiteral("7"), QString::fromLatin1(date), QStringLiteral("DEPOSIT"), QStringLiteral("10")});
        RVCSVGuessOptions options;
        options.userLocale = QString::fromLatin1(c.user);
        options.now = modeltest::day(2026, 6, 1);
        const RVCSVSettingsChoice choice = RVCSVChooseSettings(rows, 4, {}, options);
        ASSERT_TRUE(choice.dateGuess);
        // A reference into the choice, which stays in scope for the rest of this pass. The ASSERT
        // before it makes sure that there is a guess to refer to.
        const RVCSVDateGuess &date = *choice.dateGuess;
        EXPECT_EQ(date.column, 1);
        // The count covers the rows of data only, because the header's "Date" is no date. Being
        // equal to their number means that the chosen pattern left none of them unread.
        EXPECT_EQ(date.count, c.dates.size());
        EXPECT_EQ(date.format.toStdString(), c.format);
        EXPECT_EQ(date.ambiguousOrder, c.ambiguous);
        EXPECT_EQ(choice.settings.dateFormat, date.format);
        // The guess assigns the date and the type; the amount is the user's to assign.
        RVCSVSettings settings = choice.settings;
        // Without an amount each deposit would be refused, and the comparison of the dates below
        // would have no records to look at.
        settings.assignFieldToColumn(RVCSVField::Amount, 3);
        const RVCSVRowConverter::Results results = RVCSVRowConverter(settings).convertRows(rows, nullptr);
        ASSERT_EQ(results.records.size(), c.dates.size());
        // The record holds a moment in time. It is turned back into a day in the zone in which it
        // was read; in another zone a time near midnight could fall on the day before or after.
        EXPECT_EQ(results.records.front().date.toQDateTime().toLocalTime().date(), c.first);
    }
    // Only a day and a month in figures with no year in front have an order that can be confused.
    // A pattern that starts with the year and one that spells the month out both give None.
    // Letters inside single quotes are plain text, so the d of 'day' does not count and the month
    // comes first.
    EXPECT_EQ(RVCSVDayMonthOrderOfPattern(QStringLiteral("dd/MM/yyyy")), RVCSVDayMonthOrder::DayFirst);
    EXPECT_EQ(RVCSVDayMonthOrderOfPattern(QStringLiteral("M/d/yy, h:mm a")), RVCSVDayMonthOrder::MonthFirst);
    EXPECT_EQ(RVCSVDayMonthOrderOfPattern(QStringLiteral("yyyy-MM-dd")), RVCSVDayMonthOrder::None);
    EXPECT_EQ(RVCSVDayMonthOrderOfPattern(QStringLiteral("d MMM y")), RVCSVDayMonthOrder::None);
    EXPECT_EQ(RVCSVDayMonthOrderOfPattern(QStringLiteral("'day' MM/dd")), RVCSVDayMonthOrder::MonthFirst);
}

TEST(CSVGuesses, BrokerExportsDateColumnsReadWhole)
{
    rvtest::ScopedTimeZone zone("Europe/London");
    struct Case
    {
        const char *file;
        int column;
        const char *format;
        std::size_t count; // every data row
        QDate first;
    };
    // The expected count is the number of data rows in each file, so one date left unread fails
    // the case. The formats differ in the length of the year, the separators, the time and the
    // zone, and none of the files may be called ambiguous: each has a day above 12 or starts with
    // the year.
    const Case cases[] = {
        {"export-to-ghostfolio__investengine-export.csv", 5, "dd/MM/yy HH:mm:ss", 5, QDate(2024, 12, 23)},
        {"export-to-ghostfolio__rabobank-export.csv", 2, "dd-MM-yyyy", 12, QDate(2024, 2, 8)},
        {"export-to-ghostfolio__parqet-export.csv", 1, "dd.MM.yyyy", 27, QDate(2024, 8, 2)},
        {"export-to-ghostfolio__freetrade-export.csv", 2, "yyyy-MM-dd'T'HH:mm:ss.SSSXXX", 13, QDate(2024, 4, 18)},
        {"export-to-ghostfolio__revolut-invest-export.csv", 0, "yyyy-MM-dd'T'HH:mm:ss.SSSXXX", 12, QDate(2019, 12, 2)},
        {"export-to-ghostfolio__bux-export.csv", 0, "yyyy-MM-dd HH:mm:ss.SSS", 25, QDate(2020, 11, 18)},
        // A numeric month reads a month's name too ("02-Apr-2025").
        {"export-to-ghostfolio__saxo-export.csv", 1, "dd-MM-yyyy", 30, QDate(2025, 4, 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = rvtest::sharedDataPath(QStringLiteral("csv-broker/") + QString::fromLatin1(c.file));
        // Skipping returns from the whole test and not just from this case, so one absent file
        // also leaves the cases after it unchecked. The message names the file that was looked
        // for.
        if (!QFile::exists(path))
            GTEST_SKIP() << "shared test data missing: " << path.toStdString();
        QString text;
        RVError error;
        ASSERT_TRUE(RVCSVReadFileText(path, &text, &error));
        const RVCSVTable table = RVCSVSplitText(text);
        RVCSVGuessOptions options;
        options.userLocale = QStringLiteral("en_US");
        options.now = modeltest::day(2026, 6, 1);
        const std::optional<RVCSVDateGuess> date =
            RVCSVGuessDateColumnAndFormat(table.rows, table.columnCount, options);
        ASSERT_TRUE(date);
        EXPECT_EQ(date->column, c.column);
        EXPECT_EQ(date->format.toStdString(), c.format);
        EXPECT_EQ(date->count, c.count);
        EXPECT_FALSE(date->ambiguousOrder);
        // Reads the first date again with a formatter that gets only the locale and the pattern of
        // the guess. This shows that the two are enough for whoever uses the guess and that
        // nothing else found on the way is needed. Row 0 is the header, so the first date stands
        // in row 1.
        kit::DateFormatter formatter;
        formatter.setLocaleIdentifier(date->locale);
        formatter.setDateFormat(date->format);
        const std::optional<kit::Date> first = formatter.dateFromString(table.rows.at(1).at(c.column));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->toQDateTime().toLocalTime().date(), c.first);
    }
}

TEST(CSVGuesses, ChoosesTheCandidateConvertingMostRowsThenAssigningMoreFieldsElseGuesses)
{
    rvtest::ScopedTimeZone zone("Europe/Zurich");
    RVCSVGuessOptions options;
    options.userLocale = QStringLiteral("en_US");
    options.now = modeltest::day(2026, 6, 1);
    const RVCSVRows rows = rowsOf({{"Date", "Type", "Amount", "Memo"},
                                   {"2020-01-02", "DEPOSIT", "100", "a"},
                                   {"2020-01-03", "WITHDRAWAL", "40", "b"}});
    // Gives the settings in the stored form, a dictionary wrapped in a value, because that is how
    // presets and saved settings reach the choice. The mapping of types is set explicitly, so it
    // is part of what is stored.
    auto candidate = [](std::initializer_list<std::pair<int, int>> fields) {
        RVCSVSettings settings = conversionSettings(fields);
        settings.transactionTypesMapping = RVCSVDefaultTransactionTypesMapping();
        return Value(settings.dictionary());
    };
    const Value preset = candidate({{RVCSVField::Date, 0}, {RVCSVField::Type, 1}, {RVCSVField::Amount, 2}});
    const Value saved =
        candidate({{RVCSVField::Date, 0}, {RVCSVField::Type, 1}, {RVCSVField::Amount, 2}, {RVCSVField::Notes, 3}});
    // Takes the date from the memo column, where "a" and "b" are no dates, so not a single row
    // converts although three fields are assigned.
    const Value useless = candidate({{RVCSVField::Date, 3}, {RVCSVField::Type, 1}, {RVCSVField::Amount, 2}});

    // Both candidates convert the two rows of data, so the number of assigned fields decides: four
    // with the notes against three without. The second call turns the list round and still finds
    // the same settings, so the place in the list is not what made the choice. The third shows
    // that converting rows counts before anything else.
    EXPECT_EQ(RVCSVChooseSettings(rows, 4, {preset, saved}, options).candidate, 1);
    EXPECT_EQ(RVCSVChooseSettings(rows, 4, {saved, preset}, options).candidate, 0);
    EXPECT_EQ(RVCSVChooseSettings(rows, 4, {useless, preset}, options).candidate, 1);

    // One candidate converts nothing and the other is no dictionary at all. The bad entry must be
    // passed over without harm, and -1 then says that the settings were guessed: date and type
    // from the rows, and the usual mapping of types.
    const RVCSVSettingsChoice guessed = RVCSVChooseSettings(rows, 4, {useless, Value("no dictionary")}, options);
    EXPECT_EQ(guessed.candidate, -1);
    EXPECT_EQ(guessed.settings.columnForField(RVCSVField::Date), 0);
    EXPECT_EQ(guessed.settings.columnForField(RVCSVField::Type), 1);
    EXPECT_EQ(guessed.settings.transactionTypesMapping, RVCSVDefaultTransactionTypesMapping());
}

TEST(CSVGuesses, BrokerExportsReadAsTheyAreWritten)
{
    const QString avanza = rvtest::sharedDataPath(QStringLiteral("csv-broker/export-to-ghostfolio__avanza-export.csv"));
    if (!QFile::exists(avanza))
        GTEST_SKIP() << "shared test data missing: " << avanza.toStdString();
    rvtest::ScopedTimeZone zone("Europe/Stockholm");
    QString text;
    RVError error;
    ASSERT_TRUE(RVCSVReadFileText(avanza, &text, &error));
    const RVCSVTable table = RVCSVSplitText(text);
    EXPECT_EQ(table.separator, QLatin1Char(';'));
    EXPECT_EQ(table.columnCount, 13);

    RVCSVGuessOptions options;
    options.userLocale = QStringLiteral("en_US");
    options.now = modeltest::day(2026, 6, 1);
    // The user writes dots, yet the file's numbers have decimal commas, so a locale with commas is
    // chosen. The saved settings further down name another locale that also has them; the guess
    // needs to get the style right, not the country.
    EXPECT_EQ(RVCSVGuessNumberLocale(table.rows, options), QStringLiteral("de_DE"));
    const std::optional<RVCSVDateGuess> date = RVCSVGuessDateColumnAndFormat(table.rows, table.columnCount, options);
    ASSERT_TRUE(date);
    EXPECT_EQ(date->column, 0);

    // A saved setting for this layout wins over guessing and reads the cash rows.
    RVCSVSettings saved;
    saved.dateFormat = QStringLiteral("yyyy-MM-dd");
    saved.numberFormatLocale = QStringLiteral("sv_SE");
    saved.assignFieldToColumn(RVCSVField::Date, 0);
    saved.assignFieldToColumn(RVCSVField::Type, 2);
    saved.assignFieldToColumn(RVCSVField::Amount, 6);
    // The two words are in upper case, as the type text is looked up that way, and are mapped to a
    // withdrawal and a deposit. All other types in the file are left out on purpose, so their rows
    // are refused and can be counted.
    saved.transactionTypesMapping = Dictionary{{Value("UTTAG"), Value(8)}, {Value("INSÄTTNING"), Value(7)}};
    const RVCSVSettingsChoice choice =
        RVCSVChooseSettings(table.rows, table.columnCount, {Value(saved.dictionary())}, options);
    ASSERT_EQ(choice.candidate, 0);
    const RVCSVRowConverter::Results results = RVCSVRowConverter(choice.settings).convertRows(table.rows, nullptr);
    Decimal sum;
    // A record without an amount counts as zero, so the sum is that of the withdrawals and
    // deposits with their signs. With six records and the exact total, a number read with the
    // wrong separator or sign cannot go unnoticed.
    for (const RVImportRecord &record : results.records)
        sum += record.amount.value_or(Decimal());
    EXPECT_EQ(results.records.size(), 6u);
    EXPECT_EQ(sum, dec("-138882"));
    std::size_t unrecognized = 0;
    // Counts the refusals for an unknown type apart from those for other reasons. A number below
    // 15 would mean that a row of another type was taken for one of the two that are mapped.
    for (const auto &[row, message] : results.errors)
        unrecognized += message.contains(QStringLiteral("not recognized")) ? 1 : 0;
    EXPECT_EQ(unrecognized, 15u);
}

namespace {

class CSVMatchingTest : public modeltest::ModelTest
{
protected:
    // Adds an instrument to the test's library and returns a plain pointer that the cases compare
    // by identity. The ISIN stays unset unless it is given. Callers process the pending changes
    // after adding their instruments and before they look for them.
    RVManagedObject *instrument(const char *symbol, const char *name, const char *isin = nullptr)
    {
        RVManagedObject *object = stock(QString::fromLatin1(symbol));
        object->setValue(u"name", Value(QString::fromLatin1(name)));
        if (isin)
            object->setValue(u"isin", Value(QString::fromLatin1(isin)));
        return object;
    }

    // The record is held by value and may be altered after the list is made, which some tests do
    // to change one property of an otherwise matching record.
    struct DuplicateCase
    {
        const char *name;
        RVImportRecord record;
        bool exists;
    };
    // Each record is found among the portfolio's keys (or not) alike with the keys made at once on
    // the main thread and with those read there and made on another thread, as the panel's
    // conversion makes them. Answers the keys made at once.
    std::shared_ptr<RVCSVExistingTransactions> expectFoundAlikeOnBothThreads(const RVPortfolio *portfolio,
                                                                             const std::vector<DuplicateCase> &cases)
    {
        // The two objects stand for the two ways of use. The first reads the portfolio and makes
        // its keys in one call on this thread; the second only reads here and leaves the keys to
        // the first question, which comes from the worker. The portfolio's objects belong to this
        // thread and must not be touched from the other.
        auto atOnce = std::make_shared<RVCSVExistingTransactions>();
        atOnce->setUpWithPortfolio(portfolio);
        const std::shared_ptr<RVCSVExistingTransactions> read = RVCSVExistingTransactions::readPortfolio(portfolio);
        // One byte for each case, and not a vector of bool, whose elements share bytes. The start
        // value 2 is neither yes nor no, so a case the worker never reached fails below instead of
        // passing for "not found".
        std::vector<char> beside(cases.size(), 2);
        std::thread worker([&] {
            for (std::size_t i = 0; i < cases.size(); ++i)
                beside[i] = read->recordExists(cases[i].record);
        });
        // The worker has to be finished before its answers are read, and the joining also makes
        // what it wrote visible here. The expectations are therefore all made on this thread,
        // after it.
        worker.join();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(atOnce->recordExists(cases[i].record), cases[i].exists);
            EXPECT_EQ(beside[i], cases[i].exists ? 1 : 0);
        }
        EXPECT_EQ(read->count(), atOnce->count());
        // Handed back so that the caller can check the number of keys as well: answers could all
        // be right while a transaction had been left out.
        return atOnce;
    }
};

} // namespace

TEST_F(CSVMatchingTest, FindsInstrumentsBySymbolNameSqueezedTextCusipAndTheSavedMapping)
{
    RVManagedObject *apple = instrument("AAPL", "Apple Inc.", "US0378331005");
    RVManagedObject *berkshire = instrument("BRKB", "Berkshire Hathaway B");
    RVManagedObject *fundA = instrument("GLOB1", "Global Index Fund A");
    RVManagedObject *fundB = instrument("GLOB2", "Global Index Fund B");
    instrument("STAR", "Star * Wars % Fund");
    context->processPendingChanges();

    // The saved mapping leads from a text of another program to a symbol in the library, not to an
    // object, and its key is in the upper-case form in which texts are looked up. The pending
    // changes were processed first, so the instruments added above can be found.
    RVCSVInstrumentMatcher matcher(context.get(), Dictionary{{Value("APPLE COMPUTER"), Value("AAPL")}});
    struct Case
    {
        const char *text;
        RVManagedObject *expected; // null: not found
        bool guessed;
    };
    // Texts are trimmed and upper-cased first. "BRK.B" finds BRKB once its dot is removed. Nine
    // characters may be a CUSIP: 037833100 with US in front and the check digit 5 behind it is the
    // ISIN US0378331005. "global index" is part of two names and equal to neither, so one of them
    // is offered and marked as a guess. "ST*R" does not match STAR, because the star is an
    // ordinary character.
    const Case cases[] = {
        {" aapl ", apple, false},       {"AAPL", apple, false},           {"apple inc.", apple, false},
        {"BRK.B", berkshire, false},    {"037833100", apple, false}, // the US ISIN of the CUSIP
        {"US0378331005", apple, false}, {"Apple Computer", apple, false}, // through SymbolsByExternalSymbols
        {"global index", fundB, true}, // two matches, neither equal: the last one, as a guess
        {"ST*R", nullptr, false}, // matched literally, never as a pattern
        {"NOPE", nullptr, false},
    };
    (void)fundA;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Value found;
        bool guessed = false;
        RVError error;
        const bool ok = matcher.identifyInstrument(QString::fromLatin1(c.text), &found, &guessed, &error);
        EXPECT_EQ(ok, c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(found.toObject(), c.expected);
            EXPECT_EQ(guessed, c.guessed);
            EXPECT_FALSE(error);
        } else {
            // The message quotes the text in the form used as its key, so "NOPE" and " nope "
            // would give the same sentence. The same form is built here by the matcher's own
            // function, so a change to it cannot break this check.
            EXPECT_EQ(error.localizedDescription(),
                      QStringLiteral("No instrument matching '%1' was found in your library.")
                          .arg(RVCSVInstrumentMatcher::keyForText(QString::fromLatin1(c.text))));
            EXPECT_EQ(error.code(), RVInvalidDataError);
        }
    }
    // " aapl " and "AAPL" share one entry.
    EXPECT_EQ(matcher.symbolMapping().count(QStringLiteral("AAPL")), 1u);
    // Entries are kept under the trimmed text only. With a second entry for the blanks, confirming
    // or changing one of them in the symbol sheet would leave the other as it was.
    EXPECT_EQ(matcher.symbolMapping().count(QStringLiteral(" AAPL ")), 0u);

    // Saved: texts that differ from the symbol, confirmed matches only.
    const Dictionary symbols = RVCSVSymbolsByAddingMapping({}, matcher.symbolMapping());
    EXPECT_EQ(symbols.value(Value("BRK.B")), Value("BRKB"));
    EXPECT_EQ(symbols.value(Value("037833100")), Value("AAPL"));
    EXPECT_FALSE(symbols.contains(Value("AAPL")));
    // "AAPL" is left out because the symbol finds itself, and "GLOBAL INDEX" because a guess that
    // nobody confirmed would otherwise come back as a certain match at the next import.
    EXPECT_FALSE(symbols.contains(Value("GLOBAL INDEX")));

    // Confirming the guess in the symbol sheet makes it saved; a text mapped to no instrument fails.
    RVCSVInstrumentMatcher::Map confirmed = matcher.symbolMapping();
    confirmed[QStringLiteral("GLOBAL INDEX")].guessed = false;
    confirmed[QStringLiteral("AAPL")].instrument = nullptr;
    // Puts the edited copy in place of the matcher's own map. From then on a guess whose flag was
    // cleared counts as confirmed and is saved, and an entry without an instrument is an answer of
    // its own: "aapl" fails although the library still holds AAPL.
    matcher.setSymbolMapping(confirmed);
    EXPECT_EQ(RVCSVSymbolsByAddingMapping({}, matcher.symbolMapping()).value(Value("GLOBAL INDEX")), Value("GLOB2"));
    Value found;
    bool guessed = false;
    RVError error;
    EXPECT_FALSE(matcher.identifyInstrument(QStringLiteral("aapl"), &found, &guessed, &error));
}

TEST_F(CSVMatchingTest, AnEmptyInstrumentFieldMatchesNothingAndAnEmptyTradeAmountIsComputed)
{
    // "name CONTAINS ''" would take any instrument: the fund must never be guessed for an empty field.
    RVManagedObject *fund = instrument("GLOB", "Global Index Fund");
    context->processPendingChanges();
    RVCSVSettings settings = conversionSettings({{RVCSVField::Type, 0},
                                                 {RVCSVField::Date, 1},
                                                 {RVCSVField::Instrument, 2},
                                                 {RVCSVField::Quantity, 3},
                                                 {RVCSVField::Price, 4},
                                                 {RVCSVField::Amount, 5},
                                                 {RVCSVField::Commission, 6}});
    RVCSVInstrumentMatcher matcher(context.get(), {});
    // Exactly one of the two texts is set: the record for a row that converts, the message for one
    // that does not. The record's five parts are separated by blanks, so none of them may contain
    // one.
    struct Case
    {
        std::vector<const char *> row;
        const char *record; // "type amount price commission instrument", or null
        const char *message; // when no record
    };
    // Income, expense and deposit may stand without an instrument, while a buy, a return of
    // capital and a split may not. An empty amount in a trade is worked out: 10 * 20 + 5 gives
    // -205 for the buy, 4 * 25 gives 100 for the sale. With the amount given and no price, (205 -
    // 5) / 10 gives 20. An amount of "n/a" is still an error, and blanks alone count as empty.
    const Case cases[] = {
        {{"INCOME", "2024-01-05", "", "", "", "12.50", ""}, "5 12.5 - - none", nullptr},
        {{"EXPENSE", "2024-01-06", "  ", "", "", "3", ""}, "6 -3 - - none", nullptr},
        {{"DEPOSIT", "2024-01-02", "", "", "", "50", ""}, "7 50 - - none", nullptr},
        {{"BUY", "2024-01-03", "", "10", "20", "", "5"}, nullptr, "No instrument is given on this row."},
        {{"RETURN", "2024-01-07", " ", "", "", "4", ""}, nullptr, "No instrument is given on this row."},
        {{"SPLIT", "2024-01-07", "", "", "", "", ""}, nullptr, "No instrument is given on this row."},
        {{"BUY", "2024-01-04", "glob", "10", "20", "", "5"}, "0 -205 20 5 fund", nullptr},
        {{"SELL", "2024-01-08", "GLOB", "4", "25", "  ", ""}, "1 100 25 0 fund", nullptr},
        {{"BUY", "2024-01-09", "GLOB", "10", "", "205", "5"}, "0 -205 20 5 fund", nullptr},
        {{"BUY", "2024-01-09", "GLOB", "10", "", "n/a", ""}, nullptr, "Could not parse the amount string: n/a"},
        {{"BUY", "2024-01-09", "GLOB", "10", " ", "", ""},
         nullptr,
         "Price cannot be determined. Either assign a \"price\" column or an \"amount\" column."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row.front() + std::string(" ") + c.row[1]);
        QStringList row;
        for (const char *text : c.row)
            row << QString::fromLatin1(text);
        const RVCSVRowConverter::Outcome outcome = RVCSVRowConverter(settings).convertRow(row, &matcher);
        if (!c.record) {
            EXPECT_FALSE(outcome.record);
            EXPECT_EQ(outcome.error.localizedDescription().toStdString(), c.message);
            continue;
        }
        ASSERT_TRUE(outcome.record) << outcome.error.localizedDescription().toStdString();
        const Dictionary record = outcome.record->description();
        const Value &instrument = record.value(Value("instrument"));
        // The object itself has no text to compare, so it is turned into a word. "other" appears
        // in no expected record and shows up only when a wrong instrument was found.
        const QString which = instrument.isNull() ? QStringLiteral("none")
            : instrument.toObject() == fund       ? QStringLiteral("fund")
                                                  : QStringLiteral("other");
        const QStringList expected = QString::fromLatin1(c.record).split(u' ');
        ASSERT_EQ(expected.size(), 5);
        // The first four parts come from describe() with their keys, the word for the instrument
        // is added behind, and the expected line is put together in the same form. One comparison
        // then shows all five values when something differs.
        EXPECT_EQ((describe(record,
                            {QStringLiteral("type"), QStringLiteral("amount"), QStringLiteral("price"),
                             QStringLiteral("commission")}) +
                   u' ' + which)
                      .toStdString(),
                  QStringLiteral("type=%1 amount=%2 price=%3 commission=%4 %5")
                      .arg(expected[0], expected[1], expected[2], expected[3], expected[4])
                      .toStdString());
    }
    // Nothing was looked up, or remembered, for the empty texts.
    EXPECT_EQ(matcher.symbolMapping().count(QString()), 0u);
}

namespace {

// What a text matched when every new text fetched the library with a predicate: the instrument and
// whether it is a guess; none for no match.
std::optional<std::pair<kit::ManagedObject *, bool>> fetchedMatch(kit::ManagedObjectContext *context,
                                                                  const QString &field,
                                                                  const Dictionary &symbolsByExternalSymbols)
{
    // Works out the match in the slow and plain way, with a fetch for each text, as a measure for
    // the matcher. It uses the same key function, so both start from the same trimmed and
    // upper-cased text.
    const QString text = RVCSVInstrumentMatcher::keyForText(field);
    QString squeezed = text;
    // Removes the signs in which programs write share classes differently, so that BRK-B, BRK.B
    // and BRK B all become BRKB. Only the symbol is compared with this form; names are compared
    // with the text as it stands.
    squeezed.remove(QLatin1Char('-')).remove(QLatin1Char('.')).remove(QLatin1Char('_')).remove(QLatin1Char(' '));
    std::vector<kit::Predicate> alternatives{
        kit::Predicate::predicateWithFormat("name CONTAINS[cd] %@ OR symbol CONTAINS[cd] %@ OR symbol CONTAINS[cd] %@",
                                            {Value(text), Value(text), Value(squeezed)})};
    QStringList isins;
    // The length decides what the text may be. Nine characters are tried as a CUSIP for both
    // countries that use them, twelve are taken as an ISIN as they are. A CUSIP that gives no ISIN
    // adds nothing, so the list never holds an empty entry that would match instruments without
    // one.
    if (text.size() == 9) {
        for (const QString &country : {QStringLiteral("US"), QStringLiteral("CA")})
            if (const QString isin = RVISINFromCUSIP(text, country); !isin.isEmpty())
                isins << isin;
    } else if (text.size() == 12) {
        isins << text;
    }
    for (const QString &isin : isins)
        alternatives.push_back(kit::Predicate::predicateWithFormat("isin = %@", {Value(isin)}));
    const Value &mapped = symbolsByExternalSymbols.value(Value(text));
    const QString mappedSymbol = mapped.isString() ? mapped.toString() : QString();
    if (!mappedSymbol.isEmpty())
        alternatives.push_back(kit::Predicate::predicateWithFormat("symbol = %@", {Value(mappedSymbol)}));
    // All alternatives go into one fetch, so the candidates come in the single order the library
    // gives them. That order matters below, where the first exact match is taken, or else the last
    // candidate.
    const std::optional<RVManagedObjectList> found =
        fetchEntityWithName(context, QStringLiteral("Instrument"),
                            kit::Predicate::orPredicateWithSubpredicates(std::move(alternatives)), nullptr);
    if (!found || found->empty())
        return std::nullopt;
    // An attribute that is not set, or is no text, reads as an empty string, so the comparisons
    // below need no separate check for it.
    const auto text_ = [](kit::ManagedObject *object, const char16_t *key) {
        const Value v = object->valueForKey(QString::fromUtf16(key));
        return v.isString() ? v.toString() : QString();
    };
    for (const kit::Ref<kit::ManagedObject> &candidate : *found) {
        const QString symbol = text_(candidate.get(), u"symbol"), name = text_(candidate.get(), u"name"),
                      isin = text_(candidate.get(), u"isin");
        // The fetch ignores accents as well as case, but this comparison ignores case only. A name
        // that differs from the text by an accent is therefore fetched and yet not equal, and can
        // at best become a guess. The checks for an empty mapped symbol and an empty ISIN keep
        // instruments that lack these from matching each other's gaps.
        if (symbol.compare(text, Qt::CaseInsensitive) == 0 || symbol.compare(squeezed, Qt::CaseInsensitive) == 0 ||
            (!mappedSymbol.isEmpty() && symbol.compare(mappedSymbol, Qt::CaseInsensitive) == 0) ||
            name.compare(text, Qt::CaseInsensitive) == 0 || (!isin.isEmpty() && isins.contains(isin)))
            return std::make_pair(candidate.get(), false);
    }
    // None of the candidates is equal, so the last one of the fetch is offered and marked as a
    // guess. The matcher must pick the same one, or the same file would suggest different
    // instruments depending on how the library was searched.
    return std::make_pair(found->back().get(), true);
}

} // namespace

// The library's texts are folded once and a text is matched once: the matches are those a fetch of
// the library gives for each text (case, diacritics, ISINs, CUSIPs, squeezed symbols, the saved
// mapping, guesses among several); a text that matched nothing stays unmatched until the library
// changes, and after a change the texts that matched nothing are matched again.
TEST_F(CSVMatchingTest, MatchesAreTheLibrarysAndMissesWaitForALibraryChange)
{
    instrument("AAPL", "Apple Inc.", "US0378331005");
    instrument("SOGN", "Société Générale");
    instrument("NESN", "Nestlé S.A.", "CH0038863350");
    instrument("BRK.B", "Berkshire Hathaway B");
    instrument("ÆRØ", "Ærø Ferries");
    instrument("GLOB1", "Global Index Fund A");
    instrument("GLOB2", "Global Index Fund B");
    RVManagedObject *unnamed = stock(QStringLiteral("UNNAMED"));
    (void)unnamed;
    context->processPendingChanges();
    // Both keys are in upper case, as the lookup uses the text in that form. "Apple Computer" and
    // "Swiss Food" do not occur in any name, so only this mapping can find them.
    const Dictionary saved{{Value("APPLE COMPUTER"), Value("AAPL")}, {Value("SWISS FOOD"), Value("NESN")}};

    // The list covers each way to a match: full and partial names, symbols with and without their
    // signs, an ISIN, a CUSIP and the saved mapping. Very short texts such as "S" occur in many
    // names and test the choice among several candidates, and "-" is nothing once it is squeezed.
    const char *const texts[] = {"aapl",
                                 "Apple",
                                 "apple inc.",
                                 "US0378331005",
                                 "037833100",
                                 "Apple Computer",
                                 "societe generale",
                                 "SOCIÉTÉ",
                                 "generale",
                                 "nestle",
                                 "NESTLÉ S.A.",
                                 "CH0038863350",
                                 "Swiss Food",
                                 "brk.b",
                                 "BRKB",
                                 "brk-b",
                                 "aero",
                                 "ÆRØ",
                                 "ærø ferries",
                                 "global index",
                                 "fund b",
                                 "UNNAMED",
                                 "named",
                                 "nothing like it",
                                 "S",
                                 "é",
                                 "-",
                                 "a.a.p.l"};
    RVCSVInstrumentMatcher matcher(context.get(), saved);
    for (int pass = 0; pass < 2; ++pass) { // the second pass answers from what the first remembered
        for (const char *text : texts) {
            SCOPED_TRACE(std::string(text) + (pass ? " (again)" : ""));
            const QString field = QString::fromUtf8(text);
            // Fetched anew for each text and in both passes, so the remembered answers of the
            // second pass are held against the library too and not against the first pass.
            const auto expected = fetchedMatch(context.get(), field, saved);
            Value found;
            bool guessed = false;
            RVError error;
            ASSERT_EQ(matcher.identifyInstrument(field, &found, &guessed, &error), expected.has_value())
                << error.localizedDescription().toStdString();
            if (expected) {
                EXPECT_EQ(found.toObject(), expected->first);
                EXPECT_EQ(guessed, expected->second);
            }
        }
    }

    // A text that matched nothing stays so until the library is said to have changed.
    const auto matches = [&](const char *text) {
        // Gives the instrument found or null, and does not tell a guess from a certain match. No
        // error object is passed, as a miss is an ordinary answer here.
        Value found;
        bool guessed = false;
        return matcher.identifyInstrument(QString::fromLatin1(text), &found, &guessed, nullptr)
            ? found.toObject<kit::ManagedObject>()
            : nullptr;
    };
    // The text has to be asked for before the instrument exists, since only then is there a miss
    // to remember. Asked for the first time after adding it, the test would say nothing about
    // remembering.
    ASSERT_FALSE(matches("NEWCO"));
    RVManagedObject *newco = instrument("NEWCO", "New Company");
    context->processPendingChanges();
    EXPECT_FALSE(matches("NEWCO")) << "remembered as a miss";
    matcher.libraryDidChange();
    EXPECT_EQ(matches("newco"), newco);
    // An instrument gone from the library is no longer found for a text not matched yet.
    RVManagedObject *gone = instrument("GONE", "Gone Ltd");
    context->processPendingChanges();
    matcher.libraryDidChange();
    // "GONE LTD" was never asked for while the instrument existed, so the matcher has no answer to
    // repeat. Its miss below can only come from names read again after the deletion. The change is
    // announced once after adding, so that the name was known, and once more after deleting.
    context->deleteObject(gone);
    context->processPendingChanges();
    matcher.libraryDidChange();
    EXPECT_FALSE(matches("GONE LTD"));
    // Choosing the instrument column again forgets the misses as well.
    instrument("LATER", "Later Inc.");
    context->processPendingChanges();
    EXPECT_FALSE(matches("LATER INC")) << "the library's names are read again only after a change";
    matcher.clear();
    EXPECT_FALSE(matches("LATER INC")) << "the folded names are those of the last change";
    matcher.libraryDidChange();
    // "LATER INC" lacks the full stop of the name and so is a guess, which is enough for this
    // check. Clearing the answers was not sufficient before: names are read only when a change is
    // announced, so both are needed for a text that was asked too early.
    EXPECT_TRUE(matches("LATER INC"));
}

TEST_F(CSVMatchingTest, RowsWithInstrumentsAndDuplicatesOfThePortfolio)
{
    rvtest::ScopedTimeZone zone("Europe/Zurich");
    RVManagedObject *apple = instrument("AAPL", "Apple Inc.");
    RVPortfolio *main = portfolio();
    // The trade is made at 59 seconds past the minute, while the rows below give the full minute.
    // They still count as the same trade, which shows that seconds are left out of the comparison,
    // as many exports do not carry them.
    const kit::Date tradeTime = kit::Date::fromTimeIntervalSince1970(
        QDateTime(QDate(2020, 3, 2), QTime(10, 15, 59), QTimeZone("Europe/Zurich")).toSecsSinceEpoch());
    buy(main, apple, tradeTime, "10", "12", dec("5"));
    context->processPendingChanges();

    RVCSVSettings settings = conversionSettings({{RVCSVField::Type, 0},
                                                 {RVCSVField::Date, 1},
                                                 {RVCSVField::Instrument, 2},
                                                 {RVCSVField::Quantity, 3},
                                                 {RVCSVField::Price, 4},
                                                 {RVCSVField::Commission, 5}});
    // Replaces the day-only format of the helper, since the rows of this test differ in their
    // minute.
    settings.dateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    RVCSVInstrumentMatcher matcher(context.get(), {});
    RVCSVExistingTransactions existing;
    existing.setUpWithPortfolio(main);
    EXPECT_EQ(existing.count(), 1u);
    // The trade in the portfolio costs 10 * 12 + 5 = 125. The second row comes to 10 * 12.0004 + 5
    // = 125.004, which is 125.00 in cents and so the same transaction; the price itself does not
    // count. The third is a minute later and is new. The last names an instrument the library does
    // not hold and gives an error instead of a record.
    const RVCSVRows rows = rowsOf({{"BUY", "2020-03-02 10:15:00", "aapl", "10", "12", "5"}, // same minute
                                   {"BUY", "2020-03-02 10:15:00", "aapl", "10", "12.0004", "5"}, // same cents
                                   {"BUY", "2020-03-02 10:16:00", "aapl", "10", "12", "5"},
                                   {"BUY", "2020-03-02 10:15:00", "MSFT", "10", "12", "5"}});
    const RVCSVRowConverter::Results results = RVCSVRowConverter(settings).convertRows(rows, &matcher, &existing);
    ASSERT_EQ(results.records.size(), 3u);
    // A duplicate still becomes a record and is only marked as not to be imported, so the user can
    // see it in the table and decide otherwise.
    EXPECT_EQ(field(results.records[0], "import"), QStringLiteral("0"));
    EXPECT_EQ(field(results.records[1], "import"), QStringLiteral("0"));
    EXPECT_EQ(field(results.records[2], "import"), QStringLiteral("1"));
    EXPECT_EQ(results.records[0].instrument.toObject(), apple);
    EXPECT_EQ(results.errors.at(3), QStringLiteral("No instrument matching 'MSFT' was found in your library."));

    // Keys keep their order: amount 5 with quantity 10 is not amount 10 with quantity 5, and a missing
    // instrument does not shift the values after it.
    const Value date(tradeTime);
    // Sets only what the two records of a pair have in common, their type, date and amount. No
    // instrument is set, which leaves a gap in the key before the quantity or the split's figures.
    const auto record = [&date](RVTransactionType type, const char *amount) {
        RVImportRecord r;
        r.type = type;
        r.date = date.toDate();
        r.amount = dec(amount);
        return r;
    };
    RVImportRecord a = record(RVTransactionType::Buy, "5");
    a.quantity = dec("10");
    RVImportRecord b = record(RVTransactionType::Buy, "10");
    b.quantity = dec("5");
    // If the key were a mere collection of its values, 5 and 10 would give the same one as 10 and
    // 5. The same holds for the split below, where 2 for 1 and 1 for 2 are opposite events.
    EXPECT_NE(RVCSVExistingTransactions::keyForRecord(a), RVCSVExistingTransactions::keyForRecord(b));
    RVImportRecord split = record(RVTransactionType::Split, "0");
    split.numerator = dec("2");
    split.denominator = dec("1");
    RVImportRecord other = record(RVTransactionType::Split, "0");
    other.numerator = dec("1");
    other.denominator = dec("2");
    EXPECT_NE(RVCSVExistingTransactions::keyForRecord(split), RVCSVExistingTransactions::keyForRecord(other));
}

// The portfolio's transactions read on the main thread and their keys made on another thread, as the
// panel's conversion makes them, find the same duplicates as keys made at once on the main thread.
TEST_F(CSVMatchingTest, DuplicatesFoundBesideTheWindowAreThoseFoundOnTheMainThread)
{
    rvtest::ScopedTimeZone zone("Europe/Zurich");
    RVManagedObject *apple = instrument("AAPL", "Apple Inc.");
    RVPortfolio *main = portfolio();
    const kit::Date time = kit::Date::fromTimeIntervalSince1970(
        QDateTime(QDate(2020, 3, 2), QTime(10, 15, 59), QTimeZone("Europe/Zurich")).toSecsSinceEpoch());
    RVTransaction *bought = buy(main, apple, time, "10", "12", dec("5"));
    // The quantity is negative in the portfolio, while the record made for it below has 4 without
    // a sign, as the converter gives it. The keys have to bring the two to the same form. The
    // dates lie a day apart, so no transaction can be taken for another.
    RVTransaction *sold = sell(main, apple, time.addingTimeInterval(86400), "-4", "13");
    auto *deposit = insert<RVCashTransaction>("CashTransaction");
    deposit->setAmount(dec("250"));
    deposit->setDate(time.addingTimeInterval(-86400));
    deposit->setPortfolio(main);
    context->processPendingChanges();

    // Builds the record that a row for this very transaction would give, with its date and amount
    // taken from it. Without a quantity the instrument is left out as well, which is right for the
    // deposit.
    const auto recordOf = [&](RVTransaction *t, RVTransactionType type, const char *quantity) {
        RVImportRecord r;
        r.type = type;
        r.date = t->date();
        r.amount = t->amount();
        if (quantity) {
            r.quantity = dec(quantity);
            r.instrument = Value(kit::Ref<kit::Object>(apple));
        }
        return r;
    };
    using Case = DuplicateCase;
    std::vector<Case> cases = {
        {"the buy", recordOf(bought, RVTransactionType::Buy, "10"), true},
        {"the sale, its quantity without sign", recordOf(sold, RVTransactionType::Sell, "4"), true},
        {"the deposit", recordOf(deposit, RVTransactionType::Deposit, nullptr), true},
        {"the buy of another quantity", recordOf(bought, RVTransactionType::Buy, "11"), false},
        {"the sale as a buy of another instrument", recordOf(sold, RVTransactionType::Buy, "4"), false},
    };
    Case later{"the deposit a minute later", recordOf(deposit, RVTransactionType::Deposit, nullptr), false};
    // Sixty seconds always lead into the next minute, whatever the seconds of the start. A smaller
    // step could stay within the same one and would then be a duplicate.
    later.record.date = deposit->date().addingTimeInterval(60);
    cases.push_back(later);
    Case more{"the deposit a cent more", recordOf(deposit, RVTransactionType::Deposit, nullptr), false};
    more.record.amount = dec("250.01");
    cases.push_back(more);
    // Reached by its position, so the order of the list above matters. The instrument is added
    // late, and the pending changes are processed again before the keys are made, so that it is a
    // settled part of the library by then.
    cases[4].record.instrument = Value(kit::Ref<kit::Object>(instrument("MSFT", "Microsoft")));
    context->processPendingChanges();

    EXPECT_EQ(expectFoundAlikeOnBothThreads(main, cases)->count(), 3u);
    // Without a portfolio there is nothing that could exist already, and the result is an empty
    // object and not a null pointer, so callers can ask it without a check.
    EXPECT_TRUE(RVCSVExistingTransactions::readPortfolio(nullptr)->isEmpty());
}

// Most keys are kept as short records, splits and numbers too long for a word as value tuples: a
// record is found among the keys of its own kind, whichever way they are kept, and no other.
TEST_F(CSVMatchingTest, SplitsAndLongNumbersAreFoundAsTheOtherKeysAre)
{
    rvtest::ScopedTimeZone zone("Europe/Zurich");
    RVManagedObject *apple = instrument("AAPL", "Apple Inc.");
    RVPortfolio *main = portfolio();
    const kit::Date time = kit::Date::fromTimeIntervalSince1970(
        QDateTime(QDate(2021, 6, 1), QTime(9, 30, 20), QTimeZone("Europe/Zurich")).toSecsSinceEpoch());
    // 19 significant digits: more than a word holds.
    RVTransaction *longBuy = buy(main, apple, time, "0.1234567890123456789", "12", dec("5"));
    // Same instrument, date and price as the long buy, so the quantity and the amount that follows
    // from it are all that sets the two apart.
    RVTransaction *shortBuy = buy(main, apple, time, "7", "12", dec("5"));
    // The third argument is the denominator and the fourth the numerator, so 1 and 2 make a split
    // of two new shares for one old; a check further down confirms the numerator. It takes place a
    // day after the buys.
    RVTransaction *split = RVSplitTransaction::splitTransactionWithPortfolio(main, apple, dec("1"), dec("2"),
                                                                             time.addingTimeInterval(86400))
                               .get();
    context->processPendingChanges();

    const auto recordOf = [&](RVTransaction *t, RVTransactionType type, const char *quantity) {
        RVImportRecord r;
        r.type = type;
        r.date = t->date();
        r.amount = t->amount();
        r.instrument = Value(kit::Ref<kit::Object>(apple));
        if (quantity)
            r.quantity = dec(quantity);
        return r;
    };
    // Starts from the split's own date, amount and instrument, so the two figures are the only
    // thing that varies among the cases made with it.
    const auto splitOf = [&](const char *numerator, const char *denominator) {
        RVImportRecord r = recordOf(split, RVTransactionType::Split, nullptr);
        r.numerator = dec(numerator);
        r.denominator = dec(denominator);
        return r;
    };
    using Case = DuplicateCase;
    // The long quantity differs in its 19th digit in one case and is rounded to 17 digits in
    // another, and neither may be found: a key that passed through a floating-point number would
    // take them for equal. In the other direction, 7 written with 18 zeros behind the point has
    // the same value and must be found, although it is as long as the numbers that are kept in the
    // other form.
    std::vector<Case> cases = {
        {"the buy of a long quantity", recordOf(longBuy, RVTransactionType::Buy, "0.1234567890123456789"), true},
        {"a buy of a long quantity one digit off", recordOf(longBuy, RVTransactionType::Buy, "0.1234567890123456788"),
         false},
        {"a buy of the long quantity shortened", recordOf(longBuy, RVTransactionType::Buy, "0.12345678901234568"),
         false},
        {"the buy of a short quantity", recordOf(shortBuy, RVTransactionType::Buy, "7"), true},
        {"a buy of the short quantity written long", recordOf(shortBuy, RVTransactionType::Buy, "7.000000000000000000"),
         true},
        {"the short buy as a split", splitOf("2", "1"), false},
        {"the split", splitOf("2", "1"), true},
        {"the split the other way", splitOf("1", "2"), false},
    };
    // Gives the split record the date and the amount of the short buy, so nothing but its kind and
    // its figures tells it from a transaction that is really there. It must not be found among the
    // buys.
    cases[5].record.date = shortBuy->date();
    cases[5].record.amount = shortBuy->amount();
    // The pointer is of the general transaction type, so the kind is checked first; only then is
    // the plain cast on the next line allowed.
    ASSERT_TRUE(dynamic_cast<RVSplitTransaction *>(split));
    ASSERT_EQ(static_cast<RVSplitTransaction *>(split)->numerator(), dec("2"));

    EXPECT_EQ(expectFoundAlikeOnBothThreads(main, cases)->count(), 3u);
}

TEST(CSVGuesses, ThePresetReadsTheTransactionExportBack)
{
    rvtest::ScopedTimeZone zone("Europe/Zurich");
    const kit::Array presets = RVCSVPresetSettings();
    ASSERT_FALSE(presets.empty());
    // The columns are those of the transaction export, with the instrument described four ways and
    // several fields empty. The note of the first row holds a comma and escaped quotes inside a
    // quoted field, and the sale has a negative quantity, so both the splitting and the conversion
    // have something to undo before the records match.
    const RVCSVTable table = RVCSVSplitText(QStringLiteral(
        "date,typeCode,symbol,name,isin,quantity,pricePerShare,tradeCurrency,exchangeRate,commission,amount,id,"
        "accountingMethodCode,lotSpecificationCode,incomeCategoryName,notes\n"
        "2020-01-02 10:00,\"DEPOSIT\",,,,,,,,,100.00,1,,,,\"cash, \\\"first\\\"\"\n"
        "2020-01-03 10:00,\"BUY\",\"AAPL\",\"Apple Inc.\",\"US0378331005\",10,12.50,\"USD\",,5.00,-130.00,2,,,,\n"
        "2020-02-03 10:00,\"SELL\",\"AAPL\",\"Apple Inc.\",\"US0378331005\",-10,15.00,\"USD\",,5.00,145.00,3,"
        "\"LIFO\",,,\n"));
    ASSERT_EQ(table.columnCount, 16);
    RVCSVGuessOptions options;
    options.userLocale = QStringLiteral("de_CH");
    const RVCSVSettingsChoice choice = RVCSVChooseSettings(table.rows, table.columnCount, presets, options);
    // The first preset must win over guessing by what it converts. The user's locale here writes
    // numbers differently from the export in its grouping, and that must not matter, because the
    // preset brings its own formats.
    ASSERT_EQ(choice.candidate, 0);
    const RVCSVRowConverter::Results results = RVCSVRowConverter(choice.settings).convertRows(table.rows, nullptr);
    ASSERT_EQ(results.records.size(), 3u);
    EXPECT_EQ(describe(results.records[0], {QStringLiteral("type"), QStringLiteral("amount"), QStringLiteral("notes")}),
              QStringLiteral("type=7 amount=100 notes=cash, \"first\""));
    const QStringList trade{QStringLiteral("type"),
                            QStringLiteral("quantity"),
                            QStringLiteral("price"),
                            QStringLiteral("commission"),
                            QStringLiteral("amount"),
                            QStringLiteral("tradeCurrency"),
                            QStringLiteral("accountingMethod")};
    // -(10 * 12.50 + 5) is -130 for the buy and 10 * 15 - 5 is 145 for the sale, so the amounts in
    // the file agree with the other columns. The sale's -10 comes back as 10 with the type
    // carrying the direction, and LIFO becomes method 1.
    EXPECT_EQ(
        describe(results.records[1], trade),
        QStringLiteral("type=0 quantity=10 price=12.5 commission=5 amount=-130 tradeCurrency=USD accountingMethod=-"));
    EXPECT_EQ(
        describe(results.records[2], trade),
        QStringLiteral("type=1 quantity=10 price=15 commission=5 amount=145 tradeCurrency=USD accountingMethod=1"));
    EXPECT_EQ(results.errors.size(), 1u); // the header line
}

namespace {

// Says that every third record the portfolio holds already, by its amount's digits.
class EveryThirdExists : public RVCSVDuplicateDetector
{
public:
    // The answer depends on the amount alone and the hash has a fixed seed, so two conversions of
    // the same rows get the same answers in whatever order they ask. A record without an amount is
    // treated as one of zero. Roughly a third of the amounts are marked, which gives tables with
    // both kinds of rows.
    bool recordExists(const RVImportRecord &record) const override
    {
        return qHash(record.amount.value_or(Decimal()).toString()) % 3 == 0;
    }
    // Says that there is something to be found, so that asking for each record is not pointless.
    bool isEmpty() const override { return false; }
};

} // namespace

// The panel keeps each row's outcome only and makes a record again from its row when the table or the
// import asks for it. On the brokers' exports and corner cases of the shared collection and the fuzz
// corpora (with the settings the guess chooses, a library that knows some of the texts and a portfolio
// that holds some of the records), the outcomes name the rows that convert and those that give a
// message, each record and message made again is the one a conversion of every row makes, and the
// records made one at a time import the transactions that the records held at once import.
TEST_F(CSVMatchingTest, RecordsMadeAgainFromTheirRowsAreThoseOfTheWholeConversion)
{
    rvtest::ScopedTimeZone zone("Europe/Zurich");
    // Each symbol serves as the name too, as only the finding matters here. The three instruments
    // after them add the ways by ISIN and by symbols with a point, so rows of the files find a
    // match, a guess or nothing.
    for (const char *symbol : {"AAPL", "MSFT", "VOD", "IWDA", "TSLA", "AMZN", "NESN", "BTC", "ETH", "VWCE"})
        instrument(symbol, symbol);
    instrument("ACME", "Acme Inc.", "US0378331005");
    instrument("BRK.B", "Berkshire Hathaway B");
    instrument("VWRL.L", "Vanguard All-World", "IE00B3RBWM25");
    RVCSVInstrumentMatcher matcher(context.get(), {});

    QStringList paths;
    if (rvtest::sharedDataAvailable())
        for (const char *folder : {"csv-broker", "csv-spectrum/csvs"}) {
            const QDir dir(rvtest::sharedDataPath(QString::fromLatin1(folder)));
            for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
                paths << dir.filePath(name);
        }
    for (const char *corpus : {"fuzz/csv_import", "fuzz/csv_matching"}) {
        const QDir dir(rvtest::dataPath(QString::fromLatin1(corpus)));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            paths << dir.filePath(name);
    }
    // The locale and the day are fixed, so the settings guessed for a file are the same on each
    // run, and with them the counts asked for at the end.
    RVCSVGuessOptions options;
    options.userLocale = QStringLiteral("en_US");
    options.now = modeltest::day(2026, 6, 1);
    const EveryThirdExists duplicates;
    std::size_t records = 0;
    std::size_t messages = 0;
    std::size_t imported = 0;
    // Each file with the settings the guess chooses among the presets; an input of the matching
    // target's corpus (saved settings, "%%", the rows) with each of its saved settings.
    struct Case
    {
        // Each case owns its table and settings, because one file may give several cases and the
        // tables are built long before they are used.
        QString name;
        RVCSVTable table;
        RVCSVSettings settings;
    };
    std::vector<Case> cases;
    for (const QString &path : std::as_const(paths)) {
        SCOPED_TRACE(path.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The separator line is looked for with its line feeds on both sides, so "%%" within a
        // value does not count. It has four bytes, which is why the rows start at cut + 4.
        const qsizetype cut = bytes.indexOf("\n%%\n");
        kit::Value stored;
        // The order of the conditions matters: without a separator there is no front part to read,
        // and only a list that could be read is asked for its kind. A file that fails one of them
        // is treated as an ordinary table below.
        if (cut >= 0 && kit::readPropertyList(bytes.left(cut), &stored) && stored.isDictionary()) {
            const RVCSVTable table = RVCSVSplitText(RVCSVDecodeText(bytes.mid(cut + 4)));
            if (table.columnCount > 0)
                for (const Value &saved : stored.value(RVImportSettingsDefaultsKey).toArray())
                    cases.push_back(
                        {path, table, RVCSVSettings::fromDictionary(saved.toDictionary(), table.columnCount)});
            continue;
        }
        RVCSVTable table;
        ASSERT_TRUE(RVCSVReadTable(path, &table, nullptr));
        if (table.columnCount == 0)
            continue;
        RVCSVSettings settings =
            RVCSVChooseSettings(table.rows, table.columnCount, RVCSVPresetSettings(), options).settings;
        // The table is copied here because it is needed again for the second case of the same
        // file, which takes it over by moving.
        cases.push_back({path, table, settings});
        // The same with every text of the type column (or else the second column) given a type, in
        // turn every type there is, and the columns left given the other fields (numbers the number
        // fields, texts the instrument and the notes), so that the file's rows reach each type's
        // conversion.
        if (settings.columnForField(RVCSVField::Type) < 0 && table.columnCount > 1 &&
            settings.columnForField(RVCSVField::Date) != 1)
            settings.assignFieldToColumn(RVCSVField::Type, 1);
        // Accepts what looks like a number in any of the styles: an optional sign or opening
        // parenthesis, then digits with points, commas, apostrophes or blanks, and perhaps a
        // closing parenthesis. It only sorts the columns; a text that passes may still be refused
        // by the conversion. Static, so the pattern is compiled once for all files.
        static const QRegularExpression number(QStringLiteral("^[-+(]?[0-9][0-9.,' ]*\\)?$"));
        // Fields are given out from the front, so a file with few columns of numbers gets the
        // quantity and the price first, which the trades need, and the split's figures last.
        std::vector<int> numbers = {RVCSVField::Quantity, RVCSVField::Price,     RVCSVField::Commission,
                                    RVCSVField::Amount,   RVCSVField::Numerator, RVCSVField::Denominator};
        std::vector<int> texts = {RVCSVField::Instrument, RVCSVField::Notes, RVCSVField::IncomeCategory};
        for (int column = 0; column < table.columnCount; ++column) {
            bool assigned = false;
            // Looks through all fields for one that holds this column already. Assigning it again
            // would take it away from the date or the type.
            for (int field = 0; field < RVCSVField::SlotCount; ++field)
                assigned = assigned || settings.columnForField(field) == column;
            if (assigned)
                continue;
            std::size_t numeric = 0;
            for (std::size_t row = 0; row < table.rows.size(); ++row)
                numeric += number.match(table.rows.field(row, column).trimmed()).hasMatch() ? 1 : 0;
            // More than half of the rows must look like numbers, so a header and some gaps do no
            // harm: with one header and nine numbers, 18 is more than 10. A column that is half
            // and half counts as text.
            std::vector<int> &fields = numeric * 2 > table.rows.size() ? numbers : texts;
            // Once the fields of a kind are used up, further columns of that kind stay unassigned.
            if (!fields.empty()) {
                settings.assignFieldToColumn(fields.front(), column);
                fields.erase(fields.begin());
            }
        }
        if (const int column = settings.columnForField(RVCSVField::Type); column >= 0) {
            Dictionary types;
            for (std::size_t row = 0; row < table.rows.size(); ++row) {
                // Trimmed and upper-cased, as the mapping is looked up with the text in that form.
                const Value text(table.rows.field(row, column).trimmed().toUpper());
                if (!types.find(text))
                    types.insert(text, Value(static_cast<int>(types.size() % 14)));
            }
            settings.transactionTypesMapping = types;
            cases.push_back({path, std::move(table), settings});
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const RVCSVTable &table = c.table;
        const QString path = c.name;
        const RVCSVRowConverter converter(c.settings);
        // This conversion holds all records and messages at once and serves as the measure. The
        // compact one is made by a converter of its own, so nothing the first may have kept can
        // help it.
        const RVCSVRowConverter::Results whole = converter.convertRows(table.rows, &matcher, &duplicates);
        const RVCSVRowConverter::Outcomes outcomes =
            RVCSVRowConverter(c.settings).convertRowsCompactly(table.rows, &matcher, &duplicates);
        EXPECT_FALSE(outcomes.cancelled);
        // The three sizes are checked before the loops, which use one index for the full results
        // and the compact ones.
        ASSERT_EQ(outcomes.rowsOfRecords.size(), whole.records.size());
        ASSERT_EQ(outcomes.imports.size(), whole.records.size());
        ASSERT_EQ(outcomes.rowsWithMessages.size(), whole.errors.size());
        std::size_t ticked = 0;
        std::vector<RVImportRecord> tickedRecords;
        std::vector<std::size_t> tickedRows;
        for (std::size_t n = 0; n < whole.records.size(); ++n) {
            const RVImportRecord &expected = whole.records[n];
            ASSERT_EQ(outcomes.rowsOfRecords[n], static_cast<quint32>(whole.rowsOfRecords[n]));
            ASSERT_EQ(outcomes.imports[n], expected.import) << n;
            std::optional<RVImportRecord> again =
                converter.recordOfRow(table.rows, outcomes.rowsOfRecords[n], &matcher);
            ASSERT_TRUE(again) << n;
            // The record made again comes from the row alone, with no detector for duplicates, so
            // it cannot know whether it is to be imported. That mark is kept with the outcome and
            // has to be put back before the two can be compared.
            again->import = outcomes.imports[n];
            ASSERT_EQ(*again, expected) << n;
            if (expected.import) {
                ++ticked;
                tickedRecords.push_back(expected);
                tickedRows.push_back(outcomes.rowsOfRecords[n]);
            }
        }
        EXPECT_EQ(outcomes.importCount, ticked);
        // The errors are in a map and so come in the order of their rows. The compact list must
        // have the same order, and a counter that moves along with the map is enough to compare
        // them.
        std::size_t m = 0;
        for (const auto &[row, message] : whole.errors) {
            ASSERT_EQ(outcomes.rowsWithMessages[m++], static_cast<quint32>(row));
            EXPECT_EQ(converter.messageOfRow(table.rows, static_cast<std::size_t>(row), &matcher), message) << row;
        }
        // A row that converts or is dropped has no message; a row beyond the file neither.
        for (std::size_t row = 0; row < std::min<std::size_t>(table.rows.size(), 50); ++row) {
            if (!whole.errors.contains(static_cast<int>(row))) {
                EXPECT_TRUE(converter.messageOfRow(table.rows, row, &matcher).isNull()) << row;
            }
        }
        // The number of rows is the first index that no longer exists. Asking for it gives no
        // message and no record instead of reading beyond the table, so a view that is still
        // showing an older, longer table does no harm.
        EXPECT_TRUE(converter.messageOfRow(table.rows, table.rows.size(), &matcher).isNull());
        EXPECT_FALSE(converter.recordOfRow(table.rows, table.rows.size(), &matcher));
        records += whole.records.size();
        messages += whole.errors.size();

        if (tickedRecords.empty())
            continue;
        // Two fresh portfolios, so the second import does not meet the transactions of the first,
        // and nothing is taken for a duplicate or sold from the other's holdings.
        RVPortfolio *held = portfolio(QStringLiteral("Held"));
        RVPortfolio *made = portfolio(QStringLiteral("Made"));
        const RVTransactionImporter::Result fromHeld = RVTransactionImporter(held).importTransactions(tickedRecords);
        // The importer asks for one record at a time by its position among the ticked ones, and
        // the lambda translates it into the row. It refers to the table, the rows and the matcher,
        // which all outlive the call.
        const RVTransactionImporter::Result fromMade =
            RVTransactionImporter(made).importTransactions(tickedRows.size(), [&](std::size_t index) {
                return converter.recordOfRow(table.rows, tickedRows[index], &matcher);
            });
        ASSERT_EQ(fromMade.transactions.size(), fromHeld.transactions.size());
        EXPECT_EQ(fromMade.skipped, fromHeld.skipped);
        for (std::size_t n = 0; n < fromHeld.transactions.size(); ++n) {
            // The transactions are different objects in different portfolios, so they are compared
            // by the key that also decides about duplicates. The notes are compared separately on
            // top of it.
            EXPECT_EQ(RVCSVExistingTransactions::keyForTransaction(fromMade.transactions[n].get()),
                      RVCSVExistingTransactions::keyForTransaction(fromHeld.transactions[n].get()))
                << n;
            EXPECT_EQ(fromMade.transactions[n]->notes(), fromHeld.transactions[n]->notes()) << n;
        }
        imported += fromHeld.transactions.size();
    }
    // The collection and the corpora give records, messages and transactions (the corpora alone
    // give fewer: the counts are asked only with the collection there).
    if (!rvtest::sharedDataAvailable())
        return;
    // These minimums show that the comparisons above were made on real material. A guess that
    // fails for most files would leave few records, and all the loops would pass without having
    // checked much.
    EXPECT_GT(records, 50u);
    EXPECT_GT(messages, 500u);
    EXPECT_GT(imported, 30u);
}

// Records made one at a time that cannot be made any more are skipped; the others import in order.
TEST_F(CSVMatchingTest, RecordsMadeOneAtATimeImportInOrderAndThoseNotMadeAreSkipped)
{
    RVManagedObject *apple = instrument("AAPL", "Apple Inc.");
    RVPortfolio *main = portfolio();
    // Notes which positions were asked for, so that the order and the number of calls can be
    // checked and not only the result.
    std::vector<std::size_t> asked;
    const RVTransactionImporter::Result result =
        RVTransactionImporter(main).importTransactions(4, [&](std::size_t index) -> std::optional<RVImportRecord> {
            asked.push_back(index);
            // Stands for a row whose record cannot be made any more, for instance because its
            // instrument has gone. The importer counts it as skipped and goes on with the next.
            if (index == 2)
                return std::nullopt;
            RVImportRecord record;
            record.type = RVTransactionType::Buy;
            // Each record gets its own day and price from its position, the days 1, 2 and 4 of
            // January for those that are made, so no two of them are alike.
            record.date = modeltest::day(2020, 1, static_cast<int>(index) + 1);
            record.instrument = Value(kit::Ref<kit::Object>(apple));
            record.quantity = dec("10");
            record.price = Decimal(static_cast<std::int64_t>(index) + 1);
            record.commission = Decimal();
            return record;
        });
    // Each position is asked for exactly once and from first to last, also after the one that gave
    // nothing. A second call for the same record would convert its row twice.
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3}));
    ASSERT_EQ(result.transactions.size(), 3u);
    // Three imported and one skipped make up the four that were announced. The portfolio is looked
    // at as well, since the result could list transactions that never reached it.
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(main->transactions().size(), 3u);
}
