// A cast through RVCachedCast answers what dynamic_cast answers, for objects whose base sits at an
// offset in the whole object (several bases, a virtual base, a base present twice), for more kinds
// of objects than it keeps, in whatever order they come, and for the store's transactions.

#include "ModelFixture.h"

#include "model/RVCachedCast.h"

#include <memory>
#include <vector>

using namespace modeltest;

namespace {

// The virtual destructor makes the type polymorphic, which dynamic_cast needs to look past the
// static type. It also lets an object be destroyed through a base pointer.
struct Root
{
    virtual ~Root() = default;
    int root = 0;
};
// The array gives this base some size, so that in the usual layouts a base placed after it starts
// well away from the beginning of the object.
struct Side
{
    virtual ~Side() = default;
    long side[3] = {};
};
struct Left : Root
{
    int left = 1;
};
// Side is named first, so a Root pointer into a Right normally holds another address than the
// Right itself, and a cast back has to subtract that distance.
struct Right : Side, Root
{
    int right = 2;
};
struct Both : Side, Left
{
    int both = 3;
};
// The place of a virtual base is settled by the whole object: Root may lie at one distance from
// Shared in a plain Shared and at another in a SharedBoth.
struct Shared : virtual Root
{
    int shared = 4;
};
struct SharedLeft : Side, Shared
{ };
struct SharedRight : virtual Root
{
    int sharedRight = 5;
};
// One Root, reached through both Shared and SharedRight.
struct SharedBoth : SharedLeft, SharedRight
{ };
// Root twice: once through Left, once through Right.
struct Twice : Left, Right
{ };
// Has a Root but none of the derived targets, so casts from Root to Left or Side must answer null.
struct Plain : Root
{ };
struct PlainSide : Side
{ };
// A Left without being exactly one: the cast to Left must succeed although the object's own type
// is another.
struct LeftMore : Left
{ };
struct RightMore : Right
{ };

// Every Root and Side subobject of each object, so that pointers from every position are cast.
struct Case
{
    // Keeps the object alive for the raw pointers below. Although typed void, it destroys the
    // object as the type it was made with.
    std::shared_ptr<void> owner;
    std::vector<Root *> roots;
    std::vector<Side *> sides;
};

// The case shares ownership, so the object outlives the local pointer that the caller drops at the
// end of its block.
template <class T>
std::shared_ptr<T> made(Case &c)
{
    auto object = std::make_shared<T>();
    c.owner = object;
    return object;
}

std::vector<Case> cases()
{
    // Must equal the number of blocks below, as each moves the iterator on by one and nothing
    // checks for the end.
    std::vector<Case> all(12);
    auto at = all.begin();
    {
        auto o = made<Left>(*at);
        at++->roots = {o.get()};
    }
    {
        auto o = made<Right>(*at);
        // The iterator stays here and moves only with the last list filled, so that both lists
        // land in the same case.
        at->roots = {o.get()};
        at++->sides = {o.get()};
    }
    {
        auto o = made<Both>(*at);
        at->roots = {o.get()};
        at++->sides = {o.get()};
    }
    {
        auto o = made<Shared>(*at);
        at++->roots = {o.get()};
    }
    {
        auto o = made<SharedLeft>(*at);
        at->roots = {o.get()};
        at++->sides = {o.get()};
    }
    {
        auto o = made<SharedBoth>(*at);
        at->roots = {o.get()};
        at++->sides = {o.get()};
    }
    {
        auto o = made<Twice>(*at);
        // A direct conversion to Root would be ambiguous, so each of the two is reached through
        // its own branch. Side occurs once, through Right, and converts directly.
        at->roots = {static_cast<Left *>(o.get()), static_cast<Right *>(o.get())};
        at++->sides = {o.get()};
    }
    {
        auto o = made<Plain>(*at);
        at++->roots = {o.get()};
    }
    {
        auto o = made<PlainSide>(*at);
        at++->sides = {o.get()};
    }
    {
        auto o = made<LeftMore>(*at);
        at++->roots = {o.get()};
    }
    {
        auto o = made<RightMore>(*at);
        at->roots = {o.get()};
        at++->sides = {o.get()};
    }
    {
        auto o = made<Root>(*at);
        at++->roots = {o.get()};
    }
    return all;
}

template <class To, class From>
void expectSameAsDynamicCast(From *from, const char *what)
{
    // Compares addresses, not just success: a result that is non-null but off by a base's offset
    // fails too.
    EXPECT_EQ(RVCachedCast<To>(from), dynamic_cast<To *>(from)) << what;
    const From *constant = from;
    EXPECT_EQ(RVCachedCast<const To>(constant), dynamic_cast<const To *>(constant)) << what;
}

void castEveryWay(const Case &c)
{
    for (Root *root : c.roots) {
        // The two Root pointers of a Twice share one dynamic type and both lead to its single
        // Left, yet from different distances. An offset remembered for the object's type alone
        // would be wrong for one of them.
        expectSameAsDynamicCast<Left>(root, "Root to Left");
        expectSameAsDynamicCast<Right>(root, "Root to Right");
        // Root and Side are unrelated, so this is a cast across the object, found only through its
        // dynamic type.
        expectSameAsDynamicCast<Side>(root, "Root to Side");
        expectSameAsDynamicCast<Both>(root, "Root to Both");
        expectSameAsDynamicCast<Shared>(root, "Root to Shared");
        expectSameAsDynamicCast<SharedLeft>(root, "Root to SharedLeft");
        expectSameAsDynamicCast<SharedRight>(root, "Root to SharedRight");
        expectSameAsDynamicCast<SharedBoth>(root, "Root to SharedBoth");
        expectSameAsDynamicCast<Twice>(root, "Root to Twice");
        expectSameAsDynamicCast<Root>(root, "Root to Root");
    }
    for (Side *side : c.sides) {
        // Null for a PlainSide, which has no Root, and for a Twice, where two Roots make the
        // answer ambiguous.
        expectSameAsDynamicCast<Root>(side, "Side to Root");
        expectSameAsDynamicCast<Left>(side, "Side to Left");
        expectSameAsDynamicCast<Shared>(side, "Side to Shared");
        expectSameAsDynamicCast<Twice>(side, "Side to Twice");
    }
}

TEST(CachedCast, AnswersAsDynamicCastInEveryOrder)
{
    const std::vector<Case> all = cases();
    // Forwards, backwards and interleaved, several times over: more kinds than are kept, so entries
    // are replaced while objects of the replaced kinds keep coming.
    for (int round = 0; round < 3; ++round) {
        for (const Case &c : all)
            castEveryWay(c);
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            castEveryWay(*it);
        // Even places, then odd ones, give neighbours that neither full pass has. Each case is
        // thus visited three times a round.
        for (std::size_t i = 0; i < all.size(); i += 2)
            castEveryWay(all[i]);
        for (std::size_t i = 1; i < all.size(); i += 2)
            castEveryWay(all[i]);
    }
    // The static_cast gives the null a pointer type to cast from.
    EXPECT_EQ(RVCachedCast<Left>(static_cast<Root *>(nullptr)), nullptr);
}

// googletest does not allow TEST and TEST_F in one suite, so the tests with a store need a suite
// name of their own.
class CachedCastModelTest : public ModelTest
{ };

TEST_F(CachedCastModelTest, TransactionsOfEveryKindCastAsDynamicCast)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *acme = stock(QStringLiteral("ACME"));
    RVTransactionEditScope setup(context.get(), QString());
    RVOpeningTransaction *bought = buy(p, acme, day(2020, 1, 2), "10", "5");
    auto *income = insert<RVIncomeTransaction>("IncomeTransaction");
    income->setInstrument(acme);
    income->setAmount(dec("3.50"));
    income->setDate(day(2020, 2, 3));
    income->setPortfolio(p);
    auto *split = insert<RVSplitTransaction>("SplitTransaction");
    split->setDate(day(2020, 3, 4));
    split->setPortfolio(p);
    RVClosingTransaction *sale = sell(p, acme, day(2020, 4, 5), "-4", "6");
    auto *deposit = insert<RVCashTransaction>("CashTransaction");
    deposit->setAmount(dec("100"));
    deposit->setDate(day(2020, 5, 6));
    deposit->setPortfolio(p);
    setup.close();
    context->processPendingChanges();
    ASSERT_TRUE(bought && income && split && sale && deposit);
    std::vector<kit::ManagedObject *> objects = {bought, income, p, acme, split, sale, deposit};
    // A transaction listed above can come again here, which merely repeats its casts.
    for (kit::ManagedObject *member : p->objects(u"transactions"))
        objects.push_back(member);
    // The second round meets objects whose types have all been cast before.
    for (int round = 0; round < 2; ++round) {
        for (kit::ManagedObject *object : objects) {
            EXPECT_EQ(RVCachedCast<RVTransaction>(object), dynamic_cast<RVTransaction *>(object));
            EXPECT_EQ(RVCachedCast<RVInstrumentTransaction>(object), dynamic_cast<RVInstrumentTransaction *>(object));
            EXPECT_EQ(RVCachedCast<RVOpeningTransaction>(object), dynamic_cast<RVOpeningTransaction *>(object));
            EXPECT_EQ(RVCachedCast<RVClosingTransaction>(object), dynamic_cast<RVClosingTransaction *>(object));
            EXPECT_EQ(RVCachedCast<RVIncomeTransaction>(object), dynamic_cast<RVIncomeTransaction *>(object));
            EXPECT_EQ(RVCachedCast<RVSplitTransaction>(object), dynamic_cast<RVSplitTransaction *>(object));
            EXPECT_EQ(RVCachedCast<RVTradeTransaction>(object), dynamic_cast<RVTradeTransaction *>(object));
            EXPECT_EQ(RVCachedCast<RVPortfolio>(object), dynamic_cast<RVPortfolio *>(object));
            EXPECT_EQ(RVCachedCast<RVManagedObject>(object), dynamic_cast<RVManagedObject *>(object));
        }
    }
}

} // namespace
