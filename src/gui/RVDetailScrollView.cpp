/*
 * Turns a mouse press into a focus change and stops the press there.
 */
#include "RVDetailScrollView.h"

#include <QMouseEvent>

RVDetailScrollView::RVDetailScrollView(QWidget *parent) : QScrollArea(parent) { setFocusPolicy(Qt::ClickFocus); }

void RVDetailScrollView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    event->accept();
}
