/*
 * Shows a row of segments side by side and turns mouse clicks on them into selection changes and
 * signals. A press starts tracking one segment, moves only switch its highlight on and off, and a
 * release inside it goes through finishClick, which applies the tracking mode and emits activated.
 * Widths flow from label and image through layoutWidthForSegment into segmentFrames, which both
 * drawing and hit testing read, so what is seen and what is clicked agree. The per-segment
 * selected flags and selectedSegment_ hold the selection together and must be changed together.
 * The last mouse event is kept in one place shared by all controls.
 */
#include "SegmentedControl.h"

#include "BezierPath.h"
#include "Gradient.h"
#include "GraphicsContext.h"
#include "SystemColors.h"
#include "TextLayout.h"
#include "View.h"

#include <QCursor>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// Applied on both the left and the right of a segment's content, so a fitted segment is 16 wider
// than its label and image.
constexpr double kSegmentPadding = 8.0;
constexpr double kImageLabelGap = 4.0;
constexpr int kDefaultHeight = 23;

// A function-local static, made on first use and shared by all instances: a mouse event in one
// control replaces what another recorded.
SegmentedControl::MouseEvent &theCurrentMouseEvent()
{
    static SegmentedControl::MouseEvent event;
    return event;
}

// Size in layout units, not in pixels: a 32 x 32 image with a device pixel ratio of 2 counts as 16
// x 16. A null image gives an empty size, which drawSegment reads as no image.
QSizeF imageSize(const QImage &image) { return image.isNull() ? QSizeF() : image.deviceIndependentSize(); }

} // namespace

SegmentedControl::SegmentedControl(QWidget *parent) : QWidget(parent) { commonInit(); }

SegmentedControl::SegmentedControl(const QRectF &frame, QWidget *parent) : QWidget(parent)
{
    commonInit();
    setFrame(this, frame);
}

SegmentedControl::~SegmentedControl() = default;

// Without a focus policy a click leaves the keyboard focus where it was. The fixed size policy
// makes layouts use sizeHint as it is, neither stretching nor squeezing the segments.
void SegmentedControl::commonInit()
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// For changes that can alter a segment's width: updateGeometry makes a surrounding layout ask for
// sizeHint again, while update alone would only repaint at the old size.
void SegmentedControl::changed()
{
    updateGeometry();
    update();
}

// Negative counts become 0. Segments are added or dropped at the end, so those that stay keep
// their index and settings. The signal goes out last, when flags, indices and size already agree,
// and only if a dropped segment was selected.
void SegmentedControl::setSegmentCount(int count)
{
    count = std::max(0, count);
    if (count == segmentCount())
        return;
    bool lostSelection = false;
    for (int i = count; i < segmentCount(); ++i)
        lostSelection = lostSelection || segments_[i].selected;
    segments_.resize(count);
    // Ends a press on a dropped segment; otherwise the next move or release would index past the
    // end of segments_.
    if (trackedSegment_ >= count)
        trackedSegment_ = -1;
    // Falls back to the lowest segment still selected. Going from 5 to 3 segments with 1 and 4
    // selected and selectedSegment_ at 4 gives 1; with only 4 selected it gives -1.
    if (selectedSegment_ >= count) {
        selectedSegment_ = -1;
        for (int i = 0; i < count && selectedSegment_ < 0; ++i)
            if (segments_[i].selected)
                selectedSegment_ = i;
    }
    changed();
    if (lostSelection)
        Q_EMIT selectionChanged();
}

QString SegmentedControl::labelForSegment(int segment) const
{
    return isValid(segment) ? segments_[segment].label : QString();
}

void SegmentedControl::setLabel(const QString &label, int segment)
{
    if (!isValid(segment))
        return;
    segments_[segment].label = label;
    changed();
}

QImage SegmentedControl::imageForSegment(int segment) const
{
    return isValid(segment) ? segments_[segment].image : QImage();
}

void SegmentedControl::setImage(const QImage &image, int segment)
{
    if (!isValid(segment))
        return;
    segments_[segment].image = image;
    changed();
}

double SegmentedControl::widthForSegment(int segment) const
{
    return isValid(segment) ? segments_[segment].width : 0.0;
}

// A width of 0 means "fit the content", as layoutWidthForSegment reads it. Negative, infinite and
// NaN widths are stored as 0, so they cannot upset the running x of segmentFrames.
void SegmentedControl::setWidth(double width, int segment)
{
    if (!isValid(segment))
        return;
    segments_[segment].width = std::isfinite(width) ? std::max(0.0, width) : 0.0;
    changed();
}

bool SegmentedControl::isEnabledForSegment(int segment) const { return isValid(segment) && segments_[segment].enabled; }

// Repaints only, since being enabled has no effect on a segment's width. The selection is kept
// too: a disabled segment can stay selected.
void SegmentedControl::setEnabled(bool enabled, int segment)
{
    if (!isValid(segment))
        return;
    segments_[segment].enabled = enabled;
    update();
}

int SegmentedControl::tagForSegment(int segment) const { return isValid(segment) ? segments_[segment].tag : 0; }

void SegmentedControl::setTag(int tag, int segment)
{
    if (isValid(segment))
        segments_[segment].tag = tag;
}

QString SegmentedControl::toolTipForSegment(int segment) const
{
    return isValid(segment) ? segments_[segment].toolTip : QString();
}

void SegmentedControl::setToolTip(const QString &toolTip, int segment)
{
    if (isValid(segment))
        segments_[segment].toolTip = toolTip;
}

QMenu *SegmentedControl::menuForSegment(int segment) const
{
    return isValid(segment) ? segments_[segment].menu.data() : nullptr;
}

// Stores the pointer without reparenting the menu, so its lifetime stays with whoever made it. A
// segment with a menu pops it up on the press instead of waiting for the release.
void SegmentedControl::setMenu(QMenu *menu, int segment)
{
    if (isValid(segment))
        segments_[segment].menu = menu;
}

bool SegmentedControl::isSelectedForSegment(int segment) const
{
    return isValid(segment) && segments_[segment].selected;
}

// Outside SelectAny, selecting a segment first clears the others, so at most one remains.
// selectionChanged is emitted once, after all flags are set, and only if some flag really changed:
// selecting the already selected segment is silent.
void SegmentedControl::setSelected(bool selected, int segment)
{
    if (!isValid(segment))
        return;
    bool didChange = segments_[segment].selected != selected;
    if (selected && trackingMode_ != SelectAny) {
        for (int i = 0; i < segmentCount(); ++i) {
            if (i != segment && segments_[i].selected) {
                segments_[i].selected = false;
                didChange = true;
            }
        }
    }
    segments_[segment].selected = selected;
    if (selected) {
        // The segment selected last becomes selectedSegment_, even when SelectAny keeps others
        // selected as well.
        selectedSegment_ = segment;
    } else if (selectedSegment_ == segment) {
        // The cleared segment was the current one, so the lowest one still selected takes over.
        // With 0, 1 and 3 selected and 3 current, clearing 3 makes 0 current.
        selectedSegment_ = -1;
        for (int i = 0; i < segmentCount() && selectedSegment_ < 0; ++i)
            if (segments_[i].selected)
                selectedSegment_ = i;
    }
    if (didChange) {
        update();
        Q_EMIT selectionChanged();
    }
}

int SegmentedControl::selectedSegment() const { return selectedSegment_; }

// Here -1 means "select nothing" and clears all flags with a single signal. Other indices go to
// setSelected, which ignores those out of range and leaves the selection as it was.
void SegmentedControl::setSelectedSegment(int segment)
{
    if (segment == -1) {
        bool didChange = false;
        for (Segment &s : segments_) {
            didChange = didChange || s.selected;
            s.selected = false;
        }
        selectedSegment_ = -1;
        if (didChange) {
            update();
            Q_EMIT selectionChanged();
        }
        return;
    }
    setSelected(true, segment);
}

// Drops the selections that the new mode does not allow. With 0 and 2 selected under SelectAny and
// 2 current, changing to SelectOne keeps only 2; changing to Momentary keeps none; changing to
// SelectAny keeps them all.
void SegmentedControl::setTrackingMode(TrackingMode mode)
{
    if (mode == trackingMode_)
        return;
    trackingMode_ = mode;
    bool didChange = false;
    for (int i = 0; i < segmentCount(); ++i) {
        const bool keep = mode == SelectAny || (mode == SelectOne && i == selectedSegment_);
        if (segments_[i].selected && !keep) {
            segments_[i].selected = false;
            didChange = true;
        }
    }
    // Done before the signal, so a slot that asks for the selected segment gets -1 and not a
    // segment whose flag was just cleared.
    if (mode == Momentary)
        selectedSegment_ = -1;
    update();
    if (didChange)
        Q_EMIT selectionChanged();
}

void SegmentedControl::setSegmentStyle(SegmentStyle style)
{
    segmentStyle_ = style;
    update();
}

// Label width rounded up, plus image, gap and padding. A label 30.2 wide with an image 16 wide
// gives 31 + 4 + 16 + 16 = 67; the gap counts only when both are there.
double SegmentedControl::fittedWidthForSegment(int segment) const
{
    if (!isValid(segment))
        return 0.0;
    const Segment &s = segments_[segment];
    double content = 0.0;
    if (!s.label.isEmpty())
        content = std::ceil(textSize(s.label, TextAttributes(font())).width());
    if (!s.image.isNull())
        content += imageSize(s.image).width() + (s.label.isEmpty() ? 0.0 : kImageLabelGap);
    return content + 2 * kSegmentPadding;
}

// The width in actual use: a set width wins, even if the content does not fit, in which case
// drawSegment clips it.
double SegmentedControl::layoutWidthForSegment(int segment) const
{
    if (!isValid(segment))
        return 0.0;
    const double width = segments_[segment].width;
    return width > 0.0 ? width : fittedWidthForSegment(segment);
}

// Frames in widget coordinates, computed afresh on each call. Each starts one separator after the
// end of the one before: widths 40 and 50 put the second frame at kLeftInset + 40 +
// kSeparatorWidth. The height is the widget's current one, not the default height.
QVector<QRectF> SegmentedControl::segmentFrames() const
{
    QVector<QRectF> frames;
    frames.reserve(segmentCount());
    double x = kLeftInset;
    for (int i = 0; i < segmentCount(); ++i) {
        const double w = layoutWidthForSegment(i);
        frames.append(QRectF(x, 0.0, w, height()));
        x += w + kSeparatorWidth;
    }
    return frames;
}

// Returns -1 for a point over no segment, so callers must check before indexing. The right bound
// is exclusive, which keeps neighbouring segments from both claiming a point; the last segment
// also reaches one separator width past its frame.
int SegmentedControl::segmentAtPoint(const QPointF &point) const
{
    const QVector<QRectF> frames = segmentFrames();
    for (int i = 0; i < frames.size(); ++i) {
        const QRectF &f = frames.at(i);
        // A segment owns the separator after it.
        if (point.x() >= f.left() && point.x() < f.right() + kSeparatorWidth && point.y() >= 0 && point.y() < height())
            return i;
    }
    return -1;
}

SegmentedControl::MouseEvent SegmentedControl::currentMouseEvent() { return theCurrentMouseEvent(); }

void SegmentedControl::setCurrentMouseEvent(MouseEvent::Type type, const QPointF &globalPosition)
{
    theCurrentMouseEvent() = MouseEvent{type, globalPosition};
}

// Must add up the same parts as segmentFrames, with an inset at both ends. Separators stand only
// between segments: three segments have two. The sum is rounded up so that fractional widths are
// not cut off.
QSize SegmentedControl::sizeHint() const
{
    double width = 2 * kLeftInset;
    for (int i = 0; i < segmentCount(); ++i)
        width += layoutWidthForSegment(i) + (i > 0 ? kSeparatorWidth : 0.0);
    return QSize(int(std::ceil(width)), kDefaultHeight);
}

// A Momentary segment is flagged as selected while pressed, but shows that through the tracking
// highlight, so it is not painted as a lasting selection.
bool SegmentedControl::drawsSelected(int segment) const
{
    return trackingMode_ != Momentary && isSelectedForSegment(segment);
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    GraphicsContext context(&painter, QSizeF(size()), true);
    drawWithFrame(context, QRectF(rect()));
}

// Paints from back to front: gradient, segment fills and separators, outline, then labels and
// images. A frame of 100 x 23 gives a bezel of 97 x 20, inset by 1.5 on each side.
void SegmentedControl::drawWithFrame(GraphicsContext &context, const QRectF &frame)
{
    const QRectF bezel = frame.adjusted(1.5, 1.5, -1.5, -1.5);
    const BezierPath path = BezierPath::roundedRect(bezel, 3.5, 3.5);
    context.drawLinearGradient(Gradient(whiteColor(1.0), whiteColor(0.86)), path.path(), 90.0);
    const QVector<QRectF> frames = segmentFrames();
    context.saveGState();
    // Keeps the square fills of the first and last segments inside the rounded corners.
    path.addClip(context);
    for (int i = 0; i < frames.size(); ++i) {
        const QRectF s(frames[i].x() + frame.x(), bezel.y(), frames[i].width(), bezel.height());
        // True only while the pointer is over the pressed segment. It takes precedence over the
        // selected fill, so pressing a selected segment is still visible.
        const bool highlighted = trackedSegment_ == i && trackedInside_;
        if (drawsSelected(i) || highlighted) {
            context.setFillColor(whiteColor(highlighted ? 0.55 : 0.68));
            context.fillRect(s);
        }
        if (i + 1 < frames.size()) {
            context.setFillColor(whiteColor(0.0, 0.35));
            context.fillRect(QRectF(std::round(s.right()), bezel.y(), kSeparatorWidth, bezel.height()));
        }
    }
    // Lifts the clip before the outline is stroked; the clip would cut away the part of the line
    // that lies outside the path.
    context.restoreGState();
    context.setStrokeColor(whiteColor(0.0, 0.45));
    path.stroke(context);
    drawInteriorWithFrame(context, frame);
}

void SegmentedControl::drawInteriorWithFrame(GraphicsContext &context, const QRectF &frame) const
{
    const QVector<QRectF> frames = segmentFrames();
    for (int i = 0; i < frames.size(); ++i)
        drawSegment(context, i, QRectF(frames[i].x() + frame.x(), frame.y(), frames[i].width(), frame.height()));
}

// Centres image, gap and label as one group. In a frame 60 wide, an image of 16 and a label of 30
// make 50, so the image starts 5 in and the label 25 in.
void SegmentedControl::drawSegment(GraphicsContext &context, int segment, const QRectF &frame) const
{
    if (!isValid(segment))
        return;
    const Segment &s = segments_[segment];
    const bool enabled = isEnabled() && s.enabled;
    const bool darkSelection = segmentStyle_ == StyleTexturedRounded || segmentStyle_ == StyleTexturedSquare ||
        segmentStyle_ == StyleRoundRect;
    QColor color = systemColor(SystemColor::ControlText);
    if (!enabled)
        color = systemColor(SystemColor::DisabledControlText);
    else if (darkSelection && drawsSelected(segment))
        color = systemColor(SystemColor::White);

    const TextAttributes attributes(font(), color);
    const QSizeF label = s.label.isEmpty() ? QSizeF() : textSize(s.label, attributes);
    const QSizeF image = imageSize(s.image);
    const double gap = (!label.isEmpty() && !image.isEmpty()) ? kImageLabelGap : 0.0;
    // Limited to the frame so that content too wide starts at the left edge and loses its end to
    // the clip, instead of being cut on both sides.
    const double contentWidth = std::min(frame.width(), label.width() + image.width() + gap);
    double x = frame.x() + (frame.width() - contentWidth) / 2.0;
    context.saveGState();
    context.clipToRect(frame);
    if (!image.isEmpty()) {
        const QRectF imageRect(std::round(x), std::round(frame.center().y() - image.height() / 2.0), image.width(),
                               image.height());
        if (!enabled)
            context.setAlpha(0.5);
        context.drawImage(imageRect, s.image);
        // Only the image is faded; a disabled label already shows its state through its colour.
        context.setAlpha(1.0);
        x += image.width() + gap;
    }
    if (!label.isEmpty()) {
        const double y = std::round(frame.center().y() - label.height() / 2.0);
        context.drawText(s.label, QPointF(std::round(x), y), attributes);
    }
    context.restoreGState();
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Recorded before any signal goes out, so a slot connected to activated can ask
    // currentMouseEvent where the click was.
    setCurrentMouseEvent(MouseEvent::LeftMouseDown, event->globalPosition());
    event->accept();
    const int segment = segmentAtPoint(event->position());
    if (!isEnabled() || segment < 0 || !segments_[segment].enabled)
        return;
    trackedSegment_ = segment;
    trackedInside_ = true;
    // Momentary selects already on the press, without emitting selectionChanged; finishClick, a
    // release outside or the end of the menu clears it again.
    if (trackingMode_ == Momentary) {
        for (int i = 0; i < segmentCount(); ++i)
            segments_[i].selected = i == segment;
        selectedSegment_ = segment;
    }
    update();
    if (segments_[segment].menu)
        popUpMenuOfSegment(segment);
}

// Tracking stays with the pressed segment: dragging onto a neighbour only removes the highlight,
// and dragging back restores it. Moves that do not cross its edge cause no repaint.
void SegmentedControl::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    setCurrentMouseEvent(MouseEvent::LeftMouseDragged, event->globalPosition());
    event->accept();
    if (trackedSegment_ < 0)
        return;
    const bool inside = segmentAtPoint(event->position()) == trackedSegment_;
    if (inside == trackedInside_)
        return;
    trackedInside_ = inside;
    if (trackingMode_ == Momentary) {
        segments_[trackedSegment_].selected = inside;
        selectedSegment_ = inside ? trackedSegment_ : -1;
    }
    update();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    setCurrentMouseEvent(MouseEvent::LeftMouseUp, event->globalPosition());
    event->accept();
    if (trackedSegment_ < 0)
        return;
    const int segment = trackedSegment_;
    const bool inside = segmentAtPoint(event->position()) == segment;
    // Tracking ends before finishClick runs, so slots see a control that is no longer pressed. The
    // segment's index was copied for that reason.
    trackedSegment_ = -1;
    trackedInside_ = false;
    update();
    if (inside) {
        finishClick(segment);
    } else if (trackingMode_ == Momentary) {
        segments_[segment].selected = false;
        selectedSegment_ = -1;
    }
}

// Acts like a completed click, with the same signals, but records no mouse event:
// currentMouseEvent still gives the last real one.
void SegmentedControl::performClickOnSegment(int segment)
{
    if (!isEnabled() || !isValid(segment) || !segments_[std::size_t(segment)].enabled)
        return;
    finishClick(segment);
    update();
}

// The end of both real and programmatic clicks. activated is emitted even when the selection stays
// the same, as when the selected segment is clicked again under SelectOne; setSelected emits
// selectionChanged before it, if anything changed.
void SegmentedControl::finishClick(int segment)
{
    switch (trackingMode_) {
    case SelectOne:
        setSelected(true, segment);
        Q_EMIT activated(segment);
        break;
    case SelectAny:
        setSelected(!segments_[segment].selected, segment);
        if (segments_[segment].selected)
            selectedSegment_ = segment;
        Q_EMIT activated(segment);
        break;
    case Momentary: {
        // Selected while the action runs, then cleared.
        segments_[segment].selected = true;
        selectedSegment_ = segment;
        // A slot may delete the control or reduce its segments while activated is emitted, so both
        // are checked before the members are touched again.
        QPointer<SegmentedControl> self(this);
        Q_EMIT activated(segment);
        if (!self || !isValid(segment))
            return;
        segments_[segment].selected = false;
        selectedSegment_ = -1;
        update();
        break;
    }
    }
}

// exec blocks in its own event loop until the menu closes, and the control may be gone by then.
// The press does not lead to finishClick, so activated is not emitted for a segment with a menu.
// The menu opens at the segment's left edge, at the bottom of the control.
void SegmentedControl::popUpMenuOfSegment(int segment)
{
    QPointer<QMenu> menu = segments_[segment].menu;
    const QRectF f = segmentFrames().value(segment);
    QPointer<SegmentedControl> self(this);
    menu->exec(mapToGlobal(QPoint(int(std::round(f.left())), height())));
    if (!self)
        return;
    // The menu took the mouse-up.
    setCurrentMouseEvent(MouseEvent::LeftMouseUp, QCursor::pos());
    // No release event will end the tracking, so it is ended here; otherwise the segment would
    // stay highlighted.
    trackedSegment_ = -1;
    trackedInside_ = false;
    if (trackingMode_ == Momentary && isValid(segment)) {
        segments_[segment].selected = false;
        selectedSegment_ = -1;
    }
    update();
}

// A tool tip set on the whole widget takes precedence over those of the segments. The segment's
// rectangle is passed on so that the tip goes away when the pointer leaves that segment.
bool SegmentedControl::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && QWidget::toolTip().isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int segment = segmentAtPoint(help->pos());
        const QString tip = toolTipForSegment(segment);
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this, segmentFrames().value(segment).toAlignedRect());
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace kit
