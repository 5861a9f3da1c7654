// The pop-up menu controllers: generic selection by represented object, the portfolio tree and the
// markets menu with its easy-access list and header.

#include "gui/MenuExtensions.h"
#include "gui/RVMarketsPopUpMenuController.h"
#include "gui/RVPopUpButton.h"
#include "gui/RVPopUpButtonMenuController.h"
#include "gui/RVPortfolioPopUpButtonMenuController.h"

#include "TestEnvironment.h"

#include "kit/KeyValueObserving.h"
#include "kit/ManagedObject.h"
#include "kit/ManagedObjectContext.h"
#include "model/RVStoreModel.h"
#include "quotedata/RVMarketsDataManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QPixmap>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

struct Record : kit::Object
{
    KIT_OBJECT(Record)
public:
    QString mic;
};

} // namespace

// The key "mic" given here is the one that kit::bind and setValueForKey look up. Assigning the
// field directly goes past both.
KIT_CLASS(Record, kit::Object) { cls.property("mic", &Record::mic, true); }

namespace {

kit::Value ref(kit::Object *object) { return kit::Value(kit::Ref<kit::Object>(object)); }

// Takes the text as the action holds it, a mark for a separator, and nothing of a submenu's
// contents. The ampersand tests read iconText() instead, since text() also holds mnemonic marks.
QStringList titles(const QMenu *menu)
{
    QStringList list;
    for (const QAction *a : menu->actions())
        list << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return list;
}

// A store with the portfolio tree: "Folder" holds "Nested" (holding "Inner") and "Alpha"; "Cash" and
// "Bonds" are at the top.
class PortfolioPopUp : public ::testing::Test
{
protected:
    // The menu sorts by kind and name and not by insertion: Cash goes in before Bonds here and
    // comes out after it.
    void SetUp() override
    {
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        folder = insert("PortfolioFolder", "Folder");
        nested = insert("PortfolioFolder", "Nested", folder);
        inner = insert("Portfolio", "Inner", nested);
        alpha = insert("Portfolio", "Alpha", folder);
        cash = insert("Portfolio", "Cash");
        bonds = insert("Portfolio", "Bonds");
        context->processPendingChanges();
    }

    // Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value. Without a parent the object stays at the top level.
    kit::Ref<kit::ManagedObject> insert(const char *entity, const char *name,
                                        const kit::Ref<kit::ManagedObject> &parent = {})
    {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        QString error;
        EXPECT_TRUE(object->setValueForKey(kit::Value(name), u"name", &error)) << error.toStdString();
        if (parent) {
            EXPECT_TRUE(object->setValueForKey(ref(parent.get()), u"parent", &error)) << error.toStdString();
        }
        return object;
    }

    kit::Ref<kit::ManagedObjectContext> context;
    kit::Ref<kit::ManagedObject> folder, nested, inner, alpha, cash, bonds;
};

// Names from the store are shown as written ("&" is no mnemonic mark; iconText is what Qt shows).
TEST_F(PortfolioPopUp, NamesWithAnAmpersandShowAsWritten)
{
    kit::Ref<kit::ManagedObject> hold = insert("Portfolio", "Buy & Hold");
    context->processPendingChanges();
    RVPopUpButton button;
    kit::Ref<RVPortfolioPopUpButtonMenuController> controller(new RVPortfolioPopUpButtonMenuController);
    controller->setPopUpButton(&button);
    controller->setManagedObjectContext(context.get());
    controller->buildMenu();
    // The item is looked up by the object it represents, because its text need not equal the
    // stored name.
    QAction *item = nullptr;
    for (QAction *a : controller->menu()->actions())
        if (RVMenuItemRepresentedObject(a).toObject() == hold.get())
            item = a;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->iconText(), u"Buy & Hold"_qs);
    item->trigger();
    EXPECT_EQ(button.displayedTitle(), u"Buy & Hold"_qs);
}

TEST_F(PortfolioPopUp, TreeOfTheStoreIsIndentedAndOnlyPortfoliosCanBeChosen)
{
    // Folder, Bonds and Cash count; Nested, Inner and Alpha have a parent and are reached through
    // it. A null context gives an empty list.
    EXPECT_EQ(RVPortfolioPopUpButtonMenuController::topLevelPortfolios(context.get()).size(), 3u);
    EXPECT_TRUE(RVPortfolioPopUpButtonMenuController::topLevelPortfolios(nullptr).empty());

    RVPopUpButton button;
    kit::Ref<RVPortfolioPopUpButtonMenuController> controller(new RVPortfolioPopUpButtonMenuController);
    controller->setPopUpButton(&button);
    controller->setManagedObjectContext(context.get());
    controller->buildMenu();

    QMenu *menu = controller->menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(button.menu(), menu);
    EXPECT_EQ(menu->title(), u"Portfolio"_qs);
    // Folders (type 0) before portfolios (type 1), then by name; a folder's contents follow it.
    EXPECT_EQ(titles(menu),
              (QStringList{u"Folder"_qs, u"Nested"_qs, u"Inner"_qs, u"Alpha"_qs, u"Bonds"_qs, u"Cash"_qs}));
    const QList<QAction *> items = menu->actions();
    const int levels[] = {0, 1, 2, 1, 0, 0};
    for (int i = 0; i < items.size(); ++i)
        EXPECT_EQ(RVPortfolioPopUpButtonMenuController::indentationLevel(items[i]), levels[i]) << i;
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_FALSE(items[1]->isEnabled());
    EXPECT_TRUE(items[2]->isEnabled());
    EXPECT_FALSE(controller->validateMenuItem(items[0]));
    EXPECT_TRUE(RVMenuItemRepresentedObject(items[0]).isNull()) << "folders represent nothing";
    EXPECT_FALSE(items[0]->icon().isNull()) << "folder_16";
    EXPECT_FALSE(items[2]->icon().isNull()) << "accounting_16";

    // A new menu shows its first row; what the controller answers agrees with it.
    EXPECT_EQ(button.selectedItem(), items[0]);
    // The button shows the folder row while the selection is null, since folder items carry no
    // object. Code that reads the selection has to expect null even when the button has an item.
    EXPECT_TRUE(controller->selectedRepresentedObject().isNull());

    int changes = 0;
    auto watch = controller->observe(u"selectedRepresentedObject", 0, [&](const kit::Change &) { ++changes; });
    // One choice has to move three things together: the selection, the button's item and its
    // title. Observers hear of it once.
    items[2]->trigger();
    EXPECT_EQ(controller->selectedRepresentedObject().toObject(), inner.get());
    EXPECT_EQ(button.selectedItem(), items[2]);
    EXPECT_EQ(button.displayedTitle(), u"Inner"_qs);
    EXPECT_EQ(changes, 1);
    items[0]->trigger(); // a folder: refused
    EXPECT_EQ(controller->selectedRepresentedObject().toObject(), inner.get());

    controller->setSelectedRepresentedObject(ref(cash.get()));
    EXPECT_EQ(button.selectedItem(), items[5]);
    EXPECT_EQ(button.displayedTitle(), u"Cash"_qs);

    // Not in the menu: the shown item stays and the selection agrees with it.
    const kit::Ref<kit::ManagedObject> elsewhere = insert("Portfolio", "Elsewhere");
    controller->setSelectedRepresentedObject(ref(elsewhere.get()));
    EXPECT_EQ(button.selectedItem(), items[5]);
    EXPECT_EQ(controller->selectedRepresentedObject().toObject(), cash.get());

    // Building again picks up the new portfolio and keeps the selection.
    controller->buildMenu();
    // Seven rows: the six from before plus Elsewhere, which insert() added without a further
    // processPendingChanges(). The selection is carried over by object, since the actions may be
    // new.
    EXPECT_EQ(titles(controller->menu()).size(), 7);
    EXPECT_EQ(button.displayedTitle(), u"Cash"_qs);
    EXPECT_EQ(controller->selectedRepresentedObject().toObject(), cash.get());
}

// The leftmost column of a row of the menu that differs from the menu's background.
int leftmostDrawnColumn(const QImage &image, const QRect &row)
{
    // Past the menu's frame.
    const QColor background = image.pixelColor(image.width() - 4, row.center().y());
    // Goes column by column from the left and stops at the first pixel unlike the background. The
    // margins of 3 and 4 pixels at the sides and of one at the top and bottom keep the menu's
    // frame out of the search.
    for (int x = row.left() + 3; x <= row.right() - 4; ++x) {
        for (int y = row.top() + 1; y < row.bottom(); ++y) {
            if (image.pixelColor(x, y) != background)
                return x;
        }
    }
    return -1;
}

TEST_F(PortfolioPopUp, RowsAreDrawnIndentedWithFoldersGreyedOut)
{
    QWidget window;
    window.resize(260, 60);
    RVPopUpButton button(&window);
    button.setGeometry(10, 15, 200, 26);
    kit::Ref<RVPortfolioPopUpButtonMenuController> controller(new RVPortfolioPopUpButtonMenuController);
    controller->setPopUpButton(&button);
    controller->setManagedObjectContext(context.get());
    controller->buildMenu();
    controller->setSelectedRepresentedObject(ref(inner.get()));
    window.show();

    QMenu *menu = controller->menu();
    // The menu is not popped up here, so it is polished and sized by hand before it is drawn into
    // an image.
    menu->ensurePolished();
    menu->adjustSize();
    const QImage picture = menu->grab().toImage();
    const QImage shown = window.grab().toImage();
    const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        picture.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("portfolio-menu.png")));
        shown.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("portfolio-pop-up.png")));
    }

    const QList<QAction *> items = menu->actions();
    // The three rows are portfolios with the same kind of icon, so their left edges differ by the
    // indentation alone: one step for level 1 and two for level 2.
    const int top = leftmostDrawnColumn(picture, menu->actionGeometry(items[4])); // Bonds, level 0
    const int one = leftmostDrawnColumn(picture, menu->actionGeometry(items[3])); // Alpha, level 1
    const int two = leftmostDrawnColumn(picture, menu->actionGeometry(items[2])); // Inner, level 2
    ASSERT_GT(top, 0);
    EXPECT_EQ(one - top, kMenuIndentationWidth);
    EXPECT_EQ(two - top, 2 * kMenuIndentationWidth);
    // The deepest row still fits: the menu grew by its indentation.
    EXPECT_GE(menu->width(), menu->actionGeometry(items[2]).left() + 2 * kMenuIndentationWidth);

    // Folder rows are drawn in the disabled text colour, portfolio rows in the normal one.
    auto darkest = [&](const QRect &row) {
        // Starts from white and keeps the smallest grey value found, so the result is the darkest
        // pixel of the row. The search begins 40 pixels in, so the left end, where the icons are,
        // does not count.
        int value = 255;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left() + 40; x < row.right(); ++x)
                value = std::min(value, qGray(picture.pixel(x, y)));
        return value;
    };
    // Both rows are at level 0, so the same stretch is compared. Disabled text is lighter, and the
    // gap has to exceed 30 grey levels to count.
    EXPECT_GT(darkest(menu->actionGeometry(items[0])), darkest(menu->actionGeometry(items[4])) + 30);
    EXPECT_EQ(button.displayedTitle(), u"Inner"_qs);

    // The highlight of an indented row spans the whole row, not only its indented part.
    menu->setActiveAction(items[2]);
    const QImage highlighted = menu->grab().toImage();
    if (!dir.isEmpty())
        highlighted.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("portfolio-menu-highlighted.png")));
    const QRect row = menu->actionGeometry(items[2]);
    // Four pixels in lies left of the row's indented content, so a highlight that began at the
    // indentation would leave this pixel unchanged.
    EXPECT_NE(highlighted.pixelColor(row.left() + 4, row.center().y()),
              picture.pixelColor(row.left() + 4, row.center().y()));
}

class MarketsPopUp : public ::testing::Test
{
protected:
    // The table is set before the controller is made, and attaching the button is then enough to
    // have a menu: the tests of this fixture do not call buildMenu().
    void SetUp() override
    {
        const QString path = dir.filePath(QStringLiteral("markets.csv"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The US and DE rows alternate, so the markets of one country have to be gathered from
        // several places. The last two rows have no usable country: QQ has no name and XLON leaves
        // the field blank.
        file.write("MIC,countryCode,name,city\n"
                   "XNYS,US,New York Stock Exchange,New York\n"
                   "XETR,DE,Xetra,Frankfurt\n"
                   "XNAS,US,NASDAQ,New York\n"
                   "XFRA,DE,Frankfurt,Frankfurt\n"
                   "XASE,US,NYSE American,New York\n"
                   "XXXX,QQ,Nowhere,Nowhere\n"
                   "XLON,,London Stock Exchange,London\n");
        file.close();
        table = kit::make<RVMarketsDataManager>(path);
        RVMarketsPopUpMenuController::setMarketsTable(table.get());
        controller = new RVMarketsPopUpMenuController;
        controller->setPopUpButton(&button);
    }
    // The table is shared by the class and handed over as a plain pointer, while the fixture holds
    // the reference, so it is withdrawn before that reference goes.
    void TearDown() override { RVMarketsPopUpMenuController::setMarketsTable(nullptr); }

    // First among the members, so the locale is set before the rest is built. The expected country
    // names are the English ones.
    rvtest::ScopedEnv lang_{"LANG", "en_US.UTF-8"};
    QTemporaryDir dir;
    kit::Ref<RVMarketsDataManager> table;
    RVPopUpButton button;
    kit::Ref<RVMarketsPopUpMenuController> controller;
};

TEST_F(MarketsPopUp, CountriesInOrderOfTheirFirstMarket)
{
    QMenu *menu = controller->menu();
    EXPECT_EQ(menu->title(), u"Markets"_qs);
    // Without an easy-access list the separator still leads the menu, so the countries start at
    // index 1. The United States come first because XNYS precedes XETR in the table, and XLON with
    // its blank country appears nowhere.
    EXPECT_EQ(titles(menu), (QStringList{u"---"_qs, u"United States"_qs, u"Germany"_qs}));
    EXPECT_EQ(titles(menu->actions()[1]->menu()),
              (QStringList{u"New York Stock Exchange"_qs, u"NASDAQ"_qs, u"NYSE American"_qs}));
    EXPECT_FALSE(controller->itemForMIC(u"XXXX"_qs)) << "a country without a name gets no submenu";
}

TEST_F(MarketsPopUp, EasyAccessListAndHeader)
{
    controller->setEasyAccessList({u"XNYS"_qs, u"XASE"_qs, u"XNAS"_qs});
    QMenu *menu = controller->menu();
    // The top keeps the order of the list given, XASE before XNAS, while the submenu follows the
    // table.
    EXPECT_EQ(titles(menu),
              (QStringList{u"New York Stock Exchange"_qs, u"NYSE American"_qs, u"NASDAQ"_qs, u"---"_qs,
                           u"United States"_qs, u"Germany"_qs}));

    kit::Ref<Record> record(new Record);
    kit::bind(controller.get(), u"selectedMIC", record.get(), u"mic");

    // From a submenu: a header at the very top.
    QAction *xetra = menu->actions()[5]->menu()->actions()[0];
    xetra->trigger();
    EXPECT_EQ(controller->selectedMIC(), u"XETR"_qs);
    EXPECT_EQ(record->mic, u"XETR"_qs) << "written through the binding";
    // The header and its separator push the other items down by two, so Germany moves from index 5
    // to 7.
    EXPECT_EQ(titles(menu).mid(0, 2), (QStringList{u"Xetra"_qs, u"---"_qs}));
    EXPECT_EQ(button.selectedItem(), controller->headerItem());
    EXPECT_EQ(button.displayedTitle(), u"Xetra"_qs);
    if (const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        menu->ensurePolished();
        menu->adjustSize();
        menu->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("markets-menu.png")));
        button.resize(220, 26);
        button.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("markets-pop-up.png")));
    }

    // Another submenu market takes over the header.
    menu->actions()[7]->menu()->actions()[1]->trigger();
    EXPECT_EQ(titles(menu).size(), 8);
    EXPECT_EQ(controller->headerItem()->text(), u"Frankfurt"_qs);
    // Choosing the header again writes the market it shows.
    record->mic.clear();
    // The field was cleared directly, which notifies nobody, so the controller still holds XFRA.
    // The header has to write its market even though the selection does not change.
    controller->headerItem()->trigger();
    EXPECT_EQ(record->mic, u"XFRA"_qs);

    // One of the top markets removes the header.
    menu->actions()[3]->trigger();
    // With the header in place XASE stood at index 3. Once the header and its separator are gone
    // it is at index 1, and the menu is back to six items.
    EXPECT_EQ(controller->selectedMIC(), u"XASE"_qs);
    EXPECT_FALSE(controller->headerItem());
    EXPECT_EQ(titles(menu).size(), 6);
    EXPECT_EQ(button.selectedItem(), menu->actions()[1]);

    // A bound value arrives as setSelectedMIC; an unknown code shows "Unknown Market".
    record->setValueForKey(kit::Value("XQQQ"), u"mic");
    EXPECT_EQ(controller->selectedMIC(), u"XQQQ"_qs);
    ASSERT_TRUE(controller->headerItem());
    EXPECT_EQ(controller->headerItem()->text(), u"Unknown Market"_qs);
    controller->headerItem()->trigger();
    EXPECT_EQ(controller->selectedMIC(), u"XQQQ"_qs) << "the unknown header does nothing";
    // The record ends with this test body while the controller belongs to the fixture, so the
    // binding is undone here.
    kit::unbind(controller.get(), u"selectedMIC");
}

// Nothing stored shows nothing: not the first market of the menu, not "Unknown Market".
TEST_F(MarketsPopUp, NoStoredMarketShowsNoMarket)
{
    controller->setEasyAccessList({u"XNYS"_qs, u"XASE"_qs, u"XNAS"_qs});
    kit::Ref<Record> record(new Record);
    kit::bind(controller.get(), u"selectedMIC", record.get(), u"mic");
    EXPECT_EQ(button.displayedTitle(), QString());
    EXPECT_FALSE(controller->headerItem());
    // The cases run in order on one controller, so each also checks the way from the previous one:
    // the header put up for XETR has to be gone in the next case. XNYS needs no header because it
    // is in the easy-access list.
    const struct
    {
        const char *stored;
        QString shown;
        bool header;
    } cases[] = {
        {"XNYS", u"New York Stock Exchange"_qs, false},
        {"", QString(), false},
        {"XETR", u"Xetra"_qs, true},
        {"", QString(), false},
        {"XQQQ", u"Unknown Market"_qs, true},
        {"", QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        record->setValueForKey(kit::Value(QString::fromUtf8(c.stored)), u"mic");
        EXPECT_EQ(button.displayedTitle(), c.shown);
        EXPECT_EQ(bool(controller->headerItem()), c.header);
    }
    // A menu built again (another easy-access list) still shows what is stored.
    controller->setEasyAccessList({u"XNAS"_qs});
    // A button with a new menu shows its first row, as the portfolio test sees. Here the stored
    // value has to win over that after the rebuild.
    EXPECT_EQ(button.displayedTitle(), QString());
    kit::unbind(controller.get(), u"selectedMIC");
}

// Market and country names are shown as written.
TEST_F(MarketsPopUp, NamesWithAnAmpersandShowAsWritten)
{
    const QString path = dir.filePath(QStringLiteral("ampersands.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("MIC,countryCode,name,city\n"
               "XNYS,US,New York Stock Exchange,New York\n"
               "BPLU,LU,BANK PICTET & CIE (EUROPE) AG,Luxembourg\n"
               "XAGX,AG,Antigua & Barbuda Exchange,St. John's\n");
    file.close();
    const kit::Ref<RVMarketsDataManager> ampersands = kit::make<RVMarketsDataManager>(path);
    RVMarketsPopUpMenuController::setMarketsTable(ampersands.get());
    // A new controller is made after the table is swapped, because the fixture's controller built
    // its menu from the other one.
    kit::Ref<RVMarketsPopUpMenuController> markets(new RVMarketsPopUpMenuController);
    RVPopUpButton shown;
    markets->setPopUpButton(&shown);
    markets->setEasyAccessList({u"XNYS"_qs});
    const QList<QAction *> top = markets->menu()->actions();
    QStringList countries;
    for (const QAction *a : top)
        if (a->menu())
            countries << a->iconText();
    EXPECT_EQ(countries, (QStringList{u"United States"_qs, u"Luxembourg"_qs, u"Antigua & Barbuda"_qs}));
    QAction *pictet = markets->itemForMIC(u"BPLU"_qs);
    ASSERT_TRUE(pictet);
    EXPECT_EQ(pictet->iconText(), u"BANK PICTET & CIE (EUROPE) AG"_qs);
    // BPLU is not on the easy-access list, so choosing it puts up a header. The name has to
    // survive the way from the submenu to the header and on to the button.
    pictet->trigger();
    ASSERT_TRUE(markets->headerItem());
    EXPECT_EQ(markets->headerItem()->iconText(), u"BANK PICTET & CIE (EUROPE) AG"_qs);
    EXPECT_EQ(shown.displayedTitle(), u"BANK PICTET & CIE (EUROPE) AG"_qs);
}

TEST_F(MarketsPopUp, SingleEasyAccessMarketIsNotTakenForAHeader)
{
    controller->setEasyAccessList({u"XNYS"_qs});
    QMenu *menu = controller->menu();
    // A list of one gives a market followed by a separator, the same shape as a header with its
    // separator. A check by shape alone would take XNYS for a header and remove or retitle it.
    menu->actions()[0]->trigger();
    EXPECT_FALSE(controller->headerItem());
    EXPECT_EQ(menu->actions()[0]->text(), u"New York Stock Exchange"_qs);
    // The country's markets are appended in table order, XETR and then XFRA, behind what the list
    // already holds. The menu is asked for again afterwards, so the check does not rely on the
    // earlier pointer.
    controller->addMarketsToEasyAccessListFromCountry(u"DE"_qs);
    EXPECT_EQ(controller->easyAccessList(), (QStringList{u"XNYS"_qs, u"XETR"_qs, u"XFRA"_qs}));
    EXPECT_EQ(titles(controller->menu()).mid(0, 4),
              (QStringList{u"New York Stock Exchange"_qs, u"Xetra"_qs, u"Frankfurt"_qs, u"---"_qs}));
}

} // namespace

namespace {

// Sets no table of its own and compares with the shared instance, so it fails when the bundled
// data lose one of the five codes or when one of the names checked here changes.
TEST(MarketsPopUpOfTheApplication, BuiltFromTheBundledMarketsTable)
{
    const rvtest::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    ASSERT_FALSE(RVMarketsDataManager::sharedInstance().markets().empty());
    RVPopUpButton button;
    kit::Ref<RVMarketsPopUpMenuController> controller(new RVMarketsPopUpMenuController);
    controller->setPopUpButton(&button);
    const QStringList easy{u"XNYS"_qs, u"XASE"_qs, u"XNAS"_qs, u"XNMS"_qs, u"XNGS"_qs};
    controller->setEasyAccessList(easy);
    // All five stand above the separator, named as ISO 10383 names them.
    const QList<QAction *> top = controller->menu()->actions();
    ASSERT_GT(top.size(), 6);
    for (int i = 0; i < easy.size(); ++i) {
        ASSERT_TRUE(controller->itemForMIC(easy[i])) << easy[i].toStdString();
        EXPECT_EQ(top[i], controller->itemForMIC(easy[i])) << easy[i].toStdString();
    }
    EXPECT_TRUE(top[5]->isSeparator());
    EXPECT_EQ(kit::menuItemTitle(top[1]), u"NYSE MKT LLC"_qs);
    EXPECT_EQ(kit::menuItemTitle(top[3]), u"NASDAQ/NMS (GLOBAL MARKET)"_qs);
    EXPECT_EQ(kit::menuItemTitle(top[4]), u"NASDAQ/NGS (GLOBAL SELECT MARKET)"_qs);
    for (const QString &mic : easy) {
        const kit::Dictionary *row = RVMarketsDataManager::sharedInstance().marketWithMIC(mic);
        ASSERT_TRUE(row) << mic.toStdString();
        EXPECT_EQ(row->value(kit::Value("countryCode")), kit::Value("US"));
    }
    EXPECT_EQ(controller->menu()->actions()[0], controller->itemForMIC(u"XNYS"_qs));
    controller->setSelectedMIC(u"XETR"_qs);
    ASSERT_TRUE(controller->headerItem());
    // The title is compared with the header's text and not with a literal, so the test does not
    // depend on the table's name for XETR.
    EXPECT_EQ(button.displayedTitle(), controller->headerItem()->text());
    EXPECT_FALSE(button.displayedTitle().isEmpty());
}

} // namespace
