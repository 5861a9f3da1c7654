#pragma once

// The three sections of the source list, LIBRARY, PORTFOLIOS and WATCHLISTS. A section controller owns
// its header item, says which items are its own, hands the main window the content view for one of
// them (with that item's stored configuration applied and the view active), and keeps each item's
// view configuration in the user defaults under keys built from the window's frame name:
//
//  - LIBRARY: "<frame><kind>ViewConfiguration" (for example "MainWindowFramestocksViewConfiguration"),
//    written at once whenever the kind's view is saved, applied every time the kind is shown.
//  - PORTFOLIOS: "<frame> PortfoliosConfigurations", a dictionary from object URI string to the
//    portfolio view's configuration; applied only while RememberViewSettingsForEachSource is on
//    (otherwise the view keeps what the previous portfolio left).
//  - WATCHLISTS: "<frame> WatchListsConfigurations", the same for watch lists, smart lists and folders.
//
// The two dictionaries are read on first use and written back by saveConfigurationsWithFrameName,
// which drops the entries of deleted items. A stored value that is not a dictionary is dropped and
// never handed to a view.
//
// The LIBRARY kinds follow their six display defaults live; each kind's array controller holds the
// instruments of its entities and follows the database. A shown watch list's array controller
// follows the database the same way.
//
// Main thread only.

#include "RVSourceListItem.h"

#include "kit/KeyValueObserving.h"
#include "kit/ManagedObjectContext.h"
#include "kit/Object.h"
#include "kit/Value.h"
#include "kit/ArrayController.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class RVContentViewController;
class RVInstrumentsContentViewController;
class RVWindowController;

class RVSourceListItemsController : public kit::Object
{
    KIT_OBJECT(RVSourceListItemsController)
public:
    // The item classes the section serves.
    virtual bool servesItem(const RVSourceListItemProtocol *item) const = 0;
    virtual RVSourceListItemProtocol *rootSourceListItem() = 0;
    virtual void saveConfigurationForSourceListItem(RVSourceListItemProtocol *item, const QString &frameName) = 0;
    virtual void saveConfigurationsWithFrameName(const QString &frameName) = 0;
    virtual RVContentViewController *contentViewControllerForSourceListItem(RVSourceListItemProtocol *item,
                                                                            const QString &frameName) = 0;
    virtual void deactivateViewController(RVContentViewController *controller) = 0;

    // Run when the section's rows changed (the source list rebuilds).
    void setChildrenDidChangeHandler(std::function<void()> handler) { childrenDidChange_ = std::move(handler); }

protected:
    void childrenDidChange()
    {
        if (childrenDidChange_)
            childrenDidChange_();
    }
    // The dictionary stored under the key, or none for a missing value or one that is not a dictionary.
    static std::optional<kit::Dictionary> storedDictionary(const QString &key);

private:
    std::function<void()> childrenDidChange_;
};

class RVLibraryItemsController : public RVSourceListItemsController
{
    KIT_OBJECT(RVLibraryItemsController)
public:
    struct Kind
    {
        const char *defaultKey;
        const char *identifier;
        const char *label;
        const char *image;
        std::vector<const char *> entities;
    };
    static const std::vector<Kind> &kinds();

    RVLibraryItemsController(kit::ManagedObjectContext *context,
                             RVInstrumentsContentViewController *contentViewController);
    ~RVLibraryItemsController() override;

    bool servesItem(const RVSourceListItemProtocol *item) const override;
    RVSourceListItemProtocol *rootSourceListItem() override;
    void saveConfigurationForSourceListItem(RVSourceListItemProtocol *item, const QString &frameName) override;
    void saveConfigurationsWithFrameName(const QString &) override { }
    RVContentViewController *contentViewControllerForSourceListItem(RVSourceListItemProtocol *item,
                                                                    const QString &frameName) override;
    void deactivateViewController(RVContentViewController *controller) override;

    RVInstrumentsContentViewController *instrumentListContentViewController() const;
    void selectInstruments(const std::vector<kit::Ref<kit::ManagedObject>> &instruments);
    // The first shown kind whose instruments hold the instrument; null when none does.
    RVLibrarySourceListItem *sourceListItemForInstrument(const kit::ManagedObject *instrument) const;
    // The array controller of a kind (shown or not), by identifier.
    kit::ArrayController *arrayControllerForKind(const QString &identifier) const;

private:
    void updateLibraryItems();
    void refreshContents();

    kit::WeakRef<kit::ManagedObjectContext> context_;
    kit::Ref<RVInstrumentsContentViewController> contentViewController_;
    std::vector<kit::Ref<kit::ArrayController>> arrayControllers_;
    kit::Ref<RVSourceListItem> rootSourceListItem_;
    RVSourceListItemList kindItems_;
    std::vector<kit::Observation> defaultsObservations_;
};

class RVPortfolioItemsController : public RVSourceListItemsController
{
    KIT_OBJECT(RVPortfolioItemsController)
public:
    // The view is made by class name ("RVPortfolioContentViewController"); an empty content view stands
    // in when no library registered it.
    explicit RVPortfolioItemsController(kit::ManagedObjectContext *context);
    ~RVPortfolioItemsController() override;

    bool servesItem(const RVSourceListItemProtocol *item) const override;
    RVSourceListItemProtocol *rootSourceListItem() override { return rootSourceListItem_.get(); }
    void saveConfigurationForSourceListItem(RVSourceListItemProtocol *item, const QString &frameName) override;
    void saveConfigurationsWithFrameName(const QString &frameName) override;
    RVContentViewController *contentViewControllerForSourceListItem(RVSourceListItemProtocol *item,
                                                                    const QString &frameName) override;
    void deactivateViewController(RVContentViewController *controller) override;

    RVContentViewController *contentViewController() const { return contentViewController_.get(); }
    // The portfolio or folder shown last in the section (null when none, or it was deleted).
    kit::ManagedObject *selectedPortfolio() const;
    // The configurations in memory (loaded on first use).
    const kit::Dictionary &configurations(const QString &frameName);

private:
    kit::WeakRef<kit::ManagedObjectContext> context_;
    kit::Ref<RVContentViewController> contentViewController_;
    kit::Ref<RVPortfoliosHeaderItem> rootSourceListItem_;
    std::optional<kit::Dictionary> configurationsByPortfolioURIString_;
    kit::WeakRef<kit::ManagedObject> lastShown_;
};

class RVWatchListItemsController : public RVSourceListItemsController
{
    KIT_OBJECT(RVWatchListItemsController)
public:
    RVWatchListItemsController(kit::ManagedObjectContext *context,
                               RVInstrumentsContentViewController *contentViewController);
    ~RVWatchListItemsController() override;

    bool servesItem(const RVSourceListItemProtocol *item) const override;
    RVSourceListItemProtocol *rootSourceListItem() override { return rootSourceListItem_.get(); }
    void saveConfigurationForSourceListItem(RVSourceListItemProtocol *item, const QString &frameName) override;
    void saveConfigurationsWithFrameName(const QString &frameName) override;
    RVContentViewController *contentViewControllerForSourceListItem(RVSourceListItemProtocol *item,
                                                                    const QString &frameName) override;
    void deactivateViewController(RVContentViewController *controller) override;

    kit::ArrayController *instrumentsArrayController() const { return instrumentsArrayController_.get(); }
    kit::ManagedObject *watchList() const { return watchList_.lock().get(); }
    const kit::Dictionary &configurations(const QString &frameName);

private:
    void refreshInstruments();

    kit::WeakRef<kit::ManagedObjectContext> context_;
    kit::Ref<RVInstrumentsContentViewController> contentViewController_;
    kit::Ref<kit::ArrayController> instrumentsArrayController_;
    kit::Ref<RVWatchListsHeaderItem> rootSourceListItem_;
    std::optional<kit::Dictionary> configurationsByWatchListID_;
    kit::WeakRef<kit::ManagedObject> watchList_;
    bool observing_ = false;
};
