// The News pane in the running application, as a new user reaches it: View ▸ Show Sidebar beside the
// library's stocks, the News segment, then Add News Feed ▸ a predefined feed and ▸ Add Custom Feed…
// with the sheet typed in; each feed shows its box with the entries a loopback server serves. Under
// Xvfb with RV_SCREENSHOT_DIR set, the states are saved as pictures.

#include "AppLauncher.h"
#include "LoopbackHttpServer.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/sourcelist/RVSourceListController.h"

#include "portfolio/news/RVFeedMenuController.h"
#include "portfolio/news/RVNewsEntryViewController.h"
#include "portfolio/news/RVNewsFeedViewController.h"
#include "portfolio/news/RVSidebarNewsDetailsController.h"
#include "portfolio/sidebar/RVSidebarMainController.h"

#include "gui/RVSegmentedControl.h"
#include "gui/RVSheetController.h"
#include "model/RVNewsFeed.h"

#include "kit/ManagedObjectContext.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using rvtest::LoopbackHttpServer;

namespace {

// Numbers the items from 1 and builds each guid from the channel title and that number, so "Acme
// Wire" with two items gets "Acme Wire1" and "Acme Wire2". Feeds with different titles therefore
// never share a guid, though their links repeat. Title and items go in unescaped, so callers must
// pass text that is valid inside XML.
QByteArray rss(const QByteArray &title, const QList<QByteArray> &items)
{
    QByteArray feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title + "</title>";
    int n = 0;
    for (const QByteArray &item : items) {
        const QByteArray number = QByteArray::number(++n);
        // The paragraph tags are escaped once, so after the XML is parsed the description is a
        // piece of HTML text and not a child element.
        feed += "<item><guid>" + title + number + "</guid><title>" + item + "</title><description>&lt;p&gt;" + item +
            " in detail.&lt;/p&gt;</description><link>https://news.test/" + number + "</link></item>";
    }
    return feed + "</channel></rss>";
}

// Picks the item of the pull-down's menu with the title, by the keyboard, once the menu is open.
void chooseFromMenuWhenOpen(const QString &title)
{
    // Returns at once; the choice runs 300 ms later, from whichever event loop is active then.
    // Call it before the click that opens the menu, because that click may not return until the
    // menu has closed. The title is captured by value since the caller's string is gone by the
    // time the timer fires.
    QTimer::singleShot(300, [title] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Without an open popup nothing is chosen, and the failure shows up later, where the
        // caller looks for the new box or sheet.
        for (QAction *item : menu->actions())
            if (kit::menuItemTitle(item) == title) {
                // Return triggers the active action, so the item has to be made active first.
                menu->setActiveAction(item);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        // No item has the title: the menu is closed so that it does not stay open over the rest of
        // the test.
        menu->close();
    });
}

} // namespace

class NewsPaneApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two items, so the feed's guids end in 1 and 2 and the test can wait for exactly two
        // entries.
        server.serve("/wire.xml",
                     LoopbackHttpServer::Response::ok(
                         rss("Acme Wire", {"Acme opens a plant", "Acme raises its dividend"}), "application/rss+xml"));
        // The path the predefined feed's template leads to once $name has become the stock's name,
        // "Acme Robotics". An entry from here proves that the name was filled in.
        server.serve("/by-name/Acme Robotics.xml",
                     LoopbackHttpServer::Response::ok(rss("Robotics Today", {"Acme Robotics wins an award"}),
                                                      "application/rss+xml"));
        const QString list = dir.filePath(QStringLiteral("feeds.plist"));
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The server's root URL ends in a slash, which chopped(1) takes off so that "%1/by-name"
        // does not get two. arg() replaces only %1; $name stays in the file for the application to
        // expand.
        file.write(QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
  <dict><key>name</key><string>Robotics by name</string><key>url</key><string>%1/by-name/$name.xml</string></dict>
</array></plist>)")
                       .arg(server.url(QStringLiteral("/")).toString().chopped(1))
                       .toUtf8());
        // Closing flushes the text to disk, which must happen before the application reads the
        // list.
        file.close();
        // Set before the launch, so the running application has this list and not its usual one
        // from the start.
        RVFeedMenuController::setFeedsListPath(list);

        // Any result other than -1 ends the setup here, before the delegate is used, and the test
        // body is then not run.
        ASSERT_EQ(app.launch(), -1);
        context = app.delegate()->managedObjectContext();
        kit::Ref<kit::ManagedObject> stock = context->insertNewObject(u"Stock");
        stock->setValue(u"symbol", kit::Value("ACME"));
        stock->setValue(u"name", kit::Value("Acme Robotics"));
        stock->setValue(u"currency", kit::Value("USD"));
        stock->setValue(u"mic", kit::Value("XNYS"));
        // A plain pointer that owns nothing: the local reference ends with SetUp, so the tests
        // rely on the context to keep the inserted stock alive.
        acme = stock.get();
        context->processPendingChanges();
        app.window()->resize(1100, 760);
        // The result of the wait below is dropped: a window that does not become active within two
        // seconds costs time but fails nothing.
        app.window()->activateWindow();
        (void)QTest::qWaitForWindowActive(app.window(), 2000);
    }
    // The list path is static and outlives the fixture. It is replaced once the application has
    // quit, or a later test in this process would still point into the temporary folder, which is
    // deleted with the fixture.
    void TearDown() override
    {
        app.quit();
        RVFeedMenuController::setFeedsListPath(QString());
    }
    // Does nothing unless RV_SCREENSHOT_DIR is set. The result of save() is not checked, so a
    // folder that cannot be written to does not fail the test.
    void shot(const QString &name)
    {
        const QByteArray folder = qgetenv("RV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            app.window()->grab().save(QString::fromLocal8Bit(folder) + u'/' + name + QStringLiteral(".png"));
    }
    // Reads the titles from the widgets and not from the model, in the order of the pane's
    // controllers; the comparisons depend on that order.
    static QStringList boxTitles(RVSidebarNewsDetailsController *pane)
    {
        QStringList titles;
        for (const auto &box : pane->newsFeedViewControllers())
            titles << box->titleTextField()->text();
        return titles;
    }
    // True only if there is at least one box and no box is empty. A pane without boxes counts as
    // not shown, so a wait on this cannot end before the first box exists.
    static bool entriesShown(RVSidebarNewsDetailsController *pane)
    {
        for (const auto &box : pane->newsFeedViewControllers())
            if (box->newsEntryViewControllers().empty())
                return false;
        return !pane->newsFeedViewControllers().empty();
    }

    // Members are destroyed in reverse order: the application goes before the server it talks to
    // and the folder that holds its feed list.
    QTemporaryDir dir;
    LoopbackHttpServer server;
    rvtest::InProcessApp app;
    kit::ManagedObjectContext *context = nullptr;
    kit::ManagedObject *acme = nullptr;
};

// One long walk in which later steps build on earlier ones: the pane found after the click on the
// segment is the one used to the end, and the feeds added to the first stock must be absent from
// the second.
TEST_F(NewsPaneApp, TheNewsSegmentAddsAPredefinedAndACustomFeedWithTheirEntries)
{
    ASSERT_TRUE(app.controller()->sourceListController()->selectSourceListItem(QStringLiteral("stocks")));
    app.passes(5);
    auto *content = dynamic_cast<RVInstrumentsContentViewController *>(app.controller()->activeContentViewController());
    ASSERT_NE(content, nullptr);
    // The command toggles, so the sidebar is first brought to a known hidden state; a single
    // trigger then has to show it.
    if (content->isSidebarVisible())
        content->setSidebarVisible(false);
    QAction *toggle = app.menuItem(QStringLiteral("toggleSidebarVisible:"));
    ASSERT_NE(toggle, nullptr);
    toggle->trigger();
    app.passes(3);
    RVSidebarMainController *sidebar = content->instrumentSidebarController();
    ASSERT_NE(sidebar, nullptr);
    content->setSelectedInstruments({kit::Ref<kit::ManagedObject>(acme)});
    app.passes(5);

    // The News segment.
    RVSegmentedControl *segments = sidebar->pageSegmentedControl();
    // The segment is found by its label, so its position may change. -1 stands for not found and
    // stops the test before the click.
    int news = -1;
    for (int i = 0; i < segments->segmentCount(); ++i)
        if (segments->labelForSegment(i) == u"News")
            news = i;
    ASSERT_GE(news, 0);
    // The click goes to the middle of the segment's own frame, as a click on the control's centre
    // could hit a neighbour.
    QTest::mouseClick(segments, Qt::LeftButton, Qt::NoModifier,
                      segments->segmentFrames().value(news).center().toPoint());
    app.passes(3);
    // The cast gives null both when there is no details controller and when another page is
    // showing, so the next check covers both.
    auto *pane = dynamic_cast<RVSidebarNewsDetailsController *>(sidebar->currentDetailsController());
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(boxTitles(pane).isEmpty());
    QPushButton *add = pane->addFeedButton();
    ASSERT_TRUE(add->isVisible());
    EXPECT_EQ(add->text(), "Add News Feed");

    // Add News Feed ▸ the predefined feed: its box shows at once, the entries when they came.
    chooseFromMenuWhenOpen(QStringLiteral("Robotics by name"));
    // The choice was scheduled just above, so its timer fires while this click has the menu open.
    QTest::mouseClick(add, Qt::LeftButton);
    app.passes(3);
    // The box carries the name from the feed list, although the channel calls itself "Robotics
    // Today".
    ASSERT_EQ(boxTitles(pane), (QStringList{"Robotics by name"}));
    // The entries come over HTTP, so this polls for up to five seconds while events keep running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return entriesShown(pane); }, 5000));
    EXPECT_EQ(pane->newsFeedViewControllers()[0]->newsEntryViewControllers()[0]->titleTextField()->text(),
              "Acme Robotics wins an award");

    // Add News Feed ▸ Add Custom Feed…, the sheet typed in as a person would.
    chooseFromMenuWhenOpen(QStringLiteral("Add Custom Feed…"));
    QTest::mouseClick(add, Qt::LeftButton);
    app.passes(5);
    RVSheetWindow *sheet = nullptr;
    // The sheet is a top-level window of its own, so it is looked for among all of them, by type,
    // visibility and object name.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *candidate = qobject_cast<RVSheetWindow *>(w);
            candidate && candidate->isVisible() && candidate->objectName() == u"RVNewsFeedSheet")
            sheet = candidate;
    ASSERT_NE(sheet, nullptr);
    auto *ok = sheet->findChild<QPushButton *>(QStringLiteral("okButton"));
    // OK is disabled while the fields are empty and must be enabled once both title and address
    // have been typed.
    EXPECT_FALSE(ok->isEnabled());
    auto *title = sheet->findChild<QLineEdit *>(QStringLiteral("title"));
    title->setFocus();
    QTest::keyClicks(title, QStringLiteral("Acme wire service"));
    auto *url = sheet->findChild<QLineEdit *>(QStringLiteral("url"));
    url->setFocus();
    QTest::keyClicks(url, server.url(QStringLiteral("/wire.xml")).toString());
    EXPECT_TRUE(ok->isEnabled());
    if (const QByteArray folder = qgetenv("RV_SCREENSHOT_DIR"); !folder.isEmpty())
        sheet->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/news-feed-sheet-in-app.png"));
    QTest::mouseClick(ok, Qt::LeftButton);
    app.passes(5);
    // The custom feed was added second but comes first, so index 0 in the wait below is the "Acme
    // wire service" box with its two served items.
    EXPECT_EQ(boxTitles(pane), (QStringList{"Acme wire service", "Robotics by name"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return entriesShown(pane) && pane->newsFeedViewControllers()[0]->newsEntryViewControllers().size() == 2;
        },
        5000));
    app.passes(5);
    // Checks the model as well as the widgets: both feeds hang on the stock's own relationship.
    EXPECT_EQ(acme->objects(u"newsFeeds").size(), 2u);
    shot(QStringLiteral("news-pane-in-app"));

    // Another stock has none of these feeds.
    kit::Ref<kit::ManagedObject> other = context->insertNewObject(u"Stock");
    other->setValue(u"symbol", kit::Value("OTHR"));
    other->setValue(u"name", kit::Value("Other Corp"));
    context->processPendingChanges();
    content->setSelectedInstruments({other});
    app.passes(5);
    // The controller is kept when the selection changes and only its boxes are exchanged, which is
    // why the pane pointer can still be used.
    EXPECT_EQ(sidebar->currentDetailsController(), pane);
    EXPECT_TRUE(boxTitles(pane).isEmpty());

    // A long feed: the sidebar scrolls through it, every entry in sight shown in its place.
    constexpr int kLong = 120;
    QList<QByteArray> many;
    // Every third title, 40 of the 120 (1, 4, 7 … 118), is longer, so that entries may wrap to
    // different heights and their places cannot be worked out from one fixed row height.
    for (int i = 0; i < kLong; ++i)
        many << "Other Corp update " + QByteArray::number(i) +
                (i % 3 == 1 ? ": the figures for the quarter beat the estimates" : "");
    server.serve(QStringLiteral("/archive.xml"),
                 LoopbackHttpServer::Response::ok(rss("Other Archive", many), "application/rss+xml"));
    // This feed is added through the model and not the menu: linking it to the selected stock is
    // enough for the pane to show a box and load it.
    kit::Ref<kit::ManagedObject> archive = context->insertNewObject(u"NewsFeed");
    archive->setValue(u"url", server.url(QStringLiteral("/archive.xml")).toString());
    other->addObject(u"newsFeeds", archive.get());
    context->processPendingChanges();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // All 120 entry controllers must exist, even though most of their views do not yet.
            return entriesShown(pane) &&
                pane->newsFeedViewControllers()[0]->newsEntryViewControllers().size() == std::size_t(kLong);
        },
        5000));
    app.passes(5);
    RVNewsFeedViewController *box = pane->newsFeedViewControllers()[0].get();
    auto *scroll = sidebar->view()->findChild<QScrollArea *>(QStringLiteral("sidebarScrollView"));
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const auto &entries = box->newsEntryViewControllers();
    // Counts the entries whose view has been made, by asking isViewLoaded() and leaving the views
    // themselves alone.
    auto made = [&] {
        return std::count_if(entries.begin(), entries.end(), [](const auto &entry) { return entry->isViewLoaded(); });
    };
    // Views are made on demand: before any scrolling, fewer than 60 of the 120 may exist.
    EXPECT_LT(made(), kLong / 2);
    int step = 0;
    // Moves by two thirds of the visible height, so neighbouring positions overlap by a third: 600
    // pixels in sight give steps of 400. min() makes the last step land exactly on the maximum,
    // and the loop has no condition because that position has to be checked before the break.
    for (int value = 0;; value = std::min(bar->maximum(), value + scroll->viewport()->height() * 2 / 3)) {
        SCOPED_TRACE(value);
        bar->setValue(value);
        app.passes(2);
        const QRect sight = scroll->viewport()->rect();
        int inSight = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const QRect frame = box->entryFrame(i);
            // entryFrame() is in the coordinates of the entries view, while sight is in those of
            // the viewport; the top left corner is mapped so the two can be compared. The result
            // may start above 0 for entries scrolled partly out.
            const QRect shown(box->newsEntriesView()->mapTo(scroll->viewport(), frame.topLeft()), frame.size());
            if (!shown.intersects(sight))
                continue;
            ++inSight;
            // A fatal check, as the two below use the view.
            ASSERT_TRUE(entries[i]->isViewLoaded()) << i;
            EXPECT_TRUE(entries[i]->view()->isVisible()) << i;
            EXPECT_EQ(entries[i]->view()->geometry(), frame) << i;
        }
        // At the very end the viewport may show something other than entries, so they are only
        // demanded before it.
        if (value < bar->maximum()) {
            EXPECT_GT(inSight, 0);
        }
        // Takes a picture at the first position, at every fifth after it and at the end. step has
        // already gone up by one when the name is made, so the names run 01, 06, 11.
        if (step++ % 5 == 0 || value == bar->maximum())
            shot(QStringLiteral("news-pane-long-feed-%1").arg(step, 2, 10, QLatin1Char('0')));
        if (value == bar->maximum())
            break;
    }
}
