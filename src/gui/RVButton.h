#pragma once

// The application's bezel button: a flat grey gradient in a thin dark rounded
// outline instead of the platform bezel, drawn by RVButtonCell. The image (under
// a white emboss shadow) and the title sit one point lower than the platform
// puts them.
//
// RVButtonCell also holds what the application's button cells share: the
// common bezel and the platform's placement and drawing of a button's image and
// title.

#include "kit/ui/BezierPath.h"

#include <QImage>
#include <QPushButton>
#include <QRectF>

namespace kit {
class GraphicsContext;
}

class RVButtonCell
{
public:
    // --- shared by the application's button cells --------------------------------
    // The common bezel: the frame inset by (dx, dy) as the rounded rectangle of
    // the radius, filled with a gradient from `bottom` at its bottom edge to
    // `top` at its top edge, then stroked in `border` (width 1, butt caps, bevel
    // joins).
    static kit::BezierPath bezelPath(const QRectF &frame, double dx, double dy, double radius);
    static void drawCommonBezel(kit::GraphicsContext &context, const QRectF &frame, double dx, double dy, double radius,
                                const QColor &bottom, const QColor &top, const QColor &border);
    // Strokes a path in a colour with width 1, butt caps and bevel joins.
    static void strokeOutline(kit::GraphicsContext &context, kit::BezierPath path, const QColor &border,
                              double lineWidth = 1.0);

    // Where the platform puts a button's image and title in its frame: an image
    // alone gets the frame inset by 2 points; a title alone a line-high rectangle
    // centred in the frame (inset by 6 points at the sides when bordered); both
    // side by side, image first, 4 points apart, centred together.
    struct ContentRects
    {
        QRectF image;
        QRectF title;
    };
    static ContentRects contentRects(const QRectF &frame, const QSizeF &imageSize, const QString &title,
                                     const QFont &font, bool bordered);
    // The platform's drawing of a button image: centred in the frame, scaled
    // down proportionally when it does not fit, half transparent when disabled.
    static void drawButtonImage(kit::GraphicsContext &context, const QImage &image, const QRectF &frame, bool enabled);
    // The platform's drawing of a button title: centred in the frame, cut off at
    // the tail, in the control text colour (the disabled one when disabled).
    static void drawButtonTitle(kit::GraphicsContext &context, const QString &title, const QFont &font,
                                const QRectF &frame, bool enabled);
    // The button's icon at its icon size, as an image (null without an icon).
    static QImage buttonImage(const QAbstractButton &button);
    // Whether a button draws its pressed look: held down, or an on-off button
    // that is on.
    static bool isHighlighted(const QAbstractButton &button);

    // --- RVButtonCell ------------------------------------------------------------
    void drawWithFrame(kit::GraphicsContext &context, const QRectF &frame, const QAbstractButton &button) const;
    // Pressed: a heavy inner outline and a darker gradient under the outline of
    // the common bezel; otherwise the common bezel.
    void drawBezelWithFrame(kit::GraphicsContext &context, const QRectF &frame, bool highlighted) const;
    // The image in the image frame moved 1 point down and made 1 point lower,
    // under a white shadow (blur 0.9, offset (0, −1)).
    void drawImage(kit::GraphicsContext &context, const QImage &image, const QRectF &imageFrame, bool enabled) const;
    // The title in the title frame moved 1 point down.
    void drawTitle(kit::GraphicsContext &context, const QString &title, const QFont &font, const QRectF &titleFrame,
                   bool enabled) const;
};

class RVButton : public QPushButton
{
    Q_OBJECT

public:
    explicit RVButton(QWidget *parent = nullptr);
    explicit RVButton(const QString &title, QWidget *parent = nullptr);
    // The frame in the parent's user space.
    RVButton(const QRectF &frame, QWidget *parent);

    const RVButtonCell &cell() const { return cell_; }

    // What a window's builder function calls once it has set the button up as
    // its interface file describes: the button takes the system font of 11
    // points whatever font the file gave it. A button made in code keeps its
    // font.
    void awakeFromNib();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RVButtonCell cell_;
};
