/*
 * Lays out, hit-tests and draws a row of overlapping tabs beside a content area. layoutTabs
 * measures the labels and stores one rectangle per item in tabRects_; drawRect and
 * tabViewItemAtPoint only read those rectangles, so the layout must be redone when an item is
 * added or the font or width changes. Selecting an item leaves the rectangles alone but repaints
 * the bar and has the minimum size asked again. The geometry is in user space, where the bar lies
 * at the minimum-y edge.
 */
#include "RVTabView.h"

#include "kit/ui/BezierPath.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/TextLayout.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QWidgetItem>

#include <cmath>

namespace {

constexpr double kTabHeight = 20.0;
constexpr double kTabOverlap = 6.0;
// Top 8 plus height 20 equals kTabBarHeight, 28, so the tabs touch the white strip that drawRect
// paints from y 28.
constexpr double kTabTop = 8.0;
// 15 on either side of the label; the insets in drawTab must match.
constexpr double kLabelPadding = 30.0;
constexpr double kCornerRadius = 5.0;
constexpr double kStripHeight = 5.0;

QFont tabFont() { return kit::boldSystemFont(12.0); }

// The platform's point-in-rectangle test: minimum edges inside, maximum edges outside.
bool pointInRect(const QPointF &p, const QRectF &r)
{
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

} // namespace

RVTabView::RVTabView(QWidget *parent) : kit::TabView(parent) { commonInit(); }

RVTabView::RVTabView(const QRectF &frame, QWidget *parent) : kit::TabView(frame, parent) { commonInit(); }

void RVTabView::commonInit()
{
    setLabelFont(tabFont());
    setFocusPolicy(Qt::NoFocus);
}

void RVTabView::awakeFromNib()
{
    setLabelFont(tabFont());
    layoutTabs();
}

bool RVTabView::isFlipped() const { return tabViewType() != kit::TabViewType::BottomTabsBezelBorder; }

QRectF RVTabView::tabBarRect() const
{
    const QRectF b = bounds();
    // With bottom tabs the y axis points up, so the same rectangle lands at the bottom edge. A
    // view lower than 28 gets a bar of its full height and an empty content rectangle.
    return QRectF(b.x(), b.y(), b.width(), std::min(kTabBarHeight, b.height()));
}

QRectF RVTabView::contentRect() const
{
    const QRectF b = bounds();
    const double bar = std::min(kTabBarHeight, b.height());
    return QRectF(b.x(), b.y() + bar, b.width(), b.height() - bar);
}

void RVTabView::setNeedsDisplayInTabBar() { update(widgetRectFromUser(tabBarRect()).toAlignedRect()); }

kit::TabViewItem *RVTabView::tabViewItemAtPoint(const QPointF &point)
{
    setNeedsDisplayInTabBar();
    // Between the base class's add and layoutTabs a new item has no rectangle yet.
    const int count = std::min(numberOfTabViewItems(), int(tabRects_.size()));
    for (int i = count - 1; i >= 0; --i) {
        if (!pointInRect(point, tabRects_[std::size_t(i)]))
            continue;
        kit::TabViewItem *item = tabViewItemAtIndex(i);
        if (i == 0 || item->tabState() == kit::TabState::Selected)
            return item;
        // With tabs at 73 to 143 and 137 to 227, x 140 lies in both: the left tab wins, as it is
        // also drawn over the right one.
        if (pointInRect(point, tabRects_[std::size_t(i - 1)]))
            return tabViewItemAtIndex(i - 1);
        return item;
    }
    return nullptr;
}

void RVTabView::addTabViewItem(std::unique_ptr<kit::TabViewItem> item)
{
    kit::TabView::addTabViewItem(std::move(item));
    layoutTabs();
}

void RVTabView::selectTabViewItemAtIndex(int index)
{
    kit::TabView::selectTabViewItemAtIndex(index);
    setNeedsDisplayInTabBar();
    updateGeometry();
}

QSize RVTabView::minimumSizeHint() const
{
    // The row of tabs, overlapping as laid out, with a tab's padding on either side.
    const kit::TextAttributes attributes(labelFont());
    double row = 0.0;
    for (int i = 0; i < numberOfTabViewItems(); ++i)
        row += kit::textSize(tabViewItemAtIndex(i)->label(), attributes).width() + kLabelPadding - kTabOverlap;
    // Labels 40 and 60 wide give 64 + 84 = 148, so 178 in all; the row itself takes 154, leaving
    // 12 on each side.
    QSize needed(int(std::ceil(row + kLabelPadding)), int(kTabBarHeight));
    const kit::TabViewItem *selected = selectedTabViewItem();
    if (QWidget *content = selected ? selected->view() : nullptr) {
        // What a layout would give the view at the least: its own minimum, or its hint's.
        const QSize least = QWidgetItem(content).minimumSize();
        const QRectF inside = contentRect();
        needed.setWidth(std::max(needed.width(), least.width() + int(std::ceil(bounds().width() - inside.width()))));
        needed.setHeight(int(kTabBarHeight) + least.height());
    }
    return needed;
}

bool RVTabView::event(QEvent *event)
{
    // The shown view's needs changed (a strip showed more controls): this view's do too.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return kit::TabView::event(event);
}

std::vector<QRectF> RVTabView::tabRectsForLabelWidths(const std::vector<double> &labelWidths, double viewWidth)
{
    const int count = int(labelWidths.size());
    std::vector<QRectF> rects(labelWidths.size());
    double total = 0.0;
    for (int i = count - 1; i >= 0; --i) {
        const double width = labelWidths[std::size_t(i)] + kLabelPadding;
        rects[std::size_t(i)] = QRectF(0.0, 0.0, width, kTabHeight);
        total += width - kTabOverlap;
    }
    // Labels 40 and 60 wide in a view of 300: the tabs are 70 and 90 wide, total is 148 and right
    // is 79 + 148 = 227. The tabs then lie at 137 to 227 and 73 to 143, with 73 free on each side.
    // The overlap is added back because a row has one overlap fewer than it has tabs.
    double right = ((viewWidth - total) + kTabOverlap) * 0.5 + total;
    for (int i = count - 1; i >= 0; --i) {
        QRectF &r = rects[std::size_t(i)];
        r.moveTo(right - r.width(), kTabTop);
        right = r.x() + kTabOverlap;
    }
    return rects;
}

void RVTabView::layoutTabs()
{
    const kit::TextAttributes attributes(labelFont());
    std::vector<double> widths;
    for (int i = 0; i < numberOfTabViewItems(); ++i)
        widths.push_back(kit::textSize(tabViewItemAtIndex(i)->label(), attributes).width());
    tabRects_ = tabRectsForLabelWidths(widths, bounds().width());
    setNeedsDisplayInTabBar();
}

void RVTabView::resizeEvent(QResizeEvent *event)
{
    kit::TabView::resizeEvent(event);
    // The tabs stay centred (and reachable) when the width changes.
    if (event->oldSize().width() != event->size().width())
        layoutTabs();
}

void RVTabView::mousePressEvent(QMouseEvent *event)
{
    kit::TabView::mousePressEvent(event);
    setNeedsDisplayInTabBar();
}

void RVTabView::mouseReleaseEvent(QMouseEvent *event)
{
    kit::TabView::mouseReleaseEvent(event);
    setNeedsDisplayInTabBar();
}

void RVTabView::drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect)
{
    const QRectF bar = tabBarRect();
    if (!dirtyRect.intersects(bar))
        return;
    context.setFillColor(QColor::fromRgbF(0.2f, 0.23f, 0.3f));
    context.fillRect(bar);

    context.setShadow(QSizeF(0.0, 0.0), 10.0, Qt::black);
    const int count = std::min(numberOfTabViewItems(), int(tabRects_.size()));
    // Without a selected item the first one is drawn on top; without items the test below fails
    // and only the strip is painted.
    int selected = 0;
    // Right to left, so that a tab covers the edge of the one to its right; the selected tab is
    // kept for last, on top of its neighbours.
    for (int i = count - 1; i >= 0; --i) {
        const kit::TabViewItem *item = tabViewItemAtIndex(i);
        if (item->tabState() == kit::TabState::Selected)
            selected = i;
        else
            drawTab(context, item, tabRects_[std::size_t(i)]);
    }

    // One layer for strip and tab, so that the shadow falls around their joint outline and not
    // between them.
    context.beginTransparencyLayer();
    const QRectF content = contentRect();
    context.setFillColor(Qt::white);
    context.fillRect(QRectF(content.x(), content.y(), content.width(), kStripHeight));
    if (selected < count)
        drawTab(context, tabViewItemAtIndex(selected), tabRects_[std::size_t(selected)]);
    context.endTransparencyLayer();
}

void RVTabView::drawTab(kit::GraphicsContext &context, const kit::TabViewItem *item, const QRectF &rect)
{
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    kit::BezierPath path;
    // The straight edge at y + h adjoins the content in either orientation; only the two corners
    // at the minimum y are rounded.
    path.moveTo(QPointF(x, y + h));
    path.lineTo(QPointF(x + w, y + h));
    path.appendArcFromPoint(QPointF(x + w, y), QPointF(x + w - kCornerRadius, y), kCornerRadius);
    path.appendArcFromPoint(QPointF(x, y), QPointF(x, y + kCornerRadius), kCornerRadius);
    path.closePath();

    QColor fill, label;
    switch (item->tabState()) {
    case kit::TabState::Selected:
        fill = Qt::white;
        label = kit::whiteColor(0.1);
        break;
    case kit::TabState::Pressed:
        fill = QColor::fromRgbF(0.40f, 0.48f, 0.58f);
        label = Qt::white;
        break;
    case kit::TabState::Background:
        fill = QColor::fromRgbF(0.47f, 0.55f, 0.64f);
        label = Qt::white;
        break;
    }
    context.setFillColor(fill);
    path.fill(context);

    // The label's small shadow must not replace the wide one for the tabs drawn after this one.
    context.saveGState();
    context.setShadow(QSizeF(0.0, -1.0), 1.0, kit::systemColor(kit::SystemColor::Gray));
    // Left-aligned from the top-left corner of the tab inset by 15 and 1 points (one line: the tab
    // is as wide as its label plus the insets).
    const kit::TextAttributes attributes(labelFont(), label);
    const QRectF inset = rect.adjusted(15.0, 1.0, -15.0, -1.0);
    const QPointF origin = context.isFlipped()
        ? inset.topLeft()
        : QPointF(inset.x(), inset.bottom() - kit::textSize(item->label(), attributes).height());
    context.drawText(item->label(), origin, attributes);
    context.restoreGState();
}
