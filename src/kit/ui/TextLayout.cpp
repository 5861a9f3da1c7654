/*
 * Lays out attributed text by splitting it into paragraphs, giving each its own QTextLayout, and
 * stacking them in one coordinate space. build() runs from the constructors in two passes: the
 * first breaks and measures lines, the second places them, because alignment in unbounded text
 * needs the widest line of all paragraphs. draw() then replays the stored layouts from their
 * recorded tops. The measuring helpers go through sharedTextLayout(), which keeps finished layouts
 * in a per-thread table keyed by text, width and attributes.
 */
#include "TextLayout.h"

#include "Fonts.h"
#include "kit/Assert.h"

#include <QFontMetricsF>
#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kit {

namespace {

// The font and colour of attributes made with a font.
class FontAndColor final : public TextStyle
{
public:
    FontAndColor(const QFont &font, const QColor &color) : font_(font), color_(color) { }

    // A missing style counts as the default font in black, the same values that
    // TextAttributes::font() and color() answer when they have no style.
    bool drawsLike(const TextStyle *other) const override
    {
        if (const auto *known = dynamic_cast<const FontAndColor *>(other))
            return font_ == known->font_ && color_ == known->color_;
        return !other && font_ == defaultTextFont() && color_ == QColor(Qt::black);
    }

    const QFont &font() const { return font_; }
    const QColor &color() const { return color_; }

private:
    QFont font_;
    QColor color_;
};

// The unchecked cast relies on every style being a FontAndColor, the type that the constructors
// and setters below create. A null pointer passes through as null, so callers test the style
// first.
const FontAndColor *fontAndColor(const std::shared_ptr<const TextStyle> &style)
{
    return static_cast<const FontAndColor *>(style.get());
}

} // namespace

TextAttributes::TextAttributes(const QFont &f) : TextAttributes(f, QColor(Qt::black), ParagraphStyle()) { }

TextAttributes::TextAttributes(const QFont &f, const QColor &c) : TextAttributes(f, c, ParagraphStyle()) { }

TextAttributes::TextAttributes(const QFont &f, const QColor &c, const ParagraphStyle &p)
    : paragraph(p), style_(std::make_shared<const FontAndColor>(f, c))
{ }

QFont TextAttributes::font() const { return style_ ? fontAndColor(style_)->font() : defaultTextFont(); }

QColor TextAttributes::color() const { return style_ ? fontAndColor(style_)->color() : QColor(Qt::black); }

// A new style replaces the old one instead of changing it, so other attributes that share the old
// object keep their look. The colour is read from the old style before the pointer is replaced.
void TextAttributes::setFont(const QFont &f) { style_ = std::make_shared<const FontAndColor>(f, color()); }

void TextAttributes::setColor(const QColor &c) { style_ = std::make_shared<const FontAndColor>(font(), c); }

void AttributedString::setFont(const QFont &font)
{
    for (Run &run : runs_)
        run.attributes.setFont(font);
    // Runs that differed only in font can be alike now, so merging waits until every run has the
    // new font.
    merge();
}

// ---------------------------------------------------------------------------

namespace {

// Line width for text that must not wrap, large enough that the natural width is measured without
// a limit.
constexpr double kUnbounded = 1.0e7;

bool isParagraphSeparator(QChar c) { return c == u'\n' || c == u'\r' || c == QChar(QChar::ParagraphSeparator); }

struct Paragraph
{
    int start = 0;
    int length = 0;
};

// Start and length leave out the separator. "a\r\nb\n" gives {0, 1} and {3, 1}, while "a\n\nb"
// keeps an empty paragraph in the middle. The result is never empty: an empty text gives {0, 0}.
std::vector<Paragraph> splitParagraphs(const QString &text)
{
    std::vector<Paragraph> paragraphs;
    int start = 0;
    const int size = int(text.size());
    for (int i = 0; i < size; ++i) {
        if (!isParagraphSeparator(text[i]))
            continue;
        paragraphs.push_back({start, i - start});
        // "\r\n" is one separator; without this skip the "\n" would add an empty paragraph.
        if (text[i] == u'\r' && i + 1 < size && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // A separator at the very end starts no further line.
    if (start < size || paragraphs.empty())
        paragraphs.push_back({start, size - start});
    return paragraphs;
}

// Qt swaps left and right in right-to-left text unless AlignAbsolute is set, so the explicit sides
// carry it. Natural uses AlignLeading, which follows the text direction.
Qt::Alignment qtAlignment(TextAlignment alignment)
{
    switch (alignment) {
    case TextAlignment::Left:
        return Qt::AlignLeft | Qt::AlignAbsolute;
    case TextAlignment::Right:
        return Qt::AlignRight | Qt::AlignAbsolute;
    case TextAlignment::Center:
        return Qt::AlignHCenter;
    case TextAlignment::Justified:
        return Qt::AlignJustify;
    case TextAlignment::Natural:
        return Qt::AlignLeading;
    }
    return Qt::AlignLeading;
}

Qt::TextElideMode elideMode(LineBreakMode mode)
{
    switch (mode) {
    case LineBreakMode::TruncatingHead:
        return Qt::ElideLeft;
    case LineBreakMode::TruncatingMiddle:
        return Qt::ElideMiddle;
    // build() calls this only for the truncating modes, so what arrives here is TruncatingTail.
    default:
        return Qt::ElideRight;
    }
}

QTextCharFormat charFormat(const TextAttributes &attributes)
{
    QTextCharFormat format;
    format.setFont(attributes.font(), QTextCharFormat::FontPropertiesAll);
    format.setForeground(attributes.color());
    return format;
}

} // namespace

TextLayout::TextLayout(const AttributedString &text, double width) { build(text, width); }

TextLayout::TextLayout(const QString &text, const TextAttributes &attributes, double width)
{
    build(AttributedString(text, attributes), width);
}

// Defined here, where QTextLayout is a complete type; the header only declares it, and destroying
// the unique_ptr members needs the full definition.
TextLayout::~TextLayout() = default;
TextLayout::TextLayout(TextLayout &&) noexcept = default;
TextLayout &TextLayout::operator=(TextLayout &&) noexcept = default;

void TextLayout::build(const AttributedString &text, double width)
{
    // NaN, infinity, zero and negative widths all count as unbounded.
    const bool bounded = std::isfinite(width) && width > 0;
    // Size and container width keep their initial zeros, and there are no lines.
    if (text.isEmpty())
        return;

    struct Laid
    {
        std::unique_ptr<QTextLayout> layout;
        bool wraps = false;
    };
    std::vector<Laid> laid;
    double usedWidth = 0.0;

    for (const Paragraph &p : splitParagraphs(text.string())) {
        // The attributes at the paragraph's start decide alignment, break mode and base font for
        // the whole paragraph; paragraph styles of later runs are not consulted. The start is a
        // valid index even for an empty paragraph, where it is the separator's own position.
        const TextAttributes first = text.attributesAt(p.start);
        const ParagraphStyle style = first.paragraph;
        QString content = text.string().mid(p.start, p.length);
        QList<QTextLayout::FormatRange> formats;
        const bool truncates = style.lineBreakMode == LineBreakMode::TruncatingHead ||
            style.lineBreakMode == LineBreakMode::TruncatingTail ||
            style.lineBreakMode == LineBreakMode::TruncatingMiddle;
        if (truncates && bounded) {
            // One line, shortened with an ellipsis in the first run's font.
            const QFontMetricsF metrics(first.font());
            content = metrics.elidedText(content, elideMode(style.lineBreakMode), width);
            // Eliding changes the character positions, so the original runs no longer fit; one
            // format covers the shortened text.
            formats.push_back({0, int(content.size()), charFormat(first)});
        } else {
            for (const AttributedString::Run &run : text.runs()) {
                // Clips the run to the paragraph and shifts it to paragraph positions. A run over
                // 2 to 8 and a paragraph over 5 to 9 give s = 5 and e = 8, hence the range {0, 3}.
                // Runs that don't overlap give s >= e and are dropped.
                const int s = std::max(run.start, p.start);
                const int e = std::min(run.start + run.length, p.start + p.length);
                if (s < e)
                    formats.push_back({s - p.start, e - s, charFormat(run.attributes)});
            }
        }
        auto layout = std::make_unique<QTextLayout>(content, first.font());
        // Keeps the shaped glyphs after endLayout(), so repeated draws need not shape the text
        // again.
        layout->setCacheEnabled(true);
        layout->setFormats(formats);
        const bool wraps = bounded &&
            (style.lineBreakMode == LineBreakMode::WordWrapping || style.lineBreakMode == LineBreakMode::CharWrapping);
        QTextOption option;
        option.setWrapMode(!wraps ? QTextOption::NoWrap
                               : style.lineBreakMode == LineBreakMode::CharWrapping
                               ? QTextOption::WrapAnywhere
                               : QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setAlignment(qtAlignment(style.alignment));
        option.setTextDirection(content.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        layout->setTextOption(option);
        // First pass: break the lines and measure them.
        layout->beginLayout();
        for (;;) {
            // The line becomes invalid once the text is used up. An empty paragraph still yields
            // one line, which gives blank lines their height.
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            line.setLeadingIncluded(true);
            // The width must be set before the next createLine(), since it decides where this line
            // ends and the next one starts.
            line.setLineWidth(wraps ? width : kUnbounded);
            usedWidth = std::max(usedWidth, line.naturalTextWidth());
        }
        layout->endLayout();
        laid.push_back({std::move(layout), wraps});
    }

    // Known only after all paragraphs are measured. Unbounded paragraphs 40 and 100 wide share a
    // container of 100, so the first, if centred, starts at x = 30.
    containerWidth_ = bounded ? width : usedWidth;
    double y = 0.0;
    for (Laid &item : laid) {
        QTextLayout &layout = *item.layout;
        // Second pass: the same breaks, aligned in the container.
        layout.beginLayout();
        const double top = y;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLeadingIncluded(true);
            line.setLineWidth(item.wraps ? width : containerWidth_);
            // y runs through the whole text, but a QTextLayout holds positions relative to its own
            // origin, so the paragraph's top is subtracted here and added back for the line boxes
            // and in draw().
            line.setPosition(QPointF(0.0, y - top));
            y += line.height();
        }
        layout.endLayout();
        paragraphTops_.push_back(top);
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            Line info;
            info.text = layout.text().mid(line.textStart(), line.textLength());
            const QRectF natural = line.naturalTextRect();
            info.rect = QRectF(natural.left(), top + line.y(), natural.width(), line.height());
            info.baseline = top + line.y() + line.ascent();
            // Looks up the format range that contains the line's first character. An empty line
            // lies in no range and falls back to the layout's font in black.
            const TextAttributes attributes = [&] {
                for (const QTextLayout::FormatRange &range : layout.formats()) {
                    if (line.textStart() >= range.start && line.textStart() < range.start + range.length)
                        return TextAttributes(range.format.font(), range.format.foreground().color());
                }
                return TextAttributes(layout.font());
            }();
            info.font = attributes.font();
            info.color = attributes.color();
            lines_.push_back(info);
        }
        paragraphs_.push_back(std::move(item.layout));
    }
    // The width is the longest line's, which can be less than the container's.
    size_ = QSizeF(usedWidth, y);
}

void TextLayout::draw(QPainter &painter, const QPointF &topLeft, double maxHeight) const
{
    for (size_t i = 0; i < paragraphs_.size(); ++i) {
        const QTextLayout &layout = *paragraphs_[i];
        const QPointF origin = topLeft + QPointF(0.0, paragraphTops_[i]);
        // A negative limit means none, so the whole paragraph can be drawn at once.
        if (maxHeight < 0) {
            layout.draw(&painter, origin);
            continue;
        }
        for (int l = 0; l < layout.lineCount(); ++l) {
            const QTextLine line = layout.lineAt(l);
            if (paragraphTops_[i] + line.y() >= maxHeight)
                return;
            line.draw(&painter, origin);
        }
    }
}

namespace {

constexpr int kSharedLayouts = 256;

// The key has to hold every input that build() reads, or two different layouts would share an
// entry. An attribute that starts to affect layout must be added here too.
QString layoutKey(const AttributedString &text, double width)
{
    QString key = text.string();
    key += QChar(0);
    // Seventeen significant digits tell any two different doubles apart.
    key += QString::number(width, 'g', 17);
    for (const AttributedString::Run &run : text.runs()) {
        const TextAttributes &a = run.attributes;
        key += QStringLiteral("\x01%1,%2,%3,%4,%5,%6")
                   .arg(run.start)
                   .arg(run.length)
                   .arg(a.font().key())
                   .arg(quint64(a.color().rgba64()), 0, 16)
                   .arg(int(a.paragraph.alignment))
                   .arg(int(a.paragraph.lineBreakMode));
    }
    return key;
}

using SharedLayouts = QHash<QString, std::shared_ptr<const TextLayout>>;

SharedLayouts &sharedLayouts()
{
    // One table per thread, so lookups need no lock.
    thread_local SharedLayouts layouts;
    return layouts;
}

thread_local bool releasedWithTheApplication = false;

void releaseSharedLayouts()
{
    sharedLayouts().clear();
    // Lets a later application object in the same process register the routine again.
    releasedWithTheApplication = false;
}

} // namespace

std::shared_ptr<const TextLayout> sharedTextLayout(const AttributedString &text, double width)
{
    SharedLayouts &layouts = sharedLayouts();
    // The main thread's layouts hold on to fonts: they go with the application, not after it.
    if (!releasedWithTheApplication && QCoreApplication::instance() && isMainThread()) {
        qAddPostRoutine(releaseSharedLayouts);
        releasedWithTheApplication = true;
    }
    const QString key = layoutKey(text, width);
    const auto found = layouts.constFind(key);
    if (found != layouts.constEnd())
        return found.value();
    // Checked only on a miss and before inserting, so the table never exceeds the limit. The whole
    // table is dropped at once; layouts that callers still hold live on through their shared
    // pointers.
    if (layouts.size() >= kSharedLayouts)
        layouts.clear();
    auto layout = std::make_shared<const TextLayout>(text, width);
    layouts.insert(key, layout);
    return layout;
}

// A width of 0 means unbounded, so the sample is a single line, and repeated calls with the same
// font hit the shared table.
double defaultLineHeight(const QFont &font)
{
    const auto layout = sharedTextLayout(AttributedString(QStringLiteral("X"), TextAttributes(font)), 0.0);
    return layout->lines().empty() ? 0.0 : layout->lines().front().rect.height();
}

// The sample's only line has its top at 0, so its baseline is already the distance wanted.
double baselineOffset(const QFont &font)
{
    const auto layout = sharedTextLayout(AttributedString(QStringLiteral("X"), TextAttributes(font)), 0.0);
    return layout->lines().empty() ? 0.0 : layout->lines().front().baseline;
}

// The 0.0 asks for unbounded layout: only separators in the text start new lines.
QSizeF textSize(const QString &text, const TextAttributes &attributes)
{
    return sharedTextLayout(AttributedString(text, attributes), 0.0)->size();
}

QSizeF textSize(const QString &text, double width, const TextAttributes &attributes)
{
    return sharedTextLayout(AttributedString(text, attributes), width)->size();
}

QSizeF textSize(const AttributedString &text, double width) { return sharedTextLayout(text, width)->size(); }

} // namespace kit
