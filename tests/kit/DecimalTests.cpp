/*
 * Pins the behaviour of kit::Decimal, a decimal number with a sign, a mantissa of up to 38 digits
 * and a power of ten. The tests share no state; most build their operands from text through dec(),
 * so a parser fault shows up well beyond the parsing tests. Results are compared by value where
 * only the number matters, and as text, or by mantissa and exponent, where the stored digits
 * matter. Limits and failures are checked through the Status out-parameter. The last test replays
 * a file of precomputed cases.
 */
#include "kit/Decimal.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

using kit::Decimal;
using Mode = kit::Decimal::RoundingMode;
using Status = kit::Decimal::Status;

namespace {

// Builds a value from text that must parse. A failure is recorded but does not stop the calling
// test, which then goes on with whatever fromString left in the result.
Decimal dec(const char *s)
{
    Decimal d;
    EXPECT_TRUE(Decimal::fromString(std::string_view(s), &d)) << s;
    return d;
}

} // namespace

TEST(Decimal, TextRoundTripIsExactAndCompacted)
{
    // The output is plain notation without trailing zeros or a sign on zero. 1.25E-2 is 125 ×
    // 10^-4 and prints as 0.0125. In the 39-digit case the last 5 is dropped and carries into
    // ...679, and the zero that ends the printed text comes from the exponent.
    struct Case
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"0.000", "0"},
        {"1.50", "1.5"},
        {"-12.5", "-12.5"},
        {"0.001", "0.001"},
        {"1200", "1200"},
        {"+7", "7"},
        {".5", "0.5"},
        {"5.", "5"},
        {"  42  ", "42"},
        {"1e3", "1000"},
        {"1.25E-2", "0.0125"},
        {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
        // 39 digits: rounded half away from zero to 38.
        {"123456789012345678901234567890123456785", "123456789012345678901234567890123456790"},
        {"0.1", "0.1"},
        {"NaN", "NaN"},
    };
    for (const auto &c : cases) {
        Decimal d;
        ASSERT_TRUE(Decimal::fromString(std::string_view(c.in), &d)) << c.in;
        // Comparing text shows the digits themselves. The value comparison below also holds for
        // the NaN row, because a Decimal NaN equals itself.
        EXPECT_EQ(d.toStdString(), c.out) << c.in;
        EXPECT_EQ(d.toString(), QString::fromLatin1(c.out));
        // The QString path parses the same.
        EXPECT_EQ(Decimal(QString::fromLatin1(c.in)), d) << c.in;
    }
}

TEST(Decimal, MalformedTextFails)
{
    for (const char *bad : {"", " ", "-", ".", "1.2.3", "1,5", "abc", "1e", "1e+", "12a", "--1", "1 2", "e5", "0x10"}) {
        // The value and the status start with contents that a failed parse must overwrite: 3 has
        // to become NaN, and Overflow has to become NoError. NoError together with a false result
        // is how malformed text differs from a number out of range.
        Decimal d = Decimal(3);
        Status status = Status::Overflow;
        EXPECT_FALSE(Decimal::fromString(std::string_view(bad), &d, &status)) << bad;
        EXPECT_TRUE(d.isNaN()) << bad;
        EXPECT_EQ(status, Status::NoError) << bad;
    }
    Decimal d;
    Status status;
    // With the exponent capped at 127, 1e200 would need a mantissa of 10^73, far beyond 38 digits.
    // The text is well formed, so the status gives the reason for the failure.
    EXPECT_FALSE(Decimal::fromString(std::string_view("1e200"), &d, &status));
    EXPECT_EQ(status, Status::Overflow);
    // Too small is no parse failure: the call succeeds with zero, and only the status tells that
    // the value was lost.
    EXPECT_TRUE(Decimal::fromString(std::string_view("1e-200"), &d, &status));
    EXPECT_EQ(status, Status::Underflow);
    EXPECT_TRUE(d.isZero());
}

TEST(Decimal, CompactionMakesEqualValuesIdentical)
{
    EXPECT_EQ(dec("1.50"), dec("1.5"));
    EXPECT_EQ(dec("1.50").hash(), dec("1.5").hash());
    // Trailing zeros move into the exponent, so 100 is held as 1 × 10^2. Equal values then share
    // one representation, which hashing relies on.
    EXPECT_EQ(dec("100").exponent(), 2);
    EXPECT_EQ(dec("100").mantissa(), 1u);
    EXPECT_EQ(Decimal(1000), dec("1e3"));
    EXPECT_EQ(dec("2.5") + dec("2.5"), Decimal(5));
    // The sum is 50 × 10^-1 before compaction and 5 × 10^0 after it, so results of arithmetic are
    // compacted as well as parsed text.
    EXPECT_EQ((dec("2.5") + dec("2.5")).exponent(), 0);
    // The three spellings all become 1 × 10^-1, so the set keeps one element. This needs equality
    // and hash to agree.
    std::unordered_set<Decimal> set{dec("0.10"), dec("0.1"), dec("1e-1")};
    EXPECT_EQ(set.size(), 1u);
}

// A value packs into one word when its mantissa fits in 54 bits, and comes back the very same value
// (sign, exponent, hash); NaN and longer mantissas refuse, and no packed word has its top bit set.
TEST(Decimal, PacksIntoAWordExactlyOrRefuses)
{
    const std::string largest = "18014398509481983"; // 2^54 - 1, the largest mantissa that packs
    // The mantissa ends in 3, so compaction cannot shift it and the exponent stays exactly 127.
    const std::string atLargestExponent = largest + std::string(127, '0');
    // 111 zeros and the 17 digits make 128 decimal places, which gives the smallest exponent,
    // -128, with the negative sign set as well.
    const std::string atSmallestExponent = "-0." + std::string(128 - largest.size(), '0') + largest;
    const struct
    {
        std::string text;
        bool packs;
    } cases[] = {
        {"0", true},
        {"-0", true},
        {"-12.5", true},
        {"0.00000001", true},
        {"-" + largest, true},
        {"18014398509481984", false}, // 2^54
        {atLargestExponent, true},
        {atSmallestExponent, true},
        {"12345678901234567890123456789012345678", false},
        {"NaN", false},
    };
    for (const auto &c : cases) {
        const Decimal d = dec(c.text.c_str());
        // Starts with all bits set, so a pack() that reported success without writing the word
        // would fail the top-bit check.
        std::uint64_t word = ~std::uint64_t(0);
        ASSERT_EQ(d.pack(&word), c.packs) << c.text;
        if (!c.packs)
            continue;
        EXPECT_EQ(word >> 63, 0u) << c.text;
        const Decimal back = Decimal::unpack(word);
        EXPECT_EQ(back, d) << c.text;
        // Equality alone could hide a difference in how the value is stored, so text, sign,
        // exponent, mantissa and hash are compared separately.
        EXPECT_EQ(back.toString(), d.toString()) << c.text;
        EXPECT_EQ(back.hasNegativeSign(), d.hasNegativeSign()) << c.text;
        EXPECT_EQ(back.exponent(), d.exponent()) << c.text;
        EXPECT_TRUE(back.mantissa() == d.mantissa()) << c.text;
        EXPECT_EQ(back.hash(), d.hash()) << c.text;
    }
}

TEST(Decimal, ConstructionFromIntegersAndDoubles)
{
    EXPECT_EQ(Decimal(0).toStdString(), "0");
    EXPECT_EQ(Decimal(-250).toStdString(), "-250");
    // The magnitude of this value does not fit in a long long, so the conversion cannot simply
    // negate the argument.
    EXPECT_EQ(Decimal(std::numeric_limits<long long>::min()).toStdString(), "-9223372036854775808");
    EXPECT_EQ(Decimal(std::numeric_limits<unsigned long long>::max()).toStdString(), "18446744073709551615");
    // A double converts to the short decimal that denotes it, not to its exact binary value, which
    // for 0.1 begins 0.1000000000000000055.
    EXPECT_EQ(Decimal(0.1).toStdString(), "0.1");
    EXPECT_EQ(Decimal(1.005).toStdString(), "1.005");
    EXPECT_EQ(Decimal(-2.5e-7).toStdString(), "-0.00000025");
    EXPECT_EQ(Decimal(1e22).toStdString(), "10000000000000000000000");
    EXPECT_TRUE(Decimal(std::nan("")).isNaN());
    // Infinity and doubles beyond the range become NaN, whereas one too small to hold becomes
    // zero.
    EXPECT_TRUE(Decimal(HUGE_VAL).isNaN());
    EXPECT_TRUE(Decimal(1e300).isNaN());
    EXPECT_TRUE(Decimal(1e-300).isZero());
}

TEST(Decimal, ConversionsToNumbers)
{
    EXPECT_EQ(dec("0.1").toDouble(), 0.1);
    EXPECT_EQ(dec("-123.456").toDouble(), -123.456);
    EXPECT_EQ(dec("1e-100").toDouble(), 1e-100);
    EXPECT_TRUE(std::isnan(Decimal::notANumber().toDouble()));
    // Conversion drops the fraction toward zero for either sign, so -12.99 gives -12 and not -13.
    EXPECT_EQ(dec("12.99").toInt64(), 12);
    EXPECT_EQ(dec("-12.99").toInt64(), -12);
    // Values outside the 64-bit range stop at the nearest limit instead of wrapping.
    EXPECT_EQ(dec("1e30").toInt64(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(dec("-1e30").toInt64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(dec("-9223372036854775808").toInt64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(dec("0.5").toInt64(), 0);
    // NaN converts to 0, so a caller that must tell it from a real zero has to ask isNaN() first.
    EXPECT_EQ(Decimal::notANumber().toInt64(), 0);
}

TEST(Decimal, ArithmeticIsExact)
{
    EXPECT_EQ(dec("0.1") + dec("0.2"), dec("0.3"));
    EXPECT_EQ(dec("1.10") - dec("1.1"), Decimal());
    EXPECT_EQ(dec("19.99") * Decimal(3), dec("59.97"));
    EXPECT_EQ(dec("-1.5") * dec("-1.5"), dec("2.25"));
    EXPECT_EQ(Decimal(1) / Decimal(4), dec("0.25"));
    EXPECT_EQ((Decimal(1) / Decimal(3)).toStdString(), "0.33333333333333333333333333333333333333");
    EXPECT_EQ((Decimal(2) / Decimal(3)).toStdString(), "0.66666666666666666666666666666666666667");
    EXPECT_EQ((Decimal(-2) / Decimal(3)).toStdString(), "-0.66666666666666666666666666666666666667");
    // Far-apart exponents: the small operand only influences rounding.
    EXPECT_EQ((dec("1e30") + dec("1e-30")).toStdString(), "1000000000000000000000000000000");
    EXPECT_EQ((dec("1e30") - dec("1e-30")).toStdString(), "1000000000000000000000000000000");
    // The exact result has 10 + 28 = 38 nines and just fits. With 1e-29 it would need 39, so the
    // next line rounds back up to 10^10.
    EXPECT_EQ((dec("1e10") - dec("1e-28")).toStdString(), "9999999999.9999999999999999999999999999");
    EXPECT_EQ((dec("1e10") - dec("1e-29")).toStdString(), "10000000000");
    // 38 nines plus one is 10^38, which has 39 digits but is held exactly as a mantissa of 1 with
    // a larger exponent.
    EXPECT_EQ(dec("99999999999999999999999999999999999999") + Decimal(1),
              dec("100000000000000000000000000000000000000"));
    Decimal d = Decimal(10);
    d += Decimal(5);
    d -= Decimal(1);
    d *= Decimal(2);
    d /= Decimal(7);
    EXPECT_EQ(d, Decimal(4));
    EXPECT_EQ(-dec("1.5"), dec("-1.5"));
}

// Quotients that end within a few digits (taken without forming 38 digits) and those that do not
// come out exact or rounded alike, without trailing zeros while the exponent allows.
TEST(Decimal, QuotientsEndingSoonAreExactAndCompact)
{
    struct Case
    {
        const char *dividend, *divisor, *quotient;
        Status status;
    };
    // 5 / 80 ends after three digits, 625 × 10^-4, and is exact. 5 / 30 never ends, so it is
    // rounded at 38 significant digits and reports LossOfPrecision.
    const Case cases[] = {
        {"5", "100", "0.05", Status::NoError},
        {"5", "80", "0.0625", Status::NoError},
        {"10.05", "2", "5.025", Status::NoError},
        {"-12.34", "4", "-3.085", Status::NoError},
        {"7", "-8", "-0.875", Status::NoError},
        {"100", "4", "25", Status::NoError},
        {"3000", "3", "1000", Status::NoError},
        {"1", "1024", "0.0009765625", Status::NoError}, // ten digits: the long way
        {"5", "30", "0.16666666666666666666666666666666666667", Status::LossOfPrecision},
        {"18446744073709551615", "5", "3689348814741910323", Status::NoError}, // the largest 64-bit dividend
        {"1e-100", "2", "5e-101", Status::NoError}, // near the smallest exponent
        {"4e120", "2e-5", "2e125", Status::NoError}, // near the largest
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dividend) + " / " + c.divisor);
        Status status = Status::Overflow;
        const Decimal q = dec(c.dividend).dividing(dec(c.divisor), &status);
        EXPECT_EQ(q, dec(c.quotient));
        EXPECT_EQ(q.toStdString(), dec(c.quotient).toStdString());
        EXPECT_EQ(status, c.status);
        // At the largest exponent a zero has to stay in the mantissa, as in 10 × 10^127, and a
        // zero quotient has a mantissa divisible by 10 anyway; both are left out.
        if (q.exponent() < Decimal::kMaxExponent && !q.isZero()) {
            EXPECT_NE(q.mantissa() % 10, 0u) << "a trailing zero left in " << q.toStdString();
        }
    }
}

TEST(Decimal, StatusOfArithmetic)
{
    Status status = Status::Overflow;
    EXPECT_EQ(Decimal(1).adding(Decimal(2), &status), Decimal(3));
    EXPECT_EQ(status, Status::NoError);

    EXPECT_TRUE(Decimal(1).dividing(Decimal(0), &status).isNaN());
    EXPECT_EQ(status, Status::DivideByZero);
    EXPECT_TRUE(Decimal(0).dividing(Decimal(0), &status).isNaN());
    EXPECT_EQ(status, Status::DivideByZero);
    EXPECT_TRUE((Decimal(1) / Decimal(0)).isNaN());

    // The largest magnitude: 38 nines followed by 127 zeros, hence 165 characters. Doubling it
    // needs a 39th digit, which the exponent can no longer absorb.
    const Decimal big = dec("99999999999999999999999999999999999999e127");
    EXPECT_EQ(big.toStdString().size(), 165u);
    EXPECT_TRUE(big.multiplying(Decimal(10), &status).isNaN());
    EXPECT_EQ(status, Status::Overflow);
    EXPECT_TRUE(big.adding(big, &status).isNaN());
    EXPECT_EQ(status, Status::Overflow);
    EXPECT_FALSE(dec("1e127").multiplying(Decimal(10), &status).isNaN()); // 10^128 fits as 10 × 10^127
    EXPECT_EQ(status, Status::NoError);

    const Decimal tiny = dec("1e-128");
    // A tenth of the smallest step rounds to zero and counts as Underflow. Half a step, below,
    // rounds up to a whole one and is only a LossOfPrecision.
    EXPECT_TRUE(tiny.dividing(Decimal(10), &status).isZero());
    EXPECT_EQ(status, Status::Underflow);
    EXPECT_EQ(tiny.dividing(Decimal(2), &status), dec("1e-128")); // 0.5e-128 rounds half away
    EXPECT_EQ(status, Status::LossOfPrecision);

    EXPECT_EQ(Decimal(1).dividing(Decimal(3), &status).digitCount(), 38);
    EXPECT_EQ(status, Status::LossOfPrecision);

    // NaN operands give NaN.
    EXPECT_TRUE((Decimal::notANumber() + Decimal(1)).isNaN());
    EXPECT_TRUE((Decimal(1) * Decimal::notANumber()).isNaN());
}

TEST(Decimal, RoundingModes)
{
    struct Case
    {
        const char *value;
        // Decimal places to keep; a negative scale rounds to the left of the point, so -2 turns
        // 1234.5 into 1200. A scale finer than the value leaves it unchanged.
        int scale;
        // Plain rounds halves away from zero and Bankers rounds them to the even neighbour, so 2.5
        // gives 2 and 3.5 gives 4. Up and Down go toward positive and negative infinity, not away
        // from and toward zero: -1.01 gives -1 and -2.
        Mode mode;
        const char *result;
    } cases[] = {
        {"1.005", 2, Mode::Plain, "1.01"}, {"-1.005", 2, Mode::Plain, "-1.01"}, {"1.004", 2, Mode::Plain, "1"},
        {"2.5", 0, Mode::Bankers, "2"},    {"3.5", 0, Mode::Bankers, "4"},      {"-2.5", 0, Mode::Bankers, "-2"},
        {"2.51", 0, Mode::Bankers, "3"},   {"1.01", 0, Mode::Up, "2"},          {"-1.01", 0, Mode::Up, "-1"},
        {"1.99", 0, Mode::Down, "1"},      {"-1.01", 0, Mode::Down, "-2"},      {"1234.5", -2, Mode::Plain, "1200"},
        {"1250", -2, Mode::Plain, "1300"}, {"1250", -2, Mode::Bankers, "1200"}, {"0.0001", 2, Mode::Up, "0.01"},
        {"0.0001", 2, Mode::Plain, "0"},   {"-0.0001", 2, Mode::Down, "-0.01"}, {"5", 2, Mode::Plain, "5"},
        {"0.5", 0, Mode::Plain, "1"},      {"9.999", 2, Mode::Plain, "10"},     {"1e-100", 200, Mode::Plain, "1e-100"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dec(c.value).round(c.scale, c.mode), dec(c.result)) << c.value << " scale " << c.scale;
    EXPECT_TRUE(Decimal::notANumber().round(2).isNaN());
    // Unlike toStdString, this pads with zeros to the requested number of places, and it leaves
    // out the point when there are none.
    EXPECT_EQ(dec("1.005").toFixedString(2), "1.01");
    EXPECT_EQ(dec("2").toFixedString(2), "2.00");
    EXPECT_EQ(dec("-0.5").toFixedString(3), "-0.500");
    EXPECT_EQ(dec("123.456").toFixedString(0), "123");
}

TEST(Decimal, TotalOrderWithNaNFirst)
{
    const Decimal nan = Decimal::notANumber();
    // Strictly ascending, since the loops derive the expected result from the indexes alone. A new
    // value must go in at its place and must not equal another.
    const Decimal ordered[] = {nan,          dec("-1e100"), dec("-1.5"),
                               dec("-1.49"), Decimal(),     dec("1e-128"),
                               dec("0.1"),   dec("1"),      dec("1.0000000000000000000000000000000000001"),
                               dec("9e127")};
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        for (std::size_t j = 0; j < std::size(ordered); ++j) {
            const int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(ordered[i].compare(ordered[j]), expected) << i << " " << j;
            EXPECT_EQ(ordered[i] < ordered[j], i < j);
        }
    }
    // Unlike a floating-point NaN, this one equals itself and hashes alike, so it can serve as a
    // key and be sorted.
    EXPECT_EQ(nan, Decimal::notANumber());
    EXPECT_EQ(nan.hash(), Decimal::notANumber().hash());
    EXPECT_EQ(nan.sign(), 0);
    EXPECT_EQ(dec("-3").sign(), -1);
    EXPECT_EQ(dec("-3").abs(), Decimal(3));
    EXPECT_TRUE(Decimal().isZero());
    EXPECT_FALSE(nan.isZero());
}

TEST(Decimal, PowersAndScaling)
{
    EXPECT_EQ(dec("1.1").raisingToPower(2), dec("1.21"));
    EXPECT_EQ(Decimal(2).raisingToPower(10), Decimal(1024));
    EXPECT_EQ(Decimal(7).raisingToPower(0), Decimal(1));
    Status status;
    EXPECT_TRUE(Decimal(10).raisingToPower(200, &status).isNaN());
    EXPECT_EQ(status, Status::Overflow);
    // Only the exponent moves: 15 × 10^-1 becomes 15 × 10^1, which is 150.
    EXPECT_EQ(dec("1.5").multiplyingByPowerOf10(2), Decimal(150));
    EXPECT_EQ(dec("1.5").multiplyingByPowerOf10(-3), dec("0.0015"));
    EXPECT_TRUE(Decimal(1).multiplyingByPowerOf10(500, &status).isNaN());
    EXPECT_EQ(status, Status::Overflow);
}

// Cases computed by Python's decimal module with 38 digits and halves rounded away from zero
// (tests/data/decimal/make_oracle.py).
TEST(Decimal, AgreesWithPythonDecimal)
{
    QFile file(rvtest::dataPath(QStringLiteral("decimal/oracle.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&file);
    int checked = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // A line reads "operation a b expected", or "round a scale mode expected" with five
        // fields. Lines with fewer than four fields are skipped.
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() < 4)
            continue;
        const Decimal a(f[1]);
        // An operand that does not parse would become NaN and blur the comparison, so the test
        // stops at that line.
        ASSERT_FALSE(a.isNaN()) << line.toStdString();
        Decimal result;
        QString expected;
        if (f[0] == QLatin1String("round")) {
            ASSERT_EQ(f.size(), 5);
            const Mode mode = f[3] == QLatin1String("plain") ? Mode::Plain
                : f[3] == QLatin1String("down")              ? Mode::Down
                : f[3] == QLatin1String("up")                ? Mode::Up
                                                             : Mode::Bankers;
            result = a.round(f[2].toInt(), mode);
            expected = f[4];
        } else {
            const Decimal b(f[2]);
            if (f[0] == QLatin1String("add"))
                result = a + b;
            else if (f[0] == QLatin1String("sub"))
                result = a - b;
            else if (f[0] == QLatin1String("mul"))
                result = a * b;
            else
                result = a / b;
            expected = f[3];
        }
        // Compared as text, so the digits and the compaction must match the file and not just the
        // value.
        EXPECT_EQ(result.toString(), expected) << line.toStdString();
        ++checked;
    }
    // Guards against an empty or shortened data file, with which the loop would pass after
    // checking little or nothing.
    EXPECT_GT(checked, 2000);
}
