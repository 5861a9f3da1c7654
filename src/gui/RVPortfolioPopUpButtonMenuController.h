#pragma once

// A pop-up of the portfolio tree of a managed object context: portfolios and folders sorted by type,
// then name; each folder followed at once by its contents one indentation level deeper. Folders are
// shown disabled and cannot be chosen; the selected value is the chosen portfolio.
//
// Callers set the context, call buildMenu(), set the initial selectedRepresentedObject and read it
// back when the sheet's OK is pressed. Later changes of the tree appear when buildMenu() runs again.
// The menu indents its rows by their level (MenuExtensions.h) and shows folders disabled.

#include "RVPopUpButtonMenuController.h"

#include "kit/ManagedObjectContext.h"

class RVPortfolioPopUpButtonMenuController : public RVPopUpButtonMenuController
{
    KIT_OBJECT(RVPortfolioPopUpButtonMenuController)

public:
    // The top level of the portfolio tree of a context: the objects of entity "AbstractPortfolio"
    // whose "parent" is nil (empty when the fetch fails, which is logged).
    static kit::Array topLevelPortfolios(kit::ManagedObjectContext *context);

    // The indentation of an item of the menu (0 for the top level).
    static int indentationLevel(const QAction *item);

    kit::ManagedObjectContext *managedObjectContext() const { return context_.get(); }
    void setManagedObjectContext(kit::ManagedObjectContext *context) { context_ = context; }

    void buildMenu();
    // Builds the menu from the given top level (what buildMenu fetches).
    void buildMenuWithTopLevelPortfolios(const kit::Array &portfolios);

    // Portfolios only: folders cannot be chosen.
    bool validateMenuItem(const QAction *item) const override;
    static bool isPortfolio(const kit::Object *object);
    static bool isPortfolioFolder(const kit::Object *object);

private:
    void addLevel(QMenu *menu, const kit::Array &objects, int level);

    kit::Ref<kit::ManagedObjectContext> context_;
};
