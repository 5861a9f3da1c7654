#pragma once

// A rounded, bordered box with an optional shadow and fill; and the box that also
// draws centred, wrapped text. Nothing is set when a view is made: no inset,
// radii or line width, no colour, fill, shadow, text or font. Setting a property
// does not redraw the view; the caller does.

#include "RVFill.h"

#include "kit/ui/GraphicsTypes.h"
#include "kit/ui/View.h"

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QString>

#include <optional>

class RVBorderView : public kit::View
{
    Q_OBJECT

public:
    explicit RVBorderView(QWidget *parent = nullptr);
    RVBorderView(const QRectF &frame, QWidget *parent);

    QSizeF inset() const { return inset_; }
    void setInset(const QSizeF &inset) { inset_ = inset; }
    // An invalid colour: no border.
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor &color) { borderColor_ = color; }
    const RVFillRef &fill() const { return fill_; }
    void setFill(const RVFillRef &fill) { fill_ = fill; }
    float borderLineWidth() const { return borderLineWidth_; }
    void setBorderLineWidth(float width) { borderLineWidth_ = width; }
    float xCornerRadius() const { return xCornerRadius_; }
    void setXCornerRadius(float radius) { xCornerRadius_ = radius; }
    float yCornerRadius() const { return yCornerRadius_; }
    void setYCornerRadius(float radius) { yCornerRadius_ = radius; }
    const std::optional<kit::Shadow> &shadow() const { return shadow_; }
    void setShadow(const std::optional<kit::Shadow> &shadow) { shadow_ = shadow; }

    // The box: the bounds inset by the inset plus half a point on each axis.
    QRectF boxRect() const;

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;

private:
    QSizeF inset_{0.0, 0.0};
    QColor borderColor_;
    RVFillRef fill_;
    float borderLineWidth_ = 0.0f;
    float xCornerRadius_ = 0.0f;
    float yCornerRadius_ = 0.0f;
    std::optional<kit::Shadow> shadow_;
};

class RVTextBoxView : public RVBorderView
{
    Q_OBJECT

public:
    explicit RVTextBoxView(QWidget *parent = nullptr);
    RVTextBoxView(const QRectF &frame, QWidget *parent);

    // A null string: no text.
    const QString &text() const { return text_; }
    void setText(const QString &text) { text_ = text; }
    const std::optional<QFont> &font() const { return font_; }
    void setFont(const std::optional<QFont> &font) { font_ = font; }
    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor &color) { textColor_ = color; }

    // Where the text goes: the bounds inset by the inset plus 4 points, with the
    // measured text height centred vertically in it.
    QRectF textRect() const;

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;

private:
    QString text_;
    std::optional<QFont> font_;
    QColor textColor_;
};
