#pragma once

// A tab view that draws its own tab strip: a dark bar 28 points high across the top (the bottom with
// bottom tabs), rounded tabs centred in it and overlapping by 6 points, the selected tab white and
// joined to the content below it by a white strip, all under a soft black shadow. The tabs are laid
// out when an item is added and whenever the view's width changes. The view never takes keyboard
// focus. Its smallest size is what its row of tabs and the selected item's view need (a window holding
// it is not made narrower than its strips), asked again when another item is selected or when that
// view's own needs change.

#include "kit/ui/TabView.h"

#include <vector>

class RVTabView : public kit::TabView
{
    Q_OBJECT

public:
    explicit RVTabView(QWidget *parent = nullptr);
    RVTabView(const QRectF &frame, QWidget *parent);

    static constexpr double kTabBarHeight = 28.0;

    // Flipped unless the tabs are at the bottom.
    bool isFlipped() const override;
    // The strip 28 points high at the top (in user space: the minimum-y edge).
    QRectF tabBarRect() const;
    // The bounds below the tab bar.
    QRectF contentRect() const override;
    // The tab under the point; in the overlap of two tabs the left one, unless the right one is
    // selected. Marks the tab bar for redisplay.
    kit::TabViewItem *tabViewItemAtPoint(const QPointF &point) override;

    void addTabViewItem(std::unique_ptr<kit::TabViewItem> item) override;
    void selectTabViewItemAtIndex(int index) override;

    QSize minimumSizeHint() const override;

    // One rectangle per item, in item order (user space).
    const std::vector<QRectF> &tabRects() const { return tabRects_; }
    // The tabs for labels of these widths in a view of that width: each 30 wider than its label and
    // 20 high at y 8, overlapping by 6, the row centred.
    static std::vector<QRectF> tabRectsForLabelWidths(const std::vector<double> &labelWidths, double viewWidth);

    // What an interface file's loader calls: sets the labels' font again.
    void awakeFromNib();

protected:
    bool event(QEvent *event) override;
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void layoutTabs();
    void drawTab(kit::GraphicsContext &context, const kit::TabViewItem *item, const QRectF &rect);
    void setNeedsDisplayInTabBar();
    void commonInit();

    std::vector<QRectF> tabRects_;
};
