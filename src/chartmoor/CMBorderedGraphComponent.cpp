/*
 * Paints a component's background fill, then its border, and hands over to CMGraphComponent for
 * the rest.
 */
#include "CMBorderedGraphComponent.h"

#include "CMDrawingUtilities.h"
#include "CMFill.h"
#include "CMLineStyle.h"

#include "kit/ui/GraphicsContext.h"

CMBorderedGraphComponent::CMBorderedGraphComponent() = default;
CMBorderedGraphComponent::~CMBorderedGraphComponent() = default;

void CMBorderedGraphComponent::setFill(kit::Ref<CMFill> fill) { fill_ = std::move(fill); }

void CMBorderedGraphComponent::setBorderLineStyle(kit::Ref<CMLineStyle> style) { borderLineStyle_ = std::move(style); }

void CMBorderedGraphComponent::drawBackgroundInContext(kit::GraphicsContext &context)
{
    // A frame that is not finite is turned down before it is snapped, and nothing is painted.
    if (!CMRectIsFinite(frame()))
        return;
    const QRectF rect = CMAlignRectToDeviceSpace(context, frame());
    if (fill_)
        fill_->fillRect(rect, context);
    if (borderLineStyle_) {
        borderLineStyle_->applyToContext(context);
        context.strokeRect(rect);
    }
}

void CMBorderedGraphComponent::drawInContext(kit::GraphicsContext &context)
{
    // Kept as a separate step so that a subclass such as CMXYAxis can paint the background without
    // the base drawing.
    drawBackgroundInContext(context);
    CMGraphComponent::drawInContext(context);
}
