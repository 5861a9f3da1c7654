#pragma once

// The controller of a window that keeps every view controller of that window: registered controllers
// are held until they are unregistered or the window controller is destroyed, which cleans them up
// first. When the window closes, every registered controller hears windowWillClose().
//
// The window controller is a responder of the action router, attached to its window while it has
// one: actions that no widget and no view controller of the window performs reach it before the
// application delegate.

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/ui/ActionRouter.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class RVViewController;

class RVWindowController : public kit::Object, public kit::Responder
{
    KIT_OBJECT(RVWindowController)

public:
    explicit RVWindowController(QWidget *window = nullptr);
    ~RVWindowController() override;

    QWidget *window() const { return window_; }
    // Watches the window's close to send windowWillClose(), and attaches the controller to the window
    // in the action router (detached from the window it had).
    void setWindow(QWidget *window);

    // The document the window shows (the database document), or nothing.
    kit::Ref<kit::Object> document() const { return document_.lock(); }
    void setDocument(kit::Object *document) { document_ = document; }

    const std::vector<kit::Ref<RVViewController>> &viewControllers() const { return viewControllers_; }
    void addViewController(RVViewController *controller);
    // Removes every entry of the controller.
    void removeViewController(RVViewController *controller);

    virtual void windowWillClose();

private:
    class CloseWatcher;

    QPointer<QWidget> window_;
    kit::WeakRef<kit::Object> document_;
    std::vector<kit::Ref<RVViewController>> viewControllers_;
    std::unique_ptr<CloseWatcher> closeWatcher_;
};
