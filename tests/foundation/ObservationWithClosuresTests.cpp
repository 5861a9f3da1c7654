// Observation with closures: the registry named by (object, key path, identifier), its selector
// form, and the collection observer. Observations end by themselves when either side is destroyed.

#include "foundation/KVOBlockExtensions.h"
#include "foundation/RVCollectionObserver.h"

#include "kit/Class.h"
#include "kit/KeyValueCoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "QtWarnings.h"

namespace obstest {

// Member object for the observed collections. The tests change its properties by key with
// setValueForKey, which is how observers come to hear of the change.
class Entry : public kit::Object
{
    KIT_OBJECT(Entry)
public:
    kit::Decimal amount;
    kit::Decimal date;
};

KIT_CLASS(Entry, kit::Object) { cls.property("amount", &Entry::amount, true).property("date", &Entry::date, true); }

// Plays several parts in these tests: the observed object with an unordered and an ordered
// collection, the receiver of the selector form, the client whose update() counts calls, and a
// link in a longer key path. Its mutators announce each change before and after making it, which
// observers of the collections depend on.
class Account : public kit::Object
{
    KIT_OBJECT(Account)
public:
    QString name;
    // Unordered members.
    const kit::Set &entries() const { return entries_; }
    // The two calls must enclose the change and carry the same arguments. They name just the
    // objects involved, so an observer can start on the new member without comparing whole sets.
    void addEntry(const kit::Ref<Entry> &e)
    {
        const kit::Value objects(kit::Set{kit::Value(e)});
        willChangeValueForKey(u"entries", kit::SetMutation::Union, objects);
        entries_.insert(kit::Value(e));
        didChangeValueForKey(u"entries", kit::SetMutation::Union, objects);
    }
    void removeEntry(const kit::Ref<Entry> &e)
    {
        const kit::Value objects(kit::Set{kit::Value(e)});
        willChangeValueForKey(u"entries", kit::SetMutation::Minus, objects);
        entries_.remove(kit::Value(e));
        didChangeValueForKey(u"entries", kit::SetMutation::Minus, objects);
    }
    // Announces a replacement without saying which members differ, so an observer has to work out
    // the old and new members for itself.
    void setEntries(const kit::Set &s)
    {
        willChangeValueForKey(u"entries");
        entries_ = s;
        didChangeValueForKey(u"entries");
    }
    // Ordered members; one object may be listed twice.
    const kit::Array &list() const { return list_; }
    void append(const kit::Ref<Entry> &e)
    {
        // Taken before the insertion, when the size still equals the index the new element will
        // get: with two elements in the list it goes to index 2.
        const kit::IndexSet at(list_.size());
        willChange(kit::ChangeKind::Insertion, at, u"list");
        list_.emplace_back(e);
        didChange(kit::ChangeKind::Insertion, at, u"list");
    }
    // Expects i to be below the size of the list; there is no check. One position is erased, so an
    // entry listed elsewhere as well stays in the list.
    void removeAt(std::size_t i)
    {
        const kit::IndexSet at(i);
        willChange(kit::ChangeKind::Removal, at, u"list");
        list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
        didChange(kit::ChangeKind::Removal, at, u"list");
    }
    void setList(kit::Array members)
    {
        willChangeValueForKey(u"list");
        list_ = std::move(members);
        didChangeValueForKey(u"list");
    }
    // A counted reference: it keeps the linked account alive and provides the middle step of the
    // path "child.entries".
    kit::Ref<Account> child;

    // The selector form's receiver.
    std::vector<std::pair<QString, kit::Value>> received;
    // Records the calls and leaves judging them to the test, which looks at their number, key path
    // and change dictionary afterwards.
    void observed(const QString &keyPath, kit::Object *object, const kit::Value &change)
    {
        received.emplace_back(keyPath, change);
        EXPECT_NE(object, nullptr);
    }
    int updates = 0;
    // Handed to the collection observer as a member pointer. It takes no arguments, so the tests
    // can tell how often it was called but not why.
    void update() { ++updates; }

private:
    kit::Set entries_;
    kit::Array list_;
};

KIT_CLASS(Account, kit::Object)
{
    // Key paths and selectors in the tests are these strings, so they have to match exactly. The
    // two collections are registered through their const getters and change through the mutators
    // above.
    cls.property("name", &Account::name, true)
        .property("entries", &Account::entries)
        .property("list", &Account::list)
        .property("child", &Account::child, true)
        .method("observeKeyPath:ofObject:change:", &Account::observed);
}

} // namespace obstest

using namespace obstest;

namespace {

// Sets the amount directly, without a notification; nobody observes the entry yet.
kit::Ref<Entry> entry(int amount)
{
    auto e = kit::make<Entry>();
    e->amount = kit::Decimal(amount);
    return e;
}

// The registry is shared by all tests here. Each test should therefore end its observations or let
// the objects go, and counts of observed objects are compared with a value taken at the start.
RVKVOBlockNotificationCenter &center() { return RVKVOBlockNotificationCenter::sharedInstance(); }

TEST(ObservationWithClosures, SameNameTwiceKeepsOnlyTheSecond)
{
    auto a = kit::make<Account>();
    int first = 0, second = 0;
    addObserverForKeyPath(a.get(), u"name", kit::Value("id"), [&](const kit::Change &) { ++first; });
    // Same object, key path and identifier as the line before, so it takes the place of the first
    // closure. Otherwise one change would call both.
    addObserverForKeyPath(a.get(), u"name", kit::Value("id"), [&](const kit::Change &) { ++second; });
    EXPECT_EQ(center().observationCount(a.get()), 1u);
    a->setValueForKey(kit::Value("x"), u"name");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    removeObserverForKeyPath(a.get(), u"name", kit::Value("id"));
    EXPECT_EQ(center().observationCount(a.get()), 0u);
}

TEST(ObservationWithClosures, IdentifiersNameSeparateObservations)
{
    auto a = kit::make<Account>();
    int one = 0, two = 0;
    addObserverForKeyPath(a.get(), u"name", kit::Value(1), [&](const kit::Change &) { ++one; });
    addObserverForKeyPath(a.get(), u"name", kit::Value(2), [&](const kit::Change &) { ++two; });
    a->setValueForKey(kit::Value("x"), u"name");
    EXPECT_EQ(one, 1);
    EXPECT_EQ(two, 1);
    // Ends the observation with identifier 1 alone, so the next change raises two and leaves one
    // as it was.
    removeObserverForKeyPath(a.get(), u"name", kit::Value(1));
    a->setValueForKey(kit::Value("y"), u"name");
    EXPECT_EQ(one, 1);
    EXPECT_EQ(two, 2);
    // Identifiers compare as values: 2 and 2.0 are one identifier.
    EXPECT_TRUE(center().isObserving(a.get(), QStringLiteral("name"), kit::Value(2.0)));
    // Registered under 2 and removed under 2.0. As this was the last observation, the object must
    // no longer count as observed.
    removeObserverForKeyPath(a.get(), u"name", kit::Value(2.0));
    EXPECT_FALSE(a->isObserved());
}

TEST(ObservationWithClosures, TheRegistryLetsGoOfTheObjectAfterTheLastRemoval)
{
    auto a = kit::make<Account>();
    // A baseline, because other objects may already be in the shared registry; the checks below
    // look at the difference.
    const std::size_t before = center().observedObjectCount();
    const long references = a->retainCount();
    addObserverForKeyPath(a.get(), u"name", kit::Value("a"), [](const kit::Change &) {});
    addObserverForKeyPath(a.get(), u"entries", kit::Value("a"), [](const kit::Change &) {});
    // Two key paths on one object add one object to the count, and it stays counted until the
    // second path is removed as well.
    EXPECT_EQ(center().observedObjectCount(), before + 1);
    EXPECT_EQ(a->retainCount(), references); // never kept alive by the registry
    removeObserverForKeyPath(a.get(), u"name", kit::Value("a"));
    EXPECT_EQ(center().observedObjectCount(), before + 1);
    removeObserverForKeyPath(a.get(), u"entries", kit::Value("a"));
    EXPECT_EQ(center().observedObjectCount(), before);
    EXPECT_FALSE(a->isObserved());
    // Removing again, or what never was, does nothing.
    removeObserverForKeyPath(a.get(), u"entries", kit::Value("a"));
    removeObserverForKeyPath(a.get(), u"nothing", kit::Value());
}

TEST(ObservationWithClosures, EndsWhenTheObservedObjectIsDestroyed)
{
    const std::size_t before = center().observedObjectCount();
    int calls = 0;
    Account *address = nullptr;
    {
        auto a = kit::make<Account>();
        // Kept as a bare pointer on purpose: it outlives the object and serves below as a lookup
        // key, not to reach the object.
        address = a.get();
        addObserverForKeyPath(a.get(), u"name", kit::Value("x"), [&](const kit::Change &) { ++calls; });
        a->setValueForKey(kit::Value("n"), u"name");
    }
    EXPECT_EQ(calls, 1);
    // The count falls back although nobody removed the observation: the end of the object's life
    // took it out.
    EXPECT_EQ(center().observedObjectCount(), before);
    // Removing after the object went is harmless (the address is only a key).
    removeObserverForKeyPath(address, u"name", kit::Value("x"));
}

TEST(ObservationWithClosures, EndsWhenAnObjectIdentifierIsDestroyed)
{
    auto a = kit::make<Account>();
    int calls = 0;
    {
        auto controller = kit::make<Account>();
        const long references = controller->retainCount();
        // Here the identifier is itself an object. If the registry kept a counted reference to it,
        // the controller would outlive the block and the observation would not end with it.
        addObserverForKeyPath(a.get(), u"name", kit::Value(controller), [&](const kit::Change &) { ++calls; });
        EXPECT_EQ(controller->retainCount(), references); // held by address only
        a->setValueForKey(kit::Value("n"), u"name");
        EXPECT_TRUE(center().isObserving(a.get(), QStringLiteral("name"), kit::Value(controller)));
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(center().observationCount(a.get()), 0u);
    a->setValueForKey(kit::Value("m"), u"name");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(a->isObserved());
}

TEST(ObservationWithClosures, ClosuresMayEndTheirOwnObservation)
{
    auto a = kit::make<Account>();
    int calls = 0;
    // The closure goes on using its captures after removing itself, so it has to stay alive until
    // it returns, even though its registration is already gone.
    addObserverForKeyPath(a.get(), u"name", kit::Value("self"), [&](const kit::Change &) {
        ++calls;
        removeObserverForKeyPath(a.get(), u"name", kit::Value("self"));
        addObserverForKeyPath(a.get(), u"name", kit::Value("other"), [&](const kit::Change &) { calls += 10; });
    });
    a->setValueForKey(kit::Value("x"), u"name");
    // The observation added during the call doesn't take part in the change being delivered;
    // otherwise this would be 11. The next change reaches the new closure alone and adds 10.
    EXPECT_EQ(calls, 1);
    a->setValueForKey(kit::Value("y"), u"name");
    EXPECT_EQ(calls, 11);
    removeObserverForKeyPath(a.get(), u"name", kit::Value("other"));
}

TEST(ObservationWithClosures, OptionsReachTheClosure)
{
    auto a = kit::make<Account>();
    a->name = QStringLiteral("old");
    kit::Value change;
    addObserverForKeyPath(a.get(), u"name", kit::ObservingNew | kit::ObservingOld, kit::Value("o"),
                          [&](const kit::Change &c) { change = c.toDictionary(); });
    a->setValueForKey(kit::Value("new"), u"name");
    EXPECT_EQ(kit::valueForKey(change, u"old"), kit::Value("old"));
    EXPECT_EQ(kit::valueForKey(change, u"new"), kit::Value("new"));
    // Without options: the kind only.
    addObserverForKeyPath(a.get(), u"list", kit::Value("o"), [&](const kit::Change &c) { change = c.toDictionary(); });
    a->append(entry(1));
    // An insertion is reported as kind 2, and the index is 0 because the list was empty. The
    // indexes come even without options, while the inserted object itself does not.
    EXPECT_EQ(kit::valueForKey(change, u"kind"), kit::Value(2));
    EXPECT_EQ(kit::valueForKey(change, u"indexes"), kit::Value::array({0}));
    EXPECT_FALSE(change.toDictionary().contains(kit::Value("new")));
    removeObserverForKeyPath(a.get(), u"name", kit::Value("o"));
    removeObserverForKeyPath(a.get(), u"list", kit::Value("o"));
}

TEST(ObservationWithClosures, SelectorForm)
{
    // Expected: the missing selector is told.
    const rvtest::ExpectedQtWarning expected(
        QStringLiteral("\"Account\" does not respond to \"noSuchSelector:of:change:\""));
    auto a = kit::make<Account>();
    // The same object and selector must give equal identifiers each time they are asked for, while
    // another selector on the same object gives a different one.
    EXPECT_EQ(RVIdentifierForObjectAndSelector(a.get(), u"observeKeyPath:ofObject:change:"),
              RVIdentifierForObjectAndSelector(a.get(), u"observeKeyPath:ofObject:change:"));
    EXPECT_NE(RVIdentifierForObjectAndSelector(a.get(), u"a:"), RVIdentifierForObjectAndSelector(a.get(), u"b:"));
    {
        auto observer = kit::make<Account>();
        ASSERT_TRUE(
            addObserver(a.get(), observer.get(), u"name", kit::ObservingNew, u"observeKeyPath:ofObject:change:"));
        // A selector that the observer doesn't have is refused with false and the warning expected
        // above, and nothing is registered. The change that follows therefore arrives once and not
        // twice.
        EXPECT_FALSE(addObserver(a.get(), observer.get(), u"name", 0, u"noSuchSelector:of:change:"));
        a->setValueForKey(kit::Value("x"), u"name");
        ASSERT_EQ(observer->received.size(), 1u);
        EXPECT_EQ(observer->received[0].first, QStringLiteral("name"));
        EXPECT_EQ(kit::valueForKey(observer->received[0].second, u"new"), kit::Value("x"));
        removeObserver(a.get(), observer.get(), u"name", u"observeKeyPath:ofObject:change:");
        a->setValueForKey(kit::Value("y"), u"name");
        EXPECT_EQ(observer->received.size(), 1u);
        // The observer going first ends it too.
        ASSERT_TRUE(addObserver(a.get(), observer.get(), u"name", 0, u"observeKeyPath:ofObject:change:"));
    }
    // The observer was destroyed at the end of the block with its second observation still
    // registered, so this change must not reach it.
    a->setValueForKey(kit::Value("z"), u"name");
    EXPECT_EQ(center().observationCount(a.get()), 0u);
}

// ---- RVCollectionObserver ----

TEST(CollectionObserver, FollowsMembersOfASetAsTheyComeAndGo)
{
    auto account = kit::make<Account>();
    auto e1 = entry(1);
    account->addEntry(e1);
    // Created when e1 is already a member: the observer takes on the existing members at once, not
    // just those that arrive later.
    RVCollectionObserver observer(account.get(), u"entries", QStringLiteral("amount"), &Account::update);
    EXPECT_EQ(observer.observationCount(e1.get()), 1u);
    EXPECT_EQ(account->updates, 0); // set-up does not call the client

    e1->setValueForKey(kit::Value(2), u"amount");
    EXPECT_EQ(account->updates, 1);

    // Inserting: the selector is sent and the new member is observed.
    auto e2 = entry(5);
    account->addEntry(e2);
    EXPECT_EQ(account->updates, 2);
    EXPECT_EQ(observer.observationCount(e2.get()), 1u);
    e2->setValueForKey(kit::Value(6), u"amount");
    EXPECT_EQ(account->updates, 3);
    // Keys not listed are not observed.
    e2->setValueForKey(kit::Value(6), u"date");
    EXPECT_EQ(account->updates, 3);

    // Removing: the selector is sent and the member is no longer observed.
    account->removeEntry(e2);
    EXPECT_EQ(account->updates, 4);
    EXPECT_EQ(observer.observationCount(e2.get()), 0u);
    EXPECT_FALSE(e2->isObserved());
    e2->setValueForKey(kit::Value(7), u"amount");
    EXPECT_EQ(account->updates, 4);

    // Setting the whole collection re-observes exactly the new members.
    auto e3 = entry(3);
    // e2 was removed earlier and returns here, e3 is new and e1 drops out. The client hears of the
    // replacement once, not once per member.
    account->setEntries(kit::Set{kit::Value(e2), kit::Value(e3)});
    EXPECT_EQ(account->updates, 5);
    EXPECT_EQ(observer.observedObjectCount(), 2u);
    EXPECT_EQ(observer.observationCount(e1.get()), 0u);
    EXPECT_FALSE(e1->isObserved());
    EXPECT_EQ(observer.observationCount(e2.get()), 1u);
    EXPECT_EQ(observer.observationCount(e3.get()), 1u);
}

TEST(CollectionObserver, AMemberListedTwiceIsObservedTwice)
{
    auto account = kit::make<Account>();
    auto e = entry(1);
    auto other = entry(2);
    // An optional lets the test destroy the observer early, while the account and its entries are
    // still alive.
    std::optional<RVCollectionObserver> observer;
    observer.emplace(account.get(), u"list", QStringList{"amount", "date"}, &Account::update);
    account->append(e);
    account->append(other);
    account->append(e);
    EXPECT_EQ(account->updates, 3);
    // Counts how often the member is listed, not the keys watched: two listings with two keys each
    // still give 2.
    EXPECT_EQ(observer->observationCount(e.get()), 2u);
    e->setValueForKey(kit::Value(5), u"amount");
    // The three appends made 3 calls; one change of e, which is listed twice, adds two more.
    EXPECT_EQ(account->updates, 5); // once per observation
    e->setValueForKey(kit::Value(5), u"date");
    EXPECT_EQ(account->updates, 7);

    // Removes the later listing of e. The removal itself is the eighth call, and the change below
    // the ninth, now that one listing is left.
    account->removeAt(2);
    EXPECT_EQ(observer->observationCount(e.get()), 1u);
    e->setValueForKey(kit::Value(6), u"amount");
    EXPECT_EQ(account->updates, 9);

    // Destroying the observer ends the rest.
    observer.reset();
    EXPECT_FALSE(e->isObserved());
    EXPECT_FALSE(other->isObserved());
    EXPECT_FALSE(account->isObserved());
    e->setValueForKey(kit::Value(7), u"amount");
    // With the observer gone neither the member nor the list reports anything, so the count stays
    // at 9.
    account->append(e);
    EXPECT_EQ(account->updates, 9);
}

// Setting an ordered collection again: each member ends with one observation per time it is listed
// in the new members, whether it was listed before or not, and the client hears of it once.
TEST(CollectionObserver, SettingTheMembersAgainObservesEachAsOftenAsItIsListed)
{
    struct Case
    {
        // Each letter stands for one listing, so "aab" lists the first entry twice and an empty
        // string is an empty list.
        const char *before, *after; // members by letter: a, b, c
    };
    // Covers unchanged members, one leaving while another comes, a listing count that falls or
    // rises, emptying, filling, a mere change of order, and a repeated member that stays.
    const Case cases[] = {
        {"ab", "ab"}, {"ab", "bc"}, {"aab", "ab"}, {"a", "aa"}, {"ab", ""}, {"", "a"}, {"abc", "cba"}, {"aa", "aa"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        auto account = kit::make<Account>();
        const kit::Ref<Entry> members[] = {entry(1), entry(2), entry(3)};
        // Turns letters into members by their distance from 'a': 'c' is index 2, the third entry.
        // Letters beyond 'c' would read past the array.
        const auto listOf = [&](const char *letters) {
            kit::Array list;
            for (const char *l = letters; *l; ++l)
                list.emplace_back(members[*l - 'a']);
            return list;
        };
        // Done before the observer exists, so it isn't counted; the single call expected below
        // belongs to the second setList.
        account->setList(listOf(c.before));
        RVCollectionObserver observer(account.get(), u"list", QStringLiteral("amount"), &Account::update);
        account->setList(listOf(c.after));
        EXPECT_EQ(account->updates, 1);
        for (int m = 0; m < 3; ++m) {
            // How often this member's letter occurs in the new list. For "bc" that is 0 for a, and
            // 1 each for b and c.
            const auto listed = static_cast<std::size_t>(std::count(c.after, c.after + std::strlen(c.after), 'a' + m));
            EXPECT_EQ(observer.observationCount(members[m].get()), listed) << "member " << char('a' + m);
            const int updates = account->updates;
            members[m]->setValueForKey(kit::Value(10 + m), u"amount");
            // A change of the member makes one call per listing: after "a" to "aa", a change of a
            // takes the count from 1 to 3. A listing count of 0 must leave it unchanged.
            EXPECT_EQ(account->updates, updates + int(listed)) << "member " << char('a' + m);
            EXPECT_EQ(members[m]->isObserved(), listed > 0);
        }
    }
}

TEST(CollectionObserver, CollectionKeyPathsThroughLinks)
{
    auto holder = kit::make<Account>();
    auto inner = kit::make<Account>();
    auto e = entry(1);
    inner->addEntry(e);
    // Set directly, without a notification, which is enough because nothing observes the holder
    // yet. The later changes of the link go through setValueForKey so that the observer hears of
    // them.
    holder->child = inner;
    RVCollectionObserver observer(holder.get(), u"child.entries", QStringLiteral("amount"), &Account::update);
    EXPECT_EQ(observer.observationCount(e.get()), 1u);
    e->setValueForKey(kit::Value(2), u"amount");
    EXPECT_EQ(holder->updates, 1);

    // The link changes: the old members go, the new ones come.
    auto next = kit::make<Account>();
    auto f = entry(3);
    next->addEntry(f);
    // Replaces the whole collection at the end of the path although neither set was touched. The
    // holder gets one call, and observation moves from e to f.
    holder->setValueForKey(kit::Value(next), u"child");
    EXPECT_EQ(holder->updates, 2);
    EXPECT_EQ(observer.observationCount(e.get()), 0u);
    EXPECT_EQ(observer.observationCount(f.get()), 1u);
    // A link to nothing leaves nothing observed.
    holder->setValueForKey(kit::Value(), u"child");
    EXPECT_EQ(observer.observedObjectCount(), 0u);
    // Losing the link also counts as a change of the collection, so the client is told here too.
    EXPECT_EQ(holder->updates, 3);
}

TEST(CollectionObserver, MembersOrClientDestroyedFirst)
{
    auto account = kit::make<Account>();
    int calls = 0;
    // Uses a closure as the client instead of a member function, so the counter survives the
    // account that is destroyed later in this test.
    auto observer =
        std::make_unique<RVCollectionObserver>(account.get(), u"list", QStringLiteral("amount"), [&] { ++calls; });
    {
        auto e = entry(1);
        account->append(e);
        EXPECT_EQ(observer->observedObjectCount(), 1u);
        // The list keeps e; dropping it from the list and our reference destroys it.
        account->removeAt(0);
        EXPECT_EQ(observer->observedObjectCount(), 0u);
    }
    // One call for the append and one for the removal; e going away at the end of the block adds
    // none.
    EXPECT_EQ(calls, 2);

    // The client goes while the observer still exists: nothing dangles.
    auto e = entry(4);
    account->append(e);
    // Destroys the collection's owner while the observer still exists. The list drops its
    // reference, but the local e survives and must be free of observations.
    account.reset();
    EXPECT_FALSE(e->isObserved());
    e->setValueForKey(kit::Value(5), u"amount");
    // The third call came from the append. Neither the end of the account nor the change of e
    // afterwards makes another.
    EXPECT_EQ(calls, 3);
    // The observer is destroyed after the object it observed, so its clean-up must not reach for
    // the account any more.
    observer.reset();
}

TEST(CollectionObserver, TheClientMayDropTheObserverFromTheCall)
{
    auto account = kit::make<Account>();
    auto e = entry(1);
    account->append(e);
    std::unique_ptr<RVCollectionObserver> observer;
    int calls = 0;
    // The closure destroys the observer that is calling it. This works out because set-up makes no
    // call: the pointer is assigned before the closure can run for the first time.
    observer = std::make_unique<RVCollectionObserver>(account.get(), u"list", QStringLiteral("amount"), [&] {
        ++calls;
        observer.reset();
    });
    // The observer is deleted in the middle of its own notification, so nothing that runs after
    // the client returns may touch it.
    e->setValueForKey(kit::Value(2), u"amount");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(observer, nullptr);
    EXPECT_FALSE(e->isObserved());
    // Adding a member would call the client if the observation of the list had outlived the
    // observer.
    account->append(entry(3));
    EXPECT_EQ(calls, 1);
}

} // namespace
