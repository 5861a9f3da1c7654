// Start-up and quit of the whole application, in process: the database put in place, what a start-up
// refuses (and that it leaves the folder as it was), the version check, the record files, the lock.

#include "AppLauncher.h"
#include "KillPoints.h"
#include "EventLoopHelpers.h"
#include "FullDisk.h"
#include "TestEnvironment.h"

#include "model/ManagedObjectContextExtensions.h"
#include "app/RVAppDelegate.h"
#include "model/RVPortfolio.h"
#include "model/RVPosition.h"
#include "model/RVTransactions.h"
#include "model/RVDocument.h"
#include "app/RVMainWindowController.h"
#include "portfolio/RVPortfolioContentViewController.h"

#include "kit/Bundle.h"
#include "kit/ManagedObjectContext.h"
#include "kit/PropertyList.h"
#include "kit/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLockFile>
#include <QSysInfo>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include "QtWarnings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test lays out a data folder, preferences or faults, launches the whole application inside
// the test process, and then checks the alerts, the window, the store and the files on disk. A
// launch that goes on returns -1 and a refused one returns 1, so that status is checked before
// anything is read from the delegate or controller. The database path and the standard user
// defaults are shared by all launches in the process, so order matters: files and defaults go in
// before the launch, and a store is reread on its own only after the application has quit.
QString supportFolder() { return RVAppDelegate::applicationSupportFolder(); }

// A store of the current model at the path with a stock named "Acme" (and whatever `fill` adds).
void writeStore(const QString &path, const std::function<void(kit::ManagedObjectContext *)> &fill = {})
{
    // The ASSERT macros below return from this helper alone. A failed write is recorded as a test
    // failure, but the calling test carries on.
    auto context = kit::make<kit::ManagedObjectContext>(RVDocument::managedObjectModel());
    kit::StoreError error;
    ASSERT_TRUE(context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
        << error.message.toStdString();
    // The name "Acme" and the entity Stock are what the tests later count or rename, so a store
    // written here without `fill` holds exactly one stock.
    auto stock = context->insertNewObject(u"Stock");
    stock->setValue(u"name", kit::Value(QStringLiteral("Acme")));
    stock->setValue(u"symbol", kit::Value(QStringLiteral("ACME")));
    // Runs before the single save, so whatever the caller inserts reaches the file together with
    // Acme, or not at all if the save fails.
    if (fill)
        fill(context.get());
    ASSERT_TRUE(context->save(&error)) << error.message.toStdString() << " " << path.toStdString();
    context->close();
}

// A failed fetch gives -1 rather than 0, so a test that expects an empty entity cannot pass
// because the fetch went wrong.
int countOf(kit::ManagedObjectContext *context, const QString &entity)
{
    auto objects = fetchEntityWithName(context, entity, kit::Predicate(), nullptr);
    return objects ? int(objects->size()) : -1;
}

// Identifies a store by its metadata without opening a context on it, so it can be used on files
// the application has open. Metadata that cannot be read gives a null string.
QString storeUUID(const QString &path)
{
    kit::StoreMetadata metadata;
    return kit::ManagedObjectContext::metadataForStoreAtPath(path, &metadata, nullptr) ? metadata.storeUUID : QString();
}

} // namespace

TEST(Startup, FirstLaunchCopiesTheEmptyDatabaseAndShowsTheFirstLibraryItem)
{
    // No database is written beforehand, so the launch itself has to create the folder's contents.
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    const QString path = RVAppDelegate::pathOfMainDocument();
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(app.delegate()->upgradeFrom1x());
    // Every permission bit for group and others. The file is also checked for owner execute: mode
    // 0600 leaves 0 under the mask, while 0640 leaves ReadGroup and fails. The folder is compared
    // without that extra bit, because its owner needs execute permission to enter it, so 0700 is
    // right there.
    const auto others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(path).permissions() & (others | QFile::ExeOwner), 0);
    EXPECT_EQ(QFileInfo(supportFolder()).permissions() & others, 0);
    EXPECT_TRUE(QFileInfo(supportFolder()).permissions() & QFile::ExeOwner);
    // A copy of the template: the same store, no instruments, the usual income categories.
    EXPECT_EQ(storeUUID(path), storeUUID(RVAppDelegate::templateDatabasePath()));
    EXPECT_EQ(countOf(app.delegate()->managedObjectContext(), QStringLiteral("Instrument")), 0);
    EXPECT_EQ(countOf(app.delegate()->managedObjectContext(), QStringLiteral("Portfolio")), 0);
    // The income categories come with the template, so 5 here together with no instruments and no
    // portfolios tells a copied template from a store created blank.
    EXPECT_EQ(countOf(app.delegate()->managedObjectContext(), QStringLiteral("IncomeCategory")), 5);

    ASSERT_NE(app.window(), nullptr);
    EXPECT_TRUE(app.window()->isVisible());
    // Row 0 is the LIBRARY header, so the first row that can stand for a selection is 1.
    EXPECT_EQ(app.controller()->selectedRow(), 1);
    EXPECT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("stocks"));
    EXPECT_EQ(app.controller()->statusTextField()->text(), QStringLiteral("0 instruments"));
    // The LIBRARY header and its kinds, in order; the empty PORTFOLIOS and WATCHLISTS are not shown.
    QStringList rows;
    // The position in this list is the row number used elsewhere in these tests: "funds" is row 2
    // and "bonds" is row 4. Adding or moving a kind changes those rows too.
    for (int row = 0; row < app.controller()->numberOfRows(); ++row)
        rows << app.controller()->identifierOfRow(row);
    EXPECT_EQ(rows, (QStringList{"library", "stocks", "funds", "etfs", "bonds", "indicies", "generic"}));
    // Start-up records the running version. The upgrade test depends on this, since a second
    // launch that finds the same value must not carry preferences over again.
    EXPECT_EQ(kit::UserDefaults::standard().stringForKey(QStringLiteral("LastVersion")),
              kit::Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString());
    EXPECT_TRUE(app.alerts().empty());
}

TEST(Startup, TheWindowCarriesTheApplicationIconAndTheLauncherEntryName)
{
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    ASSERT_NE(app.window(), nullptr);
    // The desktop pairs the window with app.ruvello.Ruvello.desktop by this name.
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("app.ruvello.Ruvello"));
    const QIcon icon = app.window()->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // The icon is asked for at 32 by 32, so pixel (16, 16) checked below lies at its centre.
    const QImage image = icon.pixmap(QSize(32, 32)).toImage();
    ASSERT_FALSE(image.isNull());
    // Drawn, not blank: the tile's colour at its centre is opaque.
    EXPECT_EQ(qAlpha(image.pixel(16, 16)), 255);
}

TEST(Startup, TheWindowAppearsAtTheNextPassAfterLaunch)
{
    rvtest::InProcessApp app;
    RVAppDelegate::configureApplication();
    // The delegate is launched directly so that the test decides when the event loop turns.
    // Straight after the launch the window must be loaded but hidden, and a single pass must be
    // enough to show it.
    auto delegate = kit::make<RVAppDelegate>();
    ASSERT_EQ(delegate->launch({}), -1);
    RVMainWindowController *controller = delegate->mainWindowController();
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(controller->isWindowLoaded());
    EXPECT_FALSE(controller->mainWindow()->isVisible());
    rvtest::InProcessApp::passes(1);
    EXPECT_TRUE(controller->mainWindow()->isVisible());
    delegate->terminate(0);
}

// Two portfolios, "Growth" and "Income", of buys and sales of one stock.
void writePortfolios()
{
    writeStore(RVAppDelegate::pathOfMainDocument(), [](kit::ManagedObjectContext *context) {
        // Only the raw pointer is kept after the returned reference goes away, so it relies on the
        // context holding the objects inserted into it. The same goes for `portfolio` below.
        auto *stock = dynamic_cast<RVManagedObject *>(context->insertNewObject(u"Stock").get());
        stock->setValue(u"symbol", kit::Value(QStringLiteral("BOLT")));
        stock->setValue(u"currency", kit::Value(QStringLiteral("USD")));
        for (const char *name : {"Growth", "Income"}) {
            RVPortfolio *portfolio =
                RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QString::fromLatin1(name), context).get();
            // Months 1 and 2 buy 10 at 11 and 10 at 12, month 3 sells 15 at 23, months 4 and 5 buy
            // 10 at 14 and 10 at 15, and month 6 sells 15 at 26. Each portfolio thus buys 40,
            // sells 30 and keeps 10. A sale of 15 never matches whole lots of 10, so the replay
            // has to split a lot.
            for (int month = 1; month <= 6; ++month) {
                const kit::Date date =
                    kit::Date::fromQDateTime(QDateTime(QDate(2024, month, 3), QTime(12, 0), Qt::UTC));
                // Sales take a negative quantity, buys a positive one.
                if (month % 3 == 0)
                    RVClosingTransaction::closingTransactionWithPortfolio(portfolio, stock, kit::Decimal(-15),
                                                                          kit::Decimal(20 + month), std::nullopt,
                                                                          std::nullopt, date, 0, false, QString());
                else
                    RVOpeningTransaction::openingTransactionWithPortfolio(
                        portfolio, stock, kit::Decimal(10), kit::Decimal(10 + month), std::nullopt, std::nullopt, date,
                        false, nullptr, QString());
            }
        }
    });
}

// Sorted by name in ascending order, so index 0 is Growth and index 1 is Income; the tests index
// both this list and the waiting flags that way. The pointers are borrowed from the context and
// must not be used after it closes. A failed fetch gives an empty list.
std::vector<RVPortfolio *> portfoliosByName(kit::ManagedObjectContext *context)
{
    std::vector<RVPortfolio *> portfolios;
    for (const auto &object : fetchEntityWithName(context, QStringLiteral("Portfolio"), kit::Predicate(),
                                                  QStringLiteral("name"), true, nullptr)
                                  .value_or(RVManagedObjectList()))
        portfolios.push_back(dynamic_cast<RVPortfolio *>(object.get()));
    return portfolios;
}

// The portfolios' realized gains and positions, as text.
std::string portfolioFigures(kit::ManagedObjectContext *context)
{
    // The result is plain text so that two replays can be compared as a whole, and a mismatch
    // prints readable lines. A gain or cost basis that is missing shows as -1 instead of stopping
    // the test. Without portfolios the text is empty.
    QStringList lines;
    for (RVPortfolio *portfolio : portfoliosByName(context)) {
        lines << portfolio->name()
              << QStringLiteral("realized %1 lots %2")
                     .arg(portfolio->totalRealizedGain().value_or(kit::Decimal(-1)).toString())
                     .arg(portfolio->closedLotCount());
        for (const kit::Ref<RVPosition> &position : portfolio->positions().value_or(RVPortfolio::PositionList()))
            lines << position->quantity().toString() + QStringLiteral(" at ") +
                    position->costBasis().value_or(kit::Decimal(-1)).toString();
    }
    return lines.join(u'\n').toStdString();
}

// The figures of the main database when every portfolio replays as the store is read.
std::string figuresReplayedAtReading()
{
    // The switch belongs to the class, not to one context, so it affects every store opened while
    // it is off. It is turned off just around the open and turned on again before the early
    // return, so a failed open cannot leave the application under test replaying everything as it
    // reads.
    RVPortfolio::setDefersReplayAtFetch(false);
    auto context = kit::make<kit::ManagedObjectContext>(RVDocument::managedObjectModel());
    const bool opened =
        context->open(RVAppDelegate::pathOfMainDocument(), kit::ManagedObjectContext::OpenMode::ExistingOnly, nullptr);
    RVPortfolio::setDefersReplayAtFetch(true);
    if (!opened)
        return {};
    std::string figures = portfolioFigures(context.get());
    context->close();
    return figures;
}

// Launches, noting at the first paint of the main window which portfolios (by name) wait for their
// lots; then waits until none does and checks the figures and that nothing is left to save.
void launchAndFollowTheReplays(rvtest::InProcessApp &app, std::vector<bool> &waitingAtFirstPaint)
{
    // Worked out before the launch, in a context that is closed again, so the expected figures owe
    // nothing to the running application.
    const std::string replayedAtReading = figuresReplayedAtReading();
    // A failed open gives an empty string, and a store without portfolios gives one too. Checking
    // for a real line first keeps the final comparison from succeeding on two empty texts.
    ASSERT_NE(replayedAtReading.find("realized"), std::string::npos);
    // Installed on the application object, this filter sees each event before its receiver does,
    // so the flags are read before the window has drawn anything.
    struct FirstPaint : QObject
    {
        rvtest::InProcessApp *app = nullptr;
        // Stays empty until the first paint. Being engaged is both the signal the test waits for
        // and the guard that stops later paints from overwriting the first reading.
        std::optional<std::vector<bool>> waiting;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *widget = qobject_cast<QWidget *>(watched);
            // Paint events for other top-level windows are passed over, and the window may not
            // exist yet when the first events arrive, hence the null test before the comparison.
            if (!waiting && event->type() == QEvent::Paint && widget && app->window() &&
                widget->window() == reinterpret_cast<QWidget *>(app->window())) {
                // Engaged before the fetch below, so a paint delivered while the list is being
                // filled would not start a second reading.
                waiting.emplace();
                for (RVPortfolio *portfolio : portfoliosByName(app->delegate()->managedObjectContext()))
                    waiting->push_back(portfolio->isReplayPending());
            }
            // Returning false lets the event go on to the widget; true would swallow the paint.
            return false;
        }
    } firstPaint;
    firstPaint.app = &app;
    // Installed before the launch, because a paint that came during it would otherwise be missed.
    qApp->installEventFilter(&firstPaint);
    ASSERT_EQ(app.launch(), -1);
    ASSERT_TRUE(rvtest::waitUntil([&] { return firstPaint.waiting.has_value(); }));
    qApp->removeEventFilter(&firstPaint);
    waitingAtFirstPaint = *firstPaint.waiting;

    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    const std::vector<RVPortfolio *> portfolios = portfoliosByName(context);
    // The replays happen as the event loop runs, so this waits until no portfolio is pending
    // rather than for a fixed number of passes.
    ASSERT_TRUE(rvtest::waitUntil([&] {
        return std::none_of(portfolios.begin(), portfolios.end(),
                            [](RVPortfolio *portfolio) { return portfolio->isReplayPending(); });
    }));
    // Pending changes are processed first, so that anything a replay changed in the objects counts
    // when the context is asked whether something is left to save.
    context->processPendingChanges();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(portfolioFigures(context), replayedAtReading);
}

// The first window (the Stocks list) is painted before the portfolios it does not show replay their
// lots; they replay once it is, one a pass, to the figures a replay at reading gives, and leave
// nothing to save.
TEST(Startup, PortfoliosTheFirstWindowDoesNotShowReplayAfterItIsPainted)
{
    // The folder must exist before a store can be written into it, as no launch has made it yet.
    // The other tests that prepare files start the same way.
    QDir().mkpath(supportFolder());
    writePortfolios();
    rvtest::InProcessApp app;
    std::vector<bool> waiting;
    launchAndFollowTheReplays(app, waiting);
    EXPECT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("stocks"));
    // In name order, Growth then Income: with the Stocks list in front, both still wait for their
    // lots.
    EXPECT_EQ(waiting, std::vector<bool>({true, true}));
    app.quit();
}

// A portfolio as the first window: it has its lots and positions when the window is first painted
// (its Holdings list them), the other waits.
TEST(Startup, ThePortfolioOfTheFirstWindowHasItsLotsWhenItIsPainted)
{
    QDir().mkpath(supportFolder());
    writePortfolios();
    {
        // The first run exists only to leave Income as the selected row. It has its own block, so
        // that application is gone before the second one launches on the same store.
        rvtest::InProcessApp app;
        ASSERT_EQ(app.launch(), -1);
        ASSERT_NE(app.showPortfolio(portfoliosByName(app.delegate()->managedObjectContext()).at(1)), nullptr);
        ASSERT_TRUE(app.delegate()->terminate(0));
    }
    rvtest::InProcessApp app;
    std::vector<bool> waiting;
    launchAndFollowTheReplays(app, waiting);
    // Growth still waits, while Income, the portfolio shown, already has its lots. If both were
    // true, the Holdings would have been painted before their positions were there.
    EXPECT_EQ(waiting, std::vector<bool>({true, false}));
    auto *view = dynamic_cast<RVPortfolioContentViewController *>(app.controller()->activeContentViewController());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->portfolio()->name(), QStringLiteral("Income"));
    app.quit();
}

TEST(Startup, AnExistingDatabaseIsOpenedAsItIs)
{
    QDir().mkpath(supportFolder());
    writeStore(RVAppDelegate::pathOfMainDocument());
    const QString uuid = storeUUID(RVAppDelegate::pathOfMainDocument());
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    EXPECT_FALSE(app.delegate()->upgradeFrom1x());
    EXPECT_EQ(countOf(app.delegate()->managedObjectContext(), QStringLiteral("Stock")), 1);
    // The written store has one stock, against "0 instruments" for the template, so the status
    // text also tells which database was opened.
    EXPECT_EQ(app.controller()->statusTextField()->text(), QStringLiteral("1 of 1 selected"));
    app.quit();
    // Compared again after quitting, to show that neither the launch nor the closing save replaced
    // the store by another one.
    EXPECT_EQ(storeUUID(RVAppDelegate::pathOfMainDocument()), uuid);
}

TEST(Startup, AVersionOneDatabaseIsCopiedAndItsPreferencesCarriedOver)
{
    QDir().mkpath(supportFolder());
    // Only data.rvxml is present and nothing lies at data2.rvxml, the path of the main database.
    // That is the state in which start-up has to copy the old file.
    const QString old = supportFolder() + QStringLiteral("/data.rvxml");
    writeStore(old);
    // Version 1's preferences: two of the nineteen keys and one that is not carried.
    kit::Dictionary version1{{QStringLiteral("NativeLongCommissionMinimum"), kit::Value(QStringLiteral("9.95"))},
                             {QStringLiteral("ColorLabelName3"), kit::Value(QStringLiteral("Watch"))},
                             {QStringLiteral("SomethingElse"), kit::Value(true)},
                             {QStringLiteral("LastVersion"), kit::Value(QStringLiteral("1.5"))}};
    QDir().mkpath(QFileInfo(RVAppDelegate::version1PreferencesPath()).absolutePath());
    ASSERT_TRUE(kit::writePropertyListFile(kit::Value(version1), kit::PropertyListFormat::Xml,
                                           RVAppDelegate::version1PreferencesPath()));
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // This key is set in the current preferences but is absent from the old file, so carrying the
    // others over must leave it alone.
    defaults.setObjectForKey(kit::Value(QStringLiteral("kept")), QStringLiteral("ColorLabelName4"));

    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    EXPECT_TRUE(app.delegate()->upgradeFrom1x());
    EXPECT_EQ(countOf(app.delegate()->managedObjectContext(), QStringLiteral("Stock")), 1);
    EXPECT_TRUE(QFileInfo::exists(old)) << "the version-1 file stays";
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("NativeLongCommissionMinimum")), QStringLiteral("9.95"));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("ColorLabelName3")), QStringLiteral("Watch"));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("ColorLabelName4")), QStringLiteral("kept"));
    EXPECT_FALSE(defaults.hasPersistentValueForKey(QStringLiteral("SomethingElse")));
    // The old file says "1.5" for LastVersion. The check below shows that the running version ends
    // up stored, not the value from the old file.
    const QString version =
        kit::Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("LastVersion")), version);
    // `app` stays in scope until the test ends, so the quit itself must release the database and
    // its lock; otherwise the launch of `again` would be refused as a second instance.
    app.quit();

    // The next launch finds the version unchanged and carries nothing again.
    defaults.setObjectForKey(kit::Value(QStringLiteral("changed")), QStringLiteral("ColorLabelName3"));
    rvtest::InProcessApp again;
    ASSERT_EQ(again.launch(), -1);
    EXPECT_FALSE(again.delegate()->upgradeFrom1x());
    // Had the old preferences been carried over a second time, this would read "Watch" again.
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("ColorLabelName3")), QStringLiteral("changed"));
}

TEST(Startup, ARestartInTheSameProcessKeepsTheFileAndTheSelectedRow)
{
    QString uuid;
    {
        rvtest::InProcessApp app;
        ASSERT_EQ(app.launch(), -1);
        uuid = storeUUID(RVAppDelegate::pathOfMainDocument());
        // Row 4 is "bonds", well away from the default row 1, so finding it again after the
        // restart shows that it was stored.
        app.controller()->selectRow(4);
        rvtest::InProcessApp::passes(2);
        EXPECT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("bonds"));
        ASSERT_TRUE(app.delegate()->terminate(0));
        EXPECT_EQ(app.delegate()->exitStatus(), 0);
        // After terminating, the window is hidden but not destroyed, so it can still be asked
        // about its visibility.
        EXPECT_FALSE(app.window()->isVisible());
    }
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    EXPECT_EQ(storeUUID(RVAppDelegate::pathOfMainDocument()), uuid);
    EXPECT_EQ(app.controller()->selectedRow(), 4);
    EXPECT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("bonds"));
}

TEST(Startup, AStoredRowThatIsNoLongerThereSelectsRowOne)
{
    // The values lie on both sides of the valid range. With seven rows numbered 0 to 6, row 0 is
    // the header, -3 is below the list, 7 is the first row past its end and 500 is far beyond it.
    for (qint64 stored : {qint64(0), qint64(-3), qint64(7), qint64(500)}) {
        // Written before the launch, because the stored row is read as the window is restored.
        // Each turn of the loop destroys its application before the next value is set.
        kit::UserDefaults::standard().setIntegerForKey(stored, QStringLiteral("MainWindowFrame SourceListSelectedRow"));
        rvtest::InProcessApp app;
        ASSERT_EQ(app.launch(), -1);
        EXPECT_EQ(app.controller()->selectedRow(), 1) << stored;
    }
}

// ---- What start-up refuses ----

struct DamagedCase
{
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *name;
    // Puts the damaged item at the database path. The folder exists by then, but nothing lies at
    // the path itself.
    std::function<void(const QString &path)> make;
    const char *reason; // a part of the alert's informative text
};

class StartupRefuses : public ::testing::TestWithParam<DamagedCase>
{ };

TEST_P(StartupRefuses, WithAnAlertNamingTheFileAndTheFolderUntouched)
{
    QDir().mkpath(supportFolder());
    const QString path = RVAppDelegate::pathOfMainDocument();
    GetParam().make(path);
    // Taken after the damage is in place and before the launch, so it holds exactly what start-up
    // was given.
    const auto before = rvtest::folderSnapshot(supportFolder());
    {
        // The block ends the application before the second snapshot, so anything it still held in
        // the folder and failed to give up would show as a difference.
        rvtest::InProcessApp app;
        EXPECT_EQ(app.launch(), 1);
        ASSERT_EQ(app.alerts().size(), 1u);
        EXPECT_EQ(app.alerts()[0].message, QStringLiteral("The database could not be opened."));
        EXPECT_TRUE(app.alerts()[0].informativeText.contains(path)) << app.alerts()[0].informativeText.toStdString();
        EXPECT_TRUE(app.alerts()[0].informativeText.contains(QString::fromUtf8(GetParam().reason)))
            << app.alerts()[0].informativeText.toStdString();
        EXPECT_EQ(app.window(), nullptr);
        EXPECT_EQ(app.delegate()->mainDocument(), nullptr);
    }
    EXPECT_EQ(rvtest::folderSnapshot(supportFolder()), before);
}

namespace {

void writeBytes(const QString &path, const QByteArray &bytes)
{
    // Opening for writing alone truncates, so the file ends up with exactly these bytes. It is
    // flushed and closed when `file` goes out of scope.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray realStoreBytes()
{
    const QString path = QDir::temp().filePath(QStringLiteral("rv-startup-real.rvxml"));
    // A store left by an interrupted run would be opened rather than created, and Acme would be
    // added to it a second time.
    QFile::remove(path);
    writeStore(path);
    QFile file(path);
    // The fatal assertions need a function that returns void, so a failure here shows up as empty
    // bytes instead.
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(path);
    return bytes;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Damaged, StartupRefuses,
    ::testing::Values(DamagedCase{"Garbage", [](const QString &path) { writeBytes(path, "this is not a database\n"); },
                                  "not a store"},
                      DamagedCase{"Empty", [](const QString &path) { writeBytes(path, QByteArray()); }, "data2.rvxml"},
                      DamagedCase{"Truncated",
                                  [](const QString &path) {
                                      // Keeps the first third, by integer division: a store of
                                      // 3001 bytes becomes 1000. The start is genuine, so a check
                                      // of the opening bytes alone would not notice the cut.
                                      const QByteArray bytes = realStoreBytes();
                                      writeBytes(path, bytes.left(bytes.size() / 3));
                                  },
                                  "data2.rvxml"},
                      DamagedCase{"ADirectory", [](const QString &path) { QDir().mkpath(path); }, "data2.rvxml"},
                      DamagedCase{"NewerModelVersion",
                                  [](const QString &path) {
                                      // Makes a store that is whole and readable but belongs to a
                                      // model numbered 99, which the application does not know.
                                      // The refusal must therefore come from the model, not from
                                      // damaged bytes. The model has to be finished before a
                                      // context is made from it.
                                      kit::ManagedObjectModel future(99, QStringLiteral("99-future"));
                                      future.entity("Sector").attribute("name", kit::AttributeType::String);
                                      ASSERT_TRUE(future.finish());
                                      auto context = kit::make<kit::ManagedObjectContext>(future);
                                      ASSERT_TRUE(context->open(
                                          path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, nullptr));
                                      context->insertNewObject(u"Sector")->setValue(u"name", kit::Value("Energy"));
                                      ASSERT_TRUE(context->save(nullptr));
                                      context->close();
                                  },
                                  "valid database"}),
    [](const ::testing::TestParamInfo<DamagedCase> &info) { return std::string(info.param.name); });

TEST(Startup, ASecondInstanceSaysSoAndEndsWithStatusOne)
{
    QDir().mkpath(supportFolder());
    // The lock's name is the database path with ".lock" added. It is held by this running process,
    // so it does not count as stale and the launch has to give way to it.
    QLockFile other(RVAppDelegate::pathOfMainDocument() + QStringLiteral(".lock"));
    ASSERT_TRUE(other.tryLock(0));
    // Taken with the lock already in place, so the comparison at the end also shows that the
    // refused start left the other instance's lock file there.
    const auto before = rvtest::folderSnapshot(supportFolder());
    {
        rvtest::InProcessApp app;
        EXPECT_EQ(app.launch(), 1);
        ASSERT_EQ(app.alerts().size(), 1u);
        EXPECT_EQ(app.alerts()[0].message, QStringLiteral("Ruvello is already running."));
        EXPECT_TRUE(app.alerts()[0].informativeText.contains(RVAppDelegate::pathOfMainDocument()));
        // The lock has to be taken before the template is copied; in the other order a second
        // instance would already have written into the folder.
        EXPECT_FALSE(QFileInfo::exists(RVAppDelegate::pathOfMainDocument())) << "nothing is placed";
    }
    EXPECT_EQ(rvtest::folderSnapshot(supportFolder()), before);
}

// A start on a full disk says what the system says and what to do, not that the folder's permissions
// are wrong.
TEST(Startup, AFullDiskAtStartUpIsToldAsAFullDisk)
{
    QDir().mkpath(supportFolder());
    // The callback reports by its return value: an empty string means success and any other text
    // says what went wrong. No value at all means the small file system could not be set up, and
    // the test is skipped.
    const std::optional<QString> failure = runOnSmallFileSystem(
        64 * 1024,
        [](const QString &root) -> QString {
            {
                QFile filler(root + QStringLiteral("/filler"));
                // Without a buffer each write reaches the file system at once, so a full disk is
                // seen in the loop below and not only when the file closes.
                if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                    return QStringLiteral("no filler");
                const QByteArray block(1024, 'f');
                // Fills the disk in steps of 1 KiB and stops at the first write that is short or
                // fails: -1, or for example 512, differs from 1024.
                while (filler.write(block) == block.size()) { }
            }
            QStringList alerts;
            RVAppDelegate::setAlertPresenter([&](const QString &message, const QString &text, const QStringList &) {
                alerts << message + QStringLiteral(" | ") + text;
                return 0;
            });
            auto delegate = kit::make<RVAppDelegate>();
            const int status = delegate->launch({});
            // The presenter holds a reference to the local `alerts`, so it is taken away before
            // any of the returns below.
            RVAppDelegate::setAlertPresenter({});
            if (status != 1)
                return QStringLiteral("the start went on (%1)").arg(status);
            if (alerts.size() != 1)
                return QStringLiteral("alerts: ") + alerts.join(QStringLiteral(" // "));
            if (!alerts[0].contains(QStringLiteral("No space left on device. Free some space on the disk")) ||
                alerts[0].contains(QStringLiteral("permissions")))
                return QStringLiteral("the alert was: ") + alerts[0];
            return QString();
        },
        supportFolder());
    if (!failure)
        GTEST_SKIP() << "No file system of its own can be mounted here.";
    EXPECT_TRUE(failure->isEmpty()) << failure->toStdString();
}

// Preferences that cannot be written (a full disk) are told once over the window, keep the file as it
// was, are written with the next change once there is room, and are told at Quit too.
TEST(Startup, PreferencesThatCannotBeWrittenAreToldOnceAndAtQuit)
{
    // Declared first: the last warning comes as the application quits.
    const rvtest::ExpectedQtWarning refused(
        QStringLiteral("User defaults cannot be written to .*No space left on device.*"));
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // Writes out whatever the launch left to save, so that the first refused write comes from the
    // change made below.
    ASSERT_TRUE(defaults.synchronize());
    const auto preferencesAlerts = [&] {
        // Counts only alerts with both this title and the system's reason; an alert that gave
        // another cause would not be counted, and the waits below would fail.
        int count = 0;
        for (const auto &alert : app.alerts())
            count += alert.message == QStringLiteral("Your preferences could not be saved.") &&
                alert.informativeText.contains(QStringLiteral("No space left on device"));
        return count;
    };
    {
        // Writes fail for as long as this object lives, and the end of the block makes room again.
        FullFiles full(0);
        defaults.setBoolForKey(true, QStringLiteral("FirstChange"));
        ASSERT_TRUE(rvtest::waitUntil([&] { return preferencesAlerts() == 1; }));
        defaults.setBoolForKey(true, QStringLiteral("SecondChange"));
        // The second change is refused as well. Letting the loop run dry gives an extra alert the
        // chance to appear before the count is checked.
        rvtest::runUntilIdle();
        EXPECT_EQ(preferencesAlerts(), 1) << "told once";
    }
    defaults.setBoolForKey(true, QStringLiteral("ThirdChange"));
    rvtest::runUntilIdle();
    // A second defaults object on the same path reads the file rather than the values in memory.
    // SecondChange was refused when it was made, so finding it here shows that the third write
    // took the earlier changes with it.
    EXPECT_TRUE(kit::make<kit::UserDefaults>(defaults.path())->boolForKey(QStringLiteral("SecondChange")));
    {
        FullFiles full(0);
        defaults.setBoolForKey(true, QStringLiteral("AtQuit"));
        app.quit();
        // One alert from the first block and one from this quit. Having been told earlier does not
        // silence the alert at quit.
        EXPECT_EQ(preferencesAlerts(), 2);
    }
}

// The first start places the empty database on any file system: without hard links and without a
// rename that does not replace, too, and leaves nothing else.
TEST(Startup, TheFirstStartPlacesTheDatabaseWithoutHardLinksOrRenameFlags)
{
    for (const FileSystemKind &kind : kFileSystemKinds) {
        SCOPED_TRACE(kind.name);
        // Each kind of file system needs a real first start, so the database placed in the
        // previous turn is removed with its folder.
        QDir(supportFolder()).removeRecursively();
        // Declared before the application and so destroyed after it: the faults hold from the
        // launch to the end of the quit.
        FullFiles faults(-1, testsupport::faultsOf(kind));
        rvtest::InProcessApp app;
        ASSERT_EQ(app.launch(), -1);
        EXPECT_TRUE(app.alerts().empty());
        EXPECT_EQ(storeUUID(RVAppDelegate::pathOfMainDocument()), storeUUID(RVAppDelegate::templateDatabasePath()));
        QStringList names = QDir(supportFolder()).entryList(QDir::Files | QDir::Hidden);
        // The listing contains visible files too. Dropping every name that does not start with a
        // dot leaves just the hidden temporaries, of which there must be none.
        names.removeIf([](const QString &name) { return !name.startsWith(QLatin1Char('.')); });
        EXPECT_EQ(names, QStringList());
        app.quit();
    }
}

// With nothing at the database path, the newest whole store the program left under one of its
// temporary names (here a migration stopped by an earlier version between its renames) is put back
// with an alert, before a template could take its place; start-up then removes the rest.
TEST(Startup, TheNewestWholeStoreUnderATemporaryNameIsPutBackBeforeATemplate)
{
    QDir().mkpath(supportFolder());
    const QString original = supportFolder() + QStringLiteral("/.exchange-0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
    const QString migrated = supportFolder() + QStringLiteral("/.data2.rvxml.migrating-Ab12Cd");
    const QString partial = supportFolder() + QStringLiteral("/.data2.rvxml.write-Zx98Yw");
    writeStore(original);
    // This store holds two stocks, Acme and Migrated, while the other whole store holds only Acme,
    // so the count after the launch tells which of them was put back.
    writeStore(migrated, [](kit::ManagedObjectContext *context) {
        auto stock = context->insertNewObject(u"Stock");
        stock->setValue(u"name", kit::Value(QStringLiteral("Migrated")));
        stock->setValue(u"symbol", kit::Value(QStringLiteral("MIGR")));
    });
    // 4096 zero bytes are not a store. This file is also made the newest, so picking by time alone
    // would choose the wrong one.
    writeBytes(partial, QByteArray(4096, '\0'));
    const QDateTime now = QDateTime::currentDateTime();
    // Ages of two hours, one hour and one minute. The newest is the partial write, which is not
    // whole, so the migrated store is next in line and must win over the original.
    for (const auto &[path, secondsAgo] :
         {std::pair{original, 7200}, std::pair{migrated, 3600}, std::pair{partial, 60}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Set once the contents are written, because writing would bring the modification time
        // back to now.
        ASSERT_TRUE(file.setFileTime(now.addSecs(-secondsAgo), QFileDevice::FileModificationTime));
    }
    // Both identities are read before the launch, which moves the files away from these names.
    const QString uuid = storeUUID(migrated);
    const QString originalUUID = storeUUID(original);

    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    ASSERT_EQ(app.alerts().size(), 1u);
    EXPECT_EQ(app.alerts()[0].message, QStringLiteral("Your database was put back."));
    EXPECT_TRUE(app.alerts()[0].informativeText.contains(QStringLiteral(".data2.rvxml.migrating-Ab12Cd")));
    EXPECT_EQ(storeUUID(RVAppDelegate::pathOfMainDocument()), uuid);
    EXPECT_EQ(countOf(app.delegate()->managedObjectContext(), QStringLiteral("Stock")), 2);
    // The other whole store is kept, never removed; the partial write goes.
    const QString recovered = supportFolder() + QStringLiteral("/data2 recovered.ruvello");
    EXPECT_TRUE(app.alerts()[0].informativeText.contains(recovered));
    EXPECT_EQ(storeUUID(recovered), originalUUID);
    QStringList hidden = QDir(supportFolder()).entryList(QDir::Files | QDir::Hidden);
    hidden.removeIf([](const QString &name) { return !name.startsWith(QLatin1Char('.')); });
    EXPECT_EQ(hidden, QStringList());
}

// A lock that no running Ruvello holds is stale: an empty one (a start killed between creating and
// writing it), one that cannot be read, one naming no process or a process that does not exist. It
// is removed and the start goes on; no alert ever names "process 0".
TEST(Startup, ALockOfNoRunningProgramIsRemovedAndTheStartGoesOn)
{
    // The child exits at once and is reaped below, which yields a process number that was real but
    // no longer belongs to a running process. `_exit` keeps the child from running the test
    // program's own exit handlers or flushing its buffers a second time.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    // The contents follow the lock file's lines of process number, application and host. The host
    // must be this machine, because only here can the number be checked against running processes.
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    struct Case
    {
        const char *name;
        QByteArray contents;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"not a lock", QByteArray("\x01\x02 not a lock file")},
        {"process 0", "0\nRuvello\n" + host + "\n"},
        {"a process that is gone", QByteArray::number(gone) + "\nRuvello\n" + host + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(supportFolder());
        const QString lock = RVAppDelegate::pathOfMainDocument() + QStringLiteral(".lock");
        {
            QFile file(lock);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.contents);
            file.close();
            // Opened again after the close, since flushing the contents would reset the time. The
            // lock is dated a minute back so that it does not look as if it were just being
            // written.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        }
        rvtest::InProcessApp app;
        ASSERT_EQ(app.launch(), -1);
        for (const auto &alert : app.alerts())
            ADD_FAILURE() << alert.message.toStdString() << " " << alert.informativeText.toStdString();
        ASSERT_NE(app.window(), nullptr);
        // The lock is this process's now.
        QLockFile other(lock);
        // The lock must now be refused to others; its details are then read to make sure the
        // holder is this process and not the one named in the stale file.
        EXPECT_FALSE(other.tryLock(0));
        qint64 pid = 0;
        QString hostName, application;
        ASSERT_TRUE(other.getLockInfo(&pid, &hostName, &application));
        EXPECT_EQ(pid, qint64(::getpid()));
        // Gives up the lock, so that the next case can put its own file in the same place.
        app.quit();
    }
}

// A revert that was interrupted (by an earlier version) with nothing at the database path: the
// database aside goes back into place and an alert says so, instead of an empty template taking its
// place. What killed processes left in the data and backup folders is removed, nothing else.
TEST(Startup, ADatabaseLeftAsideByARevertIsPutBackAndStaleTemporariesGo)
{
    QDir().mkpath(supportFolder());
    const QString aside = supportFolder() + QStringLiteral("/.data2.rvxml.before-revert-Ab12Cd");
    writeStore(aside);
    const QString uuid = storeUUID(aside);
    const QString backups =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Ruvello Backups");
    QDir().mkpath(backups);
    const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
    // These names cover a revert, a migration and a backup, in both folders. They hold the word
    // "partial" rather than a store, so none of them can be chosen over the database aside.
    const QStringList stale = {supportFolder() + QStringLiteral("/.data2.rvxml.revert-Qw12Er"),
                               supportFolder() + QStringLiteral("/.data2.rvxml.migrating-Ty34Ui"),
                               backups + QStringLiteral("/.Ruvello 2026-1-2 101010.ruvello.backup-Op56As")};
    // Given the same contents and age as the stale files, so only their names can save them:
    // clearing the folder by age or by damaged contents would fail here.
    const QStringList kept = {supportFolder() + QStringLiteral("/notes.txt"),
                              backups + QStringLiteral("/Ruvello 2026-1-2 101010.ruvello")};
    for (const QString &path : stale + kept) {
        writeBytes(path, "partial");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(anHourAgo, QFileDevice::FileModificationTime);
    }

    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    ASSERT_EQ(app.alerts().size(), 1u);
    EXPECT_EQ(app.alerts()[0].message, QStringLiteral("Your database was put back."));
    EXPECT_TRUE(app.alerts()[0].informativeText.contains(RVAppDelegate::pathOfMainDocument()));
    // One stock means that Acme's store is open; the template has none.
    EXPECT_EQ(countOf(app.delegate()->managedObjectContext(), QStringLiteral("Stock")), 1);
    EXPECT_EQ(storeUUID(RVAppDelegate::pathOfMainDocument()), uuid) << "the database itself, not the template";
    EXPECT_FALSE(QFileInfo::exists(aside));
    for (const QString &path : stale)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString &path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    app.quit();
    // The backups lie under the documents location, not in the data folder, so they are removed
    // here to keep them out of later tests.
    QDir(backups).removeRecursively();
}

// What an earlier version left after such a revert: its next start had placed the empty database
// where nothing was, while the user's database sat aside. The one aside is kept as a backup beside
// the database in place, with an alert that names it; nothing is removed.
TEST(Startup, ADatabaseLeftAsideBehindAnotherIsKeptAsABackup)
{
    QDir().mkpath(supportFolder());
    const QString aside = supportFolder() + QStringLiteral("/.data2.rvxml.before-revert-Zx98Yw");
    writeStore(aside);
    const QString uuid = storeUUID(aside);
    // Copying the template to the main path recreates the empty database that took the user's
    // place. The copy fails if a file is already there, so this also checks that the path was
    // free.
    ASSERT_TRUE(QFile::copy(RVAppDelegate::templateDatabasePath(), RVAppDelegate::pathOfMainDocument()));
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    const QString kept = supportFolder() + QStringLiteral("/data2 before revert.ruvello");
    ASSERT_EQ(app.alerts().size(), 1u);
    EXPECT_EQ(app.alerts()[0].message, QStringLiteral("A database left aside was kept."));
    EXPECT_TRUE(app.alerts()[0].informativeText.contains(kept)) << app.alerts()[0].informativeText.toStdString();
    EXPECT_FALSE(QFileInfo::exists(aside));
    // The identity shows that the file under the new name is the user's store and not a copy of
    // the template beside it.
    EXPECT_EQ(storeUUID(kept), uuid);
    app.quit();
}

// The alerts the application has shown with this message.
int countAlertsTitled(const rvtest::InProcessApp &app, const QString &title)
{
    // Compares the whole title, not a part of it, so alerts with similar wording are counted
    // apart.
    return int(std::count_if(app.alerts().begin(), app.alerts().end(),
                             [&](const rvtest::InProcessApp::Alert &alert) { return alert.message == title; }));
}

// A save that fails (a full disk) shows an alert once until a save succeeds again, saying that the
// changes are not saved and why; the next change saves them once there is room.
TEST(Startup, AFailedSaveShowsOneAlertUntilASaveSucceeds)
{
    // Declared before the application, so it outlives it. The flag `full` belongs to the class and
    // is switched on and off while the application runs.
    FullDisk disk;
    QDir().mkpath(supportFolder());
    writeStore(RVAppDelegate::pathOfMainDocument());
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    RVDocument *document = app.delegate()->mainDocument();
    // Makes one change and waits until the document has dealt with it. The wait ends on a full
    // disk too, so needsSaving turning false means that a save was tried, not that it succeeded;
    // the two extra passes give an alert time to appear.
    auto rename = [&](const char *name) {
        auto stocks = fetchEntityWithName(context, QStringLiteral("Stock"), kit::Predicate(), nullptr);
        ASSERT_TRUE(stocks && !stocks->empty());
        stocks->front()->setValue(u"name", kit::Value(QString::fromLatin1(name)));
        context->processPendingChanges();
        ASSERT_TRUE(rvtest::waitUntil([&] { return !document->needsSaving(); }));
        rvtest::InProcessApp::passes(2);
    };
    auto alertsTitled = [&](const QString &title) { return countAlertsTitled(app, title); };
    const QString title = QStringLiteral("Your changes could not be saved.");

    FullDisk::full = true;
    rename("Full once");
    EXPECT_TRUE(rvtest::waitUntil([&] { return alertsTitled(title) > 0; }));
    ASSERT_EQ(alertsTitled(title), 1);
    for (const auto &alert : app.alerts())
        if (alert.message == title) {
            EXPECT_TRUE(alert.informativeText.contains(RVAppDelegate::pathOfMainDocument()));
            EXPECT_TRUE(alert.informativeText.contains(QLatin1String("the disk is full")))
                << alert.informativeText.toStdString();
        }
    // The second save fails in the same way, but no save has succeeded since the first alert, so
    // the count stays at 1.
    rename("Full twice");
    EXPECT_EQ(alertsTitled(title), 1);
    FullDisk::full = false;
    rename("Room again");
    EXPECT_EQ(alertsTitled(title), 1);
    EXPECT_FALSE(context->hasChanges());
    app.quit();
    // A fresh context reads what is really in the file. The name must be the last one set, and
    // there must still be a single stock.
    auto reread = kit::make<kit::ManagedObjectContext>(RVDocument::managedObjectModel());
    ASSERT_TRUE(
        reread->open(RVAppDelegate::pathOfMainDocument(), kit::ManagedObjectContext::OpenMode::ExistingOnly, nullptr));
    auto stocks = fetchEntityWithName(reread.get(), QStringLiteral("Stock"), kit::Predicate(), nullptr);
    ASSERT_TRUE(stocks && stocks->size() == 1u);
    EXPECT_EQ(stocks->front()->value(u"name"), kit::Value(QStringLiteral("Room again")));
}

// Quit takes the window off the screen before it saves the database. When that save fails, the window
// comes back for the question, "Don't Quit" leaves the application running as it was, and a later
// quit saves the change.
TEST(Startup, QuitHidesTheWindowWhileItSavesAndShowsItAgainWhenTheSaveFails)
{
    FullDisk disk;
    QDir().mkpath(supportFolder());
    writeStore(RVAppDelegate::pathOfMainDocument());
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    auto alertsTitled = [&](const QString &title) { return countAlertsTitled(app, title); };
    // Set before the rename, so that the ordinary save fails and the change is still unsaved when
    // the quit begins.
    FullDisk::full = true;
    auto stocks = fetchEntityWithName(context, QStringLiteral("Stock"), kit::Predicate(), nullptr);
    ASSERT_TRUE(stocks && !stocks->empty());
    stocks->front()->setValue(u"name", kit::Value(QStringLiteral("Renamed before quitting")));
    context->processPendingChanges();
    // The ordinary save has to fail and be reported before the hook below is set; otherwise its
    // attempt, made with the window showing, would be counted as the quit's.
    ASSERT_TRUE(
        rvtest::waitUntil([&] { return alertsTitled(QStringLiteral("Your changes could not be saved.")) > 0; }));

    // The window's visibility each time the quit's save finds the disk full.
    std::vector<bool> shownAtSave;
    // The hook can be called from other threads as well. Only calls on the main thread may touch
    // the window or the list, so the rest are ignored.
    FullDisk::onFull = [&] {
        if (QThread::currentThread() == qApp->thread())
            shownAtSave.push_back(app.window()->isVisible());
    };
    app.setAlertAnswer(1); // "Don't Quit"
    EXPECT_FALSE(app.delegate()->terminate(0));
    // An empty list would satisfy the count below without any save having been tried.
    ASSERT_FALSE(shownAtSave.empty());
    EXPECT_EQ(std::count(shownAtSave.begin(), shownAtSave.end(), true), 0) << "the window waited on the save";
    const QString question = QStringLiteral("The database could not be saved.");
    ASSERT_EQ(alertsTitled(question), 1);
    EXPECT_TRUE(app.alerts().back().overMainWindow);
    EXPECT_TRUE(app.window()->isVisible());
    EXPECT_EQ(app.delegate()->exitStatus(), 0);

    // The hook refers to locals of this test, so it is removed before the second quit, which must
    // meet no fault.
    FullDisk::onFull = {};
    FullDisk::full = false;
    // Back to the first button. The question should not come up again, as the unchanged count
    // below confirms.
    app.setAlertAnswer(0);
    ASSERT_TRUE(app.delegate()->terminate(0));
    EXPECT_FALSE(app.window()->isVisible());
    EXPECT_EQ(alertsTitled(question), 1);
    EXPECT_EQ(app.delegate()->exitStatus(), 0);
    app.quit();
    auto reread = kit::make<kit::ManagedObjectContext>(RVDocument::managedObjectModel());
    ASSERT_TRUE(
        reread->open(RVAppDelegate::pathOfMainDocument(), kit::ManagedObjectContext::OpenMode::ExistingOnly, nullptr));
    auto saved = fetchEntityWithName(reread.get(), QStringLiteral("Stock"), kit::Predicate(), nullptr);
    ASSERT_TRUE(saved && saved->size() == 1u);
    EXPECT_EQ(saved->front()->value(u"name"), kit::Value(QStringLiteral("Renamed before quitting")));
}

TEST(Startup, ADataFolderThatIsAFileIsAClearError)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(base);
    const QString folder = base + QStringLiteral("/Ruvello");
    // A plain file takes the place of the data folder, so the folder can neither be created nor
    // entered.
    writeBytes(folder, "not a folder");
    rvtest::InProcessApp app;
    EXPECT_EQ(app.launch(), 1);
    ASSERT_FALSE(app.alerts().empty());
    EXPECT_EQ(app.alerts()[0].message, QStringLiteral("The database folder cannot be used."));
    EXPECT_TRUE(app.alerts()[0].informativeText.contains(folder));
    // The file must come through with its contents intact: start-up may report it but not replace
    // it by a folder.
    QFile file(folder);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("not a folder"));
}

// ---- Record files ----

TEST(Startup, RecordFilesRevealTheirInstrumentAndOthersAreIgnored)
{
    QDir().mkpath(supportFolder());
    writeStore(RVAppDelegate::pathOfMainDocument(), [](kit::ManagedObjectContext *context) {
        context->insertNewObject(u"Bond")->setValue(u"name", kit::Value(QStringLiteral("Treasury")));
        auto portfolio = context->insertNewObject(u"Portfolio");
        portfolio->setValue(u"name", kit::Value(QStringLiteral("Mine")));
        portfolio->setValue(u"currency", kit::Value(QStringLiteral("EUR")));
    });
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    auto recordFile = [](const kit::ManagedObject *object) {
        QString name = object->uriRepresentation();
        name.remove(QStringLiteral("x-coredata://"));
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        return QDir::temp().filePath(name + QStringLiteral(".ruvello-metadata"));
    };
    auto bond = fetchEntityWithName(context, QStringLiteral("Bond"), kit::Predicate(), nullptr)->front();
    auto portfolio = fetchEntityWithName(context, QStringLiteral("Portfolio"), kit::Predicate(), nullptr)->front();

    ASSERT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("stocks"));
    // The result says whether the file is of a kind the application handles, not whether something
    // was revealed. A text file gives false, while the portfolio's record and one from another
    // store both give true and leave the selection where it was.
    EXPECT_FALSE(app.delegate()->applicationOpenFile(QStringLiteral("/tmp/notes.txt")));
    EXPECT_TRUE(app.delegate()->applicationOpenFile(recordFile(portfolio.get())));
    EXPECT_TRUE(app.delegate()->applicationOpenFile(QStringLiteral("/tmp/OTHER-STORE_Bond_p1.ruvello-metadata")));
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("stocks")) << "nothing revealed";
    EXPECT_TRUE(app.delegate()->applicationOpenFile(recordFile(bond.get())));
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("bonds"));
}

TEST(Startup, ArgumentsOfAnotherKindAreIgnored)
{
    rvtest::InProcessApp app;
    // An unknown option, a path of another kind and a record name without store, entity or number.
    // None of them may stop the start or raise an alert.
    ASSERT_EQ(app.launch({QStringLiteral("--frobnicate"), QStringLiteral("/etc/passwd"),
                          QStringLiteral("nothing.ruvello-metadata")}),
              -1);
    EXPECT_TRUE(app.window()->isVisible());
    EXPECT_TRUE(app.alerts().empty());
}

// ---- Quit ----

TEST(Startup, ClosingTheMainWindowQuitsAfterSaving)
{
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    app.controller()->selectRow(2);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    // Nothing saves or processes this insertion explicitly, so it reaches the file only if closing
    // the window runs the full quit.
    context->insertNewObject(u"ETF")->setValue(u"name", kit::Value(QStringLiteral("World")));
    app.window()->close();
    EXPECT_TRUE(app.delegate()->isTerminated());
    EXPECT_EQ(app.delegate()->exitStatus(), 0);
    EXPECT_FALSE(app.window()->isVisible());
    // Row 2 was selected before the close, so this shows that the quit stores the selection as
    // well as the database.
    EXPECT_EQ(kit::UserDefaults::standard().integerForKey(QStringLiteral("MainWindowFrame SourceListSelectedRow")), 2);
    app.quit();

    // What the file holds, read back on its own.
    auto check = kit::make<kit::ManagedObjectContext>(RVDocument::managedObjectModel());
    ASSERT_TRUE(
        check->open(RVAppDelegate::pathOfMainDocument(), kit::ManagedObjectContext::OpenMode::ExistingOnly, nullptr));
    EXPECT_EQ(countOf(check.get(), QStringLiteral("ETF")), 1);
    check->close();
}

TEST(Startup, LoggedErrorsLeaveOutURLQueries)
{
    struct Case
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"GET https://q.example/v1?symbol=ACME&key=s3cret failed", "GET https://q.example/v1?… failed"},
        {"no address here", "no address here"},
        {"http://a/b?x=1 and ftp://c/d?y=2#frag", "http://a/b?… and ftp://c/d?…#frag"},
        {"\"https://h/p?token=abc\"", "\"https://h/p?…\""},
        {"https://h/plain/path", "https://h/plain/path"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RVRedactURLQueries(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
