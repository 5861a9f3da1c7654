#pragma once

// The scroll view around a detail pane: a click on its background gives it the keyboard focus,
// which ends any editing in the pane.

#include <QScrollArea>

class RVDetailScrollView : public QScrollArea
{
    Q_OBJECT

public:
    explicit RVDetailScrollView(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
