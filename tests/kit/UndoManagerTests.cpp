#include "kit/UndoManager.h"

#include "QtWarnings.h"
#include "EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <vector>

using kit::UndoManager;

namespace {

// A value whose setter registers its own undo, the way model objects do.
struct Field
{
    UndoManager &undo;
    int value = 0;
    void set(int v)
    {
        const int old = value;
        undo.registerUndo(this, [this, old] { set(old); });
        value = v;
    }
};

struct ExplicitGroups : ::testing::Test
{
    ExplicitGroups() { undo.setGroupsByEvent(false); }
    UndoManager undo;
};

} // namespace

TEST_F(ExplicitGroups, UndoAndRedoAGroupWithItsActionName)
{
    Field a{undo}, b{undo};
    undo.beginUndoGrouping();
    undo.setActionName(QStringLiteral("Transaction"));
    a.set(1);
    b.set(2);
    a.set(3);
    undo.endUndoGrouping();
    EXPECT_TRUE(undo.canUndo());
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Transaction"));

    undo.undo();
    EXPECT_EQ(a.value, 0); // actions ran in reverse: 3 -> 1 -> 0
    EXPECT_EQ(b.value, 0);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_TRUE(undo.canRedo());
    EXPECT_EQ(undo.redoMenuItemTitle(), QStringLiteral("Redo Transaction"));

    undo.redo();
    EXPECT_EQ(a.value, 3);
    EXPECT_EQ(b.value, 2);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Transaction"));
    undo.undo();
    EXPECT_EQ(a.value, 0);
}

TEST_F(ExplicitGroups, NestedGroupsUndoAsOneStep)
{
    // Expected: undo with groups open is told.
    const rvtest::ExpectedQtWarning expected(QStringLiteral("UndoManager::undo: \\d+ undo groups are still open"));
    Field a{undo};
    undo.beginUndoGrouping();
    a.set(1);
    undo.beginUndoGrouping();
    EXPECT_EQ(undo.groupingLevel(), 2);
    a.set(2);
    undo.endUndoGrouping();
    a.set(3);
    // undo with an inner group open does nothing
    undo.beginUndoGrouping();
    undo.undo();
    EXPECT_EQ(a.value, 3);
    undo.endUndoGrouping();
    undo.endUndoGrouping();
    EXPECT_EQ(undo.groupingLevel(), 0);

    undo.undo();
    EXPECT_EQ(a.value, 0);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(ExplicitGroups, RegistrationOffIsANestingCounterAndLeavesNoGroup)
{
    // Expected: an unbalanced enable is told.
    const rvtest::ExpectedQtWarning expected(
        QStringLiteral("UndoManager::enableUndoRegistration: registration is not disabled"));
    Field a{undo};
    undo.disableUndoRegistration();
    undo.disableUndoRegistration();
    undo.enableUndoRegistration();
    EXPECT_FALSE(undo.isUndoRegistrationEnabled());
    undo.beginUndoGrouping();
    undo.setActionName(QStringLiteral("Quote Update"));
    a.set(5);
    undo.endUndoGrouping();
    EXPECT_FALSE(undo.canUndo()); // an empty group leaves nothing to undo
    undo.enableUndoRegistration();
    EXPECT_TRUE(undo.isUndoRegistrationEnabled());
    undo.enableUndoRegistration(); // one too many: ignored, stays on
    EXPECT_TRUE(undo.isUndoRegistrationEnabled());

    // A user edit, then a background change with registration off in the same group: undo
    // reverts the edit only.
    undo.beginUndoGrouping();
    a.set(6);
    undo.disableUndoRegistration();
    a.set(7);
    undo.enableUndoRegistration();
    undo.endUndoGrouping();
    undo.undo();
    EXPECT_EQ(a.value, 5);
}

TEST_F(ExplicitGroups, UndoingRecordsRedoAndANewEditClearsRedo)
{
    Field a{undo};
    undo.beginUndoGrouping();
    a.set(1);
    undo.endUndoGrouping();
    undo.beginUndoGrouping();
    a.set(2);
    undo.endUndoGrouping();
    undo.undo();
    EXPECT_EQ(a.value, 1);
    EXPECT_TRUE(undo.canRedo());
    undo.beginUndoGrouping();
    a.set(9);
    undo.endUndoGrouping();
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    undo.undo();
    EXPECT_EQ(a.value, 0);
    undo.redo();
    undo.redo();
    EXPECT_EQ(a.value, 9);
}

// A cancelled operation is taken back for good: Redo never brings it back.
TEST_F(ExplicitGroups, UndoForGoodOffersNothingNewToRedo)
{
    Field a{undo};
    for (int v : {1, 2}) {
        undo.beginUndoGrouping();
        undo.setActionName(QStringLiteral("Step %1").arg(v));
        a.set(v);
        undo.endUndoGrouping();
    }
    undo.undoForGood();
    EXPECT_EQ(a.value, 1);
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Step 1"));
    undo.undo();
    ASSERT_EQ(undo.redoActionName(), QStringLiteral("Step 1"));
    undo.redo();
    undo.undoForGood();
    EXPECT_EQ(a.value, 0);
    EXPECT_FALSE(undo.canRedo());
    undo.undoForGood(); // nothing left: nothing happens
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(ExplicitGroups, ClosureRegistrationRedoIsWhatTheClosureRegisters)
{
    std::vector<std::string> log;
    undo.beginUndoGrouping();
    undo.registerUndo([&] {
        log.push_back("undo");
        undo.registerUndo([&] { log.push_back("redo"); });
    });
    undo.endUndoGrouping();
    undo.undo();
    undo.redo();
    EXPECT_EQ(log, (std::vector<std::string>{"undo", "redo"}));
    EXPECT_FALSE(undo.canUndo()); // the redo action registered nothing
}

TEST_F(ExplicitGroups, RemovingATargetsActionsAndTheLevelLimit)
{
    Field a{undo}, b{undo};
    for (int i = 1; i <= 3; ++i) {
        undo.beginUndoGrouping();
        a.set(i);
        b.set(i);
        undo.endUndoGrouping();
    }
    undo.removeAllActionsWithTarget(&b);
    undo.undo();
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(b.value, 3);

    undo.setLevelsOfUndo(1);
    undo.undo();
    EXPECT_EQ(a.value, 1);
    EXPECT_FALSE(undo.canUndo());
}

// Whoever registered the last action of the open group may add to it, and only then: not with
// registration off, with no group open, after somebody else's action, or in a new group. What is
// added runs with that action, in its place.
TEST_F(ExplicitGroups, TheLastActionMayBeAddedToByWhoeverRegisteredIt)
{
    std::vector<std::string> log;
    int mine = 0, theirs = 0;
    auto action = [&](std::string name) { return [&log, name] { log.push_back(name); }; };
    EXPECT_EQ(undo.lastRegisteredAction(&mine), nullptr) << "no group open";
    undo.registerUndo(&mine, action("alone"));
    EXPECT_EQ(undo.lastRegisteredAction(&mine), nullptr) << "a group of its own, closed";
    undo.beginUndoGrouping();
    EXPECT_EQ(undo.lastRegisteredAction(&mine), nullptr) << "nothing registered in this group";
    undo.registerUndo(&mine, action("a"));
    ASSERT_NE(undo.lastRegisteredAction(&mine), nullptr);
    EXPECT_EQ(undo.lastRegisteredAction(&theirs), nullptr) << "somebody else's";
    *undo.lastRegisteredAction(&mine) = action("a+");
    undo.registerUndo(&theirs, action("b"));
    EXPECT_EQ(undo.lastRegisteredAction(&mine), nullptr) << "not the last any more";
    undo.beginUndoGrouping();
    undo.registerUndo(&mine, action("c"));
    undo.disableUndoRegistration();
    EXPECT_EQ(undo.lastRegisteredAction(&mine), nullptr) << "registration off";
    undo.enableUndoRegistration();
    undo.endUndoGrouping();
    // The inner group's actions joined the outer one: its last is still mine.
    ASSERT_NE(undo.lastRegisteredAction(&mine), nullptr);
    undo.endUndoGrouping();
    undo.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a+"}));
}

// The open top-level group's number: the same inside nested groups, new for every group and every
// manager, and new once the group's actions are removed.
TEST_F(ExplicitGroups, TheOpenGroupHasANumberOfItsOwn)
{
    Field a{undo};
    EXPECT_EQ(undo.openGroupId(), 0u);
    undo.beginUndoGrouping();
    const auto first = undo.openGroupId();
    EXPECT_NE(first, 0u);
    undo.beginUndoGrouping();
    a.set(1);
    EXPECT_EQ(undo.openGroupId(), first);
    undo.endUndoGrouping();
    EXPECT_EQ(undo.openGroupId(), first);
    undo.removeAllActionsWithTarget(&a);
    const auto stripped = undo.openGroupId();
    EXPECT_NE(stripped, first);
    undo.removeAllActions();
    EXPECT_NE(undo.openGroupId(), stripped);
    EXPECT_NE(undo.openGroupId(), first);
    undo.endUndoGrouping();
    EXPECT_EQ(undo.openGroupId(), 0u);

    UndoManager other;
    other.beginUndoGrouping();
    undo.beginUndoGrouping();
    EXPECT_NE(other.openGroupId(), undo.openGroupId());
    EXPECT_NE(undo.openGroupId(), first);
    undo.endUndoGrouping();
    other.endUndoGrouping();
}

TEST(UndoManagerEvents, ARegistrationWithoutGroupOpensOneThatClosesAtTheNextPass)
{
    UndoManager undo;
    Field a{undo};
    a.set(1);
    a.set(2);
    EXPECT_EQ(undo.groupingLevel(), 1);
    undo.setActionName(QStringLiteral("Typing"));
    ASSERT_TRUE(rvtest::waitUntil([&] { return undo.groupingLevel() == 0; }));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Typing"));
    a.set(3);
    // undo closes the open event group first, then undoes it
    undo.undo();
    EXPECT_EQ(a.value, 2);
    undo.undo();
    EXPECT_EQ(a.value, 0);
    rvtest::runUntilIdle();
    EXPECT_EQ(undo.groupingLevel(), 0);
    undo.redo();
    EXPECT_EQ(a.value, 2);
}

TEST(UndoManagerEvents, ListenersHearUndoAroundTheActions)
{
    UndoManager undo;
    undo.setGroupsByEvent(false);
    std::vector<UndoManager::Event> events;
    const int id = undo.addListener([&](UndoManager::Event e) { events.push_back(e); });
    undo.beginUndoGrouping();
    undo.registerUndo([&] { events.push_back(UndoManager::Event::Checkpoint); });
    undo.endUndoGrouping();
    events.clear();
    undo.undo();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1], UndoManager::Event::WillUndo);
    EXPECT_EQ(events.back(), UndoManager::Event::DidUndo);
    undo.removeListener(id);
    events.clear();
    undo.redo();
    EXPECT_TRUE(events.empty());
}
