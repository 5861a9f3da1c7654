/*
 * Routes named actions from menu items and controls to the responder that performs them, and lets
 * that responder decide whether an item is enabled. An item carries its action and target in a
 * child object; when it fires, the free sendAction() passes them to the shared router, which asks
 * the target alone or walks a chain built afresh for the request. Validation picks its receiver
 * through the same targetForAction(), then hands it the item in a wrapper it may change. The
 * router holds widgets and responders weakly, so an entry whose widget or responder is gone yields
 * null until the next registration in its table sweeps it out.
 */
#include "ActionRouter.h"

#include "ValueVariant.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace kit {

namespace {

// The standard edit actions of a text field with the keyboard focus (a line edit, a text view, the
// field of a spin box or of an editable pop-up), enabled as the field's state says: Copy with a
// selection (never of a password), Cut and Delete with a selection in a field that can be edited,
// Paste in a field that can be edited while the clipboard holds text. One per field, owned by it.
class TextEditingResponder final : public QObject, public Responder
{
public:
    static constexpr const char *kName = "kitTextEditingResponder";

    // Maps the focus widget to the widget that really holds the text, or null when there is none.
    // A null focus falls through all the casts to the final return.
    static QWidget *textFieldOf(QWidget *focus)
    {
        if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus) ||
            qobject_cast<QPlainTextEdit *>(focus))
            return focus;
        // A combo box that is not editable has no line edit, so it offers no text actions.
        if (auto *box = qobject_cast<QComboBox *>(focus))
            return box->isEditable() ? box->lineEdit() : nullptr;
        // QAbstractSpinBox::lineEdit() is protected, so the editor is looked up as a direct child
        // instead.
        if (qobject_cast<QAbstractSpinBox *>(focus))
            return focus->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
        // A text view's viewport has the focus while the view answers for it.
        if (QWidget *up = focus ? focus->parentWidget() : nullptr)
            if ((qobject_cast<QTextEdit *>(up) || qobject_cast<QPlainTextEdit *>(up)) &&
                static_cast<QAbstractScrollArea *>(up)->viewport() == focus)
                return up;
        return nullptr;
    }

    // Creates the responder on first request and finds it again afterwards, so merely building a
    // chain can add a child to the field.
    static TextEditingResponder *forField(QWidget *field)
    {
        if (!field)
            return nullptr;
        // The class has no Q_OBJECT, so the search cannot tell it from other QObjects by type; the
        // object name alone identifies it. No other direct child of a field may use that name, and
        // the constructor must set it.
        if (auto *made = field->findChild<TextEditingResponder *>(QLatin1String(kName), Qt::FindDirectChildrenOnly))
            return made;
        return new TextEditingResponder(field);
    }

private:
    explicit TextEditingResponder(QWidget *field) : QObject(field), field_(field)
    {
        setObjectName(QLatin1String(kName));
        addAction(
            QStringLiteral("copy:"), [this](QObject *) { copy(); },
            [this](UserInterfaceItem &) { return hasSelection() && !isSecret(); });
        addAction(
            QStringLiteral("cut:"), [this](QObject *) { cut(); },
            [this](UserInterfaceItem &) { return hasSelection() && !isSecret() && !isReadOnly(); });
        // Secret fields are allowed here, unlike for copy and cut, because deleting puts nothing
        // on the clipboard.
        addAction(
            QStringLiteral("delete:"), [this](QObject *) { removeSelection(); },
            [this](UserInterfaceItem &) { return hasSelection() && !isReadOnly(); });
        addAction(
            QStringLiteral("paste:"), [this](QObject *) { paste(); },
            [this](UserInterfaceItem &) { return !isReadOnly() && clipboardHasText(); });
    }

    // At most one of these three casts succeeds for a given field, and none does once the field is
    // destroyed, so the methods below try them in turn.
    QLineEdit *line() const { return qobject_cast<QLineEdit *>(field_.data()); }
    QTextEdit *text() const { return qobject_cast<QTextEdit *>(field_.data()); }
    QPlainTextEdit *plain() const { return qobject_cast<QPlainTextEdit *>(field_.data()); }

    bool hasSelection() const
    {
        if (QLineEdit *f = line())
            return f->hasSelectedText();
        if (QTextEdit *f = text())
            return f->textCursor().hasSelection();
        if (QPlainTextEdit *f = plain())
            return f->textCursor().hasSelection();
        return false;
    }
    // Answers true for a field that is gone or disabled as well, which turns off cut, delete and
    // paste in one test.
    bool isReadOnly() const
    {
        if (!field_ || !field_->isEnabled())
            return true;
        if (QLineEdit *f = line())
            return f->isReadOnly();
        if (QTextEdit *f = text())
            return f->isReadOnly();
        if (QPlainTextEdit *f = plain())
            return f->isReadOnly();
        return true;
    }
    // Any echo mode other than Normal counts as secret, including NoEcho and PasswordEchoOnEdit.
    // Text views have no echo mode and are never secret.
    bool isSecret() const
    {
        QLineEdit *f = line();
        return f && f->echoMode() != QLineEdit::Normal;
    }
    static bool clipboardHasText()
    {
        const QMimeData *data = QApplication::clipboard() ? QApplication::clipboard()->mimeData() : nullptr;
        return data && data->hasText();
    }
    // The three field classes share no base that declares copy(), cut() or paste(), hence the
    // dispatch by type here and in the two methods below.
    void copy()
    {
        if (QLineEdit *f = line())
            f->copy();
        else if (QTextEdit *t = text())
            t->copy();
        else if (QPlainTextEdit *p = plain())
            p->copy();
    }
    void cut()
    {
        if (QLineEdit *f = line())
            f->cut();
        else if (QTextEdit *t = text())
            t->cut();
        else if (QPlainTextEdit *p = plain())
            p->cut();
    }
    void paste()
    {
        if (QLineEdit *f = line())
            f->paste();
        else if (QTextEdit *t = text())
            t->paste();
        else if (QPlainTextEdit *p = plain())
            p->paste();
    }
    void removeSelection()
    {
        // Sending an action does not run its validator, so the conditions are tested again.
        // Without a selection del() would erase the character after the cursor, and edits made
        // through a QTextCursor ignore the view's read-only flag.
        if (!hasSelection() || isReadOnly())
            return;
        if (QLineEdit *f = line()) {
            f->del();
        } else if (QTextEdit *t = text()) {
            QTextCursor cursor = t->textCursor();
            cursor.removeSelectedText();
            // textCursor() returns a copy; setting it back puts the view's own cursor where the
            // text was removed.
            t->setTextCursor(cursor);
        } else if (QPlainTextEdit *p = plain()) {
            QTextCursor cursor = p->textCursor();
            cursor.removeSelectedText();
            p->setTextCursor(cursor);
        }
    }

    // Cleared by Qt when the field is destroyed; line(), text() and plain() then all answer null.
    QPointer<QWidget> field_;
};

} // namespace

UserInterfaceItem::~UserInterfaceItem() = default;

// ---- Responder ----

Responder::Responder() : alive_(std::make_shared<Responder *>(this)) { }

// Destroying alive_ expires the weak handles given out by handle(), which is how the router
// notices that a responder is gone.
Responder::~Responder() = default;

// The whole entry is replaced, so adding an action again without a validator also drops the
// earlier validator.
void Responder::addAction(const QString &action, Handler handler, Validator validator)
{
    actions_[action] = Entry{std::move(handler), std::move(validator)};
}

void Responder::removeAction(const QString &action) { actions_.erase(action); }

// The map's transparent comparator (std::less<>) lets a QStringView be looked up without building
// a QString.
bool Responder::respondsToAction(QStringView action) const { return actions_.find(action) != actions_.end(); }

bool Responder::performAction(QStringView action, QObject *sender)
{
    // An entry with an empty handler is reported as not performed.
    auto it = actions_.find(action);
    if (it == actions_.end() || !it->second.handler)
        return false;
    // A copy: the handler may replace or remove its own entry.
    Handler handler = it->second.handler;
    // Nothing of this object is touched after the call, since the handler may destroy the
    // responder.
    handler(sender);
    return true;
}

std::optional<bool> Responder::validateUserInterfaceItem(UserInterfaceItem &item)
{
    auto it = actions_.find(item.action());
    if (it != actions_.end() && it->second.validator) {
        // Copied for the same reason as the handler: a validator may replace its own entry while
        // it runs.
        Validator validator = it->second.validator;
        return validator(item);
    }
    // Having no opinion differs from false: validateItem() turns nullopt into enabled, but takes
    // false as the final answer.
    return std::nullopt;
}

std::optional<bool> Responder::validateToolbarItem(UserInterfaceItem &) { return std::nullopt; }

// ---- ActionRouter ----

ActionRouter &ActionRouter::shared()
{
    static ActionRouter router;
    return router;
}

// The shared pointer is released on return, so the raw result does not keep the responder alive.
// Use it at once and do not store it.
Responder *ActionRouter::lock(const std::weak_ptr<Responder *> &handle)
{
    auto alive = handle.lock();
    return alive ? *alive : nullptr;
}

// set() keeps at most one slot per widget, so the first match is the only one. It still gives null
// when that slot's responder has been destroyed.
Responder *ActionRouter::find(const std::vector<Slot> &slots, const QWidget *widget) const
{
    for (const Slot &slot : slots)
        if (slot.widget == widget)
            return lock(slot.responder);
    return nullptr;
}

void ActionRouter::set(std::vector<Slot> &slots, QWidget *widget, Responder *responder)
{
    // Drop what has gone away, and the widget's earlier entry.
    std::erase_if(slots, [widget](const Slot &slot) {
        // Erasing the widget's own slot before adding the new one is what keeps one controller per
        // widget.
        return slot.widget.isNull() || slot.responder.expired() || slot.widget == widget;
    });
    // With a null responder only the erasing above takes place, which is how a controller is
    // detached.
    if (widget && responder)
        slots.push_back(Slot{widget, responder->handle()});
}

void ActionRouter::setViewController(QWidget *view, Responder *controller) { set(viewControllers_, view, controller); }

void ActionRouter::setWindowController(QWidget *window, Responder *controller)
{
    set(windowControllers_, window, controller);
}

void ActionRouter::setApplicationDelegate(Responder *delegate)
{
    delegate_ = delegate ? delegate->handle() : std::weak_ptr<Responder *>();
}

Responder *ActionRouter::viewControllerForView(QWidget *view) const
{
    // The null test matters: a slot whose widget was destroyed holds a null QPointer, which would
    // compare equal to a null view.
    return view ? find(viewControllers_, view) : nullptr;
}

Responder *ActionRouter::windowControllerForWindow(QWidget *window) const
{
    return window ? find(windowControllers_, window) : nullptr;
}

Responder *ActionRouter::applicationDelegate() const { return lock(delegate_); }

// Builds the chain in passes: first the widgets from the start up to their window, then the view
// controllers of those same widgets, then the window controller and the delegate. For a line edit
// in a panel with a controller, the edit's text responder comes first, then the panel and window
// if they are Responders, then the panel's controller. Without any start widget only the delegate
// remains.
std::vector<Responder *> ActionRouter::responderChain(QWidget *start) const
{
    if (!start)
        start = QApplication::focusWidget();
    if (!start)
        start = QApplication::activeWindow();
    std::vector<Responder *> chain;
    // Skips nulls and repeats, so an object that fills two roles, such as a widget that is its own
    // view controller, keeps its earliest place.
    auto append = [&chain](Responder *r) {
        if (r && std::find(chain.begin(), chain.end(), r) == chain.end())
            chain.push_back(r);
    };
    std::vector<QWidget *> widgets;
    for (QWidget *w = start; w; w = w->parentWidget()) {
        widgets.push_back(w);
        // Stops at the window even if it has a parent widget, so a dialog's chain does not run on
        // into the window that owns it.
        if (w->isWindow())
            break;
    }
    for (QWidget *w : widgets) {
        // Responder is not a QObject, so the cast goes across from QWidget to the sibling base and
        // needs dynamic_cast.
        append(dynamic_cast<Responder *>(w));
        // A text field's own edit actions come right after the field (or the control it is part of).
        if (w == start)
            append(TextEditingResponder::forField(TextEditingResponder::textFieldOf(w)));
    }
    for (QWidget *w : widgets)
        append(viewControllerForView(w));
    // The last widget collected is the window, or the topmost ancestor reached.
    if (!widgets.empty())
        append(windowControllerForWindow(widgets.back()));
    append(applicationDelegate());
    return chain;
}

Responder *ActionRouter::targetForAction(QStringView action, Responder *target, QWidget *start) const
{
    // An explicit target is final: if it does not respond, the chain is not tried and start is not
    // used.
    if (target)
        return target->respondsToAction(action) ? target : nullptr;
    for (Responder *r : responderChain(start))
        if (r->respondsToAction(action))
            return r;
    return nullptr;
}

bool ActionRouter::sendAction(QStringView action, Responder *target, QObject *sender, QWidget *start)
{
    Responder *receiver = targetForAction(action, target, start);
    return receiver && receiver->performAction(action, sender);
}

bool ActionRouter::validateItem(UserInterfaceItem &item, Responder *target, QWidget *start) const
{
    // Kept in a variable because the calls below take a view of the text.
    const QString name = item.action();
    Responder *receiver = name.isEmpty() ? nullptr : targetForAction(name, target, start);
    if (!receiver)
        return false;
    // The toolbar hook goes first and its answer ends the matter; only nullopt passes the question
    // on to the item validation.
    if (item.isToolbarItem())
        if (std::optional<bool> answer = receiver->validateToolbarItem(item))
            return *answer;
    if (std::optional<bool> answer = receiver->validateUserInterfaceItem(item))
        return *answer;
    return true;
}

void ActionRouter::validateMenu(QMenu *menu, QWidget *start) const
{
    if (!menu)
        return;
    for (QAction *item : menu->actions()) {
        // Items without an action, such as submenu entries that were given none, keep the enabled
        // state set elsewhere.
        if (item->isSeparator() || kit::action(item).isEmpty())
            continue;
        MenuItem wrapped(item);
        item->setEnabled(validateItem(wrapped, kit::target(item), start));
    }
}

void ActionRouter::installMenuValidation(QMenu *menu)
{
    // The property marks a menu that is already connected, so repeated calls do not validate it
    // several times per showing.
    if (!menu || menu->property("kitValidates").toBool())
        return;
    menu->setProperty("kitValidates", true);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
        validateMenu(menu);
        // Submenus are looked up at each showing, before they can open themselves, so one added
        // later is still picked up. The mark above makes this harmless for those already
        // installed.
        for (QAction *item : menu->actions())
            if (QMenu *submenu = item->menu())
                installMenuValidation(submenu);
    });
}

// ---- Actions on items ----

QWidget *chainStartForControl(QWidget *control)
{
    QWidget *focus = QApplication::focusWidget();
    if (control && focus && focus->window() == control->window())
        return focus;
    return control;
}

namespace {

// The action of a menu item or control, kept as a child of it.
class ActionInfo final : public QObject
{
public:
    explicit ActionInfo(QObject *item) : QObject(item) { }
    QString action;
    std::weak_ptr<Responder *> target;
    // A weak pointer that was never set looks the same as an expired one, so this flag records
    // that a target was given.
    bool hasTarget = false;
};

// ActionInfo has no Q_OBJECT, so the child is recognised with dynamic_cast rather than
// qobject_cast.
ActionInfo *actionInfo(const QObject *item)
{
    if (!item)
        return nullptr;
    for (QObject *child : item->children())
        if (auto *info = dynamic_cast<ActionInfo *>(child))
            return info;
    return nullptr;
}

// Names of dynamic properties stored on the item itself, so the values live as long as the item
// does.
const char kTagProperty[] = "kitTag";
const char kRepresentedObjectProperty[] = "kitRepresentedObject";
const char kStateProperty[] = "kitState";

QWidget *startFor(QObject *item)
{
    // A control starts the chain at the focus widget of its own window, or else at itself; a menu
    // item at the focus widget.
    if (auto *widget = qobject_cast<QWidget *>(item))
        return chainStartForControl(widget);
    return nullptr;
}

} // namespace

void setAction(QObject *item, const QString &action, Responder *target)
{
    if (!item)
        return;
    ActionInfo *info = actionInfo(item);
    // The signal is connected only when the record is first made. Later calls just change the
    // record, which sendAction() reads at the moment of firing, so one click never sends twice.
    // Other kinds of object keep their action but must have sendAction() called for them.
    if (!info) {
        info = new ActionInfo(item);
        if (auto *menuItem = qobject_cast<QAction *>(item))
            QObject::connect(menuItem, &QAction::triggered, info, [menuItem] { sendAction(menuItem); });
        else if (auto *button = qobject_cast<QAbstractButton *>(item))
            QObject::connect(button, &QAbstractButton::clicked, info, [button] { sendAction(button); });
    }
    // An empty action leaves the connection in place, but sendAction() then answers false and
    // validateMenu() skips the item.
    info->action = action;
    info->target = target ? target->handle() : std::weak_ptr<Responder *>();
    info->hasTarget = target != nullptr;
}

QString action(const QObject *item)
{
    const ActionInfo *info = actionInfo(item);
    return info ? info->action : QString();
}

// Null means either that no target was set or that it has been destroyed; sendAction() tells the
// two apart with hasTarget.
Responder *target(const QObject *item)
{
    const ActionInfo *info = actionInfo(item);
    if (!info)
        return nullptr;
    auto alive = info->target.lock();
    return alive ? *alive : nullptr;
}

bool sendAction(QObject *item)
{
    const ActionInfo *info = actionInfo(item);
    if (!info || info->action.isEmpty())
        return false;
    // A target that has gone away is not replaced by the chain.
    if (info->hasTarget) {
        Responder *t = target(item);
        if (!t)
            return false;
        return ActionRouter::shared().sendAction(info->action, t, item);
    }
    // For a menu item startFor() gives null, which makes responderChain() begin at the
    // application's focus widget.
    return ActionRouter::shared().sendAction(info->action, nullptr, item, startFor(item));
}

void setTag(QObject *item, int tag)
{
    if (item)
        item->setProperty(kTagProperty, tag);
}

// An item that was never tagged has an invalid QVariant here, which converts to 0.
int tag(const QObject *item) { return item ? item->property(kTagProperty).toInt() : 0; }

void setRepresentedObject(QAction *item, const Value &object)
{
    if (item)
        item->setProperty(kRepresentedObjectProperty, QVariant::fromValue(object));
}

Value representedObject(const QAction *item)
{
    if (!item)
        return Value();
    const QVariant v = item->property(kRepresentedObjectProperty);
    return v.isValid() ? v.value<Value>() : Value();
}

void setState(QAction *item, ControlState state)
{
    if (!item)
        return;
    // QAction knows only checked and unchecked, so the exact state is stored beside it. Mixed is
    // kept as -1 while the item shows unchecked, and state() can still return Mixed.
    item->setProperty(kStateProperty, static_cast<int>(state));
    // Off does not make an item checkable, so a plain item stays plain.
    if (state != ControlState::Off)
        item->setCheckable(true);
    if (item->isCheckable())
        item->setChecked(state == ControlState::On);
}

ControlState state(const QAction *item)
{
    if (!item)
        return ControlState::Off;
    const QVariant v = item->property(kStateProperty);
    if (v.isValid())
        return static_cast<ControlState>(v.toInt());
    return item->isChecked() ? ControlState::On : ControlState::Off;
}

// Apply it once only: a second pass would turn "A && B" into "A &&&& B", which shows two
// ampersands.
QString menuTitle(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

// Undoes menuTitle() and also strips real mnemonic marks: "&File" gives "File" and "Save && Close"
// gives "Save & Close". A single "&" at the very end is dropped.
QString titleWithoutMnemonic(const QString &title)
{
    QString result;
    result.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title.at(i) == QLatin1Char('&')) {
            if (i + 1 < title.size() && title.at(i + 1) == QLatin1Char('&')) {
                result.append(QLatin1Char('&'));
                // Steps over the second "&" of the pair, so that it is not read as the start of
                // another mark.
                ++i;
            }
            continue;
        }
        result.append(title.at(i));
    }
    return result;
}

void setMenuItemTitle(QAction *item, const QString &text)
{
    if (item)
        item->setText(menuTitle(text));
}

QString menuItemTitle(const QAction *item) { return item ? titleWithoutMnemonic(item->text()) : QString(); }

void setMenuTitle(QMenu *menu, const QString &text)
{
    if (menu)
        menu->setTitle(menuTitle(text));
}

QString menuTitle(const QMenu *menu) { return menu ? titleWithoutMnemonic(menu->title()) : QString(); }

// The menu must not be null here, nor in the two functions below that add to it.
QAction *addMenuItemWithTitle(QMenu *menu, const QString &text) { return menu->addAction(menuTitle(text)); }

QMenu *addSubmenuWithTitle(QMenu *menu, const QString &text)
{
    // The parent is given explicitly because QMenu::addMenu() does not take ownership of the
    // submenu.
    auto *submenu = new QMenu(menuTitle(text), menu);
    menu->addMenu(submenu);
    return submenu;
}

QAction *addMenuItem(QMenu *menu, const QString &title, const QString &action, const Value &representedObject,
                     Responder *target)
{
    QAction *item = addMenuItemWithTitle(menu, title);
    // With an empty action no record is attached, so menu validation leaves the item alone.
    if (!action.isEmpty())
        setAction(item, action, target);
    if (!representedObject.isNull())
        setRepresentedObject(item, representedObject);
    return item;
}

// The index counts every entry of menu->actions(), separators included.
int indexOfItemWithRepresentedObject(const QMenu *menu, const Value &object)
{
    if (!menu)
        return -1;
    const QList<QAction *> items = menu->actions();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QVariant v = items[i]->property(kRepresentedObjectProperty);
        // Items that never received an object are skipped, so they do not match a null Value
        // either.
        if (v.isValid() && v.value<Value>() == object)
            return static_cast<int>(i);
    }
    return -1;
}

QAction *itemWithRepresentedObject(const QMenu *menu, const Value &object)
{
    const int index = indexOfItemWithRepresentedObject(menu, object);
    // A null menu gives index -1, so the menu is not dereferenced in that case.
    return index < 0 ? nullptr : menu->actions().at(index);
}

// ---- Items ----

QString MenuItem::action() const { return kit::action(item_); }
// The kit:: prefix is required in these wrappers, because the member of the same name hides the
// free function.
int MenuItem::tag() const { return kit::tag(item_); }
Value MenuItem::representedObject() const { return kit::representedObject(item_); }
QString MenuItem::title() const { return menuItemTitle(item_); }
// The title is escaped on the way in, so a validator passes the text as it should appear.
void MenuItem::setTitle(const QString &title) { setMenuItemTitle(item_, title); }
ControlState MenuItem::state() const { return kit::state(item_); }
void MenuItem::setState(ControlState state) { kit::setState(item_, state); }
QObject *MenuItem::object() const { return item_; }

QString ControlItem::action() const { return kit::action(control_); }
int ControlItem::tag() const { return kit::tag(control_); }

QString ControlItem::title() const
{
    // The button's text is passed through as Qt holds it, mnemonic marks included, unlike the
    // title of a MenuItem. Other widgets answer an empty title.
    if (auto *button = qobject_cast<QAbstractButton *>(control_))
        return button->text();
    return QString();
}

void ControlItem::setTitle(const QString &title)
{
    if (auto *button = qobject_cast<QAbstractButton *>(control_))
        button->setText(title);
}

ControlState ControlItem::state() const
{
    if (auto *button = qobject_cast<QAbstractButton *>(control_))
        return button->isChecked() ? ControlState::On : ControlState::Off;
    return ControlState::Off;
}

void ControlItem::setState(ControlState state)
{
    if (auto *button = qobject_cast<QAbstractButton *>(control_)) {
        // Must come before setChecked(), which QAbstractButton ignores while the button is not
        // checkable.
        if (state != ControlState::Off)
            button->setCheckable(true);
        button->setChecked(state == ControlState::On);
    }
}

QObject *ControlItem::object() const { return control_; }

} // namespace kit
