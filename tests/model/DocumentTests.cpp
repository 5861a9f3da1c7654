#include "model/RVAbstractPortfolio.h"
#include "model/RVDocument.h"
#include "model/RVDocumentServices.h"
#include "model/RVMainWindowServices.h"
#include "quotedata/RVHistoricalQuote.h"

#include "EventLoopHelpers.h"
#include "FullDisk.h"

#include "foundation/RVErrorCodes.h"

#include "kit/ManagedObjectContext.h"
#include "kit/NotificationCenter.h"
#include "kit/UndoManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>

#include <functional>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

using kit::ManagedObject;
using kit::Ref;
using kit::Value;

namespace {

// Counts the saves that the document's automatic saving makes.
class CountingDocument : public RVDocument
{
public:
    bool saveDocument(RVError *error) override
    {
        ++saves;
        return RVDocument::saveDocument(error);
    }
    int saves = 0;
};

class RecordingWindowController : public RVMainWindowServices
{
public:
    void revealInstrumentsInLibrary(const std::vector<Ref<ManagedObject>> &instruments) override
    {
        revealed = instruments;
    }
    void editInstrumentInLibrary(ManagedObject *instrument) override { edited = instrument; }
    std::vector<Ref<ManagedObject>> revealed;
    ManagedObject *edited = nullptr;
};

// The services of the application above the model, as the tests watch them.
class WatchedServices : public RVDocumentServices
{
public:
    std::function<std::unique_ptr<RVMainWindowServices>(RVDocument &)> makeWindow;
    std::function<void(RVDocument &, const RVError &)> saveFailed;

    std::unique_ptr<RVMainWindowServices> makeMainWindowController(RVDocument &document) override
    {
        return makeWindow ? makeWindow(document) : nullptr;
    }
    void documentDidFailToSave(RVDocument &document, const RVError &error) override
    {
        if (saveFailed)
            saveFailed(document, error);
    }
};

// Installs new watched services as the documents' services.
WatchedServices &installWatchedServices()
{
    auto services = std::make_shared<WatchedServices>();
    RVDocument::setServices(services);
    return *services;
}

class DocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RVDocument::documents().empty());
        path = dir.filePath(QStringLiteral("Ruvello.rvdb"));
        document = kit::make<CountingDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(path, &error)) << error.localizedDescription().toStdString();
        context = document->managedObjectContext();
    }
    void TearDown() override { RVDocument::setServices(nullptr); }

    Ref<ManagedObject> insert(const char *entity, const char *name)
    {
        Ref<ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        object->setValue(u"name", Value(name));
        // A portfolio is saved only with a currency the currency table knows.
        if (qstrcmp(entity, "Portfolio") == 0)
            object->setValue(u"currency", Value("EUR"));
        return object;
    }

    static QStringList names(const kit::Array &objects)
    {
        QStringList list;
        for (const Value &object : objects)
            list << object.toObject<ManagedObject>()->value(u"name").toString();
        return list;
    }

    QTemporaryDir dir;
    QString path;
    Ref<CountingDocument> document;
    kit::ManagedObjectContext *context = nullptr;
};

TEST_F(DocumentTest, SeveralChangesInOnePassAreSavedOnce)
{
    EXPECT_TRUE(document->isMainDocument());
    insert("Portfolio", "Growth");
    insert("Portfolio", "Income");
    insert("Stock", "Acme")->setValue(u"symbol", Value("ACME"));
    context->processPendingChanges();
    EXPECT_TRUE(document->needsSaving());
    rvtest::runUntilIdle();
    EXPECT_EQ(document->saves, 1);
    EXPECT_FALSE(document->needsSaving());
    EXPECT_FALSE(context->hasChanges());

    // A change at a later pass is a save of its own.
    insert("Portfolio", "Cash");
    rvtest::runUntilIdle();
    EXPECT_EQ(document->saves, 2);

    // What was saved is in the file.
    document = nullptr;
    auto reopened = kit::make<RVDocument>();
    ASSERT_TRUE(reopened->openAtPath(path, nullptr));
    EXPECT_EQ(names(reopened->portfolios()), (QStringList{"Cash", "Growth", "Income"}));
}

TEST_F(DocumentTest, AnActionThatThrowsWhileItsSaveIsHeldLeavesLaterChangesSaved)
{
    EXPECT_THROW(document->performHoldingAutomaticSave([&] {
        insert("Portfolio", "Growth");
        throw std::runtime_error("the action failed");
    }),
                 std::runtime_error);
    insert("Portfolio", "Income");
    EXPECT_TRUE(rvtest::waitUntil([&] { return !context->hasChanges(); }, 5000)) << "the hold was never let go";
    EXPECT_GE(document->saves, 1);
}

// A long action through the held save (a delete of many transactions, its undo) is one wait of the
// window, and the recount and the save it asks for are others: what came in during the action (here
// an event posted behind its work, as the window system's events are read after the posted ones) is
// handled before either runs.
TEST_F(DocumentTest, AHeldActionsRecountAndSaveWaitForWhatCameDuringIt)
{
    auto *portfolio = dynamic_cast<RVAbstractPortfolio *>(insert("Portfolio", "Growth").get());
    ASSERT_NE(portfolio, nullptr);
    rvtest::runUntilIdle();
    const int builds = portfolio->positionBuildCount();
    const int saves = document->saves;
    struct Input final : QObject
    {
        std::function<void()> handle;
        bool event(QEvent *e) override
        {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            handle();
            return true;
        }
    } input;
    bool handled = false;
    input.handle = [&] {
        handled = true;
        EXPECT_EQ(portfolio->positionBuildCount(), builds) << "the recount ran before the window's turn";
        EXPECT_EQ(document->saves, saves) << "the save ran before the window's turn";
    };
    document->performHoldingAutomaticSave([&] {
        portfolio->setValue(u"name", Value("Renamed"));
        portfolio->updatePositions();
        context->processPendingChanges();
        QCoreApplication::postEvent(&input, new QEvent(QEvent::User));
    });
    ASSERT_TRUE(rvtest::waitUntil([&] { return handled && document->saves > saves && !context->hasChanges(); }, 5000));
    EXPECT_EQ(portfolio->positionBuildCount(), builds + 1);

    // Outside such an action a recount runs at the next pass, as before.
    portfolio->updatePositions();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(portfolio->positionBuildCount(), builds + 2);
}

TEST_F(DocumentTest, QuoteUpdatesStayOutOfTheUndoHistory)
{
    Ref<ManagedObject> stock = insert("Stock", "Acme");
    Ref<ManagedObject> quote = context->insertNewObject(u"Quote");
    stock->setValue(u"currentQuote", Value(quote));
    rvtest::runUntilIdle();
    context->undoManager()->removeAllActions();

    auto &center = kit::NotificationCenter::defaultCenter();
    center.post(QStringLiteral("RVInstrumentQuoteFeedWillUpdate"));
    quote->setValue(u"price", Value(kit::Decimal("12.5")));
    center.post(QStringLiteral("RVInstrumentQuoteFeedDidUpdate"));
    rvtest::runUntilIdle();
    EXPECT_FALSE(context->undoManager()->canUndo());

    stock->setValue(u"name", Value("Acme Corporation"));
    rvtest::runUntilIdle();
    ASSERT_TRUE(context->undoManager()->canUndo());
    context->undoManager()->undo();
    EXPECT_EQ(stock->value(u"name"), Value("Acme"));
    EXPECT_EQ(quote->value(u"price"), Value(kit::Decimal("12.5")));
    EXPECT_FALSE(context->undoManager()->canUndo());

    // A did-update without a will-update leaves registration on.
    center.post(QStringLiteral("RVInstrumentQuoteFeedDidUpdate"));
    EXPECT_TRUE(context->undoManager()->isUndoRegistrationEnabled());
    // The quote change was still saved.
    rvtest::runUntilIdle();
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(DocumentTest, LiveListsAreSortedByNameAndFollowChanges)
{
    insert("Portfolio", "Savings");
    insert("PortfolioFolder", "Family");
    insert("WatchList", "Tech");
    insert("Sector", "Energy");
    insert("IncomeCategory", "Dividend");
    context->processPendingChanges();
    EXPECT_EQ(names(document->portfolios()), (QStringList{"Family", "Savings"}));
    EXPECT_EQ(names(document->watchLists()), QStringList{"Tech"});
    EXPECT_EQ(names(document->sectors()), QStringList{"Energy"});
    EXPECT_EQ(names(document->incomeCategories()), QStringList{"Dividend"});
    EXPECT_TRUE(document->instruments().empty());
    EXPECT_EQ(document->portfolioArrayController(), document->portfolioArrayController());

    // Insertions, renames and deletions reach the list once the context announces them.
    Ref<ManagedObject> brokerage = insert("Portfolio", "Brokerage");
    context->processPendingChanges();
    EXPECT_EQ(names(document->portfolios()), (QStringList{"Brokerage", "Family", "Savings"}));
    brokerage->setValue(u"name", Value("Zeta"));
    context->processPendingChanges();
    EXPECT_EQ(names(document->portfolios()), (QStringList{"Family", "Savings", "Zeta"}));
    context->deleteObject(brokerage.get());
    context->processPendingChanges();
    EXPECT_EQ(names(document->portfolios()), (QStringList{"Family", "Savings"}));

    // The setters exist for bindings only.
    document->setPortfolios({});
    EXPECT_EQ(document->valueForKey(u"portfolios").count(), 2u);
}

TEST_F(DocumentTest, BlankInstrumentGetsTheLocaleCurrencyAndIsEditedInTheLibrary)
{
    RecordingWindowController *controller = nullptr;
    installWatchedServices().makeWindow = [&controller](RVDocument &) {
        auto made = std::make_unique<RecordingWindowController>();
        controller = made.get();
        return std::unique_ptr<RVMainWindowServices>(std::move(made));
    };
    document->makeWindowControllers();
    ASSERT_NE(controller, nullptr);

    Ref<ManagedObject> stock = document->addBlankInstrumentWithEntityName(QStringLiteral("Stock"));
    ASSERT_TRUE(stock);
    EXPECT_EQ(stock->value(u"currency"), Value("USD")); // the tests run in en_US
    EXPECT_EQ(controller->edited, nullptr) << "the library is told at a later pass";
    EXPECT_EQ(document->instruments().size(), 1u);
    rvtest::runUntilIdle();
    EXPECT_EQ(controller->edited, stock.get());

    // An index has no currency; an abstract or unknown entity makes nothing.
    EXPECT_TRUE(document->addBlankInstrumentWithEntityName(QStringLiteral("Index")));
    EXPECT_FALSE(document->addBlankInstrumentWithEntityName(QStringLiteral("Instrument")));
    EXPECT_FALSE(document->addBlankInstrumentWithEntityName(QStringLiteral("NoSuchEntity")));
}

TEST_F(DocumentTest, InstrumentsFromSearchResults)
{
    RecordingWindowController *controller = nullptr;
    installWatchedServices().makeWindow = [&controller](RVDocument &) {
        auto made = std::make_unique<RecordingWindowController>();
        controller = made.get();
        return std::unique_ptr<RVMainWindowServices>(std::move(made));
    };
    document->makeWindowControllers();

    struct Case
    {
        const char *label;
        Value result;
        const char *name;
        const char *currency;
    };
    const Case cases[] = {
        {"no name takes the symbol", Value::dictionary({{"symbol", "ACME"}, {"currency", "EUR"}}), "ACME", "EUR"},
        {"an unknown currency becomes the locale's",
         Value::dictionary({{"symbol", "BETA"}, {"name", "Beta Inc"}, {"currency", "XYZ"}}), "Beta Inc", "USD"},
        {"no currency becomes the locale's", Value::dictionary({{"symbol", "GAM"}, {"name", ""}}), "GAM", "USD"},
        {"a currency that is no text", Value::dictionary({{"symbol", "DEL"}, {"currency", 978}}), "DEL", "USD"},
    };
    kit::Array results;
    for (const Case &c : cases)
        results.push_back(c.result);
    // Keys of a remote answer that are not result keys never reach the instrument.
    kit::Dictionary hostile = Value::dictionary({{"symbol", "EPS"},
                                                 {"isin", "US0378331005"},
                                                 {"mic", "XNAS"},
                                                 {"coloredLabel", 5},
                                                 {"notesData", QByteArray("x")},
                                                 {"exchangeCode", "NMS"},
                                                 {"historicalQuotesFeedSymbol", "evil"}})
                                  .toDictionary();
    results.push_back(Value(hostile));
    results.push_back(Value("not a dictionary"));

    const auto added = document->addInstrumentsWithInfoDictionaries(results, QStringLiteral("Stock"));
    ASSERT_EQ(added.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(added[i]->value(u"name"), Value(cases[i].name));
        EXPECT_EQ(added[i]->value(u"currency"), Value(cases[i].currency));
    }
    const Ref<ManagedObject> &last = added.back();
    EXPECT_EQ(last->value(u"isin"), Value("US0378331005"));
    EXPECT_EQ(last->value(u"mic"), Value("XNAS"));
    EXPECT_TRUE(last->value(u"coloredLabel").isNull());
    EXPECT_TRUE(last->value(u"notesData").isNull());
    EXPECT_TRUE(last->value(u"historicalQuotesFeedSymbol").isNull());

    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->revealed.empty());
    rvtest::runUntilIdle();
    EXPECT_EQ(controller->revealed, added);
    EXPECT_TRUE(document->addInstrumentsWithInfoDictionaries(results, QStringLiteral("Instrument")).empty());
}

TEST_F(DocumentTest, HistoryCacheBelongsToTheMainDocumentOnly)
{
    Ref<ManagedObject> stock = insert("Stock", "Acme");
    const QString folder = document->historicalQuotesFolderPath();
    EXPECT_TRUE(folder.endsWith(QStringLiteral("/app.ruvello.Ruvello/Historical Quotes"))) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    const QString file = document->historicalQuotesPathForQuoteClient(stock.get());
    const QString uri = stock->uriRepresentation();
    EXPECT_EQ(QFileInfo(file).fileName(),
              uri.mid(uri.indexOf(QStringLiteral("://")) + 3).replace(QLatin1Char('/'), QLatin1Char('_')) +
                  QStringLiteral(".dat"));

    RVHistoricalQuoteList quotes;
    for (int day = 0; day < 3; ++day) {
        auto quote = kit::make<RVHistoricalQuote>();
        quote->setDate(kit::Date::fromTimeIntervalSinceReferenceDate(86400.0 * (10 - day) + 0.25));
        quote->setClose(10.5f + float(day));
        quote->setVolume(1000 * day);
        quotes.push_back(quote);
    }
    document->saveHistoricalQuotes(quotes, stock.get());
    EXPECT_EQ(QFileInfo(file).size(), 3 * RVHistoricalQuote::kRecordSize);
    RVHistoricalQuoteList loaded = document->loadHistoricalQuotesForQuoteClient(stock.get());
    ASSERT_EQ(loaded.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(loaded[i]->record(), quotes[i]->record());

    // A trailing partial record is ignored.
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(17, '\x7f'));
    }
    EXPECT_EQ(document->loadHistoricalQuotesForQuoteClient(stock.get()).size(), 3u);

    // An empty list leaves an empty file.
    document->saveHistoricalQuotes({}, stock.get());
    EXPECT_EQ(QFileInfo(file).size(), 0);

    // A second document of the run is not the main document and never touches cache files.
    document->saveHistoricalQuotes(quotes, stock.get());
    const QByteArray before = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    auto second = kit::make<RVDocument>();
    ASSERT_TRUE(second->openAtPath(dir.filePath(QStringLiteral("Second.rvdb")), nullptr));
    EXPECT_FALSE(second->isMainDocument());
    EXPECT_TRUE(second->loadHistoricalQuotesForQuoteClient(stock.get()).empty());
    second->saveHistoricalQuotes({}, stock.get());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST(Document, OpeningFailuresLeaveTheFileAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notastore.rvdb"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("This is no database, just text that happens to sit there.");
    file.close();
    auto document = kit::make<RVDocument>();
    RVError error;
    EXPECT_FALSE(document->openAtPath(path, &error));
    EXPECT_FALSE(error.localizedDescription().isEmpty());
    EXPECT_EQ(document->managedObjectContext(), nullptr);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("This is no database, just text that happens to sit there."));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".orig")));
}

} // namespace

// With a full disk, the save after a change fails: the failure is told once (until a save succeeds
// again), the changes stay in memory, and the next change after there is room saves them all.
TEST(Document, AFailedSaveIsToldOnceAndTheChangesAreSavedOnceThereIsRoom)
{
    FullDisk disk;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ruvello.rvdb"));
    std::vector<QString> told;
    installWatchedServices().saveFailed = [&told](RVDocument &, const RVError &error) {
        told.push_back(error.localizedDescription());
    };
    {
        auto document = kit::make<RVDocument>();
        ASSERT_TRUE(document->openAtPath(path, nullptr));
        kit::ManagedObjectContext *context = document->managedObjectContext();
        auto change = [&](const char *name) {
            Ref<ManagedObject> portfolio = context->insertNewObject(QStringLiteral("Portfolio"));
            portfolio->setValue(u"name", Value(name));
            portfolio->setValue(u"currency", Value("EUR"));
            context->processPendingChanges();
            ASSERT_TRUE(document->needsSaving());
            ASSERT_TRUE(rvtest::waitUntil([&] { return !document->needsSaving(); }));
        };

        FullDisk::full = true;
        change("First");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].contains(QLatin1String("the disk is full"))) << told[0].toStdString();
        change("Second");
        EXPECT_EQ(told.size(), 1u) << "told once while the saves keep failing";
        EXPECT_TRUE(context->hasChanges());

        FullDisk::full = false;
        change("Third");
        EXPECT_EQ(told.size(), 1u);
        EXPECT_FALSE(context->hasChanges());

        FullDisk::full = true;
        change("Fourth");
        EXPECT_EQ(told.size(), 2u) << "told again after a save that succeeded";
        FullDisk::full = false;
        RVError error;
        EXPECT_TRUE(document->saveDocument(&error)) << error.localizedDescription().toStdString();
    }
    RVDocument::setServices(nullptr);
    auto reopened = kit::make<RVDocument>();
    ASSERT_TRUE(reopened->openAtPath(path, nullptr));
    auto names = [](const kit::Array &objects) {
        QStringList list;
        for (const Value &object : objects)
            list << object.toObject<ManagedObject>()->value(u"name").toString();
        return list;
    };
    EXPECT_EQ(names(reopened->portfolios()), (QStringList{"First", "Fourth", "Second", "Third"}));
}

// The automatic save of many rows writes them beside the main thread: a change made meanwhile is
// saved once they are written, a failure is told (never taken for success) and its changes are saved
// by the next save, and quitting (the explicit save) or closing the document while rows are written
// loses nothing.
TEST(Document, RowsWrittenBesideTheWindowAreNeverLost)
{
    FullDisk disk;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ruvello.rvdb"));
    std::vector<QString> told;
    installWatchedServices().saveFailed = [&told](RVDocument &, const RVError &error) {
        told.push_back(error.localizedDescription());
    };
    QStringList expected;
    std::counting_semaphore<> gate(0);
    auto document = kit::make<RVDocument>();
    ASSERT_TRUE(document->openAtPath(path, nullptr));
    kit::ManagedObjectContext *context = document->managedObjectContext();
    context->setRowsWrittenBesideForTesting(50);
    // Each write waits at the gate until the test lets it through: what the test does meanwhile
    // happens while the rows are being written. A test that stops early lets every write through.
    context->setWillWriteBesideForTesting([&gate] { gate.acquire(); });
    auto open = [&] { gate.release(); };
    struct Opener
    {
        std::counting_semaphore<> &gate;
        ~Opener() { gate.release(1000); }
    } opener{gate};
    auto addPortfolios = [&](const QString &prefix, int count) {
        for (int n = 0; n < count; ++n) {
            Ref<ManagedObject> portfolio = context->insertNewObject(QStringLiteral("Portfolio"));
            const QString name = QStringLiteral("%1 %2").arg(prefix).arg(n, 3, 10, QLatin1Char('0'));
            portfolio->setValue(u"name", Value(name));
            portfolio->setValue(u"currency", Value("EUR"));
            expected << name;
        }
        context->processPendingChanges();
    };
    auto allSaved = [&] { return !document->needsSaving() && !context->hasChanges(); };

    // A change while the rows are written: saved by the save that follows them.
    addPortfolios(QStringLiteral("first"), 100);
    ASSERT_TRUE(rvtest::waitUntil([&] { return context->isWritingBeside(); }));
    addPortfolios(QStringLiteral("meanwhile"), 1);
    QCoreApplication::processEvents(); // the automatic save of the change finds the rows being written
    open();
    ASSERT_TRUE(rvtest::waitUntil(allSaved));
    EXPECT_TRUE(told.empty());

    // A write that fails is told; its rows are written by the next save once there is room.
    FullDisk::full = true;
    addPortfolios(QStringLiteral("failing"), 100);
    ASSERT_TRUE(rvtest::waitUntil([&] { return context->isWritingBeside(); }));
    open();
    ASSERT_TRUE(rvtest::waitUntil([&] { return told.size() == 1; }));
    EXPECT_TRUE(told[0].contains(QLatin1String("the disk is full"))) << told[0].toStdString();
    EXPECT_TRUE(context->hasChanges());
    FullDisk::full = false;

    // Quitting while rows are written: the quit's save waits for them and writes the rest.
    addPortfolios(QStringLiteral("quitting"), 100);
    ASSERT_TRUE(rvtest::waitUntil([&] { return context->isWritingBeside(); }));
    open();
    RVError error;
    EXPECT_TRUE(document->saveDocument(&error)) << error.localizedDescription().toStdString();
    EXPECT_FALSE(context->hasChanges());

    // Closing the document while rows are written.
    addPortfolios(QStringLiteral("closing"), 100);
    ASSERT_TRUE(rvtest::waitUntil([&] { return context->isWritingBeside(); }));
    open();
    document.reset();
    RVDocument::setServices(nullptr);

    auto reopened = kit::make<RVDocument>();
    ASSERT_TRUE(reopened->openAtPath(path, nullptr));
    expected.sort();
    QStringList names;
    for (const Value &object : reopened->portfolios())
        names << object.toObject<ManagedObject>()->value(u"name").toString();
    names.sort();
    EXPECT_EQ(names, expected);
    EXPECT_EQ(told.size(), 1u);
}

// A failure of the store reaches the document's caller with the store's code and, word for word,
// its message: opening a file that is no database, and saving on a full disk.
TEST(Document, StoreFailuresKeepTheStoresCodeAndMessage)
{
    QTemporaryDir dir;
    {
        const QString path = dir.filePath(QStringLiteral("notastore.rvdb"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Plain text, no database.");
        file.close();
        kit::StoreMetadata metadata;
        kit::StoreError failure;
        ASSERT_FALSE(kit::ManagedObjectContext::metadataForStoreAtPath(path, &metadata, &failure));
        auto document = kit::make<RVDocument>();
        RVError error;
        EXPECT_FALSE(document->openAtPath(path, &error));
        EXPECT_EQ(error.domain(), RVErrorDomain());
        EXPECT_EQ(error.code(), RVStoreNotAStoreError);
        EXPECT_EQ(error.localizedDescription(), failure.message);
        EXPECT_TRUE(error.userInfo().value(RVErrorFileNameKey).toString().endsWith(QLatin1String("RVDocument.cpp")));
    }
    {
        FullDisk disk;
        auto document = kit::make<RVDocument>();
        ASSERT_TRUE(document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), nullptr));
        Ref<ManagedObject> portfolio = document->managedObjectContext()->insertNewObject(QStringLiteral("Portfolio"));
        portfolio->setValue(u"name", Value("Full"));
        portfolio->setValue(u"currency", Value("EUR"));
        FullDisk::full = true;
        RVError error;
        EXPECT_FALSE(document->saveDocument(&error));
        FullDisk::full = false;
        EXPECT_EQ(error.domain(), RVErrorDomain());
        EXPECT_EQ(error.code(), RVStoreIOError);
        EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("the disk is full")))
            << error.localizedDescription().toStdString();
        EXPECT_TRUE(document->saveDocument(&error));
    }
}

// The document belongs to the main thread: another thread's call stops the program.
TEST(Document, RefusesCallsFromAnotherThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    auto document = kit::make<RVDocument>();
    ASSERT_TRUE(document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), nullptr));
    const auto onAnotherThread = [](const std::function<void()> &work) {
        std::thread thread(work);
        thread.join();
    };
    EXPECT_DEATH(onAnotherThread([&] { document->saveDocument(nullptr); }), "must run on the main thread");
    EXPECT_DEATH(onAnotherThread([&] { document->portfolioArrayController(); }), "must run on the main thread");
    EXPECT_DEATH(onAnotherThread([] { kit::make<RVDocument>(); }), "must run on the main thread");
}
