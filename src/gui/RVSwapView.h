#pragma once

// Several subviews in the same place, at most one of them shown.

#include "kit/ui/View.h"

#include <QPointer>

class RVSwapView : public kit::View
{
    Q_OBJECT

public:
    explicit RVSwapView(QWidget *parent = nullptr);
    RVSwapView(const QRectF &frame, QWidget *parent);

    // Adds the view hidden, filling the bounds.
    void addSubview(QWidget *view);
    // Shows the view (taking it from another superview, sized to the bounds, when it is not here)
    // and hides the one shown before. Nothing when it is already the visible view.
    void showView(QWidget *view);
    QWidget *visibleView() const { return visibleView_; }

protected:
    void childEvent(QChildEvent *event) override;

private:
    QPointer<QWidget> visibleView_;
};
