// The action router: the order of the responder chain, targets, menu validation that changes titles,
// states and enabled flags when the menu is about to show, and menu items with represented objects.

#include "kit/ui/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A widget that is itself in the chain.
class ResponderWidget : public QWidget, public kit::Responder
{
public:
    using QWidget::QWidget;
};

struct Window
{
    QWidget window;
    ResponderWidget *pane = new ResponderWidget(&window);
    QLineEdit *field = new QLineEdit(pane);
    kit::Responder paneController, windowController, delegate;

    Window()
    {
        auto &router = kit::ActionRouter::shared();
        router.setViewController(pane, &paneController);
        router.setWindowController(&window, &windowController);
        router.setApplicationDelegate(&delegate);
    }
    ~Window() { kit::ActionRouter::shared().setApplicationDelegate(nullptr); }
};

} // namespace

TEST(ActionRouter, TheChainRunsFromTheFocusWidgetOutToTheDelegate)
{
    Window w;
    const std::vector<kit::Responder *> chain = kit::ActionRouter::shared().responderChain(w.field);
    // The focused field's own edit actions first (the field is no responder itself).
    ASSERT_FALSE(chain.empty());
    kit::Responder *fieldEditing = chain.front();
    EXPECT_TRUE(fieldEditing->respondsToAction(u"copy:"));
    const std::vector<kit::Responder *> expected{fieldEditing, w.pane, &w.paneController, &w.windowController,
                                                 &w.delegate};
    EXPECT_EQ(chain, expected);
    EXPECT_EQ(kit::ActionRouter::shared().responderChain(w.field).front(), fieldEditing) << "one per field";

    // The first that performs the action receives it.
    std::vector<QString> log;
    w.delegate.addAction(u"newPortfolio:"_qs, [&](QObject *) { log.push_back(u"delegate"_qs); });
    w.windowController.addAction(u"newPortfolio:"_qs, [&](QObject *) { log.push_back(u"window"_qs); });
    w.delegate.addAction(u"showPreferences:"_qs, [&](QObject *) { log.push_back(u"preferences"_qs); });
    auto &router = kit::ActionRouter::shared();
    EXPECT_TRUE(router.sendAction(u"newPortfolio:", nullptr, nullptr, w.field));
    EXPECT_TRUE(router.sendAction(u"showPreferences:", nullptr, nullptr, w.field));
    EXPECT_FALSE(router.sendAction(u"unknown:", nullptr, nullptr, w.field));
    EXPECT_EQ(log, (std::vector<QString>{u"window"_qs, u"preferences"_qs}));

    // A target that does not perform the action does not pass it on.
    EXPECT_EQ(router.targetForAction(u"showPreferences:", &w.paneController, w.field), nullptr);

    // A controller that goes away leaves the chain.
    {
        kit::Responder transient;
        router.setWindowController(&w.window, &transient);
    }
    EXPECT_EQ(router.responderChain(w.field).size(), 4u);
}

TEST(ActionRouter, MenuIsValidatedWhenAboutToShow)
{
    Window w;
    int selected = 0;
    bool flagged = false;
    w.paneController.addAction(
        u"delete:"_qs, [](QObject *) {},
        [&](kit::UserInterfaceItem &item) {
            item.setTitle(selected > 1 ? QStringLiteral("Delete Items") : QStringLiteral("Delete Item"));
            return selected > 0;
        });
    w.windowController.addAction(
        u"toggleFlag:"_qs, [&](QObject *) { flagged = !flagged; },
        [&](kit::UserInterfaceItem &item) {
            item.setState(flagged ? kit::ControlState::On : kit::ControlState::Off);
            return true;
        });
    w.delegate.addAction(u"about:"_qs, [](QObject *) {}); // no validation: enabled

    QMenu menu;
    QAction *deleteItem = kit::addMenuItem(&menu, QStringLiteral("Delete"), QStringLiteral("delete:"));
    QAction *flagItem = kit::addMenuItem(&menu, QStringLiteral("Flag"), QStringLiteral("toggleFlag:"));
    QAction *aboutItem = kit::addMenuItem(&menu, QStringLiteral("About"), QStringLiteral("about:"));
    QAction *orphan = kit::addMenuItem(&menu, QStringLiteral("Nobody"), QStringLiteral("nobody:"));
    QAction *plain = menu.addAction(QStringLiteral("Plain")); // no action: left alone
    QMenu *sub = menu.addMenu(QStringLiteral("More"));
    QAction *subItem = kit::addMenuItem(sub, QStringLiteral("Delete too"), QStringLiteral("delete:"));
    kit::ActionRouter::shared().installMenuValidation(&menu);

    w.field->setFocus();
    auto show = [&](QMenu *m) {
        // What showing the menu does; validation starts at the focus widget, here given (the pane:
        // a text field would answer Delete itself).
        kit::ActionRouter::shared().validateMenu(m, w.pane);
    };
    show(&menu);
    EXPECT_FALSE(deleteItem->isEnabled());
    EXPECT_EQ(deleteItem->text(), u"Delete Item"_qs);
    EXPECT_TRUE(flagItem->isEnabled());
    EXPECT_FALSE(flagItem->isChecked());
    EXPECT_TRUE(aboutItem->isEnabled());
    EXPECT_FALSE(orphan->isEnabled()) << "nobody performs it";
    EXPECT_TRUE(plain->isEnabled());

    selected = 2;
    flagged = true;
    show(&menu);
    EXPECT_TRUE(deleteItem->isEnabled());
    EXPECT_EQ(deleteItem->text(), u"Delete Items"_qs);
    EXPECT_EQ(kit::state(flagItem), kit::ControlState::On);
    EXPECT_TRUE(flagItem->isChecked());

    // aboutToShow validates through the chain of the focus widget or the active window; the submenu
    // is validated when it shows in turn.
    aboutItem->setEnabled(false);
    subItem->setEnabled(true);
    selected = 0;
    Q_EMIT menu.aboutToShow();
    EXPECT_TRUE(aboutItem->isEnabled()) << "the delegate ends every chain";
    EXPECT_FALSE(orphan->isEnabled());
    Q_EMIT sub->aboutToShow();
    EXPECT_FALSE(subItem->isEnabled());
}

TEST(ActionRouter, MenuItemsCarryRepresentedObjectsAndSendToTheirTarget)
{
    kit::Responder labels;
    std::vector<kit::Value> taken;
    labels.addAction(u"takeLabel:"_qs, [&](QObject *sender) {
        taken.push_back(kit::representedObject(qobject_cast<QAction *>(sender)));
    });
    QMenu menu;
    for (int label = 1; label <= 3; ++label)
        kit::addMenuItem(&menu, QStringLiteral("Label %1").arg(label), QStringLiteral("takeLabel:"), kit::Value(label),
                         &labels);
    menu.addSeparator();
    QAction *none =
        kit::addMenuItem(&menu, QStringLiteral("No Label"), QStringLiteral("takeLabel:"), kit::Value(), &labels);

    EXPECT_EQ(kit::indexOfItemWithRepresentedObject(&menu, kit::Value(2)), 1);
    EXPECT_EQ(kit::indexOfItemWithRepresentedObject(&menu, kit::Value(9)), -1);
    kit::itemWithRepresentedObject(&menu, kit::Value(3))->trigger();
    none->trigger();
    EXPECT_EQ(taken, (std::vector<kit::Value>{kit::Value(3), kit::Value()}));

    // A button sends its action when clicked; one whose target has gone away sends nothing.
    QPushButton button;
    kit::setTag(&button, 4);
    int clicks = 0;
    {
        kit::Responder target;
        target.addAction(u"press:"_qs, [&](QObject *sender) { clicks += kit::tag(sender); });
        kit::setAction(&button, QStringLiteral("press:"), &target);
        button.click();
        EXPECT_EQ(clicks, 4);
    }
    button.click();
    EXPECT_EQ(clicks, 4);
    EXPECT_FALSE(kit::sendAction(&button));
}

// A focused text field's Cut, Copy, Delete and Paste are enabled by its state and do what its keys do,
// before anything further along the chain (a table's Delete) is asked.
TEST(ActionRouter, TheFocusedTextFieldCutsCopiesDeletesAndPastesAsItsStateAllows)
{
    Window w;
    auto &router = kit::ActionRouter::shared();
    bool paneDeleted = false;
    w.paneController.addAction(u"delete:"_qs, [&](QObject *) { paneDeleted = true; });
    QTextEdit view(w.pane);
    struct Case
    {
        const char *name;
        bool readOnly;
        bool password;
        bool selected;
        bool clipboard;
        bool copy, cut, remove, paste; // enabled
    };
    const Case cases[] = {
        {"nothing selected", false, false, false, false, false, false, false, false},
        {"a selection", false, false, true, true, true, true, true, true},
        {"read-only with a selection", true, false, true, true, true, false, false, false},
        {"a password", false, true, true, true, false, false, true, true},
        {"an empty clipboard", false, false, true, false, true, true, true, false},
    };
    for (QWidget *field : std::initializer_list<QWidget *>{w.field, &view})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(field->metaObject()->className()) + ": " + c.name);
            if (c.password && field != w.field)
                continue;
            QApplication::clipboard()->setText(c.clipboard ? u"pasted"_qs : QString());
            if (!c.clipboard)
                QApplication::clipboard()->clear();
            if (field == w.field) {
                w.field->setText(u"Acme Corp"_qs);
                w.field->setReadOnly(c.readOnly);
                w.field->setEchoMode(c.password ? QLineEdit::Password : QLineEdit::Normal);
                w.field->setSelection(0, c.selected ? 4 : 0);
            } else {
                view.setPlainText(u"Acme Corp"_qs);
                view.setReadOnly(c.readOnly);
                QTextCursor cursor = view.textCursor();
                cursor.setPosition(0);
                cursor.setPosition(c.selected ? 4 : 0, QTextCursor::KeepAnchor);
                view.setTextCursor(cursor);
            }
            auto enabled = [&](const char *action) {
                QAction item(u"item"_qs);
                kit::setAction(&item, QString::fromLatin1(action));
                kit::MenuItem wrapped(&item);
                return router.validateItem(wrapped, nullptr, field);
            };
            EXPECT_EQ(enabled("copy:"), c.copy);
            EXPECT_EQ(enabled("cut:"), c.cut);
            EXPECT_EQ(enabled("delete:"), c.remove);
            EXPECT_EQ(enabled("paste:"), c.paste);
        }
    w.field->setReadOnly(false);
    w.field->setEchoMode(QLineEdit::Normal);
    auto text = [&] { return w.field->text(); };

    // What the items do: Copy, Cut, Paste and Delete of the selected "Acme".
    w.field->setText(u"Acme Corp"_qs);
    w.field->setSelection(0, 4);
    EXPECT_TRUE(router.sendAction(u"copy:", nullptr, nullptr, w.field));
    EXPECT_EQ(QApplication::clipboard()->text(), u"Acme"_qs);
    EXPECT_TRUE(router.sendAction(u"cut:", nullptr, nullptr, w.field));
    EXPECT_EQ(text(), u" Corp"_qs);
    w.field->setCursorPosition(5);
    EXPECT_TRUE(router.sendAction(u"paste:", nullptr, nullptr, w.field));
    EXPECT_EQ(text(), u" CorpAcme"_qs);
    w.field->setSelection(0, 5);
    EXPECT_TRUE(router.sendAction(u"delete:", nullptr, nullptr, w.field));
    EXPECT_EQ(text(), u"Acme"_qs);
    EXPECT_FALSE(paneDeleted) << "the field's Delete went further along the chain";
}
