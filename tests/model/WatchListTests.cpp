/*
 * Runs watch lists against a real store file in a temporary directory and compares which
 * instruments they yield. Each test gets its own store and context from the fixture, inserts
 * objects by entity name, casts them to the model classes and reads their instruments back as a
 * set of names. The later tests also save, reopen and undo, to see that a smart list's condition,
 * order and limit live in the store and not just in the object. saveAndReopen() replaces the
 * context, so a list obtained before it has to be looked up again with smartList().
 */
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVStoreModel.h"
#include "model/RVWatchLists.h"

#include "kit/UndoManager.h"

#include "TestEnvironment.h"

#include <QDateTime>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using kit::ManagedObject;
using kit::Ref;
using kit::Value;

namespace {

class WatchLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("Ruvello.store"));
        open();
    }
    // CreateIfMissing lets the same function create the store in SetUp and find the existing one
    // after a save. A failed ASSERT here returns from this function, not from the calling test.
    void open()
    {
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        ASSERT_TRUE(context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            << error.message.toStdString();
    }
    // The old context is closed before open() assigns a new one to the same path, so what a test
    // reads afterwards has come from the file. If the save fails, the ASSERT returns early and the
    // old context stays in use.
    void saveAndReopen()
    {
        kit::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        context->close();
        open();
    }
    Ref<ManagedObject> insert(const char *entity, std::initializer_list<std::pair<const char *, Value>> values = {})
    {
        Ref<ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        EXPECT_TRUE(object) << entity;
        // Values go in through key-value coding. A refused value is reported as entity and key,
        // for example Bond.name, and the remaining ones are still set.
        for (const auto &[key, value] : values)
            EXPECT_TRUE(object->setValueForKey(value, QString::fromLatin1(key))) << entity << "." << key;
        return object;
    }
    // Instruments named A to E whose stored coloured label is 1 to 5 (a number key to sort on).
    void insertInstruments()
    {
        // Several kinds are mixed so that a list has to gather instruments across entities. Index
        // 2, for example, becomes a MutualFund named C with label 3.
        const char *kinds[] = {"Stock", "Bond", "MutualFund", "Index", "Stock"};
        for (int i = 0; i < 5; ++i)
            insert(kinds[i], {{"name", QString(QChar(u'A' + i))}, {"coloredLabel", i + 1}});
    }
    static std::set<QString> names(const kit::Set &instruments)
    {
        // A std::set makes the comparison independent of order but also merges equal names, so
        // tests that care about duplicates check the size of the kit::Set as well.
        std::set<QString> result;
        for (const Value &v : instruments)
            result.insert(v.toObject<ManagedObject>()->value(u"name").toString());
        return result;
    }
    template <typename T>
    T *as(const Ref<ManagedObject> &object)
    {
        // The cast is checked, so an entity backed by another class fails the test. The result is
        // a plain pointer: in as<T>(insert(...)) the Ref is gone at the end of the statement, and
        // the object then lives on through its context.
        T *typed = dynamic_cast<T *>(object.get());
        EXPECT_TRUE(typed);
        return typed;
    }
    RVSmartWatchList *smartList(const QString &name)
    {
        // A failed fetch is treated like an empty one, so null means either that or no list of
        // this name. Callers therefore assert the result before using it.
        const auto lists = fetchEntityWithName(context.get(), "SmartWatchList", kit::Predicate(), nullptr);
        for (const auto &object : lists.value_or(RVManagedObjectList()))
            if (object->value(u"name").toString() == name)
                return dynamic_cast<RVSmartWatchList *>(object.get());
        return nullptr;
    }

    // Members are destroyed in reverse order, so the context is released before the directory
    // holding its store is removed.
    QTemporaryDir dir;
    QString path;
    Ref<kit::ManagedObjectContext> context;
};

TEST_F(WatchLists, SmartListSelectsSortsAndLimits)
{
    insertInstruments();
    auto *list = as<RVSmartWatchList>(insert("SmartWatchList", {{"name", "Smart"}}));
    EXPECT_EQ(names(list->instruments()), (std::set<QString>{"A", "B", "C", "D", "E"})); // no predicate: all

    list->setPredicate(kit::Predicate::predicateWithFormat("coloredLabel >= 2"));
    EXPECT_EQ(names(list->instruments()), (std::set<QString>{"B", "C", "D", "E"}));
    // Through key-value coding too.
    EXPECT_EQ(list->valueForKey(u"instruments").toSet().size(), 4u);

    // Descending by label puts E (5) first, so a limit of 3 keeps E, D and C. Zero, negative and
    // absent limits all mean no limit.
    list->setSortDescriptor(kit::SortDescriptor("coloredLabel", false));
    const struct
    {
        std::optional<long long> limit;
        std::set<QString> expected;
    } cases[] = {
        {3, {"C", "D", "E"}}, // the three highest
        {1, {"E"}},
        {4, {"B", "C", "D", "E"}}, // at the number of matches: all
        {10, {"B", "C", "D", "E"}},
        {0, {"B", "C", "D", "E"}},
        {-2, {"B", "C", "D", "E"}},
        {std::nullopt, {"B", "C", "D", "E"}},
    };
    for (const auto &c : cases) {
        list->setLimit(c.limit);
        // The -999 merely labels the case without a limit in a failure message.
        EXPECT_EQ(names(list->instruments()), c.expected) << (c.limit ? *c.limit : -999);
    }
    // With the order reversed the limit keeps the other end. A has the lowest label but fails the
    // condition, so the first two are B and C: filtering comes before sorting and cutting.
    list->setSortDescriptor(kit::SortDescriptor("coloredLabel", true));
    list->setLimit(2);
    EXPECT_EQ(names(list->instruments()), (std::set<QString>{"B", "C"}));
}

TEST_F(WatchLists, RelativeDateConditionsReadSinceNowQuantities)
{
    // The zone is fixed because the local noon below and the calendar counts depend on it. Summer
    // time began there on 28 March 2021, so the bond of 15 days ago lies at 11:00 local time,
    // across the change.
    rvtest::ScopedTimeZone zone("Europe/Berlin");
    const kit::Date now = kit::Date::fromQDateTime(QDateTime(QDate(2021, 4, 10), QTime(12, 0), Qt::LocalTime));
    kit::Date::setClock([now] { return now; });
    // Used as a scope guard: the deleter ignores its argument, and this is passed just because a
    // unique_ptr skips its deleter for null. The real clock thus comes back however the test ends.
    const std::unique_ptr<void, void (*)(void *)> restoreClock(this, [](void *) { kit::Date::setClock(nullptr); });
    // Bonds that matured 0, 1, 3, 15 and 400 days ago, and one that matures in 5 days.
    for (int days : {0, 1, 3, 15, 400, -5})
        insert("Bond", {{"name", QString::number(days)}, {"maturityDate", now.addingTimeInterval(-86400.0 * days)}});
    auto *list = as<RVSmartWatchList>(insert("SmartWatchList", {{"name", "Relative"}}));
    // Past dates count as positive, future ones as negative, and units are whole: 15 days are 2
    // weeks, 400 days are 13 months or 1 year. BETWEEN includes both ends.
    const struct
    {
        const char *condition;
        std::set<QString> expected;
    } cases[] = {
        {"maturityDate.daysSinceNow >= 2", {"3", "15", "400"}},
        {"maturityDate.daysSinceNow < 0", {"-5"}},
        {"maturityDate.weeksSinceNow == 2", {"15"}},
        {"maturityDate.monthsSinceNow >= 1", {"400"}},
        {"maturityDate.yearsSinceNow == 1", {"400"}},
        {"maturityDate.daysSinceNow BETWEEN {0, 1}", {"0", "1"}},
    };
    for (const auto &c : cases) {
        list->setPredicate(kit::Predicate::predicateWithFormat(QString::fromLatin1(c.condition)));
        EXPECT_EQ(names(list->instruments()), c.expected) << c.condition;
    }
}

TEST_F(WatchLists, FolderShowsEveryInstrumentOnceAndNests)
{
    insertInstruments();
    const auto all = *fetchEntityWithName(context.get(), "Instrument", kit::Predicate(), nullptr);
    auto plain = insert("WatchList", {{"name", "Plain"}});
    // The plain list gets A and B by hand while the smart one finds B and C, so B is the overlap
    // that the outer folder has to merge.
    for (const auto &instrument : all)
        if (instrument->value(u"name").toString() <= "B")
            plain->addObject(u"instruments", instrument.get());
    auto smart = as<RVSmartWatchList>(insert("SmartWatchList", {{"name", "Smart"}}));
    smart->setPredicate(kit::Predicate::predicateWithFormat("name IN {'B', 'C'}"));
    auto outer = insert("WatchListFolder", {{"name", "Outer"}});
    auto inner = insert("WatchListFolder", {{"name", "Inner"}});
    // Membership is set from the child's side alone. Outer holds the smart list directly and
    // reaches the plain one through Inner, so its instruments need both the inverse relationship
    // and the descent into subfolders.
    plain->setObject(u"folder", inner.get());
    smart->setObject(u"folder", outer.get());
    inner->setObject(u"folder", outer.get());

    EXPECT_EQ(names(as<RVWatchListFolder>(inner)->instruments()), (std::set<QString>{"A", "B"}));
    const kit::Set shown = as<RVWatchListFolder>(outer)->instruments();
    EXPECT_EQ(shown.size(), 3u); // B is in both lists
    EXPECT_EQ(names(shown), (std::set<QString>{"A", "B", "C"}));
    EXPECT_EQ(outer->valueForKey(u"instruments").toSet().size(), 3u);
    // An empty folder shows nothing, unlike a smart list without a condition, which shows
    // everything.
    EXPECT_TRUE(as<RVWatchListFolder>(insert("WatchListFolder"))->instruments().isEmpty());
}

TEST_F(WatchLists, ConditionAndSortSurviveTheStore)
{
    insertInstruments();
    auto *list = as<RVSmartWatchList>(insert("SmartWatchList", {{"name", "Smart"}}));
    // The argument is substituted before storing, so the format read back contains the literal
    // "c". The condition matches C (ignoring case) and D (label 4). By name descending with a
    // limit of 1, D remains.
    list->setPredicate(kit::Predicate::predicateWithFormat("name BEGINSWITH[c] %@ OR coloredLabel == 4", {Value("c")}));
    list->setSortDescriptor(kit::SortDescriptor("name", false));
    list->setLimit(1);
    saveAndReopen();

    list = smartList("Smart");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->predicate().predicateFormat(), "name BEGINSWITH[c] \"c\" OR coloredLabel == 4");
    ASSERT_TRUE(list->sortDescriptor());
    EXPECT_EQ(list->sortDescriptor()->key(), "name");
    EXPECT_FALSE(list->sortDescriptor()->ascending());
    EXPECT_EQ(names(list->instruments()), (std::set<QString>{"D"}));

    // Without a sort descriptor the stored one stays and comes back; without a predicate empty data
    // is stored and the list shows everything.
    list->setSortDescriptor(std::nullopt);
    list->setPredicate(kit::Predicate());
    list->setLimit(std::nullopt);
    saveAndReopen();
    list = smartList("Smart");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->predicate().isNull());
    EXPECT_TRUE(list->value(u"predicateData").isData());
    ASSERT_TRUE(list->sortDescriptor());
    EXPECT_EQ(list->sortDescriptor()->key(), "name");
    EXPECT_EQ(list->instruments().size(), 5u);
}

TEST_F(WatchLists, ANewRuleAloneIsAChangeThatIsSavedUndoneAndRedone)
{
    insertInstruments();
    auto *list = as<RVSmartWatchList>(insert("SmartWatchList", {{"name", "Smart"}}));
    list->setPredicate(kit::Predicate::predicateWithFormat("coloredLabel == 1"));
    saveAndReopen();
    list = smartList("Smart");
    ASSERT_TRUE(list);
    kit::UndoManager undo;
    // Grouping is opened and closed by hand, so exactly the one change of rule forms the undo
    // step.
    undo.setGroupsByEvent(false);
    context->setUndoManager(&undo);

    // Only the rule changes (as a script's Set does): the list is changed, and the save writes it.
    undo.beginUndoGrouping();
    list->setPredicate(kit::Predicate::predicateWithFormat("coloredLabel == 2"));
    undo.endUndoGrouping();
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(names(list->instruments()), (std::set<QString>{"B"}));
    undo.undo();
    EXPECT_EQ(list->predicate().predicateFormat(), "coloredLabel == 1") << "undo brings the old rule back";
    EXPECT_EQ(names(list->instruments()), (std::set<QString>{"A"}));
    undo.redo();
    EXPECT_EQ(list->predicate().predicateFormat(), "coloredLabel == 2");

    // The stored order written on its own is the list's order too.
    EXPECT_TRUE(list->setValueForKey(Value("name"), u"sortKey"));
    // No sort descriptor was set on this list, so the one found here has to be derived from the
    // sortKey just written.
    ASSERT_TRUE(list->sortDescriptor());
    EXPECT_EQ(list->sortDescriptor()->key(), "name");
    context->processPendingChanges();
    // The undo manager is a local of this test, so the context lets go of it before being
    // replaced.
    context->setUndoManager(nullptr);
    saveAndReopen();
    list = smartList("Smart");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->predicate().predicateFormat(), "coloredLabel == 2");
    ASSERT_TRUE(list->sortDescriptor());
    EXPECT_EQ(list->sortDescriptor()->key(), "name");
}

TEST_F(WatchLists, UnreadableStoredConditionShowsNothingAndIsKept)
{
    insertInstruments();
    insert("SmartWatchList", {{"name", "Smart"}});
    saveAndReopen();
    // A condition written by something else that this program cannot read, as it is read.
    RVSmartWatchList *smart = smartList("Smart");
    ASSERT_TRUE(smart);
    // Placing the bytes as a primitive value and calling awakeFromFetch() by hand imitates loading
    // a row that already contained them.
    smart->setPrimitiveValue(u"predicateData", QByteArray("name ==== ((("));
    smart->awakeFromFetch();
    // An unreadable condition must not pass for a missing one, which would show all five
    // instruments.
    EXPECT_TRUE(smart->instruments().isEmpty());
    // Renaming changes the list, so the save has something of it to write. The unreadable bytes
    // must come through that save unaltered.
    smart->setValue(u"name", "Renamed");
    saveAndReopen();
    smart = smartList("Renamed");
    ASSERT_TRUE(smart);
    EXPECT_TRUE(smart->instruments().isEmpty());
    EXPECT_EQ(smart->value(u"predicateData").toData(), QByteArray("name ==== ((("));
}

} // namespace
