#include "RVSourceListItemsControllers.h"

#include "app/instruments/RVInstrumentsContentViewController.h"

#include "model/ManagedObjectContextExtensions.h"
#include "gui/RVContentViewController.h"
#include "foundation/RVAssert.h"
#include "foundation/RVLog.h"
#include "gui/RVViewControllerRegistry.h"
#include "model/RVWatchLists.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/EntityDescription.h"
#include "kit/ManagedObjectModel.h"
#include "kit/NotificationCenter.h"
#include "kit/SortDescriptor.h"
#include "kit/UserDefaults.h"

#include <QSet>
#include <QWidget>

namespace {

const QString kRememberViewSettings = QStringLiteral("RememberViewSettingsForEachSource");

QString portfoliosKey(const QString &frameName)
{
    return frameName + QStringLiteral(" PortfoliosConfigurations");
}

QString watchListsKey(const QString &frameName)
{
    return frameName + QStringLiteral(" WatchListsConfigurations");
}

// The configuration under the key of a dictionary, or none when absent or not a dictionary.
std::optional<kit::Dictionary> configurationIn(const kit::Dictionary &configurations, const QString &key)
{
    const kit::Value &value = configurations.value(kit::Value(key));
    if (value.isDictionary())
        return value.toDictionary();
    return std::nullopt;
}

// The top-level objects of the entity (no value under the parent key), sorted by type then name.
RVSourceListItemList topLevelItems(kit::ManagedObjectContext *context, const QString &entity, const char16_t *parentKey,
                                   bool typeAscending)
{
    RVSourceListItemList items;
    if (!context)
        return items;
    auto objects = fetchEntityWithName(context, entity, kit::Predicate(), nullptr);
    if (!objects)
        return items;
    kit::Array top;
    for (const auto &object : *objects)
        if (!RVSourceListObjectIsGone(object) && !object->object(parentKey))
            top.push_back(kit::Value(kit::Ref<kit::Object>(object.get())));
    kit::SortDescriptor::sortArray(top, {kit::SortDescriptor(QStringLiteral("type"), typeAscending),
                                         kit::SortDescriptor(QStringLiteral("name"), true)});
    for (const kit::Value &value : top)
        if (auto item = RVSourceListItemForObject(value.toObject<kit::ManagedObject>()))
            items.push_back(item);
    return items;
}

// The URI strings of every live object of the entity.
QSet<QString> liveURIs(kit::ManagedObjectContext *context, const QString &entity)
{
    QSet<QString> uris;
    if (!context)
        return uris;
    if (auto objects = fetchEntityWithName(context, entity, kit::Predicate(), nullptr))
        for (const auto &object : *objects)
            if (!RVSourceListObjectIsGone(object))
                uris.insert(object->uriRepresentation());
    return uris;
}

// Loads a section's dictionary: the stored one, keeping only entries whose value is a dictionary.
kit::Dictionary loadConfigurations(const QString &key)
{
    kit::Dictionary loaded;
    const kit::Value stored = kit::UserDefaults::standard().objectForKey(key);
    if (!stored.isDictionary()) {
        if (!stored.isNull())
            RVLog("The view configurations under \"%@\" are no dictionary; they are ignored.", key);
        return loaded;
    }
    for (const auto &[uri, configuration] : stored.toDictionary())
        if (uri.isString() && configuration.isDictionary())
            loaded.insert(uri, configuration);
    return loaded;
}

void storeWithoutDeleted(const kit::Dictionary &configurations, const QSet<QString> &live, const QString &key)
{
    kit::Dictionary kept;
    for (const auto &[uri, configuration] : configurations)
        if (live.contains(uri.toString()))
            kept.insert(uri, configuration);
    kit::UserDefaults::standard().setObjectForKey(kit::Value(kept), key);
}

} // namespace

KIT_CLASS(RVSourceListItemsController, kit::Object) {}

std::optional<kit::Dictionary> RVSourceListItemsController::storedDictionary(const QString &key)
{
    const kit::Value stored = kit::UserDefaults::standard().objectForKey(key);
    if (stored.isDictionary())
        return stored.toDictionary();
    if (!stored.isNull())
        RVLog("The view configuration under \"%@\" is no dictionary; it is ignored.", key);
    return std::nullopt;
}

// ---- LIBRARY ----

KIT_CLASS(RVLibraryItemsController, RVSourceListItemsController) {}

const std::vector<RVLibraryItemsController::Kind> &RVLibraryItemsController::kinds()
{
    static const std::vector<Kind> kinds = {
        {"displayStocks", "stocks", "Stocks", "company_16", {"Stock"}},
        {"displayMutualFunds", "funds", "Mutual Funds", "niche_16", {"MutualFund"}},
        {"displayETFs", "etfs", "ETFs", "companies_16", {"ETF"}},
        {"displayBonds", "bonds", "Bonds", "bond_16", {"Bond"}},
        {"displayIndices", "indicies", "Indices", "line_chart_16", {"Index"}},
        {"displayGeneric", "generic", "Miscellaneous", "market_16", {"Generic", "Option"}},
    };
    return kinds;
}

RVLibraryItemsController::RVLibraryItemsController(kit::ManagedObjectContext *context,
                                                   RVInstrumentsContentViewController *contentViewController)
    : x_context(context), x_contentViewController(contentViewController)
{
    x_rootSourceListItem = kit::make<RVSourceListItem>(kit::localized("LIBRARY"), QStringLiteral("library"), QString(),
                                                       RVSourceListItemList());
    for (std::size_t i = 0; i < kinds().size(); ++i)
        x_arrayControllers.push_back(kit::make<kit::ArrayController>());
    refreshContents();
    updateLibraryItems();
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    for (const Kind &kind : kinds())
        x_defaultsObservations.push_back(
            defaults.observe(QString::fromLatin1(kind.defaultKey), kit::ObservingNew, this, [this](const kit::Change &) {
                updateLibraryItems();
                childrenDidChange();
            }));
    kit::NotificationCenter::defaultCenter().addObserver(this, kit::ManagedObjectContext::objectsDidChangeNotification,
                                                         context, [this](const kit::Notification &) { refreshContents(); });
}

RVLibraryItemsController::~RVLibraryItemsController()
{
    kit::NotificationCenter::defaultCenter().removeObserver(this);
}

void RVLibraryItemsController::refreshContents()
{
    auto context = x_context.lock();
    if (!context)
        return;
    for (std::size_t i = 0; i < kinds().size(); ++i) {
        kit::Array instruments;
        for (const char *entity : kinds()[i].entities)
            if (context->model().entityNamed(QString::fromLatin1(entity)))
                if (auto objects = fetchEntityWithName(context.get(), QString::fromLatin1(entity), kit::Predicate(), nullptr))
                    for (const auto &object : *objects)
                        if (!RVSourceListObjectIsGone(object))
                            instruments.push_back(kit::Value(kit::Ref<kit::Object>(object.get())));
        if (!(instruments == x_arrayControllers[i]->content()))
            x_arrayControllers[i]->setContent(instruments);
    }
}

void RVLibraryItemsController::updateLibraryItems()
{
    const kit::UserDefaults &defaults = kit::UserDefaults::standard();
    x_kindItems.clear();
    for (std::size_t i = 0; i < kinds().size(); ++i) {
        const Kind &kind = kinds()[i];
        const QString key = QString::fromLatin1(kind.defaultKey);
        // A kind is shown while its default is on (and when nothing says otherwise).
        if (!defaults.objectForKey(key).isNull() && !defaults.boolForKey(key))
            continue;
        x_kindItems.push_back(kit::make<RVLibrarySourceListItem>(QString::fromLatin1(kind.identifier),
                                                                 kit::localized(kind.label),
                                                                 QString::fromLatin1(kind.image),
                                                                 x_arrayControllers[i].get()));
    }
    x_rootSourceListItem->setChildren(x_kindItems);
}

bool RVLibraryItemsController::servesItem(const RVSourceListItemProtocol *item) const
{
    return dynamic_cast<const RVLibrarySourceListItem *>(item) != nullptr;
}

RVSourceListItemProtocol *RVLibraryItemsController::rootSourceListItem()
{
    return x_rootSourceListItem.get();
}

void RVLibraryItemsController::saveConfigurationForSourceListItem(RVSourceListItemProtocol *item,
                                                                  const QString &frameName)
{
    if (!item || !x_contentViewController)
        return;
    kit::UserDefaults::standard().setObjectForKey(kit::Value(x_contentViewController->configuration()),
                                                  frameName + item->identifier() + QStringLiteral("ViewConfiguration"));
}

RVContentViewController *RVLibraryItemsController::contentViewControllerForSourceListItem(RVSourceListItemProtocol *item,
                                                                                          const QString &frameName)
{
    KIT_ASSERT_MAIN_THREAD();
    auto *kind = dynamic_cast<RVLibrarySourceListItem *>(item);
    RV_ASSERT(kind != nullptr);
    if (!kind)
        return nullptr;
    RVInstrumentsContentViewController *view = x_contentViewController.get();
    view->setInstrumentArrayController(nullptr);
    view->setConfiguration(storedDictionary(frameName + kind->identifier() + QStringLiteral("ViewConfiguration")));
    view->setInstrumentArrayController(kind->instrumentArrayController());
    view->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(kind)));
    view->setActive(true);
    return view;
}

void RVLibraryItemsController::deactivateViewController(RVContentViewController *controller)
{
    if (controller)
        controller->setActive(false);
}

RVInstrumentsContentViewController *RVLibraryItemsController::instrumentListContentViewController() const
{
    return x_contentViewController.get();
}

void RVLibraryItemsController::selectInstruments(const std::vector<kit::Ref<kit::ManagedObject>> &instruments)
{
    if (x_contentViewController)
        x_contentViewController->setSelectedInstruments(instruments);
}

RVLibrarySourceListItem *RVLibraryItemsController::sourceListItemForInstrument(const kit::ManagedObject *instrument) const
{
    if (!instrument)
        return nullptr;
    const kit::Value wanted(kit::Ref<kit::Object>(const_cast<kit::ManagedObject *>(instrument)));
    for (const auto &item : x_kindItems) {
        auto *kind = static_cast<RVLibrarySourceListItem *>(item.get());
        for (const kit::Value &value : kind->instrumentArrayController()->arrangedObjects())
            if (value == wanted)
                return kind;
    }
    return nullptr;
}

kit::ArrayController *RVLibraryItemsController::arrayControllerForKind(const QString &identifier) const
{
    for (std::size_t i = 0; i < kinds().size(); ++i)
        if (identifier == QLatin1String(kinds()[i].identifier))
            return x_arrayControllers[i].get();
    return nullptr;
}

// ---- PORTFOLIOS ----

KIT_CLASS(RVPortfolioItemsController, RVSourceListItemsController) {}

RVPortfolioItemsController::RVPortfolioItemsController(kit::ManagedObjectContext *context) : x_context(context)
{
    kit::UserDefaults::standard().registerDefaults(kit::Dictionary{{kRememberViewSettings, kit::Value(true)}});
    kit::Ref<RVViewController> made = RVViewControllerRegistry::make(QStringLiteral("RVPortfolioContentViewController"));
    x_contentViewController = kit::Ref<RVContentViewController>(dynamic_cast<RVContentViewController *>(made.get()));
    if (!x_contentViewController) {
        RVLog("No portfolio content view is registered; an empty view stands in.");
        x_contentViewController = kit::make<RVContentViewController>(nullptr);
        x_contentViewController->setView(new QWidget);
    }
    x_rootSourceListItem = kit::make<RVPortfoliosHeaderItem>(context);
    kit::WeakRef<kit::ManagedObjectContext> weak(context);
    x_rootSourceListItem->setChildrenProvider([weak] {
        auto context = weak.lock();
        return topLevelItems(context.get(), QStringLiteral("AbstractPortfolio"), u"parent", true);
    });
}

RVPortfolioItemsController::~RVPortfolioItemsController() = default;

bool RVPortfolioItemsController::servesItem(const RVSourceListItemProtocol *item) const
{
    return dynamic_cast<const RVPortfolioSourceListItem *>(item) != nullptr;
}

const kit::Dictionary &RVPortfolioItemsController::configurations(const QString &frameName)
{
    if (!x_configurationsByPortfolioURIString)
        x_configurationsByPortfolioURIString = loadConfigurations(portfoliosKey(frameName));
    return *x_configurationsByPortfolioURIString;
}

void RVPortfolioItemsController::saveConfigurationForSourceListItem(RVSourceListItemProtocol *item,
                                                                    const QString &frameName)
{
    // An item deleted since it was shown has no identifier left: nothing to keep.
    if (!item || item->identifier().isEmpty())
        return;
    configurations(frameName);
    x_configurationsByPortfolioURIString->insert(kit::Value(item->identifier()),
                                                 kit::Value(x_contentViewController->configuration()));
}

void RVPortfolioItemsController::saveConfigurationsWithFrameName(const QString &frameName)
{
    if (!x_configurationsByPortfolioURIString)
        return;
    auto context = x_context.lock();
    storeWithoutDeleted(*x_configurationsByPortfolioURIString, liveURIs(context.get(), QStringLiteral("AbstractPortfolio")),
                        portfoliosKey(frameName));
}

RVContentViewController *RVPortfolioItemsController::contentViewControllerForSourceListItem(RVSourceListItemProtocol *item,
                                                                                            const QString &frameName)
{
    KIT_ASSERT_MAIN_THREAD();
    const kit::Dictionary &stored = configurations(frameName);
    auto *portfolioItem = dynamic_cast<RVPortfolioSourceListItem *>(item);
    RV_ASSERT(portfolioItem != nullptr);
    if (!portfolioItem)
        return nullptr;
    RVContentViewController *view = x_contentViewController.get();
    x_lastShown = kit::WeakRef<kit::ManagedObject>(portfolioItem->managedObject());
    view->setRepresentedObject(portfolioItem->representedObject());
    if (kit::UserDefaults::standard().boolForKey(kRememberViewSettings))
        view->setConfiguration(configurationIn(stored, item->identifier()));
    else
        view->setConfiguration(view->configuration());
    view->setActive(true);
    return view;
}

void RVPortfolioItemsController::deactivateViewController(RVContentViewController *controller)
{
    if (!controller)
        return;
    controller->setRepresentedObject(kit::Value());
    controller->setActive(false);
}

kit::ManagedObject *RVPortfolioItemsController::selectedPortfolio() const
{
    if (auto *shown = x_contentViewController->representedObject().toObject<kit::ManagedObject>())
        if (!RVSourceListObjectIsGone(shown))
            return shown;
    auto last = x_lastShown.lock();
    return last && !RVSourceListObjectIsGone(last) ? last.get() : nullptr;
}

// ---- WATCHLISTS ----

KIT_CLASS(RVWatchListItemsController, RVSourceListItemsController) {}

RVWatchListItemsController::RVWatchListItemsController(kit::ManagedObjectContext *context,
                                                       RVInstrumentsContentViewController *contentViewController)
    : x_context(context), x_contentViewController(contentViewController)
{
    x_instrumentsArrayController = kit::make<kit::ArrayController>();
    x_rootSourceListItem = kit::make<RVWatchListsHeaderItem>(context);
    // The shown list follows the database (observed from the start, so that whoever reads the
    // list after a change sees it changed).
    kit::NotificationCenter::defaultCenter().addObserver(this, kit::ManagedObjectContext::objectsDidChangeNotification,
                                                         context, [this](const kit::Notification &) {
                                                             if (x_observing)
                                                                 refreshInstruments();
                                                         });
    kit::WeakRef<kit::ManagedObjectContext> weak(context);
    x_rootSourceListItem->setChildrenProvider([weak] {
        auto context = weak.lock();
        return topLevelItems(context.get(), QStringLiteral("WatchListOrFolder"), u"folder", false);
    });
}

RVWatchListItemsController::~RVWatchListItemsController()
{
    kit::NotificationCenter::defaultCenter().removeObserver(this);
}

bool RVWatchListItemsController::servesItem(const RVSourceListItemProtocol *item) const
{
    return dynamic_cast<const RVWatchListSourceListItem *>(item) != nullptr;
}

const kit::Dictionary &RVWatchListItemsController::configurations(const QString &frameName)
{
    if (!x_configurationsByWatchListID)
        x_configurationsByWatchListID = loadConfigurations(watchListsKey(frameName));
    return *x_configurationsByWatchListID;
}

void RVWatchListItemsController::saveConfigurationForSourceListItem(RVSourceListItemProtocol *item,
                                                                    const QString &frameName)
{
    // An item deleted since it was shown has no identifier left: nothing to keep.
    if (!item || item->identifier().isEmpty())
        return;
    configurations(frameName);
    x_configurationsByWatchListID->insert(kit::Value(item->identifier()),
                                          kit::Value(x_contentViewController->configuration()));
}

void RVWatchListItemsController::saveConfigurationsWithFrameName(const QString &frameName)
{
    if (!x_configurationsByWatchListID)
        return;
    auto context = x_context.lock();
    storeWithoutDeleted(*x_configurationsByWatchListID, liveURIs(context.get(), QStringLiteral("WatchListOrFolder")),
                        watchListsKey(frameName));
}

void RVWatchListItemsController::refreshInstruments()
{
    auto list = x_watchList.lock();
    kit::Array instruments;
    if (auto *watchList = dynamic_cast<RVAbstractWatchList *>(list.get()); watchList && !RVSourceListObjectIsGone(watchList))
        for (const kit::Value &instrument : watchList->instruments())
            instruments.push_back(instrument);
    if (!(instruments == x_instrumentsArrayController->content()))
        x_instrumentsArrayController->setContent(instruments);
}

RVContentViewController *RVWatchListItemsController::contentViewControllerForSourceListItem(RVSourceListItemProtocol *item,
                                                                                            const QString &frameName)
{
    KIT_ASSERT_MAIN_THREAD();
    const kit::Dictionary &stored = configurations(frameName);
    auto *listItem = dynamic_cast<RVWatchListSourceListItem *>(item);
    RV_ASSERT(listItem != nullptr);
    if (!listItem)
        return nullptr;
    x_watchList = kit::WeakRef<kit::ManagedObject>(listItem->managedObject());
    RVInstrumentsContentViewController *view = x_contentViewController.get();
    view->setInstrumentArrayController(nullptr);
    view->setConfiguration(configurationIn(stored, item->identifier()));
    x_observing = true;
    refreshInstruments();
    view->setInstrumentArrayController(x_instrumentsArrayController.get());
    view->setRepresentedObject(listItem->representedObject());
    view->setActive(true);
    return view;
}

void RVWatchListItemsController::deactivateViewController(RVContentViewController *controller)
{
    x_observing = false;
    x_watchList = {};
    if (controller)
        controller->setActive(false);
}
