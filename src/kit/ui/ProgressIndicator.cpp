/*
 * Draws a ring of twelve fading spokes that turns while a timer runs. The timer is the only record
 * of whether it animates: each tick moves step_ on and asks for a repaint, and painting works out
 * the brightness of a spoke from its distance behind step_. Stopping keeps step_, so a new start
 * goes on from there.
 */
#include "ProgressIndicator.h"

#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kit {

namespace {
constexpr int kSpokes = 12;
constexpr int kStepMilliseconds = 1000 / kSpokes;
} // namespace

ProgressIndicator::ProgressIndicator(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void ProgressIndicator::startAnimation()
{
    // Starting a running timer again would restart its interval and delay the next step.
    if (!timer_.isActive())
        timer_.start(kStepMilliseconds, this);
    update();
}

void ProgressIndicator::stopAnimation()
{
    timer_.stop();
    update();
}

void ProgressIndicator::setDisplayedWhenStopped(bool displayed)
{
    displayedWhenStopped_ = displayed;
    update();
}

void ProgressIndicator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    step_ = (step_ + 1) % kSpokes;
    update();
}

void ProgressIndicator::paintEvent(QPaintEvent *)
{
    if (!isAnimating() && !displayedWhenStopped_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const double outer = side / 2.0 - 1.0;
    const double inner = outer * 0.45;
    const double thickness = std::max(1.5, side * 0.085);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kSpokes; ++i) {
        // Clockwise from twelve o'clock; the spokes behind the bright one fade.
        const int age = (step_ - i + kSpokes) % kSpokes;
        // With step_ at 2, spoke 11 has age (2 - 11 + 12) % 12 = 3 and alpha 0.75; spoke 3 has age
        // 11 and is raised to 0.15.
        const double alpha = isAnimating() ? std::max(0.15, 1.0 - age / double(kSpokes)) : 0.35;
        const double angle = i * 2.0 * std::numbers::pi / kSpokes;
        const QPointF dir(std::sin(angle), -std::cos(angle));
        QPen pen(QColor::fromRgbF(0.25f, 0.25f, 0.25f, float(alpha)), thickness, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.drawLine(dir * inner, dir * outer);
    }
}

} // namespace kit
