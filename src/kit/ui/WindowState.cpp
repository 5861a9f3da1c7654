/*
 * Derives the key and main windows from Qt's active window and announces changes to them. An event
 * filter on the application and two of its signals lead to refresh(), which recomputes both from
 * scratch, stores them and then emits. The free functions compare a widget's window with that
 * stored state.
 */
#include "WindowState.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace kit {

namespace {

constexpr const char *kCanBecomeMainProperty = "kit.canBecomeMainWindow";

bool isShownWindow(const QWidget *window) { return window && window->isWindow() && window->isVisible(); }

// The window a dialog or panel belongs to: its parent's window.
QWidget *ownerWindow(const QWidget *window)
{
    QWidget *parent = window ? window->parentWidget() : nullptr;
    return parent ? parent->window() : nullptr;
}

} // namespace

WindowState::WindowState(QObject *parent) : QObject(parent)
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // A filter on the application object sees the events of every widget, so windows need not
        // register.
        app->installEventFilter(this);
        connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *) { refresh(); });
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState) { refresh(); });
    }
    refresh();
}

WindowState *WindowState::sharedInstance()
{
    // The object is a child of the application and dies with it; the QPointer then turns null, so
    // a later application gets a new one.
    static QPointer<WindowState> instance;
    if (!instance && qobject_cast<QApplication *>(QCoreApplication::instance()))
        instance = new WindowState(QCoreApplication::instance());
    return instance.data();
}

void WindowState::refresh()
{
    QWidget *active = QApplication::activeWindow();
    if (active && !isShownWindow(active))
        active = nullptr;

    QWidget *main = nullptr;
    if (active) {
        // Climbs from the active window through its owners to the first shown one that can be
        // main: from an alert over a sheet over a document window, that is the document window.
        for (QWidget *w = active; w; w = ownerWindow(w)) {
            if (canBecomeMainWindow(w) && isShownWindow(w)) {
                main = w;
                break;
            }
        }
        // A panel of no window that can be main keeps the last main window.
        if (!main && main_ && isShownWindow(main_))
            main = main_;
    }

    // Compared before the members are overwritten, and both members are stored before either
    // signal, so a slot for one already reads the new value of the other.
    const bool keyChanged = key_.data() != active;
    const bool mainChanged = main_.data() != main;
    key_ = active;
    main_ = main;
    if (keyChanged)
        Q_EMIT keyWindowChanged(active);
    if (mainChanged)
        Q_EMIT mainWindowChanged(main);
}

bool WindowState::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ActivationChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
    case QEvent::Show:
        // Child widgets get show and hide events too; only those of windows matter here.
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
            refresh();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool isMainWindow(const QWidget *widget)
{
    WindowState *state = widget ? WindowState::sharedInstance() : nullptr;
    return state && state->mainWindow() && state->mainWindow() == widget->window();
}

bool isKeyWindow(const QWidget *widget)
{
    WindowState *state = widget ? WindowState::sharedInstance() : nullptr;
    return state && state->keyWindow() && state->keyWindow() == widget->window();
}

bool canBecomeMainWindow(const QWidget *window)
{
    if (!window || !window->isWindow())
        return false;
    // An unset property gives an invalid QVariant, which keeps "not set" apart from an explicit
    // false.
    const QVariant set = window->property(kCanBecomeMainProperty);
    if (set.isValid())
        return set.toBool();
    return window->windowType() == Qt::Window;
}

void setCanBecomeMainWindow(QWidget *window, bool can)
{
    if (!window)
        return;
    window->setProperty(kCanBecomeMainProperty, can);
    // The new setting may change which window is main without any activation event, so the state
    // is worked out at once.
    if (WindowState *state = WindowState::sharedInstance())
        state->refresh();
}

} // namespace kit
