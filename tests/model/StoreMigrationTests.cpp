/*
 * Writes a small store under an earlier model, opens it through RVDocument or RVMigrationManager,
 * and checks the migrated objects, the files left in the directory and the entries in the user
 * defaults. The fixture registers the earlier model and its mapping before a test and withdraws
 * them after it. Tests compare against what the fixture kept from writing the store: its path, its
 * exact bytes and the identities of three objects. The last two tests kill a migration part-way,
 * check what lies on disk, and then open the store again to see the migration completed.
 */
#include "KillPoints.h"

#include "model/RVDocument.h"
#include "model/RVDocumentServices.h"
#include "model/RVMigrationManager.h"
#include "model/RVModelVersions.h"
#include "model/RVStoreModel.h"

#include "kit/FileExchange.h"
#include "kit/ManagedObjectContext.h"
#include "kit/MigrationManager.h"
#include "kit/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using kit::ManagedObject;
using kit::MappingExpression;
using kit::Ref;
using kit::Value;

namespace {

// An earlier model version, as a store written by an older release would have it: a few entities of
// the current model with fewer keys.
std::unique_ptr<kit::ManagedObjectModel> makeEarlierModel()
{
    // The version identifier passed here is one end of the mapping that SetUp builds; the other
    // end is the current model's identifier.
    auto model = std::make_unique<kit::ManagedObjectModel>(0, QStringLiteral("0-test"));
    model->entity("Portfolio")
        .attribute("name", kit::AttributeType::String)
        .attribute("currency", kit::AttributeType::String);
    // The two to-many relationships, watchLists here and instruments on WatchList, name each other
    // as inverses, so a change to one name has to be made in both places.
    model->entity("Stock")
        .attribute("symbol", kit::AttributeType::String)
        .attribute("name", kit::AttributeType::String)
        .toMany("watchLists", "WatchList", "instruments");
    model->entity("WatchList")
        .attribute("name", kit::AttributeType::String)
        .toMany("instruments", "Stock", "watchLists");
    QString problem;
    // EXPECT rather than ASSERT, because a googletest ASSERT returns without a value and cannot
    // stand in a function that returns the model.
    EXPECT_TRUE(model->finish(&problem)) << problem.toStdString();
    return model;
}

// Gives empty bytes for a missing or unreadable file as well as for an empty one. A comparison
// with this result therefore says something only when the expected bytes are not empty, which
// writeEarlierStore asserts for the original.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held, since WriteOnly truncates it. The bytes are flushed when the
// QFile goes out of scope, so the file can be read as soon as the call returns. The function
// returns void because ASSERT_TRUE needs that.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The documents' services that write down what the progress window would show.
class ProgressRecorder : public RVDocumentServices
{
public:
    explicit ProgressRecorder(QStringList &progress) : progress_(progress) { }
    void showProgressWindow(const QString &text) override { progress_ << "show " + text; }
    void hideProgressWindow() override { progress_ << QStringLiteral("hide"); }

private:
    // Refers to the fixture's own list, so the recorder must not be used after the fixture is
    // gone; TearDown takes it out of RVDocument before that.
    QStringList &progress_;
};

// Gives each test its own temporary directory with one earlier store in it. The models, mappings,
// services and user defaults it touches are shared by the whole process, so TearDown has to put
// back whatever SetUp or a test changed.
class StoreMigrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        earlier = makeEarlierModel();
        // The mapping leads from the earlier version to the current one and gets one entity
        // mapping for each entity of the earlier model. Entity mappings made from a pair of
        // entities are later found by names such as StockToStock.
        mapping = std::make_unique<kit::MappingModel>(earlier->versionIdentifier(),
                                                      RVStoreModel::current().versionIdentifier());
        for (const char *entity : {"Portfolio", "Stock", "WatchList"})
            mapping->addEntityMapping(*earlier->entityNamed(QString::fromLatin1(entity)),
                                      *RVStoreModel::current().entityNamed(QString::fromLatin1(entity)));
        // Registration takes plain pointers while the fixture keeps ownership, so both objects
        // must outlive it. A test can also change the mapping after this point and have the change
        // take part in the migration.
        RVModelVersions::registerModel(earlier.get());
        RVModelVersions::registerMappingModel(mapping.get());
        RVDocument::setServices(std::make_shared<ProgressRecorder>(progress));
        path = dir.filePath(QStringLiteral("Ruvello.rvdb"));
        // Comes last because it needs both the earlier model and the path.
        writeEarlierStore();
    }
    void TearDown() override
    {
        // Withdrawn here, while the pointers are still valid: the fixture's members are destroyed
        // after TearDown returns. A test may have withdrawn the mapping already, so this can be
        // the second call for it.
        RVModelVersions::unregisterMappingModel(mapping.get());
        RVModelVersions::unregisterModel(earlier.get());
        RVDocument::setServices(nullptr);
        // View configurations written by one test would otherwise be met by the next one in the
        // same process.
        kit::UserDefaults::standard().setObjectForKey(Value(), RVDocument::portfoliosConfigurationsKey);
        kit::UserDefaults::standard().setObjectForKey(Value(), RVDocument::watchListsConfigurationsKey);
    }

    // Writes one portfolio, two stocks and a watch list that holds both stocks, then remembers
    // what the tests compare with later. It returns void so that it can use ASSERT.
    void writeEarlierStore()
    {
        auto context = kit::make<kit::ManagedObjectContext>(*earlier);
        kit::StoreError error;
        ASSERT_TRUE(context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            << error.message.toStdString();
        Ref<ManagedObject> portfolio = context->insertNewObject(u"Portfolio");
        portfolio->setValue(u"name", Value("Retirement"));
        // A portfolio is saved only with a currency the currency table knows.
        portfolio->setValue(u"currency", Value("EUR"));
        Ref<ManagedObject> acme = context->insertNewObject(u"Stock");
        acme->setValue(u"symbol", Value("ACME"));
        acme->setValue(u"name", Value("Acme"));
        Ref<ManagedObject> beta = context->insertNewObject(u"Stock");
        // This stock gets no name, so the migration also meets an attribute without a value.
        beta->setValue(u"symbol", Value("BETA"));
        Ref<ManagedObject> list = context->insertNewObject(u"WatchList");
        list->setValue(u"name", Value("Tech"));
        // Sets the relationship from the list's side; the first test reads it back from the
        // stock's side, through watchLists, after the migration.
        list->setValue(u"instruments", Value(kit::Array{Value(acme), Value(beta)}));
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        // The identities are read after a successful save and before the context closes. They
        // serve as the keys under which cache files and view configurations are filed before a
        // migration.
        oldPortfolioID = portfolio->uriRepresentation();
        oldStockID = acme->uriRepresentation();
        oldWatchListID = list->uriRepresentation();
        // The store is closed before its bytes are read, so that the copy is that of a finished
        // file. Later tests expect this file to be unchanged byte for byte and to lie alone in the
        // directory.
        context->close();
        original = contentsOf(path);
        ASSERT_FALSE(original.isEmpty());
    }

    // Reads the version from the store's metadata without opening a document, which would migrate
    // the file. The result is -1 when the metadata cannot be read.
    static int modelVersionAt(const QString &file)
    {
        kit::StoreMetadata metadata;
        kit::StoreError error;
        return kit::ManagedObjectContext::metadataForStoreAtPath(file, &metadata, &error) ? metadata.modelVersion : -1;
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<kit::ManagedObjectModel> earlier;
    std::unique_ptr<kit::MappingModel> mapping;
    QStringList progress;
    QByteArray original;
    // Identities from before the migration. The migrated objects have others, so these do not find
    // anything in the new store by themselves.
    QString oldPortfolioID, oldStockID, oldWatchListID;
};

TEST_F(StoreMigrationTest, MigratesBesideTwoBackupsAndCarriesOverCacheFilesAndViewConfigurations)
{
    // Takes the first two backup names, which forces the migration on to .orig_2. The differing
    // contents show afterwards that neither file was overwritten or swapped with the other.
    writeFile(path + QStringLiteral(".orig"), "first backup");
    writeFile(path + QStringLiteral(".orig_1"), "second backup");
    // One entry is keyed by a portfolio of the store and one by an unrelated word. The first has
    // to gain a counterpart under the new identity, and the second has to come through as it is.
    kit::UserDefaults::standard().setObjectForKey(
        Value::dictionary({{oldPortfolioID, Value::dictionary({{"columns", "name,value"}})}, {"other", 1}}),
        RVDocument::portfoliosConfigurationsKey);
    kit::UserDefaults::standard().setObjectForKey(Value::dictionary({{oldWatchListID, "wide"}}),
                                                  RVDocument::watchListsConfigurationsKey);

    auto document = kit::make<RVDocument>();
    ASSERT_TRUE(document->isMainDocument());
    // The path is worked out from the old stock identity before the store is opened, since the
    // migration is expected to move the file away from it. The 40 bytes are a pattern to recognise
    // the file by.
    const QString oldCache = document->historicalQuotesPathForQuoteClient(oldStockID);
    writeFile(oldCache, QByteArray(40, '\1'));

    RVError error;
    ASSERT_TRUE(document->openAtPath(path, &error)) << error.localizedDescription().toStdString();
    // Exactly one show and one hide, in this order: a window shown twice or left open would change
    // the list.
    EXPECT_EQ(progress, (QStringList{QStringLiteral("show Updating database…"), QStringLiteral("hide")}));

    // The file holds the migrated store; the original sits under the first free backup name.
    const QString backup = path + QStringLiteral(".orig_2");
    // Version and backup are checked together: the current version at the path shows that the new
    // store took its place, and the bytes at .orig_2 show that the old one was moved aside whole.
    EXPECT_EQ(modelVersionAt(path), RVStoreModel::currentVersion);
    EXPECT_EQ(contentsOf(backup), original);
    EXPECT_EQ(contentsOf(path + QStringLiteral(".orig")), QByteArray("first backup"));
    EXPECT_EQ(contentsOf(path + QStringLiteral(".orig_1")), QByteArray("second backup"));
    // The document must remember the date of the migrated file. The date of the earlier file would
    // make the document's own idea of its file disagree with the disk.
    EXPECT_EQ(document->fileModificationDate().timeIntervalSinceReferenceDate(),
              kit::Date::fromQDateTime(QFileInfo(path).lastModified()).timeIntervalSinceReferenceDate());

    // Attributes and relationships came over.
    ASSERT_EQ(document->portfolios().size(), 1u);
    auto *portfolio = document->portfolios()[0].toObject<ManagedObject>();
    EXPECT_EQ(portfolio->value(u"name"), Value("Retirement"));
    ASSERT_EQ(document->watchLists().size(), 1u);
    auto *list = document->watchLists()[0].toObject<ManagedObject>();
    EXPECT_EQ(list->objects(u"instruments").size(), 2u);
    ManagedObject *acme = nullptr;
    for (ManagedObject *stock : list->objects(u"instruments"))
        if (stock->value(u"symbol") == Value("ACME"))
            acme = stock;
    // Stays null if no stock in the list has the symbol ACME; the assertion ends the test before
    // the pointer is used.
    ASSERT_NE(acme, nullptr);
    EXPECT_EQ(acme->value(u"name"), Value("Acme"));
    EXPECT_EQ(acme->objects(u"watchLists").size(), 1u);

    // What was keyed by the old identities follows the new ones.
    EXPECT_FALSE(QFileInfo::exists(oldCache));
    // The cache file was moved rather than copied: the old path is gone, and the same 40 bytes are
    // found through the migrated stock.
    EXPECT_EQ(contentsOf(document->historicalQuotesPathForQuoteClient(acme)), QByteArray(40, '\1'));
    const kit::Dictionary portfolios =
        kit::UserDefaults::standard().dictionaryForKey(RVDocument::portfoliosConfigurationsKey);
    // The configuration is added under the new identity beside the old entry, so this dictionary
    // grows from two entries to three.
    EXPECT_EQ(portfolios.value(Value(portfolio->uriRepresentation())), Value::dictionary({{"columns", "name,value"}}));
    EXPECT_TRUE(portfolios.contains(Value(oldPortfolioID))) << "the old entry stays";
    EXPECT_EQ(portfolios.value(Value("other")), Value(1));
    EXPECT_EQ(kit::UserDefaults::standard()
                  .dictionaryForKey(RVDocument::watchListsConfigurationsKey)
                  .value(Value(list->uriRepresentation())),
              Value("wide"));
}

TEST_F(StoreMigrationTest, CurrentStoreOpensWithoutProgressOrBackup)
{
    {
        // The first open migrates the store, and the inner scope releases that document before a
        // second one opens the same file.
        auto migrated = kit::make<RVDocument>();
        ASSERT_TRUE(migrated->openAtPath(path, nullptr));
    }
    // Both traces of the first migration, its backup and its progress entries, are cleared, so
    // whatever the checks below find can come only from the second open.
    QFile::remove(path + QStringLiteral(".orig"));
    progress.clear();
    auto document = kit::make<RVDocument>();
    ASSERT_TRUE(document->openAtPath(path, nullptr));
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".orig")));
    EXPECT_EQ(document->portfolios().size(), 1u);
}

TEST_F(StoreMigrationTest, FailedMigrationLeavesTheOriginalByteIdentical)
{
    // The first mappings go through; the last one fails part-way (a relationship mapping without
    // the source relationship's name), after objects were made in the new store.
    kit::EntityMapping &broken =
        mapping->addEntityMapping(QStringLiteral("Broken"), QStringLiteral("Portfolio"), QStringLiteral("Portfolio"));
    // The extra entity mapping goes into the mapping that SetUp registered, so openAtPath picks it
    // up without a new registration. The failure occurs in a relationship, after the entity
    // mappings themselves were accepted.
    broken.relationshipMappings.push_back(
        {QStringLiteral("parent"),
         MappingExpression::functionCall(
             kit::MigrationManager::destinationInstancesFunction,
             {MappingExpression::constantValue(Value("")), MappingExpression::sourceKeyPath(QStringLiteral("name"))})});
    auto document = kit::make<RVDocument>();
    RVError error;
    EXPECT_FALSE(document->openAtPath(path, &error));
    // Looks for the reason inside the message, which leaves room for text around it.
    EXPECT_TRUE(error.localizedDescription().contains(
        QStringLiteral("Property mapping in Broken missing required source relationship name argument")))
        << error.localizedDescription().toStdString();
    EXPECT_EQ(contentsOf(path), original);
    // Hidden files are listed too, because the migration's temporary names begin with a dot;
    // without that flag, a leftover new store would go unnoticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Ruvello.rvdb")});
    // The window has to be hidden on the failing path as well, or it would stay up after the
    // error.
    EXPECT_EQ(progress, (QStringList{QStringLiteral("show Updating database…"), QStringLiteral("hide")}));
    EXPECT_EQ(document->managedObjectContext(), nullptr);
}

TEST_F(StoreMigrationTest, FailedExchangeLeavesTheOriginalInPlace)
{
    // This entry would get a second one beside it if configurations were carried over, which is
    // what the size check at the end relies on.
    kit::UserDefaults::standard().setObjectForKey(Value::dictionary({{oldPortfolioID, "narrow"}}),
                                                  RVDocument::portfoliosConfigurationsKey);
    // The failure is set for the whole process. It is taken back right after the open and before
    // any check, so it cannot reach another test; the result is kept in a variable for that
    // reason.
    kit::detail::setExchangeFailureForTesting(QStringLiteral("The disk refused the exchange."));
    auto document = kit::make<RVDocument>();
    RVError error;
    const bool opened = document->openAtPath(path, &error);
    kit::detail::setExchangeFailureForTesting(QString());
    EXPECT_FALSE(opened);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("The disk refused the exchange."));
    // The new store was complete by the time of the exchange, so this covers a later failure than
    // a faulty mapping does: the original is untouched and the finished but unused store has been
    // removed.
    EXPECT_EQ(contentsOf(path), original);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Ruvello.rvdb")});
    EXPECT_EQ(progress.last(), QStringLiteral("hide"));
    // Nothing was carried over for a migration that did not take place.
    EXPECT_EQ(kit::UserDefaults::standard().dictionaryForKey(RVDocument::portfoliosConfigurationsKey).size(), 1u);
}

TEST_F(StoreMigrationTest, UnknownVersionAndMissingMappingAreRefused)
{
    // Each case names the step at which the search for a migration path ends: no model for the
    // file's version, or a model but no mapping from it.
    struct Case
    {
        const char *label;
        bool registerEarlier;
        const char *description;
    };
    const Case cases[] = {
        {"no source model", false, "The file does not appear to be a valid database."},
        {"no mapping model", true, "Could not find a mapping from the source model to the destinatoin model."},
    };
    // The mapping is withdrawn for both cases. The order of the cases matters for the clean-up:
    // the second one registers the earlier model again, which leaves it as TearDown expects to
    // find it.
    RVModelVersions::unregisterMappingModel(mapping.get());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.registerEarlier)
            RVModelVersions::unregisterModel(earlier.get());
        else
            RVModelVersions::registerModel(earlier.get());
        auto document = kit::make<RVDocument>();
        RVError error;
        EXPECT_FALSE(document->openAtPath(path, &error));
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(c.description));
        EXPECT_EQ(error.domain(), RVErrorDomain());
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(contentsOf(path), original);
        // The refusal comes before any backup is made, so a file that cannot be migrated gets no
        // .orig beside it.
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".orig")));
    }
}

// The relationship-mapping function against faulty mapping models: each ends the migration with its
// reason and leaves no file behind.
TEST_F(StoreMigrationTest, FaultyRelationshipMappingsEndTheMigration)
{
    // Builds a relationship mapping whose function gets the source relationship twice, as a name
    // and as the key path that yields the source objects. For example, call("watchLists",
    // "followers") reads watchLists from the source and writes to followers.
    auto call = [](const char *name, const char *destination) {
        return kit::PropertyMapping{
            QString::fromLatin1(destination),
            MappingExpression::functionCall(kit::MigrationManager::destinationInstancesFunction,
                                            {MappingExpression::constantValue(Value(name)),
                                             MappingExpression::sourceKeyPath(QString::fromLatin1(name))})};
    };
    struct Case
    {
        const char *label;
        std::vector<kit::PropertyMapping> relationships;
        const char *reason;
    };
    // In the second case both mappings pass watchLists to the function. It gets the source name
    // but not the destination, so it cannot tell watchLists from newsFeeds and must give up rather
    // than choose one.
    const Case cases[] = {
        {"unknown source relationship",
         {call("holders", "watchLists")},
         "Can't find relationship for name (holders) for entity (Stock) in source model."},
        {"two mappings with one source relationship",
         {call("watchLists", "watchLists"), call("watchLists", "newsFeeds")},
         "More than one property mapping (watchLists, newsFeeds) in StockToStock calls "
         "destinationInstancesForSourceRelationshipNamed:sourceInstances: with the same source relationship name "
         "watchLists, can't determine the correct destination relationship"},
        {"unknown destination relationship",
         {call("watchLists", "followers")},
         "Can't find relationship for name (followers) for entity (Stock) in destination model."},
    };
    // These tests drive the manager without going through RVDocument, so the function that the
    // mappings call has to be added here first.
    RVMigrationManager::addRelationshipMigrationMethodIfMissing();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A new mapping model for each case keeps the faults of one case out of the next.
        kit::MappingModel faulty(earlier->versionIdentifier(), RVStoreModel::current().versionIdentifier());
        for (const char *entity : {"Portfolio", "Stock", "WatchList"})
            faulty.addEntityMapping(*earlier->entityNamed(QString::fromLatin1(entity)),
                                    *RVStoreModel::current().entityNamed(QString::fromLatin1(entity)));
        // The lookup gives a const pointer, hence the cast. The assignment replaces all of the
        // relationship mappings generated for Stock, so the case's own are the ones that run.
        const_cast<kit::EntityMapping *>(faulty.entityMappingNamed(u"StockToStock"))->relationshipMappings =
            c.relationships;
        RVMigrationManager manager(*earlier, RVStoreModel::current());
        const QString target = dir.filePath(QStringLiteral("migrated.rvdb"));
        kit::StoreError error;
        EXPECT_FALSE(manager.migrateStore(path, faulty, target, &error));
        EXPECT_TRUE(error.message.endsWith(QString::fromUtf8(c.reason))) << error.message.toStdString();
        // The target has the same name in every case, so a leftover from one would also be found
        // by the cases after it.
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(contentsOf(path), original);
    }
}

TEST_F(StoreMigrationTest, ManagerRecordsPairsAndSkipsSourcesWithoutCounterpart)
{
    // Without a mapping for watch lists, the stocks' watch lists have no counterpart: they contribute
    // nothing, and the migration still succeeds.
    kit::MappingModel partial(earlier->versionIdentifier(), RVStoreModel::current().versionIdentifier());
    partial.addEntityMapping(*earlier->entityNamed(QStringLiteral("Stock")),
                             *RVStoreModel::current().entityNamed(QStringLiteral("Stock")));
    RVMigrationManager::addRelationshipMigrationMethodIfMissing();
    RVMigrationManager manager(*earlier, RVStoreModel::current());
    const QString target = dir.filePath(QStringLiteral("migrated.rvdb"));
    kit::StoreError error;
    ASSERT_TRUE(manager.migrateStore(path, partial, target, &error)) << error.message.toStdString();
    std::vector<std::pair<QString, QString>> pairs;
    // The block gets each pair the manager recorded, with a flag that would end the enumeration;
    // this first pass ignores the flag to see them all. Equal symbols show that a source stock is
    // paired with its own copy.
    manager.enumerateSourceAndDestinationInstancesUsingBlock(
        [&](ManagedObject *source, ManagedObject *destination, bool *) {
            pairs.emplace_back(source->value(u"symbol").toString(), destination->value(u"symbol").toString());
            EXPECT_TRUE(destination->objects(u"watchLists").empty());
        });
    // Two pairs for the two stocks. The portfolio and the watch list have no entity mapping here
    // and so add none.
    EXPECT_EQ(pairs.size(), 2u);
    for (const auto &[from, to] : pairs)
        EXPECT_EQ(from, to);
    int calls = 0;
    manager.enumerateSourceAndDestinationInstancesUsingBlock([&](ManagedObject *, ManagedObject *, bool *stop) {
        // Two pairs exist, so a count of one shows that setting the flag ends the enumeration
        // after the current pair.
        ++calls;
        *stop = true;
    });
    EXPECT_EQ(calls, 1);
    // Closed after the last use of the enumerated objects and before the target's metadata is read
    // from disk.
    manager.closeStores();
    EXPECT_EQ(modelVersionAt(target), RVStoreModel::currentVersion);
}

} // namespace

// A migration killed at any of its steps, or right after it, leaves the file either as it was or
// migrated; a backup name only ever holds the original, and anything else beside the file has a
// temporary name (which start-up removes). The next open completes the migration and keeps the
// original as "orig", not a second time as "orig_1".
TEST_F(StoreMigrationTest, AMigrationKilledAtAnyStepLeavesNoBackupThatIsNotTheOriginal)
{
    // Matches names such as .Ruvello.rvdb.migrating-a1B2c3 or .Ruvello.rvdb.orig-a1B2c3-wal: a
    // leading dot, six letters or digits, and perhaps the ending of one of SQLite's side files.
    const QRegularExpression temporary(
        QStringLiteral("^\\.Ruvello\\.rvdb\\.(migrating|orig)-[A-Za-z0-9]{6}(-wal|-shm|-journal)?$"));
    for (int stop = 1; stop <= 5; ++stop) {
        SCOPED_TRACE(testing::Message() << "killed before step " << stop);
        // Every round starts from the original alone. Hidden files are removed as well, or the
        // temporary files of the round before would be counted again.
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(name));
        writeFile(path, original);

        // The migration runs in a child process because SIGKILL cannot be caught: no destructor or
        // clean-up code runs, as in a real crash. The hook set in the child does not affect the
        // parent.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RVDocument::setMigrationStepHookForTesting([stop](int step) {
                if (step == stop)
                    ::raise(SIGKILL);
            });
            auto document = kit::make<RVDocument>();
            // Reached when the hook was not called with this step number. A successful open is
            // then killed before the document is released; a failed one falls through to the exit
            // code below.
            if (document->openAtPath(path, nullptr))
                ::raise(SIGKILL);
            // Leaves without running the exit handlers and buffers that the child inherited from
            // the test program.
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Anything but a death by SIGKILL means the round tested nothing; an exit code of 3 says
        // that the child could not open the store.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended early: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

        // The new store takes the original's place between steps 3 and 4. Killed at 1 to 3, the
        // path still holds the old bytes; from 4 on, it holds the current version.
        if (stop <= 3)
            EXPECT_EQ(contentsOf(path), original);
        else
            EXPECT_EQ(modelVersionAt(path), RVStoreModel::currentVersion);
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
            // The store and its own side files, with a hyphen after the name, are not leftovers.
            // Names that go on with .orig are backups, and the leading dot keeps temporary names
            // apart from both.
            if (name == QLatin1String("Ruvello.rvdb") || name.startsWith(QLatin1String("Ruvello.rvdb-")))
                continue;
            if (name.startsWith(QLatin1String("Ruvello.rvdb.orig")))
                EXPECT_EQ(contentsOf(dir.filePath(name)), original) << name.toStdString();
            else
                EXPECT_TRUE(temporary.match(name).hasMatch()) << name.toStdString();
        }

        auto document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(path, &error)) << error.localizedDescription().toStdString();
        EXPECT_EQ(document->portfolios().size(), 1u);
        // Holds for the late rounds too, where the store is already current at this open: the
        // original must still end up under its backup name, although no migration is left to do.
        EXPECT_EQ(contentsOf(path + QStringLiteral(".orig")), original);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".orig_1")));
    }
}

// The same at every change of a file, on a local disk, without hard links and with neither hard links
// nor an atomic exchange: the file is the original or migrated at every moment, a backup name holds
// only the whole original, and what else is left has one of the program's temporary names.
TEST_F(StoreMigrationTest, AMigrationKilledAtEveryFileChangeOnAnyFileSystemLosesNothing)
{
    // The whole series runs once for each kind of file system, through three callbacks: one lays
    // out the directory afresh, one does the migration to be killed, and one checks what is left.
    for (const FileSystemKind &kind : kFileSystemKinds) {
        killAtEveryFileChange(
            kind,
            [&] {
                for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
                    QFile::remove(dir.filePath(name));
                writeFile(path, original);
            },
            [&] {
                auto document = kit::make<RVDocument>();
                // The result is not looked at here; the last callback judges the outcome from the
                // files.
                document->openAtPath(path, nullptr);
            },
            [&](int, bool finished) {
                // The path must hold one or the other at any kill point, never a missing or
                // half-written file. When the run was not cut short, being migrated is the sole
                // accepted outcome.
                const bool migrated = modelVersionAt(path) == RVStoreModel::currentVersion;
                EXPECT_TRUE(migrated || contentsOf(path) == original);
                if (finished) {
                    EXPECT_TRUE(migrated);
                }
                for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
                    if (name == QLatin1String("Ruvello.rvdb") || name.startsWith(QLatin1String("Ruvello.rvdb-")))
                        continue;
                    if (name.startsWith(QLatin1String("Ruvello.rvdb.orig")))
                        EXPECT_EQ(contentsOf(dir.filePath(name)), original) << name.toStdString();
                    else
                        EXPECT_TRUE(kit::parseTemporaryName(name)) << name.toStdString();
                }
                auto document = kit::make<RVDocument>();
                RVError error;
                ASSERT_TRUE(document->openAtPath(path, &error)) << error.localizedDescription().toStdString();
                EXPECT_EQ(document->portfolios().size(), 1u);
                // The context is closed explicitly, ahead of the backup checks, while the document
                // itself lives until the end of the callback.
                document->managedObjectContext()->close();
                EXPECT_EQ(contentsOf(path + QStringLiteral(".orig")), original);
                EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".orig_1")));
            });
    }
}
