// The source list in the running application: rows that follow the database and the display
// defaults, collapsing, renaming in place, removal with its warnings, drops, and the main window's
// commands on it (new folders and watch lists, duplicate, validation). Results are checked in the
// SQLite file the application saved.

#include "AppLauncher.h"
#include "ItemModelTester.h"

#include "app/RVAppDelegate.h"
#include "model/RVDocument.h"
#include "app/RVMainWindowController.h"
#include "model/RVPortfolio.h"
#include "model/RVPosition.h"
#include "gui/RVSegmentedControl.h"
#include "model/RVTransactions.h"
#include "app/sourcelist/RVSourceListController.h"
#include "app/sourcelist/RVSourceListItemsControllers.h"
#include "app/sourcelist/RVSourceListPasteboard.h"

#include "kit/ManagedObjectContext.h"
#include "kit/PropertyList.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using ObjectRef = kit::Ref<kit::ManagedObject>;

// Fixture that runs the application in the test process. Tests change objects through the context,
// call settle so that the list catches up, and then compare labels or the controller's selection.
// Checks on the stored result go through savedFile, which needs app.quit first.
class SourceList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(app.launch(), -1);
        // The tester needs the list's model, which is reached through the controller and so can be
        // attached only once the launch has succeeded.
        tester = std::make_unique<rvtest::ItemModelTester>(list());
    }

    kit::ManagedObjectContext *context() const { return app.delegate()->managedObjectContext(); }
    RVMainWindowController *controller() const { return app.controller(); }
    RVSourceListController *list() const { return controller()->sourceListController(); }

    // Leaves the changes pending, so a test can insert a whole tree and settle once. A parent,
    // when given, must be a folder of the matching family: portfolio folders for portfolios, watch
    // list folders for watch lists.
    ObjectRef insert(const char16_t *entity, const QString &name, kit::ManagedObject *parent = nullptr,
                     const QString &currency = QStringLiteral("EUR"))
    {
        ObjectRef object = context()->insertNewObject(entity);
        object->setValue(u"name", kit::Value(name));
        const bool portfolio = QStringView(entity) == u"Portfolio";
        if (portfolio)
            object->setValue(u"currency", kit::Value(currency));
        // The two families name the relation to their folder differently. Portfolio and
        // PortfolioFolder use parent, the others passed here use folder.
        if (parent)
            object->setObject(portfolio || QStringView(entity) == u"PortfolioFolder" ? u"parent" : u"folder", parent);
        return object;
    }
    // An insertion at the top level in an undo group of its own, as one edit of the user's.
    ObjectRef insertAsOneUndoStep(const char16_t *entity, const QString &name,
                                  const QString &currency = QStringLiteral("EUR"))
    {
        // The group is closed only after the pending changes are processed, so that a single undo
        // takes back the whole insertion. The undo manager is used unchecked; the tests that call
        // this assert it first.
        kit::UndoManager *undo = context()->undoManager();
        undo->beginUndoGrouping();
        ObjectRef object = insert(entity, name, nullptr, currency);
        context()->processPendingChanges();
        undo->endUndoGrouping();
        return object;
    }
    // Pending changes processed and the list rebuilt, as after a pass of the run loop.
    void settle(int count = 3)
    {
        // The order matters: the list learns of a change when it is processed and rebuilds in a
        // later pass of the event loop. With the passes first, labels would still show the old
        // rows.
        context()->processPendingChanges();
        rvtest::InProcessApp::passes(count);
    }
    // Walks the rows as shown, so children of a collapsed folder are missing until it is expanded.
    // With all kinds displayed the LIBRARY header and its six kinds take the first seven rows,
    // which is why tests skip them with mid(7).
    QStringList labels() const
    {
        QStringList rows;
        for (int row = 0; row < controller()->numberOfRows(); ++row)
            rows << list()->itemWithIdentifier(controller()->identifierOfRow(row))->label();
        return rows;
    }
    // Goes through the list and not the mouse, so rows inside closed folders can be selected too.
    // A failed assertion leaves this helper but not the test that called it.
    void select(const kit::ManagedObject *object)
    {
        ASSERT_TRUE(list()->selectSourceListItem(object->uriRepresentation()));
        rvtest::InProcessApp::passes(2);
    }
    kit::Alert *shownAlert() const
    {
        // The alert is found among all widgets of the process, since the commands that raise one
        // do not return it. Hidden alerts are passed over, and null means that nothing is being
        // asked.
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *alert = qobject_cast<kit::Alert *>(widget); alert && alert->isVisible())
                return alert;
        return nullptr;
    }
    // Ends the shown alert with the button titled so, ticking its box first when asked.
    void answer(kit::Alert *alert, const QString &button, bool tick)
    {
        if (tick) {
            // If the alert has no box, the helper ends here without pressing a button, and the
            // alert stays open.
            ASSERT_TRUE(alert->suppressionButton());
            alert->suppressionButton()->setChecked(true);
        }
        // Button texts may carry an ampersand as the mnemonic mark, so it is removed before
        // comparing: "&Delete" matches "Delete".
        for (QAbstractButton *b : alert->buttons())
            if (b->text().remove(QLatin1Char('&')) == button) {
                // The function returns straight after the click and the passes, because answering
                // may end the alert whose buttons this loop is walking.
                b->click();
                rvtest::InProcessApp::passes(3);
                return;
            }
        FAIL() << "no button " << button.toStdString();
    }
    // Opens the saved file on its own (the application must have quit).
    kit::Ref<kit::ManagedObjectContext> savedFile()
    {
        // A second context on the same file shows what was really stored, independent of objects
        // the application held in memory. A non-fatal check is used because gtest's fatal ones
        // cannot stand in a function that returns a value.
        auto check = kit::make<kit::ManagedObjectContext>(RVDocument::managedObjectModel());
        EXPECT_TRUE(check->open(RVAppDelegate::pathOfMainDocument(), kit::ManagedObjectContext::OpenMode::ExistingOnly,
                                nullptr));
        return check;
    }
    static std::size_t countOf(kit::ManagedObjectContext *c, const QString &entity)
    {
        auto objects = c->executeFetchRequest(kit::FetchRequest(entity), nullptr);
        return objects ? objects->size() : 0;
    }
    static QStringList namesOf(kit::ManagedObjectContext *c, const QString &entity)
    {
        // The names are sorted, so comparisons do not depend on the order of the fetch. A failed
        // fetch gives an empty list, the same as an entity without objects.
        QStringList names;
        if (auto objects = c->executeFetchRequest(kit::FetchRequest(entity), nullptr))
            for (const auto &o : *objects)
                names << o->value(u"name").toString();
        names.sort();
        return names;
    }

    // Declared before the tester and therefore destroyed after it, so the tester is gone before
    // the application whose list it watches.
    rvtest::InProcessApp app;
    // Watches the list's item model through every test.
    std::unique_ptr<rvtest::ItemModelTester> tester;
};

// A deposit of the amount into the portfolio.
kit::Ref<RVTransaction> deposit(kit::ManagedObject *portfolio, int amount, const kit::Date &date)
{
    // The context is taken from the portfolio, which keeps the helper independent of the fixture.
    // The object passed in must be an RVPortfolio, as the cast below turns anything else into
    // null. The change stays pending until the caller processes it.
    auto made = portfolio->managedObjectContext()->insertNewObject(u"CashTransaction");
    auto *transaction = dynamic_cast<RVTransaction *>(made.get());
    transaction->setAmount(kit::Decimal(amount));
    transaction->setDate(date);
    transaction->setPortfolio(dynamic_cast<RVPortfolio *>(portfolio));
    return kit::Ref<RVTransaction>(transaction);
}

std::unique_ptr<QMimeData> payload(const QString &type, const std::vector<kit::ManagedObject *> &objects)
{
    // The data is written by the application's own pasteboard code, so the drop tests read the
    // same format that a real drag carries. Damaged or foreign data is built by hand in the drop
    // test instead.
    auto data = std::make_unique<QMimeData>();
    RVSourceListPasteboard::writeObjects(*data, type, objects);
    return data;
}

} // namespace

// Starts from an empty database, where only LIBRARY has rows, and fills the two other sections in
// mixed order. The names are chosen so that neither the order of insertion nor plain alphabetical
// order gives the expected rows: "Zed Folder" precedes "Brokerage" because it is a folder.
TEST_F(SourceList, SectionsAppearWithTheirFirstMemberInTheSectionsOrder)
{
    EXPECT_EQ(labels(),
              (QStringList{"LIBRARY", "Stocks", "Mutual Funds", "ETFs", "Bonds", "Indices", "Miscellaneous"}));
    insert(u"WatchList", QStringLiteral("Tech"));
    auto folder = insert(u"WatchListFolder", QStringLiteral("Ideas"));
    insert(u"WatchList", QStringLiteral("Banks"), folder.get());
    insert(u"Portfolio", QStringLiteral("Pension"));
    insert(u"Portfolio", QStringLiteral("Brokerage"));
    auto pfolder = insert(u"PortfolioFolder", QStringLiteral("Zed Folder"));
    insert(u"Portfolio", QStringLiteral("Inner"), pfolder.get());
    settle();
    // Without expanding the two folders, "Inner" and "Banks" would not be among the rows that
    // labels reads.
    list()->expandItem(pfolder->uriRepresentation());
    list()->expandItem(folder->uriRepresentation());
    // Portfolios: folders first, then by name; watch lists: lists first, then folders.
    EXPECT_EQ(labels().mid(7),
              (QStringList{"PORTFOLIOS", "Zed Folder", "Inner", "Brokerage", "Pension", "WATCHLISTS", "Tech", "Ideas",
                           "Banks"}));
    // A section header only groups rows and cannot be selected, while a folder's row can be
    // renamed in place.
    EXPECT_FALSE(list()->flags(list()->indexOfItemWithIdentifier(QStringLiteral("portfolios"))) & Qt::ItemIsSelectable);
    EXPECT_TRUE(list()->flags(list()->indexOfItemWithIdentifier(pfolder->uriRepresentation())) & Qt::ItemIsEditable);
}

// The defaults are changed directly, as a preferences control would do it. No object changes, so
// passes of the event loop are enough and settle is not needed.
TEST_F(SourceList, LibraryKindsFollowTheirDisplayDefaults)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    defaults.setBoolForKey(false, QStringLiteral("displayBonds"));
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(labels(), (QStringList{"LIBRARY", "Stocks", "Mutual Funds", "ETFs", "Indices", "Miscellaneous"}));
    // Two defaults change before the next pass: one kind goes while another returns. "Bonds" has
    // to come back to its old place between "ETFs" and "Indices", not at the end.
    defaults.setBoolForKey(false, QStringLiteral("displayStocks"));
    defaults.setBoolForKey(true, QStringLiteral("displayBonds"));
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(labels(), (QStringList{"LIBRARY", "Mutual Funds", "ETFs", "Bonds", "Indices", "Miscellaneous"}));
    // The stocks kind was shown: the selection moved to a row that is there.
    EXPECT_NE(controller()->selectedSourceListItem(), QStringLiteral("stocks"));
    // Checked apart from the line before, since an empty selection would also differ from
    // "stocks".
    EXPECT_FALSE(controller()->selectedSourceListItem().isEmpty());
}

// The selected portfolio lies two folders deep and the outer folder is collapsed. The selection
// must move to the folder that was closed, not to the inner one, whose row vanishes as well.
TEST_F(SourceList, CollapsingAFolderAroundTheSelectionSelectsTheFolder)
{
    auto outer = insert(u"PortfolioFolder", QStringLiteral("Outer"));
    auto inner = insert(u"PortfolioFolder", QStringLiteral("Inner"), outer.get());
    auto deep = insert(u"Portfolio", QStringLiteral("Deep"), inner.get());
    auto other = insert(u"Portfolio", QStringLiteral("Other"));
    settle();
    select(deep.get());
    EXPECT_EQ(controller()->selectedSourceListItem(), deep->uriRepresentation());
    // Collapsing goes through the view, as a click on the arrow would, because it is the view's
    // signal that the selection has to follow.
    controller()->sourceListView()->collapse(list()->indexOfItemWithIdentifier(outer->uriRepresentation()));
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(controller()->selectedSourceListItem(), outer->uriRepresentation());
    // A collapse elsewhere leaves the selection alone; LIBRARY does not collapse.
    select(other.get());
    controller()->sourceListView()->collapse(list()->indexOfItemWithIdentifier(outer->uriRepresentation()));
    controller()->sourceListView()->collapse(list()->indexOfItemWithIdentifier(QStringLiteral("library")));
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(controller()->selectedSourceListItem(), other->uriRepresentation());
    EXPECT_TRUE(
        controller()->sourceListView()->isExpanded(list()->indexOfItemWithIdentifier(QStringLiteral("library"))));
}

// Follows a rename from the mouse to the file: the double click opens the editor, Return commits
// the text to the object, and quitting saves it.
TEST_F(SourceList, ADoubleClickRenamesInPlaceAndTheNameIsSaved)
{
    auto portfolio = insert(u"Portfolio", QStringLiteral("Old Name"));
    settle();
    RVOutlineView *view = controller()->sourceListView();
    const QModelIndex index = list()->indexOfItemWithIdentifier(portfolio->uriRepresentation());
    // visualRect gives viewport coordinates, so the clicks are sent to the viewport and not to the
    // view itself.
    const QPoint centre = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
    rvtest::InProcessApp::passes(2);
    // The editor is found through the keyboard focus, because the view creates it only for the
    // time of the edit. If editing did not begin, the cast gives null.
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr) << "the label is edited in place";
    // Selecting the old text makes the typed name replace it and not extend it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Retirement"));
    QTest::keyClick(editor, Qt::Key_Return);
    rvtest::InProcessApp::passes(3);
    EXPECT_EQ(portfolio->value(u"name").toString(), QStringLiteral("Retirement"));
    EXPECT_TRUE(labels().contains(QStringLiteral("Retirement")));
    // Quitting comes first, because savedFile opens the database on its own.
    app.quit();
    auto file = savedFile();
    EXPECT_EQ(namesOf(file.get(), QStringLiteral("Portfolio")), QStringList{"Retirement"});
}

// Runs a table of removals. Each case inserts an item, deletes it with the keyboard, answers the
// alert if one is due, and checks the object and the suppression defaults. The items that should
// survive are collected and compared with the saved file at the end.
TEST_F(SourceList, RemovalAsksAsEachKindOfItemSays)
{
    struct Case
    {
        const char16_t *entity;
        bool withContents;
        const char *presetKey; // suppression switched on before
        const char *button; // the alert's answer; null when nothing should be asked
        bool tick;
        bool deleted;
        const char *storedKey; // stored YES after the sheet
    } cases[] = {
        {u"WatchList", false, nullptr, nullptr, false, true, nullptr},
        {u"WatchList", true, nullptr, "Delete", false, true, nullptr},
        {u"WatchList", true, nullptr, "Cancel", true, false, "SuppressWatchListDeleteWarning"},
        {u"WatchList", true, "SuppressWatchListDeleteWarning", nullptr, false, true, nullptr},
        {u"SmartWatchList", false, nullptr, "Delete", true, true, "SuppressSmartWatchListDeleteWarning"},
        {u"WatchListFolder", false, nullptr, nullptr, false, true, nullptr},
        {u"WatchListFolder", true, nullptr, "Cancel", false, false, nullptr},
        {u"WatchListFolder", true, nullptr, "Delete", true, true, "SuppressWatchListFolderDeleteWarning"},
        {u"Portfolio", false, nullptr, "Cancel", false, false, nullptr},
        {u"Portfolio", true, nullptr, "Delete", false, true, nullptr},
        {u"PortfolioFolder", false, nullptr, nullptr, false, true, nullptr},
        {u"PortfolioFolder", true, nullptr, "OK", false, false, nullptr},
    };
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // All three keys are switched off before each case, because a box ticked in one case would
    // otherwise silence the alert of a later one.
    const QStringList keys = {"SuppressWatchListDeleteWarning", "SuppressSmartWatchListDeleteWarning",
                              "SuppressWatchListFolderDeleteWarning"};
    auto stock = insert(u"Stock", QStringLiteral("ACME"));
    QStringList kept;
    int n = 0;
    for (const Case &c : cases) {
        const std::string label = QString::fromUtf16(c.entity).toStdString() +
            (c.withContents ? " with contents" : " empty") + " / " + (c.button ? c.button : "not asked");
        SCOPED_TRACE(label);
        for (const QString &key : keys)
            defaults.setBoolForKey(false, key);
        if (c.presetKey)
            defaults.setBoolForKey(true, QString::fromUtf8(c.presetKey));
        // Numbered names keep the survivors distinct, so the comparison at the end shows which
        // case went wrong: "Item 7" is the seventh row of the table.
        const QString name = QStringLiteral("Item %1").arg(++n);
        auto item = insert(c.entity, name);
        ObjectRef child; // goes with its folder
        if (c.withContents) {
            // The last branch makes a deposit and so suits a Portfolio only. A new row with
            // contents for another kind needs a branch of its own.
            const QStringView entity(c.entity);
            if (entity == u"WatchList")
                item->addObject(u"instruments", stock.get());
            else if (entity == u"WatchListFolder")
                child = insert(u"WatchList", name + QStringLiteral(" child"), item.get());
            else if (entity == u"PortfolioFolder")
                kept << insert(u"Portfolio", name + QStringLiteral(" child"), item.get())->value(u"name").toString();
            else
                deposit(item.get(), 100, kit::Date::now());
        }
        // The item's row must exist before it can be selected, so the list is brought up to date
        // first.
        settle();
        select(item.get());
        QTest::keyClick(controller()->sourceListView(), Qt::Key_Delete);
        rvtest::InProcessApp::passes(3);
        kit::Alert *alert = shownAlert();
        if (c.button) {
            ASSERT_NE(alert, nullptr) << "asked";
            // The entity is compared as a string view, because comparing the raw pointers would
            // compare addresses. Alerts about portfolios and portfolio folders offer no box to
            // silence them.
            const bool hasBox =
                c.entity != std::u16string_view(u"Portfolio") && c.entity != std::u16string_view(u"PortfolioFolder");
            EXPECT_EQ(alert->showsSuppressionButton(), hasBox);
            answer(alert, QString::fromUtf8(c.button), c.tick);
        } else {
            // An alert nobody expected is reported and then cancelled, so that it does not stay
            // open over the following cases.
            EXPECT_EQ(alert, nullptr) << "nothing asked";
            if (alert)
                answer(alert, QStringLiteral("Cancel"), false);
        }
        // A deletion is complete only once the pending changes are processed, so this comes before
        // asking whether the object is gone.
        context()->processPendingChanges();
        EXPECT_EQ(RVSourceListObjectIsGone(item), c.deleted);
        if (!c.deleted)
            kept << name;
        // Only watch list folders set child. A portfolio folder's child was added to the survivors
        // at its insertion, since a filled portfolio folder is not deleted in any case of the
        // table.
        if (child && !c.deleted)
            kept << child->value(u"name").toString();
        // All three keys are checked, so ticking the box for one kind must not silence another. A
        // ticked box counts even with Cancel: the third case keeps its list and still stores the
        // key.
        for (const QString &key : keys)
            EXPECT_EQ(defaults.boolForKey(key),
                      (c.storedKey && key == QLatin1String(c.storedKey)) ||
                          (c.presetKey && key == QLatin1String(c.presetKey)))
                << key.toStdString();
    }
    // The LIBRARY kinds cannot be removed: nothing is asked, nothing changes.
    list()->selectSourceListItem(QStringLiteral("stocks"));
    // Backspace acts as a second delete key here, and the library kind must ignore it without an
    // alert.
    QTest::keyClick(controller()->sourceListView(), Qt::Key_Backspace);
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(shownAlert(), nullptr);
    EXPECT_FALSE(RVSourceListObjectIsGone(stock));

    app.quit();
    auto file = savedFile();
    // Fetching the two abstract entities covers folders and their members together. The table
    // should leave Item 3, Item 7 with its child, Item 9, and Item 12 with its child.
    QStringList stored = namesOf(file.get(), QStringLiteral("AbstractPortfolio")) +
        namesOf(file.get(), QStringLiteral("WatchListOrFolder"));
    stored.sort();
    kept.sort();
    EXPECT_EQ(stored, kept);
}

// Builds one tree that provides a fitting and an unfitting target for each kind of payload. The
// first part only asks whether a drop would be taken and changes nothing; the blocks after it
// perform drops, each starting from what the one before left.
TEST_F(SourceList, DropsAreOfferedToTheRightRowAndRefusedWhenTheyDoNotFit)
{
    auto euroFolder = insert(u"PortfolioFolder", QStringLiteral("Euro Folder"));
    auto euroInside = insert(u"Portfolio", QStringLiteral("Euro Inside"), euroFolder.get());
    auto subfolder = insert(u"PortfolioFolder", QStringLiteral("Sub"), euroFolder.get());
    auto emptyFolder = insert(u"PortfolioFolder", QStringLiteral("Empty Folder"));
    auto dollars = insert(u"Portfolio", QStringLiteral("Dollars"), nullptr, QStringLiteral("USD"));
    auto euros = insert(u"Portfolio", QStringLiteral("Euros"));
    auto watchList = insert(u"WatchList", QStringLiteral("Watch"));
    auto listFolder = insert(u"WatchListFolder", QStringLiteral("List Folder"));
    auto nestedList = insert(u"WatchList", QStringLiteral("Nested"), listFolder.get());
    auto stockA = insert(u"Stock", QStringLiteral("A"));
    auto stockB = insert(u"Stock", QStringLiteral("B"));
    // The watch list already holds the first stock, which makes a drop of that stock alone
    // pointless and a drop of both stocks a partial addition.
    watchList->addObject(u"instruments", stockA.get());
    // The deposit gives the euro portfolio one transaction to drag, used against a dollar
    // portfolio and against its own.
    auto cash = deposit(euros.get(), 250, kit::Date::now());
    settle();

    struct Case
    {
        const char *what;
        QString type;
        std::vector<kit::ManagedObject *> objects;
        kit::ManagedObject *target; // dropped on the row
        Qt::DropAction expected;
    };
    // Folders take portfolios of one currency, and an empty folder has none yet. The dollar
    // portfolio is therefore refused by the euro folder but offered a move into the empty one.
    const std::vector<Case> cases = {
        {"a dollar portfolio into a euro folder",
         RVPortfolioDataType,
         {dollars.get()},
         euroFolder.get(),
         Qt::IgnoreAction},
        {"a dollar portfolio into an empty folder",
         RVPortfolioDataType,
         {dollars.get()},
         emptyFolder.get(),
         Qt::MoveAction},
        {"a folder into its own subfolder", RVPortfolioDataType, {euroFolder.get()}, subfolder.get(), Qt::IgnoreAction},
        {"a folder into itself", RVPortfolioDataType, {euroFolder.get()}, euroFolder.get(), Qt::IgnoreAction},
        {"a portfolio onto the folder that holds it",
         RVPortfolioDataType,
         {euroInside.get()},
         euroFolder.get(),
         Qt::IgnoreAction},
        {"two instruments onto a portfolio",
         RVInstrumentDataType,
         {stockA.get(), stockB.get()},
         euros.get(),
         Qt::IgnoreAction},
        {"euro transactions onto a dollar portfolio",
         RVTransactionsDataType,
         {cash.get()},
         dollars.get(),
         Qt::IgnoreAction},
        {"transactions onto their own portfolio", RVTransactionsDataType, {cash.get()}, euros.get(), Qt::IgnoreAction},
        {"a portfolio pasted into a watch list",
         RVInstrumentDataType,
         {euros.get()},
         watchList.get(),
         Qt::IgnoreAction},
        {"instruments the watch list holds all",
         RVInstrumentDataType,
         {stockA.get()},
         watchList.get(),
         Qt::IgnoreAction},
        {"a watch list into its own folder",
         RVWatchListDataType,
         {nestedList.get()},
         listFolder.get(),
         Qt::IgnoreAction},
        {"a top-level watch list into a folder",
         RVWatchListDataType,
         {watchList.get()},
         listFolder.get(),
         Qt::MoveAction},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto data = payload(c.type, c.objects);
        // The index is looked up by identifier for each case, and its validity is asserted because
        // an invalid parent would mean the root to the model.
        const QModelIndex on = list()->indexOfItemWithIdentifier(c.target->uriRepresentation());
        ASSERT_TRUE(on.isValid());
        // The row's item and the model are asked separately and must agree. Row -1 is how Qt
        // passes a drop on the item itself, as opposed to one between its children.
        EXPECT_EQ(list()->itemAtIndex(on)->validateDrop(*data), c.expected);
        EXPECT_EQ(list()->canDropMimeData(data.get(), Qt::MoveAction, -1, 0, on), c.expected != Qt::IgnoreAction);
    }

    // URIs of another store count for nothing, whatever else they look like.
    {
        auto foreign = std::make_unique<QMimeData>();
        QString uri = dollars->uriRepresentation();
        // Only the store's identifier is exchanged. The rest of the URI still names the dollar
        // portfolio, which the empty folder would accept, so the refusal can come only from the
        // store.
        uri.replace(context()->storeUUID(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
        QByteArray bytes;
        ASSERT_TRUE(
            kit::writePropertyList(kit::Value(kit::Array{kit::Value(uri)}), kit::PropertyListFormat::Binary, &bytes));
        foreign->setData(RVSourceListPasteboard::mimeTypeForDataType(RVPortfolioDataType), bytes);
        EXPECT_FALSE(list()->canDropMimeData(foreign.get(), Qt::MoveAction, -1, 0,
                                             list()->indexOfItemWithIdentifier(emptyFolder->uriRepresentation())));
        // Damaged payloads: not a property list, not an array, an array of numbers.
        for (const QByteArray &junk : {QByteArray("garbage"), QByteArray("bplist00\xff\xff", 10), QByteArray()}) {
            // The payloads are plain text, a binary property list header followed by two stray
            // bytes, and no bytes at all. The type is the one the folder accepts, so the contents
            // alone decide.
            QMimeData damaged;
            damaged.setData(RVSourceListPasteboard::mimeTypeForDataType(RVPortfolioDataType), junk);
            EXPECT_FALSE(list()->canDropMimeData(&damaged, Qt::MoveAction, -1, 0,
                                                 list()->indexOfItemWithIdentifier(emptyFolder->uriRepresentation())));
        }
    }

    // Between two rows: offered to the row below (the empty folder), which takes it.
    {
        const QModelIndex portfolios = list()->indexOfItemWithIdentifier(QStringLiteral("portfolios"));
        const QModelIndex emptyRow = list()->indexOfItemWithIdentifier(emptyFolder->uriRepresentation());
        // A drop between rows arrives as a row number under the section. "Empty Folder" sorts
        // first among the folders, so its row is 0, and a drop in front of it goes to that folder.
        EXPECT_EQ(list()->dropTarget(emptyRow.row(), portfolios)->identifier(), emptyFolder->uriRepresentation());
        auto data = payload(RVPortfolioDataType, {dollars.get()});
        EXPECT_TRUE(list()->canDropMimeData(data.get(), Qt::MoveAction, emptyRow.row(), 0, portfolios));
        EXPECT_TRUE(list()->dropMimeData(data.get(), Qt::MoveAction, emptyRow.row(), 0, portfolios));
        settle();
        // The dollar portfolio now lies in a folder, and its parent shows that the drop worked on
        // the object itself and not only on the rows.
        EXPECT_EQ(dollars->object(u"parent"), emptyFolder.get());
    }
    // Onto the header: a nested item moves to the top level; one at the top level already is refused.
    {
        // Indexes are fetched again in each block, because the drop before it rebuilt the rows and
        // the old indexes may no longer fit.
        const QModelIndex header = list()->indexOfItemWithIdentifier(QStringLiteral("portfolios"));
        auto nested = payload(RVPortfolioDataType, {euroInside.get()});
        auto top = payload(RVPortfolioDataType, {euros.get()});
        // The portfolio is at the top level already, so dropping it on the header would change
        // nothing and is refused, just like a drop on the folder that holds the item.
        EXPECT_FALSE(list()->canDropMimeData(top.get(), Qt::MoveAction, -1, 0, header));
        EXPECT_TRUE(list()->dropMimeData(nested.get(), Qt::MoveAction, -1, 0, header));
        settle();
        EXPECT_EQ(euroInside->object(u"parent"), nullptr);
        const QModelIndex lists = list()->indexOfItemWithIdentifier(QStringLiteral("watchlists"));
        // The watch list section follows the same rule with its own data type: the nested list
        // leaves its folder when dropped on the header.
        auto nestedWatch = payload(RVWatchListDataType, {nestedList.get()});
        EXPECT_TRUE(list()->dropMimeData(nestedWatch.get(), Qt::MoveAction, -1, 0, lists));
        settle();
    }
    // A mix of held and new instruments: the new ones are added.
    {
        // One stock is held already and one is new. The drop is accepted for the new one, and the
        // held one must not be added twice, so the saved list has two instruments.
        auto mix = payload(RVInstrumentDataType, {stockA.get(), stockB.get()});
        EXPECT_TRUE(list()->dropMimeData(mix.get(), Qt::CopyAction, -1, 0,
                                         list()->indexOfItemWithIdentifier(watchList->uriRepresentation())));
        settle();
    }
    // The name is read while the application still runs, since the object belongs to its context.
    const QString dollarsName = dollars->value(u"name").toString();
    app.quit();
    auto file = savedFile();
    auto portfolios = file->executeFetchRequest(kit::FetchRequest(QStringLiteral("AbstractPortfolio")), nullptr);
    ASSERT_TRUE(portfolios.has_value());
    // The moves are checked again in the file, found by name because these are other objects in
    // another context. An item without a parent gives an empty name here, which stands for the top
    // level.
    for (const auto &p : *portfolios) {
        const QString name = p->value(u"name").toString();
        kit::ManagedObject *parent = p->object(u"parent");
        const QString parentName = parent ? parent->value(u"name").toString() : QString();
        if (name == dollarsName) {
            EXPECT_EQ(parentName, QStringLiteral("Empty Folder"));
        }
        if (name == QLatin1String("Euro Inside")) {
            EXPECT_EQ(parentName, QString());
        }
    }
    auto lists = file->executeFetchRequest(kit::FetchRequest(QStringLiteral("WatchList")), nullptr);
    ASSERT_TRUE(lists.has_value());
    for (const auto &l : *lists) {
        if (l->value(u"name").toString() == QLatin1String("Watch")) {
            EXPECT_EQ(l->objects(u"instruments").size(), 2u);
        }
        if (l->value(u"name").toString() == QLatin1String("Nested")) {
            EXPECT_EQ(l->object(u"folder"), nullptr);
        }
    }
}

// Runs the three adding commands from the menu. When a member of a folder is selected, the new
// item goes beside it into the same folder; with a library kind selected it goes to the top level.
// Each new item must be selected and already open for renaming.
TEST_F(SourceList, NewFoldersAndWatchListsGoIntoTheSelectedFolderAndAreRenamedAtOnce)
{
    auto pfolder = insert(u"PortfolioFolder", QStringLiteral("Accounts"));
    auto inside = insert(u"Portfolio", QStringLiteral("Inside"), pfolder.get());
    auto wfolder = insert(u"WatchListFolder", QStringLiteral("Themes"));
    auto wlist = insert(u"WatchList", QStringLiteral("Energy"), wfolder.get());
    settle();
    struct Case
    {
        kit::ManagedObject *selected;
        const char *action;
        const char *entity;
        kit::ManagedObject *expectedParent;
    } cases[] = {
        {inside.get(), "addPortfolioFolder:", "PortfolioFolder", pfolder.get()},
        {wlist.get(), "addWatchList:", "WatchList", wfolder.get()},
        {wlist.get(), "addWatchListFolder:", "WatchListFolder", wfolder.get()},
        {nullptr, "addWatchList:", "WatchList", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.entity);
        if (c.selected)
            select(c.selected);
        else
            list()->selectSourceListItem(QStringLiteral("stocks"));
        rvtest::InProcessApp::passes(2);
        // The menu command does not return what it made, so the objects before and after are
        // compared and the one that was not there before is taken.
        const auto before = *context()->executeFetchRequest(kit::FetchRequest(QString::fromUtf8(c.entity)), nullptr);
        ASSERT_TRUE(app.isEnabled(QString::fromUtf8(c.action)));
        app.menuItem(QString::fromUtf8(c.action))->trigger();
        rvtest::InProcessApp::passes(3);
        auto objects = context()->executeFetchRequest(kit::FetchRequest(QString::fromUtf8(c.entity)), nullptr);
        // Exactly one more object must exist, which also makes the search below unambiguous.
        ASSERT_EQ(objects->size(), before.size() + 1);
        ObjectRef made;
        for (const auto &o : *objects)
            if (std::find(before.begin(), before.end(), o) == before.end())
                made = o;
        ASSERT_TRUE(made);
        // The relation to check depends on the family, as in insert: parent for portfolio folders,
        // folder for the watch list kinds.
        const char16_t *key = QByteArray(c.entity) == "PortfolioFolder" ? u"parent" : u"folder";
        EXPECT_EQ(made->object(key), c.expectedParent);
        EXPECT_EQ(controller()->selectedSourceListItem(), made->uriRepresentation());
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << "the new item's name is edited at once";
        // It starts with a name of its own, selected, so that typing replaces it and leaving the
        // edit keeps a visible name.
        const char *initial = QByteArray(c.entity) == "WatchList" ? "New Watchlist" : "New Folder";
        EXPECT_EQ(editor->text(), QString::fromLatin1(initial));
        EXPECT_EQ(editor->selectedText(), editor->text());
        // The default name is selected, so the typed text replaces it. The action's name in the
        // text gives the items of the different commands different names.
        QTest::keyClicks(editor, QStringLiteral("Named %1").arg(c.action));
        QTest::keyClick(editor, Qt::Key_Return);
        rvtest::InProcessApp::passes(2);
        EXPECT_EQ(made->value(u"name").toString(), QStringLiteral("Named %1").arg(c.action));
    }
    // Of the four cases only the first adds to this folder, so it holds the original portfolio and
    // one new folder.
    EXPECT_EQ(pfolder->objects(u"contents").size(), 2u);
}

// Checks the main window's commands for three kinds of row, together with the context menu. The
// database has no portfolio, which is why the CSV import stays disabled whatever is selected,
// while the OFX import does not need one.
TEST_F(SourceList, CommandsAreEnabledForWhatIsShown)
{
    auto smart = insert(u"SmartWatchList", QStringLiteral("Smart"));
    auto watch = insert(u"WatchList", QStringLiteral("Watch"));
    settle();
    struct Case
    {
        QString row;
        bool duplicate;
        bool rename;
        bool csv;
    } cases[] = {
        {QStringLiteral("stocks"), false, false, false},
        {smart->uriRepresentation(), true, true, false},
        {watch->uriRepresentation(), true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        ASSERT_TRUE(list()->selectSourceListItem(c.row));
        rvtest::InProcessApp::passes(2);
        EXPECT_EQ(app.isEnabled(QStringLiteral("duplicate:")), c.duplicate);
        EXPECT_EQ(app.isEnabled(QStringLiteral("editSourceListItem:")), c.rename);
        EXPECT_EQ(app.isEnabled(QStringLiteral("runCSVImportPanel:")), c.csv) << "no portfolio to import into";
        EXPECT_TRUE(app.isEnabled(QStringLiteral("runOFXImportPanel:")));
        // The row's context menu: Rename, Delete, Duplicate (a smart list's editing first).
        RVOutlineView *view = controller()->sourceListView();
        const QModelIndex index = list()->indexOfItemWithIdentifier(c.row);
        const QPoint at = view->visualRect(index).center();
        // The event carries the point twice, relative to the viewport and in screen coordinates,
        // as a real right click would.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        // The menu is asked for directly and not opened, so the test can read its actions without
        // a popup waiting for input.
        QMenu *menu = list()->outlineViewMenuForEvent(*view, &event);
        // A disabled entry gets a suffix, so the comparison of titles below also checks that the
        // entries are enabled. A null menu leaves the list empty.
        QStringList titles;
        if (menu)
            for (QAction *action : menu->actions())
                titles << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        if (c.row == smart->uriRepresentation()) {
            EXPECT_EQ(titles, (QStringList{"Edit Smart Watchlist", "Rename", "Delete", "Duplicate"}));
        } else if (c.row == watch->uriRepresentation()) {
            EXPECT_EQ(titles, (QStringList{"Rename", "Delete", "Duplicate"}));
        } else {
            EXPECT_TRUE(titles.isEmpty()) << "LIBRARY kinds have no menu";
        }
        EXPECT_EQ(app.isEnabled(QStringLiteral("editSmartList:")), c.row == smart->uriRepresentation());
        // Find Symbol works whatever is shown.
        EXPECT_TRUE(app.isEnabled(QStringLiteral("runSymbolSearchSheet:")));
        // The internet links' panel is there whatever is shown.
        EXPECT_TRUE(app.isEnabled(QStringLiteral("showBookmarksPanel:")));
    }
}

// Gives a portfolio a history of five transactions, duplicates it with the shortcut and compares
// what is calculated from both. Comparing the results and not the single transactions shows that
// the copy's lots work as well.
TEST_F(SourceList, ADuplicatedPortfolioHasTheSamePositionsCashAndGainsInOneUndoStep)
{
    auto source = insert(u"Portfolio", QStringLiteral("Broker"));
    auto *portfolio = dynamic_cast<RVPortfolio *>(source.get());
    auto stock = insert(u"Stock", QStringLiteral("ACME"));
    auto *instrument = dynamic_cast<RVManagedObject *>(stock.get());
    // A fixed start with one day between the steps keeps the order of the transactions definite
    // and the test independent of the clock.
    const kit::Date day = kit::Date::fromTimeIntervalSinceReferenceDate(700000000);
    deposit(portfolio, 10000, day);
    RVOpeningTransaction::openingTransactionWithPortfolio(portfolio, instrument, kit::Decimal(10), kit::Decimal(50),
                                                          std::nullopt, kit::Decimal(5), day.addingTimeInterval(86400),
                                                          false, nullptr, QString());
    RVOpeningTransaction::openingTransactionWithPortfolio(portfolio, instrument, kit::Decimal(10), kit::Decimal(60),
                                                          std::nullopt, std::nullopt, day.addingTimeInterval(2 * 86400),
                                                          false, nullptr, QString());
    RVSplitTransaction::splitTransactionWithPortfolio(portfolio, instrument, kit::Decimal(1), kit::Decimal(2),
                                                      day.addingTimeInterval(3 * 86400));
    RVClosingTransaction::closingTransactionWithPortfolio(portfolio, instrument, kit::Decimal(15), kit::Decimal(40),
                                                          std::nullopt, kit::Decimal(3),
                                                          day.addingTimeInterval(4 * 86400), 0, false, QString());
    // The lots are brought up to date only after the last transaction is in, since a split and a
    // sale affect the purchases before them.
    portfolio->updateLotsForAllInstruments();
    settle();
    portfolio->buildPositions();
    select(source.get());
    ASSERT_TRUE(app.isEnabled(QStringLiteral("duplicate:")));
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    rvtest::InProcessApp::passes(4);
    EXPECT_TRUE(app.isEnabled(QStringLiteral("undo:")));
    EXPECT_EQ(app.menuItem(QStringLiteral("undo:"))->text(), QStringLiteral("Undo Duplicate"));
    RVPortfolio *copy = nullptr;
    const auto afterCopy = *context()->executeFetchRequest(kit::FetchRequest(QStringLiteral("Portfolio")), nullptr);
    // Before the command the source was the only portfolio, so the other one found now is the
    // copy.
    for (const auto &o : afterCopy)
        if (o.get() != source.get())
            copy = dynamic_cast<RVPortfolio *>(o.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name(), QStringLiteral("Broker Copy"));
    EXPECT_EQ(controller()->selectedSourceListItem(), copy->uriRepresentation());
    // The copy's name may be open for editing. Escape closes the editor, which would otherwise
    // take the Ctrl+Z below as an undo of its own text.
    if (auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
        QTest::keyClick(editor, Qt::Key_Escape);
    rvtest::InProcessApp::passes(2);
    // The copy needs its own positions built, as done for the source above, before the two can be
    // compared.
    copy->buildPositions();
    ASSERT_TRUE(portfolio->positions() && copy->positions());
    // The sizes are asserted before the loop, because it uses one index for both lists.
    ASSERT_EQ(copy->positions()->size(), portfolio->positions()->size());
    for (std::size_t i = 0; i < copy->positions()->size(); ++i)
        EXPECT_EQ((*copy->positions())[i]->quantity(), (*portfolio->positions())[i]->quantity());
    EXPECT_EQ(copy->cash(), portfolio->cash());
    EXPECT_EQ(copy->totalRealizedGain(), portfolio->totalRealizedGain());
    EXPECT_EQ(copy->closedLotCount(), portfolio->closedLotCount());
    // The numbers of the source's transactions are collected first, so that each of the copy's can
    // be checked against the whole set and not only against its counterpart.
    QSet<qint32> numbers;
    for (RVTransaction *t : portfolio->transactions())
        numbers.insert(t->id());
    for (RVTransaction *t : copy->transactions())
        EXPECT_FALSE(numbers.contains(t->id())) << "the copy's transactions are numbered anew";
    EXPECT_EQ(copy->transactions().size(), portfolio->transactions().size());

    // One undo takes the whole copy away.
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    rvtest::InProcessApp::passes(3);
    context()->processPendingChanges();
    EXPECT_EQ(context()->executeFetchRequest(kit::FetchRequest(QStringLiteral("Portfolio")), nullptr)->size(), 1u);
    // Five is the source's own history: one deposit, two purchases, one split and one sale. Ten
    // would mean that the copy's transactions outlived it.
    EXPECT_EQ(context()->executeFetchRequest(kit::FetchRequest(QStringLiteral("Transaction")), nullptr)->size(), 5u);
}

// The folder holds a euro portfolio. A new dollar portfolio made while it is selected must
// therefore go to the top level, and a new euro one into the folder. The dollar case runs first,
// and each case selects the folder again.
TEST_F(SourceList, ANewPortfolioGoesIntoTheSelectedFolderOnlyInItsCurrency)
{
    auto folder = insert(u"PortfolioFolder", QStringLiteral("Euro Accounts"));
    insert(u"Portfolio", QStringLiteral("Giro"), folder.get());
    settle();
    struct Case
    {
        const char *currency;
        bool intoFolder;
    } cases[] = {{"USD", false}, {"EUR", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.currency);
        select(folder.get());
        // The main window is made active and focused, so that the menu command is judged by the
        // selection in it and not by a window left from the previous round.
        QApplication::setActiveWindow(app.window());
        app.window()->setFocus();
        rvtest::InProcessApp::passes(2);
        // The sheet's values as its OK hands them on.
        kit::Dictionary values{
            {kit::Value(QStringLiteral("name")), kit::Value(QStringLiteral("New %1").arg(c.currency))},
            {kit::Value(QStringLiteral("currency")), kit::Value(QString::fromUtf8(c.currency))}};
        ASSERT_TRUE(app.isEnabled(QStringLiteral("newPortfolio:")));
        app.menuItem(QStringLiteral("newPortfolio:"))->trigger();
        rvtest::InProcessApp::passes(4);
        QDialog *sheet = nullptr;
        // Other dialogs may exist at the same time, so the sheet is recognised by being visible
        // and having a line edit called "name".
        for (QWidget *w : QApplication::allWidgets())
            if (auto *d = qobject_cast<QDialog *>(w);
                d && d->isVisible() && d->findChild<QLineEdit *>(QStringLiteral("name")))
                sheet = d;
        ASSERT_TRUE(sheet);
        auto *name = sheet->findChild<QLineEdit *>(QStringLiteral("name"));
        name->setFocus();
        QTest::keyClicks(name, values.value(kit::Value(QStringLiteral("name"))).toString());
        auto *box = sheet->findChild<QComboBox *>(QStringLiteral("currency"));
        ASSERT_TRUE(box);
        // The entry is looked up by the currency code stored as its data, not by the text shown.
        // findData gives -1 for a missing code, which the next line catches.
        const int at = box->findData(QString::fromUtf8(c.currency));
        ASSERT_GE(at, 0);
        box->setCurrentIndex(at);
        // Return in the name field confirms the sheet, so the currency has to be chosen before it.
        QTest::keyClick(name, Qt::Key_Return);
        rvtest::InProcessApp::passes(4);
        // Back in the main window, as when the sheet slides away.
        QApplication::setActiveWindow(app.window());
        app.window()->setFocus();
        rvtest::InProcessApp::passes(2);
        ObjectRef made;
        const auto all = *context()->executeFetchRequest(kit::FetchRequest(QStringLiteral("Portfolio")), nullptr);
        // The new portfolio is found by its name, which contains the currency and so differs
        // between the two cases.
        for (const auto &o : all)
            if (o->value(u"name").toString() == values.value(kit::Value(QStringLiteral("name"))).toString())
                made = o;
        ASSERT_TRUE(made);
        EXPECT_EQ(made->value(u"currency").toString(), QString::fromUtf8(c.currency));
        // Compares two truth values, so the dollar case checks that the portfolio is not in the
        // folder and the euro case that it is.
        EXPECT_EQ(made->object(u"parent") == folder.get(), c.intoFolder);
        EXPECT_EQ(controller()->selectedSourceListItem(), made->uriRepresentation());
        if (c.intoFolder) {
            // The new row inside the folder can be shown as selected only if the folder is open.
            EXPECT_TRUE(controller()->sourceListView()->isExpanded(
                list()->indexOfItemWithIdentifier(folder->uriRepresentation())));
        }
        EXPECT_TRUE(app.isEnabled(QStringLiteral("undo:")));
        EXPECT_EQ(app.menuItem(QStringLiteral("undo:"))->text(), QStringLiteral("Undo New Portfolio"));
    }
}

// Not a check: writes a database with nested folders, watch lists and a smart list to the path in
// RV_PREPARED_DATABASE, for trying the application by hand (run with --gtest_also_run_disabled_tests).
TEST_F(SourceList, DISABLED_WritePreparedDatabase)
{
    // The target path comes from the environment. Without it the test skips before it inserts
    // anything.
    const QString target = qEnvironmentVariable("RV_PREPARED_DATABASE");
    if (target.isEmpty())
        GTEST_SKIP() << "RV_PREPARED_DATABASE not set";
    auto euro = insert(u"PortfolioFolder", QStringLiteral("Euro Accounts"));
    auto pension = insert(u"PortfolioFolder", QStringLiteral("Pension"), euro.get());
    insert(u"Portfolio", QStringLiteral("Giro"), euro.get());
    insert(u"Portfolio", QStringLiteral("Company Plan"), pension.get());
    insert(u"Portfolio", QStringLiteral("US Brokerage"), nullptr, QStringLiteral("USD"));
    insert(u"Portfolio", QStringLiteral("Savings"));
    insert(u"PortfolioFolder", QStringLiteral("Empty Folder"));
    auto acme = insert(u"Stock", QStringLiteral("ACME Corp"));
    insert(u"Stock", QStringLiteral("Globex"));
    insert(u"Bond", QStringLiteral("Bund 2030"));
    auto themes = insert(u"WatchListFolder", QStringLiteral("Themes"));
    auto energy = insert(u"WatchList", QStringLiteral("Energy"), themes.get());
    energy->addObject(u"instruments", acme.get());
    insert(u"WatchList", QStringLiteral("Tech"));
    insert(u"SmartWatchList", QStringLiteral("Everything"));
    settle();
    // The application must have saved and closed its file before the copy is taken.
    app.quit();
    // QFile::copy does not overwrite an existing file, so an earlier result is removed first.
    QFile::remove(target);
    ASSERT_TRUE(QFile::copy(RVAppDelegate::pathOfMainDocument(), target));
}

// Covers the two ways such a request ends: a refusal when a chosen instrument has a transaction,
// and a question otherwise. The purchase of one share below is all that sets "Traded" apart from
// the idle stocks.
TEST_F(SourceList, DeletingInstrumentsFromTheLibraryIsRefusedWhileAnyHasTransactions)
{
    auto traded = insert(u"Stock", QStringLiteral("Traded"));
    auto idleA = insert(u"Stock", QStringLiteral("Idle A"));
    auto idleB = insert(u"Stock", QStringLiteral("Idle B"));
    auto portfolio = insert(u"Portfolio", QStringLiteral("Broker"));
    RVOpeningTransaction::openingTransactionWithPortfolio(
        dynamic_cast<RVPortfolio *>(portfolio.get()), dynamic_cast<RVManagedObject *>(traded.get()), kit::Decimal(1),
        kit::Decimal(10), std::nullopt, std::nullopt, kit::Date::now(), false, nullptr, QString());
    settle();
    // The item that asks is found through one of its instruments. The prompt is then called
    // directly, so the test needs no selection in the content view.
    RVLibrarySourceListItem *stocks = controller()->libraryItemsController()->sourceListItemForInstrument(idleA.get());
    ASSERT_NE(stocks, nullptr);
    EXPECT_EQ(stocks->identifier(), QStringLiteral("stocks"));
    // The order of the cases matters: the last one really deletes the idle stocks, so the refused
    // and cancelled ones must come before it. The message names a single instrument in its
    // sentence, but for several it lists only those with transactions.
    struct Case
    {
        std::vector<ObjectRef> instruments;
        const char *message;
        const char *informative;
        const char *button;
        bool deleted;
    } cases[] = {
        {{traded},
         "Cannot delete instruments with associated transactions",
         "The instrument 'Traded' has associated transactions.",
         "OK",
         false},
        {{idleA, traded},
         "Cannot delete instruments with associated transactions",
         "The following instruments have associated transactions:\n\n\tTraded",
         "OK",
         false},
        {{idleA, idleB},
         "Delete the selected instruments from the library?",
         "The instruments will be removed from the library.",
         "Cancel",
         false},
        {{idleA, idleB},
         "Delete the selected instruments from the library?",
         "The instruments will be removed from the library.",
         "Delete Instruments",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.informative);
        stocks->promptToDeleteObjects(c.instruments, app.window());
        rvtest::InProcessApp::passes(2);
        kit::Alert *alert = shownAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->messageText(), QString::fromUtf8(c.message));
        EXPECT_EQ(alert->informativeText(), QString::fromUtf8(c.informative));
        answer(alert, QString::fromUtf8(c.button), false);
        context()->processPendingChanges();
        // In the mixed case the idle stock must survive too, since one traded instrument stops the
        // whole deletion and not just its own.
        for (const auto &instrument : c.instruments)
            EXPECT_EQ(RVSourceListObjectIsGone(instrument), c.deleted && instrument != traded);
    }
    // The last deletion leaves its name on the undo stack, so the user can take it back.
    EXPECT_EQ(context()->undoManager()->undoActionName(), QStringLiteral("Delete Instruments"));
    EXPECT_FALSE(RVSourceListObjectIsGone(traded));
}

// The same removal is requested twice. The first time the box is ticked but Cancel pressed, the
// second time it goes through without a question. The status text is used to see whether the shown
// list follows.
TEST_F(SourceList, RemovingInstrumentsFromAWatchListAsksUntilSwitchedOff)
{
    auto a = insert(u"Stock", QStringLiteral("A"));
    auto b = insert(u"Stock", QStringLiteral("B"));
    // This local hides the fixture's list() inside the test. The select helper is not affected and
    // still reaches the source list controller.
    auto list = insert(u"WatchList", QStringLiteral("List"));
    list->addObject(u"instruments", a.get());
    list->addObject(u"instruments", b.get());
    settle();
    select(list.get());
    EXPECT_EQ(controller()->statusTextField()->text(), QStringLiteral("1 of 2 selected"));

    RVWatchListSourceListItem::promptToDeleteObjects(list.get(), {a}, app.window());
    rvtest::InProcessApp::passes(2);
    kit::Alert *alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->messageText(), QStringLiteral("Delete the selected instrument from the watchlist?"));
    // Ticking and cancelling together shows that the two are separate: the choice not to be asked
    // again is stored, yet the instrument stays.
    answer(alert, QStringLiteral("Cancel"), true);
    EXPECT_TRUE(list->containsObject(u"instruments", a.get())) << "Cancel keeps the instrument";
    EXPECT_TRUE(kit::UserDefaults::standard().boolForKey(QStringLiteral("SuppressInstrumentRemoveFromListWarning")));

    // With the warning switched off the removal happens at once, so no alert is there to be
    // answered.
    RVWatchListSourceListItem::promptToDeleteObjects(list.get(), {a}, app.window());
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(shownAlert(), nullptr) << "not asked again";
    EXPECT_FALSE(list->containsObject(u"instruments", a.get()));
    EXPECT_EQ(context()->undoManager()->undoActionName(), QStringLiteral("Remove From Watchlist"));
    // The shown list follows the change without being selected again.
    EXPECT_EQ(controller()->statusTextField()->text(), QStringLiteral("1 of 1 selected"));
    list->addObject(u"instruments", a.get());
    // No event loop passes follow here, so the status text has to change while the changes are
    // processed.
    context()->processPendingChanges();
    EXPECT_EQ(controller()->statusTextField()->text(), QStringLiteral("1 of 2 selected"));
}

// A purchase of ten and a sale of four give the portfolio both an open position and a closed lot,
// so the rebuild has both to restore.
TEST_F(SourceList, RebuildingTheDatabaseKeepsTheLotsAndRegistersNoUndo)
{
    auto source = insert(u"Portfolio", QStringLiteral("Broker"));
    auto *portfolio = dynamic_cast<RVPortfolio *>(source.get());
    auto *instrument = dynamic_cast<RVManagedObject *>(insert(u"Stock", QStringLiteral("ACME")).get());
    const kit::Date day = kit::Date::fromTimeIntervalSinceReferenceDate(700000000);
    RVOpeningTransaction::openingTransactionWithPortfolio(portfolio, instrument, kit::Decimal(10), kit::Decimal(50),
                                                          std::nullopt, std::nullopt, day, false, nullptr, QString());
    RVClosingTransaction::closingTransactionWithPortfolio(portfolio, instrument, kit::Decimal(4), kit::Decimal(70),
                                                          std::nullopt, std::nullopt, day.addingTimeInterval(86400), 0,
                                                          false, QString());
    portfolio->updateLotsForAllInstruments();
    settle();
    // The undo stack is emptied just before the command, so anything found on it afterwards can
    // only come from the rebuild.
    context()->undoManager()->removeAllActions();
    portfolio->buildPositions();
    // These values are copied before the rebuild, because the positions are built anew after it.
    const auto closedBefore = portfolio->closedLotCount();
    const auto gainBefore = portfolio->totalRealizedGain();
    const auto quantityBefore = (*portfolio->positions())[0]->quantity();
    ASSERT_TRUE(app.isEnabled(QStringLiteral("rebuildDatabase:")));
    app.menuItem(QStringLiteral("rebuildDatabase:"))->trigger();
    rvtest::InProcessApp::passes(3);
    portfolio->buildPositions();
    EXPECT_EQ(portfolio->closedLotCount(), closedBefore);
    EXPECT_EQ(portfolio->totalRealizedGain(), gainBefore);
    EXPECT_EQ((*portfolio->positions())[0]->quantity(), quantityBefore);
    EXPECT_FALSE(context()->undoManager()->canUndo());
    // The progress window may still exist as a hidden widget. Only a visible one counts as left
    // behind.
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->objectName() == QStringLiteral("rebuildProgress") && widget->isVisible())
            << "the progress of a rebuild is gone once it has ended";
}

// Uses no fixture, because it needs two applications one after the other and the fixture would
// hold its own for the whole test. The first one ends with its scope, and only the identifier of
// the selected list is carried over to the second.
TEST(SourceListRestart, TheExpandedFoldersAndTheSelectedRowComeBack)
{
    QString inner;
    {
        rvtest::InProcessApp app;
        ASSERT_EQ(app.launch(), -1);
        kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
        auto outer = context->insertNewObject(u"WatchListFolder");
        outer->setValue(u"name", kit::Value(QStringLiteral("Outer")));
        auto closed = context->insertNewObject(u"WatchListFolder");
        closed->setValue(u"name", kit::Value(QStringLiteral("Closed")));
        auto list = context->insertNewObject(u"WatchList");
        list->setValue(u"name", kit::Value(QStringLiteral("Inner")));
        list->setObject(u"folder", outer.get());
        // This list lies in a folder that is never opened, the counterpart to the one whose folder
        // has to be open for its selection.
        auto hidden = context->insertNewObject(u"WatchList");
        hidden->setValue(u"name", kit::Value(QStringLiteral("Hidden")));
        hidden->setObject(u"folder", closed.get());
        context->processPendingChanges();
        rvtest::InProcessApp::passes(3);
        // The URI is kept as text, because it outlives the objects and names the same list after
        // the next launch.
        inner = list->uriRepresentation();
        // Selecting the nested list also opens the folder around it, which gives the first run an
        // expanded folder to store.
        ASSERT_TRUE(app.controller()->sourceListController()->selectSourceListItem(inner));
        rvtest::InProcessApp::passes(2);
        ASSERT_TRUE(app.delegate()->terminate(0));
    }
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    EXPECT_EQ(app.controller()->selectedSourceListItem(), inner);
    RVSourceListController *list = app.controller()->sourceListController();
    QStringList names;
    // Only rows inside open folders are walked, so a name being present or missing shows whether
    // its folder was restored open or closed.
    for (int row = 0; row < app.controller()->numberOfRows(); ++row)
        names << list->itemWithIdentifier(app.controller()->identifierOfRow(row))->label();
    EXPECT_TRUE(names.contains(QStringLiteral("Inner")));
    EXPECT_FALSE(names.contains(QStringLiteral("Hidden"))) << "a folder closed at the quit stays closed";
}

// "Zeta" is inserted before "Alpha", so the first by name is not the first made. In the outer
// folder "B Later" sorts before "Deep" by name, but folders come first, so the search goes down
// into "A First Folder" and finds "Deep".
TEST_F(SourceList, TheSelectedPortfolioIsTheOneShownLastOrTheFirstInTheShownFolder)
{
    auto zeta = insert(u"Portfolio", QStringLiteral("Zeta"));
    auto alpha = insert(u"Portfolio", QStringLiteral("Alpha"));
    auto outer = insert(u"PortfolioFolder", QStringLiteral("Outer"));
    auto first = insert(u"PortfolioFolder", QStringLiteral("A First Folder"), outer.get());
    auto deep = insert(u"Portfolio", QStringLiteral("Deep"), first.get());
    insert(u"Portfolio", QStringLiteral("B Later"), outer.get());
    settle();
    EXPECT_EQ(controller()->selectedPortfolio(), alpha) << "nothing shown: the first by name";
    struct Case
    {
        QString shown;
        ObjectRef expected;
        ObjectRef expectedFolder;
    } cases[] = {
        {zeta->uriRepresentation(), zeta, nullptr},
        {outer->uriRepresentation(), deep, outer},
        {deep->uriRepresentation(), deep, first},
        // A row of another section: the portfolio shown last stays the one acted on.
        {QStringLiteral("stocks"), deep, nullptr},
    };
    // The cases build on each other: the last one selects a library kind and expects "Deep" only
    // because the case before it showed that portfolio. The selected folder is the shown folder
    // itself, or the one directly around a shown portfolio.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        ASSERT_TRUE(list()->selectSourceListItem(c.shown));
        rvtest::InProcessApp::passes(2);
        EXPECT_EQ(controller()->selectedPortfolio(), c.expected);
        EXPECT_EQ(controller()->selectedPortfolioFolder(), c.expectedFolder);
    }
}

TEST_F(SourceList, TheBottomBarButtonsAddAWatchListAndDeleteTheSelectedItem)
{
    auto *buttons = app.window()->findChild<RVSegmentedControl *>(QStringLiteral("sourceListSegmentControl"));
    ASSERT_NE(buttons, nullptr);
    // The buttons are segments of one control, so their frames are needed to aim the clicks.
    // Segment 0 adds and segment 1 removes.
    const QVector<QRectF> frames = buttons->segmentFrames();
    ASSERT_EQ(frames.size(), 2);
    auto click = [&](int segment) {
        QTest::mouseClick(buttons, Qt::LeftButton, {}, frames[segment].center().toPoint());
        rvtest::InProcessApp::passes(3);
    };
    // Counts by a new fetch at each call, so a later check sees the current number.
    auto lists = [&] {
        return context()->executeFetchRequest(kit::FetchRequest(QStringLiteral("WatchList")), nullptr)->size();
    };
    // Minus on a LIBRARY kind: nothing to remove.
    ASSERT_TRUE(list()->selectSourceListItem(QStringLiteral("stocks")));
    click(1);
    EXPECT_EQ(controller()->selectedSourceListItem(), QStringLiteral("stocks"));
    EXPECT_EQ(shownAlert(), nullptr);
    // Plus: a new watch list, its name edited at once; minus removes it again (empty: without asking).
    click(0);
    // This stops the test if the click made no list, before text is typed into whatever has the
    // focus.
    ASSERT_EQ(lists(), 1u);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("Shortlist"));
    QTest::keyClick(editor, Qt::Key_Return);
    rvtest::InProcessApp::passes(2);
    EXPECT_TRUE(labels().contains(QStringLiteral("Shortlist")));
    // The renamed list is still selected, so minus applies to it. It is empty and therefore goes
    // without an alert.
    click(1);
    context()->processPendingChanges();
    EXPECT_EQ(shownAlert(), nullptr);
    EXPECT_EQ(lists(), 0u);
    EXPECT_FALSE(labels().contains(QStringLiteral("WATCHLISTS"))) << "the empty section goes";
}

// Renames twice through the menu command, first with a proper name and then with an empty one.
TEST_F(SourceList, RenameFromTheEditMenuEditsTheSelectedRow)
{
    auto folder = insert(u"WatchListFolder", QStringLiteral("Old"));
    settle();
    select(folder.get());
    ASSERT_TRUE(app.isEnabled(QStringLiteral("editSourceListItem:")));
    app.menuItem(QStringLiteral("editSourceListItem:"))->trigger();
    rvtest::InProcessApp::passes(2);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // The old name starts out selected, so the typed text replaces it.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("Old"));
    QTest::keyClicks(editor, QStringLiteral("Ideas"));
    QTest::keyClick(editor, Qt::Key_Return);
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(folder->value(u"name").toString(), QStringLiteral("Ideas"));
    // An empty name is not taken.
    app.menuItem(QStringLiteral("editSourceListItem:"))->trigger();
    rvtest::InProcessApp::passes(2);
    editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // As the whole name is selected, one Backspace empties the field. Return then tries to commit
    // the empty text, and the object keeps "Ideas".
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Return);
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(folder->value(u"name").toString(), QStringLiteral("Ideas"));
}

// Uses the list's rebuild counter to tell a needed rebuild from a superfluous one. Counting from a
// stored start keeps the rebuilds of launch and setup out of the result.
TEST_F(SourceList, ChangesRebuildTheRowsOncePerPassAndOnlyWhenTheRowsChange)
{
    auto folder = insert(u"PortfolioFolder", QStringLiteral("Folder"));
    insert(u"Portfolio", QStringLiteral("Inside"), folder.get());
    settle();
    list()->expandItem(folder->uriRepresentation());
    const int start = list()->rebuildCount();
    // Three changes in one pass: one rebuild.
    for (const char *name : {"One", "Two", "Three"}) {
        // Each insertion is processed separately but without a pass in between, so the list hears
        // of three changes and has to combine them into one rebuild.
        insert(u"Portfolio", QString::fromUtf8(name), folder.get());
        context()->processPendingChanges();
    }
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(list()->rebuildCount(), start + 1);
    EXPECT_EQ(labels().mid(7), (QStringList{"PORTFOLIOS", "Folder", "Inside", "One", "Three", "Two"}));
    // Each later change of the same folder's contents shows, however often it happens, and the
    // folder stays open.
    for (const char *name : {"Alpha", "Beta"}) {
        auto moved = insert(u"Portfolio", QString::fromUtf8(name));
        // At the top level the folder and its contents come first, so the new portfolio is the
        // last row. After the move the rows end with the folder's own contents, where "Two" sorts
        // last.
        settle(2);
        EXPECT_EQ(labels().last(), QString::fromUtf8(name)) << "at the top level first";
        moved->setObject(u"parent", folder.get());
        settle(2);
        EXPECT_TRUE(
            controller()->sourceListView()->isExpanded(list()->indexOfItemWithIdentifier(folder->uriRepresentation())));
        EXPECT_EQ(labels().last(), QStringLiteral("Two"));
        EXPECT_TRUE(labels().contains(QString::fromUtf8(name)));
    }
    // A change that leaves every row as it is rebuilds nothing.
    const int before = list()->rebuildCount();
    // A stock is no row of the source list, only a member of a kind. Neither adding nor renaming
    // it may cause a rebuild.
    auto stock = insert(u"Stock", QStringLiteral("ACME"));
    settle(2);
    stock->setValue(u"name", kit::Value(QStringLiteral("ACME Corp")));
    settle(2);
    EXPECT_EQ(list()->rebuildCount(), before);
}

TEST_F(SourceList, UndoingTheShownPortfolioSelectsTheLastRowAndShowsIt)
{
    kit::UndoManager *undo = context()->undoManager();
    ASSERT_NE(undo, nullptr);
    settle();
    // With an empty stack the insertion below is the only step to undo, which the later check of
    // canUndo relies on.
    undo->removeAllActions();
    // The only portfolio: undoing its creation takes the whole section away.
    ObjectRef made = insertAsOneUndoStep(u"Portfolio", QStringLiteral("Main"), QStringLiteral("USD"));
    settle();
    select(made.get());
    ASSERT_EQ(controller()->selectedSourceListItem(), made->uriRepresentation());
    ASSERT_NE(controller()->activeContentViewController(), nullptr);
    // A shortcut reaches the command only while its window is active.
    controller()->mainWindow()->activateWindow();
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    settle();
    ASSERT_FALSE(undo->canUndo());
    ASSERT_FALSE(labels().contains(QStringLiteral("Main")));
    // With the section gone the remaining rows are those of LIBRARY, so the last one is its last
    // kind. The row number and the identifier are checked separately, because the view's selection
    // and the content shown for it could differ.
    const QString last = controller()->identifierOfRow(controller()->numberOfRows() - 1);
    EXPECT_EQ(controller()->selectedRow(), controller()->numberOfRows() - 1) << "the selection fell to the last row";
    EXPECT_EQ(controller()->selectedSourceListItem(), last) << "and its content is shown";
    EXPECT_NE(controller()->activeContentViewController(), nullptr);
}

// The menu is checked once while there is nothing to undo, which leaves its entries disabled. The
// shortcuts pressed afterwards must go by the undo manager's present state and not by that result.
TEST_F(SourceList, ShortcutsFollowWhatCanBeDoneNowNotWhatTheMenuShowedLast)
{
    kit::UndoManager *undo = context()->undoManager();
    ASSERT_NE(undo, nullptr);
    settle();
    undo->removeAllActions();
    ASSERT_FALSE(app.isEnabled(QStringLiteral("undo:"))) << "validated with nothing to undo";
    // A change made while the menu stays closed: Ctrl+Z undoes it at once.
    ObjectRef made = insertAsOneUndoStep(u"WatchList", QStringLiteral("Short-lived"));
    settle();
    // Asks the undo manager and not the menu, since asking the menu would validate it again and
    // spoil the situation under test.
    ASSERT_TRUE(undo->canUndo());
    controller()->mainWindow()->activateWindow();
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    settle();
    EXPECT_FALSE(undo->canUndo()) << "the shortcut undid the change";
    EXPECT_TRUE(undo->canRedo());
    EXPECT_FALSE(labels().contains(QStringLiteral("Short-lived")));
    // And Ctrl+Shift+Z brings it back, though the menu last showed Redo disabled.
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    settle();
    // After the redo the step is back on the undo side and the row is in the list again, so both
    // the stack and the database followed the shortcut.
    EXPECT_TRUE(undo->canUndo());
    EXPECT_TRUE(labels().contains(QStringLiteral("Short-lived")));
}
