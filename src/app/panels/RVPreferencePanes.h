#pragma once

// The five panes of the preferences window, in toolbar order:
//
//  - General ("RVGeneralPreferences"): switches bound to the user defaults, among them
//    "RememberViewSettingsForEachSource" (registered YES here), and Reset Warnings, which sets the
//    five confirmation switches to NO so that every suppressed confirmation is asked again.
//  - Labels ("RVColorLabelsPreferences"): the swatch and the user's name of each colour label.
//  - Income ("RVIncomeCategoriesPreferences"): the income categories by name. A category that an
//    income transaction or a reinvestment uses cannot be deleted; an unnamed one goes without asking,
//    a named one after a confirmation.
//  - Portfolio ("RVPortfolioPreferences"): the default cost-basis method and the decimals of amounts,
//    prices, percentages and quantities.
//  - Sectors/Industries ("RVSectorIndustriesPreferences"): the sectors, and the industries of the
//    selected sector. Deleting one that stocks or fund weights use goes through the model's delete
//    rules (the stocks keep no sector, the weights go with it).
//
// New categories, sectors and industries are inserted, selected, and their name is edited at the
// next pass of the event loop; an empty name is refused with a message.
//
// Main thread only.

#include "RVPreferencesWindowController.h"

#include "kit/ManagedObject.h"
#include "kit/NotificationCenter.h"
#include "kit/ArrayController.h"

#include <QPointer>
#include <QTableView>

class RVGeneralPreferencesPane : public RVPreferencePane
{
    KIT_OBJECT(RVGeneralPreferencesPane)
public:
    RVGeneralPreferencesPane();
    // The five confirmation switches, in order.
    static const QStringList &suppressionKeys();
    // Registers "RememberViewSettingsForEachSource" = YES.
    static void registerDefaults();
    void resetDialogWarnings();
    QWidget *buildView();
};

class RVColorLabelsPreferencePane : public RVPreferencePane
{
    KIT_OBJECT(RVColorLabelsPreferencePane)
public:
    RVColorLabelsPreferencePane();
    QWidget *buildView();
};

// What the Income and Sectors/Industries panes share: tables of named reference objects.
class RVReferenceObjectsPane : public RVPreferencePane
{
    KIT_OBJECT(RVReferenceObjectsPane)
public:
    RVReferenceObjectsPane(const QString &title, const QIcon &icon, const QString &nibName);
    ~RVReferenceObjectsPane() override;

protected:
    // Inserts a new object of the entity for the controller's table (with `configure` run on it
    // first), selects it and starts editing its name at the next pass.
    kit::Ref<kit::ManagedObject> addObject(const QString &entityName, kit::ArrayController *controller,
                                           QTableView *table,
                                           const std::function<void(kit::ManagedObject &)> &configure = {});
    // Removes the object through the model's delete rules.
    void deleteObject(kit::ManagedObject *object);
    // Asks "title" with `text` as a sheet of the pane's window, Delete or Cancel; runs `confirmed` on
    // Delete. The text is shown as given.
    void confirmDeletion(const QString &title, const QString &text, std::function<void()> confirmed);
    // Deletes the object: at once when it has no name, else once the user confirms `title` with the
    // text made from `format` and the name.
    void deleteAfterConfirming(const kit::Ref<kit::ManagedObject> &object, const QString &title, const QString &format);
    // A table of the controller's objects by name, the name editable (and never empty).
    QTableView *makeNameTable(kit::ArrayController *controller, const QString &objectName, const QString &title,
                              const QString &emptyNameMessage);
    // Runs `refresh` whenever the database changes, until the pane is cleaned up.
    void observeDatabase(std::function<void()> refresh);
    void willCleanUp() override;

private:
    kit::NotificationCenter::ObserverId observer_{};
    bool observing_ = false;
};

class RVIncomeCategoriesPreferencePane : public RVReferenceObjectsPane
{
    KIT_OBJECT(RVIncomeCategoriesPreferencePane)
public:
    RVIncomeCategoriesPreferencePane();
    kit::ArrayController *categoriesArrayController() const { return categoriesArrayController_.get(); }
    QTableView *categoriesTableView() const { return categoriesTableView_; }
    void addCategory();
    void deleteCategory();
    // Whether an income transaction or a reinvestment uses the category.
    bool isCategoryInUse(kit::ManagedObject *category) const;
    QWidget *buildView();

private:
    void refresh();
    kit::Ref<kit::ArrayController> categoriesArrayController_ = kit::make<kit::ArrayController>();
    QPointer<QTableView> categoriesTableView_;
};

class RVPortfolioPreferencePane : public RVPreferencePane
{
    KIT_OBJECT(RVPortfolioPreferencePane)
public:
    RVPortfolioPreferencePane();
    QWidget *buildView();
};

class RVSectorIndustriesPreferencePane : public RVReferenceObjectsPane
{
    KIT_OBJECT(RVSectorIndustriesPreferencePane)
public:
    RVSectorIndustriesPreferencePane();
    ~RVSectorIndustriesPreferencePane() override;
    kit::ArrayController *sectorArrayController() const { return sectorArrayController_.get(); }
    kit::ArrayController *industryArrayController() const { return industryArrayController_.get(); }
    QTableView *sectorTableView() const { return sectorTableView_; }
    QTableView *industryTableView() const { return industryTableView_; }
    void addSector();
    void removeSector();
    // A new industry of the selected sector (nothing without one).
    void addIndustry();
    void removeIndustry();
    QWidget *buildView();

private:
    void refresh();
    void refreshIndustries();
    kit::Ref<kit::ArrayController> sectorArrayController_ = kit::make<kit::ArrayController>();
    kit::Ref<kit::ArrayController> industryArrayController_ = kit::make<kit::ArrayController>();
    kit::Observation sectorSelection_;
    QPointer<QTableView> sectorTableView_;
    QPointer<QTableView> industryTableView_;
};

// Registers the builders of the five panes' views.
void registerPreferencePanes();
