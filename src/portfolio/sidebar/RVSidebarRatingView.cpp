/*
 * Draws a row of stars and turns clicks and arrow keys into a rating that is written back through
 * the binding. Values from outside go through setBoundValue and setRating, which only store and
 * repaint. Mouse and keys go through userSetRating, which also writes the value out between its
 * two signals. Keeping the two paths apart stops an incoming value from being written straight
 * back.
 */
#include "RVSidebarRatingView.h"

#include "kit/ui/GraphicsContext.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>
#include <cmath>

RVSidebarRatingView::RVSidebarRatingView(QWidget *parent) : kit::View(QRectF(0, 0, 65, 14), parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleDescription(QStringLiteral("rating"));
}

RVSidebarRatingView::~RVSidebarRatingView() = default;

void RVSidebarRatingView::setRating(int rating)
{
    rating = std::clamp(rating, 0, kMaximum);
    if (rating == rating_)
        return;
    rating_ = rating;
    update();
}

QStringList RVSidebarRatingView::exposedBindings() const { return {QString::fromUtf16(kit::ValueBinding)}; }

// Rounds to the nearest star, so 2.4 shows 2 and 2.5 shows 3. Anything that is not a finite number
// shows 0.
void RVSidebarRatingView::setBoundValue(QStringView binding, const kit::Value &value)
{
    if (binding != kit::ValueBinding)
        return;
    const double number = value.isNumber() ? value.toDouble() : 0.0;
    setRating(std::isfinite(number) ? int(std::lround(number)) : 0);
}

kit::Value RVSidebarRatingView::boundValue(QStringView) const { return kit::Value(double(rating_)); }

void RVSidebarRatingView::userSetRating(int rating)
{
    rating = std::clamp(rating, 0, kMaximum);
    // Clamping comes first, so Right at a rating of 5 asks for 6, gets 5 and writes nothing.
    if (rating == rating_)
        return;
    // The rating is stored before the write because boundValue reports rating_.
    setRating(rating);
    Q_EMIT willWriteValue();
    boundValueChanged(kit::ValueBinding);
    Q_EMIT didWriteValue();
}

void RVSidebarRatingView::drawRect(kit::GraphicsContext &context, const QRectF &)
{
    QPainter *painter = context.painter();
    if (!painter)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const double cell = 13.0;
    for (int i = 0; i < kMaximum; ++i) {
        const QPointF centre(i * cell + cell / 2.0, height() / 2.0);
        QPainterPath star;
        // Ten points 36 degrees apart, alternating between the outer and inner radius, make five
        // tips. Starting at -90 degrees puts one tip at the top, since y grows downward.
        for (int p = 0; p < 10; ++p) {
            const double radius = (p % 2 == 0) ? 6.0 : 2.6;
            const double angle = -M_PI / 2 + p * M_PI / 5;
            const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
            p == 0 ? star.moveTo(point) : star.lineTo(point);
        }
        star.closeSubpath();
        const bool on = i < rating_;
        painter->setPen(QPen(on ? QColor(60, 60, 60) : QColor(170, 170, 170), 0.8));
        painter->setBrush(on ? QColor(60, 60, 60) : Qt::NoBrush);
        painter->drawPath(star);
    }
    painter->restore();
}

void RVSidebarRatingView::mousePressEvent(QMouseEvent *event)
{
    if (!isEnabled() || event->button() != Qt::LeftButton)
        return;
    // With cells 13 wide, x = 30 gives 2 + 1, star 3; the clamp keeps a click past the last cell
    // at 5.
    const int star = std::clamp(int(event->position().x() / 13.0) + 1, 1, kMaximum);
    userSetRating(star == 1 && rating_ == 1 ? 0 : star);
    event->accept();
}

void RVSidebarRatingView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Up)
        userSetRating(rating_ + 1);
    else if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Down)
        userSetRating(rating_ - 1);
    else
        kit::View::keyPressEvent(event);
}
