#include "RVPortfolioPopUpButtonMenuController.h"

#include "kit/Bundle.h"
#include "kit/SortDescriptor.h"

#include <QCoreApplication>
#include <QIcon>

namespace {

RVPortfolioPopUpButtonMenuController::TopLevelFetch &topLevelFetch()
{
    static RVPortfolioPopUpButtonMenuController::TopLevelFetch fetch;
    return fetch;
}

constexpr const char *kIndentationProperty = "rvIndentationLevel";

bool isKindOf(const kit::Object *object, const char *className)
{
    if (!object)
        return false;
    const kit::Class *cls = kit::Class::named(QString::fromLatin1(className));
    return cls && object->objectClass().isSubclassOf(*cls);
}

QIcon bundleImage(const QString &name)
{
    const QString path = kit::Bundle::main().pathForResource(name, QStringLiteral("png"));
    return path.isEmpty() ? QIcon() : QIcon(path);
}

kit::Array sortedByTypeAndName(const kit::Array &objects)
{
    return kit::SortDescriptor::sortedArray(objects, {kit::SortDescriptor(QStringLiteral("type")),
                                                      kit::SortDescriptor(QStringLiteral("name"))});
}

} // namespace

KIT_CLASS(RVPortfolioPopUpButtonMenuController, RVPopUpButtonMenuController) {}

void RVPortfolioPopUpButtonMenuController::setTopLevelPortfolioFetch(TopLevelFetch fetch)
{
    topLevelFetch() = std::move(fetch);
}

int RVPortfolioPopUpButtonMenuController::indentationLevel(const QAction *item)
{
    return item ? item->property(kIndentationProperty).toInt() : 0;
}

bool RVPortfolioPopUpButtonMenuController::isPortfolio(const kit::Object *object)
{
    return isKindOf(object, "RVPortfolio");
}

bool RVPortfolioPopUpButtonMenuController::isPortfolioFolder(const kit::Object *object)
{
    return isKindOf(object, "RVPortfolioFolder");
}

bool RVPortfolioPopUpButtonMenuController::validateMenuItem(const QAction *item) const
{
    const kit::Value represented = RVMenuItemRepresentedObject(item);
    return represented.isObject() && isPortfolio(represented.toObject());
}

void RVPortfolioPopUpButtonMenuController::buildMenu()
{
    const kit::Array top = context_ && topLevelFetch() ? topLevelFetch()(context_.get()) : kit::Array();
    buildMenuWithTopLevelPortfolios(top);
}

void RVPortfolioPopUpButtonMenuController::buildMenuWithTopLevelPortfolios(const kit::Array &portfolios)
{
    auto menu = std::make_unique<QMenu>(QCoreApplication::translate("RVPortfolioPopUpButtonMenuController", "Portfolio"));
    addLevel(menu.get(), sortedByTypeAndName(portfolios), 0);
    setMenu(std::move(menu));
}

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
        auto *item = menu->addAction(object->valueForKey(u"name").toString());
        item->setProperty(kIndentationProperty, level);
        if (isPortfolioFolder(object)) {
            item->setIcon(bundleImage(QStringLiteral("folder_16")));
            item->setEnabled(false);
            const kit::Value children = object->valueForKey(u"children");
            kit::Array contents = children.isSet() ? children.toSet().values() : children.isArray() ? children.toArray() : kit::Array();
            addLevel(menu, sortedByTypeAndName(contents), level + 1);
        } else {
            item->setIcon(bundleImage(QStringLiteral("accounting_16")));
            RVSetMenuItemRepresentedObject(item, value);
            if (!isPortfolio(object))
                item->setEnabled(false);
        }
    }
}
