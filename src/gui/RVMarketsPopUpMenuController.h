#pragma once

// A pop-up of all markets grouped by country (one submenu per country, in the order of each
// country's first market), with the markets of an easy-access list on top and a bindable
// "selectedMIC" (the chosen market's identifier code). A market chosen from a submenu is shown in a
// header item at the very top of the menu; choosing one of the top markets removes the header again.
// A code that no market has shows the header "Unknown Market"; no code shows no market.
//
// The market rows (dictionaries with at least "MIC", "countryCode" and "name") come from the markets
// table of the application (RVMarketsDataManager), or from the table a caller sets.

#include "RVPopUpButtonMenuController.h"

#include "kit/KeyValueObserving.h"
#include "kit/ui/Binding.h"

#include <QHash>
#include <QStringList>

#include <memory>

class RVMarketsDataManager;

class RVMarketsPopUpMenuController : public kit::Object, public kit::Bindable
{
    KIT_OBJECT(RVMarketsPopUpMenuController)

public:
    // The markets table the menus are built from: the application's shared one unless another is
    // set (null restores it). The controller does not own a table it is given.
    static void setMarketsTable(const RVMarketsDataManager *table);
    // The market rows of the table, in table order.
    static kit::Array markets();

    RVMarketsPopUpMenuController();
    ~RVMarketsPopUpMenuController() override;

    QStringList easyAccessList() const { return easyAccessList_; }
    // Another list rebuilds the menu.
    void setEasyAccessList(const QStringList &list);
    // Appends the codes of every market of the country and logs the new list.
    void addMarketsToEasyAccessListFromCountry(const QString &countryCode);

    kit::PopUpButton *popUpButton() const { return popUpButton_; }
    // Another button gets a newly built menu.
    void setPopUpButton(kit::PopUpButton *button);
    QMenu *menu() const { return menu_.get(); }
    // The item registered for a code (the top copy for an easy-access market).
    QAction *itemForMIC(const QString &mic) const { return menuItemsByMIC_.value(mic); }
    // The header at the top of the menu, when one is shown.
    QAction *headerItem() const { return header_; }

    QString selectedMIC() const { return selectedMIC_; }
    void setSelectedMIC(const QString &mic);

    // The action of the market items: shows the item, keeps its code and writes it through the binding.
    void selectItem(QAction *item);
    void selectMenuItem(QAction *item);

    // The "selectedMIC" binding (kit::bind): a change of the bound value arrives as setSelectedMIC, a
    // choice in the menu is written to the bound object under the key path.
    QStringList exposedBindings() const override { return {QStringLiteral("selectedMIC")}; }
    void setBoundValue(QStringView binding, const kit::Value &value) override;
    kit::Value boundValue(QStringView binding) const override;

private:
    void rebuildMenu();
    QAction *copyOfItem(QAction *item, QMenu *menu);
    void removeHeader();
    // Shows the kept code: its market, "Unknown Market" for a code no market has, nothing for none.
    void showSelectedMIC();

    QPointer<kit::PopUpButton> popUpButton_;
    std::unique_ptr<QMenu> menu_;
    QString selectedMIC_;
    QStringList easyAccessList_;
    QHash<QString, QPointer<QAction>> menuItemsByMIC_;
    QPointer<QAction> header_;
    QPointer<QAction> headerSeparator_;
    std::unique_ptr<QAction> unknownMarketItem_;
};
