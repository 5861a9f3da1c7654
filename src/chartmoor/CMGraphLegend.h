#pragma once

// The legend of a graph: one line that leads with the cursor value of each of its axes (for an XY
// graph, the date under the cursor) while the cursor is shown, then, for every plot with a title,
// its legend symbol and title, with ": " and its value under the cursor while the cursor is shown.
// Untitled plots take no room. The line may run past the frame; nothing clips it.
//
// CMGraphLegendView hosts a legend for a graph view and repaints it whenever that view's plot
// cursor appears, moves or hides; it follows one graph view at a time.
//
// Main thread only.

#include "CMBorderedGraphComponent.h"

#include "kit/NotificationCenter.h"
#include "kit/ui/View.h"

#include <QPointer>

#include <vector>

class CMAxis;
class CMGraphView;
class CMPlotArea;
class CMTextStyle;

class CMGraphLegend : public CMBorderedGraphComponent
{
public:
    // A 10-point black system font, symbols 12 × 10, spacing 20, left padding 10, bottom padding 5,
    // a white fill.
    CMGraphLegend();
    ~CMGraphLegend() override;

    const kit::Ref<CMTextStyle> &legendTextStyle() const { return legendTextStyle_; }
    void setLegendTextStyle(kit::Ref<CMTextStyle> style);
    float spacing() const { return spacing_; }
    void setSpacing(float spacing) { spacing_ = spacing; }
    QSizeF legendSymbolSize() const { return legendSymbolSize_; }
    void setLegendSymbolSize(const QSizeF &size) { legendSymbolSize_ = size; }
    const kit::Ref<CMPlotArea> &plotArea() const { return plotArea_; }
    void setPlotArea(kit::Ref<CMPlotArea> plotArea);
    const std::vector<kit::Ref<CMAxis>> &axes() const { return axes_; }
    void setAxes(std::vector<kit::Ref<CMAxis>> axes);
    // Where each entry drawn last ended; the first is where the plot entries begin.
    const std::vector<double> &startCoordinates() const { return startCoordinates_; }

    // Height 25, no width of its own.
    QSizeF preferredSize() const override;
    // The whole legend: it is drawn again when the cursor changes.
    QRectF rectForPlotCursor() override { return frame(); }
    void drawInContext(kit::GraphicsContext &context) override;
    void drawPlotCursorInContext(kit::GraphicsContext &context) override;
    using CMBorderedGraphComponent::drawBackgroundInContext;
    void drawLegendInContext(kit::GraphicsContext &context, bool drawCursorValues);

private:
    std::vector<double> startCoordinates_;
    kit::Ref<CMPlotArea> plotArea_;
    std::vector<kit::Ref<CMAxis>> axes_;
    kit::Ref<CMTextStyle> legendTextStyle_;
    QSizeF legendSymbolSize_{12.0, 10.0};
    float spacing_ = 20.0f;
};

class CMGraphLegendView : public kit::View
{
    Q_OBJECT

public:
    explicit CMGraphLegendView(QWidget *parent = nullptr);
    ~CMGraphLegendView() override;

    CMGraphView *graphView() const { return graphView_; }
    // Follows the cursor of this view only (and stops following the previous one).
    void setGraphView(CMGraphView *view);
    CMGraphLegend *graphLegend() const { return graphLegend_.get(); }
    void setGraphLegend(kit::Ref<CMGraphLegend> legend);
    bool plotCursorVisible() const { return plotCursorVisible_; }

    // The legend line as drawn now (for the accessible value).
    QString legendText() const;

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void observe();
    void stopObserving();
    void syncLegendWithGraph();

    QPointer<CMGraphView> graphView_;
    kit::Ref<CMGraphLegend> graphLegend_;
    bool plotCursorVisible_ = false;
    std::vector<kit::NotificationCenter::ObserverId> observations_;
};
