#pragma once

// The application's pop-up button: the platform pop-up button (kit::PopUpButton)
// drawn by RVPopUpButtonCell: the common flat bezel, its own arrows (two for a
// pop-up, one pointing down for a pull-down) and the title cut off at the tail.
// It has no pressed or disabled look.

#include "kit/ui/PopUpButton.h"

namespace kit {
class GraphicsContext;
}

class RVPopUpButtonCell
{
public:
    void drawWithFrame(kit::GraphicsContext &context, const QRectF &frame, const kit::PopUpButton &button) const;
    // The arrows in white 0.3 for a frame (x, y, w, h).
    static void drawArrows(kit::GraphicsContext &context, const QRectF &frame, bool pullsDown);
    // Where the title goes: (x + 10, y + 4, w − 29, h − 8).
    static QRectF titleRectForBounds(const QRectF &frame);
};

class RVPopUpButton : public kit::PopUpButton
{
    Q_OBJECT

public:
    explicit RVPopUpButton(QWidget *parent = nullptr);
    RVPopUpButton(const QRectF &frame, bool pullsDown, QWidget *parent);

    const RVPopUpButtonCell &cell() const { return cell_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RVPopUpButtonCell cell_;
};
