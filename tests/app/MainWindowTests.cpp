// The main window controller in the running application: the portfolio actions act on, revealing
// instruments, and credential challenges that wait for a sheet.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"

#include "app/RVAppDelegate.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"
#include "app/RVMainWindowController.h"
#include "quotedata/RVQuoteFeed.h"

#include "kit/AuthenticationChallenge.h"
#include "kit/ManagedObjectContext.h"
#include "kit/NotificationCenter.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The tests launch the application in-process, change the main document's managed object context
// or send keys and notifications, and then read what the main window controller reports. Direct
// changes in the context are announced with processPendingChanges, and work left to the event loop
// gets a few passes before it is checked. The credentials sheet runner is static and so shared by
// the tests, and the fixture clears it after each of its tests. The last test stands outside the
// fixture because it counts widgets before the application starts and after it has gone.
class MainWindow : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use the
    // controller and the context without checking for a failed launch.
    void SetUp() override { ASSERT_EQ(app.launch(), -1); }
    // One test installs a lambda that captures a local vector by reference; left in place, it
    // would outlive that vector.
    void TearDown() override { RVMainWindowController::setCredentialsSheetRunner({}); }

    kit::ManagedObjectContext *context() const { return app.delegate()->managedObjectContext(); }
    kit::Ref<kit::ManagedObject> insert(const char16_t *entity, const QString &name)
    {
        auto object = context()->insertNewObject(entity);
        object->setValue(u"name", kit::Value(name));
        // The name arrives as a plain pointer, so it is wrapped in a view to compare characters
        // and not addresses.
        if (QStringView(entity) == u"Portfolio")
            object->setValue(u"currency", kit::Value(QStringLiteral("EUR")));
        return object;
    }
    kit::Ref<kit::AuthenticationChallenge> challenge(const QString &host)
    {
        kit::ProtectionSpace space;
        space.host = host;
        space.protocol = QStringLiteral("https");
        space.authenticationMethod = QStringLiteral("Basic");
        return kit::make<kit::AuthenticationChallenge>(space, 0, std::nullopt, kit::UrlResponse(),
                                                       QUrl(QStringLiteral("https://") + host + QStringLiteral("/q")));
    }
    // The challenge travels in the notification's dictionary with no sender given. Callers keep
    // their own reference, so they can read the answer afterwards.
    void postChallenge(const kit::Ref<kit::AuthenticationChallenge> &c)
    {
        kit::NotificationCenter::defaultCenter().post(RVURLQuoteFeedDidReceiveAuthenticationChallengeNotification, {},
                                                      kit::Dictionary{{RVURLQuoteFeedChallengeKey, kit::Value(c)}});
    }

    rvtest::InProcessApp app;
};

} // namespace

// The names go in out of order, so insertion order and name order differ: "Cash Box" is inserted
// second but sorts before "Pension" and "Savings".
TEST_F(MainWindow, SelectedPortfolioIsTheFirstByNameOrNone)
{
    EXPECT_EQ(app.controller()->selectedPortfolio(), nullptr);
    insert(u"Portfolio", QStringLiteral("Pension"));
    auto first = insert(u"Portfolio", QStringLiteral("Cash Box"));
    insert(u"Portfolio", QStringLiteral("Savings"));
    context()->processPendingChanges();
    EXPECT_EQ(app.controller()->selectedPortfolio(), first);
}

// The bond must never enter the count while stocks are listed: one stock and one bond give "1 of
// 1", and a second stock makes it "1 of 2".
TEST_F(MainWindow, TheStatusTextCountsTheShownKindAsTheDatabaseChanges)
{
    EXPECT_EQ(app.controller()->statusTextField()->text(), QStringLiteral("0 instruments"));
    insert(u"Stock", QStringLiteral("A"));
    insert(u"Bond", QStringLiteral("B"));
    context()->processPendingChanges();
    // The list keeps a row selected: the text counts it among those listed.
    EXPECT_EQ(app.controller()->statusTextField()->text(), QStringLiteral("1 of 1 selected"));
    insert(u"Stock", QStringLiteral("C"));
    context()->processPendingChanges();
    EXPECT_EQ(app.controller()->statusTextField()->text(), QStringLiteral("1 of 2 selected"));
}

// The list is read back from the file through a second context, so one that existed just in memory
// would not pass.
TEST_F(MainWindow, ANewWatchListIsInsertedAndSaved)
{
    auto list = app.controller()->addNewWatchListWithEntityName(QStringLiteral("WatchList"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entity()->name(), QStringLiteral("WatchList"));
    // An unknown entity gives null and must add no watch list, which the count of one below also
    // covers.
    EXPECT_EQ(app.controller()->addNewWatchListWithEntityName(QStringLiteral("NoSuchEntity")), nullptr);
    // The application has to be done with the document before the second context opens it.
    app.quit();
    auto check = kit::make<kit::ManagedObjectContext>(RVDocument::managedObjectModel());
    ASSERT_TRUE(
        check->open(RVAppDelegate::pathOfMainDocument(), kit::ManagedObjectContext::OpenMode::ExistingOnly, nullptr));
    auto lists = check->executeFetchRequest(kit::FetchRequest(QStringLiteral("WatchList")), nullptr);
    ASSERT_TRUE(lists.has_value());
    EXPECT_EQ(lists->size(), 1u);
    check->close();
}

// From the second case on, the row selected before belongs to another kind, so a reveal that did
// nothing would fail.
TEST_F(MainWindow, RevealingAnInstrumentSelectsItsLibraryKind)
{
    const struct
    {
        const char16_t *entity;
        const char *row;
    } cases[] = {{u"Stock", "stocks"}, {u"MutualFund", "funds"}, {u"ETF", "etfs"},
                 {u"Bond", "bonds"},   {u"Index", "indicies"},   {u"Generic", "generic"}};
    for (const auto &c : cases) {
        auto instrument = insert(c.entity, QStringLiteral("X"));
        app.controller()->revealInstrumentInLibrary(instrument.get());
        rvtest::InProcessApp::passes(1);
        EXPECT_EQ(app.controller()->selectedSourceListItem(), QString::fromUtf8(c.row));
    }
    // An empty list must leave the selection where the last case put it.
    app.controller()->revealInstrumentsInLibrary({});
    EXPECT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("generic"));
}

TEST_F(MainWindow, ChallengesDuringASheetWaitInOrderUntilItEnds)
{
    std::vector<QString> asked;
    // The runner answers without a person: it notes the host, cancels and reports the end before
    // it returns, so the order of the calls is the order in which the challenges were asked.
    RVMainWindowController::setCredentialsSheetRunner(
        [&](QWidget *, kit::AuthenticationChallenge *c, std::function<void(int)> didEnd) {
            asked.push_back(c->protectionSpace().host);
            c->cancel();
            didEnd(0);
        });
    auto *sheet = new QDialog(app.window());
    sheet->setWindowModality(Qt::WindowModal);
    // open() returns at once, while exec() would hold the test in a loop of its own and the
    // challenges could not be posted.
    sheet->open();
    rvtest::InProcessApp::passes(2);
    auto a = challenge(QStringLiteral("a.example"));
    auto b = challenge(QStringLiteral("b.example"));
    postChallenge(a);
    postChallenge(b);
    rvtest::InProcessApp::passes(2);
    EXPECT_TRUE(asked.empty()) << "nothing is asked while the sheet is up";
    sheet->reject();
    rvtest::InProcessApp::passes(3);
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("a.example"), QStringLiteral("b.example")}));
    // reject() just hides the dialog. Deleting it while its parent window lives also takes it off
    // the parent's list of children.
    delete sheet;
}

// With no runner there is nobody to ask, so the challenge must still get an answer and not be left
// waiting.
TEST_F(MainWindow, AChallengeWithNothingToAskWithIsCancelled)
{
    RVMainWindowController::setCredentialsSheetRunner({});
    auto c = challenge(QStringLiteral("c.example"));
    postChallenge(c);
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(c->answer(), kit::AuthenticationChallenge::Answer::Cancel);
}

// CSV import is disabled while there is no portfolio, whereas OFX import is enabled from the
// start.
TEST_F(MainWindow, NewPortfolioFromTheSheetIsOneUndoStepAndEnablesTheCSVImport)
{
    EXPECT_FALSE(app.isEnabled(QStringLiteral("runCSVImportPanel:")));
    EXPECT_TRUE(app.isEnabled(QStringLiteral("runOFXImportPanel:")));
    ASSERT_TRUE(app.isEnabled(QStringLiteral("newPortfolio:")));
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_N));
    rvtest::InProcessApp::passes(5);
    // The pointer turns null when the dialog is deleted, so it can still be tested after Return
    // has ended the sheet.
    QPointer<QDialog> sheet; // goes soon after its end
    for (QDialog *dialog : app.window()->findChildren<QDialog *>())
        if (dialog->isVisible() && dialog->objectName() == QStringLiteral("RVNewPortfolioSheet"))
            sheet = dialog;
    // If no dialog of that name is found under the window, a visible top-level one with a "name"
    // field is taken.
    if (!sheet)
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(w);
                dialog && dialog->isVisible() && dialog->findChild<QLineEdit *>(QStringLiteral("name")))
                sheet = dialog;
    ASSERT_TRUE(sheet);
    auto *name = sheet->findChild<QLineEdit *>(QStringLiteral("name"));
    ASSERT_TRUE(name);
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("Brokerage"));
    QTest::keyClick(name, Qt::Key_Return);
    rvtest::InProcessApp::passes(5);
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    // Back in the main window, as when the sheet slides away.
    QApplication::setActiveWindow(app.window());
    app.window()->setFocus();
    rvtest::InProcessApp::passes(3);
    auto portfolio = app.controller()->selectedPortfolio();
    ASSERT_NE(portfolio, nullptr);
    EXPECT_EQ(portfolio->valueForKey(u"name").toString(), QStringLiteral("Brokerage"));
    // The test types just a name, so a currency here was supplied by the sheet's side.
    EXPECT_FALSE(portfolio->valueForKey(u"currency").toString().isEmpty());
    EXPECT_TRUE(app.isEnabled(QStringLiteral("runCSVImportPanel:")));
    EXPECT_TRUE(app.isEnabled(QStringLiteral("undo:")));
    EXPECT_EQ(app.menuItem(QStringLiteral("undo:"))->text(), QStringLiteral("Undo New Portfolio"));

    // A single undo has to take back the whole creation; a step left over would leave a portfolio
    // to select.
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    rvtest::InProcessApp::passes(5);
    EXPECT_EQ(app.controller()->selectedPortfolio(), nullptr);
}

namespace {

// allWidgets also lists hidden and parentless widgets, so controls taken out of the window's bar
// are still counted. Each match adds one.
int instrumentControlsLeft()
{
    int count = 0;
    for (QWidget *widget : QApplication::allWidgets())
        count += widget->objectName() == QLatin1String("instrumentControlsView");
    return count;
}

} // namespace

// The controls of an instruments list (view mode, sidebar) leave the window's bar while another pane
// shows, kept by their pane: they go when the pane goes, also when the program ends with another pane
// shown (they stayed behind as a hidden window, one set for every start).
TEST(MainWindowEnd, AnInstrumentsListsControlsGoWithItWhileAnotherPaneShows)
{
    // Earlier tests share the process, so the end is compared with this count and not with zero.
    const int before = instrumentControlsLeft();
    {
        rvtest::InProcessApp app;
        ASSERT_EQ(app.launch(), -1);
        // Without this check the test would pass even if no controls had been made.
        ASSERT_GT(instrumentControlsLeft(), before);
        kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
        auto portfolio = context->insertNewObject(u"Portfolio");
        portfolio->setValue(u"name", kit::Value(QStringLiteral("Main")));
        portfolio->setValue(u"currency", kit::Value(QStringLiteral("EUR")));
        context->processPendingChanges();
        // Showing the portfolio puts another pane in front, and the application then quits in that
        // state.
        ASSERT_NE(app.showPortfolio(dynamic_cast<RVAbstractPortfolio *>(portfolio.get())), nullptr);
        app.quit();
    }
    // Widgets may be deleted in a later turn of the event loop, so the count is polled after the
    // application object has gone.
    EXPECT_TRUE(rvtest::waitUntil([&] { return instrumentControlsLeft() == before; }))
        << instrumentControlsLeft() - before << " set(s) of controls left";
}
