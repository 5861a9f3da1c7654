#include "model/ManagedObjectContextExtensions.h"
#include "model/RVManagedObjectWithCachedMetadata.h"
#include "model/RVMetadataRecordFiles.h"

#include "kit/ManagedObjectContext.h"
#include "kit/ManagedObjectModel.h"
#include "kit/PropertyList.h"
#include "kit/UndoManager.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
        return c;
    }
    void save()
    {
        kit::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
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
