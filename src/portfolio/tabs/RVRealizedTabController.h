#pragma once

// RVRealizedTabController — the Realized tab of the portfolio view: one row per closed lot of the
// portfolio or folder (opening and closing date, quantity, proceeds, cost basis, realized gain),
// filtered by the close date and by instrument, with totals of proceeds, cost basis and gain.
//
// Actions on the clicked row (context menu) or the single selected row: editOpeningTransaction:,
// editClosingTransaction: (the sheet of that transaction's kind), revealInLibrary:, printContent:.
//
// Main thread only.

#include "RVTableTabController.h"

class RVLot;

class RVRealizedTabController : public RVTableTabController
{
    KIT_OBJECT(RVRealizedTabController)

public:
    RVRealizedTabController();
    ~RVRealizedTabController() override;

    // The closed lot an action of the sender acts on: the sender's represented lot (a context-menu
    // item), else the only selected lot; null otherwise.
    RVLot *lotForSender(QObject *sender) const;

    void editOpeningTransaction(QObject *sender);
    void editClosingTransaction(QObject *sender);
    void revealInLibrary(QObject *sender);

protected:
    void addContextMenuItems(QMenu *menu) override;
    kit::Value contextMenuObjectForRow(int row) override;

private:
    void registerActions();
    void editTransaction(kit::Object *transaction);
};
