/*
 * Ties a window to the view controllers registered for it. An event filter on the window turns its
 * close event into windowWillClose(), which goes on to a snapshot of the registered controllers.
 * setWindow() moves the filter and the action-router entry together from the old window to the new
 * one.
 */
#include "RVWindowController.h"

#include "RVViewController.h"

#include <QEvent>

#include <algorithm>

class RVWindowController::CloseWatcher : public QObject
{
public:
    explicit CloseWatcher(RVWindowController *owner) : owner_(owner) { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter runs before the widget's own closeEvent, so the controllers hear of the close
        // first.
        if (event->type() == QEvent::Close && watched == owner_->window_.data()) {
            kit::Ref<RVWindowController> keep(owner_);
            owner_->windowWillClose();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    RVWindowController *owner_;
};

KIT_CLASS(RVWindowController, kit::Object) { }

RVWindowController::RVWindowController(QWidget *window) : closeWatcher_(std::make_unique<CloseWatcher>(this))
{
    setWindow(window);
}

RVWindowController::~RVWindowController()
{
    // Clean up every registered controller first; each may unregister others meanwhile.
    const auto controllers = viewControllers_;
    for (const auto &controller : controllers)
        controller->cleanUp();
    // Then forget them; they no longer name this window controller.
    const auto remaining = std::move(viewControllers_);
    viewControllers_.clear();
    for (const auto &controller : remaining)
        if (controller->windowController() == this)
            controller->setWindowController(nullptr);
    viewControllers_.clear();
    // Detaches while closeWatcher_ still exists, since setWindow() needs it to remove the filter.
    setWindow(nullptr);
}

void RVWindowController::setWindow(QWidget *window)
{
    if (window_ == window)
        return;
    kit::ActionRouter &router = kit::ActionRouter::shared();
    if (window_) {
        window_->removeEventFilter(closeWatcher_.get());
        // Another controller may have taken over the window in the router meanwhile; its entry
        // stays.
        if (router.windowControllerForWindow(window_) == this)
            router.setWindowController(window_, nullptr);
    }
    window_ = window;
    if (window_) {
        window_->installEventFilter(closeWatcher_.get());
        router.setWindowController(window_, this);
    }
}

// Null is ignored. A controller added twice has two entries and hears windowWillClose() twice.
void RVWindowController::addViewController(RVViewController *controller)
{
    if (controller)
        viewControllers_.push_back(kit::Ref<RVViewController>(controller));
}

void RVWindowController::removeViewController(RVViewController *controller)
{
    // The entries are dropped after the list is updated, so a controller freed here sees a consistent list.
    std::vector<kit::Ref<RVViewController>> removed;
    // Unlike remove_if, the partition leaves the matching entries intact behind `keep`, so they
    // can be moved out, and it holds the order of the others.
    auto keep =
        std::stable_partition(viewControllers_.begin(), viewControllers_.end(),
                              [controller](const kit::Ref<RVViewController> &c) { return c.get() != controller; });
    std::move(keep, viewControllers_.end(), std::back_inserter(removed));
    viewControllers_.erase(keep, viewControllers_.end());
}

void RVWindowController::windowWillClose()
{
    // A copy, as a controller may unregister itself or others while the loop runs.
    const auto controllers = viewControllers_;
    for (const auto &controller : controllers)
        controller->windowWillClose();
}
