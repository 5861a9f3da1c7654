#pragma once

// Laying out a view's subviews in rows and columns. Frames are read and set in
// the view's user space (kit::frame): for an unflipped view, y grows upwards and a
// view's top edge is its origin y plus its height.

#include <QList>

class QObject;
class QWidget;

using SubviewRows = QList<QList<QWidget *>>;

// The subviews in rows: sorted by top edge, highest first; a view joins the
// current row when its bottom or top edge lies within the vertical extent (ends
// included) of a view already in it, else it starts the next row; each row sorted
// by origin x. Empty when the view has no subviews.
SubviewRows rowsOfSubviews(const QWidget *view);

// Aligns the rows into columns: each position but a row's last gets the width of
// the widest view at that position over all rows; a row's last view reaches to the
// view's right edge. Width-sizable views take their column's width, height-sizable
// ones the row's height (keeping their origin y); views are placed left to right
// from x = 0 with `horizontalSpacing` between columns. Rows keep their vertical
// positions (`verticalSpacing` takes no part).
void layoutSubsiewsWithVerticalSpacing(QWidget *view, double verticalSpacing, double horizontalSpacing);

// The action: the layout above with spacings 8 and 4.
void layout(QWidget *view, QObject *sender);

// Sizes the views of one column to fit (those that answer it), keeping their
// right edges, and answers the largest growth (negative when all shrank, 0 when
// no row has that column). With `resizeNext`, moves the column right by that
// growth and makes each next view narrower by it, keeping its right edge.
double sizeToFitColumn(QWidget *view, int column, bool resizeNext);
double sizeToFitColumn(QWidget *view, int column);
