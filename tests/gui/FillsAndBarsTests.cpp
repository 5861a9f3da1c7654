// Backgrounds, bars, boxes and fills: the two-colour gradient, fills, the
// gradient views, the search bar, bordered and text boxes, the simple view and
// the shadowed label.

#include "gui/RVBorderView.h"
#include "gui/RVFill.h"
#include "gui/RVGradientView.h"
#include "gui/RVLinearGradient.h"
#include "gui/RVShadowedTextField.h"
#include "gui/RVSimpleView.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/GraphicsRecorder.h"
#include "kit/ui/SystemColors.h"

#include <QImage>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using kit::GraphicsContext;
using kit::GraphicsRecord;

namespace {

// What a widget paints over a plain background.
QImage rendered(QWidget &widget, QColor background = Qt::white)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// With `flipped` false y grows upwards, so in a picture 100 high the row y 0 is pixel row 99. The
// tests below count pixel rows from the top.
QImage drawn(int width, int height, bool flipped, const std::function<void(GraphicsContext &)> &draw)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    GraphicsContext context(&painter, QSizeF(width, height), flipped);
    draw(context);
    return image;
}

// Alpha is compared too. The tolerance of 3 leaves room for a pixel's centre lying half a pixel
// inside the end of a gradient.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
        std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// On failure the image expression is evaluated again for the message, so a call passed in its
// place has to give the same picture twice.
#define EXPECT_PIXEL(image, x, y, expected)                                                                            \
    EXPECT_TRUE(near((image).pixelColor(x, y), expected))                                                              \
        << "pixel (" << (x) << ", " << (y) << ") is " << (image).pixelColor(x, y).name(QColor::HexArgb).toStdString()  \
        << ", expected " << QColor(expected).name(QColor::HexArgb).toStdString()

// Views' drawing, reachable from the tests.
template <typename View>
struct Drawable : View
{
    using View::drawRect;
    using View::View;
};

// Records the drawing calls instead of painting pixels, so a test can check their order, colours
// and exact bounds. The context works on the recorder, so it is closed before the records are
// handed out.
std::vector<GraphicsRecord> recordDrawing(kit::View &view, const std::function<void(GraphicsContext &)> &draw)
{
    kit::GraphicsRecorder recorder;
    {
        GraphicsContext context(&recorder, QSizeF(view.size()), view.isFlipped());
        draw(context);
    }
    return recorder.records;
}

void expectHsv(const QColor &color, double h, double s, double v, const char *what)
{
    float ch = 0, cs = 0, cv = 0, ca = 0;
    color.getHsvF(&ch, &cs, &cv, &ca);
    // A grey has no hue, and Qt reports -1 for it, so the hue is compared only where a saturation
    // is expected.
    if (s > 0) {
        EXPECT_NEAR(ch, h, 0.01) << what;
    }
    EXPECT_NEAR(cs, s, 0.01) << what;
    EXPECT_NEAR(cv, v, 0.01) << what;
}

} // namespace

// --- RVLinearGradient --------------------------------------------------------------

TEST(RVLinearGradient, DerivesAPairFromOneColour)
{
    struct Case
    {
        const char *what;
        QColor color;
        double startS, startV, endS, endV;
    };
    // In these rows the start is 0.1 brighter and 0.03 less saturated than the colour, and the end
    // 0.12 darker and 0.12 more saturated, held within 0 and 1. Saturation 0.5 gives 0.47 and
    // 0.62; brightness 0.95 gives 1.0 and 0.83. An end that is black, or that comes from a nearly
    // grey colour, has saturation 0.
    const Case cases[] = {
        {"grey", kit::whiteColor(0.5), 0.0, 0.6, 0.0, 0.38},
        {"nearly grey ends grey", QColor::fromHsvF(0.6f, 0.03f, 0.5f), 0.0, 0.6, 0.0, 0.38},
        {"bright starts at 1", QColor::fromHsvF(0.3f, 0.5f, 0.95f), 0.47, 1.0, 0.62, 0.83},
        {"saturated", QColor::fromHsvF(0.6f, 0.95f, 0.5f), 0.92, 0.6, 1.0, 0.38},
        {"dark ends black", QColor::fromHsvF(0.1f, 0.5f, 0.05f), 0.47, 0.15, 0.0, 0.0},
    };
    for (const Case &k : cases) {
        const RVLinearGradient g = RVLinearGradient::gradientWithColor(k.color);
        const double hue = k.color.hsvHueF() < 0 ? 0 : k.color.hsvHueF();
        expectHsv(g.startColor(), hue, k.startS, k.startV, k.what);
        expectHsv(g.endColor(), hue, k.endS, k.endV, k.what);
        EXPECT_EQ(g.startColor().alpha(), 255) << k.what;
    }
}

TEST(RVLinearGradient, KeepsStartAndDifferencesAndInterpolatesComponents)
{
    const RVLinearGradient g = RVLinearGradient::gradientWithStartComponents({1, 0, 0, 1}, {0, 0, 1, 0.5f});
    // Four start components, then four differences, end minus start: blue 1 - 0 = 1, alpha 0.5 - 1
    // = -0.5. Halfway, alpha is therefore 1 - 0.25 = 0.75.
    const std::array<float, 8> table{1, 0, 0, 1, -1, 0, 1, -0.5f};
    EXPECT_EQ(g.table(), table);
    EXPECT_NEAR(g.colorAt(0.5).redF(), 0.5, 1e-3);
    EXPECT_NEAR(g.colorAt(0.5).blueF(), 0.5, 1e-3);
    EXPECT_NEAR(g.colorAt(0.5).alphaF(), 0.75, 1e-3);
    const RVLinearGradient c = RVLinearGradient::gradientWithStartColor(Qt::red, Qt::blue);
    EXPECT_EQ(c.startColor(), QColor(Qt::red));
    EXPECT_EQ(c.endColor(), QColor(Qt::blue));
}

// The start colour belongs to the smallest coordinate: at the bottom for the vertical default, at
// the left for the horizontal one. Pixels beside the rectangle check that the fill does not spill
// over the rest of the picture.
TEST(RVLinearGradient, FillRectRunsAlongTheOrientationAndStaysInside)
{
    const RVLinearGradient g = RVLinearGradient::gradientWithStartColor(Qt::red, Qt::blue);
    const QImage vertical = drawn(30, 100, false, [&](GraphicsContext &c) { g.fillRect(c, QRectF(0, 0, 10, 100)); });
    EXPECT_PIXEL(vertical, 5, 99, QColor(Qt::red)); // y 0, at the bottom
    EXPECT_PIXEL(vertical, 5, 0, QColor(Qt::blue)); // y 100
    EXPECT_PIXEL(vertical, 15, 50, QColor(Qt::white)); // nothing outside
    EXPECT_PIXEL(vertical, 20, 99, QColor(Qt::white));

    // The rectangle covers y 0 to 10 of 20 from the bottom, so pixel row 15 lies inside it and row
    // 5 above it.
    const QImage horizontal = drawn(100, 20, false, [&](GraphicsContext &c) {
        g.fillRect(c, QRectF(0, 0, 100, 10), RVLinearGradient::Horizontal);
    });
    EXPECT_PIXEL(horizontal, 0, 15, QColor(Qt::red));
    EXPECT_PIXEL(horizontal, 99, 15, QColor(Qt::blue));
    EXPECT_PIXEL(horizontal, 50, 5, QColor(Qt::white));

    // Into whatever clip is set.
    const QImage clipped = drawn(100, 20, true, [&](GraphicsContext &c) {
        c.clipToRect(QRectF(40, 0, 20, 20));
        g.fillClipWithStartPoint(c, QPointF(0, 0), QPointF(100, 0));
    });
    EXPECT_PIXEL(clipped, 30, 10, QColor(Qt::white));
    // The gradient still runs from 0 to 100 and the clip only cuts it. The centre of column 50 is
    // at 0.505, so red is 255 * 0.495, about 126.
    EXPECT_NEAR(clipped.pixelColor(50, 10).red(), 126, 4);
}

// --- fills ----------------------------------------------------------------------------

TEST(RVFill, ColourAndGradientFillsPaintTheirShape)
{
    const RVFillRef colour = RVFill::fillWithColor(Qt::green);
    const RVFillRef gradient = RVFill::fillWithGradient(kit::Gradient(Qt::red, Qt::blue), 90);
    const kit::BezierPath oval = kit::BezierPath::ovalInRect(QRectF(0, 0, 40, 40));
    const QImage image = drawn(100, 40, false, [&](GraphicsContext &c) {
        colour->drawInBezierPath(c, oval);
        gradient->drawInRect(c, QRectF(50, 0, 40, 40));
        // Drawn last and over the whole picture, so if it painted anything the checks below would
        // fail.
        RVFill().drawInRect(c, QRectF(0, 0, 100, 40)); // the base draws nothing
    });
    EXPECT_PIXEL(image, 20, 20, QColor(Qt::green));
    EXPECT_PIXEL(image, 1, 1, QColor(Qt::white)); // outside the oval
    EXPECT_PIXEL(image, 70, 39, QColor(Qt::red)); // first colour at the bottom
    EXPECT_PIXEL(image, 70, 0, QColor(Qt::blue));
    EXPECT_PIXEL(image, 95, 20, QColor(Qt::white));
}

// --- gradient views and bars ------------------------------------------------------------

TEST(RVGradientView, WithoutAGradientNothingIsDrawn)
{
    // A red background is used because the view would hide it if it painted anything of its own.
    RVGradientView view;
    view.resize(40, 20);
    const QImage image = rendered(view, Qt::red);
    EXPECT_PIXEL(image, 20, 10, QColor(Qt::red));

    view.setBackgroundGradient(kit::Gradient(Qt::black, Qt::white));
    // At angle 0 the gradient runs from left to right, so the first and the last column show its
    // two ends.
    view.setBackgroundGradientAngle(0);
    const QImage painted = rendered(view, Qt::red);
    EXPECT_PIXEL(painted, 0, 10, QColor(Qt::black));
    EXPECT_PIXEL(painted, 39, 10, QColor(Qt::white));
}

TEST(RVGradientView, HeaderHasAHardStepHalfwayAndBottomBarDarkensUpwards)
{
    RVHeaderView header;
    // Forty rows put the step between two neighbours: the centre of row 20 is at 19.5 / 40 =
    // 0.4875 and that of row 19 at 20.5 / 40 = 0.5125. A smooth gradient could not jump from 240
    // to 249 there.
    header.resize(50, 40);
    EXPECT_EQ(header.backgroundGradientAngle(), 90.0f);
    const QImage h = rendered(header);
    EXPECT_NEAR(h.pixelColor(10, 39).red(), 245, 1); // location 0 at the bottom
    EXPECT_NEAR(h.pixelColor(10, 20).red(), 240, 1); // just below the middle
    EXPECT_NEAR(h.pixelColor(10, 19).red(), 249, 1); // just above: the step
    EXPECT_NEAR(h.pixelColor(10, 10).red(), 253, 1); // location 0.75
    EXPECT_NEAR(h.pixelColor(10, 0).red(), 249, 1);

    RVBottomBarView bar;
    // At a height of 200 each row is 0.005 of the gradient, fine enough to sample close to its
    // ends: row 188 has its centre at 0.0575 and row 10 at 0.9475.
    bar.resize(50, 200);
    const QImage b = rendered(bar);
    EXPECT_PIXEL(b, 10, 199, QColor(130, 138, 152));
    EXPECT_PIXEL(b, 10, 188, QColor(142, 151, 167)); // location 0.06
    EXPECT_PIXEL(b, 10, 10, QColor(106, 114, 128)); // location 0.95
    EXPECT_PIXEL(b, 10, 0, QColor(70, 73, 78)); // nearly (68, 71, 76) at the top
}

TEST(RVSearchBarView, FillsWithTheWindowBackground)
{
    RVSearchBarView view;
    view.resize(30, 20);
    // Painted over red, so a bar that left its background alone would not match.
    const QImage image = rendered(view, Qt::red);
    EXPECT_PIXEL(image, 15, 10, kit::systemColor(kit::SystemColor::WindowBackground));
}

// --- bordered boxes ---------------------------------------------------------------------

TEST(RVBorderView, AFreshBoxDrawsNothing)
{
    // Inset, line width, colours, fill and shadow start out empty, so a box used without any setup
    // must issue no drawing call at all, not even an invisible one.
    Drawable<RVBorderView> view;
    view.resize(100, 50);
    EXPECT_EQ(view.inset(), QSizeF(0, 0));
    EXPECT_EQ(view.borderLineWidth(), 0.0f);
    EXPECT_FALSE(view.borderColor().isValid());
    EXPECT_FALSE(view.fill());
    EXPECT_FALSE(view.shadow());
    EXPECT_TRUE(recordDrawing(view, [&](GraphicsContext &c) { view.drawRect(c, view.bounds()); }).empty());
}

TEST(RVBorderView, DrawsShadowFillAndBorderOverTheInsetBox)
{
    Drawable<RVBorderView> view;
    view.resize(100, 50);
    view.setInset(QSizeF(2, 3));
    // Half a point is taken off each side beyond the inset: 2 + 0.5 at the left leaves 100 - 5 =
    // 95, and 3 + 0.5 leaves 50 - 7 = 43. The bounds checked below show that a line width of 1.5
    // does not change this.
    EXPECT_EQ(view.boxRect(), QRectF(2.5, 3.5, 95, 43));
    view.setXCornerRadius(4);
    view.setYCornerRadius(4);
    view.setShadow(kit::Shadow{QSizeF(2, -2), 4, Qt::black});
    view.setFill(RVFill::fillWithColor(Qt::yellow));
    view.setBorderColor(Qt::blue);
    view.setBorderLineWidth(1.5f);
    const auto records = recordDrawing(view, [&](GraphicsContext &c) { view.drawRect(c, view.bounds()); });
    // The order matters because later calls cover earlier ones. The shadow comes with a white fill
    // of its own, so the real fill can follow without casting a second one.
    ASSERT_EQ(records.size(), 3u);
    using Kind = GraphicsRecord::Kind;
    // 1. the white fill that casts the shadow
    EXPECT_EQ(records[0].kind, Kind::Fill);
    EXPECT_EQ(records[0].color, QColor(Qt::white));
    EXPECT_TRUE(records[0].shadow.castsShadow());
    EXPECT_EQ(records[0].shadow.offset, QSizeF(2, -2));
    // 2. the fill, without shadow
    EXPECT_EQ(records[1].kind, Kind::Fill);
    EXPECT_EQ(records[1].color, QColor(Qt::yellow));
    EXPECT_FALSE(records[1].shadow.castsShadow());
    // 3. the border
    EXPECT_EQ(records[2].kind, Kind::Stroke);
    EXPECT_EQ(records[2].color, QColor(Qt::blue));
    EXPECT_EQ(records[2].stroke.width, 1.5);
    for (const auto &r : records) {
        EXPECT_NEAR(r.bounds.left(), 2.5, 1e-9);
        EXPECT_NEAR(r.bounds.top(), 3.5, 1e-9);
        EXPECT_NEAR(r.bounds.width(), 95, 1e-9);
        EXPECT_NEAR(r.bounds.height(), 43, 1e-9);
    }

    // And on screen the shadow falls down and to the right of the box.
    view.setBorderColor(QColor());
    // An invalid colour turns the border off, and a blur of 0 gives the shadow a hard edge. Moved
    // by 2, it covers x 4.5 to 99.5 and, from the top, y 5.5 to 48.5, so column 98 and row 47 see
    // only the shadow.
    view.setShadow(kit::Shadow{QSizeF(2, -2), 0, Qt::blue});
    const QImage image = rendered(view);
    EXPECT_PIXEL(image, 50, 25, QColor(Qt::yellow));
    EXPECT_PIXEL(image, 98, 25, QColor(Qt::blue)); // right of the box (it ends at 97.5)
    EXPECT_PIXEL(image, 50, 47, QColor(Qt::blue)); // below it (it ends at 46.5)
    EXPECT_PIXEL(image, 1, 25, QColor(Qt::white)); // nothing to the left
    EXPECT_PIXEL(image, 50, 2, QColor(Qt::white)); // nor above
}

TEST(RVTextBoxView, DrawsCentredWrappedTextOnlyWithTextFontAndColour)
{
    Drawable<RVTextBoxView> view;
    view.resize(200, 80);
    view.setBorderColor(Qt::black);
    view.setBorderLineWidth(1);
    view.setText(QStringLiteral("No chart"));
    // Each call draws into a new recorder, so the records show the view's state at that moment and
    // do not pile up.
    const auto draw = [&] { return recordDrawing(view, [&](GraphicsContext &c) { view.drawRect(c, view.bounds()); }); };
    auto records = draw();
    // A text alone is not enough, since font and text colour are still unset; the stroke is the
    // border set above.
    ASSERT_EQ(records.size(), 1u); // no font: only the box
    EXPECT_EQ(records[0].kind, GraphicsRecord::Kind::Stroke);

    view.setFont(kit::systemFont(11));
    view.setTextColor(Qt::black);
    records = draw();
    ASSERT_EQ(records.size(), 2u);
    const GraphicsRecord &line = records[1];
    EXPECT_EQ(line.kind, GraphicsRecord::Kind::Text);
    EXPECT_EQ(line.text, QStringLiteral("No chart"));
    // The view is 200 by 80, so its middle is at (100, 40).
    EXPECT_NEAR(line.bounds.center().x(), 100, 1.0);
    EXPECT_NEAR(line.bounds.center().y(), 40, 1.0);

    view.setText(QStringLiteral("There is nothing to chart for this instrument over the chosen period yet"));
    view.setInset(QSizeF(8, 8));
    records = draw();
    // Gathers the bounds of the lines, because each line is centred across the box but only the
    // block as a whole is centred from top to bottom.
    QRectF text;
    int lines = 0;
    for (const auto &r : records) {
        if (r.kind != GraphicsRecord::Kind::Text)
            continue;
        ++lines;
        text = text.isNull() ? r.bounds : text.united(r.bounds);
        // The text keeps 12 points clear on each side: the inset of 8 and another 4. That leaves
        // 176 for a line.
        EXPECT_LE(r.bounds.width(), 200 - 2 * 12.0);
        EXPECT_NEAR(r.bounds.center().x(), 100, 1.0);
    }
    EXPECT_GE(lines, 2);
    EXPECT_NEAR(text.center().y(), 40, 1.0);
}

// Flipping turns over the view's coordinates and leaves the gradient as it is. Black stays at the
// smallest y, which moves from the bottom row, 39, to the top row, 0.
TEST(RVSimpleView, PaintsItsFillAndFlipsOnRequest)
{
    RVSimpleView view;
    view.resize(20, 40);
    EXPECT_PIXEL(rendered(view, Qt::red), 10, 20, QColor(Qt::red)); // no fill: nothing
    view.setFill(RVFill::fillWithGradient(kit::Gradient(Qt::black, Qt::white), 90));
    EXPECT_FALSE(view.isFlipped());
    QImage image = rendered(view);
    EXPECT_PIXEL(image, 10, 39, QColor(Qt::black)); // minimum y at the bottom
    view.setFlipped(true);
    EXPECT_TRUE(view.isFlipped());
    image = rendered(view);
    EXPECT_PIXEL(image, 10, 0, QColor(Qt::black)); // now at the top
    // The general helper has to agree with the view's own answer when it is handed the view.
    EXPECT_TRUE(kit::isFlipped(&view));
}

// The same text is drawn with and without the shadow, and the picture without it tells which dark
// pixels are letters. The two labels need the same font and size, or the letters would not
// coincide.
TEST(RVShadowedTextField, TheTextCastsAShadowDownAndRight)
{
    const QString text = QStringLiteral("Shadow");
    RVShadowedTextField shadowed(text);
    QLabel plain(text);
    for (QLabel *label : {static_cast<QLabel *>(&shadowed), &plain}) {
        label->setFont(kit::systemFont(20));
        label->resize(120, 40);
    }
    const QImage a = rendered(shadowed);
    const QImage b = rendered(plain);

    // Pixels darkened only by the shadow lie below and to the right of the text.
    double textX = 0, textY = 0, shadowX = 0, shadowY = 0;
    int textCount = 0, shadowCount = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // Letters are pixels darker than 128 in the plain picture. Shadow is what is nearly
            // white there, above 250, but darker with the shadow on. The soft edges of the
            // letters, from 128 to 250, count as neither.
            const bool inText = b.pixelColor(x, y).red() < 128;
            const bool shaded = a.pixelColor(x, y).red() < 250;
            if (inText) {
                textX += x, textY += y, ++textCount;
            } else if (shaded && b.pixelColor(x, y).red() > 250) {
                shadowX += x, shadowY += y, ++shadowCount;
            }
        }
    }
    // Both counts are divisors below, so the test stops here if either kind of pixel is absent.
    ASSERT_GT(textCount, 0);
    ASSERT_GT(shadowCount, 0);
    // Compares the mean positions of the two sets of pixels. Image rows grow downwards, so a
    // larger mean y is lower on the screen; half a pixel of margin keeps rounding from passing as
    // an offset.
    EXPECT_GT(shadowX / shadowCount, textX / textCount + 0.5);
    EXPECT_GT(shadowY / shadowCount, textY / textCount + 0.5);
}
