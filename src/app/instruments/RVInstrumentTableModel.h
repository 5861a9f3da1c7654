#pragma once

// The item model of the instrument table: kit::ObjectItemModel with one column per key of the table,
// and the cells that show a choice rather than the stored value: the status triangle ("error"), the
// market-cap title, the currency's name, the fund category's name, No/Yes flags and the star
// rating. Rows drag as the table's instruments.

#include "kit/ui/ObjectItemModel.h"

#include <QStringList>

#include <functional>
#include <vector>

class QMimeData;

class RVInstrumentTableModel : public kit::ObjectItemModel
{
public:
    using RowWriter = std::function<QMimeData *(const std::vector<int> &rows)>;

    explicit RVInstrumentTableModel(QObject *parent = nullptr);

    // The key path a column reads for its key ("sector" reads "sectorName", "error" the status...).
    static QString keyPathForKey(const QString &key);
    // The text of a choice cell; nothing for keys shown as they are.
    static std::optional<QString> choiceTextForKey(const QString &key, const kit::Value &value);

    // Sets the columns of the keys, in order.
    void setColumnKeys(const QStringList &keys);
    const QStringList &columnKeys() const { return keys_; }
    int columnOfKey(const QString &key) const { return static_cast<int>(keys_.indexOf(key)); }

    void setRowWriter(RowWriter writer) { writer_ = std::move(writer); }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    QStringList keys_;
    RowWriter writer_;
};
