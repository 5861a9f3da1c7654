/*
 * Feeds three sections of the source list, the library kinds, the portfolios and the watch lists,
 * and supplies the content view for a chosen row. Showing a row applies its stored view
 * configuration, hands the reused view its data and activates it. Library configurations go to the
 * user defaults at once; those of portfolios and watch lists gather in a dictionary that is loaded
 * on first use and written by saveConfigurationsWithFrameName. Saving reads whatever configuration
 * the view holds at that moment, so a row must be saved before the view is given to another one.
 * Context change notifications keep the instrument arrays current.
 */
#include "RVSourceListItemsControllers.h"

#include "app/instruments/RVInstrumentsContentViewController.h"

#include "model/ManagedObjectContextExtensions.h"
#include "gui/RVContentViewController.h"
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

// Consulted for portfolios alone; library kinds and watch lists apply their stored configuration
// whatever this says.
const QString kRememberViewSettings = QStringLiteral("RememberViewSettingsForEachSource");

// One defaults entry holds the whole section: frame name "Main" gives "Main
// PortfoliosConfigurations", a dictionary from URI string to configuration.
QString portfoliosKey(const QString &frameName) { return frameName + QStringLiteral(" PortfoliosConfigurations"); }

QString watchListsKey(const QString &frameName) { return frameName + QStringLiteral(" WatchListsConfigurations"); }

// The configuration under the key of a dictionary, or none when absent or not a dictionary.
std::optional<kit::Dictionary> configurationIn(const kit::Dictionary &configurations, const QString &key)
{
    // An absent key and a value of another type both end as nullopt, so callers can pass the
    // result straight to setConfiguration.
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
    // The fetch has no predicate: nested objects come back too and are left out by the parent test
    // below.
    auto objects = fetchEntityWithName(context, entity, kit::Predicate(), nullptr);
    if (!objects)
        return items;
    kit::Array top;
    for (const auto &object : *objects)
        if (!RVSourceListObjectIsGone(object) && !object->object(parentKey))
            top.push_back(kit::Value(kit::Ref<kit::Object>(object.get())));
    // Type decides first and name breaks ties. Portfolios pass true and watch lists false for the
    // type order, while names ascend in both sections.
    kit::SortDescriptor::sortArray(top,
                                   {kit::SortDescriptor(QStringLiteral("type"), typeAscending),
                                    kit::SortDescriptor(QStringLiteral("name"), true)});
    // Objects that RVSourceListItemForObject does not know give null and are skipped. The items
    // are new on each call, so rows have to be matched by identifier or model object, not by item
    // pointer.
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
    // Nested objects count as live too, so the configuration of a portfolio inside a folder
    // survives the pruning in storeWithoutDeleted.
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
        // Null just means that nothing was stored yet, which is normal on a first run and not
        // worth a log line.
        if (!stored.isNull())
            RVLog("The view configurations under \"%@\" are no dictionary; they are ignored.", key);
        return loaded;
    }
    // Checking here lets later code treat the keys as strings; a damaged entry is dropped without
    // losing its neighbours.
    for (const auto &[uri, configuration] : stored.toDictionary())
        if (uri.isString() && configuration.isDictionary())
            loaded.insert(uri, configuration);
    return loaded;
}

// Drops the entries whose object no longer exists, so the stored dictionary does not grow with
// deleted objects. With entries A, B and C and only A and C live, A and C are written; the
// caller's own dictionary still holds all three.
void storeWithoutDeleted(const kit::Dictionary &configurations, const QSet<QString> &live, const QString &key)
{
    kit::Dictionary kept;
    for (const auto &[uri, configuration] : configurations)
        if (live.contains(uri.toString()))
            kept.insert(uri, configuration);
    kit::UserDefaults::standard().setObjectForKey(kit::Value(kept), key);
}

} // namespace

KIT_CLASS(RVSourceListItemsController, kit::Object) { }

// Looks up a configuration that has a defaults key to itself, as the library kinds have. Nothing
// stored and a value of the wrong type both return nullopt, but only the latter is logged.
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

KIT_CLASS(RVLibraryItemsController, RVSourceListItemsController) { }

// The position in this table is also the index into arrayControllers_, and the table order is the
// order of the rows. The identifiers become part of the defaults keys for view configurations, so
// changing one, even the spelling "indicies", would cut a kind off from what was stored for it.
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
    : context_(context), contentViewController_(contentViewController)
{
    // The empty list, as opposed to none, marks the section as expandable; the empty image makes
    // it a group row.
    rootSourceListItem_ = kit::make<RVSourceListItem>(kit::localized("LIBRARY"), QStringLiteral("library"), QString(),
                                                      RVSourceListItemList());
    // The array controllers are made once and outlive the row items, which updateLibraryItems
    // replaces. They must exist before the two calls below, which index them by kind.
    for (std::size_t i = 0; i < kinds().size(); ++i)
        arrayControllers_.push_back(kit::make<kit::ArrayController>());
    refreshContents();
    updateLibraryItems();
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // Switching a kind on or off takes effect at once. The new rows are in place before
    // childrenDidChange runs, so anyone who then reads the children sees the current list.
    for (const Kind &kind : kinds())
        defaultsObservations_.push_back(defaults.observe(QString::fromLatin1(kind.defaultKey), kit::ObservingNew, this,
                                                         [this](const kit::Change &) {
                                                             updateLibraryItems();
                                                             childrenDidChange();
                                                         }));
    kit::NotificationCenter::defaultCenter().addObserver(this, kit::ManagedObjectContext::objectsDidChangeNotification,
                                                         context,
                                                         [this](const kit::Notification &) { refreshContents(); });
}

// The notification block captures this, so the registration must not outlive the controller.
RVLibraryItemsController::~RVLibraryItemsController() { kit::NotificationCenter::defaultCenter().removeObserver(this); }

void RVLibraryItemsController::refreshContents()
{
    // Once the context is gone the arrays keep the content they had.
    auto context = context_.lock();
    if (!context)
        return;
    for (std::size_t i = 0; i < kinds().size(); ++i) {
        kit::Array instruments;
        // A kind may gather several entities: "generic" lists the Generic objects first and the
        // Option objects after them. An entity the model does not define is passed over instead of
        // being fetched.
        for (const char *entity : kinds()[i].entities)
            if (context->model().entityNamed(QString::fromLatin1(entity)))
                if (auto objects =
                        fetchEntityWithName(context.get(), QString::fromLatin1(entity), kit::Predicate(), nullptr))
                    for (const auto &object : *objects)
                        if (!RVSourceListObjectIsGone(object))
                            instruments.push_back(kit::Value(kit::Ref<kit::Object>(object.get())));
        // This runs on each change notification of the context, including changes that touch no
        // instrument. Comparing first avoids resetting an array, and whatever is bound to it, when
        // its members are the same.
        if (!(instruments == arrayControllers_[i]->content()))
            arrayControllers_[i]->setContent(instruments);
    }
}

void RVLibraryItemsController::updateLibraryItems()
{
    const kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // Builds new row items each time and keeps nothing from the old ones but the array
    // controllers. With displayBonds set to false and the other five defaults unset, five rows
    // result, in table order.
    kindItems_.clear();
    for (std::size_t i = 0; i < kinds().size(); ++i) {
        const Kind &kind = kinds()[i];
        const QString key = QString::fromLatin1(kind.defaultKey);
        // A kind is shown while its default is on (and when nothing says otherwise).
        if (!defaults.objectForKey(key).isNull() && !defaults.boolForKey(key))
            continue;
        kindItems_.push_back(
            kit::make<RVLibrarySourceListItem>(QString::fromLatin1(kind.identifier), kit::localized(kind.label),
                                               QString::fromLatin1(kind.image), arrayControllers_[i].get()));
    }
    // The root gets its own copy of the list; kindItems_ stays behind for
    // sourceListItemForInstrument.
    rootSourceListItem_->setChildren(kindItems_);
}

bool RVLibraryItemsController::servesItem(const RVSourceListItemProtocol *item) const
{
    return dynamic_cast<const RVLibrarySourceListItem *>(item) != nullptr;
}

RVSourceListItemProtocol *RVLibraryItemsController::rootSourceListItem() { return rootSourceListItem_.get(); }

void RVLibraryItemsController::saveConfigurationForSourceListItem(RVSourceListItemProtocol *item,
                                                                  const QString &frameName)
{
    if (!item || !contentViewController_)
        return;
    // Written straight to the defaults under a key per frame and kind, joined without separators:
    // "Main" and "stocks" give "MainstocksViewConfiguration".
    // contentViewControllerForSourceListItem must build the identical key.
    kit::UserDefaults::standard().setObjectForKey(kit::Value(contentViewController_->configuration()),
                                                  frameName + item->identifier() + QStringLiteral("ViewConfiguration"));
}

RVContentViewController *RVLibraryItemsController::contentViewControllerForSourceListItem(
    RVSourceListItemProtocol *item, const QString &frameName)
{
    KIT_ASSERT_MAIN_THREAD();
    auto *kind = dynamic_cast<RVLibrarySourceListItem *>(item);
    // Callers should ask servesItem first. The separate null test returns null for a foreign item
    // if execution continues past the assertion.
    KIT_ASSERT(kind != nullptr);
    if (!kind)
        return nullptr;
    RVInstrumentsContentViewController *view = contentViewController_.get();
    // The view may still hold the array of the row shown before. Detaching it first keeps the new
    // configuration from being applied to those instruments; the new array follows once the
    // configuration is set.
    view->setInstrumentArrayController(nullptr);
    view->setConfiguration(storedDictionary(frameName + kind->identifier() + QStringLiteral("ViewConfiguration")));
    view->setInstrumentArrayController(kind->instrumentArrayController());
    view->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(kind)));
    view->setActive(true);
    return view;
}

void RVLibraryItemsController::deactivateViewController(RVContentViewController *controller)
{
    // Only the active state changes; the array and the represented object stay in the view until
    // another row is shown.
    if (controller)
        controller->setActive(false);
}

RVInstrumentsContentViewController *RVLibraryItemsController::instrumentListContentViewController() const
{
    return contentViewController_.get();
}

void RVLibraryItemsController::selectInstruments(const std::vector<kit::Ref<kit::ManagedObject>> &instruments)
{
    if (contentViewController_)
        contentViewController_->setSelectedInstruments(instruments);
}

RVLibrarySourceListItem *RVLibraryItemsController::sourceListItemForInstrument(
    const kit::ManagedObject *instrument) const
{
    // Searches only the kinds now shown, in row order, and returns the first match. An instrument
    // whose kind is switched off gives null, as does a null instrument.
    if (!instrument)
        return nullptr;
    // The cast away from const serves only to wrap the pointer in a Value for comparison; the
    // instrument is not modified.
    const kit::Value wanted(kit::Ref<kit::Object>(const_cast<kit::ManagedObject *>(instrument)));
    for (const auto &item : kindItems_) {
        // A static cast is enough because updateLibraryItems puts nothing but
        // RVLibrarySourceListItem objects into kindItems_.
        auto *kind = static_cast<RVLibrarySourceListItem *>(item.get());
        for (const kit::Value &value : kind->instrumentArrayController()->arrangedObjects())
            if (value == wanted)
                return kind;
    }
    return nullptr;
}

kit::ArrayController *RVLibraryItemsController::arrayControllerForKind(const QString &identifier) const
{
    // Goes through the table and not the rows, so a kind that is switched off still yields its
    // array controller. An unknown identifier gives null.
    for (std::size_t i = 0; i < kinds().size(); ++i)
        if (identifier == QLatin1String(kinds()[i].identifier))
            return arrayControllers_[i].get();
    return nullptr;
}

// ---- PORTFOLIOS ----

KIT_CLASS(RVPortfolioItemsController, RVSourceListItemsController) { }

RVPortfolioItemsController::RVPortfolioItemsController(kit::ManagedObjectContext *context) : context_(context)
{
    // A registered default applies only while no value has been set, so a user's choice to switch
    // it off is kept.
    kit::UserDefaults::standard().registerDefaults(kit::Dictionary{{kRememberViewSettings, kit::Value(true)}});
    // The view is made by its registered name, so this code needs no header of the concrete class.
    kit::Ref<RVViewController> made =
        RVViewControllerRegistry::make(QStringLiteral("RVPortfolioContentViewController"));
    contentViewController_ = kit::Ref<RVContentViewController>(dynamic_cast<RVContentViewController *>(made.get()));
    if (!contentViewController_) {
        RVLog("No portfolio content view is registered; an empty view stands in.");
        contentViewController_ = kit::make<RVContentViewController>(nullptr);
        contentViewController_->setView(new QWidget);
    }
    rootSourceListItem_ = kit::make<RVPortfoliosHeaderItem>(context);
    // The provider lives in the root item and may be called late. A weak reference keeps it from
    // holding the context alive; after the context is gone, topLevelItems gets null and returns an
    // empty list.
    kit::WeakRef<kit::ManagedObjectContext> weak(context);
    rootSourceListItem_->setChildrenProvider([weak] {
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
    // Loaded once and then kept in memory. The frame name matters only on the first call; later
    // calls return the same dictionary whatever name they pass.
    if (!configurationsByPortfolioURIString_)
        configurationsByPortfolioURIString_ = loadConfigurations(portfoliosKey(frameName));
    return *configurationsByPortfolioURIString_;
}

void RVPortfolioItemsController::saveConfigurationForSourceListItem(RVSourceListItemProtocol *item,
                                                                    const QString &frameName)
{
    // An item deleted since it was shown has no identifier left: nothing to keep.
    if (!item || item->identifier().isEmpty())
        return;
    // Called for its loading, not its result: the optional must be filled before the insert
    // dereferences it. The change stays in memory until saveConfigurationsWithFrameName.
    configurations(frameName);
    configurationsByPortfolioURIString_->insert(kit::Value(item->identifier()),
                                                kit::Value(contentViewController_->configuration()));
}

void RVPortfolioItemsController::saveConfigurationsWithFrameName(const QString &frameName)
{
    // If the dictionary was never loaded, no configuration was read or changed, and the stored one
    // is left as it is.
    if (!configurationsByPortfolioURIString_)
        return;
    auto context = context_.lock();
    storeWithoutDeleted(*configurationsByPortfolioURIString_,
                        liveURIs(context.get(), QStringLiteral("AbstractPortfolio")), portfoliosKey(frameName));
}

RVContentViewController *RVPortfolioItemsController::contentViewControllerForSourceListItem(
    RVSourceListItemProtocol *item, const QString &frameName)
{
    KIT_ASSERT_MAIN_THREAD();
    const kit::Dictionary &stored = configurations(frameName);
    auto *portfolioItem = dynamic_cast<RVPortfolioSourceListItem *>(item);
    KIT_ASSERT(portfolioItem != nullptr);
    if (!portfolioItem)
        return nullptr;
    RVContentViewController *view = contentViewController_.get();
    // Remembered separately because deactivateViewController clears the view's represented object,
    // while selectedPortfolio still has to answer afterwards.
    lastShown_ = kit::WeakRef<kit::ManagedObject>(portfolioItem->managedObject());
    view->setRepresentedObject(portfolioItem->representedObject());
    // With remembering on, the portfolio gets its own stored configuration, or none if it has no
    // entry. With it off, the view is given its present configuration again, so the same settings
    // carry over from one portfolio to the next.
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
    // Releases the view from the portfolio, which the library and watch-list versions do not do. A
    // later selectedPortfolio falls back on lastShown_.
    controller->setRepresentedObject(kit::Value());
    controller->setActive(false);
}

kit::ManagedObject *RVPortfolioItemsController::selectedPortfolio() const
{
    // The portfolio in the view comes first, then the one shown last. Either is passed over once
    // deleted, so the result may be null; the caller does not own it.
    if (auto *shown = contentViewController_->representedObject().toObject<kit::ManagedObject>())
        if (!RVSourceListObjectIsGone(shown))
            return shown;
    auto last = lastShown_.lock();
    return last && !RVSourceListObjectIsGone(last) ? last.get() : nullptr;
}

// ---- WATCHLISTS ----

KIT_CLASS(RVWatchListItemsController, RVSourceListItemsController) { }

RVWatchListItemsController::RVWatchListItemsController(kit::ManagedObjectContext *context,
                                                       RVInstrumentsContentViewController *contentViewController)
    : context_(context), contentViewController_(contentViewController)
{
    // A single array serves whichever watch list is shown; refreshInstruments swaps its content.
    instrumentsArrayController_ = kit::make<kit::ArrayController>();
    rootSourceListItem_ = kit::make<RVWatchListsHeaderItem>(context);
    // The shown list follows the database (observed from the start, so that whoever reads the
    // list after a change sees it changed).
    kit::NotificationCenter::defaultCenter().addObserver(this, kit::ManagedObjectContext::objectsDidChangeNotification,
                                                         context, [this](const kit::Notification &) {
                                                             // Without a shown list there is nothing to follow.
                                                             // The test also matters because
                                                             // deactivateViewController empties watchList_: a
                                                             // refresh then would clear the array while the view
                                                             // may still hold it.
                                                             if (observing_)
                                                                 refreshInstruments();
                                                         });
    kit::WeakRef<kit::ManagedObjectContext> weak(context);
    // The parent key here is "folder", and types sort in descending order, the reverse of the
    // portfolios section.
    rootSourceListItem_->setChildrenProvider([weak] {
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
    // As with portfolios, the first call decides which frame's dictionary is read.
    if (!configurationsByWatchListID_)
        configurationsByWatchListID_ = loadConfigurations(watchListsKey(frameName));
    return *configurationsByWatchListID_;
}

void RVWatchListItemsController::saveConfigurationForSourceListItem(RVSourceListItemProtocol *item,
                                                                    const QString &frameName)
{
    // An item deleted since it was shown has no identifier left: nothing to keep.
    if (!item || item->identifier().isEmpty())
        return;
    // Makes sure the stored entries are loaded first; the insert needs a filled optional and must
    // add to the earlier entries.
    configurations(frameName);
    configurationsByWatchListID_->insert(kit::Value(item->identifier()),
                                         kit::Value(contentViewController_->configuration()));
}

void RVWatchListItemsController::saveConfigurationsWithFrameName(const QString &frameName)
{
    if (!configurationsByWatchListID_)
        return;
    auto context = context_.lock();
    storeWithoutDeleted(*configurationsByWatchListID_, liveURIs(context.get(), QStringLiteral("WatchListOrFolder")),
                        watchListsKey(frameName));
}

void RVWatchListItemsController::refreshInstruments()
{
    auto list = watchList_.lock();
    kit::Array instruments;
    // A list that is deleted, released or not an RVAbstractWatchList leaves the array empty, so
    // the view shows no instruments of a list that is gone.
    if (auto *watchList = dynamic_cast<RVAbstractWatchList *>(list.get());
        watchList && !RVSourceListObjectIsGone(watchList))
        for (const kit::Value &instrument : watchList->instruments())
            instruments.push_back(instrument);
    // Equal content is left alone, so an unrelated database change does not reset the array under
    // the view.
    if (!(instruments == instrumentsArrayController_->content()))
        instrumentsArrayController_->setContent(instruments);
}

RVContentViewController *RVWatchListItemsController::contentViewControllerForSourceListItem(
    RVSourceListItemProtocol *item, const QString &frameName)
{
    KIT_ASSERT_MAIN_THREAD();
    const kit::Dictionary &stored = configurations(frameName);
    auto *listItem = dynamic_cast<RVWatchListSourceListItem *>(item);
    KIT_ASSERT(listItem != nullptr);
    if (!listItem)
        return nullptr;
    // Must be set before refreshInstruments, which reads the list from here and not from the item.
    watchList_ = kit::WeakRef<kit::ManagedObject>(listItem->managedObject());
    RVInstrumentsContentViewController *view = contentViewController_.get();
    // The order matters: detach the array, apply the configuration, fill the array for the new
    // list, then attach it. The view thus never pairs the new configuration with the previous
    // list's instruments.
    view->setInstrumentArrayController(nullptr);
    view->setConfiguration(configurationIn(stored, item->identifier()));
    observing_ = true;
    refreshInstruments();
    view->setInstrumentArrayController(instrumentsArrayController_.get());
    view->setRepresentedObject(listItem->representedObject());
    view->setActive(true);
    return view;
}

void RVWatchListItemsController::deactivateViewController(RVContentViewController *controller)
{
    // Stops following the database. The array keeps its last content until another watch list is
    // shown.
    observing_ = false;
    watchList_ = {};
    if (controller)
        controller->setActive(false);
}
