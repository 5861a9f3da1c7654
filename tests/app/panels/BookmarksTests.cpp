// Internet links: the expansion of a template for one instrument (values percent-encoded, the
// template as written, missing values, only web addresses), the first link that fits, the defaults
// that are read, the Links menu and the panel in the running application.

#include "AppLauncher.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/panels/RVBookmarks.h"
#include "app/panels/RVHistoricalQuotesPanelController.h"
#include "app/sourcelist/RVSourceListController.h"

#include "model/RVQuoteClient.h"

#include "model/RVInstrument.h"
#include "model/RVStoreModel.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Replaces the whole stored list. The defaults are shared by the process, so a test sets the list
// it needs before anything reads it.
void setBookmarks(const kit::Array &entries)
{
    kit::UserDefaults::standard().setObjectForKey(kit::Value(entries), QStringLiteral("bookmarks"));
}

// One entry in its stored form. A name that starts with "-" makes a separator in the Links menu,
// even when the entry has an address.
kit::Value link(const QString &name, const QString &url)
{
    return kit::Value(kit::Dictionary{{kit::Value(QStringLiteral("name")), kit::Value(name)},
                                      {kit::Value(QStringLiteral("url")), kit::Value(url)}});
}

// Tests the expansion and the reading of links without the application: one stock in a context of
// its own, and an opener that records addresses where a browser would otherwise be started.
class Bookmarks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        stock = context->insertNewObject(u"Stock");
        // The ampersand is deliberate: left as it is, it would end the value of s in "?s=AT&T", so
        // it has to come out as %26.
        stock->setValue(u"symbol", kit::Value(QStringLiteral("AT&T")));
        stock->setValue(u"name", kit::Value(QStringLiteral("Bell Telephone Co")));
        RVSetBookmarkURLOpener([this](const QUrl &url) { opened.push_back(url); });
    }
    // The opener holds a pointer to this fixture and must be replaced before the fixture is
    // destroyed.
    void TearDown() override { RVSetBookmarkURLOpener({}); }

    kit::Ref<kit::ManagedObjectContext> context;
    kit::Ref<kit::ManagedObject> stock;
    std::vector<QUrl> opened;
};

// Only the inserted values are encoded. "a%20b" in a template stays as it is and does not become
// "a%2520b", and a "#news" after the variable remains a fragment. A plain variable without a value
// makes the whole expansion fail, while a braced one puts its name in: "${isin}x" gives "isinx".
TEST_F(Bookmarks, ATemplateExpandsWithEachValueEncodedAndTheTemplateAsWritten)
{
    const struct
    {
        const char *templateText;
        const char *expected; // null: no address
    } cases[] = {
        {"https://example.com/q?s=$symbol", "https://example.com/q?s=AT%26T"},
        {"https://example.com/q?s=$symbol#news", "https://example.com/q?s=AT%26T#news"},
        {"https://example.com/find?q=$name&x=a%20b", "https://example.com/find?q=Bell%20Telephone%20Co&x=a%20b"},
        {"http://example.com/${symbol}/chart", "http://example.com/AT%26T/chart"},
        // A symbology in which the instrument has no symbol, a property without a value.
        {"https://example.com/$ExchangePrefixSymbol", nullptr},
        {"https://example.com/$isin", nullptr},
        // A braced variable that is missing does not make it fail (it writes its name).
        {"https://example.com/i/${isin}x", "https://example.com/i/isinx"},
        {"https://example.com/$-x", nullptr},
        // Only web addresses.
        {"javascript:alert('$symbol')", nullptr},
        {"file:///tmp/$symbol", nullptr},
        {"$symbol", nullptr},
        {"mailto:someone@example.com?subject=$symbol", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const std::optional<QUrl> url = RVExpandedBookmarkURL(QString::fromUtf8(c.templateText), *stock);
        if (!c.expected) {
            // The address is added to the message only if there is one, as an empty optional must
            // not be read.
            EXPECT_FALSE(url.has_value()) << c.templateText << " gave " << (url ? url->toString().toStdString() : "");
            continue;
        }
        ASSERT_TRUE(url.has_value()) << c.templateText;
        // The fully encoded form keeps %26 and %20 visible; a decoded one would hide whether the
        // value had been encoded.
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected)) << c.templateText;
    }
}

// The symbol holds a slash, dots, a question mark and a hash, which would change the structure of
// the address if they went in as they are.
TEST_F(Bookmarks, AValueCannotAddAPathOrAFragmentOfItsOwn)
{
    stock->setValue(u"symbol", kit::Value(QStringLiteral("X/../admin?y=1#z")));
    const std::optional<QUrl> url = RVExpandedBookmarkURL(QStringLiteral("https://example.com/q/$symbol"), *stock);
    ASSERT_TRUE(url.has_value());
    // Decoded, the whole symbol must be found in the path. This form alone cannot tell an encoded
    // "?" from a real one, so the two checks below make sure that no query or fragment came about.
    EXPECT_EQ(url->path(QUrl::FullyDecoded), QStringLiteral("/q/X/../admin?y=1#z"));
    EXPECT_FALSE(url->hasQuery());
    EXPECT_FALSE(url->hasFragment());
}

TEST_F(Bookmarks, TheFirstLinkThatFitsIsOpenedAndNoneThatFitsOpensNothing)
{
    // The stock has no exchange, so the first link does not expand; the separator is passed over,
    // and the third is the first that fits.
    setBookmarks({link(QStringLiteral("By exchange"), QStringLiteral("https://example.com/$ExchangePrefixSymbol")),
                  link(QStringLiteral("-"), QString()),
                  link(QStringLiteral("By symbol"), QStringLiteral("https://example.com/s/$symbol"))});
    EXPECT_TRUE(RVOpenFirstBookmarkForInstrument(*stock));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().toString(QUrl::FullyEncoded), QStringLiteral("https://example.com/s/AT%26T"));

    setBookmarks({link(QStringLiteral("By exchange"), QStringLiteral("https://example.com/$ExchangePrefixSymbol"))});
    EXPECT_FALSE(RVOpenFirstBookmarkForInstrument(*stock));
    // Still the one address from the first call: the failed call opened nothing.
    EXPECT_EQ(opened.size(), 1u);
}

// Of the six entries, two are left. The text, the array, the name that is a number and the address
// that is an array are dropped, whereas the dictionary with no name at all is kept as a separator.
TEST_F(Bookmarks, EntriesThatAreNoLinksAreIgnored)
{
    setBookmarks({kit::Value(QStringLiteral("a text")),
                  kit::Value(kit::Dictionary{{kit::Value(QStringLiteral("name")), kit::Value(42)}}),
                  kit::Value(kit::Dictionary{{kit::Value(QStringLiteral("name")), kit::Value(QStringLiteral("Odd"))},
                                             {kit::Value(QStringLiteral("url")), kit::Value(kit::Array{})}}),
                  kit::Value(kit::Array{kit::Value(1)}),
                  link(QStringLiteral("Good"), QStringLiteral("https://example.com/$symbol")),
                  kit::Value(kit::Dictionary{})});
    const std::vector<RVBookmark> read = RVBookmarksFromDefaults();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, QStringLiteral("Good"));
    EXPECT_TRUE(read[1].isSeparator()) << "an entry without a name is a separator";
    // The stored value as a whole may also be of the wrong type; that reads as no links.
    kit::UserDefaults::standard().setObjectForKey(kit::Value(QStringLiteral("not an array")),
                                                  QStringLiteral("bookmarks"));
    EXPECT_TRUE(RVBookmarksFromDefaults().empty());
}

// ---- In the application ----

class BookmarksInTheApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stored before the launch. "-News" is the case to watch: the menu draws it as a
        // separator, while the panel has it as a named row, which makes three rows in all.
        setBookmarks({link(QStringLiteral("Quote"), QStringLiteral("https://example.com/q?s=$symbol")),
                      link(QStringLiteral("-News"), QStringLiteral("https://example.com/news")),
                      link(QStringLiteral("Chart"), QStringLiteral("https://example.com/c/$symbol"))});
        ASSERT_EQ(app.launch(), -1);
    }
    // The confirmation is static, and the one set by the panel test refers to that test's local
    // variables, so it must not stay for the next test.
    void TearDown() override { RVBookmarksPanelController::setDeleteConfirmation({}); }

    // Finds the menu by its object name; the result is null if there is none or if it is of
    // another type, and callers check it.
    RVBookmarksMenu *linksMenu() const
    {
        return dynamic_cast<RVBookmarksMenu *>(
            app.controller()->mainMenu()->findChild<QMenu *>(QStringLiteral("Links")));
    }

    rvtest::InProcessApp app;
};

TEST_F(BookmarksInTheApp, TheLinksMenuShowsTheLinksInTheirCurrentOrderEachTimeItOpens)
{
    RVBookmarksMenu *menu = linksMenu();
    ASSERT_NE(menu, nullptr);
    menu->rebuildMenu();
    // Turns the menu into a list of texts with "-" for separators, reading the actions anew at
    // each call because a rebuild replaces them.
    auto shown = [menu] {
        QStringList items;
        for (QAction *item : menu->actions())
            items << (item->isSeparator() ? QStringLiteral("-") : item->text());
        return items;
    };
    // The fixed item that edits the links, then the links.
    EXPECT_EQ(shown(), (QStringList{"Bookmarks…", "-", "Quote", "-", "Chart"}));
    // Nothing is selected in the main window: no link can be opened.
    for (QAction *item : menu->actions()) {
        // Only the links carry the object name "bookmark"; the fixed item that edits them is left
        // out of the check.
        if (!item->isSeparator() && item->objectName() == QStringLiteral("bookmark")) {
            EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
        }
    }

    setBookmarks({link(QStringLiteral("Chart"), QStringLiteral("https://example.com/c/$symbol"))});
    // Storing new links is not expected to change the menu by itself. It is rebuilt when about to
    // open, and sending the signal by hand does that without a popup on the screen.
    Q_EMIT menu->aboutToShow();
    EXPECT_EQ(shown(), (QStringList{"Bookmarks…", "-", "Chart"}));
    // No links: only the fixed items.
    setBookmarks({});
    Q_EMIT menu->aboutToShow();
    EXPECT_EQ(shown(), (QStringList{"Bookmarks…", "-"}));
}

TEST_F(BookmarksInTheApp, ThePanelAddsBeforeTheSelectionAndDeletesNamedLinksOnlyAfterAsking)
{
    ASSERT_NE(app.menuItem(QStringLiteral("showBookmarksPanel:")), nullptr);
    app.menuItem(QStringLiteral("showBookmarksPanel:"))->trigger();
    rvtest::InProcessApp::passes(2);
    RVBookmarksPanelController &panel = RVBookmarksPanelController::sharedInstance();
    ASSERT_TRUE(panel.window()->isVisible());
    QTableWidget *table = panel.tableView();
    ASSERT_EQ(table->rowCount(), 3);

    // Add with nothing selected appends, with a row selected inserts before it.
    table->clearSelection();
    // With no selection the new row goes to the end: three rows become four and the new one has
    // index 3.
    QTest::mouseClick(panel.window()->findChild<QPushButton *>(QStringLiteral("addBookmark")), Qt::LeftButton);
    EXPECT_EQ(table->rowCount(), 4);
    EXPECT_EQ(table->currentRow(), 3);
    // The new entry is stored immediately, before it has a name.
    EXPECT_EQ(RVBookmarksFromDefaults().size(), 4u);
    // The name of the new row is being edited.
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    // The line edit inside the table's viewport exists only while a cell is being edited, so
    // finding it shows that the add started the edit.
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("Wiki"));
    QTest::keyClick(editor, Qt::Key_Return);
    rvtest::InProcessApp::passes(2); // the edit is committed on the next pass
    EXPECT_EQ(RVBookmarksFromDefaults().back().name, QStringLiteral("Wiki"));
    // Row 1 is "-News". The new row takes its place and pushes it to 2, which leaves Quote, an
    // unnamed entry, -News, Chart and Wiki.
    table->selectRow(1);
    panel.addBookmark();
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_TRUE(RVBookmarksFromDefaults()[1].name.isEmpty());

    int asked = 0;
    bool answer = false;
    // Stands in for the question to the user. Both variables are captured by reference, so each
    // step below can change the answer without setting the function again.
    RVBookmarksPanelController::setDeleteConfirmation([&](QWidget *, const QString &) {
        ++asked;
        return answer;
    });
    // The steps depend on their order, and row 1 is selected in each. From five entries the
    // unnamed one goes without a question (4), which moves "-News" up to row 1; it is refused once
    // (still 4) and then deleted (3).
    const struct
    {
        int row;
        bool answer;
        int askedAfter;
        size_t countAfter;
    } steps[] = {
        {1, false, 0, 4}, // unnamed: goes at once
        {1, false, 1, 4}, // "-News" is named: asked, kept
        {1, true, 2, 3}, // asked, deleted
    };
    size_t count = RVBookmarksFromDefaults().size();
    for (const auto &step : steps) {
        answer = step.answer;
        table->selectRow(step.row);
        QTest::mouseClick(panel.window()->findChild<QPushButton *>(QStringLiteral("deleteBookmark")), Qt::LeftButton);
        EXPECT_EQ(asked, step.askedAfter);
        // While no question has been asked, exactly one entry must have gone: 5 - 1 = 4.
        if (step.askedAfter == 0) {
            EXPECT_EQ(RVBookmarksFromDefaults().size(), count - 1);
        }
        count = RVBookmarksFromDefaults().size();
        EXPECT_EQ(count, step.countAfter);
    }
    panel.window()->close();
}

// Follows a single selected stock from the table to the delegate, and from there to the Links
// menu, the command for the first link and the history panel.
TEST_F(BookmarksInTheApp, OneSelectedInstrumentOpensItsLinksAndItsHistory)
{
    std::vector<QUrl> opened;
    // Replaced again at the end of this test, because the recorder refers to a local variable and
    // this fixture's TearDown resets only the delete confirmation.
    RVSetBookmarkURLOpener([&](const QUrl &url) { opened.push_back(url); });
    auto stock = app.delegate()->managedObjectContext()->insertNewObject(u"Stock");
    stock->setValue(u"symbol", kit::Value(QStringLiteral("AT&T")));
    stock->setValue(u"name", kit::Value(QStringLiteral("Bell")));
    app.delegate()->managedObjectContext()->processPendingChanges();
    ASSERT_TRUE(app.controller()->sourceListController()->selectSourceListItem(QStringLiteral("stocks")));
    rvtest::InProcessApp::passes(3);
    auto *content = dynamic_cast<RVInstrumentsContentViewController *>(app.controller()->activeContentViewController());
    ASSERT_NE(content, nullptr);
    content->setSelectedInstruments({stock});
    rvtest::InProcessApp::passes(2);
    // The commands work on the delegate's selected instrument, so the selection in the table must
    // have arrived there first.
    ASSERT_EQ(app.delegate()->selectedInstrument().get(), stock.get());

    RVBookmarksMenu *menu = linksMenu();
    // Rebuilt after the selection, since the links are disabled while nothing is selected. The
    // action is looked up only after this, as a rebuild replaces the actions.
    Q_EMIT menu->aboutToShow();
    QAction *chart = nullptr;
    for (QAction *item : menu->actions())
        if (item->text() == QStringLiteral("Chart"))
            chart = item;
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isEnabled());
    chart->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.back().toString(QUrl::FullyEncoded), QStringLiteral("https://example.com/c/AT%26T"));
    // Open Bookmark (and the table's double click) takes the first link that fits.
    ASSERT_TRUE(app.isEnabled(QStringLiteral("openFirstBookmark:")));
    // Quote stands first in the list and fits the stock, so its address is opened and not that of
    // the Chart link used above.
    app.menuItem(QStringLiteral("openFirstBookmark:"))->trigger();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened.back().toString(QUrl::FullyEncoded), QStringLiteral("https://example.com/q?s=AT%26T"));

    ASSERT_TRUE(app.isEnabled(QStringLiteral("viewHistoricalQuotes:")));
    app.menuItem(QStringLiteral("viewHistoricalQuotes:"))->trigger();
    ASSERT_EQ(RVHistoricalQuotesPanelController::openPanels().size(), 1u);
    RVHistoricalQuotesPanelController *panel = RVHistoricalQuotesPanelController::openPanels().front();
    // Compared through the common base class, as the panel's instrument and the inserted stock
    // have different static types.
    EXPECT_EQ(static_cast<kit::ManagedObject *>(panel->instrument()), stock.get());
    EXPECT_TRUE(panel->window()->isVisible());
    panel->close();
    RVSetBookmarkURLOpener({});
}

} // namespace
