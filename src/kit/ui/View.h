#pragma once

// Views in the platform's manner over QWidget.
//
// A kit::View draws through a GraphicsContext in its own user space: unflipped
// (origin bottom-left, y up) unless isFlipped() says otherwise. Frames are given
// in the superview's user space in the same way: for an unflipped superview the
// frame's origin is its bottom-left corner measured from the superview's bottom
// edge. Plain widgets count as unflipped unless marked with setFlipped().
//
// Also here: the platform's autoresizing flags (read by layout code), "size to
// fit" for the controls that answer it, and placing windows on the screen.

#include <QRectF>
#include <QWidget>

#include <optional>

namespace kit {

class GraphicsContext;

class View : public QWidget
{
    Q_OBJECT

public:
    explicit View(QWidget *parent = nullptr);
    // Made with a frame in the parent's user space.
    View(const QRectF &frame, QWidget *parent);

    virtual bool isFlipped() const { return false; }
    // (0, 0, width, height).
    QRectF bounds() const;

    // Views that can size themselves to their content answer true and do it.
    virtual bool canSizeToFit() const { return false; }
    virtual QSizeF fittingSize() const { return bounds().size(); }

    // Between the view's user space and Qt's widget coordinates.
    QPointF widgetPointFromUser(const QPointF &point) const;
    QPointF userPointFromWidget(const QPointF &point) const;
    QRectF widgetRectFromUser(const QRectF &rect) const;
    QRectF userRectFromWidget(const QRectF &rect) const;

protected:
    // Draws the view; `dirtyRect` is in user space.
    virtual void drawRect(GraphicsContext &context, const QRectF &dirtyRect);
    void paintEvent(QPaintEvent *event) override;
    // Moves and sizes the subviews by their autoresizing flags (a view with a Qt
    // layout leaves that to the layout).
    void resizeEvent(QResizeEvent *event) override;
};

// Whether a widget's user space is flipped: a kit::View answers itself, other
// widgets what setFlipped gave them (unflipped by default).
bool isFlipped(const QWidget *widget);
void setFlipped(QWidget *widget, bool flipped);

// The widget's frame in its parent's user space (in screen coordinates, as Qt
// has them, for a window).
QRectF frame(const QWidget *widget);
void setFrame(QWidget *widget, const QRectF &frame);
// Keeps the frame's size.
void setFrameOrigin(QWidget *widget, const QPointF &origin);
// Keeps the frame's origin (its bottom-left corner in an unflipped parent).
void setFrameSize(QWidget *widget, const QSizeF &size);

// The platform's autoresizing flags, with its numbers.
enum AutoresizingFlag : unsigned {
    ViewNotSizable = 0,
    ViewMinXMargin = 1,
    ViewWidthSizable = 2,
    ViewMaxXMargin = 4,
    ViewMinYMargin = 8,
    ViewHeightSizable = 16,
    ViewMaxYMargin = 32,
};
unsigned autoresizingMask(const QWidget *widget);
void setAutoresizingMask(QWidget *widget, unsigned mask);

// The size a control would take to fit its content, or nothing for a widget that
// does not size itself (plain containers). Labels, buttons, line edits, combo
// and spin boxes, sliders, progress bars and views that say so answer.
std::optional<QSizeF> fittingSize(const QWidget *widget);
// Sizes the widget to fitting size, keeping its frame origin; false (and nothing
// changes) for a widget that does not answer it.
bool sizeToFit(QWidget *widget);

// Places a window in the middle of its screen horizontally and somewhat above the
// middle vertically (a third of the free height above it), as the platform
// centres windows.
void centerWindow(QWidget *window);

} // namespace kit
