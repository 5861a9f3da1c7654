// A portfolio read from a store replays its lots when first asked: whatever asks first (a view
// reading positions, summaries or realized lots, a report reading a transaction's lots, an edit, a
// deletion, an import), every figure of every portfolio is the one a replay at reading gives, and
// undoing an edit made first gives back those figures.

#include "ModelFixture.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVPortfolioBar.h"
#include "model/RVPortfolioFolder.h"
#include "model/RVPosition.h"

#include "EventLoopHelpers.h"

#include <QStringList>

#include <functional>
#include <map>

namespace {

using namespace modeltest;

// A missing value reads as a dash, so that it never compares equal to a zero.
QString text(const std::optional<kit::Decimal> &value) { return value ? value->toString() : QStringLiteral("-"); }

// Fixture that writes one store in SetUp and closes it, so that each test reads it back with or
// without deferral. Objects are looked up by name after each opening, since pointers from an
// earlier one belong to a closed context. The helpers are public because the lambdas in the table
// of cases call them from outside the class.
class DeferredReplayTest : public ModelTest
{
public:
    void SetUp() override
    {
        ModelTest::SetUp();
        RVManagedObject *a = stock(QStringLiteral("AAA"));
        RVManagedObject *b = stock(QStringLiteral("BBB"));
        RVManagedObject *c = stock(QStringLiteral("CCC"), QStringLiteral("EUR"));
        // The first letter of the symbol picks both the price and the instrument: AAA 31.5, BBB
        // 8.25, CCC 12.
        for (const char *symbol : {"AAA", "BBB", "CCC"}) {
            kit::Ref<kit::ManagedObject> quote = context->insertNewObject(u"Quote");
            quote->setValue(u"price", kit::Value(dec(symbol[0] == 'A' ? "31.5" : symbol[0] == 'B' ? "8.25" : "12")));
            (symbol[0] == 'A' ? a : symbol[0] == 'B' ? b : c)->setObject(u"currentQuote", quote.get());
        }
        auto *category = insert<RVIncomeCategory>("IncomeCategory");
        category->setValue(u"name", kit::Value(QStringLiteral("Dividends")));
        RVPortfolio *growth = portfolio(QStringLiteral("Growth"));
        RVPortfolio *income = portfolio(QStringLiteral("Income"));
        RVPortfolio *family = portfolio(QStringLiteral("Family"), QStringLiteral("EUR"));
        kit::Ref<kit::ManagedObject> folder = context->insertNewObject(u"PortfolioFolder");
        folder->setValue(u"name", kit::Value(QStringLiteral("Household")));
        folder->setValue(u"currency", kit::Value(QStringLiteral("USD")));
        // Only Family sits in a folder, and it is in EUR while the folder is in USD; the checks
        // for waiting portfolios treat it apart for that reason.
        family->setObject(u"parent", folder.get());
        // Buys, partial sales first in first out and by average, a short sale and its cover, a
        // split, a dividend and a transfer in: the closings record realized lots.
        buy(growth, a, day(2020, 1, 6), "100", "20", dec("5"));
        buy(growth, a, day(2020, 3, 2), "50", "25", dec("5"));
        sell(growth, a, day(2021, 2, 1), "-120", "30", 0, dec("5"));
        buy(growth, b, day(2020, 5, 4), "300", "7.5");
        RVSplitTransaction::splitTransactionWithPortfolio(growth, b, dec("1"), dec("2"), day(2022, 6, 1));
        sell(growth, b, day(2023, 1, 9), "-200", "9", 1);
        buy(income, b, day(2019, 4, 1), "40", "10", std::nullopt, true);
        // Sold before any AAA is held in this portfolio, so it opens a short position of 10; the
        // purchase in August brings it back to zero.
        sell(income, a, day(2020, 2, 3), "-10", "22");
        buy(income, a, day(2020, 8, 3), "10", "19");
        buy(income, b, day(2021, 4, 1), "60", "11", dec("2"), false, category);
        buy(family, c, day(2018, 9, 3), "25", "40");
        sell(family, c, day(2024, 9, 2), "-5", "44");
        buy(family, a, day(2024, 10, 1), "3", "30");
        save();
        // Deferral concerns portfolios read from a store, so the ones just built in memory have to
        // go.
        context->close();
    }

    // Opens the store, the portfolios replaying at reading or when first asked.
    void openWith(bool defer)
    {
        // The flag is static and is needed only while the store opens. It goes back to true at
        // once, so a test that opened without deferral does not leave it off for later ones.
        RVPortfolio::setDefersReplayAtFetch(defer);
        open();
        RVPortfolio::setDefersReplayAtFetch(true);
    }

    // Looks through portfolios first, then folders, and returns the first with that name, or null.
    // Looking one up must not count as asking: the tests find portfolios this way and then expect
    // them to be still waiting.
    RVAbstractPortfolio *named(const QString &name)
    {
        for (const char *entity : {"Portfolio", "PortfolioFolder"})
            if (const auto all =
                    fetchEntityWithName(context.get(), QString::fromLatin1(entity), kit::Predicate(), nullptr))
                for (const auto &object : *all)
                    if (auto *p = dynamic_cast<RVAbstractPortfolio *>(object.get()); p && p->name() == name)
                        return p;
        return nullptr;
    }
    // The index counts in the portfolio's own order, not in the order of insertion in SetUp: the
    // AAA sale of Growth is entered third but has index 3, because the BBB purchase of May 2020
    // comes before it. An index out of range throws; a transaction of another type gives null.
    RVInstrumentTransaction *transaction(const QString &portfolioName, int index)
    {
        std::vector<RVTransaction *> ordered = named(portfolioName)->orderedTransactions();
        return dynamic_cast<RVInstrumentTransaction *>(ordered.at(std::size_t(index)));
    }
    // The order is fixed, Growth first, which the last test relies on when it takes the front. The
    // folder is left out, since waiting is a state of real portfolios.
    std::vector<RVPortfolio *> portfolios()
    {
        std::vector<RVPortfolio *> all;
        for (const char *name : {"Growth", "Income", "Family"})
            all.push_back(dynamic_cast<RVPortfolio *>(named(QString::fromLatin1(name))));
        return all;
    }

    // Every figure a view, a report or a script reads of the portfolio, as text.
    QString figures(RVAbstractPortfolio *p)
    {
        // Gathering these lines is itself an ask that ends the waiting, so check what is still
        // pending before calling this.
        QStringList lines;
        lines << p->name();
        if (p->positions())
            for (const kit::Ref<RVPosition> &position : *p->positions())
                lines << QStringLiteral("position %1 %2 basis %3 value %4 gain %5")
                             .arg(position->instrument()->valueForKey(u"symbol").toString(),
                                  position->quantity().toString(), text(position->costBasis()), text(position->value()),
                                  text(position->gain()));
        else
            lines << QStringLiteral("no positions");
        // The count goes in by a separate call, because the form of arg that takes several values
        // accepts only strings.
        lines << QStringLiteral("cash %1 income %2 realized %3 unrealized %4 market %5 unknown %6")
                     .arg(text(p->cash()), text(p->totalIncome()), text(p->totalRealizedGain()),
                          text(p->totalUnrealizedGain()), text(p->marketValue()))
                     .arg(p->positionsWithoutValue());
        lines << QStringLiteral("realized lots %1: %2").arg(p->closedLotCount()).arg(describe(p->closedLots()));
        lines << QStringLiteral("closed 2021-2023: %1")
                     .arg(describe(p->closedLotsBetweenDate(day(2021, 1, 1), day(2023, 12, 31))));
        for (RVTransaction *t : p->orderedTransactions())
            if (auto *it = dynamic_cast<RVInstrumentTransaction *>(t))
                lines << QStringLiteral("%1 %2: %3 (%4)")
                             .arg(it->type(), it->date().toQDateTime().date().toString(Qt::ISODate),
                                  describe(it->lotsAfterTransaction()), it->quantityAfterTransaction().toString());
        // The date falls after the AAA sale of 2021 and before the BBB split of 2022: Growth then
        // has 100 + 50 - 120 = 30 AAA open, and its 300 BBB as bought.
        for (const auto &[instrument, lots] : p->openLotsByInstrumentAtDate(day(2022, 1, 1)))
            lines << QStringLiteral("open at 2022 %1: %2")
                         .arg(instrument->valueForKey(u"symbol").toString(), describe(lots));
        lines << QStringLiteral("bars %1").arg(p->valueBars().size());
        return lines.join(u'\n');
    }
    RVAbstractPortfolio *p(const char *name) { return named(QString::fromLatin1(name)); }
    RVManagedObject *instrumentOf(const char *portfolio, int index)
    {
        return transaction(QString::fromLatin1(portfolio), index)->instrument();
    }
    // An edit in an undo group of its own, as a sheet makes it.
    template <typename Change>
    void edit(Change &&change)
    {
        // The scope ends when this function returns, after the change has run, so a single undo
        // takes back the whole edit.
        RVTransactionEditScope scope(context.get(), QStringLiteral("Edit"));
        change();
    }

    // Includes the folder, so a difference in what it gathers from Family shows up as well.
    QString allFigures()
    {
        QStringList all;
        for (const char *name : {"Growth", "Income", "Family", "Household"})
            all << figures(named(QString::fromLatin1(name)));
        return all.join(QStringLiteral("\n\n"));
    }
};

// One case of the parameterized test: what asks first, and what should follow from it.
struct FirstAsk
{
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // or underscores.
    const char *name;
    // What asks first; it may change transactions (then undone by the test).
    std::function<void(DeferredReplayTest &)> ask;
    // The portfolios it replays; the others keep waiting. An edit replays every portfolio of the
    // store first (what it changes is seen only once changed).
    std::vector<const char *> replays;
    // When set, the test expects the figures to differ after the ask and to return after one undo.
    // Cases that only read leave it out.
    bool changes = false;
};

class DeferredReplayFirstAsk : public DeferredReplayTest, public ::testing::WithParamInterface<FirstAsk>
{ };

// Runs the same ask twice on the same stored data, first with everything replayed at opening, then
// with the replay deferred, and compares the figures as text. The first run supplies the expected
// values, so no figure is written down here.
TEST_P(DeferredReplayFirstAsk, GivesTheFiguresOfAReplayAtReading)
{
    const FirstAsk &c = GetParam();
    openWith(false);
    for (RVPortfolio *portfolio : portfolios())
        ASSERT_FALSE(portfolio->isReplayPending());
    // Lets queued work finish before the figures are taken; otherwise the two runs could be
    // compared at different stages.
    rvtest::runUntilIdle();
    const QString eagerBefore = allFigures();
    c.ask(*this);
    rvtest::runUntilIdle();
    const QString eagerAfter = allFigures();
    if (c.changes) {
        // An edit that changed no figure would make the undo check below prove nothing.
        ASSERT_NE(eagerAfter.toStdString(), eagerBefore.toStdString());
        // Besides checking undo itself, this makes sure that the eager run gives back its starting
        // figures, which the deferred run must reach too.
        context->undoManager()->undo();
        rvtest::runUntilIdle();
        ASSERT_EQ(allFigures().toStdString(), eagerBefore.toStdString());
    }
    context->close();

    openWith(true);
    // A portfolio in a folder may be replayed as the folder is read (the folder mirrors its realized
    // lots); the others wait.
    const auto inFolder = [](RVPortfolio *portfolio) { return portfolio->parent() != nullptr; };
    // In practice this covers Growth and Income. Without it a store that replayed everything at
    // opening would pass the rest of the test.
    for (RVPortfolio *portfolio : portfolios())
        if (!inFolder(portfolio)) {
            ASSERT_TRUE(portfolio->isReplayPending()) << portfolio->name().toStdString();
        }
    c.ask(*this);
    // Has to come before allFigures(), which asks every portfolio and would leave none waiting. A
    // portfolio in a folder that was not asked is not checked either way.
    for (RVPortfolio *portfolio : portfolios()) {
        const bool asked = std::any_of(c.replays.begin(), c.replays.end(),
                                       [&](const char *name) { return portfolio->name() == QLatin1String(name); });
        if (asked) {
            EXPECT_FALSE(portfolio->isReplayPending()) << portfolio->name().toStdString();
        } else if (!inFolder(portfolio)) {
            EXPECT_TRUE(portfolio->isReplayPending()) << portfolio->name().toStdString();
        }
    }
    rvtest::runUntilIdle();
    EXPECT_EQ(allFigures().toStdString(), eagerAfter.toStdString());
    if (c.changes) {
        // The edit was the first thing to touch waiting portfolios, so this shows that undo leads
        // back to the figures from before the edit and not to a state without lots.
        context->undoManager()->undo();
        rvtest::runUntilIdle();
        EXPECT_EQ(allFigures().toStdString(), eagerBefore.toStdString());
    }
}

// The reading cases name one portfolio each, the editing ones all three. Asking the folder for its
// positions has to reach Family, the portfolio inside it.
const FirstAsk kFirstAsks[] = {
    {"Positions", [](DeferredReplayTest &t) { (void)t.p("Growth")->positions(); }, {"Growth"}},
    {"Summary", [](DeferredReplayTest &t) { (void)t.p("Income")->cash(); }, {"Income"}},
    {"RealizedLots", [](DeferredReplayTest &t) { (void)t.p("Growth")->closedLots(); }, {"Growth"}},
    {"TransactionLots",
     [](DeferredReplayTest &t) { (void)t.transaction(QStringLiteral("Income"), 2)->lotsAfterTransaction(); },
     {"Income"}},
    {"OpenLots",
     [](DeferredReplayTest &t) {
         auto &f = t;
         (void)f.p("Growth")->openLotsForInstrument(f.instrumentOf("Growth", 0));
     },
     {"Growth"}},
    {"ValueSeries", [](DeferredReplayTest &t) { (void)t.p("Income")->valueBars(); }, {"Income"}},
    {"FolderPositions", [](DeferredReplayTest &t) { (void)t.p("Household")->positions(); }, {"Family"}},
    {"EditOfASale",
     [](DeferredReplayTest &t) {
         auto &f = t;
         RVInstrumentTransaction *sale = f.transaction(QStringLiteral("Growth"), 3);
         // Selling 60 instead of 120 leaves 90 of the 150 AAA instead of 30, which changes the
         // realized lots and the open position alike.
         f.edit([&] { dynamic_cast<RVTradeTransaction *>(sale)->setQuantity(dec("-60")); });
     },
     {"Growth", "Income", "Family"},
     true},
    {"EarlierDate",
     [](DeferredReplayTest &t) {
         auto &f = t;
         RVInstrumentTransaction *buy = f.transaction(QStringLiteral("Income"), 3);
         // Moves the last purchase, of April 2021, ahead of the first one, of April 2019, so the
         // order of the lots changes as well as the date.
         f.edit([&] { buy->setDate(day(2019, 1, 2)); });
     },
     {"Growth", "Income", "Family"},
     true},
    {"MoveToAnotherPortfolio",
     [](DeferredReplayTest &t) {
         auto &f = t;
         RVInstrumentTransaction *buy = f.transaction(QStringLiteral("Growth"), 0);
         auto *income = dynamic_cast<RVPortfolio *>(f.p("Income"));
         // Called without edit(), so the move has to form an undo step of its own. Growth keeps 50
         // AAA against its sale of 120, while Income now holds 100 before its sale of 10 and is no
         // longer short.
         ASSERT_TRUE(income->addTransactionsFromArray({buy}));
     },
     {"Growth", "Income", "Family"},
     true},
    {"Deletion",
     [](DeferredReplayTest &t) {
         auto &f = t;
         RVInstrumentTransaction *buy = f.transaction(QStringLiteral("Growth"), 1);
         // Takes away 50 AAA bought before the sale, so 120 are sold against 100.
         f.edit([&] { buy->deleteObject(); });
     },
     {"Growth", "Income", "Family"},
     true},
    {"BulkInsertion",
     [](DeferredReplayTest &t) {
         auto &f = t;
         auto *family = dynamic_cast<RVPortfolio *>(f.p("Family"));
         // Lives until the lambda returns, so the insertion is complete before the test looks at
         // any portfolio. The new lot is dated between the purchase of 2018 and the sale of 2024,
         // not at the end.
         RVPortfolio::BulkInsertion insertion(family, QStringLiteral("Import"));
         RVOpeningTransaction::openingTransactionWithPortfolio(family, f.instrumentOf("Family", 0), dec("7"), dec("41"),
                                                               std::nullopt, std::nullopt, day(2019, 2, 1), false,
                                                               nullptr, QString());
     },
     {"Growth", "Income", "Family"},
     true},
    {"RebuildDatabase",
     [](DeferredReplayTest &t) {
         // Not marked as a change, so nothing is undone afterwards; the figures are compared with
         // those of the same rebuild in the eager run.
         ASSERT_TRUE(RVPortfolio::rebuildAllPortfolios(t.p("Growth")->managedObjectContext()));
     },
     {"Growth", "Income", "Family"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeferredReplayFirstAsk, ::testing::ValuesIn(kFirstAsks),
                         [](const ::testing::TestParamInfo<FirstAsk> &info) { return std::string(info.param.name); });

// Here no one asks: the event loop alone has to work through the waiting portfolios and arrive at
// the eager figures.
TEST_F(DeferredReplayTest, TheLoopReplaysEveryPortfolioInTurnsAndChangesNothingToSave)
{
    openWith(false);
    rvtest::runUntilIdle();
    const QString eager = allFigures();
    context->close();

    openWith(true);
    RVPortfolio::replayPendingPortfoliosInTurns();
    const std::vector<RVPortfolio *> all = portfolios();
    // The figures must not be read before this, since reading them would do the replays that the
    // loop is meant to do.
    ASSERT_TRUE(rvtest::waitUntil(
        [&] { return std::none_of(all.begin(), all.end(), [](RVPortfolio *p) { return p->isReplayPending(); }); }));
    // Changes still queued in the context are processed first, so that a replay which marked an
    // object as changed is seen by the next check. Merely opening a store must not leave it with
    // something to save.
    context->processPendingChanges();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(allFigures().toStdString(), eager.toStdString());
}

TEST_F(DeferredReplayTest, APortfolioClosedWhileItWaitsWaitsNoMore)
{
    // The counter is shared by all stores, so the test compares it with its value before opening
    // and does not expect zero.
    const int before = RVPendingReplays::waiting.load();
    openWith(true);
    RVPortfolio *growth = portfolios().front();
    ASSERT_TRUE(growth->isReplayPending());
    // Keeps the object alive past the closing of its context, so that it can still be asked
    // whether it waits.
    const kit::Ref<RVPortfolio> kept(growth);
    context->close();
    EXPECT_FALSE(kept->isReplayPending());
    // Nothing waits in a closed store: readers of other stores ask nothing.
    EXPECT_EQ(RVPendingReplays::waiting.load(), before);
}

} // namespace
