#pragma once

// The grid layout view of the sidebar detail panes. While a detail text field is edited it draws a
// white box with a soft shadow behind the field editor (the editing box), kept in step by the
// editor (RVDetailTextView).

#include "RVGridLayoutView.h"

class RVDetailView : public RVGridLayoutView
{
    Q_OBJECT

public:
    explicit RVDetailView(QWidget *parent = nullptr);
    RVDetailView(const QRectF &frame, QWidget *parent);

    // The layout, then the editing box follows the first responder.
    void doLayout() override;

    // Shows the box around the focused editable detail editor inside this view, or hides it.
    void updateShadow();
    // Shows the box at the rectangle (its width rounded up to a whole point).
    void setShadowRect(const QRectF &rect);
    void hideShadow();
    bool isShadowShown() const { return shouldDrawShadowRect_; }
    QRectF shadowRect() const { return shadowRect_; }
    // What a box covers with its shadow: (x − 5, y, w + 10, h + 10).
    static QRectF shadowArea(const QRectF &box);

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
    void changeEvent(QEvent *event) override;

private:
    QRectF shadowRect_;
    bool shouldDrawShadowRect_ = false;
};
