// The Summary tab: the five builders over (positions, cash), the slice colours, and the tab over a
// real portfolio with its scope bar and configuration.

#include "EventLoopHelpers.h"

#include "portfolio/summary/RVSummaryBuilders.h"
#include "portfolio/summary/RVSummaryTabController.h"

#include "gui/RVColorLabelController.h"
#include "model/RVDocument.h"
#include "model/RVInstrument.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"
#include "quotedata/RVQuoteFeed.h"

#include "kit/NotificationCenter.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using kit::Decimal;

namespace {

// The defaults are the unclassified state: no sector, cap 0 and no label. An absent label differs
// from label 0, which is a label of its own: the labels case expects "L0" for one and "No Label"
// for the other.
RVSummaryHolding stock(const char *name, double value, const char *sector = "", long long cap = 0,
                       std::optional<long long> label = std::nullopt)
{
    RVSummaryHolding h;
    h.name = QString::fromLatin1(name);
    h.value = Decimal(value);
    h.kind = QStringLiteral("Stock");
    h.sectorName = QString::fromLatin1(sector);
    h.marketCap = cap;
    h.colorLabel = label;
    return h;
}

// With cashEquivalent set, the value is expected in the cash slice instead of the bond slice.
RVSummaryHolding bond(const char *name, double value, bool cashEquivalent = false)
{
    RVSummaryHolding h;
    h.name = QString::fromLatin1(name);
    h.value = Decimal(value);
    h.kind = QStringLiteral("Bond");
    h.cashEquivalent = cashEquivalent;
    return h;
}

// s, b, c and o are fractions of the value and may add up to less than 1.
RVSummaryHolding fund(const char *name, double value, double s, double b, double c, double o,
                      std::vector<std::pair<QString, double>> sectors = {}, std::array<double, 7> caps = {})
{
    RVSummaryHolding h;
    h.name = QString::fromLatin1(name);
    h.value = Decimal(value);
    h.kind = QStringLiteral("MutualFund");
    // Four zero shares mean that no allocation is known, and the whole value is then expected
    // under "Unknown Asset Class".
    h.hasAllocation = s != 0 || b != 0 || c != 0 || o != 0;
    h.stocks = s;
    h.bonds = b;
    h.cash = c;
    h.other = o;
    h.sectorWeights = std::move(sectors);
    h.capShares = caps;
    return h;
}

RVSummaryHolding other(const char *kind, double value)
{
    RVSummaryHolding h;
    h.name = QString::fromLatin1(kind);
    h.value = Decimal(value);
    h.kind = QString::fromLatin1(kind);
    return h;
}

// "name=value" for each slice, values rounded to cents.
QString describe(const RVPieSlices &slices)
{
    // The slices stay in the builder's order, so comparing the text checks order, names and values
    // at once. The 'g' format drops trailing zeros: 100 prints as "100" and 0.10 as "0.1".
    QStringList parts;
    for (const RVPieSlice &s : slices)
        parts << s.name + u'=' + QString::number(std::round(s.value.toDouble() * 100) / 100, 'g', 12);
    return parts.join(u' ');
}

QString labelName(int i) { return QStringLiteral("L%1").arg(i); }

// Red carries the label index, so a slice's colour tells which label was asked for. fromRgbF needs
// components from 0 to 1, which limits i to 0 through 10.
QColor labelColor(int i) { return QColor::fromRgbF(float(i) / 10.0f, 0.5f, 1.0f); }

enum Builder { Holdings, Assets, Sectors, Caps, Labels };

// Gives the five builders one signature so that a single table can drive them. Only the label
// builder needs the name and colour callbacks.
RVPieSlices build(Builder builder, const std::vector<RVSummaryHolding> &positions, double cash)
{
    const Decimal c(cash);
    switch (builder) {
    case Holdings:
        return RVSummaryBuilders::holdings(positions, c);
    case Assets:
        return RVSummaryBuilders::assetClasses(positions, c);
    case Sectors:
        return RVSummaryBuilders::sectors(positions, c);
    case Caps:
        return RVSummaryBuilders::marketCaps(positions, c);
    case Labels:
        return RVSummaryBuilders::colorLabels(positions, c, labelName, labelColor);
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {};
}

// Each row runs one builder and compares all of its slices as text. A slice that should be missing
// is therefore checked too, simply by not being in the expected string.
TEST(SummaryBuilders, SlicesOfEachGrouping)
{
    struct Case
    {
        const char *what;
        Builder builder;
        std::vector<RVSummaryHolding> positions;
        double cash;
        const char *slices;
    };
    // Shares of a fund's stock part by cap class. For a fund of 1000 with 0.8 in stocks, the 0.5
    // gives Large Cap 400 and each 0.25 gives 200. Index 5 is Large Cap, which matches the stock
    // with marketCap 5 in the "caps" row.
    const std::array<double, 7> caps{0, 0, 0, 0.25, 0.25, 0.5, 0};
    // In the long assets row the fund of 200 adds 100 to stocks, 40 to bonds, 20 to cash and 20 to
    // other. Its shares add up to 0.9, so the last 20 are unknown. Cash is 25 + 10 + 20 = 55, and
    // the option's 7 appears in no slice. Negative cash is netted against cash equivalents by
    // sectors and caps (100 − 40 = 60) but not by asset classes, which keep 100. In the sector
    // rows a remainder of 0.005 disappears, while one of 0.1 becomes 100 of unknown sector.
    const Case cases[] = {
        // Nothing but zero cash.
        {"empty holdings", Holdings, {}, 0, "Cash=0"},
        {"empty assets", Assets, {}, 0, ""},
        {"empty sectors", Sectors, {}, 0, ""},
        {"empty caps", Caps, {}, 0, ""},
        {"empty labels", Labels, {}, 0, ""},
        // Negative cash: no cash slice, or a lowered cash bucket.
        {"negative cash, holdings", Holdings, {stock("A", 100)}, -40, "A=100"},
        {"negative cash, assets", Assets, {stock("A", 100), bond("T", 100, true)}, -40, "Stocks=100 Cash=100"},
        {"negative cash, labels", Labels, {stock("A", 100, "", 0, 2)}, -40, "L2=100"},
        {"negative cash lowers sectors' cash", Sectors, {bond("T", 100, true)}, -40, "Cash=60"},
        {"negative cash empties it", Sectors, {bond("T", 100, true)}, -200, ""},
        {"negative cash lowers caps' cash", Caps, {bond("T", 100, true)}, -40, "Cash=60"},
        // Positions and cash.
        {"holdings", Holdings, {stock("A", 100), bond("B", 50)}, 25, "A=100 B=50 Cash=25"},
        {"assets",
         Assets,
         {stock("A", 100), bond("B", 50), bond("T", 10, true), other("Generic", 5), other("Option", 7),
          fund("F", 200, 0.5, 0.2, 0.1, 0.1)},
         25,
         "Stocks=200 Bonds=90 Cash=55 Other=25 Unknown Asset Class=20"},
        {"a fund without allocation is unknown", Assets, {fund("F", 80, 0, 0, 0, 0)}, 0, "Unknown Asset Class=80"},
        {"tiny buckets are left out", Assets, {stock("A", 100), bond("B", 0.01)}, 0, "Stocks=100"},
        // Sectors: a fund 60/30/10 without sector weights.
        {"fund without sectors",
         Sectors,
         {fund("F", 1000, 0.6, 0.3, 0.1, 0)},
         0,
         "Unknown Sector=600 Bonds=300 Cash=100"},
        {"weights of 0.995 leave no rest",
         Sectors,
         {fund("F", 1000, 1, 0, 0, 0, {{"Energy", 0.5}, {"Tech", 0.495}})},
         0,
         "Energy=500 Tech=495"},
        {"a rest above 0.01 is unknown",
         Sectors,
         {fund("F", 1000, 1, 0, 0, 0, {{"Energy", 0.9}})},
         0,
         "Energy=900 Unknown Sector=100"},
        {"sectors in name order, stocks and funds together",
         Sectors,
         {stock("B", 10, "Tech"), stock("A", 20, "Energy"), stock("C", 5),
          fund("F", 100, 0.5, 0.5, 0, 0, {{"Tech", 1}})},
         3,
         "Energy=20 Tech=60 Unknown Sector=5 Bonds=50 Cash=3"},
        // Market caps.
        {"caps",
         Caps,
         {stock("A", 100, "", 5), stock("B", 50, "", 9), bond("B", 20)},
         0,
         "Large Cap=100 Unknown=50 Bonds=20"},
        {"a fund spread over caps",
         Caps,
         {fund("F", 1000, 0.8, 0.2, 0, 0, {}, caps)},
         10,
         "Large Cap=400 Mid Cap=200 Small Cap=200 Bonds=200 Cash=10"},
        {"small cap parts are left out", Caps, {fund("F", 0.2, 1, 0, 0, 0, {}, caps)}, 0, "Large Cap=0.1"},
        // Colour labels.
        {"labels",
         Labels,
         {stock("A", 10, "", 0, 3), stock("B", 5), stock("C", 7, "", 0, 0), stock("D", 1, "", 0, 3)},
         4,
         "L0=7 L3=11 No Label=5 Cash=4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(describe(build(c.builder, c.positions, c.cash)), QString::fromLatin1(c.slices));
    }
}

TEST(SummaryBuilders, CashIsDarkGreyAndLabelsAreDarkened)
{
    // Positions come before cash, so index 0 is the stock and index 1 the cash slice.
    const RVPieSlices holdings = RVSummaryBuilders::holdings({stock("A", 1)}, Decimal(5));
    // An invalid colour means that the builder leaves the choice to whoever draws the slice.
    EXPECT_FALSE(holdings[0].color.isValid());
    EXPECT_EQ(holdings[1].color, QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    // Zero cash adds no slice here, so the two slices are L1 and then "No Label".
    const RVPieSlices labels =
        RVSummaryBuilders::colorLabels({stock("A", 1, "", 0, 1), stock("B", 1)}, Decimal(0), labelName, labelColor);
    // Fatal, because the lines below index both slices.
    ASSERT_EQ(labels.size(), 2u);
    // labelColor(1) has red 0.1 and blue 1.0. Darkening multiplies each component by 0.8, giving
    // 0.08 and 0.8.
    EXPECT_NEAR(labels[0].color.redF(), 0.1 * 0.8, 1e-3);
    EXPECT_NEAR(labels[0].color.blueF(), 0.8, 1e-3);
    EXPECT_NEAR(labels[1].color.redF(), 0.8, 1e-3); // white, darkened
    // Includes a cash slice: unlike holdings, asset classes give even cash no colour.
    for (const RVPieSlice &s : RVSummaryBuilders::assetClasses({stock("A", 1)}, Decimal(1)))
        EXPECT_FALSE(s.color.isValid());
}

// The expected values follow a darkening fraction of 0.2 + 0.2 × index / 7, while the labels
// repeat every 7 indexes. Index 7 is label 0 again with fraction 0.4, so red is 0.6. At index 28
// the fraction reaches 1, and beyond that it has to be held there or the components would turn
// negative.
TEST(SummaryBuilders, FallbackColoursDarkenWithTheIndexAndStopAtBlack)
{
    // Red is 1, so the result's red is directly 1 minus the fraction. Blue carries the label
    // index.
    const auto base = [](int i) { return QColor::fromRgbF(1.0f, 0.5f, float(i) / 10.0f); };
    struct Case
    {
        int index;
        double red; // 1 × (1 − fraction)
        int label;
    };
    const Case cases[] = {
        {0, 0.8, 0}, {7, 0.6, 0}, {1, 1 - (0.2 + 0.2 / 7), 1}, {28, 0.0, 0}, {29, 0.0, 1}, {100, 0.0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const QColor color = RVSummaryBuilders::fallbackColor(c.index, base);
        ASSERT_TRUE(color.isValid());
        EXPECT_NEAR(color.redF(), c.red, 2e-3);
        EXPECT_GE(color.redF(), 0.0);
        // Index 1 shows the label through blue: 0.1 × 0.771 is about 0.077.
        EXPECT_NEAR(color.blueF(), base(c.label).blueF() * (c.red), 2e-3);
    }
}

// A document with a portfolio of real positions.
class SummaryTabTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
    // that one checks tab for null.
    void SetUp() override
    {
        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), &error));
        // context and portfolio are raw pointers into the document's objects, so they may be used
        // only while document is held.
        context = document->managedObjectContext();
        portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context).get();
    }
    // The tab is cleaned up and let go first. The event loop then runs while the document and its
    // directory still exist, so that work already queued doesn't meet destroyed objects.
    void TearDown() override
    {
        if (tab)
            tab->cleanUp();
        tab = nullptr;
        rvtest::runUntilIdle();
    }
    // Inserts an instrument together with the quote that prices it. Tests change the price later
    // through "currentQuote". The cast yields null if the entity's class isn't an RVManagedObject.
    RVManagedObject *instrument(const char *entity, const char *name, const char *price)
    {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        object->setValue(u"symbol", kit::Value(QString::fromLatin1(name).toUpper()));
        object->setValue(u"name", kit::Value(QString::fromLatin1(name)));
        object->setValue(u"currency", kit::Value("USD"));
        kit::Ref<kit::ManagedObject> quote = context->insertNewObject(u"Quote");
        quote->setValue(u"price", kit::Value(Decimal(price)));
        object->setObject(u"currentQuote", quote.get());
        return dynamic_cast<RVManagedObject *>(object.get());
    }
    // A negative quantity opens a short position. Each trade also moves the portfolio's cash:
    // buying 10 at 10 takes 100, and selling 30 short at 5 brings 150.
    void trade(RVManagedObject *instrument, const char *quantity, const char *price)
    {
        const kit::Date date = kit::Date::fromQDateTime(QDateTime(QDate(2024, 2, 1), QTime(12, 0)));
        RVOpeningTransaction::openingTransactionWithPortfolio(portfolio, instrument, Decimal(quantity), Decimal(price),
                                                              std::nullopt, std::nullopt, date, false, nullptr, {});
        // Has to follow the transaction, since the lots are brought up to date from it.
        portfolio->updateLotsForInstrument(instrument, date);
    }
    // Creates the tab without asking for its view, so the configuration arrives before any view
    // exists. The configuration test depends on that.
    void makeTab(const std::optional<kit::Dictionary> &configuration = std::nullopt)
    {
        tab = kit::make<RVSummaryTabController>();
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio)));
        tab->setConfiguration(configuration);
    }
    void show()
    {
        tab->view()->resize(700, 450);
        tab->view()->show();
        // A failed ASSERT leaves only show(), not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tab->view()));
        // Activation comes once the window is exposed, and the loop then runs until idle, so
        // callers can read the slices straight away.
        tab->setActive(true);
        rvtest::runUntilIdle();
    }
    QString slices() const { return describe(tab->pieChartValues()); }

    // Members are destroyed in reverse order, so the directory declared first outlives the
    // document whose file lies in it.
    QTemporaryDir dir;
    kit::Ref<RVDocument> document;
    kit::ManagedObjectContext *context = nullptr;
    RVPortfolio *portfolio = nullptr;
    kit::Ref<RVSummaryTabController> tab;
};

TEST_F(SummaryTabTest, ChartsLongPositionsInNameOrderAndNeverShorts)
{
    // Zeta is created and traded before Alpha, so the expected order can't come from insertion
    // order.
    RVManagedObject *zeta = instrument("Stock", "Zeta", "10");
    RVManagedObject *alpha = instrument("Stock", "Alpha", "20");
    RVManagedObject *shorted = instrument("Stock", "Shorted", "5");
    trade(zeta, "10", "10");
    trade(alpha, "5", "20");
    trade(shorted, "-30", "5");
    context->processPendingChanges();
    makeTab();
    show();
    // Cash: −100 − 100 + 150 = −50, so no cash slice.
    EXPECT_EQ(slices(), QStringLiteral("Alpha=100 Zeta=100"));
    EXPECT_EQ(tab->pieChartView()->sliceValues().size(), 2u);

    // Each scope button shows its grouping.
    struct Case
    {
        int type;
        const char *slices;
    };
    // Starts at 1 because the tab opens on type 0, and returns to 0 last so that this button too
    // has to change something. The stocks have no sector, cap or label, so those groupings put all
    // 200 into one slice.
    for (const Case &c : {Case{1, "Stocks=200"}, Case{2, "Unknown Sector=200"}, Case{3, "Unknown=200"},
                          Case{4, "No Label=200"}, Case{0, "Alpha=100 Zeta=100"}}) {
        // The buttons are found by object name, "PieChartType" followed by the type number.
        auto *button = tab->view()->findChild<QAbstractButton *>(QStringLiteral("PieChartType%1").arg(c.type));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), RVSummaryTabController::titleOfPieChartType(c.type));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(tab->selectedPieChartType(), c.type);
        EXPECT_EQ(slices(), QString::fromLatin1(c.slices));
    }
}

// Five shares make each price visible in the slice: 20 gives 100 and 30 gives 150. The later price
// of 40 would give 200, which must not show up.
TEST_F(SummaryTabTest, RebuildsAfterQuoteUpdatesOnlyWhileActive)
{
    RVManagedObject *alpha = instrument("Stock", "Alpha", "20");
    trade(alpha, "5", "20");
    context->processPendingChanges();
    makeTab();
    show();
    EXPECT_EQ(slices(), QStringLiteral("Alpha=100"));
    alpha->object(u"currentQuote")->setValue(u"price", kit::Value(Decimal(30)));
    context->processPendingChanges();
    rvtest::runUntilIdle();
    // The slices are read with no turn of the event loop in between, so the rebuild has to be
    // finished when post returns.
    kit::NotificationCenter::defaultCenter().post(RVQuoteFeedDidUpdateNotification);
    EXPECT_EQ(slices(), QStringLiteral("Alpha=150"));
    // From here on the same steps as above must leave the chart at 150.
    tab->setActive(false);
    alpha->object(u"currentQuote")->setValue(u"price", kit::Value(Decimal(40)));
    context->processPendingChanges();
    rvtest::runUntilIdle();
    kit::NotificationCenter::defaultCenter().post(RVQuoteFeedDidUpdateNotification);
    EXPECT_EQ(slices(), QStringLiteral("Alpha=150"));
}

TEST_F(SummaryTabTest, ConfigurationBeforeTheViewIsKeptAndUnknownTypesShowHoldings)
{
    struct Case
    {
        // No value means that the key is left out of the configuration altogether.
        std::optional<kit::Value> type;
        int selected;
    };
    const Case cases[] = {
        {kit::Value(2), 2},
        {kit::Value(4), 4},
        {kit::Value(9), 0},
        {kit::Value(-1), 0},
        {kit::Value(QStringLiteral("sectors")), 0},
        {std::nullopt, 0},
    };
    for (const Case &c : cases) {
        kit::Dictionary configuration;
        if (c.type)
            configuration.insert(QStringLiteral("PieChartType"), *c.type);
        // A key unrelated to the chart type, so the comparison below also shows that the tab hands
        // back entries it doesn't use.
        configuration.insert(QStringLiteral("other"), kit::Value(1));
        makeTab(configuration);
        // Not shown yet: reported back unchanged.
        EXPECT_EQ(tab->configuration(), configuration);
        // Asking for the view is what applies the stored type. From then on the configuration
        // reports the selected type: a stored 9 comes back as 0.
        tab->view();
        EXPECT_EQ(tab->selectedPieChartType(), c.selected);
        EXPECT_EQ(tab->configuration().value(QStringLiteral("PieChartType")).toInt64(), c.selected);
        // makeTab replaces the tab on the next pass, so each one is cleaned up here.
        tab->cleanUp();
    }
    // Keeps TearDown from cleaning up the last tab a second time.
    tab = nullptr;
}

} // namespace
