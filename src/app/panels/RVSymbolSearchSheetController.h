#pragma once

// RVSymbolSearchSheetController — the sheet that finds instruments by name or symbol through every
// registered instrument search service at once, and adds the chosen results (or one blank instrument)
// to the library as instruments of the kind picked in its toolbar.
//
//  - A search asks every service, except those whose option "QueryType" is "symbol" when the text
//    splits at whitespace into more than one piece (the text is not trimmed: a leading blank counts).
//    Every service gets the whole text as typed.
//  - Starting a search cancels the one still running, so that answers of an earlier search never
//    reach the list; closing the sheet cancels too. The spinner turns until every service asked by
//    the current search has answered.
//  - Results without a name, without a currency, or whose name is only their symbol (compared
//    literally, ignoring case) are left out. A result whose symbol and symbology (the service's
//    option "Symbology", "" without one) equal those of a row already listed updates that row.
//    Each result gets the service's "icon" (when it has one) and its "symbology".
//  - When every service asked has answered, a line under the list says why it is empty: the
//    failures of the services (each with its name), or that nothing was found; failures are named
//    there too when other services found something.
//  - Add (OK, or a double click) hands the selected results to the document; Add Blank asks the
//    document for one empty instrument. The document reveals them in the main window.
//
// Keys (key-value observable): searchResults, instrumentEntityName.
//
// Main thread only.

#include "gui/RVSheetController.h"

#include "quotedata/RVInstrumentSearchService.h"

#include "kit/Value.h"

#include "kit/ui/ProgressIndicator.h"

#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QToolBar>

#include <vector>

class RVDocument;

namespace kit {
class ArrayController;
}

class RVSymbolSearchSheetController : public RVSheetController, public RVInstrumentSearchServiceClient
{
    KIT_OBJECT(RVSymbolSearchSheetController)

public:
    // Runs the sheet on the document's main window (nothing without one). Answers the controller.
    static RVSymbolSearchSheetController *runSymbolSearchSheetWithDocument(RVDocument *document);
    // The same on a given window.
    static RVSymbolSearchSheetController *runSymbolSearchSheetWithDocument(RVDocument *document, QWidget *window);

    explicit RVSymbolSearchSheetController(RVDocument *document = nullptr);
    ~RVSymbolSearchSheetController() override;

    // The instrument kinds of the toolbar, in order (entity names).
    static const QStringList &instrumentEntityNames();

    RVDocument *document() const;

    // Starts a search with the search field's text (nothing for an empty field).
    void beginSearch();
    // The same with a given text (the field shows it).
    void beginSearch(const QString &text);
    // The entity name of the selected toolbar item.
    QString instrumentEntityName() const;
    void setInstrumentEntityName(const QString &entityName);

    void okPressed() override;
    void cancelPressed() override;
    void addBlank();

    // ---- RVInstrumentSearchServiceClient ----
    kit::Object &instrumentSearchClientObject() override { return *this; }
    void instrumentSearchServiceDidFindInstruments(RVInstrumentSearchService &service,
                                                   const kit::Array &results) override;
    void instrumentSearchServiceFailedWithError(RVInstrumentSearchService &service, const RVError &error) override;
    void instrumentSearchServiceFinished(RVInstrumentSearchService &service);

    // ---- State ----
    const kit::Array &searchResults() const { return searchResults_; }
    void setSearchResults(const kit::Array &results);
    kit::ArrayController *resultsArrayController() const { return resultsArrayController_.get(); }
    bool isSearching() const { return !activeSearchServices_.empty(); }
    const std::vector<kit::Ref<RVInstrumentSearchService>> &activeSearchServices() const
    {
        return activeSearchServices_;
    }

    // Whether a search text asks a service with the given "QueryType" option.
    static bool searchTextAsksServiceWithQueryType(const QString &text, const QString &queryType);
    // Whether a result of a search service may be listed (a name, a currency, a name that is more
    // than its symbol).
    static bool isListableResult(const kit::Value &result);

    // The widgets (built with the window).
    QLineEdit *searchTextField() const { return searchTextField_; }
    QTableView *resultTableView() const { return resultTableView_; }
    kit::ProgressIndicator *progressIndicator() const { return progressIndicator_; }
    // The line under the list (hidden while a search runs and before the first).
    QLabel *statusLabel() const { return statusLabel_; }
    QToolBar *toolbar() const { return toolbar_; }

private:
    friend void buildSymbolSearchSheet(RVSheetController &owner, RVSheetWindow &window);
    void windowDidLoad();
    void cancelSearches();
    void showStatus();
    bool isActive(const RVInstrumentSearchService &service) const;

    QPointer<kit::ProgressIndicator> progressIndicator_;
    QPointer<QToolBar> toolbar_;
    QPointer<QActionGroup> kinds_;
    QPointer<QLineEdit> searchTextField_;
    QPointer<QTableView> resultTableView_;
    QPointer<QLabel> statusLabel_;
    // "service: error" of the services that failed in the current search.
    QStringList failures_;
    kit::Ref<kit::ArrayController> resultsArrayController_;
    std::vector<kit::Ref<RVInstrumentSearchService>> activeSearchServices_;
    kit::Array searchResults_;
    kit::WeakRef<RVDocument> document_;
    QString pendingEntityName_ = QStringLiteral("Stock");
};

// The entity name of the instruments a library item of the main window lists ("stocks" → "Stock");
// empty for an item that is no library kind.
QString RVEntityNameForLibraryItem(const QString &identifier);
