/*
 * Arranges two panes as both the split view and its own delegate, so layout questions and resize
 * notices come back to the splitView... methods here. The first pane's width drives everything:
 * resizing preserves it, the divider limits bound it and the minimum size is built on it. After a
 * resize the pane frames are written as texts under autosaveName_, and setAutosaveName reads them
 * back. The panes must be in place before the name is set, because a restore needs as many saved
 * frames as panes.
 */
#include "RVSplitView.h"

#include "kit/UserDefaults.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

#include <QEvent>
#include <QRegularExpression>
#include <QWidgetItem>

#include <algorithm>
#include <cmath>

namespace {

// The user defaults' array of texts under the key; an entry that is no text counts as an empty one.
QStringList readDefaultsStrings(const QString &key)
{
    QStringList strings;
    const kit::Value value = kit::UserDefaults::standard().objectForKey(key);
    // A missing key and a value of another type both read as an empty list.
    if (!value.isArray())
        return strings;
    // A bad entry keeps its place as an empty text, which rectFromString then rejects, so
    // setAutosaveName drops the whole array instead of shifting frames between panes.
    for (const kit::Value &entry : value.toArray())
        strings.push_back(entry.isString() ? entry.toString() : QString());
    return strings;
}

void writeDefaultsStrings(const QString &key, const QStringList &strings)
{
    kit::Array array;
    for (const QString &s : strings)
        array.push_back(kit::Value(s));
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    defaults.setObjectForKey(kit::Value(std::move(array)), key);
    defaults.synchronize();
}

// A saved frame kept within the split view's bounds, so that a smaller window never gets panes
// beyond its edges.
QRectF clampedToBounds(const QRectF &r, const QRectF &bounds)
{
    // The origin is clamped first and the size then gets only the room left: in bounds 800 wide, x
    // 500 with width 600 becomes width 300. This order also keeps the upper limit from going below
    // 0, which std::clamp requires.
    const double x = std::clamp(r.x(), bounds.left(), bounds.right());
    const double y = std::clamp(r.y(), bounds.top(), bounds.bottom());
    const double w = std::clamp(r.width(), 0.0, bounds.right() - x);
    const double h = std::clamp(r.height(), 0.0, bounds.bottom() - y);
    return QRectF(x, y, w, h);
}

QString number(double v) { return QString::number(v, 'g', 10); }

} // namespace

RVSplitView::RVSplitView(QWidget *parent) : kit::SplitView(parent) { setDelegate(this); }

RVSplitView::RVSplitView(const QRectF &frame, QWidget *parent) : kit::SplitView(frame, parent) { setDelegate(this); }

void RVSplitView::awakeFromNib()
{
    const QList<QWidget *> panes = subviews();
    if (panes.size() < 2)
        return;
    const QRectF p0 = kit::frame(panes[0]);
    QRectF p1 = kit::frame(panes[1]);
    p1.setWidth(0.0);
    kit::setFrame(panes[1], p1);
    // The 1.0 is the divider and must match dividerThickness(). With bounds 800 wide and a first
    // pane of 200, the second gets 599.
    p1.setWidth(bounds().width() - p0.width() - 1.0);
    kit::setFrame(panes[1], p1);
    resetCursorRects();
}

void RVSplitView::drawDividerInRect(kit::GraphicsContext &context, const QRectF &rect)
{
    context.setFillColor(kit::whiteColor(0.35));
    context.fillRect(rect);
}

std::optional<double> RVSplitView::splitViewConstrainMinCoordinate(kit::SplitView *, double proposed, int divider)
{
    // A fixed limit whatever was proposed; another divider gets its proposal back and so stays
    // unconstrained.
    return divider == 0 ? 100.0 : proposed;
}

std::optional<double> RVSplitView::splitViewConstrainMaxCoordinate(kit::SplitView *, double proposed, int divider)
{
    return divider == 0 ? 250.0 : proposed;
}

// Returns true once the panes are placed, and false, having moved nothing, with fewer than two.
// Growing to 1000 with a first pane of 200 puts the second at 201 with a width of 799.
bool RVSplitView::splitViewResizeSubviewsWithOldSize(kit::SplitView *, const QSizeF &)
{
    const QList<QWidget *> panes = subviews();
    if (panes.size() < 2)
        return false;
    const QRectF s = kit::frame(this);
    const double t = dividerThickness();
    const QRectF p0 = kit::frame(panes[0]);
    const QRectF p1 = kit::frame(panes[1]);
    kit::setFrame(panes[0], QRectF(0.0, 0.0, p0.width(), s.height()));
    kit::setFrame(panes[1], QRectF(p0.width() + t, p1.y(), s.width() - p0.width() - t, s.height()));
    return true;
}

QSize RVSplitView::minimumSizeHint() const
{
    const QList<QWidget *> panes = subviews();
    if (panes.size() < 2 || !isVertical())
        return kit::SplitView::minimumSizeHint();
    // The first pane keeps its width; the second takes what is left and needs its least.
    const QSize first = QWidgetItem(panes[0]).minimumSize();
    const QSize second = QWidgetItem(panes[1]).minimumSize();
    // Rounded up so that a fractional first pane is not cut short: 200.5 + 1 counts as 202.
    const int width = int(std::ceil(kit::frame(panes[0]).width() + dividerThickness())) + second.width();
    return QSize(width, std::max(first.height(), second.height()));
}

bool RVSplitView::event(QEvent *event)
{
    // A pane's needs changed: this view's do too.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return kit::SplitView::event(event);
}

void RVSplitView::splitViewDidResizeSubviews(kit::SplitView *)
{
    // Needed even when nothing is saved, because the first pane's width is part of
    // minimumSizeHint.
    updateGeometry();
    if (autosaveName_.isEmpty())
        return;
    QStringList frames;
    for (QWidget *pane : subviews())
        frames.push_back(stringFromRect(kit::frame(pane)));
    writeDefaultsStrings(autosaveName_, frames);
}

void RVSplitView::setAutosaveName(const QString &name)
{
    if (name == autosaveName_)
        return;
    // Stored before the restore is tried, so later resizes are saved under the new name even if
    // the restore is given up below.
    autosaveName_ = name;
    if (name.isEmpty())
        return;
    const QStringList saved = readDefaultsStrings(name);
    const QList<QWidget *> panes = subviews();
    if (saved.size() != panes.size() || panes.isEmpty())
        return;
    // All texts are parsed before a pane is touched, so a restore happens completely or not at
    // all.
    std::vector<QRectF> frames;
    for (const QString &text : saved) {
        const std::optional<QRectF> r = rectFromString(text);
        if (!r)
            return; // a damaged entry: the whole array is ignored
        frames.push_back(clampedToBounds(*r, bounds()));
    }
    for (qsizetype i = 0; i < panes.size(); ++i)
        kit::setFrame(panes[i], frames[std::size_t(i)]);
    resetCursorRects();
    update();
}

void RVSplitView::resizeViewAtOffset(int offset, double coordinate)
{
    const QList<QWidget *> panes = subviews();
    announceWillResize();
    // The delegate's position comes first, then the minimum, then the maximum, so the maximum wins
    // if they conflict. With this view as delegate 60 becomes 100 and 400 becomes 250; without a
    // delegate the coordinate is taken as it is.
    double c = coordinate;
    if (kit::SplitViewDelegate *d = delegate()) {
        if (const std::optional<double> p = d->splitViewConstrainSplitPosition(this, c, 0))
            c = *p;
        if (const std::optional<double> min = d->splitViewConstrainMinCoordinate(this, c, 0); min && c < *min)
            c = *min;
        if (const std::optional<double> max = d->splitViewConstrainMaxCoordinate(this, c, 0); max && c > *max)
            c = *max;
    }
    // An index out of range sizes no pane, yet the panes are still fitted and both announcements
    // made.
    if (offset >= 0 && offset < panes.size()) {
        QRectF f = kit::frame(panes[offset]);
        if (isVertical())
            f.setWidth(c);
        else
            f.setHeight(c);
        kit::setFrame(panes[offset], f);
    }
    adjustSubviewsWithoutAnnouncing();
    announceDidResize();
}

QStringList RVSplitView::savedPaneFrames(const QString &autosaveName) { return readDefaultsStrings(autosaveName); }

QString RVSplitView::stringFromRect(const QRectF &r)
{
    // A rectangle at the origin, 200 by 600, becomes "{{0, 0}, {200, 600}}".
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(r.x()), number(r.y()), number(r.width()), number(r.height()));
}

std::optional<QRectF> RVSplitView::rectFromString(const QString &text)
{
    // Texts from stringFromRect stay well below this length.
    if (text.size() > 200)
        return std::nullopt;
    static const QRegularExpression form(QStringLiteral(
        R"(^\s*\{\s*\{\s*([-+]?[0-9.eE+-]+)\s*,\s*([-+]?[0-9.eE+-]+)\s*\}\s*,\s*\{\s*([-+]?[0-9.eE+-]+)\s*,\s*([-+]?[0-9.eE+-]+)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = match.captured(i + 1).toDouble(&ok);
        if (!ok || !std::isfinite(v[i]))
            return std::nullopt;
    }
    // A negative size is refused here, while a negative origin passes and is clamped when the
    // frames are restored.
    if (v[2] < 0.0 || v[3] < 0.0)
        return std::nullopt;
    return QRectF(v[0], v[1], v[2], v[3]);
}
