/*
 * Paints a combo box entirely through its cell, in place of the style's own drawing. Each paint
 * first lays down the focus highlight and arrows and then the title, with both steps placing
 * things from the same measured title. Focus and window activation changes ask for a repaint
 * because the colours depend on them. Layout frames pass through setFrame, which shifts them once
 * and remembers the result.
 */
#include "RVDetailPopUpButton.h"

#include "BezierPathExtensions.h"
#include "TextExtensions.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace {

kit::TextAttributes makeAttributes(const QFont &font, kit::SystemColor color)
{
    kit::ParagraphStyle paragraph;
    paragraph.lineBreakMode = kit::LineBreakMode::TruncatingTail;
    return kit::TextAttributes(font, kit::systemColor(color), paragraph);
}

} // namespace

const kit::TextAttributes &RVDetailPopUpButtonCell::textAttributes() const
{
    static const kit::TextAttributes attributes = makeAttributes(control_->font(), kit::SystemColor::ControlText);
    return attributes;
}

const kit::TextAttributes &RVDetailPopUpButtonCell::selectedTextAttributes() const
{
    static const kit::TextAttributes attributes =
        makeAttributes(control_->font(), kit::SystemColor::AlternateSelectedControlText);
    return attributes;
}

bool RVDetailPopUpButtonCell::isFocused() const
{
    // The window's focusWidget stays set while the window is inactive, unlike hasFocus(), so the
    // highlight can remain and turn gray.
    return control_->window() && control_->window()->focusWidget() == control_;
}

QString RVDetailPopUpButtonCell::title() const { return control_->currentText(); }

void RVDetailPopUpButtonCell::drawBorderAndBackgroundWithFrame(kit::GraphicsContext &context, const QRectF &frame)
{
    const double x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    // The 27 points are the 11 before the title and 16 for the arrows and margin. For a width of
    // 127 and a title 40 wide, the title spans 11 to 51, the arrows 55 to 60 and the highlight 5
    // to 66. The plain attributes serve for the selected title too, as the two sets differ in
    // colour alone.
    const double tw = std::ceil(sizeWithWidth(title(), w - 27.0, textAttributes()).width());
    QColor arrows;
    if (isFocused()) {
        const bool key = control_->window()->isActiveWindow();
        context.setFillColor(key ? kit::systemColor(kit::SystemColor::AlternateSelectedControl)
                                 : kit::systemColor(kit::SystemColor::Gray));
        bezierPathWithRoundedRectInRect(QRectF(x + 5.0, y, tw + 21.0, h), 12.0).fill(context);
        arrows = kit::systemColor(kit::SystemColor::AlternateSelectedControlText);
    } else {
        arrows = kit::systemColor(kit::SystemColor::DarkGray);
    }
    // Antialiasing is switched off for the small arrows; restoring the state keeps that from
    // affecting the title drawn next in the same context.
    context.saveGState();
    context.setShouldAntialias(false);
    context.setFillColor(arrows);
    const double ax = x + 15.0 + tw;
    kit::BezierPath up;
    up.moveTo(QPointF(ax, y + 7.0));
    up.lineTo(QPointF(ax + 3.0, y + 4.0));
    // The two slanted sides cross just below the top, which gives the arrow a tip one point wide.
    // The down arrow mirrors these points about y + 8.
    up.lineTo(QPointF(ax + 2.0, y + 4.0));
    up.lineTo(QPointF(ax + 5.0, y + 7.0));
    up.closePath();
    up.fill(context);
    kit::BezierPath down;
    down.moveTo(QPointF(ax, y + 9.0));
    down.lineTo(QPointF(ax + 3.0, y + 12.0));
    down.lineTo(QPointF(ax + 2.0, y + 12.0));
    down.lineTo(QPointF(ax + 5.0, y + 9.0));
    down.closePath();
    down.fill(context);
    context.restoreGState();
}

void RVDetailPopUpButtonCell::drawInteriorWithFrame(kit::GraphicsContext &context, const QRectF &frame)
{
    const QRectF titleRect(frame.x() + 11.0, frame.y() + 1.0, frame.width() - 27.0, frame.height());
    context.drawText(title(), titleRect, isFocused() ? selectedTextAttributes() : textAttributes());
}

RVDetailPopUpButton::RVDetailPopUpButton(QWidget *parent) : QComboBox(parent) { commonInit(); }

RVDetailPopUpButton::RVDetailPopUpButton(const QRectF &frame, QWidget *parent) : QComboBox(parent)
{
    commonInit();
    // A frame given here is used as it is and not remembered in adjustedFrame_, so the first
    // setFrame still makes its adjustment.
    kit::setFrame(this, frame);
}

RVDetailPopUpButton::~RVDetailPopUpButton() = default;

void RVDetailPopUpButton::commonInit()
{
    cell_ = std::make_unique<RVDetailPopUpButtonCell>(this);
    // Qualified because setFrame(QRectF) of this class hides the QComboBox function that turns the
    // border off.
    QComboBox::setFrame(false);
    setFont(kit::systemFont());
}

void RVDetailPopUpButton::setFrame(const QRectF &r)
{
    // The frame the button has now, given again (read back by a caller), is adjusted already.
    if (adjustedFrame_ && r == *adjustedFrame_ && r == kit::frame(this))
        return;
    adjustedFrame_ = QRectF(r.x() - 9.0, r.y(), r.width() + 8.0, r.height());
    kit::setFrame(this, *adjustedFrame_);
}

void RVDetailPopUpButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    kit::GraphicsContext context(&painter, QSizeF(size()), true);
    const QRectF frame(0.0, 0.0, width(), height());
    // The background goes first, as the filled highlight would cover the title.
    cell_->drawBorderAndBackgroundWithFrame(context, frame);
    cell_->drawInteriorWithFrame(context, frame);
}

void RVDetailPopUpButton::focusInEvent(QFocusEvent *event)
{
    QComboBox::focusInEvent(event);
    update();
}

void RVDetailPopUpButton::focusOutEvent(QFocusEvent *event)
{
    QComboBox::focusOutEvent(event);
    update();
}

void RVDetailPopUpButton::changeEvent(QEvent *event)
{
    QComboBox::changeEvent(event);
    // Focus need not move within the window when it gains or loses activation, yet the highlight
    // colour changes.
    if (event->type() == QEvent::ActivationChange)
        update();
}
