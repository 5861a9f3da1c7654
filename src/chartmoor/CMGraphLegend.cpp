/*
 * Draws a one-line legend of axis cursor values and plot titles, and hosts it in a view that
 * follows a graph view. The legend view observes the graph view's cursor notifications, which set
 * a visibility flag and ask for a repaint. Painting first copies the graph's plot area and base
 * axes into the legend, then draws from left to right, reading titles and cursor values at that
 * moment. The legend therefore stores no values that could go stale.
 */
#include "CMGraphLegend.h"

#include "CMAxis.h"
#include "CMFill.h"
#include "CMGraph.h"
#include "CMGraphView.h"
#include "CMPlot.h"
#include "CMPlotArea.h"
#include "CMTextStyle.h"
#include "StringDrawing.h"

#include "kit/Assert.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"

void CMInstallAccessibility();

CMGraphLegend::CMGraphLegend()
    : legendTextStyle_(CMTextStyle::textStyleWithFont(kit::systemFont(10), QColor(Qt::black)))
{
    setLeftPadding(10.0f);
    setBottomPadding(5.0f);
    setFill(CMColorFill::colorFillWithColor(QColor(Qt::white)));
}

CMGraphLegend::~CMGraphLegend() = default;

void CMGraphLegend::setLegendTextStyle(kit::Ref<CMTextStyle> style) { legendTextStyle_ = std::move(style); }

void CMGraphLegend::setPlotArea(kit::Ref<CMPlotArea> plotArea) { plotArea_ = std::move(plotArea); }

void CMGraphLegend::setAxes(std::vector<kit::Ref<CMAxis>> axes) { axes_ = std::move(axes); }

// The width is 0 because a top or bottom band takes its width from the parent. Only the height
// claims space there.
QSizeF CMGraphLegend::preferredSize() const { return QSizeF(0.0, 25.0); }

void CMGraphLegend::drawInContext(kit::GraphicsContext &context)
{
    CMBorderedGraphComponent::drawInContext(context);
    drawLegendInContext(context, false);
}

void CMGraphLegend::drawPlotCursorInContext(kit::GraphicsContext &context)
{
    // The background first, so that the previous cursor values are painted over.
    CMBorderedGraphComponent::drawInContext(context);
    drawLegendInContext(context, true);
}

// Moves x along as a pen: axis values come first, when wanted, then a symbol and text per titled
// plot. With a symbol 10 wide, text 40 wide and spacing 10, an entry starting at 10 has its text
// at 23 and the next entry starts at 73.
void CMGraphLegend::drawLegendInContext(kit::GraphicsContext &context, bool drawCursorValues)
{
    assertMainThread();
    double x = frame().x() + leftPadding();
    const double y = frame().y() + bottomPadding();
    const CMTextStyle *style = legendTextStyle_.get();
    if (drawCursorValues) {
        for (const kit::Ref<CMAxis> &axis : axes_) {
            const QString value = axis ? axis->displayValueAtCursor() : QString();
            // A null value skips the axis, while an empty one would still draw its colon.
            if (value.isNull())
                continue;
            const QString text = value + u':';
            CMDrawString(context, text, QPointF(x, y), style);
            x += CMStringSizeWithStyle(text, style).width() + 5.0;
        }
    }
    // Rebuilt on every draw. It ends up one longer than the number of plots drawn, the last value
    // being where a further entry would start. Untitled plots add nothing, so its indexes do not
    // match those of the plot area's list.
    startCoordinates_.clear();
    startCoordinates_.push_back(x);
    if (!plotArea_)
        return;
    for (const kit::Ref<CMPlot> &plot : plotArea_->plots()) {
        if (!plot || plot->title().isNull())
            continue;
        plot->drawLegendSymbolInRect(QRectF(QPointF(x, y + 3.0), legendSymbolSize_), context);
        const double textX = x + legendSymbolSize_.width() + 3.0;
        QString text = plot->title();
        if (drawCursorValues) {
            const QString value = plot->displayValueAtCursor();
            if (!value.isNull())
                text = plot->title() + QStringLiteral(": ") + value;
        }
        CMDrawString(context, text, QPointF(textX, y), style);
        // The measured text includes the cursor value, so later entries shift as the value grows
        // or shrinks.
        x = textX + CMStringSizeWithStyle(text, style).width() + spacing_;
        startCoordinates_.push_back(x);
    }
}

// ---- CMGraphLegendView ----

CMGraphLegendView::CMGraphLegendView(QWidget *parent) : kit::View(parent), graphLegend_(kit::make<CMGraphLegend>())
{
    CMInstallAccessibility();
    graphLegend_->setFrame(bounds());
}

CMGraphLegendView::~CMGraphLegendView() { stopObserving(); }

void CMGraphLegendView::stopObserving()
{
    for (const auto id : observations_)
        kit::NotificationCenter::defaultCenter().removeObservation(id);
    observations_.clear();
}

// Adds to the stored observations without clearing them, so stopObserving must run before this is
// called again. The sender limits the callbacks to the followed graph view, and the QPointer makes
// them do nothing once this view is gone.
void CMGraphLegendView::observe()
{
    if (!graphView_)
        return;
    kit::NotificationCenter &center = kit::NotificationCenter::defaultCenter();
    const kit::Object *sender = graphView_->notificationSender();
    QPointer<CMGraphLegendView> self(this);
    observations_.push_back(
        center.addObserver(CMGraphViewPlotCursorDidMoveNotificationName, sender, [self](const kit::Notification &) {
            // A repaint is enough for a move, since drawing asks the axes and plots for their
            // current values.
            if (self)
                self->update();
        }));
    observations_.push_back(
        center.addObserver(CMGraphViewDidHidePlotCursorNoticationName, sender, [self](const kit::Notification &) {
            if (self) {
                self->plotCursorVisible_ = false;
                self->update();
            }
        }));
    observations_.push_back(
        center.addObserver(CMGraphViewDidDisplayPlotCursorNoticationName, sender, [self](const kit::Notification &) {
            if (self) {
                self->plotCursorVisible_ = true;
                self->update();
            }
        }));
}

void CMGraphLegendView::setGraphView(CMGraphView *view)
{
    KIT_ASSERT_MAIN_THREAD();
    // Setting the same view again keeps the existing observations and cursor state.
    if (view == graphView_)
        return;
    stopObserving();
    graphView_ = view;
    // The notifications report later changes only, so a cursor already on display has to be picked
    // up here.
    plotCursorVisible_ = view && view->displaysPlotCursor();
    syncLegendWithGraph();
    // Must follow the assignment of graphView_, from which it takes the sender. With a null view
    // it registers nothing.
    observe();
    update();
}

// Gives the new legend its frame at once, but its plot area and axes only at the next paint.
void CMGraphLegendView::setGraphLegend(kit::Ref<CMGraphLegend> legend)
{
    graphLegend_ = std::move(legend);
    if (graphLegend_)
        graphLegend_->setFrame(bounds());
    update();
}

void CMGraphLegendView::syncLegendWithGraph()
{
    if (!graphLegend_)
        return;
    CMGraph *graph = graphView_ ? graphView_->graph() : nullptr;
    // Without a graph both are cleared, so the legend does not go on showing plots of the previous
    // one.
    graphLegend_->setPlotArea(graph ? graph->plotArea() : kit::Ref<CMPlotArea>());
    graphLegend_->setAxes(graph ? graph->baseAxes() : std::vector<kit::Ref<CMAxis>>());
}

void CMGraphLegendView::resizeEvent(QResizeEvent *event)
{
    kit::View::resizeEvent(event);
    if (graphLegend_)
        graphLegend_->setFrame(bounds());
}

void CMGraphLegendView::drawRect(kit::GraphicsContext &context, const QRectF &)
{
    if (!graphLegend_)
        return;
    // The graph may have been replaced or given new plots since the last paint.
    syncLegendWithGraph();
    // The two parts are drawn separately because the legend's drawInContext would leave out the
    // cursor values.
    graphLegend_->drawBackgroundInContext(context);
    graphLegend_->drawLegendInContext(context, plotCursorVisible_);
}

// Builds the legend as text with the same order and null tests as the drawing: an axis value Mon
// and a plot Price at 12 give "Mon: Price: 12". It does not sync with the graph, so it reflects
// the plot area and axes the legend holds from the last sync.
QString CMGraphLegendView::legendText() const
{
    if (!graphLegend_)
        return QString();
    QStringList parts;
    if (plotCursorVisible_)
        for (const kit::Ref<CMAxis> &axis : graphLegend_->axes())
            if (axis && !axis->displayValueAtCursor().isNull())
                parts << axis->displayValueAtCursor() + u':';
    if (graphLegend_->plotArea())
        for (const kit::Ref<CMPlot> &plot : graphLegend_->plotArea()->plots()) {
            if (!plot || plot->title().isNull())
                continue;
            const QString value = plotCursorVisible_ ? plot->displayValueAtCursor() : QString();
            parts << (value.isNull() ? plot->title() : plot->title() + QStringLiteral(": ") + value);
        }
    return parts.join(u' ');
}
