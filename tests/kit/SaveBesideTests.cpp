// Saves whose rows are written beside the main thread (ManagedObjectContext::saveBeside): what the
// file holds afterwards, what happens to changes made while the rows are written, a write that fails
// and a process killed while it writes.

#include "StoreSnapshot.h"
#include "StoreTestModel.h"

#include "EventLoopHelpers.h"
#include "FullDisk.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using kit::ManagedObject;
using kit::ManagedObjectContext;
using kit::Ref;
using kit::Value;
using testsupport::storeSnapshot;
using testsupport::storeSnapshotAt;
using SaveStart = ManagedObjectContext::SaveStart;

namespace {

class SaveBesideTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("beside.store"));
        storetest::openNewStore(context, path);
        // Every save with a row goes beside, however small.
        context->setRowsWrittenBesideForTesting(1);
    }

    // Owners with every kind of value (nulls too), items that name them, tags joined to them.
    void makeGraph(int owners)
    {
        std::vector<Ref<ManagedObject>> tags;
        for (int t = 0; t < 3; ++t) {
            tags.push_back(context->insertNewObject(u"Tag"));
            tags.back()->setValue(u"name", Value(QStringLiteral("tag %1").arg(t)));
        }
        for (int n = 0; n < owners; ++n) {
            Ref<ManagedObject> owner = context->insertNewObject(u"Owner");
            owner->setValue(u"name", Value(QStringLiteral("owner %1 é").arg(n)));
            if (n % 3 != 0)
                owner->setValue(u"amount", Value(kit::Decimal(QStringLiteral("-%1.0125").arg(n))));
            if (n % 4 != 0)
                owner->setValue(u"when", Value(kit::Date::fromTimeIntervalSinceReferenceDate(7e8 + n * 0.25)));
            owner->setValue(u"flag", Value(n % 2 == 0));
            owner->setValue(u"count", Value(n - 50));
            if (n % 5 == 0)
                owner->setValue(u"ratio", Value(n / 7.0));
            if (n % 6 == 0)
                owner->setValue(u"data", Value(QByteArray("\0\x01", 2)));
            Ref<ManagedObject> item = context->insertNewObject(n % 2 ? u"SpecialItem" : u"Item");
            item->setValue(u"label", Value(QStringLiteral("item %1").arg(n)));
            item->setObject(u"owner", owner.get());
            if (n % 2)
                item->setValue(u"extra", Value(n));
            owner->addObject(u"tags", tags[std::size_t(n) % tags.size()].get());
            if (n % 7 == 0)
                owner->addObject(u"tags", tags[(std::size_t(n) + 1) % tags.size()].get());
        }
    }

    std::vector<ManagedObject *> all(const char *entity) const
    {
        return context->objectsOfEntity(storetest::model().entityNamed(QString::fromLatin1(entity)));
    }

    // Starts a save beside; its outcome lands in `outcome` once settled.
    void startSave()
    {
        outcome.reset();
        kit::StoreError error;
        const SaveStart started = context->saveBeside(
            [this](bool saved, const kit::StoreError &failure) { outcome = std::make_pair(saved, failure); }, &error);
        ASSERT_EQ(started, SaveStart::Writing) << error.message.toStdString();
        EXPECT_TRUE(context->isWritingBeside());
        EXPECT_TRUE(context->hasChanges()) << "unsaved until written";
    }

    bool settled()
    {
        return rvtest::waitUntil([this] { return outcome.has_value(); });
    }

    void saveNow()
    {
        kit::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
    }

    QTemporaryDir dir;
    QString path;
    Ref<ManagedObjectContext> context;
    std::optional<std::pair<bool, kit::StoreError>> outcome;
};

// The undo of deleting everything brings every row and every pair back: the file after its save
// equals the file before the delete, and both equal the context.
TEST_F(SaveBesideTest, AnUndoneDeleteOfEverythingIsWrittenBackRowForRow)
{
    makeGraph(300);
    startSave();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(outcome->first) << outcome->second.message.toStdString();
    EXPECT_FALSE(context->hasChanges());
    const QString before = storeSnapshotAt(path, storetest::model());
    ASSERT_EQ(before, storeSnapshot(*context));

    std::vector<ManagedObject *> everything;
    for (const char *entity : {"Item", "Owner", "Tag"})
        for (ManagedObject *object : all(entity))
            everything.push_back(object);
    context->undoManager()->beginUndoGrouping();
    context->deleteObjects(everything);
    context->undoManager()->endUndoGrouping();
    startSave();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(outcome->first) << outcome->second.message.toStdString();
    ASSERT_NE(storeSnapshotAt(path, storetest::model()), before);

    context->undoManager()->undo();
    context->processPendingChanges();
    startSave();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(outcome->first) << outcome->second.message.toStdString();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(storeSnapshotAt(path, storetest::model()), before);
    EXPECT_EQ(storeSnapshot(*context), before);
}

// What changes while the rows are written is the next save's: updates of rows being written,
// objects deleted while their rows are inserted, a deletion undone while its rows are deleted, new
// objects and pairs. After the next save the file equals the context.
TEST_F(SaveBesideTest, ChangesMadeWhileRowsAreWrittenAreSavedByTheNextSave)
{
    makeGraph(60);
    saveNow();
    Ref<ManagedObject> doomed = all("Owner")[3];
    const std::vector<ManagedObject *> tags = all("Tag");
    all("Owner")[0]->setValue(u"count", Value(1000));
    Ref<ManagedObject> fresh = context->insertNewObject(u"Owner");
    fresh->setValue(u"name", Value("fresh"));
    Ref<ManagedObject> fleeting = context->insertNewObject(u"Owner");
    fleeting->setValue(u"name", Value("fleeting"));
    context->undoManager()->beginUndoGrouping();
    context->deleteObject(doomed.get());
    context->undoManager()->endUndoGrouping();
    startSave();

    // Meanwhile (the outcome is settled at a later pass, which has not come):
    context->undoManager()->undo(); // the deleted owner comes back while its row is deleted
    ASSERT_FALSE(doomed->isDeleted());
    all("Owner")[0]->setValue(u"name", Value("renamed")); // another column of a row being updated
    fresh->setValue(u"amount", Value(kit::Decimal(7))); // a row being inserted
    fresh->addObject(u"tags", tags[0]);
    context->deleteObject(fleeting.get()); // deleted while its row is inserted
    all("Owner")[1]->removeObject(u"tags", all("Owner")[1]->objects(u"tags")[0]);
    context->processPendingChanges();

    ASSERT_TRUE(settled());
    ASSERT_TRUE(outcome->first) << outcome->second.message.toStdString();
    EXPECT_TRUE(context->hasChanges());
    saveNow();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(storeSnapshotAt(path, storetest::model()), storeSnapshot(*context));
    EXPECT_FALSE(doomed->isFault());
    EXPECT_EQ(all("Owner")[0]->value(u"count"), Value(1000));
}

// A write that fails (a full disk) leaves the file as it was, is reported to the completion with the
// reason, and gives every change back: with what changed meanwhile, the next save writes them all.
TEST_F(SaveBesideTest, AFailedWriteLeavesTheFileAndGivesTheChangesBack)
{
    FullDisk disk;
    // The store is opened again, on the disk that can be full.
    context->close();
    context = kit::make<ManagedObjectContext>(storetest::model());
    kit::StoreError error;
    ASSERT_TRUE(context->open(path, ManagedObjectContext::OpenMode::ExistingOnly, &error))
        << error.message.toStdString();
    context->setRowsWrittenBesideForTesting(1);
    makeGraph(40);
    saveNow();
    const QString before = storeSnapshotAt(path, storetest::model());
    std::vector<ManagedObject *> owners = all("Owner");
    owners[0]->setValue(u"count", Value(-1));
    owners[1]->addObject(u"tags", all("Tag")[2]);
    context->deleteObject(owners[2]);
    Ref<ManagedObject> fresh = context->insertNewObject(u"Owner");
    fresh->setValue(u"name", Value("fresh"));

    FullDisk::full = true;
    startSave();
    owners[0]->setValue(u"name", Value("meanwhile")); // a column the failed write did not have
    ASSERT_TRUE(settled());
    FullDisk::full = false;
    EXPECT_FALSE(outcome->first) << "a failed write is never reported as written";
    EXPECT_TRUE(outcome->second.message.contains(QLatin1String("the disk is full")))
        << outcome->second.message.toStdString();
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(storeSnapshotAt(path, storetest::model()), before);

    saveNow();
    EXPECT_EQ(storeSnapshotAt(path, storetest::model()), storeSnapshot(*context));
    EXPECT_EQ(all("Owner")[0]->value(u"count"), Value(-1));
    EXPECT_EQ(all("Owner")[0]->value(u"name"), Value("meanwhile"));
}

// save(), close() and a second saveBeside() wait for a write under way, so that nothing handed to it
// is lost and no two writes overlap; its completion runs first.
TEST_F(SaveBesideTest, ASaveCloseOrSecondSaveWaitsForTheWriteUnderWay)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        makeGraph(50);
        startSave();
        switch (round) {
        case 0:
            saveNow();
            break;
        case 1: {
            Ref<ManagedObject> more = context->insertNewObject(u"Tag");
            more->setValue(u"name", Value("second"));
            bool secondDone = false;
            kit::StoreError error;
            ASSERT_EQ(context->saveBeside([&](bool saved, const kit::StoreError &) { secondDone = saved; }, &error),
                      SaveStart::Writing);
            EXPECT_TRUE(outcome.has_value()) << "the first write was settled before the second began";
            ASSERT_TRUE(rvtest::waitUntil([&] { return secondDone; }));
            break;
        }
        default:
            break;
        }
        const QString expected = storeSnapshot(*context);
        if (round == 2) {
            context->close();
            EXPECT_TRUE(outcome.has_value() && outcome->first);
        } else {
            EXPECT_TRUE(outcome.has_value() && outcome->first);
            EXPECT_FALSE(context->hasChanges());
        }
        EXPECT_EQ(storeSnapshotAt(path, storetest::model()), expected);
    }
}

// A process killed while the rows are written leaves the file with the state before the save or the
// state after it, never a mixture, at whatever moment of the write it dies.
TEST_F(SaveBesideTest, AKillWhileRowsAreWrittenLeavesTheOldOrTheNewState)
{
    makeGraph(200);
    saveNow();
    const QString old = storeSnapshotAt(path, storetest::model());
    context->close();
    const QString oldFile = dir.filePath(QStringLiteral("old.store"));
    ASSERT_TRUE(QFile::copy(path, oldFile));
    bool sawNew = false;
    // Killed as the write log reaches a growing size: early, midway, at the commit.
    for (const qint64 walBytes : {qint64(1), qint64(64 * 1024), qint64(512 * 1024), qint64(-1)}) {
        SCOPED_TRACE(walBytes);
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        ASSERT_TRUE(QFile::copy(oldFile, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const QString newFile = dir.filePath(QStringLiteral("new.txt"));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto c = kit::make<ManagedObjectContext>(storetest::model());
            kit::StoreError error;
            if (!c->open(path, ManagedObjectContext::OpenMode::ExistingOnly, &error))
                ::_exit(3);
            c->setRowsWrittenBesideForTesting(1);
            for (ManagedObject *owner : c->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Owner"))))
                owner->setValue(u"count", Value(owner->value(u"count").toInt64() + 1));
            for (int n = 0; n < 2000; ++n)
                c->insertNewObject(u"Tag")->setValue(u"name", Value(QStringLiteral("new %1").arg(n)));
            c->processPendingChanges();
            QFile out(newFile);
            if (!out.open(QIODevice::WriteOnly) || out.write(storeSnapshot(*c).toUtf8()) < 0)
                ::_exit(4);
            out.close();
            if (c->saveBeside({}, &error) != SaveStart::Writing)
                ::_exit(5);
            if (walBytes < 0) {
                // At the end: written and settled.
                c->waitForSaveBeside();
            } else {
                const QString wal = path + QStringLiteral("-wal");
                while (c->isWritingBeside() && QFileInfo(wal).size() < walBytes)
                    QCoreApplication::processEvents();
            }
            ::raise(SIGKILL);
            ::_exit(6);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        QFile expected(newFile);
        ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
        const QString now = storeSnapshotAt(path, storetest::model());
        const QString written = QString::fromUtf8(expected.readAll());
        EXPECT_TRUE(now == old || now == written) << now.left(400).toStdString();
        sawNew = sawNew || now == written;
        if (walBytes < 0) {
            EXPECT_EQ(now, written) << "a settled write survives the kill";
        }
    }
    EXPECT_TRUE(sawNew);
}

} // namespace
