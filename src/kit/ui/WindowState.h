#pragma once

// The main window and the key window, in the platform's sense, kept by the kit
// rather than read from Qt's active window.
//
// The key window is the window that gets key events: Qt's active window. The
// main window is the window the user works in: the key window when it can be
// main, otherwise the window it belongs to. Sheets, dialogs, tool windows and
// pop-ups cannot be main, so a window-modal sheet, an alert or a floating panel
// becoming key leaves the main look on the window it belongs to (or, for a panel
// of no window, on the last main window while that is still shown). When the
// application has no active window there is neither a key nor a main window.
//
// Widgets that draw a main-window or key-window look ask isMainWindow() /
// isKeyWindow() while drawing and redraw on the signals.

#include <QObject>
#include <QPointer>
#include <QWidget>

class QWindow;

namespace kit {

class WindowState : public QObject
{
    Q_OBJECT

public:
    // The one state object of the application, made on first use (null before
    // the application object exists).
    static WindowState *sharedInstance();

    QWidget *mainWindow() const { return main_.data(); }
    QWidget *keyWindow() const { return key_.data(); }

    // Works the state out again from the current activation (the kit does it on
    // every activation change; calling it is never needed for correctness).
    void refresh();

Q_SIGNALS:
    // Sent after the state changed; the argument is the new window (or null).
    void mainWindowChanged(QWidget *mainWindow);
    void keyWindowChanged(QWidget *keyWindow);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WindowState(QObject *parent);

    QPointer<QWidget> main_;
    QPointer<QWidget> key_;
};

// Whether the window of `widget` is the main (key) window; false for null.
bool isMainWindow(const QWidget *widget);
bool isKeyWindow(const QWidget *widget);

// Whether a window may become main: plain windows may (Qt::Window type), sheets,
// dialogs, tool windows, pop-ups, tool tips and splash screens may not, unless
// set otherwise for that window.
bool canBecomeMainWindow(const QWidget *window);
void setCanBecomeMainWindow(QWidget *window, bool can);

} // namespace kit
