#pragma once

// RVSidebarInstrumentDetailsController — the Details pane of the sidebar ("details"): one long column
// of label and value rows for the selected instruments (data source, symbol, exchange, currency,
// identifiers, classification, bond terms, fund category, rating, colour label, the current quote and
// the notes). Every row is bound to a key of the list's selection and hides itself when the selected
// objects lack the key, so one pane serves every kind of instrument. It applies to every non-empty
// selection and follows it through its bindings alone; the views are made once.
//
// The quote feed is chosen by its identifier ("quoteFeedIdentifier"); the entry "Manual Quote Entry"
// clears it. The fund category pop-up lists the bundle's categories (RVFundCategoriesController).
//
// Main thread only.

#include "RVSidebarDetailsController.h"

#include <QStringList>

class RVMarketsPopUpMenuController;
class RVSidebarPopUpButton;

class RVSidebarInstrumentDetailsController : public RVSidebarDetailsController
{
    KIT_OBJECT(RVSidebarInstrumentDetailsController)

public:
    // The market identifier codes shown on top of the exchange menu.
    static const QStringList &easyAccessMICs();

    RVSidebarInstrumentDetailsController();
    ~RVSidebarInstrumentDetailsController() override;

    RVDetailView *makeDetailView() override;

    RVMarketsPopUpMenuController *marketsPopUpMenuButtonController() const { return markets_.get(); }

protected:
    void willActivate() override;

private:
    QList<QWidget *> popUpRow(const QString &labelKey, RVSidebarPopUpButton *popUp, const QString &hiddenKey,
                              bool hiddenIfMultipleValues);
    void bindSectors();

    kit::Ref<RVMarketsPopUpMenuController> markets_;
    QPointer<RVSidebarPopUpButton> sectorPopUp_;
    // The document whose sectors the pop-up lists; not kept alive (the document holds the window that
    // holds this pane).
    kit::WeakRef<kit::Object> sectorsBoundTo_;
};
