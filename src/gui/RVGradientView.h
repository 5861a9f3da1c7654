#pragma once

// A view filled with a gradient at an angle, and its two fixed-gradient kinds for
// header bars and bottom bars.

#include "kit/ui/Gradient.h"
#include "kit/ui/View.h"

#include <optional>

class RVGradientView : public kit::View
{
    Q_OBJECT

public:
    explicit RVGradientView(QWidget *parent = nullptr);
    RVGradientView(const QRectF &frame, QWidget *parent);

    const std::optional<kit::Gradient> &backgroundGradient() const { return backgroundGradient_; }
    void setBackgroundGradient(const std::optional<kit::Gradient> &gradient) { backgroundGradient_ = gradient; }
    float backgroundGradientAngle() const { return backgroundGradientAngle_; }
    void setBackgroundGradientAngle(float angle) { backgroundGradientAngle_ = angle; }

protected:
    // The gradient in the bounds at the angle; nothing without a gradient.
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;

private:
    std::optional<kit::Gradient> backgroundGradient_;
    float backgroundGradientAngle_ = 0.0f;
};

// Light greys with a hard step halfway, at 90 degrees.
class RVHeaderView : public RVGradientView
{
    Q_OBJECT

public:
    explicit RVHeaderView(QWidget *parent = nullptr);
    RVHeaderView(const QRectF &frame, QWidget *parent);

    static kit::Gradient headerGradient();

private:
    void _commonInit();
};

// Grey-blue, darker towards the top, at 90 degrees.
class RVBottomBarView : public RVGradientView
{
    Q_OBJECT

public:
    explicit RVBottomBarView(QWidget *parent = nullptr);
    RVBottomBarView(const QRectF &frame, QWidget *parent);

    static kit::Gradient bottomBarGradient();

private:
    void _commonInit();
};
