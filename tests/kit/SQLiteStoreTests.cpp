/*
 * Runs the SQLite-backed store against real files in temporary directories and checks both what it
 * hands back and which bytes it leaves on disk. Most tests create a store, load it, save a set of
 * changes, let the store close at the end of a scope, then open the file again and compare the
 * reloaded rows with the expected ones. The small helpers turn entity and property names into
 * model objects, build row changes and record what a load delivers. Each save here follows a load
 * on the same connection. The later tests feed in damaged or unrelated files, kill a writing
 * process and simulate a full disk.
 */
#include "FullDisk.h"
#include "StoreSnapshot.h"
#include "StoreTestModel.h"

#include "kit/SQLiteStore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using kit::SQLiteStore;
using kit::StoredValue;
using kit::StoreError;
using Code = kit::StoreError::Code;

namespace {

// The result is dereferenced by the callers without a check, so the name must exist in the test
// model.
const kit::EntityDescription *entity(const char *name)
{
    return storetest::model().entityNamed(QString::fromLatin1(name));
}

// Gives the position of a property within its entity. It is the number a row change carries and
// also the index into the values Recorder keeps, because loadObject stores them in index order
// from 0.
int property(const char *entityName, const char *name)
{
    return entity(entityName)->property(QString::fromLatin1(name))->index();
}

// Everything a load hands over, by entity name and key.
struct Recorder : SQLiteStore::LoadSink
{
    // The entity name is part of the key, so Owner 1 and Item 1 do not collide, and a SpecialItem
    // is found only under its own name.
    std::map<std::pair<QString, std::int64_t>, std::vector<StoredValue>> rows;
    // A set makes comparisons independent of the order in which links arrive. A link handed over
    // twice counts once.
    std::set<std::tuple<QString, std::int64_t, std::int64_t>> links;

    // Reads every property and not just the ones a test saved, so a column that was never written
    // can be checked for null as well.
    bool loadObject(const kit::EntityDescription *e, std::int64_t key, const SQLiteStore::Row &row,
                    StoreError *) override
    {
        std::vector<StoredValue> values;
        for (int i = 0; i < e->propertyCount(); ++i)
            values.push_back(row.value(i));
        rows[{e->name(), key}] = values;
        return true;
    }
    bool loadLink(const kit::RelationshipDescription *r, std::int64_t source, std::int64_t destination,
                  StoreError *) override
    {
        links.insert({r->entity()->name() + QLatin1Char('.') + r->name(), source, destination});
        return true;
    }
    // A missing row yields the text "<no row>" instead of a null. Otherwise a lost row would pass
    // a check that expects a null property, such as the label of SpecialItem 4 further down.
    StoredValue value(const char *entityName, std::int64_t key, const char *name) const
    {
        auto found = rows.find({QString::fromLatin1(entityName), key});
        return found == rows.end() ? StoredValue(QStringLiteral("<no row>"))
                                   : found->second[std::size_t(property(entityName, name))];
    }
};

// Only the properties listed go into the change, in the order given. One that is left out is
// absent from the change, which is different from being set to null.
kit::StoreRowChange row(const char *entityName, std::int64_t key,
                        std::initializer_list<std::pair<const char *, StoredValue>> values)
{
    kit::StoreRowChange change{entity(entityName), key, {}};
    for (const auto &[name, value] : values)
        change.values.emplace_back(property(entityName, name), value);
    return change;
}

// Reads the file through a new connection, so the result shows what reached the disk and not what
// an earlier store object held in memory. It uses EXPECT because ASSERT needs a function returning
// void. After a failure the recorder comes back empty or partly filled, and the caller's checks
// then fail too.
Recorder reload(const QString &path)
{
    Recorder recorder;
    StoreError error;
    auto store = SQLiteStore::open(path, storetest::model(), &error);
    EXPECT_TRUE(store) << error.message.toStdString();
    if (store) {
        EXPECT_TRUE(store->load(recorder, &error)) << error.message.toStdString();
    }
    return recorder;
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void so that ASSERT can be used. A failed ASSERT leaves only this helper, and the
// calling test runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A closed store holding one owner with a few hundred items, so that it spans many pages.
void makeFilledStore(const QString &path)
{
    StoreError error;
    auto store = SQLiteStore::create(path, storetest::model(), &error);
    ASSERT_TRUE(store) << error.message.toStdString();
    Recorder ignored;
    ASSERT_TRUE(store->load(ignored, &error));
    kit::StoreChanges changes;
    changes.inserted.push_back(row("Owner", 1, {{"name", "owner"}}));
    // With the owner this makes 401 rows. Each label is 56 to 64 characters long, for example
    // "item number 1 " four times over, which pushes the file past the eight 4096-byte blocks that
    // the damage test asks for.
    for (int i = 1; i <= 400; ++i)
        changes.inserted.push_back(row(
            "Item", i, {{"label", StoredValue(QStringLiteral("item number %1 ").arg(i).repeated(4))}, {"owner", 1}}));
    ASSERT_TRUE(store->save(changes, &error)) << error.message.toStdString();
}

} // namespace

TEST(SQLiteStore, CreateWritesMetadataThatReadsWithoutLoading)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.store"));
    StoreError error;
    {
        auto store = SQLiteStore::create(path, storetest::model(), &error);
        ASSERT_TRUE(store) << error.message.toStdString();
        // Uppercase hexadecimal in groups of 8, 4, 4, 4 and 12 digits. The anchors rule out braces
        // or anything else around it.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                        .match(store->metadata().storeUUID)
                        .hasMatch())
            << store->metadata().storeUUID.toStdString();
        EXPECT_EQ(store->metadata().modelVersion, 1);
        EXPECT_EQ(store->metadata().modelVersionIdentifier, QStringLiteral("1"));
        Recorder recorder;
        ASSERT_TRUE(store->load(recorder, &error));
        EXPECT_TRUE(recorder.rows.empty());

        // A second store is never made over an existing file.
        EXPECT_FALSE(SQLiteStore::create(path, storetest::model(), &error));
        EXPECT_EQ(error.code, Code::AlreadyExists);

        // The store is still open here, so this also shows that metadata can be read beside a live
        // connection.
        kit::StoreMetadata metadata;
        ASSERT_TRUE(SQLiteStore::readMetadata(path, &metadata, &error)) << error.message.toStdString();
        EXPECT_EQ(metadata.storeUUID, store->metadata().storeUUID);
    }
    // Nothing but the store itself stays behind: no temporary file, no journal.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("data.store")});
    // An SQLite file starts with a 100-byte header, and the offsets below are positions in it. The
    // store has to be closed before the raw bytes are read, which the end of the scope above sees
    // to.
    const QByteArray header = contents(path).left(100);
    // Offset 68 holds SQLite's application id, four bytes a program can set to mark its own files.
    EXPECT_EQ(header.mid(68, 4), QByteArray::fromHex("4b53544f"));
    // Byte 18 is the file format write version: 2 stands for WAL, 1 for a rollback journal.
    EXPECT_EQ(header.at(18), 2) << "WAL mode is recorded in the header";
}

TEST(SQLiteStore, SavesReloadExactlyAndWriteOnlyWhatChanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.store"));
    // Contains both kinds of quote and a complete statement, so it reads back unchanged only if
    // the store treats it as data and never as part of the SQL.
    const QString hostile = QStringLiteral("O'Brien\"; DROP TABLE \"Owner\"; --");
    StoreError error;
    {
        auto store = SQLiteStore::create(path, storetest::model(), &error);
        ASSERT_TRUE(store);
        Recorder ignored;
        ASSERT_TRUE(store->load(ignored, &error));
        kit::StoreChanges changes;
        // The value 2 for "best" is the key of the SpecialItem added further down, so a save must
        // accept a reference to a row that comes later in the same list.
        changes.inserted.push_back(row("Owner", 1,
                                       {{"name", StoredValue(hostile)},
                                        {"amount", "12345678901234567890.123456789"},
                                        {"when", 123456.5},
                                        {"flag", false},
                                        {"count", 42},
                                        {"ratio", 0.25},
                                        {"data", StoredValue(QByteArray("\0\1\2", 3))},
                                        {"best", 2}}));
        changes.inserted.push_back(row("Item", 1, {{"label", "plain"}, {"owner", 1}}));
        changes.inserted.push_back(
            row("SpecialItem", 2, {{"label", "special"}, {"extra", -5}, {"owner", 1}, {"bestOf", 1}}));
        changes.inserted.push_back(row("Tag", 1, {{"name", "red"}}));
        changes.inserted.push_back(row("Tag", 2, {{"name", "blue"}}));
        const auto *tags = entity("Owner")->relationship(QStringLiteral("tags"));
        // For Owner.tags the source is the owner and the destination the tag: owner 1, tag 1. The
        // inverse below swaps the roles, so its source 2 is the tag and its destination 1 the
        // owner.
        changes.linksAdded.push_back({tags, 1, 1});
        // Named from the other side: the same table.
        changes.linksAdded.push_back({tags->inverse(), 2, 1});
        // The 9 for Item is deliberately above the highest item key in use, which is 2. A store
        // that worked the maximum out from its rows would answer 2 and fail the checks.
        changes.maximumPrimaryKeys = {{entity("Owner"), 1}, {entity("Item"), 9}, {entity("Tag"), 2}};
        ASSERT_TRUE(store->save(changes, &error)) << error.message.toStdString();
        EXPECT_EQ(store->maximumPrimaryKey(entity("Item")), 9);
    }

    Recorder first = reload(path);
    ASSERT_EQ(first.rows.size(), 5u);
    EXPECT_EQ(first.value("Owner", 1, "name"), StoredValue(hostile));
    // Twenty digits before the point and nine after it are more than a double can hold, so
    // equality shows that the amount never passed through floating point.
    EXPECT_EQ(first.value("Owner", 1, "amount"), StoredValue("12345678901234567890.123456789"));
    EXPECT_EQ(first.value("Owner", 1, "when"), StoredValue(123456.5));
    EXPECT_EQ(first.value("Owner", 1, "flag"), StoredValue(false));
    EXPECT_EQ(first.value("Owner", 1, "count"), StoredValue(42));
    EXPECT_EQ(first.value("Owner", 1, "ratio"), StoredValue(0.25));
    // The explicit length matters because the data begins with a zero byte. Treated as a C string
    // it would be empty.
    EXPECT_EQ(first.value("Owner", 1, "data"), StoredValue(QByteArray("\0\1\2", 3)));
    EXPECT_EQ(first.value("Owner", 1, "best"), StoredValue(2));
    EXPECT_TRUE(first.value("Owner", 1, "scratch").isNull()) << "transient values are never stored";
    EXPECT_EQ(first.value("SpecialItem", 2, "extra"), StoredValue(-5));
    EXPECT_EQ(first.value("SpecialItem", 2, "bestOf"), StoredValue(1));
    EXPECT_EQ(first.value("Item", 1, "owner"), StoredValue(1));
    // Two pairs give two entries, so each link is delivered from one side only. Delivery from both
    // sides would add entries under the inverse's name and make four.
    EXPECT_EQ(first.links.size(), 2u);

    {
        auto store = SQLiteStore::open(path, storetest::model(), &error);
        ASSERT_TRUE(store);
        // Asked before the load, so the maximum has to be available as soon as the store is open.
        EXPECT_EQ(store->maximumPrimaryKey(entity("Item")), 9);
        Recorder ignored;
        ASSERT_TRUE(store->load(ignored, &error));
        kit::StoreChanges changes;
        // Names one column only. The checks after the reload make sure that the others keep their
        // values.
        changes.updated.push_back(row("Owner", 1, {{"count", 43}}));
        changes.deleted.push_back({entity("Item"), 1});
        // Deleting a tag drops its pairs as well.
        changes.deleted.push_back({entity("Tag"), 2});
        ASSERT_TRUE(store->save(changes, &error)) << error.message.toStdString();
    }
    Recorder second = reload(path);
    // Five rows less the deleted item and tag.
    EXPECT_EQ(second.rows.size(), 3u);
    EXPECT_EQ(second.value("Owner", 1, "count"), StoredValue(43));
    EXPECT_EQ(second.value("Owner", 1, "name"), StoredValue(hostile)) << "columns not named stay as they were";
    EXPECT_EQ(second.value("Owner", 1, "ratio"), StoredValue(0.25));
    // The pair of owner 1 and tag 2 is gone although the save named only the tag and no link.
    EXPECT_EQ(second.links, (std::set<std::tuple<QString, std::int64_t, std::int64_t>>{{"Owner.tags", 1, 1}}));
}

// Rows of one table that name different columns, or the same columns in another order, in one save
// and in the saves after it (each kind of row change keeps its statement for the connection): every
// value lands in its own column, texts of any script and the empty text as written.
TEST(SQLiteStore, RowsThatNameDifferentColumnsEachWriteTheirOwn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.store"));
    // Mixes accented Latin, Japanese, a symbol and an emoji outside the basic plane, which QString
    // holds as two UTF-16 units, so a faulty conversion in either direction would show.
    const QString script = QStringLiteral("Zürich – 東京 ✓ \U0001F600");
    StoreError error;
    {
        auto store = SQLiteStore::create(path, storetest::model(), &error);
        ASSERT_TRUE(store);
        Recorder ignored;
        ASSERT_TRUE(store->load(ignored, &error));
        kit::StoreChanges first;
        // Owners 2 and 3 name the same two columns in opposite order. If a statement kept from
        // owner 2 were filled by position, owner 3 would end up with ratio 9 instead of 2.5. The
        // two plain items swap label and owner in the same way.
        first.inserted = {
            row("Owner", 1, {{"name", StoredValue(script)}}),
            row("Owner", 2, {{"count", 5}, {"ratio", 0.5}}),
            row("Owner", 3, {{"ratio", 2.5}, {"count", 9}}),
            row("Owner", 4, {{"name", StoredValue(QString(""))}, {"amount", "1.5"}}),
            row("Item", 1, {{"label", "plain"}, {"owner", 1}}),
            row("SpecialItem", 2, {{"label", "special"}, {"extra", -5}, {"owner", 2}}),
            row("Item", 3, {{"owner", 3}, {"label", "third"}}),
        };
        ASSERT_TRUE(store->save(first, &error)) << error.message.toStdString();
        kit::StoreChanges second;
        // The updates vary their columns too: one column, a different one, then two at a time.
        // Owner 3 goes from count 9 to 33 while its ratio must stay at 2.5.
        second.updated = {
            row("Owner", 1, {{"count", 11}}),
            row("Owner", 2, {{"name", "two"}}),
            row("Owner", 3, {{"name", "three"}, {"count", 33}}),
            row("Owner", 4, {{"count", 44}, {"amount", "2.5"}}),
            row("SpecialItem", 2, {{"extra", 6}}),
        };
        // Owner 5 names the same columns as owner 2 did in the first save, so the same kind of
        // insert is used again after other shapes have come between.
        second.inserted = {row("Owner", 5, {{"count", 55}, {"ratio", 5.5}}), row("SpecialItem", 4, {{"extra", 7}})};
        second.deleted = {{entity("Item"), 1}};
        ASSERT_TRUE(store->save(second, &error)) << error.message.toStdString();
    }
    const Recorder after = reload(path);
    struct Expected
    {
        const char *entity;
        std::int64_t key;
        const char *property;
        StoredValue value;
    };
    // An empty StoredValue() expects a null: owner 5 was never given a name, nor SpecialItem 4 a
    // label. Values left over from an earlier row would show up there.
    const Expected expected[] = {
        {"Owner", 1, "name", StoredValue(script)},   {"Owner", 1, "count", StoredValue(11)},
        {"Owner", 2, "count", StoredValue(5)},       {"Owner", 2, "ratio", StoredValue(0.5)},
        {"Owner", 2, "name", StoredValue("two")},    {"Owner", 3, "ratio", StoredValue(2.5)},
        {"Owner", 3, "count", StoredValue(33)},      {"Owner", 3, "name", StoredValue("three")},
        {"Owner", 4, "amount", StoredValue("2.5")},  {"Owner", 4, "count", StoredValue(44)},
        {"Owner", 5, "count", StoredValue(55)},      {"Owner", 5, "ratio", StoredValue(5.5)},
        {"Owner", 5, "name", StoredValue()},         {"SpecialItem", 2, "label", StoredValue("special")},
        {"SpecialItem", 2, "extra", StoredValue(6)}, {"SpecialItem", 2, "owner", StoredValue(2)},
        {"Item", 3, "label", StoredValue("third")},  {"Item", 3, "owner", StoredValue(3)},
        {"SpecialItem", 4, "extra", StoredValue(7)}, {"SpecialItem", 4, "label", StoredValue()},
    };
    for (const Expected &e : expected)
        EXPECT_EQ(after.value(e.entity, e.key, e.property), e.value) << e.entity << " " << e.key << " " << e.property;
    // Seven rows from the first save, two more from the second, less one deleted.
    EXPECT_EQ(after.rows.size(), 8u) << "the deleted item is gone, the rest are there";
    EXPECT_EQ(after.value("Item", 1, "label"), StoredValue(QStringLiteral("<no row>")));
    // The empty text stays a text, not a null.
    EXPECT_EQ(after.value("Owner", 4, "name").kind(), StoredValue::Kind::Text);
    EXPECT_EQ(after.value("Owner", 4, "name"), StoredValue(QString("")));
}

TEST(SQLiteStore, AFailedSaveWritesNothingOfIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.store"));
    StoreError error;
    {
        auto store = SQLiteStore::create(path, storetest::model(), &error);
        ASSERT_TRUE(store);
        Recorder ignored;
        ASSERT_TRUE(store->load(ignored, &error));
        kit::StoreChanges changes;
        changes.inserted.push_back(row("Owner", 1, {{"name", "kept"}}));
        ASSERT_TRUE(store->save(changes, &error));

        // The clash is in the last insert, whose key 1 is already taken. The update and the item
        // listed before it would succeed on their own, so they show whether the whole save is
        // undone.
        kit::StoreChanges failing;
        failing.updated.push_back(row("Owner", 1, {{"name", "lost"}}));
        failing.inserted.push_back(row("Item", 5, {{"label", "lost"}}));
        failing.inserted.push_back(row("Owner", 1, {{"name", "duplicate key"}}));
        failing.maximumPrimaryKeys = {{entity("Item"), 5}};
        EXPECT_FALSE(store->save(failing, &error));
        EXPECT_EQ(error.code, Code::IO);
        // The failed save asked for 5. The open store must not keep that number in memory when the
        // file never received it.
        EXPECT_EQ(store->maximumPrimaryKey(entity("Item")), 0);

        // To SQLite an UPDATE that matches no row is a success, so the store has to notice the
        // missing row itself. This also runs on the connection whose previous save failed.
        kit::StoreChanges missingRow;
        missingRow.updated.push_back(row("Owner", 77, {{"name", "nobody"}}));
        EXPECT_FALSE(store->save(missingRow, &error));
    }
    Recorder after = reload(path);
    ASSERT_EQ(after.rows.size(), 1u);
    EXPECT_EQ(after.value("Owner", 1, "name"), StoredValue("kept"));
}

TEST(SQLiteStore, RefusesFilesThatAreNotIntactStoresAndLeavesThemAsTheyWere)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.store"));
    makeFilledStore(good);
    const QByteArray store = contents(good);
    // Makes sure the overwritten range below, which starts at byte 12288, lies inside the file,
    // and that half of the file is still more than 16384 bytes.
    ASSERT_GT(store.size(), 8 * 4096);

    // Overwrites 300 bytes from the start of the fourth 4096-byte block. The beginning of the file
    // stays intact, so its metadata can still be read although the store is damaged.
    QByteArray corrupt = store;
    for (int i = 3 * 4096; i < 3 * 4096 + 300; ++i)
        corrupt[i] = char(0xA5 ^ i);
    // Spares the first 100 bytes. The header still marks the file as a store, and the expected
    // answer is therefore Damaged and not NotAStore.
    QByteArray corruptRoot = store;
    for (int i = 100; i < 4096; ++i)
        corruptRoot[i] = char(0x5A);

    // A sound SQLite database, but without the store's own marks. Being readable by SQLite is not
    // enough to be accepted.
    QByteArray foreign;
    {
        const QString other = dir.filePath(QStringLiteral("other.sqlite"));
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(other).constData(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        foreign = contents(other);
    }
    // The file is sound as far as SQLite is concerned, but the trigger would empty the Item table
    // whenever an owner is updated. A schema with additions of this kind counts as damaged.
    QByteArray withTrigger;
    {
        const QString path = dir.filePath(QStringLiteral("trigger.store"));
        QFile::copy(good, path);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER wipe AFTER UPDATE ON \"Owner\" BEGIN DELETE FROM \"Item\"; END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // The copy is in WAL mode, so the new trigger may sit in the journal until the last
        // connection closes and moves it into the main file. The bytes are therefore read only
        // after the close.
        sqlite3_close(db);
        withTrigger = contents(path);
    }
    QByteArray otherVersion;
    {
        // This file is left in place, because the metadata check at the end of the test reads it
        // again.
        const QString path = dir.filePath(QStringLiteral("v2.store"));
        StoreError error;
        ASSERT_TRUE(SQLiteStore::create(path, storetest::otherVersion(), &error));
        otherVersion = contents(path);
    }

    struct Case
    {
        const char *name;
        QByteArray bytes;
        Code expected;
        bool metadataReadable;
    };
    const Case cases[] = {
        {"empty file", QByteArray(), Code::NotAStore, false},
        {"text", QByteArray("portfolio,amount\nmain,12\n"), Code::NotAStore, false},
        {"random bytes", QByteArray(9000, '\x17'), Code::NotAStore, false},
        {"another program's database", foreign, Code::NotAStore, false},
        {"header only", store.left(100), Code::Damaged, false},
        {"truncated", store.left(store.size() / 2), Code::Damaged, true},
        {"overwritten page", corrupt, Code::Damaged, true},
        {"overwritten first page", corruptRoot, Code::Damaged, false},
        {"other model version", otherVersion, Code::ModelMismatch, true},
        {"a trigger of its own", withTrigger, Code::Damaged, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case.store"));
        writeFile(path, c.bytes);
        StoreError error;
        EXPECT_FALSE(SQLiteStore::open(path, storetest::model(), &error));
        EXPECT_EQ(error.code, c.expected) << error.message.toStdString();
        EXPECT_FALSE(error.message.isEmpty());
        kit::StoreMetadata metadata;
        if (!c.metadataReadable) {
            EXPECT_FALSE(SQLiteStore::readMetadata(path, &metadata, &error));
        }
        // Compared after both the open and any metadata read, so neither of them may change a
        // byte, not even in the header.
        EXPECT_EQ(contents(path), c.bytes) << "the file is left as it was";
        // Opening a database in WAL mode normally creates these two files beside it, so a refused
        // open has to leave none behind.
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-shm")));
        // Every case uses the same path, so the file must go before the next one is written.
        QFile::remove(path);
    }

    StoreError error;
    EXPECT_FALSE(SQLiteStore::open(dir.filePath(QStringLiteral("missing.store")), storetest::model(), &error));
    EXPECT_EQ(error.code, Code::NotFound);

    // The other version's metadata names its version, so the caller can choose a migration.
    kit::StoreMetadata metadata;
    const QString v2 = dir.filePath(QStringLiteral("v2.store"));
    ASSERT_TRUE(SQLiteStore::readMetadata(v2, &metadata, &error));
    EXPECT_EQ(metadata.modelVersion, 2);
    EXPECT_EQ(metadata.modelVersionIdentifier, QStringLiteral("2"));
}

// A store stays locked while it is open, however it came to be and whatever else the program reads of
// the file: another program that opens and closes the file meanwhile never takes the journal away, so
// every save that returned survives a kill.
TEST(SQLiteStore, SavesSurviveAKillWhileAnotherProgramOpensAndClosesTheFile)
{
    struct Case
    {
        const char *name;
        bool createdByTheWriter;
    };
    for (const Case &c : {Case{"a store the writer makes", true}, Case{"a store the writer opens", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.store"));
        if (!c.createdByTheWriter) {
            StoreError error;
            ASSERT_TRUE(SQLiteStore::create(path, storetest::model(), &error)) << error.message.toStdString();
        }
        // The writer sends the number of each finished save through this pipe. The parent thus
        // knows what was promised even though the writer dies without a normal exit.
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        constexpr int saves = 40;
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        // The child leaves only through _exit or the signal, never by returning. A normal return
        // would run the destructor of the temporary directory and delete the files the parent
        // still has to read. Each exit code from 10 to 15 belongs to one step, and the parent
        // prints it if the writer stops early.
        if (writer == 0) {
            // The writer: each save that returns is reported, then the peer visits the file.
            ::close(pipeEnds[0]);
            StoreError error;
            auto store = c.createdByTheWriter ? SQLiteStore::create(path, storetest::model(), &error)
                                              : SQLiteStore::open(path, storetest::model(), &error);
            Recorder ignored;
            if (!store || !store->load(ignored, &error))
                _exit(10);
            for (int i = 1; i <= saves; ++i) {
                kit::StoreChanges changes;
                changes.inserted.push_back(row("Owner", i, {{"name", StoredValue(QStringLiteral("owner %1").arg(i))}}));
                changes.inserted.push_back(
                    row("Item", i, {{"label", StoredValue(QStringLiteral("x").repeated(3000))}, {"owner", i}}));
                changes.maximumPrimaryKeys = {{entity("Owner"), i}, {entity("Item"), i}};
                if (!store->save(changes, &error))
                    _exit(11);
                // Sent only after save has returned, so a number in the pipe stands for a save
                // that must survive the kill.
                if (::write(pipeEnds[1], &i, sizeof i) != sizeof i)
                    _exit(12);
                // The program itself asks about the open file (as a document does before opening).
                kit::StoreMetadata metadata;
                // On POSIX systems a process loses its record locks on a file as soon as it closes
                // any descriptor of that file. Reading metadata here must not cost the open store
                // its lock, or the peer started next could take the journal away.
                if (!SQLiteStore::readMetadata(path, &metadata, &error) ||
                    metadata.storeUUID != store->metadata().storeUUID) {
                    std::fprintf(stderr, "%s\n", qPrintable(error.message));
                    _exit(13);
                }
                // The peer runs after every save. The last connection to close a WAL database
                // folds the journal in and deletes it, so a peer that saw no lock would take
                // itself for the last one.
                if (!testsupport::runStorePeer(RV_STORE_PEER, path))
                    _exit(14);
            }
            ::raise(SIGKILL);
            // Reached only if the signal did not end the process. SIGKILL cannot be caught, so the
            // store is never closed in an orderly way and recent saves may exist only in the
            // journal.
            _exit(15);
        }
        ::close(pipeEnds[1]);
        // The loop ends when read meets the end of the pipe, which happens only once every write
        // end is closed. That is why the parent closed its own copy first; otherwise it would wait
        // here forever. A number counts only when it arrives whole.
        int returned = 0, last = 0;
        while (::read(pipeEnds[0], &last, sizeof last) == sizeof last)
            returned = last;
        ::close(pipeEnds[0]);
        int status = 0;
        // The writer must be gone before the file is opened again, since it holds the store locked
        // while it lives.
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer stopped early: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(returned, saves);

        const Recorder after = reload(path);
        // Each save adds one owner and one item, so 40 saves give 80 rows.
        EXPECT_EQ(after.rows.size(), std::size_t(2 * returned));
        // Collects the missing numbers so that one message shows the whole pattern, for example
        // whether only the last saves are gone.
        QStringList lost;
        for (int i = 1; i <= returned; ++i)
            if (after.value("Owner", i, "name") != StoredValue(QStringLiteral("owner %1").arg(i)))
                lost << QString::number(i);
        EXPECT_TRUE(lost.isEmpty()) << "saves lost: " << lost.join(QLatin1Char(' ')).toStdString();
    }
}

// A full disk is reported as what it is, not as damage; the file stays as it was and opens, and
// takes saves, once there is room again.
TEST(SQLiteStore, AFullDiskIsReportedAndTheStoreOpensOnceThereIsRoom)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.store"));
    makeFilledStore(path);
    const QByteArray before = contents(path);
    FullDisk disk;

    // The flag is static and so applies to the whole program. It is on only around calls that are
    // expected to fail, and off again before the file is examined or used normally.
    FullDisk::full = true;
    StoreError error;
    kit::StoreMetadata metadata;
    EXPECT_FALSE(SQLiteStore::readMetadata(path, &metadata, &error));
    EXPECT_EQ(error.code, Code::IO) << error.message.toStdString();
    EXPECT_TRUE(error.message.contains(QLatin1String("the disk is full"))) << error.message.toStdString();
    // Cleared so that the next checks see what open reports and not the message left by
    // readMetadata.
    error = {};
    EXPECT_FALSE(SQLiteStore::open(path, storetest::model(), &error));
    EXPECT_EQ(error.code, Code::IO) << error.message.toStdString();
    EXPECT_TRUE(error.message.contains(QLatin1String("the disk is full"))) << error.message.toStdString();
    FullDisk::full = false;
    EXPECT_EQ(contents(path), before) << "the file is left as it was";
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-shm")));

    {
        auto store = SQLiteStore::open(path, storetest::model(), &error);
        ASSERT_TRUE(store) << error.message.toStdString();
        Recorder loaded;
        ASSERT_TRUE(store->load(loaded, &error));
        // One owner and 400 items, so the failed attempts lost nothing.
        EXPECT_EQ(loaded.rows.size(), 401u);

        // A save that finds no room writes nothing and says why; the next one, with room, goes in.
        kit::StoreChanges changes;
        // A text of 20000 characters does not fit into a few 4096-byte pages, so this save needs
        // new room on the disk.
        changes.updated.push_back(row("Owner", 1, {{"name", StoredValue(QStringLiteral("y").repeated(20000))}}));
        FullDisk::full = true;
        EXPECT_FALSE(store->save(changes, &error));
        FullDisk::full = false;
        EXPECT_EQ(error.code, Code::IO) << error.message.toStdString();
        EXPECT_TRUE(error.message.contains(QLatin1String("the disk is full"))) << error.message.toStdString();
        // Replaces the list instead of adding to it, so the long text is not tried again. The same
        // store object is used, which shows that a failed save leaves the connection fit for the
        // next one.
        changes.updated = {row("Owner", 1, {{"name", "renamed"}})};
        EXPECT_TRUE(store->save(changes, &error)) << error.message.toStdString();
    }
    const Recorder after = reload(path);
    EXPECT_EQ(after.rows.size(), 401u);
    // The short name proves that the later save arrived and that nothing of the 20000-character
    // one remained.
    EXPECT_EQ(after.value("Owner", 1, "name"), StoredValue("renamed"));
}
