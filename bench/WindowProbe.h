#pragma once
// How long a window was frozen, as the benchmarks of the app's windows measure it: the longest the
// main thread went without answering a 10 ms timer, and the event loop run until work beside the
// window is done.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

class WindowProbe
{
public:
    WindowProbe()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        longest_ = 0;
        clock_.start();
        timer_.start();
    }
    // The window answers now: the turn it has between two actions of the user (the events that
    // came meanwhile, a window manager's ping among them, are read before the next action's).
    void turn() { tick(); }
    // The longest wait since start, in milliseconds.
    double stop()
    {
        tick();
        timer_.stop();
        return longest_;
    }

private:
    void tick()
    {
        longest_ = std::max(longest_, static_cast<double>(clock_.nsecsElapsed()) / 1e6);
        clock_.restart();
    }
    QTimer timer_;
    QElapsedTimer clock_;
    double longest_ = 0;
};

// Runs the event loop until the condition holds.
inline void processUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}
