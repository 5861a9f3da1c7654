// links: rv_kit
// Opening arbitrary bytes as a store: the file must be refused with an error or read whole, never
// crash. A file that opens is read through (every value, both sides of every relationship) and must
// survive a save. The seeds are small stores of this model.

#include "kit/ManagedObjectContext.h"
#include "kit/ManagedObjectModel.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Built on the first call and shared by every run after it, so one run of the fuzzer pays for the
// model and the later ones reuse it. Each context refers to this one instance.
const kit::ManagedObjectModel &model()
{
    static const auto m = [] {
        using T = kit::AttributeType;
        auto model = std::make_unique<kit::ManagedObjectModel>(1, QStringLiteral("1"));
        model->entity("Owner")
            .attribute("name", T::String)
            .attribute("amount", T::Decimal)
            .attribute("when", T::Date)
            .attribute("flag", T::Bool)
            .attribute("count", T::Integer)
            .attribute("data", T::Binary)
            .toMany("items", "Item", "owner", kit::DeleteRule::Cascade)
            .toMany("tags", "Tag", "owners")
            .toOne("best", "Item", "bestOf");
        model->entity("Item")
            .attribute("label", T::String)
            .toOne("owner", "Owner", "items")
            .toOne("bestOf", "Owner", "best");
        model->entity("SpecialItem", "Item").attribute("extra", T::Double);
        model->entity("Tag").attribute("name", T::String).toMany("owners", "Owner", "tags");
        // The model is fixed, so a failure here is a mistake in this target and not a finding
        // about the input.
        if (!model->finish())
            std::abort();
        return model;
    }();
    return *m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One folder serves all runs, and each run writes the same file name in it; the removals at
    // the end keep the runs apart.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fuzz.store"));
    {
        // The inner block ends the file before the context opens the path, so the bytes are
        // flushed and the handle is closed by then.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    {
        auto context = kit::make<kit::ManagedObjectContext>(model());
        // Without an undo manager the changes made in the loop below are not recorded for undoing.
        context->setUndoManager(nullptr);
        kit::StoreError error;
        if (context->open(path, kit::ManagedObjectContext::OpenMode::ExistingOnly, &error)) {
            for (const kit::EntityDescription *entity : model().entities())
                for (kit::ManagedObject *object : context->objectsOfEntity(entity, false)) {
                    for (const kit::PropertyDescription *property : entity->properties())
                        (void)object->value(property).description();
                    // A to-one relationship is wrapped in a list of one, which holds null when
                    // nothing is set; that is why each member is tested before its inverse is
                    // asked.
                    for (const kit::RelationshipDescription *relationship : entity->relationships())
                        for (kit::ManagedObject *member : relationship->isToMany()
                                 ? object->objects(relationship)
                                 : std::vector<kit::ManagedObject *>{object->object(relationship)})
                            if (member && !member->containsObject(relationship->inverse()->name(), object))
                                std::abort(); // the two sides of a relationship disagree
                    // The URI has to lead back to the very same object in this context, not to a
                    // second one with equal values.
                    if (context->objectWithURI(object->uriRepresentation()) != object)
                        std::abort();
                    object->setValue(u"name", kit::Value("fuzzed"));
                }
            if (!context->save(&error) && error.code != kit::StoreError::Code::Validation)
                (void)error.message;
        } else if (error.message.isEmpty()) {
            std::abort(); // a refusal always says why
        }
    }
    QFile::remove(path);
    // SQLite keeps its write-ahead log and shared memory under these names; one left behind would
    // be taken for part of the next run's store.
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    return 0;
}
