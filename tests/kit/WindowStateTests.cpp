// The main and key windows: plain windows become main when they become key;
// sheets, dialogs and panels become key and leave the main look where it was.

#include "kit/ui/Sheets.h"
#include "kit/ui/WindowState.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs the event loop in slices of up to 10 ms until the condition holds or the time is up.
// Running out of time is no failure in itself: the caller gets false and has to assert on it. The
// condition is called at least twice, so it must have no side effects.
bool waitFor(const std::function<bool()> &condition, int milliseconds = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition that came true during the last slice of events still counts.
    return condition();
}

// Drops the result of the wait, so a test that depends on the activation asserts it afterwards.
void activate(QWidget *window)
{
    window->show();
    window->activateWindow();
    waitFor([window] { return QApplication::activeWindow() == window; });
}

} // namespace

TEST(WindowState, APlainWindowBecomesMainAndKeyWhenActivated)
{
    kit::WindowState *state = kit::WindowState::sharedInstance();
    ASSERT_NE(state, nullptr);
    QWidget first, second;
    first.resize(200, 100);
    second.resize(200, 100);
    activate(&first);
    ASSERT_EQ(QApplication::activeWindow(), &first);
    EXPECT_EQ(state->mainWindow(), &first);
    EXPECT_EQ(state->keyWindow(), &first);
    EXPECT_TRUE(kit::isMainWindow(&first));
    EXPECT_TRUE(kit::isKeyWindow(&first));

    // A widget asks for its window.
    auto *child = new QWidget(&second);
    // The child was created before its window is shown, so it appears along with it.
    activate(&second);
    ASSERT_EQ(QApplication::activeWindow(), &second);
    EXPECT_TRUE(kit::isMainWindow(child));
    EXPECT_FALSE(kit::isMainWindow(&first));
    EXPECT_FALSE(kit::isKeyWindow(&first));
    EXPECT_FALSE(kit::isMainWindow(nullptr));
}

TEST(WindowState, AWindowModalSheetBecomesKeyButItsWindowStaysMain)
{
    kit::WindowState *state = kit::WindowState::sharedInstance();
    // The counters outlive the window: its destruction still reports to the connection below.
    int mainChanges = 0;
    // Starts at a value the sheet never ends with, so that the 1 below can only come from the
    // callback.
    int code = -1;
    QWidget window;
    window.resize(300, 200);
    activate(&window);
    ASSERT_TRUE(kit::isMainWindow(&window));

    // Connected after the activation, so the count starts at 0 with the window already main. The
    // window is the context object, which ends the connection along with it although the shared
    // state lives on.
    QObject::connect(state, &kit::WindowState::mainWindowChanged, &window, [&](QWidget *) { ++mainChanges; });
    auto *sheet = new QDialog;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    kit::beginSheet(sheet, &window, [&](int c) { code = c; });
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == sheet; }));
    EXPECT_TRUE(kit::isKeyWindow(sheet));
    EXPECT_FALSE(kit::isKeyWindow(&window));
    EXPECT_TRUE(kit::isMainWindow(&window)) << "the sheet took the main look from its window";
    EXPECT_FALSE(kit::isMainWindow(sheet));
    EXPECT_EQ(mainChanges, 0);

    // The code is checked with no wait in between, so the callback has to run within done(). The
    // sheet deletes itself on closing and must not be used after this.
    sheet->done(1);
    EXPECT_EQ(code, 1);
    // The window manager gives the window back its activation.
    activate(&window);
    EXPECT_TRUE(kit::isMainWindow(&window));
    EXPECT_TRUE(kit::isKeyWindow(&window));
}

TEST(WindowState, PanelsAndDialogsWithoutAWindowKeepTheLastMainWindow)
{
    QWidget window;
    window.resize(300, 200);
    activate(&window);
    ASSERT_TRUE(kit::isMainWindow(&window));

    QWidget panel(nullptr, Qt::Tool);
    panel.resize(100, 100);
    activate(&panel);
    ASSERT_EQ(QApplication::activeWindow(), &panel);
    EXPECT_TRUE(kit::isKeyWindow(&panel));
    EXPECT_TRUE(kit::isMainWindow(&window));
    EXPECT_FALSE(kit::canBecomeMainWindow(&panel));

    // Once allowed, the panel becomes main.
    kit::setCanBecomeMainWindow(&panel, true);
    // No events are processed after the permission changes: the panel, already key, has to become
    // main at once.
    EXPECT_TRUE(kit::isMainWindow(&panel));
    EXPECT_FALSE(kit::isMainWindow(&window));

    // Hidden, the old main window gives up the main look too.
    kit::setCanBecomeMainWindow(&panel, false);
    window.hide();
    // Recomputes the state directly rather than waiting for events to report the hidden window.
    kit::WindowState::sharedInstance()->refresh();
    EXPECT_FALSE(kit::isMainWindow(&window));
}

TEST(WindowState, WithoutAnActiveWindowNothingIsMainOrKey)
{
    QWidget window;
    window.resize(100, 100);
    activate(&window);
    ASSERT_TRUE(kit::isMainWindow(&window));
    window.close();
    // Losing the activation may take some turns of the event loop, so the state is read only after
    // this wait.
    waitFor([] { return QApplication::activeWindow() == nullptr; });
    EXPECT_EQ(kit::WindowState::sharedInstance()->mainWindow(), nullptr);
    EXPECT_EQ(kit::WindowState::sharedInstance()->keyWindow(), nullptr);
}
