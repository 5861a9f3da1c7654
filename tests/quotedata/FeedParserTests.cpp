/*
 * Runs RSS, RDF and Atom documents through RVFeedParser and checks the fields of the resulting
 * RVFeedData. Most tests build the bytes in place or read a fixture through parse(), then compare
 * titles, links, identifiers, dates and texts. The rest covers how the character set is chosen
 * from the document, the server's answer and the bytes themselves, how relative references find
 * their base, and how entities are limited. Two kinds of outcome are kept apart throughout: a
 * refusal, with no feed and an error set, and a feed marked recovered, which was damaged or cut
 * short but still gives what could be read.
 */
#include "quotedata/RVFeedParser.h"

#include "TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reports a failed parse and then returns an empty feed, so the calling test goes on to its own
// checks. An unreadable fixture gives empty bytes, which the parser refuses, and so it fails here
// too. The default address is the base against which relative links are resolved.
RVFeedData parse(const char *fixture, const QUrl &url = QUrl("https://news.example.com/acme/feed.xml"))
{
    RVError error;
    const auto feed =
        RVFeedParser::parseFeed(readAll(rvtest::dataPath(QString("feeds/") + fixture)), url, QString(), &error);
    EXPECT_TRUE(feed) << fixture << ": " << error.localizedDescription().toStdString();
    return feed.value_or(RVFeedData());
}

// Converts to UTC, so the expected texts do not depend on the time zone of the machine; a missing
// date becomes "none".
QString utc(const std::optional<kit::Date> &date)
{
    return date ? date->toQDateTime().toUTC().toString(Qt::ISODateWithMs) : QString("none");
}

TEST(FeedDates, RFC822AndRFC3339)
{
    const struct
    {
        // An offset is subtracted to reach UTC: 09:30 at -0500 is 14:30, and 14:05 at -05:30 is
        // 19:35. Etc/GMT+5 has its sign reversed by convention and lies behind UTC, so 14:05
        // becomes 19:05. A time without a zone counts as UTC, a date without a time as midnight,
        // and the year 09 as 2009.
        const char *text, *expected;
    } cases[] = {
        {"Mon, 02 Mar 2009 14:05:00 GMT", "2009-03-02T14:05:00.000Z"},
        {"Mon, 2 Mar 2009 14:05:00 Etc/GMT", "2009-03-02T14:05:00.000Z"},
        {"2 Mar 2009 14:05 +0100", "2009-03-02T13:05:00.000Z"},
        {"Tue, 3 Mar 2009 09:30:00 -0500", "2009-03-03T14:30:00.000Z"},
        {"Sun, 01 Mar 09 08:00 PST", "2009-03-01T16:00:00.000Z"},
        {"Mon, 2 Mar 2009 14:05:00 EDT", "2009-03-02T18:05:00.000Z"},
        {"Mon, 2 March 2009 14:05:00", "2009-03-02T14:05:00.000Z"},
        {"Mon, 2 Mar 2009 14:05:00 Etc/GMT+5", "2009-03-02T19:05:00.000Z"},
        {"2009-03-02T14:05:00Z", "2009-03-02T14:05:00.000Z"},
        {"2009-03-02T14:05:00.25Z", "2009-03-02T14:05:00.250Z"},
        {"2009-03-02T14:05:00+01:00", "2009-03-02T13:05:00.000Z"},
        {"2009-03-02t14:05-05:30", "2009-03-02T19:35:00.000Z"},
        {"2009-03-02", "2009-03-02T00:00:00.000Z"},
        {"", "none"},
        {"yesterday", "none"},
        {"Mon, 31 Feb 2009 14:05:00 GMT", "none"},
        {"2009-13-02T14:05:00Z", "none"},
        {"2009-03-02T25:05:00Z", "none"},
        {"Mon, 2 Mar 2009 14:05:00 Mars/Olympus", "none"},
    };
    // Impossible dates, such as 31 February, month 13 or hour 25, and unknown zones give no date;
    // they are not rolled over into a neighbouring one.
    for (const auto &c : cases)
        EXPECT_EQ(utc(RVFeedParser::dateFromText(QString::fromUtf8(c.text))), c.expected) << c.text;
}

TEST(FeedParser, Rss20)
{
    const RVFeedData feed = parse("rss20.xml");
    EXPECT_EQ(feed.format, "RSS 2.0");
    EXPECT_EQ(feed.title, "Acme Corp & Friends");
    EXPECT_EQ(feed.link, "https://news.example.com/acme/");
    // Named HTML entities, which XML itself does not define, do not count as damage.
    EXPECT_FALSE(feed.recovered);
    ASSERT_EQ(feed.entries.size(), 3u);
    const RVFeedEntryData &first = feed.entries[0];
    // HTML's named entities in an XML feed.
    EXPECT_EQ(first.title, QString::fromUtf8("Acme\u00a0raises dividend \u00e9t\u00e9"));
    EXPECT_EQ(first.identifier, "acme-2009-dividend");
    EXPECT_EQ(first.link, "https://news.example.com/acme/2009/dividend.html"); // relative link resolved
    EXPECT_EQ(utc(first.date), "2009-03-02T14:05:00.000Z");
    EXPECT_EQ(first.summary, "<p>The board of <b>Acme</b> raised the dividend.</p>");
    EXPECT_EQ(first.content, "<p>Full text with <script>alert(1)</script> kept as received &nbsp;</p>"); // as received
    EXPECT_EQ(first.author, "Jane Writer");
    // No title: identified by its link.
    EXPECT_EQ(feed.entries[1].title, "");
    EXPECT_EQ(feed.entries[1].identifier, "https://news.example.com/acme/no-title.html");
    EXPECT_EQ(utc(feed.entries[1].date), "2009-03-03T14:30:00.000Z");
    // Neither guid nor link: a hash of title and date, the same at every reading.
    EXPECT_TRUE(feed.entries[2].identifier.startsWith("hash:"));
    // Recomputing the hash from the same title and date must give the same identifier, or a reader
    // would take the entry for a new one at the next reading.
    EXPECT_EQ(feed.entries[2].identifier,
              RVFeedParser::entryIdentifier("Rival Corp issues bonds", feed.entries[2].date));
    // The date goes into the hash too, so two entries with the same title on different days stay
    // apart.
    EXPECT_NE(feed.entries[2].identifier, RVFeedParser::entryIdentifier("Rival Corp issues bonds", std::nullopt));
}

TEST(FeedParser, OlderRssVersionsRdfAndAtom)
{
    const RVFeedData rss091 = parse("rss091.xml");
    EXPECT_EQ(rss091.format, "RSS 0.91");
    ASSERT_EQ(rss091.entries.size(), 2u);
    EXPECT_EQ(rss091.entries[1].identifier, "http://old.example.com/2");

    const RVFeedData rss092 = parse("rss092.xml");
    EXPECT_EQ(rss092.format, "RSS 0.92");
    ASSERT_EQ(rss092.entries.size(), 2u);
    // An entry with nothing but a description is still kept as an entry.
    EXPECT_EQ(rss092.entries[0].summary, "Only a description");
    EXPECT_EQ(utc(rss092.entries[1].date), "2009-03-02T14:05:00.000Z");

    const RVFeedData rdf = parse("rss10.rdf");
    EXPECT_EQ(rdf.format, "RSS 1.0");
    EXPECT_EQ(rdf.title, "RDF Site");
    ASSERT_EQ(rdf.entries.size(), 2u);
    EXPECT_EQ(rdf.entries[0].identifier, "http://rdf.example.com/a");
    EXPECT_EQ(utc(rdf.entries[0].date), "2009-03-02T13:05:00.000Z");

    const RVFeedData atom = parse("atom10.xml");
    EXPECT_EQ(atom.format, "Atom 1.0");
    EXPECT_EQ(atom.title, "Atom Blog");
    EXPECT_EQ(atom.subtitle, "<em>Updates</em>");
    EXPECT_EQ(atom.link, "https://atom.example.com/blog/");
    ASSERT_EQ(atom.entries.size(), 2u);
    // Markup in an Atom title is kept as markup in the resulting string, not reduced to plain
    // text.
    EXPECT_EQ(atom.entries[0].title, "Acme <b>beats</b> estimates");
    EXPECT_EQ(atom.entries[0].link, "https://atom.example.com/blog/2009/03/acme.html"); // xml:base, alternate link
    EXPECT_EQ(atom.entries[0].identifier, "tag:atom.example.com,2009:acme");
    EXPECT_EQ(utc(atom.entries[0].date), "2009-03-01T15:00:00.000Z"); // published before updated
    EXPECT_EQ(atom.entries[0].content, "<p>Long</p>");
    EXPECT_EQ(atom.entries[0].author, "Sam");
    EXPECT_EQ(atom.entries[1].link, "https://other.example.org/x/y.html"); // the entry's own base
    EXPECT_EQ(utc(atom.entries[1].date), "2009-02-28T00:00:00.000Z");

    const RVFeedData atom03 = parse("atom03.xml");
    EXPECT_EQ(atom03.format, "Atom 0.3");
    EXPECT_EQ(atom03.subtitle, "The old one");
    ASSERT_EQ(atom03.entries.size(), 1u);
    // The older Atom format goes into the same fields as Atom 1.0, with its date likewise turned
    // into UTC.
    EXPECT_EQ(utc(atom03.entries[0].date), "2004-05-06T05:08:09.000Z");
    EXPECT_EQ(atom03.entries[0].content, "<p>escaped</p>");
    EXPECT_EQ(atom03.entries[0].summary, "Base sixty-four");
}

TEST(FeedParser, EncodingsAndIllFormedFeeds)
{
    const RVFeedData latin1 = parse("latin1.xml");
    EXPECT_EQ(latin1.title, QString::fromUtf8("Caf\u00e9 M\u00fcller"));
    ASSERT_EQ(latin1.entries.size(), 1u);
    EXPECT_EQ(latin1.entries[0].title, QString::fromUtf8("Pr\u00eat \u00e0 porter"));

    // The answer's charset counts when the document declares none.
    const QByteArray undeclared = "<rss version=\"2.0\"><channel><title>Caf\xe9</title></channel></rss>";
    const auto fromHeader = RVFeedParser::parseFeed(undeclared, QUrl(), "iso-8859-1");
    ASSERT_TRUE(fromHeader);
    EXPECT_EQ(fromHeader->title, QString::fromUtf8("Caf\u00e9"));
    // The same bytes with the two sources of information in conflict: the document says
    // ISO-8859-1, the server says utf-8, and the document wins.
    const auto declared =
        RVFeedParser::parseFeed("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + undeclared, QUrl(), "utf-8");
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->title, QString::fromUtf8("Caf\u00e9"));

    const RVFeedData broken = parse("illformed.xml");
    // An ill-formed feed still counts as a success; the flag is what tells the caller that
    // something may be missing.
    EXPECT_TRUE(broken.recovered);
    ASSERT_EQ(broken.entries.size(), 1u);
    EXPECT_EQ(broken.entries[0].title, "Still read");
}

TEST(FeedParser, RefusesWhatIsNoFeedAndNeverReadsOutside)
{
    // Empty, blank, plain text, a web page, and a document one byte over the size limit. All are
    // refused with an error set.
    for (const QByteArray &data : {QByteArray(), QByteArray("   \n"), QByteArray("plain text"),
                                   QByteArray("<html><body><p>Not a feed</p></body></html>"),
                                   QByteArray(RVFeedParser::kMaximumDocumentSize + 1, ' ')}) {
        RVError error;
        // Only the first 40 bytes go into the message, because the last case is larger than the
        // parser's limit.
        EXPECT_FALSE(RVFeedParser::parseFeed(data, QUrl(), QString(), &error)) << data.left(40).constData();
        EXPECT_FALSE(error.isNull());
    }
    // An external entity and an external DTD are neither read nor fetched: the entity stays empty.
    const QString secret = QDir::temp().filePath("rv-feed-secret.txt");
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SECRET");
    }
    // The title refers to the external entity s and the internal entity ok. The result "fine"
    // shows that internal entities are expanded while the external one adds nothing.
    const QByteArray hostile =
        "<?xml version=\"1.0\"?><!DOCTYPE rss SYSTEM \"http://127.0.0.1:1/x.dtd\" [<!ENTITY s SYSTEM \"file://" +
        secret.toUtf8() +
        "\"><!ENTITY ok \"fine\">]><rss version=\"2.0\"><channel><title>&s;&ok;</title></channel></rss>";
    const auto feed = RVFeedParser::parseFeed(hostile, QUrl());
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->title, "fine");
    // Nor an external parameter entity, which would declare further entities.
    const QString declarations = QDir::temp().filePath("rv-feed-secret.ent");
    {
        QFile file(declarations);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!ENTITY leak \"SECRET\">");
    }
    // The reference to leak stands in the title's text, in an attribute inside the title and in
    // the link, since a parser may handle these places by different routes.
    const QByteArray parameter =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY ok \"fine\"><!ENTITY % p SYSTEM \"file://" +
        declarations.toUtf8() +
        "\"> %p;]><rss version=\"2.0\"><channel><title>&ok;&leak;"
        "<a title=\"&s;&leak;\"/></title><link>http://x/&leak;</link></channel></rss>";
    const auto withParameter = RVFeedParser::parseFeed(parameter, QUrl());
    ASSERT_TRUE(withParameter);
    // Only the absence of the text is checked; what remains of a reference that was never declared
    // is left open.
    EXPECT_FALSE(withParameter->title.contains("SECRET")) << withParameter->title.toStdString();
    EXPECT_FALSE(withParameter->link.contains("SECRET"));
    QFile::remove(declarations);
    QFile::remove(secret);
}

// Browsers read ISO-8859-1, and bytes that are no UTF-8 in a feed that declares nothing, as
// windows-1252: 0x92 is a right quotation mark, not a control character. UTF-32 without a mark is
// recognised by its first characters.
TEST(FeedParser, Windows1252WhereLatin1IsSaid)
{
    const struct
    {
        const char *name;
        QByteArray data;
        // Empty where the server names no character set.
        QString httpCharset;
        // A byte such as 0x92 becomes U+2019 under windows-1252. The byte 0x81 has no character
        // there and comes out as U+0081. The bytes C3 A9 and E2 80 99 form valid UTF-8 and so are
        // not read as windows-1252, although nothing is declared.
        QString title;
    } cases[] = {
        {"declared ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><title>don\x92t \x80 caf\xe9</title></channel></rss>",
         {},
         QString::fromUtf8("don\u2019t \u20ac caf\u00e9")},
        {"declared us-ascii",
         "<?xml version='1.0' encoding='us-ascii'?><rss><channel><title>\x93q\x94</title></channel></rss>",
         {},
         QString::fromUtf8("\u201cq\u201d")},
        {"undeclared, no UTF-8",
         "<rss><channel><title>don\x92t \x96 \x81</title></channel></rss>",
         {},
         QString::fromUtf8("don\u2019t \u2013 \u0081")},
        {"undeclared UTF-8 stays UTF-8",
         "<rss><channel><title>caf\xc3\xa9 \xe2\x80\x99</title></channel></rss>",
         {},
         QString::fromUtf8("caf\u00e9 \u2019")},
        {"the answer says latin1", "<rss><channel><title>\x85</title></channel></rss>", QStringLiteral("latin1"),
         QString::fromUtf8("\u2026")},
        {"declared windows-1252 beats the answer",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel><title>\x99</title></channel></rss>",
         QStringLiteral("utf-8"), QString::fromUtf8("\u2122")},
        {"UTF-32LE without mark",
         [] {
             // The encoder writes no byte order mark unless told to, so the parser has to
             // recognise UTF-32 by the zero bytes after the first characters. The conversion to
             // QByteArray happens inside the lambda because encode() returns a proxy that still
             // needs the encoder.
             QStringEncoder encoder(QStringEncoder::Utf32LE);
             return QByteArray(
                 encoder.encode(QString::fromUtf8("<rss><channel><title>\u00e9t\u00e9</title></channel></rss>")));
         }(),
         {},
         QString::fromUtf8("\u00e9t\u00e9")},
    };
    for (const auto &c : cases) {
        RVError error;
        const auto feed = RVFeedParser::parseFeed(c.data, QUrl(), c.httpCharset, &error);
        ASSERT_TRUE(feed) << c.name << ": " << error.localizedDescription().toStdString();
        EXPECT_EQ(feed->title, c.title) << c.name;
        // Falling back to windows-1252 is ordinary decoding and does not mark the feed as
        // recovered.
        EXPECT_FALSE(feed->recovered) << c.name;
    }
}

// Hand-made feeds that declare no encoding and are written in windows-1252 (curly quotes and dashes
// 0x80 to 0x9F): every entry reads as written, whichever form the feed takes and whether the server
// says nothing or says UTF-8 of every answer. Bytes that are UTF-8 stay UTF-8.
TEST(FeedParser, UndeclaredWindows1252EntriesReadAsWritten)
{
    // The three documents hold the same two entries, so one set of expectations serves all forms.
    // A hex escape in a C++ literal takes in every hex digit that follows it, so a new text must
    // not put a letter from a to f or a digit straight after one.
    const QByteArray rss =
        "<rss version=\"2.0\"><channel><title>T</title>"
        "<item><title>Don\x92t panic</title><description>caf\xe9 \x93quoted\x94 \x96 \x85</description></item>"
        "<item><title>\x80 100 \x97 net</title></item></channel></rss>";
    const QByteArray rdf =
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\">"
        "<channel><title>T</title></channel>"
        "<item><title>Don\x92t panic</title><description>caf\xe9 \x93quoted\x94 \x96 \x85</description></item>"
        "<item><title>\x80 100 \x97 net</title></item></rdf:RDF>";
    const QByteArray atom =
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title>"
        "<entry><title>Don\x92t panic</title><summary>caf\xe9 \x93quoted\x94 \x96 \x85</summary></entry>"
        "<entry><title>\x80 100 \x97 net</title></entry></feed>";
    const struct
    {
        const char *name;
        QByteArray data;
        // An empty string stands for an answer that names no character set.
        const char *httpCharset;
    } cases[] = {
        {"RSS 2.0", rss, ""},
        {"RSS 2.0, declaration without encoding", "<?xml version=\"1.0\"?>\n" + rss, ""},
        {"RSS 2.0, the server says UTF-8", rss, "utf-8"},
        {"RSS 2.0, declaration, the server says UTF8", "<?xml version=\"1.0\" standalone=\"yes\"?>" + rss, "UTF8"},
        {"RSS 2.0 after a comment", "<!-- written by hand -->\n" + rss, ""},
        {"RSS 1.0", rdf, ""},
        {"RSS 1.0, the server says UTF-8", rdf, "utf-8"},
        {"Atom", atom, ""},
        {"Atom, the server says UTF-8", "<?xml version='1.0'?>" + atom, "utf-8"},
    };
    for (const auto &c : cases) {
        // Adds the case's name to every failure in this pass, so the checks below need not repeat
        // it.
        SCOPED_TRACE(c.name);
        RVError error;
        const auto feed = RVFeedParser::parseFeed(c.data, QUrl(), QString::fromLatin1(c.httpCharset), &error);
        ASSERT_TRUE(feed) << error.localizedDescription().toStdString();
        ASSERT_EQ(feed->entries.size(), 2u);
        // 0x92 is the apostrophe U+2019. In the summary 0x93 and 0x94 are the curly quotes, 0x96
        // the en dash and 0x85 the ellipsis; in the second title 0x80 is the euro sign and 0x97
        // the em dash.
        EXPECT_EQ(feed->entries[0].title, QString::fromUtf8("Don\u2019t panic"));
        EXPECT_EQ(feed->entries[0].summary, QString::fromUtf8("caf\u00e9 \u201cquoted\u201d \u2013 \u2026"));
        EXPECT_EQ(feed->entries[1].title, QString::fromUtf8("\u20ac 100 \u2014 net"));
        EXPECT_FALSE(feed->recovered);
    }

    // UTF-8 the server names, or that nothing names, stays UTF-8; a feed's own declaration is kept.
    const QByteArray utf8 = "<rss><channel><item><title>Don\xe2\x80\x99t \xe2\x82\xac</title></item></channel></rss>";
    for (const char *charset : {"", "utf-8"}) {
        const auto feed = RVFeedParser::parseFeed(utf8, QUrl(), QString::fromLatin1(charset));
        ASSERT_TRUE(feed && feed->entries.size() == 1u) << charset;
        EXPECT_EQ(feed->entries[0].title, QString::fromUtf8("Don\u2019t \u20ac")) << charset;
    }
    // The byte 0x92 is invalid in the declared UTF-8. The check says only that it must not turn
    // into an apostrophe; what stands in its place is left open.
    const auto declared = RVFeedParser::parseFeed(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss><channel><item><title>Don\x92t</title></item></channel></rss>",
        QUrl(), QStringLiteral("utf-8"));
    ASSERT_TRUE(declared && declared->entries.size() == 1u);
    EXPECT_FALSE(declared->entries[0].title.contains(QChar(0x2019))) << "a declared UTF-8 is not second-guessed";
}

// Relative references in Atom entries and in the markup of their texts are resolved against the
// xml:base in force, else the feed's own address; absolute ones and fragments stay.
TEST(FeedParser, RelativeReferencesInAtomMarkup)
{
    const QByteArray atom =
        "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:base=\"http://example.com/blog/\">"
        "<title type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">Example <a href=\"test.html\">test</a></div></title>"
        "<entry xml:base=\"posts/\"><title>T</title><link href=\"one.html\"/>"
        "<summary type=\"html\">&lt;a href=\"two.html?a=1&amp;amp;b=2\"&gt;x&lt;/a&gt; &lt;img src='/img.png'&gt; &lt;a href=\"http://other/\"&gt;</summary>"
        "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><p><a href=\"../three.html\">3</a><img src=\"four.png\"/></p></div></content>"
        "</entry>"
        "<entry><title>U</title><link href=\"/five.html\"/><content type=\"html\">&lt;a href=\"#frag\"&gt;f&lt;/a&gt; &lt;a href=\"six.html\"&gt;</content>"
        "<summary>plain text href=\"seven.html\"</summary></entry></feed>";
    // The address passed in lies on another host than the xml:base, so the expected texts show
    // which of the two was used.
    const auto feed = RVFeedParser::parseFeed(atom, QUrl("https://feeds.example.org/a/feed.xml"));
    ASSERT_TRUE(feed);
    // The div that wraps XHTML text is dropped, and the link inside it is resolved against the
    // feed's base.
    EXPECT_EQ(feed->title, "Example <a href=\"http://example.com/blog/test.html\">test</a>");
    ASSERT_EQ(feed->entries.size(), 2u);
    const RVFeedEntryData &first = feed->entries[0];
    EXPECT_EQ(first.link, "http://example.com/blog/posts/one.html");
    // A path starting with a slash goes to the root of the host, the kind of quotation mark is
    // kept, and the absolute link is left alone. The source's &amp;amp; loses one level to the XML
    // and stays &amp; in the markup.
    EXPECT_EQ(first.summary,
              "<a href=\"http://example.com/blog/posts/two.html?a=1&amp;b=2\">x</a> "
              "<img src='http://example.com/img.png'> <a href=\"http://other/\">");
    // "../three.html" climbs out of posts/ and lands in blog/, while "four.png" stays in posts/.
    EXPECT_EQ(
        first.content,
        "<p><a href=\"http://example.com/blog/three.html\">3</a><img src=\"http://example.com/blog/posts/four.png\"/></p>");
    const RVFeedEntryData &second = feed->entries[1];
    EXPECT_EQ(second.link, "http://example.com/five.html");
    // This entry sets no base of its own, so the feed's holds again. The bare fragment stays as it
    // is, since it points into the text itself.
    EXPECT_EQ(second.content, "<a href=\"#frag\">f</a> <a href=\"http://example.com/blog/six.html\">");
    EXPECT_EQ(second.summary, "plain text href=\"seven.html\"") << "text is no markup";

    // Without xml:base, the feed's own address is the base.
    const auto plain =
        RVFeedParser::parseFeed("<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><link href=\"x.html\"/>"
                                "<content type=\"html\">&lt;img src=\"i.png\"&gt;</content></entry></feed>",
                                QUrl("https://feeds.example.org/a/feed.xml"));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->entries.size(), 1u);
    EXPECT_EQ(plain->entries[0].link, "https://feeds.example.org/a/x.html");
    EXPECT_EQ(plain->entries[0].content, "<img src=\"https://feeds.example.org/a/i.png\">");
}

// Entities declared in the feed are expanded by the parser under its guard against amplification:
// a title of 20 000 references to a 100 kB entity (2 GB expanded) is cut short, and the rest of the
// feed is still read; nested entities that multiply end the reading there.
TEST(FeedParser, EntityBombsAreCutShort)
{
    const struct
    {
        const char *name;
        QByteArray data;
        // False where the reading ends at the entity, so that no entry after it can be expected.
        bool restRead = true;
    } cases[] = {
        {"one large entity, many references",
         "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e \"" + QByteArray(100000, 'x') +
             "\">]><rss version=\"2.0\"><channel><title>" + QByteArray("&e;").repeated(20000) +
             "</title><item><title>after</title></item></channel></rss>"},
        {"nested laughs",
         [] {
             QByteArray dtd = "<!ENTITY l0 \"lol\">";
             // Each level holds ten references to the one below, so l9 stands for 10^9 copies of
             // "lol", about 3 GB, from a declaration of well under 1 kB.
             for (int i = 1; i < 10; ++i)
                 dtd += "<!ENTITY l" + QByteArray::number(i) + " \"" +
                     ("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
             return "<?xml version=\"1.0\"?><!DOCTYPE rss [" + dtd +
                 "]><rss version=\"2.0\"><channel><title>&l9;</title><item><title>after</title></item></channel></rss>";
         }(),
         false},
        {"in an attribute",
         "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e \"" + QByteArray(100000, 'x') +
             "\">]><rss version=\"2.0\"><channel>" + "<item><title>after</title><guid a=\"" +
             QByteArray("&e;").repeated(20000) + "\">g</guid></item></channel></rss>"},
    };
    for (const auto &c : cases) {
        RVError error;
        const auto feed = RVFeedParser::parseFeed(c.data, QUrl(), QString(), &error);
        ASSERT_TRUE(feed) << c.name << ": " << error.localizedDescription().toStdString();
        // The bound, 16,777,216 characters, is far below the 2,000,000,000 of a full expansion,
        // yet leaves room for whatever was expanded before the cut.
        EXPECT_LT(feed->title.size(), 16 * 1024 * 1024) << c.name;
        // Text was lost, so the feed must say so, even though the parse counts as a success.
        EXPECT_TRUE(feed->recovered) << c.name;
        if (!c.restRead)
            continue;
        ASSERT_EQ(feed->entries.size(), 1u) << c.name;
        // In the attribute case the title comes before the oversized guid of the same item, and
        // the entry is still kept.
        EXPECT_EQ(feed->entries[0].title, "after") << c.name;
    }
}

// The feeds of a public feed-parsing project: every one is read without a crash, and those whose
// expectation is a plain value give it.
TEST(FeedParser, SharedFeeds)
{
    const QString folder = rvtest::sharedDataPath("feeds");
    if (!QFileInfo::exists(folder))
        GTEST_SKIP() << "shared test data missing";
    const QStringList files = QDir(folder).entryList({"*.xml"}, QDir::Files);
    // Guards against a folder that is there but mostly empty, which would make the loop below
    // prove little.
    ASSERT_GT(files.size(), 40);
    for (const QString &name : files) {
        RVError error;
        const auto feed =
            RVFeedParser::parseFeed(readAll(folder + "/" + name), QUrl("http://example.com/feed"), QString(), &error);
        // Only files whose name promises a well-formed feed have to parse. For the others it is
        // enough that the call returns.
        if (name.startsWith("wellformed__")) {
            EXPECT_TRUE(feed) << name.toStdString() << ": " << error.localizedDescription().toStdString();
        }
    }
    const struct
    {
        const char *file;
        const char *feedTitle; // null: not checked
        const char *entryField; // "link", "identifier", "title"
        // Ignored when the field is null. Besides the field names given above, "content" and
        // "summary" are understood as well. A row with neither a title nor a field checks only
        // that the file can be read at all.
        const char *entryValue;
    } cases[] = {
        {"wellformed__rss__entity_in_doctype.xml", nullptr, "identifier", "tag:example.com,2006-05-04:/blog/"},
        {"illformed__always_strip_doctype.xml", "found", nullptr, nullptr},
        {"illformed__rss_item_link_corrupted_ampersands.xml", nullptr, "link", "http://link/get?a=1&b=2"},
        {"wellformed__rss__channel_title_apos.xml", "Mark's title", nullptr, nullptr},
        {"wellformed__atom10__feed_title.xml", "Example Atom", nullptr, nullptr},
        {"wellformed__rss__item_guid.xml", nullptr, "identifier", "http://guid.example.com/"},
        {"wellformed__atom10__relative_uri_inherit.xml",
         "Example <a href=\"http://example.com/test/test.html\">test</a>", nullptr, nullptr},
        {"wellformed__atom10__ampersand_in_attr.xml", "Example <a href=\"http://example.com/?a=1&amp;b=2\">test</a>",
         nullptr, nullptr},
        {"wellformed__atom10__feed_subtitle.xml", nullptr, nullptr, nullptr},
        {"wellformed__atom10__entry_content_escaped_markup.xml", nullptr, "content", "Example <b>Atom</b>"},
        {"wellformed__atom10__entry_content_and_summary.xml", nullptr, "summary", "Summary"},
        {"wellformed__atom10__entry_title_escaped_markup.xml", nullptr, "title", "Example <b>Atom</b>"},
        {"wellformed__atom10__entry_title_inline_markup.xml", nullptr, "title", "Example <b>Atom</b>"},
        {"wellformed__atom10__entry_title_type_empty-no-crash.xml", nullptr, "title", "evil"},
        {"wellformed__atom10__entry_link_no_rel.xml", nullptr, "link", "http://www.example.com/"},
        {"wellformed__atom__entry_content_mode_base64.xml", nullptr, "content", "Example <b>Atom</b>"},
        {"wellformed__atom__entry_content_mode_escaped.xml", nullptr, "content", "Example <b>Atom</b>"},
        {"wellformed__atom__entry_id.xml", nullptr, "identifier", "http://example.com/"},
        {"wellformed__atom__entry_link_alternate_map_link.xml", nullptr, "link", "http://www.example.com/"},
        {"wellformed__atom__entry_title.xml", nullptr, "title", "Example Atom"},
        {"wellformed__rdf__rdf_item_title.xml", nullptr, "title", "Example title"},
        {"wellformed__rss__item_content_encoded.xml", nullptr, "content", "<p>Example content</p>"},
        {"wellformed__rss__item_link.xml", nullptr, "link", "http://example.com/"},
        {"encoding__euc-kr.xml", "\353\205\204", nullptr, nullptr},
        {"encoding__utf-32le-autodetect.xml", nullptr, nullptr, nullptr},
        {"encoding__big5.xml", nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        // No address is passed this time, so a relative link that comes out absolute must have
        // found its base in the document.
        const auto feed = RVFeedParser::parseFeed(readAll(folder + "/" + c.file), QUrl());
        ASSERT_TRUE(feed) << c.file;
        if (c.feedTitle) {
            // Expected titles are UTF-8 bytes, so a file in another encoding, such as EUC-KR, is
            // compared after decoding.
            EXPECT_EQ(feed->title, QString::fromUtf8(c.feedTitle)) << c.file;
        }
        if (!c.entryField)
            continue;
        // Stops the test before the first entry is used, as indexing an empty list is undefined.
        ASSERT_FALSE(feed->entries.empty()) << c.file;
        const RVFeedEntryData &e = feed->entries[0];
        const QString field(c.entryField);
        // A name that matches none of the four falls through to the title, so a new field needs
        // its own branch here before a row can use it.
        const QString actual = field == "link" ? e.link
            : field == "identifier"            ? e.identifier
            : field == "content"               ? e.content
            : field == "summary"               ? e.summary
                                               : e.title;
        EXPECT_EQ(actual, c.entryValue) << c.file;
    }
}

} // namespace
