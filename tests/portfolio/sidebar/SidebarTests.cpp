// The sidebar of instrument lists in a window: which panes a selection offers and which one shows,
// the rows each kind of instrument gets, edits through the rows (with undo), the Position pane's lots
// and the Assets pane's groups and rebuilds.

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/sidebar/RVLotDetailsViewController.h"
#include "portfolio/sidebar/RVSidebarFundAssetsDetailsController.h"
#include "portfolio/sidebar/RVSidebarInstrumentDetailsController.h"
#include "portfolio/sidebar/RVSidebarMainController.h"
#include "portfolio/sidebar/RVSidebarPopUpButton.h"
#include "portfolio/sidebar/RVSidebarPositionDetailsController.h"
#include "portfolio/sidebar/RVSidebarRatingView.h"
#include "portfolio/sidebar/RVSidebarTextField.h"

#include "gui/RVColorLabelSelectorView.h"
#include "gui/RVDetailTextView.h"
#include "gui/RVDetailView.h"
#include "gui/RVErrorView.h"
#include "gui/RVFormatterController.h"
#include "gui/RVSegmentedControl.h"
#include "gui/RVViewControllerRegistry.h"

#include "model/RVDocument.h"
#include "model/RVInstrument.h"
#include "model/RVLot.h"
#include "model/RVPortfolio.h"
#include "model/RVPosition.h"
#include "model/RVTransactions.h"

#include "kit/KeyValueCoding.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"
#include "kit/ArrayController.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using kit::Decimal;
using kit::Value;

namespace {

// Noon in UTC is 13:00 or 14:00 in Zurich, the time zone the fixture sets, so a date made here
// stays on the same calendar day in both zones.
kit::Date day(int year, int month, int dayOfMonth)
{
    return kit::Date::fromQDateTime(QDateTime(QDate(year, month, dayOfMonth), QTime(12, 0), Qt::UTC));
}

// Looks the News pane up by class name in the registry, because its class need not be registered.
// The tests that count or name segments ask this first and adapt what they expect.
bool newsPaneExists() { return RVViewControllerRegistry::hasClass(QStringLiteral("RVSidebarNewsDetailsController")); }

// Gives a test a fresh document in a temporary directory, five instruments, two sectors with
// industries, a list controller and a sidebar shown in a real window. A test drives the sidebar
// through the list: it changes the selection, lets the event loop settle, then reads the segments,
// the current pane and its widgets. Widgets are found by object name, which for a value is its key
// and for a label is "label:" followed by the key.
class SidebarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerPortfolioInterface();
        RVFormatterController::registerUserDefaults();
        path = dir.filePath(QStringLiteral("Ruvello.rvdb"));
        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(path, &error)) << error.localizedDescription().toStdString();
        context = document->managedObjectContext();
        // With grouping by event off, a test brackets an edit with beginUndoGrouping and
        // endUndoGrouping itself, so that a single undo() takes back exactly that edit.
        context->undoManager()->setGroupsByEvent(false);

        // The mix matters: ACME and COLE share the dollar while BOLT is in euros, so two stocks
        // can agree or differ in currency. The bond and the ETF bring rows and panes that a stock
        // lacks.
        acme = instrument("Stock", "ACME", "USD");
        bolt = instrument("Stock", "BOLT", "EUR");
        cole = instrument("Stock", "COLE", "USD");
        bond = instrument("Bond", "T-2030", "USD");
        etf = instrument("ETF", "WORLD", "USD");
        // The industries are created out of alphabetical order, which lets the pop-up test tell a
        // list sorted by name from one in order of creation.
        tech = sector("Technology", {"Software", "Hardware"});
        energy = sector("Energy", {"Oil"});

        list = kit::make<kit::ArrayController>();
        // An empty selection has to be possible: every test starts from one, and some check that
        // no pane is current then.
        list->setAvoidsEmptySelection(false);
        // The content holds plain instruments. A test that selects a position or a further fund
        // replaces the content first, so that the selected object is in the list.
        list->setContent({Value(acme), Value(bolt), Value(cole), Value(bond), Value(etf)});
        list->setSelectedObjects({});

        sidebar = kit::make<RVSidebarMainController>();
        // The sidebar is given the list controller itself, not a selection. From here on the tests
        // change the list and leave the represented object alone.
        sidebar->setRepresentedObject(Value(static_cast<kit::Object *>(list.get())));
        window.resize(240, 700);
        auto *layout = new QVBoxLayout(&window);
        // Without margins the sidebar is as wide as the window, and the test of the segment widths
        // computes from that.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(sidebar->view());
        window.show();
        window.activateWindow();
        // The tests type into fields, and a widget gets keyboard focus only in an active window,
        // so there is no point in going on without one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        sidebar->setActive(true);
        rvtest::runUntilIdle();
    }
    void TearDown() override
    {
        // The event loop runs once more after the clean-up so that work still queued is done while
        // the document, the list and the sidebar exist. The members are destroyed after this
        // method returns.
        sidebar->cleanUp();
        rvtest::runUntilIdle();
    }

    // Inserts an instrument of the given entity and derives its name from the symbol: "ACME"
    // becomes "ACME Corp.". The pointer returned does not own the object: the local reference ends
    // with the method, and the context is relied on to keep what was inserted.
    kit::ManagedObject *instrument(const char *entity, const char *symbol, const char *currency)
    {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        object->setValue(u"symbol", Value(QString::fromLatin1(symbol)));
        object->setValue(u"name", Value(QString::fromLatin1(symbol) + QStringLiteral(" Corp.")));
        object->setValue(u"currency", Value(QString::fromLatin1(currency)));
        return object.get();
    }
    // Makes a sector with its industries, linking them from the industry's side. As with
    // instrument(), the result is a borrowed pointer to an object that the context holds.
    kit::ManagedObject *sector(const char *name, std::initializer_list<const char *> industries)
    {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Sector");
        object->setValue(u"name", Value(QString::fromLatin1(name)));
        for (const char *industryName : industries) {
            kit::Ref<kit::ManagedObject> industry = context->insertNewObject(u"Industry");
            industry->setValue(u"name", Value(QString::fromLatin1(industryName)));
            industry->setObject(u"sector", object.get());
        }
        context->processPendingChanges();
        return object.get();
    }
    // Replaces the whole selection, an empty list clearing it, and lets the event loop settle, so
    // that the caller can read panes and rows right after the call.
    void select(std::initializer_list<kit::Object *> objects)
    {
        kit::Array array;
        for (kit::Object *object : objects)
            array.push_back(Value(object));
        list->setSelectedObjects(array);
        rvtest::runUntilIdle();
    }
    // Reads the labels off the control from left to right rather than asking the panes, so the
    // tests compare what the user sees. No segments give an empty list.
    QStringList segmentTitles()
    {
        QStringList titles;
        RVSegmentedControl *control = sidebar->pageSegmentedControl();
        for (int i = 0; i < control->segmentCount(); ++i)
            titles << control->labelForSegment(i);
        return titles;
    }
    // The index counts all panes of the sidebar, whether they apply to the selection or not, so it
    // differs from a segment's index as soon as an earlier pane does not apply. An unknown
    // identifier gives -1, an index the sidebar refuses to select.
    int paneIndex(const char *identifier) const
    {
        const auto &panes = sidebar->detailsControllers();
        for (std::size_t i = 0; i < panes.size(); ++i)
            if (panes[i]->identifier() == QLatin1String(identifier))
                return int(i);
        return -1;
    }
    // With no current pane this is an empty string, so the tests can compare it without a null
    // check of their own.
    QString currentIdentifier() const
    {
        return sidebar->currentDetailsController() ? sidebar->currentDetailsController()->identifier() : QString();
    }
    // Finds a pane whether or not it is current, so a test can fetch it before selecting anything.
    // The result is null when the pane is not of type T.
    template <typename T>
    T *pane(const char *identifier) const
    {
        return dynamic_cast<T *>(sidebar->detailsControllerWithIdentifier(QString::fromLatin1(identifier)));
    }
    // Positions of a portfolio holding three lots of ACME and one of the ETF.
    std::vector<kit::Ref<RVPosition>> makePositions()
    {
        RVPortfolio *main =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context).get();
        auto buy = [&](kit::ManagedObject *what, const kit::Date &date, const char *quantity, const char *price) {
            return RVOpeningTransaction::openingTransactionWithPortfolio(
                main, dynamic_cast<RVManagedObject *>(what), Decimal(QString::fromLatin1(quantity)),
                Decimal(QString::fromLatin1(price)), std::nullopt, Decimal(5), date, false, nullptr, QString());
        };
        // The purchases are entered out of date order: 2021, 2020, 2022. The quantities then
        // identify the lots by age, 10 for the oldest, 20 for the middle and 30 for the newest, so
        // oldest first cannot be mistaken for the order of entry.
        buy(acme, day(2021, 5, 3), "20", "11");
        buy(acme, day(2020, 1, 10), "10", "10");
        buy(acme, day(2022, 8, 1), "30", "12");
        buy(etf, day(2021, 2, 2), "5", "100");
        context->processPendingChanges();
        // The lots are computed from the transactions first and the positions are built after
        // them. Starting at the distant past leaves no purchase out, the one of 2020 included.
        for (kit::ManagedObject *instrument : {acme, etf})
            main->updateLotsForInstrument(dynamic_cast<RVManagedObject *>(instrument), kit::Date::distantPast());
        main->buildPositions();
        std::vector<kit::Ref<RVPosition>> positions;
        // A portfolio without positions yields an empty vector. positionOf() then answers null,
        // which the tests can assert on.
        if (main->positions())
            positions = *main->positions();
        // The vector holds references and so keeps the positions alive. A test has to keep it as a
        // local for as long as it uses pointers taken from it.
        return positions;
    }
    // Compares instruments by identity and answers null if none matches. The pointer is borrowed
    // from the vector passed in.
    RVPosition *positionOf(const std::vector<kit::Ref<RVPosition>> &positions, kit::ManagedObject *instrument)
    {
        for (const auto &position : positions)
            if (position->instrument() == instrument)
                return position.get();
        return nullptr;
    }
    // Changes the price on the instrument's quote, making the quote first if there is none. It
    // does not run the event loop, so a test that reads a view right afterwards also checks that
    // the view follows at once.
    void setPrice(kit::ManagedObject *instrument, const char *price)
    {
        auto *quote = dynamic_cast<kit::ManagedObject *>(instrument->value(u"currentQuote").toObject());
        if (!quote) {
            kit::Ref<kit::ManagedObject> made = context->insertNewObject(u"Quote");
            // Linking the quote comes before its reference goes out of scope. The price is set
            // after that, through a plain pointer, so the context or the instrument must be
            // holding the quote by then.
            instrument->setValue(u"currentQuote", Value(made.get()));
            quote = made.get();
        }
        quote->setValue(u"price", Value(Decimal(QString::fromLatin1(price))));
    }
    // Ends the editing of a detail field with the typed text.
    static void typeInto(RVSidebarTextField *field, const QString &text)
    {
        // The ASSERT macros return from the function they stand in, which is why this helper has
        // to stay void. A failure here ends the typing, not the calling test.
        ASSERT_TRUE(field->beginEditing());
        RVDetailTextView *editor = field->currentEditor();
        ASSERT_NE(editor, nullptr);
        // Selecting everything first makes the typed text replace the old one: "2500" over "1000"
        // gives "2500" and not a mixture of both. Return then ends the editing and hands the value
        // on.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        rvtest::runUntilIdle();
    }

    // Declared before the other members, so the time zone is in force before they are constructed
    // and until they are gone.
    rvtest::ScopedTimeZone tz{"Europe/Zurich"};
    // Removes the directory with its destructor. Standing before the document, it is destroyed
    // after it, so the database file is not deleted under an object still using it.
    QTemporaryDir dir;
    QString path;
    kit::Ref<RVDocument> document;
    // Borrowed from the document and valid no longer than it.
    kit::ManagedObjectContext *context = nullptr;
    // Plain pointers to objects held by the context. They keep nothing alive themselves.
    kit::ManagedObject *acme = nullptr, *bolt = nullptr, *cole = nullptr, *bond = nullptr, *etf = nullptr;
    kit::ManagedObject *tech = nullptr, *energy = nullptr;
    kit::Ref<kit::ArrayController> list;
    kit::Ref<RVSidebarMainController> sidebar;
    // Declared last and so destroyed first, while the controller whose view sits in it still
    // exists.
    QWidget window;
};

// ---- Panes ----

TEST_F(SidebarTest, SelectionDecidesTheSegmentsAndTheCurrentPane)
{
    // Kept until the end of the test, since the list and the cases below use plain pointers into
    // it.
    const std::vector<kit::Ref<RVPosition>> positions = makePositions();
    RVPosition *acmePosition = positionOf(positions, acme);
    RVPosition *etfPosition = positionOf(positions, etf);
    ASSERT_TRUE(acmePosition && etfPosition);
    list->setContent({Value(acme), Value(bolt), Value(etf), Value(acmePosition), Value(etfPosition)});
    const bool news = newsPaneExists();
    // The expected titles are written with News and lose it where the class is not registered. The
    // cases that skip this helper select nothing or several objects, and expect no News either
    // way.
    auto with = [&](QStringList titles) {
        if (!news)
            titles.removeAll(QStringLiteral("News"));
        return titles;
    };
    // The titles drive the other expectations too: whether the control shows, which pane is
    // current and which index is selected. The cases run on one sidebar in turn, so each also
    // tests the change from the selection before it.
    struct Case
    {
        const char *name;
        std::vector<kit::Object *> selection;
        QStringList titles;
    } cases[] = {
        {"nothing", {}, {}},
        {"one stock", {acme}, with({"Details", "News"})},
        {"two stocks", {acme, bolt}, {"Details"}},
        {"one fund", {etf}, with({"Details", "News", "Assets"})},
        {"a position", {acmePosition}, with({"Details", "Position", "News"})},
        {"a fund position", {etfPosition}, with({"Details", "Position", "News", "Assets"})},
        {"two positions", {acmePosition, etfPosition}, {"Details"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kit::Array array;
        for (kit::Object *object : c.selection)
            array.push_back(Value(object));
        list->setSelectedObjects(array);
        rvtest::runUntilIdle();
        EXPECT_EQ(segmentTitles(), c.titles);
        // One segment offers no choice, so the control is hidden for two stocks although Details
        // applies. It shows from two titles on.
        EXPECT_EQ(sidebar->pageSegmentedControl()->isHidden(), c.titles.size() < 2);
        // Nothing in the loop switches panes, so Details stays current for every selection that
        // has a pane, and its index among all panes is 0.
        EXPECT_EQ(currentIdentifier(), c.titles.isEmpty() ? QString() : QStringLiteral("details"));
        EXPECT_EQ(sidebar->selectedSidebarPane(), c.titles.isEmpty() ? RVSidebarMainController::NotFound : 0);
        // An empty selection is not treated as an error: the pane area stays blank and shows no
        // message.
        if (c.titles.isEmpty()) {
            EXPECT_TRUE(sidebar->errorView()->isHidden());
        }
    }
}

// Goes through both ways of choosing a pane: by its index among all panes and by clicking a
// segment, whose index counts the applicable panes alone.
TEST_F(SidebarTest, TheRememberedPaneComesBackWhereverItApplies)
{
    select({etf});
    const int assets = paneIndex("assets");
    ASSERT_TRUE(sidebar->isSidebarPanelWithIndexSelectable(assets));
    sidebar->selectSidebarPaneWithIndex(assets);
    EXPECT_EQ(currentIdentifier(), QStringLiteral("assets"));
    EXPECT_EQ(sidebar->selectedSidebarPane(), assets);
    // Assets is the last applicable pane, so its segment is the count less one: 2 for Details,
    // News and Assets, or 1 without News. The pane's own index is higher, because it also counts
    // Position, which a plain fund does not offer.
    EXPECT_EQ(sidebar->pageSegmentedControl()->selectedSegment(),
              int(sidebar->applicableDetailsControllers().size()) - 1);

    // Two instruments: Assets does not apply, Details takes its place and is remembered from then on.
    select({etf, acme});
    EXPECT_EQ(currentIdentifier(), QStringLiteral("details"));
    EXPECT_EQ(sidebar->selectedDetailsIdentifier(), QStringLiteral("details"));
    select({etf});
    // The fallback to Details replaced the remembered Assets, so going back to the fund alone does
    // not bring Assets back.
    EXPECT_EQ(currentIdentifier(), QStringLiteral("details"));
    EXPECT_EQ(sidebar->configuration().value(Value("SelectedDetailsIdentifier")).toString(), QStringLiteral("details"));

    // Out of range or not applicable: nothing happens.
    for (int index : {-1, paneIndex("position"), 4, 99}) {
        // The Position pane exists, but a fund selected directly is not a position, so its index
        // is refused just like those outside the list.
        EXPECT_FALSE(sidebar->isSidebarPanelWithIndexSelectable(index)) << index;
        sidebar->selectSidebarPaneWithIndex(index);
        EXPECT_EQ(currentIdentifier(), QStringLiteral("details")) << index;
    }

    // Choosing a segment makes its pane current.
    sidebar->pageSegmentedControl()->performClickOnSegment(int(sidebar->applicableDetailsControllers().size()) - 1);
    EXPECT_EQ(currentIdentifier(), QStringLiteral("assets"));
}

// The configuration names the current pane if there is one, else the identifier last given, and is
// empty with neither. The steps depend on their order: the empty case can be seen only before
// anything has been given or shown.
TEST_F(SidebarTest, ConfigurationNamesTheCurrentPaneOrTheRememberedOne)
{
    // Nothing selected, no pane current: the given identifier is answered back.
    select({});
    ASSERT_EQ(sidebar->currentDetailsController(), nullptr);
    EXPECT_TRUE(sidebar->configuration().isEmpty());
    kit::Dictionary given;
    given.insert(Value("SelectedDetailsIdentifier"), Value("assets"));
    sidebar->setConfiguration(given);
    EXPECT_EQ(sidebar->configuration().value(Value("SelectedDetailsIdentifier")).toString(), QStringLiteral("assets"));
    // It takes effect at the next recomputation.
    select({etf});
    // A fund is needed here because Assets does not apply to a stock, and Details would take its
    // place.
    EXPECT_EQ(currentIdentifier(), QStringLiteral("assets"));
    // A damaged configuration changes nothing.
    kit::Dictionary damaged;
    // A number stands where an identifier belongs, and the next call passes no configuration at
    // all. Neither may overwrite the remembered pane.
    damaged.insert(Value("SelectedDetailsIdentifier"), Value(42));
    sidebar->setConfiguration(damaged);
    sidebar->setConfiguration(std::nullopt);
    EXPECT_EQ(sidebar->configuration().value(Value("SelectedDetailsIdentifier")).toString(), QStringLiteral("assets"));
}

TEST_F(SidebarTest, TheSameSelectionAgainChangesNothing)
{
    select({etf});
    RVSidebarDetailsController *current = sidebar->currentDetailsController();
    ASSERT_NE(current, nullptr);
    // The marker reveals a rebuild of the segments: had they been made anew, the first label would
    // read "Details" again.
    sidebar->pageSegmentedControl()->setLabel(QStringLiteral("marker"), 0);
    auto *assets = pane<RVSidebarFundAssetsDetailsController>("assets");
    const int builds = assets->buildCount();
    // The same objects, newly announced.
    list->setSelectedObjects({Value(etf)});
    // Setting the content to itself announces a change of the list on top of the repeated
    // selection. Neither brings a different object, so nothing should be built again.
    list->setContent(list->content());
    rvtest::runUntilIdle();
    EXPECT_EQ(sidebar->pageSegmentedControl()->labelForSegment(0), QStringLiteral("marker"));
    EXPECT_EQ(sidebar->currentDetailsController(), current);
    EXPECT_EQ(assets->buildCount(), builds);
}

TEST_F(SidebarTest, SegmentsShareTheControlWidthWithTheRestOnTheFirst)
{
    const std::vector<kit::Ref<RVPosition>> positions = makePositions();
    // Either choice gives three segments: with News a stock's position has Details, Position and
    // News, without it a fund's position has Details, Position and Assets.
    RVPosition *position = positionOf(positions, newsPaneExists() ? acme : etf);
    list->setContent({Value(position)});
    // The control is 12 narrower than the window, so a window of 212 gives it the round width of
    // 200 that is asserted below.
    window.resize(200 + 12, 700);
    rvtest::runUntilIdle();
    select({position});
    RVSegmentedControl *control = sidebar->pageSegmentedControl();
    ASSERT_EQ(control->segmentCount(), 3);
    ASSERT_EQ(control->width(), 200);
    // The segments take 197 of the 200 between them. Dividing 197 by 3 gives 65 with 2 left over,
    // and the first segment gets these: 65 + 2 = 67.
    EXPECT_EQ(control->widthForSegment(0), 67);
    EXPECT_EQ(control->widthForSegment(1), 65);
    EXPECT_EQ(control->widthForSegment(2), 65);
}

// ---- Rows of the Details pane ----

TEST_F(SidebarTest, RowsShowWhereTheSelectionHasTheirKey)
{
    QWidget *details = pane<RVSidebarInstrumentDetailsController>("details")->view();
    // Asks for the widget's own hidden flag, not for isVisible(), which would also depend on its
    // parents being shown. A row that does not exist counts as not shown.
    auto shown = [&](const char *name) {
        QWidget *w = details->findChild<QWidget *>(QString::fromLatin1(name));
        return w && !w->isHidden();
    };
    auto labelShown = [&](const char *key) {
        QWidget *w = details->findChild<QWidget *>(QStringLiteral("label:") + QString::fromLatin1(key));
        return w && !w->isHidden();
    };
    // The row is the object name of the value's widget. What is expected depends on the kind of
    // instrument and, for several instruments, on whether their values agree.
    struct Case
    {
        const char *name;
        std::vector<kit::Object *> selection;
        const char *row;
        bool shown;
    } cases[] = {
        {"bond coupon on a bond", {bond}, "couponRate", true},
        {"bond coupon on a stock", {acme}, "couponRate", false},
        {"maturity on a bond", {bond}, "maturityDate", true},
        {"refundable on a bond", {bond}, "refundable", true},
        {"refundable on a fund", {etf}, "refundable", false},
        {"market cap on a stock", {acme}, "marketCap", true},
        {"market cap on a bond", {bond}, "marketCap", false},
        {"industry on a stock", {acme}, "industry", true},
        {"sector follows the industry row", {bond}, "sector", false},
        {"fund category on a fund", {etf}, "morningStarCategory", true},
        {"fund category on a stock", {acme}, "morningStarCategory", false},
        {"different symbols stay editable", {acme, bolt}, "symbol", true},
        {"different currencies hide", {acme, bolt}, "currency", false},
        {"equal currencies show", {acme, cole}, "currency", true},
        {"colour label for several", {acme, bolt, cole}, "coloredLabel", true},
        {"different notes hide", {acme, bolt}, "notes", false},
        {"nothing selected", {}, "symbol", false},
    };
    // ACME has no notes, so giving BOLT some makes the two differ for the case of different notes.
    // Without this both would be empty and equal.
    dynamic_cast<RVInstrument *>(bolt)->setNotes(QStringLiteral("other"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kit::Array array;
        for (kit::Object *object : c.selection)
            array.push_back(Value(object));
        list->setSelectedObjects(array);
        rvtest::runUntilIdle();
        if (array.empty())
            continue; // no pane is current: nothing to look at
        EXPECT_EQ(shown(c.row), c.shown);
    }
    // A lacking key hides its label and the separator tied to it; the key of the label differs from
    // the bound key for the exchange and the category.
    select({bond});
    EXPECT_TRUE(labelShown("couponRate"));
    select({acme});
    EXPECT_FALSE(labelShown("couponRate"));
    EXPECT_TRUE(labelShown("exchangeCode"));
    EXPECT_FALSE(labelShown("category"));
    select({etf});
    EXPECT_TRUE(labelShown("category"));
}

TEST_F(SidebarTest, ValuesShowWithTheirFormatterAndPlaceholders)
{
    QWidget *details = pane<RVSidebarInstrumentDetailsController>("details")->view();
    auto field = [&](const char *key) { return details->findChild<RVSidebarTextField *>(QString::fromLatin1(key)); };
    // Only the face value is set. The issuer stays empty so that the same bond shows a formatted
    // value and a placeholder side by side.
    bond->setValue(u"faceValue", Value(Decimal(1000)));
    select({bond});
    const auto amount = RVFormatterController::sharedInstance().formatterForKey(QStringLiteral("faceValue"));
    ASSERT_TRUE(amount);
    // The expected text comes from the formatter registered for the key, so the comparison does
    // not depend on how the locale writes 1000.
    EXPECT_EQ(field("faceValue")->stringValue(), amount->stringForObjectValue(Value(Decimal(1000))).value());
    EXPECT_TRUE(field("issuer")->showsPlaceholder());
    EXPECT_EQ(field("issuer")->placeholderString(), QStringLiteral("no value"));
    select({acme, bolt});
    EXPECT_EQ(field("symbol")->placeholderString(), QStringLiteral("Multiple Values"));
    // Differing symbols do not lock the field, because typing one symbol for several instruments
    // is a supported edit.
    EXPECT_TRUE(field("symbol")->isEditable());
}

// ---- Edits ----

TEST_F(SidebarTest, TypedValuesReachTheModelAndUndo)
{
    QWidget *details = pane<RVSidebarInstrumentDetailsController>("details")->view();
    auto field = [&](const char *key) { return details->findChild<RVSidebarTextField *>(QString::fromLatin1(key)); };
    bond->setValue(u"faceValue", Value(Decimal(1000)));
    context->processPendingChanges();
    select({bond});
    kit::UndoManager *undo = context->undoManager();
    // Drops the steps recorded while the objects were set up and the face value became 1000, so
    // that the undo below can reach nothing but the typed value.
    undo->removeAllActions();

    undo->beginUndoGrouping();
    typeInto(field("faceValue"), QStringLiteral("2500"));
    undo->endUndoGrouping();
    EXPECT_EQ(bond->value(u"faceValue").toDecimal(), Decimal(2500));
    undo->undo();
    EXPECT_EQ(bond->value(u"faceValue").toDecimal(), Decimal(1000));
    // The field is checked as well as the model: it has to follow the undo through its binding,
    // without a new selection.
    EXPECT_EQ(field("faceValue")->objectValue().toDecimal(), Decimal(1000));

    // Text that is no number is refused; the stored value stays.
    typeInto(field("faceValue"), QStringLiteral("lots"));
    EXPECT_EQ(bond->value(u"faceValue").toDecimal(), Decimal(1000));

    // Several instruments: one edit renames the symbol of all.
    select({acme, cole});
    typeInto(field("symbol"), QStringLiteral("SAME"));
    EXPECT_EQ(acme->value(u"symbol").toString(), QStringLiteral("SAME"));
    EXPECT_EQ(cole->value(u"symbol").toString(), QStringLiteral("SAME"));
}

// The pop-ups store different kinds of values: the quote feed an identifier or null, the sector an
// object, and the market cap the index of the chosen row.
TEST_F(SidebarTest, PopUpsWriteTheirChoice)
{
    QWidget *details = pane<RVSidebarInstrumentDetailsController>("details")->view();
    auto popUp = [&](const char *key) { return details->findChild<RVSidebarPopUpButton *>(QString::fromLatin1(key)); };
    kit::UndoManager *undo = context->undoManager();

    // Manual Quote Entry clears the feed; the quote rows stay editable.
    acme->setValue(u"quoteFeedIdentifier", Value("feed.somewhere"));
    select({acme});
    // The first row is the manual entry. Choosing it stores null in place of the identifier set
    // above, rather than some identifier of its own.
    popUp("quoteFeed")->chooseRow(0);
    EXPECT_TRUE(acme->value(u"quoteFeedIdentifier").isNull());
    EXPECT_TRUE(details->findChild<RVSidebarTextField *>(QStringLiteral("currentQuote.price"))->isEditable());

    // No sector: the industry pop-up is disabled. A sector offers its own industries, by name.
    EXPECT_FALSE(popUp("industry")->isEnabled());
    RVSidebarPopUpButton *sectors = popUp("sector");
    int techRow = -1;
    // The row is looked up by title, so the test does not depend on where the pop-up places the
    // sector.
    for (int row = 0; row < sectors->count(); ++row)
        if (sectors->itemText(row) == u"Technology")
            techRow = row;
    ASSERT_GE(techRow, 0);
    undo->beginUndoGrouping();
    sectors->chooseRow(techRow);
    undo->endUndoGrouping();
    rvtest::runUntilIdle();
    EXPECT_EQ(acme->value(u"sector").toObject(), tech);
    EXPECT_TRUE(popUp("industry")->isEnabled());
    QStringList industries;
    for (const auto &item : popUp("industry")->items())
        industries << item.title;
    // The industries were created as Software, then Hardware, so this order shows that the pop-up
    // sorts them.
    EXPECT_EQ(industries, (QStringList{"Hardware", "Software"}));
    // This time the sector changes in the model and not through the pop-up. The list of industries
    // has to follow that as well.
    acme->setValue(u"sector", Value(energy));
    rvtest::runUntilIdle();
    industries.clear();
    for (const auto &item : popUp("industry")->items())
        industries << item.title;
    EXPECT_EQ(industries, QStringList{"Oil"});
    // Takes back the change to Energy just made in the model, not the earlier choice in the
    // pop-up, so Technology is the sector again.
    undo->undo();
    EXPECT_EQ(acme->value(u"sector").toObject(), tech);

    // Market cap stores the index; a stored index outside the list shows the placeholder.
    popUp("marketCap")->chooseRow(5);
    EXPECT_EQ(acme->value(u"marketCap").toInt(), 5);
    // The stored number is an index that need not fit the list. The pop-up then shows no row as
    // selected, index -1, instead of picking a neighbouring one.
    acme->setValue(u"marketCap", Value(42));
    rvtest::runUntilIdle();
    EXPECT_EQ(popUp("marketCap")->currentText(), QStringLiteral("no value"));
    EXPECT_EQ(popUp("marketCap")->selectedItemIndex(), -1);
}

TEST_F(SidebarTest, AColourLabelGoesOnEverySelectedInstrument)
{
    QWidget *details = pane<RVSidebarInstrumentDetailsController>("details")->view();
    auto *selector = details->findChild<RVColorLabelSelectorView *>(QStringLiteral("coloredLabel"));
    ASSERT_NE(selector, nullptr);
    select({acme, bolt, cole});
    kit::UndoManager *undo = context->undoManager();
    undo->beginUndoGrouping();
    // The stored number is one less than the cell: cell 3 stores 2, on each of the three
    // instruments.
    selector->chooseCell(3);
    undo->endUndoGrouping();
    for (kit::ManagedObject *object : {acme, bolt, cole})
        EXPECT_EQ(object->value(u"coloredLabel").toInt(), 2);
    // The three changes lie in one group, so a single undo restores all the instruments to having
    // no label.
    undo->undo();
    for (kit::ManagedObject *object : {acme, bolt, cole})
        EXPECT_TRUE(object->value(u"coloredLabel").isNull());
}

// ---- Bindings ----

TEST_F(SidebarTest, UnbindingEmptiesTheRecord)
{
    auto *details = pane<RVSidebarInstrumentDetailsController>("details");
    select({acme});
    // A lower bound and not an exact count, so adding a bound row does not fail the test. It
    // ensures that there was something to remove before the zero below is checked.
    ASSERT_GT(details->boundBindingCount(), 29u);
    details->removeObservations();
    EXPECT_EQ(details->boundBindingCount(), 0u);
    // The views no longer follow the model.
    acme->setValue(u"symbol", Value("CHANGED"));
    EXPECT_NE(details->view()->findChild<RVSidebarTextField *>(QStringLiteral("symbol"))->stringValue(),
              QStringLiteral("CHANGED"));
}

// ---- Position ----

TEST_F(SidebarTest, ThePositionPaneListsTheLotsOldestFirstOnBandedRows)
{
    const std::vector<kit::Ref<RVPosition>> positions = makePositions();
    RVPosition *position = positionOf(positions, acme);
    ASSERT_NE(position, nullptr);
    list->setContent({Value(position), Value(positionOf(positions, etf))});
    select({position});
    // Selecting a position shows Details first. The Position pane has to be chosen before its lots
    // are looked at.
    sidebar->selectSidebarPaneWithIndex(paneIndex("position"));
    // The qualification is needed: the local variable is already in scope in its own initializer
    // and hides the fixture's method of the same name.
    auto *pane = this->pane<RVSidebarPositionDetailsController>("position");
    ASSERT_EQ(sidebar->currentDetailsController(), pane);
    // A reference to the pane's own vector, not a copy. The last selection of this test empties
    // it, so it is not used after that.
    const auto &lots = pane->lotDetailsControllers();
    ASSERT_EQ(lots.size(), 3u);
    const auto &formatters = RVFormatterController::sharedInstance();
    // Ordered by purchase date: 10 bought in 2020, 20 in 2021 and 30 in 2022. The order of entry
    // was 20, 10, 30.
    const char *quantities[] = {"10", "20", "30"};
    for (std::size_t i = 0; i < lots.size(); ++i) {
        SCOPED_TRACE(i);
        // The banding starts with the first row: rows 0 and 2 are alternate, row 1 is not.
        EXPECT_EQ(lots[i]->isAlternate(), i % 2 == 0);
        EXPECT_TRUE(lots[i]->lotDetails().startsWith(
            formatters.quantityFormatter()
                ->stringForObjectValue(Value(Decimal(QString::fromLatin1(quantities[i]))))
                .value() +
            QStringLiteral(" shares at ")))
            << lots[i]->lotDetails().toStdString();
        // The views are in the pane, below the figures, in the same order.
        EXPECT_EQ(lots[i]->view()->parentWidget(), pane->view());
        if (i > 0) {
            // Comparing neighbours is enough for the whole order: if each view lies below the one
            // before, they are all stacked as the vector lists them.
            EXPECT_GT(lots[i]->view()->y(), lots[i - 1]->view()->y());
        }
    }

    // Without a current price: "N/A" below the peak; the peak price still shows.
    const QString first = lots[0]->lotDetails();
    EXPECT_TRUE(first.endsWith(QStringLiteral("Latest N/A below peak."))) << first.toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("Peak Price: N/A")));
    // A price change rewrites the sentence without a rebuild.
    RVLotDetailsViewController *firstLot = lots[0].get();
    setPrice(acme, "8");
    // The first lot was bought at 10, which is also its peak as long as no price was higher. At 8
    // it is (10 - 8) / 10 = 0.2 below that.
    const QString expected = formatters.percentFormatter()->stringForObjectValue(Value(Decimal("0.2"))).value();
    EXPECT_EQ(pane->lotDetailsControllers()[0].get(), firstLot);
    EXPECT_TRUE(
        firstLot->detailsLabel()->text().contains(QStringLiteral("Latest ") + expected + QStringLiteral(" below")))
        << firstLot->detailsLabel()->text().toStdString();

    // Two positions: the Position segment goes, and with it the lot views.
    select({position, positionOf(positions, etf)});
    EXPECT_FALSE(segmentTitles().contains(QStringLiteral("Position")));
    EXPECT_TRUE(pane->lotDetailsControllers().empty());
}

// Figures of two currencies side by side name theirs: the buy price the instrument's, the cost per
// share the portfolio's (a fund quoted in euros held in a dollar portfolio).
TEST_F(SidebarTest, ThePositionPaneNamesTheCurrencyOfEachPrice)
{
    // Has to come before the positions are made, so that the purchase and its lot are computed for
    // a fund already in euros.
    etf->setValue(u"currency", Value(QStringLiteral("EUR")));
    const std::vector<kit::Ref<RVPosition>> positions = makePositions();
    list->setContent({Value(positionOf(positions, acme)), Value(positionOf(positions, etf))});
    auto *pane = this->pane<RVSidebarPositionDetailsController>("position");
    // A missing label gives a text that no expectation equals, so the failure names the problem
    // instead of following a null pointer.
    const auto labelOf = [&](const char *key) {
        auto *label = pane->view()->findChild<QLabel *>(QStringLiteral("label:") + QLatin1String(key));
        return label ? label->text() : QStringLiteral("<none>");
    };
    select({positionOf(positions, etf)});
    sidebar->selectSidebarPaneWithIndex(paneIndex("position"));
    ASSERT_EQ(sidebar->currentDetailsController(), pane);
    EXPECT_EQ(labelOf("buyPrice"), QStringLiteral("Buy Price (EUR)"));
    EXPECT_EQ(labelOf("costPerShare"), QStringLiteral("Cost/Share (USD)"));
    EXPECT_EQ(labelOf("peakPrice"), QStringLiteral("Peak Price (EUR)"));
    EXPECT_EQ(labelOf("currentQuote.price"), QStringLiteral("Price (EUR)"));
    // A screen reader gets the currency too: the field's accessible name is the same text as the
    // visible label.
    EXPECT_EQ(pane->view()->findChild<QWidget *>(QStringLiteral("buyPrice"))->accessibleName(),
              QStringLiteral("Buy Price (EUR)"));
    // The longer labels are shown whole: the labels' column widens for them, inside the pane.
    for (const char *key : {"buyPrice", "costPerShare", "peakPrice", "currentQuote.price"}) {
        auto *label = pane->view()->findChild<QLabel *>(QStringLiteral("label:") + QLatin1String(key));
        ASSERT_TRUE(label);
        // The label must be at least as wide as its text drawn in its own font, otherwise the
        // currency at the end would be cut off.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << key;
        EXPECT_GE(label->x(), 0) << key;
        auto *field = pane->view()->findChild<QWidget *>(QLatin1String(key));
        ASSERT_TRUE(field);
        // QRect::right() is the last column inside the rectangle, so the label may reach the
        // field's first column but not run further into it.
        EXPECT_LE(label->geometry().right(), field->geometry().left()) << key;
    }
    // Another position: its own currencies, the label said once.
    select({positionOf(positions, acme)});
    // The currency takes the place of the one before and is not appended to it, which would read
    // "Buy Price (EUR) (USD)".
    EXPECT_EQ(labelOf("buyPrice"), QStringLiteral("Buy Price (USD)"));
    EXPECT_EQ(labelOf("costPerShare"), QStringLiteral("Cost/Share (USD)"));
}

// Calls the enter and exit handlers directly, so the outcome does not depend on where the real
// pointer happens to be.
TEST_F(SidebarTest, TheLotMenuButtonShowsOnlyWhileThePointerIsOver)
{
    const std::vector<kit::Ref<RVPosition>> positions = makePositions();
    RVPosition *position = positionOf(positions, acme);
    list->setContent({Value(position)});
    select({position});
    sidebar->selectSidebarPaneWithIndex(paneIndex("position"));
    auto *pane = this->pane<RVSidebarPositionDetailsController>("position");
    ASSERT_FALSE(pane->lotDetailsControllers().empty());
    RVLotDetailsViewController *lot = pane->lotDetailsControllers()[0].get();
    EXPECT_TRUE(lot->menuButton()->isHidden());
    lot->mouseEntered();
    EXPECT_FALSE(lot->menuButton()->isHidden());
    lot->mouseExited();
    EXPECT_TRUE(lot->menuButton()->isHidden());
    // The menu's item opens the opening transaction's sheet.
    ASSERT_NE(lot->menuButton()->menu(), nullptr);
    EXPECT_EQ(lot->menuButton()->menu()->actions().value(0)->text(), QStringLiteral("Edit Opening Transaction…"));
}

// ---- Assets ----

TEST_F(SidebarTest, AssetClassesShareOneHundredPercent)
{
    select({etf});
    sidebar->selectSidebarPaneWithIndex(paneIndex("assets"));
    auto *assets = pane<RVSidebarFundAssetsDetailsController>("assets");
    ASSERT_EQ(sidebar->currentDetailsController(), assets);
    QWidget *view = assets->view();
    auto field = [&](const char *key) { return view->findChild<QLineEdit *>(QString::fromLatin1(key)); };
    ASSERT_NE(field("stocksAllocation"), nullptr);
    // Empty: every field shows the formatted zero as placeholder.
    const QString zero =
        RVFormatterController::sharedInstance().percentFormatter()->stringForObjectValue(Value(Decimal(0))).value();
    // The text is empty and the zero is just the placeholder, so a class nobody has filled in can
    // be told from an entered value.
    EXPECT_TRUE(field("bondsAllocation")->text().isEmpty());
    EXPECT_EQ(field("bondsAllocation")->placeholderText(), zero);

    // Enters a value as a user would. Events are processed after setFocus() so that the field has
    // the focus before the keys arrive, and Return stores the value.
    auto enter = [&](const char *key, const QString &text) {
        QLineEdit *edit = field(key);
        edit->setFocus();
        QApplication::processEvents();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        rvtest::runUntilIdle();
    };
    const auto percent = RVFormatterController::sharedInstance().percentFormatter();
    // The three entries show the limit, and their order matters. Stocks take 0.6. Bonds ask for
    // 0.5, but 1 - 0.6 leaves 0.4, so 0.4 is stored. Cash asks for -0.1 and is held at 0.
    enter("stocksAllocation", percent->stringForObjectValue(Value(Decimal("0.6"))).value());
    enter("bondsAllocation", percent->stringForObjectValue(Value(Decimal("0.5"))).value());
    enter("cashAllocation", percent->stringForObjectValue(Value(Decimal("-0.1"))).value());
    auto *allocation = dynamic_cast<RVFund *>(etf)->allocation();
    EXPECT_EQ(allocation->value(u"stocksAllocation").toDecimal(), Decimal("0.6"));
    EXPECT_EQ(allocation->value(u"bondsAllocation").toDecimal(), Decimal("0.4"));
    EXPECT_EQ(allocation->value(u"cashAllocation").toDecimal(), Decimal(0));
}

TEST_F(SidebarTest, AnotherFundShowsAndTakesItsOwnAllocationInTheSameFields)
{
    kit::ManagedObject *other = instrument("MutualFund", "GROW", "USD");
    list->setContent({Value(acme), Value(etf), Value(other)});
    // Every fund has an allocation of its own. The two get different stock shares and only the
    // first a weight for Technology, so a field still showing the other fund's value would be
    // noticed.
    RVFundAssetAllocation *first = dynamic_cast<RVFund *>(etf)->allocation();
    RVFundAssetAllocation *second = dynamic_cast<RVFund *>(other)->allocation();
    first->setValue(u"stocksAllocation", Value(Decimal("0.6")));
    second->setValue(u"stocksAllocation", Value(Decimal("0.2")));
    first->setWeightOfSector(Decimal("0.3"), tech);
    context->processPendingChanges();

    select({etf});
    sidebar->selectSidebarPaneWithIndex(paneIndex("assets"));
    auto *assets = pane<RVSidebarFundAssetsDetailsController>("assets");
    ASSERT_EQ(sidebar->currentDetailsController(), assets);
    QWidget *view = assets->view();
    // The field is looked up anew on each call, because a rebuild replaces the widgets and a
    // stored pointer would then be stale.
    auto stocks = [&] { return view->findChild<QLineEdit *>(QStringLiteral("stocksAllocation")); };
    auto techField = [&]() -> QLineEdit * {
        for (QLineEdit *field : assets->sectorTextFieldGroup()->textFields())
            if (assets->sectorOfTextField(field) == tech)
                return field;
        return nullptr;
    };
    const auto percent = RVFormatterController::sharedInstance().percentFormatter();
    auto shown = [&](const char *value) { return percent->stringForObjectValue(Value(Decimal(value))).value(); };
    ASSERT_NE(stocks(), nullptr);
    ASSERT_NE(techField(), nullptr);
    EXPECT_EQ(stocks()->text(), shown("0.6"));
    EXPECT_EQ(techField()->text(), shown("0.3"));

    // Another fund over the same sectors: the same fields, now showing and storing its values.
    const int builds = assets->buildCount();
    // Remembered to prove that the same widget is reused for the other fund, and not one that
    // merely looks the same.
    QLineEdit *kept = stocks();
    select({other});
    EXPECT_EQ(assets->buildCount(), builds);
    EXPECT_EQ(stocks(), kept);
    EXPECT_EQ(stocks()->text(), shown("0.2"));
    // The second fund has no weight for Technology. A sector field shows this as a zero in its
    // text, unlike an empty asset class, where the zero is a placeholder.
    EXPECT_EQ(techField()->text(), shown("0"));
    stocks()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(stocks(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(stocks(), shown("0.7"));
    QTest::keyClick(stocks(), Qt::Key_Return);
    rvtest::runUntilIdle();
    EXPECT_EQ(second->value(u"stocksAllocation").toDecimal(), Decimal("0.7"));
    // The typed value must go to the fund now selected. If the field were still bound to the first
    // one, its 0.6 would have been overwritten.
    EXPECT_EQ(first->value(u"stocksAllocation").toDecimal(), Decimal("0.6"));

    select({etf});
    EXPECT_EQ(stocks()->text(), shown("0.6"));
    EXPECT_EQ(techField()->text(), shown("0.3"));
    // Something that is no fund lets the fields go; the pane shown again builds them anew.
    select({acme});
    // With the stock selected Assets no longer applied and Details took over, so the pane has to
    // be chosen again before its fields exist.
    select({other});
    sidebar->selectSidebarPaneWithIndex(paneIndex("assets"));
    ASSERT_EQ(sidebar->currentDetailsController(), assets);
    EXPECT_EQ(assets->buildCount(), builds + 1);
    EXPECT_EQ(stocks()->text(), shown("0.7"));
}

TEST_F(SidebarTest, SectorFieldsStoreWeightsAndFollowRenamesOnce)
{
    select({etf});
    sidebar->selectSidebarPaneWithIndex(paneIndex("assets"));
    auto *assets = pane<RVSidebarFundAssetsDetailsController>("assets");
    ASSERT_EQ(sidebar->currentDetailsController(), assets);
    // These fields belong to the current build. They are used only up to the renames below, which
    // lead to new ones.
    QList<QLineEdit *> sectorFields = assets->sectorTextFieldGroup()->textFields();
    ASSERT_EQ(sectorFields.size(), 2);
    QLineEdit *first = sectorFields[0];
    // The group tells which sector a field stands for, so the test need not assume which of the
    // two comes first.
    kit::Object *firstSector = assets->sectorOfTextField(first);
    ASSERT_NE(firstSector, nullptr);
    const auto percent = RVFormatterController::sharedInstance().percentFormatter();
    first->setFocus();
    QApplication::processEvents();
    QTest::keyClick(first, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(first, percent->stringForObjectValue(Value(Decimal("0.25"))).value());
    QTest::keyClick(first, Qt::Key_Return);
    rvtest::runUntilIdle();
    auto *allocation = dynamic_cast<RVFund *>(etf)->allocation();
    EXPECT_EQ(allocation->weightOfSector(dynamic_cast<kit::ManagedObject *>(firstSector)), Decimal("0.25"));

    // Three renames in one pass: one rebuild, at the next pass, with the new lower-case names.
    const int builds = assets->buildCount();
    // Technology is renamed twice, so the rebuild must use the last name and not the one in
    // between. Three rebuilds, or a label reading "tech", would show that the changes were handled
    // one by one.
    tech->setValue(u"name", Value("Tech"));
    energy->setValue(u"name", Value("Power"));
    tech->setValue(u"name", Value("Information Technology"));
    context->processPendingChanges();
    // Processing the changes merely schedules the rebuild. It happens once the event loop runs,
    // which is what gathers several renames into one.
    EXPECT_EQ(assets->buildCount(), builds);
    EXPECT_TRUE(assets->isRebuildScheduled());
    rvtest::runUntilIdle();
    EXPECT_EQ(assets->buildCount(), builds + 1);
    QStringList labels;
    for (QLabel *label : assets->view()->findChildren<QLabel *>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("information technology")));
    EXPECT_TRUE(labels.contains(QStringLiteral("power")));

    // A sector without a name: no row, but still a member of the group.
    energy->setValue(u"name", Value(QString()));
    context->processPendingChanges();
    rvtest::runUntilIdle();
    EXPECT_EQ(assets->sectorTextFieldGroup()->textFields().size(), 2);
}

TEST_F(SidebarTest, RebuildingTheAssetsLeavesTheBindingCountWhereItWas)
{
    auto *second = instrument("MutualFund", "GROWTH", "USD");
    list->setContent({Value(etf), Value(second)});
    select({etf});
    sidebar->selectSidebarPaneWithIndex(paneIndex("assets"));
    auto *assets = pane<RVSidebarFundAssetsDetailsController>("assets");
    ASSERT_EQ(sidebar->currentDetailsController(), assets);
    const std::size_t count = assets->boundBindingCount();
    ASSERT_EQ(count, 10u);
    // Starts with the second fund and, as i ends at 99, finishes on the ETF the count was taken
    // for. A single binding left behind per change would turn 10 into 110.
    for (int i = 0; i < 100; ++i)
        select({i % 2 ? etf : second});
    rvtest::runUntilIdle();
    EXPECT_EQ(assets->boundBindingCount(), count);
    // Old fields must not remain beside the new ones, so the number of line edits stays at 12.
    // Only direct children count, not a line edit nested in another widget.
    EXPECT_EQ(assets->view()->findChildren<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly).size(), 12);
    // Leaving the pane undoes every binding.
    select({etf, second});
    // Assets applies to one fund at a time. Selecting two makes the pane give way, and its
    // bindings have to go with it.
    EXPECT_EQ(assets->boundBindingCount(), 0u);
}

} // namespace

namespace {

TEST_F(SidebarTest, TheRatingAndTheValueFieldsAnswerAccessibility)
{
    QWidget *details = pane<RVSidebarInstrumentDetailsController>("details")->view();
    select({bond});
    auto *rating = details->findChild<RVSidebarRatingView *>(QStringLiteral("rating"));
    ASSERT_NE(rating, nullptr);
    ASSERT_TRUE(rating->isVisible());
    // Qt keeps the interface in its own cache, so the test does not delete it.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(rating);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Slider);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Rating"));
    ASSERT_NE(accessible->valueInterface(), nullptr);
    // Sets the rating the way assistive software does. The value has to reach the model, not just
    // the picture on the screen.
    accessible->valueInterface()->setCurrentValue(4);
    EXPECT_EQ(bond->valueForKey(u"rating").toInt(), 4);
    // Keys step the rating, held between 0 and 5.
    rating->setFocus();
    // Three steps up from 4 would make 7. The first reaches 5 and the other two leave it there.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(rating, Qt::Key_Right);
    EXPECT_EQ(bond->valueForKey(u"rating").toInt(), 5);

    // The issuer changes in the model after the bond was selected, so the accessible value below
    // also shows that the field follows its binding.
    bond->setValue(u"issuer", Value("United States Treasury"));
    QAccessibleInterface *issuer =
        QAccessible::queryAccessibleInterface(details->findChild<RVSidebarTextField *>(QStringLiteral("issuer")));
    ASSERT_NE(issuer, nullptr);
    EXPECT_EQ(issuer->role(), QAccessible::EditableText);
    EXPECT_EQ(issuer->text(QAccessible::Value), QStringLiteral("United States Treasury"));
}

} // namespace
