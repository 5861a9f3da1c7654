// The sidebar of instrument lists in the running application: View ▸ Show Sidebar beside the
// library's lists shows the Details of a stock and of a bond and the Assets of an ETF, picked with the
// pane control; in a portfolio's Holdings tab a position shows its Position pane with one view per lot.
// Under Xvfb with RV_SCREENSHOT_DIR set, each state is saved as a picture.

#include "AppLauncher.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/panels/RVPreferencesWindowController.h"
#include "gui/RVTableView.h"
#include "app/instruments/RVMultiplexingArrayController.h"
#include "app/sourcelist/RVSourceListController.h"

#include "portfolio/RVPortfolioContentViewController.h"
#include "portfolio/sidebar/RVLotDetailsViewController.h"
#include "portfolio/sidebar/RVSidebarFundAssetsDetailsController.h"
#include "portfolio/sidebar/RVSidebarMainController.h"
#include "portfolio/sidebar/RVSidebarMarketPopUpButton.h"
#include "portfolio/sidebar/RVSidebarPositionDetailsController.h"
#include "portfolio/sidebar/RVSidebarTextField.h"

#include "gui/RVDetailTextField.h"
#include "gui/RVDetailTextView.h"

#include "gui/RVSegmentedControl.h"
#include "gui/RVStackedViewController.h"
#include "gui/RVViewControllerRegistry.h"

#include "model/RVPortfolio.h"
#include "model/RVPosition.h"
#include "model/RVTransactions.h"

#include "kit/KeyValueCoding.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UserDefaults.h"
#include "kit/ui/PopUpButton.h"
#include "kit/ui/View.h"
#include "kit/ArrayController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Noon UTC falls on the same calendar day in zones from twelve hours behind to just under twelve
// ahead, so a date shown in local time does not slip to a neighbour.
kit::Date day(int year, int month, int dayOfMonth)
{
    return kit::Date::fromQDateTime(QDateTime(QDate(year, month, dayOfMonth), QTime(12, 0), Qt::UTC));
}

// Runs the application inside the test process, with one stock, one bond and one ETF in its
// document. A test picks a list, selects an instrument and then lets the event loop turn with
// app.passes before it reads widgets, so that queued updates have been done.
class SidebarApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(app.launch(), -1);
        context = app.delegate()->managedObjectContext();
        kit::Ref<kit::ManagedObject> tech = context->insertNewObject(u"Sector");
        tech->setValue(u"name", kit::Value("Technology"));
        kit::Ref<kit::ManagedObject> software = context->insertNewObject(u"Industry");
        software->setValue(u"name", kit::Value("Software"));
        software->setObject(u"sector", tech.get());
        // No instrument here uses Energy. Together with Technology it makes the two sectors that
        // the Assets test later counts as two text fields.
        kit::Ref<kit::ManagedObject> energy = context->insertNewObject(u"Sector");
        energy->setValue(u"name", kit::Value("Energy"));
        acme = make("Stock", "ACME", "Acme Robotics");
        acme->setValue(u"sector", kit::Value(tech.get()));
        acme->setValue(u"industry", kit::Value(software.get()));
        acme->setValue(u"marketCap", kit::Value(5));
        bond = make("Bond", "T-2030", "Treasury 2030");
        bond->setValue(u"couponRate", kit::Value(kit::Decimal("0.0425")));
        bond->setValue(u"faceValue", kit::Value(kit::Decimal(1000)));
        bond->setValue(u"issuer", kit::Value("United States Treasury"));
        bond->setValue(u"maturityDate", kit::Value(day(2030, 5, 15)));
        etf = make("ETF", "WRLD", "World Index ETF");
        context->processPendingChanges();
        app.window()->resize(1100, 760);
        // Typed keys depend on focus, so the window is made active first. The wait ends after two
        // seconds at most and its result is not used: a display without a window manager may not
        // report activation.
        app.window()->activateWindow();
        (void)QTest::qWaitForWindowActive(app.window(), 2000);
    }
    void TearDown() override { app.quit(); }

    // The local reference ends with the method, so the object returned lives on through the
    // context that inserted it. Two values matter later: USD is what the undo test expects to come
    // back, and XNYS gives the market pop-up a title to show.
    kit::ManagedObject *make(const char *entity, const char *symbol, const char *name)
    {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        object->setValue(u"symbol", kit::Value(QString::fromLatin1(symbol)));
        object->setValue(u"name", kit::Value(QString::fromLatin1(name)));
        object->setValue(u"currency", kit::Value("USD"));
        object->setValue(u"mic", kit::Value("XNYS"));
        return object.get();
    }
    // Answers null when the active content is of another class, so callers check it first. The
    // content and its sidebar are asked for again after each change of list, because a pointer
    // from the list before may belong to another controller.
    RVInstrumentsContentViewController *showLibraryItem(const char *identifier)
    {
        EXPECT_TRUE(app.controller()->sourceListController()->selectSourceListItem(QString::fromLatin1(identifier)));
        app.passes(5);
        return dynamic_cast<RVInstrumentsContentViewController *>(app.controller()->activeContentViewController());
    }
    // Finds the segment by its title and clicks the middle of its frame, so no test depends on the
    // order of the segments. The ASSERT leaves only this helper, not the test; the test notices
    // through the pane it checks next.
    void clickSegment(RVSidebarMainController *sidebar, const QString &title)
    {
        RVSegmentedControl *control = sidebar->pageSegmentedControl();
        ASSERT_TRUE(control->isVisible());
        for (int i = 0; i < control->segmentCount(); ++i)
            if (control->labelForSegment(i) == title) {
                QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier,
                                  control->segmentFrames().value(i).center().toPoint());
                app.passes(3);
                return;
            }
        ADD_FAILURE() << "no segment " << title.toStdString();
    }
    // False for a row that is missing as well as for one that is hidden, and isVisible also needs
    // every parent to be showing.
    static bool shown(QWidget *pane, const char *name)
    {
        QWidget *w = pane->findChild<QWidget *>(QString::fromLatin1(name));
        return w && w->isVisible();
    }
    void shot(const QString &name)
    {
        const QByteArray folder = qgetenv("RV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            app.window()->grab().save(QString::fromLocal8Bit(folder) + u'/' + name + QStringLiteral(".png"));
    }

    rvtest::InProcessApp app;
    kit::ManagedObjectContext *context = nullptr;
    kit::ManagedObject *acme = nullptr, *bond = nullptr, *etf = nullptr;
};

} // namespace

TEST_F(SidebarApp, ShowSidebarGivesDetailsOfAStockAndABondAndTheAssetsOfAnETF)
{
    RVInstrumentsContentViewController *content = showLibraryItem("stocks");
    ASSERT_NE(content, nullptr);
    RVSidebarMainController *sidebar = content->instrumentSidebarController();
    ASSERT_NE(sidebar, nullptr);
    // View ▸ Show Sidebar, as a person would.
    if (content->isSidebarVisible())
        content->setSidebarVisible(false);
    // Menu items are looked up by the name of their action. The text says Show Sidebar only while
    // the sidebar is hidden, which is why it was hidden above if need be.
    QAction *toggle = app.menuItem(QStringLiteral("toggleSidebarVisible:"));
    ASSERT_NE(toggle, nullptr);
    ASSERT_TRUE(app.isEnabled(QStringLiteral("toggleSidebarVisible:")));
    EXPECT_EQ(toggle->text(), QStringLiteral("Show Sidebar"));
    toggle->trigger();
    app.passes(3);
    ASSERT_TRUE(content->isSidebarVisible());
    ASSERT_TRUE(sidebar->view()->isVisible());
    EXPECT_TRUE(sidebar->active());

    content->setSelectedInstruments({kit::Ref<kit::ManagedObject>(acme)});
    app.passes(5);
    ASSERT_NE(sidebar->currentDetailsController(), nullptr);
    EXPECT_EQ(sidebar->currentDetailsController()->identifier(), QStringLiteral("details"));
    QWidget *details = sidebar->currentDetailsController()->view();
    EXPECT_EQ(sidebar->nameTextField()->stringValue(), QStringLiteral("Acme Robotics"));
    EXPECT_TRUE(shown(details, "symbol"));
    EXPECT_TRUE(shown(details, "sector"));
    EXPECT_TRUE(shown(details, "marketCap"));
    // A stock's pane must leave out the bond rows; the bond below is checked the other way round
    // with marketCap.
    EXPECT_FALSE(shown(details, "couponRate"));
    // Each value sits on its label's line, inside the sidebar's width.
    for (const char *key : {"symbol", "isin", "quoteFeed"}) {
        // A row's value widget is named after its key, and its label has the same name with label:
        // in front.
        QWidget *value = details->findChild<QWidget *>(QString::fromLatin1(key));
        QWidget *label = details->findChild<QWidget *>(QStringLiteral("label:") + QString::fromLatin1(key));
        ASSERT_TRUE(value && label) << key;
        EXPECT_LE(std::abs(value->y() - label->y()), 2) << key;
        EXPECT_LE(value->geometry().right(), sidebar->view()->width()) << key;
    }
    shot(QStringLiteral("sidebar-details-stock"));
    // The pane items share one action name and are told apart by index: 0 is Details and 3 is
    // Assets.
    EXPECT_FALSE(app.isEnabled(QStringLiteral("showSidebarPane:"), 3)) << "a stock has no Assets pane";

    // Renaming in the sidebar's name field reaches the instrument.
    sidebar->editName();
    RVSidebarTextField *name = sidebar->nameTextField();
    ASSERT_NE(name->currentEditor(), nullptr);
    // Ctrl+A selects the old name, so that the typed text replaces it instead of being added;
    // Return ends the edit and writes the value.
    QTest::keyClick(static_cast<QWidget *>(name->currentEditor()), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(static_cast<QWidget *>(name->currentEditor()), QStringLiteral("Acme Holdings"));
    QTest::keyClick(static_cast<QWidget *>(name->currentEditor()), Qt::Key_Return);
    app.passes(3);
    EXPECT_EQ(acme->value(u"name").toString(), QStringLiteral("Acme Holdings"));

    content = showLibraryItem("bonds");
    ASSERT_NE(content, nullptr);
    sidebar = content->instrumentSidebarController();
    content->setSidebarVisible(true);
    content->setSelectedInstruments({kit::Ref<kit::ManagedObject>(bond)});
    app.passes(5);
    ASSERT_NE(sidebar->currentDetailsController(), nullptr);
    details = sidebar->currentDetailsController()->view();
    for (const char *key : {"couponRate", "issuer", "maturityDate", "faceValue", "refundable"})
        EXPECT_TRUE(shown(details, key)) << key;
    EXPECT_FALSE(shown(details, "marketCap"));
    shot(QStringLiteral("sidebar-details-bond"));

    content = showLibraryItem("etfs");
    ASSERT_NE(content, nullptr);
    sidebar = content->instrumentSidebarController();
    content->setSidebarVisible(true);
    content->setSelectedInstruments({kit::Ref<kit::ManagedObject>(etf)});
    app.passes(5);
    clickSegment(sidebar, QStringLiteral("Assets"));
    ASSERT_NE(sidebar->currentDetailsController(), nullptr);
    EXPECT_EQ(sidebar->currentDetailsController()->identifier(), QStringLiteral("assets"));
    QWidget *assets = sidebar->currentDetailsController()->view();
    EXPECT_TRUE(shown(assets, "stocksAllocation"));
    EXPECT_TRUE(shown(assets, "nanoCapAllocation"));
    auto *pane = dynamic_cast<RVSidebarFundAssetsDetailsController *>(sidebar->currentDetailsController());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->sectorTextFieldGroup()->textFields().size(), 2);
    shot(QStringLiteral("sidebar-assets-etf"));

    // View ▸ Sidebar Pane: a hidden sidebar comes back on the pane asked for, and the current pane's
    // item is checked.
    content->setSidebarVisible(false);
    app.passes(3);
    EXPECT_TRUE(app.isEnabled(QStringLiteral("showSidebarPane:"), 0));
    QAction *detailsItem = app.menuItem(QStringLiteral("showSidebarPane:"), 0);
    ASSERT_NE(detailsItem, nullptr);
    // Triggered while the sidebar is hidden and Assets was the last pane, so the command has to do
    // two things: show the sidebar and change the pane.
    detailsItem->trigger();
    app.passes(3);
    ASSERT_TRUE(content->isSidebarVisible());
    ASSERT_NE(sidebar->currentDetailsController(), nullptr);
    EXPECT_EQ(sidebar->currentDetailsController()->identifier(), QStringLiteral("details"));
    EXPECT_TRUE(app.isEnabled(QStringLiteral("showSidebarPane:"), 3));
    QAction *assetsItem = app.menuItem(QStringLiteral("showSidebarPane:"), 3);
    ASSERT_NE(assetsItem, nullptr);
    EXPECT_FALSE(assetsItem->isChecked());
    assetsItem->trigger();
    app.passes(3);
    EXPECT_EQ(sidebar->currentDetailsController()->identifier(), QStringLiteral("assets"));
    EXPECT_TRUE(app.isEnabled(QStringLiteral("showSidebarPane:"), 3));
    EXPECT_TRUE(assetsItem->isChecked());
    EXPECT_FALSE(detailsItem->isChecked());

    // The configuration keeps the pane for the next visit.
    EXPECT_EQ(content->configuration()
                  .value(kit::Value("SidebarConfiguration"))
                  .toDictionary()
                  .value(kit::Value("SelectedDetailsIdentifier"))
                  .toString(),
              QStringLiteral("assets"));
}

TEST_F(SidebarApp, APositionInTheHoldingsTabShowsItsLots)
{
    kit::Ref<RVPortfolio> portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context);
    // Three purchases with three dates and prices give three lots: 10 at 90, 15 at 105 and 5 at
    // 120, 30 shares in all. The test later expects one view for each.
    for (auto [date, quantity, price] :
         {std::tuple{day(2021, 3, 1), "10", "90"}, std::tuple{day(2022, 6, 1), "15", "105"},
          std::tuple{day(2023, 9, 1), "5", "120"}})
        RVOpeningTransaction::openingTransactionWithPortfolio(
            portfolio.get(), dynamic_cast<RVManagedObject *>(acme), kit::Decimal(QString::fromLatin1(quantity)),
            kit::Decimal(QString::fromLatin1(price)), std::nullopt, kit::Decimal(7), date, false, nullptr, QString());
    // A start in the distant past lies before all three purchases, so none is left out.
    portfolio->updateLotsForInstrument(dynamic_cast<RVManagedObject *>(acme), kit::Date::distantPast());
    context->processPendingChanges();
    app.passes(5);

    kit::Ref<RVViewController> made =
        RVViewControllerRegistry::make(QStringLiteral("RVPortfolioContentViewController"));
    kit::Ref<RVPortfolioContentViewController> view(dynamic_cast<RVPortfolioContentViewController *>(made.get()));
    ASSERT_TRUE(view);
    // The window controller, portfolio and configuration are set before the view is made active
    // and put in the window, so it comes up with its data in place.
    view->setWindowController(app.controller());
    view->setPortfolio(portfolio.get());
    view->setConfiguration(std::nullopt);
    view->setActive(true);
    app.controller()->contentViewController()->setActiveViewController(view.get());
    app.passes(5);
    auto *holdings = dynamic_cast<RVInstrumentsContentViewController *>(
        view->tabControllerAtIndex(RVPortfolioContentViewController::HoldingsTab));
    ASSERT_NE(holdings, nullptr);
    // Rows in this tab stand for positions, not instruments. The selection below is still given as
    // an instrument, and the selected object must then be the RVPosition that belongs to it.
    ASSERT_TRUE(holdings->showsPositions());
    RVSidebarMainController *sidebar = holdings->instrumentSidebarController();
    ASSERT_NE(sidebar, nullptr);
    // The sidebar button of the bottom bar.
    if (holdings->isSidebarVisible())
        holdings->setSidebarVisible(false);
    // The button is found in the controls view by its object name and given a real click, so its
    // connection to the sidebar is tested as well.
    auto *button = holdings->controlsView()->findChild<QPushButton *>(QStringLiteral("sidebarToggleButton"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    app.passes(3);
    ASSERT_TRUE(holdings->isSidebarVisible());

    holdings->setSelectedInstruments({kit::Ref<kit::ManagedObject>(acme)});
    app.passes(5);
    ASSERT_EQ(holdings->selectedObjects().size(), 1u);
    ASSERT_NE(holdings->selectedObjects().front().toObject<RVPosition>(), nullptr);
    clickSegment(sidebar, QStringLiteral("Position"));
    auto *pane = dynamic_cast<RVSidebarPositionDetailsController *>(sidebar->currentDetailsController());
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->lotDetailsControllers().size(), 3u);
    EXPECT_TRUE(pane->lotDetailsControllers()[0]->lotDetails().startsWith(QStringLiteral("10 shares at ")));
    EXPECT_TRUE(pane->lotDetailsControllers()[0]->view()->isVisible());
    shot(QStringLiteral("sidebar-position-lots"));

    // Two decimals of quantities, chosen in the preferences: the lot's line says so at once.
    auto *line = pane->lotDetailsControllers()[0]->view()->findChild<QLabel *>(QStringLiteral("lotDetails"));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->text().startsWith(QStringLiteral("10 shares at "))) << line->text().toStdString();
    // A minimum of 2 turns 10 into 10.00. The label was fetched before the change and is read
    // again after it, so the text has to change in the existing widget, with no new selection.
    kit::UserDefaults::standard().setIntegerForKey(2, QStringLiteral("QuantityMinimumFractionDigits"));
    app.passes(3);
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("10.00 shares at "))) << line->text().toStdString();
    // The defaults are shared by the whole process, so the value is taken out again for the tests
    // that follow.
    kit::UserDefaults::standard().removeObjectForKey(QStringLiteral("QuantityMinimumFractionDigits"));
    app.passes(3);
}

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    // The filter sees the widget's events before the widget does. The counter may live on the
    // stack, as Qt drops a filter when its object is destroyed.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Paint;
        // False lets the event go on to the widget; true would swallow it, and the widget would
        // not be drawn.
        return false;
    }
};

} // namespace

// Would catch a title left over from the instrument shown before: the stock with a market comes
// first, then one with none, then each again.
TEST_F(SidebarApp, ANewBlankInstrumentShowsNoMarketUntilOneIsStored)
{
    RVInstrumentsContentViewController *content = showLibraryItem("stocks");
    ASSERT_NE(content, nullptr);
    content->setSidebarVisible(true);
    content->setSelectedInstruments({kit::Ref<kit::ManagedObject>(acme)});
    app.passes(5);
    RVSidebarMainController *sidebar = content->instrumentSidebarController();
    ASSERT_NE(sidebar->currentDetailsController(), nullptr);
    auto *market = sidebar->currentDetailsController()->view()->findChild<kit::PopUpButton *>(QStringLiteral("mic"));
    ASSERT_NE(market, nullptr);
    // Kept for the comparison further down, so the test does not need to know how the market list
    // words XNYS.
    const QString nyse = market->displayedTitle();
    EXPECT_FALSE(nyse.isEmpty()) << "the stock's market";

    // Quotes ▸ Find Symbol… ▸ Add Blank makes a stock with nothing stored, shown for editing.
    kit::Ref<kit::ManagedObject> blank =
        app.delegate()->mainDocument()->addBlankInstrumentWithEntityName(QStringLiteral("Stock"));
    ASSERT_NE(blank, nullptr);
    app.passes(8);
    // Without this the check of an empty title would prove little: the blank stock must really
    // have no market stored.
    ASSERT_TRUE(blank->value(u"mic").isNull());
    // Adding the stock may have changed the active content, so the content, the sidebar and the
    // pop-up are all fetched anew.
    content = dynamic_cast<RVInstrumentsContentViewController *>(app.controller()->activeContentViewController());
    ASSERT_NE(content, nullptr);
    content->setSelectedInstruments({blank});
    app.passes(5);
    sidebar = content->instrumentSidebarController();
    ASSERT_NE(sidebar->currentDetailsController(), nullptr);
    market = sidebar->currentDetailsController()->view()->findChild<kit::PopUpButton *>(QStringLiteral("mic"));
    ASSERT_NE(market, nullptr);
    EXPECT_EQ(market->displayedTitle(), QString()) << "nothing is stored";
    shot(QStringLiteral("sidebar-blank-instrument"));
    // Back and forth between the two keeps showing what each has.
    content->setSelectedInstruments({kit::Ref<kit::ManagedObject>(acme)});
    app.passes(3);
    // The pop-up is not fetched again here, so one widget has to follow the selection both ways.
    EXPECT_EQ(market->displayedTitle(), nyse);
    content->setSelectedInstruments({blank});
    app.passes(3);
    EXPECT_EQ(market->displayedTitle(), QString());
}

TEST_F(SidebarApp, DecimalsChosenInThePreferencesShowAtOnce)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // A value left from before would change the starting point; the test needs the default of two
    // decimals.
    defaults.removeObjectForKey(QStringLiteral("AmountMinimumFractionDigits"));
    RVInstrumentsContentViewController *content = showLibraryItem("bonds");
    ASSERT_NE(content, nullptr);
    content->setSidebarVisible(true);
    content->setSelectedInstruments({kit::Ref<kit::ManagedObject>(bond)});
    app.passes(5);
    RVSidebarMainController *sidebar = content->instrumentSidebarController();
    ASSERT_NE(sidebar->currentDetailsController(), nullptr);
    auto *face =
        sidebar->currentDetailsController()->view()->findChild<RVDetailTextField *>(QStringLiteral("faceValue"));
    ASSERT_NE(face, nullptr);
    const QString before = face->stringValue();
    ASSERT_TRUE(before.endsWith(QStringLiteral(".00")) && !before.endsWith(QStringLiteral(".000")))
        << before.toStdString();
    // A table draws its rows on the viewport, not on the view itself, so that is where paint
    // events have to be counted.
    QWidget *list = content->instrumentTableViewController()->instrumentsTableView()->viewport();
    PaintCounter listPaints(list), facePaints(face);
    // Lets drawing that is still due happen first. Clearing the counts after it leaves only the
    // paints that come with the steps below.
    app.passes(3);
    listPaints.count = facePaints.count = 0;

    // Preferences ▸ Portfolio, one more decimal of amounts, as a person would.
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    app.passes(3);
    QWidget *window = app.delegate()->preferencesWindowController()->preferencesWindow();
    ASSERT_NE(window, nullptr);
    QAction *portfolio =
        app.delegate()->preferencesWindowController()->toolbar()->findChild<QAction *>(QStringLiteral("Portfolio"));
    ASSERT_NE(portfolio, nullptr);
    // A QAction has no place on the screen; widgetForAction gives the tool button that can be
    // clicked.
    QTest::mouseClick(app.delegate()->preferencesWindowController()->toolbar()->widgetForAction(portfolio),
                      Qt::LeftButton);
    app.passes(3);
    auto *amounts = window->findChild<QSpinBox *>(QStringLiteral("AmountMinimumFractionDigits"));
    ASSERT_NE(amounts, nullptr);
    amounts->setFocus();
    // Each Up raises the spin box by one. Two presses take the decimals from 2 to 4, so a value
    // ending in .00 ends in .0000, which is the old text with 00 behind it.
    QTest::keyClick(amounts, Qt::Key_Up);
    QTest::keyClick(amounts, Qt::Key_Up);
    app.passes(3);
    EXPECT_EQ(face->stringValue(), before + QStringLiteral("00"));
    // The string could be right without the screen having followed; the paint counts show that the
    // field and the list were drawn again.
    EXPECT_GT(facePaints.count, 0) << "drawn again without being selected again";
    EXPECT_GT(listPaints.count, 0);
    window->hide();
    defaults.removeObjectForKey(QStringLiteral("AmountMinimumFractionDigits"));
}

// A value typed into a row of the Details pane is one undoable change named by its row: Edit ▸ Undo
// says "Undo Price" after a price typed by hand, and takes it back; a field left as it was names
// nothing and leaves the step before it as it was. The name, a check box, the stars and a pop-up
// name theirs too.
TEST_F(SidebarApp, AnEditInTheDetailsPaneNamesItsUndo)
{
    RVInstrumentsContentViewController *content = showLibraryItem("bonds");
    ASSERT_NE(content, nullptr);
    content->setSidebarVisible(true);
    content->setSelectedInstruments({kit::Ref<kit::ManagedObject>(bond)});
    app.passes(5);
    RVSidebarMainController *sidebar = content->instrumentSidebarController();
    ASSERT_NE(sidebar->currentDetailsController(), nullptr);
    QWidget *details = sidebar->currentDetailsController()->view();
    // Types as a person would: a click near the left edge opens the editor, Ctrl+A marks the old
    // text so that the new replaces it, and Return commits. Answers false when the row is missing
    // or hidden or no editor opens, and the caller's ASSERT then stops the test; an ASSERT cannot
    // be used in a lambda that returns a value.
    auto typeInto = [&](const char *key, const QString &text) {
        auto *field = details->findChild<RVDetailTextField *>(QString::fromLatin1(key));
        if (!field || !field->isVisible())
            return false;
        QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(5, field->height() / 2));
        auto *editor = static_cast<QWidget *>(field->currentEditor());
        if (!editor)
            return false;
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        if (!text.isNull())
            QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        app.passes(3);
        return true;
    };
    QAction *undo = app.menuItem(QStringLiteral("undo:"));
    ASSERT_NE(undo, nullptr);
    const struct
    {
        const char *key;
        const char *typed;
        const char *undoTitle;
    } cases[] = {
        {"currentQuote.price", "101.25", "Undo Price"},
        {"issuer", "US Treasury", "Undo Issuer"},
    };
    // The order counts: the price is changed first and the issuer second, so Undo below has to
    // offer the issuer first and then the price.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const kit::Value before = kit::valueForKeyPath(kit::Value(bond), QString::fromLatin1(c.key));
        ASSERT_TRUE(typeInto(c.key, QString::fromLatin1(c.typed)));
        ASSERT_FALSE(kit::valueForKeyPath(kit::Value(bond), QString::fromLatin1(c.key)) == before);
        EXPECT_TRUE(app.isEnabled(QStringLiteral("undo:")));
        EXPECT_EQ(undo->text(), QString::fromLatin1(c.undoTitle));
    }
    // Return in a field left as it is writes nothing, and the last step keeps its name.
    auto *issuer = details->findChild<RVDetailTextField *>(QStringLiteral("issuer"));
    ASSERT_NE(issuer, nullptr);
    QTest::mouseClick(issuer, Qt::LeftButton, Qt::NoModifier, QPoint(5, issuer->height() / 2));
    ASSERT_NE(issuer->currentEditor(), nullptr);
    QTest::keyClick(static_cast<QWidget *>(issuer->currentEditor()), Qt::Key_Return);
    app.passes(3);
    // 101.25 is what the price already is, so this second entry changes nothing and must not add a
    // step; the title stays with the issuer, the last real change.
    ASSERT_TRUE(typeInto("currentQuote.price", QStringLiteral("101.25")));
    EXPECT_TRUE(app.isEnabled(QStringLiteral("undo:")));
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Issuer"));

    // The keystroke goes through the shortcut, not the menu item. The first one takes back the
    // issuer and leaves the price as the next step.
    app.pressKeys(QKeySequence(QStringLiteral("Ctrl+Z")));
    app.passes(3);
    EXPECT_EQ(bond->value(u"issuer").toString(), QStringLiteral("United States Treasury"));
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Price"));
    app.pressKeys(QKeySequence(QStringLiteral("Ctrl+Z")));
    app.passes(3);
    // Before the edit the bond had no price, so undoing it must leave either nothing or the value
    // that stands for not applicable, depending on how the path through currentQuote answers.
    EXPECT_TRUE(kit::valueForKeyPath(kit::Value(bond), u"currentQuote.price").isNull() ||
                kit::isNotApplicable(kit::valueForKeyPath(kit::Value(bond), u"currentQuote.price")));

    // The name in the sidebar's head is named too.
    sidebar->editName();
    auto *name = static_cast<QWidget *>(sidebar->nameTextField()->currentEditor());
    ASSERT_NE(name, nullptr);
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, QStringLiteral("Treasury 2031"));
    QTest::keyClick(name, Qt::Key_Return);
    app.passes(3);
    EXPECT_EQ(bond->value(u"name").toString(), QStringLiteral("Treasury 2031"));
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Name"));

    // A check box clicked, a star clicked, a pop-up changed with the keyboard: each names its row.
    auto *refundable = details->findChild<QCheckBox *>(QStringLiteral("refundable"));
    ASSERT_TRUE(refundable && refundable->isVisible());
    // Six pixels from the left is on the box itself; the widget may be wider than the part that
    // reacts to a click.
    QTest::mouseClick(refundable, Qt::LeftButton, Qt::NoModifier, QPoint(6, refundable->height() / 2));
    app.passes(3);
    EXPECT_TRUE(bond->value(u"refundable").toBool());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Refundable"));
    QWidget *stars = details->findChild<QWidget *>(QStringLiteral("rating"));
    ASSERT_TRUE(stars && stars->isVisible());
    // A click at x = 20 is expected to give two stars. With five stars in 65 pixels, the least
    // width the next test accepts, each takes 13 and the second runs from 13 to 26.
    QTest::mouseClick(stars, Qt::LeftButton, Qt::NoModifier, QPoint(20, stars->height() / 2));
    app.passes(3);
    EXPECT_EQ(bond->value(u"morningStarRating").toInt64(), 2);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Rating"));
    auto *currency = details->findChild<QComboBox *>(QStringLiteral("currency"));
    ASSERT_TRUE(currency && currency->isVisible());
    currency->setFocus();
    // Down takes the next currency in the list. Which one that is does not matter, so the test
    // asks only that it is no longer USD.
    QTest::keyClick(currency, Qt::Key_Down);
    app.passes(3);
    EXPECT_NE(bond->value(u"currency").toString(), QStringLiteral("USD"));
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Currency"));
    // Undoing the currency alone shows that the row's edit is a step of its own, as the title
    // falls back to the rating.
    app.pressKeys(QKeySequence(QStringLiteral("Ctrl+Z")));
    app.passes(3);
    EXPECT_EQ(bond->value(u"currency").toString(), QStringLiteral("USD"));
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Rating"));
}

// Nothing of the Details pane is cut off: for a stock, a bond (the longest labels) and an ETF every
// row's value lies inside the sidebar, the five stars and every label swatch have their whole width,
// and the exchange's long name ends in an ellipsis rather than in the middle of a letter.
TEST_F(SidebarApp, TheDetailsPaneShowsEveryValueWhole)
{
    bond->setValue(u"morningStarRating", kit::Value(4));
    bond->setValue(u"cashEquivalent", kit::Value(true));
    const struct
    {
        const char *list;
        kit::ManagedObject *object;
    } cases[] = {{"stocks", acme}, {"bonds", bond}, {"etfs", etf}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        RVInstrumentsContentViewController *content = showLibraryItem(c.list);
        ASSERT_NE(content, nullptr);
        content->setSidebarVisible(true);
        content->setSelectedInstruments({kit::Ref<kit::ManagedObject>(c.object)});
        app.passes(5);
        RVSidebarMainController *sidebar = content->instrumentSidebarController();
        ASSERT_NE(sidebar->currentDetailsController(), nullptr);
        QWidget *details = sidebar->currentDetailsController()->view();
        ASSERT_TRUE(details->isVisible());
        // The part of the pane the sidebar shows (its scroll area's viewport when it scrolls).
        QWidget *shownArea = details->parentWidget();
        ASSERT_NE(shownArea, nullptr);
        // Whichever of the two is narrower does the cutting, so a row is measured against the
        // smaller width.
        const int right = std::min(shownArea->width(), sidebar->view()->width());
        int checked = 0;
        for (QWidget *w : details->findChildren<QWidget *>()) {
            // Only direct children are rows: widgets deeper down lie inside a row that is measured
            // itself. Labels are left out, as the test is about values, and hidden rows take up no
            // place that could be cut.
            if (!w->isVisible() || w->parentWidget() != details || w->objectName().startsWith(QLatin1String("label:")))
                continue;
            // mapTo gives the place as seen through the scroll area, so that a pane wider than its
            // viewport is noticed even though the row fits inside the pane.
            const QRect place(w->mapTo(shownArea, QPoint()), w->size());
            EXPECT_LE(place.right(), right) << w->metaObject()->className() << " " << w->objectName().toStdString();
            EXPECT_GE(w->width(), w->minimumWidth()) << w->objectName().toStdString();
            ++checked;
        }
        // Keeps the test from passing because the filter above let nothing through.
        EXPECT_GT(checked, 10);
        if (c.object == bond) {
            auto *stars = details->findChild<QWidget *>(QStringLiteral("rating"));
            ASSERT_TRUE(stars && stars->isVisible());
            EXPECT_GE(stars->width(), 65) << "the five stars are cut";
        }
        auto *swatches = details->findChild<QWidget *>(QStringLiteral("coloredLabel"));
        ASSERT_TRUE(swatches && swatches->isVisible());
        EXPECT_GE(swatches->width(), 16 * 7 + 18) << "the last swatch is cut";
        auto *market = details->findChild<RVSidebarMarketPopUpButton *>(QStringLiteral("mic"));
        ASSERT_TRUE(market && market->isVisible());
        const QString title = market->displayedTitle();
        ASSERT_FALSE(title.isEmpty());
        const QString shown = market->shownTitle();
        // 0x2026 is the ellipsis character. Either the whole title is shown or it was shortened
        // and says so; text that is too wide and would merely be clipped by the widget fails the
        // width check below.
        EXPECT_TRUE(shown == title || shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(market->fontMetrics().horizontalAdvance(shown), market->width());
        // The full title has to stay within reach where the pop-up shows a shortened one.
        EXPECT_EQ(market->toolTip(), title);
        shot(QStringLiteral("sidebar-whole-") + QString::fromLatin1(c.list));
    }
}
