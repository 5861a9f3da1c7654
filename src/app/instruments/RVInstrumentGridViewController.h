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
//
// RVInstrumentGridItem — one item: the instrument's name, its symbol and its quote line (price,
// change, change in percent), redrawn when the current quote changes.
//
// Main thread only.

#include "RVInstrumentListContentViewController.h"

#include "RVGridView.h"
#include "RVGridViewItem.h"

#include "kit/KeyValueObserving.h"

#include <QLabel>
#include <QPointer>

#include <optional>
#include <vector>

class RVMultiplexingArrayController;

// The selection frame of a grid item: a rounded frame, in the selection colour while the grid has
// the focus in the active window, a muted blue without the focus, grey in an inactive window.
class RVInstrumentGridBorderView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
    bool isSelected() const { return x_isSelected; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool x_isSelected = false;
};

class RVInstrumentGridItem : public RVGridViewItem
{
    Q_OBJECT

public:
    RVInstrumentGridItem();
    ~RVInstrumentGridItem() override;

    RVGridViewItem *copy() const override;
    void setRepresentedObject(const kit::Value &object) override;
    void setSelected(bool selected) override;

    // Price, change and change in percent of the current quote, each formatted; blanks between.
    QString quoteString() const;
    RVInstrumentGridBorderView *borderView() const { return x_borderView; }
    QLabel *nameLabel() const { return x_nameLabel; }
    QLabel *symbolLabel() const { return x_symbolLabel; }
    QLabel *quoteLabel() const { return x_quoteLabel; }

private:
    QWidget *buildView();
    void refresh();

    QPointer<RVInstrumentGridBorderView> x_borderView;
    QPointer<QLabel> x_nameLabel;
    QPointer<QLabel> x_symbolLabel;
    QPointer<QLabel> x_quoteLabel;
    std::vector<kit::Observation> x_observations;
};

class RVInstrumentGridViewController : public RVInstrumentListContentViewController, public RVGridViewDelegate
{
    KIT_OBJECT(RVInstrumentGridViewController)

public:
    RVInstrumentGridViewController();
    ~RVInstrumentGridViewController() override;

    RVMultiplexingArrayController *multiplexingSecuritiesArrayController() const { return x_multiplexing.get(); }
    void setMultiplexingSecuritiesArrayController(RVMultiplexingArrayController *controller);
    RVGridView *gridView();

    double scale() const { return x_scale; }
    void setScale(double scale);
    void scaleToMin() { setScale(0); }
    void scaleToMax() { setScale(1); }
    int rangeInMonths() const { return x_rangeInMonths; }
    void setRangeInMonths(int months);

    void takeFirstResponder();
    void revealSelection();

    kit::Dictionary configuration() const override;
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override;
    const std::optional<kit::Dictionary> &pendingConfiguration() const { return x_pendingConfiguration; }

protected:
    QWidget *loadView() override;
    void willActivate() override;
    void willDeactivate() override;

private:
    void applyConfiguration(const kit::Dictionary &configuration);

    kit::Ref<RVMultiplexingArrayController> x_multiplexing;
    QPointer<RVGridView> x_grid;
    kit::Observation x_arrangedObservation;
    std::optional<kit::Dictionary> x_pendingConfiguration;
    double x_scale = 0;
    int x_rangeInMonths = 0;
};
