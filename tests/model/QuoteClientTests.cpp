#include "model/RVDocument.h"
#include "model/RVCrossCurrency.h"
#include "model/RVHistoricalQuoteCache.h"
#include "model/RVInstrument.h"
#include "model/RVQuote.h"
#include "model/RVQuoteClient.h"
#include "model/RVStoreModel.h"
#include "foundation/RVBlockUtils.h"
#include "quotedata/RVApplicationServices.h"

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "kit/KeyValueObserving.h"
#include "kit/ManagedObjectContext.h"
#include "kit/OperationQueue.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

kit::Date day(int y, int m, int d, int hour = 0)
{
    return kit::Date::fromQDateTime(QDateTime(QDate(y, m, d), QTime(hour, 0)));
}

kit::Ref<RVHistoricalQuote> record(const kit::Date &date, float close, float low = 0, float high = 0)
{
    auto q = kit::make<RVHistoricalQuote>();
    q->setDate(date);
    q->setClose(close);
    q->setLow(low ? low : close);
    q->setHigh(high ? high : close);
    return q;
}

std::optional<kit::Decimal> dec(const char *text)
{
    return text ? std::optional<kit::Decimal>(kit::Decimal(text)) : std::nullopt;
}

// A history source that answers at once, on another thread, with what the test gives it.
class ScriptedSource : public RVHistoricalQuotesSource
{
    KIT_OBJECT(ScriptedSource)
public:
    ScriptedSource() : RVHistoricalQuotesSource(QStringLiteral("test.scripted-history"), {}, nullptr) { }
    void getHistoricalQuotesForSymbol(const QString &symbol, const std::optional<kit::Date> &start,
                                      const std::optional<kit::Date> &, RVHistoricalQuotesSourceClient *client) override
    {
        ++requests;
        lastSymbol = symbol;
        lastStart = start;
        RVHistoricalQuoteList answer = next;
        const bool failing = fail;
        kit::Ref<kit::Object> keep(&client->historicalQuotesClientObject());
        kit::Ref<ScriptedSource> self(this);
        std::thread([self, keep, client, answer, failing] {
            if (failing)
                client->historicalQuotesSourceFailedWithError(*self, RVError(QStringLiteral("test"), 1));
            else
                client->historicalQuotesSourceGotQuotes(*self, answer);
        }).detach();
    }
    RVHistoricalQuoteList next;
    bool fail = false;
    std::atomic<int> requests{0};
    QString lastSymbol;
    std::optional<kit::Date> lastStart;
};

KIT_CLASS(ScriptedSource, RVHistoricalQuotesSource) { }

// Clients of a real database document on a store in a temporary folder; the document's history
// cache is the default folder under the suite's own cache home.
class QuoteClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(storeFolder.filePath(QStringLiteral("Ruvello.rvdb")), &error))
            << error.localizedDescription().toStdString();
        document->setMainDocument(true);
        context = document->managedObjectContext();
        context->undoManager()->setGroupsByEvent(false);
    }
    void TearDown() override
    {
        clients.clear();
        rvtest::runUntilIdle();
    }
    RVQuoteClient *newClient(const char *entity = "Stock")
    {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        clients.push_back(object);
        return dynamic_cast<RVQuoteClient *>(object.get());
    }
    QTemporaryDir storeFolder;
    kit::Ref<RVDocument> document;
    kit::ManagedObjectContext *context = nullptr;
    std::vector<kit::Ref<kit::ManagedObject>> clients;
};

TEST(HistoricalQuoteCacheFiles, RecordsRoundTripInBigEndianRecords)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("STORE_Stock_p1.dat"));
    EXPECT_EQ(RVHistoricalQuoteCacheFiles::fileNameForStringID(QStringLiteral("x-coredata://STORE/Stock/p1")),
              QStringLiteral("STORE_Stock_p1.dat"));
    auto first = record(kit::Date::fromTimeIntervalSinceReferenceDate(726192000.125), 10.5f, 10.25f, 11.0f);
    first->setAdjustedClose(10.4f);
    first->setOpen(10.3f);
    first->setVolume(-7);
    first->setOpenInterest(2147483647);
    const RVHistoricalQuoteList quotes{first,
                                       record(kit::Date::fromTimeIntervalSinceReferenceDate(726105600.0), 9.75f)};
    ASSERT_TRUE(RVHistoricalQuoteCacheFiles::writeFile(quotes, path));

    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!python.isEmpty()) {
        QProcess reader;
        reader.start(python,
                     {QStringLiteral("-c"),
                      QStringLiteral("import struct,sys\n"
                                     "d=open(sys.argv[1],'rb').read()\n"
                                     "assert len(d)==80\n"
                                     "for i in range(2):\n"
                                     "  print(struct.unpack('>dfffffii4x',d[i*40:i*40+40]))"),
                      path});
        ASSERT_TRUE(reader.waitForFinished(30000));
        ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
        EXPECT_EQ(
            reader.readAllStandardOutput(),
            QByteArray("(726192000.125, 10.5, 10.399999618530273, 10.300000190734863, 11.0, 10.25, -7, 2147483647)\n"
                       "(726105600.0, 9.75, 0.0, 0.0, 9.75, 9.75, 0, 0)\n"));
    }

    // A trailing partial record is left out.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("partial");
    file.close();
    const auto back = RVHistoricalQuoteCacheFiles::readFile(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(back->at(0)->date()->timeIntervalSinceReferenceDate(), 726192000.125);
    EXPECT_EQ(back->at(0)->openInterest(), 2147483647);
    EXPECT_EQ(back->at(1)->close(), 9.75f);
    EXPECT_FALSE(RVHistoricalQuoteCacheFiles::readFile(dir.filePath(QStringLiteral("none.dat"))));

    // An empty list leaves an empty file.
    ASSERT_TRUE(RVHistoricalQuoteCacheFiles::writeFile({}, path));
    EXPECT_EQ(QFileInfo(path).size(), 0);

    // Only the main document reads and writes.
    RVHistoricalQuoteCache other(false);
    other.setHistoricalQuotesFolderPath(dir.path());
    other.saveHistoricalQuotes(quotes, QStringLiteral("x-coredata://STORE/Stock/p2"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("STORE_Stock_p2.dat"))));
    ASSERT_TRUE(RVHistoricalQuoteCacheFiles::writeFile(quotes, path));
    EXPECT_FALSE(other.loadHistoricalQuotesForQuoteClient(QStringLiteral("x-coredata://STORE/Stock/p1")));
}

TEST(HistoricalQuoteCacheFiles, DefaultFolderIsMadeUnderTheCaches)
{
    RVHistoricalQuoteCache cache(true);
    const QString folder = cache.historicalQuotesFolderPath();
    EXPECT_TRUE(folder.endsWith(QStringLiteral("/app.ruvello.Ruvello/Historical Quotes"))) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

QByteArray recordBytes(double seconds, float close = 10.0f)
{
    auto quote = kit::make<RVHistoricalQuote>();
    quote->setClose(close);
    QByteArray bytes = quote->record();
    std::uint64_t bits;
    std::memcpy(&bits, &seconds, sizeof bits);
    qToBigEndian(bits, bytes.data());
    return bytes;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Files nobody here wrote: records of dates beyond the calendar are left out, and what is no regular
// file of a sensible size is not read at all (a FIFO would block, /dev/zero would never end).
TEST(HistoricalQuoteCacheFiles, CraftedFilesAreReadWithBounds)
{
    QTemporaryDir dir;
    const double good = 726192000.0;
    const struct
    {
        const char *name;
        double seconds;
    } far[] = {
        {"1e16", 1e16},
        {"-1e16", -1e16},
        {"1e300", 1e300},
        {"largest double", std::numeric_limits<double>::max()},
        {"lowest double", std::numeric_limits<double>::lowest()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"not a number", std::numeric_limits<double>::quiet_NaN()},
        {"year 9999", 252392457600.0},
        {"year 0", -63113904000.0 - 86400.0},
    };
    for (const auto &c : far) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("far.dat"));
        ASSERT_TRUE(writeBytes(path, recordBytes(c.seconds) + recordBytes(good, 12.5f)));
        const auto quotes = RVHistoricalQuoteCacheFiles::readFile(path);
        ASSERT_TRUE(quotes);
        ASSERT_EQ(quotes->size(), 1u);
        EXPECT_EQ(quotes->front()->close(), 12.5f);
        EXPECT_FALSE(RVQuoteClient::nextWeekdayAfter(kit::Date::fromTimeIntervalSinceReferenceDate(c.seconds)));
    }

    // A link to /dev/zero and a file beyond the size limit (sparse: nothing is written).
    const QString zero = dir.filePath(QStringLiteral("zero.dat"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    EXPECT_FALSE(RVHistoricalQuoteCacheFiles::readFile(zero));
    const QString huge = dir.filePath(QStringLiteral("huge.dat"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(RVHistoricalQuoteCacheFiles::kMaximumFileSize + RVHistoricalQuote::kRecordSize));
    }
    EXPECT_FALSE(RVHistoricalQuoteCacheFiles::readFile(huge));

    // A FIFO with no writer. Should the reader block, a writer opened here lets it go, so the test
    // fails instead of hanging.
    const QString fifo = dir.filePath(QStringLiteral("fifo.dat"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto reading = std::async(std::launch::async, [&] { return RVHistoricalQuoteCacheFiles::readFile(fifo); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        ADD_FAILURE() << "the reader blocked on a FIFO";
    }
    EXPECT_FALSE(reading.get());
}

// A history is held as plain values read straight from the file's bytes: every field of every record
// is what the record object read from the same bytes holds, the records the object reader leaves out
// (no date, a date beyond the calendar) are left out, and the plain records write the very bytes back.
TEST(HistoricalRecords, PlainRecordsHoldWhatTheRecordObjectsRead)
{
    struct Case
    {
        const char *name;
        double seconds;
        float close, adjustedClose, open, high, low;
        std::int32_t volume, openInterest;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"a trading day", 726192000.0, 10.5f, 10.5f, 10.25f, 11.0f, 10.0f, 1200, 3},
        {"a fraction of a second", 726105600.125, 9.75f, 9.75f, 9.5f, 9.8f, 9.4f, 0, 0},
        {"split-adjusted: the adjusted close a half of the close", 726019200.0, 40.0f, 20.0f, 39.0f, 41.0f, 38.0f, -7,
         2147483647},
        {"no close (NaN)", 725932800.0, nan, nan, nan, nan, nan, 0, 0},
        {"an infinite high, a negative zero low", 725846400.0, 1.0f, 1.0f, 1.0f, infinity, -0.0f, 1, -1},
        {"the smallest float", 725760000.0, 1e-45f, 3.4e38f, 0.0f, 0.0f, 0.0f, 2147483647, -2147483647 - 1},
        {"no date: NaN seconds", std::numeric_limits<double>::quiet_NaN(), 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 0, 0},
        {"beyond the calendar", 1e300, 6.0f, 6.0f, 6.0f, 6.0f, 6.0f, 0, 0},
        {"year 9999", 252392457600.0, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 0, 0},
        {"the first day of year 1", -63113904000.0, 8.0f, 8.0f, 8.0f, 8.0f, 8.0f, 0, 0},
        {"older than the newest record", 726278400.0, 12.0f, 12.0f, 12.0f, 12.0f, 12.0f, 0, 0},
    };
    QByteArray bytes;
    for (const Case &c : cases) {
        auto quote = kit::make<RVHistoricalQuote>();
        quote->setClose(c.close);
        quote->setAdjustedClose(c.adjustedClose);
        quote->setOpen(c.open);
        quote->setHigh(c.high);
        quote->setLow(c.low);
        quote->setVolume(c.volume);
        quote->setOpenInterest(c.openInterest);
        QByteArray record = quote->record();
        std::uint64_t bits;
        std::memcpy(&bits, &c.seconds, sizeof bits);
        qToBigEndian(bits, record.data());
        bytes += record;
    }
    bytes += QByteArray("partial");

    // The record objects as the reader made them: one a record, kept when it has a trading day.
    std::vector<kit::Ref<RVHistoricalQuote>> objects;
    std::vector<const char *> names;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        kit::Ref<RVHistoricalQuote> quote = RVHistoricalQuote::historicalQuoteFromRecord(
            bytes.mid(qsizetype(i) * RVHistoricalQuote::kRecordSize, RVHistoricalQuote::kRecordSize));
        ASSERT_TRUE(quote) << cases[i].name;
        if (quote->date() &&
            RVHistoricalQuoteCacheFiles::isPlausibleRecordDate(quote->date()->timeIntervalSinceReferenceDate())) {
            objects.push_back(quote);
            names.push_back(cases[i].name);
        }
    }
    ASSERT_EQ(objects.size(), 8u) << "no date and beyond the calendar are left out";

    const RVHistoricalRecords plain = RVHistoricalQuoteCacheFiles::readPlainRecords(bytes);
    ASSERT_EQ(plain.size(), objects.size());
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    QByteArray kept;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const RVHistoricalQuote &object = *objects[i];
        kept += object.record();
        EXPECT_EQ(plain.dateAt(i)->timeIntervalSinceReferenceDate(), object.date()->timeIntervalSinceReferenceDate());
        bool representable = false;
        const qint64 ms = object.date()->toMSecsSinceEpoch(&representable);
        EXPECT_EQ(plain.milliseconds[i], representable ? ms : std::numeric_limits<qint64>::min());
        EXPECT_TRUE(same(plain.closes[i], object.close()));
        EXPECT_TRUE(same(plain.adjustedCloses[i], object.adjustedClose()));
        EXPECT_TRUE(same(plain.opens[i], object.open()));
        EXPECT_TRUE(same(plain.highs[i], object.high()));
        EXPECT_TRUE(same(plain.lows[i], object.low()));
        EXPECT_EQ(plain.volumes[i], object.volume());
        EXPECT_EQ(plain.openInterests[i], object.openInterest());
        // A record made again as an object is the record.
        EXPECT_EQ(plain.quoteAt(i)->record(), object.record());
    }
    EXPECT_FALSE(plain.ordered) << "a newer record after older ones";
    EXPECT_EQ(plain.fileBytes(), kept);
    EXPECT_TRUE(RVHistoricalRecords::fromQuotes(objects) == plain);
    // The list reader gives the same objects.
    const std::optional<RVHistoricalQuoteList> listed = RVHistoricalQuoteCacheFiles::readRecords(bytes);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i)
        EXPECT_EQ(listed->at(i)->record(), objects[i]->record()) << names[i];

    // Written through a file and read back: the same records.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plain.dat"));
    ASSERT_TRUE(RVHistoricalQuoteCacheFiles::writePlainFile(plain, path));
    const std::optional<RVHistoricalRecords> back = RVHistoricalQuoteCacheFiles::readPlainFile(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == plain);
}

TEST(QuoteClientNextDate, EveryDateGetsAnAnswer)
{
    rvtest::ScopedTimeZone zone("Europe/Berlin");
    const auto at = [](int y, int m, int d) {
        return kit::Date::fromQDateTime(QDateTime(QDate(y, m, d), QTime(16, 30)));
    };
    const struct
    {
        const char *name;
        kit::Date date;
        std::optional<int> expectedDay; // day of the month of the answer; none: no answer
    } cases[] = {
        {"Friday to Monday", at(2024, 1, 5), 8},
        {"Saturday to Monday", at(2024, 1, 6), 8},
        {"Wednesday to Thursday", at(2024, 1, 3), 4},
        {"1e16 s", kit::Date::fromTimeIntervalSinceReferenceDate(1e16), std::nullopt},
        {"1e300 s", kit::Date::fromTimeIntervalSinceReferenceDate(1e300), std::nullopt},
        {"largest double", kit::Date::fromTimeIntervalSinceReferenceDate(std::numeric_limits<double>::max()),
         std::nullopt},
        {"-1e16 s", kit::Date::fromTimeIntervalSinceReferenceDate(-1e16), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<kit::Date> next = RVQuoteClient::nextWeekdayAfter(c.date);
        ASSERT_EQ(next.has_value(), c.expectedDay.has_value());
        if (next) {
            EXPECT_EQ(next->toQDateTime().date().day(), *c.expectedDay);
            EXPECT_EQ(next->toQDateTime().time(), QTime(16, 30));
        }
    }
}

// A record's close is the decimal of the float's shortest text, as that text reads: the same
// number, digit for digit, for plain closes, tiny and huge ones, negative ones and the odd ones.
TEST(QuoteClientClose, IsTheDecimalOfTheShortestTextOfTheFloat)
{
    const auto viaText = [](float value) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return kit::Decimal(std::string_view(buffer, std::size_t(result.ptr - buffer)));
    };
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 20.5f,
                                 0.01f,
                                 123.45f,
                                 -7.25f,
                                 99999.99f,
                                 1e-5f,
                                 3e-7f,
                                 1.5e10f,
                                 3.4e38f,
                                 1e-45f,
                                 16777216.0f,
                                 0.1f + 0.2f,
                                 std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
    // And a run of prices as a history holds them: cents rounded to a float.
    unsigned state = 2024;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        values.push_back(float(double(state % 10000000) / 100.0));
        values.push_back(float(double(state >> 8) / 1e9));
    }
    for (float value : values) {
        SCOPED_TRACE(value);
        const kit::Decimal fast = RVDecimalFromFloat(value);
        const kit::Decimal text = viaText(value);
        EXPECT_EQ(fast, text) << fast.toStdString() << " vs " << text.toStdString();
        EXPECT_EQ(fast.hash(), text.hash());
    }
}

TEST(QuoteClientMerge, ByCalendarDayNewestFirst)
{
    const auto d = [](int n) { return day(2024, 1, n, 16); };
    struct Case
    {
        const char *name;
        std::vector<int> delivered, loaded;
        std::vector<int> expectedDays;
        std::vector<float> expectedCloses;
    };
    // Closes: delivered records close at 100 + day, loaded ones at day.
    const Case cases[] = {
        {"forward", {9, 8}, {5, 4, 3}, {9, 8, 5, 4, 3}, {109, 108, 5, 4, 3}},
        {"backward", {2, 1}, {5, 4, 3}, {5, 4, 3, 2, 1}, {5, 4, 3, 102, 101}},
        {"overlap: the delivered record wins its day", {6, 5, 4}, {5, 4, 3}, {6, 5, 4, 3}, {106, 105, 104, 3}},
        {"oldest equals earliest", {4, 3}, {5, 4, 3}, {5, 4, 3}, {5, 104, 103}},
        {"unsorted delivery", {3, 9, 6}, {5}, {9, 6, 5, 3}, {109, 106, 5, 103}},
        {"nothing loaded", {8, 7}, {}, {8, 7}, {108, 107}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVHistoricalQuoteList delivered, loaded;
        for (int n : c.delivered)
            delivered.push_back(record(d(n), 100.0f + n));
        for (int n : c.loaded)
            loaded.push_back(record(d(n), float(n)));
        const RVHistoricalQuoteList merged = RVQuoteClient::mergedHistoricalQuotes(delivered, loaded);
        ASSERT_EQ(merged.size(), c.expectedDays.size());
        for (std::size_t i = 0; i < merged.size(); ++i) {
            EXPECT_EQ(merged[i]->date()->toQDateTime().date().day(), c.expectedDays[i]) << i;
            EXPECT_EQ(merged[i]->close(), c.expectedCloses[i]) << i;
        }
    }
}

TEST_F(QuoteClientTest, NewClientsOwnAQuoteAndFeedIdentifiersMustBeRegistered)
{
    RVQuoteClient *client = newClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->currentQuote());
    EXPECT_EQ(client->currentQuote()->quoteClient(), client);

    client->setValue(u"quoteFeedIdentifier", kit::Value("stale.identifier"));
    client->setQuoteFeedIdentifier(QStringLiteral("no.such.feed"));
    EXPECT_TRUE(client->quoteFeedIdentifier().isEmpty());
    EXPECT_EQ(client->quoteFeed(), nullptr);

    // The history symbol falls back to the symbol and follows it.
    int announced = 0;
    auto o =
        client->observe(u"historicalQuotesFeedSymbol", kit::ObservingNew, [&](const kit::Change &) { ++announced; });
    client->setSymbol(QStringLiteral("ABC"));
    EXPECT_EQ(client->historicalQuotesFeedSymbol(), QStringLiteral("ABC"));
    EXPECT_EQ(announced, 1);

    // Feed failures are the client's status until the next quote.
    EXPECT_EQ(client->status(), 0u);
    int statusChanges = 0;
    auto s = client->observe(u"status", kit::ObservingNew, [&](const kit::Change &) { ++statusChanges; });
    client->setError(QStringLiteral("The symbol was not found."));
    EXPECT_EQ(client->status(), 1u);
    EXPECT_EQ(statusChanges, 1);
}

TEST_F(QuoteClientTest, PricesAtDatesNeverUseALaterRecord)
{
    RVQuoteClient *client = newClient();
    // Newest first: Fri 5th, Thu 4th, Tue 2nd.
    client->setHistoricalQuotes(RVHistoricalQuoteList{record(day(2024, 1, 5, 16), 15), record(day(2024, 1, 4, 16), 14),
                                                      record(day(2024, 1, 2, 16), 12)});
    RVQuote *quote = client->currentQuote();
    quote->setPrice(kit::Decimal(20));
    quote->setTime(day(2024, 1, 10, 15));

    struct Case
    {
        const char *name;
        kit::Date date;
        const char *price;
    };
    const Case cases[] = {
        {"exact day", day(2024, 1, 4), "14"},
        {"earlier in the day than the record", day(2024, 1, 2, 9), "12"},
        {"a day without record takes the older one", day(2024, 1, 3, 12), "12"},
        {"a weekend takes the Friday", day(2024, 1, 7), "15"},
        {"before the earliest record: the quote", day(2023, 12, 29), "20"},
        {"the quote's day", day(2024, 1, 10, 9), "20"},
        {"after the quote", day(2024, 2, 1), "20"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client->priceAtDate(c.date), dec(c.price));
    }
    EXPECT_FALSE(client->historicalQuoteAtDate(day(2023, 12, 29)));
    EXPECT_EQ(client->historicalQuoteAtDate(day(2024, 3, 1))->close(), 15.0f) << "after the newest: the newest";

    // The next date after a Friday is the Monday, same time of day.
    EXPECT_EQ(client->nextDate()->timeIntervalSinceReferenceDate(),
              day(2024, 1, 8, 16).timeIntervalSinceReferenceDate());
}

// The record and the price at a date are found by the day's two bounds; the days are those the
// calendar gives the record's and the date's times, also a millisecond either side of midnight, at a
// fraction of a millisecond, across clock changes and on a day that starts at one in the morning.
TEST_F(QuoteClientTest, RecordsAndQuotesAtTheEdgesOfDaysAreOnTheCalendarsDays)
{
    const auto calendarDay = [](const kit::Date &date) { return date.toQDateTime().date(); };
    // The first record not after the date's day, read record by record.
    const auto expectedRecord = [&](const RVHistoricalQuoteList &quotes, const kit::Date &date) {
        for (const kit::Ref<RVHistoricalQuote> &q : quotes)
            if (q->date() && !(calendarDay(*q->date()) > calendarDay(date)))
                return q;
        return kit::Ref<RVHistoricalQuote>();
    };
    struct Zone
    {
        const char *name;
        QDate first; // two days around a clock change, or the day that starts late
    };
    const Zone zones[] = {{"UTC", QDate(2024, 3, 4)},
                          {"Europe/Berlin", QDate(2024, 3, 30)},
                          {"Europe/Berlin", QDate(2024, 10, 26)},
                          {"America/Sao_Paulo", QDate(2018, 11, 3)}};
    for (const Zone &zone : zones) {
        SCOPED_TRACE(std::string(zone.name) + " " + zone.first.toString(Qt::ISODate).toStdString());
        rvtest::ScopedTimeZone tz(zone.name);
        // Times around the starts of four days: a millisecond and a fraction of one before and after.
        std::vector<kit::Date> times;
        for (int d = 0; d < 4; ++d) {
            const kit::Date start = kit::Date::fromQDateTime(zone.first.addDays(d).startOfDay());
            for (double offset : {-0.001, -0.0004, 0.0, 0.0004, 0.001, 3600.0, 43200.0})
                times.push_back(start.addingTimeInterval(offset));
        }
        std::sort(times.begin(), times.end());
        RVHistoricalQuoteList quotes;
        for (std::size_t i = times.size(); i-- > 0;)
            if (i % 3 != 1) // leave some times without a record
                quotes.push_back(record(times[i], float(i + 1)));
        RVQuoteClient *client = newClient();
        client->setHistoricalQuotes(quotes);
        RVQuote *quote = client->currentQuote();
        quote->setPrice(kit::Decimal(1000));
        for (const kit::Date &date : times) {
            const kit::Ref<RVHistoricalQuote> wanted = expectedRecord(quotes, date);
            // Each record has a close of its own: the close tells which record was found.
            const kit::Ref<RVHistoricalQuote> found = client->historicalQuoteAtDate(date);
            ASSERT_EQ(bool(found), bool(wanted)) << date.description().toStdString();
            if (found) {
                EXPECT_EQ(found->close(), wanted->close()) << date.description().toStdString();
            }
            // The quote counts from the start of its own day on.
            for (const kit::Date &time : {times[2], times[6], times[10], times[20]}) {
                quote->setTime(time);
                const bool quoted = calendarDay(date) == calendarDay(time) || date > time;
                const std::optional<kit::Decimal> price = client->priceAtDate(date);
                if (quoted || !wanted)
                    EXPECT_EQ(price, kit::Decimal(1000)) << date.description().toStdString();
                else
                    EXPECT_EQ(price, kit::Decimal(int(wanted->close()))) << date.description().toStdString();
            }
            quote->setTime(std::nullopt);
        }
    }
}

TEST_F(QuoteClientTest, QuotePriceAndExtremesSinceADate)
{
    RVQuoteClient *client = newClient();
    RVQuote *quote = client->currentQuote();
    std::optional<kit::Date> peak;
    EXPECT_FALSE(client->lowestPriceSinceDate(day(2024, 1, 1), &peak)) << "neither quote nor history: empty, not zero";
    EXPECT_FALSE(client->highestPriceSinceDate(day(2024, 1, 1), &peak));

    quote->setLow(kit::Decimal(10));
    quote->setHigh(kit::Decimal(12));
    quote->setPrice(kit::Decimal("9.5"));
    quote->setTime(day(2024, 1, 10, 15));
    EXPECT_EQ(client->lowestPriceSinceDate(day(2024, 1, 1), &peak), dec("9.5")) << "a price below the low";
    EXPECT_EQ(peak->timeIntervalSinceReferenceDate(), day(2024, 1, 10, 15).timeIntervalSinceReferenceDate());

    client->setHistoricalQuotes(RVHistoricalQuoteList{record(day(2024, 1, 9, 16), 11, 9.25f, 12.5f),
                                                      record(day(2024, 1, 8, 16), 11, 8.0f, 13.0f),
                                                      record(day(2023, 12, 1, 16), 11, 1.0f, 99.0f)});
    EXPECT_EQ(client->lowestPriceSinceDate(day(2024, 1, 9), &peak), dec("9.25"));
    EXPECT_EQ(client->lowestPriceSinceDate(day(2024, 1, 1), &peak), dec("8"));
    EXPECT_EQ(peak->timeIntervalSinceReferenceDate(), day(2024, 1, 8, 16).timeIntervalSinceReferenceDate());
    EXPECT_EQ(client->highestPriceSinceDate(day(2024, 1, 1), nullptr), dec("13"))
        << "the record older than the date is not read";

    // The marked value: the bid when asked for, the price when there is no bid.
    kit::UserDefaults::standard().setBoolForKey(true, QStringLiteral("MarkedValueBasedOnBid"));
    EXPECT_EQ(client->quotePrice(), dec("9.5"));
    quote->setBid(kit::Decimal("9.4"));
    EXPECT_EQ(client->quotePrice(), dec("9.4"));
    kit::UserDefaults::standard().setBoolForKey(false, QStringLiteral("MarkedValueBasedOnBid"));
    EXPECT_EQ(client->quotePrice(), dec("9.5"));
}

// The figures a client makes of its plain records are those its record objects gave: the price at a
// date (the day's record or the nearest older one, the quote from its day on), the record found, the
// extremes since a date, the first and last dates, and an instrument's value in another currency
// through a pair with a history of its own, on every day around each history of the table, read record
// by record from the objects the history was set with.
TEST_F(QuoteClientTest, FiguresFromThePlainRecordsAreThoseOfTheRecordObjects)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto history = [](const QDate &newest, int days, float start, int skipped, float adjustment) {
        RVHistoricalQuoteList quotes;
        for (int i = 0; i < days; ++i) {
            const QDate d = newest.addDays(-i);
            if (d.dayOfWeek() > 5 || i == skipped)
                continue;
            const float close = start + 0.25f * float(i % 7) - 0.5f * float(i % 3);
            auto q = record(kit::Date::fromQDateTime(QDateTime(d, QTime(16, 0))), close, close - 0.75f, close + 1.25f);
            q->setAdjustedClose(close * adjustment);
            quotes.push_back(q);
        }
        return quotes;
    };
    struct Case
    {
        const char *name;
        RVHistoricalQuoteList quotes;
        const char *currency;
        RVHistoricalQuoteList pairQuotes; // of EUR in USD, for an instrument in euros
        bool quoted;
    };
    RVHistoricalQuoteList withoutClose = history(QDate(2024, 3, 28), 30, 50.0f, -1, 1.0f);
    withoutClose[3]->setClose(nan);
    withoutClose[4]->setHigh(nan);
    RVHistoricalQuoteList undated = history(QDate(2024, 3, 28), 20, 30.0f, -1, 1.0f);
    undated.insert(undated.begin(), record(kit::Date(), 99.0f));
    undated.front()->setDate(std::nullopt);
    const Case cases[] = {
        {"days in a row", history(QDate(2024, 3, 28), 40, 20.0f, -1, 1.0f), "USD", {}, false},
        {"a weekday without a record", history(QDate(2024, 3, 28), 40, 20.0f, 9, 1.0f), "USD", {}, true},
        {"a day whose close is not a number", withoutClose, "USD", {}, false},
        {"split-adjusted closes (a 2:1 split)", history(QDate(2024, 3, 28), 40, 80.0f, -1, 0.5f), "USD", {}, true},
        {"a record without a date first", undated, "USD", {}, false},
        {"no records", {}, "USD", {}, true},
        {"in euros through a pair whose records start late", history(QDate(2024, 3, 28), 40, 20.0f, 5, 1.0f), "EUR",
         history(QDate(2024, 3, 28), 20, 1.08f, 2, 1.0f), true},
        {"in euros through a pair without records", history(QDate(2024, 3, 28), 10, 20.0f, -1, 1.0f), "EUR", {}, false},
    };
    const auto calendarDay = [](const kit::Date &date) { return date.toQDateTime().date(); };
    // The reference: the first object whose day is not after the date's day.
    const auto found = [&](const RVHistoricalQuoteList &quotes, const kit::Date &date) {
        for (const kit::Ref<RVHistoricalQuote> &q : quotes)
            if (q->date() && !(calendarDay(*q->date()) > calendarDay(date)))
                return q;
        return kit::Ref<RVHistoricalQuote>();
    };
    const auto price = [&](const RVHistoricalQuoteList &quotes, const RVQuoteClient::CurrentPrice &current,
                           const kit::Date &date) -> std::optional<kit::Decimal> {
        if (current.time && (calendarDay(*current.time) == calendarDay(date) || date > *current.time))
            return current.price;
        if (const kit::Ref<RVHistoricalQuote> q = found(quotes, date))
            return RVDecimalFromFloat(q->close());
        return current.price;
    };
    const auto extreme = [](const RVHistoricalQuoteList &quotes, const RVQuote *quote, const kit::Date &since,
                            bool lowest, std::optional<kit::Date> *peak) {
        std::optional<kit::Decimal> running = lowest ? quote->low() : quote->high();
        *peak = quote->time();
        const std::optional<kit::Decimal> last = quote->price();
        const auto beyond = [lowest](const kit::Decimal &a, const kit::Decimal &b) { return lowest ? a < b : a > b; };
        if (!running || (last && beyond(*last, *running)))
            running = last;
        for (const kit::Ref<RVHistoricalQuote> &q : quotes) {
            if (!q->date() || *q->date() < since)
                break;
            const kit::Decimal value = RVDecimalFromFloat(lowest ? q->low() : q->high());
            if (!running || beyond(value, *running)) {
                running = value;
                *peak = q->date();
            }
        }
        return running;
    };
    const auto same = [](const std::optional<kit::Decimal> &a, const std::optional<kit::Decimal> &b) {
        return a.has_value() == b.has_value() && (!a || (a->isNaN() ? b->isNaN() : *a == *b));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *instrument = dynamic_cast<RVInstrument *>(newClient());
        ASSERT_TRUE(instrument);
        instrument->setValue(u"currency", kit::Value(QString::fromLatin1(c.currency)));
        instrument->setHistoricalQuotes(c.quotes);
        RVQuote *quote = instrument->currentQuote();
        quote->setPrice(kit::Decimal("25.5"));
        quote->setLow(kit::Decimal("19"));
        quote->setHigh(kit::Decimal("21"));
        if (c.quoted)
            quote->setTime(day(2024, 3, 27, 15));
        RVCrossCurrency *pair = nullptr;
        if (QLatin1String(c.currency) == QLatin1String("EUR")) {
            pair = RVCrossCurrency::crossCurrency(QStringLiteral("EUR"), QStringLiteral("USD"), context);
            ASSERT_TRUE(pair);
            pair->setHistoricalQuotes(c.pairQuotes);
            pair->currentQuote()->setPrice(kit::Decimal("1.1"));
            pair->currentQuote()->setTime(day(2024, 3, 28, 12));
        }
        const RVQuoteClient::CurrentPrice current = instrument->currentPrice();
        const RVInstrument::Conversion conversion = instrument->conversionIntoCurrency(QStringLiteral("USD"));
        const kit::Decimal quantity("12.5");
        std::size_t position = RVQuoteClient::kNoPosition, pairPosition = RVQuoteClient::kNoPosition;
        for (QDate d(2024, 1, 20); d <= QDate(2024, 4, 3); d = d.addDays(1)) {
            for (const int hour : {0, 16, 23}) {
                const kit::Date date = day(d.year(), d.month(), d.day(), hour);
                SCOPED_TRACE(date.description().toStdString());
                const std::optional<kit::Decimal> wanted = price(c.quotes, current, date);
                EXPECT_TRUE(same(instrument->priceAtDate(date), wanted));
                // A series' search from the last position finds the same.
                EXPECT_TRUE(
                    same(instrument->priceAtDay(date, RVQuoteClient::DayBounds::ofDate(date), &position), wanted));
                const kit::Ref<RVHistoricalQuote> record = instrument->historicalQuoteAtDate(date);
                const kit::Ref<RVHistoricalQuote> object = found(c.quotes, date);
                ASSERT_EQ(bool(record), bool(object));
                if (record) {
                    EXPECT_EQ(record->record(), object->record());
                }
                for (const bool lowest : {true, false}) {
                    std::optional<kit::Date> peak, wantedPeak;
                    const std::optional<kit::Decimal> value = lowest ? instrument->lowestPriceSinceDate(date, &peak)
                                                                     : instrument->highestPriceSinceDate(date, &peak);
                    EXPECT_TRUE(same(value, extreme(c.quotes, quote, date, lowest, &wantedPeak)));
                    EXPECT_EQ(peak, wantedPeak);
                }
                // In dollars: the instrument's price times the pair's at the same date.
                const kit::Decimal converted = instrument->valueAtDay(date, RVQuoteClient::DayBounds::ofDate(date),
                                                                      quantity, conversion, nullptr, &pairPosition);
                const kit::Decimal expected = RVInstrument::convertedValue(
                    conversion.kind, conversion.factor, bool(conversion.pair), quantity, wanted,
                    [&] { return price(c.pairQuotes, pair->currentPrice(), date); });
                EXPECT_TRUE(same(converted, expected)) << converted.toStdString() << " vs " << expected.toStdString();
            }
        }
        const auto firstDated = [](const RVHistoricalQuoteList &quotes) -> std::optional<kit::Date> {
            return quotes.empty() ? std::nullopt : quotes.front()->date();
        };
        EXPECT_EQ(instrument->latestDate(), firstDated(c.quotes));
        EXPECT_EQ(instrument->earliestDate(), c.quotes.empty() ? std::nullopt : c.quotes.back()->date());
        // The objects made of the records again are the records the history was set with.
        const std::optional<RVHistoricalQuoteList> again = instrument->historicalQuotes();
        ASSERT_TRUE(again);
        ASSERT_EQ(again->size(), c.quotes.size());
        for (std::size_t i = 0; i < c.quotes.size(); ++i)
            EXPECT_EQ(again->at(i)->record(), c.quotes[i]->record());
    }
}

TEST_F(QuoteClientTest, LoadDownloadMergeAndSaveNeverLeaveTheClientUpdating)
{
    auto source = kit::make<ScriptedSource>();
    RVQuoteClient *client = newClient();
    client->setSymbol(QStringLiteral("ABC"));
    client->setHistoricalQuotesFeed(source.get());
    EXPECT_EQ(client->historicalQuotesFeedIdentifier(), QStringLiteral("test.scripted-history"));
    const QString id = client->stringID();
    const QString cachePath = document->historicalQuotesPathForQuoteClient(id);

    // A cache on disk, then the first reader: the load runs in the background, then a download.
    ASSERT_TRUE(RVHistoricalQuoteCacheFiles::writeFile(
        RVHistoricalQuoteList{record(day(2024, 1, 5, 16), 15), record(day(2024, 1, 4, 16), 14)}, cachePath));
    source->next = RVHistoricalQuoteList{record(day(2024, 1, 9, 16), 19), record(day(2024, 1, 8, 16), 18),
                                         record(day(2024, 1, 5, 16), 25)};
    const bool undoable = context->undoManager()->canUndo();
    EXPECT_FALSE(client->historicalQuotes()) << "nothing until the load has finished";
    EXPECT_TRUE(client->isUpdatingHistoricalQuotes());
    EXPECT_FALSE(client->priceAtDate(day(2024, 1, 4))) << "no history yet and no quote";
    ASSERT_TRUE(
        rvtest::waitUntil([&] { return source->requests.load() == 1 && !client->isUpdatingHistoricalQuotes(); }));
    EXPECT_EQ(source->lastSymbol, QStringLiteral("ABC"));
    EXPECT_EQ(source->lastStart->timeIntervalSinceReferenceDate(),
              day(2024, 1, 8, 16).timeIntervalSinceReferenceDate());
    ASSERT_TRUE(client->latestHistoricalQuotesUpdate());
    ASSERT_EQ(client->recordTable()->size(), 4u);
    EXPECT_EQ(client->recordTable()->closes[2], 25.0f) << "the delivered record wins its day";
    EXPECT_EQ(context->undoManager()->canUndo(), undoable) << "history changes are not undoable";
    const auto saved = RVHistoricalQuoteCacheFiles::readFile(cachePath);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 4u);

    // A failed download still ends the update and stamps its time.
    source->fail = true;
    client->setLatestHistoricalQuotesUpdate(std::nullopt);
    client->updateHistoricalQuotes();
    EXPECT_TRUE(client->isUpdatingHistoricalQuotes());
    ASSERT_TRUE(rvtest::waitUntil([&] { return !client->isUpdatingHistoricalQuotes(); }));
    EXPECT_TRUE(client->latestHistoricalQuotesUpdate());
    EXPECT_EQ(client->recordTable()->size(), 4u);

    // An empty delivery leaves the history and saves it unchanged.
    source->fail = false;
    source->next.clear();
    ASSERT_TRUE(QFile::remove(cachePath));
    client->updateHistoricalQuotes();
    ASSERT_TRUE(rvtest::waitUntil([&] { return !client->isUpdatingHistoricalQuotes(); }));
    EXPECT_EQ(RVHistoricalQuoteCacheFiles::readFile(cachePath)->size(), 4u);
}

TEST_F(QuoteClientTest, AutomaticHistoryDownloadsWaitTheRegisteredInterval)
{
    // Unset by the user, the interval is the registered half day: a history fetched an hour ago is not
    // downloaded again when it is first read; one fetched thirteen hours ago is.
    auto source = kit::make<ScriptedSource>();
    const double now = kit::Date::now().timeIntervalSinceReferenceDate();
    struct Case
    {
        double age;
        int requests;
    };
    for (const Case c : {Case{3600, 0}, Case{13 * 3600, 1}}) {
        source->requests = 0;
        RVQuoteClient *client = newClient();
        client->setSymbol(QStringLiteral("ABC"));
        client->setHistoricalQuotesFeed(source.get());
        client->setLatestHistoricalQuotesUpdate(kit::Date::fromTimeIntervalSinceReferenceDate(now - c.age));
        (void)client->historicalQuotes();
        ASSERT_TRUE(rvtest::waitUntil([&] { return !client->isUpdatingHistoricalQuotes(); }));
        EXPECT_EQ(source->requests.load(), c.requests) << "history " << c.age << " s old";
    }
}

} // namespace

namespace {

// A history load that is still on the application's queue when the document is closed keeps the
// document and the client until its result is back on the main thread, and lets them go there: the
// last reference to a document never ends on a worker.
TEST_F(QuoteClientTest, ALoadThatOutlivesItsDocumentLetsItGoOnTheMainThread)
{
    kit::OperationQueue &queue = RVApplicationServices::sharedInstance().mainOperationQueue();
    const int width = queue.maxConcurrentOperationCount();
    queue.setMaxConcurrentOperationCount(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RVRunOnQueue(queue, [released] { released.wait(); });
    RVQuoteClient *client = newClient();
    client->setSymbol(QStringLiteral("ABC"));
    (void)client->historicalQuotes(); // queued behind the blocked operation
    kit::WeakRef<RVDocument> weak(document.get());
    clients.clear();
    document.reset();
    context = nullptr;
    ASSERT_TRUE(weak.lock()) << "the queued load holds the document";
    release.set_value();
    queue.waitUntilAllOperationsAreFinished();
    queue.setMaxConcurrentOperationCount(width);
    ASSERT_TRUE(rvtest::waitUntil([&] { return !weak.lock(); }));
}

// The document is the cache its clients find: the file of a client is read through the document
// (records beyond the calendar left out, so the next download starts after the last trading day) and
// written back after the download; a document that is not the main one reads and writes nothing.
TEST_F(QuoteClientTest, TheDocumentIsTheCacheOfItsClients)
{
    auto source = kit::make<ScriptedSource>();
    for (const bool main : {true, false}) {
        SCOPED_TRACE(main ? "main document" : "other document");
        document->setMainDocument(main);
        RVQuoteClient *client = newClient();
        client->setSymbol(QStringLiteral("ABC"));
        client->setHistoricalQuotesFeed(source.get());
        ASSERT_TRUE(context->save(nullptr));
        const QString cachePath = document->historicalQuotesPathForQuoteClient(client);
        EXPECT_TRUE(cachePath.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)))
            << cachePath.toStdString();
        ASSERT_TRUE(writeBytes(
            cachePath, recordBytes(1e300) + recordBytes(day(2024, 1, 5, 16).timeIntervalSinceReferenceDate(), 15)));
        source->requests = 0;
        source->next = RVHistoricalQuoteList{record(day(2024, 1, 8, 16), 18)};
        (void)client->historicalQuotes();
        ASSERT_TRUE(
            rvtest::waitUntil([&] { return source->requests.load() == 1 && !client->isUpdatingHistoricalQuotes(); }));
        const auto saved = RVHistoricalQuoteCacheFiles::readFile(cachePath);
        ASSERT_TRUE(saved);
        if (main) {
            ASSERT_EQ(client->recordTable()->size(), 2u);
            EXPECT_EQ(source->lastStart->timeIntervalSinceReferenceDate(),
                      day(2024, 1, 8, 16).timeIntervalSinceReferenceDate());
            ASSERT_EQ(saved->size(), 2u);
            EXPECT_EQ(saved->front()->close(), 18.0f);
        } else {
            ASSERT_EQ(client->recordTable()->size(), 1u) << "nothing read: only the download";
            EXPECT_FALSE(source->lastStart);
            ASSERT_EQ(saved->size(), 1u) << "the file as it was";
            EXPECT_EQ(saved->front()->close(), 15.0f);
        }
    }
}

} // namespace
