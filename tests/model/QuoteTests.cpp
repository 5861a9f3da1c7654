/*
 * Checks the quote types of the model and the metadata files kept beside the store. The quote
 * tests first try the change arithmetic on plain decimals, then through a Quote object in a
 * context without a file, where observers, key access and undo act on the same stored fields. The
 * historical quote tests turn an object into bytes, alter or extend the bytes, and read them back.
 * The metadata test writes a file, has a separate program decode it, and then removes it, so its
 * steps depend on their order.
 */
#include "quotedata/RVHistoricalQuote.h"
#include "model/RVMetadataRecordFiles.h"
#include "model/RVQuote.h"
#include "model/RVStoreModel.h"

#include "TestEnvironment.h"
#include "kit/KeyValueObserving.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QBuffer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <QtEndian>

#include <cstring>

#include <limits>
#include <optional>

namespace {

// A null pointer becomes an absent number, which lets a table row tell "no value" from "0".
std::optional<kit::Decimal> dec(const char *text)
{
    if (!text)
        return std::nullopt;
    return kit::Decimal(text);
}

TEST(Quote, DerivationsTable)
{
    struct Case
    {
        // Null in the first two columns means the input is missing; null in the last two means
        // that no result is expected.
        const char *price, *close, *change, *changePercent;
    };
    // The percentage is a fraction of the close, not of the price: 10 against 8 gives 2 / 8 =
    // 0.25, and 8 against 10 gives -2 / 10 = -0.2. With either input missing there is neither a
    // change nor a percentage.
    const Case cases[] = {
        {"10", "8", "2", "0.25"},         {"8", "10", "-2", "-0.2"},
        {"5", "0", "5", nullptr}, // a zero close has a change but no percentage
        {"5", nullptr, nullptr, nullptr}, {nullptr, "5", nullptr, nullptr},
        {"1.5", "1.5", "0", "0"},
    };
    for (const Case &c : cases) {
        // The null checks are needed because a std::string must not be built from a null pointer.
        SCOPED_TRACE(std::string(c.price ? c.price : "-") + " / " + (c.close ? c.close : "-"));
        EXPECT_EQ(RVQuoteDerivations::change(dec(c.price), dec(c.close)), dec(c.change));
        EXPECT_EQ(RVQuoteDerivations::changePercent(dec(c.price), dec(c.close)), dec(c.changePercent));
    }
}

// A context over the store model, without a file.
kit::Ref<kit::ManagedObjectContext> storeContext()
{
    auto context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    // With grouping by event off, a test opens and closes its undo groups itself and so decides
    // what one undo() reverts.
    context->undoManager()->setGroupsByEvent(false);
    return context;
}

TEST(Quote, BidStandsInForAMissingPriceAndIsAnnouncedAsPrice)
{
    auto context = storeContext();
    kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Quote");
    // The checked cast proves that the model's entity name leads to the C++ class. The pointer is
    // borrowed; object keeps the quote alive.
    auto *quote = dynamic_cast<RVQuote *>(object.get());
    ASSERT_TRUE(quote) << "the Quote entity is made of RVQuote";
    int priceChanges = 0, changeChanges = 0, percentChanges = 0;
    auto p = quote->observe(u"price", kit::ObservingNew, [&](const kit::Change &) { ++priceChanges; });
    auto c = quote->observe(u"change", kit::ObservingNew, [&](const kit::Change &) { ++changeChanges; });
    auto cp = quote->observe(u"changePercent", kit::ObservingNew, [&](const kit::Change &) { ++percentChanges; });
    // No price has been set yet, so the bid of 4 becomes the price, and observers of price must
    // hear of it exactly once.
    quote->setBid(kit::Decimal(4));
    EXPECT_EQ(quote->price(), dec("4"));
    EXPECT_EQ(priceChanges, 1);
    quote->setClose(kit::Decimal(2));
    // One notice is due for the bid and one for the close. These are lower bounds, so additional
    // notices do not fail the test.
    EXPECT_GE(changeChanges, 2);
    EXPECT_GE(percentChanges, 2);
    // The price is still the bid here: (4 - 2) / 2 = 1.
    EXPECT_EQ(quote->valueForKey(u"changePercent"), kit::Value(kit::Decimal(1)));
    quote->setPrice(kit::Decimal(3));
    // Setting the price may itself notify, so the count starts again to measure the next bid
    // alone.
    priceChanges = 0;
    // Once a real price is stored, a new bid neither shows through nor is announced as a price.
    // The change below is therefore 3 - 2 = 1, and not 5 - 2 = 3.
    quote->setBid(kit::Decimal(5));
    EXPECT_EQ(priceChanges, 0);
    EXPECT_EQ(quote->price(), dec("3"));
    EXPECT_EQ(quote->valueForKey(u"change"), kit::Value(kit::Decimal(1)));
}

// The feed sets a quote's fields by key with the values its parsers made; each lands in the stored
// attribute with the attribute's type, and every change is undoable like any other edit.
TEST(Quote, FieldsSetByKeyAreStoredTypedAndUndoable)
{
    auto context = storeContext();
    kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Quote");
    auto *quote = static_cast<RVQuote *>(object.get());
    // The insertion is settled and its undo actions dropped before the edits begin, so the undo()
    // below reverts the field values and not the creation of the quote.
    context->processPendingChanges();
    context->undoManager()->removeAllActions();

    context->undoManager()->beginUndoGrouping();
    QString error;
    EXPECT_TRUE(quote->setValueForKey(kit::Value(kit::Decimal("12.5")), u"price", &error)) << error.toStdString();
    // An integer is passed for a decimal attribute on purpose; it must read back as the decimal
    // 10.
    EXPECT_TRUE(quote->setValueForKey(kit::Value(10), u"close", &error)) << error.toStdString();
    EXPECT_TRUE(quote->setValueForKey(kit::Value(1234567), u"volume", &error)) << error.toStdString();
    EXPECT_TRUE(
        quote->setValueForKey(kit::Value(kit::Date::fromTimeIntervalSinceReferenceDate(100.0)), u"time", &error));
    context->undoManager()->endUndoGrouping();
    EXPECT_EQ(quote->price(), dec("12.5"));
    EXPECT_EQ(quote->close(), dec("10"));
    EXPECT_EQ(quote->volume(), 1234567);
    EXPECT_EQ(quote->time()->timeIntervalSinceReferenceDate(), 100.0);
    // Derived from the values just set by key: (12.5 - 10) / 10 = 0.25.
    EXPECT_EQ(quote->changePercent(), dec("0.25"));

    // The edits share one group, so a single undo takes them back together. The fields had no
    // value before, so they must become absent again, not zero.
    context->undoManager()->undo();
    EXPECT_FALSE(quote->storedPrice());
    EXPECT_FALSE(quote->close());
    EXPECT_FALSE(quote->volume());
    EXPECT_FALSE(quote->change());
}

TEST(HistoricalQuote, RecordWithADateBeyondTheCalendarHasNoDate)
{
    // A damaged cache record: the seconds count is refused, the rest of the record is read.
    for (double seconds : {1e16, -1e16, 1e300, std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        // Starting from a valid record and replacing its date alone shows that a refused date does
        // not cost the other fields.
        auto quote = kit::make<RVHistoricalQuote>();
        quote->setClose(12.5f);
        QByteArray record = quote->record();
        std::uint64_t bits = 0;
        std::memcpy(&bits, &seconds, sizeof bits);
        // The date is the record's first eight bytes, a double in big-endian order. Copying its
        // bits into an integer first lets the byte order be set without changing the value, which
        // also carries infinity and NaN through unaltered.
        qToBigEndian(bits, reinterpret_cast<uchar *>(record.data()));
        auto back = RVHistoricalQuote::historicalQuoteFromRecord(record);
        ASSERT_TRUE(back) << seconds;
        EXPECT_FALSE(back->date().has_value()) << seconds;
        EXPECT_EQ(back->close(), 12.5f);
        // The description has to cope with a missing date as well.
        EXPECT_FALSE(back->description().isEmpty());
    }
}

TEST(HistoricalQuote, RecordRoundTripAndDescription)
{
    auto quote = kit::make<RVHistoricalQuote>();
    // A new quote has no date at all, while its numbers start at zero.
    EXPECT_FALSE(quote->date().has_value());
    EXPECT_EQ(quote->close(), 0.0f);
    quote->setDate(kit::Date::fromTimeIntervalSinceReferenceDate(86400.0));
    quote->setClose(12.5f);
    quote->setAdjustedClose(12.25f);
    quote->setOpen(12.0f);
    quote->setHigh(13.0f);
    quote->setLow(11.75f);
    // 5,000,000,000 does not fit in 32 signed bits, so it is held at 2,147,483,647; plain
    // truncation would have left 705,032,704.
    quote->setVolume(RVHistoricalQuote::saturatedInt32(5'000'000'000LL));
    quote->setOpenInterest(-1);
    EXPECT_EQ(quote->volume(), std::numeric_limits<std::int32_t>::max());

    const QByteArray record = quote->record();
    ASSERT_EQ(record.size(), 40);
    // These offsets and bytes are the stored format, so a change here makes existing records
    // unreadable. The date 86400.0 is 40f5180000000000 as a big-endian double, the close 12.5 at
    // offset 8 is 41480000 as a float, and the clamped volume sits at offset 28.
    EXPECT_EQ(record.left(8).toHex(), QByteArray("40f5180000000000"));
    EXPECT_EQ(record.mid(8, 4).toHex(), QByteArray("41480000"));
    EXPECT_EQ(record.mid(28, 4).toHex(), QByteArray("7fffffff"));

    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ASSERT_TRUE(quote->writeToStream(buffer));
    // Five stray bytes follow the 40-byte record. The first read must stop at the record's end,
    // and the second must return nothing instead of a half-filled quote.
    buffer.write("short");
    // Writing leaves the position at the end, so it has to go back before reading.
    buffer.seek(0);
    auto back = RVHistoricalQuote::historicalQuoteFromStream(buffer);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->date()->timeIntervalSinceReferenceDate(), 86400.0);
    EXPECT_EQ(back->low(), 11.75f);
    EXPECT_EQ(back->openInterest(), -1);
    EXPECT_FALSE(RVHistoricalQuote::historicalQuoteFromStream(buffer)); // a trailing partial record

    // Just the tail is compared, which leaves the date text out. Prices show two decimals, and the
    // open interest of -1 is printed as its unsigned 32-bit value, 4294967295, although
    // openInterest() still returns -1.
    EXPECT_TRUE(
        back->description().endsWith(QStringLiteral(", 12.50, 12.25, 12.00, 13.00, 11.75, 2147483647, 4294967295)")))
        << back->description().toStdString();
    EXPECT_EQ(RVHistoricalQuote::validKeys().size(), 8u);
    EXPECT_TRUE(RVHistoricalQuote::validKeys().contains(kit::Value(QStringLiteral("openInterest"))));
}

TEST(MetadataRecordFiles, WrittenAsBinaryPropertyListAndRemoved)
{
    const QString stringID = QStringLiteral("x-coredata://1A2B-3C/Stock/p7");
    // The stem drops the scheme and turns the slashes into underscores, and the second call must
    // rebuild the full identifier from it.
    EXPECT_EQ(RVMetadataRecordFiles::fileStemForStringID(stringID), QStringLiteral("1A2B-3C_Stock_p7"));
    EXPECT_EQ(RVMetadataRecordFiles::stringIDForFileStem(QStringLiteral("1A2B-3C_Stock_p7")), stringID);

    // Maps each metadata key to the object key that supplies its value; two metadata keys may draw
    // on the same one, as both do on "name".
    const kit::Dictionary map{
        {QStringLiteral("kMDItemTitle"), QStringLiteral("name")},
        {QStringLiteral("kMDItemDisplayName"), QStringLiteral("name")},
        {QString::fromLatin1(RVMetadataRecordFiles::RVMetadataSymbolKey), QStringLiteral("symbol")},
        {QString::fromLatin1(RVMetadataRecordFiles::RVMetadataISINKey), QStringLiteral("isin")},
        {QString::fromLatin1(RVMetadataRecordFiles::RVMetadataNotesKey), QStringLiteral("notesAsString")}};
    const kit::Dictionary values{{QStringLiteral("name"), QStringLiteral("Ünïcode Holdings")},
                                 {QStringLiteral("symbol"), QStringLiteral("UNI")},
                                 {QStringLiteral("notesAsString"), QString()}};
    const kit::Dictionary metadata =
        RVMetadataRecordFiles::metadataDictionary(map, [&](const QString &key) { return values.value(key); });
    // Five keys are mapped, but isin has no value and the notes are empty, so 5 - 2 = 3 remain.
    EXPECT_EQ(metadata.size(), 3u); // no ISIN, empty notes
    // With nothing to record, the call reports false.
    EXPECT_FALSE(RVMetadataRecordFiles::writeMetadata(stringID, kit::Dictionary()));
    ASSERT_TRUE(RVMetadataRecordFiles::writeMetadata(stringID, metadata));
    const QString path = RVMetadataRecordFiles::metadataFilePath(stringID, false);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Metadata/app.ruvello.Ruvello/1A2B-3C_Stock_p7.ruvello-metadata")));

    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        // The skip ends the test at this point, so the content and removal checks run only where
        // python3 is found.
        GTEST_SKIP() << "python3 is not available to read the record back";
    }
    QProcess reader;
    // An independent reader decodes the file, so an error shared by our own writer and reader
    // could not hide. A wrong header trips the assert and gives a nonzero exit code; sorted keys
    // and ASCII escapes make the output the same on each run.
    reader.start(python,
                 {QStringLiteral("-c"),
                  QStringLiteral("import plistlib,sys,json\n"
                                 "d=open(sys.argv[1],'rb').read()\n"
                                 "assert d.startswith(b'bplist00')\n"
                                 "print(json.dumps(plistlib.loads(d),sort_keys=True,ensure_ascii=True))"),
                  path});
    ASSERT_TRUE(reader.waitForFinished(30000));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    EXPECT_EQ(reader.readAllStandardOutput().trimmed(),
              QByteArray(
                  "{\"app_ruvello_Ruvello_Symbol\": \"UNI\", \"kMDItemDisplayName\": \"\\u00dcn\\u00efcode Holdings\", "
                  "\"kMDItemTitle\": \"\\u00dcn\\u00efcode Holdings\"}"));

    EXPECT_TRUE(RVMetadataRecordFiles::removeMetadata(stringID));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Removing a record that is already gone counts as success.
    EXPECT_TRUE(RVMetadataRecordFiles::removeMetadata(stringID));
}

} // namespace
