#include "RVSheetController.h"

#include "kit/ui/HelpViewer.h"

#include "kit/Bundle.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QToolButton>

#include "kit/RunLoop.h"
#include "kit/ui/Binding.h"
#include "kit/ui/Alert.h"
#include "kit/ui/Sheets.h"
#include "kit/Bundle.h"

KIT_CLASS(RVSheetController, kit::Object) { }

namespace {

// Ends the window's connections to its controller; the window's other connections stay (the
// accessibility cache forgets a window's interface through its destroyed signal: a window cut off
// from it would leave a stale interface for whatever is made at its address next).
void disconnectFromController(QDialog *window)
{
    QObject::disconnect(window, &QDialog::finished, nullptr, nullptr);
    QObject::disconnect(window, &QDialog::accepted, nullptr, nullptr);
    QObject::disconnect(window, &QDialog::rejected, nullptr, nullptr);
}

} // namespace

RVSheetWindow::RVSheetWindow(RVSheetController *controller) : controller_(controller) { }

RVSheetWindow::~RVSheetWindow()
{
    if (controller_)
        controller_->windowWasDestroyed();
}

void RVSheetWindow::accept()
{
    if (controller_)
        controller_->okPressed();
    else
        QDialog::accept();
}

void RVSheetWindow::reject()
{
    if (controller_)
        controller_->cancelPressed();
    else
        QDialog::reject();
}

void RVSheetController::registerWindowBuilder(const QString &nibName, WindowBuilder builder)
{
    RVNib::registerWindowBuilder(nibName, std::move(builder));
}

QString RVSheetController::defaultNibNameForClassName(const QString &className)
{
    return RVNib::defaultNibNameForClassName(className);
}

RVSheetController::RVSheetController() = default;

RVSheetController::~RVSheetController()
{
    if (window_) {
        // The window may outlive a controller freed during its own event: let Qt delete it later.
        window_->controller_ = nullptr;
        disconnectFromController(window_);
        window_->hide();
        window_->deleteLater();
    }
}

RVSheetWindow *RVSheetController::window()
{
    if (!window_) {
        const RVNib::WindowBuilder &build = RVNib::windowBuilder(windowNibName());
        window_ = new RVSheetWindow(this);
        window_->setObjectName(windowNibName());
        build(*this, *window_);
    }
    return window_;
}

void RVSheetWindow::addOKAndCancelButtons(QBoxLayout *layout, const QString &helpAnchor)
{
    auto *buttons = new QHBoxLayout();
    if (!helpAnchor.isEmpty()) {
        auto *help = new QToolButton(this);
        help->setObjectName(QStringLiteral("helpButton"));
        help->setText(QStringLiteral("?"));
        help->setToolTip(kit::localized("Help"));
        help->setAccessibleName(kit::localized("Help"));
        help->setFocusPolicy(Qt::TabFocus);
        buttons->addWidget(help);
        QObject::connect(help, &QToolButton::clicked, this,
                         [this, helpAnchor] { kit::HelpViewer::shared().openHelpAnchorOrAlert(helpAnchor, this); });
    }
    buttons->addStretch(1);
    auto *cancel = new QPushButton(kit::localized("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *ok = new QPushButton(kit::localized("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void RVSheetController::runSheetWithWindow(QWidget *parentWindow)
{
    if (running_)
        return;
    if (windowUnbound_ && window_) {
        // The window of an earlier run lost its bindings at its end.
        RVSheetWindow *ended = window_;
        window_ = nullptr;
        ended->controller_ = nullptr;
        disconnectFromController(ended);
        ended->hide();
        ended->deleteLater();
    }
    windowUnbound_ = false;
    RVSheetWindow *sheet = window();
    self_ = this;
    running_ = true;
    parentWindow_ = parentWindow ? parentWindow->window() : nullptr;
    focusBefore_ = parentWindow_ ? parentWindow_->focusWidget() : nullptr;
    kit::beginSheet(sheet, parentWindow, [this](int code) { sheetDidEnd(code); });
    sheet->raise();
    sheet->activateWindow();
}

void RVSheetController::okPressed() { commitAndEnd(); }

void RVSheetController::cancelPressed() { endSheet(0); }

bool RVSheetController::commitAndEnd()
{
    QString error;
    if (window_ && !kit::commitEditing(window_, &error)) {
        presentCommitError(error);
        return false;
    }
    endSheet(1);
    return true;
}

void RVSheetController::presentCommitError(const QString &errorDescription)
{
    auto *alert = new kit::Alert(window());
    alert->setMessageText(errorDescription.isEmpty() ? kit::localized("The value is not valid.") : errorDescription);
    alert->beginSheetModalForWindow(window(), [alert](int) { alert->deleteLater(); });
}

void RVSheetController::endSheet(int returnCode)
{
    if (window_ && running_)
        window_->done(returnCode);
}

void RVSheetController::sheetDidEnd(int)
{
    running_ = false;
    if (const kit::Ref<kit::Object> controller = objectController_.lock();
        controller && controller->objectClass().property(u"content"))
        controller->setValueForKey(kit::Value(), u"content");
    if (window_)
        window_->hide();
    // The window the sheet was on is the active one again, with its focus where it was, so that
    // menus and shortcuts reach its controllers at once.
    if (parentWindow_ && parentWindow_->isVisible()) {
        parentWindow_->activateWindow();
        if (focusBefore_ && focusBefore_->window() == parentWindow_ && focusBefore_->isVisible())
            focusBefore_->setFocus(Qt::OtherFocusReason);
        else
            parentWindow_->setFocus(Qt::OtherFocusReason);
    }
    // Let go of the controller's own reference once the current pass of the event loop is over, and
    // of the window's bindings unless the sheet runs again by then: the window's bound controls hold
    // the controller, which deletes the window only when it ends, so that both would stay for good.
    kit::Ref<RVSheetController> keep = std::move(self_);
    self_ = nullptr;
    // Once the application has ended there is no next pass: the reference goes here.
    if (keep && QCoreApplication::instance())
        kit::RunLoop::main().performNextPass([keep] { keep->releaseEndedWindow(); });
}

void RVSheetController::releaseEndedWindow()
{
    if (running_ || !window_)
        return;
    // The window's bound controls hold the controller: their bindings end here, so that the
    // controller (and with it the window) ends once no one else holds it. The window keeps what it
    // shows; a sheet run again gets a new one.
    for (QWidget *control : window_->findChildren<QWidget *>())
        kit::unbindAll(control);
    kit::unbindAll(window_);
    windowUnbound_ = true;
}
void RVSheetController::windowWasDestroyed()
{
    window_ = nullptr;
    if (!running_)
        return;
    running_ = false;
    // Let go of the controller's own reference at the next pass, as at the end of a sheet: the
    // window's destruction may be under way in one of the controller's own calls.
    kit::Ref<RVSheetController> keep = std::move(self_);
    self_ = nullptr;
    if (keep && QCoreApplication::instance())
        kit::RunLoop::main().performNextPass([keep] {});
}

kit::UndoManager *RVSheetController::windowWillReturnUndoManager()
{
    if (!undoManager_)
        undoManager_ = std::make_unique<kit::UndoManager>();
    return undoManager_.get();
}
