/*
 * Builds one grid cell for an instrument: text labels over a chart of closes and volumes, plus the
 * frame drawn when the cell is selected. Text and chart update separately: refresh rewrites the
 * labels from the represented object, while updateGraph picks the records of the period, thins
 * them to the chart's width and lets the graph read them back. The item is the data source of both
 * plots and the delegate of the date axis, so historicalQuotes_ is the state they share. It is
 * stored newest first, but the plots and the axis count from the oldest, and the callbacks reverse
 * the index. Observed changes and resizes go through scheduleGraphUpdate, which merges them into
 * one pass.
 */
#include "RVInstrumentGridItem.h"

#include "foundation/RVBlockUtils.h"
#include "gui/RVBorderView.h"
#include "gui/RVElidingLabel.h"
#include "gui/RVFill.h"
#include "gui/RVFormatterController.h"

#include "chartmoor/CMBarPlot.h"
#include "chartmoor/CMDateAxis.h"
#include "chartmoor/CMDrawingUtilities.h"
#include "chartmoor/CMFill.h"
#include "chartmoor/CMGraphView.h"
#include "chartmoor/CMLineStyle.h"
#include "chartmoor/CMPlotArea.h"
#include "chartmoor/CMPlotScale.h"
#include "chartmoor/CMPlotSpace.h"
#include "chartmoor/CMScatterPlot.h"
#include "chartmoor/CMXYGraph.h"
#include "chartmoor/CMYAxis.h"

#include "model/RVQuoteClient.h"
#include "quotedata/RVHistoricalQuote.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsTypes.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Seconds in a day, since date intervals are in seconds; one unit of the empty date axis is one
// day.
constexpr double kDay = 86400.0;

// A range the chart can show: 5 % of the prices' extent above and below, never below 0; a flat
// price sits in the middle of 5 % of it to either side; no price (or no number) gives location 10
// and length 100.
CMPlotRange widenedPriceRange(const CMPlotRange &fitted)
{
    // Closes from 100 to 120 (location 100, length 20) give location 99 and length 22, so the
    // range ends at 121. When the lower end is held at 0 the length stays the same, and the margin
    // cut off below is added above.
    const double length = 1.1 * fitted.length;
    if (!std::isfinite(length) || !std::isfinite(fitted.location))
        return CMPlotRange{10.0, 100.0};
    // At a flat price of 0, 5 % to either side would still be an empty range, so zero and negative
    // values take the default range.
    if (fitted.length == 0.0)
        return fitted.location > 0.0 ? CMPlotRangeAroundValue(fitted.location, 0.05) : CMPlotRange{10.0, 100.0};
    return CMPlotRange{std::max(fitted.location - 0.05 * fitted.length, 0.0), length};
}

} // namespace

// ---- RVInstrumentGridBorderView ----

void RVInstrumentGridBorderView::setSelected(bool selected)
{
    // Setting the same state again costs no repaint.
    if (selected == isSelected_)
        return;
    isSelected_ = selected;
    update();
}

void RVInstrumentGridBorderView::paintEvent(QPaintEvent *)
{
    if (!isSelected_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The focus is read from the parent, because it is the grid and not the single cell that takes
    // the keyboard focus.
    const QWidget *grid = parentWidget(); // the grid view holds the items' views
    QColor colour(Qt::gray);
    if (isActiveWindow())
        colour =
            grid && grid->hasFocus() ? palette().color(QPalette::Active, QPalette::Highlight) : QColor(113, 130, 172);
    // The pen is 4 wide and centred on the path, so 2 of it fall outside. The inset of 2 at top
    // and bottom puts the outer edge of the stroke right on the widget's edge; a smaller one would
    // clip it.
    const QRectF frame = QRectF(rect()).adjusted(4, 2, -8, -2);
    QPen pen(colour, 4);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 2, 2);
}

// ---- RVInstrumentGridItem ----

RVInstrumentGridItem::RVInstrumentGridItem()
    : RVGridViewItem([](RVGridViewItem &item) { return static_cast<RVInstrumentGridItem &>(item).buildView(); })
{ }

RVInstrumentGridItem::~RVInstrumentGridItem()
{
    // The observation callbacks capture this as a plain pointer, so they go first, before anything
    // they would touch is torn down.
    observations_.clear();
    if (graphView_)
        graphView_->removeEventFilter(this);
    // The plots keep a plain pointer to their data source and the date axis to its delegate.
    if (pricePlot_)
        pricePlot_->setDataSource(nullptr);
    if (volumePlot_)
        volumePlot_->setDataSource(nullptr);
    if (graph_ && graph_->bottomAxis())
        graph_->bottomAxis()->setDelegate(nullptr);
}

// Only the period is carried over. The represented object, the selection and the observations are
// not, and the copy builds a view of its own.
RVGridViewItem *RVInstrumentGridItem::copy() const
{
    auto *item = new RVInstrumentGridItem;
    item->rangeInMonths_ = rangeInMonths_;
    return item;
}

// Runs through the function handed to the base constructor. An object or a selection may have been
// set before there was a view, when refresh and scheduleGraphUpdate return without effect; that is
// why both are called again at the end, once the labels and the graph exist.
QWidget *RVInstrumentGridItem::buildView()
{
    auto *view = new RVInstrumentGridBorderView;
    view->setObjectName(QStringLiteral("RVInstrumentGridItem"));
    // Catches up on a selection made before the view existed, which setSelected could not pass on.
    view->setSelected(isSelected());
    borderView_ = view;
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(12, 8, 14, 10);
    layout->setSpacing(2);
    // A long name ends in an ellipsis where the symbol leaves it no more room.
    nameLabel_ = new RVElidingLabel(view);
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    QFont bold = nameLabel_->font();
    bold.setBold(true);
    nameLabel_->setFont(bold);
    symbolLabel_ = new QLabel(view);
    symbolLabel_->setObjectName(QStringLiteral("symbolLabel"));
    quoteLabel_ = new QLabel(view);
    quoteLabel_->setObjectName(QStringLiteral("quoteLabel"));
    symbolLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The ignored width keeps long texts from forcing the cell wider than the grid wants it. Plain
    // text shows a name containing markup characters literally.
    for (QLabel *label : {nameLabel_.data(), symbolLabel_.data(), quoteLabel_.data()}) {
        label->setTextFormat(Qt::PlainText);
        label->setMinimumWidth(0);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // The symbol takes back its natural width, so that the name, which has the stretch, is the one
    // to give way.
    symbolLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // refresh writes this label as HTML with coloured spans, so it alone needs rich text.
    quoteLabel_->setTextFormat(Qt::RichText);
    // The name and the symbol on one line, the quote line below across the whole width.
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(nameLabel_, 1);
    line->addWidget(symbolLabel_);
    layout->addLayout(line);
    layout->addWidget(quoteLabel_);

    // The chart, with the message box over it when there is nothing to chart.
    auto *chart = new QWidget(view);
    chart->setObjectName(QStringLiteral("chart"));
    auto *stack = new QStackedLayout(chart);
    // This mode shows all the stacked widgets at once and only raises the current one. That is the
    // graph view, added first, so the message view has to be raised explicitly below.
    stack->setStackingMode(QStackedLayout::StackAll);
    graphView_ = new CMSimpleGraphView(chart);
    graphView_->setObjectName(QStringLiteral("graphView"));
    graphView_->setMinimumSize(0, 0);
    graphView_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    messageView_ = new RVTextBoxView(chart);
    messageView_->setObjectName(QStringLiteral("messageView"));
    messageView_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    stack->addWidget(graphView_);
    stack->addWidget(messageView_);
    messageView_->raise();
    layout->addWidget(chart, 1);

    messageView_->setInset(QSizeF(8, 8));
    messageView_->setXCornerRadius(4);
    messageView_->setYCornerRadius(4);
    messageView_->setBorderColor(QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    messageView_->setBorderLineWidth(1);
    messageView_->setFont(kit::systemFont(11));
    messageView_->setTextColor(Qt::black);
    messageView_->setFill(RVFill::fillWithGradient(
        kit::Gradient(QColor::fromRgbF(0.85f, 0.85f, 0.85f), QColor::fromRgbF(0.95f, 0.95f, 0.95f)), 90));
    kit::Shadow shadow;
    shadow.offset = QSizeF(2, -2);
    shadow.blur = 4;
    shadow.color = kit::Shadow::defaultColor();
    messageView_->setShadow(shadow);
    messageView_->hide();

    buildGraph();
    // The number of points depends on the width of the graph view, so its resize events must reach
    // eventFilter.
    graphView_->installEventFilter(this);
    refresh();
    scheduleGraphUpdate();
    return view;
}

// Needs graphView_ to exist. The data source and delegate pointers set here are plain ones, which
// the destructor takes back.
void RVInstrumentGridItem::buildGraph()
{
    graph_ = CMXYGraph::graph();
    graph_->setLeftPadding(5);
    graph_->setRightPadding(10);
    graph_->setTopPadding(8);
    graph_->setFill(CMColorFill::colorFillWithColor(QColor(Qt::white)));

    if (CMXAxis *bottom = graph_->bottomAxis().get()) {
        bottom->setMinorGridLineStyle({});
        bottom->setDelegate(this);
        bottom->setLabelTickSpacing(QSizeF(0, 1));
    }
    if (CMYAxis *right = graph_->rightAxis().get()) {
        right->setMinorGridLineStyle({});
        right->setMajorGridLineStyle(CMLineStyle::lineStyleWithColor(CMColorWithWhite(0.0f, 0.3f), 1.0f));
        right->setAlignment(1);
        right->setWidth(0);
        right->setLabelTickSpacing(QSizeF(3, -10));
        right->setLabelFormatter(RVFormatterController::sharedInstance().priceFormatter());
    }

    pricePlot_ = CMScatterPlot::scatterPlot();
    // plotValueForField tells the two plots apart by this identifier; changing it here alone would
    // feed volumes to the price line.
    pricePlot_->setIdentifier(kit::Value("close"));
    pricePlot_->setTitle(kit::localized("Close Price"));
    pricePlot_->setDataSource(this);
    kit::Ref<CMLineStyle> line = CMLineStyle::lineStyleWithColor(CMCreateColorWithRGBComponents(0, 0, 0.1f, 1), 1);
    line->setLineCap(int(kit::LineCap::Round));
    pricePlot_->setLineStyle(line);
    pricePlot_->setFill(CMAxialGradientFill::axialGradientFillWithGradient(
        kit::Gradient(CMColorWithWhite(0.7f, 0.5f), CMColorWithWhite(0.9f, 0.5f)), 90));
    graph_->addPlot(pricePlot_, kit::Ref<CMPlotSpace>(graph_->defaultPlotSpace()));

    // Volumes get a plot space of their own because their y scale has nothing to do with prices;
    // updateGraph keeps the x ranges of the two equal.
    volumePlotSpace_ = CMXYPlotSpace::plotSpace();
    graph_->addPlotSpace(volumePlotSpace_);
    volumePlot_ = CMBarPlot::barPlot();
    volumePlot_->setIdentifier(kit::Value("volume"));
    volumePlot_->setDataSource(this);
    volumePlot_->setWidth(1);
    volumePlot_->setFill(CMColorFill::colorFillWithColor(QColor(Qt::gray)));
    graph_->addPlot(volumePlot_, volumePlotSpace_);

    graphView_->setGraph(graph_);
    graph_->setFrame(graphView_->bounds());
}

// The base class stores the object first, since the three calls after it read it back through
// representedObject().
void RVInstrumentGridItem::setRepresentedObject(const kit::Value &object)
{
    KIT_ASSERT_MAIN_THREAD();
    RVGridViewItem::setRepresentedObject(object);
    observeInstrument();
    refresh();
    scheduleGraphUpdate();
}

void RVInstrumentGridItem::observeInstrument()
{
    // Copies of the prototype get their object after they were made: observe the one they have now.
    observations_.clear();
    // Without an object the old observations are already gone and no new ones are made.
    const kit::Object *observed = representedObject().toObject();
    if (!observed)
        return;
    // These changes affect only the labels, so they refresh the text and leave the chart alone.
    for (const char16_t *keyPath : {u"instrument.currentQuote.price", u"instrument.currentQuote.close",
                                    u"instrument.currentQuote.change", u"instrument.name", u"instrument.symbol"})
        observations_.push_back(
            observed->observe(keyPath, kit::ObservingNew, [this](const kit::Change &) { refresh(); }));
    // No values asked for: a history is thousands of records.
    for (const char16_t *keyPath : {u"instrument.historicalQuotes", u"instrument.isUpdatingHistoricalQuotes"})
        observations_.push_back(observed->observe(keyPath, 0, [this](const kit::Change &) { scheduleGraphUpdate(); }));
}

void RVInstrumentGridItem::setSelected(bool selected)
{
    RVGridViewItem::setSelected(selected);
    if (borderView_)
        borderView_->setSelected(selected);
}

// Redraws directly, which also clears the scheduled flag, so a pass already queued finds nothing
// left to do. Before the view is built only the period is stored, and the first chart uses it.
void RVInstrumentGridItem::setRangeInMonths(int months)
{
    KIT_ASSERT_MAIN_THREAD();
    rangeInMonths_ = std::max(-1, months);
    updateGraph();
}

// Only watches: the event goes on to the base class. Resizing sends many events in a row, hence a
// scheduled update and not a direct one.
bool RVInstrumentGridItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == graphView_ && event->type() == QEvent::Resize)
        scheduleGraphUpdate();
    return RVGridViewItem::eventFilter(watched, event);
}

// The flag stays set from the first request until updateGraph clears it, so further requests in
// between add no second pass. Nothing is queued without a graph view; buildView schedules the
// first update itself.
void RVInstrumentGridItem::scheduleGraphUpdate()
{
    if (!graphView_ || graphUpdateScheduled_)
        return;
    graphUpdateScheduled_ = true;
    // The queued block can run after the item has been deleted; the guarded pointer is null then.
    QPointer<RVInstrumentGridItem> self(this);
    RVRunOnRunLoop([self] {
        // The flag is checked again because a direct updateGraph may have done the work in the
        // meantime.
        if (self && self->graphUpdateScheduled_)
            self->updateGraph();
    });
}

// ---- The chart's steps ----

std::optional<kit::Date> RVInstrumentGridItem::startDateForRange(int months, const kit::Date &now)
{
    if (months < 0)
        return std::nullopt;
    const QDateTime local = now.toQDateTime().toLocalTime();
    if (!local.isValid())
        return std::nullopt;
    // Any day of 2023 gives 1 January 2023 at the start of the day, local time.
    if (months == 0)
        return kit::Date::fromQDateTime(QDate(local.date().year(), 1, 1).startOfDay());
    // Keeps the time of day. A day missing in the target month becomes its last one: 31 March less
    // one month is 28 or 29 February.
    return kit::Date::fromQDateTime(local.addMonths(months > 0 ? -months : 0));
}

// Relies on the order of the list: undated records must be at its end, or the binary search may
// stop at the wrong place. The comparison is strict, so with days 5, 4, 3, 2 and a start of 3 the
// result is 2.
std::size_t RVInstrumentGridItem::countOfQuotesAfter(const RVHistoricalQuoteList &newestFirst, const kit::Date &start)
{
    // Newest first: the quotes after the start make up the front of the list. A record without a
    // date counts as before every start.
    const auto firstNotAfter = std::partition_point(
        newestFirst.begin(), newestFirst.end(), [&start](const kit::Ref<RVHistoricalQuote> &quote) {
            const std::optional<kit::Date> date = quote ? quote->date() : std::nullopt;
            return date && start < *date;
        });
    return std::size_t(firstNotAfter - newestFirst.begin());
}

// A width of 350.6 gives 250 points, one of 80 gives 80. The result is at least 1, so it can serve
// as a divisor.
std::size_t RVInstrumentGridItem::maximumNumberOfPoints(double deviceWidth)
{
    if (!std::isfinite(deviceWidth) || deviceWidth < 1.0)
        return 1;
    // The cap keeps the conversion to an integer in range for absurdly large widths.
    const double width = std::min(std::trunc(deviceWidth), 1.0e9);
    // Narrow charts would get no points at all from the margin of 100: one per unit instead.
    return std::size_t(width >= 101.0 ? width - 100.0 : width);
}

RVHistoricalQuoteList RVInstrumentGridItem::resampledQuotes(const RVHistoricalQuoteList &newestFirst, std::size_t count,
                                                            std::size_t maximum)
{
    count = std::min(count, newestFirst.size());
    maximum = std::max<std::size_t>(maximum, 1);
    // A series that fits is returned with its own record objects; new ones are made only for
    // resampling.
    if (count <= maximum)
        return RVHistoricalQuoteList(newestFirst.begin(), newestFirst.begin() + std::ptrdiff_t(count));
    // Rounded up, so the runs never exceed the maximum. With 10 quotes and a maximum of 4 the step
    // is 3, giving runs of 3, 3, 3 and 1; the last and oldest run may be short.
    const std::size_t step = (count + maximum - 1) / maximum;
    RVHistoricalQuoteList records;
    records.reserve((count + step - 1) / step);
    for (std::size_t first = 0; first < count; first += step) {
        const std::size_t end = std::min(first + step, count);
        // Summed in 64 bits because a run of 32-bit volumes can exceed 32 bits; the total is
        // saturated when stored. Missing records and negative volumes add nothing.
        long long volume = 0;
        for (std::size_t i = first; i < end; ++i)
            if (newestFirst[i])
                volume += std::max<long long>(newestFirst[i]->volume(), 0);
        // In newest-first order the last index of the run is its oldest quote. If that entry is
        // null, the record gets the volume but no date or close from it.
        const kit::Ref<RVHistoricalQuote> &oldest = newestFirst[end - 1];
        auto record = kit::make<RVHistoricalQuote>();
        if (oldest) {
            record->setDate(oldest->date());
            record->setClose(oldest->close());
        }
        record->setVolume(RVHistoricalQuote::saturatedInt32(volume));
        records.push_back(record);
    }
    return records;
}

// ---- Updating the chart ----

void RVInstrumentGridItem::showMessage(const QString &text)
{
    if (!messageView_)
        return;
    messageView_->setText(text);
    // The text alone decides visibility: an empty one uncovers the chart.
    messageView_->setVisible(!text.isEmpty());
    messageView_->update();
    if (borderView_)
        borderView_->setAccessibleDescription(text);
}

QString RVInstrumentGridItem::message() const
{
    // Asks isHidden and not isVisible, because a view in a window not yet shown counts as
    // invisible although its message is set.
    return messageView_ && !messageView_->isHidden() ? messageView_->text() : QString();
}

void RVInstrumentGridItem::updateGraph()
{
    KIT_ASSERT_MAIN_THREAD();
    // Cleared before the early return, as a flag left set would block every later scheduled
    // update.
    graphUpdateScheduled_ = false;
    if (!graphView_ || !graph_)
        return;
    ++graphUpdateCount_;
    auto *priceSpace = dynamic_cast<CMXYPlotSpace *>(graph_->defaultPlotSpace());
    auto *client = dynamic_cast<RVQuoteClient *>(kit::valueForKey(representedObject(), u"instrument").toObject());

    // The loaded records (a load started when there are none): only those of the chart's period are
    // made into record objects.
    if (client)
        client->loadIfNeeded();
    // Holding the shared pointer keeps this table alive for the whole pass, even if the client
    // replaces its own.
    const std::shared_ptr<const RVHistoricalRecords> records = client ? client->recordTable() : nullptr;
    if (!records || records->empty()) {
        if (priceSpace)
            priceSpace->yScale()->setPlotRange(CMPlotRange{10.0, 100.0});
        // No table means the load has not finished; an empty table means it has, without records.
        // A table can only come from a client, so the later branches may use client unchecked.
        if (!records)
            showMessage(kit::localized("Loading historical quotes…"));
        else if (client->isUpdatingHistoricalQuotes())
            showMessage(kit::localized("Downloading historical quotes…"));
        else
            showMessage(kit::localized("Historical quotes not available."));
        graphView_->redraw();
        return;
    }

    const std::optional<kit::Date> start = startDateForRange(rangeInMonths_, kit::Date::now());
    // Newest first: the records after the start make up the front (one without a date counts as
    // before every start), as countOfQuotesAfter counts them.
    std::size_t count = records->size();
    // Searches the column of seconds directly, so no record objects are made for quotes outside
    // the period. NaN marks a record without a date.
    if (start) {
        const double from = start->timeIntervalSinceReferenceDate();
        const auto first =
            std::partition_point(records->seconds.begin(), records->seconds.end(),
                                 [from](double seconds) { return !std::isnan(seconds) && from < seconds; });
        count = std::size_t(first - records->seconds.begin());
    }
    // The pass goes on with an empty series, so the graph drops its old line and the axis falls
    // back to its empty range.
    if (count == 0) {
        showMessage(kit::localized("No historical quotes available."));
        historicalQuotes_.clear();
    } else {
        showMessage(QString());
        // Device units, not logical ones: a view 300 wide at a pixel ratio of 2 counts as 600 and
        // may show 500 points.
        const double deviceWidth = graphView_->width() * graphView_->devicePixelRatioF();
        RVHistoricalQuoteList quotes;
        quotes.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            quotes.push_back(records->quoteAt(i));
        historicalQuotes_ = resampledQuotes(quotes, count, maximumNumberOfPoints(deviceWidth));
    }

    // The order matters: reloadData reads the new records through the data source, scaleToFit
    // derives the ranges from them, and only then are the ranges adjusted, as a later fit would
    // overwrite them.
    graph_->setFrame(graphView_->bounds());
    graph_->reloadData();
    graph_->scaleToFit();
    if (priceSpace) {
        priceSpace->yScale()->setPlotRange(widenedPriceRange(priceSpace->yScale()->plotRange()));
        const CMPlotRange x = priceSpace->xScale()->plotRange();
        // A single record sits at index 0 and gives a range without length, which cannot be drawn;
        // it becomes 0 to 100.
        if (x.length == 0.0 || !std::isfinite(x.length))
            priceSpace->xScale()->setPlotRange(CMPlotRange{std::isfinite(x.location) ? x.location : 0.0, 100.0});
    }
    if (volumePlotSpace_) {
        // From 0, so that the lowest volume still has a bar, up to three times the highest volume,
        // so that the bars stay in the lower third.
        const CMPlotRange fitted = volumePlotSpace_->yScale()->plotRange();
        // Volumes from 500 to 2000 are fitted as location 500 and length 1500, so the top is 2000
        // and the range becomes 0 to 6000.
        const double top = fitted.location + fitted.length;
        volumePlotSpace_->yScale()->setPlotRange(std::isfinite(top) && top > 0.0 ? CMPlotRange{0.0, 3.0 * top}
                                                                                 : CMPlotRange{0.0, 100.0});
        // Copied after the price range is final, so that each bar stands below the point of the
        // same record.
        if (priceSpace)
            volumePlotSpace_->xScale()->setPlotRange(priceSpace->xScale()->plotRange());
    }
    graph_->layoutSubcomponents();
    graphView_->redraw();
}

// ---- Data source and axis delegate ----

unsigned RVInstrumentGridItem::plotNumberOfRecords(CMPlot &) { return unsigned(historicalQuotes_.size()); }

// Field 0 is the x position, simply the record's index; field 1 is the value. Other fields and
// indices past the end give an empty value.
kit::Value RVInstrumentGridItem::plotValueForField(CMPlot &plot, unsigned field, unsigned recordIndex)
{
    const std::size_t count = historicalQuotes_.size();
    if (recordIndex >= count)
        return kit::Value();
    if (field == 0)
        return kit::Value(recordIndex);
    if (field != 1)
        return kit::Value();
    // Turns oldest first into newest first: of 5 records, index 0 reads entry 4 and index 4 reads
    // entry 0.
    const kit::Ref<RVHistoricalQuote> &record = historicalQuotes_[count - 1 - recordIndex];
    if (!record)
        return kit::Value();
    if (plot.identifier() == kit::Value("close"))
        return kit::Value(record->close());
    // Negative volumes become 0 before the conversion, which would otherwise turn them into huge
    // unsigned numbers.
    return kit::Value(unsigned(std::max(record->volume(), 0)));
}

std::optional<double> RVInstrumentGridItem::axisFirstTickPlotValue(CMAxis &) { return 0.0; }

std::optional<double> RVInstrumentGridItem::axisLastTickPlotValue(CMAxis &)
{
    // Ticks are record indices, so the last one is the count less one. The 100 of the empty chart
    // is the tick that dateAxisDateForTickValue maps to today.
    return historicalQuotes_.empty() ? 100.0 : double(historicalQuotes_.size() - 1);
}

std::optional<kit::Date> RVInstrumentGridItem::dateAxisDateForTickValue(CMDateAxis &, double value)
{
    const std::size_t count = historicalQuotes_.size();
    if (count == 0) {
        // The empty axis runs from 100 days ago to today.
        if (!std::isfinite(value))
            return std::nullopt;
        // Tick 100 is now, tick 70 is 30 days ago and tick 0 is 100 days ago.
        return kit::Date::fromTimeIntervalSinceReferenceDate(kit::Date::now().timeIntervalSinceReferenceDate() -
                                                             (100.0 - value) * kDay);
    }
    if (!std::isfinite(value) || value < 0.0)
        return std::nullopt;
    // A tick between two records takes the older one: 2.7 gives index 2. Values past the end are
    // limited to the newest record before the conversion.
    const std::size_t index = std::size_t(std::min(value, double(count - 1)));
    const kit::Ref<RVHistoricalQuote> &record = historicalQuotes_[count - 1 - index];
    return record ? record->date() : std::nullopt;
}

// ---- Quote line ----

kit::AttributedString RVInstrumentGridItem::quoteAttributedString() const
{
    kit::AttributedString line;
    const kit::Value &object = representedObject();
    if (!object.toObject())
        return line;
    const kit::Value quote = kit::valueForKeyPath(object, u"instrument.currentQuote");
    if (!quote.toObject())
        return line;
    const RVFormatterController &formatters = RVFormatterController::sharedInstance();
    // The string can be asked for before the view is built; the system font stands in for the
    // label's then.
    const kit::TextAttributes plain(quoteLabel_ ? quoteLabel_->font() : kit::systemFont(), Qt::black);
    // Without a formatter the raw value is shown. A formatter that returns nothing adds nothing,
    // but the blanks between the parts stay.
    auto add = [&](const std::shared_ptr<kit::NumberFormatter> &formatter, const kit::Value &value) {
        std::optional<kit::AttributedString> text;
        if (formatter)
            text = formatter->attributedStringForObjectValue(value, plain);
        if (text)
            line.append(*text);
        else if (!formatter)
            line.append(value.toString(), plain);
    };
    add(formatters.priceFormatter(), kit::valueForKey(quote, u"price"));
    line.append(QStringLiteral(" "), plain);
    add(formatters.priceFormatter(), kit::valueForKey(quote, u"change"));
    line.append(QStringLiteral(" "), plain);
    add(formatters.percentFormatter(), kit::valueForKey(quote, u"changePercent"));
    return line;
}

QString RVInstrumentGridItem::quoteString() const { return quoteAttributedString().string(); }

// Returns early until buildView has made the labels, which calls it again at its end.
void RVInstrumentGridItem::refresh()
{
    if (!nameLabel_)
        return;
    const kit::Value &object = representedObject();
    const bool hasObject = object.toObject() != nullptr;
    const QString name = hasObject ? kit::valueForKeyPath(object, u"instrument.name").toString() : QString();
    const QString symbol = hasObject ? kit::valueForKeyPath(object, u"instrument.symbol").toString() : QString();
    nameLabel_->setText(name);
    symbolLabel_->setText(symbol);
    const kit::AttributedString quote = quoteAttributedString();
    // Each run is escaped before it is put into the markup. Black is the plain colour, so only
    // runs the formatters coloured differently get a span.
    QString html;
    for (const kit::AttributedString::Run &run : quote.runs()) {
        const QString text = quote.string().mid(run.start, run.length).toHtmlEscaped();
        if (run.attributes.color() != QColor(Qt::black))
            html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(run.attributes.color().name(), text);
        else
            html += text;
    }
    quoteLabel_->setText(html);
    // Screen readers get the plain string without the HTML.
    quoteLabel_->setAccessibleName(quote.string());
    if (borderView_) {
        // Empty parts are left out so that no stray commas are read. Trimming matters because a
        // quote whose values all format to nothing still consists of two blanks.
        QStringList parts;
        for (const QString &part : {name, symbol, quote.string().trimmed()})
            if (!part.isEmpty())
                parts << part;
        borderView_->setAccessibleName(parts.join(QStringLiteral(", ")));
    }
}
