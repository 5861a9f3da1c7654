#pragma once

// The base of every part of a graph: a frame in the hosting view's coordinates
// (y growing upwards), a placement inside its parent, four paddings and an
// ordered list of subcomponents. Setting the frame lays the subcomponents out
// into five bands (top, bottom, left, right, centre) sized from their preferred
// sizes; drawing, hit testing and the plot cursor walk the tree in subcomponent
// order. Main thread only.

#include "CMTypes.h"

#include "kit/Object.h"
#include "kit/Value.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

namespace kit {
class GraphicsContext;
}

class CMGraphComponent : public kit::Object
{
public:
    CMGraphComponent();
    ~CMGraphComponent() override;

    // Band layout of the subcomponents inside the frame less the paddings.
    virtual void layoutSubcomponents();
    // Stores the frame, then lays out.
    virtual void setFrame(const QRectF &frame);
    // The deepest component hit at the point, or null when this one is not hit.
    virtual CMGraphComponent *subcomponentAtViewPoint(const QPointF &point);
    // The frame contains the point (minimum edges in, maximum edges out).
    virtual bool hitTestForViewPoint(const QPointF &point);
    // The text the legend shows for this component at the cursor; null for none.
    virtual QString displayValueAtCursor() const;
    virtual void setPlotCursorForViewPoint(const QPointF &point);
    virtual void drawPlotCursorInContext(kit::GraphicsContext &context);
    // Where the plot cursor was drawn: the union of the subcomponents' rectangles
    // (the null rectangle when none draws a cursor).
    virtual QRectF rectForPlotCursor();
    virtual void drawInContext(kit::GraphicsContext &context);
    virtual std::vector<kit::Ref<CMGraphComponent>> subcomponents() const;
    virtual QSizeF preferredSize() const;

    QRectF frame() const { return frame_; }
    void setFrameOrigin(const QPointF &origin) { frame_.moveTo(origin); }
    void setFrameSize(const QSizeF &size) { frame_.setSize(size); }
    const kit::Value &identifier() const { return identifier_; }
    void setIdentifier(const kit::Value &identifier) { identifier_ = identifier; }
    unsigned placement() const { return placement_; }
    void setPlacement(unsigned placement) { placement_ = placement; }
    float topPadding() const { return topPadding_; }
    void setTopPadding(float padding) { topPadding_ = padding; }
    float bottomPadding() const { return bottomPadding_; }
    void setBottomPadding(float padding) { bottomPadding_ = padding; }
    float leftPadding() const { return leftPadding_; }
    void setLeftPadding(float padding) { leftPadding_ = padding; }
    float rightPadding() const { return rightPadding_; }
    void setRightPadding(float padding) { rightPadding_ = padding; }

    // The inner rectangle: the frame less the paddings.
    QRectF paddedFrame() const;

protected:
    // The main thread owns every graph.
    static void assertMainThread();

private:
    QRectF frame_;
    kit::Value identifier_;
    unsigned placement_ = CMPlacementAll;
    float topPadding_ = 0.0f;
    float bottomPadding_ = 0.0f;
    float leftPadding_ = 0.0f;
    float rightPadding_ = 0.0f;
};

// The frames band layout gives components of the placements in an inner
// rectangle with those band thicknesses (top, bottom, left, right).
QRectF CMFrameForPlacement(unsigned placement, const QRectF &inner, double top, double bottom, double left,
                           double right);
