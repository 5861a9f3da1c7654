#pragma once

// The widgets that host a graph.
//
// CMSimpleGraphView keeps the graph's frame equal to its bounds and shows the graph through a cached
// image of the bounds at the device pixel ratio. The image is rendered again only at the first paint
// after redraw(), a resize, or a new view; painting itself never schedules another paint. Drawn
// anywhere but the screen (a printer, a recording context) the graph draws itself directly.
//
// CMGraphView adds the plot cursor: while the mouse moves over the view in the active window every
// plot marks the record nearest the mouse, only the cursor's old and new rectangles are repainted,
// and the view posts its notifications (sender: notificationSender()). The cursor hides when the
// mouse leaves the view or the window stops being active. A delegate may snap the cursor point,
// give a context menu per component and take mouse presses.
//
// CMPlotCursorCross is a cross-hair cursor component.
//
// Main thread only.

#include "CMGraphComponent.h"

#include "kit/Object.h"
#include "kit/ui/View.h"

#include <QImage>
#include <QMenu>
#include <QPointer>

#include <optional>

class CMGraph;
class CMGraphView;
class CMLineStyle;
class QMouseEvent;

extern const QString CMGraphViewDidDisplayPlotCursorNoticationName;
extern const QString CMGraphViewPlotCursorDidMoveNotificationName;
extern const QString CMGraphViewDidHidePlotCursorNoticationName;
extern const QString CMGraphViewGraphDidChangeNotificationName;

class CMSimpleGraphView : public kit::View
{
    Q_OBJECT

public:
    explicit CMSimpleGraphView(QWidget *parent = nullptr);
    ~CMSimpleGraphView() override;

    CMGraph *graph() const { return graph_.get(); }
    // Keeps the graph only.
    virtual void setGraph(kit::Ref<CMGraph> graph);

    // The cached image is stale: the next paint renders the graph again.
    void redraw();
    bool needsGraphRendering() const { return needsGraphRendering_; }
    // How often the graph was rendered into the cache (diagnostics and tests).
    int renderCount() const { return renderCount_; }

    // Draws the view into the context as printing does: the graph directly, no cache, no cursor.
    void drawViewInContext(kit::GraphicsContext &context);

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
    void resizeEvent(QResizeEvent *event) override;
    // Whether the context paints for the screen (and not for a printer or a recording).
    bool drawsToScreen(const kit::GraphicsContext &context) const;
    // Marks the rectangle (user space) for repainting.
    virtual void setNeedsDisplayInRect(const QRectF &rect);

private:
    void renderGraph(const kit::GraphicsContext &context);

    kit::Ref<CMGraph> graph_;
    QImage graphImage_;
    bool needsGraphRendering_ = true;
    int renderCount_ = 0;
};

class CMGraphViewDelegate
{
public:
    virtual ~CMGraphViewDelegate();
    // The menu for a right click on the component (null when nothing is hit); null for the view's own.
    virtual QMenu *graphViewMenuForComponent(CMGraphView &view, CMGraphComponent *component);
    // The point the cursor is set to instead of the mouse's; nothing keeps the mouse's.
    virtual std::optional<QPointF> graphViewSnapCursorViewPoint(CMGraphView &view, const QPointF &point);
    virtual void graphViewMouseDown(CMGraphView &view, QMouseEvent *event);
};

// The sender of a graph view's notifications: a plain object that names the view.
class CMGraphViewNotificationSender : public kit::Object
{
public:
    explicit CMGraphViewNotificationSender(CMGraphView *view) : view_(view) { }
    CMGraphView *graphView() const { return view_; }
    void forget() { view_ = nullptr; }

private:
    CMGraphView *view_;
};

class CMGraphView : public CMSimpleGraphView
{
    Q_OBJECT

public:
    explicit CMGraphView(QWidget *parent = nullptr);
    ~CMGraphView() override;

    // A different graph: kept, given the view's bounds as frame, and announced. The caller redraws.
    void setGraph(kit::Ref<CMGraph> graph) override;

    CMGraphViewDelegate *delegate() const { return delegate_; }
    // Not owned.
    void setDelegate(CMGraphViewDelegate *delegate) { delegate_ = delegate; }

    bool displaysPlotCursor() const { return displaysPlotCursor_; }
    const kit::Object *notificationSender() const { return sender_.get(); }

    // The menu a right click shows when the delegate gives none (not owned).
    QMenu *standardMenu() const { return standardMenu_; }
    void setStandardMenu(QMenu *menu) { standardMenu_ = menu; }
    // The menu for a right click at the point (user space).
    QMenu *menuForViewPoint(const QPointF &point);

    // The cursor follows the point (user space), as a mouse move there does.
    void movePlotCursorToViewPoint(const QPointF &point);
    // Where the cursor was last set (after the delegate's snapping).
    QPointF plotCursorViewPoint() const { return plotCursorViewPoint_; }
    // Hides a shown cursor.
    void hidePlotCursor();

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void post(const QString &name);

    bool displaysPlotCursor_ = false;
    QPointF plotCursorViewPoint_;
    CMGraphViewDelegate *delegate_ = nullptr;
    QPointer<QMenu> standardMenu_;
    kit::Ref<CMGraphViewNotificationSender> sender_;
};

class CMPlotCursorCross : public CMGraphComponent
{
public:
    CMPlotCursorCross();
    ~CMPlotCursorCross() override;

    const kit::Ref<CMLineStyle> &lineStyle() const { return lineStyle_; }
    void setLineStyle(kit::Ref<CMLineStyle> style);
    QPointF cursorViewPoint() const { return cursorViewPoint_; }

    void setPlotCursorForViewPoint(const QPointF &point) override;
    QRectF rectForPlotCursor() override { return frame(); }
    // Four arms from 10 units around the point to the frame's edges, each only where it has room.
    void drawPlotCursorInContext(kit::GraphicsContext &context) override;

private:
    QPointF cursorViewPoint_;
    kit::Ref<CMLineStyle> lineStyle_;
};
