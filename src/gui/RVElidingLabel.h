#pragma once

// A one-line label that, where it is too narrow for its text, draws the text cut off at the tail
// with an ellipsis ("International Busi…") rather than in the middle of a letter. text() stays the
// whole text, and so does the accessible name; while the label cuts it, the whole text is its tool
// tip (unless it has one of its own).

#include <QLabel>

class RVElidingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit RVElidingLabel(QWidget *parent = nullptr);

    // The text as it is drawn at the present width.
    QString shownText() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
