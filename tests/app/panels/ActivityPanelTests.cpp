// The activity panel in the running application: the Activity command shows it, its list follows
// the activity manager, it cannot be made smaller than 330 × 200, and it comes back at the next
// launch where it was when it was open at quit.

#include "AppLauncher.h"

#include "app/RVAppDelegate.h"
#include "app/panels/RVActivityPanel.h"

#include "quotedata/RVActivity.h"

#include "kit/UserDefaults.h"

#include <QAction>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Joins the two columns of a row, title and status, as "History | Downloading…", so one comparison
// covers both columns, the order and the number of rows.
QStringList rows(RVActivityPanel *panel)
{
    QStringList texts;
    QTreeWidget *list = panel->activitiesViewController()->listView();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(0) + QStringLiteral(" | ") + list->topLevelItem(i)->text(1);
    return texts;
}

TEST(ActivityPanel, ListsTheRunningActivitiesAsTheyChange)
{
    kit::UserDefaults::standard().setBoolForKey(false, QStringLiteral("AutomaticBackups"));
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    // The getter does not make the panel; null here shows that the launch did not either.
    EXPECT_EQ(app.delegate()->activitiesPanel(), nullptr) << "made on first use";
    QAction *item = app.menuItem(QStringLiteral("showActivitiesPanel:"));
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(app.isEnabled(QStringLiteral("showActivitiesPanel:")));
    item->trigger();
    RVActivityPanel *panel = app.delegate()->activitiesPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isWindowVisible());
    EXPECT_EQ(panel->window()->windowTitle(), QStringLiteral("Activity"));
    EXPECT_TRUE(rows(panel).isEmpty());

    auto first = kit::make<RVActivity>(QStringLiteral("Updating quotes"), QStringLiteral("Updating quotes…"));
    auto second = kit::make<RVActivity>(QStringLiteral("History"), QStringLiteral("Downloading…"));
    RVActivityManager::sharedInstance().addActivity(first.get());
    RVActivityManager::sharedInstance().addActivity(second.get());
    // Compared without a pass of the event loop, so the list has to follow addActivity() and the
    // changes below immediately.
    EXPECT_EQ(rows(panel), (QStringList{"Updating quotes | Updating quotes…", "History | Downloading…"}));
    // Only the activity is told of the new text, not the manager; the row must change in place.
    first->setStatusText(QStringLiteral("Done updating quotes."));
    EXPECT_EQ(rows(panel).front(), QStringLiteral("Updating quotes | Done updating quotes."));
    // first still holds a reference, so the row goes because of the removal and not because the
    // activity was destroyed.
    RVActivityManager::sharedInstance().removeActivity(first.get());
    EXPECT_EQ(rows(panel), QStringList{"History | Downloading…"});
    RVActivityManager::sharedInstance().removeActivity(second.get());
    EXPECT_TRUE(rows(panel).isEmpty());

    // Never smaller than 330 × 200.
    panel->window()->resize(100, 80);
    // At least, not exactly: the limit is a minimum and the window may end up larger.
    EXPECT_GE(panel->window()->width(), 330);
    EXPECT_GE(panel->window()->height(), 200);

    // Closing hides it; the command shows the same panel again.
    panel->window()->close();
    EXPECT_FALSE(panel->isWindowVisible());
    item->trigger();
    // The same pointer as before: closing only hides the window and the panel object is kept.
    EXPECT_EQ(app.delegate()->activitiesPanel(), panel);
    EXPECT_TRUE(panel->isWindowVisible());
}

// Three launches that share the process's defaults: quit with the panel open, quit with it closed,
// then a launch that must not make it. The braces destroy each application before the next one
// starts.
TEST(ActivityPanel, ReopensAtTheNextLaunchWhereItWasOnlyWhenOpenAtQuit)
{
    kit::UserDefaults::standard().setBoolForKey(false, QStringLiteral("AutomaticBackups"));
    QRect frame;
    {
        rvtest::InProcessApp app;
        ASSERT_EQ(app.launch(), -1);
        app.delegate()->showActivitiesPanel();
        QWidget *window = app.delegate()->activitiesPanel()->window();
        window->setGeometry(210, 160, 400, 260);
        // Read back and not taken from the numbers above, since the window system may have
        // adjusted them.
        frame = window->geometry();
        // The panel is still open at this point, and that is what leaves ActivityPanelVisible true
        // for the next launch.
        app.quit();
    }
    EXPECT_TRUE(kit::UserDefaults::standard().boolForKey(QStringLiteral("ActivityPanelVisible")));
    {
        rvtest::InProcessApp app;
        ASSERT_EQ(app.launch(), -1);
        // Nothing asked for the panel in this run, so it can only have been made by the launch
        // itself.
        ASSERT_NE(app.delegate()->activitiesPanel(), nullptr);
        EXPECT_TRUE(app.delegate()->activitiesPanel()->isWindowVisible());
        EXPECT_EQ(app.delegate()->activitiesPanel()->window()->geometry(), frame);
        // Closed before quitting, so the same flag must now be stored as false.
        app.delegate()->activitiesPanel()->window()->close();
        app.quit();
    }
    EXPECT_FALSE(kit::UserDefaults::standard().boolForKey(QStringLiteral("ActivityPanelVisible")));
    {
        rvtest::InProcessApp app;
        ASSERT_EQ(app.launch(), -1);
        EXPECT_EQ(app.delegate()->activitiesPanel(), nullptr);
    }
}

} // namespace
