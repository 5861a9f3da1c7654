// Where windows open: a frame is moved (and shrunk when larger) to lie wholly on the free area of
// its screen; a new window is centred on its parent; one placed before stays where it was.

#include "kit/ui/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

TEST(WindowPlacement, AFrameIsMovedAndShrunkOntoTheFreeArea)
{
    // A 1440 x 900 screen with a 25-point panel at the top.
    const QRect available(0, 25, 1440, 875);
    const struct
    {
        const char *name;
        QRect frame;
        QRect fitted;
    } cases[] = {
        {"inside stays", QRect(100, 100, 600, 400), QRect(100, 100, 600, 400)},
        {"below the bottom edge goes up", QRect(400, 700, 720, 640), QRect(400, 260, 720, 640)},
        {"past the right edge goes left", QRect(1200, 100, 600, 400), QRect(840, 100, 600, 400)},
        {"above the panel comes down", QRect(100, 0, 600, 400), QRect(100, 25, 600, 400)},
        {"left of the screen comes right", QRect(-300, 100, 600, 400), QRect(0, 100, 600, 400)},
        {"taller than the area is shrunk", QRect(100, 100, 600, 1200), QRect(100, 25, 600, 875)},
        {"wider and taller fills it", QRect(-50, -50, 2000, 2000), available},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kit::rectFittedInside(c.frame, available), c.fitted);
    }
    // No known area: the frame as it is.
    EXPECT_EQ(kit::rectFittedInside(QRect(5, 5, 10, 10), QRect()), QRect(5, 5, 10, 10));
}

TEST(WindowPlacement, ANewFrameIsCentredOnItsParentAndStillOnTheScreen)
{
    const QRect available(0, 0, 1440, 900);
    EXPECT_EQ(kit::rectCentredOn(QSize(400, 300), QRect(100, 100, 1000, 700), available), QRect(400, 300, 400, 300));
    // A parent near the bottom right corner: as centred as the screen allows.
    EXPECT_EQ(kit::rectCentredOn(QSize(720, 620), QRect(900, 600, 500, 300), available), QRect(720, 280, 720, 620));
}

TEST(WindowPlacement, AWindowOpensCentredOnItsParentThenWhereItWas)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    QWidget parent;
    parent.resize(area.width() / 2, area.height() / 2);
    parent.move(area.topLeft());
    parent.show();
    QWidget panel(nullptr, Qt::Window);
    panel.resize(area.width() / 4, area.height() / 4);
    kit::placeWindow(&panel, &parent);
    // Centred by its frame, which a window not shown yet has only as the parent's (a point or two).
    EXPECT_LE((panel.frameGeometry().center() - parent.frameGeometry().center()).manhattanLength(), 4);

    // Moved by the user, hidden and opened again: where it was.
    panel.show();
    panel.move(area.left() + 3, area.top() + 7);
    panel.hide();
    kit::placeWindow(&panel, &parent);
    EXPECT_EQ(panel.pos(), QPoint(area.left() + 3, area.top() + 7));

    // A restored place past the screen's corner: pulled back onto the screen, the size kept.
    QWidget restored(nullptr, Qt::Window);
    restored.resize(200, 150);
    kit::placeWindowAt(&restored, area.bottomRight() + QPoint(500, 500));
    EXPECT_TRUE(area.contains(restored.frameGeometry()))
        << restored.frameGeometry().x() << "," << restored.frameGeometry().y();
    EXPECT_EQ(restored.size(), QSize(200, 150));
    EXPECT_EQ(kit::windowFrameOrigin(&restored), restored.pos());
}
