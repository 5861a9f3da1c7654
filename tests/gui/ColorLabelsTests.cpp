// Colour labels: colours, gradients, swatches, the "Labels" menu and the label selector view; and the
// error view.

#include "gui/RVColorLabelController.h"
#include "gui/RVColorLabelSelectorView.h"
#include "gui/RVErrorView.h"
#include "gui/RVLinearGradient.h"

#include "ControlTestSupport.h"

#include "kit/Class.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ArrayController.h"

#include <QDir>
#include <QImage>
#include <QMenu>

#include <gtest/gtest.h>

#include <cmath>

using kit::Value;

namespace {

// Compares channel by channel, alpha included, so that small rounding steps in colour conversion
// and painting do not fail a test. With the default tolerance 250 matches 252 but not 253.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
        std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// HexArgb puts the alpha first (#AARRGGBB), so a failure message also shows a difference that lies
// in the transparency alone.
std::string text(const QColor &color) { return color.name(QColor::HexArgb).toStdString(); }

QImage rendered(QWidget &widget, QColor background = Qt::white)
{
    // The image has one pixel per widget point, which lets the tests use widget coordinates
    // directly as pixel coordinates.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    // DrawWindowBackground is left out on purpose: pixels the widget does not paint then keep the
    // fill colour, and the tests can tell them from painted ones.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Returns without writing when RV_SCREENSHOT_DIR is unset or empty. FastTransformation turns a
// pixel into a plain 4 by 4 block, so the enlarged picture shows exact pixels rather than smoothed
// ones.
void keep(const QImage &image, const QString &name)
{
    const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.scaled(image.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(QDir(QString::fromLocal8Bit(dir)).filePath(name + "@4x.png"));
}

// A labelled object as the selector's binding sees it.
class LabelledTestObject : public kit::Object
{
    KIT_OBJECT(LabelledTestObject)
public:
    Value coloredLabel() const { return label_; }
    void setColoredLabel(const Value &v) { label_ = v; }
    // Public so that a test can set the starting label and read the result directly. A change that
    // a bound view has to notice goes through setValueForKey() instead.
    Value label_;
};

KIT_CLASS(LabelledTestObject, kit::Object)
{
    // The key must be spelled exactly as in the bind() paths and setValueForKey() calls below,
    // which find the property by this string.
    cls.property("coloredLabel", &LabelledTestObject::coloredLabel, &LabelledTestObject::setColoredLabel);
}

TEST(ColorLabels, ColoursFollowTheSaturationAndBrightnessRule)
{
    // Expected values worked out by hand from the table: saturation − 0.15, brightness + 0.1.
    struct Case
    {
        unsigned label;
        QColor expected;
    };
    const Case cases[] = {
        {0, QColor(255, 161, 155)}, {1, QColor(255, 208, 145)}, {2, QColor(255, 244, 152)}, {3, QColor(226, 248, 157)},
        {4, QColor(163, 205, 255)}, {5, QColor(242, 220, 250)}, {6, QColor(208, 208, 208)},
    };
    auto &controller = RVColorLabelController::sharedInstance();
    for (const Case &c : cases) {
        // Adds the label number to a failure message, since all cases share the same expectation
        // line.
        SCOPED_TRACE(c.label);
        const QColor color = controller.colorForColorLabel(c.label);
        EXPECT_TRUE(near(color, c.expected)) << text(color);
    }
    // Finer than the byte comparison above: 0.818 * 255 is about 208.6, which fits the 208 in the
    // table, while 0.002 is only about half a byte step.
    EXPECT_NEAR(controller.colorForColorLabel(6).valueF(), 0.818, 0.002);
    // Labels run from 0 to 6, so 7 is the first number out of range. Such a number gives an
    // invalid colour, and for the gradient an empty optional.
    EXPECT_FALSE(controller.colorForColorLabel(7).isValid());
    EXPECT_FALSE(controller.colorForColorLabel(1000).isValid());
    EXPECT_FALSE(controller.linearGradientForColorLabel(7).has_value());

    // Gray's gradient stays grey: brightness 0.938 down to 0.698.
    const auto gray = controller.linearGradientForColorLabel(6);
    // Must be an ASSERT: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(gray.has_value());
    // The two ends lie 0.12 above and below the label's own brightness: 0.818 + 0.12 = 0.938 and
    // 0.818 - 0.12 = 0.698.
    EXPECT_NEAR(gray->startColor().valueF(), 0.938, 0.004);
    EXPECT_NEAR(gray->endColor().valueF(), 0.698, 0.004);
    // Compared exactly, because any saturation above zero would give the grey a tint.
    EXPECT_EQ(gray->startColor().hsvSaturationF(), 0.0);
    EXPECT_EQ(gray->endColor().hsvSaturationF(), 0.0);
}

TEST(ColorLabels, NamesComeFromUserDefaultsAndTheMenuFollowsThem)
{
    auto &controller = RVColorLabelController::sharedInstance();
    auto &defaults = kit::UserDefaults::standard();
    EXPECT_EQ(controller.stringForLabel(0), QStringLiteral("Red"));
    EXPECT_EQ(controller.stringForLabel(6), QStringLiteral("Gray"));
    EXPECT_TRUE(controller.stringForLabel(7).isEmpty());

    // The standard defaults are shared by the whole process, so the changed name is in place just
    // while the menu is built. It is removed before the first check on the menu, and a failed
    // ASSERT cannot leave "Urgent" behind for later tests.
    defaults.setObjectForKey(Value("Urgent"), QStringLiteral("ColorLabelName0"));
    // The menu belongs to the caller; the unique_ptr deletes it at the end of the test. Its item
    // texts are fixed when it is built, which is why "Urgent" is still there after the default is
    // removed.
    std::unique_ptr<QMenu> menu(controller.colorLabelMenu());
    defaults.setObjectForKey(Value(), QStringLiteral("ColorLabelName0"));
    EXPECT_EQ(menu->title(), QStringLiteral("Labels"));
    const QList<QAction *> items = menu->actions();
    // Seven labels, a separator and "No Label" make 7 + 1 + 1 = 9. The checks below index into the
    // list, so a wrong count has to stop the test here.
    ASSERT_EQ(items.size(), 9);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Urgent"));
    EXPECT_EQ(items[4]->text(), QStringLiteral("Blue"));
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(kit::action(items[i]), QStringLiteral("takeLabel:"));
        // All label items send the same action, so the represented object tells them apart: it
        // holds the label number, and null on the "No Label" item.
        EXPECT_EQ(kit::representedObject(items[i]), Value(i));
        EXPECT_FALSE(items[i]->icon().isNull());
    }
    EXPECT_TRUE(items[7]->isSeparator());
    EXPECT_EQ(items[8]->text(), QStringLiteral("No Label"));
    EXPECT_EQ(kit::action(items[8]), QStringLiteral("takeLabel:"));
    EXPECT_TRUE(kit::representedObject(items[8]).isNull());
    EXPECT_EQ(controller.stringForLabel(0), QStringLiteral("Red")) << "the registered name is back";

    // A name is shown as written: an "&" is no mnemonic mark (iconText is the text Qt shows).
    defaults.setObjectForKey(Value("Buy & Hold"), QStringLiteral("ColorLabelName2"));
    std::unique_ptr<QMenu> named(controller.colorLabelMenu());
    defaults.setObjectForKey(Value(), QStringLiteral("ColorLabelName2"));
    EXPECT_EQ(named->actions()[2]->iconText(), QStringLiteral("Buy & Hold"));
    EXPECT_EQ(kit::menuItemTitle(named->actions()[2]), QStringLiteral("Buy & Hold"));
}

TEST(ColorLabels, SwatchesAreFilledWithTheLabelGradient)
{
    auto &controller = RVColorLabelController::sharedInstance();
    const QImage swatch = controller.imageForColorLabel(4, QSize(14, 14), 2.0);
    // The pixel reads below rely on this size, so a mismatch ends the test.
    ASSERT_EQ(swatch.size(), QSize(14, 14));
    // The middle of the swatch is the blue label's gradient; the corner outside stays clear.
    const QColor middle = swatch.pixelColor(7, 7);
    // A margin rather than an exact colour, as the gradient varies with height. The plain blue
    // label (163, 205, 255) has 255 - 163 = 92 between blue and red, well above 40.
    EXPECT_GT(middle.blue(), middle.red() + 40) << text(middle);
    EXPECT_EQ(swatch.pixelColor(0, 0).alpha(), 0);
    // Lighter at the top than at the bottom.
    EXPECT_GT(swatch.pixelColor(7, 4).valueF(), swatch.pixelColor(7, 10).valueF());
    const QImage clear = controller.clearImageWithSize(QSize(14, 14));
    EXPECT_GT(clear.pixelColor(7, 7).alpha(), 200) << "the cross meets in the middle";
    // Near the top edge, halfway between the arms of the cross, nothing may be painted.
    EXPECT_EQ(clear.pixelColor(7, 1).alpha(), 0);
}

// Joins a selector view to the shared controller as its delegate and to a responder that counts
// the actions sent. The test framework builds a new fixture for each test, so the count starts at
// zero and no selection carries over.
class SelectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.setDelegate(&RVColorLabelController::sharedInstance());
        view.setAction(QStringLiteral("labelChosen:"));
        view.setTarget(&target);
        // The name must equal the one given to setAction(), or the view's action would not reach
        // this counter.
        target.addAction(QStringLiteral("labelChosen:"), [this](QObject *sender) {
            ++actions;
            EXPECT_EQ(sender, &view);
        });
    }
    // Cell 0 is the no-label cell, and cell n above it shows label n - 1. Cell 3 has its centre at
    // 16 * 3 + 11 = 59, the middle of the rectangle from 52 to 66 that the geometry test expects.
    static QPointF centre(int cell) { return QPointF(cell == 0 ? 8 : 16 * cell + 11, 8); }
    // Plays a whole mouse gesture: hover, press, drag, release. Two different cells give a press
    // that ends elsewhere, which must choose nothing.
    void click(int downCell, int upCell)
    {
        controltest::mouse(&view, QEvent::MouseMove, centre(downCell), Qt::NoButton);
        controltest::press(&view, centre(downCell));
        controltest::drag(&view, centre(upCell));
        controltest::release(&view, centre(upCell));
    }

    // The height of 34 leaves room for the name on a second row, which starts at 18 and is 16
    // high.
    RVColorLabelSelectorView view{QRectF(0, 0, 136, 34)};
    kit::Responder target;
    int actions = 0;
};

TEST_F(SelectorTest, ClicksChooseAndClearTheBoundLabel)
{
    auto object = kit::make<LabelledTestObject>();
    object->label_ = Value(5);
    kit::bind(&view, u"selection", object.get(), u"coloredLabel");
    // The bound value is read at once.
    EXPECT_EQ(view.objectValue(), Value(5));

    // Cell 3 stands for label 2, so the click replaces the 5 and the new value travels back
    // through the binding into the object.
    click(3, 3);
    EXPECT_EQ(object->label_, Value(2));
    EXPECT_EQ(view.selectedLabels(), std::optional<kit::Array>(kit::Array{Value(2)}));
    EXPECT_EQ(actions, 1);

    // Pressed on one cell, released on another: nothing.
    click(2, 4);
    EXPECT_EQ(object->label_, Value(2));
    EXPECT_EQ(actions, 1);

    // The no-label cell clears the label of the bound object and sends the action.
    click(0, 0);
    EXPECT_TRUE(object->label_.isNull());
    // No label is an empty optional here, not an empty array.
    EXPECT_FALSE(view.selectedLabels().has_value());
    EXPECT_TRUE(view.objectValue().isNull());
    EXPECT_EQ(actions, 2);

    // A change of the bound value reaches the view; a value that is neither list nor number keeps it.
    object->setValueForKey(Value(6), u"coloredLabel");
    EXPECT_EQ(view.objectValue(), Value(6));
    object->setValueForKey(Value("several"), u"coloredLabel");
    EXPECT_EQ(view.objectValue(), Value(6));
    // Unbinding leaves the last value in place: the view stays at 6, and the later change to 1
    // does not reach it.
    kit::unbind(&view, u"selection");
    object->setValueForKey(Value(1), u"coloredLabel");
    EXPECT_EQ(view.objectValue(), Value(6));
}

TEST_F(SelectorTest, SelectionThroughAnArrayControllerLabelsEverySelectedObject)
{
    auto a = kit::make<LabelledTestObject>(), b = kit::make<LabelledTestObject>();
    a->label_ = Value(1);
    auto controller = kit::make<kit::ArrayController>();
    controller->setContent({Value(a), Value(b)});
    controller->setSelectionIndexes(kit::IndexSet::range(0, 2));
    // The path runs through all selected objects and gives a list with one entry for each. The
    // unlabelled object counts too, as a null entry, hence the size of 2.
    kit::bind(&view, u"selection", controller.get(), u"selectedObjects.coloredLabel");
    ASSERT_TRUE(view.selectedLabels().has_value());
    EXPECT_EQ(view.selectedLabels()->size(), 2u);
    click(0, 0);
    EXPECT_TRUE(a->label_.isNull());
    EXPECT_TRUE(b->label_.isNull());
}

TEST_F(SelectorTest, DrawsSelectionHoverAndTheLabelName)
{
    // Null in the list stands for the no-label cell, so two cells are selected at once.
    view.setSelectedLabels(kit::Array{Value(), Value(3)});
    controltest::mouse(&view, QEvent::MouseMove, centre(3), Qt::NoButton);
    // mouseOverLabel() counts cells, so 3 means label 2. The name drawn below depends on the
    // hover, so the test stops if it does not arrive.
    ASSERT_TRUE(controltest::waitFor([this] { return view.mouseOverLabel() == 3; }));
    QApplication::processEvents();
    view.setBackgroundColor(QColor(240, 240, 240));
    view.setSelectionBackgroundColor(QColor(0, 0, 255));
    const QImage image = rendered(view);
    keep(image, QStringLiteral("ColorLabelSelectorView"));

    // Both the no-label cell and label 3's cell are selected (their frames filled), label 0's is not.
    EXPECT_TRUE(near(image.pixelColor(2, 7), QColor(0, 0, 255), 40)) << text(image.pixelColor(2, 7));
    // Label 3 is in cell 4, whose rectangle starts at 16 * 4 + 4 = 68 and whose content starts 3
    // points further in. Pixel 69 therefore lies in the frame between them, clear of the coloured
    // square.
    EXPECT_TRUE(near(image.pixelColor(16 * 4 + 5, 7), QColor(0, 0, 255), 40));
    EXPECT_TRUE(near(image.pixelColor(16 * 1 + 5, 7), QColor(240, 240, 240), 4));
    // Label 0's square is reddish.
    const QColor red = image.pixelColor(16 + 11, 8);
    EXPECT_GT(red.red(), red.blue() + 40) << text(red);
    // The name of label 2 under the pointer, in grey, on the second row.
    int textPixels = 0;
    // Scans the area where rectOfLabelText() puts the name, from 18 points in and 18 down. Pixels
    // darker than 200 stand out from the background of 240; the low count needed leaves room for
    // different fonts.
    for (int y = 18; y < 34; ++y)
        for (int x = 18; x < 136; ++x)
            if (image.pixelColor(x, y).value() < 200)
                ++textPixels;
    EXPECT_GT(textPixels, 20);

    // A disabled view shows no hover and does not fill the selected no-label cell.
    view.setEnabled(false);
    // -1 means that the pointer is over no cell.
    EXPECT_EQ(view.mouseOverLabel(), -1);
    const QImage disabled = rendered(view);
    EXPECT_TRUE(near(disabled.pixelColor(2, 7), QColor(240, 240, 240), 40)) << text(disabled.pixelColor(2, 7));
    EXPECT_TRUE(near(disabled.pixelColor(16 * 4 + 5, 7), QColor(0, 0, 255), 40));
}

TEST(SelectorGeometry, CellsAndNameRectangle)
{
    RVColorLabelSelectorView view(QRectF(0, 0, 200, 16));
    EXPECT_EQ(view.rectOfColorLabel(0), QRectF(1, 1, 14, 14));
    // From cell 1 on, a rectangle starts at 16 * n + 4, here 52; cell 0 starts at 1 instead.
    EXPECT_EQ(view.rectOfColorLabel(3), QRectF(52, 1, 14, 14));
    // The content is inset by 3 on all sides: 52 + 3 = 55 and 14 - 2 * 3 = 8.
    EXPECT_EQ(view.contentRectOfCell(3), QRectF(55, 4, 8, 8));
    EXPECT_EQ(view.trackingRectOfCell(0), QRectF(0, 1, 16, 14));
    // The hit rectangle reaches one point past the cell on all sides: 16 * 7 + 4 - 1 = 115, and 14
    // + 2 = 16.
    EXPECT_EQ(view.hitRectOfCell(7), QRectF(115, 0, 16, 16));
    // At a height of 16 the name shares the row with the cells and ends at the right edge. At 40
    // it moves to the second row and takes the width left after 18 points, 200 - 18 = 182.
    EXPECT_EQ(view.rectOfLabelText(), QRectF(200 - 117, 0, 117, 16));
    view.resize(200, 40);
    EXPECT_EQ(view.rectOfLabelText(), QRectF(18, 18, 182, 16));
    view.setObjectValue(Value());
    EXPECT_TRUE(view.objectValue().isNull());
    // An empty list reads back as null, just like a null value set directly.
    view.setSelectedLabels(kit::Array{});
    EXPECT_TRUE(view.objectValue().isNull());
}

TEST(ErrorView, FitsItsHeightToTheMessageAndDrawsTheBox)
{
    RVErrorView view(QRectF(0, 0, 220, 40));
    view.setMessage(std::nullopt);
    EXPECT_EQ(view.height(), 40) << "no message keeps the frame";
    const QImage empty = rendered(view);
    EXPECT_EQ(empty.pixelColor(110, 20), QColor(Qt::white));

    view.setMessage(QStringLiteral("No quote."));
    const int oneLine = view.height();
    EXPECT_LT(oneLine, 40);
    EXPECT_GT(oneLine, 15);
    view.setMessage(QStringLiteral("The quote server did not answer in time; the last known prices are shown "
                                   "until the next update succeeds."));
    const int several = view.height();
    EXPECT_GT(several, oneLine);
    // The height of 10 passed here does not last: the view works out its own from the message and
    // the width.
    view.setFrame(QRectF(0, 0, 600, 10));
    EXPECT_LT(view.height(), several) << "a wider frame re-fits the height";
    EXPECT_GE(view.height(), oneLine);
    view.setFrame(QRectF(0, 0, 220, 10));
    // Back at the first width the height is the same again, so earlier frames leave no trace in
    // the result.
    EXPECT_EQ(view.height(), several);

    const QImage image = rendered(view);
    keep(image, QStringLiteral("ErrorView"));
    // The yellow fill inside the box, its darker border near the bottom edge (y up: the box starts
    // 8 points above the bottom), and white outside.
    const int h = image.height();
    // Rows are counted from the bottom because the height depends on the font. Row h - 9 is the
    // first one inside the box, which starts 8 points up, and h - 14 lies five rows further in,
    // past the border.
    EXPECT_TRUE(near(image.pixelColor(200, h - 14), QColor(252, 223, 68), 3)) << text(image.pixelColor(200, h - 14));
    EXPECT_TRUE(near(image.pixelColor(110, h - 9), QColor(251, 212, 21), 30)) << text(image.pixelColor(110, h - 9));
    EXPECT_TRUE(near(image.pixelColor(219, 2), QColor(Qt::white), 3));
}

} // namespace
