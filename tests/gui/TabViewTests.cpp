// The tab view: tab geometry, hit testing in the overlaps, selection by mouse, drawing.

#include "gui/RVTabView.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/GraphicsRecorder.h"
#include "kit/ui/SystemColors.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// Checks RVTabView from its arithmetic outwards to its pixels. The layout is tested first as a
// static function of label widths. Later tests read the rectangles a live view computed for its
// labels and aim mouse events, hit tests and drawing checks at them, so they do not depend on the
// platform's font widths. Drawing is checked by recording what drawRect emits, through a subclass
// that makes it callable, and by reading colours from a grabbed window. Where a view lives on the
// stack, its window is declared before it, so the child is destroyed first and the parent does not
// delete it.
class DrawableTabView : public RVTabView
{
public:
    using RVTabView::drawRect;
    using RVTabView::RVTabView;
};

// Makes an item ready for addTabViewItem. When no view is given it gets a fresh, empty QWidget, so
// the tests can check a page's geometry and visibility without building real content.
std::unique_ptr<kit::TabViewItem> item(const QString &label, QWidget *view = nullptr)
{
    auto result = std::make_unique<kit::TabViewItem>(label);
    result->setLabel(label);
    result->setView(view ? view : new QWidget);
    return result;
}

// Delivers the event synchronously, so a test can check the state on the next line without running
// the event loop. The event goes straight to the given widget whatever the position, which is how
// a release far from a tab still reaches the tab view.
void mouse(QWidget *widget, QEvent::Type type, QPointF at)
{
    // Qt reports the buttons still held after the event, so a release carries none, while a press
    // or a drag carries the left button.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, at, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Logs each callback as its stage and the item's label, so comparing one vector checks which
// callbacks came, in which order and for which item.
struct Recorder : kit::TabViewDelegate
{
    std::vector<QString> events;
    // The answer to the should callback. The question is logged before it is answered, so a
    // refused selection still leaves its should entry.
    bool allow = true;
    bool tabViewShouldSelectTabViewItem(kit::TabView *, kit::TabViewItem *i) override
    {
        events.push_back(QStringLiteral("should ") + i->label());
        return allow;
    }
    void tabViewWillSelectTabViewItem(kit::TabView *, kit::TabViewItem *i) override
    {
        events.push_back(QStringLiteral("will ") + i->label());
    }
    void tabViewDidSelectTabViewItem(kit::TabView *, kit::TabViewItem *i) override
    {
        events.push_back(QStringLiteral("did ") + i->label());
    }
};

} // namespace

// A tab is its label plus 30 points wide and overlaps its neighbour by 6. Three 50-point labels
// give 3 * 80 - 2 * 6 = 228, so in 700 points the row starts at (700 - 228) / 2 = 236, the next
// tab is 74 further on at 310, and the last ends at 464.
TEST(TabViewLayout, TabsFollowTheirLabelsAndAreCentred)
{
    struct Case
    {
        const char *what;
        std::vector<double> labels;
        double width;
        std::vector<double> xs;
        // Right edge of the last tab. The row without labels has no last tab, so its 0 is not
        // compared.
        double right;
    } const cases[] = {
        {"three 50-point labels in 700", {50, 50, 50}, 700, {236, 310, 384}, 464},
        {"one label", {50}, 700, {310}, 390},
        {"labels of different widths", {40, 100}, 400, {103, 167}, 297},
        {"wider than the view: centred all the same", {300, 300}, 400, {-127, 197}, 527},
        {"no labels", {}, 700, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<QRectF> rects = RVTabView::tabRectsForLabelWidths(c.labels, c.width);
        // Stops the test on a wrong count, because the loop below indexes both vectors with the
        // same i.
        ASSERT_EQ(rects.size(), c.xs.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            EXPECT_DOUBLE_EQ(rects[i].x(), c.xs[i]);
            EXPECT_DOUBLE_EQ(rects[i].y(), 8);
            EXPECT_DOUBLE_EQ(rects[i].width(), c.labels[i] + 30);
            EXPECT_DOUBLE_EQ(rects[i].height(), 20);
        }
        if (!rects.empty()) {
            EXPECT_DOUBLE_EQ(rects.back().right(), c.right);
            // The middle of the row is the middle of the view even when the row does not fit:
            // (-127 + 527) / 2 = 200, half of 400. Tabs are neither shrunk nor pushed to the left
            // edge.
            EXPECT_DOUBLE_EQ((rects.front().x() + rects.back().right()) / 2, c.width / 2);
        }
    }
}

// The expected rectangles are built from text measured here with the same font, so the test holds
// on a machine with other font metrics. What it pins down is that the view measures with bold 12
// and feeds those widths, with its own width, to the static layout function.
TEST(TabView, AddingItemsLaysTheTabsOutWithTheBoldTwelvePointFont)
{
    QWidget window;
    RVTabView tabs(QRectF(0, 0, 700, 400), &window);
    EXPECT_EQ(tabs.labelFont(), kit::boldSystemFont(12));
    EXPECT_EQ(tabs.focusPolicy(), Qt::NoFocus);
    tabs.addTabViewItem(item(QStringLiteral("Summary")));
    tabs.addTabViewItem(item(QStringLiteral("Holdings")));
    const kit::TextAttributes attributes(kit::boldSystemFont(12));
    const std::vector<QRectF> expected =
        RVTabView::tabRectsForLabelWidths({kit::textSize(QStringLiteral("Summary"), attributes).width(),
                                           kit::textSize(QStringLiteral("Holdings"), attributes).width()},
                                          700);
    EXPECT_EQ(tabs.tabRects(), expected);
    EXPECT_EQ(tabs.tabBarRect(), QRectF(0, 0, 700, 28));
    EXPECT_EQ(tabs.contentRect(), QRectF(0, 28, 700, 372));
    // Nothing was selected explicitly: the first item added becomes the selected one. Its page
    // fills what the 28-point bar leaves, 400 - 28 = 372.
    EXPECT_EQ(tabs.selectedTabViewItem(), tabs.tabViewItemAtIndex(0));
    EXPECT_EQ(tabs.selectedTabViewItem()->view()->geometry(), QRect(0, 28, 700, 372));
}

TEST(TabView, ResizingLaysTheTabsOutAgainSoNoneIsOutOfReach)
{
    QWidget window;
    RVTabView tabs(QRectF(0, 0, 700, 400), &window);
    for (const char *label : {"Summary", "Holdings", "Realized", "Transactions", "Reports", "Charts"})
        tabs.addTabViewItem(item(QString::fromLatin1(label)));
    // Qt holds back resize events of widgets that are not shown. Without this call the two resizes
    // below would not reach the view before the checks.
    window.show();
    tabs.resize(1100, 400);
    EXPECT_DOUBLE_EQ((tabs.tabRects().front().x() + tabs.tabRects().back().right()) / 2, 550);
    EXPECT_EQ(tabs.selectedTabViewItem()->view()->geometry(), QRect(0, 28, 1100, 372));
    tabs.resize(420, 400);
    EXPECT_DOUBLE_EQ((tabs.tabRects().front().x() + tabs.tabRects().back().right()) / 2, 210);
}

// Neighbouring tabs share a strip 6 points wide, so a point there belongs to two tabs and the
// answer depends on the selection. The rule has to agree with the painting order, where the left
// background tab covers the right one and the selected tab covers both neighbours.
TEST(TabView, HitTestingPrefersTheLeftTabInAnOverlapUnlessTheRightOneIsSelected)
{
    QWidget window;
    RVTabView tabs(QRectF(0, 0, 700, 400), &window);
    for (const char *label : {"One", "Two", "Three"})
        tabs.addTabViewItem(item(QString::fromLatin1(label)));
    const std::vector<QRectF> r = tabs.tabRects();
    kit::TabViewItem *one = tabs.tabViewItemAtIndex(0), *two = tabs.tabViewItemAtIndex(1),
                     *three = tabs.tabViewItemAtIndex(2);
    // Three points in is the middle of the 6-point overlap, well clear of both edges.
    const double overlap12 = r[2].x() + 3; // in both Two and Three
    const double overlap01 = r[1].x() + 3;
    EXPECT_EQ(tabs.tabViewItemAtPoint(QPointF(overlap12, 15)), two) << "both background: the left one";
    EXPECT_EQ(tabs.tabViewItemAtPoint(QPointF(overlap01, 15)), one) << "tab 0 is never passed over";
    EXPECT_EQ(tabs.tabViewItemAtPoint(r[2].center()), three);
    tabs.selectTabViewItemAtIndex(2);
    EXPECT_EQ(tabs.tabViewItemAtPoint(QPointF(overlap12, 15)), three) << "the selected right tab";
    tabs.selectTabViewItemAtIndex(1);
    EXPECT_EQ(tabs.tabViewItemAtPoint(QPointF(overlap01, 15)), two) << "the selected tab over tab 0";
    // Tabs span y 8 to 28 with the top included and the bottom not, so 7.5 is just above them and
    // 28 already belongs to the content.
    EXPECT_EQ(tabs.tabViewItemAtPoint(QPointF(r[1].center().x(), 7.5)), nullptr) << "above the tabs";
    EXPECT_EQ(tabs.tabViewItemAtPoint(QPointF(r[1].center().x(), 28)), nullptr) << "the bottom edge is outside";
    EXPECT_EQ(tabs.tabViewItemAtPoint(QPointF(5, 15)), nullptr);
}

TEST(TabView, APressAndReleaseOnATabSelectsItThroughTheDelegate)
{
    QWidget window;
    RVTabView tabs(QRectF(0, 0, 700, 400), &window);
    Recorder delegate;
    tabs.addTabViewItem(item(QStringLiteral("One")));
    tabs.addTabViewItem(item(QStringLiteral("Two")));
    // Set after the items were added, so the automatic selection of the first item is not logged
    // and the list is still empty when the first gesture is checked.
    tabs.setDelegate(&delegate);
    window.show();
    const QPointF onTwo = tabs.tabRects()[1].center();
    mouse(&tabs, QEvent::MouseButtonPress, onTwo);
    EXPECT_EQ(tabs.tabViewItemAtIndex(1)->tabState(), kit::TabState::Pressed);
    // y 60 is far below the 28-point bar. Leaving the tab with the button down drops the pressed
    // look, and the release there must not even ask the delegate.
    mouse(&tabs, QEvent::MouseMove, QPointF(onTwo.x(), 60));
    EXPECT_EQ(tabs.tabViewItemAtIndex(1)->tabState(), kit::TabState::Background) << "pointer left the tab";
    mouse(&tabs, QEvent::MouseButtonRelease, QPointF(onTwo.x(), 60));
    EXPECT_EQ(tabs.selectedTabViewItem(), tabs.tabViewItemAtIndex(0)) << "released elsewhere";
    EXPECT_TRUE(delegate.events.empty());

    mouse(&tabs, QEvent::MouseButtonPress, onTwo);
    mouse(&tabs, QEvent::MouseButtonRelease, onTwo);
    EXPECT_EQ(tabs.selectedTabViewItem(), tabs.tabViewItemAtIndex(1));
    EXPECT_EQ(
        delegate.events,
        (std::vector<QString>{QStringLiteral("should Two"), QStringLiteral("will Two"), QStringLiteral("did Two")}));
    // isHidden() tells whether the page itself was hidden, independent of its ancestors, so it
    // shows that the selection swapped the two pages.
    EXPECT_TRUE(tabs.tabViewItemAtIndex(0)->view()->isHidden());
    EXPECT_FALSE(tabs.tabViewItemAtIndex(1)->view()->isHidden());

    delegate.allow = false;
    mouse(&tabs, QEvent::MouseButtonPress, tabs.tabRects()[0].center());
    mouse(&tabs, QEvent::MouseButtonRelease, tabs.tabRects()[0].center());
    EXPECT_EQ(tabs.selectedTabViewItem(), tabs.tabViewItemAtIndex(1)) << "the delegate refused";

    mouse(&tabs, QEvent::MouseButtonPress, QPointF(650, 15));
    mouse(&tabs, QEvent::MouseButtonRelease, QPointF(650, 15));
    EXPECT_EQ(tabs.selectedTabViewItem(), tabs.tabViewItemAtIndex(1)) << "a click beside the tabs changes nothing";
}

// Painting order is the subject here, because later fills cover earlier ones. The bar comes first,
// then the background tabs, then the strip and the selected tab on top.
TEST(TabViewDrawing, TheBarTheShadowedTabsAndTheSelectedTabInOneLayer)
{
    QWidget window;
    DrawableTabView tabs(QRectF(0, 0, 700, 400), &window);
    for (const char *label : {"One", "Two", "Three"})
        tabs.addTabViewItem(item(QString::fromLatin1(label)));
    tabs.selectTabViewItemAtIndex(1);
    kit::GraphicsRecorder recorder;
    {
        // The context lives in its own block so that it is destroyed, and the drawing finished,
        // before the records are read.
        kit::GraphicsContext context(&recorder, QSizeF(700, 400), true);
        tabs.drawRect(context, QRectF(0, 0, 700, 400));
    }
    using Kind = kit::GraphicsRecord::Kind;
    const auto fills = recorder.ofKind(Kind::Fill);
    // Five is the bar, two background tabs, the strip and the selected tab.
    ASSERT_GE(fills.size(), 5u);
    EXPECT_EQ(fills[0].bounds, QRectF(0, 0, 700, 28));
    EXPECT_EQ(fills[0].color, QColor::fromRgbF(0.2f, 0.23f, 0.3f));
    EXPECT_FALSE(fills[0].shadow.castsShadow());
    // Background tabs from the last to the first, under the black shadow of blur 10.
    EXPECT_EQ(fills[1].bounds, tabs.tabRects()[2]);
    // Tab 1 is selected and left out here, so tab 0 follows tab 2. Going from last to first lets a
    // left tab lie over its right neighbour, as hit testing assumes.
    EXPECT_EQ(fills[2].bounds, tabs.tabRects()[0]);
    for (int i : {1, 2}) {
        EXPECT_EQ(fills[std::size_t(i)].color, QColor::fromRgbF(0.47f, 0.55f, 0.64f));
        EXPECT_EQ(fills[std::size_t(i)].shadow.blur, 10.0);
        EXPECT_EQ(fills[std::size_t(i)].shadow.color, QColor(Qt::black));
    }
    // Then the white strip and the selected tab inside a transparency layer.
    std::vector<kit::GraphicsRecord> inLayer;
    for (const kit::GraphicsRecord &r : recorder.records)
        if (r.kind == Kind::Fill && r.layerDepth == 1)
            inLayer.push_back(r);
    ASSERT_EQ(inLayer.size(), 2u);
    // The strip covers y 28 to 33, the top 5 points of the content area, right under the selected
    // tab.
    EXPECT_EQ(inLayer[0].bounds, QRectF(0, 28, 700, 5));
    EXPECT_EQ(inLayer[1].bounds, tabs.tabRects()[1]);
    EXPECT_EQ(inLayer[1].color, QColor(Qt::white));
    const auto texts = recorder.ofKind(Kind::Text);
    // Labels come in the same order as their tabs: Three, One, then the selected Two with its dark
    // text.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[2].text, QStringLiteral("Two"));
    EXPECT_EQ(texts[2].color, kit::whiteColor(0.1));
    EXPECT_EQ(texts[0].color, QColor(Qt::white));
    // The label starts half of the 30 extra points in from the tab's left edge.
    EXPECT_NEAR(texts[0].bounds.x(), tabs.tabRects()[2].x() + 15, 0.01);

    recorder.clear();
    {
        kit::GraphicsContext context(&recorder, QSizeF(700, 400), true);
        // This area begins at y 100, below both the bar and the strip that ends at 33.
        tabs.drawRect(context, QRectF(0, 100, 700, 50));
    }
    EXPECT_TRUE(recorder.records.empty()) << "a redraw of the content area only draws nothing";
}

TEST(TabViewDrawing, WithoutItemsOnlyTheBarAndTheStrip)
{
    QWidget window;
    DrawableTabView tabs(QRectF(0, 0, 300, 200), &window);
    kit::GraphicsRecorder recorder;
    {
        kit::GraphicsContext context(&recorder, QSizeF(300, 200), true);
        tabs.drawRect(context, QRectF(0, 0, 300, 200));
    }
    const auto fills = recorder.ofKind(kit::GraphicsRecord::Kind::Fill);
    // The strip is drawn even when no tab is selected, so an empty view keeps its edge.
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].bounds, QRectF(0, 0, 300, 28));
    EXPECT_EQ(fills[1].bounds, QRectF(0, 28, 300, 5));
    EXPECT_TRUE(recorder.ofKind(kit::GraphicsRecord::Kind::Text).empty());
}

TEST(TabViewDrawing, BottomTabsLieAlongTheBottomEdge)
{
    QWidget window;
    RVTabView tabs(QRectF(0, 0, 300, 200), &window);
    tabs.setTabViewType(kit::TabViewType::BottomTabsBezelBorder);
    tabs.addTabViewItem(item(QStringLiteral("One")));
    EXPECT_FALSE(tabs.isFlipped());
    // This type counts y upwards from the bottom, so the bar is converted to Qt's top-left
    // coordinates before the comparison: 200 - 28 = 172. The page takes the 172 points above it.
    EXPECT_EQ(tabs.widgetRectFromUser(tabs.tabBarRect()), QRectF(0, 172, 300, 28));
    EXPECT_EQ(tabs.tabViewItemAtIndex(0)->view()->geometry(), QRect(0, 0, 300, 172));
}

TEST(TabViewScreenshot, TabView)
{
    QWidget window;
    window.resize(700, 160);
    RVTabView *tabs = new RVTabView(QRectF(0, 0, 700, 160), &window);
    for (const char *label : {"Summary", "Holdings", "Realized", "Transactions", "Reports", "Charts"}) {
        auto *page = new QLabel(QString::fromLatin1(label));
        page->setAlignment(Qt::AlignCenter);
        tabs->addTabViewItem(item(QString::fromLatin1(label), page));
    }
    tabs->selectTabViewItemAtIndex(1);
    window.show();
    QCoreApplication::processEvents();
    const QImage image = window.grab().toImage();
    // The picture is written only on request; the pixel checks below run either way.
    if (const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR"); !dir.isEmpty())
        image.save(QString::fromLocal8Bit(dir) + QStringLiteral("/TabView.png"));
    // Each tab draws its label, and the selected tab is filled unlike the others.
    ASSERT_EQ(tabs->tabRects().size(), 6u);
    auto widgetRect = [&](std::size_t i) { return tabs->widgetRectFromUser(tabs->tabRects()[i]).toAlignedRect(); };
    // The colour most of the tab is filled with.
    auto fill = [&](const QRect &r) {
        // Counting every pixel and taking the commonest colour finds the fill without knowing
        // where the text lies, as long as the text covers less of the tab than its fill.
        std::map<QRgb, int> counts;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                ++counts[image.pixel(x, y)];
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto &a, const auto &b) { return a.second < b.second; });
        return QColor::fromRgb(most->first);
    };
    // The label: pixels that stand out from the tab's own fill.
    auto ink = [&](const QRect &r) {
        const int base = fill(r).value();
        int label = 0;
        // Eight pixels are skipped on each side, more than the 6-point overlap, so a neighbour's
        // colour is not taken for text. White text on the background fill, whose brightness is
        // about 0.64 * 255 = 163, differs by about 92 and passes the limit of 60; dark text on
        // white differs far more.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left() + 8; x <= r.right() - 8; ++x)
                if (std::abs(image.pixelColor(x, y).value() - base) > 60)
                    ++label;
        return label;
    };
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_GT(ink(widgetRect(i)), 10) << "tab " << i << " shows its label";
    EXPECT_GT(fill(widgetRect(1)).value(), 240) << "the selected tab is light";
    EXPECT_LT(fill(widgetRect(0)).value(), 200) << "the others are dark";
    EXPECT_LT(fill(widgetRect(2)).value(), 200);
    EXPECT_EQ(tabs->indexOfTabViewItem(tabs->selectedTabViewItem()), 1);
}
