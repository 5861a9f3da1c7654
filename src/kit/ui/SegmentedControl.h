#pragma once

// The platform's segmented control: a row of segments, each with a label, an
// image, a width (0: sized to fit its content), an enabled flag, a tag, a tool
// tip and an optional menu, tracked in one of three modes:
//  - select one: a click selects the segment and deselects the others;
//  - select any: a click turns the segment's selection on or off;
//  - momentary: the segment is selected only while the mouse holds it down;
//    the action reads the clicked segment as selected, then it is cleared.
// A segment is clicked when the mouse goes down and comes up inside it; while
// the mouse is held the segment is highlighted only while the mouse is inside
// it. A segment with a menu pops the menu up below itself when pressed instead.
//
// Layout in a frame: the first segment starts 3 points in from the left edge,
// each segment is as wide as its width (or its fitted width) and one point of
// separator lies between neighbours. Subclasses draw their own look by
// overriding drawWithFrame and lay their segments out differently by
// overriding segmentFrames (hit testing follows it).
//
// The control also keeps the mouse event that a segmented control is handling
// now (or handled last), for looks that depend on the current event.

#include <QImage>
#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVector>
#include <QWidget>

namespace kit {

class GraphicsContext;

class SegmentedControl : public QWidget
{
    Q_OBJECT

public:
    // The platform's numbers.
    enum TrackingMode { SelectOne = 0, SelectAny = 1, Momentary = 2 };
    enum SegmentStyle {
        StyleAutomatic = 0,
        StyleRounded = 1,
        StyleTexturedRounded = 2,
        StyleRoundRect = 3,
        StyleTexturedSquare = 4,
        StyleCapsule = 5,
        StyleSmallSquare = 6,
    };

    // The mouse event being handled, in global coordinates.
    struct MouseEvent
    {
        enum Type { None, LeftMouseDown, LeftMouseDragged, LeftMouseUp };
        Type type = None;
        QPointF globalPosition;
    };

    static constexpr double kLeftInset = 3.0;
    static constexpr double kSeparatorWidth = 1.0;

    using QWidget::setEnabled;
    using QWidget::setToolTip;

    explicit SegmentedControl(QWidget *parent = nullptr);
    // The frame in the parent's user space.
    SegmentedControl(const QRectF &frame, QWidget *parent);
    ~SegmentedControl() override;

    int segmentCount() const { return int(segments_.size()); }
    // New segments are empty, enabled and unselected; removed ones take their
    // selection with them.
    void setSegmentCount(int count);

    QString labelForSegment(int segment) const;
    void setLabel(const QString &label, int segment);
    QImage imageForSegment(int segment) const;
    void setImage(const QImage &image, int segment);
    // 0 (the default) sizes the segment to fit its label and image.
    double widthForSegment(int segment) const;
    void setWidth(double width, int segment);
    bool isEnabledForSegment(int segment) const;
    void setEnabled(bool enabled, int segment);
    int tagForSegment(int segment) const;
    void setTag(int tag, int segment);
    QString toolTipForSegment(int segment) const;
    void setToolTip(const QString &toolTip, int segment);
    // Not owned; the caller keeps the menu alive.
    QMenu *menuForSegment(int segment) const;
    void setMenu(QMenu *menu, int segment);

    bool isSelectedForSegment(int segment) const;
    // Selecting a segment in the select-one and momentary modes deselects the
    // others.
    void setSelected(bool selected, int segment);
    // The selected segment (the last one selected in select-any mode); -1 for
    // none.
    int selectedSegment() const;
    // -1 deselects every segment.
    void setSelectedSegment(int segment);

    TrackingMode trackingMode() const { return trackingMode_; }
    void setTrackingMode(TrackingMode mode);
    SegmentStyle segmentStyle() const { return segmentStyle_; }
    void setSegmentStyle(SegmentStyle style);

    // --- layout ------------------------------------------------------------------
    // The width that fits the segment's label and image.
    double fittedWidthForSegment(int segment) const;
    // The width set, or the fitted width when none is.
    double layoutWidthForSegment(int segment) const;
    // The segments' rectangles in the control's coordinates (y down).
    virtual QVector<QRectF> segmentFrames() const;
    // The segment under a point in the control's coordinates, or -1.
    int segmentAtPoint(const QPointF &point) const;
    // What a click on an enabled segment does (selection by the tracking mode, then activated);
    // nothing for another index or a disabled segment.
    void performClickOnSegment(int segment);

    // --- tracking ----------------------------------------------------------------
    // The segment the mouse went down on while the mouse is held, else -1, and
    // whether the mouse is inside it now.
    int trackedSegment() const { return trackedSegment_; }
    bool isTrackedSegmentHighlighted() const { return trackedSegment_ >= 0 && trackedInside_; }
    static MouseEvent currentMouseEvent();

    // --- drawing ------------------------------------------------------------------
    // The labels and images of every segment at its frame (segmentFrames placed
    // in `frame`).
    void drawInteriorWithFrame(GraphicsContext &context, const QRectF &frame) const;
    // One segment's label and image, centred in `frame`: in the control text
    // colour, white on a segment drawn selected in the textured and round-rect
    // styles, dimmed when the segment or the control is disabled.
    virtual void drawSegment(GraphicsContext &context, int segment, const QRectF &frame) const;
    // Whether a segment is drawn selected: in the select-one and select-any
    // modes, when it is selected; in momentary mode, never (it draws highlighted
    // while held).
    bool drawsSelected(int segment) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // The control's action: the user clicked the segment.
    void activated(int segment);
    // The set of selected segments changed.
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    // Draws the whole control into `frame` (a flipped context: y down). The
    // platform's look: a rounded bezel, separators, selected and highlighted
    // segments shaded, then drawInteriorWithFrame.
    virtual void drawWithFrame(GraphicsContext &context, const QRectF &frame);

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

    static void setCurrentMouseEvent(MouseEvent::Type type, const QPointF &globalPosition);

private:
    struct Segment
    {
        QString label;
        QImage image;
        double width = 0.0;
        bool enabled = true;
        bool selected = false;
        int tag = 0;
        QString toolTip;
        QPointer<QMenu> menu;
    };

    bool isValid(int segment) const { return segment >= 0 && segment < segmentCount(); }
    void commonInit();
    void changed();
    void popUpMenuOfSegment(int segment);
    void finishClick(int segment);

    QVector<Segment> segments_;
    int selectedSegment_ = -1;
    TrackingMode trackingMode_ = SelectOne;
    SegmentStyle segmentStyle_ = StyleAutomatic;
    int trackedSegment_ = -1;
    bool trackedInside_ = false;
};

} // namespace kit
