// An import with progress into a document on disk: the document's automatic saves in the passes the
// import runs, a save that fails among them, and the positions built once the lots are replayed.

#include "import/RVImportRecord.h"
#include "import/RVTransactionImporter.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "model/RVDocumentServices.h"
#include "model/RVPortfolio.h"
#include "model/RVStoreModel.h"
#include "model/RVTransactions.h"

#include "EventLoopHelpers.h"
#include "FullDisk.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class FailureServices : public RVDocumentServices
{
public:
    void documentDidFailToSave(RVDocument &, const RVError &error) override
    {
        told.push_back(error.localizedDescription());
    }
    std::vector<QString> told;
};

kit::Date day(int n) { return kit::Date::fromTimeIntervalSinceReferenceDate(730000000.0 + n * 86400.0); }

// A document on disk with a portfolio and three stocks, saved.
struct Home
{
    explicit Home(const QString &path)
    {
        document = kit::make<RVDocument>();
        RVError error;
        EXPECT_TRUE(document->openAtPath(path, &error)) << error.localizedDescription().toStdString();
        context = document->managedObjectContext();
        portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context).get();
        for (const char *symbol : {"AAA", "BBB", "CCC"}) {
            kit::Ref<kit::ManagedObject> stock = context->insertNewObject(u"Stock");
            stock->setValue(u"symbol", kit::Value(symbol));
            stock->setValue(u"currency", kit::Value("USD"));
            stocks.push_back(stock);
        }
        // Shown in the window: the positions are built, and followed from then on.
        portfolio->buildPositions();
        context->processPendingChanges();
        EXPECT_TRUE(document->saveDocument(&error));
        document->undoManager()->removeAllActions();
    }
    kit::Ref<RVDocument> document;
    kit::ManagedObjectContext *context = nullptr;
    RVPortfolio *portfolio = nullptr;
    std::vector<kit::Ref<kit::ManagedObject>> stocks;
};

// Buys of 10 and sales of 5 in turn, over the three stocks, a day apart.
std::vector<RVImportRecord> records(const Home &home, int count)
{
    std::vector<RVImportRecord> all;
    for (int n = 0; n < count; ++n) {
        RVImportRecord r;
        r.type = (n / 3) % 2 == 0 ? RVTransactionType::Buy : RVTransactionType::Sell;
        r.date = day(n);
        r.instrument = kit::Value(kit::Ref<kit::Object>(home.stocks[std::size_t(n % 3)]));
        r.quantity = kit::Decimal(r.type == RVTransactionType::Buy ? 10 : 5);
        r.price = kit::Decimal(20 + n % 7);
        r.commission = kit::Decimal(1);
        r.notes = QStringLiteral("row %1").arg(n);
        all.push_back(r);
    }
    return all;
}

// What the store at the path holds of the transactions and lots, each as a line of its values, sorted.
std::vector<QString> storedTransactionsAndLots(const QString &path)
{
    auto context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    kit::StoreError error;
    EXPECT_TRUE(context->open(path, kit::ManagedObjectContext::OpenMode::ExistingOnly, &error))
        << error.message.toStdString();
    std::vector<QString> lines;
    for (const char *entity : {"Transaction", "Lot"}) {
        std::optional<RVManagedObjectList> found =
            fetchEntityWithName(context.get(), QString::fromLatin1(entity), kit::Predicate(), nullptr);
        for (const auto &object : found.value_or(RVManagedObjectList())) {
            QString line = object->entity()->name();
            for (const kit::AttributeDescription *attribute : object->entity()->attributes())
                if (!attribute->isTransient())
                    line += QLatin1Char(' ') + attribute->name() + QLatin1Char('=') +
                        object->value(attribute->name()).description();
            for (const char *link : {"instrument", "portfolio", "transaction"})
                if (object->entity()->relationship(QString::fromLatin1(link)))
                    if (auto *target = object->value(QString::fromLatin1(link)).toObject<kit::ManagedObject>())
                        line += QStringLiteral(" %1=%2").arg(QString::fromLatin1(link)).arg(target->primaryKey());
            lines.push_back(line);
        }
    }
    std::sort(lines.begin(), lines.end());
    context->close();
    return lines;
}

class ImportSavesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services = std::make_shared<FailureServices>();
        RVDocument::setServices(services);
    }
    void TearDown() override { RVDocument::setServices(nullptr); }

    std::shared_ptr<FailureServices> services;
    QTemporaryDir dir;
};

// Each automatic save in the import's passes writes what was made since the pass before; a save that
// fails among them (a full disk) is told once, loses nothing and is made good by the next; the store
// then equals the one of the same import saved once at its end, and undoing the import takes it all
// back from the store too.
TEST_F(ImportSavesTest, SavesInThePassesWriteWhatEachPassMadeAndAFailedOneLosesNothing)
{
    constexpr int count = 240;
    const QString reference = dir.filePath(QStringLiteral("Reference.rvdb"));
    {
        Home home(reference);
        RVTransactionImporter importer(home.portfolio);
        const RVTransactionImporter::Result result = importer.importTransactions(records(home, count));
        ASSERT_EQ(result.transactions.size(), std::size_t(count));
        rvtest::runUntilIdle();
        ASSERT_FALSE(home.document->needsSaving());
    }
    const std::vector<QString> expected = storedTransactionsAndLots(reference);
    ASSERT_EQ(
        std::count_if(expected.begin(), expected.end(), [](const QString &line) { return !line.startsWith("Lot"); }),
        count);

    struct Case
    {
        const char *name;
        int failFrom; // the first pass whose save finds the disk full (0: none)
        int failTo; // the last one
    };
    const Case cases[] = {
        {"every save succeeds", 0, 0},
        {"saves fail in the middle", 2, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        services->told.clear();
        testsupport::FullDisk disk;
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".rvdb"));
        Home home(path);
        RVTransactionImporter importer(home.portfolio);
        int passes = 0;
        std::size_t madeAtLastPass = 0;
        std::size_t unsavedAtLastPass = 0;
        int buildsBeforeReplay = -1;
        importer.setProgress(
            [&](std::size_t made, std::size_t all) {
                if (made == all) {
                    // The first word of all made comes before the replay, the others between the
                    // transactions replayed: their passes build no positions over lots half replayed.
                    rvtest::runUntilIdle();
                    if (buildsBeforeReplay < 0)
                        buildsBeforeReplay = home.portfolio->positionBuildCount();
                    EXPECT_EQ(home.portfolio->positionBuildCount(), buildsBeforeReplay);
                    return true;
                }
                if (made == 0 || made % 40 != 0)
                    return true;
                ++passes;
                // What waits to be saved: what this pass made, and what a failed save left.
                const std::size_t unsaved = home.context->insertedObjects().size();
                EXPECT_GT(unsaved, unsavedAtLastPass);
                EXPECT_LE(unsaved, made - madeAtLastPass + unsavedAtLastPass);
                const bool fails = c.failFrom && passes >= c.failFrom && passes <= c.failTo;
                testsupport::FullDisk::full = fails;
                rvtest::runUntilIdle();
                testsupport::FullDisk::full = false;
                unsavedAtLastPass = home.context->insertedObjects().size();
                EXPECT_EQ(unsavedAtLastPass, fails ? unsaved : 0u) << "pass " << passes;
                madeAtLastPass = made;
                return true;
            },
            0);
        const RVTransactionImporter::Result result = importer.importTransactions(records(home, count));
        ASSERT_FALSE(result.cancelled);
        ASSERT_EQ(result.transactions.size(), std::size_t(count));
        EXPECT_EQ(passes, count / 40 - 1);
        EXPECT_GE(buildsBeforeReplay, 0) << "the replay heard the progress";
        EXPECT_EQ(services->told.size(), c.failFrom ? 1u : 0u) << "a failed save is told once";
        if (c.failFrom) {
            EXPECT_TRUE(services->told.front().contains(QLatin1String("the disk is full")))
                << services->told.front().toStdString();
        }
        ASSERT_TRUE(rvtest::waitUntil([&] { return !home.document->needsSaving(); }));
        EXPECT_FALSE(home.context->hasChanges());
        // The positions, built once after the replay, are those of a build from scratch.
        ASSERT_TRUE(home.portfolio->positions());
        const std::size_t positions = home.portfolio->positions()->size();
        home.portfolio->updateLotsForAllInstruments();
        EXPECT_EQ(home.portfolio->positions()->size(), positions);
        rvtest::runUntilIdle();

        EXPECT_EQ(storedTransactionsAndLots(path), expected);

        // Undone, the import leaves the store as it was before it.
        kit::UndoManager *undo = home.document->undoManager();
        ASSERT_EQ(undo->undoActionName(), QStringLiteral("Transaction Import"));
        undo->undo();
        home.context->processPendingChanges();
        ASSERT_TRUE(rvtest::waitUntil([&] { return !home.document->needsSaving(); }));
        EXPECT_TRUE(home.portfolio->transactions().empty());
        EXPECT_TRUE(storedTransactionsAndLots(path).empty());
    }
}

} // namespace
