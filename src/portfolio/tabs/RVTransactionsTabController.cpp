/*
 * Supplies the transaction-specific half of a filtered table tab: the setup and columns handed to
 * the base class at construction, the actions, the tool tips, the drag payload and the status
 * counts. Edit, delete and reveal, whether started from a menu, a double click or the Delete key,
 * find their rows through transactionsForSender(), which picks between the array attached to a
 * menu item and the table's selection. Deletion has two stages, a confirmation sheet that holds
 * the chosen transactions and then a batch delete inside one edit scope. The last two functions
 * write and read the same drag format.
 */
#include "RVTransactionsTabController.h"

#include "RVTransactionStatusImageValueTransformer.h"

#include "portfolio/sheets/RVEditTransactionExtensions.h"

#include "gui/RVFormatterController.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactionEditScope.h"
#include "model/RVTransactions.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/ManagedObjectContext.h"
#include "kit/PropertyList.h"
#include "kit/RunLoop.h"
#include "kit/UndoManager.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/Alert.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

#include <algorithm>

namespace {

using Column = RVTableTabController::ColumnDescription;

constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;

RVTableTabController::Setup transactionsSetup()
{
    RVTableTabController::Setup setup;
    setup.title = kit::localized("Transactions");
    setup.objectName = QStringLiteral("transactions");
    setup.contentKey = QStringLiteral("transactions");
    setup.instrumentChoicesKey = QStringLiteral("instruments");
    setup.dateKey = QStringLiteral("date");
    // Both keys descend. Transactions of the same date are ordered by id, the higher first, so
    // rows with equal dates keep a definite order.
    setup.sortDescriptors = {kit::SortDescriptor(QStringLiteral("date"), false),
                             kit::SortDescriptor(QStringLiteral("id"), false)};
    // The total column and the first half of each summed pair are column identifiers and must
    // match those in transactionsColumns(). The second half of a pair is the key whose values are
    // added up.
    setup.totalColumn = QStringLiteral("date");
    setup.summedColumns = {{QStringLiteral("commission"), QStringLiteral("commission")},
                           {QStringLiteral("amount"), QStringLiteral("amount")}};
    return setup;
}

// Each entry fills ColumnDescription by position, so a field added or moved in that struct must be
// matched in each row here. A null formatter is passed for the text columns, and the status column
// alone has an image transformer.
std::vector<Column> transactionsColumns()
{
    RVFormatterController &formatters = RVFormatterController::sharedInstance();
    std::vector<Column> columns;
    // The status column comes first.
    columns.push_back({QStringLiteral("error"), QStringLiteral("error"), QStringLiteral(" "), nullptr, Qt::AlignCenter,
                       20, RVTransactionStatusImageValueTransformer::sharedInstance()});
    columns.push_back({QStringLiteral("date"), QStringLiteral("date"), kit::localized("Date"),
                       formatters.dateFormatter(), Qt::AlignLeft | Qt::AlignVCenter, 100, nullptr});
    columns.push_back({QStringLiteral("type"), QStringLiteral("type"), kit::localized("Type"), nullptr,
                       Qt::AlignLeft | Qt::AlignVCenter, 110, nullptr});
    columns.push_back({QStringLiteral("name"), QStringLiteral("name"), kit::localized("Name"), nullptr,
                       Qt::AlignLeft | Qt::AlignVCenter, 170, nullptr});
    columns.push_back({QStringLiteral("quantity"), QStringLiteral("quantity"), kit::localized("Quantity"),
                       formatters.quantityFormatter(), kRight, 80, nullptr});
    // The one column whose identifier differs from its key path: lookups such as
    // columnOfIdentifier() need "price", while the cells read pricePerShare.
    columns.push_back({QStringLiteral("price"), QStringLiteral("pricePerShare"), kit::localized("Price"),
                       formatters.priceFormatter(), kRight, 80, nullptr});
    columns.push_back({QStringLiteral("commission"), QStringLiteral("commission"), kit::localized("Commission"),
                       formatters.amountFormatter(), kRight, 90, nullptr});
    columns.push_back({QStringLiteral("amount"), QStringLiteral("amount"), kit::localized("Amount"),
                       formatters.amountFormatter(), kRight, 100, nullptr});
    columns.push_back({QStringLiteral("exchangeRate"), QStringLiteral("exchangeRate"), kit::localized("Exchange Rate"),
                       formatters.exchangeRateFormatter(), kRight, 90, nullptr});
    columns.push_back({QStringLiteral("notes"), QStringLiteral("notes"), kit::localized("Notes"), nullptr,
                       Qt::AlignLeft | Qt::AlignVCenter, 160, nullptr});
    return columns;
}

// Keeps the input's order and drops values that are not transactions, so the result can be shorter
// than the array. The pointers own nothing: code that keeps them beyond the current call must take
// references, as deleteTransactions() does.
std::vector<RVTransaction *> transactionsOf(const kit::Array &objects)
{
    std::vector<RVTransaction *> transactions;
    for (const kit::Value &object : objects)
        if (auto *transaction = object.toObject<RVTransaction>())
            transactions.push_back(transaction);
    return transactions;
}

} // namespace

const QString RVTransactionsTabController::RVTransactionsDataType = QStringLiteral("RVTransactionsDataType");

// These keys are announced by hand, in listChanged(). Any new place that changes the counts has to
// announce them too, or observers keep showing the old numbers.
KIT_CLASS(RVTransactionsTabController, RVTableTabController)
{
    cls.property("numberOfTransactions", &RVTransactionsTabController::numberOfTransactions)
        .property("numberOfSelectedTransactions", &RVTransactionsTabController::numberOfSelectedTransactions)
        .manualChangeNotification({"numberOfTransactions", "numberOfSelectedTransactions", "statusText"});
}

RVTransactionsTabController::RVTransactionsTabController()
    : RVTableTabController(transactionsSetup(), transactionsColumns())
{
    registerActions();
}

RVTransactionsTabController::~RVTransactionsTabController() = default;

// Pairs the edit, delete and reveal handlers with validators that call the same
// transactionsForSender(), so an item is enabled according to the very rows it would act on.
// Printing has no validator because it does not depend on chosen rows.
void RVTransactionsTabController::registerActions()
{
    addAction(
        QStringLiteral("edit:"), [this](QObject *sender) { edit(sender); },
        [this](kit::UserInterfaceItem &item) {
            // Two selected rows disable the item, and so does a single transaction for which the
            // sheet code reports that it cannot run.
            const std::vector<RVTransaction *> chosen = transactionsForSender(item.object());
            return chosen.size() == 1 && RVCanRunTransactionSheet(chosen.front());
        });
    addAction(
        QStringLiteral("delete:"), [this](QObject *sender) { deleteTransactions(sender); },
        [this](kit::UserInterfaceItem &item) {
            const std::size_t count = transactionsForSender(item.object()).size();
            // The title follows the count: 1 gives the singular, 3 the plural. With 0 the title is
            // left as it was and the item is only disabled.
            if (count > 0)
                item.setTitle(count > 1 ? kit::localized("Delete Transactions…")
                                        : kit::localized("Delete Transaction…"));
            return count > 0;
        });
    addAction(
        QStringLiteral("revealInLibrary:"), [this](QObject *sender) { revealInLibrary(sender); },
        [this](kit::UserInterfaceItem &item) {
            // The cast alone is not enough, because a transaction of the right kind can still have
            // no instrument to reveal.
            const std::vector<RVTransaction *> chosen = transactionsForSender(item.object());
            return chosen.size() == 1 && dynamic_cast<RVInstrumentTransaction *>(chosen.front()) &&
                chosen.front()->instrument();
        });
    addAction(QStringLiteral("printContent:"), [this](QObject *) { printContent(); });
}

QWidget *RVTransactionsTabController::loadView()
{
    // The base call comes first, as it builds the table and the model that the rest of this method
    // configures.
    QWidget *view = RVTableTabController::loadView();
    RVSummarizingTableView *table = tableView();
    RVTableItemModel *model = itemModel();
    const int errorColumn = columnOfIdentifier(QStringLiteral("error"));
    // Over the status column the tip is the error text, empty when there is none; over all other
    // columns it is the transaction's notes, whichever cell is under the pointer.
    model->setToolTipProvider([errorColumn](const kit::Value &object, int column) {
        const auto *transaction = object.toObject<RVTransaction>();
        if (!transaction)
            return QString();
        if (column == errorColumn)
            return transaction->error().value_or(QString());
        return transaction->notes();
    });
    model->setDragWriter({RVTransactionsDataType},
                         [this](const std::vector<int> &rows) { return mimeDataForRows(rows); });
    table->setDragEnabled(true);
    table->setDragDropMode(QAbstractItemView::DragOnly);
    table->setDefaultDropAction(Qt::MoveAction);
    // The null sender makes edit() use the selection. The table is also the connection's context
    // object, so the connection ends when the table is destroyed.
    QObject::connect(table, &QAbstractItemView::doubleClicked, table, [this](const QModelIndex &index) {
        if (index.isValid())
            edit(nullptr);
    });
    return view;
}

// No array is attached to the items here. Until a clicked row supplies one through
// contextMenuObjectForRow(), transactionsForSender() falls back to the selection.
void RVTransactionsTabController::addContextMenuItems(QMenu *menu)
{
    kit::addMenuItem(menu, kit::localized("Edit Transaction…"), QStringLiteral("edit:"), kit::Value(), this);
    kit::addMenuItem(menu, kit::localized("Delete Transaction…"), QStringLiteral("delete:"), kit::Value(), this);
    menu->addSeparator();
    kit::addMenuItem(menu, kit::localized("Reveal in Library"), QStringLiteral("revealInLibrary:"), kit::Value(), this);
    menu->addSeparator();
    kit::addMenuItem(menu, kit::localized("Print…"), QStringLiteral("printContent:"), kit::Value(), this);
}

// The result is an array even for one row, because transactionsForSender() accepts nothing else
// from a menu item. With rows 2 to 4 selected, a click on row 3 gives all three transactions and a
// click on row 7 gives that one, without changing the selection. The row must be a valid index
// into listedObjects(); it is not checked here.
kit::Value RVTransactionsTabController::contextMenuObjectForRow(int row)
{
    const kit::Value clicked = listedObjects()[std::size_t(row)];
    // A click inside the selection acts on the whole selection, elsewhere on the clicked row alone.
    if (arrayController()->selectionIndexes().contains(std::size_t(row)))
        return kit::Value(selectedObjects());
    return kit::Value(kit::Array{clicked});
}

std::vector<RVTransaction *> RVTransactionsTabController::transactionsForSender(QObject *sender) const
{
    if (auto *item = qobject_cast<QAction *>(sender)) {
        const kit::Value represented = kit::representedObject(item);
        // An empty array is returned as an empty choice too: such an item acts on nothing rather
        // than on the selection.
        if (represented.isArray())
            return transactionsOf(represented.toArray());
    }
    return transactionsOf(selectedObjects());
}

QString RVTransactionsTabController::statusText() const
{
    // One transaction is named in the singular.
    const bool one = numberOfTransactions() == 1;
    // The total is read live from the list, whereas the selected count is the one listChanged()
    // last stored.
    if (selectedCount_ < 1)
        return one ? kit::localized("1 transaction")
                   : kit::format(kit::localized("%d transactions"), numberOfTransactions());
    // With a single row listed, a selection can only be that row, so the singular text needs no
    // numbers filled in.
    return one ? kit::localized("1 transaction, 1 selected")
               : kit::format(kit::localized("%d transactions, %d selected"), numberOfTransactions(),
                             numberOfSelectedTransactions());
}

void RVTransactionsTabController::listChanged()
{
    const std::size_t selected = arrayController()->selectionIndexes().count();
    const int listed = numberOfTransactions();
    // Rearranging rows without changing either count announces nothing. The shown count starts at
    // -1, which no list can have, so the first call gets past this test even for an empty
    // portfolio.
    if (listed == shownCount_ && selected == shownSelected_)
        return;
    // All three keys are opened before the fields are stored and closed only afterwards, in
    // reverse order, so an observer told of one key already reads settled values for the others.
    willChangeValueForKey(u"statusText");
    willChangeValueForKey(u"numberOfTransactions");
    willChangeValueForKey(u"numberOfSelectedTransactions");
    selectedCount_ = selected;
    shownCount_ = listed;
    shownSelected_ = selected;
    didChangeValueForKey(u"numberOfSelectedTransactions");
    didChangeValueForKey(u"numberOfTransactions");
    didChangeValueForKey(u"statusText");
}

void RVTransactionsTabController::edit(QObject *sender)
{
    const std::vector<RVTransaction *> chosen = transactionsForSender(sender);
    // Tested here as well as in the validator, since a double click calls this method directly.
    if (chosen.size() != 1)
        return;
    RVRunTransactionSheetWithWindow(chosen.front(), sheetWindow());
}

void RVTransactionsTabController::deleteTransactions(QObject *sender)
{
    // The choice is fixed before the sheet opens: a selection that changes while the question is
    // on screen does not alter what OK deletes.
    std::vector<kit::Ref<RVTransaction>> held;
    for (RVTransaction *transaction : transactionsForSender(sender))
        held.emplace_back(transaction);
    if (held.empty())
        return;
    const bool one = held.size() == 1;
    kit::Alert *alert = kit::Alert::alertWithMessageText(
        one ? kit::localized("Delete the selected transaction?") : kit::localized("Delete the selected transactions?"),
        kit::localized("OK"), kit::localized("Cancel"), QString(),
        one ? kit::localized("Are you sure you want to delete the selected transaction?")
            : kit::localized("Are you sure you want to delete the selected transactions?"),
        sheetWindow());
    alert->setObjectName(QStringLiteral("deleteTransactionsAlert"));
    alert->setIcon(QMessageBox::Information);
    // The chosen transactions are held until the sheet ends.
    alert->beginSheetModalForWindow(sheetWindow(), [held = std::move(held)](int returnCode) {
        if (returnCode != kit::Alert::DefaultReturn)
            return;
        // A transaction may have been deleted or have left its context while the sheet was open.
        // Those are skipped, and if none remain the call below returns without doing anything.
        std::vector<RVTransaction *> transactions;
        for (const auto &transaction : held)
            if (!transaction->isDeleted() && transaction->managedObjectContext())
                transactions.push_back(transaction.get());
        deleteTransactionsAndReplay(transactions);
    });
}

void RVTransactionsTabController::deleteTransactionsAndReplay(const std::vector<RVTransaction *> &transactions)
{
    KIT_ASSERT_MAIN_THREAD();
    if (transactions.empty())
        return;
    // The first transaction's context serves the whole batch, so all of them must belong to the
    // same one.
    kit::ManagedObjectContext *context = transactions.front()->managedObjectContext();
    // The document's automatic save of the deletion waits until the window has had its turn: the
    // delete and its save are two waits of the window, not one twice as long.
    const auto deleteAll = [&] {
        // The scope replays each portfolio and instrument concerned once, from the earliest date deleted.
        RVTransactionEditScope scope(context,
                                     transactions.size() == 1 ? kit::localized("Delete Transaction")
                                                              : kit::localized("Delete Transactions"));
        // Newest first: each leaves the lists of its portfolio and instrument (and of its lots) at
        // or near their end, where a removal finds it at once; oldest first, every removal searched
        // and shifted the whole list (all transactions selected took seconds).
        // The keys are read once, not at each comparison (one object's memory each).
        const std::vector<kit::Ref<RVTransaction>> held(transactions.begin(), transactions.end());
        // The primary key stands in for age, a higher key meaning a newer transaction: keys 12, 40
        // and 31 are deleted in the order 40, 31, 12.
        std::vector<std::pair<std::int64_t, RVTransaction *>> byKey;
        byKey.reserve(transactions.size());
        for (RVTransaction *transaction : transactions)
            byKey.emplace_back(transaction->primaryKey(), transaction);
        std::sort(byKey.begin(), byKey.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        std::vector<RVTransaction *> newestFirst;
        newestFirst.reserve(byKey.size());
        for (const auto &[key, transaction] : byKey)
            newestFirst.push_back(transaction);
        // All at once: each list they leave and each portfolio's realized lots change once.
        scope.deleteTransactions(newestFirst);
    };
    // The reference keeps the document alive while the deletion runs. A null context, or an owner
    // that is not a document, gives null here, and the deletion then runs directly with no save to
    // hold back.
    if (const kit::Ref<RVDocument> document{dynamic_cast<RVDocument *>(context ? context->owner() : nullptr)})
        document->performHoldingAutomaticSave(deleteAll);
    else
        deleteAll();
}

void RVTransactionsTabController::revealInLibrary(QObject *sender)
{
    const std::vector<RVTransaction *> chosen = transactionsForSender(sender);
    if (chosen.size() != 1 || !dynamic_cast<RVInstrumentTransaction *>(chosen.front()))
        return;
    revealInstrument(chosen.front()->instrument());
}

bool RVTransactionsTabController::tableViewDeleteKeyDown(RVTableView &table, QKeyEvent *)
{
    // The table is not a menu action, so this acts on the selection. With nothing selected no
    // alert appears, yet the method still returns true.
    deleteTransactions(&table);
    return true;
}

// Row numbers outside the list are skipped: with 5 rows listed, {1, 4, 9} yields the URIs of rows
// 1 and 4, in the order given.
QMimeData *RVTransactionsTabController::mimeDataForRows(const std::vector<int> &rows) const
{
    kit::Array uris;
    for (int row : rows) {
        if (row < 0 || std::size_t(row) >= listedObjects().size())
            continue;
        if (const auto *transaction = listedObjects()[std::size_t(row)].toObject<RVTransaction>())
            uris.emplace_back(transaction->uriRepresentation());
    }
    // Null instead of an empty payload, so that a reader never receives a list without
    // transactions from here.
    if (uris.empty())
        return nullptr;
    QByteArray bytes;
    if (!kit::writePropertyList(kit::Value(uris), kit::PropertyListFormat::Binary, &bytes))
        return nullptr;
    // Allocated after the last failure return, so no early exit has to free it. Ownership passes
    // to the caller.
    auto *data = new QMimeData;
    data->setData(RVTransactionsDataType, bytes);
    return data;
}

// Checks each layer in turn: the format, the property list, the outer array and each element. A
// failure in the first three gives an empty list, while an element that is not a string is merely
// left out. The URIs are returned as text and not resolved to transactions.
QStringList RVTransactionsTabController::transactionURIsFromMimeData(const QMimeData *data)
{
    QStringList uris;
    if (!data || !data->hasFormat(RVTransactionsDataType))
        return uris;
    kit::Value list;
    if (!kit::readPropertyList(data->data(RVTransactionsDataType), &list) || !list.isArray())
        return uris;
    for (const kit::Value &uri : list.toArray())
        if (uri.isString())
            uris << uri.toString();
    return uris;
}
