// Small operations on interface classes: text measurement, the rounded
// rectangle, menu trimming, tinted images and dimmed colours, rows and columns
// of subviews, sheets with closures.

#include "gui/BezierPathExtensions.h"
#include "gui/ColorExtensions.h"
#include "gui/ImageExtensions.h"
#include "gui/MenuExtensions.h"
#include "gui/SheetExtensions.h"
#include "gui/TextExtensions.h"
#include "gui/ViewLayout.h"

#include "kit/ui/Alert.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/View.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

// --- text measurement -------------------------------------------------------------

TEST(TextMeasurement, ThreeLinesAtAWidthAnswerThreeLinesHigh)
{
    const QFont font = kit::systemFont(13);
    // The expected heights are multiples of the font's own line height, so no pixel value is tied
    // to one platform's font.
    const double line = kit::defaultLineHeight(font);
    const QString text = QStringLiteral("Portfolio value chart for the year");
    const QSizeF size = sizeWithWidth(text, 100, font);
    EXPECT_NEAR(size.height(), 3 * line, 1e-6);
    EXPECT_LE(size.width(), 100.0);
    EXPECT_GT(size.width(), 50.0);

    // The three forms agree.
    EXPECT_EQ(sizeWithWidth(text, 100, kit::TextAttributes(font)), size);
    EXPECT_EQ(sizeWithWidth(kit::AttributedString(text, kit::TextAttributes(font)), 100), size);
    // A wide container: one line, as wide as the text.
    EXPECT_NEAR(sizeWithWidth(text, 10000, font).height(), line, 1e-6);
}

// --- the rounded rectangle ----------------------------------------------------------

TEST(RoundedRectPath, TheRadiusIsLimitedToHalfTheSmallerSide)
{
    // The smaller side is 10, so the radius of 8 asked for is cut to 10 / 2 = 5. The bounds stay
    // the full 20 by 10.
    const kit::BezierPath capsule = bezierPathWithRoundedRectInRect(QRectF(0, 0, 20, 10), 8);
    const QRectF bounds = capsule.bounds();
    EXPECT_NEAR(bounds.left(), 0, 1e-6);
    EXPECT_NEAR(bounds.top(), 0, 1e-6);
    EXPECT_NEAR(bounds.width(), 20, 1e-6);
    EXPECT_NEAR(bounds.height(), 10, 1e-6);
    // Radius 5: both ends are half circles around (5, 5) and (15, 5).
    EXPECT_TRUE(capsule.containsPoint(QPointF(0.2, 5)));
    EXPECT_TRUE(capsule.containsPoint(QPointF(10, 0.2)));
    // From the centre (5, 5) the point (1, 1) is √32, about 5.66, away, just beyond the radius of
    // 5. (19, 9) mirrors it around (15, 5).
    EXPECT_FALSE(capsule.containsPoint(QPointF(1, 1)));
    EXPECT_FALSE(capsule.containsPoint(QPointF(19, 9)));
    // Steps of 0.125 are exact in binary, so the loop reaches t = 1. Samples on the straight
    // edges, with x from 5 to 15, answer 5 and pass by themselves; the half circles carry the
    // check.
    for (double t = 0; t <= 1.0; t += 0.125) {
        const QPointF p = capsule.path().pointAtPercent(t);
        const double toEnd = p.x() < 5 ? std::hypot(p.x() - 5, p.y() - 5)
            : p.x() > 15               ? std::hypot(p.x() - 15, p.y() - 5)
                                       : 5;
        EXPECT_NEAR(toEnd, 5, 0.01) << t;
    }

    // A radius below the limit rounds only the corners.
    const kit::BezierPath box = bezierPathWithRoundedRectInRect(QRectF(0, 0, 100, 50), 10);
    EXPECT_TRUE(box.containsPoint(QPointF(50, 0.5)));
    // With the corner's centre at (10, 10), (1, 1) is about 12.7 away and falls outside the curve,
    // while (4, 4) is about 8.5 away and falls inside it.
    EXPECT_FALSE(box.containsPoint(QPointF(1, 1)));
    EXPECT_TRUE(box.containsPoint(QPointF(4, 4)));
}

// --- menus --------------------------------------------------------------------------

TEST(MenuTrim, LeavesOnlyWhatApplies)
{
    QMenu menu;
    menu.addSeparator();
    menu.addAction(QStringLiteral("Disabled"))->setEnabled(false);
    menu.addSeparator();
    QAction *enabled = menu.addAction(QStringLiteral("Enabled"));
    menu.addSeparator();
    menu.addSeparator();
    trim(&menu);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().front(), enabled);
}

TEST(MenuTrim, EmptySubmenusGoEvenWhenEnabledAndSeparatorsBetweenItemsStay)
{
    QMenu menu;
    QMenu empty(QStringLiteral("Empty"));
    QMenu full(QStringLiteral("Full"));
    full.addAction(QStringLiteral("Inside"));
    QAction *first = menu.addAction(QStringLiteral("First"));
    menu.addMenu(&empty);
    menu.addSeparator();
    // Once the empty submenu is gone the menu reads First, separator, separator, Full, and the
    // pair has to shrink to one.
    QAction *middle = menu.addSeparator();
    QAction *submenu = menu.addMenu(&full);
    trim(&menu);
    const QList<QAction *> items = menu.actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], first);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_NE(items[1], middle); // the first of the two separators stays
    EXPECT_EQ(items[2], submenu);
}

// --- colours and images ---------------------------------------------------------------

TEST(DimmedColor, LessSaturatedBrighterAndMoreTransparent)
{
    // Saturation and opacity fall by 0.2 and brightness rises by 0.1: here 0.1 − 0.2 is held at 0,
    // 1.0 + 0.1 at 1, and alpha goes from 1 to 0.8. The hue is not checked, as it means nothing at
    // saturation 0.
    const QColor red = QColor::fromHsvF(0, 0.1f, 1.0f, 1.0f);
    const QColor dimmed = dimmedColor(red);
    EXPECT_NEAR(dimmed.hsvSaturationF(), 0.0, 1e-3);
    EXPECT_NEAR(dimmed.valueF(), 1.0, 1e-3); // brightness stays within range
    EXPECT_NEAR(dimmed.alphaF(), 0.8, 1e-3);

    // Mid-range values show the steps without a limit in the way: 0.5 becomes 0.3 for saturation
    // and 0.6 for brightness, and the hue stays. Alpha 0.1 − 0.2 is held at 0.
    const QColor teal = dimmedColor(QColor::fromHsvF(0.5f, 0.5f, 0.5f, 0.1f));
    EXPECT_NEAR(teal.hsvHueF(), 0.5, 1e-3);
    EXPECT_NEAR(teal.hsvSaturationF(), 0.3, 1e-2);
    EXPECT_NEAR(teal.valueF(), 0.6, 1e-2);
    EXPECT_NEAR(teal.alphaF(), 0.0, 1e-3); // not below 0
}

TEST(TintedImage, OnlyOpaquePartsTakeTheColourWithSourceAtop)
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 2; y < 8; ++y)
        for (int x = 2; x < 8; ++x)
            image.setPixelColor(x, y, Qt::red);
    // Source-atop keeps the alpha of the image underneath, so the default tint leaves the border
    // transparent. Source-over, tried next, paints the empty border blue as well.
    const QImage tinted = tintedImageWithColor(image, Qt::blue);
    EXPECT_EQ(tinted.size(), image.size());
    EXPECT_EQ(tinted.pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);

    const QImage over = tintedImageWithColor(image, Qt::blue, kit::CompositingOperation::SourceOver);
    EXPECT_EQ(over.pixelColor(0, 0), QColor(Qt::blue));

    const QImage dimmed = dimmedImage(image);
    EXPECT_EQ(dimmed.pixelColor(5, 5).rgba(), kit::systemColor(kit::SystemColor::DisabledControlText).rgba());
    EXPECT_EQ(dimmed.pixelColor(0, 0).alpha(), 0);
}

// --- rows and columns of subviews ------------------------------------------------------

namespace {

// Makes a child widget that the parent owns. The frame is in the kit's coordinates, where a larger
// y is higher up: in the tests the view at y 10 lies below those at y 50.
QWidget *placed(QWidget *parent, const QRectF &frame, unsigned mask = kit::ViewNotSizable)
{
    auto *w = new QWidget(parent);
    kit::setFrame(w, frame);
    kit::setAutoresizingMask(w, mask);
    return w;
}

} // namespace

TEST(ViewLayout, RowsGroupViewsThatShareHeight)
{
    QWidget form;
    form.resize(300, 100);
    EXPECT_TRUE(rowsOfSubviews(&form).isEmpty());

    // The right view is added before the left one, so the order in the answer has to come from the
    // positions and not from the order of the children.
    QWidget *right = placed(&form, QRectF(60, 50, 80, 20));
    QWidget *left = placed(&form, QRectF(0, 52, 40, 20)); // top edge within the other's extent
    QWidget *below = placed(&form, QRectF(0, 10, 70, 20));
    const SubviewRows rows = rowsOfSubviews(&form);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (QList<QWidget *>{left, right})); // sorted by x
    EXPECT_EQ(rows[1], (QList<QWidget *>{below}));
}

TEST(ViewLayout, ColumnsTakeTheWidestViewOfEachPosition)
{
    QWidget form;
    form.resize(300, 100);
    // Column 0 is as wide as the wider of a and c, 70, so column 1 starts at 70 + 4 = 74. There b
    // fills the rest, 300 − 74 = 226, and d stays at 50 because its mask does not let the width
    // change.
    QWidget *a = placed(&form, QRectF(0, 50, 40, 20), kit::ViewWidthSizable);
    QWidget *b = placed(&form, QRectF(60, 50, 80, 20), kit::ViewWidthSizable);
    QWidget *c = placed(&form, QRectF(5, 10, 70, 20), kit::ViewHeightSizable);
    QWidget *d = placed(&form, QRectF(90, 10, 50, 20));
    layout(&form, nullptr); // spacings 8 and 4
    EXPECT_EQ(kit::frame(a), QRectF(0, 50, 70, 20)); // the wider of 40 and 70
    EXPECT_EQ(kit::frame(b), QRectF(74, 50, 226, 20)); // the last reaches the right edge
    EXPECT_EQ(kit::frame(c), QRectF(0, 10, 70, 20)); // moved left; its row is 20 high
    EXPECT_EQ(kit::frame(d), QRectF(74, 10, 50, 20)); // not sizable: keeps its width
}

TEST(ViewLayout, SizeToFitColumnAnswersTheLargestGrowth)
{
    for (bool resizeNext : {false, true}) {
        QWidget form;
        form.resize(400, 100);
        auto *label1 = new QLabel(QStringLiteral("Short:"), &form);
        auto *label2 = new QLabel(QStringLiteral("A longer label:"), &form);
        // The labels start 5 and 12 narrower than their text needs, both with the right edge at
        // 100.
        const double w1 = label1->sizeHint().width() - 5;
        const double w2 = label2->sizeHint().width() - 12;
        kit::setFrame(label1, QRectF(100 - w1, 60, w1, label1->sizeHint().height()));
        kit::setFrame(label2, QRectF(100 - w2, 20, w2, label2->sizeHint().height()));
        QWidget *field1 = placed(&form, QRectF(110, 60, 200, 20));
        QWidget *field2 = placed(&form, QRectF(110, 20, 200, 20));

        // The answer is the largest growth in the column, max(5, 12), and not the sum. With
        // resizeNext the next column gives up that much: a field goes from 110 to 122 and from 200
        // to 188 wide, so its right edge stays at 310.
        EXPECT_EQ(sizeToFitColumn(&form, 0, resizeNext), 12.0);
        const double shift = resizeNext ? 12 : 0;
        // Each label grew and kept its right edge, then the column moved.
        EXPECT_EQ(kit::frame(label1).right(), 100 + shift);
        EXPECT_EQ(kit::frame(label2).right(), 100 + shift);
        EXPECT_EQ(kit::frame(label1).width(), w1 + 5);
        EXPECT_EQ(kit::frame(field1), QRectF(110 + shift, 60, 200 - shift, 20));
        EXPECT_EQ(kit::frame(field2), QRectF(110 + shift, 20, 200 - shift, 20));
        EXPECT_EQ(sizeToFitColumn(&form, 5), 0.0); // no row has that column
    }
}

// --- sheets with closures ------------------------------------------------------------------

TEST(SheetsWithClosures, ThePanelsClosureRunsOnceAndIsReleased)
{
    QWidget window;
    window.show();
    // The count of owners tells whether the closure still exists: its captured copy adds one, and
    // destroying the closure brings the count back to 1.
    auto held = std::make_shared<int>(7);
    std::vector<int> codes;
    auto *panel = new QDialog;
    beginSheetModalForWindow(panel, &window, [&codes, held](int code) { codes.push_back(code + *held); });
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    // reject() ends the dialog with code 0, so the closure records 0 + 7. No events are processed
    // between this call and the checks, so the closure has to run and be released within it.
    panel->reject();
    EXPECT_EQ(codes, std::vector<int>{7});
    EXPECT_EQ(held.use_count(), 1);

    kit::Alert *alert = kit::Alert::alertWithMessageText(QStringLiteral("Title"), QStringLiteral("OK"),
                                                         QStringLiteral("Cancel"), QString(), QString());
    beginSheetModalForWindow(alert, &window, [&codes](int code) { codes.push_back(code); });
    alert->escapeButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(codes, (std::vector<int>{7, kit::Alert::AlternateReturn}));
}
