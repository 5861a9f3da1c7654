#pragma once

// The common part of the portfolio tabs that list rows of the represented portfolio or folder in a
// summarizing table (Transactions: its transactions; Realized: its closed lots):
//
//  - rows from a key of the portfolio through an array controller, filtered by a date range (both
//    ends inclusive; a range with only an end date keeps the rows up to it) on one date key and by
//    one instrument, with a totals row of rounded sums;
//  - a strip above the table with the period and instrument pop-ups (and the two dates of a custom
//    period);
//  - the configuration {"dateRange": ..., "selectedInstrument": object URI};
//  - printing the table as shown (print/RVTablePrintValues.h).
//
// The table follows the portfolio only while the tab is active: rows come and go with the portfolio's
// key, and a row whose values changed (an edited date) moves to where the sort puts it at once.
// Main thread only.

#include "gui/RVContentViewController.h"
#include "gui/RVDateRangeController.h"
#include "gui/RVTableView.h"

#include "kit/Formatter.h"
#include "kit/KeyValueObserving.h"
#include "kit/ManagedObject.h"
#include "kit/NotificationCenter.h"
#include "kit/ArrayController.h"
#include "kit/ui/ObjectItemModel.h"
#include "kit/ui/ValueTransformer.h"

#include <unordered_map>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

class QComboBox;
class QDateEdit;
class RVDateRangeControls;
class QMenu;

// The item model of the tabs' tables: columns of key paths, and image columns whose value goes
// through a transformer to an image (shown as the cell's picture, printed as empty text).
class RVTableItemModel : public kit::ObjectItemModel
{
    Q_OBJECT
public:
    using kit::ObjectItemModel::ObjectItemModel;

    void setImageTransformer(int column, std::shared_ptr<const kit::ValueTransformer> transformer);
    std::shared_ptr<const kit::ValueTransformer> imageTransformer(int column) const;

    // Rows can be dragged with this payload maker (none: no drags).
    using DragWriter = std::function<QMimeData *(const std::vector<int> &rows)>;
    void setDragWriter(QStringList mimeTypes, DragWriter writer);
    // The tool tip of a cell (none: no tool tips).
    using ToolTipProvider = std::function<QString(const kit::Value &object, int column)>;
    void setToolTipProvider(ToolTipProvider provider) { toolTipProvider_ = std::move(provider); }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    std::map<int, std::shared_ptr<const kit::ValueTransformer>> imageTransformers_;
    QStringList mimeTypes_;
    DragWriter dragWriter_;
    ToolTipProvider toolTipProvider_;
};

class RVTableTabController : public RVContentViewController,
                             public RVDateRangeControllerDelegate,
                             public RVSummarizingTableDataSource,
                             public RVTableViewDelegate
{
    KIT_OBJECT(RVTableTabController)

public:
    struct ColumnDescription
    {
        QString identifier;
        QString keyPath;
        QString title;
        std::shared_ptr<const kit::Formatter> formatter;
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        int width = 100;
        std::shared_ptr<const kit::ValueTransformer> imageTransformer;
    };
    // What the tab lists.
    struct Setup
    {
        QString title;
        QString objectName; // of the tab's view and table ("transactions", "realized")
        QString contentKey; // of the portfolio: "transactions", "closedLots"
        QString instrumentChoicesKey; // of the portfolio: "instruments", "closedSecurities"
        QString dateKey; // of a row: "date", "closeDate"
        std::vector<kit::SortDescriptor> sortDescriptors;
        QString totalColumn; // the column that shows "Total"
        std::vector<std::pair<QString, QString>> summedColumns; // column identifier → key summed
    };

    ~RVTableTabController() override;

    kit::ArrayController *arrayController() const { return arrayController_.get(); }
    kit::ArrayController *instrumentArrayController() const { return instrumentArrayController_.get(); }
    RVDateRangeController *dateRangeController() const { return dateRangeController_.get(); }
    // The table, its model and the filter pop-ups (the view is built on first request).
    RVSummarizingTableView *tableView();
    RVTableItemModel *itemModel();
    QComboBox *dateRangePopUp();
    QComboBox *instrumentPopUp();

    // The instrument filter; null lists every row. Another instrument applies the filter again.
    kit::ManagedObject *filterInstrument() const { return instrument_.get(); }
    void setFilterInstrument(kit::ManagedObject *instrument);
    // The filter predicate's text as set on the array controller (empty: none).
    QString filterPredicateFormat() const;

    void setRepresentedObject(const kit::Value &object) override;
    kit::Dictionary configuration() const override;
    // Nothing given: nothing changes. Else the date range gets the dictionary under "dateRange" and the
    // instrument filter becomes the instrument whose URI is under "selectedInstrument": none when the
    // key is absent or names no instrument of this store.
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override;
    QMenu *contextMenu() override;

    // The listed rows and the selected ones.
    const kit::Array &listedObjects() const { return arrayController_->arrangedObjects(); }
    kit::Array selectedObjects() const { return arrayController_->selectedObjects(); }

    // The print values of the table as shown.
    kit::Dictionary printValues();
    // Prints the table (printContent:).
    void printContent();

    // ---- Table data source and delegate ----
    kit::Value tableViewSummaryValueForColumn(RVSummarizingTableView &table, int column, int row) override;
    bool respondsToMenuForRow() const override { return true; }
    QMenu *tableViewMenuForRow(RVTableView &table, int row, int column) override;

    void dateRangeControllerDateRangeChanged(RVDateRangeController *controller) override;

    // The column index of an identifier, or -1.
    int columnOfIdentifier(const QString &identifier) const;

protected:
    RVTableTabController(Setup setup, std::vector<ColumnDescription> columns);

    QWidget *loadView() override;
    void willActivate() override;
    void willDeactivate() override;
    void willCleanUp() override;

    // The items of the context menu (actions sent to this tab); the subclass adds them.
    virtual void addContextMenuItems(QMenu *menu) = 0;
    // The represented object the context menu's items get for a click on a listed row.
    virtual kit::Value contextMenuObjectForRow(int row) = 0;
    // After the listed rows or the selection changed.
    virtual void listChanged() { }
    // The tab's window for sheets and alerts.
    QWidget *sheetWindow();
    // The portfolio shown (null when none).
    kit::Object *portfolio() const { return representedObject().toObject(); }
    // Reveals the instrument in the main window's library (nothing without a main window).
    void revealInstrument(kit::ManagedObject *instrument);

private:
    void updateFilterPredicate();
    void updateDateRangeControls();
    void rebuildInstrumentPopUp();
    void bindContent();
    void unbindContent();
    // A hidden tab keeps its rows: the changes meanwhile are noted, and put in place when it shows
    // them again (a tab shown again after nothing changed arranges nothing).
    void pauseContent();
    void resumeContent();
    // Puts rows whose date (or another key of the sort or the filter) was edited where they belong now.
    void objectsChanged(const kit::Notification &notification);
    void instrumentPopUpChanged(int index);

    Setup setup_;
    std::vector<ColumnDescription> columns_;
    kit::Ref<kit::ArrayController> arrayController_;
    kit::Ref<kit::ArrayController> instrumentArrayController_;
    kit::Ref<RVDateRangeController> dateRangeController_;
    kit::Ref<kit::ManagedObject> instrument_;
    QPointer<RVSummarizingTableView> table_;
    QPointer<RVTableItemModel> model_;
    QPointer<RVDateRangeControls> dateRangeControls_;
    QPointer<QComboBox> instrumentPopUp_;
    QPointer<QMenu> contextMenu_;
    QPointer<QMenu> rowMenu_;
    kit::Observation arrangedObservation_;
    kit::Observation selectionObservation_;
    kit::Observation choicesObservation_;
    kit::NotificationCenter::ObserverId contextObservation_ = 0;
    // The objects edited while the rows were paused, each once.
    std::unordered_map<const kit::Object *, kit::Value> changedWhilePaused_;
    bool updatingControls_ = false;
};
