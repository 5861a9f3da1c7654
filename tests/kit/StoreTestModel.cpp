/*
 * Builds the entity model the store tests run on, and wraps opening and saving a context so that a
 * failure carries the store's error text. One builder serves both versions; each model is built at
 * the first call for it and kept in a static, so later calls return the same object. The fatal
 * assertions in the two helpers leave only the helper itself, so a calling test runs on after a
 * failed open or save unless it checks for that.
 */
#include "StoreTestModel.h"

#include "kit/UndoManager.h"

#include <gtest/gtest.h>

#include <memory>

namespace storetest {

namespace {

std::unique_ptr<kit::ManagedObjectModel> make(int version)
{
    using T = kit::AttributeType;
    auto m = std::make_unique<kit::ManagedObjectModel>(version, QString::number(version));
    // Owner names Item, Tag and Lock before they are declared, so finish has to come after the
    // last entity.
    m->entity("Owner")
        .attribute("name", T::String)
        .attribute("amount", T::Decimal)
        .attribute("when", T::Date)
        .attribute("flag", T::Bool, kit::AttributeOptions().setDefault(true))
        .attribute("count", T::Integer, kit::AttributeOptions().setDefault(7))
        .attribute("ratio", T::Double)
        .attribute("data", T::Binary)
        .attribute("scratch", T::Transient)
        .toMany("items", "Item", "owner", kit::DeleteRule::Cascade)
        .toMany("tags", "Tag", "owners")
        .toOne("best", "Item", "bestOf")
        .toMany("locks", "Lock", "owner", kit::DeleteRule::Deny);
    m->entity("Item").attribute("label", T::String).toOne("owner", "Owner", "items").toOne("bestOf", "Owner", "best");
    m->entity("SpecialItem", "Item").attribute("extra", T::Integer);
    m->entity("Tag").attribute("name", T::String).toMany("owners", "Owner", "tags");
    m->entity("Lock")
        .attribute("name", T::String, kit::AttributeOptions().setRequired())
        .toOne("owner", "Owner", "locks");
    m->finish();
    return m;
}

} // namespace

const kit::ManagedObjectModel &model()
{
    static const auto m = make(1);
    return *m;
}

const kit::ManagedObjectModel &otherVersion()
{
    static const auto m = make(2);
    return *m;
}

void openNewStore(kit::Ref<kit::ManagedObjectContext> &context, const QString &path)
{
    context = kit::make<kit::ManagedObjectContext>(model());
    kit::StoreError error;
    ASSERT_TRUE(context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
        << error.message.toStdString();
    context->undoManager()->setGroupsByEvent(false);
}

void save(kit::ManagedObjectContext &context)
{
    kit::StoreError error;
    ASSERT_TRUE(context.save(&error)) << error.message.toStdString();
}

} // namespace storetest
