// The application's buttons: the bezel button's normal and pressed looks, the
// bottom-bar button in the main window and in other windows, the rollover
// button's tracking area and dimmed image, the menu button's menu and key
// equivalents, and the pop-up button's arrows and title.

#include "ControlTestSupport.h"

#include "gui/RVBottomBarButton.h"
#include "gui/RVButton.h"
#include "gui/RVMenuButton.h"
#include "gui/RVPopUpButton.h"
#include "gui/RVRolloverButton.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/GraphicsRecorder.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/WindowState.h"

#include <QAction>
#include <QEnterEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace controltest;
using kit::GraphicsRecord;

namespace {

// One flat colour makes any pixel inside the drawn image predictable.
QIcon solidIcon(const QColor &color, int size = 16)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return QIcon(QPixmap::fromImage(image));
}

// A bezel gradient of `bottom` at y = bottomY to `top` at y = topY, at the
// centre of pixel row `row`.
double gradientAt(int row, double bottom, double top, double bottomY, double topY)
{
    // Rows count downwards and are sampled at their centre. For row 8 of a bezel from 175 at y
    // 21.5 to 255 at y 3.5, t is (21.5 - 8.5) / 18 = 0.722 and the grey 175 + 80 × 0.722 = 232.8.
    // Nothing is clamped, so a row outside the two edges would give a value past the end colours.
    const double t = (bottomY - (row + 0.5)) / (bottomY - topY);
    return bottom + (top - bottom) * t;
}

// Draws into a recorder instead of an image, so that tests can check exact rectangles, colours and
// texts. The context is closed before the records are read.
std::vector<GraphicsRecord> recordCell(const QSize &size, const std::function<void(kit::GraphicsContext &)> &draw)
{
    kit::GraphicsRecorder recorder;
    {
        kit::GraphicsContext context(&recorder, QSizeF(size), true);
        draw(context);
    }
    return recorder.records;
}

// Keeps the drawing order, which the tests rely on when they pick a record by index.
std::vector<GraphicsRecord> ofKind(const std::vector<GraphicsRecord> &records, GraphicsRecord::Kind kind)
{
    std::vector<GraphicsRecord> result;
    for (const GraphicsRecord &r : records)
        if (r.kind == kind)
            result.push_back(r);
    return result;
}

} // namespace

// --- RVButton -------------------------------------------------------------------------

TEST(RVButton, NormalAndPressedLooks)
{
    RVButton button("Choose");
    button.resize(100, 25);
    const QImage normal = rendered(button);
    // The bezel (2.5, 3.5, 95, 18): white 175/255 at its bottom edge to white at its top.
    EXPECT_PIXEL_NEAR(normal, 8, 8, grey(gradientAt(8, 175, 255, 21.5, 3.5)), 3);
    EXPECT_PIXEL_NEAR(normal, 8, 18, grey(gradientAt(18, 175, 255, 21.5, 3.5)), 3);
    // Black at 0.6 over white leaves 255 × 0.4 = 102.
    EXPECT_PIXEL_NEAR(normal, 50, 3, grey(over(0, 0.6, 255)), 8); // the black 0.6 outline
    EXPECT_PIXEL_NEAR(normal, 50, 1, QColor(Qt::white), 0); // outside the inset
    EXPECT_PIXEL_NEAR(normal, 1, 12, QColor(Qt::white), 0);

    button.setDown(true);
    const QImage pressed = rendered(button);
    // Inside (4, 5.5, 92, 16): white 167/255 at the bottom to 132/255 at the top.
    EXPECT_PIXEL_NEAR(pressed, 8, 8, grey(gradientAt(8, 167, 132, 21.5, 5.5)), 3);
    // The gradient is turned round when pressed, with its darker end at the top: row 18 comes to
    // about 160 and row 8 to about 139.
    EXPECT_PIXEL_NEAR(pressed, 8, 18, grey(gradientAt(18, 167, 132, 21.5, 5.5)), 3);
    // The heavy 2.5-point outline at the inset (3.5, 4.5) darkens the row under the top edge.
    EXPECT_LT(pressed.pixelColor(50, 4).red(), 110);
    // The same pixel in the normal look is plain gradient, 175 + 80 × 17 / 18 = 250.6, so the
    // darkness found above is due to the pressed outline.
    EXPECT_GT(normal.pixelColor(50, 4).red(), 240);

    // An on-off button that is on shows pressed too.
    button.setDown(false);
    // The button is let up first, so only the checked state can give the pressed look here.
    button.setCheckable(true);
    button.setChecked(true);
    EXPECT_EQ(rendered(button), pressed);
}

TEST(RVButton, ImageAndTitleSitOnePointLowerThanThePlatformPutsThem)
{
    RVButton button("Options");
    button.setIcon(solidIcon(Qt::blue));
    const QRectF frame(0, 0, 110, 26);
    button.resize(frame.size().toSize());
    // The platform's own layout is worked out with the same frame, icon size and font. The checks
    // measure the shift from it, and so do not depend on the width of the text in the font at
    // hand.
    const RVButtonCell::ContentRects platform =
        RVButtonCell::contentRects(frame, QSizeF(16, 16), button.text(), button.font(), true);
    const auto records =
        recordCell(button.size(), [&](kit::GraphicsContext &c) { button.cell().drawWithFrame(c, frame, button); });

    const auto images = ofKind(records, GraphicsRecord::Kind::Image);
    ASSERT_EQ(images.size(), 1u);
    // Centred in the image frame moved down 1 and made 1 lower: (x, 3, 16, 21).
    EXPECT_EQ(images[0].bounds, QRectF(platform.image.x(), 6, 16, 16));
    // The image has a white shadow, which the recorder notes together with the image record.
    EXPECT_EQ(images[0].shadow.color, QColor(Qt::white));
    EXPECT_DOUBLE_EQ(images[0].shadow.blur, 0.9);
    EXPECT_EQ(images[0].shadow.offset, QSizeF(0, -1));

    const auto texts = ofKind(records, GraphicsRecord::Kind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Options");
    // Only the top is compared: the title keeps the platform's place except for one point down.
    EXPECT_DOUBLE_EQ(texts[0].bounds.top(), platform.title.top() + 1.0);
    EXPECT_EQ(texts[0].color, kit::systemColor(kit::SystemColor::ControlText));

    button.setEnabled(false);
    const auto disabled =
        recordCell(button.size(), [&](kit::GraphicsContext &c) { button.cell().drawWithFrame(c, frame, button); });
    // Disabling changes the colour of the title, while the image keeps its colours and is drawn at
    // half strength.
    EXPECT_EQ(ofKind(disabled, GraphicsRecord::Kind::Text)[0].color,
              kit::systemColor(kit::SystemColor::DisabledControlText));
    EXPECT_DOUBLE_EQ(ofKind(disabled, GraphicsRecord::Kind::Image)[0].alpha, 0.5);
}

TEST(RVButton, FromAnInterfaceFileItTakesTheSmallSystemFont)
{
    RVButton inCode("OK");
    const QFont platformFont = inCode.font();
    RVButton fromFile("OK");
    // A size far from the expected one is set first, so the check fails if awakeFromNib leaves the
    // font alone.
    fromFile.setFont(kit::systemFont(20));
    fromFile.awakeFromNib();
    EXPECT_EQ(fromFile.font().pixelSize(), 11);
    EXPECT_EQ(fromFile.font().family(), kit::systemFont().family());
    // The first button never gets awakeFromNib, so its font has to be the one it was made with.
    EXPECT_EQ(inCode.font(), platformFont) << "a button made in code keeps the platform's font";
}

// --- RVBottomBarButton ------------------------------------------------------------------

TEST(RVBottomBarButton, MainWindowAndOtherWindowLooks)
{
    struct Look
    {
        bool main;
        // Over the gradient's lowest grey, black at 0.7 leaves 177 × 0.3 = 53, and black at 0.2
        // leaves 200 × 0.8 = 160.
        double gradientBottom, border, lightLine;
    };
    // A mid grey and not white, because the light line is white: it would not show on white. Here
    // 0.45 gives 169.75 and 0.25 gives 138.75.
    const double background = 100;
    for (const Look &look : {Look{true, 177, 0.7, 0.45}, Look{false, 200, 0.2, 0.25}}) {
        SCOPED_TRACE(look.main ? "main window" : "other window");
        RVBottomBarButton button;
        button.resize(31, 25);
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(grey(background));
        {
            QPainter painter(&image);
            kit::GraphicsContext context(&painter, QSizeF(button.size()), true);
            // The cell is told directly which look to draw, so this test needs no window and no
            // activation.
            button.cell().drawBezelWithFrame(context, QRectF(0, 0, 31, 25), false, look.main);
        }
        // The bezel (2.5, 3.5, 26, 18), radius 2, white gradientBottom/255 to 252/255.
        EXPECT_PIXEL_NEAR(image, 15, 18, grey(gradientAt(18, look.gradientBottom, 252, 21.5, 3.5)), 3);
        // In the main window row 6 comes to 177 + 75 × 15 / 18 = 239.5.
        EXPECT_PIXEL_NEAR(image, 15, 6, grey(gradientAt(6, look.gradientBottom, 252, 21.5, 3.5)), 3);
        // The light line directly under the bezel: row ceil(21.5) = 22, x 3.5 to 27.5.
        EXPECT_PIXEL_NEAR(image, 15, 22, grey(over(255, look.lightLine, background)), 3);
        // The light line is one row high, so the row after it is bare background again, with no
        // tolerance.
        EXPECT_PIXEL_NEAR(image, 15, 23, grey(background), 0);
        // The outline's bottom edge over the gradient's last row.
        EXPECT_PIXEL_NEAR(image, 15, 21, grey(over(0, look.border, look.gradientBottom)), 3);
    }
}

TEST(RVBottomBarButton, PressedLook)
{
    RVBottomBarButton button;
    button.resize(31, 25);
    // Down is set without any mouse event, so only the drawing is under test.
    button.setDown(true);
    const QImage image = rendered(button);
    // (4, 5.5, 23, 16): white 125/255 at its top edge to 186/255 at its bottom edge.
    EXPECT_PIXEL_NEAR(image, 15, 8, grey(gradientAt(8, 186, 125, 21.5, 5.5)), 3);
    // Darker at the top, as a pressed button is: row 8 comes to about 136 and row 18 to about 175.
    EXPECT_PIXEL_NEAR(image, 15, 18, grey(gradientAt(18, 186, 125, 21.5, 5.5)), 3);
    // The plain 2.5-point rectangle at the inset (4, 4.5) in black 0.4 shows at the sides.
    EXPECT_LT(image.pixelColor(3, 12).red(), 200);
}

TEST(RVBottomBarButton, FollowsTheMainWindow)
{
    QWidget window;
    window.resize(120, 60);
    auto *button = new RVBottomBarButton(&window);
    button->setGeometry(10, 10, 31, 25);
    activate(&window);
    // If the platform did not make the window main, the comparisons below would mean nothing, so
    // the test stops here.
    ASSERT_TRUE(kit::isMainWindow(&window));
    const QImage inMain = rendered(*button);

    QWidget other;
    other.resize(50, 50);
    // Activating a second window is what takes the main state away from the first; the button
    // itself is not touched.
    activate(&other);
    ASSERT_FALSE(kit::isMainWindow(&window));
    const QImage inOther = rendered(*button);
    // At row 18 the two gradients come to about 189.5 and 208.7, so the margin of 10 leaves room
    // for rounding and still tells the looks apart.
    EXPECT_LT(inMain.pixelColor(15, 18).red() + 10, inOther.pixelColor(15, 18).red())
        << "lighter away from the main window";

    // A sheet on the window gives the main look back to its window.
    activate(&window);
    QWidget sheet(&window, Qt::Sheet);
    sheet.resize(40, 40);
    activate(&sheet);
    // The sheet, not the window, has to be the active one. Otherwise the equality below would hold
    // without showing anything about sheets.
    ASSERT_EQ(QApplication::activeWindow(), &sheet);
    // The button therefore has to go by the main window and not by the active one.
    EXPECT_EQ(rendered(*button), inMain);
}

// --- RVRolloverButton -------------------------------------------------------------------

TEST(RVRolloverButton, TracksTheMouseOnlyWhileEnabled)
{
    RVRolloverButton button(QRectF(0, 0, 20, 20), nullptr);
    button.show(); // resizing a hidden widget reaches it only when it is shown
    EXPECT_TRUE(button.isFlat());
    EXPECT_FALSE(button.isCheckable());
    // The tracking area is optional, and having none is how the button says that it does not
    // follow the mouse.
    ASSERT_TRUE(button.trackingArea().has_value());
    EXPECT_EQ(button.trackingArea()->rect, QRectF(0, 0, 20, 20));
    EXPECT_EQ(button.trackingArea()->options, 0x81u);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The event is sent by hand, so the result does not depend on where the real pointer is.
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.cell().isMouseOver());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.cell().isMouseOver());

    // The mouse is brought in again first, so that disabling has a mouse-over state to end.
    QApplication::sendEvent(&button, &enter);
    button.setEnabled(false);
    EXPECT_FALSE(button.trackingArea().has_value());
    EXPECT_FALSE(button.cell().isMouseOver()) << "disabling ends the mouse-over state";
    QApplication::sendEvent(&button, &enter);
    EXPECT_FALSE(button.cell().isMouseOver()) << "no tracking area, no mouse-over";

    // Resizing rebuilds the area of an enabled button; on a disabled one it must not bring the
    // area back.
    button.resize(30, 24);
    EXPECT_FALSE(button.trackingArea().has_value());
    button.setEnabled(true);
    ASSERT_TRUE(button.trackingArea().has_value());
    // The area is made from the size at the time of enabling, 30 by 24, and not from the 20 by 20
    // it had before.
    EXPECT_EQ(button.trackingArea()->rect, QRectF(0, 0, 30, 24)) << "a new area over the current bounds";
    button.resize(40, 24);
    EXPECT_EQ(button.trackingArea()->rect, QRectF(0, 0, 40, 24)) << "the area follows the bounds";
}

TEST(RVRolloverButton, DimsItsImageUntilTheMouseIsOver)
{
    const QColor blue(40, 70, 140);
    RVRolloverButton button(QRectF(0, 0, 20, 20), nullptr);
    button.setIcon(solidIcon(blue));
    // Half strength over white, rounded to the nearest whole value: 40 gives 147.5 and so 148, 70
    // gives 163 and 140 gives 198.
    const QColor dimmed(int(over(40, 0.5, 255) + 0.5), int(over(70, 0.5, 255) + 0.5), int(over(140, 0.5, 255) + 0.5));
    EXPECT_PIXEL_NEAR(rendered(button), 10, 10, dimmed, 2);
    // Called directly, without an event, as this test is about the drawing.
    button.mouseEntered();
    EXPECT_PIXEL_NEAR(rendered(button), 10, 10, blue, 1);
    // Disabling while the mouse is over has to dim the image again, although no leave event comes.
    button.setEnabled(false);
    EXPECT_PIXEL_NEAR(rendered(button), 10, 10, dimmed, 2);
    // A 16-point image centred in 20 points starts at 2, so pixel (1, 1) shows only what the
    // button itself draws.
    EXPECT_PIXEL_NEAR(rendered(button), 1, 1, QColor(Qt::white), 0) << "no bezel";
}

// --- RVMenuButton -------------------------------------------------------------------------

TEST(RVMenuButton, AClickOpensTheMenuBelowTheButton)
{
    QWidget window;
    window.setGeometry(100, 100, 200, 100);
    auto *button = new RVMenuButton(QRectF(10, 50, 24, 22), &window);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    activate(&window);
    // Counts the button's own clicked signal, which has to stay silent throughout: a press is for
    // the menu alone.
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, button, [&] { ++clicks; });

    // Without a menu a click does nothing.
    MenuWatch watch = whenMenuOpens(&window, closeMenu);
    press(button, QPointF(5, 5));
    release(button, QPointF(5, 5));
    // The condition never holds, so this simply lets the time pass with events being handled, long
    // enough for a menu to show if one were coming.
    waitFor([] { return false; }, 30);
    EXPECT_FALSE(watch.hasOpened());
    EXPECT_EQ(clicks, 0);

    QMenu menu;
    QAction *open = menu.addAction("Open");
    menu.addAction("Close");
    // A copy of the list from before the opening, to show later that opening adds or removes no
    // items.
    const QList<QAction *> items = menu.actions();
    button->setMenu(&menu);
    int opens = 0;
    QObject::connect(open, &QAction::triggered, button, [&] { ++opens; });
    int updates = 0;
    QObject::connect(&menu, &QMenu::aboutToShow, button, [&] { ++updates; });

    // A press outside the bounds opens nothing.
    press(button, QPointF(-5, 5));
    waitFor([] { return false; }, 30);
    EXPECT_FALSE(watch.hasOpened());
    // The first watch is still armed because nothing opened. It is ended here, or it would close
    // the menu that the next part wants to use.
    watch.cancel();

    QPoint menuAt;
    bool downWhileOpen = false;
    // The press below does not return until the menu has closed. Whatever needs the open menu,
    // reading its place or choosing an item, therefore has to happen in this callback, which is
    // set up before the press.
    watch = whenMenuOpens(&window, [&](QMenu *shown) {
        menuAt = shown->pos();
        downWhileOpen = button->isDown();
        // With Open made the active item, Return chooses it and closes the menu, which lets the
        // press return.
        shown->setActiveAction(open);
        key(shown, Qt::Key_Return);
    });
    press(button, QPointF(5, 5));
    EXPECT_TRUE(watch.hasOpened());
    // The menu's top left corner meets the button's bottom left corner.
    EXPECT_EQ(menuAt, button->mapToGlobal(QPoint(0, button->height())));
    EXPECT_TRUE(downWhileOpen);
    // The button stays down for as long as the menu is open and comes up when it closes.
    EXPECT_FALSE(button->isDown());
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(updates, 1) << "the menu is updated before it opens";
    EXPECT_EQ(menu.actions(), items) << "the menu holds exactly the items it had";
    EXPECT_EQ(clicks, 0);
}

TEST(RVMenuButton, KeyEquivalentsOfItsMenuWorkWhileTheMenuIsClosed)
{
    QWidget window;
    window.resize(200, 100);
    auto *field = new QWidget(&window);
    // The keys go to a widget that has nothing to do with the button, so the equivalents have to
    // work without the button having focus.
    field->setFocusPolicy(Qt::StrongFocus);
    auto *button = new RVMenuButton(QRectF(10, 10, 24, 22), &window);
    QMenu menu;
    QAction *newList = menu.addAction("New Watch List");
    newList->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    QMenu *more = menu.addMenu("More");
    QAction *rename = more->addAction("Rename");
    rename->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    button->setMenu(&menu);
    activate(&window);
    field->setFocus();

    int newLists = 0, renames = 0;
    QObject::connect(newList, &QAction::triggered, button, [&] { ++newLists; });
    QObject::connect(rename, &QAction::triggered, button, [&] { ++renames; });
    // Validation runs when the menu updates.
    bool allowNew = false;
    // The item's state is decided only when the menu is about to show, so a key pressed while the
    // menu is closed has to cause that update first.
    QObject::connect(&menu, &QMenu::aboutToShow, button, [&] { newList->setEnabled(allowNew); });

    // The item starts out enabled. Only an update before the key is tried can disable it and keep
    // the count at 0.
    key(field, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(newLists, 0) << "validation disabled the item";
    // The item is still disabled from the last key, so a button that skipped disabled items before
    // updating would never reach it.
    allowNew = true;
    key(field, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(newLists, 1) << "validation enabled the disabled item before its key was tried";
    key(field, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(renames, 1) << "items of submenus too";

    // Items added later get their keys as well; removed ones lose them.
    QAction *remove = menu.addAction("Delete");
    // The shortcut is given after the item was added, and the menu after the button already had
    // it, so the button has to follow later changes.
    remove->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    int removes = 0;
    QObject::connect(remove, &QAction::triggered, button, [&] { ++removes; });
    key(field, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(removes, 1);
    menu.removeAction(remove);
    key(field, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(removes, 1);
    // removeAction takes the item out of the menu without deleting it, so the test does that.
    delete remove;

    // A submenu that goes away takes its keys along.
    delete more;
    key(field, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(renames, 1);

    // A hidden button's menu answers no keys; nor does a menu taken away.
    button->hide();
    // allowNew is still true, so only the hiding can keep the count from rising.
    key(field, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(newLists, 1);
    // Shown again first, so that the next key fails because the menu was taken away and not
    // because the button is hidden.
    button->show();
    button->setMenu(nullptr);
    key(field, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(newLists, 1);
    EXPECT_TRUE(button->keyEquivalentActions().isEmpty());
}

// --- RVPopUpButton -------------------------------------------------------------------------

TEST(RVPopUpButton, DrawsTheBezelItsArrowsAndTheTitle)
{
    RVPopUpButton button;
    // The first item is the one shown, and its title is made too long for the button so that it
    // has to be cut.
    button.addItemsWithTitles({"A portfolio with a rather long name", "B"});
    const QRectF frame(0, 0, 120, 22);
    button.resize(frame.size().toSize());
    const auto records =
        recordCell(button.size(), [&](kit::GraphicsContext &c) { button.cell().drawWithFrame(c, frame, button); });

    // Two triangles 5 wide and 4 high in white 0.3: up at (105…110, 6…10), down at (105…110, 12…16).
    std::vector<QRectF> arrows;
    // The bezel may be filled as well, so the arrows are picked out by their grey.
    for (const GraphicsRecord &r : ofKind(records, GraphicsRecord::Kind::Fill))
        if (r.color == kit::whiteColor(0.3))
            arrows.push_back(r.bounds);
    ASSERT_EQ(arrows.size(), 2u);
    EXPECT_EQ(arrows[0], QRectF(105, 6, 5, 4));
    EXPECT_EQ(arrows[1], QRectF(105, 12, 5, 4));

    const auto texts = ofKind(records, GraphicsRecord::Kind::Text);
    ASSERT_EQ(texts.size(), 1u);
    // The character is the single ellipsis, U+2026, not three dots.
    EXPECT_TRUE(texts[0].text.endsWith(QChar(0x2026))) << "cut off at the tail: " << texts[0].text.toStdString();
    EXPECT_GE(texts[0].bounds.left(), 10.0);
    // The title may use x 10 to 101, which leaves 4 points before the arrows at 105.
    EXPECT_LE(texts[0].bounds.right(), 10.0 + 91.0);
    EXPECT_DOUBLE_EQ(texts[0].bounds.top(), 4.0);

    button.setPullsDown(true);
    const auto pullDown =
        recordCell(button.size(), [&](kit::GraphicsContext &c) { button.cell().drawWithFrame(c, frame, button); });
    arrows.clear();
    for (const GraphicsRecord &r : ofKind(pullDown, GraphicsRecord::Kind::Fill))
        if (r.color == kit::whiteColor(0.3))
            arrows.push_back(r.bounds);
    ASSERT_EQ(arrows.size(), 1u);
    // A pull-down has one larger triangle in place of the pair.
    EXPECT_EQ(arrows[0], QRectF(103, 9, 8, 6));
}

TEST(RVPopUpButton, HasNoPressedOrDisabledLook)
{
    RVPopUpButton button;
    button.addItemWithTitle("Only");
    button.resize(100, 22);
    // This image is the reference for both states below, compared pixel by pixel.
    const QImage normal = rendered(button);
    // The bezel (2.5, 1.5, 95, 19), white 175/255 at its bottom to white at its top.
    EXPECT_PIXEL_NEAR(normal, 6, 17, grey(gradientAt(17, 175, 255, 20.5, 1.5)), 3);
    button.setDown(true);
    EXPECT_EQ(rendered(button), normal);
    // Let up before disabling, so each state is tried by itself.
    button.setDown(false);
    button.setEnabled(false);
    EXPECT_EQ(rendered(button), normal);
}
