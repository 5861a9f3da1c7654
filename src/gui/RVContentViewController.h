#pragma once

// The base of every content view and tab: an activation flag with its hooks, and the property-list
// configuration through which hosts save and restore a pane's state. What a host does: set the saved
// configuration, give the represented object, setActive(true), show the view; when another pane takes
// the place: save configuration(), setActive(false). While active, the host shows statusText(), puts
// controlsView() into the bottom bar and uses contextMenu() for the content area; subclasses that
// change statusText or controlsView announce it (observable keys "statusText", "controlsView").

#include "RVViewController.h"

#include "kit/Value.h"

#include <optional>

class QMenu;

class RVContentViewController : public RVViewController
{
    KIT_OBJECT(RVContentViewController)

public:
    using RVViewController::RVViewController;

    bool active() const { return active_; }
    // On a change of state sends willActivate or willDeactivate, then stores the flag; an equal flag
    // does nothing.
    void setActive(bool active);

    // The document of the window controller, and its managed object context ("managedObjectContext").
    kit::Ref<kit::Object> document() const;
    kit::Value managedObjectContext() const;

    virtual QWidget *controlsView() { return nullptr; }
    virtual QString statusText() const { return QString(); }
    virtual QMenu *contextMenu() { return nullptr; }
    // The menu of the shown table's columns (the header's menu and the View menu's columns item);
    // null for a pane without columns.
    virtual QMenu *columnsMenu() { return nullptr; }

    // The pane's state as a property-list dictionary that setConfiguration accepts again, also
    // when given nothing.
    virtual kit::Dictionary configuration() const { return {}; }
    virtual void setConfiguration(const std::optional<kit::Dictionary> &) { }

protected:
    // Subclasses start or stop their work here and call the base, which sets the flag.
    virtual void willActivate() { active_ = true; }
    virtual void willDeactivate() { active_ = false; }
    // Deactivates first.
    void willCleanUp() override;

private:
    bool active_ = false;
};
