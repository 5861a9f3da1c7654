// Reading a saved store into a context: every value comes back as it was written, however often it
// repeats; the relationships come back on both sides in a fixed order; and a row that holds what no
// store writes refuses the whole file with an error naming it, leaving the file as it was.

#include "StoreTestModel.h"

#include "kit/ManagedObjectContext.h"
#include "kit/SQLiteStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <map>
#include <memory>
#include <vector>

using kit::Decimal;
using kit::ManagedObject;
using kit::ManagedObjectContext;
using kit::Ref;
using kit::Value;

namespace {

// The file at the path made these bytes.
bool writeWhole(const QString &path, const QByteArray &bytes)
{
    // Truncating drops the tail of a longer earlier file, so the tests can put a shorter, cut copy
    // over a whole one. A short write counts as a failure, and the file is closed on return,
    // before a store opens it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The store at the path in a context of its own, without undo; a failure goes to `failure` when
// asked for it, and fails the test otherwise.
Ref<ManagedObjectContext> openStore(const kit::ManagedObjectModel &model, const QString &path, kit::StoreError *failure)
{
    // Returns null when the file is refused. ADD_FAILURE is used because this function returns a
    // value, and a fatal ASSERT can only stand in a function returning void.
    auto context = kit::make<ManagedObjectContext>(model);
    context->setUndoManager(nullptr);
    kit::StoreError error;
    if (!context->open(path, ManagedObjectContext::OpenMode::CreateIfMissing, &error)) {
        if (failure)
            *failure = error;
        else
            ADD_FAILURE() << error.message.toStdString();
        return nullptr;
    }
    return context;
}

// Each test gets its own temporary directory and store file, so damage done by one test does not
// reach another. The directory is removed with the fixture.
class StoreReading : public ::testing::Test
{
protected:
    void SetUp() override { path = dir.filePath(QStringLiteral("reading.store")); }

    Ref<ManagedObjectContext> open(kit::StoreError *failure = nullptr)
    {
        return openStore(storetest::model(), path, failure);
    }

    void save(ManagedObjectContext *context)
    {
        kit::StoreError error;
        // A fatal failure here leaves only this method; the calling test goes on with its next
        // line.
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
    }

    // Runs SQL on the closed store, as another program would.
    void execute(const char *sql)
    {
        // Uses a connection of its own, so the context must have closed the file first. The
        // message stays null when the SQL succeeds, and sqlite3_free accepts a null pointer.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        char *message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "") << " in " << sql;
        sqlite3_free(message);
        sqlite3_close(db);
    }

    // A file that cannot be opened gives empty bytes, the same as an empty file.
    QByteArray contents() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Without `sub` only objects of exactly this entity are asked for; passing true takes in its
    // sub-entities too.
    std::vector<ManagedObject *> objects(ManagedObjectContext *context, const char *entity, bool sub = false)
    {
        return context->objectsOfEntity(storetest::model().entityNamed(QString::fromLatin1(entity)), sub);
    }

    QTemporaryDir dir;
    QString path;
};

// The values of one owner, by attribute.
struct OwnerValues
{
    Value name, amount, when, flag, count, ratio, data;
};

// The values depend on i alone. The test can therefore compute them once for writing and again
// after reopening, without keeping the originals.
OwnerValues ownerValues(int i)
{
    // Texts and decimals that repeat in runs and in turn, more distinct ones than a reader might keep
    // at hand, short and long, empty and missing; numbers at their edges.
    const char *names[] = {"EUR", "USD", "EUR", "",    "Ünïcødé €",
                           "GBP", "CHF", "JPY", "EUR", "a name longer than fifteen bytes"};
    const char *amounts[] = {"100", "-50", "100",  "0.000001", "12345678901234567890.125",
                             "100", "-0",  "4.95", "4.95",     "7"};
    OwnerValues v;
    // A missing name and an empty one are different cases: i = 10 gives null, while i = 3 gives
    // the empty text. The first and third names are equal, so owners 0 and 2 both hold "EUR".
    v.name = i % 11 == 10 ? Value() : Value(names[i % 10]);
    v.amount = i % 13 == 12 ? Value() : Value(Decimal(QString::fromLatin1(amounts[i % 10])));
    // Multiples of 3 share one date before the reference date, which is a negative interval. The
    // others differ and carry half a second: i = 1 gives 300000001.5.
    v.when = Value(kit::Date::fromTimeIntervalSinceReferenceDate(i % 3 ? 300000000.5 + i : -1e9));
    v.flag = Value(i % 2 == 0);
    // Remainder 1 takes the smallest 64-bit integer and remainder 2 the largest, so a detour
    // through a double, which cannot hold the largest exactly, would change the value.
    v.count = Value(static_cast<long long>(i % 4 == 1       ? std::numeric_limits<std::int64_t>::min()
                                               : i % 4 == 2 ? std::numeric_limits<std::int64_t>::max()
                                                            : i));
    v.ratio = Value(i % 5 == 0 ? -0.25 : i * 1.5);
    // Null, empty and filled data take turns. The length 6 is given explicitly because the bytes
    // begin with a zero, where a C string would end at once.
    v.data = i % 3 == 0 ? Value() : Value(i % 3 == 1 ? QByteArray() : QByteArray("\0bytes", 6));
    return v;
}

} // namespace

TEST_F(StoreReading, EveryValueComesBackAsWrittenHoweverItRepeats)
{
    // Sixty is a multiple of 10, 5, 4, 3 and 2, so those cycles of values run through completely,
    // and the rarer nulls at every 11th name and 13th amount come up several times.
    const int count = 60;
    {
        // The writing context lives in a block of its own and is closed there, so what is checked
        // below comes from the file and not from objects still in memory.
        auto context = open();
        for (int i = 0; i < count; ++i) {
            Ref<ManagedObject> owner = context->insertNewObject(u"Owner");
            const OwnerValues v = ownerValues(i);
            owner->setValue(u"name", v.name);
            owner->setValue(u"amount", v.amount);
            owner->setValue(u"when", v.when);
            owner->setValue(u"flag", v.flag);
            owner->setValue(u"count", v.count);
            owner->setValue(u"ratio", v.ratio);
            owner->setValue(u"data", v.data);
            owner->setValue(u"scratch", Value("not kept"));
            // Items and special items share their label attribute and its repeats.
            Ref<ManagedObject> item = context->insertNewObject(i % 2 ? u"SpecialItem" : u"Item");
            // Two items out of three share the text "label"; the others get their own, such as
            // "label 0" and "label 3".
            item->setValue(u"label", i % 3 ? Value("label") : Value(QStringLiteral("label %1").arg(i)));
            // Only the item's side is set. Owner i gets item i alone, which is why exactly one
            // member is expected when the owner's items are read.
            item->setObject(u"owner", owner.get());
        }
        save(context.get());
        context->close();
    }
    auto context = open();
    const auto owners = objects(context.get(), "Owner");
    // Stops the test on a wrong count, since the loop indexes by i and relies on the owners coming
    // back in the order they were inserted.
    ASSERT_EQ(owners.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        ManagedObject *owner = owners[std::size_t(i)];
        const OwnerValues v = ownerValues(i);
        EXPECT_EQ(owner->value(u"name"), v.name);
        // Checks separately that a missing name stays missing, so it cannot pass as the empty text
        // that other owners hold.
        EXPECT_EQ(owner->value(u"name").isNull(), v.name.isNull());
        EXPECT_EQ(owner->value(u"amount"), v.amount);
        // The written form is compared as well as the value, which matters for amounts such as
        // "-0" and the one with more digits than a double can carry.
        EXPECT_EQ(owner->value(u"amount").toString(), v.amount.toString());
        EXPECT_EQ(owner->value(u"when"), v.when);
        EXPECT_EQ(owner->value(u"flag"), v.flag);
        EXPECT_EQ(owner->value(u"count"), v.count);
        EXPECT_EQ(owner->value(u"ratio"), v.ratio);
        EXPECT_EQ(owner->value(u"data"), v.data);
        EXPECT_TRUE(owner->value(u"scratch").isNull()) << "transient values are not stored";
        const auto items = owner->objects(u"items");
        // Must hold before items[0] is read below, so it is a fatal check.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->entity()->name(), i % 2 ? QStringLiteral("SpecialItem") : QStringLiteral("Item"));
        EXPECT_EQ(items[0]->value(u"label"), i % 3 ? Value("label") : Value(QStringLiteral("label %1").arg(i)));
    }
    // Values that read the same are still each object's own.
    owners[0]->setValue(u"name", Value("changed"));
    owners[0]->setValue(u"amount", Value(Decimal(1)));
    // Owners 0 and 2 were both saved with "EUR" and 100. Changing the first must leave the third
    // alone, even if a reader shares one copy between equal values.
    EXPECT_EQ(owners[2]->value(u"name"), Value("EUR"));
    EXPECT_EQ(owners[2]->value(u"amount"), Value(Decimal(100)));
}

TEST_F(StoreReading, RelationshipsComeBackOnBothSidesInKeyOrder)
{
    {
        auto context = open();
        Ref<ManagedObject> a = context->insertNewObject(u"Owner");
        Ref<ManagedObject> b = context->insertNewObject(u"Owner");
        // Takes part in no relationship, so its empty list and null target are checked after
        // reading.
        Ref<ManagedObject> lonely = context->insertNewObject(u"Owner");
        Ref<ManagedObject> red = context->insertNewObject(u"Tag");
        Ref<ManagedObject> blue = context->insertNewObject(u"Tag");
        std::vector<Ref<ManagedObject>> items;
        for (int i = 0; i < 40; ++i) {
            // Items and special items alternate within the one relationship, so the order by key
            // has to hold across both entities.
            items.push_back(context->insertNewObject(i % 3 ? u"Item" : u"SpecialItem"));
            items.back()->setValue(u"label", Value(QString::number(i)));
        }
        // Members join in an order of their own; the store keeps only who belongs where.
        for (int i = 39; i >= 0; --i)
            items[std::size_t(i)]->setObject(u"owner", i % 4 ? a.get() : b.get());
        // The two one-to-one pairs are set from opposite ends: this one from the owner, the next
        // from the item. After reading, both must answer from either end.
        a->setObject(u"best", items[5].get());
        items[8]->setObject(u"bestOf", b.get());
        // Blue is added before red, although red was inserted first and has the smaller key. The
        // list read back is expected as red, blue, so the order of joining is not what returns.
        a->addObject(u"tags", blue.get());
        a->addObject(u"tags", red.get());
        b->addObject(u"tags", blue.get());
        save(context.get());
        context->close();
    }
    auto context = open();
    const auto owners = objects(context.get(), "Owner");
    const auto tags = objects(context.get(), "Tag");
    ASSERT_EQ(owners.size(), 3u);
    ASSERT_EQ(tags.size(), 2u);
    // These names rely on insertion order: owners a, b, lonely and tags red, blue. The counts
    // checked above keep the indexes in range.
    ManagedObject *a = owners[0], *b = owners[1], *lonely = owners[2], *red = tags[0], *blue = tags[1];
    for (ManagedObject *owner : {a, b}) {
        const auto items = owner->objects(u"items");
        ASSERT_FALSE(items.empty());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i]->object(u"owner"), owner);
            if (i > 0) {
                // The comparison is strict, so a member that came back twice would fail as well as
                // one out of order.
                EXPECT_LT(items[i - 1]->primaryKey(), items[i]->primaryKey()) << "members come in key order";
            }
        }
    }
    // Of the 40 items, the ten whose number divides by 4 belong to b and the other thirty to a.
    EXPECT_EQ(a->objects(u"items").size(), 30u);
    EXPECT_EQ(b->objects(u"items").size(), 10u);
    EXPECT_TRUE(lonely->objects(u"items").empty());
    EXPECT_EQ(lonely->object(u"best"), nullptr);
    ASSERT_TRUE(a->object(u"best"));
    EXPECT_EQ(a->object(u"best")->value(u"label"), Value("5"));
    EXPECT_EQ(a->object(u"best")->object(u"bestOf"), a);
    ASSERT_TRUE(b->object(u"best"));
    EXPECT_EQ(b->object(u"best")->value(u"label"), Value("8"));
    EXPECT_EQ(b->object(u"best")->object(u"bestOf"), b);
    EXPECT_EQ(a->objects(u"tags"), (std::vector<ManagedObject *>{red, blue}));
    EXPECT_EQ(b->objects(u"tags"), (std::vector<ManagedObject *>{blue}));
    EXPECT_EQ(blue->objects(u"owners"), (std::vector<ManagedObject *>{a, b}));
    EXPECT_EQ(red->objects(u"owners"), (std::vector<ManagedObject *>{a}));
}

TEST_F(StoreReading, EmptyTablesAndAnEmptyStoreOpen)
{
    {
        // Saving with no objects still has to leave a file that opens again.
        auto context = open();
        save(context.get());
        context->close();
    }
    {
        auto context = open();
        EXPECT_EQ(context->registeredObjectCount(), 0u);
        // Only one table gets rows; the others stay empty.
        Ref<ManagedObject> tag = context->insertNewObject(u"Tag");
        tag->setValue(u"name", Value("only"));
        save(context.get());
        context->close();
    }
    auto context = open();
    // The single tag is all that the second session added, so any other count means that an object
    // came from one of the empty tables.
    EXPECT_EQ(context->registeredObjectCount(), 1u);
    const auto tags = objects(context.get(), "Tag");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_TRUE(tags[0]->objects(u"owners").empty());
    // New keys follow the ones read.
    EXPECT_GT(context->insertNewObject(u"Tag")->primaryKey(), tags[0]->primaryKey());
}

TEST_F(StoreReading, ARowHoldingWhatNoStoreWritesRefusesTheFileAndLeavesItAlone)
{
    {
        // Builds the smallest store the cases need: owners 1 and 2, items 1 to 3 all belonging to
        // owner 1, and tag 1. Owner 2 has no name and no relationships. The keys in the SQL below
        // refer to these rows.
        auto context = open();
        Ref<ManagedObject> owner = context->insertNewObject(u"Owner");
        owner->setValue(u"name", Value("owner"));
        Ref<ManagedObject> other = context->insertNewObject(u"Owner");
        for (int i = 0; i < 3; ++i) {
            Ref<ManagedObject> item = context->insertNewObject(u"Item");
            item->setValue(u"label", Value("same"));
            item->setObject(u"owner", owner.get());
        }
        Ref<ManagedObject> tag = context->insertNewObject(u"Tag");
        owner->addObject(u"tags", tag.get());
        // The first item, key 1, becomes the best of owner 1. The two cases about disagreeing
        // sides start from this pair.
        owner->setObject(u"best", context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Item")))[0]);
        (void)other;
        save(context.get());
        context->close();
    }
    // Read after the context has closed. Each case starts again from these bytes, so the faults do
    // not pile up.
    const QByteArray good = contents();
    struct Case
    {
        const char *sql;
        // Only a part of the expected message; it is looked for inside the whole error text.
        const char *message;
    };
    // Each statement plants one fault. Setting "best" to 3 for owner 1 leaves item 1 still naming
    // that owner, and setting it to 1 for owner 2 claims an item paired with owner 1, so in both
    // the two sides disagree. The pair (1, 77) names a tag that is not there, and (3, 1) an owner
    // that is not there.
    const Case cases[] = {
        {"UPDATE \"Owner\" SET \"name\" = 5 WHERE \"Z_PK\" = 1", "Owner.name of p1 holds no string value"},
        {"UPDATE \"Owner\" SET \"name\" = x'00' WHERE \"Z_PK\" = 2", "Owner.name of p2 holds no string value"},
        {"UPDATE \"Owner\" SET \"amount\" = 'twelve' WHERE \"Z_PK\" = 2", "Owner.amount of p2 holds no decimal value"},
        {"UPDATE \"Owner\" SET \"amount\" = 12 WHERE \"Z_PK\" = 1", "Owner.amount of p1 holds no decimal value"},
        {"UPDATE \"Owner\" SET \"when\" = 'yesterday' WHERE \"Z_PK\" = 1", "Owner.when of p1 holds no date value"},
        {"UPDATE \"Owner\" SET \"flag\" = 0.5 WHERE \"Z_PK\" = 1", "Owner.flag of p1 holds no bool value"},
        {"UPDATE \"Owner\" SET \"count\" = '7' WHERE \"Z_PK\" = 2", "Owner.count of p2 holds no integer value"},
        {"UPDATE \"Owner\" SET \"ratio\" = 'half' WHERE \"Z_PK\" = 1", "Owner.ratio of p1 holds no double value"},
        {"UPDATE \"Owner\" SET \"data\" = 'text' WHERE \"Z_PK\" = 1", "Owner.data of p1 holds no binary value"},
        // The second of two equal texts goes bad: a value read before does not hide it.
        {"UPDATE \"Item\" SET \"label\" = 1 WHERE \"Z_PK\" = 2", "Item.label of p2 holds no string value"},
        {"UPDATE \"Item\" SET \"owner\" = 'one' WHERE \"Z_PK\" = 3", "Item.owner of p3 is no key"},
        {"UPDATE \"Item\" SET \"owner\" = 42 WHERE \"Z_PK\" = 3", "Item.owner of p3 names a missing object"},
        {"UPDATE \"Owner\" SET \"best\" = 3 WHERE \"Z_PK\" = 1", "the two sides of"},
        {"UPDATE \"Owner\" SET \"best\" = 1 WHERE \"Z_PK\" = 2", "the two sides of"},
        {"UPDATE \"Owner\" SET \"Z_ENT\" = 99 WHERE \"Z_PK\" = 2", "a row of Owner has no valid entity"},
        {"UPDATE \"Item\" SET \"Z_ENT\" = 0 WHERE \"Z_PK\" = 1", "a row of Item has no valid entity"},
        {"INSERT INTO \"Z_Owner_tags\" VALUES (1, 77)", "a pair of Owner.tags names a missing object"},
        {"INSERT INTO \"Z_Owner_tags\" VALUES (3, 1)", "a pair of Owner.tags names a missing object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        // Puts the intact file back, which undoes the damage of the case before.
        ASSERT_TRUE(writeWhole(path, good));
        execute(c.sql);
        // Taken after the SQL has run, since the statement itself changes the file; only what the
        // refused opening does may not show.
        const QByteArray damaged = contents();
        kit::StoreError error;
        // Passing the error makes openStore hand the failure over instead of failing the test.
        EXPECT_FALSE(open(&error));
        EXPECT_EQ(error.code, kit::StoreError::Code::Damaged);
        EXPECT_TRUE(error.message.contains(QLatin1String(c.message))) << error.message.toStdString();
        EXPECT_TRUE(error.message.contains(QLatin1String("reading.store"))) << error.message.toStdString();
        EXPECT_EQ(contents(), damaged) << "the file is left as it was";
        // A write-ahead log left behind would mean the refused opening left something beside the
        // file.
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    }
    // The intact file still opens whole.
    ASSERT_TRUE(writeWhole(path, good));
    auto context = open();
    ASSERT_TRUE(context);
    // Two owners, three items and one tag.
    EXPECT_EQ(context->registeredObjectCount(), 6u);
}

// The check that the file is intact runs beside the reading of its rows when a context opens it:
// a damaged file is refused with the very error the check gives before anything is read, whether
// the reading stopped at the damage first, read every row, or the check could not run beside it
// and ran on the store's own connection instead; the file is left as it was.
TEST_F(StoreReading, ADamagedFileIsRefusedAsTheCheckBeforeReadingRefusesIt)
{
    {
        auto context = open();
        std::vector<Ref<ManagedObject>> tags;
        for (int i = 0; i < 40; ++i) {
            tags.push_back(context->insertNewObject(u"Tag"));
            tags.back()->setValue(u"name", Value(QStringLiteral("tag %1").arg(i)));
        }
        for (int i = 0; i < 400; ++i) {
            Ref<ManagedObject> owner = context->insertNewObject(u"Owner");
            owner->setValue(u"name", Value(QStringLiteral("owner %1 ").arg(i).repeated(8)));
            // The steps of 7 give each owner five different tags: owner 0 gets 0, 7, 14, 21 and
            // 28, and owner 39 gets 39, 6, 13, 20 and 27. That makes 2000 pairs, so the join table
            // and its index have real content to damage.
            for (int t = 0; t < 5; ++t)
                owner->addObject(u"tags", tags[std::size_t((i + t * 7) % 40)].get());
        }
        save(context.get());
        // Pages the file no longer uses: its list of free pages is read by the check only.
        std::vector<Ref<ManagedObject>> gone;
        // Each label is several hundred characters long, so the items take up many pages. They are
        // saved before they are deleted, because only pages that were really written can become
        // free with the last save.
        for (int i = 0; i < 200; ++i) {
            gone.push_back(context->insertNewObject(u"Item"));
            gone.back()->setValue(u"label", Value(QStringLiteral("gone %1 ").arg(i).repeated(100)));
        }
        save(context.get());
        for (const Ref<ManagedObject> &item : gone)
            context->deleteObject(item.get());
        save(context.get());
        context->close();
    }
    // Everything in the file itself, and no side files left: as another program leaves it.
    execute("PRAGMA wal_checkpoint(TRUNCATE)");
    // With no log beside it, the main file holds the whole database, and the bytes copied next are
    // complete.
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    const QByteArray good = contents();
    // Both come from the file itself, so the test does not depend on a particular page size or on
    // where the index was placed.
    int pageSize = 0;
    int indexPage = 0;
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        sqlite3_stmt *statement = nullptr;
        // The root page is a page number counted from 1, so page n begins at byte (n - 1) times
        // the page size: with pages of 4096 bytes, page 5 begins at 16384. The length -1 lets
        // SQLite read the text up to its end.
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT (SELECT page_size FROM pragma_page_size), rootpage FROM sqlite_schema "
                                     "WHERE name = 'Z_Owner_tags_DESTINATION'",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        pageSize = sqlite3_column_int(statement, 0);
        indexPage = sqlite3_column_int(statement, 1);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    ASSERT_GT(pageSize, 0);
    // Page 1 holds the file header and the schema, so an index root must come later.
    ASSERT_GT(indexPage, 1);
    // Makes sure that the offsets used below, up to 300 bytes into the fourth page, lie inside the
    // file.
    ASSERT_GT(good.size(), 16 * pageSize);
    // The first page of the list of free pages (the header's word at 32) claims more pages than the
    // file has.
    const qsizetype freeListPage =
        qsizetype((uchar(good[32]) << 24) | (uchar(good[33]) << 16) | (uchar(good[34]) << 8) | uchar(good[35]));
    // The word is stored with its highest byte first, so the bytes 0, 0, 1, 2 mean page 258. Going
    // through uchar keeps a byte above 127 from turning negative. A value of 0 would mean that no
    // page was free and the deletions had prepared nothing.
    ASSERT_GT(freeListPage, 1);
    // The first eight bytes of that page are the number of the next list page and the count of
    // entries; both become 0x7f7f7f7f.
    QByteArray badFreeList = good;
    for (qsizetype i = 0; i < 8; ++i)
        badFreeList[(freeListPage - 1) * pageSize + i] = char(0x7f);
    // Works on a copy, so `good` stays intact for the other cases. The pattern changes with the
    // position, for example 0xB5 at offset 0x10, so it does not write a run of equal bytes. The
    // caller must keep the range inside the file.
    auto overwritten = [&](qsizetype from, qsizetype count) {
        QByteArray bytes = good;
        for (qsizetype i = from; i < from + count; ++i)
            bytes[i] = char(0xA5 ^ (i & 0xff));
        return bytes;
    };
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // The table page loses its first 300 bytes, page header included. The index page keeps its
    // first 8 bytes and is overwritten from there exactly to its end, since 8 plus the page size
    // less 8 is one page.
    const Case cases[] = {
        // The reading of the rows meets the damage too.
        {"a table page overwritten", overwritten(3 * pageSize, 300)},
        {"cut in half", good.left(good.size() / 2)},
        {"an index page overwritten", overwritten(qsizetype(indexPage - 1) * pageSize + 8, pageSize - 8)},
        // Only the check finds it: the reading never needs free pages.
        {"the list of free pages broken", badFreeList},
    };
    // Every damaged file is tried with the check running beside the reading and with that made to
    // fail, and the error must be the same either way.
    for (const bool checkRunsBeside : {true, false}) {
        // The setter asks whether the check beside the load fails, so the flag is passed negated.
        kit::SQLiteStore::setCheckBesideLoadFailsForTesting(!checkRunsBeside);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (checkRunsBeside ? ", checked beside" : ", checked on the connection"));
            ASSERT_TRUE(writeWhole(path, c.bytes));
            // Opening the store directly gives the reference error. The context then opens the
            // same bytes and must report the same code and message, so no message text has to be
            // written into this test.
            kit::StoreError checkedFirst;
            EXPECT_FALSE(kit::SQLiteStore::open(path, storetest::model(), &checkedFirst));
            // Fatal, because comparing against a reference that is not a damage error would prove
            // nothing.
            ASSERT_EQ(checkedFirst.code, kit::StoreError::Code::Damaged) << checkedFirst.message.toStdString();
            kit::StoreError error;
            EXPECT_FALSE(open(&error));
            EXPECT_EQ(error.code, checkedFirst.code);
            EXPECT_EQ(error.message, checkedFirst.message);
            EXPECT_EQ(contents(), c.bytes) << "the file is left as it was";
            EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
            // The shared-memory file belongs to the log, and neither may stay beside a refused
            // file.
            EXPECT_FALSE(QFile::exists(path + QStringLiteral("-shm")));
        }
        // The intact file opens whole either way.
        ASSERT_TRUE(writeWhole(path, good));
        auto context = open();
        ASSERT_TRUE(context);
        // The 40 tags and 400 owners; the 200 deleted items must not come back.
        EXPECT_EQ(context->registeredObjectCount(), 440u);
        // Closed before the next pass writes over the same file.
        context->close();
    }
    // The setting is static and outlives this test, so it is put back for the tests that follow.
    kit::SQLiteStore::setCheckBesideLoadFailsForTesting(false);
}

namespace {

// Trees whose to-one relationships point every way: into a later tree, into their own tree, and
// round in a cycle (entries → folders → accounts → entries), with one-to-one pairs beside them.
const kit::ManagedObjectModel &linkingModel()
{
    // Built once on first use and kept until the program ends, so the returned reference and the
    // entity descriptions taken from it stay valid for every test. The model is finished before
    // anything can use it.
    static const auto m = [] {
        using T = kit::AttributeType;
        auto model = std::make_unique<kit::ManagedObjectModel>(1, QStringLiteral("linking"));
        // The order of these relationships matters: linksOf returns them by position, so for an
        // entry 0 is the folder, 1 the account, 2 favouredBy, 3 twin and 4 twinOf. The order of
        // the entities matters too, as it decides which of two faults is reported.
        model->entity("Entry")
            .attribute("n", T::Integer)
            .toOne("folder", "Folder", "entries")
            .toOne("account", "Account", "entries")
            .toMany("favouredBy", "Account", "favourite")
            .toOne("twin", "Entry", "twinOf")
            .toOne("twinOf", "Entry", "twin");
        // Positions in linksOf: 0 entries, 1 parent, 2 children, 3 home. The parent points into
        // the folders' own tree, so a folder may name one that is read after it.
        model->entity("Folder")
            .attribute("n", T::Integer)
            .toMany("entries", "Entry", "folder")
            .toOne("parent", "Folder", "children")
            .toMany("children", "Folder", "parent")
            .toOne("home", "Account", "folders");
        // Positions in linksOf: 0 entries, 1 folders, 2 favourite. The favourite points back to
        // the entries and closes the cycle between the trees.
        model->entity("Account")
            .attribute("n", T::Integer)
            .toMany("entries", "Entry", "account")
            .toMany("folders", "Folder", "home")
            .toOne("favourite", "Entry", "favouredBy");
        model->entity("SubAccount", "Account").attribute("extra", T::Integer);
        model->finish();
        return model;
    }();
    return *m;
}

// Does for the linking model what StoreReading does for the shared one: a fresh directory and
// store path for each test.
class StoreLinking : public ::testing::Test
{
protected:
    void SetUp() override { path = dir.filePath(QStringLiteral("linking.store")); }

    Ref<ManagedObjectContext> open(kit::StoreError *failure = nullptr)
    {
        return openStore(linkingModel(), path, failure);
    }

    // Sub-entities are included, so asking for "Account" returns the sub-accounts as well.
    std::vector<ManagedObject *> all(ManagedObjectContext *context, const char *entity)
    {
        return context->objectsOfEntity(linkingModel().entityNamed(QString::fromLatin1(entity)), true);
    }

    QTemporaryDir dir;
    QString path;
};

// Each object's relationships by the "n" of the related objects, in their order.
std::vector<std::vector<std::int64_t>> linksOf(ManagedObject *object)
{
    // Describes the links by "n" rather than by key or address, which the test can predict before
    // saving. This needs "n" to be unique over all entities.
    std::vector<std::vector<std::int64_t>> links;
    for (const kit::RelationshipDescription *relationship : object->entity()->relationships()) {
        std::vector<std::int64_t> ns;
        if (relationship->isToMany()) {
            for (ManagedObject *member : object->objects(relationship))
                ns.push_back(member->value(u"n").toInt64());
        } else if (ManagedObject *target = object->object(relationship)) {
            ns.push_back(target->value(u"n").toInt64());
        }
        // Pushed even when empty, so that each list keeps the position of its relationship; a null
        // target thus reads as an empty list.
        links.push_back(ns);
    }
    return links;
}

} // namespace

TEST_F(StoreLinking, LinksPointingEveryWayComeBackOnBothSidesInKeyOrder)
{
    // Filled from the reopened store, by "n", and then compared with the lists written out at the
    // end.
    std::map<std::int64_t, std::vector<std::vector<std::int64_t>>> expected;
    {
        auto context = open();
        std::vector<Ref<ManagedObject>> entries, folders, accounts;
        // One counter runs through entries, folders and accounts, so no two objects share an "n".
        int n = 0;
        for (int i = 0; i < 30; ++i) {
            entries.push_back(context->insertNewObject(u"Entry"));
            entries.back()->setValue(u"n", Value(++n));
        }
        for (int i = 0; i < 6; ++i) {
            folders.push_back(context->insertNewObject(u"Folder"));
            folders.back()->setValue(u"n", Value(++n));
        }
        for (int i = 0; i < 4; ++i) {
            // Accounts 1 and 3 are sub-accounts, so links into this tree reach both entities.
            accounts.push_back(context->insertNewObject(i % 2 ? u"SubAccount" : u"Account"));
            accounts.back()->setValue(u"n", Value(++n));
        }
        // Linked from the far end, so that no list is in key order before the save.
        for (int i = 29; i >= 0; --i) {
            // Entries 3, 10, 17 and 24 stay without a folder. The folder index i * 5 % 6 is 0 for
            // multiples of 6, so the first folder gets entries 0, 6, 12 and 18; 24 is one of those
            // left out.
            if (i % 7 != 3)
                entries[std::size_t(i)]->setObject(u"folder", folders[std::size_t(i * 5 % 6)].get());
            entries[std::size_t(i)]->setObject(u"account", accounts[std::size_t(i % 4)].get());
        }
        // Folder 5 goes under 1, 1 under 4, and 2, 3 and 4 under 0. The chain 5, 1, 4, 0 runs both
        // down and up in key order, so some parents have a larger key than their child.
        for (int i = 5; i >= 1; --i)
            folders[std::size_t(i)]->setObject(u"parent", folders[std::size_t(i == 5 ? 1 : i == 1 ? 4 : 0)].get());
        // Homes are given out from the last account down: folders 0 and 4 get account 3, folders 1
        // and 5 account 2.
        for (int i = 0; i < 6; ++i)
            folders[std::size_t(i)]->setObject(u"home", accounts[std::size_t(3 - i % 4)].get());
        // The favourites are entries 20, 17, 14 and 11, whose "n" are 21, 18, 15 and 12.
        for (int i = 0; i < 4; ++i)
            accounts[std::size_t(i)]->setObject(u"favourite", entries[std::size_t(20 - i * 3)].get());
        // The two pairs are set from opposite ends. Entry 2 names 17 as its twin, while the second
        // line makes entry 4 the one whose twin is 9.
        entries[2]->setObject(u"twin", entries[17].get());
        entries[9]->setObject(u"twinOf", entries[4].get());
        kit::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        context->close();
    }
    auto context = open();
    std::size_t count = 0;
    // These three are the roots of the model's trees, and with sub-entities included they reach
    // every object once.
    for (const char *entity : {"Entry", "Folder", "Account"}) {
        for (ManagedObject *object : all(context.get(), entity)) {
            ++count;
            for (const kit::RelationshipDescription *relationship : object->entity()->relationships()) {
                SCOPED_TRACE((object->entity()->name() + QLatin1Char('.') + relationship->name()).toStdString());
                // A to-one target is put into a list of one so that both kinds go through the same
                // checks. That element is null when nothing is linked, hence the skip below.
                const auto targets = relationship->isToMany()
                    ? object->objects(relationship)
                    : std::vector<ManagedObject *>{object->object(relationship)};
                for (std::size_t i = 0; i < targets.size(); ++i) {
                    if (!targets[i])
                        continue;
                    EXPECT_TRUE(targets[i]->containsObject(relationship->inverse()->name(), object))
                        << "the other side holds it too";
                    if (i > 0) {
                        EXPECT_LT(targets[i - 1]->primaryKey(), targets[i]->primaryKey())
                            << "members come in key order";
                    }
                }
            }
            expected[object->value(u"n").toInt64()] = linksOf(object);
        }
    }
    // Thirty entries, six folders and four accounts.
    EXPECT_EQ(count, 40u);
    // What was linked is what comes back, member for member.
    auto folder = [&](int n) { return expected.at(n); };
    // Despite its name the lambda looks up any object by "n", and at() throws if it was not read
    // back. It returns a copy, which this reference keeps alive to the end of the test.
    const auto &firstFolder = folder(31); // folders are 31..36, entries 1..30, accounts 37..40
    EXPECT_EQ(firstFolder[0], (std::vector<std::int64_t>{1, 7, 13, 19})) << "entries of the first folder";
    EXPECT_EQ(firstFolder[1], std::vector<std::int64_t>{}) << "it has no parent";
    EXPECT_EQ(firstFolder[2], (std::vector<std::int64_t>{33, 34, 35})) << "its children";
    EXPECT_EQ(firstFolder[3], std::vector<std::int64_t>{40}) << "its home";
    // The object with "n" 36 is folder 5, whose parent is folder 1, so 32; the next line checks
    // the same link from the parent's side.
    EXPECT_EQ(folder(36)[1], std::vector<std::int64_t>{32});
    EXPECT_EQ(folder(32)[2], (std::vector<std::int64_t>{36}));
    // Entries 0, 4, 8 and so on up to 28 belong to account 0, which makes eight.
    EXPECT_EQ(folder(37)[0].size(), 8u) << "entries of the first account";
    EXPECT_EQ(folder(37)[2], std::vector<std::int64_t>{21});
    EXPECT_EQ(folder(21)[2], (std::vector<std::int64_t>{37})) << "favoured by";
    // Entry 2 has "n" 3 and its twin, entry 17, has 18. The next line reads the pair from the
    // other end, and the two after it do the same for 5 and 10.
    EXPECT_EQ(folder(3)[3], std::vector<std::int64_t>{18});
    EXPECT_EQ(folder(18)[4], std::vector<std::int64_t>{3});
    EXPECT_EQ(folder(5)[3], std::vector<std::int64_t>{10});
    EXPECT_EQ(folder(10)[4], std::vector<std::int64_t>{5});
}

TEST_F(StoreLinking, AMissingOrWrongTargetIsReportedWhicheverTreeIsReadFirst)
{
    {
        auto context = open();
        Ref<ManagedObject> entry = context->insertNewObject(u"Entry");
        Ref<ManagedObject> folder = context->insertNewObject(u"Folder");
        Ref<ManagedObject> account = context->insertNewObject(u"Account");
        // The four links form the whole cycle between the trees, with one object in each, so every
        // object has key 1 in its own tree.
        entry->setObject(u"folder", folder.get());
        entry->setObject(u"account", account.get());
        folder->setObject(u"home", account.get());
        account->setObject(u"favourite", entry.get());
        kit::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        context->close();
    }
    QByteArray good;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        good = file.readAll();
    }
    struct Case
    {
        const char *sql;
        const char *message;
    };
    // Each tree holds only key 1, so 9 names nothing, and a statement without WHERE changes the
    // one row there is. Entries come before folders and folders before accounts in the model: with
    // Folder and Account both broken the folder is reported, and with Account and Entry both
    // broken the entry is, although the account was damaged first.
    const Case cases[] = {
        {"UPDATE \"Folder\" SET \"home\" = 9", "Folder.home of p1 names a missing object"},
        {"UPDATE \"Account\" SET \"favourite\" = 9", "Account.favourite of p1 names a missing object"},
        {"UPDATE \"Entry\" SET \"folder\" = 9", "Entry.folder of p1 names a missing object"},
        {"UPDATE \"Folder\" SET \"parent\" = 9", "Folder.parent of p1 names a missing object"},
        // Two faults: the one of the tree the model names first is the one reported.
        {"UPDATE \"Folder\" SET \"home\" = 9; UPDATE \"Account\" SET \"favourite\" = 9",
         "Folder.home of p1 names a missing object"},
        {"UPDATE \"Account\" SET \"favourite\" = 9; UPDATE \"Entry\" SET \"account\" = 9",
         "Entry.account of p1 names a missing object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_TRUE(writeWhole(path, good));
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // sqlite3_exec runs all statements in the text one after another, which the cases with two
        // faults rely on.
        EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        kit::StoreError error;
        EXPECT_FALSE(open(&error));
        // The code is the same for each case; the message shows which row and relationship was
        // reported.
        EXPECT_EQ(error.code, kit::StoreError::Code::Damaged);
        EXPECT_TRUE(error.message.contains(QLatin1String(c.message))) << error.message.toStdString();
    }
}
