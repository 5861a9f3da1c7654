// The shared progress panel and the translucent rounded window it is made of.

#include "EventLoopHelpers.h"

#include "gui/RVProgressWindow.h"
#include "gui/RVTransparentRoundedWindow.h"

#include "kit/ui/ProgressIndicator.h"
#include "kit/ui/View.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QLabel>
#include <QScreen>
#include <QThread>

#include <gtest/gtest.h>

namespace {

void settle()
{
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

std::vector<RVProgressWindow *> visiblePanels()
{
    std::vector<RVProgressWindow *> panels;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *panel = qobject_cast<RVProgressWindow *>(w); panel && panel->isVisible())
            panels.push_back(panel);
    }
    return panels;
}

class ProgressWindow : public ::testing::Test
{
protected:
    void TearDown() override
    {
        RVProgressWindow::hideProgressWindow();
        settle();
    }
};

} // namespace

TEST_F(ProgressWindow, HidingWithNothingShownDoesNothing)
{
    RVProgressWindow::hideProgressWindow();
    settle();
    EXPECT_EQ(RVProgressWindow::shownProgressWindow(), nullptr);
    EXPECT_TRUE(visiblePanels().empty());
}

TEST_F(ProgressWindow, LaysOutTheLabelAndTheIndicator)
{
    RVProgressWindow::showProgressWindowWithText(QStringLiteral("Loading Ruvello database..."));
    RVProgressWindow *panel = RVProgressWindow::shownProgressWindow();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    QLabel *label = panel->textField();
    EXPECT_EQ(label->text(), QStringLiteral("Loading Ruvello database..."));
    EXPECT_EQ(label->font().pixelSize(), 14);
    EXPECT_EQ(label->size(), label->sizeHint()); // sized to fit its text

    EXPECT_EQ(panel->height(), 55);
    EXPECT_EQ(panel->width(), label->width() + 72);
    // In the panel's unflipped coordinates the label sits at (50, 18), the
    // indicator at (13, 11) with 32 x 32.
    EXPECT_EQ(kit::frame(label).topLeft(), QPointF(50, 18));
    EXPECT_EQ(label->geometry().top(), 55 - 18 - label->height());
    EXPECT_EQ(kit::frame(panel->progressIndicator()), QRectF(13, 11, 32, 32));
    EXPECT_EQ(panel->progressIndicator()->geometry(), QRect(13, 12, 32, 32));
    EXPECT_TRUE(panel->progressIndicator()->isAnimating());

    // Floating above the other windows, in the middle of the screen.
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(panel->frameGeometry().center().x(), panel->screen()->availableGeometry().center().x());
}

TEST_F(ProgressWindow, ShowingAgainLeavesOnePanelWithTheNewText)
{
    RVProgressWindow::showProgressWindowWithText(QStringLiteral("One"));
    RVProgressWindow *first = RVProgressWindow::shownProgressWindow();
    const int shortWidth = first->width();
    RVProgressWindow::showProgressWindowWithText(QStringLiteral("A much longer line of text than before"));
    settle();
    const auto panels = visiblePanels();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0]->textField()->text(), QStringLiteral("A much longer line of text than before"));
    EXPECT_GT(panels[0]->width(), shortWidth);
    EXPECT_EQ(panels[0]->width() - panels[0]->textField()->width(), 72);
    EXPECT_EQ(panels[0]->height(), 55);

    RVProgressWindow::hideProgressWindow();
    settle();
    EXPECT_TRUE(visiblePanels().empty());
    EXPECT_EQ(RVProgressWindow::shownProgressWindow(), nullptr);
}

TEST_F(ProgressWindow, CallsFromAnotherThreadAreCarriedOutOnTheMainThread)
{
    QThread *worker =
        QThread::create([] { RVProgressWindow::showProgressWindowWithText(QStringLiteral("Rebuilding database...")); });
    worker->start();
    worker->wait();
    delete worker;
    settle();
    RVProgressWindow *panel = RVProgressWindow::shownProgressWindow();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->thread(), QApplication::instance()->thread());
    EXPECT_EQ(panel->textField()->text(), QStringLiteral("Rebuilding database..."));
}

TEST(RVTransparentRoundedWindow, TheBackgroundIsARoundedTranslucentShapeWithABorderInside)
{
    RVTransparentRoundedWindow window(QRectF(0, 0, 120, 60));
    EXPECT_EQ(window.windowBackgroundColor(), QColor::fromRgbF(1, 1, 1, 0.85f));
    EXPECT_EQ(window.borderColor(), QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.75f));
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    const QImage image = window.backgroundImage();
    ASSERT_EQ(image.size(), QSize(120, 60));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // the corner is cut off
    EXPECT_EQ(image.pixelColor(60, 30).alpha(), 217); // 0.85 inside
    EXPECT_EQ(image.pixelColor(60, 30).red(), 255);
    // Two points of border inside the edge, stroked over the fill: alpha
    // 0.75 + 0.85 x 0.25, grey (0.1 x 0.75 + 0.85 x 0.25) / that.
    EXPECT_NEAR(image.pixelColor(0, 30).alpha(), 245, 1);
    EXPECT_NEAR(image.pixelColor(1, 30).alpha(), 245, 1);
    EXPECT_NEAR(image.pixelColor(0, 30).red(), 76, 1);
    EXPECT_NEAR(image.pixelColor(1, 30).red(), 76, 1);
    EXPECT_EQ(image.pixelColor(2, 30).red(), 255); // the fill from there on

    // A new colour or frame redraws it with the new shape.
    window.setWindowBackgroundColor(Qt::blue);
    EXPECT_EQ(window.backgroundImage().pixelColor(60, 30), QColor(Qt::blue));
    window.setBorderColor(Qt::red);
    EXPECT_EQ(window.backgroundImage().pixelColor(1, 30).red(), 255);
    window.setFrame(QRectF(10, 10, 200, 80), true);
    EXPECT_EQ(window.backgroundImage().size(), QSize(200, 80));
    EXPECT_EQ(window.backgroundImage().pixelColor(100, 40), QColor(Qt::blue));
}

// On a real X server without a compositing manager (Xvfb) what lies behind the panel's rounded
// corners shows there, not black; the corners and the inside are read back from the screen. Run on
// the xcb platform only (the "xvfb" test of this folder); elsewhere there is no screen to read.
TEST(ProgressWindowOnX11, CornersShowWhatLiesBehindThePanel)
{
    if (QGuiApplication::platformName() != u"xcb"_qs)
        GTEST_SKIP() << "needs an X server";
    QWidget backdrop;
    backdrop.setWindowFlags(Qt::FramelessWindowHint);
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(0, 160, 0));
    backdrop.setPalette(palette);
    backdrop.setGeometry(QApplication::primaryScreen()->geometry());
    backdrop.show();
    RVProgressWindow::showProgressWindowWithText(QStringLiteral("Loading Ruvello database..."));
    RVProgressWindow *panel = RVProgressWindow::shownProgressWindow();
    ASSERT_NE(panel, nullptr);
    // Read the screen once the panel shows over the backdrop (its inside light, a corner green); if it
    // never does, the checks below say what is there.
    QRect frame;
    QImage screen;
    rvtest::waitUntil(
        [&] {
            frame = panel->frameGeometry();
            screen = QApplication::primaryScreen()->grabWindow(0).toImage();
            const QColor inside = screen.pixelColor(frame.left() + 8, frame.center().y());
            const QColor corner = screen.pixelColor(frame.topLeft());
            return inside.value() > 150 && corner.green() > 120 && corner.red() < 60;
        },
        10000);
    if (const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR"); !dir.isEmpty())
        screen.copy(frame.adjusted(-10, -10, 10, 10))
            .save(QString::fromLocal8Bit(dir) + QStringLiteral("/ProgressWindowX11.png"));
    for (const QPoint corner : {frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight()}) {
        const QColor c = screen.pixelColor(corner);
        EXPECT_TRUE(c.green() > 120 && c.red() < 60)
            << "corner " << corner.x() << "," << corner.y() << " " << c.name().toStdString();
    }
    // Inside: the light panel, never black.
    const QColor inside = screen.pixelColor(frame.left() + 8, frame.center().y());
    EXPECT_GT(inside.value(), 150) << inside.name().toStdString();
    RVProgressWindow::hideProgressWindow();
}
