/*
 * Builds a menu of markets from table rows and keeps one market code in step with the menu, the
 * button and a binding. rebuildMenu makes a fresh QMenu with country submenus, puts copies of the
 * easy-access items on top, hands the menu to the button and ends in showSelectedMIC. A code set
 * by a caller and a click in the menu meet in selectMenuItem, which decides whether the header
 * item is needed. Only the click path, selectItem, also writes the code out through the binding.
 * menuItemsByMIC_ links codes to items and is refilled on each rebuild.
 */
#include "RVMarketsPopUpMenuController.h"

#include "foundation/RVLog.h"
#include "quotedata/RVMarketsDataManager.h"
#include "kit/Bundle.h"
#include "kit/Locale.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace {

// Returns a reference to the static pointer, so setMarketsTable can assign through the call. Null
// means the shared instance, which markets() looks up at the time it is called.
const RVMarketsDataManager *&marketsTable()
{
    static const RVMarketsDataManager *table = nullptr;
    return table;
}

// The country's name in the user's locale; empty when the locale cannot name it.
QString countryName(const QString &code)
{
    const QByteArray identifier = kit::currentLocaleIdentifier().toUtf8();
    const icu::Locale user(identifier.constData());
    // A locale with an empty language and only a region is enough for ICU to name the country.
    const icu::Locale country("", code.toUtf8().constData());
    icu::UnicodeString name;
    country.getDisplayCountry(user, name);
    // The ICU buffer is UTF-16 like QChar but need not end in a null, so the length is passed
    // along.
    const QString text(reinterpret_cast<const QChar *>(name.getBuffer()), name.length());
    // ICU answers with the code itself when it has no name for a region, so "ZZ" coming back for
    // "zz" counts as no name.
    if (text.isEmpty() || text.compare(code, Qt::CaseInsensitive) == 0)
        return QString();
    return text;
}

// A value that is not a string reads as empty, so callers need only test for emptiness.
QString rowText(const kit::Value &row, const char *key)
{
    const kit::Value &value = row.toDictionary().value(kit::Value(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

KIT_CLASS(RVMarketsPopUpMenuController, kit::Object)
{
    // Both setters announce their changes themselves with changeValueForKey, hence the manual
    // notification.
    cls.property("selectedMIC", &RVMarketsPopUpMenuController::selectedMIC,
                 &RVMarketsPopUpMenuController::setSelectedMIC)
        .property("easyAccessList", &RVMarketsPopUpMenuController::easyAccessList,
                  &RVMarketsPopUpMenuController::setEasyAccessList)
        .manualChangeNotification({"selectedMIC", "easyAccessList"});
}

void RVMarketsPopUpMenuController::setMarketsTable(const RVMarketsDataManager *table) { marketsTable() = table; }

kit::Array RVMarketsPopUpMenuController::markets()
{
    const RVMarketsDataManager *table = marketsTable();
    return (table ? *table : RVMarketsDataManager::sharedInstance()).markets();
}

RVMarketsPopUpMenuController::RVMarketsPopUpMenuController() = default;

RVMarketsPopUpMenuController::~RVMarketsPopUpMenuController()
{
    kit::unbindAll(static_cast<kit::Bindable *>(this));
    // The button may outlive this controller or have been given another menu since. Only our own
    // menu is taken off, before menu_ is destroyed with the members.
    if (popUpButton_ && popUpButton_->menu() == menu_.get())
        popUpButton_->setMenu(nullptr);
}

void RVMarketsPopUpMenuController::setEasyAccessList(const QStringList &list)
{
    if (list == easyAccessList_)
        return;
    changeValueForKey(u"easyAccessList", [&] { easyAccessList_ = list; });
    rebuildMenu();
}

void RVMarketsPopUpMenuController::addMarketsToEasyAccessListFromCountry(const QString &countryCode)
{
    // Works on a copy and sets it once, so many markets cost one rebuild, and a country without
    // markets leaves the list equal and rebuilds nothing. Codes already in the list are appended
    // again.
    QStringList list = easyAccessList_;
    for (const kit::Value &row : markets()) {
        if (row.isDictionary() && rowText(row, "countryCode") == countryCode) {
            const QString mic = rowText(row, "MIC");
            if (!mic.isEmpty())
                list.append(mic);
        }
    }
    RVLog("%s: easyAccessList = %@", __func__, kit::Value(list.join(QStringLiteral(", "))));
    setEasyAccessList(list);
}

void RVMarketsPopUpMenuController::setPopUpButton(kit::PopUpButton *button)
{
    if (button == popUpButton_)
        return;
    if (popUpButton_ && popUpButton_->menu() == menu_.get())
        popUpButton_->setMenu(nullptr);
    popUpButton_ = button;
    rebuildMenu();
}

// Makes an item for the top level of the menu that carries the same icon, text and market code as
// the given one. The handler reads the code when triggered, not now, because selectMenuItem later
// reuses the header copy for other markets.
QAction *RVMarketsPopUpMenuController::copyOfItem(QAction *item, QMenu *menu)
{
    auto *copy = new QAction(item->icon(), item->text(), menu);
    RVSetMenuItemRepresentedObject(copy, RVMenuItemRepresentedObject(item));
    QObject::connect(copy, &QAction::triggered, menu, [this, copy] {
        // An item without a market (the unknown-market header) does nothing.
        if (!RVMenuItemRepresentedObject(copy).isNull())
            selectItem(copy);
    });
    return copy;
}

void RVMarketsPopUpMenuController::rebuildMenu()
{
    auto menu = std::make_unique<QMenu>(kit::menuTitle(kit::localized("Markets")));
    menuItemsByMIC_.clear();
    // The header belongs to the old menu, so it is forgotten here and showSelectedMIC makes a new
    // one if the selection needs it.
    header_ = nullptr;
    headerSeparator_ = nullptr;
    QHash<QString, QMenu *> countries;
    for (const kit::Value &row : markets()) {
        if (!row.isDictionary())
            continue;
        const QString countryCode = rowText(row, "countryCode");
        const QString mic = rowText(row, "MIC");
        if (countryCode.isEmpty() || mic.isEmpty())
            continue;
        QMenu *submenu = countries.value(countryCode);
        // A country without a name is stored with a null submenu. The contains() test tells it
        // from a country not met yet, so the name is looked up once per country.
        if (!submenu && !countries.contains(countryCode)) {
            const QString name = countryName(countryCode);
            if (!name.isEmpty()) {
                submenu = kit::addSubmenuWithTitle(menu.get(), name);
            }
            countries.insert(countryCode, submenu);
        }
        if (!submenu)
            continue; // a market of a country the locale cannot name is in no menu
        auto *item = new QAction(kit::menuTitle(rowText(row, "name")), submenu);
        RVSetMenuItemRepresentedObject(item, kit::Value(mic));
        QObject::connect(item, &QAction::triggered, submenu, [this, item] { selectItem(item); });
        submenu->addAction(item);
        menuItemsByMIC_.insert(mic, item);
    }
    int index = 0;
    // index is the next free place at the top. With the list A, B the copies go to 0 and 1 and the
    // separator to 2, before the first country. A code without a market is skipped and does not
    // advance index.
    for (const QString &mic : easyAccessList_) {
        QAction *registered = menuItemsByMIC_.value(mic);
        if (!registered)
            continue;
        QAction *copy = copyOfItem(registered, menu.get());
        const QList<QAction *> items = menu->actions();
        menu->insertAction(index < items.size() ? items.at(index) : nullptr, copy);
        // The map now leads to the top copy, so selecting this code needs no header. A code listed
        // twice gets two copies, and the later one is registered.
        menuItemsByMIC_.insert(mic, copy);
        ++index;
    }
    const QList<QAction *> items = menu->actions();
    QAction *separator = new QAction(menu.get());
    separator->setSeparator(true);
    menu->insertAction(index < items.size() ? items.at(index) : nullptr, separator);

    // The old menu is kept until the function returns, so it dies only after the button has been
    // given the new one.
    std::unique_ptr<QMenu> old = std::move(menu_);
    menu_ = std::move(menu);
    if (popUpButton_)
        popUpButton_->setMenu(menu_.get());
    showSelectedMIC();
}

void RVMarketsPopUpMenuController::showSelectedMIC()
{
    // Nothing stored shows nothing, rather than the first market of the menu.
    if (selectedMIC_.isEmpty()) {
        removeHeader();
        if (popUpButton_)
            popUpButton_->selectItem(nullptr);
        return;
    }
    QAction *item = menuItemsByMIC_.value(selectedMIC_);
    if (!item) {
        // This item is never put in the menu, so selectMenuItem treats it like a submenu item and
        // shows its text in the header. It has no market code, which makes the header do nothing
        // when clicked.
        unknownMarketItem_ = std::make_unique<QAction>(kit::menuTitle(kit::localized("Unknown Market")));
        item = unknownMarketItem_.get();
    }
    selectMenuItem(item);
}

// Does not write through the binding: a value that arrived from the bound object is not sent back
// to it.
void RVMarketsPopUpMenuController::setSelectedMIC(const QString &mic)
{
    if (mic == selectedMIC_)
        return;
    changeValueForKey(u"selectedMIC", [&] { selectedMIC_ = mic; });
    showSelectedMIC();
}

void RVMarketsPopUpMenuController::selectItem(QAction *item)
{
    if (!item)
        return;
    // The code is stored before boundValueChanged, since boundValue answers from selectedMIC_.
    selectMenuItem(item);
    const kit::Value represented = RVMenuItemRepresentedObject(item);
    const QString mic = represented.isString() ? represented.toString() : QString();
    changeValueForKey(u"selectedMIC", [&] { selectedMIC_ = mic; });
    boundValueChanged(u"selectedMIC");
}

void RVMarketsPopUpMenuController::removeHeader()
{
    if (header_ && menu_)
        menu_->removeAction(header_);
    if (headerSeparator_ && menu_)
        menu_->removeAction(headerSeparator_);
    // Deleting the actions clears both QPointers, so header_ tests as null afterwards.
    delete header_.data();
    delete headerSeparator_.data();
}

void RVMarketsPopUpMenuController::selectMenuItem(QAction *item)
{
    if (!menu_ || !item)
        return;
    const QList<QAction *> top = menu_->actions();
    const bool isTopLevel = top.contains(item);
    // With a header present there are three cases: another top-level item makes it superfluous and
    // removes it, an item from elsewhere is written into the existing header, and the header
    // itself is just selected again.
    if (header_) {
        if (isTopLevel && item != header_ && item != headerSeparator_) {
            removeHeader();
            if (popUpButton_)
                popUpButton_->selectItem(item);
        } else if (item != header_) {
            header_->setText(item->text());
            RVSetMenuItemRepresentedObject(header_, RVMenuItemRepresentedObject(item));
            if (popUpButton_)
                popUpButton_->selectItem(header_);
        } else if (popUpButton_) {
            popUpButton_->selectItem(header_);
        }
        return;
    }
    if (!isTopLevel) {
        QAction *copy = copyOfItem(item, menu_.get());
        auto *separator = new QAction(menu_.get());
        separator->setSeparator(true);
        QAction *first = top.isEmpty() ? nullptr : top.first();
        // The separator goes before the old first item and the copy before the separator, which
        // gives copy, separator, old first item. In an empty menu first is null and insertAction
        // appends.
        menu_->insertAction(first, separator);
        menu_->insertAction(separator, copy);
        header_ = copy;
        headerSeparator_ = separator;
        if (popUpButton_)
            popUpButton_->selectItem(copy);
    } else if (popUpButton_) {
        popUpButton_->selectItem(item);
    }
}

// A bound value that is not a string, such as null, clears the selection.
void RVMarketsPopUpMenuController::setBoundValue(QStringView binding, const kit::Value &value)
{
    if (binding == u"selectedMIC")
        setSelectedMIC(value.isString() ? value.toString() : QString());
}

kit::Value RVMarketsPopUpMenuController::boundValue(QStringView binding) const
{
    return binding == u"selectedMIC" ? kit::Value(selectedMIC_) : kit::Value();
}
