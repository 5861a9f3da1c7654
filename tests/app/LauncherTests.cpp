// The launcher fixture's own rule: a quit that leaves behind what the application made fails the
// test, so that no test hands it to the ones after it in the same process.

#include "AppLauncher.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"

#include "quotedata/RVActivity.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(Launcher, AQuitThatLeavesWhatTheApplicationMadeFailsTheTest)
{
    const struct
    {
        const char *name;
        // Keeps something of the running application past its quit; answers what lets it go.
        std::function<std::function<void()>(rvtest::InProcessApp &)> keep;
        const char *reported;
    } cases[] = {
        {"a held main window controller",
         [](rvtest::InProcessApp &app) {
             kit::Ref<RVMainWindowController> held(app.controller());
             return std::function<void()>([held]() mutable { held = nullptr; });
         },
         "the main window controller"},
        {"an activity still running",
         [](rvtest::InProcessApp &) {
             auto activity = kit::make<RVActivity>(QStringLiteral("Left running"), QStringLiteral("Working…"));
             RVActivityManager::sharedInstance().addActivity(activity.get());
             return std::function<void()>(
                 [activity] { RVActivityManager::sharedInstance().removeActivity(activity.get()); });
         },
         "the running activity \"Left running\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rvtest::InProcessApp app;
        ASSERT_EQ(app.launch(), -1);
        const std::function<void()> letGo = c.keep(app);
        EXPECT_NONFATAL_FAILURE(app.quit(), c.reported);
        letGo();
    }
}

} // namespace
