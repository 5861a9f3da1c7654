// The exchange rate and commission the transaction sheets preset.

#include "portfolio/sheets/RVTransactionPresets.h"

#include "../model/ModelFixture.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVCrossCurrency.h"

#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"

#include <gtest/gtest.h>

using modeltest::dec;
using namespace RVTransactionPresets;

namespace {

// Fills the standard defaults with a percentage and a minimum for native and foreign, long and
// short trades before the test body runs. The figures differ from one another, so an expected
// commission shows by its number which pair of keys was read.
class PresetsTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        kit::UserDefaults &defaults = kit::UserDefaults::standard();
        // The presets are stored as text and have to be parsed when read. "abc" cannot be, so a
        // foreign short trade ends up with no commission at all, not with its minimum of 1.
        const std::pair<const char *, const char *> presets[] = {
            {"NativeLongCommissionPercentage", "0.001"},  {"NativeLongCommissionMinimum", "5"},
            {"ForeignLongCommissionPercentage", "0.002"}, {"ForeignLongCommissionMinimum", "10"},
            {"NativeShortCommissionPercentage", "0.003"}, {"NativeShortCommissionMinimum", "7"},
            {"ForeignShortCommissionPercentage", "abc"},  {"ForeignShortCommissionMinimum", "1"},
        };
        for (const auto &[key, value] : presets)
            defaults.setObjectForKey(kit::Value(QString::fromLatin1(value)), QString::fromLatin1(key));
    }
    // Sets the ask on a new current quote and nothing else. The base is the instrument's currency:
    // with EUR/USD at 1.1, a EUR instrument in a USD portfolio presets 1.1. A failed assertion
    // leaves this helper only, not the test that called it.
    void quotePair(const char *base, const char *quote, const char *ask)
    {
        RVCrossCurrency *pair =
            RVCrossCurrency::crossCurrency(QString::fromLatin1(base), QString::fromLatin1(quote), context.get());
        ASSERT_TRUE(pair);
        kit::Ref<kit::ManagedObject> current = context->insertNewObject(u"Quote");
        current->setValue(u"ask", kit::Value(dec(ask)));
        pair->setValue(u"currentQuote", kit::Value(current));
        context->processPendingChanges();
    }
    std::size_t pairs()
    {
        // The empty predicate matches every pair. A failed fetch also counts as 0.
        const std::optional<RVManagedObjectList> found =
            fetchEntityWithName(context.get(), QStringLiteral("CrossCurrency"), kit::Predicate(), nullptr);
        return found ? found->size() : 0;
    }
};

// A missing value becomes "-", so that "nothing preset" cannot be mistaken for a preset of 0.
QString text(const std::optional<kit::Decimal> &value) { return value ? value->toString() : QStringLiteral("-"); }

} // namespace

TEST_F(PresetsTest, RateRowRateAndCommissionByCurrenciesSideAndTypedValues)
{
    quotePair("EUR", "USD", "1.1");
    struct Case
    {
        const char *name;
        const char *portfolio;
        const char *instrument;
        Side side;
        bool isShort;
        const char *quantity;
        const char *price;
        const char *typedRate; // null: the preset
        const char *typedCommission; // null: empty field
        bool hidden;
        // What exchangeRate() presets, whatever is typed: the case with the typed rate 1.2 still
        // expects "-" here, while its commission uses the 1.2.
        const char *rate;
        const char *commission;
    };
    // The commission is quantity x price x rate x percentage, but at least the minimum. EUR in a
    // USD portfolio: 100 x 50 x 1.1 x 0.002 = 11, above 10. GBp in GBP, opening: 1000 x 250 x 0.01
    // x 0.002 = 5, so the minimum of 10 holds.
    const Case cases[] = {
        {"same currency: native, minimum", "USD", "USD", Side::Opening, false, "100", "10", nullptr, nullptr, true, "1",
         "5"},
        {"same currency above the minimum", "USD", "USD", Side::Closing, false, "1000", "10", nullptr, nullptr, true,
         "1", "10"},
        {"sub-unit, opening: foreign keys", "GBP", "GBp", Side::Opening, false, "1000", "250", nullptr, nullptr, true,
         "0.01", "10"},
        {"sub-unit, closing: native keys", "GBP", "GBp", Side::Closing, false, "1000", "250", nullptr, nullptr, true,
         "0.01", "5"},
        {"foreign with a quote", "USD", "EUR", Side::Opening, false, "100", "50", nullptr, nullptr, false, "1.1", "11"},
        {"foreign without a quote: nothing yet", "EUR", "CHF", Side::Opening, false, "100", "50", nullptr, nullptr,
         false, "-", "-"},
        {"foreign, rate typed", "EUR", "CHF", Side::Opening, false, "100", "50", "1.2", nullptr, false, "-", "12"},
        {"unknown code: the portfolio's stands in; opening compares codes", "USD", "XYZ", Side::Opening, false, "100",
         "10", nullptr, nullptr, true, "1", "10"},
        {"unknown code, closing: native", "USD", "XYZ", Side::Closing, false, "100", "10", nullptr, nullptr, true, "1",
         "5"},
        {"typed commission is kept", "USD", "USD", Side::Opening, false, "100", "10", nullptr, "3", true, "1", "-"},
        {"short, native", "USD", "USD", Side::Closing, true, "1000", "1", nullptr, nullptr, true, "1", "7"},
        {"short, foreign preset unreadable", "USD", "EUR", Side::Opening, true, "1000", "1", nullptr, nullptr, false,
         "1.1", "-"},
        {"price 0: the minimum", "USD", "USD", Side::Opening, false, "100", "0", nullptr, nullptr, true, "1", "5"},
        {"no price: nothing", "USD", "USD", Side::Opening, false, "100", nullptr, nullptr, nullptr, true, "1", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString portfolio = QString::fromLatin1(c.portfolio);
        const QString instrument = QString::fromLatin1(c.instrument);
        // These functions take the instrument's currency first, the reverse of the table's
        // columns.
        const bool hidden = shouldHideExchangeRateField(instrument, portfolio);
        EXPECT_EQ(hidden, c.hidden);
        const std::optional<kit::Decimal> rate = exchangeRate(instrument, portfolio, context.get());
        EXPECT_EQ(text(rate).toStdString(), c.rate);
        CommissionInput input;
        input.quantity = dec(c.quantity);
        if (c.price)
            input.pricePerShare = dec(c.price);
        // A typed rate wins over the preset. With neither, the rate stays empty and, as the field
        // is shown, no commission is offered.
        input.exchangeRate = c.typedRate ? std::optional(dec(c.typedRate)) : rate;
        if (c.typedCommission)
            input.commission = dec(c.typedCommission);
        input.exchangeRateFieldShown = !hidden;
        input.isShort = c.isShort;
        // The side matters for sub-units and unknown codes: GBp in a GBP portfolio is foreign when
        // opening and native when closing.
        input.native = isNativeTrade(c.side, instrument, portfolio);
        EXPECT_EQ(text(commission(input)).toStdString(), c.commission);
    }
}

TEST_F(PresetsTest, ThePairIsMadeOutsideTheUndoHistoryAndOnlyWhenTheRowShows)
{
    // Counted first, so the test does not depend on how many pairs the fixture starts with.
    const std::size_t before = pairs();
    exchangeRate(QStringLiteral("USD"), QStringLiteral("USD"), context.get());
    exchangeRate(QStringLiteral("GBp"), QStringLiteral("GBP"), context.get());
    context->processPendingChanges();
    EXPECT_EQ(pairs(), before);

    // The new pair has no quote, so there is no rate to return, yet the pair itself is now there
    // to receive one.
    EXPECT_FALSE(exchangeRate(QStringLiteral("JPY"), QStringLiteral("EUR"), context.get()));
    context->processPendingChanges();
    EXPECT_EQ(pairs(), before + 1);
    EXPECT_FALSE(context->undoManager()->canUndo());
    save();
    // The pair has to survive in the store as well, although no undo step stands for it.
    reopen();
    EXPECT_EQ(pairs(), before + 1);
}

TEST_F(PresetsTest, TradeCurrencyAndPresetKeys)
{
    // The first currency that is not empty wins, in the order of the arguments.
    EXPECT_EQ(tradeCurrency(QStringLiteral("CHF"), QStringLiteral("EUR"), QStringLiteral("USD")),
              QStringLiteral("CHF"));
    EXPECT_EQ(tradeCurrency(QString(), QStringLiteral("EUR"), QStringLiteral("USD")), QStringLiteral("EUR"));
    EXPECT_EQ(tradeCurrency(QString(), QString(), QStringLiteral("USD")), QStringLiteral("USD"));
    // The flags are short, then native. Swapped, this call would give the native long key, so the
    // expected name also fixes their order.
    EXPECT_EQ(commissionPercentageKey(true, false), QStringLiteral("ForeignShortCommissionPercentage"));
    EXPECT_EQ(commissionMinimumKey(false, true), QStringLiteral("NativeLongCommissionMinimum"));
}
