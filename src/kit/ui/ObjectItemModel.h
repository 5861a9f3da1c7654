#pragma once

// kit::ObjectItemModel — an item model for QTableView and QTreeView whose rows are objects and whose
// columns are key paths of them. The rows are an array controller's arranged objects (followed as
// they change) or an array given directly; with a children key path each object's children form the
// rows under it. Cells show the key path's value through the column's formatter, in the colour its
// styled text gives (negative amounts in red); editable columns write edits back through key-value
// coding. A cell changes when its object's key path changes; a row follows its key paths from the
// first time one of its cells is read, so a long list observes only the rows that were shown. A flat
// list makes a row's node (what an index points to) when the row is first asked for, not for every
// row at each new arrangement.
//
//     auto *model = new kit::ObjectItemModel(view);
//     model->setColumns({{u"symbol"_s, kit::localized("Symbol")},
//                        {u"currentQuote.price"_s, kit::localized("Price"), priceFormatter}});
//     model->setArrayController(instruments.get());
//     view->setModel(model);
//     model->bindSelection(view->selectionModel());

#include "kit/KeyValueObserving.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QItemSelectionModel;

namespace kit {

class ArrayController;
class Formatter;

// The colour the formatter's styled text gives the value (a negative amount in red); nothing for a
// value it shows in the default colour, for null and for the markers.
std::optional<QColor> textColorForObjectValue(const Formatter &formatter, const Value &value);

class ObjectItemModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The role whose data is the row's object (a kit::Value in the variant).
    static constexpr int ObjectRole = Qt::UserRole + 1;

    struct Column
    {
        Column() = default;
        Column(QString keyPath, QString title, std::shared_ptr<const Formatter> formatter = nullptr,
               bool editable = false, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
            : keyPath(std::move(keyPath)), title(std::move(title)), formatter(std::move(formatter)), editable(editable),
              alignment(alignment)
        { }
        QString keyPath;
        QString title;
        std::shared_ptr<const Formatter> formatter;
        bool editable = false;
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    };

    explicit ObjectItemModel(QObject *parent = nullptr);
    ~ObjectItemModel() override;

    void setColumns(std::vector<Column> columns);
    const std::vector<Column> &columns() const { return columns_; }
    // Rows from the controller's arranged objects (null: none).
    void setArrayController(ArrayController *controller);
    ArrayController *arrayController() const { return controller_.get(); }
    // Rows given directly (ends following a controller).
    void setObjects(const Array &objects);
    // Children of each row for a tree (empty: a flat list).
    void setChildrenKeyPath(const QString &keyPath);

    Value objectForIndex(const QModelIndex &index) const;
    QModelIndex indexForObject(const Value &object) const;

    // Keeps the view's selection of top-level rows and the controller's selection indexes equal.
    void bindSelection(QItemSelectionModel *selectionModel);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sets a column's title.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Node;
    void reload();
    // Follows a new arrangement of the same objects by moving the rows (what the views keep of them
    // moves along); false when the rows are not the same objects, for a reload.
    bool permuteRows();
    void loadChildren(Node *node) const;
    // The top-level row's node, made at the first look.
    Node *rowNode(std::size_t row) const;
    void watch(Node *node) const;
    void watchColumns(Node *node) const;
    Node *nodeFor(const QModelIndex &index) const;
    void selectionFromController();
    void selectionFromView();

    std::vector<Column> columns_;
    Ref<ArrayController> controller_;
    Array objects_;
    // The top-level rows' objects (an array shared with the controller's arrangement).
    Value rows_{Array()};
    QString childrenKeyPath_;
    std::unique_ptr<Node> root_;
    Observation arrangedObservation_;
    Observation selectionObservation_;
    QPointer<QItemSelectionModel> selectionModel_;
    bool syncingSelection_ = false;
    // Between the announcements of a new arrangement (the rows are the old ones meanwhile).
    bool arrangementPending_ = false;
};

} // namespace kit
