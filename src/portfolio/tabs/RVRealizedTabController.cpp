/*
 * Supplies the closed-lot details to the shared table tab: content keys, sort order, columns,
 * summed values and the menu actions. The base class does the loading, filtering, sorting and
 * totalling from the setup and columns handed to its constructor. Each row action finds its lot
 * through lotForSender, and the same lookup decides whether the action is enabled, so validation
 * and execution agree on the lot. The edit actions then open a transaction sheet, and the reveal
 * action passes the lot's instrument to the base class.
 */
#include "RVRealizedTabController.h"

#include "portfolio/sheets/RVEditTransactionExtensions.h"

#include "gui/RVFormatterController.h"
#include "model/RVLot.h"
#include "model/RVTransactions.h"

#include "kit/Bundle.h"
#include "kit/ui/ActionRouter.h"

#include <QMenu>

namespace {

using Column = RVTableTabController::ColumnDescription;

constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

// The totals are matched by column identifier, so totalColumn and the first half of each
// summedColumns pair must name identifiers from realizedColumns; the second half is the key path
// that is summed. A name without a match leaves its total cell empty.
RVTableTabController::Setup realizedSetup()
{
    RVTableTabController::Setup setup;
    setup.title = kit::localized("Realized");
    setup.objectName = QStringLiteral("realized");
    setup.contentKey = QStringLiteral("closedLots");
    setup.instrumentChoicesKey = QStringLiteral("closedSecurities");
    setup.dateKey = QStringLiteral("closeDate");
    // Newest closing first; lots of one closing, the later opened first (the Realized Gains report
    // lists them so too).
    setup.sortDescriptors = {kit::SortDescriptor(QStringLiteral("closeDate"), false),
                             kit::SortDescriptor(QStringLiteral("date"), false)};
    setup.totalColumn = QStringLiteral("name");
    setup.summedColumns = {{QStringLiteral("proceeds"), QStringLiteral("proceeds")},
                           {QStringLiteral("costBasis"), QStringLiteral("costBasis")},
                           {QStringLiteral("realizedGain"), QStringLiteral("realizedGain")}};
    return setup;
}

// The identifier and the key path may differ: the column openingDate reads the lot's date, and
// closingDate reads closeDate. Totals look at the identifier, cells at the key path.
std::vector<Column> realizedColumns()
{
    RVFormatterController &formatters = RVFormatterController::sharedInstance();
    return {
        {QStringLiteral("name"), QStringLiteral("instrument.name"), kit::localized("Name"), nullptr, kLeft, 180,
         nullptr},
        {QStringLiteral("openingDate"), QStringLiteral("date"), kit::localized("Opened"), formatters.dateFormatter(),
         kLeft, 100, nullptr},
        {QStringLiteral("closingDate"), QStringLiteral("closeDate"), kit::localized("Closed"),
         formatters.dateFormatter(), kLeft, 100, nullptr},
        {QStringLiteral("quantity"), QStringLiteral("quantity"), kit::localized("Quantity"),
         formatters.quantityFormatter(), kRight, 80, nullptr},
        {QStringLiteral("proceeds"), QStringLiteral("proceeds"), kit::localized("Proceeds"),
         formatters.amountFormatter(), kRight, 100, nullptr},
        {QStringLiteral("costBasis"), QStringLiteral("costBasis"), kit::localized("Cost Basis"),
         formatters.amountFormatter(), kRight, 100, nullptr},
        {QStringLiteral("realizedGain"), QStringLiteral("realizedGain"), kit::localized("Realized Gain"),
         formatters.amountFormatter(), kRight, 100, nullptr},
    };
}

} // namespace

KIT_CLASS(RVRealizedTabController, RVTableTabController) { }

RVRealizedTabController::RVRealizedTabController() : RVTableTabController(realizedSetup(), realizedColumns())
{
    registerActions();
}

RVRealizedTabController::~RVRealizedTabController() = default;

void RVRealizedTabController::registerActions()
{
    // The row actions need one closed lot (never a dictionary or a list).
    const auto oneLot = [this](kit::UserInterfaceItem &item) { return lotForSender(item.object()) != nullptr; };
    addAction(
        QStringLiteral("editOpeningTransaction:"), [this](QObject *sender) { editOpeningTransaction(sender); }, oneLot);
    addAction(
        QStringLiteral("editClosingTransaction:"), [this](QObject *sender) { editClosingTransaction(sender); }, oneLot);
    addAction(
        QStringLiteral("revealInLibrary:"), [this](QObject *sender) { revealInLibrary(sender); }, oneLot);
    // Printing concerns the whole table, so it has no lot check and does not depend on the
    // selection.
    addAction(QStringLiteral("printContent:"), [this](QObject *) { printContent(); });
}

// Runs once for the tab's standing menu and again for each row menu, so it must only fill the menu
// it is given.
void RVRealizedTabController::addContextMenuItems(QMenu *menu)
{
    kit::addMenuItem(menu, kit::localized("Edit Opening Transaction…"), QStringLiteral("editOpeningTransaction:"),
                     kit::Value(), this);
    kit::addMenuItem(menu, kit::localized("Edit Closing Transaction…"), QStringLiteral("editClosingTransaction:"),
                     kit::Value(), this);
    menu->addSeparator();
    kit::addMenuItem(menu, kit::localized("Reveal in Library"), QStringLiteral("revealInLibrary:"), kit::Value(), this);
    menu->addSeparator();
    kit::addMenuItem(menu, kit::localized("Print…"), QStringLiteral("printContent:"), kit::Value(), this);
}

// The row is not checked here; the base class asks only for rows inside the list.
kit::Value RVRealizedTabController::contextMenuObjectForRow(int row)
{
    // The clicked lot alone, never the rest of the selection.
    return listedObjects()[std::size_t(row)];
}

// A represented object takes precedence over the selection: a menu opened on the fifth row while
// the first three are selected acts on the fifth. Without one, the selection must hold exactly one
// lot; none or several give null.
RVLot *RVRealizedTabController::lotForSender(QObject *sender) const
{
    if (auto *item = qobject_cast<QAction *>(sender)) {
        const kit::Value represented = kit::representedObject(item);
        if (!represented.isNull())
            return represented.toObject<RVLot>();
    }
    const kit::Array selected = selectedObjects();
    return selected.size() == 1 ? selected.front().toObject<RVLot>() : nullptr;
}

// The cast also turns away a null transaction, in which case no sheet opens.
void RVRealizedTabController::editTransaction(kit::Object *transaction)
{
    if (auto *edited = dynamic_cast<RVTransaction *>(transaction))
        RVRunTransactionSheetWithWindow(edited, sheetWindow());
}

void RVRealizedTabController::editOpeningTransaction(QObject *sender)
{
    if (RVLot *lot = lotForSender(sender))
        editTransaction(lot->openingTransaction().get());
}

void RVRealizedTabController::editClosingTransaction(QObject *sender)
{
    if (RVLot *lot = lotForSender(sender))
        editTransaction(lot->closingTransaction().get());
}

// The action can be called without validation, so a missing lot has to end quietly here too.
void RVRealizedTabController::revealInLibrary(QObject *sender)
{
    if (RVLot *lot = lotForSender(sender))
        revealInstrument(lot->instrument());
}
