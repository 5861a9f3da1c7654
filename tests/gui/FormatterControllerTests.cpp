// The shared formatters: fraction digits from the preferences, live; red negatives; lookup by key.

#include "gui/RVFormatterController.h"

#include "TestEnvironment.h"

#include "kit/UserDefaults.h"
#include "kit/ui/TextLayout.h"

#include <gtest/gtest.h>

namespace {

// Feeds decimal literals through the shared formatters and compares the text or colour that comes
// back, with `text` as the common path from literal to shown string. Every test works on the same
// controller, whose formatters outlive the test, so anything changed in them or in the preferences
// carries over. That is why the test that changes the quantity preference removes its key again at
// the end. The fixture sets the language before each test body runs, since the expected commas and
// points depend on it.
QString text(const std::shared_ptr<kit::NumberFormatter> &formatter, const char *decimal)
{
    // The fallback word keeps a formatter that gives no string at all apart from one that gives an
    // empty string.
    return formatter->stringForObjectValue(kit::Value(kit::Decimal(decimal))).value_or("(none)");
}

// The shared formatters read the user's locale when they first format: English (United States).
class FormatterController : public ::testing::Test
{
protected:
    rvtest::ScopedEnv lang_{"LANG", "en_US.UTF-8"};
};

TEST_F(FormatterController, DefaultsAndLookupByKey)
{
    RVFormatterController &controller = RVFormatterController::sharedInstance();
    EXPECT_EQ(&controller, &RVFormatterController::sharedInstance());
    // The expected texts further down rest on these two defaults: a minimum of 2 turns 1234.5 into
    // 1,234.50, a minimum of 0 leaves 100 without a fraction.
    EXPECT_EQ(kit::UserDefaults::standard().integerForKey(u"AmountMinimumFractionDigits"_qs), 2);
    EXPECT_EQ(kit::UserDefaults::standard().integerForKey(u"QuantityMinimumFractionDigits"_qs), 0);

    struct Case
    {
        const char *key;
        std::shared_ptr<kit::Formatter> expected;
    };
    // Pointers are compared, so a key must lead to the very formatter the controller shares, not
    // to one set up alike. Text keys such as "name" have none, and a key that matches no rule,
    // even the empty one, falls back to the amount formatter.
    const Case cases[] = {
        {"exchangeRate", controller.exchangeRateFormatter()},
        {"currentQuote.time", controller.dateTimeFormatter()},
        {"maturityDate", controller.dateFormatter()},
        {"peakDate", controller.dateFormatter()},
        {"name", nullptr},
        {"symbol", nullptr},
        {"currencyCode", nullptr},
        {"exchangeName", nullptr},
        {"quantity", controller.quantityFormatter()}, // also a volume key: the earlier test wins
        {"currentQuote.volume", controller.volumeFormatter()},
        {"marketCap", controller.volumeFormatter()},
        {"currentQuote.changePercent", controller.percentFormatter()},
        {"gainPercent", controller.percentFormatter()},
        {"couponRate", controller.percentFormatter()},
        {"currentQuote.change", controller.priceFormatter()},
        {"currentQuote.price", controller.priceFormatter()},
        {"buyPrice", controller.priceFormatter()},
        {"value", controller.amountFormatter()},
        {"gain", controller.amountFormatter()},
        {"", controller.amountFormatter()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(controller.formatterForKey(QString::fromLatin1(c.key)), c.expected) << c.key;
}

TEST_F(FormatterController, FormatsWithThePreferredDigits)
{
    RVFormatterController &controller = RVFormatterController::sharedInstance();
    EXPECT_EQ(text(controller.amountFormatter(), "1234.5"), QStringLiteral("1,234.50"));
    EXPECT_EQ(text(controller.priceFormatter(), "1234.5"), QStringLiteral("1,234.50"));
    // A quantity keeps the fraction it has: never another number of shares.
    EXPECT_EQ(text(controller.quantityFormatter(), "1234.56"), QStringLiteral("1,234.56"));
    EXPECT_EQ(text(controller.quantityFormatter(), "100"), QStringLiteral("100"));
    // The percent formatter multiplies by 100 itself: the model stores 0.1234 for 12.34%.
    EXPECT_EQ(text(controller.percentFormatter(), "0.1234"), QStringLiteral("12.34%"));
    EXPECT_EQ(text(controller.exchangeRateFormatter(), "1.5"), QStringLiteral("1.5000"));
    EXPECT_EQ(text(controller.volumeFormatter(), "12345.123456789"), QStringLiteral("12,345.123456789"));
    EXPECT_EQ(controller.amountFormatter()->stringForObjectValue(kit::Value()).value_or("(none)"), QString())
        << "an absent value is empty text, not 0";

    kit::Value parsed;
    ASSERT_TRUE(controller.amountFormatter()->getObjectValue(&parsed, QStringLiteral("1,234.56"), nullptr));
    // Parsed input must be a decimal and not a double, so that 1234.56 stays exact.
    EXPECT_TRUE(parsed.isDecimal());

    // A change of the preference reaches the shared formatter at once.
    kit::UserDefaults::standard().setIntegerForKey(4, u"QuantityMinimumFractionDigits"_qs);
    // The preference is a minimum: it pads 1234.56 to four digits but cuts nothing off.
    EXPECT_EQ(text(controller.quantityFormatter(), "1234.56"), QStringLiteral("1,234.5600"));
    EXPECT_EQ(text(controller.quantityFormatter(), "0.161803"), QStringLiteral("0.161803")) << "more than the minimum";
    kit::UserDefaults::standard().setIntegerForKey(-3, u"QuantityMinimumFractionDigits"_qs);
    EXPECT_EQ(text(controller.quantityFormatter(), "1234"), QStringLiteral("1,234")) << "held to 0";
    // Without the key the default of 0 applies again, here and for later tests.
    kit::UserDefaults::standard().removeObjectForKey(u"QuantityMinimumFractionDigits"_qs);
    EXPECT_EQ(text(controller.quantityFormatter(), "1234.56"), QStringLiteral("1,234.56"));
}

// A shown figure is the model's amount: halves away from zero, as kit::Decimal and the totals round,
// never to the even digit.
TEST_F(FormatterController, RoundsHalvesAwayFromZeroAsTheModelDoes)
{
    RVFormatterController &controller = RVFormatterController::sharedInstance();
    struct Case
    {
        std::shared_ptr<kit::NumberFormatter> formatter;
        const char *number;
        const char *shown;
    };
    // The pair 2116.485 and 2116.475 tells the rules apart: rounding to even would show 2,116.48
    // for both. The percent row rounds after scaling, 12.345 to 12.35, and the last quantity row
    // shows a limit of eight fraction digits.
    const Case cases[] = {
        {controller.amountFormatter(), "2116.485", "2,116.49"},
        {controller.amountFormatter(), "2116.475", "2,116.48"},
        {controller.amountFormatter(), "-2116.485", "-2,116.49"},
        {controller.amountFormatter(), "0.125", "0.13"},
        {controller.priceFormatter(), "10.125", "10.13"},
        {controller.percentFormatter(), "0.12345", "12.35%"},
        {controller.quantityFormatter(), "0.1618", "0.1618"},
        {controller.quantityFormatter(), "103.6946", "103.6946"},
        {controller.quantityFormatter(), "0.123456785", "0.12345679"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text(c.formatter, c.number), QString::fromLatin1(c.shown)) << c.number;
        const kit::Decimal rounded = kit::Decimal(QString::fromLatin1(c.number)).round(2);
        // Only amount rows are compared with the model's two digits; a quantity such as 0.1618
        // keeps more. Formatting the rounded 2116.49 must give the same text as formatting
        // 2116.485.
        if (c.formatter == controller.amountFormatter()) {
            EXPECT_EQ(text(c.formatter, rounded.toString().toLatin1().constData()), QString::fromLatin1(c.shown))
                << "the cell of " << c.number << " is the amount the model rounds it to";
        }
    }
}

TEST_F(FormatterController, NegativesInRedWhereTheyShouldBe)
{
    RVFormatterController &controller = RVFormatterController::sharedInstance();
    // Default attributes serve as the reference colour, so the test needs no fixed idea of what
    // ordinary text looks like.
    const kit::TextAttributes plain;
    const kit::Value negative(kit::Decimal("-3.5"));
    const kit::Value positive(kit::Decimal("3.5"));
    struct Case
    {
        std::shared_ptr<kit::NumberFormatter> formatter;
        bool red;
    };
    const Case cases[] = {
        {controller.amountFormatter(), true},    {controller.priceFormatter(), true},
        {controller.percentFormatter(), true},   {controller.volumeFormatter(), true},
        {controller.quantityFormatter(), false}, {controller.exchangeRateFormatter(), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto shown = cases[i].formatter->attributedStringForObjectValue(negative, plain);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->attributesAt(0).color(), cases[i].red ? QColor(255, 0, 0) : plain.color());
        // The positive number shows that red comes from the sign and not from the formatter as
        // such.
        EXPECT_EQ(cases[i].formatter->attributedStringForObjectValue(positive, plain)->attributesAt(0).color(),
                  plain.color());
    }
    // A double must turn red as well; the table above covers decimals only.
    EXPECT_EQ(
        controller.amountFormatter()->attributedStringForObjectValue(kit::Value(-2.0), plain)->attributesAt(0).color(),
        QColor(255, 0, 0));
}

} // namespace
