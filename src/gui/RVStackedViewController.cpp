/*
 * Keeps the active controller's view as the content of a container. A controller set before the
 * container is loaded is only remembered, and loadView puts its view in; after that
 * setActiveViewController swaps the views at once. Views are detached rather than deleted, since
 * each belongs to its own controller.
 */
#include "RVStackedViewController.h"

#include <QVBoxLayout>

KIT_CLASS(RVStackedViewController, RVViewController)
{
    // The key must stay the same as the one announced in setActiveViewController, or observers of
    // the property would miss the change.
    cls.property("activeViewController", [](const RVStackedViewController &c) {
        return kit::Value(kit::Ref<kit::Object>(c.activeViewController()));
    });
}

RVStackedViewController::~RVStackedViewController()
{
    // The shown view belongs to its own controller, not to this container.
    if (activeViewController_ && activeViewController_->isViewLoaded() && isViewLoaded())
        activeViewController_->view()->setParent(nullptr);
}

QWidget *RVStackedViewController::loadView()
{
    // A container built in code (a nib of its own name is used when one is registered).
    const QString name = nibName().isEmpty() ? defaultNibName() : nibName();
    QWidget *container = RVNib::hasViewBuilder(name) ? RVViewController::loadView() : new QWidget;
    if (!container->layout()) {
        auto *layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    if (activeViewController_) {
        if (QWidget *shown = activeViewController_->view()) {
            shown->setParent(container);
            container->layout()->addWidget(shown);
        }
    }
    return container;
}

void RVStackedViewController::setActiveViewController(RVViewController *controller)
{
    if (controller == activeViewController_.get())
        return;
    willChangeValueForKey(u"activeViewController");
    // Holds the previous controller until the method returns, so that it cannot go away while its
    // view is still being taken out.
    const kit::Ref<RVViewController> old = activeViewController_;
    activeViewController_ = controller;
    if (isViewLoaded()) {
        QWidget *container = view();
        // Take out the subviews, the last one first, until none is left.
        for (;;) {
            // Only direct children count; widgets nested inside a controller's view stay where
            // they are.
            const QList<QWidget *> subviews = container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
            if (subviews.isEmpty())
                break;
            QWidget *last = subviews.last();
            if (container->layout())
                container->layout()->removeWidget(last);
            last->hide();
            // Without a parent the view is no longer deleted along with the container.
            last->setParent(nullptr);
        }
        if (controller) {
            if (QWidget *shown = controller->view()) {
                shown->setParent(container);
                // Gives the view its full size now instead of when the layout next runs.
                shown->setGeometry(container->rect());
                if (container->layout())
                    container->layout()->addWidget(shown);
                // Changing a widget's parent hides it, so it has to be shown explicitly.
                shown->show();
            }
        }
    }
    didChangeValueForKey(u"activeViewController");
}
