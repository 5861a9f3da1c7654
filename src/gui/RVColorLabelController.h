#pragma once

// RVColorLabelController — the seven colour labels an instrument can carry (its `coloredLabel` holds
// the index 0 to 6, or nothing for no label): their user-named titles (user defaults "ColorLabelName0"
// to "ColorLabelName6"), their colours, the gradients and swatch images drawn from them, and the
// "Labels" menu whose items send "takeLabel:" along the responder chain with the label number (or
// nothing, for "No Label") as represented object. One shared instance; main thread only except
// sharedInstance.

#include "RVColorLabelSelectorView.h"
#include "RVLinearGradient.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

class QMenu;
class QWidget;

class RVColorLabelController final : public RVColorLabelSelectorDelegate
{
public:
    static constexpr int kNumberOfLabels = 7;

    static RVColorLabelController &sharedInstance();
    RVColorLabelController(const RVColorLabelController &) = delete;
    RVColorLabelController &operator=(const RVColorLabelController &) = delete;

    // The registered default names, "ColorLabelName0" = "Red" ... "ColorLabelName6" = "Gray".
    static void registerDefaultNames();

    // The base colour of the label table (8-bit device RGB), for labels 0 to 6.
    static QColor baseColorForLabel(int label);

    // The user's name of the label (nothing when unset).
    QString stringForLabel(unsigned label) const;
    // The label's colour; an invalid colour for any index above 6.
    QColor colorForColorLabel(unsigned label) const;
    // The label's two-colour gradient; nothing for an index without colour.
    std::optional<RVLinearGradient> linearGradientForColorLabel(unsigned label) const;
    // A swatch of the label: a rounded rectangle filled with its gradient, with a small shadow.
    QImage imageForColorLabel(unsigned label, const QSize &size, double radius, double devicePixelRatio = 1.0) const;
    // The "No Label" swatch: a dark grey cross.
    QImage clearImageWithSize(const QSize &size, double devicePixelRatio = 1.0) const;
    // A new "Labels" menu (owned by the parent, or by the caller without one).
    QMenu *colorLabelMenu(QWidget *parent = nullptr) const;

    // The selector view's delegate.
    bool respondsToColorForLabel() const override { return true; }
    bool respondsToNameForLabel() const override { return true; }
    QColor colorLabelSelectorViewColorForLabel(const RVColorLabelSelectorView &view, int label) override;
    QString colorLabelSelectorViewNameForLabel(const RVColorLabelSelectorView &view, int label) override;

private:
    RVColorLabelController();
};

// The hue, saturation, brightness and alpha of a colour in device RGB; hue 0 for greys.
struct RVHSBColor
{
    double hue = 0;
    double saturation = 0;
    double brightness = 0;
    double alpha = 1;
    static RVHSBColor fromColor(const QColor &color);
    QColor toColor() const;
};
