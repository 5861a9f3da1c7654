#pragma once

// kit::Decimal — the exact decimal number of the program (amounts, prices, quantities).
//
// A value is sign × mantissa × 10^exponent with an unsigned mantissa of at most 38 decimal digits and
// an exponent from -128 to 127, or NaN ("not a number"). Results are always compacted (no trailing
// zeros in the mantissa while the exponent allows it), so 1.50 and 1.5 are one and the same value with
// one hash. Addition, subtraction and multiplication are exact while the result fits in 38 digits;
// division gives 38 significant digits; anything that needs more digits is rounded with the given mode
// (half away from zero unless told otherwise). Text in and out is exact, with "." and no exponent.
//
// NaN orders before every number and equals itself, so Decimal has a total order. Arithmetic with a NaN
// operand gives NaN. Overflow and division by zero give NaN and report Status::Overflow or
// Status::DivideByZero; a result too small for the exponent range becomes zero with
// Status::Underflow. The operators use plain rounding and drop the status; the named methods take an
// optional status out-parameter.
//
// No operation allocates memory except the text conversions to QString.

#include <QString>
#include <QStringView>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string_view>

namespace kit {

__extension__ typedef unsigned __int128 UInt128;

class Decimal
{
public:
    enum class RoundingMode : std::uint8_t {
        Plain, // to nearest, halves away from zero
        Down, // toward negative infinity
        Up, // toward positive infinity
        Bankers, // to nearest, halves to the even digit
    };

    enum class Status : std::uint8_t {
        NoError,
        LossOfPrecision, // digits beyond 38 were rounded away (not an error: the result is usable)
        Underflow, // the result is too small for the exponent range; it is zero
        Overflow, // the result is too large; it is NaN
        DivideByZero, // the divisor is zero; the result is NaN
    };

    static constexpr int kMaxDigits = 38;
    static constexpr int kMinExponent = -128;
    static constexpr int kMaxExponent = 127;
    // The longest text toString() can produce (sign, digits, point, zeros), without a terminator.
    static constexpr std::size_t kMaxStringLength = 1 + 2 + 128 + 38 + 127;

    // Zero.
    constexpr Decimal() noexcept = default;
    Decimal(int value) noexcept : Decimal(static_cast<long long>(value)) { }
    Decimal(long value) noexcept : Decimal(static_cast<long long>(value)) { }
    Decimal(long long value) noexcept;
    Decimal(unsigned value) noexcept : Decimal(static_cast<unsigned long long>(value)) { }
    Decimal(unsigned long value) noexcept : Decimal(static_cast<unsigned long long>(value)) { }
    Decimal(unsigned long long value) noexcept;
    // From a double through its shortest round-trip text (0.1 becomes exactly 0.1). NaN and infinities
    // become NaN; magnitudes outside the exponent range become NaN (too large) or zero (too small).
    explicit Decimal(double value) noexcept;
    // Exact text: see fromString. Text that does not parse gives NaN.
    explicit Decimal(QStringView text) noexcept;
    explicit Decimal(const QString &text) noexcept : Decimal(QStringView(text)) { }
    explicit Decimal(const char *text) noexcept : Decimal(std::string_view(text ? text : "")) { }
    explicit Decimal(std::string_view text) noexcept;

    // mantissa × 10^exponent with a sign; rounds to 38 digits and reports range problems.
    static Decimal fromParts(UInt128 mantissa, int exponent, bool negative, Status *status = nullptr) noexcept;
    static Decimal fromDouble(double value) noexcept { return Decimal(value); }

    // Parses "[+-]digits[.digits][(e|E)[+-]digits]" (or "NaN"), with optional blanks around it. More than
    // 38 significant digits are rounded (plain). On failure, returns false, leaves *result NaN and
    // *status (when given) tells an out-of-range exponent apart from malformed text (NoError).
    static bool fromString(QStringView text, Decimal *result, Status *status = nullptr) noexcept;
    static bool fromString(std::string_view text, Decimal *result, Status *status = nullptr) noexcept;

    static constexpr Decimal zero() noexcept { return Decimal(); }
    static Decimal one() noexcept { return Decimal(1); }
    static constexpr Decimal notANumber() noexcept
    {
        Decimal d;
        d.flags_ = kNaNFlag;
        return d;
    }

    bool isNaN() const noexcept { return flags_ & kNaNFlag; }
    bool isZero() const noexcept { return !isNaN() && lo_ == 0 && hi_ == 0; }
    // -1, 0 or 1; 0 for zero and for NaN.
    int sign() const noexcept
    {
        if (isNaN() || (lo_ == 0 && hi_ == 0))
            return 0;
        return (flags_ & kNegativeFlag) ? -1 : 1;
    }
    bool isInteger() const noexcept { return !isNaN() && exponent_ >= 0; }

    // The parts of the value: (-1)^negative × mantissa × 10^exponent. NaN has mantissa 0.
    UInt128 mantissa() const noexcept { return (static_cast<UInt128>(hi_) << 64) | lo_; }
    int exponent() const noexcept { return exponent_; }
    bool hasNegativeSign() const noexcept { return flags_ & kNegativeFlag; }
    // Number of digits of the mantissa (1 for zero, 0 for NaN).
    int digitCount() const noexcept;

    // Arithmetic. Operands are unchanged; the status (when given) is set on every call.
    Decimal adding(const Decimal &other, Status *status = nullptr,
                   RoundingMode mode = RoundingMode::Plain) const noexcept;
    Decimal subtracting(const Decimal &other, Status *status = nullptr,
                        RoundingMode mode = RoundingMode::Plain) const noexcept;
    Decimal multiplying(const Decimal &other, Status *status = nullptr,
                        RoundingMode mode = RoundingMode::Plain) const noexcept;
    Decimal dividing(const Decimal &other, Status *status = nullptr,
                     RoundingMode mode = RoundingMode::Plain) const noexcept;
    // × 10^power, exactly when it fits.
    Decimal multiplyingByPowerOf10(int power, Status *status = nullptr,
                                   RoundingMode mode = RoundingMode::Plain) const noexcept;
    // Receiver to a whole non-negative power (repeated multiplication, each step rounded to 38 digits).
    Decimal raisingToPower(unsigned power, Status *status = nullptr,
                           RoundingMode mode = RoundingMode::Plain) const noexcept;

    // Rounded to `scale` digits after the point (a negative scale rounds to tens, hundreds, ...).
    Decimal round(int scale, RoundingMode mode = RoundingMode::Plain) const noexcept;
    Decimal negate() const noexcept;
    Decimal abs() const noexcept;

    Decimal operator-() const noexcept { return negate(); }
    Decimal operator+() const noexcept { return *this; }
    friend Decimal operator+(const Decimal &a, const Decimal &b) noexcept { return a.adding(b); }
    friend Decimal operator-(const Decimal &a, const Decimal &b) noexcept { return a.subtracting(b); }
    friend Decimal operator*(const Decimal &a, const Decimal &b) noexcept { return a.multiplying(b); }
    friend Decimal operator/(const Decimal &a, const Decimal &b) noexcept { return a.dividing(b); }
    Decimal &operator+=(const Decimal &b) noexcept { return *this = adding(b); }
    Decimal &operator-=(const Decimal &b) noexcept { return *this = subtracting(b); }
    Decimal &operator*=(const Decimal &b) noexcept { return *this = multiplying(b); }
    Decimal &operator/=(const Decimal &b) noexcept { return *this = dividing(b); }

    // Total order: NaN first (and equal to NaN), then by numeric value.
    int compare(const Decimal &other) const noexcept;
    friend bool operator==(const Decimal &a, const Decimal &b) noexcept
    {
        return a.lo_ == b.lo_ && a.hi_ == b.hi_ && a.exponent_ == b.exponent_ && a.flags_ == b.flags_;
    }
    friend std::strong_ordering operator<=>(const Decimal &a, const Decimal &b) noexcept
    {
        const int c = a.compare(b);
        return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
    std::size_t hash() const noexcept;

    // Exact text: "-12.5", "0.001", "1200", "0", "NaN". Never an exponent, always ".".
    QString toString() const;
    std::string toStdString() const;
    // Writes toString()'s text into buf (at least kMaxStringLength bytes); returns its length.
    std::size_t toChars(char *buf) const noexcept;
    // Rounded to `scale` fraction digits and written with exactly that many ("1.50" for scale 2).
    QString toFixedString(int scale, RoundingMode mode = RoundingMode::Plain) const;

    // The nearest double (correctly rounded from the exact text). NaN gives a quiet NaN.
    double toDouble() const noexcept;
    // The integer part (toward zero), saturated at the int64 range; NaN gives 0.
    std::int64_t toInt64() const noexcept;

    // The value in one 64-bit word, for holders of many values in little room: a number whose
    // mantissa fits in 54 bits (every ordinary amount, price, rate and quantity) packs, exactly and
    // back to the same value; NaN and longer mantissas do not (false). A packed word's top bit is
    // always clear, so that a holder may mark words of its own with it.
    bool pack(std::uint64_t *word) const noexcept
    {
        if (hi_ != 0 || lo_ >= kPackedMantissaLimit || (flags_ & kNaNFlag))
            return false;
        *word = lo_ | (std::uint64_t(std::uint8_t(exponent_)) << 54) | (std::uint64_t(flags_ & kNegativeFlag) << 62);
        return true;
    }
    static Decimal unpack(std::uint64_t word) noexcept
    {
        Decimal d;
        d.lo_ = word & (kPackedMantissaLimit - 1);
        d.exponent_ = std::int8_t(std::uint8_t(word >> 54));
        d.flags_ = std::uint8_t((word >> 62) & kNegativeFlag);
        return d;
    }

private:
    static constexpr std::uint8_t kNegativeFlag = 1;
    static constexpr std::uint8_t kNaNFlag = 2;
    static constexpr std::uint64_t kPackedMantissaLimit = std::uint64_t(1) << 54;

    friend struct DecimalOps;

    std::uint64_t lo_ = 0;
    std::uint64_t hi_ = 0;
    std::int8_t exponent_ = 0;
    std::uint8_t flags_ = 0;
};

inline std::size_t qHash(const Decimal &d, std::size_t seed = 0) noexcept { return d.hash() ^ seed; }

const char *toString(Decimal::Status status) noexcept;

// For test output and diagnostics: the description text.
std::ostream &operator<<(std::ostream &out, const Decimal &value);

} // namespace kit

template <>
struct std::hash<kit::Decimal>
{
    std::size_t operator()(const kit::Decimal &d) const noexcept { return d.hash(); }
};
