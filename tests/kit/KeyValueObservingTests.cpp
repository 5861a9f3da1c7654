// Key-value observing: old and new values, prior and initial notifications, key paths whose
// intermediate objects change, dependent keys (also across links), to-many change kinds with their
// indexes and members, switched-off automatic notification, and the lifetimes of observations when
// observer, observed object or handle goes first. Run under AddressSanitizer as well.

#include "QtWarnings.h"
#include "ObservingModel.h"

#include "kit/KeyValueCoding.h"

#include <gtest/gtest.h>

using namespace kvotest;

namespace {

// Asks for the values on both sides of a change, which most tests here compare.
constexpr kit::ObservingOptions kNewOld = kit::ObservingNew | kit::ObservingOld;

// Makes decimal values from text, so that comparisons stay clear of binary rounding.
kit::Value dec(const char *text) { return kit::Value(kit::Decimal(text)); }

// The price is set before anyone can observe the quote, so a recorder attached later does not
// count it.
kit::Ref<Quote> quoteWithPrice(const char *price)
{
    auto q = kit::make<Quote>();
    q->setPrice(kit::Decimal(price));
    return q;
}

TEST(KeyValueObserving, DeliversOldAndNewValuesOfAKey)
{
    auto instrument = kit::make<Instrument>();
    instrument->name = QStringLiteral("Old");
    Recorder r;
    // The handle must be kept: the observation ends when it is destroyed.
    kit::Observation o = instrument->observe(u"name", kNewOld, r.callback());
    EXPECT_TRUE(o.isValid());
    // isObserved() is how the tests below find out whether a subscription was released.
    EXPECT_TRUE(instrument->isObserved());

    ASSERT_TRUE(instrument->setValueForKey(kit::Value("New"), u"name"));
    ASSERT_EQ(r.count(), 1u);
    const kit::Change &c = r.last();
    EXPECT_EQ(c.kind, kit::ChangeKind::Setting);
    EXPECT_EQ(c.oldValue, kit::Value("Old"));
    EXPECT_EQ(c.newValue, kit::Value("New"));
    // Indexes belong to changes of ordered collections; setting a plain key has none.
    EXPECT_FALSE(c.indexes.has_value());
    EXPECT_FALSE(c.isPrior);
    EXPECT_EQ(c.object, instrument.get());
    EXPECT_EQ(c.keyPath, QStringLiteral("name"));

    // Other keys and refused values announce nothing.
    instrument->setValueForKey(kit::Value("X"), u"symbol");
    instrument->setValueForKey(kit::Value(3), u"name");
    // Still one: symbol is another key, and a number is refused for the name, so neither reaches
    // this recorder.
    EXPECT_EQ(r.count(), 1u);

    // Without options the change carries its kind only.
    Recorder bare;
    kit::Observation o2 = instrument->observe(u"name", 0, bare.callback());
    instrument->setValueForKey(kit::Value("Newer"), u"name");
    ASSERT_EQ(bare.count(), 1u);
    // Null here means that the value was not asked for, not that the name was empty before.
    EXPECT_TRUE(bare.last().oldValue.isNull());
    EXPECT_TRUE(bare.last().newValue.isNull());
    // Both observations hear the same change, each with what its own options ask for.
    EXPECT_EQ(r.count(), 2u);
}

TEST(KeyValueObserving, PriorAndInitialNotifications)
{
    auto q = quoteWithPrice("1");
    Recorder r;
    kit::Observation o = q->observe(u"price", kNewOld | kit::ObservingPrior | kit::ObservingInitial, r.callback());
    // Delivered inside observe() itself, before any change. It carries the current value as the
    // new one and has no old value to give.
    ASSERT_EQ(r.count(), 1u); // the initial one, at once
    EXPECT_EQ(r.last().newValue, dec("1"));
    EXPECT_TRUE(r.last().oldValue.isNull());

    q->setValueForKey(dec("2"), u"price");
    // One initial notification, then a prior and a final one for the single change: 1 + 2 = 3.
    ASSERT_EQ(r.count(), 3u);
    EXPECT_TRUE(r.changes[1].isPrior);
    EXPECT_EQ(r.changes[1].oldValue, dec("1"));
    // The prior notification is sent before the value is stored, so it knows the old value but not
    // yet the new one.
    EXPECT_TRUE(r.changes[1].newValue.isNull());
    EXPECT_FALSE(r.changes[2].isPrior);
    EXPECT_EQ(r.changes[2].oldValue, dec("1"));
    EXPECT_EQ(r.changes[2].newValue, dec("2"));

    const kit::Value prior = r.changes[1].toDictionary();
    EXPECT_EQ(kit::valueForKey(prior, u"notificationIsPrior"), kit::Value(true));
    // In dictionary form the kind is its number, and a setting is 1.
    EXPECT_EQ(kit::valueForKey(prior, u"kind"), kit::Value(1));
    const kit::Value after = r.changes[2].toDictionary();
    EXPECT_EQ(kit::valueForKey(after, u"new"), dec("2"));
    EXPECT_EQ(kit::valueForKey(after, u"old"), dec("1"));
    // The entry is left out of an ordinary change altogether, not stored as false, so its presence
    // alone marks a prior one.
    EXPECT_FALSE(after.toDictionary().contains(kit::Value("notificationIsPrior")));
}

// Observes three links deep and swaps the objects along the way. After each swap the observation
// must hold on to the new chain and have let go of the old one.
TEST(KeyValueObserving, KeyPathsFollowChangingIntermediateObjects)
{
    auto t = kit::make<Transaction>();
    auto first = kit::make<Instrument>();
    auto second = kit::make<Instrument>();
    auto q1 = quoteWithPrice("10");
    auto q2 = quoteWithPrice("20");
    first->setCurrentQuote(q1);
    second->setCurrentQuote(q2);
    t->instrument = first;

    Recorder r;
    kit::Observation o = t->observe(u"instrument.currentQuote.price", kNewOld, r.callback());

    q1->setValueForKey(dec("11"), u"price");
    ASSERT_EQ(r.count(), 1u);
    EXPECT_EQ(r.last().oldValue, dec("10"));
    EXPECT_EQ(r.last().newValue, dec("11"));

    // The first link changes: one setting with the whole path's values, then the new chain is followed.
    t->setValueForKey(kit::Value(second), u"instrument");
    ASSERT_EQ(r.count(), 2u);
    EXPECT_EQ(r.last().kind, kit::ChangeKind::Setting);
    // The old value is what the whole path gave just before the swap: q1 stood at 11 by then, not
    // at its first price of 10.
    EXPECT_EQ(r.last().oldValue, dec("11"));
    EXPECT_EQ(r.last().newValue, dec("20"));
    q1->setValueForKey(dec("12"), u"price");
    EXPECT_EQ(r.count(), 2u); // the old quote is no longer observed
    EXPECT_FALSE(q1->isObserved());
    // Replacing the first link releases everything behind it, the old instrument as well as its
    // quote.
    EXPECT_FALSE(first->isObserved());
    q2->setValueForKey(dec("21"), u"price");
    ASSERT_EQ(r.count(), 3u);

    // A middle link changes.
    auto q3 = quoteWithPrice("30");
    second->setValueForKey(kit::Value(q3), u"currentQuote");
    ASSERT_EQ(r.count(), 4u);
    // The second instrument keeps its place in the chain, but the old value comes from q2, which
    // was moved to 21 above.
    EXPECT_EQ(r.last().oldValue, dec("21"));
    EXPECT_EQ(r.last().newValue, dec("30"));
    EXPECT_FALSE(q2->isObserved());

    // A missing link: the path's value is null until the link comes back.
    second->setValueForKey(kit::Value(), u"currentQuote");
    ASSERT_EQ(r.count(), 5u);
    EXPECT_TRUE(r.last().newValue.isNull());
    second->setValueForKey(kit::Value(q2), u"currentQuote");
    ASSERT_EQ(r.count(), 6u);
    // q2 has kept its price of 21 while it was out of the chain, so that is what the restored path
    // answers.
    EXPECT_EQ(r.last().newValue, dec("21"));
    q2->setValueForKey(dec("22"), u"price");
    // Putting q2 back also subscribed to it again, so its next price is heard.
    EXPECT_EQ(r.count(), 7u);

    // Ending the one handle must release the root and the links that are in the chain at this
    // moment, not those it started with.
    o.invalidate();
    EXPECT_FALSE(t->isObserved());
    EXPECT_FALSE(second->isObserved());
    EXPECT_FALSE(q2->isObserved());
}

TEST(KeyValueObserving, ObservationsOfOnePathEachFollowTheirOwnChain)
{
    // Many observations of one key path (as every position observes its instrument's quote), made
    // before and after more other paths than are kept split: each follows its own objects.
    constexpr int kInstruments = 4;
    std::vector<kit::Ref<Instrument>> instruments;
    // Sized in full beforehand, so no recorder moves after its callback has been handed out.
    std::vector<Recorder> recorders(kInstruments);
    std::vector<kit::Observation> observations;
    // Adds an instrument with a quote of its own at 10 and observes its price. It must be called
    // with i counting up from 0, so that the instrument, recorder and observation of one number
    // belong together.
    const auto observePrice = [&](int i) {
        instruments.push_back(kit::make<Instrument>());
        instruments.back()->setCurrentQuote(quoteWithPrice("10"));
        observations.push_back(
            instruments.back()->observe(u"currentQuote.price", kNewOld, recorders[std::size_t(i)].callback()));
    };
    // The first half is observed before the thousand other paths and the second half after them,
    // so both groups can be compared.
    for (int i = 0; i < kInstruments / 2; ++i)
        observePrice(i);
    std::vector<kit::Observation> others;
    // The number at the end makes each path a different one, and the callbacks do nothing, so they
    // add nothing to the recorders.
    for (int i = 0; i < 1000; ++i)
        others.push_back(instruments[0]->observe(QStringLiteral("currentQuote.@v") + QString::number(i), 0,
                                                 [](const kit::Change &) {}));
    for (int i = kInstruments / 2; i < kInstruments; ++i)
        observePrice(i);
    // Ends the thousand extra observations, which leaves instrument 0 with just its price
    // observation.
    others.clear();

    // A new quote of one instrument moves only that instrument's observation to it.
    const kit::Ref<Quote> old = instruments[1]->currentQuote();
    // A swap for instrument 1 alone. Its recorder should get 10 to 20 from it, and the other three
    // nothing.
    instruments[1]->setValueForKey(kit::Value(quoteWithPrice("20")), u"currentQuote");
    EXPECT_FALSE(old->isObserved());
    // The replaced quote is out of the chain. Had the observation stayed on it, a 99 would show up
    // in the values compared below.
    old->setValueForKey(dec("99"), u"price");
    for (int i = 0; i < kInstruments; ++i) {
        const kit::Ref<Quote> quote = instruments[std::size_t(i)]->currentQuote();
        // Gives every instrument its own price, 30 to 33, so a notification that went to the wrong
        // recorder can be recognised by its value. The temporary byte array lives until the end of
        // the statement, so the pointer into it stays valid for the call.
        quote->setValueForKey(dec(QByteArray::number(30 + i).constData()), u"price");
    }
    // Each row lists old and new values in pairs. Row 1 holds two changes, 10 to 20 from the new
    // quote and 20 to 31 from its price; the others hold one.
    const std::vector<std::vector<const char *>> expected = {
        {"10", "30"}, {"10", "20", "20", "31"}, {"10", "32"}, {"10", "33"}};
    for (int i = 0; i < kInstruments; ++i) {
        const Recorder &r = recorders[std::size_t(i)];
        // Two texts stand for one change. The check must stop the test on a mismatch, since the
        // loop below indexes the row by the recorder's count.
        ASSERT_EQ(r.count() * 2, expected[std::size_t(i)].size()) << "instrument " << i;
        for (std::size_t c = 0; c < r.count(); ++c) {
            EXPECT_EQ(r.changes[c].oldValue, dec(expected[std::size_t(i)][2 * c])) << "instrument " << i;
            EXPECT_EQ(r.changes[c].newValue, dec(expected[std::size_t(i)][2 * c + 1])) << "instrument " << i;
        }
    }
    // Destroying the handles releases the instruments and their current quotes, checked one by one
    // below.
    observations.clear();
    for (const kit::Ref<Instrument> &instrument : instruments) {
        EXPECT_FALSE(instrument->isObserved());
        EXPECT_FALSE(instrument->currentQuote()->isObserved());
    }
}

TEST(KeyValueObserving, DependentKeysChangeWithTheKeysTheyDependOn)
{
    auto q = quoteWithPrice("10");
    // With a price of 10 and a close of 8 the change is 2 and the percentage 2 / 8 = 0.25.
    q->setClose(kit::Decimal("8"));
    Recorder change, percent;
    kit::Observation o1 = q->observe(u"change", kNewOld, change.callback());
    kit::Observation o2 = q->observe(u"changePercent", kNewOld, percent.callback());

    q->setValueForKey(dec("12"), u"price");
    // Nobody set the key change. It is announced because the price it is computed from was set,
    // and at 12 it is 12 - 8 = 4.
    ASSERT_EQ(change.count(), 1u);
    EXPECT_EQ(change.last().oldValue, dec("2"));
    EXPECT_EQ(change.last().newValue, dec("4"));
    // changePercent depends on change, which depends on price: the dependency nests.
    ASSERT_EQ(percent.count(), 1u);
    EXPECT_EQ(percent.last().oldValue, dec("0.25"));
    // 4 / 8 = 0.5, with the old value taken before the price was stored.
    EXPECT_EQ(percent.last().newValue, dec("0.5"));

    q->setValueForKey(dec("6"), u"close");
    // The close is an input as well. Setting it tells each of the two observers once more.
    EXPECT_EQ(change.count(), 2u);
    EXPECT_EQ(percent.count(), 2u);

    // A setter that announces itself: a bid while there is no price is a change of price.
    auto bidOnly = kit::make<Quote>();
    bidOnly->setClose(kit::Decimal("1"));
    Recorder viaBid;
    kit::Observation o3 = bidOnly->observe(u"change", kNewOld, viaBid.callback());
    // The change goes from null, as there was no price to compute it from, to 1.5 - 1 = 0.5.
    bidOnly->setValueForKey(dec("1.5"), u"bid"); // manual key: announced once, by the setter
    ASSERT_EQ(viaBid.count(), 1u);
    EXPECT_TRUE(viaBid.last().oldValue.isNull());
    EXPECT_EQ(viaBid.last().newValue, dec("0.5"));
}

// The dependent key here reads through instrument and quote, so its inputs lie in other objects,
// and the observation must follow them when they are replaced.
TEST(KeyValueObserving, DependentKeysFollowLinksAndResubscribe)
{
    auto t = kit::make<Transaction>();
    auto instrument = kit::make<Instrument>();
    auto q = quoteWithPrice("10");
    instrument->setCurrentQuote(q);
    t->instrument = instrument;
    t->stopLossPrice = kit::Decimal("9");

    Recorder r;
    // Starts as false: the price of 10 is above the stop of 9. Falling to 8.5 crosses it.
    kit::Observation o = t->observe(u"stopLossTriggered", kNewOld, r.callback());
    q->setValueForKey(dec("8.5"), u"price");
    ASSERT_EQ(r.count(), 1u);
    EXPECT_EQ(r.last().oldValue, kit::Value(false));
    EXPECT_EQ(r.last().newValue, kit::Value(true));

    t->setValueForKey(dec("8"), u"stopLossPrice");
    ASSERT_EQ(r.count(), 2u);
    // With the stop lowered to 8, the price of 8.5 is above it again.
    EXPECT_EQ(r.last().newValue, kit::Value(false));

    // A new quote object: the dependency moves to it.
    auto q2 = quoteWithPrice("7");
    instrument->setValueForKey(kit::Value(q2), u"currentQuote");
    ASSERT_EQ(r.count(), 3u);
    // The new quote stands at 7, below the stop of 8, so the swap alone turns the result to true.
    EXPECT_EQ(r.last().newValue, kit::Value(true));
    q->setValueForKey(dec("1"), u"price");
    // The old quote may fall to 1 without effect, because it no longer feeds the key.
    EXPECT_EQ(r.count(), 3u);
    q2->setValueForKey(dec("9"), u"price");
    // A rise to 9 on the quote now in use is heard, which shows that the dependency was moved and
    // not merely dropped.
    EXPECT_EQ(r.count(), 4u);

    // A subclass's dependency on a key of its own.
    auto stock = kit::make<Stock>();
    Recorder name;
    kit::Observation o2 = stock->observe(u"name", kit::ObservingNew, name.callback());
    stock->setValueForKey(kit::Value("XNAS"), u"exchange");
    ASSERT_EQ(name.count(), 1u);
    // The name was not set, so just the part computed from the exchange shows. Setting the
    // exchange is enough to announce the name.
    EXPECT_EQ(name.last().newValue, kit::Value(" (XNAS)"));
}

// A key the position does not have itself is observed on its instrument. Replacing that instrument
// counts as a change of the key and moves the observation.
TEST(KeyValueObserving, ForwardedKeysAreObservedOnTheForwardingTarget)
{
    auto position = kit::make<Position>();
    auto first = kit::make<Instrument>();
    auto second = kit::make<Instrument>();
    second->name = QStringLiteral("Second");
    position->instrument = first;
    Recorder r;
    kit::Observation o = position->observe(u"name", kNewOld, r.callback());
    // Set directly on the instrument, without going through the position that is being observed.
    first->setValueForKey(kit::Value("First"), u"name");
    ASSERT_EQ(r.count(), 1u);
    EXPECT_EQ(r.last().newValue, kit::Value("First"));
    position->setValueForKey(kit::Value(second), u"instrument");
    ASSERT_EQ(r.count(), 2u);
    // The old value comes from the instrument that leaves and the new one from the instrument that
    // takes its place.
    EXPECT_EQ(r.last().oldValue, kit::Value("First"));
    EXPECT_EQ(r.last().newValue, kit::Value("Second"));

    // Its own dependent key.
    Recorder gain;
    kit::Observation o2 = position->observe(u"gain", kit::ObservingNew, gain.callback());
    position->setValueForKey(dec("5"), u"value");
    ASSERT_EQ(gain.count(), 1u);
    EXPECT_EQ(gain.last().newValue, dec("5"));
}

TEST(KeyValueObserving, OrderedToManyChangesCarryKindIndexesAndMembers)
{
    auto instrument = kit::make<Instrument>();
    // The two starting members go in before the recorders are attached and are not counted.
    instrument->insertHistoricalQuote(kit::Value("a"), 0);
    instrument->insertHistoricalQuote(kit::Value("b"), 1);
    Recorder r;
    kit::Observation o = instrument->observe(u"historicalQuotes", kNewOld, r.callback());
    // Observed through a link, the kind still applies: the to-many key is the path's last key.
    auto t = kit::make<Transaction>();
    t->instrument = instrument;
    Recorder viaLink;
    kit::Observation o2 = t->observe(u"instrument.historicalQuotes", kNewOld, viaLink.callback());

    // One edit of the collection and the change it must announce: the kind, the positions, and the
    // members before and after at just those positions.
    struct Step
    {
        std::function<void()> act;
        kit::ChangeKind kind;
        kit::IndexSet indexes;
        kit::Value oldValue;
        kit::Value newValue;
    };
    // The steps build on one another and must keep their order: a, b becomes a, c, b, then c, b,
    // then c, d. An insertion has no old members and a removal no new ones, so those values are
    // null.
    const Step steps[] = {
        {[&] { instrument->insertHistoricalQuote(kit::Value("c"), 1); }, kit::ChangeKind::Insertion, kit::IndexSet(1),
         kit::Value(), kit::Value::array({"c"})},
        {[&] { instrument->removeHistoricalQuoteAt(0); }, kit::ChangeKind::Removal, kit::IndexSet(0),
         kit::Value::array({"a"}), kit::Value()},
        {[&] { instrument->replaceHistoricalQuoteAt(1, kit::Value("d")); }, kit::ChangeKind::Replacement,
         kit::IndexSet(1), kit::Value::array({"b"}), kit::Value::array({"d"})},
    };
    std::size_t n = 0;
    for (const Step &s : steps) {
        s.act();
        ++n;
        // The direct observer and the one behind the link must receive the same change.
        for (Recorder *rec : {&r, &viaLink}) {
            ASSERT_EQ(rec->count(), n);
            const kit::Change &c = rec->last();
            EXPECT_EQ(c.kind, s.kind);
            // Must hold before the indexes are dereferenced on the next line, hence an assertion
            // that ends the test.
            ASSERT_TRUE(c.indexes.has_value());
            EXPECT_EQ(*c.indexes, s.indexes);
            EXPECT_EQ(c.oldValue, s.oldValue) << qPrintable(c.oldValue.description());
            EXPECT_EQ(c.newValue, s.newValue) << qPrintable(c.newValue.description());
        }
    }
    EXPECT_EQ(kit::Value(instrument->historicalQuotes()), kit::Value::array({"c", "d"}));
    const kit::Value dict = r.last().toDictionary();
    // A replacement has the number 4 in dictionary form, and its index set turns into an array of
    // numbers.
    EXPECT_EQ(kit::valueForKey(dict, u"kind"), kit::Value(4));
    EXPECT_EQ(kit::valueForKey(dict, u"indexes"), kit::Value::array({1}));

    // A replaced intermediate object is a setting of the whole collection.
    auto other = kit::make<Instrument>();
    t->setValueForKey(kit::Value(other), u"instrument");
    // Three edits and this swap. No index fits here, since the collection as a whole is a
    // different one.
    ASSERT_EQ(viaLink.count(), 4u);
    EXPECT_EQ(viaLink.last().kind, kit::ChangeKind::Setting);
    EXPECT_FALSE(viaLink.last().indexes.has_value());
    EXPECT_EQ(viaLink.last().oldValue, kit::Value::array({"c", "d"}));
    // The new instrument exists but has no quotes, so the path gives an empty array. Null would
    // mean a missing link.
    EXPECT_EQ(viaLink.last().newValue, kit::Value(kit::Array{}));
}

TEST(KeyValueObserving, IndexesOfSeveralMembers)
{
    auto instrument = kit::make<Instrument>();
    // Inserting at the current size appends, so the members end up in the order a, b, c, d.
    for (const char *s : {"a", "b", "c", "d"})
        instrument->insertHistoricalQuote(kit::Value(s), instrument->historicalQuotes().size());
    Recorder r;
    kit::Observation o = instrument->observe(u"historicalQuotes", kNewOld, r.callback());
    kit::IndexSet indexes{0, 2, 3};
    // The old members are read at this call, while the collection still holds them: positions 0, 2
    // and 3 are a, c and d.
    instrument->willChange(kit::ChangeKind::Removal, indexes, u"historicalQuotes");
    // (The members go; the test drives the announcement by hand.)
    instrument->didChange(kit::ChangeKind::Removal, indexes, u"historicalQuotes");
    ASSERT_EQ(r.count(), 1u);
    EXPECT_EQ(r.last().oldValue, kit::Value::array({"a", "c", "d"}));
    // Neighbouring positions are written as a range, so 2 and 3 become 2-3 while 0 stands alone.
    EXPECT_EQ(r.last().indexes->description(), QStringLiteral("(0, 2-3)"));
}

// A set has no positions, so its changes tell which members came or went instead of where.
TEST(KeyValueObserving, UnorderedToManyChangesCarryTheMembersThatMoved)
{
    auto portfolio = kit::make<Portfolio>();
    auto a = kit::make<Transaction>();
    auto b = kit::make<Transaction>();
    auto c = kit::make<Transaction>();
    // Added before the observation starts, so that it can be removed later without having been
    // recorded.
    portfolio->addTransaction(a);
    Recorder r;
    kit::Observation o = portfolio->observe(u"transactions", kNewOld, r.callback());

    portfolio->addTransaction(b);
    ASSERT_EQ(r.count(), 1u);
    EXPECT_EQ(r.last().kind, kit::ChangeKind::Insertion);
    EXPECT_FALSE(r.last().indexes.has_value());
    // Carries the member that arrived, not the whole set of two.
    EXPECT_EQ(r.last().newValue, kit::Value(kit::Set{kit::Value(b)}));

    // Adding a member already there adds nothing.
    portfolio->addTransaction(b);
    ASSERT_EQ(r.count(), 2u);
    // The announcement is still made, but with an empty set, so an observer must be ready for an
    // insertion that brings no member.
    EXPECT_EQ(r.last().newValue, kit::Value(kit::Set{}));

    portfolio->removeTransaction(a);
    ASSERT_EQ(r.count(), 3u);
    EXPECT_EQ(r.last().kind, kit::ChangeKind::Removal);
    EXPECT_EQ(r.last().oldValue, kit::Value(kit::Set{kit::Value(a)}));

    // The set mutation: members leaving and arriving.
    const kit::Value next(kit::Set{kit::Value(b), kit::Value(c)});
    // The pending set is handed over along with the announcement. Compared with the present set of
    // b, nothing leaves and c arrives. The two calls only announce; the portfolio's own set stays
    // as it is.
    portfolio->willChangeValueForKey(u"transactions", kit::SetMutation::Set, next);
    portfolio->didChangeValueForKey(u"transactions", kit::SetMutation::Set, next);
    ASSERT_EQ(r.count(), 4u);
    EXPECT_EQ(r.last().kind, kit::ChangeKind::Replacement);
    EXPECT_EQ(r.last().oldValue, kit::Value(kit::Set{}));
    EXPECT_EQ(r.last().newValue, kit::Value(kit::Set{kit::Value(c)}));

    // Replacing the whole set is a setting.
    portfolio->setTransactions(kit::Set{kit::Value(c)});
    ASSERT_EQ(r.count(), 5u);
    EXPECT_EQ(r.last().kind, kit::ChangeKind::Setting);
    // The old value is b alone, because the mutation announced above was not carried out on the
    // set.
    EXPECT_EQ(r.last().oldValue, kit::Value(kit::Set{kit::Value(b)}));
    EXPECT_EQ(r.last().newValue, kit::Value(kit::Set{kit::Value(c)}));
}

// An observer of the members only hears the members that move, and nothing of the collection when
// it is announced anew; an ordinary observer beside it still gets both values.
TEST(KeyValueObserving, MembersOnlyLeavesOutTheWholeCollection)
{
    auto portfolio = kit::make<Portfolio>();
    auto a = kit::make<Transaction>();
    auto b = kit::make<Transaction>();
    portfolio->addTransaction(a);
    Recorder members, whole;
    // Both observers ask for old and new values of the same key; the extra option is the one
    // difference between them.
    kit::Observation m = portfolio->observe(u"transactions", kNewOld | kit::ObservingMembersOnly, members.callback());
    kit::Observation w = portfolio->observe(u"transactions", kNewOld, whole.callback());

    portfolio->addTransaction(b);
    ASSERT_EQ(members.count(), 1u);
    // Single members moving are told in full to this observer too.
    EXPECT_EQ(members.last().kind, kit::ChangeKind::Insertion);
    EXPECT_EQ(members.last().newValue, kit::Value(kit::Set{kit::Value(b)}));

    portfolio->removeTransaction(a);
    ASSERT_EQ(members.count(), 2u);
    EXPECT_EQ(members.last().kind, kit::ChangeKind::Removal);
    EXPECT_EQ(members.last().oldValue, kit::Value(kit::Set{kit::Value(a)}));

    portfolio->setTransactions(kit::Set{kit::Value(a)});
    ASSERT_EQ(members.count(), 3u);
    EXPECT_EQ(members.last().kind, kit::ChangeKind::Setting);
    // The notification still comes, with its kind, but both values stay null although they were
    // asked for.
    EXPECT_TRUE(members.last().oldValue.isNull());
    EXPECT_TRUE(members.last().newValue.isNull());
    ASSERT_EQ(whole.count(), 3u);
    // After adding b and removing a the set held b alone, and that is the old value the ordinary
    // observer gets.
    EXPECT_EQ(whole.last().oldValue, kit::Value(kit::Set{kit::Value(b)}));
    EXPECT_EQ(whole.last().newValue, kit::Value(kit::Set{kit::Value(a)}));
}

// Three keys that differ in who announces them: the setter, nobody, and the coding layer itself.
TEST(KeyValueObserving, AutomaticNotificationCanBeSwitchedOff)
{
    auto portfolio = kit::make<Portfolio>();
    Recorder cash, silent, flag;
    kit::Observation o1 = portfolio->observe(u"cash", kNewOld, cash.callback());
    kit::Observation o2 = portfolio->observe(u"silent", kNewOld, silent.callback());
    kit::Observation o3 = portfolio->observe(u"flag", kNewOld, flag.callback());

    // cash announces in its setter: once, not twice.
    ASSERT_TRUE(portfolio->setValueForKey(kit::Value(5), u"cash"));
    // One and not two: storing through the key must not add an announcement to the one the setter
    // makes.
    EXPECT_EQ(cash.count(), 1u);
    portfolio->setCash(kit::Decimal(6));
    // Calling the setter directly is announced as well, since the announcement sits in the setter.
    EXPECT_EQ(cash.count(), 2u);
    EXPECT_EQ(cash.last().oldValue, dec("5"));
    // silent announces nowhere.
    ASSERT_TRUE(portfolio->setValueForKey(kit::Value(1), u"silent"));
    // The value was stored all the same, as the old value of 1 below shows.
    EXPECT_EQ(silent.count(), 0u);
    // Wraps an announcement around the change: the old value is taken before the closure runs and
    // the new one after it.
    portfolio->changeValueForKey(u"silent", [&] { portfolio->silent = 2; });
    ASSERT_EQ(silent.count(), 1u);
    EXPECT_EQ(silent.last().oldValue, kit::Value(1));
    EXPECT_EQ(silent.last().newValue, kit::Value(2));
    // flag is automatic.
    ASSERT_TRUE(portfolio->setValueForKey(kit::Value(1), u"flag"));
    EXPECT_EQ(flag.count(), 1u);
}

// Announcements may be nested, for different keys and for the same key. Every did is matched with
// the latest open will of its key, so the inner pair closes before the outer one.
TEST(KeyValueObserving, NestedAnnouncementsPairUp)
{
    auto q = quoteWithPrice("1");
    Recorder price, bid;
    kit::Observation o1 = q->observe(u"price", kNewOld, price.callback());
    kit::Observation o2 = q->observe(u"bid", kNewOld, bid.callback());
    q->willChangeValueForKey(u"price");
    q->willChangeValueForKey(u"bid");
    // Does not announce by itself, so the price is told once, by the pair written out here.
    q->setPrice(kit::Decimal(2));
    q->setBid(kit::Decimal(3)); // announces bid again inside
    // Closes the outer pair for bid; the one inside setBid has already been closed and delivered.
    q->didChangeValueForKey(u"bid");
    q->didChangeValueForKey(u"price");
    ASSERT_EQ(price.count(), 1u);
    EXPECT_EQ(price.last().oldValue, dec("1"));
    EXPECT_EQ(price.last().newValue, dec("2"));
    // The pair inside setBid and the outer pair deliver one change each. Both began before a bid
    // was stored, so both have null as the old value.
    ASSERT_EQ(bid.count(), 2u);
    EXPECT_TRUE(bid.changes[0].oldValue.isNull());
    EXPECT_TRUE(bid.changes[1].oldValue.isNull());
    EXPECT_EQ(bid.changes[1].newValue, dec("3"));
    // A did without its will still tells, without an old value.
    q->didChangeValueForKey(u"price");
    ASSERT_EQ(price.count(), 2u);
    // The old value is captured by the will. With none open there is nothing to give, while the
    // new value can still be read.
    EXPECT_TRUE(price.last().oldValue.isNull());
    EXPECT_EQ(price.last().newValue, dec("2"));
}

TEST(KeyValueObserving, ADependencyCycleEndsInsteadOfRecursingForever)
{
    // Expected: the cycle is told.
    const rvtest::ExpectedQtWarning expected(
        QStringLiteral("the dependent keys of \"Cyclic\" form a cycle through \"a\""));
    // Its keys a and b depend on each other, so looking up what a depends on comes back to a.
    auto c = kit::make<Cyclic>();
    Recorder r;
    kit::Observation o = c->observe(u"a", kit::ObservingNew, r.callback());
    c->setValueForKey(kit::Value(1), u"b");
    // Despite the cycle, setting b still tells the observer of a, and just once. The value
    // delivered is a's own, still 0.
    ASSERT_EQ(r.count(), 1u);
    EXPECT_EQ(r.last().newValue, kit::Value(0));
    c->setValueForKey(kit::Value(2), u"a");
    ASSERT_EQ(r.count(), 2u);
    EXPECT_EQ(r.last().newValue, kit::Value(2));
    o.invalidate();
    // Breaking off the cycle must not leave a subscription behind that the handle does not know
    // of.
    EXPECT_FALSE(c->isObserved());
}

// ---- Lifetimes ----

TEST(KeyValueObservingLifetime, TheHandleEndsTheObservation)
{
    auto q = quoteWithPrice("1");
    Recorder r;
    {
        kit::Observation o = q->observe(u"change", kNewOld, r.callback());
        EXPECT_TRUE(q->isObserved());
        // Moving hands the observation over. The first handle is empty afterwards, and destroying
        // it must not end what the second one holds.
        kit::Observation moved = std::move(o);
        EXPECT_FALSE(o.isValid());
        EXPECT_TRUE(moved.isValid());
        // The observation works through the new handle: the price changes, and the observed key
        // depends on it.
        q->setValueForKey(dec("2"), u"price");
    }
    EXPECT_EQ(r.count(), 1u);
    // The moved handle went at the end of the block and took the subscriptions with it.
    EXPECT_FALSE(q->isObserved());
    q->setValueForKey(dec("3"), u"price");
    EXPECT_EQ(r.count(), 1u);

    kit::Observation o = q->observe(u"price", 0, r.callback());
    o.invalidate();
    // The second call finds nothing left to end and must leave the handle as it is.
    o.invalidate(); // harmless twice
    EXPECT_FALSE(o.isValid());
    EXPECT_FALSE(q->isObserved());
}

TEST(KeyValueObservingLifetime, ObservedObjectDestroyedFirst)
{
    Recorder r;
    // Both handles are declared outside the block so that they outlive the quote.
    kit::Observation o;
    kit::Observation path;
    auto keep = kit::make<Instrument>();
    {
        auto q = quoteWithPrice("1");
        o = q->observe(u"changePercent", kNewOld, r.callback());
        keep->setCurrentQuote(q);
        // Same recorder, but this observation is rooted in the instrument and merely passes
        // through the quote.
        path = keep->observe(u"currentQuote.price", kNewOld, r.callback());
        q.reset();
        // Dropping the local reference is not the end of the quote, since the instrument still
        // holds one.
        EXPECT_TRUE(o.isValid());
        // The quote goes with the last reference to it.
        keep->setCurrentQuote(nullptr);
    }
    // The quote was the observed object here, so its destruction ends the observation from that
    // side.
    EXPECT_FALSE(o.isValid());
    EXPECT_TRUE(path.isValid()); // its root is still there
    // Ending a handle whose object is already gone must do no harm.
    o.invalidate();
    auto q2 = quoteWithPrice("5");
    keep->setValueForKey(kit::Value(q2), u"currentQuote");
    // The destruction of the old quote told nobody. The first and only change is the new quote
    // filling the empty link.
    EXPECT_EQ(r.count(), 1u);
    EXPECT_EQ(r.last().newValue, dec("5"));
    keep.reset(); // root gone; q2 is no longer observed through it
    EXPECT_FALSE(path.isValid());
    // q2 is still alive through the local reference, so this shows that the observation released
    // it, not that it was destroyed.
    EXPECT_FALSE(q2->isObserved());
}

TEST(KeyValueObservingLifetime, ObserverDestroyedFirst)
{
    auto q = quoteWithPrice("1");
    Recorder r;
    kit::Observation o;
    {
        auto observer = kit::make<Portfolio>();
        // Naming an observer ties the observation to its lifetime, although the handle and the
        // recorder are both kept outside the block.
        o = q->observe(u"price", kNewOld, observer.get(), r.callback());
        q->setValueForKey(dec("2"), u"price");
        EXPECT_EQ(r.count(), 1u);
    }
    // The handle was not touched; it has become invalid because the observer was destroyed.
    EXPECT_FALSE(o.isValid());
    EXPECT_FALSE(q->isObserved());
    q->setValueForKey(dec("3"), u"price");
    EXPECT_EQ(r.count(), 1u);
}

TEST(KeyValueObservingLifetime, ObserverThatOwnsItsObservationsGoesEitherWay)
{
    // The usual shape: an object keeps the handles of what it observes.
    struct Watcher : kit::Object
    {
        // Destroyed along with the watcher, so this observation can end in two ways: through the
        // handle or because the observer goes.
        kit::Observation observation;
        int seen = 0;
    };
    // Runs both orders of destruction: the observed quote first, or the watcher first.
    for (bool observedFirst : {true, false}) {
        SCOPED_TRACE(observedFirst);
        auto q = quoteWithPrice("1");
        auto w = kit::make<Watcher>();
        // A plain pointer on purpose: a counted reference in the callback would keep the watcher
        // alive through the handle it owns, and neither would be released.
        Watcher *raw = w.get();
        w->observation = q->observe(u"change", kNewOld, w.get(), [raw](const kit::Change &) { ++raw->seen; });
        q->setClose(kit::Decimal(0));
        q->setValueForKey(dec("2"), u"price");
        // Counts the change of price; setting the close directly before it was not announced.
        EXPECT_EQ(w->seen, 1);
        if (observedFirst) {
            q.reset();
            EXPECT_FALSE(w->observation.isValid());
            w.reset();
        } else {
            w.reset();
            EXPECT_FALSE(q->isObserved());
            // The callback holds a plain pointer to the destroyed watcher, so running it now would
            // touch freed memory. The observation must be gone.
            q->setValueForKey(dec("3"), u"price");
        }
    }
}

TEST(KeyValueObservingLifetime, CallbacksMayEndObservationsAndDropObjects)
{
    auto q = quoteWithPrice("1");
    // Declared before the callbacks that refer to them, as the first one ends its own observation
    // and its neighbour's.
    kit::Observation a, b, c;
    int aCalls = 0, bCalls = 0, cCalls = 0;
    // a ends itself and b; c keeps running.
    a = q->observe(u"price", kNewOld, [&](const kit::Change &) {
        ++aCalls;
        // Ends the observation whose callback is running at this moment, so the closure has to
        // last until it returns.
        a.invalidate();
        b.invalidate();
    });
    b = q->observe(u"price", kNewOld, [&](const kit::Change &) { ++bCalls; });
    c = q->observe(u"price", kNewOld, [&](const kit::Change &) { ++cCalls; });
    q->setValueForKey(dec("2"), u"price");
    EXPECT_EQ(aCalls, 1);
    // b was due later in the same announcement. Ended in the meantime, it must be passed over,
    // while c still gets its turn.
    EXPECT_EQ(bCalls, 0);
    EXPECT_EQ(cCalls, 1);
    q->setValueForKey(dec("3"), u"price");
    EXPECT_EQ(aCalls, 1);
    EXPECT_EQ(cCalls, 2);

    // A callback that drops the last reference to the object it observes.
    Quote *observed = q.get();
    // Called twice for a change, before and after. The reference is dropped on the second call,
    // when the new value is already stored.
    kit::Observation dropper = q->observe(u"price", kit::ObservingPrior, [&](const kit::Change &ch) {
        if (!ch.isPrior)
            q.reset();
    });
    observed->setValueForKey(dec("4"), u"price"); // q lives until the announcement ends
    EXPECT_EQ(q, nullptr);
    // The quote was destroyed after the announcement, which ends both remaining observations of
    // it.
    EXPECT_FALSE(dropper.isValid());
    EXPECT_FALSE(c.isValid());
}

TEST(KeyValueObservingLifetime, CallbacksMayObserveAgainAndReplaceIntermediates)
{
    auto t = kit::make<Transaction>();
    auto i1 = kit::make<Instrument>();
    i1->setCurrentQuote(quoteWithPrice("1"));
    t->instrument = i1;
    // Keeps the observations made inside the callback alive beyond it; otherwise they would end at
    // once.
    std::vector<kit::Observation> more;
    int calls = 0;
    kit::Observation o = t->observe(u"instrument.currentQuote.price", kit::ObservingNew, [&](const kit::Change &) {
        // Counted before the nested change below, so that the inner call sees 2 and does not
        // replace the instrument again.
        ++calls;
        more.push_back(t->observe(u"instrument.currentQuote.price", 0, [](const kit::Change &) {}));
        if (calls == 1)
            t->setValueForKey(kit::Value(kit::make<Instrument>()), u"instrument"); // replaced while announcing
    });
    i1->currentQuote()->setValueForKey(dec("2"), u"price");
    // The price change makes the first call and the replacement inside it the second. The
    // observations added on the way have callbacks of their own and do not count.
    EXPECT_EQ(calls, 2);
    // The replaced instrument must be free of the original observation and also of the one added
    // while it was still in the chain.
    EXPECT_FALSE(i1->isObserved());
    // These observe the same root, so they have to go before the check that nothing observes it.
    more.clear();
    o.invalidate();
    EXPECT_FALSE(t->isObserved());
}

TEST(KeyValueObservingLifetime, DeathWatch)
{
    int fired = 0;
    // Declared outside the block, so it outlives the watched object.
    kit::DeathWatch kept;
    {
        auto p = kit::make<Portfolio>();
        // The three watches add 1, 10 and 100, so the total tells which of them fired.
        kit::DeathWatch w(p.get(), [&] { ++fired; });
        // Assigned from a temporary: the watch must pass to the lasting handle and not end with
        // the temporary.
        kept = kit::DeathWatch(p.get(), [&] { fired += 10; });
        kit::DeathWatch cancelled(p.get(), [&] { fired += 100; });
        cancelled.cancel();
        EXPECT_TRUE(w.isWatching());
        p.reset();
        // A watch that has fired is finished and no longer reports that it is watching.
        EXPECT_FALSE(w.isWatching());
    }
    // 1 + 10 = 11: both live watches fired once and the cancelled one did not.
    EXPECT_EQ(fired, 11);
    EXPECT_FALSE(kept.isWatching());
}

TEST(KeyValueObservingLifetime, ObjectsDestroyedDuringDestructionAreNotRevived)
{
    // Tries to bring itself back while it is being destroyed, through a new strong reference and
    // through a weak one.
    struct Reviver : kit::Object
    {
        kit::WeakRef<kit::Object> *weak = nullptr;
        ~Reviver() override
        {
            // Taking and dropping this reference brings the count back to zero inside the
            // destructor, which must not start a second destruction.
            kit::Ref<kit::Object> again(this); // dropped at once: must not destroy twice
            if (weak) {
                // The memory is still there at this point, but a weak reference must already
                // answer null, or the caller would receive an object that is about to vanish.
                EXPECT_EQ(weak->lock(), nullptr);
            }
        }
    };
    auto r = kit::make<Reviver>();
    kit::WeakRef<kit::Object> weak(r.get());
    r->weak = &weak;
    // While the object lives, the weak reference yields that same object. The temporary strong
    // reference is gone by the end of the statement, so the reset below drops the last one.
    EXPECT_EQ(weak.lock().get(), r.get());
    r.reset();
    EXPECT_TRUE(weak.expired());
}

} // namespace
