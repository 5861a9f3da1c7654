// One picture of each control, drawn in a shown window. Each picture must show
// something besides the background; with RV_SCREENSHOT_DIR set the pictures
// are also written there as PNG files (and four times enlarged) to be looked at.

#include "gui/RVBottomBarButton.h"
#include "gui/RVButton.h"
#include "gui/RVMenuButton.h"
#include "gui/RVPopUpButton.h"
#include "gui/RVRolloverButton.h"
#include "gui/RVSegmentedControl.h"
#include "gui/RVSlider.h"
#include "gui/RVTransparentSegmentedControl.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/WindowState.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the event loop while it waits, because showing and activating a window take effect through
// events. The condition is tested once more after the time limit, so a change in the last round
// still counts; a timeout is reported as false.
bool waitFor(const std::function<bool()> &condition, int milliseconds = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// A 10-point plus sign, as the bottom bars show.
QIcon plusIcon()
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Both bars start at 4 and are 2 thick, which leaves 4 points on either side (4 + 2 + 4 = 10)
    // and centres the cross.
    painter.fillRect(QRect(4, 0, 2, 10), QColor(60, 60, 60));
    painter.fillRect(QRect(0, 4, 10, 2), QColor(60, 60, 60));
    return QIcon(QPixmap::fromImage(image));
}

// A blue disc 12 points wide with a white centre of 4, which leaves a ring 4 points thick inside a
// transparent margin of 2.
QIcon gearIcon()
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 70, 140));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(6, 6, 4, 4));
    return QIcon(QPixmap::fromImage(image));
}

// Counts the pixels that differ from the window background.
int drawnPixels(const QImage &image, const QColor &background)
{
    // The comparison is exact, so this works only against a background of one flat, known colour,
    // which the fixture's window provides.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background)
                ++count;
    return count;
}

// Does nothing unless RV_SCREENSHOT_DIR is set, so an ordinary run leaves no files. Names must
// differ between pictures, since a second picture with the same name would replace the first.
void keep(const QImage &image, const QString &name)
{
    const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    const QString base = QDir(QString::fromLocal8Bit(dir)).filePath(name);
    image.save(base + ".png");
    image.scaled(image.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(base + "@4x.png");
}

// Gives each test a shown, active window with a flat background. Controls are created as children
// of the window, which deletes them along with itself.
class Screenshots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setStyleSheet(QString());
        // Makes the window paint the palette colour set below, the same colour that shoot() later
        // takes as "nothing drawn".
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, background);
        window.setPalette(palette);
        window.resize(400, 200);
        window.show();
        window.activateWindow();
        // Some controls look different when their window is not the main one, so no picture may be
        // taken before this holds. A failed ASSERT in SetUp() keeps the test body from running.
        ASSERT_TRUE(waitFor([this] { return kit::isMainWindow(&window); }));
    }

    // Places and shows the control, lets pending events run, then takes the picture and checks it.
    // It can be called again for the same control after a change of state, as long as the name is
    // new.
    void shoot(QWidget *control, const QString &name, const QRect &where)
    {
        control->setGeometry(where);
        control->show();
        QApplication::processEvents();
        // Grabs from the window rather than from the control, so the real background shows behind
        // transparent parts. The margin of 4 points keeps the control's edges and surroundings in
        // view.
        const QImage image = window.grab(where.adjusted(-4, -4, 4, 4)).toImage();
        // Asks for more pixels than one row of the control holds: a button 100 wide needs more
        // than 100, so a few stray pixels do not pass as a drawing.
        EXPECT_GT(drawnPixels(image, background), where.width()) << name.toStdString() << " draws nothing";
        keep(image, name);
    }

    QColor background{236, 236, 236};
    QWidget window;
};

} // namespace

TEST_F(Screenshots, Buttons)
{
    auto *button = new RVButton("Choose...", &window);
    button->awakeFromNib();
    shoot(button, "RVButton", QRect(10, 10, 100, 25));
    // Sets the pressed look directly, with no mouse events and no click.
    button->setDown(true);
    shoot(button, "RVButton-pressed", QRect(10, 10, 100, 25));

    auto *imageButton = new RVButton(&window);
    imageButton->setIcon(gearIcon());
    imageButton->setText("Options");
    shoot(imageButton, "RVButton-image", QRect(10, 50, 110, 25));

    auto *bottom = new RVBottomBarButton(&window);
    bottom->setIcon(plusIcon());
    shoot(bottom, "RVBottomBarButton-main", QRect(10, 90, 31, 25));
    bottom->setDown(true);
    shoot(bottom, "RVBottomBarButton-main-pressed", QRect(10, 90, 31, 25));
    // Released again, so that the last picture of this button differs from its first through the
    // window state and not through a press.
    bottom->setDown(false);

    auto *rollover = new RVRolloverButton(&window);
    rollover->setIcon(gearIcon());
    shoot(rollover, "RVRolloverButton-away", QRect(150, 10, 20, 20));
    // Called directly, so the picture does not depend on where the real pointer is.
    rollover->mouseEntered();
    shoot(rollover, "RVRolloverButton-over", QRect(150, 10, 20, 20));

    QMenu menu;
    menu.addAction("Open");
    auto *menuButton = new RVMenuButton(&window);
    menuButton->setMenu(&menu);
    menuButton->setIcon(gearIcon());
    menuButton->setBordered(false);
    shoot(menuButton, "RVMenuButton", QRect(150, 50, 24, 22));

    // Another window takes the main look: the bottom-bar button goes lighter.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    // Waits until the other window has really become main; a picture taken earlier could still
    // show the button's first look.
    ASSERT_TRUE(waitFor([&] { return kit::isMainWindow(&other); }));
    shoot(bottom, "RVBottomBarButton-other", QRect(10, 90, 31, 25));
}

TEST_F(Screenshots, PopUpButtons)
{
    auto *popUp = new RVPopUpButton(&window);
    // The small font is set here and on the pull-down button, while the one between them keeps its
    // default font for comparison.
    popUp->setFont(kit::systemFont(kit::kSmallSystemFontSize));
    // The long title tests how the text fits into a button just 150 points wide.
    popUp->addItemsWithTitles({"Portfolio with a long name", "Other"});
    shoot(popUp, "RVPopUpButton", QRect(10, 10, 150, 22));
    auto *regular = new RVPopUpButton(&window);
    regular->addItemsWithTitles({"Regular size", "Other"});
    shoot(regular, "RVPopUpButton-13", QRect(200, 10, 150, 22));
    // The second argument makes this a pull-down button. The empty rectangle does not matter,
    // because shoot() sets the geometry.
    auto *pullDown = new RVPopUpButton(QRectF(), true, &window);
    pullDown->setFont(kit::systemFont(kit::kSmallSystemFontSize));
    pullDown->addItemsWithTitles({"Actions", "Copy"});
    shoot(pullDown, "RVPopUpButton-pullDown", QRect(10, 50, 100, 22));
}

TEST_F(Screenshots, SegmentedControlsAndSlider)
{
    auto *segmented = new RVSegmentedControl(&window);
    segmented->setFont(kit::systemFont(kit::kSmallSystemFontSize));
    // The count comes first, since labels, images and widths are set by segment index, here 0 to
    // 2.
    segmented->setSegmentCount(3);
    segmented->setLabel("Day", 0);
    segmented->setLabel("Week", 1);
    segmented->setLabel("Month", 2);
    segmented->awakeFromNib();
    segmented->setSelectedSegment(1);
    // The width is taken from sizeHint() once the font and labels are set, so that the picture
    // fits the finished control.
    shoot(segmented, "RVSegmentedControl", QRect(10, 10, segmented->sizeHint().width(), 21));

    auto *icons = new RVSegmentedControl(&window);
    // In momentary mode a segment does not stay selected, so unlike the control above none is
    // chosen before the picture.
    icons->setTrackingMode(kit::SegmentedControl::Momentary);
    icons->setSegmentCount(2);
    icons->setImage(plusIcon().pixmap(10).toImage(), 0);
    icons->setWidth(32, 0);
    icons->setLabel("-", 1);
    icons->setWidth(32, 1);
    icons->awakeFromNib();
    shoot(icons, "RVSegmentedControl-momentary", QRect(10, 50, icons->sizeHint().width(), 21));

    auto *transparent = new RVTransparentSegmentedControl(&window);
    transparent->setFont(kit::systemFont(kit::kSmallSystemFontSize));
    transparent->setSegmentCount(3);
    transparent->setLabel("All", 0);
    transparent->setLabel("Stocks", 1);
    // Only the middle segment gets a width of its own, so the picture shows a set width beside two
    // segments left at their default.
    transparent->setWidth(50, 1);
    transparent->setLabel("Funds", 2);
    transparent->setSelectedSegment(0);
    shoot(transparent, "RVTransparentSegmentedControl", QRect(10, 90, 150, 24));

    auto *slider = new RVSlider(&window);
    slider->setRange(0, 100);
    // A value of 30 in a range of 0 to 100 puts the knob at three tenths of the track, away from
    // both ends and the middle.
    slider->setValue(30);
    shoot(slider, "RVSlider", QRect(200, 10, 150, 21));
}
