#pragma once

// A view painted by a fill, flipped or not; and the search bar's background.

#include "RVFill.h"

#include "kit/ui/View.h"

class RVSimpleView : public kit::View
{
    Q_OBJECT

public:
    explicit RVSimpleView(QWidget *parent = nullptr);
    RVSimpleView(const QRectF &frame, QWidget *parent);

    const RVFillRef &fill() const { return fill_; }
    void setFill(const RVFillRef &fill) { fill_ = fill; }

    bool isFlipped() const override { return flags_.flipped; }
    // Changes the view's coordinate system from then on.
    void setFlipped(bool flipped);

protected:
    // The fill in the bounds; nothing without a fill.
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;

private:
    RVFillRef fill_;
    struct
    {
        unsigned flipped : 1;
    } flags_{0};
};

class RVSearchBarView : public kit::View
{
    Q_OBJECT

public:
    explicit RVSearchBarView(QWidget *parent = nullptr);
    RVSearchBarView(const QRectF &frame, QWidget *parent);

protected:
    // The dirty rectangle in the window background colour.
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
};
