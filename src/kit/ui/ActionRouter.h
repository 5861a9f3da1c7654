#pragma once

// Actions and their routing. An action is named by its selector text ("copy:", "takeLabel:"). A control
// or a menu item sends its action to its target, or, without a target, to the first responder along
// the chain that can perform it:
//
//     focus widget → its ancestors up to the window → the view controllers of those widgets (innermost
//     first) → the window's controller → the application delegate
//
// A text field with the focus (a line edit, a text view, the field of a spin box or an editable
// pop-up) performs copy:, cut:, delete: and paste: itself, right after the focus widget, enabled by its
// selection, its read-only flag and the clipboard.
//
// Anything in the chain is a kit::Responder: widgets inherit it next to QWidget, controllers inherit it
// and are attached to their view or window with setViewController/setWindowController. Validation asks
// the responder that would perform the action; it may change the item's title, state and enabled flag.
// Menus are validated when they are about to show (installMenuValidation).
//
//     class DocumentWindowController : public kit::Responder { ... };
//     controller.addAction(u"deleteFeed:", [&](QObject *) { deleteFeed(); },
//                          [&](kit::UserInterfaceItem &item) {
//                              item.setTitle(selection.count() > 1 ? kit::localized("Delete Feeds") : kit::localized("Delete Feed"));
//                              return !selection.isEmpty();
//                          });
//     kit::ActionRouter::shared().setWindowController(window, &controller);
//     QAction *item = kit::addMenuItem(menu, kit::localized("Delete Feed"), u"deleteFeed:");
//     kit::ActionRouter::shared().installMenuValidation(menu);

#include "kit/Value.h"

#include <QPointer>
#include <QString>
#include <QStringView>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QObject;
class QWidget;

namespace kit {

// A check-mark state (the platform's values).
enum class ControlState : int { Mixed = -1, Off = 0, On = 1 };

// What validation sees of a menu item or a control, and may change.
class UserInterfaceItem
{
public:
    virtual ~UserInterfaceItem();
    virtual QString action() const = 0;
    virtual int tag() const { return 0; }
    virtual Value representedObject() const { return Value(); }
    virtual QString title() const { return QString(); }
    virtual void setTitle(const QString &) { }
    virtual ControlState state() const { return ControlState::Off; }
    virtual void setState(ControlState) { }
    // True for a toolbar item (validateToolbarItem is asked first).
    virtual bool isToolbarItem() const { return false; }
    // The menu item or control itself.
    virtual QObject *object() const = 0;
};

class Responder
{
public:
    using Handler = std::function<void(QObject *sender)>;
    using Validator = std::function<bool(UserInterfaceItem &item)>;

    Responder();
    virtual ~Responder();
    Responder(const Responder &) = delete;
    Responder &operator=(const Responder &) = delete;

    // Adds (or replaces) an action this responder performs, with its validation (none: always enabled).
    void addAction(const QString &action, Handler handler, Validator validator = {});
    void removeAction(const QString &action);

    // Whether the responder performs the action; the base answers from addAction's table.
    virtual bool respondsToAction(QStringView action) const;
    // Performs it; false when the responder does not perform it.
    virtual bool performAction(QStringView action, QObject *sender);
    // Validation of an item whose action this responder performs: the table's validator when there is
    // one, else these hooks; nothing (std::nullopt) means "enabled".
    virtual std::optional<bool> validateUserInterfaceItem(UserInterfaceItem &item);
    virtual std::optional<bool> validateToolbarItem(UserInterfaceItem &item);

    // Ends when the responder is destroyed; lets others hold a responder without keeping it.
    std::weak_ptr<Responder *> handle() const { return alive_; }

private:
    struct Entry
    {
        Handler handler;
        Validator validator;
    };
    std::map<QString, Entry, std::less<>> actions_;
    std::shared_ptr<Responder *> alive_;
};

class ActionRouter
{
public:
    static ActionRouter &shared();

    // Attaches a view controller to its view and a window controller to its window (null detaches).
    // Neither is kept alive; a destroyed responder leaves the chain by itself.
    void setViewController(QWidget *view, Responder *controller);
    void setWindowController(QWidget *window, Responder *controller);
    void setApplicationDelegate(Responder *delegate);
    Responder *viewControllerForView(QWidget *view) const;
    Responder *windowControllerForWindow(QWidget *window) const;
    Responder *applicationDelegate() const;

    // The chain from `start` (null: the application's focus widget, else its active window).
    std::vector<Responder *> responderChain(QWidget *start = nullptr) const;
    // The responder that would perform the action: the target when it responds to it (a target that
    // does not gives none), else the first of the chain that does.
    Responder *targetForAction(QStringView action, Responder *target = nullptr, QWidget *start = nullptr) const;
    // Sends the action; false when nobody performs it.
    bool sendAction(QStringView action, Responder *target, QObject *sender, QWidget *start = nullptr);

    // Validates an item as its receiver sees it: no receiver disables it; otherwise the receiver's
    // toolbar validation (toolbar items), else its item validation, else enabled. Answers the flag.
    bool validateItem(UserInterfaceItem &item, Responder *target = nullptr, QWidget *start = nullptr) const;
    // Validates every item of the menu that carries an action (setEnabled with the answer).
    void validateMenu(QMenu *menu, QWidget *start = nullptr) const;
    // Validates the menu, and each submenu, whenever it is about to show.
    void installMenuValidation(QMenu *menu);

private:
    ActionRouter() = default;
    struct Slot
    {
        QPointer<QWidget> widget;
        std::weak_ptr<Responder *> responder;
    };
    static Responder *lock(const std::weak_ptr<Responder *> &handle);
    Responder *find(const std::vector<Slot> &slots, const QWidget *widget) const;
    void set(std::vector<Slot> &slots, QWidget *widget, Responder *responder);

    std::vector<Slot> viewControllers_;
    std::vector<Slot> windowControllers_;
    std::weak_ptr<Responder *> delegate_;
};

// ---- Actions and represented objects on menu items and controls ----

// The action and target a menu item or control sends (target null: along the responder chain).
// A QAction sends it when triggered; a QAbstractButton when clicked.
void setAction(QObject *item, const QString &action, Responder *target = nullptr);
QString action(const QObject *item);
Responder *target(const QObject *item);
// Where the chain starts for a control's action: the focus widget of the control's window, else the
// control itself.
QWidget *chainStartForControl(QWidget *control);
// Sends the item's action as the item does when triggered; false when nobody performs it.
bool sendAction(QObject *item);

void setTag(QObject *item, int tag);
int tag(const QObject *item);
void setRepresentedObject(QAction *item, const Value &object);
Value representedObject(const QAction *item);
void setState(QAction *item, ControlState state);
ControlState state(const QAction *item);

// Titles of menus and menu items are shown as written: the texts come from data and strings tables,
// which know no mnemonic marks, so an "&" in them is escaped for Qt ("Buy & Hold" shows as written).
// menuTitle() escapes a text; titleWithoutMnemonic() answers the text a title shows.
QString menuTitle(const QString &text);
QString titleWithoutMnemonic(const QString &title);
// Sets and reads the shown text of an item or a menu.
void setMenuItemTitle(QAction *item, const QString &text);
QString menuItemTitle(const QAction *item);
void setMenuTitle(QMenu *menu, const QString &text);
QString menuTitle(const QMenu *menu);
// A new item (owned by the menu) or submenu titled with the text as written, appended to the menu.
QAction *addMenuItemWithTitle(QMenu *menu, const QString &text);
QMenu *addSubmenuWithTitle(QMenu *menu, const QString &text);

// Appends an item with a title (shown as written), an action and optionally a represented object and
// a target.
QAction *addMenuItem(QMenu *menu, const QString &title, const QString &action, const Value &representedObject = Value(),
                     Responder *target = nullptr);
// The first item whose represented object equals the value, or null; its index, or -1.
QAction *itemWithRepresentedObject(const QMenu *menu, const Value &object);
int indexOfItemWithRepresentedObject(const QMenu *menu, const Value &object);

// A UserInterfaceItem over a menu item (QAction).
class MenuItem final : public UserInterfaceItem
{
public:
    explicit MenuItem(QAction *item) : item_(item) { }
    QString action() const override;
    int tag() const override;
    Value representedObject() const override;
    QString title() const override;
    void setTitle(const QString &title) override;
    ControlState state() const override;
    void setState(ControlState state) override;
    QObject *object() const override;

private:
    QAction *item_;
};

// A UserInterfaceItem over a control (a button's title and check state, any widget's tag).
class ControlItem final : public UserInterfaceItem
{
public:
    explicit ControlItem(QWidget *control, bool toolbarItem = false) : control_(control), toolbar_(toolbarItem) { }
    QString action() const override;
    int tag() const override;
    QString title() const override;
    void setTitle(const QString &title) override;
    ControlState state() const override;
    void setState(ControlState state) override;
    bool isToolbarItem() const override { return toolbar_; }
    QObject *object() const override;

private:
    QWidget *control_;
    bool toolbar_;
};

} // namespace kit
