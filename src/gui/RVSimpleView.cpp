/*
 * Paints two plain backgrounds: one view hands its bounds to a replaceable fill, the other floods
 * the area being repainted with a system colour.
 */
#include "RVSimpleView.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

RVSimpleView::RVSimpleView(QWidget *parent) : kit::View(parent) { }

RVSimpleView::RVSimpleView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent) { }

void RVSimpleView::setFlipped(bool flipped) { flags_.flipped = flipped ? 1u : 0u; }

void RVSimpleView::drawRect(kit::GraphicsContext &context, const QRectF &)
{
    // The dirty rectangle is ignored, which gives the fill the same geometry in a partial repaint
    // as in a full one.
    if (fill_)
        fill_->drawInRect(context, bounds());
}

RVSearchBarView::RVSearchBarView(QWidget *parent) : kit::View(parent) { }

RVSearchBarView::RVSearchBarView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent) { }

void RVSearchBarView::drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect)
{
    context.setFillColor(kit::systemColor(kit::SystemColor::WindowBackground));
    context.fillRect(dirtyRect);
}
