/*
 * Supplies the names, colours and pictures of the colour labels from one fixed table. A table
 * colour is softened in HSB by colorForColorLabel, spread into a light and a dark end for the
 * gradient, and painted into a swatch that the menu uses as an icon. Names take another path: the
 * constructor registers localized defaults, and lookups then read the user defaults. The selector
 * view's delegate calls lead into the same lookups, so menu and view show the same names.
 */
#include "RVColorLabelController.h"

#include "kit/Bundle.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/GraphicsContext.h"
#include "BezierPathExtensions.h"

#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <mutex>

namespace {

struct LabelEntry
{
    const char *name;
    int red, green, blue;
};

// The position in this table is the label number, which also forms the user defaults key and
// travels in the menu items. Reordering the rows would give existing labels another colour and
// default name.
constexpr LabelEntry kLabels[RVColorLabelController::kNumberOfLabels] = {
    {"Red", 251, 123, 115},  {"Orange", 248, 187, 104}, {"Yellow", 244, 230, 109}, {"Green", 195, 223, 107},
    {"Blue", 125, 184, 255}, {"Purple", 207, 164, 225}, {"Gray", 183, 183, 183},
};

QString nameKey(unsigned label) { return QStringLiteral("ColorLabelName%1").arg(label); }

// The size is in points: 14 by 14 at ratio 2 allocates 28 by 28 pixels. A new QImage has undefined
// contents, so it must be filled before painting.
QImage newImage(const QSize &size, double ratio)
{
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

RVHSBColor RVHSBColor::fromColor(const QColor &color)
{
    RVHSBColor hsb;
    float h = 0, s = 0, v = 0, a = 1;
    color.toRgb().getHsvF(&h, &s, &v, &a);
    // Qt reports a hue of -1 for colours without one.
    hsb.hue = h < 0 ? 0.0 : h;
    hsb.saturation = s;
    hsb.brightness = v;
    hsb.alpha = a;
    return hsb;
}

// Clamping lets callers do arithmetic on the fields without leaving the range fromHsvF accepts. It
// also means the result is always a valid colour, so an invalid input has to be caught before
// converting.
QColor RVHSBColor::toColor() const
{
    return QColor::fromHsvF(float(std::clamp(hue, 0.0, 1.0)), float(std::clamp(saturation, 0.0, 1.0)),
                            float(std::clamp(brightness, 0.0, 1.0)), float(std::clamp(alpha, 0.0, 1.0)))
        .toRgb();
}

RVColorLabelController::RVColorLabelController() { registerDefaultNames(); }

// The lock makes the first call build a single instance even when threads race. The object is not
// destroyed at exit, so references to it stay good during shutdown.
RVColorLabelController &RVColorLabelController::sharedInstance()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    static RVColorLabelController *instance = new RVColorLabelController;
    return *instance;
}

void RVColorLabelController::registerDefaultNames()
{
    kit::Dictionary defaults;
    for (int i = 0; i < kNumberOfLabels; ++i) {
        const QString name = QString::fromLatin1(kLabels[i].name);
        defaults.insert(kit::Value(nameKey(unsigned(i))), kit::Value(kit::localized(name)));
    }
    kit::UserDefaults::standard().registerDefaults(defaults);
}

QColor RVColorLabelController::baseColorForLabel(int label)
{
    if (label < 0 || label >= kNumberOfLabels)
        return {};
    return QColor(kLabels[label].red, kLabels[label].green, kLabels[label].blue);
}

// The index is not range-checked: a number above 6 just forms a key for which no default name is
// registered. A stored value that is not a string gives a null string.
QString RVColorLabelController::stringForLabel(unsigned label) const
{
    const kit::Value value = kit::UserDefaults::standard().objectForKey(nameKey(label));
    return value.isString() ? value.toString() : QString();
}

QColor RVColorLabelController::colorForColorLabel(unsigned label) const
{
    if (label >= unsigned(kNumberOfLabels))
        return {};
    RVHSBColor hsb = RVHSBColor::fromColor(baseColorForLabel(int(label)));
    // Red (251, 123, 115) has saturation 0.54 and brightness 0.98, and becomes 0.39 and 1.0. Gray
    // has no saturation to lose and only gets lighter, from 0.72 to 0.82.
    hsb.saturation = std::max(hsb.saturation - 0.15, 0.0);
    hsb.brightness = std::min(hsb.brightness + 0.1, 1.0);
    return hsb.toColor();
}

std::optional<RVLinearGradient> RVColorLabelController::linearGradientForColorLabel(unsigned label) const
{
    const QColor color = colorForColorLabel(label);
    if (!color.isValid())
        return std::nullopt;
    const RVHSBColor hsb = RVHSBColor::fromColor(color);
    RVHSBColor start = hsb, end = hsb;
    start.saturation = std::max(hsb.saturation - 0.04, 0.0);
    start.brightness = std::min(hsb.brightness + 0.12, 1.0);
    // Greys must stay at saturation 0. Their hue is stored as 0, which is red, so adding 0.12
    // would tint the dark end of the Gray label.
    end.saturation = hsb.saturation > 0.04 ? std::min(hsb.saturation + 0.12, 1.0) : 0.0;
    end.brightness = std::max(hsb.brightness - 0.12, 0.0);
    return RVLinearGradient(start.toColor(), end.toColor());
}

QImage RVColorLabelController::imageForColorLabel(unsigned label, const QSize &size, double radius,
                                                  double devicePixelRatio) const
{
    QImage image = newImage(size, devicePixelRatio);
    const std::optional<RVLinearGradient> gradient = linearGradientForColorLabel(label);
    // An unknown label still yields a transparent image of the requested size.
    if (!gradient)
        return image;
    const double w = size.width(), h = size.height();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::GraphicsContext context(&painter, QSizeF(w, h), false);
    // A 14 by 14 swatch fills x 2 to 12 and y 3 to 12, leaving a margin for the shadow. The
    // gradient's end points, h - 2 and 3, are this rectangle's horizontal edges and must change
    // with it.
    const kit::BezierPath path = bezierPathWithRoundedRectInRect(QRectF(2, 3, w - 4, h - 5), radius);
    context.saveGState();
    context.setShadow(QSizeF(0, -1), 2.0, QColor(128, 128, 128));
    // The shadow is set before the layer opens and the clip after it, so the shadow belongs to the
    // finished rounded shape and is not cut by the clip.
    context.beginTransparencyLayer();
    context.clipToPath(path.path());
    gradient->fillClipWithStartPoint(context, QPointF(2, h - 2), QPointF(2, 3));
    context.endTransparencyLayer();
    context.restoreGState();
    return image;
}

QImage RVColorLabelController::clearImageWithSize(const QSize &size, double devicePixelRatio) const
{
    QImage image = newImage(size, devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::GraphicsContext context(&painter, QSizeF(size), false);
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(3.5, 3.5, -3.5, -3.5);
    context.setStrokeColor(QColor(85, 85, 85));
    context.setLineWidth(2.0);
    context.strokeLineSegments({r.topLeft(), r.bottomRight(), r.bottomLeft(), r.topRight()});
    return image;
}

// Names are read while the menu is built, so a renamed label shows up only in a menu made
// afterwards.
QMenu *RVColorLabelController::colorLabelMenu(QWidget *parent) const
{
    auto *menu = new QMenu(parent);
    const QString title = kit::localized("Labels");
    kit::setMenuTitle(menu, title);
    for (unsigned label = 0; label < unsigned(kNumberOfLabels); ++label) {
        QAction *item =
            kit::addMenuItem(menu, stringForLabel(label), QStringLiteral("takeLabel:"), kit::Value(int(label)));
        item->setIcon(QIcon(QPixmap::fromImage(imageForColorLabel(label, QSize(14, 14), 2.0, 2.0))));
    }
    menu->addSeparator();
    QAction *none = kit::addMenuItem(menu, kit::localized("No Label"), QStringLiteral("takeLabel:"));
    none->setIcon(QIcon(QPixmap::fromImage(clearImageWithSize(QSize(14, 14), 2.0))));
    return menu;
}

QColor RVColorLabelController::colorLabelSelectorViewColorForLabel(const RVColorLabelSelectorView &, int label)
{
    return label < 0 ? QColor() : colorForColorLabel(unsigned(label));
}

QString RVColorLabelController::colorLabelSelectorViewNameForLabel(const RVColorLabelSelectorView &, int label)
{
    // The sign test comes before the cast: -1 would turn into a huge unsigned number and be looked
    // up as a name key.
    return label < 0 ? QString() : stringForLabel(unsigned(label));
}
