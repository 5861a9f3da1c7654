/*
 * Walks a widget tree and replaces each text in place with its entry in the strings table.
 * localizeViewUsingTable picks a branch by widget type: tab pages and plain containers lead back
 * into it, while controls, menus and table headers are handled by the helpers. Menus reached from
 * push buttons, menu bars or submenus go through localizeMenuUsingTable, which shares
 * localizeActions with the menu bar branch. No state is kept between calls: the text now on screen
 * is the lookup key, so a second run looks up the text the first one left.
 */
#include "LocalizationExtensions.h"

#include "kit/Bundle.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/Binding.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>

namespace {

// The text serves as both key and fallback, so a text without an entry comes back unchanged.
QString translate(const QString &text, const QString &table)
{
    if (text.isEmpty())
        return text;
    return kit::Bundle::main().localizedString(text, text, table);
}

// Asks for the table itself, so an empty table name has to be turned into the default
// "Localizable" here; translate passes the name on as it is.
bool hasTranslation(const QString &text, const QString &table)
{
    return !text.isEmpty() &&
        kit::Bundle::main()
            .stringsTable(table.isEmpty() ? QStringLiteral("Localizable") : table)
            .contains(kit::Value(text));
}

// A missing or non-string placeholder stays as it is. The flag is only ever raised, so one
// variable can collect the outcome of several calls.
void translatePlaceholder(std::optional<kit::Value> &placeholder, const QString &table, bool &changed)
{
    if (!placeholder || !placeholder->isString())
        return;
    const QString translated = translate(placeholder->toString(), table);
    if (translated != placeholder->toString()) {
        *placeholder = kit::Value(translated);
        changed = true;
    }
}

void localizeBindings(QWidget *control, const QString &table)
{
    for (const QString &name : kit::bindings(control)) {
        std::optional<kit::BindingInfo> info = kit::infoForBinding(control, name);
        if (!info || !info->options.hasPlaceholders())
            continue;
        bool changed = false;
        // The translations go into a copy of the options; the binding is touched only if one of
        // the four placeholders really changed.
        kit::BindingOptions options = info->options;
        translatePlaceholder(options.nullPlaceholder, table, changed);
        translatePlaceholder(options.multipleValuesPlaceholder, table, changed);
        translatePlaceholder(options.noSelectionPlaceholder, table, changed);
        translatePlaceholder(options.notApplicablePlaceholder, table, changed);
        if (changed) {
            // The observed object and key path come from info, which was fetched before the
            // binding is removed.
            kit::unbind(control, name);
            kit::bind(control, name, info->observedObject.get(), info->keyPath, options);
        }
    }
}

// The parts of a control: its string value (only with an entry), its bindings, its menu.
void localizeControl(QWidget *control, const QString &table)
{
    if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        // Setting the text of a field drops its selection and undo history, so a value without an
        // entry, such as a typed "42", is not written back at all.
        if (hasTranslation(edit->text(), table))
            edit->setText(translate(edit->text(), table));
        if (hasTranslation(edit->placeholderText(), table))
            edit->setPlaceholderText(translate(edit->placeholderText(), table));
    } else if (auto *label = qobject_cast<QLabel *>(control)) {
        if (hasTranslation(label->text(), table))
            label->setText(translate(label->text(), table));
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(control)) {
        if (hasTranslation(plain->toPlainText(), table))
            plain->setPlainText(translate(plain->toPlainText(), table));
    } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
        // Items are renamed in place, which keeps their positions, their data and the current
        // choice.
        for (int i = 0; i < combo->count(); ++i)
            if (hasTranslation(combo->itemText(i), table))
                combo->setItemText(i, translate(combo->itemText(i), table));
    }
    localizeBindings(control, table);
    if (auto *button = qobject_cast<QPushButton *>(control))
        if (QMenu *menu = button->menu())
            localizeMenuUsingTable(menu, table);
}

// Check boxes, radio buttons and tool buttons count as controls through QAbstractButton. They
// match no text branch of localizeControl; their titles are set afterwards in
// localizeViewUsingTable.
bool isControl(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QLabel *>(w) ||
        qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QComboBox *>(w) ||
        qobject_cast<const QAbstractButton *>(w);
}

void localizeChildren(QWidget *view, const QString &table)
{
    // Only direct children are listed because the recursion reaches the deeper ones. A full search
    // would visit widgets repeatedly and enter views whose branch stops the walk on purpose.
    for (QWidget *child : view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        localizeViewUsingTable(child, table);
}

void localizeActions(const QList<QAction *> &actions, const QString &table)
{
    for (QAction *item : actions) {
        if (item->isSeparator())
            continue;
        // Menu titles are shown as written: look the text up without the escaping of "&".
        if (hasTranslation(kit::menuItemTitle(item), table))
            kit::setMenuItemTitle(item, translate(kit::menuItemTitle(item), table));
        if (QMenu *submenu = item->menu())
            localizeMenuUsingTable(submenu, table);
    }
}

} // namespace

void localizeMenuUsingTable(QMenu *menu, const QString &table)
{
    if (!menu)
        return;
    if (hasTranslation(kit::menuTitle(menu), table))
        kit::setMenuTitle(menu, translate(kit::menuTitle(menu), table));
    localizeActions(menu->actions(), table);
}

void localizeViewUsingTable(QWidget *view, const QString &table)
{
    if (!view)
        return;
    // A QMenu is a popup and so counts as a window too; it is left out here because its title is
    // handled in the menu branch.
    if (view->isWindow() && !qobject_cast<QMenu *>(view))
        view->setWindowTitle(translate(view->windowTitle(), table));
    if (auto *menu = qobject_cast<QMenu *>(view)) {
        localizeMenuUsingTable(menu, table);
        return;
    }
    if (auto *bar = qobject_cast<QMenuBar *>(view)) {
        localizeActions(bar->actions(), table);
        return;
    }
    if (auto *tabs = qobject_cast<QTabWidget *>(view)) {
        for (int i = 0; i < tabs->count(); ++i) {
            // The pages are visited directly, bypassing the tab widget's own inner stack and tab
            // bar, so pages that are not showing are translated as well.
            localizeViewUsingTable(tabs->widget(i), table);
            tabs->setTabText(i, translate(tabs->tabText(i), table));
        }
        return;
    }
    if (qobject_cast<QTableView *>(view) || qobject_cast<QTreeView *>(view)) {
        // The cast holds because both tested classes derive from QAbstractItemView. The titles are
        // stored in the model, so other views of the same model show them too, and a model that
        // does not implement setHeaderData keeps its old ones.
        auto *itemView = static_cast<QAbstractItemView *>(view);
        if (QAbstractItemModel *model = itemView->model())
            for (int c = 0; c < model->columnCount(); ++c) {
                const QString title = model->headerData(c, Qt::Horizontal).toString();
                if (!title.isEmpty())
                    model->setHeaderData(c, Qt::Horizontal, translate(title, table));
            }
        return;
    }
    if (isControl(view)) {
        localizeControl(view, table);
        if (auto *button = qobject_cast<QAbstractButton *>(view))
            button->setText(translate(button->text(), table));
        // Stopping here keeps the walk out of a control's inner widgets, such as the line edit
        // inside an editable combo box.
        return;
    }
    localizeChildren(view, table);
}
