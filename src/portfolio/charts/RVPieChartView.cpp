/*
 * Turns a data source's numbers into slice angles and paths, paints them with texts and a legend,
 * and offers the shares to assistive tools as text. reloadData() copies the values into
 * sliceValues_ and totalValue_; calculatePieChartAndLegendRects() then divides the bounds, and
 * calculatePieSlicePaths() builds centre, radius, angles and paths from pieRect_, so the two must
 * run in that order. Painting enters through drawInContext(), which reads this cached state and
 * asks the delegate and data source only for colours and texts. drawPie() and drawLegend() each
 * restart the colour generator and take colours in slice order, so their generated colours match.
 */
#include "RVPieChartView.h"

#include "foundation/RVLog.h"
#include "gui/TextExtensions.h"

#include "kit/Assert.h"
#include "kit/NumberFormatter.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kSeed = 113;

// An infinite value must become 0 as well: it would make the total infinite and its own share
// infinity divided by infinity, which is not a number.
double sliceValue(const kit::Value &value)
{
    if (!value.isNumber())
        return 0.0;
    const double v = value.toDouble();
    return std::isfinite(v) && v > 0.0 ? v : 0.0;
}

class PieChartAccessible : public QAccessibleWidget
{
public:
    explicit PieChartAccessible(RVPieChartView *view) : QAccessibleWidget(view, QAccessible::Chart) { }

    QString text(QAccessible::Text t) const override
    {
        auto *view = static_cast<RVPieChartView *>(widget());
        // Both roles get one entry per slice in slice order, such as "Bonds 25%, Shares 75%".
        // Slices too small to be drawn are listed too, and a slice without a legend text gives its
        // percentage alone.
        if (t == QAccessible::Value || (t == QAccessible::Description)) {
            QStringList parts;
            RVPieChartViewDataSource *source = view->dataSource();
            for (int i = 0; i < int(view->sliceValues().size()); ++i) {
                QString name;
                if (source && source->respondsToLegendText())
                    name = source->pieChartViewLegendTextOfComponent(*view, i);
                parts << (name.isEmpty() ? view->percentageTextOfSlice(i)
                                         : name + QStringLiteral(" ") + view->percentageTextOfSlice(i));
            }
            return parts.join(QStringLiteral(", "));
        }
        return QAccessibleWidget::text(t);
    }
};

// Qt asks its installed factories about objects of any class, so a null result for other objects
// leaves them to the remaining factories.
QAccessibleInterface *pieFactory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<RVPieChartView *>(object))
        return new PieChartAccessible(view);
    return nullptr;
}

} // namespace

RVPieChartViewDataSource::~RVPieChartViewDataSource() = default;

// Stands in for sources that leave respondsToLegendText() false; the view checks that answer
// before it asks for a text.
QString RVPieChartViewDataSource::pieChartViewLegendTextOfComponent(RVPieChartView &, int) { return QString(); }

kit::Value RVPieChartViewDataSource::pieChartViewOuterSliceTextOfComponent(RVPieChartView &, int)
{
    return kit::Value();
}

QString RVPieChartViewDataSource::pieChartViewTooltipForComponent(RVPieChartView &, int) { return QString(); }

RVPieChartViewDelegate::~RVPieChartViewDelegate() = default;

RVPieChartView::RVPieChartView(QWidget *parent)
    : kit::View(parent), sliceFont_(kit::systemFont(11)), outerSliceFont_(kit::systemFont(11)),
      legendFont_(kit::systemFont(11)), highlightedLegendFont_(kit::boldSystemFont(11))
{
    // The static initialiser runs once per process, so a second view does not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(pieFactory);
        return true;
    }();
    (void)installed;
    calculatePieChartAndLegendRects();
    calculatePieSlicePaths();
}

RVPieChartView::~RVPieChartView() = default;

// ---- Data ----

void RVPieChartView::setDataSource(RVPieChartViewDataSource *dataSource)
{
    KIT_ASSERT_MAIN_THREAD();
    if (dataSource == dataSource_)
        return;
    dataSource_ = dataSource;
    reloadData();
}

void RVPieChartView::setDelegate(RVPieChartViewDelegate *delegate)
{
    KIT_ASSERT_MAIN_THREAD();
    if (delegate == delegate_)
        return;
    // The delegate supplies colours only, so the rectangles and paths stay valid and a repaint is
    // enough.
    delegate_ = delegate;
    update();
}

void RVPieChartView::reloadData()
{
    KIT_ASSERT_MAIN_THREAD();
    if (!dataSource_)
        return;
    sliceValues_.clear();
    totalValue_ = 0.0;
    // A negative count has to be stopped here, because the cast to std::size_t below would turn it
    // into a huge reservation.
    const int count = std::max(0, dataSource_->numberOfComponentsInPieChartView(*this));
    sliceValues_.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const double value = sliceValue(dataSource_->pieChartViewValueOfComponent(*this, i));
        // A component that counts as 0 still gets its entry, so an index into sliceValues_ is also
        // the data source's component index.
        sliceValues_.push_back(value);
        totalValue_ += value;
    }
    // The legend exists only with legend texts, and the data source may have changed its answer.
    calculatePieChartAndLegendRects();
    calculatePieSlicePaths();
    update();
}

// ---- Geometry ----

bool RVPieChartView::hasLegend() const { return displaysLegend_ && dataSource_ && dataSource_->respondsToLegendText(); }

void RVPieChartView::calculatePieChartAndLegendRects()
{
    const QRectF b = bounds();
    const double w = b.width(), h = b.height();
    // The side of the largest square left inside the margins, which is the pie's diameter. A 400
    // by 300 view with margins of 5 gives min(390, 290) = 290.
    const double side = std::min(w - leftMargin_ - rightMargin_, h - topMargin_ - bottomMargin_);
    if (hasLegend()) {
        const bool wide = w > h;
        // The pie area's extent along the longer side of the view; the legend gets the rest. At
        // 400 by 300 with margins of 5 it is 290 + 10 = 300, which leaves a legend 100 wide. At
        // 200 by 500 it is 190 + 10 = 200, which leaves a legend 300 high.
        const double thickness = wide ? side + leftMargin_ + rightMargin_ : side + topMargin_ + bottomMargin_;
        // Positions 2 and 3 match neither branch below and keep these values, so pie and legend
        // then share the whole bounds.
        pieRect_ = b;
        legendRect_ = b;
        // y grows upwards: the top edge of a tall view is its maximum y.
        if (legendPosition_ == 0) {
            // Position 0 puts the legend to the right of the pie in a wide view and below it
            // otherwise; position 1 mirrors this to the left and above.
            if (wide) {
                pieRect_ = QRectF(b.x(), b.y(), thickness, h);
                legendRect_ = QRectF(b.x() + thickness, b.y(), w - thickness, h);
            } else {
                pieRect_ = QRectF(b.x(), b.y() + h - thickness, w, thickness);
                legendRect_ = QRectF(b.x(), b.y(), w, h - thickness);
            }
        } else if (legendPosition_ == 1) {
            if (wide) {
                pieRect_ = QRectF(b.x() + w - thickness, b.y(), thickness, h);
                legendRect_ = QRectF(b.x(), b.y(), w - thickness, h);
            } else {
                pieRect_ = QRectF(b.x(), b.y(), w, thickness);
                legendRect_ = QRectF(b.x(), b.y() + thickness, w, h - thickness);
            }
        }
    } else {
        // Without a legend the pie area keeps its margins and is centred: 300 by 300 in a 400 by
        // 300 view starts at x = 50.
        const double pw = side + leftMargin_ + rightMargin_, ph = side + topMargin_ + bottomMargin_;
        pieRect_ = QRectF(b.x() + (w - pw) / 2.0, b.y() + (h - ph) / 2.0, pw, ph);
        legendRect_ = QRectF();
    }
}

void RVPieChartView::calculatePieSlicePaths()
{
    const double innerWidth = pieRect_.width() - leftMargin_ - rightMargin_;
    const double innerHeight = pieRect_.height() - topMargin_ - bottomMargin_;
    pieRadius_ = float(innerWidth / 2.0);
    // The bottom margin is added to y because the rectangle's y is its lower edge here.
    pieCenterPoint_ =
        QPointF(pieRect_.x() + leftMargin_ + innerWidth / 2.0, pieRect_.y() + bottomMargin_ + innerHeight / 2.0);
    slicePaths_.clear();
    sliceAngles_.clear();
    const std::size_t count = sliceValues_.size();
    // Angles count down from twelve o'clock. Values 1 and 3 give the first slice start 90 and span
    // 90, and the second start 0 and span 270.
    double angle = 90.0;
    for (std::size_t i = 0; i < count; ++i) {
        // The equal share avoids a division by a total of 0: four slices of value 0 get 90 degrees
        // each.
        const double span = totalValue_ > 0.0 ? 360.0 * sliceValues_[i] / totalValue_ : 360.0 / double(count);
        sliceAngles_.push_back({angle, span});
        QPainterPath path;
        if (pieRadius_ > 0.0f) {
            const double r = pieRadius_;
            const QRectF circle(pieCenterPoint_.x() - r, pieCenterPoint_.y() - r, 2 * r, 2 * r);
            // In a y-up space a clockwise arc from `angle` is Qt's counter-clockwise sweep from −angle.
            path.moveTo(pieCenterPoint_);
            path.arcTo(circle, -angle, span);
            path.closeSubpath();
        }
        // An empty path is stored when the radius is not positive, so that slicePaths_ keeps one
        // entry per slice.
        slicePaths_.push_back(path);
        angle -= span;
    }
}

void RVPieChartView::resizeEvent(QResizeEvent *event)
{
    kit::View::resizeEvent(event);
    calculatePieChartAndLegendRects();
    calculatePieSlicePaths();
    update();
}

void RVPieChartView::updateRect(const QRectF &rect)
{
    // Callers pass y-up rectangles, which are converted to widget coordinates; toAlignedRect()
    // rounds outwards so that partly covered edge pixels are repainted too. Without a legend
    // legendRect_ is null, and the legend setters then cause no repaint.
    if (!rect.isEmpty())
        update(widgetRectFromUser(rect).toAlignedRect());
}

// ---- Colours and texts ----

void RVPieChartView::seedColors() { colorGenerator_.seed(std::minstd_rand::result_type(kSeed)); }

// Takes three numbers from the generator per colour, in the order red, green, blue. The scaling
// keeps red below 0.2, green from 0.2 to below 0.6 and blue from 0.4 to below 0.8. If all three
// remainders were 128, the colour would be 0.1, 0.4, 0.6.
QColor RVPieChartView::nextGeneratedColor()
{
    const double red = double(colorGenerator_() % 256) / 256.0;
    const double green = double(colorGenerator_() % 256) / 256.0;
    const double blue = double(colorGenerator_() % 256) / 256.0;
    return QColor::fromRgbF(float(0.2 * red), float(0.2 + 0.4 * green), float(0.4 + 0.4 * blue), 1.0f);
}

// The index reaches only the delegate. A generated colour depends on how many were taken since
// seedColors(), so a drawing pass has to call this once for each slice, starting at 0 and skipping
// none.
QColor RVPieChartView::colorOfSliceWithIndex(int index)
{
    if (delegate_) {
        const QColor color = delegate_->pieChartViewColorOfComponent(*this, index);
        if (color.isValid())
            return color;
    }
    return nextGeneratedColor();
}

QString RVPieChartView::percentageTextOfSlice(int index) const
{
    if (index < 0 || std::size_t(index) >= sliceValues_.size() || !(totalValue_ > 0.0))
        return QString();
    // One formatter is created at the first call, shared by all views and never deleted. A value
    // of 1 in a total of 4 gives 25 and the text "25%".
    static kit::NumberFormatter *formatter = [] {
        auto *f = new kit::NumberFormatter(kit::NumberFormatter::Style::Decimal);
        f->setMaximumFractionDigits(0);
        f->setMinimumFractionDigits(0);
        return f;
    }();
    const double percent = 100.0 * sliceValues_[std::size_t(index)] / totalValue_;
    return formatter->stringForObjectValue(kit::Value(percent)).value_or(QString()) + u'%';
}

bool RVPieChartView::isSliceShown(int index) const
{
    if (index < 0 || std::size_t(index) >= sliceValues_.size())
        return false;
    // With nothing to share out every slice is an equal part and is drawn.
    if (!(totalValue_ > 0.0))
        return true;
    // Comparing texts instead of numbers lets the formatter's own rounding decide: 1 in 1000 is
    // 0.1 percent, reads "0%" and is left out. The settings must stay the same as in
    // percentageTextOfSlice(); with a fraction digit on one side only, the texts would no longer
    // match.
    static const QString zero = [] {
        kit::NumberFormatter f(kit::NumberFormatter::Style::Decimal);
        f.setMaximumFractionDigits(0);
        f.setMinimumFractionDigits(0);
        return f.stringForObjectValue(kit::Value(0.0)).value_or(QStringLiteral("0")) + u'%';
    }();
    return percentageTextOfSlice(index) != zero;
}

QString RVPieChartView::toolTipText() const
{
    if (dataSource_ && dataSource_->respondsToTooltip() && mouseOverSlice_ >= 0)
        return dataSource_->pieChartViewTooltipForComponent(*const_cast<RVPieChartView *>(this), mouseOverSlice_);
    // Empty also when the source offers no tooltips; event() takes an empty text as the sign to
    // hide the tooltip.
    return QString();
}

bool RVPieChartView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString text = toolTipText();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text, this);
        // The event counts as handled even when there is no text, so the base class does not act
        // on it.
        return true;
    }
    return kit::View::event(event);
}

// ---- Drawing ----

void RVPieChartView::drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect)
{
    drawInContext(context, dirtyRect);
}

void RVPieChartView::drawInContext(kit::GraphicsContext &context, const QRectF &dirtyRect)
{
    // The background goes first because pie and legend are painted over it, and it fills only the
    // dirty part.
    if (drawsBackground_ && backgroundColor_.isValid()) {
        context.setFillColor(backgroundColor_);
        context.fillRect(dirtyRect);
    }
    if (dirtyRect.intersects(pieRect_))
        drawPie(context);
    // hasLegend() also guarantees a data source, which drawLegend() uses without a check of its
    // own.
    if (hasLegend() && dirtyRect.intersects(legendRect_))
        drawLegend(context);
}

void RVPieChartView::drawPie(kit::GraphicsContext &context)
{
    // Cleared before the early returns, so that the boxes never describe an older drawing.
    outerTextBoxes_.clear();
    percentageTextBoxes_.clear();
    // A view too small for a pie has nothing to draw around a centre.
    if (!(pieRadius_ > 0.0f))
        return;
    seedColors();
    const double r = pieRadius_;
    const QPointF c = pieCenterPoint_;
    // Only the grey disc below casts the shadow. The saved state is restored straight after it, so
    // slices, borders and texts are painted without one.
    if (displaysShadow_) {
        context.saveGState();
        context.setShadow(QSizeF(0.0, -5.0), 30.0, QColor(Qt::darkGray));
    }
    context.setFillColor(QColor(Qt::darkGray));
    // The disc is one unit smaller in radius than the slices and so disappears beneath them; it
    // shows through where a slice is left out.
    context.fillEllipseInRect(QRectF(c.x() - (r - 1), c.y() - (r - 1), 2 * (r - 1), 2 * (r - 1)));
    if (displaysShadow_)
        context.restoreGState();

    for (std::size_t i = 0; i < slicePaths_.size(); ++i) {
        // A left-out slice still takes its colour, so that the others keep theirs (and the legend's).
        const QColor color = colorOfSliceWithIndex(int(i));
        if (!isSliceShown(int(i)))
            continue;
        context.setFillColor(color);
        context.fillPath(slicePaths_[i]);
        if (drawsSliceBorders_) {
            kit::StrokeStyle stroke;
            stroke.width = borderThickness_;
            context.setStrokeColor(borderColor_);
            context.strokePath(slicePaths_[i], stroke);
        }
    }

    // With nothing to share out, no slice has a percentage or a place for its text.
    if (!(totalValue_ > 0.0))
        return;
    if (displaysPercentages_) {
        const kit::TextAttributes attributes(sliceFont_, sliceTextColor_);
        for (std::size_t i = 0; i < sliceAngles_.size(); ++i) {
            // The null box is added before anything can skip the slice, which keeps the list in
            // step with the slice index. It is replaced only once a text has been drawn.
            percentageTextBoxes_.emplace_back();
            if (!isSliceShown(int(i)))
                continue;
            // The middle of the slice in radians: start 90 and span 90 give 45 degrees.
            const double mid = (sliceAngles_[i].start - sliceAngles_[i].span / 2.0) * std::numbers::pi / 180.0;
            const QString text = percentageTextOfSlice(int(i));
            // The very large width keeps the text on one line, so this is its natural size.
            const QSizeF size = kit::TextLayout(text, attributes, 1e6).size();
            // At 17 points inside the rim; when an earlier text is there, a text's height further in
            // at a time, down to a third of the radius.
            const double step = std::max(1.0, size.height());
            // With a radius of 100 and a text 14 high the tries are at 83, 69, 55 and 41; the
            // next, 27, lies under a third of the radius. Below a radius of 25.5 even the first
            // try fails the condition, so no percentage is drawn.
            for (double d = r - 17.0; d >= r / 3.0; d -= step) {
                const QPointF at(c.x() + d * std::cos(mid), c.y() + d * std::sin(mid));
                const QRectF box(at.x() - size.width() / 2.0, at.y() - size.height() / 2.0, size.width(),
                                 size.height());
                const bool clear =
                    std::none_of(percentageTextBoxes_.begin(), percentageTextBoxes_.end(),
                                 [&](const QRectF &drawn) { return !drawn.isNull() && drawn.intersects(box); });
                if (!clear)
                    continue;
                context.drawText(text, box.topLeft(), attributes);
                percentageTextBoxes_.back() = box;
                break;
            }
        }
    }
    if (displaysSliceTexts_ && dataSource_ && dataSource_->respondsToOuterSliceText()) {
        kit::ParagraphStyle paragraph;
        paragraph.alignment = kit::TextAlignment::Center;
        paragraph.lineBreakMode = kit::LineBreakMode::WordWrapping;
        const kit::TextAttributes attributes(outerSliceFont_, outerSliceTextColor_, paragraph);
        const double R = r + 15.0;
        QRectF previous;
        for (std::size_t i = 0; i < sliceAngles_.size(); ++i) {
            if (!isSliceShown(int(i))) {
                // The null box keeps the slice order, and previous stays as it is, so the next
                // text is compared with the last one really drawn.
                outerTextBoxes_.emplace_back();
                continue;
            }
            const kit::Value object = dataSource_->pieChartViewOuterSliceTextOfComponent(*this, int(i));
            const QString text = object.isNull() ? QString() : object.toString();
            const double mid = (sliceAngles_[i].start - sliceAngles_[i].span / 2.0) * std::numbers::pi / 180.0;
            const double x0 = c.x() + R * std::cos(mid), y0 = c.y() + R * std::sin(mid);
            const double dx = x0 - c.x();
            // The wrapping width shrinks as the anchor moves sideways, so a text reaches at most R
            // + 90 from the centre. With R = 115 and dx = 81.3 it is 115 + 100 - 81 - 10 = 124.
            const double width = std::max(1.0, R + 100.0 - std::abs(std::trunc(dx)) - 10.0);
            const QSizeF size = sizeWithWidth(text, width, attributes);
            const double w = size.width(), h = size.height();
            double x = 0.0, y = y0 - h / 2.0;
            // Close to the vertical axis, within 17.25 units for R = 115, the text is centred on
            // its anchor and pushed 8 away from the pie. Elsewhere it starts at the anchor on the
            // right side and ends there on the left.
            if (std::abs(dx) < 0.15 * R) {
                x = x0 - w / 2.0;
                y += (y > c.y()) ? 8.0 : -8.0;
            } else {
                x = dx > 0.0 ? x0 : x0 - w;
            }
            // The box is 4 wider than the measured text on either side, and the overlap test below
            // includes this padding.
            QRectF box(x - 4.0, y, w + 8.0, h);
            // Only the text drawn just before is compared. moveTop() sets y, which is the lower
            // edge here. At the lower right, where slices run downwards, a text 14 high after a
            // box at y = 40 moves to y = 26 and ends where that box begins. At the lower left,
            // where they run upwards, it sits on the previous box's upper edge.
            if (!previous.isNull() && box.intersects(previous)) {
                const bool below = box.y()<c.y(), right = box.x()> c.x();
                if (below && right)
                    box.moveTop(previous.y() - h);
                else if (!below && !right)
                    box.moveTop(previous.y() + h);
                else
                    box.moveTop(previous.y() + previous.height());
            }
            context.drawText(text, box, attributes);
            outerTextBoxes_.push_back(box);
            previous = box;
        }
    }
}

// Fills columns from top to bottom, then left to right, with an entry for each slice, including
// those left out of the pie.
void RVPieChartView::drawLegend(kit::GraphicsContext &context)
{
    seedColors();
    // Rows are 21 apart and 36 units of height stay free: a height of 300 gives 12 rows, and
    // anything under 57 gives none.
    const int rows = int(std::floor((legendRect_.height() - 20.0 - 16.0) / 21.0));
    if (rows < 1) {
        RVLog("%s: No room for the legend", "-[RVPieChartView drawRect:]");
        return;
    }
    const int count = int(sliceValues_.size());
    if (count == 0)
        return;
    // Division rounded up, with rows at least 1 by the check above. 30 entries in 12 rows need 3
    // columns, which are 120 wide each in a legend 400 wide.
    const int columns = (count + rows - 1) / rows;
    const double columnWidth = std::min(180.0, (legendRect_.width() - 40.0) / columns);
    const double top = legendRect_.y() + legendRect_.height() - 20.0;
    double x = legendRect_.x() + 20.0;
    kit::ParagraphStyle paragraph;
    paragraph.lineBreakMode = kit::LineBreakMode::TruncatingTail;
    for (int i = 0; i < count; ++i) {
        const int row = i % rows;
        if (i > 0 && row == 0)
            x += std::round(columnWidth);
        // The upper edge of the row; with y growing upwards, later rows have smaller values.
        const double rowTop = top - 21.0 * row;
        const QRectF swatch(x, rowTop - 16.0, 16.0, 16.0);
        context.setFillColor(colorOfSliceWithIndex(i));
        context.fillRect(swatch);
        context.setStrokeColor(borderColor_);
        context.strokeRectWithWidth(swatch, 1.0);
        const bool marked = i == mouseOverSlice_;
        const kit::TextAttributes attributes(marked ? highlightedLegendFont_ : legendFont_,
                                             marked ? highlightedLegendTextColor_ : legendTextColor_, paragraph);
        const QString text = dataSource_->pieChartViewLegendTextOfComponent(*this, i);
        // The lower limit of 0 keeps the text's width from turning negative when the columns are
        // narrower than 26.
        context.drawText(text, QRectF(x + 21.0, rowTop - 16.0, std::max(0.0, columnWidth - 26.0), 16.0), attributes);
    }
}

// ---- Switches ----

void RVPieChartView::setDisplaysLegend(bool flag)
{
    if (flag == displaysLegend_)
        return;
    displaysLegend_ = flag;
    // A legend takes its room from the pie, so centre and radius change with it and the paths have
    // to be rebuilt.
    calculatePieChartAndLegendRects();
    calculatePieSlicePaths();
    update();
}

void RVPieChartView::setLegendPosition(int position)
{
    // The mask keeps the two lowest bits, so the stored position is 0 to 3 for any input: 5
    // becomes 1 and -1 becomes 3.
    legendPosition_ = position & 3;
    calculatePieChartAndLegendRects();
    calculatePieSlicePaths();
    update();
}

void RVPieChartView::setDrawsShadow(bool flag)
{
    // This check does more than save a repaint. The margins change by differences, so a repeated
    // call with the same flag would add or subtract them twice.
    if (flag == displaysShadow_)
        return;
    displaysShadow_ = flag;
    const float sign = flag ? 1.0f : -1.0f;
    leftMargin_ += sign * 4.0f;
    rightMargin_ += sign * 4.0f;
    bottomMargin_ += sign * 10.0f;
    calculatePieChartAndLegendRects();
    calculatePieSlicePaths();
    update();
}

void RVPieChartView::setDisplaysSliceTexts(bool flag)
{
    if (flag == displaysSliceTexts_)
        return;
    displaysSliceTexts_ = flag;
    const float sign = flag ? 1.0f : -1.0f;
    // Adding instead of assigning lets this switch combine with the shadow in either order. From
    // margins of 5, texts alone give 55 at top and bottom and 105 at the sides; with the shadow
    // the bottom is 65 and the sides are 109.
    topMargin_ += sign * 50.0f;
    bottomMargin_ += sign * 50.0f;
    leftMargin_ += sign * 100.0f;
    rightMargin_ += sign * 100.0f;
    calculatePieChartAndLegendRects();
    calculatePieSlicePaths();
    update();
}

void RVPieChartView::setDisplaysPercentages(bool flag)
{
    // Percentages lie inside the slices and need no margin, so no geometry is recalculated.
    displaysPercentages_ = flag;
    update();
}

void RVPieChartView::setDrawsBackground(bool flag)
{
    drawsBackground_ = flag;
    update();
}

void RVPieChartView::setDrawsSliceBorders(bool flag)
{
    drawsSliceBorders_ = flag;
    update();
}

void RVPieChartView::setBackgroundColor(const QColor &color)
{
    backgroundColor_ = color;
    update();
}

void RVPieChartView::setBorderThickness(float thickness)
{
    borderThickness_ = thickness;
    // The legend's swatches have a fixed line width of 1, so only the pie area needs repainting.
    updateRect(pieRect_);
}

void RVPieChartView::setBorderColor(const QColor &color)
{
    if (color == borderColor_)
        return;
    borderColor_ = color;
    updateRect(pieRect_);
}

void RVPieChartView::setSliceTextColor(const QColor &color)
{
    if (color == sliceTextColor_)
        return;
    sliceTextColor_ = color;
    updateRect(pieRect_);
}

void RVPieChartView::setOuterSliceFont(const QFont &font)
{
    if (font == outerSliceFont_)
        return;
    outerSliceFont_ = font;
    // Outer texts are measured anew in each drawPie(), and their margins are fixed, so a new font
    // needs no new geometry.
    updateRect(pieRect_);
}

void RVPieChartView::setOuterSliceTextColor(const QColor &color)
{
    if (color == outerSliceTextColor_)
        return;
    outerSliceTextColor_ = color;
    updateRect(pieRect_);
}

void RVPieChartView::setLegendFont(const QFont &font)
{
    if (font == legendFont_)
        return;
    legendFont_ = font;
    // Row height and column width do not depend on the font, so the legend keeps its layout.
    updateRect(legendRect_);
}

void RVPieChartView::setLegendTextColor(const QColor &color)
{
    if (color == legendTextColor_)
        return;
    legendTextColor_ = color;
    updateRect(legendRect_);
}

void RVPieChartView::setHighlightedLegendFont(const QFont &font)
{
    if (font == highlightedLegendFont_)
        return;
    highlightedLegendFont_ = font;
    // The highlighted font appears only in the marked slice's entry; while none is marked there is
    // nothing to repaint.
    if (mouseOverSlice_ >= 0)
        updateRect(legendRect_);
}

void RVPieChartView::setHighlightedLegendTextColor(const QColor &color)
{
    if (color == highlightedLegendTextColor_)
        return;
    highlightedLegendTextColor_ = color;
    if (mouseOverSlice_ >= 0)
        updateRect(legendRect_);
}
