#pragma once

// A header of a left, a middle and a right view (connected by the owner). When the width does not
// suffice for all three, the left view is hidden first, then the right view, and the middle view
// last when even its centred content (its first subview) does not fit; the middle view takes the
// room of each hidden side view. It lays out whenever its frame changes.

#include "kit/ui/View.h"

#include <QPointer>

class RVHeaderLayoutView : public kit::View
{
    Q_OBJECT

public:
    explicit RVHeaderLayoutView(QWidget *parent = nullptr);
    RVHeaderLayoutView(const QRectF &frame, QWidget *parent);

    QWidget *leftView() const { return leftView_; }
    void setLeftView(QWidget *view) { leftView_ = view; }
    QWidget *middleView() const { return middleView_; }
    void setMiddleView(QWidget *view) { middleView_ = view; }
    QWidget *rightView() const { return rightView_; }
    void setRightView(QWidget *view) { rightView_ = view; }

    void layoutSubviews();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<QWidget> leftView_;
    QPointer<QWidget> middleView_;
    QPointer<QWidget> rightView_;
};
