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

// Edits a choice cell with a pop-up of its choices, and draws and edits the rating cells as a row of
// five stars: a click on a star gives that many, a click left of the first star none; with a rating
// cell current, the keys 0 to 5 give that many and + and - one more or one less.
class RVChoiceCellDelegate : public QStyledItemDelegate
{
public:
    // The view whose keys reach the rating cells (the parent, when it is one).
    explicit RVChoiceCellDelegate(QObject *parent = nullptr);
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // The stars of a rating cell: where each is drawn, and how many a click at x gives.
    static QRectF starRect(const QRect &cell, int star);
    static int starsAtPosition(const QRect &cell, int x);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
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
    // The number of stars of a rating cell (0 to 5), -1 where the key does not apply.
    static constexpr int RatingRole = Qt::UserRole + 3;
    static bool isRatingKey(const QString &key) { return key == u"morningStarRating"; }

    // Sets the columns of the keys, in order.
    void setColumnKeys(const QStringList &keys);
    const QStringList &columnKeys() const { return keys_; }
    int columnOfKey(const QString &key) const { return static_cast<int>(keys_.indexOf(key)); }

    void setRowWriter(RowWriter writer) { writer_ = std::move(writer); }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // A choice cell takes the index of a choice (ChoiceIndexRole or EditRole), a rating cell a number
    // of stars from 0 to 5 (RatingRole or EditRole); the object must answer the key. Each change is
    // one step of the document's undo. Other cells are read only.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    bool setRating(const QModelIndex &index, const QVariant &value);

    QStringList keys_;
    RowWriter writer_;
};
