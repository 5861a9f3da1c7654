#pragma once

// RVInstrumentTableViewController — the list mode of the instruments content view: one table over
// the content view's RVMultiplexingArrayController whose columns are key paths of the listed objects
// (instruments, or positions in the Holdings tab). Column 0 is always the status column ("error",
// 16 pixels, the warning triangle of an instrument whose last update failed) and column 1 the name.
//
//  - Columns: the header's menu and the View menu's columns item (columnsMenu) list the keys in
//    groups (basic information, current quote, one group per instrument kind, holdings); a kind's
//    group is complete when the list holds that kind, else it shows only the keys shown as columns.
//    A key the objects do not answer shows empty cells.
//  - A click on a header sorts by that column (again: reversed); columns can be dragged except to
//    or from the first two places.
//  - Positions get three summary rows (subtotal, cash, total) once a money column is shown.
//  - Drag and Copy write the rows' instruments (RVInstrumentDataType); summary rows are skipped.
//  - Configuration dictionary: "TableConfiguration" (flat array of column key and width),
//    "ScrollPointX"/"ScrollPointY", "HideLabels". Stored arrays are checked on the way in: pairs
//    without a text key are skipped, widths that are not finite numbers take the default, widths are
//    clamped to 16…2000, repeated keys and keys past 200 columns are dropped.
//  - Saved views: named column layouts in the user default "SavedViewConfigurations", shared by
//    every table; recalling one keeps the sort order and the selection.
//
// Main thread only.

#include "gui/RVInstrumentListContentViewController.h"
#include "RVInstrumentTableModel.h"
#include "gui/RVMenuButton.h"
#include "gui/RVTableView.h"

#include "foundation/RVCSVWriter.h"
#include "foundation/RVError.h"

#include "kit/KeyValueObserving.h"
#include "kit/ArrayController.h"

#include <QMenu>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class QMimeData;
class RVMultiplexingArrayController;

inline const QString RVSavedViewConfigurationsKey = QStringLiteral("SavedViewConfigurations");

class RVInstrumentTableViewController : public RVInstrumentListContentViewController,
                                        public RVTableViewDelegate,
                                        public RVSummarizingTableDataSource
{
    KIT_OBJECT(RVInstrumentTableViewController)

public:
    static constexpr double kStatusColumnWidth = 16;
    static constexpr double kMinimumColumnWidth = 16;
    static constexpr double kMaximumColumnWidth = 2000;
    static constexpr double kDefaultColumnWidth = 100;
    static constexpr int kMaximumColumns = 200;

    using ColumnLayout = std::vector<std::pair<QString, double>>;
    // The checked pairs of a stored table configuration array (see the header comment); the status
    // and name columns are not added here.
    static ColumnLayout columnLayoutFromArray(const kit::Value &array);
    static kit::Array arrayFromColumnLayout(const ColumnLayout &layout);

    // The keys of the columns menu's fixed groups.
    static const QStringList &basicInformationKeys();
    static const QStringList &currentQuoteKeys();
    static const QStringList &holdingsKeys();
    // The column header and menu title of a key ("attributeKeysToNames"; the key itself without one).
    static QString titleForKey(const QString &key);

    RVInstrumentTableViewController();
    ~RVInstrumentTableViewController() override;

    RVMultiplexingArrayController *multiplexingSecuritiesArrayController() const { return multiplexing_.get(); }
    void setMultiplexingSecuritiesArrayController(RVMultiplexingArrayController *controller);
    RVSummarizingTableView *instrumentsTableView();
    RVInstrumentTableModel *tableModel() const { return model_.data(); }

    QMenu *contextMenuTemplate() const { return contextMenuTemplate_; }
    void setContextMenuTemplate(QMenu *menu) { contextMenuTemplate_ = menu; }

    kit::ArrayController *instrumentArrayController() const { return instrumentArrayController_.get(); }
    // Rebuilds the columns menu for the new list; the same controller does nothing.
    void setInstrumentArrayController(kit::ArrayController *controller);

    // Whether the rows are positions of a portfolio or folder (the represented object).
    bool listsPositions() const;

    QMenu *columnsMenu() override;
    QMenu *cornerMenu() const { return cornerMenu_; }

    kit::Dictionary configuration() const override;
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override;
    const std::optional<kit::Dictionary> &pendingConfiguration() const { return pendingConfiguration_; }
    // The bundle's default for this table (holdings or instrument list).
    kit::Dictionary defaultConfiguration() const;

    // Column keys and widths in display order ("error" first).
    ColumnLayout columnLayout() const;
    QStringList columnKeys() const;
    kit::Array tableConfigurationArray() const { return arrayFromColumnLayout(columnLayout()); }
    void setTableConfigurationFromArray(const kit::Value &array);
    bool hasColumnWithKey(const QString &key) const { return columnKeys().contains(key); }
    // False when the table shows the key already.
    bool addTableColumnWithKey(const QString &key);
    void removeTableColumnWithKey(const QString &key);
    void toggleTableColumnForKey(const QString &key);
    void rebuildTableColumnConfigurationMenu();

    bool labelsHidden() const { return hideLabels_; }
    void toggleLabelsVisible();

    // The summary cell of a column key (row 0 subtotal, 1 cash, 2 total).
    kit::Value summaryValueForKey(const QString &key, int row) const;

    // The clipboard data of the rows (view rows; summary rows and rows past the list are skipped);
    // null when no row gives an instrument.
    QMimeData *mimeDataForRows(const std::vector<int> &rows) const;
    void copy();
    void revealSelection();
    void takeFirstResponder();

    // ---- Export and print ----
    // Both take the listed objects as the multiplexing controller arranges them (filter and sort)
    // and the shown columns in their order, the status column left out.
    // The writer of the CSV export: the column keys (sector, industry and market cap by their names),
    // each with a copy of its shared formatter in "en_US" (numbers without grouping), a header line,
    // "," and empty text for no value.
    RVCSVWriter csvWriter() const;
    // Writes the listed objects to the file, which an existing file gives its place to only once
    // every line is written.
    bool writeCSVToPath(const QString &path, RVError *error) const;
    // exportInstrumentsToCSV: a save panel, then the file; a failure is shown on the window.
    void exportInstrumentsToCSV();
    // The values of the print template: "date", "title", "headers", "rows", and "totals" when the
    // table has summary rows. Ratings print as their number of stars (class "rating").
    kit::Dictionary printValues() const;
    // printContent: the print controller with printValues, on the table's window.
    void printContent();

    // ---- Saved views ----
    void saveCurrentViewSheet();
    void saveCurrentViewWithName(const QString &name);
    // Applies a saved column layout; sort order and selection stay.
    void selectSavedView(const kit::Value &configuration);
    void revertToDefaultView();
    void showViewConfigurationsPanel();
    QWidget *viewConfigurationsPanel() const { return viewConfigurationsPanel_; }

    void setRepresentedObject(const kit::Value &object) override;

    // RVTableViewDelegate
    bool respondsToLabelColorForRow() const override { return true; }
    bool respondsToMenuForRow() const override { return true; }
    bool respondsToCanMoveColumn() const override { return true; }
    bool respondsToDeleteKeyDown() const override { return true; }
    bool tableViewDeleteKeyDown(RVTableView &table, QKeyEvent *event) override;
    QColor tableViewLabelColorForRow(RVTableView &table, int row) override;
    QMenu *tableViewMenuForRow(RVTableView &table, int row, int column) override;
    bool tableViewCanMoveColumn(RVTableView &table, int from, int to) override;
    // RVSummarizingTableDataSource
    kit::Value tableViewSummaryValueForColumn(RVSummarizingTableView &table, int column, int row) override;

protected:
    QWidget *loadView() override;
    void willCleanUp() override;

private:
    void registerActions();
    void applyLayout(const ColumnLayout &layout);
    void applyConfiguration(const kit::Dictionary &configuration);
    void displaySummaryRowsIfNecessary();
    void addGroup(const QString &title, const QStringList &keys, bool complete);
    void addInstrumentKindGroups();
    kit::Array listedObjects() const;
    QMenu *copyOfContextMenuTemplate(QWidget *parent) const;

    kit::Ref<RVMultiplexingArrayController> multiplexing_;
    kit::Ref<kit::ArrayController> instrumentArrayController_;
    QPointer<RVSummarizingTableView> table_;
    QPointer<RVInstrumentTableModel> model_;
    QPointer<QMenu> contextMenuTemplate_;
    QPointer<QMenu> columnsMenu_;
    QPointer<QMenu> cornerMenu_;
    QPointer<RVMenuButton> cornerButton_;
    QPointer<QWidget> viewConfigurationsPanel_;
    std::optional<kit::Dictionary> pendingConfiguration_;
    bool hideLabels_ = false;
    bool applyingLayout_ = false;
};
