// Text in the drawing context: placement at a point and in a rectangle by the
// platform's rules, read from the recorder; layout at a width; the bundled font.

#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/GraphicsRecorder.h"
#include "kit/ui/TextLayout.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using kit::GraphicsContext;
using kit::GraphicsRecord;

namespace {

// Builds black system-font attributes, then sets alignment and break mode on their paragraph
// member, so that a test names only what it varies.
kit::TextAttributes attributes(double size = 13, kit::TextAlignment alignment = kit::TextAlignment::Natural,
                               kit::LineBreakMode mode = kit::LineBreakMode::WordWrapping)
{
    kit::TextAttributes a(kit::systemFont(size), Qt::black);
    a.paragraph.alignment = alignment;
    a.paragraph.lineBreakMode = mode;
    return a;
}

// Taken from the kit rather than from Qt, so that line positions can be compared to 1e-6. The
// first placement test ties this height to Qt's metrics, within 1.0.
double lineHeight(const QFont &font) { return kit::defaultLineHeight(font); }

// Keeps only the text records. The tests count one record for each line that was laid out, so the
// size of the result is the number of lines drawn.
std::vector<GraphicsRecord> textRecords(const kit::GraphicsRecorder &recorder)
{
    return recorder.ofKind(GraphicsRecord::Kind::Text);
}

// Must be wider than 100 at 13 pixels, to wrap to three lines or more and to need truncation. It
// holds no newline, so each break in it comes from the layout.
const QString kLong = QStringLiteral("The quick brown fox jumps over the lazy dog again and again");

} // namespace

TEST(Fonts, TheBundledFontIsTheSystemFontInTests)
{
    const QFont font = kit::systemFont(14);
    EXPECT_EQ(font.pixelSize(), 14);
    // QFontInfo tells which font was really matched, not which was asked for, so a bundled font
    // that failed to load shows up here as a substitute's family.
    EXPECT_EQ(QFontInfo(font).family(), kit::bundledFontFamily());
    EXPECT_TRUE(kit::boldSystemFont().bold());
    EXPECT_EQ(kit::boldSystemFont().pixelSize(), 13);
}

TEST(TextPlacement, AtAPointTheBoxSitsOnThePointUnflippedAndHangsFromItFlipped)
{
    const kit::TextAttributes a = attributes();
    const double height = lineHeight(a.font());
    const double ascent = kit::baselineOffset(a.font());
    // A line is as high as the font's ascent, descent and leading together.
    const QFontMetricsF metrics(a.font());
    // Negative leading counts as zero. The tolerance of 1.0 leaves room for metrics rounded to
    // whole pixels.
    EXPECT_NEAR(height, metrics.ascent() + metrics.descent() + std::max(0.0, metrics.leading()), 1.0);
    EXPECT_NEAR(ascent, metrics.ascent(), 1.0);

    kit::GraphicsRecorder recorder;
    {
        // The inner block ends this context before the recorder is cleared and a second context is
        // opened on it.
        GraphicsContext c(&recorder, QSizeF(200, 100), false);
        c.drawText(QStringLiteral("Hello"), QPointF(10, 20), a);
    }
    auto texts = textRecords(recorder);
    ASSERT_EQ(texts.size(), 1u);
    // The lower-left corner of the box at (10, 20) in y-up terms: 80 from the top.
    EXPECT_NEAR(texts[0].bounds.bottom(), 80, 1e-6);
    EXPECT_NEAR(texts[0].bounds.height(), height, 1e-6);
    EXPECT_NEAR(texts[0].baseline.x(), 10, 1e-6);
    // Records are in y-down terms even for an unflipped context: the box ends at 100 - 20 = 80, so
    // its top is 80 - height, and the baseline lies one ascent below that.
    EXPECT_NEAR(texts[0].baseline.y(), 80 - height + ascent, 1e-6);
    EXPECT_EQ(texts[0].text, QStringLiteral("Hello"));

    // Without clearing, the first drawing's record would still be there and the count of one below
    // would fail.
    recorder.clear();
    {
        GraphicsContext c(&recorder, QSizeF(200, 100), true);
        c.drawText(QStringLiteral("Hello"), QPointF(10, 20), a);
    }
    texts = textRecords(recorder);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NEAR(texts[0].bounds.top(), 20, 1e-6); // upper-left corner at the point
    EXPECT_NEAR(texts[0].baseline.y(), 20 + ascent, 1e-6);
}

TEST(TextPlacement, LinesAtAPointStackDownwardsWithoutWrapping)
{
    const kit::TextAttributes a = attributes();
    const double height = lineHeight(a.font());
    kit::GraphicsRecorder recorder;
    GraphicsContext c(&recorder, QSizeF(300, 100), false);
    // At (0, 0) unflipped, the box of both lines rests on the bottom edge, 100 from the top. The
    // last line ends there and the first ends one line height higher.
    c.drawText(QStringLiteral("one\ntwo\n"), QPointF(0, 0), a);
    const auto texts = textRecords(recorder);
    ASSERT_EQ(texts.size(), 2u); // a newline at the very end starts no line
    EXPECT_NEAR(texts[1].bounds.bottom(), 100, 1e-6);
    EXPECT_NEAR(texts[0].bounds.bottom(), 100 - height, 1e-6);
}

TEST(TextPlacement, InARectangleFromTheTopWithTheParagraphsAlignment)
{
    struct Case
    {
        kit::TextAlignment alignment;
        double expectedLeft; // of the line's used box, minus the rectangle's left edge
    };
    const kit::TextAttributes base = attributes();
    const double width = QFontMetricsF(base.font()).horizontalAdvance(QStringLiteral("Hi there"));
    // The slack is 200 - width: right alignment puts all of it left of the text, centring half of
    // it. Natural is expected to act as left for this text.
    const Case cases[] = {
        {kit::TextAlignment::Left, 0},
        {kit::TextAlignment::Natural, 0},
        {kit::TextAlignment::Right, 200 - width},
        {kit::TextAlignment::Center, (200 - width) / 2},
    };
    for (const Case &k : cases) {
        for (bool flipped : {false, true}) {
            kit::GraphicsRecorder recorder;
            GraphicsContext c(&recorder, QSizeF(300, 100), flipped);
            // Unflipped, the rectangle spans y 10 to 50 counted upwards, so its top edge lies 100
            // - 50 = 50 from the top. Flipped, the top edge is simply y = 10.
            c.drawText(QStringLiteral("Hi there"), QRectF(50, 10, 200, 40), attributes(13, k.alignment));
            const auto texts = textRecords(recorder);
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_NEAR(texts[0].bounds.left() - 50, k.expectedLeft, 1.0) << int(k.alignment);
            // The first line starts at the rectangle's top edge.
            EXPECT_NEAR(texts[0].bounds.top(), flipped ? 10 : 100 - 50, 1e-6) << flipped;
        }
    }
}

TEST(TextPlacement, WrappedLinesStayInsideTheWidthAndTheRectangleClipsWhatDoesNotFit)
{
    const kit::TextAttributes a = attributes();
    const double height = lineHeight(a.font());
    kit::GraphicsRecorder recorder;
    GraphicsContext c(&recorder, QSizeF(300, 300), true);
    c.drawText(kLong, QRectF(0, 0, 100, 300), a);
    const auto all = textRecords(recorder);
    // Only a lower bound, since the exact number of lines depends on the font. The clipping check
    // further down needs at least three lines to exist.
    ASSERT_GE(all.size(), 3u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_LE(all[i].bounds.width(), 100.0);
        // In a flipped context the tops are plain multiples of the line height: no gap is added
        // between wrapped lines.
        EXPECT_NEAR(all[i].bounds.top(), i * height, 1e-6);
    }
    QString joined;
    for (const auto &r : all)
        joined += r.text;
    // The line texts keep the spaces at which they were broken, so joining them must give the
    // source back with nothing lost or doubled.
    EXPECT_EQ(joined, kLong);

    recorder.clear();
    c.drawText(kLong, QRectF(0, 0, 100, 2.5 * height), a);
    EXPECT_EQ(textRecords(recorder).size(), 3u); // the third line starts inside, the fourth does not
}

TEST(TextPlacement, TruncationShortensOneLine)
{
    kit::GraphicsRecorder recorder;
    GraphicsContext c(&recorder, QSizeF(300, 100), true);
    // A height of 100 has room for several lines of 13 pixels, so a single record comes from the
    // truncating mode and not from clipping.
    c.drawText(kLong, QRectF(0, 0, 100, 100),
               attributes(13, kit::TextAlignment::Left, kit::LineBreakMode::TruncatingTail));
    const auto texts = textRecords(recorder);
    ASSERT_EQ(texts.size(), 1u);
    // U+2026 is the ellipsis as one character; three separate dots would not pass.
    EXPECT_TRUE(texts[0].text.endsWith(QChar(0x2026))) << texts[0].text.toStdString();
    EXPECT_LE(texts[0].bounds.width(), 100.0);
}

TEST(TextLayoutSize, MeasuredAtAWidth)
{
    const kit::TextAttributes a = attributes();
    const double height = lineHeight(a.font());
    const QSizeF three = kit::textSize(QStringLiteral("alpha beta gamma delta epsilon zeta"), 100, a);
    // Recovers the line count from the height by rounding. The check to 1e-6 below then makes sure
    // that the height really is a whole multiple, so rounding cannot hide extra spacing.
    const int lines = int(std::lround(three.height() / height));
    EXPECT_GE(lines, 3);
    EXPECT_NEAR(three.height(), lines * height, 1e-6);
    EXPECT_LE(three.width(), 100.0);

    const QSizeF one = kit::textSize(QStringLiteral("alpha"), a);
    EXPECT_NEAR(one.width(), QFontMetricsF(a.font()).horizontalAdvance(QStringLiteral("alpha")), 0.5);
    EXPECT_NEAR(one.height(), height, 1e-6);
    // Empty text measures nothing at all, not the height of one empty line.
    EXPECT_EQ(kit::textSize(QString(), 100, a), QSizeF(0, 0));

    // A word wider than the line breaks anywhere.
    const QSizeF word = kit::textSize(QStringLiteral("Supercalifragilisticexpialidocious"), 60, a);
    EXPECT_LE(word.width(), 60.0);
    // More than one line high, so the rest of the word moved to further lines instead of being cut
    // off.
    EXPECT_GT(word.height(), height);
}

TEST(TextLayoutSize, AttributedRunsKeepTheirFontsAndColours)
{
    kit::AttributedString text(QStringLiteral("big "), kit::TextAttributes(kit::systemFont(30), Qt::red));
    text.append(QStringLiteral("small"), kit::TextAttributes(kit::systemFont(10), Qt::blue));
    EXPECT_EQ(text.runs().size(), 2);
    // "big " covers indexes 0 to 3 and "small" 4 to 8, so index 5 lies in the second run.
    EXPECT_EQ(text.attributesAt(5).color(), QColor(Qt::blue));
    // A width of 0 means unbounded: both runs stay on one line, which is as high as its tallest
    // font needs.
    const QSizeF size = kit::textSize(text, 0);
    EXPECT_NEAR(size.height(), lineHeight(kit::systemFont(30)), 1.0);

    // Start 0 and length 4 cover exactly the first run, which then has the same attributes as the
    // second.
    text.setAttributes(kit::TextAttributes(kit::systemFont(10), Qt::blue), 0, 4);
    EXPECT_EQ(text.runs().size(), 1); // equal neighbours merge
    // Takes no range and so applies to the whole text.
    text.setFont(kit::systemFont(20));
    EXPECT_EQ(text.attributesAt(0).font().pixelSize(), 20);
}

TEST(TextLayoutSize, FreshAttributesAreTheDefaultFontInBlack)
{
    // Attributes made without a font (as formatters below the interface pass them on) equal the same
    // font and colour given explicitly, so their runs merge; any other font, colour or paragraph differs.
    const kit::TextAttributes fresh;
    EXPECT_EQ(fresh.font(), kit::defaultTextFont());
    EXPECT_EQ(fresh.color(), QColor(Qt::black));
    EXPECT_EQ(fresh, kit::TextAttributes(kit::defaultTextFont(), Qt::black));
    EXPECT_EQ(kit::TextAttributes(kit::defaultTextFont()), fresh);
    kit::TextAttributes red;
    red.setColor(Qt::red);
    kit::ParagraphStyle centred;
    centred.alignment = kit::TextAlignment::Center;
    // Each of these differs from the fresh attributes in one respect only: colour, font, or
    // paragraph.
    const kit::TextAttributes different[] = {red, kit::TextAttributes(kit::systemFont(30)),
                                             kit::TextAttributes(kit::defaultTextFont(), Qt::black, centred)};
    for (const kit::TextAttributes &other : different) {
        // Compared both ways round, because one side was made without a font and equality must not
        // depend on which side that is.
        EXPECT_FALSE(other == fresh);
        EXPECT_FALSE(fresh == other);
    }
    // Setting only the colour leaves the font at the default.
    EXPECT_EQ(red.font(), kit::defaultTextFont());

    kit::AttributedString text(QStringLiteral("one "), fresh);
    text.append(QStringLiteral("two"), kit::TextAttributes(kit::defaultTextFont(), Qt::black));
    EXPECT_EQ(text.runs().size(), 1);
    text.append(QStringLiteral(" three"), red);
    EXPECT_EQ(text.runs().size(), 2);
    // " three" starts at index 7, after "one " and "two", so index 8 is its first letter.
    EXPECT_EQ(text.attributesAt(8).color(), QColor(Qt::red));
}

TEST(TextLayoutSize, SharedLayoutsAreTheLayoutsOfTheirOwnTextAttributesAndWidth)
{
    // Layouts are shared between calls: what differs in any of these must not be
    // given another's layout.
    const QString text = QStringLiteral("alpha beta gamma delta");
    // Each variant is a copy of this one with a single property changed, so a mix-up points to the
    // property that was overlooked.
    const kit::TextAttributes plain = attributes();
    kit::TextAttributes big = plain;
    big.setFont(kit::systemFont(30));
    kit::TextAttributes red = plain;
    red.setColor(Qt::red);
    kit::TextAttributes centred = plain;
    centred.paragraph.alignment = kit::TextAlignment::Center;
    struct Case
    {
        const char *name;
        QString text;
        kit::TextAttributes attributes;
        double width;
    };
    // Widths 80 and 81 may well break the text alike, yet count as separate cases. The two at 300
    // differ in alignment alone, which shows in the line rectangles.
    const Case cases[] = {
        {"plain, unbounded", text, plain, 0},
        {"plain, at 80", text, plain, 80},
        {"plain, at 81", text, plain, 81},
        {"big font", text, big, 0},
        {"red", text, red, 0},
        {"centred at 300", text, centred, 300},
        {"plain at 300", text, plain, 300},
        {"other text", text + QStringLiteral(" epsilon"), plain, 0},
    };
    for (int pass = 0; pass < 2; ++pass) { // the second pass is served from what the first laid out
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pass ? ", again" : ""));
            // Built directly, without going through sharedTextLayout, as the reference for the
            // shared one.
            const kit::TextLayout fresh(c.text, c.attributes, c.width);
            const auto shared = kit::sharedTextLayout(kit::AttributedString(c.text, c.attributes), c.width);
            ASSERT_TRUE(shared);
            EXPECT_EQ(shared->size(), fresh.size());
            // Stops the test on a mismatch, since the loop indexes both lists by the fresh
            // layout's count.
            ASSERT_EQ(shared->lines().size(), fresh.lines().size());
            for (size_t i = 0; i < fresh.lines().size(); ++i) {
                EXPECT_EQ(shared->lines()[i].text, fresh.lines()[i].text);
                EXPECT_EQ(shared->lines()[i].rect, fresh.lines()[i].rect);
                EXPECT_EQ(shared->lines()[i].color, fresh.lines()[i].color);
            }
        }
    }
}

TEST(TextDrawing, GlyphsAreUprightInAnUnflippedContext)
{
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The painter must be gone before the pixels are read below, hence the block around it.
        QPainter painter(&image);
        GraphicsContext c(&painter, QSizeF(120, 120), false);
        c.drawText(QStringLiteral("T"), QPointF(20, 20), kit::TextAttributes(kit::systemFont(80), Qt::black));
    }
    // The crossbar of a T is its widest row and lies at the top of the glyph.
    int top = -1, bottom = -1, widestRow = -1, widest = 0;
    for (int y = 0; y < image.height(); ++y) {
        int dark = 0;
        for (int x = 0; x < image.width(); ++x)
            dark += image.pixelColor(x, y).red() < 128 ? 1 : 0;
        // The first row with dark pixels fixes the top, and each later one moves the bottom down.
        if (dark > 0) {
            if (top < 0)
                top = y;
            bottom = y;
        }
        // The strict comparison keeps the uppermost of equally wide rows.
        if (dark > widest) {
            widest = dark;
            widestRow = y;
        }
    }
    // If nothing was drawn, top is still -1 and the checks below would mean nothing.
    ASSERT_GE(top, 0);
    // A glyph drawn upside down would have its crossbar, and so its widest row, in the lower half.
    EXPECT_LT(widestRow, (top + bottom) / 2);
    EXPECT_LT(bottom, 100); // above the point's y-up 20
}
