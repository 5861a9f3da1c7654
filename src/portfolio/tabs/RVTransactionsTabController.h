#pragma once

// RVTransactionsTabController — the Transactions tab of the portfolio view: the transactions of the
// portfolio or folder, newest first, with a status column (a warning triangle on a transaction with
// an error), filtered by period and instrument, with totals of commission and amount.
//
// Actions (for the context menu's rows, else the selection): edit: (the sheet of the transaction's
// kind; a double click too), delete: (asks first; then every touched instrument is replayed once
// in its own portfolio), revealInLibrary:, printContent:. Rows drag as "RVTransactionsDataType": a
// binary property list of the transactions' object URI strings in row order.
//
// Main thread only.

#include "RVTableTabController.h"

class RVTransaction;

class RVTransactionsTabController : public RVTableTabController
{
    KIT_OBJECT(RVTransactionsTabController)

public:
    static const QString RVTransactionsDataType;

    RVTransactionsTabController();
    ~RVTransactionsTabController() override;

    int numberOfTransactions() const { return int(listedObjects().size()); }
    int numberOfSelectedTransactions() const { return int(selectedCount_); }
    // "%d transactions", or "%d transactions, %d selected" while rows are selected ("1 transaction",
    // "1 transaction, 1 selected" for one).
    QString statusText() const override;

    // The transactions an action of the sender acts on: the sender's represented array (a context
    // menu item), else the selected transactions.
    std::vector<RVTransaction *> transactionsForSender(QObject *sender) const;

    void edit(QObject *sender);
    // Asks in an alert sheet; OK deletes and replays.
    void deleteTransactions(QObject *sender);
    // The deletion itself, without asking.
    static void deleteTransactionsAndReplay(const std::vector<RVTransaction *> &transactions);
    void revealInLibrary(QObject *sender);

    // The drag payload of the listed rows (null when none of them is listed).
    QMimeData *mimeDataForRows(const std::vector<int> &rows) const;
    // The transactions' URIs read back from a payload (empty when it holds none).
    static QStringList transactionURIsFromMimeData(const QMimeData *data);

    // ---- Table delegate ----
    bool respondsToDeleteKeyDown() const override { return true; }
    bool tableViewDeleteKeyDown(RVTableView &table, QKeyEvent *event) override;

protected:
    QWidget *loadView() override;
    void addContextMenuItems(QMenu *menu) override;
    kit::Value contextMenuObjectForRow(int row) override;
    void listChanged() override;

private:
    void registerActions();

    std::size_t selectedCount_ = 0;
    int shownCount_ = -1;
    std::size_t shownSelected_ = 0;
};
