/*
 * Keeps a pane in step with the selection and decides whether it stays active. Activation starts
 * an observation; each change then reaches representedSelectionChanged, which drops repeats,
 * stores the new objects and notifies, activates or deactivates the pane. The stored objects serve
 * as the memory for that comparison, and deactivation clears them.
 */
#include "RVSidebarDetailsController.h"

#include "gui/RVDetailView.h"

#include "kit/Assert.h"

KIT_CLASS(RVSidebarDetailsController, RVSidebarController) { }

RVSidebarDetailsController::RVSidebarDetailsController(const QString &identifier, const QString &title)
    : identifier_(identifier)
{
    setTitle(title);
}

RVSidebarDetailsController::~RVSidebarDetailsController() = default;

RVDetailView *RVSidebarDetailsController::makeDetailView()
{
    auto *view = new RVDetailView(QRectF(0, 0, 200, 200), nullptr);
    view->setTopMargin(0);
    return view;
}

bool RVSidebarDetailsController::isApplicableToSelectedObjects(const kit::Array &objects) const
{
    return !objects.empty();
}

RVDetailView *RVSidebarDetailsController::detailView() { return qobject_cast<RVDetailView *>(view()); }

kit::Array RVSidebarDetailsController::representedSelectedObjects() const
{
    const kit::Value represented = representedObject();
    kit::Object *object = represented.toObject();
    if (!object)
        return {};
    const kit::Value selected = object->valueForKey(u"selectedObjects");
    // A value that is no array counts as an empty selection.
    return selected.isArray() ? selected.toArray() : kit::Array();
}

QWidget *RVSidebarDetailsController::loadView() { return makeDetailView(); }

void RVSidebarDetailsController::willActivate()
{
    KIT_ASSERT_MAIN_THREAD();
    RVSidebarController::willActivate();
    selectionObservation_ = observe(u"representedObject.selectedObjects", kit::ObservingNew, this,
                                    [this](const kit::Change &) { representedSelectionChanged(); });
}

void RVSidebarDetailsController::willDeactivate()
{
    RVSidebarController::willDeactivate();
    selectionObservation_.invalidate();
    selectedObjects_.clear();
}

void RVSidebarDetailsController::representedSelectionChanged()
{
    const kit::Array objects = representedSelectedObjects();
    // A repeated announcement of the same objects stops here, which spares subclasses a needless
    // rebuild.
    if (objects == selectedObjects_)
        return;
    // Stored before the calls below, so that a nested announcement of the same selection is caught
    // by the comparison above.
    selectedObjects_ = objects;
    // The calls below run subclass code that may drop the last outside reference to this pane;
    // this one keeps it alive until the method returns.
    const kit::Ref<RVSidebarDetailsController> keep(this);
    if (isApplicableToSelectedObjects(objects)) {
        if (active())
            selectionDidChange();
        else
            setActive(true);
    } else {
        setActive(false);
    }
}
