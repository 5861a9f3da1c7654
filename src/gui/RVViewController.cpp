/*
 * Ties a pane into the tree of controllers, the window controller's list and the action router,
 * around a view built on demand. Tree changes go through setWindowController(), which registers a
 * controller anew and then its subtree, so that a branch follows its parent to another window.
 * Parent and window controller are bare pointers while the lists hold references, so methods that
 * drop a registration first take a reference of their own. After cleanUp(), cleanedUp_ stops
 * view() from building another view.
 */
#include "RVViewController.h"

#include "RVWindowController.h"

#include "kit/Assert.h"
#include "kit/RunLoop.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

constexpr double kCleanUpKeepAlive = 0.1;

} // namespace

KIT_CLASS(RVViewController, kit::Object)
{
    cls.property("title", &RVViewController::title, &RVViewController::setTitle)
        .property("representedObject", &RVViewController::representedObject, &RVViewController::setRepresentedObject)
        .property("children",
                  [](const RVViewController &c) {
                      kit::Array list;
                      for (const auto &child : c.children())
                          list.push_back(kit::Value(kit::Ref<kit::Object>(child.get())));
                      return list;
                  })
        .manualChangeNotification({"title", "representedObject"});
}

void RVViewController::registerViewBuilder(const QString &nibName, ViewBuilder builder)
{
    RVNib::registerViewBuilder(nibName, std::move(builder));
}

bool RVViewController::hasViewBuilder(const QString &nibName) { return RVNib::hasViewBuilder(nibName); }

QString RVViewController::defaultNibNameForClassName(const QString &className)
{
    return RVNib::defaultNibNameForClassName(className);
}

RVViewController::RVViewController(RVWindowController *windowController) : RVViewController(QString(), windowController)
{ }

RVViewController::RVViewController(const QString &nibName, RVWindowController *windowController)
    : nibName_(nibName), windowController_(windowController)
{
    // The registration takes a reference: the window controller's list keeps the controller alive.
    if (windowController_)
        windowController_->addViewController(this);
}

RVViewController::~RVViewController()
{
    children_.clear();
    if (view_) {
        // Detached first so that the router keeps no entry for a deleted widget. view_ is a
        // guarded pointer, so a view already destroyed by its Qt parent is skipped here.
        detachView(view_);
        delete view_.data();
    }
}

QWidget *RVViewController::view()
{
    // A view destroyed from outside clears view_, and the next request builds a new one unless
    // cleanUp() has run.
    if (!view_ && !cleanedUp_) {
        QWidget *built = loadView();
        KIT_ASSERT_MSG(
            built,
            qPrintable(
                QStringLiteral("The nib \"%1\" built no view.").arg(nibName_.isEmpty() ? defaultNibName() : nibName_)));
        view_ = built;
        attachView(built);
    }
    return view_;
}

QWidget *RVViewController::loadView()
{
    const QString name = nibName_.isEmpty() ? defaultNibName() : nibName_;
    return RVNib::viewBuilder(name)(*this);
}

void RVViewController::attachView(QWidget *view)
{
    if (view)
        kit::ActionRouter::shared().setViewController(view, this);
}

void RVViewController::detachView(QWidget *view)
{
    // Only this controller's own attachment: the view may have been handed to another one.
    kit::ActionRouter &router = kit::ActionRouter::shared();
    if (view && router.viewControllerForView(view) == this)
        router.setViewController(view, nullptr);
}

void RVViewController::setView(QWidget *view)
{
    if (view_ == view)
        return;
    QWidget *old = view_;
    view_ = view;
    if (old) {
        detachView(old);
        // Deferred, since the call may come from one of the old view's own event handlers, which
        // would then return into a deleted widget.
        old->deleteLater();
    }
    attachView(view);
}

void RVViewController::setTitle(const QString &title)
{
    if (title == title_)
        return;
    changeValueForKey(u"title", [&] { title_ = title; });
}

void RVViewController::setRepresentedObject(const kit::Value &object)
{
    // Unlike setTitle(), this notifies even when the same object is set again.
    changeValueForKey(u"representedObject", [&] { representedObject_ = object; });
}

void RVViewController::addSubviewController(RVViewController *child)
{
    if (!child)
        return;
    KIT_ASSERT_MSG(!child->parent_ && child != this, "A view controller can only have one parent.");
    kit::Ref<RVViewController> keep(child);
    willChangeValueForKey(u"children");
    child->parent_ = this;
    child->setWindowController(windowController_);
    children_.push_back(keep);
    didChangeValueForKey(u"children");
}

void RVViewController::removeSubviewController(RVViewController *child)
{
    if (!child || child->parent_ != this)
        return;
    KIT_ASSERT_MSG(!walkingChildren_, "The children of a view controller changed while they were walked.");
    // children_ and the window controller's list may hold the last references, and both are
    // dropped below.
    kit::Ref<RVViewController> keep(child);
    child->parent_ = nullptr;
    child->setWindowController(nullptr);
    willChangeValueForKey(u"children");
    children_.erase(std::remove_if(children_.begin(), children_.end(),
                                   [child](const kit::Ref<RVViewController> &c) { return c.get() == child; }),
                    children_.end());
    didChangeValueForKey(u"children");
}

void RVViewController::removeFromParentViewController()
{
    if (parent_)
        parent_->removeSubviewController(this);
}

void RVViewController::setWindowController(RVWindowController *windowController)
{
    if (windowController == windowController_)
        return;
    // Leaving the old window controller may drop the last reference, and the members are still
    // used below.
    kit::Ref<RVViewController> keep(this);
    if (windowController_)
        windowController_->removeViewController(this);
    windowController_ = windowController;
    if (windowController_)
        windowController_->addViewController(this);
    // The loop runs over children_ itself, so removing a child of this controller meanwhile would
    // invalidate the iterator; the flag turns that into an assertion failure.
    walkingChildren_ = true;
    for (const auto &child : children_)
        child->setWindowController(windowController);
    walkingChildren_ = false;
}

QWidget *RVViewController::window()
{
    if (windowController_)
        return windowController_->window();
    QWidget *v = view();
    if (!v)
        return nullptr;
    // An unparented view is a window of its own in Qt, but it is shown in none until it is shown.
    if (!v->parentWidget() && !v->isVisible())
        return nullptr;
    return v->window();
}

void RVViewController::windowWillClose()
{
    // Walks a copy, as a child's handler may change the tree; the copied references also keep the
    // children alive during the walk.
    const auto children = children_;
    for (const auto &child : children)
        child->windowWillClose();
}

void RVViewController::cleanUp()
{
    if (cleanedUp_)
        return;
    kit::Ref<RVViewController> keep(this);
    // Runs before the flag is set, so a subclass can still reach its view to remove bindings.
    willCleanUp();
    cleanedUp_ = true;
    // Outlive the pass of the event loop in which the controller was let go (while there is one: a
    // window torn down after the application has ended goes at once).
    if (QCoreApplication::instance())
        kit::RunLoop::main().performAfterDelay(kCleanUpKeepAlive, [keep] {});
    const auto children = children_;
    for (const auto &child : children)
        child->cleanUp();
    // Dropped last, so that the children let go of their views while this one still exists.
    setView(nullptr);
}
