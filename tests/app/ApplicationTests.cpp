#include "RVApplication.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <gtest/gtest.h>

TEST(Application, StartsWithMainWindowAndQuitsCleanly)
{
    RVApplication application;
    application.start();
    ASSERT_NE(application.mainWindow(), nullptr);
    EXPECT_TRUE(application.mainWindow()->isVisible());
    EXPECT_EQ(application.mainWindow()->windowTitle(), QStringLiteral("Ruvello"));

    // Quitting from inside the event loop ends it and closes the window.
    QTimer::singleShot(0, &application, [&] { application.quit(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(application.mainWindow()->isVisible());
}
