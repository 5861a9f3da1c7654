// Views and frames in the platform's coordinates, autoresizing, sizing to fit,
// system colours, alerts and sheets, the spinning indicator.

#include "EventLoopHelpers.h"

#include "kit/RunLoop.h"
#include "kit/ui/Alert.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/ProgressIndicator.h"
#include "kit/ui/Sheets.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/View.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Parent whose user space runs downwards from the top, so a child's frame and its Qt geometry have
// the same y. The frame tests set it against a plain widget, where y is measured from the bottom.
class FlippedView : public kit::View
{
public:
    using kit::View::View;
    bool isFlipped() const override { return true; }
};

// A view that paints its bounds' lower-left quarter (in its user space).
class QuarterView : public kit::View
{
public:
    using kit::View::View;

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &) override
    {
        context.setFillColor(Qt::red);
        // In an unflipped 40 by 20 view this is the user rectangle 0, 0, 20, 10, which lands on
        // widget rows 10 to 19, the lower half.
        context.fillRect(QRectF(0, 0, width() / 2.0, height() / 2.0));
    }
};

} // namespace

TEST(Views, FramesAreReadInTheParentsUserSpace)
{
    QWidget plain;
    plain.resize(200, 55);
    QLabel label(&plain);
    kit::setFrame(&label, QRectF(50, 18, 30, 17));
    // The widget y is the parent height less the frame's y and height: 55 - 18 - 17 = 20.
    EXPECT_EQ(label.geometry(), QRect(50, 20, 30, 17)); // unflipped: measured from the bottom
    EXPECT_EQ(kit::frame(&label), QRectF(50, 18, 30, 17));

    FlippedView flipped;
    flipped.resize(200, 55);
    QLabel inFlipped(&flipped);
    kit::setFrame(&inFlipped, QRectF(50, 18, 30, 17));
    EXPECT_EQ(inFlipped.geometry(), QRect(50, 18, 30, 17));

    // Resizing keeps the origin: in an unflipped parent that is the bottom edge.
    kit::setFrameSize(&label, QSizeF(40, 27));
    // The bottom edge stays 18 above the parent's bottom, so the extra height pushes the top up:
    // 55 - 18 - 27 = 10.
    EXPECT_EQ(label.geometry(), QRect(50, 10, 40, 27));

    // Flipping the parent moves no child. The label keeps widget y 10, and its frame is now read
    // from the top, so y becomes 10 where it was 18.
    kit::setFlipped(&plain, true);
    EXPECT_TRUE(kit::isFlipped(&plain));
    EXPECT_EQ(kit::frame(&label), QRectF(50, 10, 40, 27));
}

TEST(Views, UserSpaceOfAViewIsUnflippedUnlessItSaysSo)
{
    QuarterView view;
    view.resize(40, 20);
    // grab() renders the widget into a pixmap, so the view need not be shown.
    const QImage image = view.grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 15), QColor(Qt::red)); // lower-left
    EXPECT_NE(image.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(view.widgetPointFromUser(QPointF(5, 5)), QPointF(5, 15));
    // A rectangle's top edge in the widget is its upper edge in user space: 20 - (0 + 5) = 15. A
    // point has no height to take off, so y 5 above becomes 20 - 5 = 15.
    EXPECT_EQ(view.widgetRectFromUser(QRectF(0, 0, 10, 5)), QRectF(0, 15, 10, 5));
}

TEST(Views, SubviewsFollowTheirAutoresizingFlags)
{
    kit::View parent;
    parent.resize(100, 100);
    // Qt delivers a resize event at once to a visible widget but holds it back for a hidden one,
    // so the parent must be shown before the resize below can move its children.
    parent.show();
    // Declared after the parent, so they are destroyed first and leave its child list. In the
    // other order the parent would try to delete objects that live on the stack.
    QWidget fixed(&parent), wide(&parent), topStuck(&parent), centred(&parent);
    for (QWidget *w : {&fixed, &wide, &topStuck, &centred})
        kit::setFrame(w, QRectF(10, 10, 20, 20));
    kit::setAutoresizingMask(&wide, kit::ViewWidthSizable);
    kit::setAutoresizingMask(&topStuck, kit::ViewMinYMargin);
    kit::setAutoresizingMask(&centred, kit::ViewMinXMargin | kit::ViewMaxXMargin);
    // The parent grows by 60 across and 40 up. What each child does with that growth is decided by
    // its mask, and a child without a mask takes none of it.
    parent.resize(160, 140);
    EXPECT_EQ(kit::frame(&fixed), QRectF(10, 10, 20, 20)); // stays at the bottom-left
    // The width takes the whole growth: 20 + 60 = 80.
    EXPECT_EQ(kit::frame(&wide), QRectF(10, 10, 80, 20));
    // The margin below takes the growth: 10 + 40 = 50, leaving 140 - 50 - 20 = 70 above, as
    // before.
    EXPECT_EQ(kit::frame(&topStuck), QRectF(10, 50, 20, 20)); // keeps its distance from the top
    // Two flexible margins share the 60 equally, 30 on either side, so x becomes 10 + 30 = 40.
    EXPECT_EQ(kit::frame(&centred), QRectF(40, 10, 20, 20));
}

TEST(Views, SizeToFitAnswersForControlsOnly)
{
    QWidget parent;
    parent.resize(300, 100);
    QLabel label(QStringLiteral("A label to fit"), &parent);
    kit::setFrame(&label, QRectF(10, 10, 5, 5));
    ASSERT_TRUE(kit::sizeToFit(&label));
    EXPECT_EQ(label.size(), label.sizeHint());
    // topLeft() of the frame is the corner with the smallest x and y, which in this unflipped
    // parent is the lower-left one. The label therefore grows upwards and to the right.
    EXPECT_EQ(kit::frame(&label).topLeft(), QPointF(10, 10)); // the origin stays

    QWidget container(&parent);
    kit::setFrame(&container, QRectF(0, 0, 7, 7));
    // A plain widget is not a control with a fitting size, so the call reports false and must
    // leave the size as it was.
    EXPECT_FALSE(kit::sizeToFit(&container));
    EXPECT_EQ(container.size(), QSize(7, 7));
}

TEST(Views, CenteredWindowsSitAThirdDown)
{
    QWidget window;
    window.resize(200, 100);
    kit::centerWindow(&window);
    const QRect available = window.screen()->availableGeometry();
    EXPECT_EQ(window.frameGeometry().center().x(), available.center().x());
    // A third of the free height goes above the window. With 700 available and a frame 100 high
    // the gap is 600 / 3 = 200; the division drops fractions.
    EXPECT_EQ(window.frameGeometry().top() - available.top(),
              (available.height() - window.frameGeometry().height()) / 3);
}

TEST(SystemColors, TheTableIsFixed)
{
    EXPECT_EQ(kit::systemColor(kit::SystemColor::Gray), kit::whiteColor(0.5));
    EXPECT_EQ(kit::systemColor(kit::SystemColor::Shadow), QColor(Qt::black));
    EXPECT_EQ(kit::systemColor(kit::SystemColor::Clear).alpha(), 0);
    EXPECT_EQ(kit::systemColor(kit::SystemColor::AlternateSelectedControl), QColor(56, 117, 215));
    // Walks the enumerators by their integer values, so a colour placed between Black and
    // SelectedKnob is checked without a change here. The streamed index tells which one failed.
    for (int i = int(kit::SystemColor::Black); i <= int(kit::SystemColor::SelectedKnob); ++i)
        EXPECT_TRUE(kit::systemColor(kit::SystemColor(i)).isValid()) << i;
    EXPECT_EQ(kit::rgb255(130, 138, 152), QColor(130, 138, 152));
}

TEST(Alerts, ClassicButtonsAnswerTheClassicCodesAndTextStaysPlain)
{
    // The caller owns the alert here, because it is not run as a sheet that deletes itself. The
    // null third title adds no button, which leaves two.
    std::unique_ptr<kit::Alert> alert(
        kit::Alert::alertWithMessageText(QStringLiteral("Delete?"), QStringLiteral("Delete"), QStringLiteral("Cancel"),
                                         QString(), QStringLiteral("<b>%1</b> & more")));
    ASSERT_EQ(alert->buttons().size(), 2);
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->informativeText(), QStringLiteral("<b>%1</b> & more"));
    // The box's own text format does not prove how the informative text is drawn, so the child
    // labels are searched for one that holds the same string and is plain text itself.
    bool shownLiterally = false;
    for (QLabel *label : alert->findChildren<QLabel *>())
        shownLiterally =
            shownLiterally || (label->text() == alert->informativeText() && label->textFormat() == Qt::PlainText);
    EXPECT_TRUE(shownLiterally);
    EXPECT_EQ(alert->returnCodeForButton(alert->defaultButton()), kit::Alert::DefaultReturn);
    EXPECT_EQ(alert->returnCodeForButton(alert->escapeButton()), kit::Alert::AlternateReturn);

    kit::Alert modern;
    QPushButton *first = modern.addButtonWithTitle(QStringLiteral("Save"));
    QPushButton *second = modern.addButtonWithTitle(QStringLiteral("Don't Save"));
    // Buttons added one by one answer by the order of adding, not by the Default and Alternate
    // codes of the factory above.
    EXPECT_EQ(modern.returnCodeForButton(first), kit::Alert::FirstButtonReturn);
    EXPECT_EQ(modern.returnCodeForButton(second), kit::Alert::SecondButtonReturn);
}

TEST(Alerts, AsASheetTheClosureRunsOnceWithTheCodeAndIsLetGo)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    // The QPointer turns null when the alert is deleted, which lets the test watch a deletion it
    // does not perform.
    QPointer<kit::Alert> alert = kit::Alert::alertWithMessageText(QStringLiteral("Sure?"), QStringLiteral("OK"),
                                                                  QStringLiteral("Cancel"), QString(), QString());
    alert->setShowsSuppressionButton(true);
    ASSERT_NE(alert->checkBox(), nullptr);
    EXPECT_FALSE(alert->suppressionButton()->isChecked());

    // The closure captures a copy, so the use count shows its lifetime: 2 while the alert holds
    // the closure, 1 once it has been let go.
    auto held = std::make_shared<int>(0);
    std::vector<int> codes;
    alert->beginSheetModalForWindow(&window, [&codes, held](int code) { codes.push_back(code); });
    EXPECT_EQ(held.use_count(), 2);
    // beginSheetModalForWindow returns without waiting for an answer, so the open sheet can be
    // examined and clicked from here.
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->parentWidget(), &window);
    alert->suppressionButton()->setChecked(true);
    alert->defaultButton()->click();
    // The alert ends and deletes itself.
    ASSERT_TRUE(rvtest::waitUntil([&] {
        // Plain event processing at this loop level may leave a deleteLater() pending, so deferred
        // deletions are sent explicitly. Without this the wait for the null pointer could run out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !codes.empty() && alert.isNull();
    }));
    EXPECT_EQ(codes, std::vector<int>{kit::Alert::DefaultReturn});
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(alert.isNull()); // it deleted itself
}

TEST(Sheets, AnyDialogEndsWithItsCode)
{
    QWidget window;
    window.show();
    // Made without a parent. beginSheet gives it the window as parent, and the window's destructor
    // then deletes it if it is still there.
    auto *panel = new QDialog;
    std::vector<int> codes;
    kit::beginSheet(panel, &window, [&](int code) { codes.push_back(code); });
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_TRUE(panel->isVisible());
    panel->done(1);
    panel->done(0); // a second end after the first runs nothing more
    EXPECT_EQ(codes, std::vector<int>{1});
}

TEST(ProgressIndicators, SpinWhileAnimating)
{
    kit::ProgressIndicator indicator;
    indicator.resize(32, 32);
    indicator.show();
    EXPECT_FALSE(indicator.isAnimating());
    indicator.startAnimation();
    EXPECT_TRUE(indicator.isAnimating());
    // The wait asks just for a different step, not a larger one, so it does not depend on how the
    // steps are counted.
    const int step = indicator.step();
    EXPECT_TRUE(rvtest::waitUntil([&] { return indicator.step() != step; }));
    indicator.stopAnimation();
    EXPECT_FALSE(indicator.isAnimating());
    const QImage image = indicator.grab().toImage();
    bool painted = false;
    for (int y = 0; y < image.height() && !painted; ++y)
        for (int x = 0; x < image.width() && !painted; ++x)
            painted = image.pixelColor(x, y).alpha() > 0 && image.pixelColor(x, y).red() < 200;
    EXPECT_TRUE(painted); // shown when stopped, by default
}

TEST(Alerts, DefaultModeWorkWaitsWhileTheAlertRunsModally)
{
    kit::Alert alert;
    QPushButton *ok = alert.addButtonWithTitle(QStringLiteral("OK"));
    bool ranDuringAlert = false;
    bool alertOpen = true;
    // Copies alertOpen at the moment the block runs, so the result tells whether that happened
    // before or after runModal returned.
    kit::RunLoop::current().performNextPass([&] { ranDuringAlert = alertOpen; });
    // The click has to come from a timer, since runModal does not return until a button is
    // pressed. With the button as context the timer is dropped if the button goes first.
    QTimer::singleShot(50, ok, [ok] { ok->click(); });
    EXPECT_EQ(alert.runModal(), kit::Alert::FirstButtonReturn);
    // Must be cleared before events are processed again, otherwise a block that rightly waited
    // would still store true.
    alertOpen = false;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ranDuringAlert);
}
