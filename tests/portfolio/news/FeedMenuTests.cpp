// The predefined feeds: the menu over the feeds list, and feed addresses made from an instrument.

#include "NewsTestSupport.h"

#include "portfolio/news/RVFeedMenuController.h"

#include "quotedata/RVQuoteFeed.h"

#include "kit/Bundle.h"
#include "kit/ui/ActionRouter.h"

#include <QFile>
#include <QMenu>

#include <optional>

namespace {

// A quote feed that carries nothing but its symbology. Its three request methods are empty, so
// registering it for a test starts no quote traffic of its own.
class SymbologyFeed : public RVQuoteFeed
{
public:
    // The main bundle is not owned here, so the shared pointer gets a deleter that does nothing;
    // the default one would try to delete it.
    SymbologyFeed(const QString &identifier, const QString &symbology)
        : RVQuoteFeed(identifier, kit::Dictionary{{"Symbology", symbology}},
                      std::shared_ptr<const kit::Bundle>(&kit::Bundle::main(), [](const kit::Bundle *) {}))
    { }
    void cancelAllRequests() override { }
    void updateAllQuotes() override { }
    void updateNow(const QStringList &) override { }
};

// Flattens a menu into strings, with "---" for a separator, so that one list comparison checks the
// items, their order and the places of the separators together.
QStringList menuTitles(const QMenu *menu)
{
    QStringList titles;
    for (QAction *item : menu->actions())
        titles << (item->isSeparator() ? QStringLiteral("---") : kit::menuItemTitle(item));
    return titles;
}

} // namespace

TEST(FeedURLTemplate, EscapesEachValueAsAComponentAndRefusesWhatIsNoFeedAddress)
{
    // The values are chosen to do harm if pasted in raw: the & of "AT&T Inc." would end a query
    // parameter, and the /, ? and # of "odd" would start new parts of the address.
    const kit::Dictionary variables{
        {"name", "AT&T Inc."},
        {"TickerSymbol", "T"},
        {"odd", "a/b?c#d"},
        {"isin", kit::Value()},
        {"script", "javascript:alert(1)"},
    };
    struct Case
    {
        const char *templateText;
        // nullopt means that the template must be refused, which is different from expanding to an
        // empty address.
        std::optional<const char *> expected;
    };
    const Case cases[] = {
        {"https://news.test/q?s=$TickerSymbol&n=$name", "https://news.test/q?s=T&n=AT%26T%20Inc."},
        // The template's own escapes, quotes and fragment stay as written.
        {"https://news.test/q?q=%22$name%22&x=%20", "https://news.test/q?q=%22AT%26T%20Inc.%22&x=%20"},
        {"https://news.test/news#$TickerSymbol", "https://news.test/news#T"},
        {"https://news.test/$odd", "https://news.test/a%2Fb%3Fc%23d"},
        // A blank written in the template is made legal as well.
        {"https://news.test/a b/${TickerSymbol}", "https://news.test/a%20b/T"},
        // A missing symbol: bare, the template is unusable; braced, the name stands for itself.
        {"https://news.test/q?s=$stooqSymbol", std::nullopt},
        {"https://news.test/q?s=${stooqSymbol}", "https://news.test/q?s=stooqSymbol"},
        // A null value is no value.
        {"https://news.test/q?isin=$isin", std::nullopt},
        // Only web addresses with a host.
        {"javascript:alert($TickerSymbol)", std::nullopt},
        {"$script", std::nullopt},
        {"file:///etc/$TickerSymbol", std::nullopt},
        {"https:///$TickerSymbol", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.templateText);
        const std::optional<QString> url =
            RVFeedMenuController::expandedURLForTemplate(QString::fromUtf8(c.templateText), variables);
        // This has to be an ASSERT: it establishes that both sides have a value or neither has,
        // and the dereference of c.expected below relies on that.
        ASSERT_EQ(url.has_value(), c.expected.has_value()) << (url ? url->toStdString() : "");
        if (url) {
            EXPECT_EQ(url->toStdString(), *c.expected);
        }
    }
    // The last case above covers an empty template; this one passes a null string, which has to be
    // refused in the same way.
    EXPECT_FALSE(RVFeedMenuController::expandedURLForTemplate(QString(), variables));
}

// The feeds list path and the registered quote feeds are set through static calls and outlive a
// single test, so the fixture puts both in a known state before and after each one.
class FeedMenu : public newstest::NewsFixture
{
protected:
    void SetUp() override
    {
        NewsFixture::SetUp();
        RVQuoteFeed::removeAllQuoteFeeds();
        // The last test ties an instrument to this feed through the identifier "ticker.feed".
        RVQuoteFeed::registerDataSource(kit::make<SymbologyFeed>("ticker.feed", "Ticker"));
    }
    void TearDown() override
    {
        RVFeedMenuController::setFeedsListPath(QString());
        RVQuoteFeed::removeAllQuoteFeeds();
        NewsFixture::TearDown();
    }
    // Writes the bytes unchanged, so damaged lists can be written too. The counter gives each call
    // its own file, feeds-1.plist, then feeds-2.plist, so several lists can exist within one test.
    // The file is closed when the function returns, before the caller can have the path read.
    QString writeList(const QByteArray &text)
    {
        const QString path = dir.filePath(QStringLiteral("feeds-%1.plist").arg(++lists));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    int lists = 0;
};

TEST_F(FeedMenu, ItemsSeparatorsAndTheCustomFeedFromTheList)
{
    RVFeedMenuController::setFeedsListPath(writeList(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
  <dict><key>name</key><string>Alpha &amp; Co</string><key>url</key><string>https://a.test/$TickerSymbol</string></dict>
  <dict><key>name</key><string>No address</string></dict>
  <string>not even a dictionary</string>
  <dict><key>name</key><string>Beta</string><key>url</key><string>https://b.test/$stooqSymbol</string></dict>
</array></plist>)"));
    // The menu comes back as a plain pointer and the caller owns it, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(RVFeedMenuController::sharedInstance().feedMenu());
    ASSERT_TRUE(menu);
    EXPECT_EQ(kit::menuTitle(menu.get()), "Feed Menu");
    // Four elements give four places: the dictionary without a url and the bare string each turn
    // into a separator instead of being dropped. A further separator sets off the custom feed
    // item.
    EXPECT_EQ(menuTitles(menu.get()), (QStringList{"Alpha & Co", "---", "---", "Beta", "---", "Add Custom Feed…"}));
    const QList<QAction *> items = menu->actions();
    // The item carries the whole dictionary with its template unexpanded, $TickerSymbol included,
    // since the menu is built without any instrument.
    EXPECT_EQ(kit::action(items[0]), "addPredefinedFeed:");
    EXPECT_EQ(kit::representedObject(items[0]).toDictionary().value(QStringLiteral("url")).toString(),
              "https://a.test/$TickerSymbol");
    EXPECT_EQ(kit::action(items.last()), "addNewsFeed:");
    EXPECT_TRUE(items[0]->shortcut().isEmpty());
    // A new menu on every call.
    std::unique_ptr<QMenu> again(RVFeedMenuController::sharedInstance().feedMenu());
    // The first menu is still alive here, so the two addresses can differ only if these are two
    // objects.
    EXPECT_NE(again.get(), menu.get());
}

TEST_F(FeedMenu, AMissingOrDamagedListGivesNoMenu)
{
    // In order: no file, a valid list whose root is a dictionary instead of an array, XML that
    // breaks off, and bytes that are no text. The last one needs its length of 10 spelled out,
    // because a zero byte inside it would otherwise end it early.
    const QString cases[] = {
        dir.filePath("absent.plist"),
        writeList(
            R"(<?xml version="1.0"?><plist version="1.0"><dict><key>name</key><string>x</string></dict></plist>)"),
        writeList("<plist><array><dict>"),
        writeList(QByteArray("\xff\xfe\x00garbage", 10)),
    };
    for (const QString &path : cases) {
        SCOPED_TRACE(path.toStdString());
        RVFeedMenuController::setFeedsListPath(path);
        EXPECT_EQ(RVFeedMenuController::sharedInstance().feedMenu(), nullptr);
    }
}

TEST_F(FeedMenu, TheBundledFeedsAreUsableForAListedStockAndNeedItsSymbols)
{
    // The blank in the symbol is deliberate: it makes the escaping visible as BRK%20B in the
    // addresses below.
    RVInstrument *listed = stock(QStringLiteral("Berkshire Hathaway"), QStringLiteral("BRK B"));
    listed->setValue(u"mic", QStringLiteral("XNYS"));
    listed->setValue(u"quoteFeedIdentifier", QStringLiteral("ticker.feed"));
    RVInstrument *unlisted = stock(QStringLiteral("Private Holding"));

    const kit::Dictionary variables = RVFeedMenuController::variablesForInstrument(*listed);
    EXPECT_EQ(variables.value(QStringLiteral("TickerSymbol")).toString(), "BRK B");
    EXPECT_EQ(variables.value(QStringLiteral("name")).toString(), "Berkshire Hathaway");
    EXPECT_FALSE(variables.contains(QStringLiteral("isin"))); // empty: no value

    const std::optional<kit::Array> feeds = RVFeedMenuController::feedsList();
    ASSERT_TRUE(feeds);
    int usable = 0;
    for (const kit::Value &element : *feeds) {
        const kit::Dictionary entry = element.toDictionary();
        // Entries without an address become separators in the menu and have nothing to expand.
        if (!entry.value(QStringLiteral("url")).isString())
            continue;
        const QString name = entry.value(QStringLiteral("name")).toString();
        SCOPED_TRACE(name.toStdString());
        const std::optional<QString> url =
            RVFeedMenuController::expandedURLForTemplate(entry.value(QStringLiteral("url")).toString(), *listed);
        ASSERT_TRUE(url);
        EXPECT_TRUE(url->startsWith(u"https://"));
        EXPECT_FALSE(url->contains(u' '));
        // An address must mention the instrument by symbol or by name, so a template that ignores
        // the instrument fails here.
        EXPECT_TRUE(url->contains(u"BRK%20B") || url->contains(u"Berkshire%20Hathaway")) << url->toStdString();
        ++usable;
        // Without a quote feed there is no symbol: only the feeds that go by name remain.
        if (entry.value(QStringLiteral("url")).toString().contains(u"Symbol")) {
            EXPECT_FALSE(
                RVFeedMenuController::expandedURLForTemplate(entry.value(QStringLiteral("url")).toString(), *unlisted));
        }
    }
    // Without this the test would pass on an empty list, as the loop would then check nothing.
    EXPECT_GE(usable, 5);
}
