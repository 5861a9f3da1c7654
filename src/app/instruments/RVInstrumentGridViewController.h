#pragma once

// RVInstrumentGridViewController — the grid mode of the instruments content view: the listed
// instruments (or positions) as equal items in an RVGridView over the content view's
// RVMultiplexingArrayController (the grid's "content" and "selectionIndexes" are bound to its
// "arrangedObjects" and "selectionIndexes" while the grid is active).
//
//  - Scale s (0…1) sizes every item: 180·k × (120·k + 40) with k = 2·s + 1.
//  - Drag and double click: the items' instruments (RVInstrumentDataType), openFirstBookmark:.
//  - Configuration dictionary: "scale", "ScrollPointX"/"ScrollPointY", "RangeInMonths"; one given
//    before the view is loaded waits until it is.
//  - Period (rangeInMonths: -1 all, 0 the current year, n the last n months) of every item's chart,
//    chosen with the period segments above the grid (each segment's tag is its number of months);
//    the scale with the slider beside them.
//  - Type-ahead: printable keys typed in the grid (without Ctrl, Alt or Meta) select the first
//    listed instrument whose name begins with what was typed, ignoring case; what was typed is
//    forgotten after min(InitialKeyRepeat ÷ 30, 2) seconds without typing.
//  - Drops on the grid go to the source-list item of the represented object.
//
// Main thread only.

#include "gui/RVInstrumentListContentViewController.h"

#include "RVInstrumentGridItem.h"

#include "gui/RVGridView.h"
#include "gui/RVGridViewItem.h"

#include "app/sourcelist/RVSourceListItem.h"

#include "kit/KeyValueObserving.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QKeyEvent;
class QSlider;
class QTimer;
class RVMultiplexingArrayController;
class RVSegmentedControl;

class RVInstrumentGridViewController : public RVInstrumentListContentViewController, public RVGridViewDelegate
{
    KIT_OBJECT(RVInstrumentGridViewController)

public:
    RVInstrumentGridViewController();
    ~RVInstrumentGridViewController() override;

    RVMultiplexingArrayController *multiplexingSecuritiesArrayController() const { return multiplexing_.get(); }
    void setMultiplexingSecuritiesArrayController(RVMultiplexingArrayController *controller);
    RVGridView *gridView();

    double scale() const { return scale_; }
    void setScale(double scale);
    void scaleToMin() { setScale(0); }
    void scaleToMax() { setScale(1); }
    int rangeInMonths() const { return rangeInMonths_; }
    // Stores the period (below -1: -1), gives it to every item and selects its segment.
    void setRangeInMonths(int months);
    // The period of the selected segment's tag.
    void rangeSegmentedControlClicked();
    RVSegmentedControl *rangeSelectionSegmentedControl();
    QSlider *scaleSlider();

    void takeFirstResponder();
    void revealSelection();

    kit::Dictionary configuration() const override;
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override;
    const std::optional<kit::Dictionary> &pendingConfiguration() const { return pendingConfiguration_; }

    // Type-ahead: appends the text to what was typed and selects the first listed instrument whose
    // name begins with it (ignoring case); nothing changes without a match.
    void insertText(const QString &text);
    const QString &typeAheadString() const { return typeAheadString_; }
    // Whether a key press in the grid is text for type-ahead (rather than a shortcut or navigation).
    static bool isTypeAheadKey(const QKeyEvent &event);
    // The seconds after which what was typed is forgotten: min(InitialKeyRepeat ÷ 30, 2), 1 when the
    // default is no number.
    static double typeAheadDelay();
    // The source-list item drops on the grid go to (null when there is none).
    kit::Ref<RVSourceListItemProtocol> dropTarget() const;

protected:
    QWidget *loadView() override;
    void willActivate() override;
    void willDeactivate() override;

private:
    class KeyFilter;

    void applyConfiguration(const kit::Dictionary &configuration);
    QWidget *makeControlsBar();
    void syncControls();

    kit::Ref<RVMultiplexingArrayController> multiplexing_;
    QPointer<RVGridView> grid_;
    kit::Observation arrangedObservation_;
    std::optional<kit::Dictionary> pendingConfiguration_;
    QPointer<RVSegmentedControl> rangeControl_;
    QPointer<QSlider> scaleSlider_;
    std::unique_ptr<KeyFilter> keyFilter_;
    std::unique_ptr<QTimer> typeAheadTimer_;
    QString typeAheadString_;
    double scale_ = 0;
    int rangeInMonths_ = 0;
};
