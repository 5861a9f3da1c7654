// The grid view: layout geometry, hit testing, tiling, selection by mouse and keys, content reuse,
// bindings, dragging out and dropping in.

#include "gui/RVGridView.h"

#include "kit/SortDescriptor.h"
#include "kit/ArrayController.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/Fonts.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace kit {
// Drives a grid view with synthetic mouse, key and drag events and compares its geometry,
// selection, items and delegate calls with worked-out values. GridFixture builds a shown grid of
// TileItem objects, and the helpers send events directly, so their effects can be read on the next
// line. Layout figures are current right after a setter, but item views are placed at a later
// event loop pass, which is why runPasses stands before checks on views. Printing index sets here,
// in their own namespace, lets the test framework find it and show readable sets on failure.
void PrintTo(const IndexSet &set, std::ostream *out) { *out << set.description().toStdString(); }
} // namespace kit

namespace {

// Lets deferred work happen without waiting for time to pass. Several rounds are run because an
// event handled in one may post another for the next. Animations are still under way afterwards,
// which the animation test relies on.
void runPasses()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// An item view that shows its object's text, blue while selected.
class TileView : public kit::View
{
public:
    QString text;
    bool selected = false;

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &) override
    {
        context.setFillColor(selected ? QColor(60, 110, 200) : QColor(225, 230, 238));
        // The two fill colours are the ones the screenshot test looks for. The inset of 2 leaves a
        // rim, so a sample must be taken well inside the cell.
        context.fillRect(bounds().adjusted(2, 2, -2, -2));
        context.drawText(text, QPointF(8, 8), kit::TextAttributes(kit::systemFont(), selected ? Qt::white : Qt::black));
    }
};

class TileItem : public RVGridViewItem
{
public:
    // The base class gets a factory that builds a TileView, and this is what makes the cast in
    // tile() valid.
    TileItem() : RVGridViewItem([](RVGridViewItem &) { return new TileView; }) { }
    // The copy starts without text or selection; both arrive through the two setters below.
    RVGridViewItem *copy() const override { return new TileItem; }
    void setRepresentedObject(const kit::Value &object) override
    {
        // The base class must keep the object too, since tests read it back through
        // representedObject().
        RVGridViewItem::setRepresentedObject(object);
        tile()->text = object.toString();
    }
    void setSelected(bool selected) override
    {
        RVGridViewItem::setSelected(selected);
        tile()->selected = selected;
        // Only asks for a repaint; the new colour appears at a later pass.
        tile()->update();
    }
    TileView *tile() { return static_cast<TileView *>(view()); }
};

// Each call builds a new array, so passing the result to setContent counts as new content even
// when the texts are equal. A count of 0 gives an empty array.
kit::Value names(int count)
{
    kit::Array array;
    for (int i = 0; i < count; ++i)
        array.push_back(kit::Value(QStringLiteral("Item %1").arg(i)));
    return kit::Value(std::move(array));
}

// A grid of `count` items 100 × 80 in a window of its own.
struct GridFixture
{
    QWidget window;
    // A child of the window, which deletes it; the fixture needs no cleanup of its own.
    RVGridView *grid = nullptr;

    // With the defaults, four columns fit: 4 × 100 + 3 × 10 = 430, while five would need 540. The
    // spare 130 is shared by three gaps, 43 each after flooring, and the last point is split into
    // margins of 0.5. Many coordinates in the tests below come from these figures.
    explicit GridFixture(int width = 530, int count = 10, float minSpacing = 10.0f)
    {
        window.resize(width, 600);
        grid = new RVGridView(&window);
        grid->setItemPrototype(new TileItem);
        grid->setMinHorizontalSpacing(minSpacing);
        grid->setVerticalSpacing(10.0f);
        grid->setTopMargin(5.0f);
        grid->resize(width, 100);
        grid->setItemSize(QSizeF(100, 80));
        grid->setContent(names(count));
        window.show();
        runPasses();
        grid->viewWillDraw();
    }
};

// A mouse event with its time in milliseconds, sent at once.
void mouse(QWidget *widget, QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           quint64 ms = 1000, Qt::MouseButton button = Qt::LeftButton)
{
    // On a release no button is held any more, so the set of held buttons is empty while the event
    // still names the button let go.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, at, button, buttons, modifiers);
    // The time is stated instead of slept for, so tests of quick and slow drags run at once and
    // give the same result on a slow machine.
    event.setTimestamp(ms);
    // sendEvent runs the handlers before it returns and does not take the event over, so an event
    // on the stack is fine.
    QApplication::sendEvent(widget, &event);
}

// Press and release at the same point with no move between them, so neither a rubber band nor a
// drag can begin.
void click(QWidget *widget, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    mouse(widget, QEvent::MouseButtonPress, at, modifiers);
    mouse(widget, QEvent::MouseButtonRelease, at, modifiers);
}

void key(QWidget *widget, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, code, modifiers);
    QApplication::sendEvent(widget, &event);
}

// The frame is in the grid's own coordinates, the same ones mouse events sent to the grid use, so
// no mapping is needed.
QPointF centreOf(RVGridView *grid, std::size_t index) { return grid->frameForItemAtIndex(index).center(); }

} // namespace

// --- geometry --------------------------------------------------------------------------------------

struct LayoutCase
{
    const char *what;
    double width;
    double itemWidth;
    int count;
    // The order matters, as the table fills these by position. A maximum spacing of 0 means no
    // limit: the second row of the table still gets 43.
    float minSpacing, maxSpacing, left, right, top, bottom, vertical;
    unsigned columns;
    // The spacing really used: spare width divided by the gaps and floored. At 530 wide with four
    // items of 100 it is 130 / 3, so 43.
    double spacing;
    // The margin really used, which differs from the `left` setting because width left after
    // flooring or capping goes half to each side. With spacing capped at 20 that is (530 - 400 -
    // 60) / 2 = 35.
    double leftMargin;
    unsigned rows;
    // The size the grid gives itself. Its width grows to one item when the given width is smaller,
    // and its height comes from rows, gaps and margins: 4 + 80 + 6 + 80 + 8 = 178 in the last row.
    QSizeF frame;
};

TEST(GridViewLayout, ColumnsSpacingAndCentring)
{
    // Two rows deserve a trace. Narrower than one item: one column always remains, centred at (60
    // - 100) / 2 = -20. Side margins: 20 and 30 leave 450 for choosing four columns and a spacing
    // of 50 / 3 = 16, but the centring uses the full width, (500 - 400 - 48) / 2 = 26, and not the
    // 20 that was set.
    const LayoutCase cases[] = {
        {"exact fit without spacing", 500, 100, 7, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 2, {500, 160}},
        {"spare width spread, spacing floored", 530, 100, 7, 10, 0, 0, 0, 0, 0, 0, 4, 43, 0.5, 2, {530, 160}},
        {"exactly C items with the minimum spacing", 430, 100, 4, 10, 0, 0, 0, 0, 0, 0, 4, 10, 0, 1, {430, 80}},
        {"spacing capped, the rest on both sides", 530, 100, 4, 10, 20, 0, 0, 0, 0, 0, 4, 20, 35, 1, {530, 80}},
        {"narrower than one item", 60, 100, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, -20, 3, {100, 240}},
        {"margins count for the columns only", 500, 100, 4, 5, 0, 20, 30, 0, 0, 0, 4, 16, 26, 1, {500, 80}},
        {"empty content: the margins", 500, 100, 0, 0, 0, 0, 0, 10, 20, 0, 5, 0, 0, 0, {500, 30}},
        {"rows, margins and vertical spacing", 500, 100, 7, 0, 0, 0, 0, 4, 8, 6, 5, 0, 0, 2, {500, 178}},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(800, 800);
        // Declared after the window, so it is destroyed first and leaves its parent in time; the
        // other way round the window would delete an object on the stack.
        RVGridView grid(&window);
        grid.setMinHorizontalSpacing(c.minSpacing);
        grid.setMaxHorizontalSpacing(c.maxSpacing);
        grid.setLeftMargin(c.left);
        grid.setRightMargin(c.right);
        grid.setTopMargin(c.top);
        grid.setBottomMargin(c.bottom);
        grid.setVerticalSpacing(c.vertical);
        grid.setContent(names(c.count));
        grid.setItemSize(QSizeF(c.itemWidth, 80));
        // The width comes last, when all other settings are in place. The height of 50 matches no
        // expected frame, so a layout that failed to set the height would show.
        grid.setFrameSize(QSizeF(c.width, 50));
        EXPECT_EQ(grid.appliedNumberOfColumns(), c.columns);
        EXPECT_DOUBLE_EQ(grid.appliedHorizontalSpacing(), c.spacing);
        EXPECT_DOUBLE_EQ(grid.appliedLeftMargin(), c.leftMargin);
        EXPECT_EQ(grid.appliedNumberOfRows(), c.rows);
        EXPECT_EQ(QSizeF(grid.size()), c.frame);
    }
}

TEST(GridViewLayout, ItemSizeIsFlooredAndZeroWidthSuspendsLayout)
{
    QWidget window;
    RVGridView grid(&window);
    // An odd size that no layout of these items would produce, so finding it unchanged proves that
    // none took place.
    grid.resize(321, 45);
    grid.setContent(names(3));
    grid.setItemSize(QSizeF(0, 80));
    EXPECT_EQ(grid.size(), QSize(321, 45)) << "no layout without an item width";
    EXPECT_EQ(grid.appliedNumberOfColumns(), 0u);
    // Fractions are cut, not rounded: 99.7 becomes 99 and 80.9 becomes 80, and cell frames use the
    // cut size.
    grid.setItemSize(QSizeF(99.7, 80.9));
    EXPECT_EQ(grid.itemSize(), QSizeF(99, 80));
    EXPECT_EQ(grid.frameForItemAtIndex(2).size(), QSizeF(99, 80));
}

TEST(GridViewLayout, InAScrollAreaTheViewportWidthRulesAndTheHeightFillsIt)
{
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without a frame and scroll bars the viewport is exactly this size, 430 × 300, which makes
    // the expected grid sizes exact.
    area.resize(430, 300);
    auto *grid = new RVGridView;
    grid->setMinHorizontalSpacing(10);
    area.setWidget(grid);
    area.show();
    grid->setItemSize(QSizeF(100, 80));
    grid->setContent(names(2));
    EXPECT_EQ(grid->size(), QSize(430, 300)) << "empty rows are filled up to the visible height";
    // Sixteen items in four columns make four rows of 80 without vertical spacing, 320 in all.
    // That is more than the viewport, so the content now decides the height.
    grid->setContent(names(16));
    EXPECT_EQ(grid->size(), QSize(430, 320));
    // Two items need 210 and three would need 320, so at 300 wide two columns remain.
    area.resize(300, 300);
    runPasses();
    EXPECT_EQ(grid->appliedNumberOfColumns(), 2u) << "the viewport's resize lays the grid out again";
    EXPECT_EQ(grid->width(), 300);
}

TEST(GridViewGeometry, CellFramesAndPointsToIndexes)
{
    // 4 columns, spacing 43, left margin 0.5, top 5, vertical spacing 10, items 100 × 80.
    GridFixture f(530, 10);
    RVGridView *g = f.grid;
    // The computed left edge is 0.5; frames are floored to whole points, so that views sit on
    // whole pixels.
    EXPECT_EQ(g->frameForItemAtIndex(0), QRectF(0, 5, 100, 80));
    EXPECT_EQ(g->frameForItemAtIndex(5), QRectF(143, 95, 100, 80)) << "x 143.5 floored";

    struct PointCase
    {
        const char *what;
        QPointF point;
        // Hit testing uses the unfloored edges: x 0 lies in the floored frame of item 0 but before
        // its real edge at 0.5, so it finds nothing. Column 0 ends at 100.5 and column 1 starts at
        // 143.5, which puts 120.5 in the gap. The last row lands in row 3, column 0 and gives 12
        // with only ten items, so callers must compare the result with the count themselves.
        std::size_t index;
    } const cases[] = {
        {"first item", {50, 45}, 0},
        {"second item", {160, 15}, 1},
        {"second row", {50, 115}, 4},
        {"horizontal gap", {120.5, 45}, RVGridView::NotFound},
        {"vertical gap", {50, 90}, RVGridView::NotFound},
        {"left of the first cell", {0, 45}, RVGridView::NotFound},
        {"above the first cell", {50, 2}, RVGridView::NotFound},
        {"beyond the count is not checked", {50, 5 + 3 * 90 + 10}, 12},
    };
    for (const PointCase &c : cases)
        EXPECT_EQ(g->indexOfItemUnderPoint(c.point), c.index) << c.what;
}

TEST(GridViewGeometry, TheRightMarginIsNoCellOfTheNextRow)
{
    // Columns at 35, 155, 275, 395 (spacing capped at 20): x 520 lies right of the last column.
    QWidget window;
    RVGridView grid(&window);
    grid.setMinHorizontalSpacing(10);
    grid.setMaxHorizontalSpacing(20);
    grid.setContent(names(8));
    grid.setItemSize(QSizeF(100, 80));
    grid.setFrameSize(QSizeF(530, 50));
    ASSERT_EQ(grid.appliedNumberOfColumns(), 4u);
    // Columns repeat every 120 from 35, so x 520 would fall in a column 4 that does not exist.
    // Taken as row × 4 + column, it would wrongly name item 4, the first of the second row.
    EXPECT_EQ(grid.indexOfItemUnderPoint(QPointF(520, 40)), RVGridView::NotFound);
    EXPECT_EQ(grid.indexOfItemUnderPoint(QPointF(400, 40)), 3u);
}

// --- tiling ----------------------------------------------------------------------------------------

TEST(GridViewTiling, OnlyVisibleItemViewsAreSubviews)
{
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.resize(430, 200);
    auto *grid = new RVGridView;
    grid->setItemPrototype(new TileItem);
    grid->setMinHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    area.setWidget(grid);
    area.show();
    grid->setItemSize(QSizeF(100, 80));
    grid->setContent(names(40)); // 10 rows of 4
    runPasses();
    // Collects the items whose views are really on show. All items exist at any time, so being a
    // child of the grid is what tells; isVisible() also needs every ancestor shown, hence the
    // area.show() above.
    auto shown = [&] {
        std::vector<std::size_t> result;
        for (std::size_t i = 0; i < grid->items().size(); ++i)
            if (grid->items()[i]->view()->parentWidget() == grid && grid->items()[i]->view()->isVisible())
                result.push_back(i);
        return result;
    };
    // Rows of 80 every 90 points: y 0–200 shows rows 0 to 2.
    std::vector<std::size_t> expected;
    // Row 2 spans y 180 to 260 and is only partly in view, yet it counts: 3 rows of 4 give items 0
    // to 11.
    for (std::size_t i = 0; i < 12; ++i)
        expected.push_back(i);
    EXPECT_EQ(shown(), expected);

    area.verticalScrollBar()->setValue(450); // y 450–650: rows 5 to 7
    runPasses();
    expected.clear();
    for (std::size_t i = 20; i < 32; ++i)
        expected.push_back(i);
    EXPECT_EQ(shown(), expected) << "scrolling re-tiles at the next pass";
}

TEST(GridViewTiling, RelayoutsAreTiledOnceAtTheNextPass)
{
    GridFixture f(530, 6);
    RVGridView *g = f.grid;
    g->setContent(names(7));
    // The new content is in place at once, but the views wait for the next pass, so several
    // changes in a row cost one tiling.
    EXPECT_TRUE(g->needsLayout());
    runPasses();
    EXPECT_FALSE(g->needsLayout());
    EXPECT_EQ(g->items()[6]->view()->parentWidget(), g);
    // View geometry is in whole pixels; the comparison holds because cell frames are floored.
    EXPECT_EQ(QRectF(g->items()[6]->view()->geometry()), g->frameForItemAtIndex(6));
}

TEST(GridViewTiling, WithAnimationNewViewsFadeInAndShownOnesSlide)
{
    GridFixture f(530, 4);
    RVGridView *g = f.grid;
    g->setAnimatesOnContentChange(true);
    // Remembered to show that the view travels with its object and is not built anew.
    QWidget *first = g->items()[0]->view();
    // A new object in front: item 0's view moves to cell 1, the new one fades in at cell 0.
    g->setContent(kit::Value::array({"New", "Item 0", "Item 1", "Item 2", "Item 3"}));
    runPasses();
    EXPECT_EQ(g->items()[1]->view(), first);
    QWidget *fresh = g->items()[0]->view();
    EXPECT_NE(fresh->graphicsEffect(), nullptr) << "fading in";
    EXPECT_EQ(QRectF(fresh->geometry()), g->frameForItemAtIndex(0)) << "placed at once";
    // The passes just run take far less time than a slide, so the view is still between x 0 and x
    // 143.
    EXPECT_NE(QRectF(first->geometry()), g->frameForItemAtIndex(1)) << "still sliding";
    EXPECT_TRUE(rvtest::waitUntil([&] { return QRectF(first->geometry()) == g->frameForItemAtIndex(1); }, 2000));
    // The opacity effect goes away when the fade ends, so an ordinary view is painted without the
    // extra step.
    EXPECT_TRUE(rvtest::waitUntil([&] { return fresh->graphicsEffect() == nullptr; }, 2000));

    // Item 2 goes from cell 3 to cell 2 here, and the width changes right after, with no wait for
    // a slide to end. At 300 wide two columns fit, which puts it in the second row; its view must
    // be there after the passes.
    g->setContent(names(3)); // without the flag for frame changes, nothing animates on resize
    runPasses();
    f.window.resize(300, 600);
    g->setFrameSize(QSizeF(300, 100));
    runPasses();
    EXPECT_EQ(QRectF(g->items()[2]->view()->geometry()), g->frameForItemAtIndex(2));
}

// --- content ---------------------------------------------------------------------------------------

TEST(GridViewContent, SameArrayChangesNothingEqualArrayResets)
{
    GridFixture f(530, 6);
    RVGridView *g = f.grid;
    const kit::Value content = g->content();
    g->setSelectionIndexes(kit::IndexSet{1, 2});
    // Clears the pending layout first; otherwise the check after the next setContent would say
    // nothing about that call.
    runPasses();
    g->setContent(content);
    EXPECT_FALSE(g->needsLayout()) << "no relayout for the same array";
    EXPECT_EQ(g->selectionIndexes(), (kit::IndexSet{1, 2}));
    // Builds a second array with the same elements: equal to the first but not the same one.
    // Identity decides here, so this one resets the selection and asks for layout.
    kit::Value copy = kit::Value(kit::Array(content.toArray()));
    g->setContent(copy);
    EXPECT_TRUE(g->needsLayout());
    EXPECT_TRUE(g->selectionIndexes().isEmpty());
    // The item's own flag must follow, or its tile would stay blue with nothing selected.
    EXPECT_FALSE(g->items()[1]->isSelected());
}

TEST(GridViewContent, ItemsAreReusedByEqualityAndNewOnesAnnounced)
{
    GridFixture f(530, 0);
    RVGridView *g = f.grid;
    int created = 0;
    RVGridViewDelegate delegate;
    // The item already knows its grid when the delegate is told, so a delegate may use
    // item->gridView() in this call.
    delegate.didCreateGridViewItem = [&](RVGridView *view, RVGridViewItem *item) {
        EXPECT_EQ(view, g);
        EXPECT_EQ(item->gridView(), g);
        ++created;
    };
    g->setDelegate(&delegate);
    g->setContent(kit::Value::array({"a", "b", "b", "c"}));
    EXPECT_EQ(created, 4);
    // A copy of the pointers, because setContent replaces the grid's list. They are compared by
    // address afterwards and not followed: one of the two "b" items has no place in the new
    // content.
    const std::vector<RVGridViewItem *> before = g->items();
    g->setContent(kit::Value::array({"c", "b", "x", "a"}));
    EXPECT_EQ(created, 5) << "only x is new";
    ASSERT_EQ(g->items().size(), 4u);
    EXPECT_EQ(g->items()[0], before[3]);
    EXPECT_EQ(g->items()[1], before[2]) << "the last item of a group is taken first";
    EXPECT_EQ(g->items()[3], before[0]);
    // "x" matches no old object, so its item is new and carries the new object.
    EXPECT_EQ(g->items()[2]->representedObject(), kit::Value("x"));
    for (RVGridViewItem *item : g->items())
        EXPECT_EQ(item->gridView(), g);
}

// --- selection by mouse ------------------------------------------------------------------------------

TEST(GridViewMouse, ClicksSelectToggleAndClear)
{
    GridFixture f(530, 10);
    RVGridView *g = f.grid;
    g->setAllowsMultipleSelection(true);
    struct Step
    {
        const char *what;
        QPointF at;
        Qt::KeyboardModifiers modifiers;
        // The steps build on each other: each starts from the selection the one before left, so
        // the order of the rows matters. The last click, at y 400, falls in row 4 and would be
        // index 16; with ten items that counts as empty space.
        kit::IndexSet expected;
    } const steps[] = {
        {"click selects", centreOf(g, 2), Qt::NoModifier, {2}},
        {"Ctrl-click adds", centreOf(g, 5), Qt::ControlModifier, {2, 5}},
        {"Shift-click adds without a range", centreOf(g, 7), Qt::ShiftModifier, {2, 5, 7}},
        {"Shift-click toggles off", centreOf(g, 5), Qt::ShiftModifier, {2, 7}},
        {"click on a selected item keeps the selection", centreOf(g, 7), Qt::NoModifier, {2, 7}},
        {"Shift-click in a gap changes nothing", {120.5, 45}, Qt::ShiftModifier, {2, 7}},
        {"click in a gap clears", {120.5, 45}, Qt::NoModifier, {}},
        {"click on an unselected item", centreOf(g, 9), Qt::NoModifier, {9}},
        {"click below the last item clears", {50, 400}, Qt::NoModifier, {}},
    };
    for (const Step &s : steps) {
        click(g, s.at, s.modifiers);
        EXPECT_EQ(g->selectionIndexes(), s.expected)
            << s.what << ": " << g->selectionIndexes().description().toStdString();
    }
    // The index set and the items' own flags are two records of one selection and must agree after
    // all the steps.
    for (std::size_t i = 0; i < g->items().size(); ++i)
        EXPECT_EQ(g->items()[i]->isSelected(), g->selectionIndexes().contains(i));
}

TEST(GridViewMouse, AnItemWhoseViewIsHiddenCountsAsEmptySpace)
{
    GridFixture f(530, 10);
    RVGridView *g = f.grid;
    // Something must be selected first, or an empty selection at the end would prove nothing.
    click(g, centreOf(g, 1));
    g->items()[3]->view()->hide();
    click(g, centreOf(g, 3));
    EXPECT_TRUE(g->selectionIndexes().isEmpty());
}

TEST(GridViewMouse, RubberBandSelectsAndShiftFlipsAgainstTheStartingSelection)
{
    GridFixture f(530, 10);
    RVGridView *g = f.grid;
    g->setAllowsMultipleSelection(true);
    g->setSelectionIndexes(kit::IndexSet{0});
    // From the gap left of item 1 across items 1, 2 and 5, 6.
    const QPointF from(120, 10), to(300, 120);
    mouse(g, QEvent::MouseButtonPress, from, Qt::NoModifier, 1000);
    EXPECT_TRUE(g->selectionIndexes().isEmpty()) << "the press in a gap cleared";
    mouse(g, QEvent::MouseMove, to, Qt::NoModifier, 1500);
    EXPECT_EQ(g->selectionIndexes(), (kit::IndexSet{1, 2, 5, 6}));
    mouse(g, QEvent::MouseButtonRelease, to, Qt::NoModifier, 1600);

    // With Shift: the band over 1 (selected) and 2 (not) flips both against the press's selection.
    g->setSelectionIndexes(kit::IndexSet{1, 9});
    mouse(g, QEvent::MouseButtonPress, QPointF(120, 10), Qt::ShiftModifier, 2000);
    // This band ends at y 50 and stays in row 0. Item 1 was selected and goes off, item 2 comes
    // on, and item 9 outside the band keeps its state.
    mouse(g, QEvent::MouseMove, QPointF(300, 50), Qt::ShiftModifier, 2500);
    EXPECT_EQ(g->selectionIndexes(), (kit::IndexSet{2, 9}));
    mouse(g, QEvent::MouseButtonRelease, QPointF(300, 50), Qt::ShiftModifier, 2600);
    // The selection remembered at the press is dropped on release, so the next band does not flip
    // against an old one.
    EXPECT_TRUE(g->selectionAtBeginningOfDragSession().isEmpty());
}

namespace {

// Captures drags instead of handing them to the system.
class DragCapturingGrid : public RVGridView
{
public:
    using RVGridView::RVGridView;
    int drags = 0;
    QImage image;
    QPointF topLeft, point;
    QByteArray data;

protected:
    // A real drag would hand control to the system and wait for the user. This override records
    // the arguments instead and, since the mime data is passed over to it, reads what it needs
    // before deleting it.
    void startDrag(const QImage &i, const QPointF &t, const QPointF &p, QMimeData *d) override
    {
        ++drags;
        image = i;
        topLeft = t;
        point = p;
        data = d->data(QStringLiteral("application/x-test-items"));
        delete d;
    }
};

} // namespace

TEST(GridViewDrag, ASlowDragFromASelectedItemStartsADragAQuickOneDrawsABand)
{
    QWidget window;
    window.resize(530, 400);
    auto *g = new DragCapturingGrid(&window);
    g->setItemPrototype(new TileItem);
    g->setMinHorizontalSpacing(10);
    g->setVerticalSpacing(10);
    g->resize(530, 100);
    g->setItemSize(QSizeF(100, 80));
    g->setContent(names(8));
    g->setAllowsMultipleSelection(true);
    window.show();
    runPasses();
    kit::IndexSet asked;
    RVGridViewDelegate delegate;
    // Keeps the indexes it is asked about, to show that the whole selection is offered and not
    // just the item under the mouse.
    delegate.canDragItemsAtIndexes = [&](RVGridView *, const kit::IndexSet &indexes, QMouseEvent *) {
        asked = indexes;
        return true;
    };
    // The payload is the index set as text, so the test can read from the data which items were
    // written.
    delegate.writeItemsAtIndexes = [](RVGridView *, const kit::IndexSet &indexes, QMimeData *data) {
        data->setData(QStringLiteral("application/x-test-items"), indexes.description().toUtf8());
        return true;
    };
    g->setDelegate(&delegate);

    // Quick: 50 ms after the press.
    const QPointF onItem = centreOf(g, 1);
    mouse(g, QEvent::MouseButtonPress, onItem, Qt::NoModifier, 1000);
    // The first move after the press decides between band and drag. It comes after 50 ms here, so
    // the later move, 500 ms after the press, cannot turn the gesture into a drag.
    mouse(g, QEvent::MouseMove, onItem + QPointF(5, 5), Qt::NoModifier, 1050);
    mouse(g, QEvent::MouseMove, onItem + QPointF(10, 10), Qt::NoModifier, 1500);
    EXPECT_EQ(g->drags, 0) << "a quick drag never becomes an item drag for that press";
    mouse(g, QEvent::MouseButtonRelease, onItem, Qt::NoModifier, 1600);

    // Slow: the first dragging event 200 ms after the press, two items selected.
    g->setSelectionIndexes(kit::IndexSet{1, 2});
    mouse(g, QEvent::MouseButtonPress, onItem, Qt::NoModifier, 2000);
    EXPECT_EQ(g->selectionIndexes(), (kit::IndexSet{1, 2})) << "pressing a selected item keeps the selection";
    // Three points are enough at 200 ms: the time since the press makes this a drag, not the
    // distance.
    mouse(g, QEvent::MouseMove, onItem + QPointF(3, 0), Qt::NoModifier, 2200);
    EXPECT_EQ(g->drags, 1);
    EXPECT_EQ(asked, (kit::IndexSet{1, 2}));
    EXPECT_EQ(g->data, QByteArray("(1-2)"));
    // The composed image spans both cells, from the first one's corner.
    EXPECT_EQ(g->image.size(), QSize(243, 80));
    EXPECT_EQ(g->topLeft, g->frameForItemAtIndex(1).topLeft());
}

TEST(GridViewDrag, NoDragWithoutTheDelegatesConsent)
{
    QWidget window;
    auto *g = new DragCapturingGrid(&window);
    g->setItemPrototype(new TileItem);
    g->resize(500, 100);
    g->setItemSize(QSizeF(100, 80));
    g->setContent(names(4));
    window.show();
    runPasses();
    RVGridViewDelegate delegate;
    // Writing is allowed and the timing below is slow enough, so the unset canDragItemsAtIndexes
    // is the one thing that can hold the drag back.
    delegate.writeItemsAtIndexes = [](RVGridView *, const kit::IndexSet &, QMimeData *) { return true; };
    g->setDelegate(&delegate);
    const QPointF at = centreOf(g, 0);
    mouse(g, QEvent::MouseButtonPress, at, Qt::NoModifier, 1000);
    mouse(g, QEvent::MouseMove, at + QPointF(4, 0), Qt::NoModifier, 1500);
    EXPECT_EQ(g->drags, 0) << "without canDragItemsAtIndexes no drag starts";
}

// --- keys ------------------------------------------------------------------------------------------

TEST(GridViewKeys, ArrowsMoveWithinTheItems)
{
    // 4 columns, 10 items: rows 0–3, 4–7, 8–9.
    struct Case
    {
        const char *what;
        kit::IndexSet start;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool multiple;
        // Arrows move by index, left and right by 1, up and down by the 4 columns. Left from 4,
        // the first of its row, therefore reaches 3 at the end of the row above, and down from 7
        // would be 11, outside the ten items, so nothing changes.
        kit::IndexSet expected;
    } const cases[] = {
        {"nothing selected: the first item", {}, Qt::Key_Right, Qt::NoModifier, false, {0}},
        {"up", {5}, Qt::Key_Up, Qt::NoModifier, false, {1}},
        {"down", {5}, Qt::Key_Down, Qt::NoModifier, false, {9}},
        {"left", {5}, Qt::Key_Left, Qt::NoModifier, false, {4}},
        {"right", {5}, Qt::Key_Right, Qt::NoModifier, false, {6}},
        {"down past the last item does nothing", {7}, Qt::Key_Down, Qt::NoModifier, false, {7}},
        {"right on the last item does nothing", {9}, Qt::Key_Right, Qt::NoModifier, false, {9}},
        {"up from the first row does nothing", {2}, Qt::Key_Up, Qt::NoModifier, false, {2}},
        {"left from the first item does nothing", {0}, Qt::Key_Left, Qt::NoModifier, false, {0}},
        {"no wrap to the previous row", {4}, Qt::Key_Left, Qt::NoModifier, false, {3}},
        {"Shift without multiple selection moves", {5}, Qt::Key_Right, Qt::ShiftModifier, false, {6}},
        {"Shift extends right", {5}, Qt::Key_Right, Qt::ShiftModifier, true, {5, 6}},
        {"Shift extends left", {5}, Qt::Key_Left, Qt::ShiftModifier, true, {4, 5}},
        {"Ctrl adds", {5}, Qt::Key_Down, Qt::ControlModifier, true, {5, 9}},
        {"plain arrow with multiple selection", {5}, Qt::Key_Down, Qt::NoModifier, true, {9}},
    };
    GridFixture f(530, 10);
    RVGridView *g = f.grid;
    for (const Case &c : cases) {
        g->setAllowsMultipleSelection(c.multiple);
        // Sets the starting point afresh for each case, so no case depends on where the one before
        // ended.
        g->setSelectionIndexes(c.start);
        key(g, c.key, c.modifiers);
        EXPECT_EQ(g->selectionIndexes(), c.expected)
            << c.what << ": " << g->selectionIndexes().description().toStdString();
    }
}

TEST(GridViewKeys, ShiftArrowsGrowAndShrinkFromTheCurrentItem)
{
    GridFixture f(530, 10);
    RVGridView *g = f.grid;
    g->setAllowsMultipleSelection(true);
    g->setSelectionIndexes(kit::IndexSet{5});
    key(g, Qt::Key_Right, Qt::ShiftModifier);
    key(g, Qt::Key_Right, Qt::ShiftModifier);
    // range() takes a start and a count: from 5, three items, so 5 to 7.
    EXPECT_EQ(g->selectionIndexes(), kit::IndexSet::range(5, 3));
    EXPECT_EQ(g->currentIndex(), 7u);
    key(g, Qt::Key_Left, Qt::ShiftModifier);
    // Moving back from the far end, 7 to 6, takes 7 out again instead of adding anything.
    EXPECT_EQ(g->selectionIndexes(), kit::IndexSet::range(5, 2));
    key(g, Qt::Key_Up, Qt::ShiftModifier); // current 6 → 2: before the first, up to the last
    EXPECT_EQ(g->selectionIndexes(), kit::IndexSet::range(2, 5));
}

// Brings the grid to a contiguous selection first..last with the current item at `current`, through
// Ctrl-arrows as a user would.
void selectRangeWithCurrent(RVGridView *g, std::size_t first, std::size_t last, std::size_t current)
{
    g->setSelectionIndexes(kit::IndexSet{last});
    for (std::size_t i = last; i > first; --i)
        key(g, Qt::Key_Left, Qt::ControlModifier);
    for (std::size_t i = first; i < current; ++i)
        key(g, Qt::Key_Right, Qt::ControlModifier);
}

TEST(GridViewKeys, ShiftDownFromInsideTheSelectionExtendsToTheTarget)
{
    GridFixture f(530, 10); // 4 columns
    RVGridView *g = f.grid;
    g->setAllowsMultipleSelection(true);
    selectRangeWithCurrent(g, 3, 5, 4);
    ASSERT_EQ(g->selectionIndexes(), kit::IndexSet::range(3, 3));
    ASSERT_EQ(g->currentIndex(), 4u);
    // The target is 4 + 4 = 8, beyond the selected end at 5. Items 6 and 7 are filled in as well,
    // so the selection stays in one piece.
    key(g, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(g->selectionIndexes(), kit::IndexSet::range(3, 6)) << "3 to 8";
    EXPECT_EQ(g->currentIndex(), 8u);
}

// Every arrow, with and without Shift, from every current item of every contiguous selection: one
// event each, and the selection stays within the items, holds the target and runs without gaps.
TEST(GridViewKeys, EveryArrowFromEveryPlaceEndsWithinTheItems)
{
    GridFixture f(530, 10); // 4 columns: rows 0–3, 4–7, 8–9
    RVGridView *g = f.grid;
    g->setAllowsMultipleSelection(true);
    ASSERT_EQ(g->appliedNumberOfColumns(), 4u);
    const int keys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right};
    // Signed, because a target such as 2 - 4 = -2 must come out negative; an unsigned index would
    // wrap round to a huge number.
    const long count = 10, columns = 4;
    for (std::size_t first = 0; first < 10; ++first)
        for (std::size_t last = first; last < 10; ++last)
            for (std::size_t current = first; current <= last; ++current)
                for (int k : keys)
                    for (Qt::KeyboardModifiers modifiers :
                         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
                        // Rebuilt for every single key press, since the press before has changed
                        // both the selection and the current item.
                        selectRangeWithCurrent(g, first, last, current);
                        // Checks the helper, not the grid: from a wrong current item the expected
                        // target would be wrong too.
                        ASSERT_EQ(g->currentIndex(), current);
                        // A copy, so it still holds the old selection after the key press.
                        const kit::IndexSet before = g->selectionIndexes();
                        const long step = k == Qt::Key_Up ? -columns
                            : k == Qt::Key_Down           ? columns
                            : k == Qt::Key_Left           ? -1
                                                          : 1;
                        const long target = long(current) + step;
                        key(g, k, modifiers);
                        const kit::IndexSet &after = g->selectionIndexes();
                        SCOPED_TRACE(testing::Message() << before.description().toStdString() << " current " << current
                                                        << " key " << k << (modifiers ? " with Shift" : ""));
                        // Holds with Shift too: an arrow that would leave the items neither moves
                        // nor extends. The checks below need a valid target, hence the skip.
                        if (target < 0 || target >= count) {
                            EXPECT_EQ(after, before) << "a target outside the items changes nothing";
                            continue;
                        }
                        // Stops the test here if the set is empty, because first() and last() mean
                        // nothing for it.
                        ASSERT_FALSE(after.isEmpty());
                        EXPECT_LT(after.last(), std::size_t(count));
                        EXPECT_TRUE(after.contains(std::size_t(target)));
                        // A set without gaps has as many members as its span: 2 to 6 has 6 - 2 + 1
                        // = 5.
                        EXPECT_EQ(after.count(), after.last() - after.first() + 1) << "no gaps";
                        EXPECT_EQ(g->currentIndex(), std::size_t(target));
                        if (!modifiers) {
                            EXPECT_EQ(after, kit::IndexSet{std::size_t(target)});
                        }
                    }
}

TEST(GridViewKeys, OtherKeysGoToTheParent)
{
    struct Parent : QWidget
    {
        int keys = 0;
        // Qt passes a key event on to the parent widget when the child leaves it unaccepted, so
        // this counter sees just the keys the grid did not use.
        void keyPressEvent(QKeyEvent *) override { ++keys; }
    } parent;
    auto *g = new RVGridView(&parent);
    g->setItemSize(QSizeF(100, 80));
    g->setContent(names(3));
    key(g, Qt::Key_A);
    EXPECT_EQ(parent.keys, 1);
    // An arrow is used by the grid itself, so the parent's count stays at 1.
    key(g, Qt::Key_Right);
    EXPECT_EQ(parent.keys, 1);
}

TEST(GridViewScrolling, ScrollsOnlyVerticallyWithFivePointsToSpare)
{
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.resize(430, 200);
    auto *grid = new RVGridView;
    grid->setMinHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    area.setWidget(grid);
    area.show();
    grid->setItemSize(QSizeF(100, 80));
    grid->setContent(names(40));
    // The view moves no further than needed: the row's bottom edge, 530, goes to the bottom of the
    // 200 high viewport, plus the 5 to spare, which gives 335.
    grid->scrollToItemAtIndexVisible(21); // row 5: y 450–530
    EXPECT_EQ(area.verticalScrollBar()->value(), 530 - 200 + 5);
    // Item 22 lies in the same row, so nothing moves.
    grid->scrollToItemAtIndexVisible(22); // visible already
    EXPECT_EQ(area.verticalScrollBar()->value(), 335);
    // Upwards the top edge counts: 90 - 5 = 85.
    grid->scrollToItemAtIndexVisible(5); // row 1: y 90
    EXPECT_EQ(area.verticalScrollBar()->value(), 85);
}

// --- double action ----------------------------------------------------------------------------------

namespace {
class ActionReceiver : public QWidget, public kit::Responder
{
public:
    int opened = 0;
    QObject *sender = nullptr;
    ActionReceiver()
    {
        // The name, colon included, must be the very string given to setDoubleAction, as the
        // action is looked up by it.
        kit::Responder::addAction(QStringLiteral("openItems:"), [this](QObject *from) {
            ++opened;
            sender = from;
        });
    }
};
} // namespace

TEST(GridViewMouse, DoubleClickSendsTheActionToTheTargetOrAlongTheChain)
{
    ActionReceiver window;
    auto *g = new RVGridView(&window);
    g->setItemSize(QSizeF(100, 80));
    g->setContent(names(3));
    g->setDoubleAction(QStringLiteral("openItems:"));
    mouse(g, QEvent::MouseButtonDblClick, QPointF(50, 40));
    EXPECT_EQ(window.opened, 1) << "no target: the first responder of the chain that performs it";
    EXPECT_EQ(window.sender, g);
    {
        ActionReceiver target;
        g->setTarget(&target);
        mouse(g, QEvent::MouseButtonDblClick, QPointF(50, 40));
        EXPECT_EQ(target.opened, 1);
        // With a target set, the action goes there alone; the window's count does not rise.
        EXPECT_EQ(window.opened, 1);
    }
    EXPECT_EQ(g->target(), nullptr) << "the target is not kept";
}

// --- dropping --------------------------------------------------------------------------------------

TEST(GridViewDrop, SynthesizedDragsProposeIndexesAndDropsReachTheDelegate)
{
    // Spacing capped at 20: columns at 35, 155, 275, 395; 8 items in two rows (y 5 and 95).
    QWidget window;
    window.resize(530, 400);
    RVGridView *g = new RVGridView(&window);
    g->setItemPrototype(new TileItem);
    g->setMinHorizontalSpacing(10);
    g->setMaxHorizontalSpacing(20);
    g->setVerticalSpacing(10);
    g->setTopMargin(5);
    g->resize(530, 100);
    g->setItemSize(QSizeF(100, 80));
    // Six items: the second row holds 4 and 5 and has two free cells, which the "past the last
    // item" case needs.
    g->setContent(names(6));
    g->registerForDraggedTypes({QStringLiteral("application/x-test-items")});
    window.show();

    int validated = 0;
    RVGridViewDelegate delegate;
    // The index and operation are passed by pointer, so the delegate can change the proposal, and
    // the action it returns is what the event reports. Move is returned for item 5 alone, to make
    // that answer recognisable below.
    delegate.validateDrop = [&](RVGridView *, QDropEvent *, int *index, int *operation) {
        ++validated;
        if (*index == 5 && *operation == RVGridView::DropOn) {
            *operation = RVGridView::DropBefore; // retarget: before item 5
            return Qt::MoveAction;
        }
        return Qt::CopyAction;
    };
    int acceptedIndex = -1, acceptedOperation = -1;
    delegate.acceptDrop = [&](RVGridView *, QDropEvent *event, int index, int operation) {
        EXPECT_TRUE(event->mimeData()->hasFormat(QStringLiteral("application/x-test-items")));
        acceptedIndex = index;
        acceptedOperation = operation;
        return true;
    };
    g->setDelegate(&delegate);

    // Drag events keep only a pointer to the data, so it must outlive all the events sent below.
    QMimeData data;
    data.setData(QStringLiteral("application/x-test-items"), "x");
    struct Case
    {
        const char *what;
        QPointF at;
        int index;
        int operation;
    } const cases[] = {
        {"on item 4", {80, 130}, 4, RVGridView::DropOn},
        {"on item 1", {200, 40}, 1, RVGridView::DropOn},
        {"in the gap after item 1", {265, 40}, 1, RVGridView::DropBefore},
        {"below the first row, in the vertical gap", {80, 90}, 0, RVGridView::DropBefore},
        {"past the last item", {400, 130}, 6, RVGridView::DropBefore},
        {"right margin of the first row: its last cell", {520, 40}, 3, RVGridView::DropBefore},
        {"left margin of the second row: its first cell", {10, 130}, 4, RVGridView::DropBefore},
        {"far below everything", {80, 390}, 6, RVGridView::DropBefore},
    };
    // Qt sends an enter before any move, and the test keeps to that order. The enter already asks
    // the delegate once, which matters for the count at the end.
    QDragEnterEvent enter(QPoint(80, 130), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g, &enter);
    EXPECT_TRUE(enter.isAccepted());
    for (const Case &c : cases) {
        QDragMoveEvent move(c.at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(g, &move);
        EXPECT_EQ(g->dropIndex(), c.index) << c.what;
        EXPECT_EQ(g->dropOperation(), c.operation) << c.what;
        EXPECT_TRUE(move.isAccepted()) << c.what;
    }

    // On item 5: the delegate changes the operation; the drop receives the changed proposal.
    QDragMoveEvent move(QPoint(200, 130), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g, &move);
    EXPECT_EQ(move.dropAction(), Qt::MoveAction);
    // The pointer is on item 5, yet the delegate must receive DropBefore: the drop uses the
    // proposal as changed during the last move and does not work it out again.
    QDropEvent drop(QPointF(200, 130), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(acceptedIndex, 5);
    EXPECT_EQ(acceptedOperation, RVGridView::DropBefore);
    // Eight cases, the enter and the extra move make ten calls; the drop itself does not ask
    // again.
    EXPECT_EQ(validated, int(std::size(cases)) + 2);
}

TEST(GridViewDrop, WithoutTheDelegateOrOfAnotherTypeEveryDropIsRefused)
{
    QWidget window;
    RVGridView *g = new RVGridView(&window);
    g->resize(500, 100);
    g->setItemSize(QSizeF(100, 80));
    g->setContent(names(3));
    g->registerForDraggedTypes({QStringLiteral("application/x-test-items")});
    QMimeData data;
    data.setData(QStringLiteral("application/x-test-items"), "x");
    QDragMoveEvent move(QPoint(50, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g, &move);
    EXPECT_FALSE(move.isAccepted()) << "no validateDrop: refused";
    QDropEvent drop(QPointF(50, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g, &drop);
    EXPECT_FALSE(drop.isAccepted());

    RVGridViewDelegate delegate;
    // This delegate agrees to everything, so a refusal from here on can come only from the type.
    delegate.validateDrop = [](RVGridView *, QDropEvent *, int *, int *) { return Qt::CopyAction; };
    g->setDelegate(&delegate);
    QMimeData other;
    other.setText(QStringLiteral("plain"));
    QDragEnterEvent enter(QPoint(50, 40), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g, &enter);
    EXPECT_FALSE(enter.isAccepted()) << "a type the client did not register";
}

// --- bindings --------------------------------------------------------------------------------------

TEST(GridViewBindings, ContentAndSelectionFollowAnArrayControllerAndUserChangesAreWrittenBack)
{
    GridFixture f(530, 0);
    RVGridView *g = f.grid;
    auto controller = kit::make<kit::ArrayController>();
    controller->setAvoidsEmptySelection(false);
    controller->setContent(names(5).toArray());
    // Both bindings must stand before anything else makes sense, so a failure ends the test here.
    ASSERT_TRUE(kit::bind(g, u"content", controller.get(), u"arrangedObjects"));
    ASSERT_TRUE(kit::bind(g, u"selectionIndexes", controller.get(), u"selectionIndexes"));
    EXPECT_EQ(g->items().size(), 5u) << "the initial value";
    controller->setSelectionIndexes(kit::IndexSet{1, 3});
    EXPECT_EQ(g->selectionIndexes(), (kit::IndexSet{1, 3}));
    // Gives the new items' views their places first; a click on an item whose view is not shown
    // would count as empty space and clear the selection.
    runPasses();
    click(g, centreOf(g, 4));
    EXPECT_EQ(controller->selectionIndexes(), kit::IndexSet{4}) << "the user's change reached the controller";
    const RVGridViewItem *kept = g->items()[2];
    // Sorts descending by the objects themselves. Reversing five items leaves the middle one at
    // index 2, so the kept pointer is found there, while "Item 4" in front shows that the order
    // did change.
    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("self"), false)});
    ASSERT_EQ(g->items().size(), 5u);
    EXPECT_EQ(g->items()[2], kept) << "re-sorted: the items follow their objects";
    EXPECT_EQ(g->items()[0]->representedObject(), kit::Value("Item 4"));
    controller->setContent(names(7).toArray());
    EXPECT_EQ(g->items().size(), 7u);
    kit::unbind(g, u"content");
    controller->setContent(names(2).toArray());
    // After unbinding, the grid keeps its last content: still seven, though the controller now has
    // two.
    EXPECT_EQ(g->items().size(), 7u);
}

TEST(GridViewScreenshot, Grid)
{
    GridFixture f(530, 10);
    RVGridView *g = f.grid;
    g->setSelectionIndexes(kit::IndexSet{2, 5});
    // Makes the window as high as the grid, so the grabbed picture contains all three rows.
    f.window.resize(530, g->height());
    runPasses();
    const QImage image = f.window.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // The picture is saved only when the variable names a directory; the pixel checks run either
    // way.
    if (const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR"); !dir.isEmpty())
        image.save(QString::fromLocal8Bit(dir) + QStringLiteral("/GridView.png"));
    // Every item is drawn in its cell: the selected ones blue, the others light, the gaps empty.
    const QColor blue(60, 110, 200), light(225, 230, 238);
    for (std::size_t i = 0; i < 10; ++i) {
        // The point 50, 60 inside the cell lies below the line of text at the top and away from
        // the rim, so it hits the plain fill, whose colour can be compared exactly.
        const QPoint inCell = g->mapTo(&f.window, g->frameForItemAtIndex(i).topLeft().toPoint() + QPoint(50, 60));
        EXPECT_EQ(image.pixelColor(inCell), i == 2 || i == 5 ? blue : light) << "item " << i;
    }
    const QRectF first = g->frameForItemAtIndex(0), second = g->frameForItemAtIndex(1);
    const QPoint gap = g->mapTo(&f.window, QPoint(int((first.right() + second.left()) / 2), int(first.center().y())));
    // The window's background depends on the platform's palette, so the gap is checked only for
    // not having either tile colour.
    EXPECT_NE(image.pixelColor(gap), light) << "nothing between the cells";
    EXPECT_NE(image.pixelColor(gap), blue);
}
