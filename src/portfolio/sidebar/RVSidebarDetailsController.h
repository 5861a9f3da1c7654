#pragma once

// RVSidebarDetailsController — the base of the sidebar's detail panes (Details, Position, News,
// Assets). Each pane has an identifier (a fixed string, used to remember the pane last shown), a
// title (the segment label), an applicability test on the selected objects, a detail view that it
// builds itself, and a notification when the selection changes.
//
// While active, a pane follows "representedObject.selectedObjects": a selection different from the
// last one it handled is stored, then, if the pane applies, selectionDidChange is sent (or the pane
// is activated); if it no longer applies, the pane deactivates itself. The selection held at the
// moment of activation is the subclass's own business (its willActivate).
//
// Main thread only.

#include "RVSidebarController.h"

#include "kit/KeyValueObserving.h"
#include "kit/Value.h"

class RVDetailView;

class RVSidebarDetailsController : public RVSidebarController
{
    KIT_OBJECT(RVSidebarDetailsController)

public:
    RVSidebarDetailsController(const QString &identifier, const QString &title);
    ~RVSidebarDetailsController() override;

    const kit::Array &selectedObjects() const { return selectedObjects_; }
    void setSelectedObjects(const kit::Array &objects) { selectedObjects_ = objects; }
    const QString &identifier() const { return identifier_; }
    void setIdentifier(const QString &identifier) { identifier_ = identifier; }

    // The selection changed while the pane applies and is active. Nothing in the base.
    virtual void selectionDidChange() { }
    // A new, empty detail view 200 by 200 points with a top margin of 0.
    virtual RVDetailView *makeDetailView();
    // Whether the pane has something to show for the objects; the base: at least one object.
    virtual bool isApplicableToSelectedObjects(const kit::Array &objects) const;

    // The pane's view as a detail view (null before it is loaded or for another view).
    RVDetailView *detailView();
    // The represented object's selected objects (empty without one).
    kit::Array representedSelectedObjects() const;

protected:
    // The view is makeDetailView().
    QWidget *loadView() override;
    // Base activation, then the selection is observed.
    void willActivate() override;
    // Base deactivation, the observation ends and the stored selection is cleared.
    void willDeactivate() override;

private:
    void representedSelectionChanged();

    QString identifier_;
    kit::Array selectedObjects_;
    kit::Observation selectionObservation_;
};
