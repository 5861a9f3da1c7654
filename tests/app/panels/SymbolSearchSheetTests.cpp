// The symbol search sheet against search services that answer when the test says: which services a
// text asks, how answers merge and which are left out, the end of an abandoned search, the spinner
// and the focus, and the two lines a result shows.

#include "app/panels/RVPanelsInterface.h"
#include "app/panels/RVSymbolSearchResultCell.h"
#include "app/panels/RVSymbolSearchSheetController.h"

#include "EventLoopHelpers.h"
#include "ItemModelTester.h"

#include "quotedata/RVInstrumentSearchService.h"

#include "kit/Bundle.h"
#include "kit/ArrayController.h"
#include "kit/ui/ImageObject.h"
#include "kit/ui/ProgressIndicator.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A service that records what it is asked and answers only when told.
class FakeSearchService : public RVInstrumentSearchService
{
    KIT_OBJECT(FakeSearchService)
public:
    // The main bundle is not the service's to delete, so the shared pointer gets a deleter that
    // does nothing.
    FakeSearchService(const QString &identifier, const kit::Dictionary &options)
        : RVInstrumentSearchService(
              identifier, options, std::shared_ptr<const kit::Bundle>(&kit::Bundle::main(), [](const kit::Bundle *) {}))
    { }

    // Normally only notes the text and the client, leaving the search open until answer() or
    // fail(). With answersAtOnce the failure is reported from inside this call, before the caller
    // can go on to its next service.
    void findInstrumentsMatchingString(const QString &text, RVInstrumentSearchServiceClient *c) override
    {
        asked.append(text);
        client = c;
        if (answersAtOnce)
            c->instrumentSearchServiceFailedWithError(*this, instrumentNotFoundError());
    }
    // Each call is counted, but the client is forgotten only when it is the one now waiting. Tests
    // read the count to see that a search was given up, and how often.
    void cancelSearchForClient(RVInstrumentSearchServiceClient *c) override
    {
        if (c == client)
            client = nullptr;
        ++cancels;
    }
    // Answers the running search (or, with `evenIfCancelled`, a client that was told to forget it, as
    // a late answer would).
    void answer(const kit::Array &results, RVInstrumentSearchServiceClient *to = nullptr)
    {
        // An explicit `to` reaches a client even after the cancel has cleared `client`. With
        // neither there is nobody to answer and the call does nothing.
        if (auto *c = to ? to : client) {
            // Cleared before the callback, so that a new search started from inside it would keep
            // the client it sets.
            client = nullptr;
            c->instrumentSearchServiceDidFindInstruments(*this, results);
        }
    }
    // Ends the running search with the "not found" error; like answer(), it does nothing when no
    // search is waiting.
    void fail()
    {
        if (auto *c = client) {
            client = nullptr;
            c->instrumentSearchServiceFailedWithError(*this, instrumentNotFoundError());
        }
    }

    // Every text asked, in order. It grows across searches, so tests that look at one search clear
    // it first.
    QStringList asked;
    // Not owned. Null before the first search and after answer(), fail() or a cancel by the same
    // client.
    RVInstrumentSearchServiceClient *client = nullptr;
    int cancels = 0;
    bool answersAtOnce = false;
};

KIT_CLASS(FakeSearchService, RVInstrumentSearchService) { }

// A null argument leaves its key out, while an empty string is stored as an empty value. The two
// are different cases for the sheet: result("AAPL", "Apple Inc.", nullptr) has no currency at all,
// and "" in its place gives an empty one.
kit::Value result(const char *symbol, const char *name, const char *currency = "USD", const char *mic = "XNAS")
{
    kit::Dictionary d;
    if (symbol)
        d.insert(kit::Value("symbol"), kit::Value(symbol));
    if (name)
        d.insert(kit::Value("name"), kit::Value(name));
    if (currency)
        d.insert(kit::Value("currency"), kit::Value(currency));
    if (mic)
        d.insert(kit::Value("mic"), kit::Value(mic));
    return kit::Value(d);
}

// Opens the sheet on a plain parent widget without a document, with only the fake services
// registered. A test registers its fakes, opens the sheet, starts a search and then decides in
// which order the answers come.
class SymbolSearchSheet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerPanelsInterface();
        // The list of services is shared by the whole process, so what was there is kept and put
        // back in TearDown.
        saved_ = RVInstrumentSearchService::instrumentSearchServices();
        RVInstrumentSearchService::removeAllInstrumentSearchServices();
        parent_.resize(700, 500);
        parent_.show();
    }
    void TearDown() override
    {
        // A test may end with its sheet still open. Cancelling it and letting the event loop run
        // dry ends it before the services are taken away and the parent is destroyed.
        if (sheet_ && sheet_->isSheetRunning())
            sheet_->cancelPressed();
        rvtest::runUntilIdle();
        RVInstrumentSearchService::removeAllInstrumentSearchServices();
        for (const auto &service : saved_)
            RVInstrumentSearchService::registerDataSource(service);
    }

    // The identifier also becomes the Name, replacing one given in the options, so a test can look
    // for it in the status line. The returned reference keeps the fake usable after the services
    // are unregistered.
    kit::Ref<FakeSearchService> service(const QString &identifier, const kit::Dictionary &options = {})
    {
        kit::Dictionary all = options;
        all.insert(kit::Value("Name"), kit::Value(identifier));
        auto made = kit::make<FakeSearchService>(identifier, all);
        RVInstrumentSearchService::registerDataSource(made);
        return made;
    }

    // Keeps a strong reference in sheet_, so the controller can still be asked after its sheet has
    // ended. Opening again replaces both the sheet and the model tester.
    RVSymbolSearchSheetController *open()
    {
        sheet_ = RVSymbolSearchSheetController::runSymbolSearchSheetWithDocument(nullptr, &parent_);
        rvtest::runUntilIdle();
        if (sheet_)
            tester_ = std::make_unique<rvtest::ItemModelTester>(sheet_->resultTableView()->model());
        return sheet_.get();
    }

    // Reads the arranged objects, in the order the table shows them, as "symbol/symbology". A
    // result of a service without a symbology ends in the slash, as in "AAPL/".
    QStringList rowSymbols() const
    {
        QStringList all;
        for (const kit::Value &row : sheet_->resultsArrayController()->arrangedObjects())
            all.append(row.value(kit::Value("symbol")).toString() + QLatin1Char('/') +
                       row.value(kit::Value("symbology")).toString());
        return all;
    }

    // Members are destroyed from last to first, so the tester goes before the sheet whose model it
    // watches, and the sheet before its parent.
    QWidget parent_;
    kit::Ref<RVSymbolSearchSheetController> sheet_;
    std::vector<kit::Ref<RVInstrumentSearchService>> saved_;
    // Watches the results table's item model from the sheet's start.
    std::unique_ptr<rvtest::ItemModelTester> tester_;
};

} // namespace

TEST_F(SymbolSearchSheet, TheTextDecidesWhichServicesAreAsked)
{
    auto any = service(QStringLiteral("any"));
    auto bySymbol = service(QStringLiteral("bySymbol"), {{"QueryType", "symbol"}});
    auto byName = service(QStringLiteral("byName"), {{"QueryType", "name"}});
    // Any white space, even at an end, splits the text into pieces, and a service with QueryType
    // "symbol" is asked only about a single piece. "AT&T*" shows that punctuation does not split.
    const struct
    {
        const char *text;
        bool any, bySymbol, byName;
    } cases[] = {
        {"apple", true, true, true},       {"apple inc", true, false, true},
        {" apple", true, false, true}, // a leading blank makes two pieces
        {"apple ", true, false, true}, // and so does a trailing one
        {"apple\tinc", true, false, true}, {"AT&T*", true, true, true},
    };
    open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The lists grow with each search, so they are emptied to leave only this case's text.
        for (auto *s : {any.get(), bySymbol.get(), byName.get()})
            s->asked.clear();
        sheet_->beginSearch(QString::fromUtf8(c.text));
        const QString whole = QString::fromUtf8(c.text);
        EXPECT_EQ(any->asked, c.any ? QStringList{whole} : QStringList{}) << "the text goes as typed";
        EXPECT_EQ(bySymbol->asked, c.bySymbol ? QStringList{whole} : QStringList{});
        EXPECT_EQ(byName->asked, c.byName ? QStringList{whole} : QStringList{});
        // No fake answers in this test, and at least two are asked in each case, so the spinner
        // has to be running.
        EXPECT_TRUE(sheet_->progressIndicator()->isAnimating());
    }
}

TEST_F(SymbolSearchSheet, AnEmptyFieldStartsNothingAndKeepsTheList)
{
    auto s = service(QStringLiteral("s"));
    open();
    sheet_->beginSearch(QStringLiteral("apple"));
    // This answer ends the first search, so a spinner seen later could only come from the empty
    // one.
    s->answer({result("AAPL", "Apple Inc.")});
    ASSERT_EQ(sheet_->searchResults().size(), 1u);
    s->asked.clear();
    sheet_->searchTextField()->clear();
    // Return is pressed in the field, not beginSearch called, because the way from the key to the
    // search is what is tested.
    QTest::keyClick(sheet_->searchTextField(), Qt::Key_Return);
    EXPECT_TRUE(s->asked.isEmpty());
    EXPECT_EQ(sheet_->searchResults().size(), 1u);
    EXPECT_FALSE(sheet_->progressIndicator()->isAnimating());
}

TEST_F(SymbolSearchSheet, AnswersMergeBySymbolAndSymbology)
{
    // Two services share the symbology "yahoo", two have none and one has its own. All five return
    // the symbol AAPL, so only the symbology can keep their rows apart.
    auto yahooA = service(QStringLiteral("a"), {{"Symbology", "yahoo"}});
    auto yahooB = service(QStringLiteral("b"), {{"Symbology", "yahoo"}});
    auto plainC = service(QStringLiteral("c"));
    auto plainD = service(QStringLiteral("d"));
    auto other = service(QStringLiteral("e"), {{"Symbology", "isin"}});
    open();
    sheet_->beginSearch(QStringLiteral("apple"));
    // The answers come in the order a, c, b, d, e, which is not the order of registration. That
    // makes the later answer, not the later service, the one whose values win.
    yahooA->answer({result("AAPL", "Apple", "USD", "XNAS"), result("MSFT", "Microsoft")});
    plainC->answer({result("AAPL", "Apple (c)")});
    yahooB->answer({result("AAPL", "Apple Inc. (b)", "USD", "XNYS")});
    plainD->answer({result("AAPL", "Apple Inc. (d)")});
    EXPECT_TRUE(sheet_->progressIndicator()->isAnimating()) << "one service has still to answer";
    other->answer({result("AAPL", "Apple (isin)")});
    EXPECT_FALSE(sheet_->progressIndicator()->isAnimating());

    // Six results give four rows. b's AAPL takes over row 0 from a and d's takes over row 2 from
    // c, each in place, while MSFT and the isin AAPL get rows of their own.
    EXPECT_EQ(rowSymbols(), (QStringList{"AAPL/yahoo", "MSFT/yahoo", "AAPL/", "AAPL/isin"}));
    const kit::Array &rows = sheet_->searchResults();
    EXPECT_EQ(rows[0].value(kit::Value("name")), kit::Value("Apple Inc. (b)")) << "the later answer's values";
    EXPECT_EQ(rows[0].value(kit::Value("mic")), kit::Value("XNYS"));
    EXPECT_EQ(rows[2].value(kit::Value("name")), kit::Value("Apple Inc. (d)"));
    EXPECT_EQ(rows[2].value(kit::Value("symbology")), kit::Value("")) << "no Symbology option: the empty string";
    EXPECT_TRUE(rows[0].value(kit::Value("icon")).isNull()) << "a service without an icon adds none";
}

TEST_F(SymbolSearchSheet, ResultsThatSayNothingAreLeftOut)
{
    // A result is listed when it has a name and a currency that is not empty, and its name differs
    // from its symbol by more than case. A missing symbol does not matter.
    const struct
    {
        kit::Value result;
        bool listed;
    } cases[] = {
        {result("AAPL", "Apple Inc."), true},
        {result("AAPL", nullptr), false}, // no name
        {result("AAPL", "Apple Inc.", nullptr), false}, // no currency
        {result("AAPL", "Apple Inc.", ""), false}, // an empty currency
        {result("AAPL", "aapl"), false}, // the name is the symbol
        {result("A.B", "a.b"), false},
        {result("A*", "Apple Inc."), true}, // a symbol is no pattern
        {result("A_C", "ABC"), true},
        {result(nullptr, "Nameless Symbol Ltd"), true},
        {kit::Value("not a dictionary"), false},
    };
    auto s = service(QStringLiteral("s"));
    open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result.description().toStdString());
        // The rule is checked by itself and then through a whole search, which shows that the
        // sheet applies it to answers.
        EXPECT_EQ(RVSymbolSearchSheetController::isListableResult(c.result), c.listed);
        sheet_->beginSearch(QStringLiteral("x"));
        s->answer({c.result});
        // The count is for this search alone: after the first case lists one row, the second must
        // show none, so the old rows do not stay.
        EXPECT_EQ(sheet_->searchResults().size(), c.listed ? 1u : 0u);
    }
}

TEST_F(SymbolSearchSheet, ANewSearchAbandonsTheOldOneAndTheSpinnerFollowsTheNewOne)
{
    auto any = service(QStringLiteral("any"));
    auto bySymbol = service(QStringLiteral("bySymbol"), {{"QueryType", "symbol"}});
    open();
    sheet_->beginSearch(QStringLiteral("apple"));
    // Kept now because the cancel clears the fake's own pointer; it is needed below to deliver the
    // late answer.
    RVInstrumentSearchServiceClient *asked = bySymbol->client;
    ASSERT_NE(asked, nullptr);

    sheet_->beginSearch(QStringLiteral("apple pie"));
    EXPECT_EQ(bySymbol->cancels, 1) << "the running search is given up";
    EXPECT_EQ(any->cancels, 1);
    EXPECT_EQ(bySymbol->asked, QStringList{"apple"}) << "two words do not ask it again";
    EXPECT_EQ(any->asked, (QStringList{"apple", "apple pie"}));
    // An answer to "apple" that arrives anyway is not listed and ends nothing.
    bySymbol->answer({result("APPL", "Apple Late Answer")}, asked);
    EXPECT_TRUE(sheet_->searchResults().empty());
    EXPECT_TRUE(sheet_->progressIndicator()->isAnimating()) << "the new search is still running";
    any->answer({result("PIE", "Apple Pie Bakeries")});
    EXPECT_FALSE(sheet_->progressIndicator()->isAnimating());
    EXPECT_EQ(rowSymbols(), (QStringList{"PIE/"}));

    // A service that has answered has nothing to give up.
    sheet_->beginSearch(QStringLiteral("pear"));
    // `any` has answered and bySymbol was already cancelled, so starting a third search must leave
    // both counts at 1.
    EXPECT_EQ(any->cancels, 1);
    EXPECT_EQ(bySymbol->cancels, 1);
}

TEST_F(SymbolSearchSheet, AServiceThatAnswersAtOnceDoesNotStopTheSpinnerForTheOthers)
{
    auto atOnce = service(QStringLiteral("a"));
    // Its failure arrives while beginSearch is still running. A sheet that counted only the
    // services asked so far could take the search for finished before the second one has its turn.
    atOnce->answersAtOnce = true;
    auto later = service(QStringLiteral("b"));
    open();
    sheet_->beginSearch(QStringLiteral("apple"));
    EXPECT_TRUE(sheet_->progressIndicator()->isAnimating());
    later->answer({result("AAPL", "Apple Inc.")});
    EXPECT_FALSE(sheet_->progressIndicator()->isAnimating());
}

TEST_F(SymbolSearchSheet, FocusReturnsToTheFieldOnlyWhenEveryServiceFoundNothing)
{
    auto a = service(QStringLiteral("a"));
    auto b = service(QStringLiteral("b"));
    open();
    sheet_->window()->activateWindow();
    // A widget has the focus only while its window is active, so the focus checks below would mean
    // nothing without this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet_->window()->isActiveWindow(); }));
    const struct
    {
        // One service with results is enough to leave the focus in the table, whichever of the two
        // it is. The field gets it back only when both come up empty.
        bool aFinds, bFinds, fieldHasFocus;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    for (const auto &c : cases) {
        sheet_->beginSearch(QStringLiteral("apple"));
        rvtest::runUntilIdle();
        // Checked in every round: after the first case the focus is in the field, so the next
        // search has to move it to the table again.
        ASSERT_TRUE(sheet_->resultTableView()->hasFocus()) << "the table takes the focus while searching";
        c.aFinds ? a->answer({result("A", "Alpha")}) : a->fail();
        c.bFinds ? b->answer({result("B", "Beta")}) : b->fail();
        rvtest::runUntilIdle();
        EXPECT_EQ(sheet_->searchTextField()->hasFocus(), c.fieldHasFocus);
    }
}

TEST_F(SymbolSearchSheet, ALineUnderTheListSaysWhatFailedOrThatNothingWasFound)
{
    auto a = service(QStringLiteral("Alpha Search"));
    auto b = service(QStringLiteral("Beta Search"));
    open();
    enum Answer { Finds, FindsNothing, Fails };
    // Finding nothing is an answer with an empty array, while failing goes through the error
    // callback. The sheet words the two differently. The symbols A and B keep the two services'
    // results in separate rows.
    const auto reply = [](FakeSearchService &s, Answer answer) {
        if (answer == Finds)
            s.answer({result(s.identifier() == QLatin1String("Alpha Search") ? "A" : "B", "Something")});
        else if (answer == FindsNothing)
            s.answer({});
        else
            s.fail();
    };
    const struct
    {
        Answer a, b;
        const char *shown; // empty: no line
        // Add Blank is suggested only when something failed and no result is listed. With Alpha
        // finding and Beta failing, the line names Beta but has no need of the hint; with both
        // finding nothing, the short message stands alone.
        bool namesAlpha, namesBeta, pointsToAddBlank;
    } cases[] = {
        {Fails, Fails, "The search failed: ", true, true, true},
        {Finds, Fails, "The search failed: ", false, true, false},
        {FindsNothing, Fails, "The search failed: ", false, true, true},
        {FindsNothing, FindsNothing, "No instruments found.", false, false, false},
        {Finds, FindsNothing, "", false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        sheet_->beginSearch(QStringLiteral("apple"));
        rvtest::runUntilIdle();
        reply(*a, c.a);
        // In later rounds this also shows that a line left by the round before has been taken
        // away.
        EXPECT_FALSE(sheet_->statusLabel()->isVisible()) << "nothing is said while a service still works";
        reply(*b, c.b);
        rvtest::runUntilIdle();
        const QString text = sheet_->statusLabel()->text();
        // An empty `shown` has the terminating zero as its first character, which stands for no
        // visible line.
        EXPECT_EQ(sheet_->statusLabel()->isVisible(), *c.shown != 0) << text.toStdString();
        if (*c.shown) {
            EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.shown))) << text.toStdString();
        }
        EXPECT_EQ(text.contains(QStringLiteral("Alpha Search: ")), c.namesAlpha) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("Beta Search: ")), c.namesBeta) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("Add Blank")), c.pointsToAddBlank) << text.toStdString();
    }
    // Service names and error texts go into this line, so it must show them as they are and not
    // read them as rich text.
    EXPECT_EQ(sheet_->statusLabel()->textFormat(), Qt::PlainText);
}

TEST_F(SymbolSearchSheet, ClosingTheSheetCancelsWhatIsStillRunning)
{
    const struct
    {
        const char *button;
    } cases[] = {{"cancelButton"}, {"addBlankButton"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        // Removes the service of the round before, so that only the new fake is asked.
        RVInstrumentSearchService::removeAllInstrumentSearchServices();
        auto s = service(QStringLiteral("s"));
        open();
        kit::WeakRef<RVSymbolSearchSheetController> weak(sheet_.get());
        sheet_->beginSearch(QStringLiteral("apple"));
        ASSERT_NE(s->client, nullptr);
        sheet_->window()->findChild<QPushButton *>(QString::fromLatin1(c.button))->click();
        // Ending the sheet by either button gives up the search exactly once, and with the client
        // that started it, or the fake would still hold its pointer.
        EXPECT_EQ(s->cancels, 1);
        EXPECT_EQ(s->client, nullptr);
        EXPECT_FALSE(sheet_->isSheetRunning());
        // The test's own reference goes first; after that a controller still alive would be held
        // by something else.
        sheet_ = nullptr;
        rvtest::runUntilIdle();
        EXPECT_EQ(weak.lock(), nullptr) << "the controller goes once its sheet has ended";
    }
}

TEST_F(SymbolSearchSheet, WithoutAMainWindowTheSheetOpensOnStocks)
{
    open();
    EXPECT_EQ(sheet_->instrumentEntityName(), QStringLiteral("Stock"));
    // An unknown kind is ignored and the one set before stays.
    sheet_->setInstrumentEntityName(QStringLiteral("NoSuchKind"));
    EXPECT_EQ(sheet_->instrumentEntityName(), QStringLiteral("Stock"));
    // The identifiers are compared as spelled, "indicies" included. Anything that is not a kind of
    // instrument, such as the portfolios group or an empty text, gives an empty name.
    const struct
    {
        const char *item, *entity;
    } cases[] = {{"stocks", "Stock"},   {"funds", "MutualFund"}, {"etfs", "ETF"},    {"bonds", "Bond"},
                 {"indicies", "Index"}, {"generic", "Generic"},  {"PORTFOLIOS", ""}, {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(RVEntityNameForLibraryItem(QString::fromLatin1(c.item)), QString::fromLatin1(c.entity)) << c.item;
}

TEST(SymbolSearchResultCell, TheTwoLinesOfAResult)
{
    const struct
    {
        kit::Value result;
        // A null detail means that the market is known: the line must then say something other
        // than "Unknown Market", without the exact wording being fixed here. An unknown code and a
        // missing one both give "Unknown Market".
        const char *title, *detail;
    } cases[] = {
        {result("AAPL", "Apple Inc.", "USD", "XNAS"), "Apple Inc. (AAPL)", nullptr},
        {result("VOD.L", "Vodafone", "GBp", "XLON"), "Vodafone (VOD.L)", nullptr},
        {result("ZZZ", "Nowhere Ltd", "USD", "QQQQ"), "Nowhere Ltd (ZZZ)", "Unknown Market"},
        {result("ZZZ", "Nowhere Ltd", "USD", nullptr), "Nowhere Ltd (ZZZ)", "Unknown Market"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RVSymbolSearchResultCell::titleForResult(c.result), QString::fromUtf8(c.title));
        const QString detail = RVSymbolSearchResultCell::detailForResult(c.result);
        if (c.detail)
            EXPECT_EQ(detail, QString::fromUtf8(c.detail));
        else
            EXPECT_FALSE(detail.isEmpty() || detail == QStringLiteral("Unknown Market")) << detail.toStdString();
    }
}

TEST(SymbolSearchResultCell, DrawsTextAndIconButNoBackground)
{
    QImage icon(16, 16, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(255, 0, 0));
    kit::Dictionary d = result("AAPL", "Apple Inc.").toDictionary();
    d.insert(kit::Value("icon"), kit::Value(kit::make<kit::ImageObject>(icon, QStringLiteral("red"))));
    // Starts fully transparent, so any pixel with some alpha afterwards was drawn by the cell.
    QImage canvas(400, RVSymbolSearchResultCell::kRowHeight, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&canvas);
        RVSymbolSearchResultCell::drawResult(painter, QRectF(0, 0, 400, RVSymbolSearchResultCell::kRowHeight),
                                             kit::Value(d), false);
    }
    // The icon is centred in the 48 points after the 3-point inset: its middle pixel is red.
    EXPECT_EQ(canvas.pixelColor(3 + 24, RVSymbolSearchResultCell::kRowHeight / 2), QColor(255, 0, 0));
    int inked = 0;
    // The icon's area ends at 3 + 48 = 51, so counting from 60 takes in text only and the icon
    // cannot make up the number.
    for (int x = 60; x < 400; ++x)
        for (int y = 0; y < canvas.height(); ++y)
            if (canvas.pixelColor(x, y).alpha() > 0)
                ++inked;
    EXPECT_GT(inked, 100) << "the title and the market are drawn";
    EXPECT_EQ(canvas.pixelColor(399, 0).alpha(), 0) << "no background";
}
