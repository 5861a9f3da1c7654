#pragma once

// RVDocument — the database document: one store file that holds every portfolio, watch list,
// instrument and transaction. The first document of a run is the main document.
//
//  - Opening migrates a file written with an older model version first (the migrated store takes the
//    file's place, the file as it was stays beside it as "<file>.orig" or "<file>.orig_N").
//  - Every change of the model is saved at the next pass of the run loop (several changes, one save).
//  - Quote updates (between the quote feed's will-update and did-update notifications) are kept out of
//    the undo history.
//  - Sorted live lists of sectors, instruments, watch lists, portfolios and income categories, as the
//    arranged objects of array controllers made on first use.
//  - Blank instruments and instruments from search results, revealed in the main window.
//  - For the main document only: the history cache files of the quote clients (the document is the
//    RVHistoricalQuoteCache that the quote clients of its context load from and save to).
//
// What the document needs of the interface above the model (the main window's library services and the
// progress window shown while a store is migrated) is installed by the application at start-up.
//
// Main thread only, except the history-cache operations, which any thread may call.

#include "foundation/RVError.h"
#include "quotedata/RVHistoricalQuote.h"
#include "RVHistoricalQuoteCache.h"

#include "kit/ArrayController.h"
#include "kit/Date.h"
#include "kit/ManagedObjectContext.h"
#include "kit/NotificationCenter.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class RVDocumentServices; // RVDocumentServices.h
class RVMainWindowServices; // RVMainWindowServices.h
class RVMigrationManager;

class RVDocument : public kit::Object, public RVHistoricalQuoteCache
{
    KIT_OBJECT(RVDocument)
public:
    RVDocument();
    ~RVDocument() override;

    // ---- What the application installs ----
    // The services of the library above the model (RVDocumentServices.h): the documents' main
    // windows, the progress window, the alert of a failed save. None (the defaults) until set.
    // Answers the services it replaces, for one who puts them back.
    static std::shared_ptr<RVDocumentServices> setServices(std::shared_ptr<RVDocumentServices> services);
    // Tests only: called with the number of each step of a migration (1 to 4) just before it is taken.
    static void setMigrationStepHookForTesting(std::function<void(int)> hook);

    // The documents open now, oldest first.
    static std::vector<RVDocument *> documents();

    // ---- The model and the store ----
    static const kit::ManagedObjectModel &managedObjectModel();
    // Opens the file, making a new store when there is none and migrating one of an older version.
    // Only once per document. On failure the document stays empty and the file as it was.
    bool openAtPath(const QString &path, RVError *error);
    // The open path of an existing file: reads its metadata, migrates it when needed, attaches it.
    bool configurePersistentStoreCoordinatorForURL(const QString &path, RVError *error);
    kit::ManagedObjectContext *managedObjectContext() const { return context_.get(); }
    kit::UndoManager *undoManager() const;
    const QString &filePath() const { return path_; }
    // The modification date of the file as the document last knew it.
    const kit::Date &fileModificationDate() const { return fileModificationDate_; }
    // Writes the changes to the file. The platform's document save: a failure is logged and the
    // changes stay for the next save. The automatic save after a change reports a failure through
    // reportSaveFailure(). The automatic save of many rows writes them beside the main thread
    // (ManagedObjectContext::saveBeside): a save asked for meanwhile runs once they are written, and
    // this save waits for them first.
    virtual bool saveDocument(RVError *error);
    // Tells the save-failure handler about a failed save, unless it was told already since the last
    // save that succeeded.
    void reportSaveFailure(const RVError &error);
    bool needsSaving() const { return needsSaving_; }
    // While held, the automatic save after a change waits (a new row of a table is saved only once it
    // is named): releasing the last hold saves what waited. Saving explicitly is not held.
    void holdAutomaticSaves();
    void releaseAutomaticSaves();
    // Runs the action with the automatic save of what it changes held until the window has had its
    // turn after it (released a moment after the action ends): a long action (a delete of every
    // transaction, its undo) and its save are two waits of the window, not one.
    void performHoldingAutomaticSave(const std::function<void()> &action);
    // Stores the print settings and saves at once.
    void setPrintInfo(const kit::Dictionary &printInfo);
    const kit::Dictionary &printInfo() const { return printInfo_; }

    // ---- Main document ----
    // Only the main document reads and writes history cache files.
    using RVHistoricalQuoteCache::isMainDocument;
    void setMainDocument(bool flag) { setIsMainDocument(flag); }

    // ---- Window controllers ----
    void makeWindowControllers();
    RVMainWindowServices *mainWindowController() const { return windowController_.get(); }

    // ---- Live lists ----
    kit::ArrayController *sectorArrayController();
    kit::ArrayController *instrumentArrayController();
    kit::ArrayController *watchListArrayController();
    kit::ArrayController *portfolioArrayController();
    kit::ArrayController *incomeCategoryArrayController();
    kit::Array sectors() { return sectorArrayController()->arrangedObjects(); }
    kit::Array instruments() { return instrumentArrayController()->arrangedObjects(); }
    kit::Array watchLists() { return watchListArrayController()->arrangedObjects(); }
    kit::Array portfolios() { return portfolioArrayController()->arrangedObjects(); }
    kit::Array incomeCategories() { return incomeCategoryArrayController()->arrangedObjects(); }
    // They exist for bindings and change nothing.
    void setSectors(const kit::Array &) { }
    void setInstruments(const kit::Array &) { }
    void setWatchLists(const kit::Array &) { }
    void setPortfolios(const kit::Array &) { }
    void setIncomeCategories(const kit::Array &) { }

    // ---- Instruments for the symbol search ----
    kit::Ref<kit::ManagedObject> addBlankInstrumentWithEntityName(const QString &entityName);
    std::vector<kit::Ref<kit::ManagedObject>> addInstrumentsWithInfoDictionaries(const kit::Array &dictionaries,
                                                                                 const QString &entityName);
    // The result keys of the instrument search that may set an instrument's attributes.
    static const kit::Set &searchResultKeys();

    // ---- History cache files (main document only; RVHistoricalQuoteCache) ----
    // The same, for a client object rather than its URI.
    using RVHistoricalQuoteCache::historicalQuotesPathForQuoteClient;
    using RVHistoricalQuoteCache::loadHistoricalQuotesForQuoteClient;
    using RVHistoricalQuoteCache::saveHistoricalQuotes;
    QString historicalQuotesPathForQuoteClient(const kit::ManagedObject *client);
    RVHistoricalQuoteList loadHistoricalQuotesForQuoteClient(const kit::ManagedObject *client);
    void saveHistoricalQuotes(const RVHistoricalQuoteList &quotes, const kit::ManagedObject *client);

    // The user-defaults keys of the main window's saved view configurations, by object URI.
    static const QString portfoliosConfigurationsKey;
    static const QString watchListsConfigurationsKey;

private:
    void managedObjectContextObjectsChanged(const kit::Notification &notification);
    void save();
    // The end of an automatic save, at once or once its rows were written beside the main thread.
    void didFinishSave(bool saved, const kit::StoreError &failure);
    void quoteFeedWillUpdate();
    void quoteFeedDidUpdate();
    kit::ArrayController *arrayController(kit::Ref<kit::ArrayController> &slot, const QString &entityName);
    void refreshArrayControllers();
    bool migrate(const QString &path, const kit::StoreMetadata &metadata, RVError *error);
    // The carrying over of what is keyed by object identity outside the store.
    struct FixUp
    {
        struct Pair
        {
            int group; // 0 quote clients with cache files, 1 portfolios, 2 watch lists
            QString source;
            QString destination;
        };
        std::vector<Pair> pairs;
    };
    FixUp planFixUp(const RVMigrationManager &manager);
    void applyFixUp(const FixUp &plan);
    bool attach(const QString &path, bool create, RVError *error);
    static QString currentLocaleCurrencyCode();
    static bool isKnownCurrencyCode(const QString &code);

    kit::Ref<kit::ManagedObjectContext> context_;
    QString path_;
    kit::Date fileModificationDate_;
    kit::Dictionary printInfo_;
    bool needsSaving_ = false;
    bool saveFailureReported_ = false;
    int saveHolds_ = 0;
    bool saveWaits_ = false;
    // A change came while rows were being written beside: saved once they are.
    bool saveWhenWritten_ = false;
    bool savingExplicitly_ = false;
    int quoteUpdateDepth_ = 0;
    std::unique_ptr<RVMainWindowServices> windowController_;
    kit::Ref<kit::ArrayController> sectorArrayController_;
    kit::Ref<kit::ArrayController> instrumentArrayController_;
    kit::Ref<kit::ArrayController> watchListArrayController_;
    kit::Ref<kit::ArrayController> portfolioArrayController_;
    kit::Ref<kit::ArrayController> incomeCategoryArrayController_;
    std::vector<std::pair<QString, kit::ArrayController *>> arrayControllers_;
};
