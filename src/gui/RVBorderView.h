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

    QSizeF inset() const { return _inset; }
    void setInset(const QSizeF &inset) { _inset = inset; }
    // An invalid colour: no border.
    QColor borderColor() const { return _borderColor; }
    void setBorderColor(const QColor &color) { _borderColor = color; }
    const RVFillRef &fill() const { return _fill; }
    void setFill(const RVFillRef &fill) { _fill = fill; }
    float borderLineWidth() const { return _borderLineWidth; }
    void setBorderLineWidth(float width) { _borderLineWidth = width; }
    float xCornerRadius() const { return _xCornerRadius; }
    void setXCornerRadius(float radius) { _xCornerRadius = radius; }
    float yCornerRadius() const { return _yCornerRadius; }
    void setYCornerRadius(float radius) { _yCornerRadius = radius; }
    const std::optional<kit::Shadow> &shadow() const { return _shadow; }
    void setShadow(const std::optional<kit::Shadow> &shadow) { _shadow = shadow; }

    // The box: the bounds inset by the inset plus half a point on each axis.
    QRectF boxRect() const;

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;

private:
    QSizeF _inset{0.0, 0.0};
    QColor _borderColor;
    RVFillRef _fill;
    float _borderLineWidth = 0.0f;
    float _xCornerRadius = 0.0f;
    float _yCornerRadius = 0.0f;
    std::optional<kit::Shadow> _shadow;
};

class RVTextBoxView : public RVBorderView
{
    Q_OBJECT

public:
    explicit RVTextBoxView(QWidget *parent = nullptr);
    RVTextBoxView(const QRectF &frame, QWidget *parent);

    // A null string: no text.
    const QString &text() const { return _text; }
    void setText(const QString &text) { _text = text; }
    const std::optional<QFont> &font() const { return _font; }
    void setFont(const std::optional<QFont> &font) { _font = font; }
    QColor textColor() const { return _textColor; }
    void setTextColor(const QColor &color) { _textColor = color; }

    // Where the text goes: the bounds inset by the inset plus 4 points, with the
    // measured text height centred vertically in it.
    QRectF textRect() const;

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;

private:
    QString _text;
    std::optional<QFont> _font;
    QColor _textColor;
};
