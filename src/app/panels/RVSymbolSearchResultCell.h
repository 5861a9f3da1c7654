#pragma once

// RVSymbolSearchResultCell — draws one result of the symbol search in its table row: the search
// service's icon in a 48-point area on the left, then "name (symbol)" in bold 13 on the first 20
// points and, below it, the name of the result's market (by its "mic", from the markets table) in 11,
// or "Unknown Market". White text on a selected row, the control text colour otherwise. The row's
// object is the result dictionary.

#include "kit/Value.h"

#include <QStyledItemDelegate>

class RVSymbolSearchResultCell : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 44;

    explicit RVSymbolSearchResultCell(QObject *parent = nullptr);

    // The two lines a result shows.
    static QString titleForResult(const kit::Value &result);
    static QString detailForResult(const kit::Value &result);

    // Draws the result in the frame (y down, as the table is).
    static void drawResult(QPainter &painter, const QRectF &frame, const kit::Value &result, bool highlighted);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
