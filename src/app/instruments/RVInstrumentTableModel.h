#pragma once

// The item model of the instrument table: kit::ObjectItemModel with one column per key of the table,
// and the cells that show a choice rather than the stored value: the status triangle ("error"), the
// market-cap title, the currency's name, the fund category's name, No/Yes flags and the star
// rating. Rows drag as the table's instruments.

#include "kit/ui/ObjectItemModel.h"

#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

class QMimeData;

// Edits a choice cell with a pop-up of its choices.
class RVChoiceCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};

class RVInstrumentTableModel : public kit::ObjectItemModel
{
public:
    using RowWriter = std::function<QMimeData *(const std::vector<int> &rows)>;

    explicit RVInstrumentTableModel(QObject *parent = nullptr);

    // The key path a column reads for its key ("sector" reads "sectorName", "error" the status...).
    static QString keyPathForKey(const QString &key);
    // The text of a choice cell; nothing for keys shown as they are.
    static std::optional<QString> choiceTextForKey(const QString &key, const kit::Value &value);
    // The choices of a choice cell that the user may change in place (market cap, currency, fund
    // category, the No/Yes flags), as titles and the values stored for them; empty for other keys.
    struct Choice
    {
        QString title;
        kit::Value value;
    };
    static std::vector<Choice> choicesForKey(const QString &key);
    static constexpr int ChoiceIndexRole = Qt::UserRole + 2;

    // Sets the columns of the keys, in order.
    void setColumnKeys(const QStringList &keys);
    const QStringList &columnKeys() const { return keys_; }
    int columnOfKey(const QString &key) const { return static_cast<int>(keys_.indexOf(key)); }

    void setRowWriter(RowWriter writer) { writer_ = std::move(writer); }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // A choice cell takes the index of a choice (ChoiceIndexRole or EditRole); the object must
    // answer the key. Other cells are read only.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    QStringList keys_;
    RowWriter writer_;
};
