#pragma once

// A pie chart: one slice per component of a data source, clockwise from twelve o'clock, each slice as
// large as its share of the total; optional percentage texts inside the slices, optional outer texts
// beside them (moved apart where neighbours would overlap), a shadow, slice borders and an optional
// legend of colour swatches and texts beside the pie.
//
// A slice whose share rounds to 0 % is left out of the pie: no fill, no border, no texts (its colour
// and its legend entry stay). Percentage texts keep apart: one that would overlap an earlier one moves
// towards the centre along its slice until it is clear, and is left out when it finds no room.
//
// Values are doubles; a value that is negative or not a number counts as 0. With a total of 0 every
// slice takes an equal share and no texts are drawn. A view too small for a pie (radius 0 or less)
// draws no pie. A slice without a colour from the delegate gets one from the view's own generator,
// seeded again before every drawing, so the same slice has the same colour in the pie, in the legend
// and at every repaint.
//
// Slice paths are built once per change of values or geometry and reused by every paint.
//
// Main thread only.

#include "kit/Value.h"
#include "kit/ui/View.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>

#include <optional>
#include <random>
#include <vector>

class RVPieChartView;

class RVPieChartViewDataSource
{
public:
    virtual ~RVPieChartViewDataSource();
    virtual int numberOfComponentsInPieChartView(RVPieChartView &view) = 0;
    // A number; anything else counts as 0.
    virtual kit::Value pieChartViewValueOfComponent(RVPieChartView &view, int index) = 0;

    // The optional answers: a data source that gives legend texts, outer texts or tooltips says so.
    virtual bool respondsToLegendText() const { return false; }
    virtual QString pieChartViewLegendTextOfComponent(RVPieChartView &view, int index);
    virtual bool respondsToOuterSliceText() const { return false; }
    virtual kit::Value pieChartViewOuterSliceTextOfComponent(RVPieChartView &view, int index);
    virtual bool respondsToTooltip() const { return false; }
    virtual QString pieChartViewTooltipForComponent(RVPieChartView &view, int index);
};

class RVPieChartViewDelegate
{
public:
    virtual ~RVPieChartViewDelegate();
    // The slice's fill; an invalid colour lets the view choose.
    virtual QColor pieChartViewColorOfComponent(RVPieChartView &view, int index) = 0;
};

class RVPieChartView : public kit::View
{
    Q_OBJECT

public:
    explicit RVPieChartView(QWidget *parent = nullptr);
    ~RVPieChartView() override;

    // Neither is owned; each must outlive the view or be unset first.
    RVPieChartViewDelegate *delegate() const { return delegate_; }
    void setDelegate(RVPieChartViewDelegate *delegate);
    RVPieChartViewDataSource *dataSource() const { return dataSource_; }
    void setDataSource(RVPieChartViewDataSource *dataSource);
    // Reads the count and every value again, then the slice paths.
    void reloadData();

    int legendPosition() const { return legendPosition_; }
    void setLegendPosition(int position);
    float borderThickness() const { return borderThickness_; }
    void setBorderThickness(float thickness);
    bool displaysLegend() const { return displaysLegend_; }
    void setDisplaysLegend(bool flag);
    bool displaysPercentages() const { return displaysPercentages_; }
    void setDisplaysPercentages(bool flag);
    bool drawsShadow() const { return displaysShadow_; }
    void setDrawsShadow(bool flag);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool flag);
    bool drawsSliceBorders() const { return drawsSliceBorders_; }
    void setDrawsSliceBorders(bool flag);
    bool displaysSliceTexts() const { return displaysSliceTexts_; }
    void setDisplaysSliceTexts(bool flag);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor &color);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor &color);
    QColor sliceTextColor() const { return sliceTextColor_; }
    void setSliceTextColor(const QColor &color);
    QFont sliceFont() const { return sliceFont_; }
    void setSliceFont(const QFont &font) { sliceFont_ = font; }
    QColor outerSliceTextColor() const { return outerSliceTextColor_; }
    void setOuterSliceTextColor(const QColor &color);
    QFont outerSliceFont() const { return outerSliceFont_; }
    void setOuterSliceFont(const QFont &font);
    QColor legendTextColor() const { return legendTextColor_; }
    void setLegendTextColor(const QColor &color);
    QFont legendFont() const { return legendFont_; }
    void setLegendFont(const QFont &font);
    QColor highlightedLegendTextColor() const { return highlightedLegendTextColor_; }
    void setHighlightedLegendTextColor(const QColor &color);
    QFont highlightedLegendFont() const { return highlightedLegendFont_; }
    void setHighlightedLegendFont(const QFont &font);

    // The margins inside the pie area (bottom, top, left, right).
    QMarginsF margins() const { return QMarginsF(leftMargin_, topMargin_, rightMargin_, bottomMargin_); }
    QRectF pieRect() const { return pieRect_; }
    QRectF legendRect() const { return legendRect_; }
    QPointF pieCenterPoint() const { return pieCenterPoint_; }
    float pieRadius() const { return pieRadius_; }
    const std::vector<double> &sliceValues() const { return sliceValues_; }
    double totalValue() const { return totalValue_; }
    const std::vector<QPainterPath> &slicePaths() const { return slicePaths_; }
    // Each slice's start angle and span in degrees (90 is twelve o'clock; slices run clockwise).
    struct SliceAngles
    {
        double start = 0.0;
        double span = 0.0;
    };
    const std::vector<SliceAngles> &sliceAngles() const { return sliceAngles_; }
    // The marked slice (none: −1); nothing in the view marks one.
    int mouseOverSliceWithIndex() const { return mouseOverSlice_; }
    // The fill of the slice (the delegate's, else the generated one).
    QColor colorOfSliceWithIndex(int index);
    // The percentage text of a slice as drawn ("25%").
    QString percentageTextOfSlice(int index) const;
    // Whether the slice is drawn: not when its share rounds to 0 % (its percentage text is "0%").
    bool isSliceShown(int index) const;
    // The outer text boxes as last drawn, in slice order (a null rectangle for a slice left out).
    const std::vector<QRectF> &outerTextBoxes() const { return outerTextBoxes_; }
    // The percentage text boxes as last drawn, in slice order (a null rectangle where none is drawn).
    const std::vector<QRectF> &percentageTextBoxes() const { return percentageTextBoxes_; }
    // The tooltip of the marked slice; empty without one.
    QString toolTipText() const;

    // The whole drawing into a context (the paint event, printing and tests use it).
    void drawInContext(kit::GraphicsContext &context, const QRectF &dirtyRect);

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void calculatePieChartAndLegendRects();
    void calculatePieSlicePaths();
    bool hasLegend() const;
    void seedColors();
    QColor nextGeneratedColor();
    void drawPie(kit::GraphicsContext &context);
    void drawLegend(kit::GraphicsContext &context);
    void updateRect(const QRectF &rect);

    RVPieChartViewDelegate *delegate_ = nullptr;
    RVPieChartViewDataSource *dataSource_ = nullptr;
    bool displaysLegend_ = false;
    bool displaysPercentages_ = false;
    bool displaysShadow_ = false;
    bool drawsBackground_ = false;
    bool drawsSliceBorders_ = true;
    bool displaysSliceTexts_ = false;
    int legendPosition_ = 0;
    QColor backgroundColor_ = Qt::white;
    QColor borderColor_ = Qt::black;
    QColor sliceTextColor_ = Qt::white;
    QFont sliceFont_;
    QColor outerSliceTextColor_ = Qt::black;
    QFont outerSliceFont_;
    QColor legendTextColor_ = Qt::black;
    QFont legendFont_;
    QColor highlightedLegendTextColor_ = Qt::black;
    QFont highlightedLegendFont_;
    QRectF pieRect_;
    QRectF legendRect_;
    QPointF pieCenterPoint_;
    float pieRadius_ = 0.0f;
    float bottomMargin_ = 5.0f, topMargin_ = 5.0f, leftMargin_ = 5.0f, rightMargin_ = 5.0f;
    float borderThickness_ = 0.3f;
    std::vector<QPainterPath> slicePaths_;
    std::vector<SliceAngles> sliceAngles_;
    std::vector<double> sliceValues_;
    double totalValue_ = 0.0;
    int mouseOverSlice_ = -1;
    std::vector<QRectF> outerTextBoxes_;
    std::vector<QRectF> percentageTextBoxes_;
    std::minstd_rand colorGenerator_{113};
};
