#pragma once

// RVSidebarMainController — the sidebar of an instrument list: a fixed header (an error message and
// the editable name of the selection) and one detail pane at a time, picked with a segmented control.
// The panes are made by class name, in this order (a class nobody registered is skipped):
//
//   pane index 0 "RVSidebarInstrumentDetailsController"  "details"
//              1 "RVSidebarPositionDetailsController"    "position"
//              2 "RVSidebarNewsDetailsController"        "news"
//              3 "RVSidebarFundAssetsDetailsController"  "assets"
//
// Only the panes that apply to the selection get a segment (segment number = place among the
// applicable panes); the control is hidden below two. The pane last made current is remembered by
// its identifier ("SelectedDetailsIdentifier" of the configuration) and chosen again whenever it
// applies. While active, the sidebar recomputes the applicable panes on every change of
// "representedObject.selection"; the same selection again changes nothing.
//
// The host (the instrument list content view) gives it its array controller as represented object,
// puts view() beside the list, and activates it while the sidebar is shown. Actions that the sidebar
// does not perform go on to the current pane.
//
// Main thread only.

#include "RVSidebarController.h"

#include "kit/KeyValueObserving.h"
#include "kit/Value.h"

#include <QPointer>
#include <QStringList>

#include <vector>

class QScrollArea;
class RVDetailView;
class RVErrorView;
class RVSegmentedControl;
class RVSidebarDetailsController;
class RVSidebarTextField;
class RVVerticalLayoutView;

class RVSidebarMainController : public RVSidebarController
{
    KIT_OBJECT(RVSidebarMainController)

public:
    // The answer of selectedSidebarPane when no pane is current.
    static constexpr int NotFound = 2147483647;
    // The class names of the panes, in pane order.
    static const QStringList &detailsControllerClassNames();

    RVSidebarMainController();
    ~RVSidebarMainController() override;

    // Every pane made, in pane order, and those that apply to the selection last seen.
    const std::vector<kit::Ref<RVSidebarDetailsController>> &detailsControllers() const { return detailsControllers_; }
    const std::vector<kit::Ref<RVSidebarDetailsController>> &applicableDetailsControllers() const
    {
        return applicableDetailsControllers_;
    }
    RVSidebarDetailsController *currentDetailsController() const { return currentDetailsController_.get(); }
    // The pane with the identifier, or null.
    RVSidebarDetailsController *detailsControllerWithIdentifier(const QString &identifier) const;

    // The pane index of the current pane, or NotFound.
    int selectedSidebarPane() const;
    // Whether the pane index names a pane that applies now.
    bool isSidebarPanelWithIndexSelectable(int index) const;
    // Selects that pane's segment and makes it current; nothing for an index outside the list or a
    // pane that does not apply.
    void selectSidebarPaneWithIndex(int index);
    // The action of the segmented control: the applicable pane at the selected segment.
    void pageSegmentControlChanged();
    // Puts the keyboard focus into the name field (to rename the selected instrument).
    void editName();

    const QString &selectedDetailsIdentifier() const { return selectedDetailsIdentifier_; }
    void setSelectedDetailsIdentifier(const QString &identifier) { selectedDetailsIdentifier_ = identifier; }
    const kit::Array &selectedObjects() const { return selectedObjects_; }
    void setSelectedObjects(const kit::Array &objects) { selectedObjects_ = objects; }

    // {"SelectedDetailsIdentifier": the current pane's identifier, else the remembered one}; empty
    // with neither. setConfiguration only sets the remembered identifier (used at the next
    // recomputation).
    kit::Dictionary configuration() const override;
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override;
    // Sets its own represented object, then gives it to every pane.
    void setRepresentedObject(const kit::Value &object) override;

    // The views of the sidebar (the view is built on first use).
    RVSegmentedControl *pageSegmentedControl();
    RVVerticalLayoutView *verticalLayoutView();
    RVSidebarTextField *nameTextField();
    RVErrorView *errorView();

    // Actions go on to the current pane when the sidebar does not perform them.
    bool respondsToAction(QStringView action) const override;
    bool performAction(QStringView action, QObject *sender) override;
    std::optional<bool> validateUserInterfaceItem(kit::UserInterfaceItem &item) override;

protected:
    QWidget *loadView() override;
    void willActivate() override;
    void willDeactivate() override;

private:
    void buildHeader();
    void updateApplicableDetailsControllers();
    void setCurrentDetailsController(RVSidebarDetailsController *controller);
    void selectSegmentOf(RVSidebarDetailsController *controller);
    void layoutControls();

    std::vector<kit::Ref<RVSidebarDetailsController>> detailsControllers_;
    std::vector<kit::Ref<RVSidebarDetailsController>> applicableDetailsControllers_;
    kit::Ref<RVSidebarDetailsController> currentDetailsController_;
    QString selectedDetailsIdentifier_;
    kit::Array selectedObjects_;
    bool hasSelectedObjects_ = false;
    kit::Observation selectionObservation_;
    QPointer<RVSegmentedControl> pageSegmentedControl_;
    QPointer<QScrollArea> scrollView_;
    QPointer<RVVerticalLayoutView> verticalLayoutView_;
    QPointer<RVDetailView> headerView_;
    QPointer<RVErrorView> errorView_;
    QPointer<RVSidebarTextField> nameTextField_;
    QPointer<QWidget> holderView_;
};
