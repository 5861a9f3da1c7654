// The instrument list on its own (no application window): sorting through the multiplexing
// controller, search, table configurations (also damaged ones), the columns menu, summary rows,
// drag data, saved views and the Holdings tab's position actions.

#include "../../model/ModelFixture.h"

#include "app/instruments/RVHoldingsTabController.h"
#include "app/instruments/RVInstrumentPasteboard.h"
#include "app/instruments/RVInstrumentTableModel.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/instruments/RVMultiplexingArrayController.h"
#include "app/instruments/RVSavedViews.h"
#include "portfolio/sidebar/RVFundCategoriesController.h"

#include "foundation/RVLog.h"

#include "model/RVInstrument.h"
#include "model/RVPortfolioFolder.h"
#include "model/RVPosition.h"

#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include "EventLoopHelpers.h"
#include "ItemModelTester.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using modeltest::dec;

namespace {

// Builds a plain dictionary that stands in for a model object in a list. A key left out of the
// braces is simply absent from the dictionary, and that is how the sort cases below get their
// gaps: row({{"name", "e"}}) has neither "n" nor "t".
kit::Dictionary row(std::initializer_list<std::pair<const char *, kit::Value>> values)
{
    kit::Dictionary d;
    for (const auto &[key, value] : values)
        d.insert(kit::Value(key), value);
    return d;
}

// Reads "name" through key-value coding, so the same helper serves dictionaries and managed
// objects. The list keeps the order of the input, so comparing it with a literal checks the order
// as well as the membership.
QStringList namesOf(const kit::Array &objects)
{
    QStringList names;
    for (const kit::Value &object : objects)
        names << kit::valueForKey(object, u"name").toString();
    return names;
}

// Lists the action strings of a menu in menu order. Separators are left out because they would add
// entries that have no action.
QStringList actionsOf(QMenu *menu)
{
    QStringList actions;
    for (QAction *item : menu->actions())
        if (!item->isSeparator())
            actions << kit::action(item);
    return actions;
}

// The keys a columns-menu group offers, by group title.
QMap<QString, QStringList> groupsOf(QMenu *menu)
{
    // Object names carry the structure: an item named "group:..." opens a group and the
    // "column:..." items after it belong to that group until the next header. The menu order
    // therefore matters, and a column item before the first header would land under the empty
    // title.
    QMap<QString, QStringList> groups;
    QString current;
    for (QAction *item : menu->actions()) {
        if (item->isSeparator())
            continue;
        // The prefix "group:" is 6 characters long and "column:" is 7, so "column:marketCap"
        // yields the key "marketCap". Changing a prefix means changing the matching offset in
        // mid().
        if (item->objectName().startsWith(QStringLiteral("group:")))
            current = item->objectName().mid(6);
        else if (item->objectName().startsWith(QStringLiteral("column:")))
            groups[current] << item->objectName().mid(7);
    }
    return groups;
}

// Answers whether a menu item with this action would be enabled. The item is built on the spot,
// and the represented value plays the part of the rows a row menu carries. With the default null
// value the responder has nothing but its own state, such as the selection, to go by.
bool enabled(kit::Responder &responder, const QString &action, const kit::Value &represented = kit::Value())
{
    QAction item;
    kit::setAction(&item, action);
    kit::setRepresentedObject(&item, represented);
    kit::MenuItem wrapper(&item);
    // An action nobody responds to counts as disabled, so a false result can mean either "not
    // handled" or "refused". It is asked first because validation alone may have no opinion on an
    // unknown action.
    if (!responder.respondsToAction(action))
        return false;
    // An empty answer means the responder does not object, which is taken as enabled.
    return responder.validateUserInterfaceItem(wrapper).value_or(true);
}

} // namespace

// ---- Sorting ----

TEST(MultiplexingSort, DescriptorsValuesWithGapsAndDirectionGiveTheOrder)
{
    // a: 2 / x, b: gap / y, c: 1 / x, d: 2 / gap, e: gap / gap
    const kit::Array rows = {
        kit::Value(row({{"name", kit::Value("a")}, {"n", kit::Value(2)}, {"t", kit::Value("x")}})),
        kit::Value(row({{"name", kit::Value("b")}, {"t", kit::Value("y")}})),
        kit::Value(row({{"name", kit::Value("c")}, {"n", kit::Value(dec("1.5"))}, {"t", kit::Value("X")}})),
        kit::Value(row({{"name", kit::Value("d")}, {"n", kit::Value(2.0)}})),
        kit::Value(row({{"name", kit::Value("e")}})),
    };
    using S = kit::SortDescriptor;
    // The values of "n" mix an int 2, a decimal 1.5 and a double 2.0, so the numeric cases also
    // check comparison across number types. Ascending by "n", b and e have gaps and come first in
    // content order, then c with 1.5, then a and d, which tie at 2 and keep their content order.
    // With "t" as second key, the gap of e goes before the "y" of b and the gap of d before the
    // "x" of a.
    const struct
    {
        const char *label;
        std::vector<S> descriptors;
        QStringList order;
    } cases[] = {
        {"none keeps the content order", {}, {"a", "b", "c", "d", "e"}},
        {"numbers ascending, gaps first", {S(QStringLiteral("n"))}, {"b", "e", "c", "a", "d"}},
        {"numbers descending, gaps last", {S(QStringLiteral("n"), false)}, {"a", "d", "c", "b", "e"}},
        {"ties broken by the second key",
         {S(QStringLiteral("n"), false), S(QStringLiteral("t"), false)},
         {"a", "d", "c", "b", "e"}},
        {"second key ascending puts the gap first",
         {S(QStringLiteral("n")), S(QStringLiteral("t"))},
         {"e", "b", "c", "d", "a"}},
        {"case-insensitive text",
         {S(QStringLiteral("t"), true, S::Comparator::CaseInsensitiveCompare), S(QStringLiteral("name"))},
         {"d", "e", "a", "c", "b"}},
        {"a key no row has keeps the order", {S(QStringLiteral("missing"))}, {"a", "b", "c", "d", "e"}},
    };
    // A new controller for each case keeps the descriptors and arrangement of one case from
    // influencing the next.
    for (const auto &c : cases) {
        auto controller = kit::make<RVMultiplexingArrayController>();
        controller->setContent(rows);
        controller->setSortDescriptors(c.descriptors);
        EXPECT_EQ(namesOf(controller->arrangedObjects()), c.order) << c.label;
        // The comparison function agrees with the sort.
        const kit::Array &sorted = controller->arrangedObjects();
        // Written as i + 1 < size because size() is unsigned and size() - 1 would wrap around on
        // an empty list. The neighbours are compared with "at most 0", since ties are legitimate:
        // a and d compare equal under "n" alone.
        for (std::size_t i = 0; i + 1 < sorted.size(); ++i)
            EXPECT_LE(
                RVMultiplexingArrayController::compareUsingSortDescriptors(sorted[i], sorted[i + 1], c.descriptors), 0)
                << c.label;
    }
}

// Fixture for tests that need real model objects. It adds bonds, sectors and a ready-filled array
// controller to what the model fixture already offers, and its helpers hand out raw pointers to
// objects inserted into the shared context.
class InstrumentListModel : public modeltest::ModelTest
{
protected:
    // The symbol is cut from the name, so "Debt" gets the symbol "DEB". The name is stored as
    // given, whereas the stocks of these tests read back with " Inc." appended; expected name
    // lists have to allow for that difference. The coupon rate gives bonds a value for a key that
    // stocks lack.
    RVManagedObject *bond(const QString &name)
    {
        // The local handle ends with this method while the raw pointer goes on being used, so
        // callers depend on the context keeping the inserted object.
        auto object = context->insertNewObject(u"Bond");
        object->setValue(u"name", kit::Value(name));
        object->setValue(u"symbol", kit::Value(name.left(3).toUpper()));
        object->setValue(u"couponRate", kit::Value(dec("0.05")));
        return dynamic_cast<RVManagedObject *>(object.get());
    }
    kit::ManagedObject *sector(const QString &name)
    {
        auto object = context->insertNewObject(u"Sector");
        object->setValue(u"name", kit::Value(name));
        return object.get();
    }
    // Plays the part of the source list that a content view is attached to. The tests hold the
    // returned reference in a local variable for as long as they use the list and pass on just the
    // raw pointer.
    kit::Ref<kit::ArrayController> listOf(const std::vector<kit::Value> &objects)
    {
        auto list = kit::make<kit::ArrayController>();
        list->setContent(kit::Array(objects.begin(), objects.end()));
        return list;
    }
};

// The bond and the sectorless stock both answer null for "sector", so the two form the group of
// gaps. What matters is that gaps lead when ascending and trail when descending, through the
// direct key as well as through the key path.
TEST_F(InstrumentListModel, SectorSortsOverMixedKindsWithoutASectorFirst)
{
    RVManagedObject *tech = stock(QStringLiteral("TECH"));
    RVManagedObject *bank = stock(QStringLiteral("BANK"));
    RVManagedObject *plain = stock(QStringLiteral("PLAIN"));
    RVManagedObject *debt = bond(QStringLiteral("Debt"));
    tech->setValueForKey(kit::Value(sector(QStringLiteral("Technology"))), u"sector");
    bank->setValueForKey(kit::Value(sector(QStringLiteral("Banks"))), u"sector");
    // Every kind answers the key: nothing for a bond and for a stock without one.
    EXPECT_TRUE(kit::valueForKey(kit::Value(debt), u"sector").isNull());
    EXPECT_TRUE(kit::valueForKey(kit::Value(plain), u"sector").isNull());

    auto controller = kit::make<RVMultiplexingArrayController>();
    controller->setContent({kit::Value(tech), kit::Value(debt), kit::Value(bank), kit::Value(plain)});
    // The same order must come out of "sectorName" and of the path "sector.name", where the path
    // has to get past a missing sector in the middle.
    for (const char *key : {"sectorName", "sector.name"}) {
        controller->setSortDescriptors({kit::SortDescriptor(QString::fromLatin1(key))});
        QStringList order = namesOf(controller->arrangedObjects());
        // The first two places hold the bond and the plain stock. Their order among themselves is
        // not checked, so the comparison starts at index 2.
        EXPECT_EQ(order.mid(2), (QStringList{"BANK Inc.", "TECH Inc."})) << key;
        controller->setSortDescriptors({kit::SortDescriptor(QString::fromLatin1(key), false)});
        order = namesOf(controller->arrangedObjects());
        // Descending moves the gaps to the end, so here the first two places are the ones with
        // sectors: "Technology" before "Banks".
        EXPECT_EQ(order.mid(0, 2), (QStringList{"TECH Inc.", "BANK Inc."})) << key;
    }
    // A key only bonds have: stocks count as having no value.
    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("couponRate"), false)});
    // Descending again, so the one row with a coupon rate, 0.05, comes before the three stocks
    // without a value.
    EXPECT_EQ(namesOf(controller->arrangedObjects()).front(), QStringLiteral("Debt"));
}

// Stored sort descriptors are read entry by entry: an unusable entry is dropped with a log line
// and does not cost the usable ones around it.
TEST(MultiplexingSort, StoredDescriptorsOutsideTheClosedListAreSkippedAndLogged)
{
    QStringList log;
    // The handler captures the local list by reference. It has to be taken out again before the
    // test returns, or a later log line would write into a destroyed list.
    RVLogSetHandler([&](const QString &line) { log << line; });
    kit::Dictionary good{{kit::Value("key"), kit::Value("name")},
                         {kit::Value("ascending"), kit::Value(false)},
                         {kit::Value("selector"), kit::Value("caseInsensitiveCompare:")}};
    // The key is fine here, but the selector is not one of the known comparators. Such a name must
    // lead to a rejected entry and not to a call of that name.
    kit::Dictionary method{{kit::Value("key"), kit::Value("symbol")},
                           {kit::Value("selector"), kit::Value("removeFromSuperview")}};
    kit::Dictionary noKey{{kit::Value("ascending"), kit::Value(true)}};
    // Four entries, three of them unusable: an unknown selector, a missing key and a number
    // instead of a dictionary. The good one stands second, so reading has to go on after a
    // rejected entry.
    const kit::Array stored = {kit::Value(method), kit::Value(good), kit::Value(noKey), kit::Value(42)};
    const std::vector<kit::SortDescriptor> read =
        RVMultiplexingArrayController::sortDescriptorsFromPropertyList(kit::Value(stored));
    RVLogSetHandler({});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(
        read[0],
        kit::SortDescriptor(QStringLiteral("name"), false, kit::SortDescriptor::Comparator::CaseInsensitiveCompare));
    // One line per rejected entry, hence 3 for the four entries.
    EXPECT_EQ(log.filter(QStringLiteral("Unable to set sort descriptor")).size(), 3);
    // Not an array at all: nothing, one line.
    log.clear();
    RVLogSetHandler([&](const QString &line) { log << line; });
    // A string instead of an array is refused as a whole, so it produces a single line and an
    // empty result.
    EXPECT_TRUE(RVMultiplexingArrayController::sortDescriptorsFromPropertyList(kit::Value("compare:")).empty());
    RVLogSetHandler({});
    EXPECT_EQ(log.size(), 1);
}

// ---- Search and selection ----

TEST_F(InstrumentListModel, SearchTextMatchesItselfWithQuotesWildcardsAndBackslashes)
{
    // Each name carries a character with a meaning in some query or pattern syntax: quotes, an
    // asterisk, a percent sign, a backslash. The last name is ordinary and acts as a control.
    const QStringList names = {"O'Neil \"Quoted\" Corp", "Star*Inc", "Fifty%Fund", "Back\\slash Ltd", "Plain Holdings"};
    std::vector<kit::Value> objects;
    for (const QString &name : names) {
        // The first four characters in upper case become the symbol, for instance "STAR" for
        // "Star*Inc". The name is then overwritten, because the fixture's stock would otherwise
        // carry one derived from the symbol.
        RVManagedObject *s = stock(name.left(4).toUpper());
        s->setValueForKey(kit::Value(name), u"name");
        objects.emplace_back(s);
    }
    auto content = kit::make<RVInstrumentsContentViewController>();
    auto list = listOf(objects);
    content->setInstrumentArrayController(list.get());
    // The search is a case-insensitive "contains" on the literal text. Read as a regular
    // expression, ".*" would match all five names, but no name contains these two characters in a
    // row, so nothing is found. Likewise "\s" finds the backslash followed by "s" in "Back\slash
    // Ltd" and not the names with a space in them.
    const struct
    {
        QString text;
        QStringList found;
    } cases[] = {
        {QStringLiteral("'"), {"O'Neil \"Quoted\" Corp"}},
        {QStringLiteral("\"quoted\""), {"O'Neil \"Quoted\" Corp"}},
        {QStringLiteral("*"), {"Star*Inc"}},
        {QStringLiteral("%"), {"Fifty%Fund"}},
        {QStringLiteral("\\"), {"Back\\slash Ltd"}},
        {QStringLiteral("\\s"), {"Back\\slash Ltd"}},
        {QStringLiteral(".*"), {}},
        {QStringLiteral("hold"), {"Plain Holdings"}},
        {QString(), names},
    };
    // The cases share one content view, so each search text has to replace the previous one. The
    // empty text comes last and must bring back the full list after eight filters.
    for (const auto &c : cases) {
        content->setSearchText(c.text);
        EXPECT_EQ(namesOf(content->multiplexingSecuritiesArrayController()->arrangedObjects()), c.found)
            << c.text.toStdString();
    }
    // By symbol.
    content->setSearchText(QStringLiteral("star"), RVInstrumentsContentViewController::SearchBySymbol);
    EXPECT_EQ(namesOf(content->multiplexingSecuritiesArrayController()->arrangedObjects()), (QStringList{"Star*Inc"}));
    // Another list clears the search.
    content->setInstrumentArrayController(nullptr);
    // The same list comes back after a detour through no list at all. A count of 5 shows that the
    // filter itself is gone and not merely the text in the field, since the symbol search had left
    // one row.
    content->setInstrumentArrayController(list.get());
    EXPECT_EQ(content->searchField()->text(), QString());
    EXPECT_EQ(content->numberOfSecurities(), 5u);
    content->cleanUp();
}

// The selection has to follow the object and not the row number, both when the list grows and when
// it is restored from a stored configuration.
TEST_F(InstrumentListModel, SelectionStaysOnItsObjectWhenAnInstrumentIsInsertedAbove)
{
    RVManagedObject *m = stock(QStringLiteral("M"));
    RVManagedObject *z = stock(QStringLiteral("Z"));
    auto list = listOf({kit::Value(z), kit::Value(m)});
    auto content = kit::make<RVInstrumentsContentViewController>();
    content->setInstrumentArrayController(list.get());
    content->multiplexingSecuritiesArrayController()->setSortDescriptors({kit::SortDescriptor(QStringLiteral("name"))});
    content->setSelectedInstruments({kit::Ref<kit::ManagedObject>(m)});
    // The source order is Z, M; sorting by name puts M at row 0. This starting point is asserted
    // because the insertion below must push M to another row for the test to mean something.
    ASSERT_EQ(content->multiplexingSecuritiesArrayController()->selectionIndex(), 0);

    RVManagedObject *a = stock(QStringLiteral("A"));
    // The object is added to the source list and not to the sorted controller, so the change has
    // to travel through the multiplexing controller. "A Inc." sorts to row 0 and M moves to row 1;
    // a selection kept by index would now point at A.
    list->addObject(kit::Value(a));
    EXPECT_EQ(namesOf(content->multiplexingSecuritiesArrayController()->arrangedObjects()),
              (QStringList{"A Inc.", "M Inc.", "Z Inc."}));
    ASSERT_EQ(content->selectedInstruments().size(), 1u);
    EXPECT_EQ(content->selectedInstruments().front().get(), m);
    EXPECT_EQ(content->statusText(), QStringLiteral("1 of 3 selected"));

    // The stored selection names the object, so it is found again in another order.
    const kit::Dictionary saved = content->configuration();
    auto again = kit::make<RVInstrumentsContentViewController>();
    // The configuration arrives while no list is attached, as when a window is restored before its
    // data. It has to be held until the list is set in the next step.
    again->setInstrumentArrayController(nullptr);
    again->setConfiguration(saved);
    again->setInstrumentArrayController(list.get());
    // Restoring the selection may finish in posted events, so these are worked off before the
    // selection is looked at.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    rvtest::runUntilIdle();
    ASSERT_EQ(again->selectedInstruments().size(), 1u);
    EXPECT_EQ(again->selectedInstruments().front().get(), m);
    // The sort order travels in the same stored dictionary as the selection and must survive the
    // wait for the list as well.
    EXPECT_EQ(again->multiplexingSecuritiesArrayController()->sortDescriptors(),
              (std::vector<kit::SortDescriptor>{kit::SortDescriptor(QStringLiteral("name"))}));
    content->cleanUp();
    again->cleanUp();
}

// Checks how the content view picks the instrument an action applies to: exactly one row, taken
// from the sender if it carries rows and from the selection otherwise.
TEST_F(InstrumentListModel, SheetActionsNeedOneInstrumentAndAPortfolio)
{
    auto list = listOf({kit::Value(stock(QStringLiteral("ONE"))), kit::Value(stock(QStringLiteral("TWO")))});
    auto content = kit::make<RVInstrumentsContentViewController>();
    content->setInstrumentArrayController(list.get());
    // Without a window there is no portfolio: every sheet action is disabled.
    content->multiplexingSecuritiesArrayController()->setSelectionIndex(0);
    for (const QString &action : RVInstrumentsContentViewController::sheetActions())
        EXPECT_FALSE(enabled(*content, action)) << action.toStdString();
    // A null sender carries no rows, so the method falls back to the selection, which is a single
    // row here.
    EXPECT_TRUE(content->instrumentOfSender(nullptr));
    content->multiplexingSecuritiesArrayController()->setSelectionIndexes(kit::IndexSet::range(0, 2));
    // With two rows selected there is no single instrument to act on, and the answer is null
    // instead of the first of them.
    EXPECT_FALSE(content->instrumentOfSender(nullptr));
    EXPECT_EQ(content->statusText(), QStringLiteral("2 of 2 selected"));
    // A represented array of one row (the row menu) picks that row.
    EXPECT_TRUE(content->instrumentOfSender(nullptr) == nullptr);
    QAction item;
    kit::setRepresentedObject(&item, kit::Value(kit::Array{list->arrangedObjects()[1]}));
    // Both rows are still selected, yet the sender's array of one row decides. The second row is
    // used so that an accidental "first selected row" would show up.
    EXPECT_EQ(content->instrumentOfSender(&item).get(), list->arrangedObjects()[1].toObject());
    // The list's item cannot delete: Delete and its menu item are off.
    EXPECT_FALSE(enabled(*content, QStringLiteral("deleteInstrument:")));
    content->cleanUp();
}

// ---- Table configurations ----

class TableConfiguration : public InstrumentListModel
{
protected:
    // The base fixture goes first because it prepares the model objects the lists are made of. The
    // table controller is fetched from the content view and not created separately, so the two are
    // already connected.
    void SetUp() override
    {
        InstrumentListModel::SetUp();
        content = kit::make<RVInstrumentsContentViewController>();
        table = content->instrumentTableViewController();
    }
    void TearDown() override { content->cleanUp(); }
    kit::Ref<RVInstrumentsContentViewController> content;
    // Borrowed from the content view, which has to outlive it; the pointer is of no use after the
    // content view is released.
    RVInstrumentTableViewController *table = nullptr;
};

// A stored layout is a flat array of alternating keys and widths. Whatever is in it, the result
// starts with "error" at width 16 and "name" second, followed by the remaining usable keys in
// stored order.
TEST_F(TableConfiguration, DamagedArraysAreCheckedStatusFirstAt16NameSecond)
{
    // Neither of these two can be used as a width. A column stored with one of them keeps its
    // place and gets the width 100, the same as "symbol" stored with the text "wide".
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using L = RVInstrumentTableViewController::ColumnLayout;
    // Numbers to expect: a name column without a stored width gets 180, other columns without a
    // usable one get 100. Widths that are numbers are limited to 16 up to 2000, so -40 becomes 16
    // and 1e12 becomes 2000. Of duplicates the first wins, so "symbol" stays at 70 and "name" at
    // 100. A trailing key without a width is dropped, and so is a pair whose key is not a string.
    const struct
    {
        const char *label;
        kit::Array stored;
        L shown;
    } cases[] = {
        {"plain",
         {kit::Value("error"), kit::Value(16), kit::Value("name"), kit::Value(150), kit::Value("symbol"),
          kit::Value(70)},
         {{"error", 16}, {"name", 150}, {"symbol", 70}}},
        {"no status column",
         {kit::Value("symbol"), kit::Value(70), kit::Value("name"), kit::Value(120)},
         {{"error", 16}, {"name", 120}, {"symbol", 70}}},
        {"status elsewhere and wide",
         {kit::Value("name"), kit::Value(120), kit::Value("symbol"), kit::Value(70), kit::Value("error"),
          kit::Value(300)},
         {{"error", 16}, {"name", 120}, {"symbol", 70}}},
        {"odd length", {kit::Value("name"), kit::Value(120), kit::Value("symbol")}, {{"error", 16}, {"name", 120}}},
        {"mistyped pairs",
         {kit::Value(3), kit::Value(70), kit::Value("symbol"), kit::Value("wide"), kit::Value(kit::Array{}),
          kit::Value(9)},
         {{"error", 16}, {"name", 180}, {"symbol", 100}}},
        {"widths not finite, negative, huge",
         {kit::Value("symbol"), kit::Value(nan), kit::Value("isin"), kit::Value(-40), kit::Value("currency"),
          kit::Value(inf), kit::Value("exchangeName"), kit::Value(1e12)},
         {{"error", 16}, {"name", 180}, {"symbol", 100}, {"isin", 16}, {"currency", 100}, {"exchangeName", 2000}}},
        {"duplicates",
         {kit::Value("symbol"), kit::Value(70), kit::Value("symbol"), kit::Value(90), kit::Value("name"),
          kit::Value(100), kit::Value("name"), kit::Value(300)},
         {{"error", 16}, {"name", 100}, {"symbol", 70}}},
        {"a key no object answers",
         {kit::Value("noSuchKey"), kit::Value(60)},
         {{"error", 16}, {"name", 180}, {"noSuchKey", 60}}},
        {"empty", {}, {{"error", 16}, {"name", 180}}},
    };
    // One table goes through the whole series, so each layout must replace the one before
    // completely; a column left over from an earlier case would make the next comparison fail.
    for (const auto &c : cases) {
        kit::Dictionary configuration{{kit::Value("TableConfiguration"), kit::Value(c.stored)}};
        table->setConfiguration(configuration);
        table->view();
        // The configuration above may be kept pending until the view loads, which happens in the
        // first round. The direct call makes sure the array is applied to a loaded table in every
        // round.
        table->setTableConfigurationFromArray(kit::Value(c.stored));
        L shown = table->columnLayout();
        EXPECT_EQ(shown, c.shown) << c.label;
    }
    // Not an array at all leaves the columns alone.
    table->setTableConfigurationFromArray(kit::Value("name"));
    // The last case was the empty array, which leaves "error" and "name". The refused string must
    // not alter that.
    EXPECT_EQ(table->columnKeys(), (QStringList{"error", "name"}));
    // A key unknown to the objects gives an empty column.
    table->setTableConfigurationFromArray(kit::Value(kit::Array{kit::Value("noSuchKey"), kit::Value(60)}));
    // The unknown key stays in the layout, so the question is what its cells show once there are
    // rows.
    auto list = listOf({kit::Value(stock(QStringLiteral("ONE")))});
    content->setInstrumentArrayController(list.get());
    RVInstrumentTableModel *model = table->tableModel();
    rvtest::ItemModelTester tester(model);
    ASSERT_EQ(model->rowCount(), 1);
    // An invalid variant means an empty cell, while the name in column 1 of the same row is still
    // delivered. One unanswerable key must not spoil the row.
    EXPECT_FALSE(model->data(model->index(0, model->columnOfKey(QStringLiteral("noSuchKey")))).isValid());
    EXPECT_EQ(model->data(model->index(0, 1)).toString(), QStringLiteral("ONE Inc."));
}

TEST_F(TableConfiguration, ARoundTripAndAConfigurationSetBeforeTheViewLoads)
{
    const kit::Dictionary configuration{
        {kit::Value("TableConfiguration"),
         kit::Value(kit::Array{kit::Value("error"), kit::Value(16.0), kit::Value("name"), kit::Value(140.0),
                               kit::Value("currentQuote.price"), kit::Value(77.0), kit::Value("symbol"),
                               kit::Value(64.0)})},
        {kit::Value("HideLabels"), kit::Value(true)}};
    // Before the view exists it is kept and answered unchanged.
    EXPECT_FALSE(table->isViewLoaded());
    table->setConfiguration(configuration);
    // Reading the configuration back must not load the view as a side effect, which the check
    // after this one confirms.
    EXPECT_EQ(table->configuration(), configuration);
    EXPECT_FALSE(table->isViewLoaded());
    // Loading applies it.
    table->view();
    // Once applied, the pending copy has to go. If it stayed, a later read could return it instead
    // of what the user has since changed.
    EXPECT_FALSE(table->pendingConfiguration().has_value());
    EXPECT_EQ(table->columnKeys(), (QStringList{"error", "name", "currentQuote.price", "symbol"}));
    EXPECT_TRUE(table->labelsHidden());
    // A user's drag and resize are what the configuration reads back.
    QHeaderView *header = table->instrumentsTableView()->horizontalHeader();
    // moveSection counts visual places: the section at place 3, "symbol", moves in front of
    // "currentQuote.price".
    header->moveSection(3, 2);
    // resizeSection takes a logical index, which a move does not change. Index 2 is therefore
    // still "currentQuote.price", although it is now shown at place 3, and the 90 goes to the
    // price while "symbol" keeps 64.
    header->resizeSection(2, 90);
    // The layout is read in visual order, so the dragged "symbol" comes before the price in the
    // result.
    const kit::Dictionary read = table->configuration();
    EXPECT_EQ(RVInstrumentTableViewController::columnLayoutFromArray(read.value(kit::Value("TableConfiguration"))),
              (RVInstrumentTableViewController::ColumnLayout{
                  {"error", 16}, {"name", 140}, {"symbol", 64}, {"currentQuote.price", 90}}));
    // Through the content view's dictionary into a fresh view.
    auto other = kit::make<RVInstrumentsContentViewController>();
    // The content view nests the table's dictionary inside its own, so this checks both levels and
    // that moved columns, widths and hidden labels arrive together.
    other->setConfiguration(content->configuration());
    EXPECT_EQ(other->instrumentTableViewController()->columnLayout(), table->columnLayout());
    EXPECT_TRUE(other->instrumentTableViewController()->labelsHidden());
    other->cleanUp();
}

TEST_F(TableConfiguration, ADamagedContentConfigurationOpensWithTheDefaults)
{
    auto list = listOf({kit::Value(stock(QStringLiteral("ONE"))), kit::Value(stock(QStringLiteral("TWO")))});
    QStringList log;
    RVLogSetHandler([&](const QString &line) { log << line; });
    // Each entry has a value of the wrong type or out of range: text for the table dictionary and
    // for the flag, bytes that are no descriptor list, selection entries that name no object, and
    // an unknown view mode. One bad entry must not keep the others from falling back to their own
    // defaults.
    const kit::Dictionary damaged{
        {kit::Value("TableViewConfiguration"), kit::Value("columns")},
        {kit::Value("SideBarHidden"), kit::Value("no")},
        {kit::Value("SortDescriptorsData"), kit::Value(QByteArrayLiteral("\x00\x01"))},
        {kit::Value("SelectionData"), kit::Value(kit::Array{kit::Value(5), kit::Value("x-coredata://nowhere")})},
        {kit::Value("ViewMode"), kit::Value(7)}};
    // The list is detached first and attached after the configuration, so the damaged selection
    // and sort data are also dealt with at the moment the list arrives.
    content->setInstrumentArrayController(nullptr);
    content->setConfiguration(damaged);
    content->setInstrumentArrayController(list.get());
    // The log handler stays in place until the event loop is idle, so that lines from postponed
    // work are counted too.
    rvtest::runUntilIdle();
    RVLogSetHandler({});
    EXPECT_TRUE(content->multiplexingSecuritiesArrayController()->sortDescriptors().empty());
    // Exactly one line: the sort data is rejected as a whole, and attaching the list must not
    // report it a second time.
    EXPECT_EQ(log.filter(QStringLiteral("Unable to set sort descriptor")).size(), 1);
    EXPECT_EQ(content->viewMode(), 0);
    EXPECT_FALSE(content->isSidebarVisible());
    EXPECT_TRUE(table->hasColumnWithKey(QStringLiteral("symbol"))) << "the default layout";
    EXPECT_EQ(content->numberOfSecurities(), 2u);
}

TEST_F(TableConfiguration, ColumnsCannotBeMovedToOrFromTheFirstTwoPlaces)
{
    table->view();
    // Neither "error" nor "name" is stored, so both are added in front. The columns are then
    // error, name, symbol and isin at places 0 to 3, which the moves below refer to.
    table->setTableConfigurationFromArray(
        kit::Value(kit::Array{kit::Value("symbol"), kit::Value(60), kit::Value("isin"), kit::Value(60)}));
    RVSummarizingTableView *view = table->instrumentsTableView();
    // The first two moves aim at the fixed places, the next two start from them. Only a move
    // between places 2 and 3 leaves both fixed columns where they are.
    EXPECT_FALSE(view->userCanMoveColumn(2, 0));
    EXPECT_FALSE(view->userCanMoveColumn(3, 1));
    EXPECT_FALSE(view->userCanMoveColumn(1, 3));
    EXPECT_FALSE(view->userCanMoveColumn(0, 2));
    EXPECT_TRUE(view->userCanMoveColumn(2, 3));
    // A move that still reaches the first places is put back.
    view->horizontalHeader()->moveSection(3, 0);
    EXPECT_EQ(table->columnKeys().mid(0, 2), (QStringList{"error", "name"}));
}

// ---- The columns menu ----

TEST_F(TableConfiguration, ColumnsMenuOffersTheListedKindsCompleteAndOthersOnlyAsShown)
{
    auto list = listOf({kit::Value(stock(QStringLiteral("ONE"))), kit::Value(stock(QStringLiteral("TWO")))});
    content->setInstrumentArrayController(list.get());
    table->view();
    // The groups depend on the kinds of instruments in the list and on the columns shown, so the
    // menu is rebuilt after the list is set and again after each change that should show in it.
    table->rebuildTableColumnConfigurationMenu();
    QMap<QString, QStringList> groups = groupsOf(table->columnsMenu());
    EXPECT_EQ(groups.value(QStringLiteral("Basic Information")),
              RVInstrumentTableViewController::basicInformationKeys());
    EXPECT_EQ(groups.value(QStringLiteral("Current Quote")), RVInstrumentTableViewController::currentQuoteKeys());
    QStringList stockKeys = groups.value(QStringLiteral("Stock"));
    // The keys are sorted first because the check is about which ones are offered and not about
    // their order in the menu.
    stockKeys.sort();
    // The stock's own properties; a stock has no rating.
    EXPECT_EQ(stockKeys, (QStringList{"industry", "marketCap", "sector"}));
    EXPECT_FALSE(groups.contains(QStringLiteral("Bond")));
    EXPECT_FALSE(groups.contains(QStringLiteral("Holdings")));

    // A bond column shown: the bond group holds just that; the same for a holdings key.
    table->addTableColumnWithKey(QStringLiteral("couponRate"));
    table->addTableColumnWithKey(QStringLiteral("gain"));
    table->rebuildTableColumnConfigurationMenu();
    groups = groupsOf(table->columnsMenu());
    EXPECT_EQ(groups.value(QStringLiteral("Bond")), (QStringList{"couponRate"}));
    EXPECT_EQ(groups.value(QStringLiteral("Holdings")), (QStringList{"gain"}));

    // Every key the menu can offer has its title (the header's too), every kind its name.
    const kit::Dictionary &titles = kit::Bundle::main().stringsTable(QStringLiteral("attributeKeysToNames"));
    table->addTableColumnWithKey(QStringLiteral("refundable"));
    // With a bond in the list its group is offered in full, which the count of 8 further down
    // confirms. A stock is kept alongside so that keys of both kinds are collected for the title
    // check.
    auto bonds = listOf({kit::Value(bond(QStringLiteral("Debt"))), kit::Value(stock(QStringLiteral("X")))});
    content->setInstrumentArrayController(bonds.get());
    table->rebuildTableColumnConfigurationMenu();
    QStringList offered;
    for (const QStringList &keys : groupsOf(table->columnsMenu()))
        offered << keys;
    // The Holdings group offers just "gain" here because the list has no positions. The complete
    // key list is appended so that the titles of the other holdings columns are checked as well.
    offered << RVInstrumentTableViewController::holdingsKeys();
    for (const QString &key : offered)
        EXPECT_TRUE(titles.contains(kit::Value(key))) << key.toStdString();
    for (const char *kind : {"Stock", "Bond", "MutualFund", "ETF", "Index", "Option", "Generic"})
        EXPECT_TRUE(kit::Bundle::main().stringsTable(QStringLiteral("instrumentClassNames")).contains(kit::Value(kind)))
            << kind;
    EXPECT_EQ(groupsOf(table->columnsMenu()).value(QStringLiteral("Bond")).size(), 8);
    // Back to the list of stocks for the toggling below, with the menu rebuilt to match it.
    content->setInstrumentArrayController(list.get());
    table->rebuildTableColumnConfigurationMenu();

    // Toggling through the menu adds and removes the column and its check mark.
    QAction *marketCap = table->columnsMenu()->findChild<QAction *>(QStringLiteral("column:marketCap"));
    ASSERT_NE(marketCap, nullptr);
    EXPECT_FALSE(marketCap->isChecked());
    marketCap->trigger();
    EXPECT_TRUE(table->hasColumnWithKey(QStringLiteral("marketCap")));
    // The item is looked up again because toggling a column may rebuild the menu, and the earlier
    // pointer could then refer to a deleted action.
    marketCap = table->columnsMenu()->findChild<QAction *>(QStringLiteral("column:marketCap"));
    ASSERT_NE(marketCap, nullptr);
    EXPECT_TRUE(marketCap->isChecked());
    marketCap->trigger();
    EXPECT_FALSE(table->hasColumnWithKey(QStringLiteral("marketCap")));
}

TEST_F(TableConfiguration, HoldingsGroupIsCompleteOnlyForPositions)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ONE"));
    // The order of these steps matters: the trade comes first, the lots are worked out from the
    // trades, and the positions are built from the lots. Building positions before updating the
    // lots would leave the new trade out.
    buy(p, s, modeltest::day(2024, 1, 10), "10", "5");
    p->updateLotsForInstrument(s, kit::Date::distantPast());
    p->buildPositions();
    // The represented object tells the table whose positions it shows; the bound list delivers the
    // rows themselves.
    content->setRepresentedObject(kit::Value(p));
    auto list = kit::make<kit::ArrayController>();
    list->bindContent(p, u"positions");
    // Without this check an empty list would make the menu comparison fail for a reason that has
    // nothing to do with the menu. The message prints what the portfolio did deliver.
    ASSERT_EQ(list->arrangedObjects().size(), 1u)
        << kit::valueForKey(kit::Value(p), u"positions").description().toStdString();
    content->setInstrumentArrayController(list.get());
    table->view();
    table->rebuildTableColumnConfigurationMenu();
    const QMap<QString, QStringList> groups = groupsOf(table->columnsMenu());
    EXPECT_EQ(groups.value(QStringLiteral("Holdings")), RVInstrumentTableViewController::holdingsKeys());
    // The rows are positions, yet the stock keys are offered too: the group follows the instrument
    // behind each position.
    EXPECT_EQ(groups.value(QStringLiteral("Stock")).size(), 3);
}

// ---- Summary rows ----

TEST_F(TableConfiguration, SummaryRowsForPositionsWithCash)
{
    RVPortfolio *p = portfolio(QStringLiteral("Main"), QStringLiteral("USD"));
    RVManagedObject *a = stock(QStringLiteral("AAA"));
    RVManagedObject *b = stock(QStringLiteral("BBB"));
    auto deposit = context->insertNewObject(u"CashTransaction");
    deposit->setValue(u"amount", kit::Value(dec("1000")));
    deposit->setValue(u"date", kit::Value(modeltest::day(2024, 1, 1)));
    deposit->setValueForKey(kit::Value(p), u"portfolio");
    buy(p, a, modeltest::day(2024, 1, 10), "10", "10");
    buy(p, b, modeltest::day(2024, 1, 10), "5", "20");
    for (RVManagedObject *s : {a, b})
        p->updateLotsForInstrument(s, kit::Date::distantPast());
    p->buildPositions();
    // The cash amount is dereferenced further down, so the test stops here if the portfolio has
    // none.
    ASSERT_TRUE(p->cash());
    content->setRepresentedObject(kit::Value(p));
    auto list = kit::make<kit::ArrayController>();
    list->bindContent(p, u"positions");
    content->setInstrumentArrayController(list.get());
    table->view();

    // Text columns only: no summary rows; a money column brings three; a watch list never.
    EXPECT_EQ(table->instrumentsTableView()->numberOfSummaryRows(), 0u);
    // Summary rows depend on the columns shown: this one column with an amount to add up changes
    // the number from 0 to 3.
    table->addTableColumnWithKey(QStringLiteral("costBasis"));
    EXPECT_EQ(table->instrumentsTableView()->numberOfSummaryRows(), 3u);

    // Read from the portfolio and not written as a number, so the expected total follows whatever
    // the deposit and the purchases have left as cash.
    const kit::Decimal cash = *p->cash();
    const kit::Decimal cost = dec("200");
    // Neither position has a price: the totals say that both are left out of value and gain.
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("name"), 0).toString(),
              QStringLiteral("Subtotal (2 positions without a value)"));
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("name"), 1).toString(), QStringLiteral("Cash (USD)"));
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("name"), 2).toString(),
              QStringLiteral("Total (2 positions without a value)"));
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("costBasis"), 0).toDecimal(), cost);
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("costBasis"), 1).toDecimal(), cash);
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("costBasis"), 2).toDecimal(), cost + cash);
    // Cash has a known gain of 0, in contrast to the positions, whose gain is unknown without a
    // price. The two must not be confused in the display.
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("gain"), 1).toDecimal(), kit::Decimal(0));
    // A text column has nothing to add up, so the subtotal row stays empty there.
    EXPECT_TRUE(table->summaryValueForKey(QStringLiteral("symbol"), 0).isNull());
    // No quotes: no gain, value or day's gain is known, so neither are the totals nor their ratios
    // (nothing shown, never 0 or a failure); the cash row's ratios are 0.
    for (int r : {0, 2}) {
        for (const char *key : {"gain", "gainPercent", "daysGain", "daysGainPercent"})
            EXPECT_TRUE(table->summaryValueForKey(QString::fromLatin1(key), r).isNull()) << r << " " << key;
    }
    EXPECT_TRUE(table->summaryValueForKey(QStringLiteral("value"), 0).isNull());
    // The subtotal has no value at all, yet the total shows the cash, because that part is known.
    // The label in the name column tells the reader that two positions are missing from the
    // figure.
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("value"), 2).toDecimal(), cash);
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("gainPercent"), 1).toDecimal(), kit::Decimal(0));
    EXPECT_EQ(table->summaryValueForKey(QStringLiteral("daysGainPercent"), 1).toDecimal(), kit::Decimal(0));

    // A watch list of the same instruments: no summary rows whatever the columns.
    auto watch = kit::make<RVInstrumentsContentViewController>();
    // The same two stocks directly and not as positions, and with the same "costBasis" column that
    // brought three rows above. The kind of list decides, not the column.
    auto instruments = listOf({kit::Value(a), kit::Value(b)});
    watch->setInstrumentArrayController(instruments.get());
    watch->instrumentTableViewController()->view();
    watch->instrumentTableViewController()->addTableColumnWithKey(QStringLiteral("costBasis"));
    EXPECT_EQ(watch->instrumentTableViewController()->instrumentsTableView()->numberOfSummaryRows(), 0u);
    watch->cleanUp();
}

TEST(SummaryRatio, GainPercentOfTheTotalIncludesCashAndAZeroDenominatorShowsZero)
{
    // Rows as plain dictionaries with a portfolio dictionary as represented object.
    const struct
    {
        // Amounts are written as text and turned into decimals, which keeps 0.1 exact; as binary
        // doubles the equality checks could fail on rounding.
        const char *gain;
        const char *cost;
        const char *cash;
        const char *subtotal;
        const char *total;
    } cases[] = {
        {"50", "200", "300", "0.25", "0.1"},
        {"10", "0", "0", "0", "0"},
        {"-20", "100", "-100", "-0.2", "0"},
    };
    // The subtotal divides gain by cost, the total divides it by cost plus cash. In the first case
    // that is 50 / 200 = 0.25 and 50 / (200 + 300) = 0.1. In the third the cash of -100 cancels
    // the cost of 100, so the total has a denominator of 0 and shows 0, while the subtotal is
    // still -20 / 100 = -0.2.
    for (const auto &c : cases) {
        auto content = kit::make<RVInstrumentsContentViewController>();
        RVInstrumentTableViewController *table = content->instrumentTableViewController();
        auto list = kit::make<kit::ArrayController>();
        list->setContent(
            {kit::Value(row({{"gain", kit::Value(dec(c.gain))}, {"costBasis", kit::Value(dec(c.cost))}}))});
        content->setInstrumentArrayController(list.get());
        // A dictionary is enough as the represented object, since "cash" and "currency" are looked
        // up by key.
        content->setRepresentedObject(
            kit::Value(row({{"cash", kit::Value(dec(c.cash))}, {"currency", kit::Value("EUR")}})));
        EXPECT_EQ(table->summaryValueForKey(QStringLiteral("gainPercent"), 0).toDecimal(), dec(c.subtotal)) << c.gain;
        EXPECT_EQ(table->summaryValueForKey(QStringLiteral("gainPercent"), 2).toDecimal(), dec(c.total)) << c.gain;
        content->cleanUp();
    }
}

// A choice cell takes the index of an entry in its list of choices. It is editable where the row's
// object has the key, and a write succeeds if the index is within the choices as well.
TEST_F(TableConfiguration, ChoiceCellsTakeAChoiceWhereTheKeyApplies)
{
    RVManagedObject *s = stock(QStringLiteral("ONE"));
    RVManagedObject *b = bond(QStringLiteral("Debt"));
    auto list = listOf({kit::Value(s), kit::Value(b)});
    content->setInstrumentArrayController(list.get());
    table->view();
    table->setTableConfigurationFromArray(
        kit::Value(kit::Array{kit::Value("marketCap"), kit::Value(90), kit::Value("currency"), kit::Value(90),
                              kit::Value("refundable"), kit::Value(60), kit::Value("symbol"), kit::Value(60)}));
    RVInstrumentTableModel *model = table->tableModel();
    rvtest::ItemModelTester tester(model);
    // The place of USD depends on the currency list, so it is searched for. The starting value -1
    // makes the assertion below stop the test if the list does not contain it.
    int usd = -1;
    const auto currencies = RVInstrumentTableModel::choicesForKey(QStringLiteral("currency"));
    for (std::size_t i = 0; i < currencies.size(); ++i)
        if (currencies[i].value == kit::Value("USD"))
            usd = static_cast<int>(i);
    ASSERT_GE(usd, 0);
    // The order of the cases matters, because they write to the same two objects. The refund flag
    // set to true by choice 1 is what the later choice 2 must leave unchanged, and the market cap
    // 2 from the first case must survive the index -1. A null in the last field means that the
    // stored value is not compared.
    const struct
    {
        int row;
        const char *key;
        int choice;
        bool taken;
        kit::Value stored;
    } cases[] = {
        {0, "marketCap", 2, true, kit::Value(2)},
        {1, "marketCap", 1, false, kit::Value()}, // a bond has no market cap
        {0, "currency", usd, true, kit::Value("USD")},
        {1, "refundable", 1, true, kit::Value(true)},
        {0, "refundable", 1, false, kit::Value()}, // nor a stock a refund flag
        {1, "refundable", 2, false, kit::Value(true)}, // past the choices: unchanged
        {0, "marketCap", -1, false, kit::Value(2)},
        {0, "symbol", 0, false, kit::Value("ONE")}, // not a choice
    };
    for (const auto &c : cases) {
        const QString key = QString::fromLatin1(c.key);
        const QModelIndex cell = model->index(c.row, model->columnOfKey(key));
        EXPECT_EQ(model->setData(cell, c.choice, RVInstrumentTableModel::ChoiceIndexRole), c.taken)
            << c.key << " " << c.row;
        const kit::Value stored = kit::valueForKey(list->arrangedObjects()[static_cast<std::size_t>(c.row)], key);
        if (!c.stored.isNull()) {
            EXPECT_EQ(stored, c.stored) << c.key;
        }
        // A cell can be editable although this particular write was refused. That concerns the
        // bond's refund flag with an index past the end and the stock's market cap with -1: the
        // key applies, just the index is wrong. The keys are compared as std::string because == on
        // two char pointers would compare addresses.
        EXPECT_EQ(bool(model->flags(cell) & Qt::ItemIsEditable),
                  c.taken || (c.key == std::string("refundable") && c.row == 1) ||
                      (c.key == std::string("marketCap") && c.row == 0))
            << c.key << " " << c.row;
    }
    // The model stores the number 2 but displays the matching text, and the bond's refund flag is
    // likewise shown as a word.
    EXPECT_EQ(model->data(model->index(0, model->columnOfKey(QStringLiteral("marketCap")))).toString(),
              RVStock::marketCapStrings().at(2));
    EXPECT_EQ(model->data(model->index(1, model->columnOfKey(QStringLiteral("refundable")))).toString(),
              QStringLiteral("Yes"));
    // A bond has no market cap, so its cell is empty and does not show the text for 0.
    EXPECT_FALSE(model->data(model->index(1, model->columnOfKey(QStringLiteral("marketCap")))).isValid());
}

// ---- Drag and copy ----

TEST_F(TableConfiguration, DragWritesTheListedInstrumentsAndSkipsSummaryRows)
{
    RVManagedObject *a = stock(QStringLiteral("AAA"));
    RVManagedObject *b = stock(QStringLiteral("BBB"));
    // The objects are saved before their URIs are read, so the expected and the dragged URIs are
    // both taken from stored objects.
    save();
    auto list = listOf({kit::Value(a), kit::Value(b)});
    content->setInstrumentArrayController(list.get());
    table->view();
    // The list has two instruments, so row numbers from 2 up are summary rows or beyond and are
    // skipped, and so is -1. The rows {1, 0} give AAA before BBB, which shows that the drag
    // follows the list order and not the order of the row numbers.
    const struct
    {
        std::vector<int> rows;
        QStringList uris;
    } cases[] = {
        {{1, 0}, {a->uriRepresentation(), b->uriRepresentation()}},
        {{0, 2, 3, 4}, {a->uriRepresentation()}},
        {{2, 3}, {}},
        {{-1}, {}},
    };
    for (const auto &c : cases) {
        // The caller owns the returned data, hence the unique_ptr. A drag without a single
        // instrument gives null instead of an empty payload, so that no drag is started.
        std::unique_ptr<QMimeData> data(table->mimeDataForRows(c.rows));
        if (c.uris.isEmpty()) {
            EXPECT_EQ(data, nullptr);
            continue;
        }
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(RVInstrumentURIsFromMimeData(data.get()), c.uris);
    }
    // A damaged payload reads as nothing.
    QMimeData damaged;
    // The type is the right one, but the XML breaks off in the middle. The reader has to give up
    // without passing on the part it had already seen.
    damaged.setData(RVSourceListPasteboard::mimeTypeForDataType(RVInstrumentDataType),
                    QByteArrayLiteral("<plist><array><string>x"));
    EXPECT_TRUE(RVInstrumentURIsFromMimeData(&damaged).isEmpty());
}

// ---- Saved views ----

class SavedViews : public TableConfiguration
{
protected:
    // User defaults outlast a single test, so the key is cleared before as well as after each one.
    // Otherwise the entry counts below would depend on which tests had run earlier.
    void SetUp() override
    {
        TableConfiguration::SetUp();
        kit::UserDefaults::standard().removeObjectForKey(RVSavedViewConfigurationsKey);
    }
    void TearDown() override
    {
        kit::UserDefaults::standard().removeObjectForKey(RVSavedViewConfigurationsKey);
        TableConfiguration::TearDown();
    }
};

TEST_F(SavedViews, TheFirstNineTakeTheMenusShortcutItemsLaterOnesComeWithout)
{
    QMenu menu;
    // The marker is the fixed item whose position tells the saved-views menu where its entries
    // belong.
    QAction *marker =
        kit::addMenuItem(&menu, QStringLiteral("Save Current View…"), QStringLiteral("saveCurrentViewSheet:"));
    // Prepares nine slots with tags 0 to 8 and the shortcuts Ctrl+Alt+1 to Ctrl+Alt+9. The digit
    // keys have consecutive codes, so Key_1 + 8 is Key_9; a tenth slot could not continue that
    // way.
    for (int i = 0; i < 9; ++i) {
        QAction *slot =
            kit::addMenuItem(&menu, QStringLiteral("Saved View %1").arg(i + 1), QStringLiteral("selectSavedView:"));
        kit::setTag(slot, i);
        slot->setShortcut(QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key(Qt::Key_1 + i)));
    }
    auto *saved = new RVSavedViewsMenu(&menu, marker);
    // Nothing saved: the slots are hidden.
    for (QAction *item : menu.actions()) {
        if (kit::action(item) == u"selectSavedView:") {
            EXPECT_FALSE(item->isVisible());
        }
    }

    // Saving stores the current columns, so the view is loaded first.
    table->view();
    for (const char *name : {"A", "B", "C"})
        table->saveCurrentViewWithName(QString::fromLatin1(name));
    // Reads the menu afresh at each call and joins text and shortcut, for example "A=Ctrl+Alt+1".
    // An entry without a shortcut ends in a bare "=".
    auto visibleViews = [&] {
        QStringList shown;
        for (QAction *item : menu.actions())
            if (kit::action(item) == u"selectSavedView:" && item->isVisible())
                shown << item->text() + u'=' + item->shortcut().toString();
        return shown;
    };
    // No rebuild is requested here, so the menu has to notice the newly saved views by itself.
    EXPECT_EQ(visibleViews(), (QStringList{"A=Ctrl+Alt+1", "B=Ctrl+Alt+2", "C=Ctrl+Alt+3"}));
    // Eight more views on top of the three, 11 in total. The round for 4 saves under the name "A"
    // again to see whether it replaces the first "A" or is added.
    for (int i = 4; i <= 11; ++i)
        table->saveCurrentViewWithName(i == 4 ? QStringLiteral("A") : QStringLiteral("V%1").arg(i));
    const QStringList shown = visibleViews();
    ASSERT_EQ(shown.size(), 11);
    EXPECT_EQ(shown.at(3), QStringLiteral("A=Ctrl+Alt+4")); // a repeated name is one more entry
    EXPECT_EQ(shown.at(8), QStringLiteral("V9=Ctrl+Alt+9"));
    EXPECT_EQ(shown.at(9), QStringLiteral("V10="));
    EXPECT_EQ(shown.at(10), QStringLiteral("V11="));
    EXPECT_EQ(saved->numberOfSavedViewsItems(), 11u);

    // A menu without its marker item gets them at the top; rebuilding does not repeat them.
    QMenu plain;
    kit::addMenuItem(&plain, QStringLiteral("Fixed"), QStringLiteral("revertToDefaultView:"));
    auto *top = new RVSavedViewsMenu(&plain, nullptr);
    // Rebuilt twice on purpose: entries of the previous round must be removed first, or the count
    // would grow by 11 with each call. The expected 12 are the 11 views and the fixed item.
    top->rebuildMenu();
    top->rebuildMenu();
    ASSERT_EQ(plain.actions().size(), 12);
    EXPECT_EQ(plain.actions().front()->text(), QStringLiteral("A"));
    EXPECT_EQ(kit::action(plain.actions().back()), QStringLiteral("revertToDefaultView:"));
}

TEST_F(SavedViews, RecallingAViewChangesColumnsAndKeepsSortAndSelection)
{
    auto list = listOf({kit::Value(stock(QStringLiteral("BBB"))), kit::Value(stock(QStringLiteral("AAA"))),
                        kit::Value(stock(QStringLiteral("CCC")))});
    content->setInstrumentArrayController(list.get());
    table->view();
    // Saved under a name and then replaced by a different layout, so that recalling it has a
    // visible effect to check.
    table->setTableConfigurationFromArray(
        kit::Value(kit::Array{kit::Value("symbol"), kit::Value(55), kit::Value("isin"), kit::Value(99)}));
    table->saveCurrentViewWithName(QStringLiteral("Narrow"));
    table->setTableConfigurationFromArray(kit::Value(kit::Array{kit::Value("currentQuote.price"), kit::Value(80)}));

    RVMultiplexingArrayController *controller = content->multiplexingSecuritiesArrayController();
    const std::vector<kit::SortDescriptor> sort = {kit::SortDescriptor(QStringLiteral("symbol"), false)};
    controller->setSortDescriptors(sort);
    controller->setSelectionIndexes(kit::IndexSet::range(1, 2));
    // The selected objects are remembered, not their row numbers, because the promise is that the
    // same instruments stay selected.
    const kit::Array selected = controller->selectedObjects();

    const std::vector<RVSavedViews::Entry> entries = RVSavedViews::entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, QStringLiteral("Narrow"));
    // A view holds just the column array. Sort order and selection are not part of it, and
    // recalling one must leave both as they are.
    table->selectSavedView(kit::Value(entries[0].configuration));
    // The name column was not given a width when this layout was made, so it was saved, and comes
    // back, with the default 180.
    EXPECT_EQ(
        table->columnLayout(),
        (RVInstrumentTableViewController::ColumnLayout{{"error", 16}, {"name", 180}, {"symbol", 55}, {"isin", 99}}));
    EXPECT_EQ(controller->sortDescriptors(), sort);
    EXPECT_EQ(controller->selectedObjects(), selected);

    // Revert to default: the instrument-list layout here.
    table->revertToDefaultView();
    // The price column belongs to the default for instrument lists, while "costBasis" would point
    // to a layout for holdings. The absence of "isin" shows that the recalled view has been
    // replaced.
    EXPECT_TRUE(table->hasColumnWithKey(QStringLiteral("currentQuote.price")));
    EXPECT_FALSE(table->hasColumnWithKey(QStringLiteral("isin")));
    EXPECT_FALSE(table->hasColumnWithKey(QStringLiteral("costBasis")));
}

TEST_F(SavedViews, StoredEntriesThatAreNotNamedLayoutsAreSkipped)
{
    // An entry needs a text as name and an array as configuration. The second is no dictionary,
    // the third has a number as its name and the fourth has no configuration, so one of the four
    // remains.
    const kit::Array stored = {
        kit::Value(kit::Dictionary{
            {kit::Value("Name"), kit::Value("Good")},
            {kit::Value("Configuration"), kit::Value(kit::Array{kit::Value("symbol"), kit::Value(50)})}}),
        kit::Value("not a dictionary"),
        kit::Value(kit::Dictionary{{kit::Value("Name"), kit::Value(7)},
                                   {kit::Value("Configuration"), kit::Value(kit::Array{})}}),
        kit::Value(kit::Dictionary{{kit::Value("Name"), kit::Value("No layout")}}),
    };
    kit::UserDefaults::standard().setObjectForKey(kit::Value(stored), RVSavedViewConfigurationsKey);
    const std::vector<RVSavedViews::Entry> entries = RVSavedViews::entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, QStringLiteral("Good"));
    // Appending keeps what was stored and adds one entry.
    RVSavedViews::append(QString(), kit::Array{});
    // Four stored entries plus the new one make 5. Those skipped on reading are still there, so
    // saving a view does not throw away data this code cannot interpret.
    EXPECT_EQ(kit::UserDefaults::standard().arrayForKey(RVSavedViewConfigurationsKey).size(), 5u);
}

// ---- Fund categories ----

TEST(FundCategories, TheBundleListAndDamagedFiles)
{
    // The bundled list is checked by its bounds and not by its wording, so editing the categories
    // does not break the test.
    const QStringList &names = RVFundCategoriesController::sharedInstance().fundCategories();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(RVFundCategoriesController::sharedInstance().nameAtIndex(0), names.front());
    EXPECT_FALSE(RVFundCategoriesController::sharedInstance().nameAtIndex(-1));
    // The size is the first index past the end; together with -1 it covers both sides of the valid
    // range. The answer there is an empty optional and not an empty name.
    EXPECT_FALSE(RVFundCategoriesController::sharedInstance().nameAtIndex(names.size()));
    // What is stored for a fund is the index into this list, so the text for the value 1 has to be
    // the second name.
    EXPECT_EQ(RVInstrumentTableModel::choiceTextForKey(QStringLiteral("morningStarCategory"), kit::Value(1)),
              names.at(1));
    EXPECT_EQ(RVInstrumentTableModel::choiceTextForKey(QStringLiteral("morningStarCategory"), kit::Value(100000)),
              QString());

    QTemporaryDir dir;
    // The number in the first file becomes an empty name and is not skipped. Stored categories are
    // indexes, so dropping it would move "B" from 2 to 1 and give funds the wrong category. A
    // wrong top-level type, text that is no property list and an empty file all give an empty
    // list.
    const struct
    {
        const char *content;
        QStringList names;
    } files[] = {
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>A</string><integer>3</integer><string>B</string></array></plist>",
         {"A", "", "B"}},
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", {}},
        {"not a property list at all", {}},
        {"", {}},
    };
    for (const auto &f : files) {
        const QString path = dir.filePath(QStringLiteral("f.plist"));
        QFile file(path);
        // The same path is reused for each case, so the file is truncated; remains of a longer
        // earlier text would otherwise follow the new content.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(f.content);
        // Closing writes out the buffered bytes, which must be in the file before it is read by
        // path.
        file.close();
        EXPECT_EQ(RVFundCategoriesController::readFundCategories(path), f.names) << f.content;
    }
    // A missing file is treated like a damaged one: an empty list and no failure.
    EXPECT_TRUE(
        RVFundCategoriesController::readFundCategories(dir.filePath(QStringLiteral("missing.plist"))).isEmpty());
}

// ---- Holdings ----

class Holdings : public InstrumentListModel
{
protected:
    // Builds a position from a single lot without going through the portfolio's own trades. The
    // sign of the quantity makes it long or short, and a closing trade gives a position whose
    // valid quantity is zero. The owner can be a portfolio or a folder, which decides later
    // whether actions are offered.
    kit::Ref<RVPosition> position(RVManagedObject *instrument, RVAbstractPortfolio *owner, const char *quantity,
                                  bool closing = false)
    {
        auto trade = RVTradeSnapshot::make();
        trade->setQuantity(dec(quantity));
        trade->setPricePerShare(dec("10"));
        trade->setCostPerShare(dec("10"));
        trade->date = modeltest::day(2024, 1, 10);
        trade->tradeCurrency = QStringLiteral("USD");
        trade->isClosing = closing;
        return RVPosition::positionWithLots({RVLot::lotOpenedBy(trade)}, instrument, owner);
    }
};

TEST_F(Holdings, PositionActionsFollowTheValidQuantityAndTheChosenRow)
{
    RVPortfolio *p = portfolio();
    // The three differ in just what the actions depend on: a quantity of 10, one of -10, and one
    // of 10 from a closing trade, which does not count as held.
    const kit::Ref<RVPosition> rows[] = {
        position(stock(QStringLiteral("LONG")), p, "10"),
        position(stock(QStringLiteral("SHORT")), p, "-10"),
        position(stock(QStringLiteral("ZERO")), p, "10", true),
    };
    auto tab = kit::make<RVHoldingsTabController>();
    EXPECT_EQ(tab->title(), QStringLiteral("Holdings"));
    tab->setRepresentedObject(kit::Value(p));
    // The binding is removed before the content is set by hand, and both come after the
    // represented object is set. Otherwise the portfolio's own positions, of which there are none,
    // could take the place of the three prepared rows.
    tab->positionsArrayController()->bindContent(nullptr, u"");
    tab->positionsArrayController()->setContent({kit::Value(rows[0]), kit::Value(rows[1]), kit::Value(rows[2])});
    // Fed only while active.
    EXPECT_EQ(tab->numberOfSecurities(), 0u);
    // Activating connects the prepared positions to the list; before this the tab reports 0
    // securities although its controller already has three.
    tab->setActive(true);
    ASSERT_EQ(tab->numberOfSecurities(), 3u);

    const QString sell = QStringLiteral("sellSelectedPosition:"), cover = QStringLiteral("shortCoverSelectedPosition:"),
                  transfer = QStringLiteral("transferOutSelectedPosition:"),
                  split = QStringLiteral("stockSplitForSelectedInstrument:");
    // Selling needs a positive quantity and covering a negative one, while transferring out works
    // with either but not with zero. A split concerns the instrument and not the amount held, so
    // it stays on for the zero position too.
    const struct
    {
        const char *label;
        std::size_t row;
        bool sell, cover, transfer, split;
    } cases[] = {
        {"long", 0, true, false, true, true},
        {"short", 1, false, true, true, true},
        {"valid lots sum to zero", 2, false, false, false, true},
    };
    RVMultiplexingArrayController *list = tab->multiplexingSecuritiesArrayController();
    for (const auto &c : cases) {
        list->setSelectedObjects({kit::Value(rows[c.row])});
        EXPECT_EQ(enabled(*tab, sell), c.sell) << c.label;
        EXPECT_EQ(enabled(*tab, cover), c.cover) << c.label;
        EXPECT_EQ(enabled(*tab, transfer), c.transfer) << c.label;
        EXPECT_EQ(enabled(*tab, split), c.split) << c.label;
    }
    // Two rows: all off, except from a row menu that carries one row.
    list->setSelectionIndexes(kit::IndexSet::range(0, 2));
    for (const QString &action : {sell, cover, transfer, split})
        EXPECT_FALSE(enabled(*tab, action)) << action.toStdString();
    // The selection still has two rows, but the array carried by the item takes precedence. It
    // holds the short position, so covering is on and selling is off.
    const kit::Value oneRow(kit::Array{kit::Value(rows[1])});
    EXPECT_TRUE(enabled(*tab, cover, oneRow));
    EXPECT_FALSE(enabled(*tab, sell, oneRow));
    // Two rows in the item are as ambiguous as two selected rows, so even the split is off.
    EXPECT_FALSE(enabled(*tab, split, kit::Value(kit::Array{kit::Value(rows[0]), kit::Value(rows[1])})));

    // The row menu of one unselected row carries that row alone.
    tab->view();
    tab->contextMenu();
    RVInstrumentTableViewController *table = tab->instrumentTableViewController();
    // Row 2 lies outside the current selection of rows 0 and 1. The menu must therefore act on the
    // clicked row, and each item has to carry that one position and not the selected ones.
    std::unique_ptr<QMenu> menu(table->tableViewMenuForRow(*table->instrumentsTableView(), 2, 1));
    ASSERT_NE(menu, nullptr);
    for (QAction *item : menu->actions()) {
        if (!item->isSeparator()) {
            EXPECT_EQ(kit::representedObject(item), kit::Value(kit::Array{kit::Value(rows[2])}))
                << kit::action(item).toStdString();
        }
    }
    // The clicked position is the one with zero quantity, so of these two the split remains and
    // selling is left out of the menu altogether.
    EXPECT_TRUE(actionsOf(menu.get()).contains(split));
    EXPECT_FALSE(actionsOf(menu.get()).contains(sell)); // disabled items are trimmed

    // Deactivated: the list lets go of the positions.
    tab->setActive(false);
    EXPECT_EQ(tab->numberOfSecurities(), 0u);
    tab->cleanUp();
}

// A folder gathers the positions of several portfolios, so there is no single portfolio to book a
// trade in. Its rows are shown, but the four position actions stay off.
TEST_F(Holdings, AFoldersPositionsAreListedButTheirActionsAreOff)
{
    RVPortfolio *p = portfolio();
    auto folder = kit::Ref<RVPortfolioFolder>(insert<RVPortfolioFolder>("PortfolioFolder"));
    ASSERT_TRUE(folder);
    // The owner passed here is the folder. The quantity of 10 would allow selling, transferring
    // and splitting in a portfolio, so the owner is what makes the difference.
    const kit::Ref<RVPosition> held = position(stock(QStringLiteral("HELD")), folder.get(), "10");
    auto tab = kit::make<RVHoldingsTabController>();
    tab->setRepresentedObject(kit::Value(folder.get()));
    tab->positionsArrayController()->bindContent(nullptr, u"");
    tab->positionsArrayController()->setContent({kit::Value(held)});
    tab->setActive(true);
    // A row is selected so that the disabled actions cannot be put down to an empty selection.
    tab->multiplexingSecuritiesArrayController()->setSelectionIndex(0);
    EXPECT_EQ(tab->numberOfSecurities(), 1u);
    for (const char *action : {"sellSelectedPosition:", "shortCoverSelectedPosition:", "transferOutSelectedPosition:",
                               "stockSplitForSelectedInstrument:"})
        EXPECT_FALSE(enabled(*tab, QString::fromLatin1(action))) << action;
    (void)p;
    tab->cleanUp();
}
