#pragma once

// The frame of every pane of the application's windows: a tree of parent and child controllers, all
// registered with their window's RVWindowController, a view built on first use by the builder named
// after the class less "Controller", and an orderly clean-up after which a controller stays alive for
// 0.1 seconds, so that it outlives the pass of the event loop in which it was let go.
//
// Controllers are reference counted (kit::Ref). A parent's children list and the window controller's
// list each hold a reference. Everything here runs on the main thread.
//
// A view controller is a responder of the action router: while it has a view it is attached to it,
// so a menu item or control whose action no widget performs reaches the controllers of the focus
// widget's ancestors (innermost first), then the window controller. Subclasses add their actions
// with addAction() (kit::Responder).

#include "RVNib.h"

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/Value.h"
#include "kit/ui/ActionRouter.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class RVWindowController;

class RVViewController : public kit::Object, public kit::Responder
{
    KIT_OBJECT(RVViewController)

public:
    // Builds the view of a controller ("nib"), registered under the nib name in the one registry of
    // interface builders (RVNib).
    using ViewBuilder = RVNib::ViewBuilder;
    static void registerViewBuilder(const QString &nibName, ViewBuilder builder);
    static bool hasViewBuilder(const QString &nibName);

    // The class name less a trailing "Controller"; a name without it is itself the nib name.
    static QString defaultNibNameForClassName(const QString &className);

    // With the class's default nib name; `nibName` names another one.
    explicit RVViewController(RVWindowController *windowController = nullptr);
    RVViewController(const QString &nibName, RVWindowController *windowController);
    ~RVViewController() override;

    QString nibName() const { return nibName_; }
    QString defaultNibName() const { return defaultNibNameForClassName(className()); }

    // The view, built on first request; nothing after cleanUp. The controller owns it and is
    // attached to it in the action router while it has it.
    QWidget *view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // A view set before the first request is used instead of the nib's.
    void setView(QWidget *view);

    QString title() const { return title_; }
    void setTitle(const QString &title);
    kit::Value representedObject() const { return representedObject_; }
    // Subclasses that hand the object on (to their children, their table) override it and call the base.
    virtual void setRepresentedObject(const kit::Value &object);

    // ---- The tree ----
    RVViewController *parent() const { return parent_; }
    const std::vector<kit::Ref<RVViewController>> &children() const { return children_; }
    // A child that already has a parent is an assertion failure ("A view controller can only have one
    // parent."); the tree is left as it was.
    void addSubviewController(RVViewController *child);
    // The child leaves the tree and, with its subtree, its window controller.
    void removeSubviewController(RVViewController *child);
    void removeFromParentViewController();

    // ---- Registration ----
    RVWindowController *windowController() const { return windowController_; }
    // Registers with the new window controller and gives it to the whole subtree.
    void setWindowController(RVWindowController *windowController);
    // The window controller's window when registered, else the window the view is shown in (the view
    // is built on demand); nothing for a controller that is neither registered nor shown in a window.
    QWidget *window();

    // Sent to the whole tree when the window closes.
    virtual void windowWillClose();

    // Deactivates (content controllers), cleans up the children and drops the view, keeping the
    // controller alive 0.1 seconds longer. A second call does nothing, so a controller cleaned up by
    // its parent and by its window controller is cleaned up once.
    void cleanUp();
    bool isCleanedUp() const { return cleanedUp_; }

protected:
    // Builds the view with the registered builder of the nib name; a nib without a builder is an
    // assertion failure. Controllers that build their view in code override it.
    virtual QWidget *loadView();
    // The subclass part of the clean-up: remove bindings and observations, then call the base.
    virtual void willCleanUp() { }

private:
    QString nibName_;
    RVWindowController *windowController_ = nullptr;
    RVViewController *parent_ = nullptr;
    std::vector<kit::Ref<RVViewController>> children_;
    QPointer<QWidget> view_;
    QString title_;
    kit::Value representedObject_;
    bool cleanedUp_ = false;
    bool walkingChildren_ = false;

    void attachView(QWidget *view);
    void detachView(QWidget *view);
};
