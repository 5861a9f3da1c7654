// The instrument grid in the running application's window: the List/Grid control and View ▸ as
// Grid / as List switch between the table and the grid over the same list, selection and sort order;
// the items show each instrument's name and symbol; the scale sizes every item; the grid's state
// goes into the content view's configuration and comes back from it.

#include "AppLauncher.h"

#include "instruments/RVInstrumentGridViewController.h"
#include "instruments/RVInstrumentTableViewController.h"
#include "instruments/RVInstrumentsContentViewController.h"
#include "instruments/RVMultiplexingArrayController.h"

#include "RVAppDelegate.h"
#include "RVGridView.h"
#include "RVMainWindowController.h"
#include "sourcelist/RVSourceListController.h"
#include "RVSegmentedControl.h"
#include "RVStackedViewController.h"
#include "RVTableView.h"

#include "kit/KeyValueCoding.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ui/ArrayController.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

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
            stock->setValue(u"symbol", kit::Value(QStringLiteral("S%1").arg(i, 2, 10, QLatin1Char('0'))));
            stock->setValue(u"currency", kit::Value("EUR"));
        }
        context->processPendingChanges();
        // The library's stocks, chosen in the source list as a person would.
        ASSERT_TRUE(app.controller()->sourceListController()->selectSourceListItem(QStringLiteral("stocks")));
        app.passes(5);
        content = kit::Ref<RVInstrumentsContentViewController>(
            dynamic_cast<RVInstrumentsContentViewController *>(app.controller()->activeContentViewController()));
        ASSERT_NE(content.get(), nullptr);
        content->multiplexingSecuritiesArrayController()->setSortDescriptors({kit::SortDescriptor(QStringLiteral("symbol"))});
        app.window()->activateWindow();
        (void)QTest::qWaitForWindowActive(app.window(), 2000);
    }
    void TearDown() override { app.quit(); }

    // What the source list does when it shows a list with its stored configuration.
    void attach(const std::optional<kit::Dictionary> &configuration)
    {
        const kit::Ref<kit::ArrayController> list(content->instrumentArrayController());
        content->setInstrumentArrayController(nullptr);
        content->setConfiguration(configuration);
        content->setInstrumentArrayController(list.get());
        app.passes(5);
    }
    RVGridView *grid() { return content->instrumentGridViewController()->gridView(); }
    RVSummarizingTableView *table() { return content->instrumentTableViewController()->instrumentsTableView(); }
    void clickSegment(int segment)
    {
        auto *control = content->controlsView()->findChild<RVSegmentedControl *>(QStringLiteral("viewModeSegmentedControl"));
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

    rvtest::InProcessApp app;
    kit::Ref<RVInstrumentsContentViewController> content;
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
    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("symbol"), false)});
    controller->setSelectionIndexes(kit::IndexSet(2));
    clickSegment(1);
    ASSERT_EQ(grid()->items().size(), 12u);
    EXPECT_EQ(gridTexts(&RVInstrumentGridItem::symbolLabel).front(), QStringLiteral("S11")) << "sorted as the table was";
    EXPECT_EQ(grid()->selectionIndexes(), kit::IndexSet(2));

    // A click on an item selects its instrument, which the table then shows selected.
    const QRectF frame = grid()->frameForItemAtIndex(5);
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
    const Case cases[] = {{0, {180, 160}}, {0.5, {360, 280}}, {1, {540, 400}}, {-3, {180, 160}}, {7, {540, 400}}};
    clickSegment(1);
    RVInstrumentGridViewController *controller = content->instrumentGridViewController();
    for (const Case &c : cases) {
        controller->setScale(c.scale);
        QTest::qWait(RVGridView::kAnimationMilliseconds + 150);
        EXPECT_EQ(grid()->itemSize(), c.size) << "scale " << c.scale;
        ASSERT_FALSE(grid()->items().empty());
        EXPECT_EQ(grid()->items().front()->view()->size(), c.size.toSize()) << "scale " << c.scale;
    }
    controller->scaleToMax();
    app.passes();
    shot(QStringLiteral("grid-scale-1"));
    controller->scaleToMin();
    EXPECT_EQ(grid()->itemSize(), QSizeF(180, 160));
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
    attach(damaged);
    EXPECT_EQ(content->viewMode(), 0);
    EXPECT_EQ(controller->scale(), 0.5);
    EXPECT_EQ(controller->rangeInMonths(), 12);
}
