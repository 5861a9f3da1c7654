#include "RVDocument.h"

#include "RVAbstractPortfolio.h"
#include "RVHistoricalQuoteCache.h"

#include "ManagedObjectContextExtensions.h"
#include "foundation/RVErrorCodes.h"
#include "RVCurrency.h"
#include "foundation/RVLog.h"
#include "RVMetadataRecordFiles.h"
#include "RVDocumentServices.h"
#include "RVMainWindowServices.h"
#include "RVMigrationManager.h"
#include "RVModelVersions.h"
#include "RVStoreModel.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/FileExchange.h"
#include "kit/FileWriting.h"
#include "kit/Locale.h"
#include "kit/RunLoop.h"
#include "kit/SortDescriptor.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>

#include <unicode/ucurr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

// The quote feed's notifications (posted on the main thread around each batch of quotes it applies).
// The model observes them by name: the feed's library builds on the model, not the other way round.
static const QString kQuoteFeedWillUpdate = QStringLiteral("RVInstrumentQuoteFeedWillUpdate");
static const QString kQuoteFeedDidUpdate = QStringLiteral("RVInstrumentQuoteFeedDidUpdate");

const QString RVDocument::portfoliosConfigurationsKey = QStringLiteral("MainWindowFrame PortfoliosConfigurations");
const QString RVDocument::watchListsConfigurationsKey = QStringLiteral("MainWindowFrame WatchListsConfigurations");

KIT_CLASS(RVDocument, kit::Object)
{
    cls.property("sectors", &RVDocument::sectors, &RVDocument::setSectors)
        .property("instruments", &RVDocument::instruments, &RVDocument::setInstruments)
        .property("watchLists", &RVDocument::watchLists, &RVDocument::setWatchLists)
        .property("portfolios", &RVDocument::portfolios, &RVDocument::setPortfolios)
        .property("incomeCategories", &RVDocument::incomeCategories, &RVDocument::setIncomeCategories)
        .property("isMainDocument", [](const RVDocument &d) { return d.isMainDocument(); })
        .property(
            "historicalQuotesFolderPath",
            // Made on first use, as the accessor of the cache does.
            [](const RVDocument &d) { return const_cast<RVDocument &>(d).historicalQuotesFolderPath(); },
            [](RVDocument &d, const QString &path) { d.setHistoricalQuotesFolderPath(path); });
}

namespace {

struct Hooks
{
    std::shared_ptr<RVDocumentServices> services;
    std::function<void(int)> migrationStep;
};

Hooks &hooks()
{
    static Hooks h;
    return h;
}

// The installed services, or the defaults that do nothing; held for the call (a service may install
// others while it runs).
std::shared_ptr<RVDocumentServices> services()
{
    static const auto none = std::make_shared<RVDocumentServices>();
    return hooks().services ? hooks().services : none;
}

std::vector<RVDocument *> &openDocuments()
{
    static std::vector<RVDocument *> documents;
    return documents;
}

void setError(RVError *error, RVErrorCode code, const QString &description)
{
    RVErrorDetailedSet(error, RVErrorDomain(), code, __FILE__, __LINE__, kit::Value(description),
                       kit::Value(RVLocalizedDescriptionKey));
}

kit::Date modificationDateOf(const QString &path)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.isValid() ? kit::Date::fromQDateTime(modified) : kit::Date();
}

// Shows the progress window while it lives; hides it on every way out.
class ProgressWindowScope
{
public:
    explicit ProgressWindowScope(const QString &text) : services_(services()) { services_->showProgressWindow(text); }
    ~ProgressWindowScope() { services_->hideProgressWindow(); }
    ProgressWindowScope(const ProgressWindowScope &) = delete;
    ProgressWindowScope &operator=(const ProgressWindowScope &) = delete;

private:
    // The services that showed the window hide it.
    std::shared_ptr<RVDocumentServices> services_;
};

void migrationStep(int number)
{
    if (hooks().migrationStep)
        hooks().migrationStep(number);
}

// The backup names of P in order: P.orig, then P.orig_1, P.orig_2, ...
QString backupName(const QString &path, int n)
{
    return n == 0 ? path + QStringLiteral(".orig") : path + QStringLiteral(".orig_%1").arg(n);
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat first = {}, second = {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
        ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
        first.st_ino == second.st_ino;
}

// A name beside `path` that nothing holds, of the form start-up recognises as a temporary file of this
// program when a killed process leaves it.
QString temporaryNameBeside(const QString &path, const char *purpose)
{
    QString ignored;
    return kit::freeTemporaryNameBeside(path, QLatin1String(purpose), &ignored);
}

void syncFolderOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Gives the original file at `path` its backup name before the migrated store takes its place: the
// first free one of P.orig, P.orig_1, ... as a second name of the same file, so that the backup is
// whole from its first moment. A backup name that already is the same file (an earlier migration was
// stopped after this step) is taken again. Where the file system has no hard links, a copy is
// written under a temporary name and renamed once complete.
bool keepOriginal(const QString &path, QString *backupPath, QString *problem)
{
    int n = 0;
    for (;; ++n) {
        const QString candidate = backupName(path, n);
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            break;
        if (sameFile(candidate, path) || kit::sameFileContents(candidate, path)) {
            *backupPath = candidate;
            return true;
        }
    }
    const QByteArray from = QFile::encodeName(path);
    for (;; ++n) {
        const QString candidate = backupName(path, n);
        if (kit::detail::sys::link(from.constData(), QFile::encodeName(candidate).constData()) == 0) {
            *backupPath = candidate;
            syncFolderOf(path);
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP && errno != ENOSYS) {
            *problem = QStringLiteral("Could not keep %1 as %2: %3")
                           .arg(path, candidate, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        break;
    }
    const QString temporary = temporaryNameBeside(path, "orig");
    QFile source(path);
    QFile copy(temporary);
    bool ok = !temporary.isEmpty() && source.open(QIODevice::ReadOnly) &&
        copy.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    while (ok && !source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        ok = !chunk.isEmpty() && copy.write(chunk) == chunk.size();
    }
    ok = ok && copy.flush() && ::fsync(copy.handle()) == 0;
    copy.close();
    QString candidate = backupName(path, n);
    for (; ok && (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink());
         candidate = backupName(path, ++n)) { }
    if (!ok ||
        kit::detail::sys::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(candidate).constData()) !=
            0) {
        *problem = QStringLiteral("Could not keep a copy of %1: %2")
                       .arg(path,
                            copy.error() != QFileDevice::NoError ? copy.errorString()
                                                                 : QString::fromLocal8Bit(std::strerror(errno)));
        if (!temporary.isEmpty())
            QFile::remove(temporary);
        return false;
    }
    syncFolderOf(path);
    *backupPath = candidate;
    return true;
}

const QSet<QString> &entityGroup(int which)
{
    static const QSet<QString> quoteClients = {QStringLiteral("Stock"),         QStringLiteral("Bond"),
                                               QStringLiteral("MutualFund"),    QStringLiteral("ETF"),
                                               QStringLiteral("CrossCurrency"), QStringLiteral("Option"),
                                               QStringLiteral("Generic"),       QStringLiteral("Index")};
    static const QSet<QString> portfolios = {QStringLiteral("Portfolio"), QStringLiteral("PortfolioFolder")};
    static const QSet<QString> watchLists = {QStringLiteral("WatchList"), QStringLiteral("WatchListFolder"),
                                             QStringLiteral("SmartWatchList")};
    return which == 0 ? quoteClients : which == 1 ? portfolios : watchLists;
}

} // namespace

// ---- Life ----

RVDocument::RVDocument() : RVHistoricalQuoteCache(false)
{
    KIT_ASSERT_MAIN_THREAD();
    auto &center = kit::NotificationCenter::defaultCenter();
    kit::WeakRef<RVDocument> weak(this);
    center.addObserver(this, kQuoteFeedDidUpdate, nullptr, [weak](const kit::Notification &) {
        if (auto self = weak.lock())
            self->quoteFeedDidUpdate();
    });
    center.addObserver(this, kQuoteFeedWillUpdate, nullptr, [weak](const kit::Notification &) {
        if (auto self = weak.lock())
            self->quoteFeedWillUpdate();
    });
    center.addObserver(this, kit::ManagedObjectContext::objectsDidChangeNotification, nullptr,
                       [weak](const kit::Notification &notification) {
                           if (auto self = weak.lock())
                               self->managedObjectContextObjectsChanged(notification);
                       });
    if (openDocuments().empty())
        setIsMainDocument(true);
    openDocuments().push_back(this);
}

RVDocument::~RVDocument()
{
    KIT_ASSERT_MAIN_THREAD();
    kit::NotificationCenter::defaultCenter().removeObserver(this);
    if (QCoreApplication::instance())
        kit::RunLoop::current().cancelPerforms(this);
    auto &documents = openDocuments();
    documents.erase(std::remove(documents.begin(), documents.end(), this), documents.end());
    if (context_) {
        if ((needsSaving_ || context_->isWritingBeside()) && context_->isOpen() && context_->hasChanges())
            saveDocument(nullptr);
        context_->close();
    }
}

std::shared_ptr<RVDocumentServices> RVDocument::setServices(std::shared_ptr<RVDocumentServices> services)
{
    KIT_ASSERT_MAIN_THREAD();
    return std::exchange(hooks().services, std::move(services));
}

void RVDocument::setMigrationStepHookForTesting(std::function<void(int)> hook)
{
    hooks().migrationStep = std::move(hook);
}

std::vector<RVDocument *> RVDocument::documents()
{
    KIT_ASSERT_MAIN_THREAD();
    return openDocuments();
}

const kit::ManagedObjectModel &RVDocument::managedObjectModel() { return RVStoreModel::current(); }

kit::UndoManager *RVDocument::undoManager() const
{
    KIT_ASSERT_MAIN_THREAD();
    return context_ ? context_->undoManager() : nullptr;
}

// ---- Opening ----

bool RVDocument::openAtPath(const QString &path, RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    if (context_) {
        setError(error, RVDocumentStateError, QStringLiteral("The document is open already."));
        return false;
    }
    if (!QFileInfo::exists(path))
        return attach(path, true, error);
    return configurePersistentStoreCoordinatorForURL(path, error);
}

bool RVDocument::attach(const QString &path, bool create, RVError *error)
{
    auto context = kit::make<kit::ManagedObjectContext>(managedObjectModel());
    kit::StoreError failure;
    const auto mode = create ? kit::ManagedObjectContext::OpenMode::CreateIfMissing
                             : kit::ManagedObjectContext::OpenMode::ExistingOnly;
    if (!context->open(path, mode, &failure)) {
        RVErrorWithStoreError(error, failure, __FILE__, __LINE__);
        return false;
    }
    context->setOwner(this);
    context_ = context;
    path_ = path;
    fileModificationDate_ = modificationDateOf(path);
    refreshArrayControllers();
    return true;
}

bool RVDocument::configurePersistentStoreCoordinatorForURL(const QString &path, RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    if (context_) {
        setError(error, RVDocumentStateError, QStringLiteral("The document is open already."));
        return false;
    }
    kit::StoreMetadata metadata;
    kit::StoreError failure;
    if (!kit::ManagedObjectContext::metadataForStoreAtPath(path, &metadata, &failure)) {
        RVErrorWithStoreError(error, failure, __FILE__, __LINE__);
        return false;
    }
    if (RVModelVersions::isCompatible(managedObjectModel(), metadata))
        return attach(path, false, error);

    ProgressWindowScope progress(
        kit::localizedString(QString(), QStringLiteral("Updating database…"), QStringLiteral("Updating database…")));
    if (!migrate(path, metadata, error))
        return false;
    return attach(path, false, error);
}

bool RVDocument::migrate(const QString &path, const kit::StoreMetadata &metadata, RVError *error)
{
    const kit::ManagedObjectModel *source = RVModelVersions::modelForMetadata(metadata);
    if (!source) {
        setError(error, RVGeneralError,
                 kit::localizedString(QString(), QStringLiteral("The file does not appear to be a valid database."),
                                      QStringLiteral("The file does not appear to be a valid database.")));
        return false;
    }
    const kit::ManagedObjectModel &destination = managedObjectModel();
    RVMigrationManager manager(*source, destination);
    const kit::MappingModel *mapping = RVModelVersions::mappingModel(*source, destination);
    if (!mapping) {
        const QString text = QStringLiteral("Could not find a mapping from the source model to the destinatoin model.");
        setError(error, RVGeneralError, kit::localizedString(QString(), text, text));
        return false;
    }

    // The migrated store is written under a temporary name beside the file. Once it is complete, the
    // original gets its backup name (a second name of the same file, or a whole copy where the file
    // system has no hard links), and only then does the migrated store take the file's place: the two
    // change places in one step where the file system can, otherwise one rename puts the migrated
    // store over the file. A stop at any moment leaves the file either as it was or migrated, a backup
    // name only ever holds the original, and what else is left is a temporary file that start-up
    // removes.
    RVMigrationManager::addRelationshipMigrationMethodIfMissing();
    const QString migrating = temporaryNameBeside(path, "migrating");
    if (migrating.isEmpty()) {
        const QString text =
            QStringLiteral("Could not write beside %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        setError(error, RVFileWriteError, text);
        return false;
    }
    migrationStep(1);
    kit::StoreError failure;
    if (!manager.migrateStore(path, *mapping, migrating, &failure)) {
        RV_LOG_ERROR("Migration of %@ failed: %@", path, failure.message);
        RVErrorWithStoreError(error, failure, __FILE__, __LINE__);
        return false;
    }
    // What the fix-up needs of the objects is read while both stores are still open; it is carried out
    // only once the migrated store is in place.
    const FixUp plan = isMainDocument() ? planFixUp(manager) : FixUp();
    manager.closeStores();
    const auto dropMigrated = [&] {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(migrating + QLatin1String(suffix));
    };

    migrationStep(2);
    QString backupPath;
    QString problem;
    if (!keepOriginal(path, &backupPath, &problem)) {
        dropMigrated();
        RV_LOG_ERROR("Could not keep the original of %@: %@", path, problem);
        setError(error, RVFileWriteError, problem);
        return false;
    }
    migrationStep(3);
    QString exchangeError;
    bool noExchange = false;
    bool placed = kit::exchangeFiles(path, migrating, &exchangeError, &noExchange);
    if (!placed && noExchange) {
        // The original is whole under its backup name already: one rename replaces it.
        placed = kit::detail::sys::rename(QFile::encodeName(migrating).constData(),
                                          QFile::encodeName(path).constData()) == 0;
        if (!placed)
            exchangeError = QStringLiteral("Could not put the migrated store in place of %1: %2")
                                .arg(path, kit::systemErrorText(errno));
    }
    if (!placed) {
        // The file at the path is the original still; the migrated copy is dropped, and so is the
        // backup name given to the original for this migration, so that nothing claims to be a backup
        // of a migration that did not take place.
        kit::StoreMetadata now;
        kit::StoreError ignored;
        if (kit::ManagedObjectContext::metadataForStoreAtPath(path, &now, &ignored) &&
            now.storeUUID == metadata.storeUUID) {
            dropMigrated();
            if (sameFile(backupPath, path))
                QFile::remove(backupPath);
        }
        RV_LOG_ERROR("Could not put the migrated store in place: %@", exchangeError);
        setError(error, RVFileWriteError, exchangeError);
        return false;
    }
    // The temporary name now holds the original, which its backup name holds as well (or a copy of it).
    migrationStep(4);
    dropMigrated();
    syncFolderOf(path);
    fileModificationDate_ = modificationDateOf(path);
    if (isMainDocument())
        applyFixUp(plan);
    return true;
}

RVDocument::FixUp RVDocument::planFixUp(const RVMigrationManager &manager)
{
    FixUp plan;
    manager.enumerateSourceAndDestinationInstancesUsingBlock(
        [&](kit::ManagedObject *source, kit::ManagedObject *destination, bool *) {
            const QString &entity = destination->entity()->name();
            const int group = entityGroup(0).contains(entity) ? 0
                : entityGroup(1).contains(entity)             ? 1
                : entityGroup(2).contains(entity)             ? 2
                                                              : -1;
            if (group >= 0)
                plan.pairs.push_back({group, source->uriRepresentation(), destination->uriRepresentation()});
        });
    return plan;
}

void RVDocument::applyFixUp(const FixUp &plan)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    kit::Dictionary portfolios = defaults.dictionaryForKey(portfoliosConfigurationsKey);
    kit::Dictionary watchLists = defaults.dictionaryForKey(watchListsConfigurationsKey);
    for (const FixUp::Pair &pair : plan.pairs) {
        if (pair.group == 0) {
            // A missing file or a failed move only means that the history is downloaded again.
            const QString from = historicalQuotesPathForQuoteClient(pair.source);
            if (QFileInfo::exists(from))
                QFile::rename(from, historicalQuotesPathForQuoteClient(pair.destination));
            continue;
        }
        kit::Dictionary &configurations = pair.group == 1 ? portfolios : watchLists;
        if (const kit::Value *configuration = configurations.find(kit::Value(pair.source))) {
            const kit::Value copy = *configuration;
            configurations.insert(kit::Value(pair.destination), copy);
        }
    }
    defaults.setObjectForKey(kit::Value(portfolios), portfoliosConfigurationsKey);
    defaults.setObjectForKey(kit::Value(watchLists), watchListsConfigurationsKey);
}

// ---- Saving ----

void RVDocument::managedObjectContextObjectsChanged(const kit::Notification &notification)
{
    if (context_ && notification.object() == context_.get())
        refreshArrayControllers();
    if (needsSaving_)
        return;
    needsSaving_ = true;
    kit::WeakRef<RVDocument> weak(this);
    kit::RunLoop::current().performNextPass(
        [weak] {
            if (auto self = weak.lock())
                self->save();
        },
        0, kit::RunLoopMode::Default, this);
}

void RVDocument::holdAutomaticSaves()
{
    KIT_ASSERT_MAIN_THREAD();
    ++saveHolds_;
}

void RVDocument::releaseAutomaticSaves()
{
    KIT_ASSERT_MAIN_THREAD();
    KIT_ASSERT(saveHolds_ > 0);
    if (--saveHolds_ == 0 && saveWaits_) {
        saveWaits_ = false;
        save();
    }
}

void RVDocument::performHoldingAutomaticSave(const std::function<void()> &action)
{
    holdAutomaticSaves();
    // Released a little later, and then only after the window's next turn: a timer that came due
    // during a long pass (the action's, or the recount it asked for) runs before the window reads
    // the events that came meanwhile, and the save would follow it unseen. Released also when the
    // action throws, so that later changes are still saved.
    const kit::WeakRef<RVDocument> weak(this);
    const auto release = qScopeGuard([weak] {
        kit::RunLoop::current().performAfterDelay(0.03, [weak] {
            kit::RunLoop::current().performAfterWindowTurn([weak] {
                if (const kit::Ref<RVDocument> self = weak.lock())
                    self->releaseAutomaticSaves();
            });
        });
    });
    // The recount the action asks for waits for the window's turn too.
    const RVAbstractPortfolio::RebuildsAfterWindowTurn rebuilds;
    action();
}

void RVDocument::save()
{
    if (saveHolds_ > 0) {
        saveWaits_ = true;
        needsSaving_ = false;
        return;
    }
    needsSaving_ = false;
    if (!context_ || !context_->isOpen())
        return;
    if (context_->isWritingBeside()) {
        saveWhenWritten_ = true;
        return;
    }
    if (!context_->hasChangesToWriteBeside()) {
        RVError error;
        if (!saveDocument(&error))
            reportSaveFailure(error);
        return;
    }
    kit::WeakRef<RVDocument> weak(this);
    kit::StoreError failure;
    const auto started = context_->saveBeside(
        [weak](bool saved, const kit::StoreError &failure) {
            if (auto self = weak.lock())
                self->didFinishSave(saved, failure);
        },
        &failure);
    if (started != kit::ManagedObjectContext::SaveStart::Writing)
        didFinishSave(started == kit::ManagedObjectContext::SaveStart::Saved, failure);
}

void RVDocument::didFinishSave(bool saved, const kit::StoreError &failure)
{
    // Finished inside an explicit save, which writes these changes again if they were not written
    // and answers for them.
    if (savingExplicitly_)
        return;
    if (saved) {
        saveFailureReported_ = false;
        fileModificationDate_ = modificationDateOf(path_);
    } else {
        RV_LOG_ERROR("Could not save %@: %@", path_, failure.message);
        RVError error;
        RVErrorWithStoreError(&error, failure, __FILE__, __LINE__);
        reportSaveFailure(error);
    }
    if (std::exchange(saveWhenWritten_, false))
        save();
}

bool RVDocument::saveDocument(RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!context_ || !context_->isOpen())
        return true;
    kit::StoreError failure;
    bool saved;
    {
        // A write beside that ends here is part of this save.
        const bool outer = std::exchange(savingExplicitly_, true);
        saved = context_->save(&failure);
        savingExplicitly_ = outer;
    }
    saveWhenWritten_ = false;
    if (!saved) {
        RV_LOG_ERROR("Could not save %@: %@", path_, failure.message);
        RVErrorWithStoreError(error, failure, __FILE__, __LINE__);
        return false;
    }
    saveFailureReported_ = false;
    fileModificationDate_ = modificationDateOf(path_);
    return true;
}

void RVDocument::reportSaveFailure(const RVError &error)
{
    KIT_ASSERT_MAIN_THREAD();
    if (saveFailureReported_)
        return;
    saveFailureReported_ = true;
    services()->documentDidFailToSave(*this, error);
}

void RVDocument::setPrintInfo(const kit::Dictionary &printInfo)
{
    KIT_ASSERT_MAIN_THREAD();
    printInfo_ = printInfo;
    save();
}

// ---- Quote updates ----

void RVDocument::quoteFeedWillUpdate()
{
    if (!context_)
        return;
    context_->processPendingChanges();
    if (kit::UndoManager *undo = context_->undoManager()) {
        undo->disableUndoRegistration();
        ++quoteUpdateDepth_;
    }
}

void RVDocument::quoteFeedDidUpdate()
{
    if (!context_)
        return;
    context_->processPendingChanges();
    // Only what this document switched off is switched on again: a did-update without its
    // will-update must not unbalance the undo manager.
    if (quoteUpdateDepth_ > 0) {
        --quoteUpdateDepth_;
        if (kit::UndoManager *undo = context_->undoManager())
            undo->enableUndoRegistration();
    }
}

// ---- Window controllers ----

void RVDocument::makeWindowControllers()
{
    KIT_ASSERT_MAIN_THREAD();
    if (!windowController_)
        windowController_ = services()->makeMainWindowController(*this);
}

// ---- Live lists ----

kit::ArrayController *RVDocument::arrayController(kit::Ref<kit::ArrayController> &slot, const QString &entityName)
{
    if (!slot) {
        slot = kit::make<kit::ArrayController>();
        slot->setSortDescriptors({kit::SortDescriptor(QStringLiteral("name"), true)});
        arrayControllers_.emplace_back(entityName, slot.get());
        refreshArrayControllers();
    }
    return slot.get();
}

void RVDocument::refreshArrayControllers()
{
    for (const auto &[entityName, controller] : arrayControllers_) {
        kit::Array content;
        if (context_) {
            RVError error;
            if (auto objects = fetchEntityWithName(context_.get(), entityName, kit::Predicate(), &error)) {
                content.reserve(objects->size());
                for (const auto &object : *objects)
                    content.push_back(kit::Value(object));
            }
        }
        if (content != controller->content())
            controller->setContent(content);
        else
            controller->rearrangeObjects();
    }
}

kit::ArrayController *RVDocument::sectorArrayController()
{
    KIT_ASSERT_MAIN_THREAD();
    return arrayController(sectorArrayController_, QStringLiteral("Sector"));
}

kit::ArrayController *RVDocument::instrumentArrayController()
{
    KIT_ASSERT_MAIN_THREAD();
    return arrayController(instrumentArrayController_, QStringLiteral("Instrument"));
}

kit::ArrayController *RVDocument::watchListArrayController()
{
    KIT_ASSERT_MAIN_THREAD();
    return arrayController(watchListArrayController_, QStringLiteral("WatchListOrFolder"));
}

kit::ArrayController *RVDocument::portfolioArrayController()
{
    KIT_ASSERT_MAIN_THREAD();
    return arrayController(portfolioArrayController_, QStringLiteral("AbstractPortfolio"));
}

kit::ArrayController *RVDocument::incomeCategoryArrayController()
{
    KIT_ASSERT_MAIN_THREAD();
    return arrayController(incomeCategoryArrayController_, QStringLiteral("IncomeCategory"));
}

// ---- Instruments ----

QString RVDocument::currentLocaleCurrencyCode()
{
    const QByteArray locale = kit::currentLocaleIdentifier().toUtf8();
    UChar code[4] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucurr_forLocale(locale.constData(), code, 4, &status);
    if (U_FAILURE(status) || length != 3)
        return QStringLiteral("USD");
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(code), 3);
}

bool RVDocument::isKnownCurrencyCode(const QString &code)
{
    return !code.isEmpty() && RVCurrencyManager::sharedInstance().currencyWithCode(code) != nullptr;
}

kit::Ref<kit::ManagedObject> RVDocument::addBlankInstrumentWithEntityName(const QString &entityName)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!context_)
        return {};
    kit::Ref<kit::ManagedObject> instrument = context_->insertNewObject(entityName);
    if (!instrument)
        return {};
    if (instrument->entity()->attribute(u"currency"))
        instrument->setValue(u"currency", kit::Value(currentLocaleCurrencyCode()));
    context_->processPendingChanges();
    if (windowController_) {
        kit::WeakRef<RVDocument> weak(this);
        kit::RunLoop::current().performNextPass(
            [weak, instrument] {
                if (auto self = weak.lock(); self && self->windowController_)
                    self->windowController_->editInstrumentInLibrary(instrument.get());
            },
            0, kit::RunLoopMode::Default, this);
    }
    return instrument;
}

const kit::Set &RVDocument::searchResultKeys()
{
    static const kit::Set keys = {kit::Value("symbol"),
                                  kit::Value("name"),
                                  kit::Value("isin"),
                                  kit::Value("mic"),
                                  kit::Value("currency"),
                                  kit::Value("expirationDate"),
                                  kit::Value("strikePrice"),
                                  kit::Value("quoteFeedIdentifier"),
                                  kit::Value("historicalQuotesFeedIdentifier")};
    return keys;
}

std::vector<kit::Ref<kit::ManagedObject>> RVDocument::addInstrumentsWithInfoDictionaries(const kit::Array &dictionaries,
                                                                                         const QString &entityName)
{
    KIT_ASSERT_MAIN_THREAD();
    std::vector<kit::Ref<kit::ManagedObject>> added;
    if (!context_)
        return added;
    const kit::EntityDescription *entity = managedObjectModel().entityNamed(entityName);
    if (!entity || entity->isAbstract())
        return added;
    for (const kit::Value &item : dictionaries) {
        if (!item.isDictionary())
            continue;
        kit::Dictionary info = item.toDictionary();
        kit::Ref<kit::ManagedObject> instrument = context_->insertNewObject(entity);
        if (!instrument)
            continue;
        if (entity->attribute(u"currency")) {
            const kit::Value &currency = info.value(kit::Value("currency"));
            if (!currency.isString() || !isKnownCurrencyCode(currency.toString()))
                info.insert(kit::Value("currency"), kit::Value(currentLocaleCurrencyCode()));
        }
        const kit::Value &name = info.value(kit::Value("name"));
        const kit::Value &symbol = info.value(kit::Value("symbol"));
        if (name.toString().isEmpty() && symbol.isString() && !symbol.toString().isEmpty())
            info.insert(kit::Value("name"), symbol);
        // Only the search's own result keys reach the instrument, each converted to its attribute's
        // type; a value that does not convert is left out. Everything else a remote answer carries is
        // ignored.
        for (const kit::AttributeDescription *attribute : entity->attributes()) {
            const kit::Value key(attribute->name());
            if (attribute->isTransient() || !searchResultKeys().contains(key))
                continue;
            const kit::Value *value = info.find(key);
            if (!value || value->isNull())
                continue;
            if (attribute->type() == kit::AttributeType::Decimal && value->toDecimal().isNaN())
                continue;
            if (attribute->type() == kit::AttributeType::Date && !value->isDate())
                continue;
            if (attribute->type() == kit::AttributeType::String && !value->isString())
                continue;
            QString ignored;
            instrument->setValue(attribute, *value, &ignored);
        }
        added.push_back(instrument);
    }
    context_->processPendingChanges();
    if (windowController_ && !added.empty()) {
        kit::WeakRef<RVDocument> weak(this);
        kit::RunLoop::current().performNextPass(
            [weak, added] {
                if (auto self = weak.lock(); self && self->windowController_)
                    self->windowController_->revealInstrumentsInLibrary(added);
            },
            0, kit::RunLoopMode::Default, this);
    }
    return added;
}

// ---- History cache files ----

QString RVDocument::historicalQuotesPathForQuoteClient(const kit::ManagedObject *client)
{
    KIT_ASSERT_MAIN_THREAD();
    return client ? historicalQuotesPathForQuoteClient(client->uriRepresentation()) : QString();
}

RVHistoricalQuoteList RVDocument::loadHistoricalQuotesForQuoteClient(const kit::ManagedObject *client)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!client)
        return {};
    return loadHistoricalQuotesForQuoteClient(client->uriRepresentation()).value_or(RVHistoricalQuoteList());
}

void RVDocument::saveHistoricalQuotes(const RVHistoricalQuoteList &quotes, const kit::ManagedObject *client)
{
    KIT_ASSERT_MAIN_THREAD();
    if (client)
        saveHistoricalQuotes(quotes, client->uriRepresentation());
}
