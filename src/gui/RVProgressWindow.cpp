/*
 * Shows and hides a single shared progress panel, callable from any thread. A call from another
 * thread queues itself to the main thread and returns at once, so the panel may not be up yet when
 * it does. On the main thread the old panel is closed before a new one is made, and a mutex guards
 * the shared pointer.
 */
#include "RVProgressWindow.h"

#include "kit/Assert.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/ProgressIndicator.h"
#include "kit/ui/View.h"

#include <QApplication>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

namespace {

QMutex &classLock()
{
    static QMutex lock;
    return lock;
}

// The panel shown now.
QPointer<RVProgressWindow> &shownPanel()
{
    static QPointer<RVProgressWindow> panel;
    return panel;
}

// The caller must hold classLock(), which is not recursive. Deletion waits for the event loop, so
// the pointer is cleared here and does not go on naming a closed panel.
void closeShownPanel()
{
    if (RVProgressWindow *panel = shownPanel().data()) {
        panel->close();
        panel->deleteLater();
    }
    shownPanel().clear();
}

// Widgets live on the main thread: a call from another thread is carried out
// there, in the order the calls were made.
template <typename Work>
bool runOnMainThread(Work work)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || kit::isMainThread())
        return false;
    // Returns true once the work is queued, telling the caller to stop; false means the caller
    // does the work itself. The work is copied, so it must capture by value.
    QMetaObject::invokeMethod(app, work, Qt::QueuedConnection);
    return true;
}

} // namespace

void RVProgressWindow::showProgressWindowWithText(const QString &text)
{
    if (runOnMainThread([text] { showProgressWindowWithText(text); }))
        return;
    QMutexLocker locker(&classLock());
    closeShownPanel();
    auto *panel = new RVProgressWindow(text);
    shownPanel() = panel;
    panel->show();
    panel->raise();
}

void RVProgressWindow::hideProgressWindow()
{
    if (runOnMainThread([] { hideProgressWindow(); }))
        return;
    QMutexLocker locker(&classLock());
    closeShownPanel();
}

RVProgressWindow *RVProgressWindow::shownProgressWindow()
{
    QMutexLocker locker(&classLock());
    return shownPanel().data();
}

RVProgressWindow::RVProgressWindow(const QString &text) : RVTransparentRoundedWindow(QRectF(0, 0, 10, 55))
{
    label_ = new QLabel;
    label_->setTextFormat(Qt::PlainText);
    label_->setText(text);
    label_->setFont(kit::systemFont(14));
    label_->setFrameShape(QFrame::NoFrame);
    label_->setAutoFillBackground(false);
    label_->setAttribute(Qt::WA_TranslucentBackground);
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    label_->resize(10, 18);
    // The label is measured first because its width sets the panel's: a label 100 wide gives 172,
    // with 50 to its left and 22 to its right.
    const QSizeF fitted = kit::fittingSize(label_).value_or(QSizeF(10, 18));

    indicator_ = new kit::ProgressIndicator;

    resize(int(std::lround(fitted.width())) + 72, 55);
    label_->setParent(this);
    indicator_->setParent(this);
    kit::setFrame(label_, QRectF(50, 18, fitted.width(), fitted.height()));
    kit::setFrame(indicator_, QRectF(13, 11, 32, 32));
    indicator_->startAnimation();
    // Centred last, when the panel has its final size.
    kit::centerWindow(this);
}

RVProgressWindow::~RVProgressWindow() = default;
