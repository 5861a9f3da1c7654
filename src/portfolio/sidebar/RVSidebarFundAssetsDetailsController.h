#pragma once

// RVSidebarFundAssetsDetailsController — the Assets pane of the sidebar ("assets"), offered when one
// fund (or one position in a fund) is selected: how the fund's assets split, as percentages, by asset
// class, by market capitalisation and by the document's sectors. The fields of each breakdown form a
// text-field group that keeps their total at most 100 %. Asset-class and market-cap fields write
// through their bindings to the fund's allocation; a sector field writes its sector's weight when its
// editing ends.
//
// The fields are built on activation and on every selection change, and removed (bindings undone,
// views let go on the next pass) before each rebuild and on deactivation. A change of the sectors'
// names rebuilds them once, at the next pass of the run loop, however many names changed.
//
// Main thread only.

#include "RVSidebarDetailsController.h"

#include "gui/RVTextFieldGroup.h"

#include "kit/KeyValueObserving.h"

#include <QHash>
#include <QPointer>

#include <memory>
#include <utility>
#include <vector>

class QLineEdit;
class RVFundAssetAllocation;

class RVSidebarFundAssetsDetailsController : public RVSidebarDetailsController, public RVTextFieldGroupDelegate
{
    KIT_OBJECT(RVSidebarFundAssetsDetailsController)

public:
    RVSidebarFundAssetsDetailsController();
    ~RVSidebarFundAssetsDetailsController() override;

    bool isApplicableToSelectedObjects(const kit::Array &objects) const override;
    void selectionDidChange() override;

    // The allocation of the one selected fund (made on first use); null otherwise.
    RVFundAssetAllocation *fundAssetAllocation() const;

    RVTextFieldGroup *assetClassTextFieldGroup() const { return assetClassTextFieldGroup_.get(); }
    RVTextFieldGroup *marketCapTextFieldGroup() const { return marketCapTextFieldGroup_.get(); }
    RVTextFieldGroup *sectorTextFieldGroup() const { return sectorTextFieldGroup_.get(); }
    // The sector of a sector field, or null.
    kit::Object *sectorOfTextField(const QLineEdit *field) const;
    // How many times the fields were built (to see that renames coalesce).
    int buildCount() const { return buildCount_; }
    bool isRebuildScheduled() const { return rebuildScheduled_; }

    // A sector field ends editing: its value becomes the sector's weight. Always yes.
    bool controlTextShouldEndEditing(QLineEdit *field) override;

protected:
    void willActivate() override;
    void willDeactivate() override;
    void willCleanUp() override;

private:
    void buildDetailFields();
    void removeDetailFields();
    void rebuildDetailFields();
    // Points the fields of the last build at the allocation of the fund selected now; false (and
    // nothing changed) when the fields cannot be kept: none built, the sectors changed, no fund.
    bool rebindDetailFields();
    void scheduleRebuild();
    QList<QWidget *> rowWithTextField(const QString &label, const QString &keyPath, RVTextFieldGroup *group,
                                      RVFundAssetAllocation *allocation);
    QWidget *heading(const QString &text) const;

    std::unique_ptr<RVTextFieldGroup> assetClassTextFieldGroup_;
    std::unique_ptr<RVTextFieldGroup> marketCapTextFieldGroup_;
    std::unique_ptr<RVTextFieldGroup> sectorTextFieldGroup_;
    QHash<const QLineEdit *, kit::WeakRef<kit::Object>> sectorsByTextField_;
    // The asset-class and market-cap fields of the last build with the key path each shows.
    std::vector<std::pair<QPointer<QLineEdit>, QString>> allocationFields_;
    kit::Observation sectorNamesObservation_;
    // The sectors and their names as last built: other changes of the sector list rebuild nothing.
    std::vector<std::pair<const kit::Object *, QString>> builtSectors_;
    std::vector<std::pair<const kit::Object *, QString>> currentSectors() const;
    bool rebuildScheduled_ = false;
    int buildCount_ = 0;
};
