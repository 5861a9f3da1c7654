/*
 * Shows a row of small squares for picking a colour label and reports the choice through a binding
 * and an action. Cells are counted from 0, the cross for no label, so cell n stands for label n -
 * 1; the selection holds label numbers, while the hover and press fields hold cells, with -1 for
 * none. Mouse events move the hovered cell, and a release over the pressed cell goes to
 * chooseCell, which changes the selection and then notifies. drawRect paints from these fields,
 * taking colours and names from the delegate when it offers them.
 */
#include "RVColorLabelSelectorView.h"

#include "BezierPathExtensions.h"
#include "ColorExtensions.h"
#include "RVColorLabelController.h"
#include "RVLinearGradient.h"

#include "kit/KeyValueCoding.h"
#include "kit/KeyValueObserving.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/TextLayout.h"

#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

namespace {

const QColor kGrey(128, 128, 128);
const QColor kDarkGrey(85, 85, 85);

} // namespace

RVColorLabelSelectorView::RVColorLabelSelectorView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent)
{
    // Without tracking, Qt delivers move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
}

RVColorLabelSelectorView::~RVColorLabelSelectorView() = default;

// ---- Geometry ----

QRectF RVColorLabelSelectorView::rectOfColorLabel(int cell) const
{
    // Cells repeat every 16 units, with 4 extra after the cross: cell 0 spans x 1 to 15, cell 1
    // spans 20 to 34 and cell 2 spans 36 to 50. The other three rectangle methods follow the same
    // steps and must change together with this one.
    return cell == 0 ? QRectF(1, 1, 14, 14) : QRectF(16 * cell + 4, 1, 14, 14);
}

QRectF RVColorLabelSelectorView::contentRectOfCell(int cell) const
{
    // The cell's frame inset by 3 on each side: for cell 1, x 23 to 31 inside 20 to 34.
    return cell == 0 ? QRectF(4, 4, 8, 8) : QRectF(16 * cell + 7, 4, 8, 8);
}

QRectF RVColorLabelSelectorView::trackingRectOfCell(int cell) const
{
    // The label cells touch, so the hover passes from one to the next without a gap: cell 1 covers
    // x 19 to 35 and cell 2 covers 35 to 51. The strip from 16 to 19, next to the cross, belongs
    // to no cell.
    return cell == 0 ? QRectF(0, 1, 16, 14) : QRectF(16 * cell + 3, 1, 16, 14);
}

QRectF RVColorLabelSelectorView::hitRectOfCell(int cell) const
{
    // As wide as the tracking rectangle but one unit taller at both edges, used while the button
    // is held to tell whether the pointer is still on the pressed cell.
    return cell == 0 ? QRectF(0, 0, 16, 16) : QRectF(16 * cell + 3, 0, 16, 16);
}

QRectF RVColorLabelSelectorView::rectOfLabelText() const
{
    const QRectF b = bounds();
    // A view higher than 18 has room for a second row, and the name goes there. Otherwise it
    // shares the row at the right end, 16 * 7 + 5 = 117 wide for seven labels.
    if (b.height() > 18)
        return QRectF(18, 18, b.width() - 18, 16);
    const double width = 16.0 * numberOfLabels_ + 5;
    return QRectF(b.right() - width, b.top(), width, b.height());
}

int RVColorLabelSelectorView::trackingCellAt(const QPointF &point) const
{
    // The loop includes numberOfLabels_ itself because cell 0 is extra. QRectF::contains counts
    // the edges, so a point on a shared edge such as x 35 goes to the lower cell.
    for (int cell = 0; cell <= int(numberOfLabels_); ++cell)
        if (trackingRectOfCell(cell).contains(point))
            return cell;
    return -1;
}

// ---- Colours ----

std::optional<RVLinearGradient> RVColorLabelSelectorView::linearGradientForColor(const QColor &color)
{
    if (!color.isValid())
        return std::nullopt;
    // The same scheme as the controller's label gradient, but brightness moves by 0.10 rather than
    // 0.12: saturation 0.5 and brightness 0.6 give a start of 0.46 and 0.7 and an end of 0.62 and
    // 0.5. Near-greys end at saturation 0 so that they take on no tint.
    const RVHSBColor hsb = RVHSBColor::fromColor(color);
    RVHSBColor start = hsb, end = hsb;
    start.saturation = std::max(hsb.saturation - 0.04, 0.0);
    start.brightness = std::min(hsb.brightness + 0.10, 1.0);
    end.saturation = hsb.saturation > 0.04 ? std::min(hsb.saturation + 0.12, 1.0) : 0.0;
    end.brightness = std::max(hsb.brightness - 0.10, 0.0);
    return RVLinearGradient(start.toColor(), end.toColor());
}

QColor RVColorLabelSelectorView::colorForLabel(int label) const
{
    // The delegate's colour is used as it comes, dimmed only when the view is disabled. The table
    // colours below are the fallback.
    if (delegate_ && delegateAnswersColor_) {
        const QColor color = delegate_->colorLabelSelectorViewColorForLabel(*this, label);
        return enabled_ ? color : dimmedColor(color);
    }
    // The double modulo maps any integer to 0 to 6, negative ones included: -1 gives 6 and 8 gives
    // 1. A view with more than seven labels therefore repeats the colours.
    RVHSBColor hsb = RVHSBColor::fromColor(RVColorLabelController::baseColorForLabel(((label % 7) + 7) % 7));
    hsb.saturation = std::max(hsb.saturation - (enabled_ ? 0.05 : 0.25), 0.0);
    hsb.brightness = std::min(hsb.brightness + 0.1, 1.0);
    return hsb.toColor();
}

// ---- State ----

void RVColorLabelSelectorView::setSelectedLabels(const std::optional<kit::Array> &labels)
{
    if (labels == selectedLabels_)
        return;
    selectedLabels_ = labels;
    update();
}

kit::Value RVColorLabelSelectorView::objectValue() const
{
    // No selection and an empty one both read as null. Of several selected labels only the first
    // is reported.
    if (!selectedLabels_ || selectedLabels_->empty())
        return kit::Value();
    return selectedLabels_->front();
}

// Null clears the selection here, whereas takeBoundValue leaves it unchanged on null.
void RVColorLabelSelectorView::setObjectValue(const kit::Value &value)
{
    if (value.isNull())
        setSelectedLabels(std::nullopt);
    else
        setSelectedLabels(kit::Array{value});
}

void RVColorLabelSelectorView::setNumberOfLabels(unsigned count)
{
    if (count == numberOfLabels_)
        return;
    numberOfLabels_ = count;
    // The cells run from 0 to count, so count is the highest one the hover may hold. A hover of -1
    // stays as it is.
    mouseOverLabel_ = std::min(mouseOverLabel_, int(count));
    update();
}

void RVColorLabelSelectorView::setEnabled(bool enabled)
{
    if (enabled != enabled_) {
        enabled_ = enabled;
        // Without tracking areas there is no hover.
        setMouseTracking(enabled);
        if (!enabled)
            mouseOverLabel_ = -1;
    }
    update();
}

void RVColorLabelSelectorView::setDelegate(RVColorLabelSelectorDelegate *delegate)
{
    delegate_ = delegate;
    // The delegate is asked once, here, and the answers are kept. One that later changes what it
    // responds to has to be set again.
    delegateAnswersName_ = delegate && delegate->respondsToNameForLabel();
    delegateAnswersColor_ = delegate && delegate->respondsToColorForLabel();
}

bool RVColorLabelSelectorView::isCellSelected(int cell) const
{
    // The cross is also marked when one of several selected objects has no label: a selection of
    // null and 2 marks cells 0 and 3.
    if (cell == 0) {
        if (!selectedLabels_ || selectedLabels_->empty())
            return true;
        return std::any_of(selectedLabels_->begin(), selectedLabels_->end(),
                           [](const kit::Value &v) { return v.isNull(); });
    }
    if (!selectedLabels_)
        return false;
    const kit::Value wanted(cell - 1);
    return std::any_of(selectedLabels_->begin(), selectedLabels_->end(),
                       [&wanted](const kit::Value &v) { return v.isNumber() && v == wanted; });
}

// ---- Binding ----

void RVColorLabelSelectorView::setBoundValue(QStringView binding, const kit::Value &value)
{
    if (binding == u"selection")
        takeBoundValue(value);
}

kit::Value RVColorLabelSelectorView::boundValue(QStringView binding) const
{
    // This is the label last picked by a click, not the displayed selection, which may hold
    // several labels that came in through the binding.
    return binding == u"selection" ? chosenLabel_ : kit::Value();
}

// An array or a set carries the labels of several objects, and a single number becomes an array of
// one. Markers are tested apart from numbers so that one is not stored as a label.
void RVColorLabelSelectorView::takeBoundValue(const kit::Value &value)
{
    if (value.isArray())
        setSelectedLabels(value.toArray());
    else if (value.isSet())
        setSelectedLabels(kit::Array(value.toSet().begin(), value.toSet().end()));
    else if (value.isNumber() && !kit::isMarker(value))
        setSelectedLabels(kit::Array{kit::Value(value.toInt64())});
    // Anything else (nothing, the no-selection or multiple-values markers) keeps the selection.
}

void RVColorLabelSelectorView::changeEvent(QEvent *event)
{
    // Leaving the superview ends the binding.
    if (event->type() == QEvent::ParentChange && !parentWidget())
        kit::unbind(this, u"selection");
    kit::View::changeEvent(event);
}

// ---- Hover and clicks ----

void RVColorLabelSelectorView::displayMouseOverSelectionForLabel(int cell)
{
    if (cell == mouseOverLabel_)
        return;
    // The hovered cell changes at once, since presses and releases compare against it; only the
    // repaint waits. Moves within the 30 ms delay share one repaint, which shows the latest cell.
    // drawRect, not the timer, clears the flag.
    mouseOverLabel_ = cell;
    if (newMouseOverDisplayScheduled_)
        return;
    newMouseOverDisplayScheduled_ = true;
    QPointer<RVColorLabelSelectorView> self(this);
    QTimer::singleShot(30, this, [self] {
        if (self)
            self->displayNewMouseOverSelection();
    });
}

void RVColorLabelSelectorView::displayNewMouseOverSelection() { update(); }

void RVColorLabelSelectorView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = userPointFromWidget(event->position());
    if (event->buttons() & Qt::LeftButton) {
        // During a press the hover can only be the pressed cell or -1. Dragging off removes the
        // highlight and dragging back restores it, while other cells do not react.
        if (mouseDownOnLabel_ >= 0)
            displayMouseOverSelectionForLabel(hitRectOfCell(mouseDownOnLabel_).contains(point) ? mouseDownOnLabel_
                                                                                               : -1);
        return;
    }
    if (enabled_)
        displayMouseOverSelectionForLabel(trackingCellAt(point));
}

void RVColorLabelSelectorView::leaveEvent(QEvent *event)
{
    if (enabled_)
        displayMouseOverSelectionForLabel(-1);
    kit::View::leaveEvent(event);
}

void RVColorLabelSelectorView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return kit::View::mousePressEvent(event);
    // The pointer's cell, as the tracking areas report it, is the pressed one.
    if (enabled_)
        displayMouseOverSelectionForLabel(trackingCellAt(userPointFromWidget(event->position())));
    // Relies on displayMouseOverSelectionForLabel having set the hovered cell already, even though
    // its repaint is still pending.
    mouseDownOnLabel_ = mouseOverLabel_;
}

void RVColorLabelSelectorView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return kit::View::mouseReleaseEvent(event);
    const int pressed = mouseDownOnLabel_;
    // Reset before the comparison, so the press also ends when nothing is chosen. Pressing cell 3
    // and releasing over cell 4 leaves the hover at -1, which differs from 3, and the selection
    // stays.
    mouseDownOnLabel_ = -1;
    if (mouseOverLabel_ != pressed)
        return;
    chooseCell(pressed);
}

QString RVColorLabelSelectorView::nameForLabel(int label) const
{
    // Labels count from 0 here, so the last accepted one is numberOfLabels_ - 1. Without a
    // delegate that offers names the result is a null string.
    if (!delegate_ || !delegateAnswersName_ || label < 0 || label >= int(numberOfLabels_))
        return QString();
    return delegate_->colorLabelSelectorViewNameForLabel(*this, label);
}

// Turns the cell into a label, so cell 3 selects label 2. The selection and chosenLabel_ are set
// before boundValueChanged, so boundValue already gives the new label if asked during that call.
// The action goes last, when its target can read the new objectValue.
void RVColorLabelSelectorView::chooseCell(int pressed)
{
    if (pressed >= 1) {
        setSelectedLabels(kit::Array{kit::Value(pressed - 1)});
        chosenLabel_ = kit::Value(pressed - 1);
        boundValueChanged(u"selection");
    } else if (pressed == 0) {
        setSelectedLabels(std::nullopt);
        // No label: the bound objects lose theirs.
        chosenLabel_ = kit::Value();
        boundValueChanged(u"selection");
    }
    if (!action_.isEmpty())
        kit::ActionRouter::shared().sendAction(action_, target_, this, this);
}

// ---- Drawing ----

void RVColorLabelSelectorView::drawCross(kit::GraphicsContext &context, const QRectF &rect) const
{
    const QRectF r = rect.adjusted(1, 1, -1, -1);
    context.saveGState();
    context.setStrokeColor(kDarkGrey);
    context.setLineWidth(2.0);
    context.strokeLineSegments({r.topLeft(), r.bottomRight(), r.bottomLeft(), r.topRight()});
    context.restoreGState();
}

void RVColorLabelSelectorView::drawLabelSquare(kit::GraphicsContext &context, const QRectF &rect,
                                               const QColor &color) const
{
    const std::optional<RVLinearGradient> gradient = linearGradientForColor(color);
    if (!gradient)
        return;
    context.saveGState();
    // Set before the layer opens, so that the shadow follows the clipped square as a whole.
    context.setShadow(QSizeF(0, -1), 2.0, kGrey);
    context.beginTransparencyLayer();
    context.clipToPath(bezierPathWithRoundedRectInRect(rect, 1).path());
    gradient->fillClipWithStartPoint(context, QPointF(rect.left(), rect.top()), QPointF(rect.left(), rect.bottom()));
    context.endTransparencyLayer();
    context.restoreGState();
}

void RVColorLabelSelectorView::drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect)
{
    // From here on a hover change may schedule a new repaint; this one already shows the current
    // cell.
    newMouseOverDisplayScheduled_ = false;
    if (backgroundColor_.isValid()) {
        context.setFillColor(backgroundColor_);
        context.fillRect(dirtyRect);
    }
    const auto strokeFrame = [&context](const QRectF &frame) {
        context.saveGState();
        context.setStrokeColor(kGrey);
        context.setLineWidth(1.0);
        // The half-unit inset puts the 1 wide line on whole units: for cell 1 the left side runs
        // along x 20.5 and covers 20 to 21, inside the frame.
        context.strokePath(bezierPathWithRoundedRectInRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 1).path(),
                           context.strokeStyle());
        context.restoreGState();
    };
    const auto fillFrame = [&context, this](const QRectF &frame) {
        context.saveGState();
        context.setFillColor(selectionBackgroundColor_);
        context.fillPath(bezierPathWithRoundedRectInRect(frame, 1).path());
        context.restoreGState();
    };

    const QRectF noLabel = rectOfColorLabel(0);
    if (noLabel.intersects(dirtyRect)) {
        const bool selected = isCellSelected(0);
        if (selected && enabled_)
            fillFrame(noLabel);
        if (selected || mouseOverLabel_ == 0)
            strokeFrame(noLabel);
        drawCross(context, contentRectOfCell(0));
    }
    for (int cell = 1; cell <= int(numberOfLabels_); ++cell) {
        const QRectF square = contentRectOfCell(cell);
        // Both rectangles are tested because the square and its frame are drawn in the same pass.
        if (!square.intersects(dirtyRect) && !rectOfColorLabel(cell).intersects(dirtyRect))
            continue;
        const QRectF frame = rectOfColorLabel(cell);
        if (isCellSelected(cell)) {
            // The fill comes first, since it covers the whole frame and would paint over the line.
            fillFrame(frame);
            strokeFrame(frame);
        } else if (mouseOverLabel_ == cell) {
            strokeFrame(frame);
        }
        drawLabelSquare(context, square, colorForLabel(cell - 1));
    }
    // Hovering over the cross shows no name, as cell 0 has no label to ask the delegate about.
    if (delegate_ && delegateAnswersName_ && mouseOverLabel_ >= 1 && mouseOverLabel_ <= int(numberOfLabels_)) {
        const QRectF textRect = rectOfLabelText();
        if (textRect.intersects(dirtyRect)) {
            const QString name = delegate_->colorLabelSelectorViewNameForLabel(*this, mouseOverLabel_ - 1);
            kit::ParagraphStyle paragraph;
            paragraph.alignment = kit::TextAlignment::Center;
            paragraph.lineBreakMode = kit::LineBreakMode::WordWrapping;
            const kit::TextAttributes attributes(kit::boldSystemFont(11), kGrey, paragraph);
            context.drawText(QStringLiteral("“%1”").arg(name), textRect, attributes);
        }
    }
}
