#pragma once

// The base of every sheet: the sheet's window is built on first use by the builder named after the
// class less "Controller", runs window-modal on a parent window, and ends with 1 (OK) or 0 (Cancel).
// Each sheet has an undo manager of its own, so that typing in it never reaches the document's undo
// stack. The controller keeps itself alive while the sheet is shown and lets go at the next pass of
// the event loop after the sheet ended, so it stays usable for the rest of the event that ended it;
// the bindings of the window's controls end then too (they hold the controller, which deletes the
// window when it ends), and a sheet run again builds a new window.
//
// Running a sheet: make the controller (kit::Ref or a plain new; the caller need not keep it) and call
// runSheetWithWindow(). Subclasses write the model in their own okPressed():
//
//     void okPressed() override
//     {
//         if (!RVSheetController::commitAndEnd())   // pending edits failed: the sheet stays open
//             return;
//         ... write the model from the sheet's fields ...
//     }

#include "RVNib.h"

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/UndoManager.h"
#include "kit/Value.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class RVSheetController;

// The sheet's window: OK (accept) and Cancel (reject, Escape) go to the controller.
class RVSheetWindow : public QDialog
{
    Q_OBJECT

public:
    explicit RVSheetWindow(RVSheetController *controller);
    // A window destroyed before its controller (with its parent window) leaves the controller
    // without a window; a controller freed first leaves the window without a controller.
    ~RVSheetWindow() override;
    RVSheetController *controller() const { return controller_; }

    void accept() override;
    void reject() override;

    // Adds the row of the sheet's Cancel and OK buttons (OK the default) to the layout: Cancel
    // rejects, OK accepts, and each reaches the controller as its action. With a help anchor, a "?"
    // button at the row's start opens the help book there.
    void addOKAndCancelButtons(QBoxLayout *layout, const QString &helpAnchor = QString());

private:
    friend class RVSheetController;
    RVSheetController *controller_;
};

class RVSheetController : public kit::Object
{
    KIT_OBJECT(RVSheetController)

public:
    // Fills the sheet's window with its controls; registered under the nib name in the one registry
    // of interface builders (RVNib). A sheet whose nib has no builder is an assertion failure.
    using WindowBuilder = RVNib::WindowBuilder;
    static void registerWindowBuilder(const QString &nibName, WindowBuilder builder);
    // The class name less a trailing "Controller"; a name without it is itself the nib name.
    static QString defaultNibNameForClassName(const QString &className);

    RVSheetController();
    ~RVSheetController() override;

    QString windowNibName() const { return defaultNibNameForClassName(className()); }

    // Built on first use, and again when a sheet runs after an earlier run ended.
    RVSheetWindow *window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    bool isSheetRunning() const { return running_; }

    // The object controller the sheet's controls are bound through (an outlet: not kept alive, and
    // null once it is gone); its "content" is cleared when the sheet ends.
    kit::Ref<kit::Object> objectController() const { return objectController_.lock(); }
    void setObjectController(kit::Object *controller) { objectController_ = controller; }

    // Shows the window as a sheet on `parentWindow`, key and in front.
    void runSheetWithWindow(QWidget *parentWindow);

    // The button actions. The base okPressed commits and ends with 1 (see commitAndEnd); the base
    // cancelPressed ends with 0.
    virtual void okPressed();
    virtual void cancelPressed();

    // The sheet's own undo manager, made on the first request.
    kit::UndoManager *windowWillReturnUndoManager();
    kit::UndoManager *undoManager() { return windowWillReturnUndoManager(); }

protected:
    // Commits the pending edits of the sheet's bound controls (kit::commitEditing); when a field
    // refuses its edit the error is shown on the sheet, the sheet stays open and the answer is false.
    // Otherwise ends the sheet with 1 and answers true.
    bool commitAndEnd();
    void endSheet(int returnCode);
    // The error of a failed commit is shown on the sheet; tests and subclasses may show it otherwise.
    virtual void presentCommitError(const QString &errorDescription);

private:
    friend class RVSheetWindow;
    void sheetDidEnd(int returnCode);
    // The window was destroyed (with the window it was on) while the sheet ran: nothing will end it.
    void windowWasDestroyed();
    // Ends the bindings of the window of a sheet that ended and did not run again.
    void releaseEndedWindow();

    QPointer<RVSheetWindow> window_;
    // The parent window and its focus widget when the sheet began: they get the focus back at its end.
    QPointer<QWidget> parentWindow_;
    QPointer<QWidget> focusBefore_;
    kit::WeakRef<kit::Object> objectController_;
    std::unique_ptr<kit::UndoManager> undoManager_;
    kit::Ref<RVSheetController> self_; // held while the sheet is shown
    bool running_ = false;
    bool windowUnbound_ = false; // the window's bindings ended with the sheet
};
