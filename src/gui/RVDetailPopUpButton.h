#pragma once

// The pop-up of the sidebar detail panes: borderless, its title drawn as text followed by small up
// and down arrows, with a rounded highlight behind both while it has the keyboard focus. Its look
// comes from RVDetailPopUpButtonCell. A layout placing it at (x, y, w, h) gets it at
// (x − 9, y, w + 8, h), so that its text lines up with the text fields around it.

#include "RVVerticalLayoutView.h"

#include "kit/ui/TextLayout.h"

#include <QComboBox>
#include <QRectF>

#include <memory>
#include <optional>

namespace kit {
class GraphicsContext;
}

class RVDetailPopUpButton;

class RVDetailPopUpButtonCell
{
public:
    explicit RVDetailPopUpButtonCell(RVDetailPopUpButton *control) : control_(control) { }

    // The highlight (while focused) and the arrows; no border.
    void drawBorderAndBackgroundWithFrame(kit::GraphicsContext &context, const QRectF &frame);
    // The title.
    void drawInteriorWithFrame(kit::GraphicsContext &context, const QRectF &frame);

    // Shared by every cell, made once from the font of the cell that first asks.
    const kit::TextAttributes &textAttributes() const;
    const kit::TextAttributes &selectedTextAttributes() const;

    bool isFocused() const;
    QString title() const;

private:
    RVDetailPopUpButton *control_;
};

class RVDetailPopUpButton : public QComboBox, public RVFrameAdjustingView
{
    Q_OBJECT

public:
    explicit RVDetailPopUpButton(QWidget *parent = nullptr);
    RVDetailPopUpButton(const QRectF &frame, QWidget *parent);
    ~RVDetailPopUpButton() override;

    RVDetailPopUpButtonCell *cell() const { return cell_.get(); }

    // The frame moved 9 points left and made 8 points wider. The adjustment is made once: the frame
    // the button already has, given again, leaves it where it is.
    void setFrame(const QRectF &frame);
    void setAdjustedFrame(const QRectF &frame) override { setFrame(frame); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void commonInit();

    std::unique_ptr<RVDetailPopUpButtonCell> cell_;
    std::optional<QRectF> adjustedFrame_; // the frame the last setFrame gave
};
