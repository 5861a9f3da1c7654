// Reference cycles among script values: the groups that hold only each other are freed (by a
// collection, at the end of evaluations as they go, at a session's end); whatever something outside
// holds stays whole; a holder that counts a reference it does not hold stops the program.

#include "ScriptTestSupport.h"

#include "ketterel/KTCollections.h"
#include "ketterel/KTCycles.h"
#include "ketterel/KTParser.h"
#include "ketterel/KTSession.h"
#include "foundation/RVError.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Runs the script in a new environment and answers a weak reference to what it left in `x`.
kit::WeakRef<kit::Object> valueLeftInX(const char *script)
{
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    const ScriptResult result = runScript(QString::fromUtf8(script), *environment);
    EXPECT_FALSE(result.failed()) << script << ": " << result;
    const KTObjectRef x = environment->valueForSymbol(QStringLiteral("x"));
    EXPECT_TRUE(x) << script;
    return kit::WeakRef<kit::Object>(x.get());
}

TEST(Cycles, GroupsThatHoldOnlyThemselvesAreFreedByACollection)
{
    const char *const scripts[] = {
        "x = []; x addObject: x; nil;",
        "x = []; y = [x]; x addObject: y; nil;",
        "x = []; y = [1]; z = [y, 2]; y addObject: z; x addObject: y; x addObject: x; nil;",
        "x = #{k : 0}; x setObject: x forKey: 'me'; nil;",
        "x = #{k : 0}; x setObject: [x, 1] forKey: 'k'; nil;",
        // Through an array that cannot change once made, and a dictionary's key (kept as a copy).
        "x = []; x addObject: (NSArray arrayWithArray: [x]); nil;",
        "x = []; d = #{k : x}; x addObject: d; nil;",
    };
    for (const char *script : scripts) {
        KTCollectCycles();
        const std::size_t before = KTTrackedValueCount();
        const kit::WeakRef<kit::Object> x = valueLeftInX(script);
        // Without a collection the group keeps itself alive ...
        EXPECT_FALSE(x.expired()) << script;
        EXPECT_GT(KTCollectCycles(), 0u) << script;
        // ... and with one every value of it goes.
        EXPECT_TRUE(x.expired()) << script;
        EXPECT_EQ(KTTrackedValueCount(), before) << script;
    }
}

TEST(Cycles, SetsAndMapTablesInAGroupAreFreedToo)
{
    KTCollectCycles();
    const std::size_t before = KTTrackedValueCount();
    kit::WeakRef<kit::Object> set, table;
    {
        const kit::Ref<KTMutableSet> s = KTMutableSet::setWithObjects({});
        const kit::Ref<KTMutableArray> a = KTMutableArray::arrayWithObjects({});
        s->addObject(a);
        a->addObject(s);
        const kit::Ref<KTMapTable> t = KTMapTable::mapTable();
        t->setObject(t, t);
        set = kit::WeakRef<kit::Object>(s.get());
        table = kit::WeakRef<kit::Object>(t.get());
    }
    EXPECT_FALSE(set.expired());
    EXPECT_FALSE(table.expired());
    EXPECT_EQ(KTCollectCycles(), 3u);
    EXPECT_TRUE(set.expired());
    EXPECT_TRUE(table.expired());
    EXPECT_EQ(KTTrackedValueCount(), before);
}

TEST(Cycles, WhatIsHeldFromOutsideStaysWhole)
{
    KTCollectCycles();
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    // A group a scope's variable holds, one the evaluation's result holds, and one only C++ holds.
    ASSERT_FALSE(runScript(QStringLiteral("x = []; x addObject: x; y = [x, [x]]; nil;"), *environment).failed());
    const ScriptResult result =
        runScript(QStringLiteral("r = #{k : 0}; r setObject: r forKey: 'me'; r;"), *KTEnvironment::environment());
    ASSERT_FALSE(result.failed()) << result;
    kit::Ref<KTMutableArray> held = KTMutableArray::arrayWithObjects({});
    held->addObject(KTMutableArray::arrayWithObjects({held}));

    EXPECT_EQ(KTCollectCycles(), 0u);
    EXPECT_EQ(runScript(QStringLiteral("[x count, (x objectAtIndex: 0) == x, y count, (y objectAtIndex: 1) count];"),
                        *environment)
                  .text(),
              QLatin1String("[1, 1, 2, 1]"));
    const auto *dictionary = KTCast<KTDictionary>(result.value.get());
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->objectForKey(KTString::stringWithString(QStringLiteral("me"))), result.value);
    ASSERT_EQ(held->count(), 1u);
    EXPECT_EQ(KTCast<KTArray>(held->objectAtIndex(0).get())->objectAtIndex(0), KTObjectRef(held));

    // Once the C++ reference goes, its group does.
    const kit::WeakRef<kit::Object> weak(held.get());
    held = nullptr;
    EXPECT_EQ(KTCollectCycles(), 2u);
    EXPECT_TRUE(weak.expired());
}

TEST(Cycles, EvaluationsFreeTheGroupsOfEarlierOnesAsTheyGo)
{
    KTCollectCycles();
    const std::size_t before = KTTrackedValueCount();
    std::size_t most = 0;
    // Three times as many groups as a collection waits for: without the collections at the ends of
    // the evaluations, all of them would stay.
    for (std::size_t i = 0; i < 3 * KTCycleCollectionMinimum; ++i) {
        ASSERT_FALSE(runScript(QStringLiteral("x = []; x addObject: x; nil;")).failed());
        most = std::max(most, KTTrackedValueCount() - before);
    }
    EXPECT_LE(most, KTCycleCollectionMinimum + 1);
}

TEST(Cycles, ASessionFreesWhatItsScriptsLeftHoldingThemselves)
{
    kit::WeakRef<kit::Object> x;
    {
        KTSession session;
        RVError error;
        const auto tree = KTParser::sharedParser().parseExpressionInString(
            QStringLiteral("x = []; x addObject: #{k : x}; nil;"), &error);
        ASSERT_TRUE(tree);
        session.evaluateExpression(*tree);
        x = kit::WeakRef<kit::Object>(session.environment().valueForSymbol(QStringLiteral("x")).get());
        ASSERT_FALSE(x.expired());
    }
    EXPECT_TRUE(x.expired());
}

// Counts a reference to its member twice although it holds it once.
class MiscountingHolder final : public KTValueObject
{
public:
    explicit MiscountingHolder(KTObjectRef member) : member_(std::move(member)) { KTTrackHeldReferences(this); }
    ~MiscountingHolder() override { KTUntrackHeldReferences(this); }
    void forEachHeldReference(const std::function<void(const kit::Object *)> &visit) const override
    {
        visit(member_.get());
        visit(member_.get());
    }
    void dropHeldReferences() override { member_ = nullptr; }

private:
    KTObjectRef member_;
};

TEST(CyclesDeathTest, AHolderThatCountsAReferenceItDoesNotHoldStopsTheCollection)
{
    EXPECT_DEATH(
        {
            const kit::Ref<MiscountingHolder> holder =
                kit::make<MiscountingHolder>(KTMutableArray::arrayWithObjects({}));
            KTCollectCycles();
        },
        "a script value holds references it does not count");
}

} // namespace
