/*
 * Works out where a window's outer frame should stand and turns that into a resize and a move. The
 * placing functions add the decoration to the widget's size, take the free area of the screen the
 * frame overlaps most, and fit the frame inside it. A dynamic property on the window records that
 * it has a place, so that a later placement corrects it instead of centring it again. When no
 * decoration is known before the window shows, a helper object fits the frame once more
 * afterwards.
 */
#include "WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>
#include <QScreen>
#include <QShortcut>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace kit {

namespace {

const char *const kPlacedProperty = "kitWindowPlaced";

// The decoration that a window not shown yet will get: its own once shown, else that of the window
// it belongs to, else that of any shown window.
QMargins expectedDecoration(const QWidget *window, const QWidget *reference)
{
    if (window && window->isVisible())
        return windowDecoration(window);
    if (reference && reference->isVisible())
        return windowDecoration(reference);
    for (const QWidget *other : QApplication::topLevelWidgets())
        if (other != window && other->isVisible() && other->isWindow()) {
            // A shown window can still answer null margins, having no frame or none yet, so the
            // search goes on to the next one.
            const QMargins decoration = windowDecoration(other);
            if (!decoration.isNull())
                return decoration;
        }
    return {};
}

QScreen *screenFor(const QRect &frame)
{
    // Picks the screen with the largest overlap: a frame covering x 1800 to 2199 across two
    // screens 1920 wide has 120 columns on the first and 280 on the second, so the second wins. On
    // a tie the earlier screen stays, and a frame outside every screen gets the primary one.
    QScreen *best = nullptr;
    qint64 bestArea = 0;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry().intersected(frame);
        const qint64 area = qint64(common.width()) * common.height();
        if (!common.isEmpty() && area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best ? best : QGuiApplication::primaryScreen();
}

QRect availableArea(const QRect &frame)
{
    QScreen *screen = screenFor(frame);
    // The screen is chosen by its full geometry, but the area returned leaves out panels and
    // docks. With no screen it is empty, which rectFittedInside takes as "leave the frame alone".
    return screen ? screen->availableGeometry() : QRect();
}

// Declared ahead because the helper below calls it and it in turn creates the helper.
void applyFrame(QWidget *window, const QRect &frame, const QMargins &decoration);

// A window placed before its decoration was known is fitted again once it is shown and the window
// manager has framed it (which it tells a moment after the window is shown).
class RefitWhenShown final : public QObject
{
public:
    static constexpr const char *kName = "kitRefitWhenShown";
    explicit RefitWhenShown(QWidget *window) : QObject(window), window_(window)
    {
        setObjectName(QLatin1String(kName));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window_ && event->type() == QEvent::Show) {
            // Only the first show counts; later ones must not start another refit.
            window_->removeEventFilter(this);
            // The timer has this object as its context, and the object is a child of the window,
            // so destroying the window cancels the pending call.
            QTimer::singleShot(0, this, [this] { refit(); });
        }
        return false;
    }

private:
    static constexpr int kTries = 20;
    static constexpr int kTryIntervalMs = 50;

    void refit()
    {
        if (!window_ || !window_->isVisible()) {
            deleteLater();
            return;
        }
        const QMargins decoration = windowDecoration(window_);
        // Asks again while the margins are null. The twentieth call stops waiting, after 19 pauses
        // of 50 ms or about 950 ms, and goes on with null margins, as a window without a frame
        // never reports others.
        if (decoration.isNull() && ++tries_ < kTries) {
            QTimer::singleShot(kTryIntervalMs, this, [this] { refit(); });
            return;
        }
        const QRect frame = window_->frameGeometry();
        const QRect fitted = rectFittedInside(frame, availableArea(frame));
        if (fitted != frame)
            applyFrame(window_, fitted, decoration);
        deleteLater();
    }

    QPointer<QWidget> window_;
    int tries_ = 0;
};

void applyFrame(QWidget *window, const QRect &frame, const QMargins &decoration)
{
    // The widget's size excludes the frame: a frame of 800x630 with margins of 1 left, 30 top, 1
    // right and 1 bottom leaves 798x599. The floor of 1 keeps the size valid when the margins use
    // up the whole frame.
    const QSize client(std::max(1, frame.width() - decoration.left() - decoration.right()),
                       std::max(1, frame.height() - decoration.top() - decoration.bottom()));
    if (client != window->size())
        window->resize(client);
    // A window's position is that of its frame.
    window->move(frame.topLeft());
    window->setProperty(kPlacedProperty, true);
    // (Looked up by name: the helper has no meta-object of its own.)
    if (decoration.isNull() && !window->isVisible() &&
        !window->findChild<QObject *>(QLatin1String(RefitWhenShown::kName), Qt::FindDirectChildrenOnly))
        new RefitWhenShown(window);
}

} // namespace

QRect rectFittedInside(const QRect &frame, const QRect &available)
{
    if (available.isEmpty())
        return frame;
    QRect fitted = frame;
    // The size is cut first, so that the moves below can always bring both opposite edges inside.
    fitted.setWidth(std::min(fitted.width(), available.width()));
    fitted.setHeight(std::min(fitted.height(), available.height()));
    // With an area covering x 0 to 1919, a frame 400 wide at x 1700 ends at 2099, so it moves back
    // to x 1520 and keeps its width.
    if (fitted.right() > available.right())
        fitted.moveRight(available.right());
    if (fitted.bottom() > available.bottom())
        fitted.moveBottom(available.bottom());
    if (fitted.left() < available.left())
        fitted.moveLeft(available.left());
    if (fitted.top() < available.top())
        fitted.moveTop(available.top());
    return fitted;
}

QRect rectCentredOn(const QSize &size, const QRect &over, const QRect &available)
{
    QRect frame(QPoint(0, 0), size);
    // A size of 400x300 over a 1000x800 rectangle at the origin lands at (300, 250).
    frame.moveCenter(over.center());
    return rectFittedInside(frame, available);
}

QMargins windowDecoration(const QWidget *window)
{
    if (!window || !window->isVisible())
        return {};
    // Both rectangles are in screen coordinates, so the margins are the gaps between their edges:
    // an inside at (101, 130) in a frame at (100, 100) gives left 1 and top 30.
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    const QMargins decoration(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                              outer.bottom() - inner.bottom());
    // A window manager that has not framed the window yet answers nonsense now and then.
    if (decoration.left() < 0 || decoration.top() < 0 || decoration.right() < 0 || decoration.bottom() < 0)
        return {};
    return decoration;
}

void placeWindow(QWidget *window, const QWidget *parent)
{
    if (!window)
        return;
    const QWidget *reference = parent ? parent->window() : nullptr;
    // A hidden parent window has no useful place to centre on, and a window cannot be centred on
    // itself.
    if (reference && (reference == window || !reference->isVisible()))
        reference = nullptr;
    const QMargins decoration = expectedDecoration(window, reference);
    if (window->property(kPlacedProperty).toBool() || window->isVisible()) {
        // Where it was, kept on the screen; moved only when it does not fit.
        const QRect frame = window->geometry().marginsAdded(decoration);
        const QRect fitted = rectFittedInside(frame, availableArea(frame));
        if (fitted != frame)
            applyFrame(window, fitted, decoration);
        window->setProperty(kPlacedProperty, true);
        return;
    }
    // First placement: the size is grown to that of the frame, since centring and fitting both
    // work on outer frames.
    const QSize size = window->size().grownBy(decoration);
    QRect over;
    if (reference) {
        over = reference->frameGeometry();
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        over = screen->availableGeometry();
    }
    applyFrame(window, rectCentredOn(size, over, availableArea(over)), decoration);
}

void centreWindowOn(QWidget *window, const QWidget *parent)
{
    if (!window)
        return;
    const QWidget *reference = parent ? parent->window() : nullptr;
    if (reference && (reference == window || !reference->isVisible()))
        reference = nullptr;
    // A window being shown has no frame yet: the decoration of its parent stands in for its own.
    QMargins decoration = windowDecoration(window);
    // Passes null instead of the window: a visible window would make expectedDecoration return the
    // same null margins at once, without looking at the parent or the other windows.
    if (decoration.isNull())
        decoration = expectedDecoration(nullptr, reference);
    QRect over;
    if (reference) {
        over = reference->frameGeometry();
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        over = screen->availableGeometry();
    }
    const QRect frame = rectCentredOn(window->size().grownBy(decoration), over, availableArea(over));
    QWindow *handle = window->windowHandle();
    // Without a native window, or once it is exposed, the ordinary frame-based move is right.
    if (!handle || handle->isExposed()) {
        applyFrame(window, frame, decoration);
        return;
    }
    // Made but not mapped yet (being shown): a move places the frame the platform knows of now (on
    // X11 none yet: the inside), and the window manager then puts its frame around the inside; so
    // the inside goes where it will stand in the frame.
    const QSize client(std::max(1, frame.width() - decoration.left() - decoration.right()),
                       std::max(1, frame.height() - decoration.top() - decoration.bottom()));
    if (client != window->size())
        window->resize(client);
    // The offset of the inside within the frame known now. For a target frame at (300, 200) with
    // margins of 1 left and 30 top, a zero offset moves to (301, 230), while an offset already at
    // (1, 30) moves to (300, 200).
    const QPoint knownFrame = window->geometry().topLeft() - window->pos();
    window->move(frame.topLeft() + QPoint(decoration.left(), decoration.top()) - knownFrame);
    window->setProperty(kPlacedProperty, true);
}

QRect geometryKeptOnScreen(const QWidget *window, const QRect &geometry)
{
    const QMargins decoration = expectedDecoration(window, nullptr);
    const QRect frame = geometry.marginsAdded(decoration);
    // Only computes; the window is not touched. With a top margin of 30 and a free area starting
    // at y 0, a geometry at y 10 has its frame at -20, so it comes back at y 30.
    return rectFittedInside(frame, availableArea(frame)).marginsRemoved(decoration);
}

void keepWindowOnScreen(QWidget *window)
{
    if (!window)
        return;
    // Set before the call, so that placeWindow takes its branch for placed windows; otherwise a
    // hidden window not placed before would be centred.
    window->setProperty(kPlacedProperty, true);
    placeWindow(window);
}

void placeWindowAt(QWidget *window, const QPoint &origin)
{
    if (!window)
        return;
    const QMargins decoration = expectedDecoration(window, nullptr);
    const QRect frame(origin, window->size().grownBy(decoration));
    applyFrame(window, rectFittedInside(frame, availableArea(frame)), decoration);
}

QPoint windowFrameOrigin(const QWidget *window)
{
    if (!window)
        return {};
    const QMargins decoration = windowDecoration(window);
    const bool normal = !(window->isMaximized() || window->isFullScreen() || window->isMinimized());
    // While maximized, full screen or minimized the current geometry is not the one to restore, so
    // the normal one is read.
    const QRect inner = normal ? window->geometry() : window->normalGeometry();
    return inner.topLeft() - QPoint(decoration.left(), decoration.top());
}

void closeWindowWithKeyboard(QWidget *window)
{
    if (!window)
        return;
    QList<QKeySequence> closing{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    // The platform's Close keys may include Ctrl+W, hence the check for duplicates. Nothing checks
    // for shortcuts from an earlier call, so call this once per window.
    for (const QKeySequence &keys : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closing.contains(keys))
            closing.append(keys);
    for (const QKeySequence &keys : closing) {
        auto *shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, [window] { window->close(); });
    }
}

} // namespace kit
