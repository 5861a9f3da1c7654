#pragma once

// RVHistoricalQuotesPanelController — a window in which the user views and edits one instrument's
// daily history: add and remove days, change values, save to the instrument's history cache, revert
// to what is stored, download the missing days, or clear the history and download it again.
//
//  - The panel edits copies of the instrument's records; the instrument and its cache change only on
//    Save, and when the window closes (which saves without asking). Save drops the days without a
//    date and stores the rest newest first. Revert puts back what the instrument holds (undoable).
//  - Adding inserts an empty day before the selected row (at the end without a selection) and starts
//    editing its date. Removing takes out the selected rows; undo puts them back where they were.
//  - Reload, with edits not saved yet, asks before it throws them away; then the list empties at once
//    and fills again when the download completes.
//  - Whenever the instrument's stored history changes (a save, a download), the list is copied again
//    and the undo history is cleared.
//  - Days show as every other view shows dates ("Mar 5, 2024"); a day is typed that way, as
//    "2024-03-05" or in any form the shared date formatter reads.
//  - Typed values that cannot be read (a date, a number) leave the cell as it was; a date that is
//    none says so in an alert on the panel.
//  - The open-interest column is never shown. Several panels may be open, one per command.
//
// Keys: historicalQuotes (the working list). Main thread only.

#include "quotedata/RVHistoricalQuote.h"

#include "kit/IndexSet.h"
#include "kit/KeyValueObserving.h"
#include "kit/Object.h"
#include "kit/UndoManager.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include <QTableWidget>
class QWidget;
class RVQuoteClient;

class RVHistoricalQuotesPanelController : public kit::Object
{
    KIT_OBJECT(RVHistoricalQuotesPanelController)

public:
    // Makes a panel for the instrument and shows it; the panel lives until its window closes.
    static RVHistoricalQuotesPanelController *runWithInstrument(RVQuoteClient *instrument);

    explicit RVHistoricalQuotesPanelController(RVQuoteClient *instrument);
    ~RVHistoricalQuotesPanelController() override;

    QWidget *window() const { return window_; }
    QTableWidget *tableView() const { return table_; }
    RVQuoteClient *instrument() const { return instrument_.get(); }
    const std::vector<kit::Ref<RVHistoricalQuote>> &historicalQuotes() const { return quotes_; }
    kit::UndoManager *windowWillReturnUndoManager() { return &undoManager_; }
    // Whether the list differs from what the instrument stores.
    bool hasUnsavedChanges() const { return dirty_; }

    // The actions.
    void addHistoricalQuote();
    void removeHistoricalQuote();
    void save();
    void revert();
    void updateQuotes();
    void reloadQuotes();
    void undo();
    void redo();

    // Closes the window (saving, as closing always does).
    void close();
    void windowWillClose();

    // The question before Reload throws edits away; true to go on. Tests replace it.
    using Confirmation = std::function<bool(QWidget *window)>;
    static void setReloadConfirmation(Confirmation confirmation);

    // The panels open now.
    static std::vector<RVHistoricalQuotesPanelController *> openPanels();

private:
    void build();
    void copyHistoricalQuotes();
    void replaceQuotesWithQuotes(std::vector<kit::Ref<RVHistoricalQuote>> quotes);
    void addHistoricalQuotes(const kit::IndexSet &indexes, const std::vector<kit::Ref<RVHistoricalQuote>> &quotes);
    void removeHistoricalQuotesAtIndexes(const kit::IndexSet &indexes);
    void setCell(RVHistoricalQuote *quote, int column, const QString &text);
    // Text typed as a date that is none: an alert on the panel says so (the day keeps its date).
    void refuseDate(const QString &text);
    void reloadTable();
    void fillRow(int row);
    void willChangeQuotes();
    void didChangeQuotes();

    kit::Ref<RVQuoteClient> instrument_;
    std::vector<kit::Ref<RVHistoricalQuote>> quotes_;
    kit::UndoManager undoManager_;
    kit::Observation historyObservation_;
    QPointer<QWidget> window_;
    QPointer<QTableWidget> table_;
    kit::Ref<RVHistoricalQuotesPanelController> self_;
    bool dirty_ = false;
    bool filling_ = false;
    bool closed_ = false;
};
