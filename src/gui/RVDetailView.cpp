/*
 * Finds the focused field editor among its descendants, works out a box around its text and paints
 * that box under the child widgets. updateShadow() decides between showing and hiding, and is
 * called after each layout and by the editor when its text or delegate changes. Showing and hiding
 * only record the state and schedule a repaint of the shadow's area.
 */
#include "RVDetailView.h"

#include "RVDetailTextView.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

#include <QApplication>
#include <QEvent>

#include <cmath>

RVDetailView::RVDetailView(QWidget *parent) : RVGridLayoutView(parent) { setFocusPolicy(Qt::ClickFocus); }

RVDetailView::RVDetailView(const QRectF &frame, QWidget *parent) : RVGridLayoutView(frame, parent)
{
    setFocusPolicy(Qt::ClickFocus);
}

void RVDetailView::doLayout()
{
    RVGridLayoutView::doLayout();
    updateShadow();
}

QRectF RVDetailView::shadowArea(const QRectF &box)
{
    return QRectF(box.x() - 5.0, box.y(), box.width() + 10.0, box.height() + 10.0);
}

void RVDetailView::updateShadow()
{
    QWidget *focus = window() ? window()->focusWidget() : nullptr;
    auto *editor = qobject_cast<RVDetailTextView *>(focus);
    if (editor && isAncestorOf(editor) && !editor->isReadOnly()) {
        QRectF r(QPointF(editor->mapTo(this, QPoint(0, 0))), QSizeF(editor->size()));
        r.setWidth(editor->contentSize().width());
        // An editor at (10, 20), 14 high with content 60 wide, gives the box (9, 18) sized 62 by
        // 17.
        r.adjust(-1.0, -2.0, 1.0, 2.0);
        r.setHeight(r.height() - 1.0);
        setShadowRect(r);
    } else {
        hideShadow();
    }
}

void RVDetailView::setShadowRect(const QRectF &rect)
{
    // The old area needs a repaint too, or the box would stay visible where it was.
    if (shouldDrawShadowRect_)
        update(shadowArea(shadowRect_).toAlignedRect());
    shadowRect_ = QRectF(rect.x(), rect.y(), std::ceil(rect.width()), rect.height());
    shouldDrawShadowRect_ = true;
    update(shadowArea(shadowRect_).toAlignedRect());
}

void RVDetailView::hideShadow()
{
    if (!shouldDrawShadowRect_)
        return;
    shouldDrawShadowRect_ = false;
    update(shadowArea(shadowRect_).toAlignedRect());
}

void RVDetailView::drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect)
{
    RVGridLayoutView::drawRect(context, dirtyRect);
    if (!shouldDrawShadowRect_ || !shadowArea(shadowRect_).intersects(dirtyRect))
        return;
    context.saveGState();
    context.setShadow(QSizeF(0.0, -4.0), 7.0, kit::whiteColor(0.5));
    context.setFillColor(Qt::white);
    context.fillRect(shadowRect_);
    context.restoreGState();
    const bool key = window() && window()->isActiveWindow();
    context.setStrokeColor(key ? kit::systemColor(kit::SystemColor::AlternateSelectedControl)
                               : kit::systemColor(kit::SystemColor::Gray));
    // Half a point inward, the 1-point line falls wholly inside the box.
    context.strokeRectWithWidth(shadowRect_.adjusted(0.5, 0.5, -0.5, -0.5), 1.0);
}

void RVDetailView::changeEvent(QEvent *event)
{
    RVGridLayoutView::changeEvent(event);
    // The border colour depends on whether the window is active, so it is painted again.
    if (event->type() == QEvent::ActivationChange && shouldDrawShadowRect_)
        update(shadowArea(shadowRect_).toAlignedRect());
}
