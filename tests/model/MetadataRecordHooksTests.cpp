#include "model/ManagedObjectContextExtensions.h"
#include "model/RVManagedObjectWithCachedMetadata.h"
#include "model/RVMetadataRecordFiles.h"

#include "kit/ManagedObjectContext.h"
#include "kit/ManagedObjectModel.h"
#include "kit/PropertyList.h"
#include "kit/UndoManager.h"

#include <QFile>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace {

// Gadgets keep record files the way instruments do; plain gadgets (like currency pairs) answer an
// empty map and never get one.
class RecordedGadget : public RVManagedObjectWithCachedMetadata
{
    KIT_OBJECT(RecordedGadget)
public:
    kit::Dictionary attributesByMetadataAttributes() const override
    {
        return kit::Dictionary{
            {QStringLiteral("kMDItemTitle"), QStringLiteral("name")},
            {QStringLiteral("kMDItemDisplayName"), QStringLiteral("name")},
            {QString::fromLatin1(RVMetadataRecordFiles::RVMetadataSymbolKey), QStringLiteral("symbol")},
            {QString::fromLatin1(RVMetadataRecordFiles::RVMetadataISINKey), QStringLiteral("isin")},
            {QString::fromLatin1(RVMetadataRecordFiles::RVMetadataNotesKey), QStringLiteral("notesAsString")}};
    }
};

KIT_CLASS(RecordedGadget, RVManagedObjectWithCachedMetadata) { }

class PlainGadget : public RVManagedObjectWithCachedMetadata
{
    KIT_OBJECT(PlainGadget)
};

KIT_CLASS(PlainGadget, RVManagedObjectWithCachedMetadata) { }

const kit::ManagedObjectModel &gadgetModel()
{
    static const std::unique_ptr<kit::ManagedObjectModel> model = [] {
        using T = kit::AttributeType;
        auto m = std::make_unique<kit::ManagedObjectModel>(1, QStringLiteral("1"));
        m->entity("RecordedGadget")
            .attribute("name", T::String)
            .attribute("symbol", T::String)
            .attribute("isin", T::String)
            .attribute("colour", T::String);
        m->entity("PlainGadget").attribute("name", T::String).attribute("symbol", T::String);
        m->finish();
        kit::ManagedObjectContext::registerClass<RecordedGadget>(QStringLiteral("RecordedGadget"));
        kit::ManagedObjectContext::registerClass<PlainGadget>(QStringLiteral("PlainGadget"));
        return m;
    }();
    return *model;
}

class MetadataRecordHooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("gadgets.store"));
        context = open();
    }
    kit::Ref<kit::ManagedObjectContext> open()
    {
        auto c = kit::make<kit::ManagedObjectContext>(gadgetModel());
        kit::StoreError error;
        EXPECT_TRUE(c->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            << error.message.toStdString();
        c->undoManager()->setGroupsByEvent(false);
        // The records a read writes are written beside it.
        RVMetadataRecordFiles::waitForQueuedWrites();
        return c;
    }
    void save()
    {
        kit::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        RVMetadataRecordFiles::waitForQueuedWrites();
    }
    static QString recordPath(const QString &stringID)
    {
        return RVMetadataRecordFiles::metadataFilePath(stringID, false);
    }

    QTemporaryDir dir;
    QString path;
    kit::Ref<kit::ManagedObjectContext> context;
};

TEST_F(MetadataRecordHooks, SavesWriteReadsFillInAndTheDeletingSaveRemoves)
{
    kit::Ref<kit::ManagedObject> gadget = context->insertNewObject(u"RecordedGadget");
    gadget->setValue(u"name", kit::Value("Widget Works"));
    gadget->setValue(u"symbol", kit::Value("WDG"));
    kit::Ref<kit::ManagedObject> plain = context->insertNewObject(u"PlainGadget");
    plain->setValue(u"name", kit::Value("Pair"));
    save();
    const QString id = static_cast<RVManagedObject *>(gadget.get())->stringID();
    const QString plainId = static_cast<RVManagedObject *>(plain.get())->stringID();
    ASSERT_TRUE(QFileInfo::exists(recordPath(id)));
    EXPECT_FALSE(QFileInfo::exists(recordPath(plainId))) << "a class without a map keeps no record";

    kit::Value record;
    ASSERT_TRUE(kit::readPropertyListFile(recordPath(id), &record));
    EXPECT_EQ(record.toDictionary().size(), 3u) << "no ISIN, no notes";
    EXPECT_EQ(record.toDictionary().value(QStringLiteral("kMDItemTitle")), kit::Value("Widget Works"));

    // The file name turned back into a URI finds the object.
    const QString stem = QFileInfo(recordPath(id)).completeBaseName();
    EXPECT_EQ(managedObjectWithStringID(context.get(), RVMetadataRecordFiles::stringIDForFileStem(stem)).get(),
              gadget.get());

    // Every save rewrites the file.
    gadget->setValue(u"isin", kit::Value("US0000000001"));
    save();
    ASSERT_TRUE(kit::readPropertyListFile(recordPath(id), &record));
    EXPECT_EQ(record.toDictionary().size(), 4u);

    // A read from the store writes a missing file and leaves an existing one.
    ASSERT_TRUE(QFile::remove(recordPath(id)));
    context->close();
    context = open();
    EXPECT_TRUE(QFileInfo::exists(recordPath(id)));
    EXPECT_FALSE(QFileInfo::exists(recordPath(plainId)));

    // Deleting and saving removes it; undoing the deletion and saving writes it again.
    kit::Ref<kit::ManagedObject> again = managedObjectWithStringID(context.get(), id);
    ASSERT_TRUE(again);
    context->undoManager()->beginUndoGrouping();
    context->deleteObject(again.get());
    context->undoManager()->endUndoGrouping();
    save();
    EXPECT_FALSE(QFileInfo::exists(recordPath(id)));
    context->undoManager()->undo();
    save();
    EXPECT_TRUE(QFileInfo::exists(recordPath(id)));
}

// A save writes the record only when what it holds changed since this object wrote it, or when the
// file is gone; saving a value the record does not hold leaves the file alone.
TEST_F(MetadataRecordHooks, SavesWriteTheRecordOnlyWhenItsContentsChanged)
{
    kit::Ref<kit::ManagedObject> gadget = context->insertNewObject(u"RecordedGadget");
    gadget->setValue(u"name", kit::Value("Widget Works"));
    save();
    const QString file = recordPath(static_cast<RVManagedObject *>(gadget.get())->stringID());
    ASSERT_TRUE(QFileInfo::exists(file));
    // A marker in place of the record shows whether a save wrote it again.
    const auto mark = [&] {
        ASSERT_TRUE(kit::writePropertyListFile(kit::Value(kit::Dictionary{{QStringLiteral("marker"), kit::Value(1)}}),
                                               kit::PropertyListFormat::Binary, file));
    };
    const auto marked = [&] {
        kit::Value record;
        return kit::readPropertyListFile(file, &record) && record.toDictionary().contains(QStringLiteral("marker"));
    };
    struct Step
    {
        const char *key, *value;
        bool written;
    };
    const Step steps[] = {
        {"colour", "red", false}, // not part of the record
        {"symbol", "WDG", true}, // part of it
        {"colour", "blue", false}, {"name", "Widget Works", false}, // the same value again: nothing changed
        {"name", "Widgets", true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.key) + " = " + step.value);
        mark();
        gadget->setValue(QString::fromLatin1(step.key), kit::Value(QString::fromLatin1(step.value)));
        save();
        EXPECT_EQ(!marked(), step.written);
    }
    // A missing file is written again at the next save of the object.
    ASSERT_TRUE(QFile::remove(file));
    gadget->setValue(u"colour", kit::Value("green"));
    save();
    kit::Value record;
    ASSERT_TRUE(kit::readPropertyListFile(file, &record));
    EXPECT_EQ(record.toDictionary().value(QStringLiteral("kMDItemTitle")), kit::Value("Widgets"));
}

} // namespace

TEST_F(MetadataRecordHooks, QueuedWritesAndRemovalsHappenInTheOrderAsked)
{
    // Beside the window, one at a time: a removal asked after a write removes what it wrote, and a
    // write asked after a removal stays; many of them end as the last one asked says.
    const QString id = QStringLiteral("x-coredata://ORDER-TEST/Stock/p1");
    const kit::Dictionary record{{QStringLiteral("kMDItemTitle"), kit::Value("Ordered")}};
    // Whether the record is there answers what was asked last, done or not yet.
    const QString path = recordPath(id);
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(RVMetadataRecordFiles::queueWrite(id, record));
        EXPECT_TRUE(RVMetadataRecordFiles::recordExists(path));
        RVMetadataRecordFiles::queueRemoval(id);
        EXPECT_FALSE(RVMetadataRecordFiles::recordExists(path));
    }
    RVMetadataRecordFiles::waitForQueuedWrites();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(RVMetadataRecordFiles::recordExists(path));
    for (int round = 0; round < 50; ++round) {
        RVMetadataRecordFiles::queueRemoval(id);
        EXPECT_FALSE(RVMetadataRecordFiles::recordExists(path));
        ASSERT_TRUE(RVMetadataRecordFiles::queueWrite(id, record));
        EXPECT_TRUE(RVMetadataRecordFiles::recordExists(path));
    }
    RVMetadataRecordFiles::waitForQueuedWrites();
    EXPECT_TRUE(RVMetadataRecordFiles::recordExists(path));
    kit::Value read;
    ASSERT_TRUE(kit::readPropertyListFile(recordPath(id), &read));
    EXPECT_EQ(read.toDictionary().value(QStringLiteral("kMDItemTitle")), kit::Value("Ordered"));
    EXPECT_FALSE(RVMetadataRecordFiles::queueWrite(id, kit::Dictionary())) << "nothing to write";
}

TEST_F(MetadataRecordHooks, AChildForkedWhileWritesAreQueuedWritesItsOwnAtOnce)
{
    // The crash tests fork writers from a process whose records are being written beside it: the
    // fork waits for the writes under way, and the child, which has none of the writer's threads,
    // writes at once instead of waiting for them for ever.
    const kit::Dictionary record{{QStringLiteral("kMDItemTitle"), kit::Value("Forked")}};
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(
            RVMetadataRecordFiles::queueWrite(QStringLiteral("x-coredata://FORK-TEST/Stock/p%1").arg(i), record));
    const QString own = QStringLiteral("x-coredata://FORK-TEST/Stock/child");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RVMetadataRecordFiles::queueWrite(own, record);
        RVMetadataRecordFiles::waitForQueuedWrites();
        ::_exit(QFileInfo::exists(recordPath(own)) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(QFileInfo::exists(recordPath(QStringLiteral("x-coredata://FORK-TEST/Stock/p199"))))
        << "the fork waited for the writes under way";
}

namespace {

// Run as a child process by the test below: one save of many new gadgets (as an import's first save
// of its instruments), then the process ends at once, waiting for nothing itself.
TEST(MetadataRecordEndChild, DISABLED_SavesManyAndEnds)
{
    const QString caches = qEnvironmentVariable("RV_RECORDS_CACHE");
    const QString store = qEnvironmentVariable("RV_RECORDS_STORE");
    if (caches.isEmpty() || store.isEmpty())
        GTEST_SKIP() << "run by MetadataRecordHooks.AProcessEndsOnlyOnceTheRecordsOfItsLastSaveAreWritten";
    qputenv("XDG_CACHE_HOME", caches.toLocal8Bit());
    auto context = kit::make<kit::ManagedObjectContext>(gadgetModel());
    kit::StoreError error;
    ASSERT_TRUE(context->open(store, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
        << error.message.toStdString();
    for (int i = 0; i < 300; ++i)
        context->insertNewObject(u"RecordedGadget")->setValue(u"name", kit::Value(QStringLiteral("Gadget %1").arg(i)));
    ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
}

TEST(MetadataRecordHooksAtTheEnd, AProcessEndsOnlyOnceTheRecordsOfItsLastSaveAreWritten)
{
    // The records of a save are written beside the window; a process that ends without asking for
    // them (a test suite, a tool) still ends with every one of them on disk.
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RV_RECORDS_CACHE"), dir.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("RV_RECORDS_STORE"), dir.filePath(QStringLiteral("gadgets.store")));
    environment.insert(QStringLiteral("RV_TEST_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=MetadataRecordEndChild.DISABLED_SavesManyAndEnds")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString()
                                   << child.readAllStandardError().toStdString();
    const QString caches = dir.filePath(QStringLiteral("cache"));
    QStringList names;
    QDirIterator records(caches, {QStringLiteral("*.ruvello-metadata")}, QDir::Files, QDirIterator::Subdirectories);
    while (records.hasNext()) {
        kit::Value read;
        ASSERT_TRUE(kit::readPropertyListFile(records.next(), &read)) << records.filePath().toStdString();
        names << read.toDictionary().value(QStringLiteral("kMDItemTitle")).toString();
    }
    EXPECT_EQ(names.size(), 300);
    EXPECT_TRUE(names.contains(QStringLiteral("Gadget 0")) && names.contains(QStringLiteral("Gadget 299")));
    QDirIterator temporaries(caches, {QStringLiteral(".*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(temporaries.hasNext()) << "no write was cut off: " << temporaries.next().toStdString();
}

} // namespace
