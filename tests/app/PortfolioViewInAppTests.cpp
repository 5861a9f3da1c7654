// The portfolio view in the running application: with stand-in tabs under the tab controllers'
// class names in the main window's content area (the View menu's tab items, their shortcuts and
// check mark, the Portfolio menu's deposit item), and as the source list shows it with the real
// Holdings tab (a sale through the closing sheet).

#include "AppLauncher.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "gui/RVTableHeaderViews.h"

#include "app/instruments/RVHoldingsTabController.h"
#include "app/instruments/RVInstrumentListInterface.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "portfolio/sheets/RVClosingTransactionSheetController.h"
#include "portfolio/RVPortfolioContentViewController.h"
#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/RVPortfolioServices.h"

#include "gui/RVSheetController.h"
#include "gui/RVStackedViewController.h"
#include "gui/RVTableView.h"
#include "gui/RVViewControllerRegistry.h"

#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/ui/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using PV = RVPortfolioContentViewController;

namespace {

// Drives the running application by keys, clicks and menu triggers and reads the outcome after a
// few passes. The fixture swaps the registered tab classes and the shared services for plain
// line-edit tabs before the portfolio view is made, because the view gets its tabs from those two
// places; TearDown registers the application's own again. Its test follows tab selection, check
// marks and keyboard focus. The sale test stands outside the fixture and so meets the real
// Holdings tab: it builds two lots, sells across both, undoes the sale and then switches tabs.
// Most steps rely on the focus or selection the step before them left.
class PlainTab : public RVContentViewController
{
    KIT_OBJECT(PlainTab)

public:
    PlainTab() : RVContentViewController(nullptr) { }
    explicit PlainTab(const QString &title) : RVContentViewController(nullptr) { setTitle(title); }
    // Derived from the title, for example "Charts tab", so the view's status text tells which tab
    // it is showing.
    QString statusText() const override { return title() + QStringLiteral(" tab"); }

protected:
    QWidget *loadView() override
    {
        auto *view = new QWidget;
        view->setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(view);
        auto *field = new QLineEdit(view);
        // The title doubles as the object name, which is how focusShownTab() finds the field of
        // the selected tab.
        field->setObjectName(title());
        field->setText(title());
        layout->addWidget(field);
        layout->addStretch(1);
        return view;
    }
};

KIT_CLASS(PlainTab, RVContentViewController) { }

// The application's services with a plain Holdings tab.
class PlainHoldings final : public RVPortfolioServices
{
public:
    // Holdings comes from the services and not from the class registry, which is why SetUp()
    // leaves HoldingsTab out of its loop.
    kit::Ref<RVContentViewController> makeHoldingsTabController() override
    {
        return kit::make<PlainTab>(QStringLiteral("Holdings"));
    }
};

// Indexed by tab number, so the order has to follow the tab constants of PV. A missing entry would
// compile and leave a null pointer at the end; one too many would not compile.
const char *const kTitles[PV::kNumberOfTabs] = {"Summary", "Holdings", "Realized", "Transactions", "Reports", "Charts"};

class PortfolioViewInApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failure here is fatal: gtest then skips the test body but still runs TearDown().
        ASSERT_EQ(app.launch(), -1);
        for (int i = 0; i < PV::kNumberOfTabs; ++i) {
            // Captured by value below, since the factory is called long after this loop variable
            // has gone.
            const QString title = QString::fromLatin1(kTitles[i]);
            if (i != PV::HoldingsTab)
                RVViewControllerRegistry::registerClass(PV::tabClassNameAtIndex(i), [title] {
                    return kit::Ref<RVViewController>(kit::make<PlainTab>(title));
                });
        }
        // Has to be in place before showPortfolio() makes the view, or the Holdings tab would come
        // from the application's own services.
        RVPortfolioServices::setShared(std::make_shared<PlainHoldings>());
    }
    void TearDown() override
    {
        // The application's own tabs again, for the tests after this one.
        for (int i = 0; i < PV::kNumberOfTabs; ++i)
            if (i != PV::HoldingsTab)
                RVViewControllerRegistry::registerClass(PV::tabClassNameAtIndex(i), {});
        // These two follow the loop because the last registration under a name counts; the other
        // way round the empty factories would replace what they register.
        registerPortfolioInterface();
        registerInstrumentListInterface();
    }
    // Puts the view on the main window for the portfolio, as the source list does.
    void showPortfolio(RVAbstractPortfolio *portfolio)
    {
        // Made by class name through the registry, so the test also covers that the view is
        // registered under this name.
        kit::Ref<RVViewController> made =
            RVViewControllerRegistry::make(QStringLiteral("RVPortfolioContentViewController"));
        view = kit::Ref<PV>(dynamic_cast<PV *>(made.get()));
        ASSERT_TRUE(view);
        view->setWindowController(app.controller());
        view->setPortfolio(portfolio);
        // No stored configuration is given, so the view starts on its default tab, which the test
        // expects to be Holdings.
        view->setConfiguration(std::nullopt);
        // Activated only after it has its window controller, portfolio and configuration, and
        // before it goes into the content area.
        view->setActive(true);
        app.controller()->contentViewController()->setActiveViewController(view.get());
        rvtest::InProcessApp::passes(3);
        focusShownTab();
    }
    void focusShownTab()
    {
        // Qt reports a focus widget only within the active window, so the window is activated
        // before the field asks for the focus.
        QApplication::setActiveWindow(app.window());
        // Looks the field up by the title of the selected tab. With no such field the focus simply
        // stays where it was.
        if (auto *field = view->view()->findChild<QLineEdit *>(QString::fromLatin1(kTitles[view->selectedTabIndex()])))
            field->setFocus();
        rvtest::InProcessApp::passes(2);
    }
    bool checked(int tag)
    {
        // The answer is dropped on purpose: the call is made for its effect on the menu item,
        // whose state is read straight afterwards.
        app.isEnabled(QStringLiteral("selectTab:"), tag);
        return kit::state(app.menuItem(QStringLiteral("selectTab:"), tag)) == kit::ControlState::On;
    }

    rvtest::InProcessApp app;
    // Declared after app and therefore released before it, as members are destroyed in reverse
    // order.
    kit::Ref<PV> view;
};

} // namespace

TEST_F(PortfolioViewInApp, TheTabShortcutsSelectTheTabsAndTheViewMenuChecksTheShownOne)
{
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    kit::Ref<RVPortfolio> portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("EUR"), QStringLiteral("Savings"), context);
    // Done before the view is shown, so that the new portfolio is no longer a pending change by
    // then.
    context->processPendingChanges();
    showPortfolio(portfolio.get());
    ASSERT_EQ(view->selectedTabIndex(), PV::HoldingsTab);
    EXPECT_TRUE(checked(PV::HoldingsTab));
    EXPECT_FALSE(checked(PV::SummaryTab));

    struct Step
    {
        QKeySequence keys;
        int selected;
    };
    // The order matters, because the bracket shortcuts are relative to the tab selected by the row
    // before: Ctrl+] goes from Summary to Holdings, Ctrl+[ from Charts back to Reports. The digits
    // count from one, so Ctrl+4 selects the fourth tab, Transactions.
    const Step steps[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_4), PV::TransactionsTab},
        {QKeySequence(Qt::CTRL | Qt::Key_1), PV::SummaryTab},
        {QKeySequence(Qt::CTRL | Qt::Key_BracketRight), PV::HoldingsTab},
        {QKeySequence(Qt::CTRL | Qt::Key_6), PV::ChartsTab},
        {QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), PV::ReportsTab},
        {QKeySequence(Qt::CTRL | Qt::Key_2), PV::HoldingsTab},
    };
    for (const Step &s : steps) {
        // Names the shortcut in each failure message of this round.
        SCOPED_TRACE(s.keys.toString().toStdString());
        app.pressKeys(s.keys);
        rvtest::InProcessApp::passes(3);
        EXPECT_EQ(view->selectedTabIndex(), s.selected);
        // Goes through every tag, so a check mark left behind on the previous tab fails as well as
        // one missing on the new tab.
        for (int tag = 0; tag < PV::kNumberOfTabs; ++tag)
            EXPECT_EQ(checked(tag), tag == s.selected) << kTitles[tag];
        EXPECT_EQ(view->statusText(), QString::fromLatin1(kTitles[s.selected]) + QStringLiteral(" tab"));
        // The shown tab has the focus, so the next shortcut reaches the view too.
        EXPECT_TRUE(view->view()->isAncestorOf(QApplication::focusWidget()));
    }
    // With the focus in the source list the window hands the shortcut on to the view shown.
    app.controller()->sourceListView()->setFocus();
    rvtest::InProcessApp::passes(2);
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_3));
    rvtest::InProcessApp::passes(3);
    EXPECT_EQ(view->selectedTabIndex(), PV::RealizedTab);
    EXPECT_TRUE(checked(PV::RealizedTab));
    // Takes the focus from the source list back into the view, so that the next shortcut starts
    // from the tab again.
    focusShownTab();
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_4));
    rvtest::InProcessApp::passes(3);
    if (const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR"); !shots.isEmpty())
        app.window()->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/portfolio-view-tabs.png"));

    // Deposit from the Portfolio menu opens its sheet on the window.
    focusShownTab();
    ASSERT_TRUE(app.isEnabled(QStringLiteral("depositSheet:")));
    app.menuItem(QStringLiteral("depositSheet:"))->trigger();
    rvtest::InProcessApp::passes(5);
    QDialog *sheet = nullptr;
    // Hidden dialogs are children of the window too, so only a visible one counts as the sheet.
    for (QDialog *dialog : app.window()->findChildren<QDialog *>())
        if (dialog->isVisible())
            sheet = dialog;
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Deposit to Savings"));
    // Cancels the sheet; this test goes no further than its opening and title.
    sheet->reject();
    rvtest::InProcessApp::passes(3);
    view->setActive(false);
    view->cleanUp();
}

// The real Holdings tab in the portfolio view the source list shows: Sell… on a position opens the
// closing sheet, its two pages lead to one sale, and Ctrl+Z takes it back.
TEST(PortfolioSaleInApp, SellFromTheHoldingsTabThroughBothPagesAndUndo)
{
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    kit::Ref<RVPortfolio> portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("EUR"), QStringLiteral("Main"), context);
    auto object = context->insertNewObject(u"Stock");
    object->setValue(u"symbol", kit::Value("ACME"));
    object->setValue(u"name", kit::Value("Acme plc"));
    object->setValue(u"currency", kit::Value("EUR"));
    auto *stock = dynamic_cast<RVManagedObject *>(object.get());
    // A fixed day, so the lots don't depend on when the test runs. The second purchase follows 30
    // days later.
    const kit::Date day = kit::Date::fromTimeIntervalSinceReferenceDate(730000000.0);
    // Together with the next purchase this gives two lots of 100, at 10 and at 12, and so a
    // position of 200 in a single security.
    RVOpeningTransaction::openingTransactionWithPortfolio(portfolio.get(), stock, kit::Decimal(100), kit::Decimal(10),
                                                          std::nullopt, kit::Decimal(0), day, false, nullptr,
                                                          QString());
    RVOpeningTransaction::openingTransactionWithPortfolio(
        portfolio.get(), stock, kit::Decimal(100), kit::Decimal(12), std::nullopt, kit::Decimal(0),
        day.addingTimeInterval(86400 * 30), false, nullptr, QString());
    // From the distant past, so both purchases are covered; the positions are built after the
    // lots.
    portfolio->updateLotsForInstrument(stock, kit::Date::distantPast());
    portfolio->buildPositions();
    context->processPendingChanges();
    // Clears the steps that built the test data, so that the later Ctrl+Z can only meet what is
    // done from here on.
    context->undoManager()->removeAllActions();
    app.passes(5);

    // Pick the portfolio in the source list.
    RVMainWindowController *controller = app.controller();
    RVPortfolioContentViewController *view = app.showPortfolio(portfolio.get());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->portfolio(), portfolio.get());
    EXPECT_EQ(view->selectedTabIndex(), PV::HoldingsTab);
    // The cast is the check that the real Holdings controller is shown: a plain tab would give
    // null.
    auto *holdings = dynamic_cast<RVHoldingsTabController *>(view->currentTabViewItemController());
    ASSERT_NE(holdings, nullptr);
    ASSERT_TRUE(holdings->active());
    // The Holdings tab's settings are stored under its class name, the key the users' preferences hold.
    EXPECT_EQ(view->tabIdentifierAtIndex(PV::HoldingsTab), QStringLiteral("RVHoldingsTabController"));
    EXPECT_NE(view->configuration()
                  .value(kit::Value(PV::TabViewItemConfigurationDictionaryKey))
                  .toDictionary()
                  .find(kit::Value("RVHoldingsTabController")),
              nullptr);
    app.passes(5);
    // The two lots belong to one security and so make one entry.
    ASSERT_EQ(holdings->numberOfSecurities(), 1u);

    RVSummarizingTableView *table = holdings->instrumentTableViewController()->instrumentsTableView();
    // Selects the position by clicking the middle of its cell in the first row; the sell command
    // acts on the selected position.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualRect(table->model()->index(0, 1)).center());
    table->setFocus(Qt::MouseFocusReason);
    app.passes();
    ASSERT_TRUE(app.isEnabled(QStringLiteral("sellSelectedPosition:")));
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    app.passes(5);

    // A QPointer turns null when the window is deleted, so the check after OK can tell a deleted
    // sheet from one merely hidden.
    QPointer<RVSheetWindow> sheetWindow; // goes soon after its end
    for (RVSheetWindow *candidate : app.window()->findChildren<RVSheetWindow *>())
        if (candidate->isVisible())
            sheetWindow = candidate;
    ASSERT_NE(sheetWindow, nullptr);
    auto *sheet = dynamic_cast<RVClosingTransactionSheetController *>(sheetWindow->controller());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheetWindow->windowTitle(), QStringLiteral("Sell Acme plc"));
    auto *quantity = sheetWindow->findChild<QLineEdit *>(QStringLiteral("quantity"));
    // The sheet offers the whole position, 100 + 100.
    EXPECT_EQ(quantity->text(), QStringLiteral("200"));
    quantity->setFocus();
    // Selected first so that typing replaces the 200 instead of adding digits to it.
    quantity->selectAll();
    QTest::keyClicks(quantity, QStringLiteral("150"));
    // Tab moves on from the field, which ends its editing with 150 entered.
    QTest::keyClick(quantity, Qt::Key_Tab);
    auto *price = sheetWindow->findChild<QLineEdit *>(QStringLiteral("pricePerShare"));
    price->setFocus();
    price->selectAll();
    QTest::keyClicks(price, QStringLiteral("15"));
    QTest::keyClick(price, Qt::Key_Return); // Next
    app.passes(5);
    auto *lots = sheetWindow->findChild<QTableWidget *>(QStringLiteral("lots"));
    ASSERT_TRUE(lots && lots->isVisible());
    ASSERT_EQ(lots->rowCount(), 2);
    // The 150 shares are spread in row order: the first lot gives all of its 100, the second the
    // remaining 50.
    EXPECT_EQ(lots->item(0, 3)->text(), QStringLiteral("100"));
    EXPECT_EQ(lots->item(1, 3)->text(), QStringLiteral("50"));
    if (const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR"); !shots.isEmpty()) {
        sheetWindow->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/sell-from-holdings-lots.png"));
        app.window()->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/portfolio-holdings.png"));
    }
    QTest::mouseClick(sheetWindow->findChild<QPushButton *>(QStringLiteral("nextButton")), Qt::LeftButton); // OK
    app.passes(5);
    EXPECT_TRUE(!sheetWindow || !sheetWindow->isVisible());
    // 200 held less 150 sold leaves 50. The distant future as the date takes in the sale whatever
    // day it was given.
    EXPECT_EQ(portfolio->longQuantityForInstrument(stock, kit::Date::distantFuture()), kit::Decimal(50));

    // The sheet had the focus, so the main window and its table get it back before undo is asked
    // for.
    QApplication::setActiveWindow(app.window());
    table->setFocus();
    app.passes(3);
    ASSERT_TRUE(app.isEnabled(QStringLiteral("undo:")));
    // The item's text names the action, which shows that the sale is the next step to be undone.
    EXPECT_EQ(app.menuItem(QStringLiteral("undo:"))->text(), QStringLiteral("Undo Transaction"));
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    app.passes(5);
    // One undo brings back all 200, so the sale across two lots counts as a single step.
    EXPECT_EQ(portfolio->longQuantityForInstrument(stock, kit::Date::distantFuture()), kit::Decimal(200));

    // The tabs there by their own shortcuts, also with the focus in the source list.
    controller->sourceListView()->setFocus();
    app.passes(2);
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_6));
    app.passes(5);
    EXPECT_EQ(view->selectedTabIndex(), PV::ChartsTab);
    EXPECT_FALSE(holdings->active());
    controller->sourceListView()->setFocus();
    app.passes(2);
    ASSERT_TRUE(app.isEnabled(QStringLiteral("selectTab:"), PV::TransactionsTab));
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_4));
    app.passes(5);
    EXPECT_EQ(view->selectedTabIndex(), PV::TransactionsTab);
    EXPECT_EQ(app.controller()->statusTextField()->text(), view->statusText()) << "the bottom bar follows the tab";
    controller->sourceListView()->setFocus();
    app.passes(2);
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_2));
    app.passes(5);
    EXPECT_EQ(view->selectedTabIndex(), PV::HoldingsTab);
    // This is the pointer taken at the start: coming back to the tab activates the same controller
    // again.
    EXPECT_TRUE(holdings->active());
    app.quit();
}
