#pragma once

// A graph component with an optional background fill and border, drawn on its
// frame snapped to device pixels before its subcomponents.

#include "CMGraphComponent.h"

class CMFill;
class CMLineStyle;

class CMBorderedGraphComponent : public CMGraphComponent
{
public:
    CMBorderedGraphComponent();
    ~CMBorderedGraphComponent() override;

    const kit::Ref<CMFill> &fill() const { return fill_; }
    void setFill(kit::Ref<CMFill> fill);
    const kit::Ref<CMLineStyle> &borderLineStyle() const { return borderLineStyle_; }
    void setBorderLineStyle(kit::Ref<CMLineStyle> style);

    // The background and border, then the subcomponents.
    void drawInContext(kit::GraphicsContext &context) override;

protected:
    // The background and border alone; the border's line settings stay in the context.
    void drawBackgroundInContext(kit::GraphicsContext &context);

private:
    kit::Ref<CMFill> fill_;
    kit::Ref<CMLineStyle> borderLineStyle_;
};
