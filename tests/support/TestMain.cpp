// The main of every test suite: a temporary HOME and XDG folders for the whole
// process (CTest runs each test in its own process), UTC and a plain English
// locale unless a test pins others, the offscreen platform, and one
// QApplication with the Fusion style and the bundled DejaVu Sans font.

#include "LoopbackHttpServer.h"
#include "TestEnvironment.h"

#include "kit/UserDefaults.h"

#include "kit/ui/Fonts.h"

#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("TZ", "UTC", 0);
    ::setenv("LANG", "en_US.UTF-8", 0);
    ::unsetenv("LC_ALL");
    ::unsetenv("LANGUAGE");
    ::tzset();
    auto home = std::make_unique<rvtest::TemporaryHome>();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ruvello"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // No test reaches the internet: the shared reference-rate source, made by any currency pair,
    // downloads from a loopback address that refuses connections.
    kit::UserDefaults::standard().registerDefaults(
        kit::Dictionary{{QStringLiteral("ExchangeRatesHost"), rvtest::LoopbackHttpServer::refusedUrl().toString()}});
    if (!kit::installBundledFont())
        std::fprintf(stderr, "warning: the DejaVu fonts (fonts-dejavu-core) are missing; text metrics will vary\n");

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    home.reset();
    return result;
}
