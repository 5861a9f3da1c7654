#pragma once

// A text label drawn under a shadow: the system shadow colour, blur 2, offset
// (2, −2), so the shadow falls down and to the right.

#include <QLabel>

class RVShadowedTextField : public QLabel
{
    Q_OBJECT

public:
    explicit RVShadowedTextField(QWidget *parent = nullptr);
    explicit RVShadowedTextField(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
