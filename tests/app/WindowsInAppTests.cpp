// The windows of the running application: the main window keeps its place, size, selected row and
// column sets across a revert to a backup (one main window before and after), the panels, sheets
// and help open centred on the main window and wholly on the screen, and an alert of the start-up
// waits for the main window.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/backup/RVBackupController.h"
#include "app/backup/RVBackupFiles.h"
#include "app/sourcelist/RVSourceListController.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/panels/RVBookmarks.h"
#include "app/panels/RVHistoricalQuotesPanelController.h"
#include "app/smartlists/RVSmartListSheetController.h"

#include "portfolio/RVPortfolioContentViewController.h"
#include "portfolio/reports/RVReportsTabController.h"

#include "model/RVPortfolio.h"

#include "quotedata/RVActivity.h"
#include "model/RVDocument.h"
#include "gui/RVTableHeaderViews.h"

#include "kit/Date.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"
#include "kit/ui/HelpViewer.h"

#include <QGuiApplication>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace {

int mainWindowsAlive()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<RVMainWindow *>(widget) != nullptr;
    return count;
}

void clickSourceListRow(rvtest::InProcessApp &app, const QString &identifier)
{
    RVMainWindowController *controller = app.controller();
    RVOutlineView *list = controller->sourceListView();
    for (int row = 0; row < controller->numberOfRows(); ++row) {
        if (controller->identifierOfRow(row) != identifier)
            continue;
        // The row's index as the list shows it: the n-th visible row.
        QModelIndex index = list->model()->index(0, 0);
        for (int i = 0; i < row && index.isValid(); ++i)
            index = list->indexBelow(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(index).center());
        rvtest::InProcessApp::passes(4);
        return;
    }
    ADD_FAILURE() << "no row " << identifier.toStdString();
}

QStringList framePrefixedKeys()
{
    QStringList keys;
    for (const auto &[key, value] : kit::UserDefaults::standard().persistentDomain())
        if (key.toString().startsWith(QStringLiteral("Window Frame file:")))
            keys << key.toString();
    return keys;
}

class WindowsInApp : public ::testing::Test
{
protected:
    void SetUp() override { kit::UserDefaults::standard().setBoolForKey(false, QStringLiteral("AutomaticBackups")); }
    void TearDown() override
    {
        app.quit();
        RVBackupController::setOpenPanel({});
        if (!backup_.isEmpty())
            QFile::remove(backup_);
        kit::UserDefaults::standard().removeObjectForKey(QStringLiteral("AutomaticBackups"));
    }
    QRect available() const { return app.window()->screen()->availableGeometry(); }

    // Reverts to a copy of the database as it is now, through the menu, as a person picks a backup;
    // `old` is the main window before. Wrap in ASSERT_NO_FATAL_FAILURE.
    void revertToACopy(const QString &name, QPointer<RVMainWindow> *old)
    {
        backup_ = QDir::tempPath() + u'/' + name + u'-' + QString::number(QCoreApplication::applicationPid()) +
            QStringLiteral(".ruvello");
        QFile::remove(backup_);
        ASSERT_TRUE(RVBackupFiles::writeCopy(app.delegate()->mainDocument()->filePath(), backup_, nullptr));
        RVBackupController::setOpenPanel(
            [this](QWidget *, const QString &, const QString &, const QString &) { return backup_; });
        app.setAlertAnswer(0);
        *old = app.window();
        app.menuItem(QStringLiteral("revertToBackup:"))->trigger();
        ASSERT_TRUE(
            rvtest::waitUntil([&] { return app.window() && app.window() != *old && app.window()->isVisible(); }));
        app.passes(4);
    }

    rvtest::InProcessApp app;
    QString backup_;
};

} // namespace

// Quitting hides the window before it saves the database; the frame it keeps is still the one the
// window manager drew, so the next launch opens the window exactly where it was (and not a
// decoration lower and further right at each launch).
TEST_F(WindowsInApp, TheNextLaunchOpensTheWindowWhereItWasAtTheQuit)
{
    ASSERT_EQ(app.launch(), -1);
    const QPoint place = available().topLeft() + QPoint(37, 41);
    app.window()->resize(available().size() * 2 / 3);
    app.window()->move(place);
    // Under a window manager, once it has framed the window (its frame is larger than the window).
    const bool framed = QGuiApplication::platformName() == QLatin1String("xcb");
    ASSERT_TRUE(rvtest::waitUntil([&] {
        const QRect frame = app.window()->frameGeometry();
        return app.window()->size() == available().size() * 2 / 3 &&
            (framed ? frame.size() != app.window()->size() : frame.topLeft() == place);
    })) << app.window()->frameGeometry().x()
        << "," << app.window()->frameGeometry().y() << " " << app.window()->frameGeometry().width() << "x"
        << app.window()->frameGeometry().height() << " around " << app.window()->width() << "x"
        << app.window()->height();
    const QRect frame = app.window()->frameGeometry();
    app.quit();
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        rvtest::InProcessApp again;
        ASSERT_EQ(again.launch(), -1);
        ASSERT_TRUE(rvtest::waitUntil([&] { return again.window()->frameGeometry() == frame; }))
            << again.window()->frameGeometry().x() << "," << again.window()->frameGeometry().y() << " "
            << again.window()->frameGeometry().width() << "x" << again.window()->frameGeometry().height() << " for "
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        again.quit();
    }
}

TEST_F(WindowsInApp, RevertKeepsThePlaceTheRowAndTheColumnsInOneMainWindow)
{
    ASSERT_EQ(app.launch(), -1);
    ASSERT_EQ(mainWindowsAlive(), 1);
    // The user moves and sizes the window, shows the stocks and adds the ISIN column.
    app.window()->resize(available().width() * 3 / 4, available().height() * 3 / 4);
    app.window()->move(available().topLeft() + QPoint(30, 40));
    clickSourceListRow(app, QStringLiteral("stocks"));
    ASSERT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("stocks"));
    auto *content = dynamic_cast<RVInstrumentsContentViewController *>(app.controller()->activeContentViewController());
    ASSERT_NE(content, nullptr);
    QAction *isin = content->columnsMenu()->findChild<QAction *>(QStringLiteral("column:isin"));
    ASSERT_NE(isin, nullptr);
    isin->trigger();
    app.passes();
    const QStringList columns = content->instrumentTableViewController()->columnKeys();
    ASSERT_TRUE(columns.contains(QStringLiteral("isin")));
    const QRect frame = app.window()->frameGeometry();

    QPointer<RVMainWindow> old;
    ASSERT_NO_FATAL_FAILURE(revertToACopy(QStringLiteral("layout"), &old));

    EXPECT_TRUE(old.isNull()) << "the old main window is gone";
    EXPECT_EQ(mainWindowsAlive(), 1);
    EXPECT_EQ(app.window()->frameGeometry(), frame);
    EXPECT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("stocks"));
    auto *after = dynamic_cast<RVInstrumentsContentViewController *>(app.controller()->activeContentViewController());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->instrumentTableViewController()->columnKeys(), columns);
    EXPECT_EQ(framePrefixedKeys(), QStringList()) << "the new window keeps its frame under MainWindowFrame";

    // And it saves there too: the next launch opens the same way.
    app.window()->move(available().topLeft() + QPoint(50, 60));
    const QRect moved = app.window()->frameGeometry();
    app.quit();
    ASSERT_EQ(app.launch(), -1);
    EXPECT_EQ(app.window()->frameGeometry(), moved);
    EXPECT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("stocks"));
}

// A portfolio folder opened in the source list (Right on its row) stays open across a revert, with a
// portfolio inside it selected; one left closed stays closed.
TEST_F(WindowsInApp, RevertKeepsTheOpenedFoldersOpen)
{
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    QStringList folders;
    for (const char *name : {"Retirement", "Closed"}) {
        kit::Ref<kit::ManagedObject> folder = context->insertNewObject(u"PortfolioFolder");
        folder->setValue(u"name", kit::Value(name));
        kit::Ref<RVPortfolio> inside = RVPortfolio::portfolioWithCurrency(
            QStringLiteral("USD"), QString::fromLatin1(name) + QStringLiteral(" IRA"), context);
        inside->setValue(u"parent", kit::Value(folder.get()));
        folders << folder->uriRepresentation();
    }
    context->processPendingChanges();
    ASSERT_TRUE(app.delegate()->mainDocument()->saveDocument(nullptr));
    app.passes(5);
    RVOutlineView *list = app.controller()->sourceListView();
    auto *model = app.controller()->sourceListController();
    auto isOpen = [&](const QString &identifier) {
        return app.controller()->sourceListView()->isExpanded(
            app.controller()->sourceListController()->indexOfItemWithIdentifier(identifier));
    };
    ASSERT_TRUE(model->indexOfItemWithIdentifier(folders[0]).isValid());
    for (const QString &folder : folders)
        if (isOpen(folder))
            list->collapse(model->indexOfItemWithIdentifier(folder));
    // Right on the first folder's row opens it.
    clickSourceListRow(app, folders[0]);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Right);
    app.passes(2);
    ASSERT_TRUE(isOpen(folders[0]));
    ASSERT_FALSE(isOpen(folders[1]));

    QPointer<RVMainWindow> old;
    ASSERT_NO_FATAL_FAILURE(revertToACopy(QStringLiteral("folders"), &old));
    EXPECT_EQ(app.controller()->selectedSourceListItem(), folders[0]);
    EXPECT_TRUE(isOpen(folders[0])) << "the opened folder closed";
    EXPECT_FALSE(isOpen(folders[1]));
}

TEST_F(WindowsInApp, AStoredFrameOffTheScreenOpensWhollyOnIt)
{
    ASSERT_EQ(app.launch(), -1);
    const QRect area = available();
    app.quit();
    const struct
    {
        const char *name;
        QString stored;
    } cases[] = {
        {"past the bottom right",
         QStringLiteral("%1 %2 %3 %4")
             .arg(area.right() + 400)
             .arg(area.bottom() + 300)
             .arg(area.width() * 3 / 4)
             .arg(area.height() * 3 / 4)},
        {"above and left", QStringLiteral("-3000 -2000 %1 %2").arg(area.width() * 3 / 4).arg(area.height() * 3 / 4)},
        {"taller than the screen", QStringLiteral("0 0 %1 %2").arg(area.width() * 3 / 4).arg(area.height() + 400)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kit::UserDefaults::standard().setObjectForKey(kit::Value(c.stored),
                                                      QStringLiteral("Window Frame MainWindowFrame"));
        ASSERT_EQ(app.launch(), -1);
        // The offscreen platform places a window not shown yet by its inside (its two-point frame
        // around that); a window manager by its frame, as the placement asks (seen under Xvfb).
        const QRect inside = app.window()->geometry();
        EXPECT_TRUE(area.contains(inside))
            << inside.x() << "," << inside.y() << " " << inside.width() << "x" << inside.height();
        app.quit();
    }
    kit::UserDefaults::standard().removeObjectForKey(QStringLiteral("Window Frame MainWindowFrame"));
}

TEST_F(WindowsInApp, PanelsSheetsAndHelpOpenCentredOnTheMainWindowAndOnTheScreen)
{
    ASSERT_EQ(app.launch(), -1);
    const QRect area = available();
    // The main window low on the screen, as at the bottom of a 1440 x 900 desktop.
    app.window()->resize(std::min(600, area.width() / 2), std::min(400, area.height() / 2));
    app.window()->move(area.left() + 10, area.bottom() - app.window()->frameGeometry().height() - 10);
    app.passes();
    const QRect main = app.window()->frameGeometry();
    auto check = [&](QWidget *window, const char *name) {
        SCOPED_TRACE(name);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(rvtest::waitUntil([&] { return window->isVisible(); }));
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        // As near the main window's centre as the screen lets it be.
        const QRect centred =
            QRect(QPoint(0, 0), frame.size()).translated(main.center() - QRect(QPoint(0, 0), frame.size()).center());
        const QRect expected = QRect(std::clamp(centred.x(), area.left(), area.right() - frame.width() + 1),
                                     std::clamp(centred.y(), area.top(), area.bottom() - frame.height() + 1),
                                     frame.width(), frame.height());
        EXPECT_EQ(frame.topLeft(), expected.topLeft());
    };

    ASSERT_TRUE(app.isEnabled(QStringLiteral("showBookmarksPanel:")));
    app.menuItem(QStringLiteral("showBookmarksPanel:"))->trigger();
    app.passes();
    check(RVBookmarksPanelController::sharedInstance().window(), "Internet Links");
    RVBookmarksPanelController::sharedInstance().window()->hide();

    app.window()->activateWindow();
    QApplication::setActiveWindow(app.window());
    app.passes();
    ASSERT_TRUE(app.isEnabled(QStringLiteral("help:")));
    app.menuItem(QStringLiteral("help:"))->trigger();
    app.passes();
    check(kit::HelpViewer::shared().window(), "Help");
    if (kit::HelpViewer::shared().window())
        kit::HelpViewer::shared().window()->close();

    app.window()->activateWindow();
    QApplication::setActiveWindow(app.window());
    app.passes();
    ASSERT_TRUE(app.isEnabled(QStringLiteral("runNewSmartListSheet:")));
    app.menuItem(QStringLiteral("runNewSmartListSheet:"))->trigger();
    app.passes(3);
    QDialog *sheet = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible() && dialog->isModal())
            sheet = dialog;
    check(sheet, "smart list sheet");
    if (sheet)
        sheet->reject();
    app.passes();
}

// The first web view of the window (the Reports tab) needs a surface of its own kind; the window has
// it from the start, so that showing the tab keeps the window the window manager and scripts hold.
TEST_F(WindowsInApp, ShowingReportsKeepsTheMainWindowsNativeWindow)
{
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    RVPortfolio *portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Brokerage"), context).get();
    context->processPendingChanges();
    app.passes(4);
    RVPortfolioContentViewController *view = app.showPortfolio(portfolio);
    ASSERT_NE(view, nullptr);
    QWindow *handle = app.window()->windowHandle();
    ASSERT_NE(handle, nullptr);
    const WId id = app.window()->winId();
    int surfaceEvents = 0;
    // Heard only while the test runs: the window's handle goes at the quit, after this body.
    QObject listening;
    QObject::connect(handle, &QObject::destroyed, &listening, [&] { ++surfaceEvents; });

    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_5));
    ASSERT_TRUE(
        rvtest::waitUntil([&] { return view->selectedTabIndex() == RVPortfolioContentViewController::ReportsTab; }));
    auto *tab = dynamic_cast<RVReportsTabController *>(view->currentTabViewItemController());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->generationCount() > 0; }, 10000));
    app.passes(5);

    EXPECT_EQ(app.window()->windowHandle(), handle);
    EXPECT_EQ(surfaceEvents, 0);
    EXPECT_EQ(app.window()->winId(), id);
}

// The Internet Links panel and the Help window close from the keyboard as every panel does, with
// Escape and with Ctrl+W, wherever their focus is.
TEST_F(WindowsInApp, TheLinksPanelAndHelpCloseWithEscapeAndCtrlW)
{
    ASSERT_EQ(app.launch(), -1);
    const struct
    {
        const char *action;
        std::function<QWidget *()> window;
    } windows[] = {
        {"showBookmarksPanel:", [] { return RVBookmarksPanelController::sharedInstance().window(); }},
        {"help:", [] { return kit::HelpViewer::shared().window(); }},
    };
    const QKeySequence keys[] = {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const auto &w : windows)
        for (const QKeySequence &key : keys) {
            SCOPED_TRACE(std::string(w.action) + " " + key.toString().toStdString());
            app.window()->activateWindow();
            QApplication::setActiveWindow(app.window());
            app.passes();
            ASSERT_TRUE(app.isEnabled(QString::fromLatin1(w.action)));
            app.menuItem(QString::fromLatin1(w.action))->trigger();
            QWidget *opened = nullptr;
            ASSERT_TRUE(rvtest::waitUntil([&] { return (opened = w.window()) && opened->isVisible(); }));
            QApplication::setActiveWindow(opened);
            app.passes();
            QWidget *focus = QApplication::focusWidget();
            QTest::keySequence(focus && focus->window() == opened ? focus : opened, key);
            EXPECT_TRUE(rvtest::waitUntil([&] { return !w.window() || !w.window()->isVisible(); }));
            if (w.window())
                w.window()->close();
            app.passes();
        }
}

// An alert over the main window (here: deleting a portfolio from the source list) opens centred on
// it once it has its final size, not where a window of its size before layout would have been.
TEST_F(WindowsInApp, AnAlertOpensCentredOnItsWindowAfterItsLayout)
{
    ASSERT_EQ(app.launch(), -1);
    const QRect area = available();
    app.window()->resize(std::min(900, area.width() * 3 / 4), std::min(640, area.height() * 3 / 4));
    app.window()->move(area.topLeft() + QPoint(20, 20));
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    RVPortfolio *portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Brokerage"), context).get();
    context->processPendingChanges();
    app.passes(4);
    ASSERT_NE(app.showPortfolio(portfolio), nullptr);
    app.controller()->sourceListView()->setFocus(Qt::MouseFocusReason);
    app.passes();
    ASSERT_TRUE(app.isEnabled(QStringLiteral("delete:")));
    app.menuItem(QStringLiteral("delete:"))->trigger();
    kit::Alert *alert = nullptr;
    ASSERT_TRUE(rvtest::waitUntil([&] {
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *shown = qobject_cast<kit::Alert *>(widget); shown && shown->isVisible())
                alert = shown;
        return alert != nullptr;
    }));
    // A window manager frames and places the alert a moment after it is shown (on a loaded machine a
    // long moment). The frames are asked of the platform's windows each time: a widget keeps the
    // frame it last heard of, which stays the bare window when the window manager's framing is told
    // before its move.
    const auto frameOf = [](QWidget *window) { return window->windowHandle()->frameGeometry(); };
    const auto centred = [&] {
        return (frameOf(alert).center() - frameOf(app.window()).center()).manhattanLength() <= 2;
    };
    rvtest::waitUntil(centred, 20000);
    const QRect main = frameOf(app.window());
    const QRect frame = frameOf(alert);
    EXPECT_TRUE(centred()) << "alert at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                           << frame.height() << ", window centre " << main.center().x() << "," << main.center().y();
    EXPECT_TRUE(area.contains(frame));
    alert->reject();
    app.passes();
}

TEST_F(WindowsInApp, AFailedAutomaticBackupAtStartUpIsToldOverTheShownMainWindow)
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Ruvello Backups");
    QDir(folder).removeRecursively();
    QFile::remove(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    // A folder that takes no files, whoever runs the test.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc"), folder));
    kit::UserDefaults::standard().setBoolForKey(true, QStringLiteral("AutomaticBackups"));
    kit::UserDefaults::standard().removeObjectForKey(QStringLiteral("LatestAutomaticBackupDate"));
    ASSERT_EQ(app.launch(), -1);
    ASSERT_TRUE(rvtest::waitUntil([&] {
        for (const auto &alert : app.alerts())
            if (alert.message == QStringLiteral("Automatic Backup Failed"))
                return true;
        return false;
    }));
    int failures = 0;
    for (const auto &alert : app.alerts())
        if (alert.message == QStringLiteral("Automatic Backup Failed")) {
            ++failures;
            EXPECT_TRUE(alert.overMainWindow) << "the alert waits until the main window is shown";
        }
    EXPECT_EQ(failures, 1);
    QFile::remove(folder);
    // The backup's activity goes a moment later; the tests after this one start without it.
    EXPECT_TRUE(rvtest::waitUntil([] { return RVActivityManager::sharedInstance().activities().empty(); }));
}
