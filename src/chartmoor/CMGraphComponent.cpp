/*
 * Lays out and walks the component tree. Setting a frame on the root stores it, sizes the bands
 * from the children's preferred sizes and sets the children's frames, which repeats the same steps
 * one level down until a component has no children. Cursor and drawing calls pass down the same
 * tree, and subclasses take part by overriding subcomponents and preferredSize.
 */
#include "CMGraphComponent.h"

#include "kit/Assert.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

CMGraphComponent::CMGraphComponent() = default;
CMGraphComponent::~CMGraphComponent() = default;

void CMGraphComponent::assertMainThread() { KIT_ASSERT_MSG(kit::isMainThread(), "graphs belong to the main thread"); }

QRectF CMGraphComponent::paddedFrame() const
{
    // A null frame is returned as it is, so that padding cannot turn it into a rectangle that
    // looks real.
    if (CMRectIsNull(frame_))
        return frame_;
    // With y growing upwards the bottom padding moves the origin: a 200 by 100 frame at 0, 0 with
    // left 10 and bottom 5 gives 190 by 95 at 10, 5.
    const QRectF f = frame_.normalized();
    return QRectF(f.x() + leftPadding_, f.y() + bottomPadding_, f.width() - leftPadding_ - rightPadding_,
                  f.height() - bottomPadding_ - topPadding_);
}

// Each placement bit adds its band, so a component with several bits gets the union of them, and
// one with no known bit gets the null rectangle. For an inner rectangle of 200 by 100 at 0, 0 with
// top 10, bottom 20, left 30 and right 0, the top band is 170 by 10 at 30, 90 and the centre 170
// by 70 at 30, 20.
QRectF CMFrameForPlacement(unsigned placement, const QRectF &inner, double top, double bottom, double left,
                           double right)
{
    if (CMRectIsNull(inner))
        return CMRectNull();
    const double minX = inner.left();
    // QRectF calls its smallest y the top, which is the lower edge here.
    const double minY = inner.top();
    const double maxX = inner.right();
    const double maxY = inner.bottom();
    const double w = inner.width();
    const double h = inner.height();
    QRectF frame = CMRectNull();
    if (placement & CMPlacementTop)
        frame = CMRectUnion(frame, QRectF(minX + left, maxY - top, w - left - right, top));
    if (placement & CMPlacementBottom)
        frame = CMRectUnion(frame, QRectF(minX + left, minY, w - left - right, bottom));
    if (placement & CMPlacementLeft)
        frame = CMRectUnion(frame, QRectF(minX, minY + bottom, left, h - bottom - top));
    if (placement & CMPlacementRight)
        frame = CMRectUnion(frame, QRectF(maxX - right, minY + bottom, right, h - bottom - top));
    if (placement & CMPlacementCenter)
        frame = CMRectUnion(frame, QRectF(minX + left, minY + bottom, w - left - right, h - bottom - top));
    return frame;
}

void CMGraphComponent::layoutSubcomponents()
{
    const std::vector<kit::Ref<CMGraphComponent>> components = subcomponents();
    if (components.empty())
        return;
    double top = 0.0, bottom = 0.0, left = 0.0, right = 0.0;
    // The thicknesses must be complete before any frame is set, because a frame can depend on all
    // four. A band is as thick as its largest component, and components in the same band get the
    // same rectangle rather than being stacked.
    for (const kit::Ref<CMGraphComponent> &component : components) {
        const QSizeF size = component->preferredSize();
        const unsigned placement = component->placement();
        if (placement & CMPlacementTop)
            top = std::max(top, size.height());
        if (placement & CMPlacementBottom)
            bottom = std::max(bottom, size.height());
        if (placement & CMPlacementLeft)
            left = std::max(left, size.width());
        if (placement & CMPlacementRight)
            right = std::max(right, size.width());
    }
    const QRectF inner = paddedFrame();
    for (const kit::Ref<CMGraphComponent> &component : components)
        component->setFrame(CMFrameForPlacement(component->placement(), inner, top, bottom, left, right));
}

void CMGraphComponent::setFrame(const QRectF &frame)
{
    frame_ = frame;
    layoutSubcomponents();
}

CMGraphComponent *CMGraphComponent::subcomponentAtViewPoint(const QPointF &point)
{
    if (!hitTestForViewPoint(point))
        return nullptr;
    // The first hit in list order wins, so where components overlap the one drawn earlier is
    // found.
    for (const kit::Ref<CMGraphComponent> &component : subcomponents())
        if (component->hitTestForViewPoint(point))
            return component->subcomponentAtViewPoint(point);
    return this;
}

bool CMGraphComponent::hitTestForViewPoint(const QPointF &point) { return CMRectContainsPoint(frame_, point); }

// Null, not merely empty, is what the legend takes as having no value.
QString CMGraphComponent::displayValueAtCursor() const { return QString(); }

void CMGraphComponent::setPlotCursorForViewPoint(const QPointF &point)
{
    // The point is passed on without a hit test, so components away from the cursor hear of it
    // too.
    for (const kit::Ref<CMGraphComponent> &component : subcomponents())
        component->setPlotCursorForViewPoint(point);
}

void CMGraphComponent::drawPlotCursorInContext(kit::GraphicsContext &context)
{
    for (const kit::Ref<CMGraphComponent> &component : subcomponents())
        component->drawPlotCursorInContext(context);
}

QRectF CMGraphComponent::rectForPlotCursor()
{
    QRectF rect = CMRectNull();
    for (const kit::Ref<CMGraphComponent> &component : subcomponents())
        rect = CMRectUnion(rect, component->rectForPlotCursor());
    return rect;
}

void CMGraphComponent::drawInContext(kit::GraphicsContext &context)
{
    for (const kit::Ref<CMGraphComponent> &component : subcomponents())
        component->drawInContext(context);
}

std::vector<kit::Ref<CMGraphComponent>> CMGraphComponent::subcomponents() const { return {}; }

QSizeF CMGraphComponent::preferredSize() const { return QSizeF(0.0, 0.0); }
