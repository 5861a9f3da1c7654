// The OFX pre-pass and reader: well-formed XML from 1.x and 2.x files, dates, the records of each
// aggregate, the shared statement files, damaged and hostile input.

#include "ImportTestSupport.h"
#include "LoopbackHttpServer.h"

#include "import/RVOFXPrePass.h"

#include "kit/Date.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <set>
#include <QTemporaryDir>
#include <QThread>

using namespace RVImportRecordKeys;
using namespace importtest;

namespace {

// Puts a 1.x header of colon-separated lines before the body; the empty line at its end closes the
// header. The body goes in as given, neither closed nor checked, so a test can pass damaged text.
// The defaults name a windows-1252 file, and a case that needs another character set passes both
// the CHARSET and the ENCODING it wants to see honoured.
QByteArray ofx1(const QByteArray &body, const QByteArray &charset = "1252", const QByteArray &encoding = "USASCII")
{
    return "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nENCODING:" + encoding + "\nCHARSET:" + charset + "\n\n" + body;
}

// ---- Pre-pass ----

struct PrePassCase
{
    // Becomes the last part of the test's name through the lambda at the end of the instantiation,
    // so it must be unique within the list and hold only what GoogleTest takes in a name: letters,
    // digits and underscores.
    const char *name;
    // The raw bytes of a file, header included where there is one. A QByteArray made from a plain
    // literal ends at the first NUL, so an input with a NUL in it has to be built with an explicit
    // length, as the refusal test does.
    QByteArray input;
    // The whole output, compared byte for byte: UTF-8, starting at the OFX element, with no
    // header, declaration or white space between elements.
    QByteArray expected;
};

class PrePassTest : public ::testing::TestWithParam<PrePassCase>
{ };

// Both checks are of the kind that goes on after a failure, so a broken case shows the error's
// message and the XML that came out together.
TEST_P(PrePassTest, MakesWellFormedXML)
{
    RVError error;
    const QByteArray xml = RVOFXPrePass::wellFormedXML(GetParam().input, &error);
    EXPECT_FALSE(error) << error.localizedDescription().toStdString();
    EXPECT_EQ(xml.toStdString(), GetParam().expected.toStdString());
}

// Traces to follow: in "<A>1<B> x </B>" the A has text and no end tag, so it is closed where B
// starts, and the text of B is trimmed. In "<T><MEMO><F>1</T>" F first lands inside MEMO; the end
// of T shows that MEMO was never closed, so it becomes an empty leaf and F moves up beside it.
// "&#65;&#x42;" is decoded to "AB", while "&nbsp;", which XML does not predefine, keeps its
// letters behind an escaped ampersand. "a\x01" stands in a literal of its own because the escape
// would otherwise take the b after it as a digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrePassTest,
    ::testing::Values(
        PrePassCase{"LeavesClosed", ofx1("<OFX><A>1<B> x </B></OFX>"), "<OFX><A>1</A><B>x</B></OFX>"},
        PrePassCase{"EmptyLeafBeforeEnd", ofx1("<OFX><S><C>0<M></S><D>2</OFX>"),
                    "<OFX><S><C>0</C><M/></S><D>2</D></OFX>"},
        PrePassCase{"OpenEmptyLeafGivesBackItsSiblings", ofx1("<OFX><T><MEMO><F>1</T></OFX>"),
                    "<OFX><T><MEMO/><F>1</F></T></OFX>"},
        PrePassCase{"StrayAmpersandEscaped", ofx1("<OFX><M>A & B &amp; C &#65;&#x42; &nbsp;</OFX>"),
                    "<OFX><M>A &amp; B &amp; C AB &amp;nbsp;</M></OFX>"},
        PrePassCase{"StrayEndTagDropped", ofx1("<OFX><A>1</Z><B>2</B></OFX>"), "<OFX><A>1</A><B>2</B></OFX>"},
        PrePassCase{"StrayLessThanIsText", ofx1("<OFX><A>1 < 2 <<B>3</OFX>"),
                    "<OFX><A>1 &lt; 2 &lt;</A><B>3</B></OFX>"},
        PrePassCase{"XMLWithDeclarationAndInstruction",
                    "<?xml version=\"1.0\" encoding=\"USASCII\" standalone=\"no\"?>\r\n<?OFX OFXHEADER=\"200\" "
                    "VERSION=\"211\"?>\r\n<OFX>\r\n  <A>1</A>\r\n  <B>\r\n    <C>x y</C>\r\n  </B>\r\n</OFX>\r\n",
                    "<OFX><A>1</A><B><C>x y</C></B></OFX>"},
        PrePassCase{"XMLWithOpenLeaves", "<?xml version=\"1.0\"?><?OFX OFXHEADER=\"200\"?><OFX><S><C>0<M>ok</S></OFX>",
                    "<OFX><S><C>0</C><M>ok</M></S></OFX>"},
        PrePassCase{"CommentsDroppedCDATAKept", "<OFX><!-- <A>no</A> --><A><![CDATA[<b> & ]]></A></OFX>",
                    "<OFX><A>&lt;b&gt; &amp;</A></OFX>"},
        PrePassCase{"SelfClosingElement", "<OFX><A/><B />x</OFX>", "<OFX><A/><B/></OFX>"},
        PrePassCase{"Windows1252", ofx1("<OFX><A>\x80 caf\xe9</OFX>"), "<OFX><A>\xe2\x82\xac caf\xc3\xa9</A></OFX>"},
        PrePassCase{"Latin1", ofx1("<OFX><A>\xe9t\xe9</OFX>", "ISO-8859-1"), "<OFX><A>\xc3\xa9t\xc3\xa9</A></OFX>"},
        PrePassCase{"Utf8", ofx1("<OFX><A>S\xc3\xa3o</OFX>", "NONE", "UTF-8"), "<OFX><A>S\xc3\xa3o</A></OFX>"},
        PrePassCase{"OuterJunkAroundTheStatement", "<START><X>1</START><OFX><A>1</OFX>", "<OFX><A>1</A></OFX>"},
        PrePassCase{"ControlCharactersDropped",
                    "<OFX><A>a\x01"
                    "b&#1;c</A></OFX>",
                    "<OFX><A>abc</A></OFX>"},
        // A character set named but not read, in bytes that are plain ASCII or UTF-8: read as they are.
        PrePassCase{"DeclaredUtf16WrittenInAscii",
                    "<?xml version=\"1.0\" encoding=\"utf-16\"?><?OFX OFXHEADER=\"200\"?><OFX><A>1</A></OFX>",
                    "<OFX><A>1</A></OFX>"},
        PrePassCase{"DeclaredUtf16WrittenInUtf8",
                    "<?xml version=\"1.0\" encoding=\"UTF-16\"?><OFX><A>S\xc3\xa3o</A></OFX>",
                    "<OFX><A>S\xc3\xa3o</A></OFX>"},
        PrePassCase{"UnreadCharsetWrittenInAscii", ofx1("<OFX><A>1</OFX>", "KOI8-R"), "<OFX><A>1</A></OFX>"},
        // Without header or declaration: UTF-8 when the bytes are, else windows-1252.
        PrePassCase{"NoHeaderUtf8", "<OFX><A>S\xc3\xa3o</A></OFX>", "<OFX><A>S\xc3\xa3o</A></OFX>"},
        PrePassCase{"NoHeaderWindows1252", "<OFX><A>caf\xe9 \x80</A></OFX>",
                    "<OFX><A>caf\xc3\xa9 \xe2\x82\xac</A></OFX>"}),
    [](const ::testing::TestParamInfo<PrePassCase> &info) { return std::string(info.param.name); });

// A refusal has three signs that callers can rely on: an empty result, the code for its cause and
// a message that is not empty. Each input has one defect, so that the code can be tied to it.
TEST(PrePass, RefusesWhatIsNoStatement)
{
    struct Case
    {
        // The first input is given its length, 16, because the literal has a NUL after ten bytes'
        // worth of text would begin: without the length the array would end there and the case
        // would test a truncated file instead.
        QByteArray input;
        RVOFXPrePass::ErrorCode code;
    };
    // None of these elements has text or an end tag, so each nests in the one before it, 101
    // levels with the OFX element. They could all be read as empty leaves once the end tag of OFX
    // comes, but the depth bound has to stop the reading before that.
    QByteArray deep = "<OFX>";
    for (int i = 0; i < 100; ++i)
        deep += "<A>";
    // The two character set cases are the counterparts of the ones above that read: KOI8-R and
    // UTF-16 are accepted by name when the bytes are ASCII or UTF-8, and refused here because
    // \xc1\xc2, and \xe9 before a "<", are not valid UTF-8. The truncated case has no end tag for
    // OFX, which open leaves alone would not make an error.
    const Case cases[] = {
        {QByteArray("<OFX><A>1\0</OFX>", 16), RVOFXPrePass::BinaryDataError},
        {"this is totally not an ofx file", RVOFXPrePass::NoStatementError},
        {"", RVOFXPrePass::NoStatementError},
        {ofx1("<OFX><A>1<B>2"), RVOFXPrePass::TruncatedError},
        {"<?xml version=\"1.0\"?><!DOCTYPE OFX [<!ENTITY a \"x\">]><OFX>&a;</OFX>",
         RVOFXPrePass::EntityDeclarationError},
        {deep + "</OFX>", RVOFXPrePass::TooDeepError},
        // A character set the pre-pass does not read, in bytes that are no UTF-8 either.
        {ofx1("<OFX><A>\xc1\xc2</OFX>", "KOI8-R"), RVOFXPrePass::CharacterSetError},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><OFX><A>caf\xe9</A></OFX>", RVOFXPrePass::CharacterSetError},
    };
    for (const Case &c : cases) {
        // Made anew for each case, so that a code left by the case before cannot satisfy the
        // check.
        RVError error;
        // Only the first 60 bytes go into the message: enough to tell the cases apart without
        // printing the hundred nested tags.
        EXPECT_TRUE(RVOFXPrePass::wellFormedXML(c.input, &error).isEmpty()) << c.input.left(60).toStdString();
        EXPECT_EQ(error.code(), c.code) << c.input.left(60).toStdString();
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
}

// The bounds only stop damage: a file of the shortest leaves (refused before as having too many
// elements for its size) reads, only a file beyond the element or size bound is refused, with a
// message that says the limit and that the statement can be split; a statement of 20 000
// transactions (beyond what was read before) reads whole.
TEST(PrePass, OnlyFilesBeyondTheBoundsOnDamageAreRefused)
{
    // Each "<MEMO>1" with its line end takes 8 bytes, so 2 MiB hold about 262 000 elements. The
    // same bytes are read three times below, first with the default limits and then with one limit
    // lowered, so that the refusals come from the limit and not from the content.
    QByteArray leaves = ofx1("<OFX>");
    while (leaves.size() < 2 * 1024 * 1024)
        leaves += "<MEMO>1\n";
    leaves += "</OFX>";
    RVError leavesError;
    // An empty result is how a refusal shows, so one that is not empty means that the default
    // limits let the file through.
    EXPECT_FALSE(RVOFXPrePass::wellFormedXML(leaves, &leavesError).isEmpty())
        << leavesError.localizedDescription().toStdString();

    // Starts from the defaults and lowers one bound. Leaving the others alone makes sure that the
    // refusal below comes from the number of elements.
    RVOFXPrePass::Limits small;
    small.maximumElements = 1000;
    RVError error;
    EXPECT_TRUE(RVOFXPrePass::wellFormedXML(leaves, &error, small).isEmpty());
    EXPECT_EQ(error.code(), RVOFXPrePass::TooLargeError);
    // The message names 4 000 000 elements although the limit passed is 1000: its text does not
    // follow the limits given to the call. A change of the bound or of the wording has to be made
    // here too.
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("4 000 000 elements")));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("split")));

    // Back to the defaults first; with the element bound still at 1000 the file would be refused
    // for its elements, under the same error code, and the size bound would go untested.
    small = RVOFXPrePass::Limits();
    // Half the size of the file built above, so the size alone is enough to refuse it.
    small.maximumFileSize = 1024 * 1024;
    RVError tooLarge;
    EXPECT_TRUE(RVOFXPrePass::wellFormedXML(leaves, &tooLarge, small).isEmpty());
    EXPECT_EQ(tooLarge.code(), RVOFXPrePass::TooLargeError);
    EXPECT_TRUE(tooLarge.localizedDescription().contains(QStringLiteral("1 GB")));
    EXPECT_TRUE(tooLarge.localizedDescription().contains(QStringLiteral("split")));

    // One value, comment or run of text beyond the length bound, wherever it is.
    small = RVOFXPrePass::Limits();
    // 4 194 304 characters, well under the 7 MiB of the long text and above the 3 MiB value that
    // has to read at the end of this part.
    small.maximumTextLength = 4 * 1024 * 1024;
    const QByteArray longText(7 * 1024 * 1024, 'x');
    // The first two inputs have one long value and one long comment. The third has no long piece:
    // it repeats 8 letters and an empty comment 600 000 times. The letters make one value of 4 800
    // 000 characters, above the bound of 4 194 304, so the length has to be counted over the
    // joined text and not piece by piece.
    for (const QByteArray &input :
         {ofx1("<OFX><MEMO>") + longText + "</MEMO></OFX>", ofx1("<OFX><!--") + longText + "--></OFX>",
          ofx1("<OFX><A>") + QByteArray("yyyyyyyy<!---->").repeated(600000) + "</A></OFX>"}) {
        RVError tooLong;
        EXPECT_TRUE(RVOFXPrePass::wellFormedXML(input, &tooLong, small).isEmpty());
        EXPECT_EQ(tooLong.code(), RVOFXPrePass::TooLargeError);
        EXPECT_TRUE(tooLong.localizedDescription().contains(QStringLiteral("16 M characters")))
            << tooLong.localizedDescription().toStdString();
        EXPECT_TRUE(tooLong.localizedDescription().contains(QStringLiteral("split")));
    }
    // The other side of the bound: a value of 3 MiB reads under the same limits, so the refusals
    // above are not caused by long text as such. It also shows that the error pointer may be null.
    EXPECT_FALSE(RVOFXPrePass::wellFormedXML(ofx1("<OFX><MEMO>") + QByteArray(3 * 1024 * 1024, 'x') + "</MEMO></OFX>",
                                             nullptr, small)
                     .isEmpty());

    // The leaves are left open, as in a 1.x file, and the enclosing aggregates are closed. From
    // here on the name hides the helper function statement() within this test.
    QByteArray statement = ofx1("<OFX><INVSTMTMSGSRSV1><INVSTMTTRNRS><INVSTMTRS><CURDEF>USD<INVTRANLIST>");
    // The running number as FITID gives each transaction its own identifier, so none can be taken
    // for a repeat of another.
    for (int n = 0; n < 20000; ++n)
        statement += "<BUYSTOCK><INVBUY><INVTRAN><FITID>" + QByteArray::number(n) +
            "<DTTRADE>20240102120000.000[-5:EST]<MEMO>Generated</INVTRAN><SECID><UNIQUEID>123456789"
            "<UNIQUEIDTYPE>CUSIP</SECID><UNITS>+100.0000<UNITPRICE>25.635<COMMISSION>7.95<FEES>0"
            "<TOTAL>-2571.45</INVBUY><BUYTYPE>BUY</BUYSTOCK>\n";
    statement += "</INVTRANLIST></INVSTMTRS></INVSTMTTRNRS></INVSTMTMSGSRSV1></OFX>";
    RVOFXDocument document;
    RVError readError;
    // Stops the test on failure, as the count below means nothing for a document that was not
    // read.
    ASSERT_TRUE(document.initWithData(statement, &readError)) << readError.localizedDescription().toStdString();
    EXPECT_EQ(document.transactions().size(), 20000u);

    // The element bound is on the elements held at once: the transactions, read one at a time and let
    // go, do not count (the statement has some 300 000 elements).
    small = RVOFXPrePass::Limits();
    // Far below the whole statement but far above one transaction, which has 15 elements:
    // BUYSTOCK, INVBUY, INVTRAN and the twelve under them. 20 000 of these make the 300 000, so
    // the reading succeeds only if the elements of a finished transaction no longer count.
    small.maximumElements = 1000;
    RVOFXPrePass::Tree tree;
    RVError treeError;
    int streamed = 0;
    // Only counts the calls. It makes no use of the tree and the index it is handed, and keeps
    // neither of them.
    small.aggregateRead = [&streamed](const RVOFXPrePass::Tree &, int) { ++streamed; };
    EXPECT_TRUE(RVOFXPrePass::statementTree(statement, &tree, &treeError, small))
        << treeError.localizedDescription().toStdString();
    // The statement has no security list, so the number handed over is the number of transactions
    // alone.
    EXPECT_EQ(streamed, 20000);
}

// ---- Dates ----

struct DateCase
{
    // Passed on as it stands, with its white space: the case with spaces around the digits expects
    // them to be ignored.
    const char *text;
    const char *local; // "yyyy-MM-dd HH:mm:ss.zzz" in the local zone; null: refused
};

// The offset in brackets is checked for its form but does not move the time: the digits are taken
// as local time. "20120720153045.25[+5.30:IST]" is 15:30:45.250 local in both zones. A transaction
// therefore stays on the day that the statement prints, wherever the file is opened.
TEST(OFXDates, EveryFormReadWholeAndKeptOnItsDayInEveryZone)
{
    // The refused forms mark the borders of the grammar: seven digits, month 13, 30 February, a
    // time cut in the middle (11 digits), hour 25, an offset of -25, a bracket left open, offset
    // minutes of one digit, a point without digits after it, a fraction on a date without a time,
    // and the letter O for a zero. An offset with only a name, "[:EST]", or only a number,
    // "[-12]", is accepted.
    const DateCase cases[] = {
        {"20120720", "2012-07-20 00:00:00.000"},
        {"20120720000000.000[-4:EDT]", "2012-07-20 00:00:00.000"},
        {"20120720235959[-4:EDT]", "2012-07-20 23:59:59.000"},
        {"20120720153045", "2012-07-20 15:30:45.000"},
        {"20120720153045.25[+5.30:IST]", "2012-07-20 15:30:45.250"},
        {"20120720153045[0:GMT]", "2012-07-20 15:30:45.000"},
        {"20120720153045[:EST]", "2012-07-20 15:30:45.000"},
        {"20120720153045[-12]", "2012-07-20 15:30:45.000"},
        {"  20120720  ", "2012-07-20 00:00:00.000"},
        {"2012072", nullptr},
        {"20121320", nullptr},
        {"20120230", nullptr},
        {"20120720153", nullptr},
        {"20120720250000", nullptr},
        {"20120720153045[-25:XX]", nullptr},
        {"20120720153045[-4:EDT", nullptr},
        {"20120720153045[+5.3]", nullptr},
        {"20120720153045.[0]", nullptr},
        {"20120720.5", nullptr},
        {"2012072O", nullptr},
        {"", nullptr},
    };
    // One zone on each side of UTC, because an applied offset would show in only one of them for a
    // given time. Midnight at -4 is 04:00 UTC, still 19 July in Los Angeles; 23:59:59 at -4 is
    // 03:59:59 UTC on the 21st, which is already the 21st in Tokyo.
    for (const char *zone : {"America/Los_Angeles", "Asia/Tokyo"}) {
        // Declared inside the loop, so that the zone of one pass is put back before the next one
        // is set.
        rvtest::ScopedTimeZone tz(zone);
        for (const DateCase &c : cases) {
            const std::optional<kit::Date> date = RVOFXDocument::dateFromString(QString::fromLatin1(c.text));
            // A null text marks a form that has to be refused. Going on to the next case here
            // keeps the code below from reading an empty optional.
            if (!c.local) {
                EXPECT_FALSE(date) << zone << " " << c.text;
                continue;
            }
            // Has to stop the test on failure: the next statement dereferences the optional.
            ASSERT_TRUE(date) << zone << " " << c.text;
            // Converted to local time under the zone set above and compared with its milliseconds,
            // so that a fraction that was lost or wrongly scaled shows (".25" has to be 250 ms,
            // not 25).
            EXPECT_EQ(
                date->toQDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString(),
                c.local)
                << zone << " " << c.text;
        }
    }
}

// ---- Records of each aggregate ----

const QByteArray kSecurities = stockInfo("123456789", "ABC", "ABC Corp") +
    stockInfo("OPT1", "OPT", "An option", "OPTINFO") + stockInfo("BOND1", "", "A bond", "DEBTINFO");

// Builds the INVTRAN part that investment transactions share. The date is put in unchecked, which
// lets a test pass a bad one such as "2024011". The leaves stay open and only the aggregate is
// closed.
QByteArray invtran(const QByteArray &fitid, const QByteArray &date = "20240115", const QByteArray &memo = "")
{
    QByteArray s = "<INVTRAN><FITID>" + fitid + "<DTTRADE>" + date;
    // Without a memo the tag is left out altogether, so the record is read from a transaction that
    // has no MEMO and not from one with an empty MEMO.
    if (!memo.isEmpty())
        s += "<MEMO>" + memo;
    return s + "</INVTRAN>";
}

// Names the first security of kSecurities, a stock. Cases that need an option or a bond write out
// their own SECID with OPT1 or BOND1.
const QByteArray kSecid = "<SECID><UNIQUEID>123456789<UNIQUEIDTYPE>CUSIP</SECID>";

// What one transaction aggregate has to give once it is wrapped in a statement with kSecurities.
// The four figures are compared as text, where "-" stands for a field without a value; that
// differs from "0", which is a value the reader set.
struct RecordCase
{
    const char *name;
    // One aggregate with its tags. It has to carry the FITID F1, which the test checks for every
    // case.
    QByteArray transaction;
    // The number stored under TypeKey. The cases pair it with the aggregate and its sub-type: a
    // BUYSTOCK gives 0 with BUY and 3 with BUYTOCOVER, a SELLSTOCK gives 1 with SELL and 2 with
    // SELLSHORT. These numbers are written out on purpose in plain form, so renumbering the types
    // breaks the cases.
    int type;
    const char *quantity;
    const char *price;
    // Expected "-" for purchases and sales even where the file has a TOTAL, as in BuyStock with
    // its -2571.45: the reader takes the amount from TOTAL only for the aggregates that are about
    // money, such as income, expense and reinvestment.
    const char *amount;
    // Commission and fees in one figure: 7.95 and 0.05 give "8". Purchases and sales without
    // either have "0", while income, expense and transfers have no commission at all, "-".
    const char *commission;
};

class RecordTest : public ::testing::TestWithParam<RecordCase>
{ };

// One aggregate goes in and exactly one record has to come out; the fields are then checked one by
// one without stopping, so a failing case shows everything that differs.
TEST_P(RecordTest, ReadsTheAggregate)
{
    const RecordCase &c = GetParam();
    RVOFXDocument document;
    RVError error;
    ASSERT_TRUE(document.initWithData(statement(c.transaction, kSecurities), &error))
        << error.localizedDescription().toStdString();
    // Guards front() below, which must not be called on an empty list. The dropped count in the
    // message tells a transaction that was seen and rejected from one that was not recognised.
    ASSERT_EQ(document.transactions().size(), 1u) << "dropped " << document.droppedTransactionCount();
    const RVImportRecord &record = document.transactions().front();
    EXPECT_EQ(field(record, TypeKey).toInt(), c.type);
    // Compared as decimal text, which shows that no binary rounding crept in and that signs and
    // padding zeros are gone: "+0000000000100.00000" has to read as "100".
    EXPECT_EQ(decimalText(record, QuantityKey).toStdString(), c.quantity);
    EXPECT_EQ(decimalText(record, PriceKey).toStdString(), c.price);
    EXPECT_EQ(decimalText(record, AmountKey).toStdString(), c.amount);
    EXPECT_EQ(decimalText(record, CommissionKey).toStdString(), c.commission);
    // The cases differ in their figures and not in their date, so it is enough here that one was
    // read; its value is covered by the date tests.
    EXPECT_TRUE(field(record, DateKey).isDate());
    EXPECT_EQ(field(record, FitidKey).toString().toStdString(), "F1");
}

INSTANTIATE_TEST_SUITE_P(
    Aggregates, RecordTest,
    ::testing::Values(
        RecordCase{"BuyStock",
                   "<BUYSTOCK><INVBUY>" + invtran("F1") + kSecid +
                       "<UNITS>+0000000000100.00000<UNITPRICE>000000025.635000000<COMMISSION>+7.9500"
                       "<FEES>+0.05<TOTAL>-2571.45</INVBUY><BUYTYPE>BUY    </BUYSTOCK>",
                   0, "100", "25.635", "-", "8"},
        RecordCase{"BuyToCover",
                   "<BUYSTOCK><INVBUY>" + invtran("F1") + kSecid +
                       "<UNITS>10<UNITPRICE>20</INVBUY><BUYTYPE>BUYTOCOVER</BUYSTOCK>",
                   3, "10", "20", "-", "0"},
        RecordCase{"BuyOptionPricePerContract",
                   "<BUYOPT><INVBUY>" + invtran("F1") +
                       "<SECID><UNIQUEID>OPT1<UNIQUEIDTYPE>OTHER</SECID><UNITS>2<UNITPRICE>2.5<COMMISSION>1"
                       "</INVBUY><OPTBUYTYPE>BUYTOOPEN<SHPERCTRCT>100</BUYOPT>",
                   0, "2", "250", "-", "1"},
        RecordCase{"BuyOptionToClose",
                   "<BUYOPT><INVBUY>" + invtran("F1") +
                       "<SECID><UNIQUEID>OPT1<UNIQUEIDTYPE>OTHER</SECID><UNITS>2<UNITPRICE>2.5"
                       "</INVBUY><OPTBUYTYPE>BUYTOCLOSE<SHPERCTRCT>100</BUYOPT>",
                   3, "2", "250", "-", "0"},
        // A debt security's units are par and its UNITPRICE a percentage of par: the price of a unit
        // is a hundredth of it.
        RecordCase{"BuyDebtReadsNoBuyTypeAndPricesInPercentOfPar",
                   "<BUYDEBT><INVBUY>" + invtran("F1") +
                       "<SECID><UNIQUEID>BOND1<UNIQUEIDTYPE>OTHER</SECID><UNITS>5<UNITPRICE>99.5"
                       "</INVBUY></BUYDEBT>",
                   0, "5", "0.995", "-", "0"},
        RecordCase{"SellDebtAtPar",
                   "<SELLDEBT><INVSELL>" + invtran("F1") +
                       "<SECID><UNIQUEID>BOND1<UNIQUEIDTYPE>OTHER</SECID><UNITS>-10000<UNITPRICE>100<COMMISSION>2.5"
                       "<TOTAL>9997.5</INVSELL><SELLREASON>MATURITY</SELLDEBT>",
                   1, "-10000", "1", "-", "2.5"},
        RecordCase{"DebtUnlistedAsDebtStillByItsAggregate",
                   "<BUYDEBT><INVBUY>" + invtran("F1") + kSecid + "<UNITS>1000<UNITPRICE>101.25</INVBUY></BUYDEBT>", 0,
                   "1000", "1.0125", "-", "0"},
        RecordCase{"OtherAggregateNamingADebtSecurity",
                   "<BUYOTHER><INVBUY>" + invtran("F1") +
                       "<SECID><UNIQUEID>BOND1<UNIQUEIDTYPE>OTHER</SECID><UNITS>2000<UNITPRICE>98</INVBUY></BUYOTHER>",
                   0, "2000", "0.98", "-", "0"},
        RecordCase{"TransferInOfADebtSecurity",
                   "<TRANSFER>" + invtran("F1") +
                       "<SECID><UNIQUEID>BOND1<UNIQUEIDTYPE>OTHER</SECID>"
                       "<UNITS>5000<UNITPRICE>97.5<TFERACTION>IN<POSTYPE>LONG</TRANSFER>",
                   9, "5000", "0.975", "-", "-"},
        RecordCase{"OtherAggregateOfAStockKeepsItsPrice",
                   "<BUYOTHER><INVBUY>" + invtran("F1") + kSecid + "<UNITS>20<UNITPRICE>98</INVBUY></BUYOTHER>", 0,
                   "20", "98", "-", "0"},
        RecordCase{"SellStock",
                   "<SELLSTOCK><INVSELL>" + invtran("F1") + kSecid +
                       "<UNITS>-10<UNITPRICE>20<COMMISSION>5</INVSELL><SELLTYPE>SELL    </SELLSTOCK>",
                   1, "-10", "20", "-", "5"},
        RecordCase{"SellShort",
                   "<SELLSTOCK><INVSELL>" + invtran("F1") + kSecid +
                       "<UNITS>-10<UNITPRICE>20</INVSELL><SELLTYPE>SELLSHORT</SELLSTOCK>",
                   2, "-10", "20", "-", "0"},
        RecordCase{"SellOptionToOpen",
                   "<SELLOPT><INVSELL>" + invtran("F1") +
                       "<SECID><UNIQUEID>OPT1<UNIQUEIDTYPE>OTHER</SECID><UNITS>-1<UNITPRICE>1.25"
                       "</INVSELL><OPTSELLTYPE>SELLTOOPEN<SHPERCTRCT>100</SELLOPT>",
                   2, "-1", "125", "-", "0"},
        RecordCase{"Income", "<INCOME>" + invtran("F1") + kSecid + "<INCOMETYPE>DIV<TOTAL>12.5</INCOME>", 5, "-", "-",
                   "12.5", "-"},
        RecordCase{"Expense", "<INVEXPENSE>" + invtran("F1") + kSecid + "<TOTAL>-3</INVEXPENSE>", 6, "-", "-", "-3",
                   "-"},
        RecordCase{"ReturnOfCapital", "<RETOFCAP>" + invtran("F1") + kSecid + "<TOTAL>40</RETOFCAP>", 4, "-", "-", "40",
                   "-"},
        RecordCase{"Reinvestment",
                   "<REINVEST>" + invtran("F1") + kSecid +
                       "<INCOMETYPE>DIV<TOTAL>-15<UNITS>1.5<UNITPRICE>10<COMMISSION>0.5</REINVEST>",
                   14, "1.5", "10", "-15", "0.5"},
        RecordCase{"TransferOutShort",
                   "<TRANSFER>" + invtran("F1") + kSecid + "<UNITS>-3<TFERACTION>OUT<POSTYPE>SHORT</TRANSFER>", 12,
                   "-3", "-", "-", "-"},
        RecordCase{"TransferInLongWithAverageCost",
                   "<TRANSFER>" + invtran("F1") + kSecid +
                       "<UNITS>4<UNITPRICE>11<TFERACTION>IN<POSTYPE>LONG<AVGCOSTBASIS>10.5</TRANSFER>",
                   9, "4", "11", "42", "-"},
        RecordCase{"ShortDateForm",
                   "<INCOME>" + invtran("F1", "20240115") + kSecid + "<INCOMETYPE>INTEREST<TOTAL>1</INCOME>", 5, "-",
                   "-", "1", "-"}),
    [](const ::testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.name); });

// The aggregate has no price and no total; the reader supplies what the expiry implies and adds
// its own words to the notes without losing the bank's memo.
TEST(OFXReader, ClosureOfAnExpiredOptionKeepsItsMemo)
{
    RVOFXDocument document;
    ASSERT_TRUE(document.initWithData(statement("<CLOSUREOPT>" + invtran("F1", "20240115", "Expired worthless") +
                                                    "<SECID><UNIQUEID>OPT1<UNIQUEIDTYPE>OTHER</SECID>"
                                                    "<OPTACTION>EXPIRE<UNITS>-5<SHPERCTRCT>100</CLOSUREOPT>",
                                                kSecurities),
                                      nullptr));
    ASSERT_EQ(document.transactions().size(), 1u);
    const RVImportRecord &record = document.transactions().front();
    EXPECT_EQ(field(record, TypeKey).toInt(), 11);
    // Zero and not "no value": the option leaves the account for nothing, although the aggregate
    // has no UNITPRICE.
    EXPECT_EQ(decimalText(record, PriceKey), QStringLiteral("0"));
    EXPECT_EQ(decimalText(record, QuantityKey), QStringLiteral("-5"));
    // The sentence for the OPTACTION comes first, then an empty line, then the memo. The exact
    // text is compared, so a change of the wording has to be made here too.
    EXPECT_EQ(field(record, NotesKey).toString(), QStringLiteral("Options expired.\n\nExpired worthless"));
}

TEST(OFXReader, BankTransactionsAreDepositsAboveZeroElseWithdrawals)
{
    // Four amounts around the border: below zero, exactly zero, above zero with a sign and
    // padding, and none at all. TRNTYPE varies as well, but the expected type follows the sign of
    // TRNAMT: B2 has the type OTHER and an amount of 0 and counts as a withdrawal.
    const QByteArray bank = "<INVBANKTRAN><STMTTRN><TRNTYPE>DEBIT<DTPOSTED>20240110<TRNAMT>-50<FITID>B1<MEMO>fee"
                            "</STMTTRN><SUBACCTFUND>CASH</INVBANKTRAN>"
                            "<INVBANKTRAN><STMTTRN><TRNTYPE>OTHER<DTPOSTED>20240111<TRNAMT>0<FITID>B2"
                            "</STMTTRN></INVBANKTRAN>"
                            "<INVBANKTRAN><STMTTRN><TRNTYPE>CREDIT<DTPOSTED>20240112<TRNAMT>+000100.00<FITID>B3"
                            "</STMTTRN></INVBANKTRAN>"
                            "<INVBANKTRAN><STMTTRN><DTPOSTED>20240112<FITID>B4</STMTTRN></INVBANKTRAN>";
    // A bank transaction before an investment one: investments still come first.
    RVOFXDocument document;
    ASSERT_TRUE(document.initWithData(
        statement(bank + "<INCOME>" + invtran("I1") + kSecid + "<INCOMETYPE>DIV<TOTAL>1</INCOME>", kSecurities),
        nullptr));
    // The income and B1 to B3. It has to hold before the elements are indexed below.
    ASSERT_EQ(document.transactions().size(), 4u);
    EXPECT_EQ(field(document.transactions()[0], FitidKey).toString(), QStringLiteral("I1"));
    // In the order of the file, which bank transactions keep among themselves.
    const struct
    {
        const char *fitid;
        int type;
        const char *amount;
    } expected[] = {{"B1", 8, "-50"}, {"B2", 8, "0"}, {"B3", 7, "100"}};
    // The records start at index 1, as the income took the first place although it stands last in
    // the file.
    for (int i = 0; i < 3; ++i) {
        const RVImportRecord &record = document.transactions()[static_cast<size_t>(i + 1)];
        EXPECT_EQ(field(record, FitidKey).toString().toStdString(), expected[i].fitid);
        EXPECT_EQ(field(record, TypeKey).toInt(), expected[i].type);
        EXPECT_EQ(decimalText(record, AmountKey).toStdString(), expected[i].amount);
    }
    EXPECT_EQ(field(document.transactions()[1], NotesKey).toString(), QStringLiteral("fee"));
    EXPECT_EQ(document.droppedTransactionCount(), 1); // B4 has no TRNAMT
}

// The first income has no currency of its own and no surprise in its INCOMETYPE; the second brings
// a CURRENCY aggregate and a category the reader does not know. For the second, only the category
// is checked.
TEST(OFXReader, AnIncomeTakesTheStatementCurrencyAndItsCategoryName)
{
    RVOFXDocument document;
    ASSERT_TRUE(document.initWithData(
        statement("<INCOME>" + invtran("F1") + kSecid +
                      "<INCOMETYPE>DIV<TOTAL>1</INCOME>"
                      "<INCOME>" +
                      invtran("F2") + kSecid +
                      "<INCOMETYPE>ODD<TOTAL>1<CURRENCY><CURRATE>1.3<CURSYM>CAD</CURRENCY></INCOME>",
                  kSecurities, "EUR"),
        nullptr));
    ASSERT_EQ(document.transactions().size(), 2u);
    EXPECT_EQ(document.currency(), QStringLiteral("EUR"));
    EXPECT_EQ(field(document.transactions()[0], CurrencyKey).toString(), QStringLiteral("EUR"));
    // A known code is turned into its readable name, and an unknown one, below, is kept as the
    // file has it, so that no information is lost.
    EXPECT_EQ(field(document.transactions()[0], IncomeCategoryKey).toString(), QStringLiteral("Dividends"));
    EXPECT_EQ(field(document.transactions()[1], IncomeCategoryKey).toString(), QStringLiteral("ODD"));
}

// A record that cannot be used is left out and counted, and the reading goes on and succeeds. Each
// transaction has its own FITID, so the one that survives, F7, can be named, and the rest have to
// add up to the dropped count.
TEST(OFXReader, RecordsMissingWhatTheyNeedAreCountedAndTheRestRead)
{
    // F3 has a date of seven digits, F4 a SECID without a UNIQUEIDTYPE, F5 a comma in a number,
    // which is not read as a decimal point, F6 a split without a denominator. F8 is a margin
    // interest with a total and no security; it is counted among the dropped ones too.
    const QByteArray transactions = "<BUYSTOCK><INVBUY>" + invtran("F1") + kSecid +
        "<UNITPRICE>1</INVBUY><BUYTYPE>BUY</BUYSTOCK>" // no UNITS
        "<BUYSTOCK><INVBUY>" +
        invtran("F2") + kSecid +
        "<UNITS>1<UNITPRICE>1</INVBUY></BUYSTOCK>" // no BUYTYPE
        "<BUYSTOCK><INVBUY>" +
        invtran("F3", "2024011") + kSecid +
        "<UNITS>1<UNITPRICE>1</INVBUY><BUYTYPE>BUY</BUYSTOCK>"
        "<BUYSTOCK><INVBUY>" +
        invtran("F4") +
        "<SECID><UNIQUEID>X</SECID><UNITS>1<UNITPRICE>1</INVBUY><BUYTYPE>BUY</BUYSTOCK>"
        "<BUYSTOCK><INVBUY>" +
        invtran("F5") + kSecid +
        "<UNITS>1,5<UNITPRICE>1</INVBUY><BUYTYPE>BUY</BUYSTOCK>"
        "<SPLIT>" +
        invtran("F6") + kSecid +
        "<NUMERATOR>2</SPLIT>"
        "<SPLIT>" +
        invtran("F7") + kSecid +
        "<NUMERATOR>2<DENOMINATOR>1</SPLIT>"
        "<MARGININTEREST>" +
        invtran("F8") + "<TOTAL>1</MARGININTEREST>";
    RVOFXDocument document;
    ASSERT_TRUE(document.initWithData(statement(transactions, kSecurities), nullptr));
    ASSERT_EQ(document.transactions().size(), 1u);
    EXPECT_EQ(field(document.transactions()[0], FitidKey).toString(), QStringLiteral("F7"));
    // F7 is the complete counterpart of F6: with both NUMERATOR and DENOMINATOR the split is read.
    EXPECT_EQ(field(document.transactions()[0], TypeKey).toInt(), 13);
    // F1 to F6 and F8.
    EXPECT_EQ(document.droppedTransactionCount(), 7);
}

// Seven entries go in and four come out. 111111111 is listed twice and the later one wins, which
// its symbol S2 shows; the warrant and the entry whose SECID has no UNIQUEIDTYPE are not among the
// results.
TEST(OFXReader, SecuritiesByKindAndIdentifier)
{
    const QByteArray securities = stockInfo("111111111", "S", "Stock") + stockInfo("222222222", "M", "Fund", "MFINFO") +
        stockInfo("333333333", "", "Bond", "DEBTINFO") + stockInfo("444444444", "O", "", "OTHERINFO") +
        stockInfo("555555555", "W", "Warrant", "WARRANTINFO") + stockInfo("111111111", "S2", "Stock again") +
        "<STOCKINFO><SECINFO><SECID><UNIQUEID>666666666</SECID><SECNAME>x</SECINFO></STOCKINFO>";
    RVOFXDocument document;
    ASSERT_TRUE(document.initWithData(statement("", securities), nullptr));
    const kit::Dictionary &s = document.securitiesByIdentifier();
    // 111111111, 222222222, 333333333 and 444444444. The size is what proves that the warrant and
    // the incomplete entry are absent, as neither is looked up below.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s.value(QStringLiteral("111111111")).toDictionary().value(SymbolKey).toString(), QStringLiteral("S2"));
    EXPECT_EQ(s.value(QStringLiteral("222222222")).toDictionary().value(InstrumentTypeKey).toString(),
              QStringLiteral("MutualFund"));
    EXPECT_EQ(s.value(QStringLiteral("333333333")).toDictionary().value(InstrumentTypeKey).toString(),
              QStringLiteral("Bond"));
    // No key at all rather than an empty string: code that asks for the symbol can tell that the
    // bond has none.
    EXPECT_FALSE(s.value(QStringLiteral("333333333")).toDictionary().contains(SymbolKey));
    EXPECT_EQ(s.value(QStringLiteral("444444444")).toDictionary().value(InstrumentTypeKey).toString(),
              QStringLiteral("Generic"));
    EXPECT_EQ(s.value(QStringLiteral("111111111")).toDictionary().value(InstrumentIdentifierTypeKey).toString(),
              QStringLiteral("CUSIP"));
}

// ---- The shared statement files ----

std::map<int, int> typeCounts(const RVOFXDocument &document)
{
    std::map<int, int> counts;
    for (const RVImportRecord &record : document.transactions())
        ++counts[field(record, TypeKey).toInt()];
    return counts;
}

TEST(OFXFiles, FidelityStatement)
{
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    // A zone far from that of the statement, so that the check on the first record's day would
    // fail if its time were moved by an offset.
    rvtest::ScopedTimeZone tz("Asia/Tokyo");
    RVOFXDocument document;
    RVError error;
    ASSERT_TRUE(document.initWithContentsOfFile(sharedOFX(QStringLiteral("sgml/ofxparse__fidelity.ofx")), &error))
        << error.localizedDescription().toStdString();
    ASSERT_EQ(document.transactions().size(), 17u);
    // The counts add up to the 17 records checked above: 8, 2, 4, 2 and 1.
    const std::map<int, int> expected{{0, 8}, {1, 2}, {5, 4}, {7, 2}, {8, 1}};
    EXPECT_EQ(typeCounts(document), expected);
    EXPECT_EQ(document.securitiesByIdentifier().size(), 7u);
    // A set, because several transactions name the same security. It ends with six while the
    // statement lists seven: a security may be listed without being traded.
    std::set<QString> named;
    for (const RVImportRecord &record : document.transactions())
        if (record.description().contains(InstrumentIdentifierKey))
            named.insert(field(record, InstrumentIdentifierKey).toString());
    EXPECT_EQ(named.size(), 6u);
    EXPECT_EQ(document.currency(), QStringLiteral("USD"));

    const RVImportRecord &first = document.transactions().front();
    EXPECT_EQ(decimalText(first, QuantityKey), QStringLiteral("100"));
    EXPECT_EQ(decimalText(first, PriceKey), QStringLiteral("25.635"));
    EXPECT_EQ(decimalText(first, CommissionKey), QStringLiteral("7.95"));
    EXPECT_EQ(field(first, DateKey).toDate().toQDateTime().toLocalTime().date(), QDate(2012, 7, 20));
    // Checks by type rather than by position, so the test does not depend on where the dividends
    // and the single withdrawal stand in the file.
    for (const RVImportRecord &record : document.transactions()) {
        if (field(record, TypeKey).toInt() == 5) {
            EXPECT_EQ(field(record, IncomeCategoryKey).toString(), QStringLiteral("Dividends"));
        }
        if (field(record, TypeKey).toInt() == 8) {
            EXPECT_EQ(decimalText(record, AmountKey), QStringLiteral("-0.97"));
        }
    }
}

// Compares the list of types as a whole, which fixes their number and their order at once.
TEST(OFXFiles, Investment401k)
{
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    RVOFXDocument document;
    ASSERT_TRUE(
        document.initWithContentsOfFile(sharedOFX(QStringLiteral("sgml/ofxparse__investment_401k.ofx")), nullptr));
    std::vector<int> types;
    for (const RVImportRecord &record : document.transactions())
        types.push_back(field(record, TypeKey).toInt());
    EXPECT_EQ(types, (std::vector<int>{0, 9, 11}));
}

// The file lists no securities, yet its investment records still come through with the identifier
// that they name. The reader does not drop them for it; the code that uses them decides.
TEST(OFXFiles, InvestmentsXMLWithoutSecuritiesKeepsTheRecordsForThePanelToDrop)
{
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    RVOFXDocument document;
    ASSERT_TRUE(document.initWithContentsOfFile(
        sharedOFX(QStringLiteral("xml/asgrim-ofxparser__ofxdata-investments-xml.ofx")), nullptr));
    EXPECT_TRUE(document.securitiesByIdentifier().isEmpty());
    // Counted in order to show that the loop met the record without a security exactly once;
    // without the count the check inside would pass even if no such record existed.
    int withoutSecurity = 0;
    for (const RVImportRecord &record : document.transactions())
        if (!record.description().contains(InstrumentIdentifierKey)) {
            ++withoutSecurity;
            EXPECT_EQ(field(record, TypeKey).toInt(), 7);
        }
    EXPECT_EQ(withoutSecurity, 1);
}

TEST(OFXFiles, XMLWithOpenLeafElements)
{
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    RVOFXDocument document;
    RVError error;
    ASSERT_TRUE(
        document.initWithContentsOfFile(sharedOFX(QStringLiteral("xml/libofx__ofx-2.1.1-sect-16.5.6.5.ofx")), &error))
        << error.localizedDescription().toStdString();
    EXPECT_FALSE(document.transactions().empty());
}

// Two outcomes are accepted: a refusal with a message, or a successful reading that has no
// transactions. A file that is read and yields records fails the test.
TEST(OFXFiles, MalformedFilesGiveAnErrorOrNoRecordsAndNeverCrash)
{
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    QDirIterator it(sharedOFX(QStringLiteral("malformed")), QDir::Files);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        // A new document for each file, so that nothing read from one can be taken for the content
        // of the next.
        RVOFXDocument document;
        RVError error;
        const bool read = document.initWithContentsOfFile(path, &error);
        if (read)
            EXPECT_TRUE(document.transactions().empty()) << path.toStdString();
        else
            EXPECT_FALSE(error.localizedDescription().isEmpty()) << path.toStdString();
    }
    // Keeps the test from passing on a folder that is empty or was not found, where the loop would
    // never run.
    EXPECT_GT(files, 5);
}

TEST(OFXFiles, EveryStatementOfTheCollectionReads)
{
    for (const char *folder : {"sgml", "xml"}) {
        QDirIterator it(sharedOFX(QString::fromLatin1(folder)), QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            RVOFXDocument document;
            RVError error;
            // Does not stop at the first failure: one run names all the files that cannot be read,
            // each with its message.
            EXPECT_TRUE(document.initWithContentsOfFile(path, &error))
                << path.toStdString() << ": " << error.localizedDescription().toStdString();
        }
    }
}

// Reading the pre-pass's tree gives what reading its XML through libxml2 and XPath gave: the same
// records, securities, currency and dropped count, or the same refusal, on every OFX file of the
// shared collection and of the fuzz corpora, and on statements made to have what XML changes (line
// ends inside values, characters XML cannot hold, values under elements that also hold elements).
// The statement is read as its tree is built: each transaction and security aggregate is handed over
// when its end tag is read and let go, so that the tree left at the end holds little. What is
// streamed reads as the whole tree reads it: aggregates under an element whose value is read, or
// outside the statement, stay in the tree; one whose enclosing element turns out to be left open (read
// as an empty leaf, what followed it moved up) has the tree built again whole.
TEST(OFXFiles, AggregatesAreReadAsTheirEndTagsArriveAndReadAsTheWholeTreeReadsThem)
{
    // Nine elements with open leaves, used both alone and as the pattern that is repeated below.
    const QByteArray income = "<INCOME><INVTRAN><FITID>F<DTTRADE>20240102</INVTRAN><SECID><UNIQUEID>X"
                              "<UNIQUEIDTYPE>TICKER</SECID><INCOMETYPE>DIV<TOTAL>1.5</INCOME>";
    const QByteArray security = "<STOCKINFO><SECINFO><SECID><UNIQUEID>X<UNIQUEIDTYPE>TICKER</SECID><SECNAME>N"
                                "<TICKER>X</SECINFO></STOCKINFO>";
    QByteArray many;
    // Swaps the FITID in a copy of the pattern, which gives the numbers 0 to 299. The unchanged
    // pattern stays available for the other cases.
    for (int i = 0; i < 300; ++i)
        many += QByteArray(income).replace("<FITID>F", "<FITID>" + QByteArray::number(i));
    const struct
    {
        const char *name;
        QByteArray input;
        // How many aggregates the callback has to receive. It can be lower than the number of
        // records: with one income under MEMO and one beside it, one is handed over and both are
        // read.
        int streamed;
        // Whether the tree was thrown away and built again whole, because an element around an
        // aggregate that had already been handed over turned out to be an open leaf.
        bool restarted;
        // The transactions the document has to hold in the end, by whichever way they were read.
        // Securities do not count here: the first case hands over 301 aggregates and has 300
        // records.
        std::size_t records;
    } cases[] = {
        {"a statement", statement(many, security), 301, false, 300},
        {"the currency after the transactions",
         ofx1("<OFX><INVTRANLIST>" + income + "</INVTRANLIST><CURDEF>EUR<SECLIST>" + security +
              "</SECLIST><CURDEF>USD</OFX>"),
         2, false, 1},
        {"under an element whose value is read",
         ofx1("<OFX><INVTRANLIST><MEMO>" + income + "</MEMO>" + income + "</INVTRANLIST></OFX>"), 1, false, 2},
        // The statement is the outermost OFX element: the second.
        {"outside the statement",
         ofx1("<A><OFX><INVTRANLIST>" + income + "</INVTRANLIST></OFX></A><OFX><INVTRANLIST>" + income + income +
              "</INVTRANLIST></OFX>"),
         2, false, 2},
        {"an enclosing element left open", ofx1("<OFX><INVTRANLIST>" + income + "<SECLIST>" + security + "</OFX>"), 2,
         true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int streamed = 0;
        RVOFXPrePass::Limits limits;
        // Called once for each aggregate that is handed over. In the case that restarts, the count
        // stays at 2, so the second build hands nothing over again.
        limits.aggregateRead = [&streamed](const RVOFXPrePass::Tree &, int) { ++streamed; };
        RVOFXPrePass::Tree tree;
        ASSERT_TRUE(RVOFXPrePass::statementTree(c.input, &tree, nullptr, limits));
        EXPECT_EQ(streamed, c.streamed);
        EXPECT_EQ(tree.restarted, c.restarted);
        // The first case has 2 700 elements in its incomes alone. Fewer than 40 left at the end
        // can only mean that they were released on the way, which is what keeps the memory for a
        // long statement small.
        if (c.streamed > 100) {
            EXPECT_LT(tree.elements.size(), 40u); // the aggregates are gone
        }

        // The same bytes go through both ways of reading, and the one through XML serves as the
        // reference.
        RVOFXDocument streamedDocument, xml;
        RVError streamedError, xmlError;
        ASSERT_TRUE(streamedDocument.initWithData(c.input, &streamedError))
            << streamedError.localizedDescription().toStdString();
        ASSERT_TRUE(xml.initWithDataThroughXML(c.input, &xmlError));
        EXPECT_EQ(streamedDocument.transactions().size(), c.records);
        // Compares the descriptions of whole lists, so every key of every record counts, and a
        // difference is printed as text.
        EXPECT_EQ(descriptions(streamedDocument.transactions()).description(),
                  descriptions(xml.transactions()).description());
        EXPECT_EQ(kit::Value(streamedDocument.securitiesByIdentifier()).description(),
                  kit::Value(xml.securitiesByIdentifier()).description());
        EXPECT_EQ(streamedDocument.currency(), xml.currency());
        EXPECT_EQ(streamedDocument.droppedTransactionCount(), xml.droppedTransactionCount());
    }
}

// The text is decoded a chunk (1 MiB) at a time: a character whose bytes the chunks cut, a value, a
// comment and a declaration longer than a chunk read as they do whole.
TEST(OFXFiles, TheTextReadInChunksReadsAsTheWholeText)
{
    const qsizetype mib = qsizetype(1) << 20;
    // The memo's accented characters start 10 bytes before the first MiB is full, plus the shift.
    // With 1 the last byte of that MiB is the first half of a character and the other half follows
    // in the next chunk; with 0 and 2 the border falls between two characters. The 116 in the sum
    // below is the 66 bytes of tags and values before the memo, its 40 plain letters and those 10
    // bytes, so a change to any of them moves the border.
    for (const qsizetype shift : {qsizetype(0), qsizetype(1), qsizetype(2)}) {
        SCOPED_TRACE(shift);
        QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OFX><INVTRANLIST><!--";
        // The comment ends so that the memo's two-byte characters straddle the chunks' ends.
        head += QByteArray(mib - head.size() - 3 - 116 + shift, 'c') + "-->";
        // 2^19 characters of two bytes are exactly 1 MiB, and the letters at both ends make the
        // value longer than a chunk. "end" shows that the tail was not cut off.
        const QByteArray memo = QByteArray(40, 'm') + QByteArray("\xC3\xA9").repeated(qsizetype(1) << 19) + "end";
        const QByteArray income = "<INCOME><INVTRAN><FITID>1</FITID><DTTRADE>20240102</DTTRADE><MEMO>" + memo +
            "</MEMO></INVTRAN><SECID><UNIQUEID>X</UNIQUEID><UNIQUEIDTYPE>TICKER</UNIQUEIDTYPE></SECID>"
            "<INCOMETYPE>DIV</INCOMETYPE><TOTAL>1</TOTAL></INCOME>";
        // A document type of white space only. It declares no entity, so it is dropped and not
        // refused, and at 7 bytes over a MiB it cannot fit in one chunk.
        const QByteArray longDeclaration = "<!DOCTYPE x [" + QByteArray(mib + 7, ' ') + "]>";
        // The comment is 2 MiB of dashes, so that nearly every position looks like the start of
        // its end mark, also where a chunk ends. The second income stands behind the declaration
        // and the comment: it can be read only if the reader found the right end of both.
        const QByteArray data = head + income + longDeclaration + "<!--" + QByteArray(2 * mib, '-') + "x-->" +
            QByteArray(income).replace("<FITID>1", "<FITID>2") + "</INVTRANLIST></OFX>";
        RVOFXDocument document;
        RVError error;
        ASSERT_TRUE(document.initWithData(data, &error)) << error.localizedDescription().toStdString();
        ASSERT_EQ(document.transactions().size(), 2u);
        // The value is compared in full, so a character broken at the border, or a piece lost or
        // doubled, shows.
        EXPECT_EQ(document.transactions()[0].notes, QString::fromUtf8(memo));
        EXPECT_EQ(document.transactions()[1].fitid, QStringLiteral("2"));
    }
}

TEST(OFXFiles, ReadingTheTreeGivesWhatReadingItsXMLGave)
{
    // Written by hand so that the test covers these even without the shared files: CR LF and a
    // lone CR inside a memo, which an XML parser turns into LF, a control character in a name, a
    // CURDEF that holds elements, an OFX element inside another, and byte-order marks at different
    // places of dates and of a total. The literals are split after \xBF because the digits behind
    // it would otherwise become part of the escape.
    std::vector<QByteArray> inputs = {
        ofx1("<OFX><INVSTMTMSGSRSV1><INVSTMTTRNRS><INVSTMTRS><CURDEF>CAD<INVTRANLIST><INCOME><INVTRAN>"
             "<FITID>1<DTTRADE>20240102<MEMO>two\r\nlines\rend</INVTRAN><SECID><UNIQUEID>X"
             "<UNIQUEIDTYPE>TICKER</SECID><INCOMETYPE>DIV<TOTAL>1.5</INCOME></INVTRANLIST></INVSTMTRS>"
             "</INVSTMTTRNRS></INVSTMTMSGSRSV1><SECLISTMSGSRSV1><SECLIST><STOCKINFO><SECINFO><SECID>"
             "<UNIQUEID>X<UNIQUEIDTYPE>TICKER</SECID><SECNAME>A &amp; \x01B<TICKER>X</SECINFO></STOCKINFO>"
             "</SECLIST></SECLISTMSGSRSV1></OFX>"),
        ofx1("<OFX><CURDEF><A>US<B>D</CURDEF><INVBANKTRAN><STMTTRN><DTPOSTED>20240103<FITID>2<TRNAMT>-5"
             "<MEMO>m</STMTTRN></INVBANKTRAN><X><OFX><CURDEF>EUR</OFX></X></OFX>"),
        "<?xml version=\"1.0\"?><OFX><INVTRAN><FITID>1</INVTRAN></OFX>",
        // A byte-order mark inside a date, at its start, its end and between its digits.
        ofx1("<OFX><INVTRANLIST><INVBANKTRAN><STMTTRN><DTPOSTED>\xEF\xBB\xBF"
             "20240103<FITID>1<TRNAMT>5</STMTTRN>"
             "</INVBANKTRAN><INVBANKTRAN><STMTTRN><DTPOSTED>20240104\xEF\xBB\xBF<FITID>2<TRNAMT>5</STMTTRN>"
             "</INVBANKTRAN><INCOME><INVTRAN><FITID>3<DTTRADE>2024\xEF\xBB\xBF"
             "0105</INVTRAN><SECID><UNIQUEID>X"
             "<UNIQUEIDTYPE>TICKER</SECID><INCOMETYPE>DIV<TOTAL>1</INCOME><INCOME><INVTRAN><FITID>4<DTTRADE>"
             "\xEF\xBB\xBF"
             "20240106\xEF\xBB\xBF</INVTRAN><SECID><UNIQUEID>X<UNIQUEIDTYPE>TICKER</SECID>"
             "<INCOMETYPE>DIV<TOTAL>1</INCOME></INVTRANLIST></OFX>",
             "NONE", "UTF-8"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OFX><INVTRANLIST><INCOME><INVTRAN><FITID>5</FITID><DTTRADE>"
        "\xEF\xBB\xBF"
        "20240107</DTTRADE></INVTRAN><SECID><UNIQUEID>X</UNIQUEID><UNIQUEIDTYPE>TICKER</UNIQUEIDTYPE>"
        "</SECID><INCOMETYPE>DIV</INCOMETYPE><TOTAL>\xEF\xBB\xBF"
        "1</TOTAL></INCOME></INVTRANLIST></OFX>",
    };
    // The shared files are added only when they are present. The fuzz corpora are not optional,
    // hence the check below that each folder has files in it.
    QStringList paths;
    if (rvtest::sharedDataAvailable())
        for (const char *folder : {"xml", "sgml", "malformed"}) {
            const QDir dir(sharedOFX(QString::fromLatin1(folder)));
            for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
                paths << dir.filePath(name);
        }
    for (const char *corpus : {"fuzz/ofx_reader", "fuzz/ofx_import"}) {
        const QDir dir(rvtest::dataPath(QString::fromLatin1(corpus)));
        const QStringList names = dir.entryList(QDir::Files, QDir::Name);
        EXPECT_FALSE(names.isEmpty()) << corpus;
        for (const QString &name : names)
            paths << dir.filePath(name);
    }
    // as_const keeps the loop from detaching the list, that is, from copying it only to read it.
    for (const QString &path : std::as_const(paths)) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        inputs.push_back(file.readAll());
    }
    // Counts the inputs that gave at least one transaction. The minimum at the end makes sure that
    // the comparison was about real records and not only about files that both ways refuse or find
    // empty.
    int statements = 0;
    for (const QByteArray &input : inputs) {
        SCOPED_TRACE(input.left(80).toStdString());
        RVOFXDocument tree, xml;
        RVError treeError, xmlError;
        // Read first on its own and kept, because the rest of the loop depends on whether the
        // input was accepted. The two ways have to agree on that before anything else is compared.
        const bool treeRead = tree.initWithData(input, &treeError);
        ASSERT_EQ(treeRead, xml.initWithDataThroughXML(input, &xmlError));
        // For a refusal, the cause and the message have to be the same too. There is no content to
        // compare after that.
        if (!treeRead) {
            EXPECT_EQ(treeError.code(), xmlError.code());
            EXPECT_EQ(treeError.localizedDescription(), xmlError.localizedDescription());
            continue;
        }
        statements += tree.transactions().empty() ? 0 : 1;
        EXPECT_EQ(descriptions(tree.transactions()).description(), descriptions(xml.transactions()).description());
        EXPECT_EQ(kit::Value(tree.securitiesByIdentifier()).description(),
                  kit::Value(xml.securitiesByIdentifier()).description());
        EXPECT_EQ(tree.currency(), xml.currency());
        EXPECT_EQ(tree.droppedTransactionCount(), xml.droppedTransactionCount());
    }
    EXPECT_GE(statements, 3);
}

// A byte-order mark at either end of a value (a file pieced together from others) is no part of it;
// one between the digits of a date leaves the date unreadable and the record out. The tree and libxml2
// read it alike (libxml2's text was decoded dropping a leading mark, the tree kept it).
TEST(OFXFiles, AByteOrderMarkAtAValuesEndIsNoPartOfIt)
{
    // A name of its own rather than an escape inside the text: the digits of a date written
    // straight after \xBF would be read as part of the escape.
    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray statement = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OFX><INVTRANLIST>"
                                 "<INVBANKTRAN><STMTTRN><DTPOSTED>" +
        bom +
        "20240103</DTPOSTED><FITID>1</FITID>"
        "<TRNAMT>" +
        bom +
        "5</TRNAMT></STMTTRN></INVBANKTRAN>"
        "<INVBANKTRAN><STMTTRN><DTPOSTED>20240104" +
        bom +
        "</DTPOSTED><FITID>2</FITID>"
        "<TRNAMT>6</TRNAMT></STMTTRN></INVBANKTRAN>"
        "<INVBANKTRAN><STMTTRN><DTPOSTED>2024" +
        bom +
        "0105</DTPOSTED><FITID>3</FITID>"
        "<TRNAMT>7</TRNAMT></STMTTRN></INVBANKTRAN></INVTRANLIST></OFX>";
    // The same bytes through both ways of reading, with the same expectations, so the two cannot
    // drift apart on this point.
    for (const bool throughXML : {false, true}) {
        SCOPED_TRACE(throughXML ? "libxml2" : "tree");
        RVOFXDocument document;
        ASSERT_TRUE(throughXML ? document.initWithDataThroughXML(statement, nullptr)
                               : document.initWithData(statement, nullptr));
        // The first two records. The third, with the mark between the year and the month, is the
        // one counted as dropped at the end.
        ASSERT_EQ(document.transactions().size(), 2u);
        EXPECT_EQ(field(document.transactions()[0], DateKey).toDate().toQDateTime().date(), QDate(2024, 1, 3));
        EXPECT_EQ(decimalText(document.transactions()[0], AmountKey), QStringLiteral("5"));
        EXPECT_EQ(field(document.transactions()[1], DateKey).toDate().toQDateTime().date(), QDate(2024, 1, 4));
        EXPECT_EQ(document.droppedTransactionCount(), 1);
    }
}

// The two failures lie at different stages: a path that cannot be opened, and a file that opens
// but is not text. One document serves for both attempts.
TEST(OFXFiles, UnreadableAndBinaryFilesSayWhy)
{
    QTemporaryDir dir;
    RVOFXDocument document;
    RVError missing;
    EXPECT_FALSE(document.initWithContentsOfFile(dir.filePath(QStringLiteral("none.ofx")), &missing));
    EXPECT_TRUE(missing.localizedDescription().contains(QStringLiteral("could not be opened")));

    QFile binary(dir.filePath(QStringLiteral("b.ofx")));
    ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
    // The length is given because the bytes include NULs, at which a plain literal would end: 8
    // bytes of signature, 4 of length and 4 letters make 16.
    binary.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // Closing writes out what is buffered; otherwise the reader could find the file empty and
    // report another error.
    binary.close();
    RVError error;
    EXPECT_FALSE(document.initWithContentsOfFile(binary.fileName(), &error));
    EXPECT_EQ(error.code(), RVOFXPrePass::BinaryDataError);
}

// ---- Hostile input ----

TEST(OFXHostile, EntitiesAreRefusedAndNothingIsFetched)
{
    // Answers every path with an entity declaration and records the requests. If something did
    // fetch the address, the answer would be usable, so a fetch could not go unnoticed for want of
    // a response.
    rvtest::LoopbackHttpServer server;
    server.setFallback(rvtest::LoopbackHttpServer::Response::ok("<!ENTITY x \"pwned\">"));
    QTemporaryDir dir;
    QFile secret(dir.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("SECRET");
    // The content has to be on disk before the reading, so that the file really could be read
    // through the entity.
    secret.close();
    const QByteArray url = server.url(QStringLiteral("/dtd")).toEncoded();
    const QByteArray file = QUrl::fromLocalFile(secret.fileName()).toEncoded();
    // A complete and valid statement apart from the reference in its memo. The refusals below
    // therefore come from the declarations put in front of it, and the last part can show what
    // becomes of the reference alone.
    const QByteArray body =
        "<OFX><INVSTMTMSGSRSV1><INVSTMTTRNRS><INVSTMTRS><CURDEF>USD<INVTRANLIST>"
        "<INVBANKTRAN><STMTTRN><DTPOSTED>20240110<TRNAMT>1<FITID>B1<MEMO>&x;</STMTTRN></INVBANKTRAN>"
        "</INVTRANLIST></INVSTMTRS></INVSTMTTRNRS></INVSTMTMSGSRSV1></OFX>";
    // An entity from a file, one from an address, a parameter entity from an address, and entities
    // built out of each other. The declaration itself is the reason for the refusal, so it does
    // not matter where the entity points or whether it is expanded.
    const QByteArray refused[] = {
        "<?xml version=\"1.0\"?><!DOCTYPE OFX [<!ENTITY x SYSTEM \"" + file + "\">]>" + body,
        "<?xml version=\"1.0\"?><!DOCTYPE OFX [<!ENTITY x SYSTEM \"" + url + "\">]>" + body,
        "<?xml version=\"1.0\"?><!DOCTYPE OFX [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]>" + body,
        "<?xml version=\"1.0\"?><!DOCTYPE OFX [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY x \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>" +
            body,
    };
    for (const QByteArray &input : refused) {
        RVOFXDocument document;
        RVError error;
        EXPECT_FALSE(document.initWithData(input, &error));
        EXPECT_EQ(error.code(), RVOFXPrePass::EntityDeclarationError);
    }
    // An external DTD without entities is dropped unread; the undeclared reference stays text.
    RVOFXDocument document;
    // The document type only names an address and declares nothing, which is allowed. The reading
    // succeeds without the DTD.
    ASSERT_TRUE(document.initWithData("<?xml version=\"1.0\"?><!DOCTYPE OFX SYSTEM \"" + url + "\">" + body, nullptr));
    ASSERT_EQ(document.transactions().size(), 1u);
    // The characters as they stand in the file: the name is neither resolved nor removed.
    EXPECT_EQ(field(document.transactions()[0], NotesKey).toString(), QStringLiteral("&x;"));
    // A fixed wait: a fetch that must not come has no event to wait for (the reading is over; the
    // server's thread gets the time to record a request that reached it).
    QThread::msleep(50);
    // Checked once at the end, so it covers the refused documents as well as the one that was
    // read.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(OFXReader, InitWithStringReadsDecodedText)
{
    RVOFXDocument document;
    // The helper's text still begins with a header that names a character set, but it is a string
    // of decoded characters here. The accented letter and the euro sign would come out garbled if
    // the reader applied that character set a second time.
    const QString text = QString::fromUtf8(statement("<INVBANKTRAN><STMTTRN><DTPOSTED>20240110<TRNAMT>1<FITID>B1<MEMO>"
                                                     "Caf\xc3\xa9 \xe2\x82\xac</STMTTRN></INVBANKTRAN>"));
    ASSERT_TRUE(document.initWithString(text, nullptr));
    ASSERT_EQ(document.transactions().size(), 1u);
    EXPECT_EQ(field(document.transactions()[0], NotesKey).toString(), QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac"));
}

} // namespace

TEST(OFXReader, ProgressRisesThroughTheTreeAndTheRecordsAndLeavesThemAsTheyAre)
{
    // A statement long enough for the tree and the records to report several times each.
    QByteArray transactions;
    // 3 000 transactions with a memo each: the length is needed because progress is reported at
    // intervals, and a short statement might give too few reports to judge.
    for (int n = 0; n < 3000; ++n)
        transactions += "<BUYSTOCK><INVBUY><INVTRAN><FITID>" + QByteArray::number(n) +
            "<DTTRADE>20240115<MEMO>A memo long enough to make the text grow</INVTRAN>"
            "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID><UNITS>10<UNITPRICE>20</INVBUY>"
            "<BUYTYPE>BUY</BUYSTOCK>\n";
    const QByteArray data = statement(transactions, stockInfo("136069101", "CM", "CIBC"));
    std::vector<double> told;
    RVOFXDocument document;
    // The callback is the optional third argument. It runs during the call and only stores the
    // values, to be judged afterwards.
    ASSERT_TRUE(document.initWithData(data, nullptr, [&](double done) { told.push_back(done); }));
    ASSERT_GE(told.size(), 6u);
    // Equal neighbours are allowed; what must not happen is that the value goes back, also where
    // the tree ends and the records begin.
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    // Together with the two checks after it this fixes the shape: the first report comes from the
    // early part of the work, above 0 and below 0.4, and the last one lies between 0.8 and 1.
    EXPECT_GT(told.front(), 0.0);
    EXPECT_LT(told.front(), 0.4) << "the tree is told first";
    EXPECT_GT(told.back(), 0.8) << "the records to near their end";
    EXPECT_LE(told.back(), 1.0);
    // The same data without a callback as the reference: listening to the progress must not change
    // what is read.
    RVOFXDocument unheard;
    ASSERT_TRUE(unheard.initWithData(data, nullptr));
    EXPECT_EQ(descriptions(document.transactions()).description(), descriptions(unheard.transactions()).description());
    EXPECT_EQ(document.transactions().size(), 3000u);
}
