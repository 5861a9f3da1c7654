// The box of one news feed and its entries: which entries show, where they go, folding and its
// memory, links and texts.

#include "NewsTestSupport.h"

#include "portfolio/news/RVNewsEntryViewController.h"
#include "portfolio/news/RVNewsFeedViewController.h"

#include "kit/PropertyList.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using newstest::Item;
using rvtest::LoopbackHttpServer;

namespace {

// Reads the titles from the labels of the entry controllers rather than from the feed, so it
// reflects which entries the box took and in what order.
QStringList shownTitles(const RVNewsFeedViewController &box)
{
    QStringList titles;
    for (const auto &entry : box.newsEntryViewControllers())
        titles << entry->titleTextField()->text();
    return titles;
}

} // namespace

// Tests build a feed with servedFeed(), put it in a controller with box() and then look at the
// controller's views. The window belongs to the fixture and so outlives the controllers that are
// local to a test.
class NewsFeedBox : public newstest::NewsFixture
{
protected:
    // The feed is set before view() is called for the first time, so the view is built with its
    // content. Only the width is imposed; the height passed to resize() is the one the view
    // already has, because the tests check how the box works out its height.
    kit::Ref<RVNewsFeedViewController> box(RVNewsFeed *feed, int width = 260)
    {
        auto controller = kit::make<RVNewsFeedViewController>();
        controller->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(feed)));
        QWidget *view = controller->view();
        view->setParent(&window);
        view->resize(width, view->height());
        view->show();
        return controller;
    }
    // Serves the document over the loopback server and waits for the load, so the entries are
    // there on return. A test that needs the time before the first load has to call newsFeed()
    // itself.
    RVNewsFeed *servedFeed(const QByteArray &document, const QString &path = QStringLiteral("/feed.xml"))
    {
        server.serve(path, LoopbackHttpServer::Response::ok(document, "application/rss+xml"));
        RVNewsFeed *feed = newsFeed(stock(QStringLiteral("Acme")), server.url(path).toString());
        EXPECT_TRUE(loaded(feed));
        return feed;
    }
    QWidget window;
};

TEST_F(NewsFeedBox, ShowsUnreadEntriesWithinTheMaximumAgeNewestFirstUndatedLast)
{
    // The numbers are ages in hours; an item without one has no date. The order in the document is
    // mixed on purpose, so the expected order can come only from sorting.
    RVNewsFeed *feed = servedFeed(
        newstest::rss("Acme News", {{"Undated"}, {"25 hours", 25}, {"23 hours", 23}, {"1 hour", 1}, {"Read", 2}}));
    ASSERT_EQ(feed->entries().size(), 5u);
    for (const auto &entry : feed->entries())
        if (entry->title() == u"Read")
            entry->setRead(true);
    struct Case
    {
        const char *name;
        kit::Value maximumAge; // null: absent
        QStringList shown;
    };
    // The ages are in seconds. With 86400 the entry of 25 hours (90000) drops out and the one of
    // 23 hours (82800) stays; with 7200 only the one of 1 hour (3600) is left. Zero means no
    // limit, just like an absent value. The undated entry passes every limit, and the read one
    // shows in no case.
    const Case cases[] = {
        {"one day", kit::Value(86400.0), {"1 hour", "23 hours", "Undated"}},
        {"absent", kit::Value(), {"1 hour", "23 hours", "25 hours", "Undated"}},
        {"zero", kit::Value(0), {"1 hour", "23 hours", "25 hours", "Undated"}},
        {"two hours", kit::Value(7200), {"1 hour", "Undated"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is stored before box() runs, because each case builds a new box instead of
        // changing one that is already shown.
        kit::UserDefaults::standard().setObjectForKey(c.maximumAge, QStringLiteral("NewsEntryMaxAge"));
        auto controller = box(feed);
        EXPECT_EQ(shownTitles(*controller), c.shown);
        // The alternating background counts the shown entries and starts with true, whichever
        // entry happens to be first.
        EXPECT_EQ(controller->newsEntryViewControllers().front()->isAlternate(), true);
        if (controller->newsEntryViewControllers().size() > 1) {
            EXPECT_EQ(controller->newsEntryViewControllers()[1]->isAlternate(), false);
        }
        controller->shutdown();
    }
}

TEST_F(NewsFeedBox, EntriesStackFourPointsApartAndTheBoxFollowsTheirHeights)
{
    RVNewsFeed *feed = servedFeed(newstest::rss("Acme", {{"First", 3}, {"Second", 2}, {"Third", 1}}));
    auto controller = box(feed);
    ASSERT_EQ(controller->newsEntryViewControllers().size(), 3u);
    const int heights[] = {40, 52, 40};
    for (int i = 0; i < 3; ++i) {
        QWidget *entry = controller->newsEntryViewControllers()[std::size_t(i)]->view();
        // Equal minimum and maximum pin the height, so the positions below don't depend on fonts
        // or on how the titles wrap.
        entry->setMinimumHeight(heights[i]);
        entry->setMaximumHeight(heights[i]);
    }
    // The reload lays out the same entry views again, which is how the pinned heights take effect.
    controller->reloadEntries();
    QList<int> ys;
    for (const auto &entry : controller->newsEntryViewControllers())
        ys << entry->view()->y();
    // Each entry starts at the previous start plus its height plus 4: 0, then 0 + 40 + 4 = 44,
    // then 44 + 52 + 4 = 100.
    EXPECT_EQ(ys, (QList<int>{0, 44, 100}));
    // The spacing also follows the last entry: 100 + 40 + 4 = 144.
    EXPECT_EQ(controller->newsEntriesView()->height(), 144);
    EXPECT_EQ(controller->view()->height(), RVNewsFeedViewController::kHeaderHeight + 144);
    // The controllers are kept for the life of the box.
    EXPECT_EQ(controller->controllerForEntry(feed->entries()[0].get()),
              controller->newsEntryViewControllers()[0].get());
}

TEST_F(NewsFeedBox, UnfoldingAnEntrysTextMovesTheOnesBelowAndGrowsTheBox)
{
    // Eight sentences are far too long for one line at the default width of 260, so unfolding has
    // to add a clear amount of height.
    const QByteArray longText =
        "<p>" + QByteArray("Quarterly figures beat the estimates by a wide margin. ").repeated(8) + "</p>";
    RVNewsFeed *feed = servedFeed(newstest::rss("Acme", {{"With text", 1, longText}, {"Below", 2}}));
    auto controller = box(feed);
    ASSERT_EQ(controller->newsEntryViewControllers().size(), 2u);
    RVNewsEntryViewController *first = controller->newsEntryViewControllers()[0].get();
    QWidget *below = controller->newsEntryViewControllers()[1]->view();
    // Heights and positions are taken while folded. The exact growth depends on the font, so the
    // checks below compare differences instead of fixed numbers.
    const int boxHeight = controller->view()->height();
    const int belowY = below->y();
    const int firstHeight = first->view()->height();
    EXPECT_FALSE(first->showMoreButton()->isVisible());
    EXPECT_TRUE(first->showMoreButton()->isEnabled());
    EXPECT_FALSE(controller->newsEntryViewControllers()[1]->showMoreButton()->isEnabled()); // no text

    first->toggleShowMore();
    const int grown = first->view()->height() - firstHeight;
    EXPECT_GT(grown, 30);
    EXPECT_TRUE(first->isShowingMore());
    EXPECT_EQ(below->y(), belowY + grown);
    EXPECT_GE(below->y(), first->view()->y() + first->view()->height());
    // The growth has to arrive at every level by the same amount: the entry, the position of the
    // one below it and the whole box. A level left out would give overlapping entries or a clipped
    // box.
    EXPECT_EQ(controller->view()->height(), boxHeight + grown);
    EXPECT_EQ(controller->newsEntriesView()->height() + RVNewsFeedViewController::kHeaderHeight,
              controller->view()->height());

    // Folding again must lead back to exactly the first measurements, with no height left over.
    first->toggleShowMore();
    EXPECT_EQ(first->view()->height(), firstHeight);
    EXPECT_EQ(below->y(), belowY);
    EXPECT_EQ(controller->view()->height(), boxHeight);
}

TEST_F(NewsFeedBox, WithNothingToShowOneGreyLineSaysWhy)
{
    struct Case
    {
        const char *name;
        LoopbackHttpServer::Response response;
        const char *line;
    };
    const Case cases[] = {
        {"no entries", LoopbackHttpServer::Response::ok(newstest::rss("Empty", {}), "application/rss+xml"),
         "No recent news entries available."},
        {"a failing server", LoopbackHttpServer::Response::withStatus(503),
         "The feed could not be loaded (HTTP status 503)."},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own path, /feed1.xml and then /feed2.xml, so its response and its
        // feed stay apart from the other's.
        const QString path = QStringLiteral("/feed%1.xml").arg(++n);
        server.serve(path, c.response);
        // The feed is made directly, not through servedFeed(), which would wait for the load and
        // leave no time to show the box before it.
        RVNewsFeed *feed = newsFeed(stock(QStringLiteral("Acme")), server.url(path).toString());
        // The box is shown before the first refresh ends: the line follows the outcome.
        auto controller = box(feed);
        ASSERT_TRUE(loaded(feed));
        ASSERT_TRUE(controller->noNewsTextField());
        EXPECT_EQ(controller->noNewsTextField()->text().toStdString(), c.line);
        EXPECT_EQ(controller->noNewsTextField()->textFormat(), Qt::PlainText);
        // With no entries to stack, the area takes a set height instead of the sum of entry
        // heights.
        EXPECT_EQ(controller->newsEntriesView()->height(), RVNewsFeedViewController::kNoNewsHeight);
        controller->shutdown();
    }
}

TEST_F(NewsFeedBox, AFoldedBoxStaysFoldedAcrossALaunch)
{
    RVNewsFeed *feed = servedFeed(newstest::rss("Acme", {{"One", 1}, {"Two", 2}}));
    const QString identifier = feed->identifier();
    {
        auto controller = box(feed);
        const int unfolded = controller->view()->height();
        // A real click on the button, so that the connection from the button to folding is tested
        // along with the folding itself.
        QTest::mouseClick(controller->disclosureButton(), Qt::LeftButton);
        EXPECT_TRUE(controller->isHidden());
        // Folded, only the header counts towards the height.
        EXPECT_EQ(controller->view()->height(), RVNewsFeedViewController::kHeaderHeight);
        EXPECT_LT(controller->view()->height(), unfolded);
        controller->shutdown();
    }
    QString problem;
    // The defaults have to be written out first: the second UserDefaults object below reads the
    // file, not the values held by standard().
    ASSERT_TRUE(kit::UserDefaults::standard().synchronize(&problem)) << problem.toStdString();
    {
        // What the next launch reads from the file.
        kit::UserDefaults relaunched(kit::UserDefaults::standardPath());
        EXPECT_EQ(relaunched.arrayForKey(QStringLiteral("FeedsHidden")), (kit::Array{kit::Value(identifier)}));
    }
    // A second controller for the same feed has no memory of the first one; it can know that it is
    // folded only from the identifier stored under FeedsHidden.
    auto reopened = box(feed);
    EXPECT_TRUE(reopened->isHidden());
    // The disclosure button is checked while the box is unfolded, so a box that opens folded must
    // have it unchecked.
    EXPECT_FALSE(reopened->disclosureButton()->isChecked());
    EXPECT_EQ(reopened->view()->height(), RVNewsFeedViewController::kHeaderHeight);
    QTest::mouseClick(reopened->disclosureButton(), Qt::LeftButton);
    EXPECT_FALSE(reopened->isHidden());
    EXPECT_EQ(shownTitles(*reopened), (QStringList{"One", "Two"}));
    // Unfolding takes the identifier out of the list again. An identifier left behind would fold
    // the box at its next opening.
    EXPECT_TRUE(kit::UserDefaults::standard().arrayForKey(QStringLiteral("FeedsHidden")).empty());
    reopened->shutdown();
}

TEST_F(NewsFeedBox, ReadAndCheckedEntries)
{
    RVNewsFeed *feed = servedFeed(newstest::rss("Acme", {{"A", 1}, {"B", 2}, {"C", 3}}));
    auto controller = box(feed);
    const auto &entries = feed->entries();
    entries[0]->setRead(true);
    entries[1]->setFlagged(true);
    // The flags were set on the entries directly, so the box is told to look at them again. A is
    // read and drops out; B is flagged but still unread and stays.
    controller->reloadEntries();
    EXPECT_EQ(shownTitles(*controller), (QStringList{"B", "C"}));
    controller->hideCheckedEntries(); // flagged B read, unflagged A and C unread
    EXPECT_EQ(shownTitles(*controller), (QStringList{"A", "C"}));
    // B is read by now, so its return shows that this call lists read entries as well.
    controller->showHiddenEntries();
    EXPECT_EQ(shownTitles(*controller), (QStringList{"A", "B", "C"}));
    controller->shutdown();
}

TEST_F(NewsFeedBox, DeletingWithTheWarningSuppressedDeletesAtOnce)
{
    RVNewsFeed *feed = servedFeed(newstest::rss("Acme", {{"A", 1}}));
    // The instrument is fetched before the click, because the feed is about to be deleted and
    // should not be asked for it afterwards.
    auto *instrument = dynamic_cast<RVInstrument *>(feed->object(u"instrument"));
    ASSERT_TRUE(instrument);
    // With the warning suppressed the click is expected to delete without a question, which the
    // test would have no one to answer.
    kit::UserDefaults::standard().setBoolForKey(true, QStringLiteral("SuppressDeleteFeedWarning"));
    auto controller = box(feed);
    QTest::mouseClick(controller->deleteButton(), Qt::LeftButton);
    EXPECT_TRUE(instrument->objects(u"newsFeeds").empty());
    controller->shutdown();
}

// The header's buttons show while the mouse is over the header, as before, and also while one of
// them has the focus; Tab reaches them in their row between the disclosure button and the entries,
// and a screen reader finds them by name and presses them.
TEST_F(NewsFeedBox, TheHeaderButtonsAreReachedByTabShownWhileFocusedAndNamed)
{
    RVNewsFeed *feed = servedFeed(newstest::rss("Acme", {{"A", 1}}));
    auto controller = box(feed);
    // Unlike the other tests on a single box, this one needs the window shown and active, since
    // key presses go to the widget that has the focus.
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(controller->buttonsShown());

    // The events are sent straight to the header, so the test doesn't depend on where the real
    // mouse pointer is.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(controller->headerView(), &enter);
    // Showing may take a moment and is waited for; hiding is checked without any wait right after
    // the leave event.
    EXPECT_TRUE(rvtest::waitUntil([&] { return controller->buttonsShown(); }));
    QApplication::sendEvent(controller->headerView(), &leave);
    EXPECT_FALSE(controller->buttonsShown()) << "the mouse left: hidden at once";

    controller->disclosureButton()->setFocus(Qt::TabFocusReason);
    const std::vector<QToolButton *> row{controller->refreshButton(), controller->settingsButton(),
                                         controller->deleteButton()};
    // Each Tab goes to whatever has the focus at that moment, so the loop follows the real focus
    // chain and stops at the first button out of order.
    for (QToolButton *button : row) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), button) << button->objectName().toStdString();
        EXPECT_TRUE(controller->buttonsShown()) << "focused but not shown";
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(std::find(row.begin(), row.end(), QApplication::focusWidget()), row.end()) << "Tab stays in the row";
    EXPECT_FALSE(controller->buttonsShown()) << "the focus went on: hidden again";

    const QString names[] = {QStringLiteral("Refresh the feed."), QStringLiteral("Adjust the settings for this feed."),
                             QStringLiteral("Delete this feed.")};
    // The focus has left the row by now, so the buttons are hidden from the eye while they are
    // queried. They must still have a role, a name and a press action, and must not report
    // themselves invisible.
    for (std::size_t i = 0; i < row.size(); ++i) {
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(row[i]);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->text(QAccessible::Name), names[i]);
        EXPECT_FALSE(button->state().invisible) << "on the bus while hidden from the eye";
        ASSERT_TRUE(button->actionInterface());
        EXPECT_TRUE(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
    kit::UserDefaults::standard().setBoolForKey(true, QStringLiteral("SuppressDeleteFeedWarning"));
    auto *instrument = dynamic_cast<RVInstrument *>(feed->object(u"instrument"));
    ASSERT_TRUE(instrument);
    controller->deleteButton()->setFocus(Qt::TabFocusReason);
    // Space goes to the delete button while it has the focus; the empty relation below shows that
    // the key had the same effect as a click.
    QTest::keyClick(controller->deleteButton(), Qt::Key_Space);
    EXPECT_TRUE(instrument->objects(u"newsFeeds").empty()) << "the key pressed the focused button";
    controller->shutdown();
}

TEST_F(NewsFeedBox, TitlesAndTextsArePlainAndOnlyWebLinksOpen)
{
    // The titles and the first summary hold escaped markup. Reading the XML once turns the title
    // into a literal <b>Acme</b> News, which must be shown as it is. The summary becomes markup
    // with &amp;amp; reduced to &amp;; taking its text then drops the script and gives "Profit &
    // loss".
    RVNewsFeed *feed =
        servedFeed(newstest::rss("&lt;b&gt;Acme&lt;/b&gt; News",
                                 {
                                     {"&lt;img src=x onerror=alert(1)&gt; Results", 1,
                                      "&lt;script&gt;steal()&lt;/script&gt;&lt;p&gt;Profit &amp;amp; loss&lt;/p&gt;",
                                      "https://acme.test/results"},
                                     {"Script link", 2, "", "javascript:alert(1)"},
                                     {"Local link", 3, "", "file:///etc/passwd"},
                                 }));
    std::vector<QUrl> opened;
    // The opener is shared by all entry controllers and captures a local vector by reference, so
    // it has to be reset before the vector goes out of scope. With it in place no browser starts.
    RVNewsEntryViewController::setLinkOpener([&opened](const QUrl &url) { opened.push_back(url); });
    auto controller = box(feed);
    EXPECT_EQ(controller->titleTextField()->text(), "<b>Acme</b> News");
    EXPECT_EQ(controller->titleTextField()->textFormat(), Qt::PlainText);
    const auto &entries = controller->newsEntryViewControllers();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->titleTextField()->text(), "<img src=x onerror=alert(1)> Results");
    EXPECT_EQ(entries[0]->titleTextField()->textFormat(), Qt::PlainText);
    EXPECT_EQ(entries[0]->moreContentTextField()->textFormat(), Qt::PlainText);
    EXPECT_EQ(entries[0]->toolTipString(), "Profit & loss");
    // All three buttons are clicked, yet only the https address may reach the opener. The
    // javascript and file links have disabled buttons, which ignore the click.
    for (const auto &entry : entries)
        QTest::mouseClick(entry->linkButton(), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl("https://acme.test/results")}));
    EXPECT_FALSE(entries[1]->linkButton()->isEnabled());
    EXPECT_FALSE(entries[2]->linkButton()->isEnabled());
    RVNewsEntryViewController::setLinkOpener(nullptr);
    controller->shutdown();
}

// A long feed in a scroll view, as in the sidebar: the views of the entries in sight are made, the
// others only measured.
class LongFeedBox : public NewsFeedBox
{
protected:
    // Far more entries than fit in a viewport 500 high, so a box that made every view at once
    // would be noticed.
    static constexpr int kEntries = 150;
    void SetUp() override
    {
        // Comes first because servedFeed() below needs the server that the base fixture prepares.
        NewsFeedBox::SetUp();
        std::vector<Item> items;
        for (int i = 0; i < kEntries; ++i) {
            // Short and long titles (some near the edge of one line, some kerned, some in other
            // scripts), with and without text or a date.
            QByteArray title = "Entry " + QByteArray::number(i);
            if (i % 3 == 1)
                title += ": quarterly figures beat the estimates of the analysts by a margin";
            if (i % 7 == 3)
                title += " and the shares climb to a record high, the third one this year";
            // Varies the mix of narrow and wide letters with i. For i = 12 it appends 12 % 11 = 1
            // letter of the first string and 12 % 9 = 3 repeats, which gives "Entry 12 AWaWaWa".
            if (i % 5 == 2)
                title += " " + QByteArray("AVAWAY To. ").left(i % 11) + QByteArray("Wa").repeated(i % 9);
            if (i % 13 == 6)
                title += " 株価が上昇 \xF0\x9F\x93\x88";
            const QByteArray text = i % 4 == 2
                ? QByteArray()
                : "<p>Profit of " + QByteArray::number(i) + " million, more than expected.</p>";
            // Ages grow with i, so the dated entries keep the order in which they are made. Those
            // with i % 11 == 5, such as 5 and 16, get -1 for no date and therefore come last, so a
            // position in the box is not the same as i.
            items.emplace_back(title, i % 11 == 5 ? -1 : 0.1 + i, text, "https://news.test/" + QByteArray::number(i));
        }
        feed = servedFeed(newstest::rss("Long", items));
        ASSERT_EQ(feed->entries().size(), std::size_t(kEntries));
        scroll.setFrameShape(QFrame::NoFrame);
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The vertical bar is always there and the horizontal one never, so the viewport keeps its
        // width while the content grows. A bar that came and went would change the width and with
        // it every measured height.
        scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // The scroll area must not stretch the document; fitDocument() sets its size.
        scroll.setWidgetResizable(false);
        scroll.resize(280, 500);
        document = new QWidget;
        // The scroll area takes ownership of the document, and with it of the widgets placed in
        // it.
        scroll.setWidget(document);
        scroll.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
        document->resize(scroll.viewport()->width(), 100);
        controller = kit::make<RVNewsFeedViewController>();
        controller->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(feed)));
        // The width is given before the view exists, so the entries are measured at the width they
        // will be shown at.
        controller->setInitialWidth(document->width());
        QWidget *view = controller->view();
        view->setParent(document);
        view->show();
        // Made after the box, as the pane's pull-down under its boxes: Tab reaches it after the entries.
        below = new QPushButton(QStringLiteral("Below"), document);
        below->setFocusPolicy(Qt::StrongFocus);
        below->show();
        fitDocument();
    }
    void TearDown() override
    {
        // The controller goes before the base fixture tears down what the feed depends on, and
        // while the scroll area that holds its view still exists.
        controller->shutdown();
        controller.reset();
        NewsFeedBox::TearDown();
    }
    // Has to be called after a change of the box's height. The button sits 4 below the box and is
    // 20 high, so the document ends 24 below it. Running the event loop then gives the box the
    // chance to make the views that came into sight.
    void fitDocument()
    {
        below->setGeometry(0, controller->view()->height() + 4, 80, 20);
        document->resize(document->width(), controller->view()->height() + 24);
        rvtest::runUntilIdle();
    }
    // Does nothing unless RV_SCREENSHOT_DIR names a folder, so ordinary runs write no pictures.
    void shot(const QString &name)
    {
        if (const QByteArray folder = qgetenv("RV_SCREENSHOT_DIR"); !folder.isEmpty())
            scroll.grab().save(QString::fromLocal8Bit(folder) + u'/' + name + QStringLiteral(".png"));
    }
    // Asks isViewLoaded() rather than view(), because view() would make the very views that are
    // being counted.
    std::size_t madeViews() const
    {
        std::size_t made = 0;
        for (const auto &entry : controller->newsEntryViewControllers())
            made += entry->isViewLoaded() ? 1 : 0;
        return made;
    }
    // An entry has a frame whether or not its view has been made, so the result covers the entries
    // that were only measured too.
    std::vector<QRect> frames() const
    {
        std::vector<QRect> laidOut;
        for (std::size_t i = 0; i < controller->newsEntryViewControllers().size(); ++i)
            laidOut.push_back(controller->entryFrame(i));
        return laidOut;
    }
    // The entries area's part in the viewport.
    QRect sight() const
    {
        // Puts the viewport's corner into the coordinates of the entries area and cuts the result
        // to that area. Scrolled down by 300, the visible part starts at 300 minus the header's
        // height; near the top, the cut removes the part taken up by the header.
        QWidget *area = controller->newsEntriesView();
        return QRect(area->mapFrom(scroll.viewport(), QPoint(0, 0)), scroll.viewport()->size()) & area->rect();
    }
    // Every entry in sight has its view, in its place; the views do not overlap; the box holds them.
    void expectSightFilled()
    {
        const auto &entries = controller->newsEntryViewControllers();
        const QRect inSight = sight();
        // QRect::bottom() is the last row inside the rectangle, so a following frame must start
        // beyond it. Starting at -1 lets the first entry lie at 0.
        int bottom = -1;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const QRect frame = controller->entryFrame(i);
            EXPECT_GT(frame.top(), bottom) << i;
            bottom = frame.bottom();
            if (frame.intersects(inSight)) {
                ASSERT_TRUE(entries[i]->isViewLoaded()) << "entry " << i << " in sight has no view";
                EXPECT_TRUE(entries[i]->view()->isVisible()) << i;
            }
            if (entries[i]->isViewLoaded()) {
                EXPECT_EQ(entries[i]->view()->geometry(), frame) << i;
            }
        }
        // Adding 1 turns the last row into a height, and the spacing after the last entry is part
        // of the area.
        EXPECT_EQ(controller->newsEntriesView()->height(), bottom + 1 + RVNewsFeedViewController::kEntrySpacing);
        EXPECT_EQ(controller->view()->height(),
                  RVNewsFeedViewController::kHeaderHeight + controller->newsEntriesView()->height());
    }

    RVNewsFeed *feed = nullptr;
    QScrollArea scroll;
    // The document and the button under the box belong to the scroll area's widget tree; the
    // fixture only points to them.
    QWidget *document = nullptr;
    QPushButton *below = nullptr;
    kit::Ref<RVNewsFeedViewController> controller;
};

TEST_F(LongFeedBox, ScrollingThroughShowsEveryEntryInItsPlace)
{
    ASSERT_EQ(controller->newsEntryViewControllers().size(), std::size_t(kEntries));
    EXPECT_GT(madeViews(), 0u);
    // Fewer than half of the views are made at the start: the point of measuring entries without
    // views.
    EXPECT_LT(madeViews(), std::size_t(kEntries) / 2);
    // Kept from before the scrolling, for comparison at the end with the frames once many more
    // views exist.
    const std::vector<QRect> measured = frames();
    expectSightFilled();

    QScrollBar *bar = scroll.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    int step = 0;
    // Steps are two thirds of the viewport, 333 for a height of 500, so consecutive sights overlap
    // and no entry is skipped. The last step is cut to the maximum, which is still checked before
    // the loop ends.
    for (int value = 0;; value = std::min(bar->maximum(), value + scroll.viewport()->height() * 2 / 3)) {
        SCOPED_TRACE(value);
        bar->setValue(value);
        rvtest::runUntilIdle();
        expectSightFilled();
        if (step % 6 == 0 || value == bar->maximum())
            shot(QStringLiteral("long-feed-%1").arg(step, 2, 10, QLatin1Char('0')));
        ++step;
        if (value == bar->maximum())
            break;
    }
    // Up again in one jump.
    bar->setValue(bar->maximum() / 3);
    // The views in sight are made while events are processed, so the loop has to run between a
    // jump and its check.
    rvtest::runUntilIdle();
    expectSightFilled();
    // The views took the heights their entries were measured at: nothing moved as they were made.
    EXPECT_EQ(frames(), measured);
}

TEST_F(LongFeedBox, AnotherWidthMeasuresTheEntriesAsTheirViewsLayThemOut)
{
    // A narrow, a wide and a middle width, so titles wrap into different numbers of lines. The box
    // is resized along with the document, since nothing here lays it out automatically.
    for (const int width : {150, 420, 263}) {
        SCOPED_TRACE(width);
        document->resize(width, document->height());
        controller->view()->resize(width, controller->view()->height());
        fitDocument();
        expectSightFilled();
        const std::vector<QRect> measured = frames();
        // Calling view() makes the view if there is none; the returned widget isn't needed.
        // Afterwards no frame rests on a measurement alone.
        for (const auto &entry : controller->newsEntryViewControllers())
            (void)entry->view();
        const std::vector<QRect> made = frames();
        // A wrong height shifts all entries below it, so the first difference is the telling one;
        // the test stops there and names its title.
        for (std::size_t i = 0; i < measured.size(); ++i)
            ASSERT_EQ(made[i], measured[i])
                << controller->newsEntryViewControllers()[i]->entry()->title().toStdString();
        expectSightFilled();
    }
}

TEST_F(LongFeedBox, TabGoesThroughTheEntriesInOrderAndScrollsNewOnesIn)
{
    scroll.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&scroll));
    const auto &entries = controller->newsEntryViewControllers();
    // The starting point is the link button of the first entry; from here on each Tab is expected
    // to reach the link button of the next one.
    entries[0]->linkButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(entries[0]->linkButton()->hasFocus());
    std::size_t expected = 0;
    for (int press = 0; press < 40; ++press) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The box gets to scroll and to make views before the next Tab. The next entry needs its
        // view by then, as otherwise there would be no button to receive the focus.
        rvtest::runUntilIdle();
        ++expected;
        ASSERT_TRUE(entries[expected]->isViewLoaded()) << expected;
        ASSERT_EQ(QApplication::focusWidget(), entries[expected]->linkButton()) << "press " << press;
    }
    // The focused entry was scrolled into sight, and the ones around it made.
    EXPECT_TRUE(sight().intersects(controller->entryFrame(expected)));
    expectSightFilled();
}

// The height an entry is measured at before its view is made is the height the view takes, for
// titles near the edge of a line, kerned, with ligatures or in other scripts, at every width.
TEST_F(NewsFeedBox, AnEntryIsMeasuredAtTheHeightItsViewTakes)
{
    const char *titles[] = {
        "Short",
        "AVAWAY To Ta Ty Yo Wa AVAWAY To Ta",
        "office affluent fifty flow baffle",
        "Acme beats the estimates for the third quarter",
        "Trailing blanks      ",
        "株価が上昇 and the index 📈",
        "Ünïcödé Çafé naïve résumé",
        "",
    };
    for (const char *title : titles) {
        SCOPED_TRACE(title);
        for (const bool withText : {false, true}) {
            // The entry is built from a dictionary, so the comparison needs neither a server nor a
            // feed.
            const kit::Dictionary fields{{"identifier", QStringLiteral("e")},
                                         {"title", QString::fromUtf8(title)},
                                         {"date", kit::Date::now()},
                                         {"summary", withText ? QStringLiteral("<p>Some text</p>") : QString()}};
            const kit::Ref<RVFeedEntry> entry = RVFeedEntry::fromDictionary(fields);
            // This controller has its view made once and is laid out again at each width, while a
            // new one without a view is made for each width to compare against.
            auto made = kit::make<RVNewsEntryViewController>();
            made->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(entry.get())));
            (void)made->view();
            // Going pixel by pixel hits the exact widths at which a title goes over to another
            // line, where a measurement that is off by one would show.
            for (int width = 80; width <= 420; ++width) {
                auto measured = kit::make<RVNewsEntryViewController>();
                measured->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(entry.get())));
                const int height = measured->layOutAtWidth(width);
                // If measuring made the view, the comparison below would set a view against
                // another view and prove nothing.
                ASSERT_FALSE(measured->isViewLoaded());
                ASSERT_EQ(made->layOutAtWidth(width), height) << "width " << width << (withText ? " with text" : "");
            }
        }
    }
}

TEST(NewsEntryText, MarkupBecomesItsWords)
{
    // Tags separate words, the contents of script and style vanish, and runs of blanks become one.
    // References that stand for no character, such as &bogus;, &#0; and the lone surrogate
    // &#xD800;, stay as written, and so does &amp without its semicolon. A tag that never closes
    // is dropped to the end.
    const std::pair<const char *, const char *> cases[] = {
        {"<p>One</p><p>Two &amp; three</p>", "One Two & three"},
        {"<script>document.write('x')</script><style>p{}</style>Text", "Text"},
        {"a&nbsp;&#x263A;&#65; <b>bold</b>\n\n  end", "a ☺A bold end"},
        {"&bogus; &#0; &#xD800; &amp", "&bogus; &#0; &#xD800; &amp"},
        {"unfinished <b class=\"x", "unfinished"},
        {"line<br/>break", "line break"},
        {"", ""},
    };
    for (const auto &[html, text] : cases) {
        SCOPED_TRACE(html);
        EXPECT_EQ(RVNewsEntryViewController::plainTextOfContent(QString::fromUtf8(html)).toStdString(), text);
    }
    // 500000 characters, meant to be far beyond the maximum length.
    const QString huge = QStringLiteral("word ").repeated(100000);
    const QString cut = RVNewsEntryViewController::plainTextOfContent(huge);
    EXPECT_LE(cut.size(), RVNewsEntryViewController::kMaximumTextLength);
    // The result may be one short of the maximum: "word " has a single blank between words, and if
    // the cut falls right after it, that blank is removed.
    EXPECT_GE(cut.size(), RVNewsEntryViewController::kMaximumTextLength - 1);
    EXPECT_FALSE(cut.endsWith(u' ')); // no blank left from before the cut
}
