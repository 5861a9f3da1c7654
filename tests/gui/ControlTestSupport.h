/*
 * Drives widgets in tests by sending them made-up input and reads back what they paint. A gesture
 * is chained from press, drag and release, each delivered at once, while anything that depends on
 * the event loop goes through waitFor. A menu may block its opener in a loop of its own, so
 * whenMenuOpens has to be armed before the action that opens the menu, and its watch asked
 * afterwards. Pictures from rendered are compared pixel by pixel with colours computed by over and
 * grey.
 */
#pragma once

// Helpers of the controls' tests: events sent straight to a widget, waiting for
// the event loop, the next pop-up menu, pictures of widgets and pixel checks.

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace controltest {

// The condition is tested before the first pass, so one that already holds returns without running
// any events. It is tested once more at the end, so it has to be repeatable.
inline bool waitFor(const std::function<bool()> &condition, int milliseconds = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

inline void activate(QWidget *window)
{
    window->show();
    window->activateWindow();
    waitFor([window] { return QApplication::activeWindow() == window; });
}

inline void mouse(QWidget *widget, QEvent::Type type, const QPointF &point, Qt::MouseButtons buttons)
{
    // Qt names the button that caused an event, and a move has none; `buttons` is the state after
    // the event, hence left for a drag and none for a release.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, widget->mapToGlobal(point), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void press(QWidget *widget, const QPointF &point)
{
    mouse(widget, QEvent::MouseButtonPress, point, Qt::LeftButton);
}

inline void drag(QWidget *widget, const QPointF &point) { mouse(widget, QEvent::MouseMove, point, Qt::LeftButton); }

inline void release(QWidget *widget, const QPointF &point)
{
    mouse(widget, QEvent::MouseButtonRelease, point, Qt::NoButton);
}

inline void key(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(widget, &release);
}

// Runs `act` once on the next pop-up menu that opens (checking every 5 ms).
// The watch tells whether one did; cancel() stops watching.
struct MenuWatch
{
    std::shared_ptr<bool> opened = std::make_shared<bool>(false);
    // Owned by the watched owner, so it turns null if the owner dies first and cancel() then does
    // nothing.
    QPointer<QTimer> timer;

    bool hasOpened() const { return *opened; }
    void cancel()
    {
        if (timer)
            timer->deleteLater();
        timer = nullptr;
    }
};

inline MenuWatch whenMenuOpens(QObject *owner, const std::function<void(QMenu *)> &act)
{
    MenuWatch watch;
    auto *timer = new QTimer(owner);
    timer->setInterval(5);
    auto opened = watch.opened;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, opened] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        // Stopped before `act` runs: the action may spin the event loop, and a second timeout
        // would run it again.
        timer->stop();
        timer->deleteLater();
        *opened = true;
        act(menu);
    });
    timer->start();
    watch.timer = timer;
    return watch;
}

inline void closeMenu(QMenu *menu) { key(menu, Qt::Key_Escape); }

// What the widget paints over a plain background.
inline QImage rendered(QWidget &widget, const QColor &background = Qt::white)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    // Without DrawWindowBackground the filled background shows wherever the widget paints nothing.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
        std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// A grey of n/255 over white, with alpha a over a background grey b (all 0-255).
inline QColor grey(double n)
{
    const int v = int(n + 0.5);
    return QColor(v, v, v);
}

// Here alpha runs from 0 to 1: black at 0.25 over 255 gives 191.25, which grey rounds to 191.
inline double over(double colour, double alpha, double background)
{
    return colour * alpha + background * (1.0 - alpha);
}

} // namespace controltest

#define EXPECT_PIXEL_NEAR(image, x, y, expected, tolerance)                                                            \
    EXPECT_TRUE(controltest::near((image).pixelColor(x, y), expected, tolerance))                                      \
        << "pixel (" << (x) << ", " << (y) << ") is " << (image).pixelColor(x, y).name(QColor::HexArgb).toStdString()  \
        << ", expected " << QColor(expected).name(QColor::HexArgb).toStdString()
