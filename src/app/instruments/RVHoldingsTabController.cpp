/*
 * Lists the positions of the represented portfolio in the table and grid of a tab and runs four
 * actions on a single position. One array controller, positions_, follows the represented object
 * and is handed to the base class while the tab is active, then withdrawn on deactivation. The
 * constructor registers the actions under the names that the context menu items carry. Enabling an
 * item and running it use the same row lookup and the same quantity rule.
 */
#include "RVHoldingsTabController.h"
#include "RVInstrumentGridViewController.h"
#include "RVInstrumentTableViewController.h"
#include "gui/RVTableView.h"

#include "model/RVPortfolio.h"
#include "model/RVPortfolioFolder.h"
#include "model/RVPosition.h"
#include "portfolio/sheets/RVClosingTransactionSheetController.h"
#include "portfolio/sheets/RVStockSplitSheetController.h"
#include "portfolio/sheets/RVTransferOutSheetController.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/ui/ActionRouter.h"

#include <QMenu>

KIT_CLASS(RVHoldingsTabController, RVInstrumentsContentViewController) { }

RVHoldingsTabController::RVHoldingsTabController() : positions_(kit::make<kit::ArrayController>())
{
    setTitle(kit::localized("Holdings"));
    registerPositionActions();
}

RVHoldingsTabController::~RVHoldingsTabController() = default;

// Binding does not depend on the tab being active. An object that is no RVAbstractPortfolio
// unbinds positions_, so the rows of the previous portfolio do not linger.
void RVHoldingsTabController::setRepresentedObject(const kit::Value &object)
{
    RVInstrumentsContentViewController::setRepresentedObject(object);
    if (auto *portfolio = object.toObject<RVAbstractPortfolio>())
        positions_->bindContent(portfolio, u"positions");
    else
        positions_->bindContent(nullptr, u"");
}

void RVHoldingsTabController::willActivate()
{
    // Set before the base activates, so that its activation already runs with the positions in
    // place.
    setInstrumentArrayController(positions_.get());
    RVInstrumentsContentViewController::willActivate();
    // A screen reader finds the table, and the grid, by the tab's name.
    if (RVSummarizingTableView *table = instrumentTableViewController()->instrumentsTableView())
        table->setAccessibleName(title());
    if (RVGridView *grid = instrumentGridViewController()->gridView())
        grid->setAccessibleName(title());
}

void RVHoldingsTabController::willDeactivate()
{
    setInstrumentArrayController(nullptr);
    RVInstrumentsContentViewController::willDeactivate();
}

void RVHoldingsTabController::setConfiguration(const std::optional<kit::Dictionary> &configuration)
{
    // The base applies the configuration with no array controller set. An inactive tab stays
    // without one until willActivate().
    setInstrumentArrayController(nullptr);
    RVInstrumentsContentViewController::setConfiguration(configuration);
    // The host activates the tab again right after a configuration; an active tab takes it now.
    if (active())
        setInstrumentArrayController(positions_.get());
}

void RVHoldingsTabController::willCleanUp()
{
    positions_->bindContent(nullptr, u"");
    RVInstrumentsContentViewController::willCleanUp();
}

// Answers a position only when exactly one row is meant, otherwise null. An array carried by the
// menu item decides alone: if it holds two rows the answer is null, even when a single row is
// selected. Without such an array the selection counts.
RVPosition *RVHoldingsTabController::positionOfSender(QObject *sender) const
{
    // With a folder represented there is never a position, which disables all four actions.
    if (representedObject().toObject<RVPortfolioFolder>())
        return nullptr;
    if (auto *item = qobject_cast<QAction *>(sender)) {
        const kit::Value represented = kit::representedObject(item);
        if (represented.isArray()) {
            const kit::Array &rows = represented.toArray();
            return rows.size() == 1 ? rows.front().toObject<RVPosition>() : nullptr;
        }
    }
    const kit::Array rows = selectedObjects();
    return rows.size() == 1 ? rows.front().toObject<RVPosition>() : nullptr;
}

void RVHoldingsTabController::registerPositionActions()
{
    struct PositionAction
    {
        const char *action;
        // Judges the sign of the valid quantity: at -5 short cover, transfer out and split are
        // enabled but sell is not; at zero or NaN only the split remains.
        std::function<bool(const kit::Decimal &validQuantity)> enabled;
    };
    const PositionAction actions[] = {
        {"sellSelectedPosition:", [](const kit::Decimal &q) { return !q.isNaN() && q > kit::Decimal(0); }},
        {"shortCoverSelectedPosition:", [](const kit::Decimal &q) { return !q.isNaN() && q < kit::Decimal(0); }},
        {"transferOutSelectedPosition:", [](const kit::Decimal &q) { return !q.isNaN() && !q.isZero(); }},
        {"stockSplitForSelectedInstrument:", [](const kit::Decimal &) { return true; }},
    };
    for (const PositionAction &entry : actions) {
        const QString action = QString::fromLatin1(entry.action);
        // Copied because the table is local to this method, while the handlers below outlive it.
        auto enabled = entry.enabled;
        addAction(
            action,
            [this, action, enabled](QObject *sender) {
                // Looked up and checked again here, since the selection or quantity may have
                // changed after the item was validated.
                RVPosition *position = positionOfSender(sender);
                if (!position || !enabled(position->validQuantity()))
                    return;
                auto *instrument = position->instrument();
                auto *portfolio = dynamic_cast<RVPortfolio *>(position->portfolio());
                QWidget *parent = window();
                if (!instrument || !portfolio || !parent)
                    return;
                // Selling is the fallback, so a new entry in the table needs its own branch here
                // or it would open the sell sheet.
                if (action == u"transferOutSelectedPosition:")
                    RVTransferOutSheetController::runTransferOutSheetWithWindow(parent, instrument, portfolio,
                                                                                position->quantity() < kit::Decimal(0));
                else if (action == u"stockSplitForSelectedInstrument:")
                    RVStockSplitSheetController::runSheetWithWindow(parent, instrument, portfolio);
                else if (action == u"shortCoverSelectedPosition:")
                    RVClosingTransactionSheetController::runShortCoverSheetWithWindow(parent, instrument, portfolio);
                else
                    RVClosingTransactionSheetController::runSellSheetWithWindow(parent, instrument, portfolio);
            },
            [this, enabled](kit::UserInterfaceItem &item) {
                RVPosition *position = positionOfSender(item.object());
                return position && enabled(position->validQuantity());
            });
    }
}

void RVHoldingsTabController::buildContextMenuTemplate(QMenu *menu)
{
    // These names must match the ones in registerPositionActions() exactly.
    kit::addMenuItem(menu, kit::localized("Sell…"), QStringLiteral("sellSelectedPosition:"));
    kit::addMenuItem(menu, kit::localized("Short Cover…"), QStringLiteral("shortCoverSelectedPosition:"));
    kit::addMenuItem(menu, kit::localized("Transfer Out…"), QStringLiteral("transferOutSelectedPosition:"));
    kit::addMenuItem(menu, kit::localized("Stock Split…"), QStringLiteral("stockSplitForSelectedInstrument:"));
    menu->addSeparator();
    RVInstrumentsContentViewController::buildContextMenuTemplate(menu);
}
