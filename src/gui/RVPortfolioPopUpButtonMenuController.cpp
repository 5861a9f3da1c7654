/*
 * Turns a tree of portfolios and folders into one flat menu and hands it to the base controller.
 * The top level comes from a fetch or from the caller; addLevel then walks down through each
 * folder's "contents" and notes the depth of each row as its indentation level. Rows other than
 * folders carry their object as represented object, which is how the base class finds and reports
 * the selection. The menu is a snapshot, so it has to be built again to show a changed tree.
 */
#include "RVPortfolioPopUpButtonMenuController.h"

#include "MenuExtensions.h"

#include "foundation/RVLog.h"
#include "kit/Bundle.h"
#include "kit/ManagedObject.h"
#include "kit/SortDescriptor.h"
#include "model/ManagedObjectContextExtensions.h"

#include <QIcon>

namespace {

// An object of the class, or a managed object of the entity (or one of its sub-entities).
bool isKindOf(const kit::Object *object, const char *className, const char *entityName)
{
    if (!object)
        return false;
    // The class may not be registered under this name; the entity check below then decides alone.
    if (const kit::Class *cls = kit::Class::named(QString::fromLatin1(className));
        cls && object->objectClass().isSubclassOf(*cls))
        return true;
    const auto *managed = dynamic_cast<const kit::ManagedObject *>(object);
    // Climbs from the object's own entity to the root, so a sub-entity counts as its parent. An
    // object that is not managed skips the loop.
    for (const kit::EntityDescription *entity = managed ? managed->entity() : nullptr; entity;
         entity = entity->parent()) {
        if (entity->name() == QLatin1String(entityName))
            return true;
    }
    return false;
}

std::vector<kit::SortDescriptor> typeAndName()
{
    return {kit::SortDescriptor(QStringLiteral("type")), kit::SortDescriptor(QStringLiteral("name"))};
}

// A missing image gives an empty icon, and the item shows its title alone.
QIcon bundleImage(const QString &name)
{
    const QString path = kit::Bundle::main().pathForResource(name, QStringLiteral("png"));
    return path.isEmpty() ? QIcon() : QIcon(path);
}

kit::Array sortedByTypeAndName(const kit::Array &objects)
{
    return kit::SortDescriptor::sortedArray(objects, typeAndName());
}

} // namespace

KIT_CLASS(RVPortfolioPopUpButtonMenuController, RVPopUpButtonMenuController) { }

kit::Array RVPortfolioPopUpButtonMenuController::topLevelPortfolios(kit::ManagedObjectContext *context)
{
    if (!context)
        return {};
    RVError error;
    const auto found = fetchEntityWithName(context, QStringLiteral("AbstractPortfolio"),
                                           kit::Predicate::predicateWithFormat("parent == nil"), typeAndName(), &error);
    // A failed fetch is logged and looks to the caller like an empty tree, so buildMenu then
    // installs a menu without items.
    if (!found) {
        RVLog("The portfolios could not be fetched: %@", error.localizedDescription());
        return {};
    }
    kit::Array portfolios;
    portfolios.reserve(found->size());
    for (const kit::Ref<kit::ManagedObject> &object : *found)
        portfolios.emplace_back(kit::Ref<kit::Object>(object));
    return portfolios;
}

int RVPortfolioPopUpButtonMenuController::indentationLevel(const QAction *item)
{
    return menuItemIndentationLevel(item);
}

bool RVPortfolioPopUpButtonMenuController::isPortfolio(const kit::Object *object)
{
    return isKindOf(object, "RVPortfolio", "Portfolio");
}

bool RVPortfolioPopUpButtonMenuController::isPortfolioFolder(const kit::Object *object)
{
    return isKindOf(object, "RVPortfolioFolder", "PortfolioFolder");
}

// Called by selectItem before a choice is taken. A folder row has no represented object and fails
// the first test; an object that is no portfolio fails the second.
bool RVPortfolioPopUpButtonMenuController::validateMenuItem(const QAction *item) const
{
    const kit::Value represented = RVMenuItemRepresentedObject(item);
    return represented.isObject() && isPortfolio(represented.toObject());
}

void RVPortfolioPopUpButtonMenuController::buildMenu()
{
    buildMenuWithTopLevelPortfolios(topLevelPortfolios(context_.get()));
}

void RVPortfolioPopUpButtonMenuController::buildMenuWithTopLevelPortfolios(const kit::Array &portfolios)
{
    auto menu = std::make_unique<QMenu>(kit::localized("Portfolio"));
    // Sorted here too, since a caller may pass the top level in any order.
    addLevel(menu.get(), sortedByTypeAndName(portfolios), 0);
    indentMenuItems(menu.get());
    // Comes last because setMenu connects the items present at that moment and looks for the
    // selected value among them.
    setMenu(std::move(menu));
}

// Adds one row per object and, for a folder, calls itself on the same menu, so the contents land
// directly below the folder. Folder F holding P, next to portfolio Q, gives F at level 0, P at
// level 1 and Q at level 0, if F sorts before Q.
void RVPortfolioPopUpButtonMenuController::addLevel(QMenu *menu, const kit::Array &objects, int level)
{
    // Deeper than any real tree: a folder that contains itself stops here.
    constexpr int kMaximumDepth = 64;
    if (level > kMaximumDepth)
        return;
    for (const kit::Value &value : objects) {
        kit::Object *object = value.toObject();
        if (!object)
            continue;
        auto *item = kit::addMenuItemWithTitle(menu, object->valueForKey(u"name").toString());
        setMenuItemIndentationLevel(item, level);
        if (isPortfolioFolder(object)) {
            item->setIcon(bundleImage(QStringLiteral("folder_16")));
            item->setEnabled(false);
            const kit::Value children = object->valueForKey(u"contents");
            // Contents may be a set or an array; with any other value the folder stands with no
            // rows below it.
            kit::Array contents = children.isSet() ? children.toSet().values()
                : children.isArray()               ? children.toArray()
                                                   : kit::Array();
            addLevel(menu, sortedByTypeAndName(contents), level + 1);
        } else {
            item->setIcon(bundleImage(QStringLiteral("accounting_16")));
            RVSetMenuItemRepresentedObject(item, value);
            // An object that is neither folder nor portfolio is listed with its represented
            // object, but disabled.
            if (!isPortfolio(object))
                item->setEnabled(false);
        }
    }
}
