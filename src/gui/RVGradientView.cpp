/*
 * Paints a view with one linear gradient and supplies two subclasses that only choose the colours
 * and the angle. Each of their constructors ends in _commonInit(), which stores the gradient
 * through the base's setters, and the base's drawRect() does all the painting.
 */
#include "RVGradientView.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

RVGradientView::RVGradientView(QWidget *parent) : kit::View(parent) { }

RVGradientView::RVGradientView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent) { }

void RVGradientView::drawRect(kit::GraphicsContext &context, const QRectF &)
{
    // Spans the whole bounds and not the dirty rectangle, so a partial repaint gives each point
    // the same colour as a full one.
    if (backgroundGradient_)
        context.drawLinearGradient(*backgroundGradient_, bounds(), backgroundGradientAngle_);
}

RVHeaderView::RVHeaderView(QWidget *parent) : RVGradientView(parent) { _commonInit(); }

RVHeaderView::RVHeaderView(const QRectF &frame, QWidget *parent) : RVGradientView(frame, parent) { _commonInit(); }

kit::Gradient RVHeaderView::headerGradient()
{
    // Two stops share the position 0.5, which makes the hard step: the grey jumps from 240 to 249
    // there without blending.
    return kit::Gradient({{0.0, kit::whiteColor(245.0 / 255.0)},
                          {0.5, kit::whiteColor(240.0 / 255.0)},
                          {0.5, kit::whiteColor(249.0 / 255.0)},
                          {0.75, kit::whiteColor(253.0 / 255.0)},
                          {1.0, kit::whiteColor(249.0 / 255.0)}});
}

void RVHeaderView::_commonInit()
{
    setBackgroundGradient(headerGradient());
    setBackgroundGradientAngle(90.0f);
}

RVBottomBarView::RVBottomBarView(QWidget *parent) : RVGradientView(parent) { _commonInit(); }

RVBottomBarView::RVBottomBarView(const QRectF &frame, QWidget *parent) : RVGradientView(frame, parent)
{
    _commonInit();
}

kit::Gradient RVBottomBarView::bottomBarGradient()
{
    // The stops near the ends make thin edge bands: on a bar 100 high they take 6 and 5, and the
    // main blend the 89 between.
    return kit::Gradient({{0.0, kit::rgb255(130, 138, 152)},
                          {0.06, kit::rgb255(142, 151, 167)},
                          {0.95, kit::rgb255(106, 114, 128)},
                          {1.0, kit::rgb255(68, 71, 76)}});
}

void RVBottomBarView::_commonInit()
{
    setBackgroundGradient(bottomBarGradient());
    setBackgroundGradientAngle(90.0f);
}
