// The instrument grid in the running application's window: the List/Grid control and View ▸ as
// Grid / as List switch between the table and the grid over the same list, selection and sort order;
// the items show each instrument's name and symbol and a chart of its history; the scale sizes every
// item; the period segments and the scale slider below the grid; type-ahead; double click; drags out
// and drops on a watch list's grid; the grid's state goes into the content view's configuration and
// comes back from it.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"

#include "app/instruments/RVInstrumentGridViewController.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/instruments/RVMultiplexingArrayController.h"

#include "app/RVAppDelegate.h"
#include "gui/RVElidingLabel.h"
#include "gui/RVGridView.h"
#include "app/RVMainWindowController.h"
#include "app/sourcelist/RVSourceListController.h"
#include "gui/RVSegmentedControl.h"
#include "gui/RVStackedViewController.h"
#include "gui/RVTableView.h"

#include "app/instruments/RVInstrumentPasteboard.h"
#include "app/panels/RVBookmarks.h"

#include "model/RVQuoteClient.h"
#include "quotedata/RVHistoricalQuote.h"

#include "kit/KeyValueCoding.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UserDefaults.h"
#include "kit/ArrayController.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A running application whose context holds twelve stocks, Company A to Company L with symbols S00
// to S11, shown through the library's own stocks list. The helpers reach the grid, the table and
// the controls through content each time they are called, so a test that shows another list has to
// point content at the new controller first; from then on grid() and table() answer for that one.
class InstrumentGridApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(app.launch(), -1);
        kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
        for (int i = 0; i < 12; ++i) {
            auto stock = context->insertNewObject(u"Stock");
            stock->setValue(u"name", kit::Value(QStringLiteral("Company %1").arg(QChar(u'A' + i))));
            // Two digits with a leading zero make the order of the symbols as text the same as the
            // order of insertion; without it S10 would sort before S2.
            stock->setValue(u"symbol", kit::Value(QStringLiteral("S%1").arg(i, 2, 10, QLatin1Char('0'))));
            stock->setValue(u"currency", kit::Value("EUR"));
            // A year and a half of daily history, ending yesterday; the last stock has none.
            if (i < 11)
                dynamic_cast<RVQuoteClient &>(*stock).setHistoricalQuotes(history(400 + 10 * i, i));
            auto quote = context->insertNewObject(u"Quote");
            // Price and close differ both ways across the list: for i = 0 the price is 40.25
            // against a close of 39.00, a rise, and for i = 1 it is 43.25 against 44.00, a fall.
            quote->setValue(u"price", kit::Value(kit::Decimal(QStringLiteral("%1.25").arg(40 + 3 * i))));
            quote->setValue(u"close",
                            kit::Value(kit::Decimal(QStringLiteral("%1.00").arg(40 + 3 * i + (i % 2 ? 1 : -1)))));
            stock->setValueForKey(kit::Value(quote.get()), u"currentQuote");
            stocks.push_back(stock);
        }
        context->processPendingChanges();
        // The library's stocks, chosen in the source list as a person would.
        ASSERT_TRUE(app.controller()->sourceListController()->selectSourceListItem(QStringLiteral("stocks")));
        app.passes(5);
        content = kit::Ref<RVInstrumentsContentViewController>(
            dynamic_cast<RVInstrumentsContentViewController *>(app.controller()->activeContentViewController()));
        ASSERT_NE(content.get(), nullptr);
        // Sorted by symbol, the item at index i shows stocks[i]; the tests below count on this
        // when they name an item by its index.
        content->multiplexingSecuritiesArrayController()->setSortDescriptors(
            {kit::SortDescriptor(QStringLiteral("symbol"))});
        app.window()->activateWindow();
        (void)QTest::qWaitForWindowActive(app.window(), 2000);
    }
    void TearDown() override
    {
        // The application's controller ends with it.
        content = nullptr;
        app.quit();
    }

    // Makes one quote a day, newest first, starting 24 hours ago and going back in steps of 86400
    // seconds. seed varies the level and the phase, so that no two stocks get the same curve.
    static RVHistoricalQuoteList history(int days, int seed)
    {
        RVHistoricalQuoteList quotes;
        const double yesterday = kit::Date::now().timeIntervalSinceReferenceDate() - 86400.0;
        for (int d = 0; d < days; ++d) {
            auto quote = kit::make<RVHistoricalQuote>();
            quote->setDate(kit::Date::fromTimeIntervalSinceReferenceDate(yesterday - d * 86400.0));
            // A sine wave of 8 around a base of 40 + 3 * seed, with 0 to 4 added in a five-day
            // pattern. For seed 0 and d = 0 this is 40; the values cannot fall below 32, so a
            // close is never zero or negative.
            quote->setClose(float(40 + seed * 3 + 8 * std::sin((d + seed * 5) / 23.0) + d % 5));
            // The remainder runs from 0 to 12, which keeps the volume between 100000 and 160000;
            // for seed 0 the first two days give 100000 and 135000.
            quote->setVolume(100000 + 5000 * ((d * 7 + seed) % 13));
            quotes.push_back(quote);
        }
        return quotes;
    }

    // What the source list does when it shows a list with its stored configuration.
    void attach(const std::optional<kit::Dictionary> &configuration)
    {
        // Holds a reference of its own, because the next line takes the list away from the content
        // controller and it has to be handed back afterwards.
        const kit::Ref<kit::ArrayController> list(content->instrumentArrayController());
        content->setInstrumentArrayController(nullptr);
        content->setConfiguration(configuration);
        content->setInstrumentArrayController(list.get());
        app.passes(5);
    }
    RVGridView *grid() { return content->instrumentGridViewController()->gridView(); }
    // Runs the loop until the grid's item animations (moves and fades) have ended and gone.
    void animationsEnd()
    {
        // A change of layout may start its animations only when the loop runs. Without this first
        // pass the wait could find no animation yet and return too early; the pass after the wait
        // handles what the end of the animations queued.
        rvtest::runUntilIdle();
        EXPECT_TRUE(rvtest::waitUntil([&] { return grid()->findChildren<QPropertyAnimation *>().isEmpty(); }));
        rvtest::runUntilIdle();
    }
    RVSummarizingTableView *table() { return content->instrumentTableViewController()->instrumentsTableView(); }
    void clickSegment(int segment)
    {
        // Segment 0 is the list and 1 the grid. The click goes through the real control, so the
        // mode changes by the same route as for a user; an assertion that fails here leaves only
        // this helper.
        auto *control =
            content->controlsView()->findChild<RVSegmentedControl *>(QStringLiteral("viewModeSegmentedControl"));
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isVisible());
        const QRectF frame = control->segmentFrames().value(segment);
        QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, frame.center().toPoint());
        app.passes();
    }
    QStringList gridTexts(QLabel *(RVInstrumentGridItem::*label)() const)
    {
        QStringList texts;
        for (RVGridViewItem *item : grid()->items())
            if (auto *gridItem = qobject_cast<RVInstrumentGridItem *>(item)) {
                // Asks for the view before the label, since an item outside the visible part may
                // not have loaded its view yet.
                gridItem->view();
                texts << (gridItem->*label)()->text();
            }
        return texts;
    }
    // With RV_SCREENSHOT_DIR set (a run under Xvfb), the window as it looks now.
    void shot(const QString &name)
    {
        const QByteArray folder = qgetenv("RV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            app.window()->grab().save(QString::fromLocal8Bit(folder) + u'/' + name + QStringLiteral(".png"));
    }

    RVInstrumentGridItem *gridItem(std::size_t index)
    {
        return qobject_cast<RVInstrumentGridItem *>(grid()->itemAtIndex(index));
    }
    RVInstrumentGridViewController *gridController() { return content->instrumentGridViewController(); }
    // Waits until every shown item has drawn its chart.
    bool chartsDrawn()
    {
        // Polls for at most three seconds and answers false if time runs out. Items without a
        // loaded view are passed over, because they have drawn nothing and would hold the wait up
        // to its end.
        return QTest::qWaitFor(
            [&] {
                for (RVGridViewItem *item : grid()->items()) {
                    auto *instrumentItem = qobject_cast<RVInstrumentGridItem *>(item);
                    if (instrumentItem && instrumentItem->isViewLoaded() && instrumentItem->graphUpdateCount() == 0)
                        return false;
                }
                return true;
            },
            3000);
    }

    rvtest::InProcessApp app;
    kit::Ref<RVInstrumentsContentViewController> content;
    std::vector<kit::Ref<kit::ManagedObject>> stocks;
};

} // namespace

TEST_F(InstrumentGridApp, TheGridSegmentShowsTheListAsItemsAndTheMenuGoesBackToTheTable)
{
    ASSERT_TRUE(table()->isVisible());
    EXPECT_TRUE(app.isEnabled(QStringLiteral("viewAsGrid:")));
    clickSegment(1);
    EXPECT_EQ(content->viewMode(), 1);
    ASSERT_TRUE(grid()->isVisible());
    EXPECT_FALSE(table()->isVisible());
    ASSERT_EQ(grid()->items().size(), 12u);
    EXPECT_EQ(gridTexts(&RVInstrumentGridItem::nameLabel).front(), QStringLiteral("Company A"));
    EXPECT_EQ(gridTexts(&RVInstrumentGridItem::symbolLabel).back(), QStringLiteral("S11"));
    QAction *asGrid = app.menuItem(QStringLiteral("viewAsGrid:"));
    ASSERT_NE(asGrid, nullptr);
    app.isEnabled(QStringLiteral("viewAsGrid:")); // validates the items
    EXPECT_TRUE(asGrid->isChecked());
    shot(QStringLiteral("grid-scale-0"));

    // Goes back through the menu rather than the segment, so both ways of switching are covered.
    app.menuItem(QStringLiteral("viewAsList:"))->trigger();
    app.passes();
    EXPECT_EQ(content->viewMode(), 0);
    EXPECT_TRUE(table()->isVisible());
    EXPECT_FALSE(grid()->isVisible());
    EXPECT_TRUE(grid()->items().empty()) << "the inactive grid lets go of its content";

    app.menuItem(QStringLiteral("viewAsGrid:"))->trigger();
    app.passes();
    EXPECT_EQ(content->viewMode(), 1);
    EXPECT_TRUE(grid()->isVisible());
    EXPECT_EQ(grid()->items().size(), 12u);
}

TEST_F(InstrumentGridApp, SelectionSortAndSearchCarryOverBetweenTheTableAndTheGrid)
{
    RVMultiplexingArrayController *controller = content->multiplexingSecuritiesArrayController();
    // Descending this time: index 0 is S11 and index 2, selected below, is S09. An order other
    // than the fixture's shows that the grid takes the controller's order and not one of its own.
    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("symbol"), false)});
    controller->setSelectionIndexes(kit::IndexSet(2));
    clickSegment(1);
    ASSERT_EQ(grid()->items().size(), 12u);
    EXPECT_EQ(gridTexts(&RVInstrumentGridItem::symbolLabel).front(), QStringLiteral("S11"))
        << "sorted as the table was";
    EXPECT_EQ(grid()->selectionIndexes(), kit::IndexSet(2));

    // A click on an item selects its instrument, which the table then shows selected.
    const QRectF frame = grid()->frameForItemAtIndex(5);
    // frameForItemAtIndex answers in the grid's coordinates, so the middle of the frame serves
    // directly as the click position. Index 5 is S06 in this order.
    QTest::mouseClick(grid(), Qt::LeftButton, Qt::NoModifier, frame.center().toPoint());
    app.passes();
    EXPECT_EQ(controller->selectionIndexes(), kit::IndexSet(5));
    for (std::size_t i = 0; i < grid()->items().size(); ++i) {
        auto *item = qobject_cast<RVInstrumentGridItem *>(grid()->items()[i]);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->borderView()->isSelected(), i == 5) << "item " << i;
    }
    EXPECT_EQ(app.controller()->statusTextField()->text(), QStringLiteral("1 of 12 selected"));
    const kit::Value selected = controller->selectedObjects().front();
    clickSegment(0);
    EXPECT_EQ(content->viewMode(), 0);
    ASSERT_EQ(controller->selectedObjects().size(), 1u);
    EXPECT_EQ(controller->selectedObjects().front(), selected);
    EXPECT_EQ(table()->selectionModel()->selectedRows().size(), 1);

    // A search narrows the grid as it does the table.
    clickSegment(1);
    // S11 and S10 match "S1"; S01 does not, as its digits begin with 0. The descending order stays
    // while the search narrows the list.
    content->setSearchText(QStringLiteral("S1"), RVInstrumentsContentViewController::SearchBySymbol);
    app.passes();
    EXPECT_EQ(gridTexts(&RVInstrumentGridItem::symbolLabel),
              (QStringList{QStringLiteral("S11"), QStringLiteral("S10")}));
}

TEST_F(InstrumentGridApp, TheScaleSizesEveryItem)
{
    struct Case
    {
        double scale;
        QSizeF size;
    };
    // Width goes from 180 to 540 and height from 160 to 400 in a straight line with the scale: at
    // 0.5 that is 180 + 180 = 360 and 160 + 120 = 280. Values outside 0 to 1 are held at the ends,
    // so -3 acts as 0 and 7 as 1.
    const Case cases[] = {{0, {180, 160}}, {0.5, {360, 280}}, {1, {540, 400}}, {-3, {180, 160}}, {7, {540, 400}}};
    clickSegment(1);
    RVInstrumentGridViewController *controller = content->instrumentGridViewController();
    for (const Case &c : cases) {
        controller->setScale(c.scale);
        animationsEnd();
        EXPECT_EQ(grid()->itemSize(), c.size) << "scale " << c.scale;
        ASSERT_FALSE(grid()->items().empty());
        EXPECT_EQ(grid()->items().front()->view()->size(), c.size.toSize()) << "scale " << c.scale;
    }
    controller->scaleToMax();
    app.passes();
    shot(QStringLiteral("grid-scale-1"));
    controller->scaleToMin();
    // Read without waiting: the grid's own item size changes at once, before the animations have
    // ended.
    EXPECT_EQ(grid()->itemSize(), QSizeF(180, 160));
}

// A name too long for its item ends in an ellipsis beside the whole symbol at the smallest scale,
// and shows whole at the largest; the label still answers the whole name; a short name is drawn
// whole.
TEST_F(InstrumentGridApp, ALongNameEndsInAnEllipsisBesideTheWholeSymbol)
{
    const QString longName = QStringLiteral("International Business Machines Corporation Holdings");
    stocks.front()->setValue(u"name", kit::Value(longName));
    app.delegate()->managedObjectContext()->processPendingChanges();
    clickSegment(1);
    RVInstrumentGridViewController *controller = content->instrumentGridViewController();
    for (bool largest : {false, true}) {
        SCOPED_TRACE(largest ? "largest" : "smallest");
        largest ? controller->scaleToMax() : controller->scaleToMin();
        animationsEnd();
        app.passes();
        RVInstrumentGridItem *item = nullptr, *shortOne = nullptr;
        for (RVGridViewItem *candidate : grid()->items())
            if (auto *gridItem = dynamic_cast<RVInstrumentGridItem *>(candidate)) {
                // text() still holds the full name when the label draws it shortened, so the item
                // can be found by it at both scales.
                if (gridItem->nameLabel()->text() == longName)
                    item = gridItem;
                else if (!shortOne)
                    shortOne = gridItem;
            }
        ASSERT_NE(item, nullptr);
        ASSERT_NE(shortOne, nullptr);
        auto *name = qobject_cast<RVElidingLabel *>(item->nameLabel());
        ASSERT_NE(name, nullptr) << "the name is not cut off at its tail";
        const QString shown = name->shownText();
        if (largest) {
            EXPECT_EQ(shown, longName);
        } else {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            // Without its last character, the ellipsis, the shown text must be a plain beginning
            // of the name.
            EXPECT_TRUE(longName.startsWith(shown.chopped(1)));
        }
        EXPECT_LE(name->fontMetrics().horizontalAdvance(shown), name->contentsRect().width());
        // The symbol beside it is whole, inside the item.
        QLabel *symbol = item->symbolLabel();
        EXPECT_GE(symbol->width(), symbol->fontMetrics().horizontalAdvance(symbol->text()));
        // Maps the symbol's right edge into the item's coordinates: it must not pass the item's
        // own width, or the symbol would be cut off there.
        EXPECT_LE(symbol->mapTo(item->view(), QPoint(symbol->width(), 0)).x(), item->view()->width());
        auto *whole = qobject_cast<RVElidingLabel *>(shortOne->nameLabel());
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(whole->shownText(), whole->text());
    }
    shot(QStringLiteral("grid-long-name"));
}

TEST_F(InstrumentGridApp, TheConfigurationKeepsTheModeAndTheGridState)
{
    clickSegment(1);
    RVInstrumentGridViewController *controller = content->instrumentGridViewController();
    controller->setScale(0.5);
    controller->setRangeInMonths(12);
    const kit::Dictionary saved = content->configuration();
    EXPECT_EQ(saved.value(kit::Value("ViewMode")).toInt(), 1);
    const kit::Dictionary gridState = saved.value(kit::Value("GridViewConfiguration")).toDictionary();
    EXPECT_EQ(gridState.value(kit::Value("scale")).toDouble(), 0.5);
    EXPECT_EQ(gridState.value(kit::Value("RangeInMonths")).toInt(), 12);
    EXPECT_TRUE(gridState.value(kit::Value("ScrollPointX")).isNumber());

    // Another list shown with the defaults: the table, scale 0, the current year.
    attach(std::nullopt);
    // Having no configuration at all resets mode, scale and period, even though the same
    // controller had 0.5 and 12 a moment ago.
    EXPECT_EQ(content->viewMode(), 0);
    EXPECT_EQ(controller->scale(), 0);
    EXPECT_EQ(controller->rangeInMonths(), 0);
    EXPECT_TRUE(table()->isVisible());

    // The first list again, from what was saved.
    attach(saved);
    EXPECT_EQ(content->viewMode(), 1);
    EXPECT_TRUE(grid()->isVisible());
    EXPECT_EQ(controller->scale(), 0.5);
    EXPECT_EQ(controller->rangeInMonths(), 12);
    EXPECT_EQ(grid()->itemSize(), QSizeF(360, 280));
    EXPECT_EQ(grid()->items().size(), 12u);

    // Damaged values change nothing.
    kit::Dictionary damaged{{kit::Value("ViewMode"), kit::Value("grid")},
                            {kit::Value("GridViewConfiguration"),
                             kit::Value(kit::Dictionary{{kit::Value("scale"), kit::Value("big")},
                                                        {kit::Value("ScrollPointX"), kit::Value("left")}})}};
    // A damaged or missing entry is not the same as no configuration. The text "grid" is no mode,
    // so the table is shown, while the scale keeps the 0.5 and the period the 12 of the previous
    // attach instead of falling back to 0.
    attach(damaged);
    EXPECT_EQ(content->viewMode(), 0);
    EXPECT_EQ(controller->scale(), 0.5);
    EXPECT_EQ(controller->rangeInMonths(), 12);
}

TEST_F(InstrumentGridApp, ItemsChartTheirHistoryOrSayWhyNot)
{
    clickSegment(1);
    ASSERT_EQ(grid()->items().size(), 12u);
    ASSERT_TRUE(chartsDrawn());
    animationsEnd(); // the items fade in
    shot(QStringLiteral("grid-charts-scale-0"));
    // -1 is the whole history, so item i has 400 + 10 * i quotes to chart and the expected count
    // can be worked out below.
    gridController()->setRangeInMonths(-1);
    for (std::size_t i = 0; i < 11; ++i) {
        RVInstrumentGridItem *item = gridItem(i);
        ASSERT_NE(item, nullptr);
        if (!item->isViewLoaded())
            continue;
        EXPECT_EQ(item->message(), QString()) << "item " << i;
        EXPECT_TRUE(item->graphView()->isVisible());
        EXPECT_GT(item->graphView()->width(), 130) << "the chart takes the item's width";
        EXPECT_GT(item->graphView()->height(), 70) << "and what the labels leave of its height";
        const std::size_t count = 400 + 10 * i;
        const std::size_t maximum = RVInstrumentGridItem::maximumNumberOfPoints(item->graphView()->width());
        // Both divisions round up. With 400 quotes and room for 150 points the step would be (400
        // + 149) / 150 = 3, and keeping every third quote leaves (400 + 2) / 3 = 134 points;
        // rounding the step down to 2 would give 200, more than fit.
        const std::size_t step = (count + maximum - 1) / maximum;
        EXPECT_EQ(item->historicalQuotes().size(), (count + step - 1) / step) << "resampled to the chart's width";
    }
    // The twelfth stock was given no history. It is scrolled into view first, since its item draws
    // only once its view is loaded.
    grid()->scrollToItemAtIndexVisible(11);
    app.passes();
    RVInstrumentGridItem *last = gridItem(11);
    ASSERT_TRUE(QTest::qWaitFor([&] { return last->isViewLoaded() && last->graphUpdateCount() > 0; }, 3000));
    EXPECT_EQ(last->message(), QStringLiteral("Historical quotes not available."));
    EXPECT_TRUE(last->messageView()->isVisible());
    app.passes();
    shot(QStringLiteral("grid-charts-end-of-list"));

    gridController()->scaleToMax();
    animationsEnd();
    // The grid still stands at the end of the list, and the first item has to be in view for its
    // chart to be laid out at the new size.
    grid()->scrollToItemAtIndexVisible(0);
    app.passes();
    rvtest::waitUntil([&] { return gridItem(0)->graphView()->width() > 450; });
    EXPECT_GT(gridItem(0)->graphView()->width(), 450) << "larger items draw larger charts";
    shot(QStringLiteral("grid-charts-scale-1"));

    // A screen reader hears each item's name, symbol and quote line.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(grid());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 12);
    EXPECT_TRUE(list->child(0)->text(QAccessible::Name).startsWith(QStringLiteral("Company A, S00")))
        << list->child(0)->text(QAccessible::Name).toStdString();
}

TEST_F(InstrumentGridApp, ThePeriodSegmentsAndTheScaleControlsChangeEveryItem)
{
    clickSegment(1);
    ASSERT_TRUE(chartsDrawn());
    RVSegmentedControl *periods = gridController()->rangeSelectionSegmentedControl();
    ASSERT_NE(periods, nullptr);
    ASSERT_TRUE(periods->isVisible());
    // A segment's tag is its period in months, with 0 for the current year and -1 for all; the
    // index of a segment says nothing about its period.
    EXPECT_EQ(periods->tagForSegment(periods->selectedSegment()), 0) << "the current year at first";
    struct Case
    {
        const char *label;
        int months;
    };
    // Each period differs from the one before it, starting from the current year, so no click can
    // pass by leaving things as they were.
    const Case cases[] = {{"1Y", 12}, {"1M", 1}, {"All", -1}, {"YTD", 0}, {"5Y", 60}};
    for (const Case &c : cases) {
        // The segment is looked up by its label, so the test does not depend on the order of the
        // segments; -1 is left when none matches and stops the test before the click.
        int segment = -1;
        for (int i = 0; i < periods->segmentCount(); ++i)
            if (periods->labelForSegment(i) == QString::fromLatin1(c.label))
                segment = i;
        ASSERT_GE(segment, 0) << c.label;
        QTest::mouseClick(periods, Qt::LeftButton, Qt::NoModifier,
                          periods->segmentFrames().value(segment).center().toPoint());
        app.passes();
        EXPECT_EQ(gridController()->rangeInMonths(), c.months) << c.label;
        EXPECT_EQ(periods->selectedSegment(), segment);
        for (RVGridViewItem *item : grid()->items())
            EXPECT_EQ(qobject_cast<RVInstrumentGridItem *>(item)->rangeInMonths(), c.months) << c.label;
    }
    // One month of daily history charts 28 to 31 days, without resampling.
    gridController()->setRangeInMonths(1);
    // The newest quote is a day old, so a month of 28 days may hold only 27 of them, hence the
    // lower bound.
    EXPECT_GE(gridItem(0)->historicalQuotes().size(), 27u);
    EXPECT_LE(gridItem(0)->historicalQuotes().size(), 31u);

    // The slider, from the keyboard, and the buttons beside it.
    QSlider *slider = gridController()->scaleSlider();
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(slider->isVisible());
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_End);
    app.passes();
    EXPECT_EQ(gridController()->scale(), 1.0);
    EXPECT_EQ(grid()->itemSize(), QSizeF(540, 400));
    QTest::keyClick(slider, Qt::Key_Home);
    app.passes();
    EXPECT_EQ(grid()->itemSize(), QSizeF(180, 160));
    auto *largest = content->view()->findChild<QToolButton *>(QStringLiteral("scaleToMaxButton"));
    auto *smallest = content->view()->findChild<QToolButton *>(QStringLiteral("scaleToMinButton"));
    ASSERT_TRUE(largest && smallest);
    QTest::mouseClick(largest, Qt::LeftButton);
    EXPECT_EQ(gridController()->scale(), 1.0);
    EXPECT_EQ(slider->value(), 100) << "the slider follows the scale";
    QTest::mouseClick(smallest, Qt::LeftButton);
    EXPECT_EQ(gridController()->scale(), 0.0);
    EXPECT_EQ(slider->value(), 0);

    // The period comes back with the configuration.
    gridController()->setRangeInMonths(24);
    // 24 is neither the default nor the last period clicked, so only the saved configuration can
    // bring it back after the reset.
    const kit::Dictionary saved = content->configuration();
    attach(std::nullopt);
    EXPECT_EQ(periods->tagForSegment(periods->selectedSegment()), 0);
    attach(saved);
    EXPECT_EQ(periods->tagForSegment(periods->selectedSegment()), 24);
}

TEST(InstrumentGridTypeAhead, TheDelayFollowsTheKeyRepeatDefault)
{
    struct Case
    {
        kit::Value repeat;
        double delay;
    };
    // The delay is the setting divided by 30, in seconds, held between 0 and 2: 15 gives 0.5,
    // while 90 would give 3 and is cut to 2. The text "45" counts as a number and gives 1.5; the
    // text "fast", a missing setting and NaN give the default of 1 second.
    const Case cases[] = {
        {kit::Value(30), 1.0},   {kit::Value(15), 0.5},  {kit::Value(3), 0.1},
        {kit::Value(90), 2.0},   {kit::Value(-30), 0.0}, {kit::Value("fast"), 1.0},
        {kit::Value("45"), 1.5}, {kit::Value(), 1.0},    {kit::Value(std::nan("")), 1.0},
    };
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    for (const Case &c : cases) {
        // A null value stands for a missing setting, so the entry has to be removed; whatever the
        // case before stored would otherwise still be there.
        if (c.repeat.isNull())
            defaults.removeObjectForKey(QStringLiteral("InitialKeyRepeat"));
        else
            defaults.setObjectForKey(c.repeat, QStringLiteral("InitialKeyRepeat"));
        EXPECT_DOUBLE_EQ(RVInstrumentGridViewController::typeAheadDelay(), c.delay)
            << c.repeat.toString().toStdString();
    }
    // The defaults are shared by the process, so the entry must not stay for the tests that
    // follow.
    defaults.removeObjectForKey(QStringLiteral("InitialKeyRepeat"));
}

TEST_F(InstrumentGridApp, TypingTheBeginningOfANameSelectsTheFirstSuchInstrument)
{
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    const struct
    {
        const char *symbol, *name;
    } more[] = {{"T1", "Banana Corp"}, {"T2", "Apex Tools"}, {"T3", "apple farms"}};
    // Their symbols sort after S11, which puts them at 12, 13 and 14 in the grid. Two names begin
    // with "ap" in different case, so the search has a choice to make.
    for (const auto &m : more) {
        auto stock = context->insertNewObject(u"Stock");
        stock->setValue(u"name", kit::Value(QString::fromLatin1(m.name)));
        stock->setValue(u"symbol", kit::Value(QString::fromLatin1(m.symbol)));
    }
    context->processPendingChanges();
    kit::UserDefaults::standard().setObjectForKey(kit::Value(6), QStringLiteral("InitialKeyRepeat")); // 0.2 s
    clickSegment(1);
    ASSERT_EQ(grid()->items().size(), 15u);
    RVMultiplexingArrayController *controller = content->multiplexingSecuritiesArrayController();
    gridController()->takeFirstResponder();
    ASSERT_TRUE(grid()->hasFocus());
    // Answers the name of the selected instrument, or the number selected when that is not exactly
    // one, so a failure shows which it was.
    auto selectedName = [&] {
        const kit::Array selected = controller->selectedObjects();
        return selected.size() == 1 ? kit::valueForKey(selected.front(), u"name").toString()
                                    : QString::number(selected.size());
    };

    QTest::keyClicks(grid(), QStringLiteral("ap"));
    EXPECT_EQ(selectedName(), QStringLiteral("Apex Tools")) << "the first listed, whatever the case";
    EXPECT_EQ(grid()->selectionIndexes(), kit::IndexSet(13));
    // Typed before the 0.2 seconds are over, so the letters join the earlier ones: "appl" rules
    // out Apex Tools.
    QTest::keyClicks(grid(), QStringLiteral("pl"));
    EXPECT_EQ(selectedName(), QStringLiteral("apple farms"));
    QTest::keyClicks(grid(), QStringLiteral("b"));
    EXPECT_EQ(selectedName(), QStringLiteral("apple farms")) << "\"applb\" matches nothing: the selection stays";
    EXPECT_EQ(gridController()->typeAheadString(), QStringLiteral("applb"));

    // After the delay the typing starts again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gridController()->typeAheadString().isEmpty(); }, 2000));
    QTest::keyClicks(grid(), QStringLiteral("b"));
    EXPECT_EQ(selectedName(), QStringLiteral("Banana Corp"));
    // The pause has to pass again; otherwise "bzz" would be searched for and the last check would
    // not test "zz".
    ASSERT_TRUE(QTest::qWaitFor([&] { return gridController()->typeAheadString().isEmpty(); }, 2000));
    QTest::keyClicks(grid(), QStringLiteral("zz"));
    EXPECT_EQ(selectedName(), QStringLiteral("Banana Corp"));

    // Shortcuts, arrows and Tab are no text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gridController()->typeAheadString().isEmpty(); }, 2000));
    QTest::keyClick(grid(), Qt::Key_Right);
    EXPECT_EQ(selectedName(), QStringLiteral("Apex Tools")) << "the arrow moved to the next item";
    QTest::keyClick(grid(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(grid(), Qt::Key_C, Qt::AltModifier);
    QTest::keyClick(grid(), Qt::Key_F5);
    QTest::keyClick(grid(), Qt::Key_Tab);
    EXPECT_EQ(gridController()->typeAheadString(), QString());
    kit::UserDefaults::standard().removeObjectForKey(QStringLiteral("InitialKeyRepeat"));
}

TEST_F(InstrumentGridApp, ADoubleClickOpensTheFirstBookmarkOfTheItem)
{
    std::vector<QUrl> opened;
    // The opener collects addresses instead of starting a browser. It refers to the local list, so
    // it is emptied at the end of the test.
    RVSetBookmarkURLOpener([&](const QUrl &url) { opened.push_back(url); });
    kit::UserDefaults::standard().setObjectForKey(
        kit::Value(kit::Array{
            kit::Value(kit::Dictionary{{kit::Value("name"), kit::Value("Quote")},
                                       {kit::Value("url"), kit::Value("https://example.com/q?s=$symbol")}})}),
        QStringLiteral("bookmarks"));
    clickSegment(1);
    const QPoint at = grid()->frameForItemAtIndex(3).center().toPoint();
    QTest::mouseClick(grid(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(grid(), Qt::LeftButton, Qt::NoModifier, at);
    app.passes();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().toString(), QStringLiteral("https://example.com/q?s=S03"));
    RVSetBookmarkURLOpener({});
}

TEST_F(InstrumentGridApp, ItemsDragOutAsInstrumentsAndDropsOnAWatchListsGridAddThem)
{
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    auto list = context->insertNewObject(u"WatchList");
    list->setValue(u"name", kit::Value(QStringLiteral("Watched")));
    list->addObject(u"instruments", stocks[0].get());
    context->processPendingChanges();
    app.passes();

    // The library's grid writes the dragged items' instruments.
    clickSegment(1);
    // The events below point to this object without owning it, so it has to outlive them all;
    // being declared first, it does.
    QMimeData dragged;
    ASSERT_TRUE(grid()->delegate()->writeItemsAtIndexes);
    // Indexes 2 and 4 leave a gap, so a writer that took a whole range would be found out.
    kit::IndexSet indexes(2);
    indexes.add(4);
    ASSERT_TRUE(grid()->delegate()->writeItemsAtIndexes(grid(), indexes, &dragged));
    EXPECT_EQ(RVInstrumentURIsFromMimeData(&dragged),
              (QStringList{stocks[2]->uriRepresentation(), stocks[4]->uriRepresentation()}));

    // The watch list's grid takes them.
    ASSERT_TRUE(app.controller()->sourceListController()->selectSourceListItem(list->uriRepresentation()));
    app.passes(5);
    // Another list is shown now, so content is fetched again; grid() and clickSegment() would
    // otherwise still act on the library's controller if the two differ.
    content = kit::Ref<RVInstrumentsContentViewController>(
        dynamic_cast<RVInstrumentsContentViewController *>(app.controller()->activeContentViewController()));
    ASSERT_NE(content.get(), nullptr);
    clickSegment(1);
    ASSERT_EQ(grid()->items().size(), 1u);
    const QPoint at = grid()->frameForItemAtIndex(0).center().toPoint();
    // Qt delivers a drag as enter, move and drop in this order; the events are built by hand and
    // sent straight to the grid, so no real drag has to run.
    QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid(), &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    app.passes(5);
    EXPECT_EQ(list->objects(u"instruments").size(), 3u);
    EXPECT_EQ(grid()->items().size(), 3u);

    // The same again adds nothing, so the drop is refused.
    QDragMoveEvent again(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    // Both dragged instruments are in the list by now; the refusal comes already while the drag
    // moves, before any drop.
    QApplication::sendEvent(grid(), &again);
    EXPECT_FALSE(again.isAccepted());
}
