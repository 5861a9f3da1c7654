// The main of every test suite: a temporary HOME and XDG folders for the whole
// process (CTest runs each test in its own process), UTC and a plain English
// locale unless a test pins others, the offscreen platform, and one
// QApplication with the Fusion style and the bundled DejaVu Sans font. The
// engine's suites, which link no widgets, get a QCoreApplication instead
// (built without RV_TEST_MAIN_WIDGETS). A Qt warning fails the running test unless it declared it.

#include "LoopbackHttpServer.h"
#include "QtWarnings.h"
#include "TestEnvironment.h"

#include "kit/FileWriting.h"
#include "kit/UserDefaults.h"

#ifdef RV_TEST_MAIN_WIDGETS
#include "kit/ui/Fonts.h"

#include <QApplication>
#include <QStyleFactory>
#else
#include <QCoreApplication>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// A death test's child runs this main again with an internal flag and ends by dying, and a test
// that kills a copy of its suite it started says so with RV_TEST_CHILD: nothing such a child makes
// is removed at its exit, so it makes its HOME inside its parent's (inherited in its environment),
// which the parent removes whole.
bool isChildOfATest(int argc, char **argv)
{
    if (std::getenv("RV_TEST_CHILD"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Every suite runs in the same time zone and locale, whatever the environment's: the shared
    // formatters take the locale when they are first used, so one test run under another would set
    // the numbers of every later test in the process.
    ::setenv("TZ", "UTC", 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LANGUAGE");
    ::tzset();
    const char *parentHome = std::getenv("HOME");
    auto home = isChildOfATest(argc, argv) && parentHome
        ? std::make_unique<rvtest::TemporaryHome>(QString::fromLocal8Bit(parentHome))
        : std::make_unique<rvtest::TemporaryHome>();

#ifdef RV_TEST_MAIN_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    QCoreApplication::setApplicationName(QStringLiteral("Ruvello"));
#ifdef RV_TEST_MAIN_WIDGETS
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#endif
    // No test reaches the internet: the shared reference-rate source, made by any currency pair,
    // downloads from a loopback address that refuses connections.
    kit::UserDefaults::standard().registerDefaults(
        kit::Dictionary{{QStringLiteral("ExchangeRatesHost"), rvtest::LoopbackHttpServer::refusedUrl().toString()}});
#ifdef RV_TEST_MAIN_WIDGETS
    if (!kit::installBundledFont())
        std::fprintf(stderr, "warning: the DejaVu fonts (fonts-dejavu-core) are missing; text metrics will vary\n");
#endif

    ::testing::InitGoogleTest(&argc, argv);
    // A Qt warning fails the test that caused it, unless the test declared it (QtWarnings.h). The
    // offscreen platform's own: it has no window manager to raise, mask, size or grab for, and no
    // graphics for the web engine, which the application's windows ask of it as they would of any.
    rvtest::failTestsOnQtWarnings();
    const rvtest::ExpectedQtWarning offscreen(QStringLiteral(
        "This plugin does not support (raise\\(\\)|setting window masks|propagateSizeHints\\(\\)|grabbing the "
        "keyboard|grabbing the mouse)"));
    const rvtest::ExpectedQtWarning webEngine(QStringLiteral(
        "WebEngineContext used before QtWebEngineCore::initialize\\(\\) or OpenGL context creation failed\\.|No "
        "suitable graphics backend found"));
    // Qt's network layer reports an error twice when a failed reply is also aborted.
    const rvtest::ExpectedQtWarning networkReply(
        QStringLiteral("QNetworkReplyImplPrivate::error: Internal problem, this method must only be called once\\."));
    const int result = RUN_ALL_TESTS();
    // What is still being written beside the window lands before its HOME goes.
    kit::waitForQueuedFileWrites();
    home.reset();
    return result;
}
