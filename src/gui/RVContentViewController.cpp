/*
 * Switches a pane on and off: setActive runs the hook and stores the flag between one pair of
 * manual change notices, and clean-up takes the same path, so a pane still active gets its
 * willDeactivate.
 */
#include "RVContentViewController.h"

#include "RVWindowController.h"

KIT_CLASS(RVContentViewController, RVViewController)
{
    cls.property("active", &RVContentViewController::active, &RVContentViewController::setActive)
        .property("statusText", [](const RVContentViewController &c) { return c.statusText(); })
        .property("configuration", [](const RVContentViewController &c) { return c.configuration(); })
        .manualChangeNotification({"active"});
}

void RVContentViewController::setActive(bool active)
{
    if (active == active_)
        return;
    willChangeValueForKey(u"active");
    if (active)
        willActivate();
    else
        willDeactivate();
    // The base hooks have stored the flag already; this also covers an override that does not call
    // the base.
    active_ = active;
    didChangeValueForKey(u"active");
}

kit::Ref<kit::Object> RVContentViewController::document() const
{
    return windowController() ? windowController()->document() : nullptr;
}

kit::Value RVContentViewController::managedObjectContext() const
{
    const kit::Ref<kit::Object> doc = document();
    return doc ? doc->valueForKey(u"managedObjectContext") : kit::Value();
}

void RVContentViewController::willCleanUp() { setActive(false); }
