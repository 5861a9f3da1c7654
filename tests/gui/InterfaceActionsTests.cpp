// Controls enabled from their action's validation, localizing views from a strings table, and the
// confirmation sheet with its suppression key.

#include "gui/ConfirmationSheet.h"
#include "gui/ControlExtensions.h"
#include "gui/LocalizationExtensions.h"

#include "kit/Bundle.h"
#include "kit/Class.h"
#include "kit/KeyValueCoding.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/Alert.h"
#include "kit/ui/Binding.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>

#include <gtest/gtest.h>

// --- enabling controls from validation ----------------------------------------------------------

namespace {

// Always gives a definite toolbar answer, held apart from the validation closure that the test
// registers with addAction. The two can therefore be set to disagree, which shows which one
// decides for a given control.
class ToolbarAwareResponder : public kit::Responder
{
public:
    std::optional<bool> validateToolbarItem(kit::UserInterfaceItem &) override { return toolbarAnswer; }
    bool toolbarAnswer = false;
};

} // namespace

TEST(ControlUpdate, EnablesFromTheReceiversValidation)
{
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("Delete"), &window);
    ToolbarAwareResponder controller;
    bool allowed = false;
    // The validation closure captures allowed by reference, so flipping the variable changes what
    // the next updateControl sees without registering the action again.
    controller.addAction(
        u"delete:"_qs, [](QObject *) {}, [&](kit::UserInterfaceItem &) { return allowed; });
    // The button gets no explicit target below, so this registration is what lets the router find
    // the controller through the button's window.
    kit::ActionRouter::shared().setWindowController(&window, &controller);

    kit::setAction(button, QStringLiteral("delete:"));
    updateControl(button);
    EXPECT_FALSE(button->isEnabled());
    allowed = true;
    updateControl(button);
    EXPECT_TRUE(button->isEnabled());

    // The button was enabled just before, so a disabled result here comes from this update and is
    // not left over from an earlier one.
    kit::setAction(button, QStringLiteral("nobody:"));
    updateControl(button);
    EXPECT_FALSE(button->isEnabled()) << "no receiver";

    // A target that does not perform the action disables the control.
    kit::Responder other;
    // The window's controller would still perform and allow this action. A disabled button
    // therefore shows that an explicit target is not swapped for another receiver.
    kit::setAction(button, QStringLiteral("delete:"), &other);
    updateControl(button);
    EXPECT_FALSE(button->isEnabled());

    // In a tool bar the receiver's toolbar validation comes first.
    QToolBar bar(&window);
    // allowed is still true at this point, so only toolbarAnswer can account for the first,
    // disabled result.
    auto *tool = new QPushButton(QStringLiteral("Delete"), &bar);
    kit::setAction(tool, QStringLiteral("delete:"));
    updateControl(tool);
    EXPECT_FALSE(tool->isEnabled());
    controller.toolbarAnswer = true;
    updateControl(tool);
    EXPECT_TRUE(tool->isEnabled());
    // The router is shared by the whole process while controller is a local, so the registration
    // has to go before the controller is destroyed.
    kit::ActionRouter::shared().setWindowController(&window, nullptr);
}

// --- localization ---------------------------------------------------------------------------

namespace {

class Note : public kit::Object
{
    KIT_OBJECT(Note)
public:
    kit::Value text;
};

// Registers the field under the string key "text", the name that bind and setValueForKey use below
// to reach it.
KIT_CLASS(Note, kit::Object) { cls.property("text", &Note::text, true); }

// Turns a temporary directory into the main bundle, holding a single strings table named Sheet.
// The tests depend on its gaps as much as its entries: "Symbol:", for example, has none and must
// come through unchanged.
class LocalizationTest : public ::testing::Test
{
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs against a missing
    // table.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("English.lproj"));
        QFile file(dir.path() + QStringLiteral("/English.lproj/Sheet.strings"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Accented letters are written as UTF-8 bytes. A hex escape swallows every hex digit after
        // it, so an edited word where a letter from a to f follows an escape needs the literal
        // split there.
        file.write("\"Name:\" = \"Nom :\";\n\"Cancel\" = \"Annuler\";\n\"Edit\" = \"Modifier\";\n"
                   "\"Copy\" = \"Copier\";\n\"General\" = \"G\xc3\xa9n\xc3\xa9ral\";\n\"Price\" = \"Prix\";\n"
                   "\"Untitled\" = \"Sans titre\";\n\"Settings\" = \"R\xc3\xa9glages\";\n"
                   "\"No Selection\" = \"Aucune s\xc3\xa9lection\";\n");
        file.close();
        kit::Bundle::setMainBundlePath(dir.path());
    }
    // Runs before the dir member is destroyed, so the bundle path leaves the directory before it
    // is removed.
    void TearDown() override { kit::Bundle::setMainBundlePath(QString()); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(LocalizationTest, TranslatesEachKindOfViewInOrder)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Settings"));
    auto *label = new QLabel(QStringLiteral("Name:"), &window);
    auto *untouched = new QLabel(QStringLiteral("Symbol:"), &window);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), &window);
    auto *tabs = new QTabWidget(&window);
    // Created without a parent; addTab takes it over, so its label is reached only through the tab
    // widget.
    auto *page = new QWidget;
    auto *pageLabel = new QLabel(QStringLiteral("Price"), page);
    tabs->addTab(page, QStringLiteral("General"));
    auto *table = new QTableView(&window);
    // Has columns but no rows, since only the header texts matter. The checks read them back from
    // the model, so the translation has to be written there.
    QStandardItemModel model(0, 2);
    model.setHorizontalHeaderLabels({QStringLiteral("Name:"), QStringLiteral("Price")});
    table->setModel(&model);
    // Not a child of the window: setMenu takes no ownership, and the button is the only path from
    // the window to this menu.
    QMenu menu(QStringLiteral("Edit"));
    menu.addAction(QStringLiteral("Copy"));
    // Puts an action two menus deep, so the last check passes only if submenus are walked as well.
    menu.addMenu(QStringLiteral("Edit"))->addAction(QStringLiteral("Cancel"));
    cancel->setMenu(&menu);

    localizeViewUsingTable(&window, QStringLiteral("Sheet"));
    EXPECT_EQ(window.windowTitle(), u"Réglages"_qs);
    EXPECT_EQ(label->text(), u"Nom :"_qs);
    EXPECT_EQ(untouched->text(), u"Symbol:"_qs);
    EXPECT_EQ(cancel->text(), u"Annuler"_qs);
    EXPECT_EQ(tabs->tabText(0), u"Général"_qs);
    EXPECT_EQ(pageLabel->text(), u"Prix"_qs);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), u"Nom :"_qs);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), u"Prix"_qs);
    EXPECT_EQ(menu.title(), u"Modifier"_qs);
    EXPECT_EQ(menu.actions().at(0)->text(), u"Copier"_qs);
    EXPECT_EQ(menu.actions().at(1)->menu()->actions().at(0)->text(), u"Annuler"_qs);
}

TEST_F(LocalizationTest, ControlsWithoutAnEntryAreNotSetAgainAndBindingPlaceholdersAreTranslated)
{
    QLineEdit field(QStringLiteral("AAPL"));
    int changes = 0;
    // Connected after construction, so the initial text is not counted.
    QObject::connect(&field, &QLineEdit::textChanged, [&] { ++changes; });
    localizeViewUsingTable(&field, QStringLiteral("Sheet"));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(field.text(), u"AAPL"_qs);

    auto note = kit::make<Note>();
    // Set before binding, so the field starts out showing the no-selection placeholder.
    note->text = kit::noSelectionMarker();
    QLineEdit bound;
    kit::BindingOptions options;
    options.noSelectionPlaceholder = kit::Value("No Selection");
    options.nullPlaceholder = kit::Value("Untitled");
    ASSERT_TRUE(kit::bind(&bound, kit::ValueBinding, note.get(), u"text", options));
    // Has to change both the placeholder on screen and the options kept in the binding, while the
    // observed object and key path stay the same.
    localizeViewUsingTable(&bound, QStringLiteral("Sheet"));
    EXPECT_EQ(bound.placeholderText(), u"Aucune sélection"_qs);
    const std::optional<kit::BindingInfo> info = kit::infoForBinding(&bound, kit::ValueBinding);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->observedObject.get(), note.get());
    EXPECT_EQ(info->keyPath, u"text"_qs);
    EXPECT_EQ(*info->options.nullPlaceholder, kit::Value("Sans titre"));
    // Goes through key-value coding so that the bound field notices the change. The null value
    // switches it to the other placeholder, which must already be translated.
    note->setValueForKey(kit::Value(), u"text");
    EXPECT_EQ(bound.placeholderText(), u"Sans titre"_qs);
}

// --- confirmation sheet ---------------------------------------------------------------------

namespace {

// Handles pending events first so that a sheet just requested can appear. Returns null when the
// window has no alert among its descendants.
kit::Alert *openAlert(QWidget &window)
{
    QApplication::processEvents();
    return window.findChild<kit::Alert *>();
}

// Runs the ended sheet's closure and lets the alert go.
void settle()
{
    QApplication::processEvents();
    // processEvents does not carry out deferred deletes when no event loop is running, so they are
    // sent explicitly. Otherwise the next openAlert could find the finished alert.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Compares the whole title and returns null if none matches. Callers click the result unchecked,
// so their titles must equal those given to the sheet.
QAbstractButton *buttonTitled(kit::Alert *alert, const QString &title)
{
    for (QAbstractButton *b : alert->buttons())
        if (b->text() == title)
            return b;
    return nullptr;
}

} // namespace

TEST(ConfirmationSheet, SuppressionKeyAndButtons)
{
    const QString key = QStringLiteral("SuppressDeleteFeedWarning");
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // The defaults are shared, and a YES left under this key would keep the first sheet from
    // showing.
    defaults.setObjectForKey(kit::Value(), key);
    QWidget window;
    window.show();
    int confirmed = 0;
    // The argument itself contains "%1", "%@" and "%d". Only the placeholder in the format may be
    // replaced, giving: The feed "100%1 %@ %d news" will be removed.
    auto ask = [&] {
        beginConfirmationSheetModalForWindow(
            &window, key, QStringLiteral("Delete feed?"), QStringLiteral("Delete"), QStringLiteral("Cancel"),
            [&] { ++confirmed; }, "The feed \"%@\" will be removed.", QStringLiteral("100%1 %@ %d news"));
    };

    // Cancel: nothing runs and nothing is stored, even with the box ticked.
    ask();
    kit::Alert *alert = openAlert(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->showsSuppressionButton());
    EXPECT_EQ(alert->informativeText(), u"The feed \"100%1 %@ %d news\" will be removed."_qs)
        << "user text stays as it is";
    alert->suppressionButton()->setChecked(true);
    buttonTitled(alert, QStringLiteral("Cancel"))->click();
    settle();
    EXPECT_EQ(confirmed, 0);
    EXPECT_FALSE(defaults.boolForKey(key));

    // Confirm without the box: runs, stores nothing.
    ask();
    alert = openAlert(window);
    ASSERT_NE(alert, nullptr);
    buttonTitled(alert, QStringLiteral("Delete"))->click();
    settle();
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(defaults.boolForKey(key));

    // Confirm with the box ticked: runs and stores YES; afterwards nothing shows.
    ask();
    alert = openAlert(window);
    ASSERT_NE(alert, nullptr);
    alert->suppressionButton()->setChecked(true);
    buttonTitled(alert, QStringLiteral("Delete"))->click();
    settle();
    EXPECT_EQ(confirmed, 2);
    EXPECT_TRUE(defaults.boolForKey(key));

    // With YES stored, the confirm closure runs without a sheet, taking confirmed from 2 to 3.
    // Events are processed before the search so that a sheet opened late would still be caught.
    ask();
    QApplication::processEvents();
    EXPECT_EQ(confirmed, 3);
    EXPECT_EQ(window.findChild<kit::Alert *>(), nullptr) << "suppressed: nothing shows";
    defaults.setObjectForKey(kit::Value(), key);
}

TEST(ConfirmationSheet, WithoutAKeyThereIsNoCheckBox)
{
    QWidget window;
    window.show();
    int confirmed = 0;
    beginConfirmationSheetModalForWindow(
        &window, QString(), QStringLiteral("Remove?"), QStringLiteral("Remove"), QStringLiteral("Cancel"),
        [&] { ++confirmed; }, "Remove %d items?", 3);
    kit::Alert *alert = openAlert(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_FALSE(alert->showsSuppressionButton());
    EXPECT_EQ(alert->informativeText(), u"Remove 3 items?"_qs);
    buttonTitled(alert, QStringLiteral("Remove"))->click();
    // No later sheet is looked up here, so deferred deletes need no flushing; an alert still
    // present goes with its window.
    QApplication::processEvents();
    EXPECT_EQ(confirmed, 1);
}
