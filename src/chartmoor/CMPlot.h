#pragma once

// Plots: the graph components that draw data in a plot space. CMPlot is the
// base (plot space, title, cursor location and the class-wide cursor symbol);
// CMDataPlot adds the data source and places the cursor symbol.

#include "CMGraphComponent.h"
#include "CMPlotSpace.h"
#include "CMPlotSymbol.h"

#include <QString>

class CMPlotDataSource;

class CMPlot : public CMGraphComponent
{
public:
    CMPlot();
    ~CMPlot() override;

    const kit::Ref<CMPlotSpace> &plotSpace() const { return plotSpace_; }
    void setPlotSpace(kit::Ref<CMPlotSpace> space);
    // The name the legend shows; null keeps the plot out of the legend.
    const QString &title() const { return title_; }
    void setTitle(const QString &title) { title_ = title; }
    QPointF plotCursorLocation() const { return plotCursorLocation_; }

    // The symbol every plot draws at its cursor; null draws none.
    static kit::Ref<CMPlotSymbol> plotCursorSymbol();
    static void setPlotCursorSymbol(kit::Ref<CMPlotSymbol> symbol);

    virtual void drawLegendSymbolInRect(const QRectF &rect, kit::GraphicsContext &context);
    // No plot answers a nearest point; null.
    virtual const CMPlotPoint *plotPointNearestViewPoint(const QPointF &point, unsigned dimension);
    virtual CMPlotRange plotRangeInCurrentPlotSpaceForDimension(unsigned dimension);
    virtual CMPlotRange plotRangeForDimension(unsigned dimension);
    virtual void reloadData();

protected:
    void setPlotCursorLocation(const QPointF &location) { plotCursorLocation_ = location; }

private:
    kit::Ref<CMPlotSpace> plotSpace_;
    QString title_;
    QPointF plotCursorLocation_;
};

class CMDataPlot : public CMPlot
{
public:
    CMDataPlot();
    ~CMDataPlot() override;

    CMPlotDataSource *dataSource() const { return dataSource_; }
    // Not owned: the data source must outlive the plot or be unset first.
    virtual void setDataSource(CMPlotDataSource *dataSource) { dataSource_ = dataSource; }

    void setPlotCursorForViewPoint(const QPointF &point) override;
    void drawPlotCursorInContext(kit::GraphicsContext &context) override;
    // The cursor symbol's rectangle at the cursor; null without a symbol.
    QRectF rectForPlotCursor() override;

private:
    CMPlotDataSource *dataSource_ = nullptr;
};
