// The sidebar's News pane: the boxes of the selected instrument's feeds, the feed menu, the actions
// sent to every box.

#include "NewsTestSupport.h"

#include "portfolio/news/RVFeedMenuController.h"
#include "portfolio/news/RVNewsEntryViewController.h"
#include "portfolio/news/RVNewsFeedViewController.h"
#include "portfolio/news/RVSidebarNewsDetailsController.h"

#include "gui/RVDetailView.h"
#include "gui/RVSheetController.h"
#include "gui/RVViewControllerRegistry.h"
#include "quotedata/RVQuoteFeed.h"

#include "kit/Bundle.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ArrayController.h"

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using rvtest::LoopbackHttpServer;

namespace {

// A row of the Holdings tab: it answers its instrument.
class PositionRow : public kit::Object
{
    // Goes with the KIT_CLASS block further down, which gives the class its named property.
    KIT_OBJECT(PositionRow)
public:
    // Null until a test sets it; the row keeps its instrument alive from then on.
    kit::Ref<RVInstrument> held;
    kit::Value instrument() const { return kit::Value(kit::Ref<kit::Object>(held.get())); }
};

// A quote feed that does no work, there for its identifier and its "Ticker" symbology. An
// instrument whose quoteFeedIdentifier is "ticker.feed" gets its symbol read as a ticker symbol.
class TickerFeed : public RVQuoteFeed
{
public:
    // The base class wants shared ownership of a bundle, but the main bundle belongs to the
    // application. The empty deleter keeps it from being destroyed when the last pointer goes.
    TickerFeed()
        : RVQuoteFeed(QStringLiteral("ticker.feed"), kit::Dictionary{{"Symbology", "Ticker"}},
                      std::shared_ptr<const kit::Bundle>(&kit::Bundle::main(), [](const kit::Bundle *) {}))
    { }
    // No request is ever started, so there is nothing to cancel, and both update calls leave
    // quotes alone.
    void cancelAllRequests() override { }
    void updateAllQuotes() override { }
    void updateNow(const QStringList &) override { }
};

} // namespace

// Makes the instrument readable by name. The row is no RVInstrument itself, so this property is
// how the pane gets from a selected row to the instrument behind it.
KIT_CLASS(PositionRow, kit::Object) { cls.property("instrument", &PositionRow::instrument); }

// Puts a real pane into a window of sidebar size and plays the part of the program around it. A
// test builds instruments and feeds, passes the selection through select(), waits with allLoaded()
// if it needs the downloaded entries, and then reads the boxes. Quote feeds and the path of the
// feeds list are shared by the process, so they are reset around each test.
class NewsPane : public newstest::NewsFixture
{
protected:
    void SetUp() override
    {
        NewsFixture::SetUp();
        // Quote feeds are registered for the whole process; clearing them first leaves the ticker
        // feed as the only one.
        RVQuoteFeed::removeAllQuoteFeeds();
        RVQuoteFeed::registerDataSource(kit::make<TickerFeed>());
        selection = kit::make<kit::ArrayController>();
        // The pane is made by class name, as a registered view controller. The raw pointer goes
        // into a Ref within the same expression, before the temporary from the registry lets go of
        // the object. A wrong type gives null, which the assertion below catches.
        pane = kit::Ref<RVSidebarNewsDetailsController>(dynamic_cast<RVSidebarNewsDetailsController *>(
            RVViewControllerRegistry::make(QStringLiteral("RVSidebarNewsDetailsController")).get()));
        ASSERT_TRUE(pane);
        pane->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(selection.get())));
        window.resize(300, 700);
        kit::setFlipped(&window, true); // as the sidebar's layout view, which stacks from the top
        QWidget *view = pane->view();
        view->setParent(&window);
        view->setGeometry(0, 0, 300, 700);
        // Shown only after the pane's view is in place, so that the view appears together with its
        // parent.
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // The pane is switched off and cleaned up before its last reference goes, and the
        // process-wide settings are reset only once no pane is left to use them.
        pane->setActive(false);
        pane->cleanUp();
        pane.reset();
        // The path may point into this test's own folder, so it must not reach the next test.
        RVFeedMenuController::setFeedsListPath(QString());
        RVQuoteFeed::removeAllQuoteFeeds();
        NewsFixture::TearDown();
    }
    // Objects enter the controller's content before they are selected from it, and the pane is
    // told directly as well. The pane is activated on the first call only; later calls change the
    // selection of a pane that is already active. On return the boxes have been made, but their
    // feeds may still be loading.
    void select(const kit::Array &objects)
    {
        selection->setContent(objects);
        selection->setSelectedObjects(objects);
        pane->setSelectedObjects(objects);
        if (!pane->active())
            pane->setActive(true);
        rvtest::runUntilIdle();
    }
    // Titles come in the order of the boxes, so comparing the list checks the sorting too.
    QStringList boxTitles() const
    {
        QStringList titles;
        for (const auto &box : pane->newsFeedViewControllers())
            titles << box->titleTextField()->text();
        return titles;
    }
    // A box counts as loaded once its feed has a feed object that is no longer refreshing. Errors
    // are not looked at, so a failed download ends the wait as well. With no boxes the answer is
    // true at once. The boxes are fetched anew at each poll, because the pane may replace them
    // meanwhile.
    bool allLoaded()
    {
        return rvtest::waitUntil([this] {
            for (const auto &box : pane->newsFeedViewControllers())
                if (!box->feed()->feed() || box->feed()->feed()->isRefreshing())
                    return false;
            return true;
        });
    }

    // Declared first and so destroyed last, after the selection and the pane whose view it holds.
    QWidget window;
    // The same controller serves as the pane's represented object, so a test changes it through
    // select() to keep the two in step.
    kit::Ref<kit::ArrayController> selection;
    kit::Ref<RVSidebarNewsDetailsController> pane;
};

TEST_F(NewsPane, AppliesToOneSelectedRowOfAnyKind)
{
    RVInstrument *acme = stock(QStringLiteral("Acme"));
    auto row = kit::make<PositionRow>();
    row->held = kit::Ref<RVInstrument>(acme);
    EXPECT_EQ(pane->identifier(), "news");
    EXPECT_EQ(pane->title(), "News");
    EXPECT_FALSE(pane->isApplicableToSelectedObjects({}));
    EXPECT_TRUE(pane->isApplicableToSelectedObjects({kit::Value(kit::Ref<kit::Object>(acme))}));
    EXPECT_TRUE(pane->isApplicableToSelectedObjects({kit::Value(row)}));
    // Two rows are too many even when both lead to the same instrument.
    EXPECT_FALSE(pane->isApplicableToSelectedObjects({kit::Value(kit::Ref<kit::Object>(acme)), kit::Value(row)}));

    // A position shows the news of its instrument.
    newsFeed(acme, server.url("/none.xml").toString(), QStringLiteral("Acme wire"));
    // The box has its title from the feed's own default title, so nothing needs to be downloaded
    // for this check.
    select({kit::Value(row)});
    EXPECT_EQ(pane->selectedInstrument(), acme);
    EXPECT_EQ(boxTitles(), (QStringList{"Acme wire"}));
}

TEST_F(NewsPane, ShowsTheFeedsOfTheSharedCollectionTitlesAsTextErrorsInTheirBoxes)
{
    // Sound documents, damaged ones and one in another encoding, so that loading, error texts and
    // title order are tried side by side in a single pane.
    const char *files[] = {
        "wellformed__rss__item_content_encoded.xml",
        "wellformed__atom10__entry_title_inline_markup.xml",
        "wellformed__atom10__entry_title_escaped_markup.xml",
        "illformed__rss_item_link_corrupted_ampersands.xml",
        "illformed__rss_empty_document.xml",
        "encoding__big5.xml",
    };
    RVInstrument *acme = stock(QStringLiteral("Acme"));
    for (const char *name : files) {
        QFile file(rvtest::sharedDataPath(QStringLiteral("feeds/") + QString::fromLatin1(name)));
        // The skip leaves the whole test at the first absent file, so a partial set of documents
        // is never judged.
        if (!file.exists())
            GTEST_SKIP() << "shared test data missing: " << file.fileName().toStdString();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QString path = QStringLiteral("/") + QString::fromLatin1(name);
        server.serve(path, LoopbackHttpServer::Response::ok(file.readAll(), "application/xml"));
        // No title is given, so the box has to go by what the document brings.
        newsFeed(acme, server.url(path).toString());
    }
    // Nothing is served at this path, so the download fails. The title is chosen to sort behind
    // the others, which the check on the last box relies on.
    newsFeed(acme, server.url("/missing.xml").toString(), QStringLiteral("Zz missing"));
    select({kit::Value(kit::Ref<kit::Object>(acme))});
    // Six documents and the missing one make seven boxes, and they exist before any download has
    // to finish.
    ASSERT_EQ(pane->newsFeedViewControllers().size(), 7u);
    ASSERT_TRUE(allLoaded());
    rvtest::runUntilIdle();
    // Made again (as at the next selection), the boxes go by the titles the feeds brought.
    pane->selectionDidChange();
    // Lays the boxes out at once, since the loop below reads their positions.
    pane->newsFeedContainerView()->doLayout();

    int failed = 0;
    int withEntries = 0;
    // Below zero, so that a first box at the very top passes the strict comparison.
    int previousBottom = -1;
    for (const auto &box : pane->newsFeedViewControllers()) {
        SCOPED_TRACE(box->feed()->url().toStdString());
        EXPECT_EQ(box->titleTextField()->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->titleTextField()->text(), box->feed()->title());
        // Boxes stack 15 points apart without overlapping.
        EXPECT_GT(box->view()->y(), previousBottom);
        // This is the first free row under the box. A box at 0 with height 100 gives 100, and the
        // next one, 15 points on, starts at 115. A box starting at 100 would leave no gap and
        // fail.
        previousBottom = box->view()->y() + box->view()->height();
        if (!box->feed()->lastError().isNull()) {
            ++failed;
            // Fatal, as the text field is used on the next line.
            ASSERT_TRUE(box->noNewsTextField());
            EXPECT_EQ(box->noNewsTextField()->text(), box->feed()->lastError().localizedDescription());
        }
        if (!box->newsEntryViewControllers().empty())
            ++withEntries;
        // Markup in an entry's title has to appear as characters and must not be rendered by the
        // label.
        for (const auto &entry : box->newsEntryViewControllers())
            EXPECT_EQ(entry->titleTextField()->textFormat(), Qt::PlainText);
    }
    EXPECT_GE(failed, 2); // the empty document and the missing one
    // A lower bound, so the test does not depend on the outcome of each single document.
    EXPECT_GE(withEntries, 3);
    EXPECT_EQ(boxTitles().last(), "Zz missing");
    QStringList sorted = boxTitles();
    // Stable, so that feeds with equal titles keep their order and do not make the comparison
    // fail.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
    EXPECT_EQ(boxTitles(), sorted);
}

TEST_F(NewsPane, APredefinedFeedNeedsItsSymbolsAndShowsAtOnceInTitleOrder)
{
    const QString list = dir.filePath(QStringLiteral("feeds.plist"));
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The first entry needs a ticker symbol, the second a symbol of another kind, which the
        // instrument below does not get. The server's base address ends in a slash; chopping it
        // keeps "%1/news" from getting two. One arg() call fills both places.
        file.write(QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
  <dict><key>name</key><string>Loopback by symbol</string><key>url</key><string>%1/news/$TickerSymbol.xml</string></dict>
  <dict><key>name</key><string>Needs a stooq symbol</string><key>url</key><string>%1/news/$stooqSymbol.xml</string></dict>
</array></plist>)")
                       .arg(server.url(QStringLiteral("/")).toString().chopped(1))
                       .toUtf8());
    }
    RVFeedMenuController::setFeedsListPath(list);
    // The server's path has a plain space, whereas the address that the feed keeps has it encoded
    // as %20.
    server.serve(
        QStringLiteral("/news/BRK B.xml"),
        LoopbackHttpServer::Response::ok(newstest::rss("Berkshire", {{"Annual letter", 1}}), "application/rss+xml"));
    // The pull-down's menu was made with the view; a fresh pane reads the list set above.
    pane->setActive(false);
    pane->cleanUp();
    // Made the same way as in SetUp; this one reads the two-entry list when its menu is built.
    pane = kit::Ref<RVSidebarNewsDetailsController>(dynamic_cast<RVSidebarNewsDetailsController *>(
        RVViewControllerRegistry::make(QStringLiteral("RVSidebarNewsDetailsController")).get()));
    pane->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(selection.get())));
    pane->view()->setParent(&window);
    pane->view()->setGeometry(0, 0, 300, 700);
    // A widget given a new parent is hidden, and this window is already on screen, so the view
    // must be shown explicitly. In SetUp the window's own first show does that.
    pane->view()->show();

    RVInstrument *berkshire = stock(QStringLiteral("Berkshire"), QStringLiteral("BRK B"));
    // Ties the instrument to the ticker feed, which makes "BRK B" the value for $TickerSymbol in
    // the first address.
    berkshire->setValue(u"quoteFeedIdentifier", QStringLiteral("ticker.feed"));
    newsFeed(berkshire, server.url("/other.xml").toString(), QStringLiteral("Zeta wire"));
    select({kit::Value(kit::Ref<kit::Object>(berkshire))});
    EXPECT_EQ(boxTitles(), (QStringList{"Zeta wire"}));

    QMenu *menu = pane->addFeedButton()->menu();
    ASSERT_TRUE(menu);
    // The signal brings the items up to date for the current selection without opening a menu on
    // screen.
    Q_EMIT menu->aboutToShow();
    const QList<QAction *> items = menu->actions();
    ASSERT_EQ(items.size(), 4); // two feeds, a separator, the custom feed
    EXPECT_TRUE(items[0]->isEnabled());
    // The symbol this address asks for is not known, so the feed cannot be added, but it stays in
    // the menu, greyed out.
    EXPECT_FALSE(items[1]->isEnabled());
    EXPECT_TRUE(items[3]->isEnabled());

    items[0]->trigger();
    rvtest::runUntilIdle();
    const auto &feeds = berkshire->objects(u"newsFeeds");
    // The new feed is appended to the instrument's list, so it is the second there.
    ASSERT_EQ(feeds.size(), 2u);
    auto *added = dynamic_cast<RVNewsFeed *>(feeds[1]);
    // Compared fully encoded, so that the space in the symbol has to appear as %20 in the stored
    // address.
    EXPECT_EQ(added->url(), server.url("/news/BRK%20B.xml").toString(QUrl::FullyEncoded));
    EXPECT_EQ(added->defaultTitle(), "Loopback by symbol");
    // Second in the instrument but first in the pane: the boxes are sorted by title, and L comes
    // before Z.
    EXPECT_EQ(boxTitles(), (QStringList{"Loopback by symbol", "Zeta wire"}));
    ASSERT_TRUE(allLoaded());
    rvtest::runUntilIdle();
    // The one entry proves that the address built from the symbol reaches the document served
    // above.
    ASSERT_EQ(pane->newsFeedViewControllers()[0]->newsEntryViewControllers().size(), 1u);
    EXPECT_EQ(pane->newsFeedViewControllers()[0]->newsEntryViewControllers()[0]->titleTextField()->text(),
              "Annual letter");

    // Another row: the boxes follow.
    RVInstrument *other = stock(QStringLiteral("Other"));
    // The new instrument has no feeds, so no box of the former selection may be left.
    select({kit::Value(kit::Ref<kit::Object>(other))});
    pane->selectionDidChange();
    EXPECT_TRUE(boxTitles().isEmpty());
}

TEST_F(NewsPane, ShowHiddenAndHideCheckedReachEveryBox)
{
    server.serve("/a.xml",
                 LoopbackHttpServer::Response::ok(newstest::rss("A", {{"A1", 1}, {"A2", 2}}), "application/rss+xml"));
    server.serve("/b.xml", LoopbackHttpServer::Response::ok(newstest::rss("B", {{"B1", 1}}), "application/rss+xml"));
    RVInstrument *acme = stock(QStringLiteral("Acme"));
    RVNewsFeed *a = newsFeed(acme, server.url("/a.xml").toString(), QStringLiteral("A"));
    RVNewsFeed *b = newsFeed(acme, server.url("/b.xml").toString(), QStringLiteral("B"));
    // The entries come with the download, so both feeds must be loaded before their entries can be
    // marked.
    ASSERT_TRUE(loaded(a) && loaded(b));
    for (RVNewsFeed *feed : {a, b})
        for (const auto &entry : feed->entries())
            entry->setRead(true);
    // The second entry of the first feed, A2, is now read and flagged; A1 and B1 are only read.
    a->entries()[1]->setFlagged(true);
    select({kit::Value(kit::Ref<kit::Object>(acme))});
    // Walks the boxes and entries afresh at each call, because the actions change which entries
    // are there.
    auto shown = [this] {
        QStringList titles;
        for (const auto &box : pane->newsFeedViewControllers())
            for (const auto &entry : box->newsEntryViewControllers())
                titles << entry->titleTextField()->text();
        return titles;
    };
    // Read entries are hidden at first, and the flag does not exempt A2.
    EXPECT_TRUE(shown().isEmpty());
    // One action sent to the pane brings back the entries of both boxes, which shows that it is
    // passed on to each.
    EXPECT_TRUE(pane->performAction(u"showHiddenEntries:", nullptr));
    EXPECT_EQ(shown(), (QStringList{"A1", "A2", "B1"}));
    // Only the flagged A2 goes. A1 and B1 are read but not flagged, so they stay.
    EXPECT_TRUE(pane->performAction(u"hideCheckedEntries:", nullptr));
    EXPECT_EQ(shown(), (QStringList{"A1", "B1"}));
}

TEST_F(NewsPane, AServedFeedAndAFailingOneLaidOutWithoutOverlaps)
{
    // The entries differ on purpose: a title too long for one line of a narrow pane, a short title
    // with a summary, and a title with no summary. Their heights differ accordingly, which puts
    // the stacking to the test.
    server.serve("/markets.xml",
                 LoopbackHttpServer::Response::ok(
                     newstest::rss("Acme Markets",
                                   {
                                       {"Acme beats the estimates for the third quarter in a row, shares climb", 1,
                                        "<p>Acme reported a profit of 12 million, more than the analysts expected.</p>",
                                        "https://acme.test/q3"},
                                       {"Acme opens a plant", 5, "<p>The new plant employs 300 people.</p>",
                                        "https://acme.test/plant"},
                                       {"Dividend raised", 30},
                                   }),
                     "application/rss+xml"));
    RVInstrument *acme = stock(QStringLiteral("Acme"));
    newsFeed(acme, server.url("/markets.xml").toString());
    newsFeed(acme, server.url("/gone.xml").toString(), QStringLiteral("Press releases"));
    select({kit::Value(kit::Ref<kit::Object>(acme))});
    ASSERT_TRUE(allLoaded());
    rvtest::runUntilIdle();
    // The first feed got its title only with the download, so the boxes are made again to be
    // sorted by it.
    pane->selectionDidChange();
    // The container is laid out before the view around it, so that the button's place is worked
    // out from the height the boxes really take.
    pane->newsFeedContainerView()->doLayout();
    pane->detailView()->doLayout();
    rvtest::runUntilIdle();
    ASSERT_EQ(boxTitles(), (QStringList{"Acme Markets", "Press releases"}));

    // The button's geometry is relative to its parent, so it is shifted by the parent's place in
    // the pane's view before it is compared.
    const QRect button = pane->addFeedButton()->geometry().translated(
        pane->addFeedButton()->parentWidget()->mapTo(pane->view(), QPoint()));
    const QRect container = pane->newsFeedContainerView()->geometry();
    EXPECT_GE(button.top(), container.bottom()); // the pull-down under the boxes
    EXPECT_LE(button.right(), pane->view()->width());
    // An empty rectangle intersects nothing, so the first box passes.
    QRect previous;
    for (const auto &box : pane->newsFeedViewControllers()) {
        QWidget *view = box->view();
        const QRect frame = view->geometry();
        EXPECT_FALSE(frame.intersects(previous));
        EXPECT_EQ(frame.width(), container.width());
        previous = frame;
        EXPECT_LE(box->titleTextField()->geometry().right(), frame.width());
        // Starts again for each box, because entries are placed in the coordinates of their own
        // box.
        int bottom = 0;
        for (const auto &entry : box->newsEntryViewControllers()) {
            const QRect entryFrame = entry->view()->geometry();
            EXPECT_GE(entryFrame.top(), bottom);
            EXPECT_LE(entryFrame.right(), frame.width());
            // A title that wraps onto more lines must make its entry taller and not run out at the
            // bottom.
            EXPECT_LE(entry->titleTextField()->geometry().bottom(), entryFrame.height());
            bottom = entryFrame.bottom();
        }
    }
    if (const QByteArray folder = qgetenv("RV_SCREENSHOT_DIR"); !folder.isEmpty())
        window.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/news-pane.png"));
}

TEST_F(NewsPane, AFeedDeletedFromItsOwnBoxLeavesThePane)
{
    server.serve("/a.xml", LoopbackHttpServer::Response::ok(newstest::rss("A", {{"A1", 1}}), "application/rss+xml"));
    RVInstrument *acme = stock(QStringLiteral("Acme"));
    // Both feeds read the same document; only their titles tell the boxes apart.
    newsFeed(acme, server.url("/a.xml").toString(), QStringLiteral("Alpha"));
    newsFeed(acme, server.url("/a.xml").toString(), QStringLiteral("Beta"));
    select({kit::Value(kit::Ref<kit::Object>(acme))});
    ASSERT_EQ(boxTitles(), (QStringList{"Alpha", "Beta"}));
    // With this default set, the click below deletes without asking first, so no dialog has to be
    // answered.
    kit::UserDefaults::standard().setBoolForKey(true, QStringLiteral("SuppressDeleteFeedWarning"));
    // The box goes while its own button's click is still being handled.
    QTest::mouseClick(pane->newsFeedViewControllers()[0]->deleteButton(), Qt::LeftButton);
    // Checked before any further events run: the box must have left the pane's list by the time
    // the click returns. Only then does the event loop run, so that whatever was put off can
    // finish.
    EXPECT_EQ(boxTitles(), (QStringList{"Beta"}));
    rvtest::runUntilIdle();
    // The feed must be gone from the instrument as well, not just from the display.
    ASSERT_EQ(acme->objects(u"newsFeeds").size(), 1u);
    EXPECT_EQ(dynamic_cast<RVNewsFeed *>(acme->objects(u"newsFeeds")[0])->defaultTitle(), "Beta");
    // The container holds its own rows, so the view of the deleted box has to leave it too.
    EXPECT_EQ(pane->newsFeedContainerView()->rows().size(), 1);
}

TEST_F(NewsPane, ACustomFeedFromTheSheetTakesItsPlaceByTitle)
{
    RVInstrument *acme = stock(QStringLiteral("Acme"));
    newsFeed(acme, server.url("/r.xml").toString(), QStringLiteral("Robotics"));
    select({kit::Value(kit::Ref<kit::Object>(acme))});
    // The action returns with the sheet open and does not wait for it to end, so the test can go
    // on and fill it in.
    ASSERT_TRUE(pane->performAction(u"addNewsFeed:", nullptr));
    rvtest::runUntilIdle();
    RVSheetWindow *sheet = window.findChild<RVSheetWindow *>(QStringLiteral("RVNewsFeedSheet"));
    // The sheet may be a window of its own and not a child of the test's window. In that case the
    // visible sheet window among the top-level ones is taken.
    if (!sheet)
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *candidate = qobject_cast<RVSheetWindow *>(w); candidate && candidate->isVisible())
                sheet = candidate;
    ASSERT_TRUE(sheet);
    auto *title = sheet->findChild<QLineEdit *>(QStringLiteral("title"));
    // Both fields of a new feed start empty, so the text can be typed without clearing them first.
    title->setFocus();
    QTest::keyClicks(title, QStringLiteral("Acme wire"));
    auto *url = sheet->findChild<QLineEdit *>(QStringLiteral("url"));
    url->setFocus();
    QTest::keyClicks(url, server.url("/w.xml").toString());
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    rvtest::runUntilIdle();
    // The test makes no new selection after OK, so the pane has to notice the added feed itself.
    // It was added last but comes first by title.
    EXPECT_EQ(boxTitles(), (QStringList{"Acme wire", "Robotics"}));
}
