/*
 * Replaces QLabel's painting so that the label's frame and text cast a shadow together. Both
 * constructors force plain text, which keeps the label's own size calculation in line with
 * paintEvent, where the text is drawn without rich-text layout.
 */
#include "RVShadowedTextField.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

#include <QPainter>
#include <QStyle>

RVShadowedTextField::RVShadowedTextField(QWidget *parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

RVShadowedTextField::RVShadowedTextField(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
}

void RVShadowedTextField::paintEvent(QPaintEvent *)
{
    // The label's own drawing (frame and text) into an image, then that image
    // under the shadow.
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels for sharp text: 100 by 20 at ratio 2 makes 200 by 40, still painted
    // in label coordinates.
    QImage plain((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    plain.setDevicePixelRatio(ratio);
    plain.fill(Qt::transparent);
    {
        QPainter painter(&plain);
        // A painter on an image does not start with the widget's font.
        painter.setFont(font());
        drawFrame(&painter);
        QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        // Swaps left and right alignment for right-to-left layouts.
        int flags = int(QStyle::visualAlignment(layoutDirection(), alignment()));
        if (wordWrap())
            flags |= Qt::TextWordWrap;
        style()->drawItemText(&painter, area, flags, palette(), isEnabled(), text(), foregroundRole());
    }
    QPainter painter(this);
    kit::GraphicsContext context(&painter, QSizeF(size()), true);
    context.setShadow(QSizeF(2.0, -2.0), 2.0, kit::systemColor(kit::SystemColor::Shadow));
    context.drawImage(QRectF(QPointF(), QSizeF(size())), plain);
}
