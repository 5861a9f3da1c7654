/*
 * Implements a decimal number as an integer mantissa of at most 38 digits, a power of ten and a
 * sign flag, with NaN for results that have no value. Arithmetic takes the operands apart,
 * computes in 64, 128 or 256 bits, and describes whatever did not fit as a Fraction.
 * DecimalOps::finish() then rounds once, strips trailing zeros, checks the exponent range and
 * reports a Status; parsed text and fromParts() take the same path. Comparison, hashing and
 * printing work on the stored parts directly, and hashing relies on equal values having been
 * stripped to equal parts.
 */
#include "Decimal.h"

#include <boost/multiprecision/cpp_int.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>

namespace kit {

namespace {

using u128 = UInt128;
using u256 = boost::multiprecision::uint256_t;
using Mode = Decimal::RoundingMode;
using Status = Decimal::Status;

constexpr std::array<u128, 39> kPow10 = [] {
    std::array<u128, 39> t{};
    u128 v = 1;
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = v;
        // The step after the last entry is skipped because 10^39 does not fit in 128 bits.
        if (i + 1 < t.size())
            v *= 10;
    }
    return t;
}();

constexpr u128 kMaxMantissa = kPow10[38]; // exclusive bound: at most 38 digits

// 10^0 ... 10^77 as 256-bit numbers (10^77 < 2^256).
const std::array<u256, 78> &pow10Wide()
{
    static const std::array<u256, 78> table = [] {
        std::array<u256, 78> t;
        u256 v = 1;
        for (std::size_t i = 0; i < t.size(); ++i) {
            t[i] = v;
            // The last pass computes 10^78, which exceeds 256 bits; it wraps in this unchecked
            // type and is never stored.
            v *= 10;
        }
        return t;
    }();
    return table;
}

// Counts decimal digits, giving 1 for zero. For 100 the loop passes 10 and 100 and stops at 1000
// with n = 3. The limit of 20 ends it before 10^20, which would be truncated by the cast.
inline int digits64(std::uint64_t v) noexcept
{
    int n = 1;
    for (; n < 20 && v >= static_cast<std::uint64_t>(kPow10[n]); ++n) { }
    return n;
}

inline int digits128(u128 v) noexcept
{
    if ((v >> 64) == 0)
        return digits64(static_cast<std::uint64_t>(v));
    // A value of 2^64 or more has at least 20 digits, so the search starts there. The table ends
    // at 10^38, so 39 is the largest answer.
    int n = 20;
    for (; n < 39 && v >= kPow10[n]; ++n) { }
    return n;
}

inline int digits256(const u256 &v) noexcept
{
    const auto &t = pow10Wide();
    int n = 1;
    for (; n < 78 && v >= t[n]; ++n) { }
    return n;
}

inline u256 wide(u128 v) noexcept
{
    u256 w = static_cast<std::uint64_t>(v >> 64);
    w <<= 64;
    w |= static_cast<std::uint64_t>(v);
    return w;
}

// Keeps the low 128 bits and silently drops the rest, so a caller must first know that the value
// fits.
inline u128 narrow(const u256 &v) noexcept
{
    const u256 mask = std::numeric_limits<std::uint64_t>::max();
    const auto lo = static_cast<std::uint64_t>(v & mask);
    const auto hi = static_cast<std::uint64_t>((v >> 64) & mask);
    return (static_cast<u128>(hi) << 64) | lo;
}

// What was discarded when a number was cut to fewer digits, relative to one unit of the last kept digit.
enum class Fraction : std::uint8_t { Zero, BelowHalf, Half, AboveHalf };

// Adds the knowledge that something nonzero lies below the digits already classified. Only the two
// exact cases move: nothing becomes less than half, and exactly half becomes more than half, as
// 0.5 followed by a distant 1 is. The other two already cover it.
inline Fraction withSticky(Fraction f, bool sticky) noexcept
{
    if (!sticky)
        return f;
    if (f == Fraction::Zero)
        return Fraction::BelowHalf;
    if (f == Fraction::Half)
        return Fraction::AboveHalf;
    return f;
}

inline bool roundsAway(Mode mode, bool negative, Fraction f, bool lastDigitOdd) noexcept
{
    switch (mode) {
    case Mode::Plain:
        return f == Fraction::Half || f == Fraction::AboveHalf;
    case Mode::Bankers:
        return f == Fraction::AboveHalf || (f == Fraction::Half && lastDigitOdd);
    case Mode::Down:
        return negative && f != Fraction::Zero;
    case Mode::Up:
        return !negative && f != Fraction::Zero;
    }
    return false;
}

// Ranks outcomes so that raisingToPower() can report the worst of its steps. Overflow and division
// by zero share a rank; there the one noted first stays.
inline int severity(Status s) noexcept
{
    switch (s) {
    case Status::NoError:
        return 0;
    case Status::LossOfPrecision:
        return 1;
    case Status::Underflow:
        return 2;
    case Status::Overflow:
    case Status::DivideByZero:
        return 3;
    }
    return 0;
}

inline void setStatus(Status *out, Status s) noexcept
{
    if (out)
        *out = s;
}

// Splits q at `drop` digits: q / 10^drop and the classification of q % 10^drop.
inline void cut128(u128 &q, int drop, Fraction &fraction, bool sticky) noexcept
{
    if (drop >= 39) { // every digit goes (q < 2^128 < 10^39); the half is beyond q
        fraction = withSticky(q == 0 ? Fraction::Zero : Fraction::BelowHalf, sticky);
        q = 0;
        return;
    }
    // Needs drop >= 1, since the half is built from the entry below. With q = 12345 and drop = 2,
    // the remainder is 45 against a half of 50, so q becomes 123 and the fraction BelowHalf.
    const u128 p = kPow10[drop];
    const u128 r = q % p;
    q /= p;
    const u128 half = 5 * kPow10[drop - 1];
    Fraction f = r == 0 ? Fraction::Zero
        : r < half      ? Fraction::BelowHalf
        : r == half     ? Fraction::Half
                        : Fraction::AboveHalf;
    fraction = withSticky(f, sticky);
}

} // namespace

// The arithmetic behind Decimal's public methods, kept in static functions that read and fill its
// private fields. Each operation settles NaN and zero operands itself before it touches mantissas,
// so the helpers below it may assume nonzero input.
struct DecimalOps
{
    // Packs the parts without checking them. The caller guarantees a mantissa below 10^38, an
    // exponent within range and no negative zero.
    static Decimal make(u128 m, int exponent, bool negative) noexcept
    {
        Decimal d;
        d.lo_ = static_cast<std::uint64_t>(m);
        d.hi_ = static_cast<std::uint64_t>(m >> 64);
        d.exponent_ = static_cast<std::int8_t>(exponent);
        d.flags_ = negative ? Decimal::kNegativeFlag : 0;
        return d;
    }

    static bool negative(const Decimal &d) noexcept { return d.flags_ & Decimal::kNegativeFlag; }

    // The one place where results are made: rounds q × 10^exponent (plus the discarded `incoming` part)
    // to 38 digits and the exponent range, compacts it and reports the outcome.
    static Decimal finish(u128 q, int exponent, bool negative, Fraction incoming, Mode mode, Status *status,
                          bool lost = false) noexcept
    {
        Fraction fraction = incoming;
        // Remembered before any cut, because a q of 0 further down may be a true zero or a value
        // that vanished.
        const bool wasNonZero = q != 0 || incoming != Fraction::Zero;
        const int digits = digits128(q);
        // Digits go for two reasons, too many of them or an exponent below the minimum, and the
        // larger need wins. A 40-digit q at exponent 0 loses 2 digits and ends at exponent 2.
        const int drop = std::max(digits - Decimal::kMaxDigits, Decimal::kMinExponent - exponent);
        if (drop > 0) {
            // The incoming part lies below the digits cut here, so it can only break a tie; with
            // nothing cut it decides the rounding itself.
            cut128(q, drop, fraction, incoming != Fraction::Zero);
            exponent += drop;
        }
        if (fraction != Fraction::Zero) {
            lost = true;
            // The parity of q's lowest bit is the parity of its last decimal digit, which Bankers
            // needs.
            if (roundsAway(mode, negative, fraction, (static_cast<std::uint64_t>(q) & 1) != 0)) {
                ++q;
                if (q == kMaxMantissa) { // 99...9 + 1: one digit more, exactly
                    q /= 10;
                    ++exponent;
                }
            }
        }
        // Tiny values get here only if rounding did not lift them to one unit at the lowest
        // exponent. Zero is returned without a sign, so there is no negative zero.
        if (q == 0) {
            setStatus(status, wasNonZero && lost ? Status::Underflow : Status::NoError);
            return Decimal();
        }
        // Compaction: no trailing zeros while the exponent allows; wide numbers first lose whole groups
        // of zeros, so that the digit-by-digit loop runs in 64 bits.
        if ((q >> 64) != 0) {
            constexpr std::uint64_t k19 = 10'000'000'000'000'000'000ULL;
            // 10^19 is a multiple of 2^19, so a number with any of its low 19 bits set cannot be
            // divisible by it. That cheap mask spares most candidates the 128-bit remainder.
            while ((q >> 64) != 0 && exponent + 19 <= Decimal::kMaxExponent &&
                   (static_cast<std::uint64_t>(q) & 0x7ffff) == 0 && static_cast<std::uint64_t>(q % k19) == 0) {
                q /= k19;
                exponent += 19;
            }
            // An odd number is not a multiple of 10, which saves the division. The loop also stops
            // once q fits in 64 bits, where the faster code below takes over.
            while ((q >> 64) != 0 && exponent < Decimal::kMaxExponent && (static_cast<std::uint64_t>(q) & 1) == 0 &&
                   static_cast<std::uint64_t>(q % 10) == 0) {
                q /= 10;
                ++exponent;
            }
        }
        if ((q >> 64) == 0) {
            auto small = static_cast<std::uint64_t>(q);
            // The same trick with 10^4, a multiple of 16: 1230000 at exponent 0 becomes 123 at
            // exponent 4 in one step.
            while (exponent + 4 <= Decimal::kMaxExponent && (small & 15) == 0 && small % 10000 == 0) {
                small /= 10000;
                exponent += 4;
            }
            while (exponent < Decimal::kMaxExponent && (small & 1) == 0 && small % 10 == 0) {
                small /= 10;
                ++exponent;
            }
            q = small;
        }
        if (exponent > Decimal::kMaxExponent) {
            // A large exponent may still fit by taking zeros back into the mantissa.
            while (exponent > Decimal::kMaxExponent && q < kPow10[37]) {
                // The bound of 10^37 keeps the product within 38 digits. A mantissa of 5 with an
                // exponent two above the maximum becomes 500 at the maximum.
                q *= 10;
                --exponent;
            }
            if (exponent > Decimal::kMaxExponent) {
                setStatus(status, Status::Overflow);
                return Decimal::notANumber();
            }
        }
        // Reached with a nonzero result; dropped digits count as a loss even where the rounding
        // left q as it was.
        setStatus(status, lost ? Status::LossOfPrecision : Status::NoError);
        return make(q, exponent, negative);
    }

    // For callers that know only that something nonzero was left over. It is recorded as less than
    // half, so it must be smaller than half a unit of q, or q must have enough digits for finish()
    // to cut some.
    static Decimal finish(u128 q, int exponent, bool negative, bool sticky, Mode mode, Status *status) noexcept
    {
        return finish(q, exponent, negative, sticky ? Fraction::BelowHalf : Fraction::Zero, mode, status);
    }

    static Decimal finishWide(const u256 &m, int exponent, bool negative, bool sticky, Mode mode,
                              Status *status) noexcept
    {
        if ((m >> 128) == 0)
            return finish(narrow(m), exponent, negative, sticky, mode, status);
        // 2^128 is about 3.4 × 10^38, so a value above it has more digits than can be kept and
        // drop is at least 1.
        const int digits = digits256(m); // at least 39
        const int drop = std::max(digits - Decimal::kMaxDigits, Decimal::kMinExponent - exponent);
        Fraction fraction;
        u128 q;
        // The table ends at 10^77. A 256-bit number stays below 1.2 × 10^77, while half of 10^78
        // is already 5 × 10^77.
        if (drop > 77) {
            fraction = Fraction::BelowHalf; // m is nonzero and far below the half
            q = 0;
        } else {
            const auto &t = pow10Wide();
            const u256 r = m % t[drop];
            q = narrow(m / t[drop]);
            const u256 half = t[drop - 1] * 5;
            fraction = r == 0 ? Fraction::Zero
                : r < half    ? Fraction::BelowHalf
                : r == half   ? Fraction::Half
                              : Fraction::AboveHalf;
        }
        // The cut already satisfies both the digit limit and the minimum exponent, so finish()
        // cuts nothing more and the value is rounded once, not twice.
        return finish(q, exponent + drop, negative, withSticky(fraction, sticky), mode, status);
    }

    // Adds or subtracts by aligning both operands to the smaller exponent. The distance between
    // them picks one of three ways: 128 bits, 256 bits, or a shortened form for operands too far
    // apart to align. For 2 + 1.5 the parts are 2 at exponent 0 and 15 at -1, so 20 + 15 = 35 at
    // exponent -1.
    static Decimal add(const Decimal &a, const Decimal &b, bool subtract, Mode mode, Status *status) noexcept
    {
        if (a.isNaN() || b.isNaN()) {
            setStatus(status, Status::NoError);
            return Decimal::notANumber();
        }
        // Subtraction is addition with the second sign flipped; from here on only nb counts as the
        // sign of b.
        const bool nb = negative(b) != subtract;
        if (b.isZero()) {
            setStatus(status, Status::NoError);
            return a;
        }
        if (a.isZero()) {
            setStatus(status, Status::NoError);
            // b was rounded and stripped when it was made, so it skips finish() and only takes the
            // new sign, which makes 0 - b equal to -b.
            return make(b.mantissa(), b.exponent_, nb);
        }
        // x has the larger exponent.
        u128 mx = a.mantissa(), my = b.mantissa();
        int ex = a.exponent_, ey = b.exponent_;
        bool nx = negative(a), ny = nb;
        // The signs travel with their mantissas; from here x no longer means a.
        if (ex < ey) {
            std::swap(mx, my);
            std::swap(ex, ey);
            std::swap(nx, ny);
        }
        const int d = ex - ey;
        const int dx = digits128(mx);
        const bool same = nx == ny;
        // Both numbers are below 10^38, so their sum is below 2 × 10^38 and fits in 128 bits. If
        // it has 39 digits, finish() cuts it.
        if (dx + d <= Decimal::kMaxDigits) {
            const u128 x = mx * kPow10[d];
            if (same)
                return finish(x + my, ey, nx, false, mode, status);
            // Unsigned numbers cannot go below zero, so the smaller is taken from the larger and
            // the result has the larger one's sign. Equal numbers give 0, from which finish()
            // drops the sign.
            if (x >= my)
                return finish(x - my, ey, nx, false, mode, status);
            return finish(my - x, ey, ny, false, mode, status);
        }
        const auto &t = pow10Wide();
        // At most 76 digits plus a number of at most 38 still fits in 256 bits, so this way is
        // exact too.
        if (dx + d <= 76) {
            const u256 x = wide(mx) * t[d];
            const u256 y = wide(my);
            if (same)
                return finishWide(x + y, ey, nx, false, mode, status);
            if (x >= y)
                return finishWide(x - y, ey, nx, false, mode, status);
            return finishWide(y - x, ey, ny, false, mode, status);
        }
        // The smaller operand lies entirely below the 38 digits that the result keeps: shift x to 75
        // digits, cut y to that grid and keep a sticky digit for what was cut off.
        const int s = 75 - dx;
        const int k = d - s; // >= 2
        const u256 x = wide(mx) * t[s];
        u256 y = 0;
        bool rest = true;
        // Beyond 38 places the whole of y is cut away: y stays 0 and rest stays true, because a
        // zero operand was handled earlier.
        if (k <= 38) {
            y = wide(my / kPow10[k]);
            rest = my % kPow10[k] != 0;
        }
        if (same)
            return finishWide(x + y, ex - s, nx, rest, mode, status);
        // Cannot go below zero: x has 75 digits and y at most 36, so x also gives the sign.
        u256 diff = x - y;
        // y was cut down, so x - y is too large by a part of a unit. For 1000 - 0.3 with y cut to
        // 0, diff goes from 1000 to 999 and the sticky part stands for the remaining 0.7.
        if (rest)
            diff -= 1; // the true value lies between diff and diff + 1
        return finishWide(diff, ex - s, nx, rest, mode, status);
    }

    static Decimal multiply(const Decimal &a, const Decimal &b, Mode mode, Status *status) noexcept
    {
        if (a.isNaN() || b.isNaN()) {
            setStatus(status, Status::NoError);
            return Decimal::notANumber();
        }
        if (a.isZero() || b.isZero()) {
            setStatus(status, Status::NoError);
            return Decimal();
        }
        const bool neg = negative(a) != negative(b);
        const int e = a.exponent_ + b.exponent_;
        // Two 64-bit mantissas have an exact 128-bit product. Otherwise the product is below
        // 10^76, which 256 bits hold exactly, so the only rounding happens in finish().
        if (a.hi_ == 0 && b.hi_ == 0)
            return finish(static_cast<u128>(a.lo_) * b.lo_, e, neg, false, mode, status);
        return finishWide(wide(a.mantissa()) * wide(b.mantissa()), e, neg, false, mode, status);
    }

    // Division by a divisor of at most 64 bits, in 64-bit limbs: the dividend is scaled so that the
    // quotient has 38 digits; the remainder decides the rounding.
    static Decimal divideBySmall(u128 ma, int ea, std::uint64_t mb, int eb, bool neg, Mode mode,
                                 Status *status) noexcept
    {
        const int da = digits128(ma), db = digits64(mb);
        // The scaled dividend has 37 + db digits. For 1 / 3 that is 10^37, whose quotient is 37
        // threes; the extra step below adds the 38th and raises k to 38.
        int k = 37 + db - da; // >= 0; the quotient has 37 or 38 digits
        // Limbs run from low to high. The scaled dividend is below 10^57 and so below 2^192, which
        // leaves w[3] at zero.
        std::uint64_t w[4] = {static_cast<std::uint64_t>(ma), static_cast<std::uint64_t>(ma >> 64), 0, 0};
        for (int left = k; left > 0;) {
            // 10^19 is the largest power of ten in 64 bits, so a larger scale takes several
            // passes. A limb times the factor plus the carry always fits in 128 bits.
            const int step = std::min(left, 19);
            const auto factor = static_cast<std::uint64_t>(kPow10[step]);
            std::uint64_t carry = 0;
            for (auto &limb : w) {
                const u128 p = static_cast<u128>(limb) * factor + carry;
                limb = static_cast<std::uint64_t>(p);
                carry = static_cast<std::uint64_t>(p >> 64);
            }
            left -= step;
        }
        // The quotient is below 10^38 < 2^128, so the limbs above the lower two are smaller than the
        // divisor and go straight into the first remainder.
        std::uint64_t q[2];
        std::uint64_t r = w[2];
        q[1] = divideWord(r, w[1], mb, &r);
        q[0] = divideWord(r, w[0], mb, &r);
        u128 quotient = (static_cast<u128>(q[1]) << 64) | q[0];
        // One more step of long division brings the quotient to 38 digits. The remainder is below
        // the divisor, so ten times it yields a single digit.
        if (quotient < kPow10[37]) {
            const u128 r10 = static_cast<u128>(r) * 10;
            quotient = quotient * 10 +
                divideWord(static_cast<std::uint64_t>(r10 >> 64), static_cast<std::uint64_t>(r10), mb, &r);
            ++k;
        }
        // Doubled in 128 bits, since twice a 64-bit remainder may not fit in 64. Comparing it with
        // the divisor classifies the rest without another division.
        const u128 twice = static_cast<u128>(r) * 2;
        const Fraction f = r == 0 ? Fraction::Zero
            : twice < mb          ? Fraction::BelowHalf
            : twice == mb         ? Fraction::Half
                                  : Fraction::AboveHalf;
        return finish(quotient, ea - k - eb, neg, f, mode, status);
    }

    // The quotient when it has only a few digits after those of the dividend (a commission per
    // share, a price halved by a split): the dividend times 10^j for the first few j that the
    // divisor divides, in 64 bits. The same number as divideBySmall gives, which would form 38
    // digits and take the trailing zeros off again; none when the quotient does not end that soon
    // or the exponent is near either end of its range.
    static std::optional<Decimal> divideExactly(std::uint64_t ma, int ea, std::uint64_t mb, int eb, bool neg,
                                                Status *status) noexcept
    {
        constexpr int kMostDigits = 6;
        const int exponent = ea - eb;
        // Keeping 40 away from both ends means finish() can neither round nor overflow here. The
        // result is exact, which is why the rounding mode passed below does not matter.
        if (exponent - kMostDigits <= Decimal::kMinExponent + 40 || exponent >= Decimal::kMaxExponent - 40)
            return std::nullopt;
        // A quotient that ends needs the divisor's factors other than 2 and 5 in the dividend: one
        // division tells most quotients that do not end (a third) from those that may.
        std::uint64_t odd = mb >> std::countr_zero(mb);
        while (odd % 5 == 0)
            odd /= 5;
        if (odd != 1 && ma % odd != 0)
            return std::nullopt;
        std::uint64_t x = ma;
        // Tries one more decimal place per pass. For 6 / 24, 6 and 60 leave a remainder but 600 /
        // 24 = 25, so the result is 25 at exponent -2.
        for (int j = 0; j <= kMostDigits; ++j) {
            if (x % mb == 0)
                return finish(static_cast<u128>(x / mb), exponent - j, neg, Fraction::Zero, Mode::Plain, status);
            // Gives up before the multiplication would overflow; the caller then falls back to
            // divideBySmall().
            if (x > std::numeric_limits<std::uint64_t>::max() / 10)
                break;
            x *= 10;
        }
        return std::nullopt;
    }

    // (hi:lo) / d for hi < d; the remainder goes to *rem.
    static std::uint64_t divideWord(std::uint64_t hi, std::uint64_t lo, std::uint64_t d, std::uint64_t *rem) noexcept
    {
#if defined(__x86_64__)
        std::uint64_t q, r;
        // divq divides the pair rdx:rax and raises a processor fault when the quotient exceeds 64
        // bits, so hi < d is a hard requirement.
        __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
        *rem = r;
        return q;
#else
        const u128 n = (static_cast<u128>(hi) << 64) | lo;
        *rem = static_cast<std::uint64_t>(n % d);
        return static_cast<std::uint64_t>(n / d);
#endif
    }

    // Picks the cheapest way that suits the mantissas: an exact short quotient, a divisor of one
    // 64-bit word, or a full 256-bit division. NaN is tested before the zero divisor, so NaN / 0
    // is NaN without an error, while 0 / 0 reports DivideByZero.
    static Decimal divide(const Decimal &a, const Decimal &b, Mode mode, Status *status) noexcept
    {
        if (a.isNaN() || b.isNaN()) {
            setStatus(status, Status::NoError);
            return Decimal::notANumber();
        }
        if (b.isZero()) {
            setStatus(status, Status::DivideByZero);
            return Decimal::notANumber();
        }
        if (a.isZero()) {
            setStatus(status, Status::NoError);
            return Decimal();
        }
        const bool neg = negative(a) != negative(b);
        const u128 ma = a.mantissa(), mb = b.mantissa();
        if (b.hi_ == 0) {
            if (a.hi_ == 0)
                if (const std::optional<Decimal> exact =
                        divideExactly(a.lo_, a.exponent_, b.lo_, b.exponent_, neg, status))
                    return *exact;
            return divideBySmall(ma, a.exponent_, b.lo_, b.exponent_, neg, mode, status);
        }
        // Scale the dividend to 77 digits so that the quotient has at least 39.
        const int k = 77 - digits128(ma);
        const u256 x = wide(ma) * pow10Wide()[k];
        const u256 y = wide(mb);
        const u256 q = x / y;
        // Only whether there is a remainder matters: the quotient has at least 39 digits, so
        // finish() cuts one or more and the remainder merely breaks ties.
        const bool rest = q * y != x;
        return finishWide(q, a.exponent_ - k - b.exponent_, neg, rest, mode, status);
    }

    template <typename Char>
    static bool parse(const Char *p, const Char *end, Decimal *result, Status *status) noexcept
    {
        auto isBlank = [](Char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        while (p < end && isBlank(*p))
            ++p;
        while (end > p && isBlank(end[-1]))
            --end;
        bool neg = false;
        if (p < end && (*p == '+' || *p == '-'))
            neg = *p++ == '-';
        // Malformed text yields NaN with NoError, so the return value alone tells it apart from a
        // successfully read "NaN".
        auto fail = [&]() {
            *result = Decimal::notANumber();
            setStatus(status, Status::NoError);
            return false;
        };
        if (end - p == 3 && (p[0] == 'N' || p[0] == 'n') && (p[1] == 'a' || p[1] == 'A') &&
            (p[2] == 'N' || p[2] == 'n')) {
            *result = Decimal::notANumber();
            setStatus(status, Status::NoError);
            return true;
        }
        u128 m = 0;
        int kept = 0; // significant digits in m
        std::int64_t scale = 0; // power of ten to apply to m
        int firstCut = -1; // first digit that did not fit
        bool restCut = false; // any nonzero digit after it
        bool anyDigit = false;
        bool point = false;
        constexpr std::int64_t kClamp = 1'000'000;
        for (; p < end; ++p) {
            const Char c = *p;
            if (c == '.') {
                if (point)
                    return fail();
                point = true;
                continue;
            }
            if (c < '0' || c > '9')
                break;
            anyDigit = true;
            const int digit = c - '0';
            // Leading zeros take up none of the 38 places but still move the scale after the
            // point: "0.05" gives m = 5 and scale -2. For "12.50e3" m is 1250 and scale -2 + 3 =
            // 1, which finish() stores as 125 at exponent 2.
            if (kept < Decimal::kMaxDigits) {
                if (m != 0 || digit != 0) {
                    m = m * 10 + static_cast<unsigned>(digit);
                    ++kept;
                }
                if (point)
                    scale = std::max(scale - 1, -kClamp);
            } else {
                // Digits past the 38th only steer the rounding, so the first of them and whether a
                // nonzero one follows are enough.
                if (firstCut < 0)
                    firstCut = digit;
                else if (digit != 0)
                    restCut = true;
                // A digit dropped before the point still counts as a place, so the scale grows;
                // one dropped after the point changes nothing.
                if (!point)
                    scale = std::min(scale + 1, kClamp);
            }
        }
        // Accepts "5." and ".5", but not an empty text, a lone sign or a lone point.
        if (!anyDigit)
            return fail();
        if (p < end) {
            if (*p != 'e' && *p != 'E')
                return fail();
            ++p;
            bool eneg = false;
            if (p < end && (*p == '+' || *p == '-'))
                eneg = *p++ == '-';
            if (p == end)
                return fail();
            std::int64_t e = 0;
            for (; p < end; ++p) {
                if (*p < '0' || *p > '9')
                    return fail();
                // Capped at each digit, so an exponent of any length cannot overflow.
                e = std::min<std::int64_t>(e * 10 + (*p - '0'), kClamp);
            }
            scale += eneg ? -e : e;
            scale = std::clamp(scale, -2 * kClamp, 2 * kClamp);
        }
        Fraction f = Fraction::Zero;
        if (firstCut >= 0) {
            // A first cut digit of 5 is exactly half only if nothing but zeros follow it; a 0
            // still leaves a nonzero fraction when something follows.
            f = firstCut == 0   ? (restCut ? Fraction::BelowHalf : Fraction::Zero)
                : firstCut < 5  ? Fraction::BelowHalf
                : firstCut == 5 ? (restCut ? Fraction::AboveHalf : Fraction::Half)
                                : Fraction::AboveHalf;
        }
        if (m == 0 && f == Fraction::Zero) {
            *result = Decimal();
            setStatus(status, Status::NoError);
            return true;
        }
        // Keep the exponent in a range that `finish` can work with; beyond it the outcome is certain.
        if (scale > 400) {
            *result = Decimal::notANumber();
            // Overflow makes the parse fail, whereas the underflow below counts as success with a
            // value of zero.
            setStatus(status, Status::Overflow);
            return false;
        }
        Status s = Status::NoError;
        if (scale < -400) {
            *result = Decimal();
            setStatus(status, Status::Underflow);
            return true;
        }
        *result = finish(m, static_cast<int>(scale), neg, f, Mode::Plain, &s);
        setStatus(status, s);
        if (s == Status::Overflow)
            return false;
        return true;
    }
};

// Strips trailing zeros as finish() does, so 1500 is stored as 15 at exponent 2 and equals the
// same number made another way. Zero must leave early, or the loop would never end.
Decimal::Decimal(long long value) noexcept
{
    if (value == 0)
        return;
    const bool neg = value < 0;
    // Negated as an unsigned number, because the magnitude of the smallest long long does not fit
    // in a long long.
    auto m =
        neg ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    int e = 0;
    while (m % 10 == 0) {
        m /= 10;
        ++e;
    }
    *this = DecimalOps::make(m, e, neg);
}

Decimal::Decimal(unsigned long long value) noexcept
{
    if (value == 0)
        return;
    int e = 0;
    while (value % 10 == 0) {
        value /= 10;
        ++e;
    }
    *this = DecimalOps::make(value, e, false);
}

Decimal::Decimal(double value) noexcept
{
    if (!std::isfinite(value)) {
        *this = notANumber();
        return;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    DecimalOps::parse<char>(buf, r.ptr, this, nullptr);
}

// A constructor cannot report failure, so malformed text becomes NaN; fromString() tells the two
// apart.
Decimal::Decimal(QStringView text) noexcept
{
    DecimalOps::parse<char16_t>(text.utf16(), text.utf16() + text.size(), this, nullptr);
}

Decimal::Decimal(std::string_view text) noexcept
{
    DecimalOps::parse<char>(text.data(), text.data() + text.size(), this, nullptr);
}

Decimal Decimal::fromParts(UInt128 mantissa, int exponent, bool negative, Status *status) noexcept
{
    // Keep the exponent within what `finish` can shift; beyond that the outcome is fixed.
    if (mantissa == 0) {
        setStatus(status, Status::NoError);
        return Decimal();
    }
    if (exponent > 400) {
        setStatus(status, Status::Overflow);
        return notANumber();
    }
    if (exponent < -400) {
        setStatus(status, Status::Underflow);
        return Decimal();
    }
    return DecimalOps::finish(mantissa, exponent, negative, false, RoundingMode::Plain, status);
}

// A null result is allowed and only checks the text, because parse() itself needs somewhere to
// write.
bool Decimal::fromString(QStringView text, Decimal *result, Status *status) noexcept
{
    Decimal scratch;
    return DecimalOps::parse<char16_t>(text.utf16(), text.utf16() + text.size(), result ? result : &scratch, status);
}

bool Decimal::fromString(std::string_view text, Decimal *result, Status *status) noexcept
{
    Decimal scratch;
    return DecimalOps::parse<char>(text.data(), text.data() + text.size(), result ? result : &scratch, status);
}

// Counts the stored digits after trailing zeros were stripped, so 1500 has 2. Zero has 1 and NaN
// has 0.
int Decimal::digitCount() const noexcept
{
    if (isNaN())
        return 0;
    return digits128(mantissa());
}

Decimal Decimal::adding(const Decimal &other, Status *status, RoundingMode mode) const noexcept
{
    return DecimalOps::add(*this, other, false, mode, status);
}

Decimal Decimal::subtracting(const Decimal &other, Status *status, RoundingMode mode) const noexcept
{
    return DecimalOps::add(*this, other, true, mode, status);
}

Decimal Decimal::multiplying(const Decimal &other, Status *status, RoundingMode mode) const noexcept
{
    return DecimalOps::multiply(*this, other, mode, status);
}

Decimal Decimal::dividing(const Decimal &other, Status *status, RoundingMode mode) const noexcept
{
    return DecimalOps::divide(*this, other, mode, status);
}

Decimal Decimal::multiplyingByPowerOf10(int power, Status *status, RoundingMode mode) const noexcept
{
    if (isNaN() || isZero()) {
        setStatus(status, Status::NoError);
        return *this;
    }
    // The clamp keeps the sum from overflowing an int. It loses nothing, since a power of 1000 in
    // either direction lands beyond the limits of 400 below.
    const int e = exponent_ + std::clamp(power, -1000, 1000);
    if (e > 400) {
        setStatus(status, Status::Overflow);
        return notANumber();
    }
    if (e < -400) {
        setStatus(status, Status::Underflow);
        return Decimal();
    }
    return DecimalOps::finish(mantissa(), e, hasNegativeSign(), false, mode, status);
}

// Squares the base once per bit of the power and multiplies in those whose bit is set: for 13
// (binary 1101) the result collects the powers 1, 4 and 8. A power of 0 gives 1, except for NaN.
// Each step may round, and the worst status of all steps is reported.
Decimal Decimal::raisingToPower(unsigned power, Status *status, RoundingMode mode) const noexcept
{
    Status worst = Status::NoError;
    auto note = [&](Status s) {
        if (severity(s) > severity(worst))
            worst = s;
    };
    Decimal result = one();
    Decimal base = *this;
    if (isNaN()) {
        setStatus(status, Status::NoError);
        return notANumber();
    }
    while (power != 0) {
        Status s = Status::NoError;
        if (power & 1) {
            result = result.multiplying(base, &s, mode);
            note(s);
        }
        power >>= 1;
        // No squaring after the last bit: it is not needed and could overflow although the result
        // itself fits.
        if (power != 0) {
            base = base.multiplying(base, &s, mode);
            note(s);
        }
        if (result.isNaN() || base.isNaN())
            break;
    }
    setStatus(status, worst);
    return (result.isNaN() || (base.isNaN() && power != 0)) ? notANumber() : result;
}

// Rounds to `scale` digits after the point; a negative scale rounds to tens, hundreds and so on.
// For 2.675 at scale 2, the mantissa 2675 loses one digit, leaving 267 and exactly half, which
// Plain turns into 2.68. A number with no digits beyond the scale is returned unchanged.
Decimal Decimal::round(int scale, RoundingMode mode) const noexcept
{
    if (isNaN() || -static_cast<int>(exponent_) <= scale)
        return *this;
    const int drop = -static_cast<int>(exponent_) - scale; // > 0
    u128 q = mantissa();
    Fraction f;
    cut128(q, drop, f, false);
    return DecimalOps::finish(q, -scale, hasNegativeSign(), f, mode, nullptr);
}

// Zero is returned as it is, since a sign on it would change its hash.
Decimal Decimal::negate() const noexcept
{
    if (isNaN() || isZero())
        return *this;
    Decimal d = *this;
    d.flags_ ^= kNegativeFlag;
    return d;
}

Decimal Decimal::abs() const noexcept
{
    Decimal d = *this;
    d.flags_ &= static_cast<std::uint8_t>(~kNegativeFlag);
    return d;
}

// Orders all values, NaN included: NaN equals NaN and comes before every number. Numbers are
// compared by sign, then by the place of their leading digit, and only then by mantissa.
int Decimal::compare(const Decimal &other) const noexcept
{
    if (isNaN() || other.isNaN())
        return isNaN() == other.isNaN() ? 0 : isNaN() ? -1 : 1;
    const int sa = sign(), sb = other.sign();
    if (sa != sb)
        return sa < sb ? -1 : 1;
    if (sa == 0)
        return 0;
    const u128 ma = mantissa(), mb = other.mantissa();
    const int da = digits128(ma), db = digits128(mb);
    // The place of the leading digit: 123 at exponent -2 gives 1 and 45 at exponent 0 gives 2, so
    // 1.23 is smaller without any scaling.
    const int aa = da + exponent_, ab = db + other.exponent_;
    int mag;
    if (aa != ab) {
        mag = aa < ab ? -1 : 1;
    } else {
        // Same order of magnitude: the shifted mantissa has no more digits than the other one.
        u128 x = ma, y = mb;
        // With equal places, the exponents differ by exactly as much as the digit counts, so the
        // shift is at most 37 and the product keeps within 38 digits.
        if (exponent_ > other.exponent_)
            x *= kPow10[exponent_ - other.exponent_];
        else if (other.exponent_ > exponent_)
            y *= kPow10[other.exponent_ - exponent_];
        mag = x < y ? -1 : x > y ? 1 : 0;
    }
    return sa > 0 ? mag : -mag;
}

// Hashes the stored parts, which is sound only because equal values are stored alike: "1.50" and
// "1.5" both become 15 at exponent -1. Code that fills the fields without stripping zeros would
// break this.
std::size_t Decimal::hash() const noexcept
{
    auto mix = [](std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    };
    std::uint64_t h = mix(lo_ ^ 0x9e3779b97f4a7c15ULL);
    h = mix(h ^ hi_);
    h = mix(h ^ (static_cast<std::uint64_t>(static_cast<std::uint8_t>(exponent_)) << 8 | flags_));
    return static_cast<std::size_t>(h);
}

namespace {

// Writes the digits of v (no leading zeros; "0" for zero) into buf; returns the count.
int writeDigits(u128 v, char *buf) noexcept
{
    char tmp[40];
    int n = 0;
    if (v == 0)
        tmp[n++] = '0';
    while ((v >> 64) != 0) {
        // Peel 19 digits at a time off the wide part.
        constexpr std::uint64_t k19 = 10'000'000'000'000'000'000ULL;
        auto chunk = static_cast<std::uint64_t>(v % k19);
        v /= k19;
        // Writes all 19 digits even when the chunk is small, because zeros inside the number must
        // stay: the chunk 5 below a leading 7 needs its eighteen zeros.
        for (int i = 0; i < 19; ++i) {
            tmp[n++] = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
    }
    auto small = static_cast<std::uint64_t>(v);
    while (small != 0) {
        tmp[n++] = static_cast<char>('0' + small % 10);
        small /= 10;
    }
    // Leading zeros of a peeled chunk cannot remain at the top: the loop above stops with v > 0 there.
    while (n > 1 && tmp[n - 1] == '0')
        --n;
    // The digits were produced from the lowest up, so they are turned round here.
    for (int i = 0; i < n; ++i)
        buf[i] = tmp[n - 1 - i];
    return n;
}

} // namespace

// Writes plain notation without an exponent and returns the length; no terminating zero is added.
// The callers here pass a buffer of kMaxStringLength.
std::size_t Decimal::toChars(char *buf) const noexcept
{
    if (isNaN()) {
        std::memcpy(buf, "NaN", 3);
        return 3;
    }
    char digits[40];
    const int nd = writeDigits(mantissa(), digits);
    std::size_t n = 0;
    if (sign() < 0)
        buf[n++] = '-';
    const int e = exponent_;
    if (e >= 0) {
        std::memcpy(buf + n, digits, static_cast<std::size_t>(nd));
        n += static_cast<std::size_t>(nd);
        if (!isZero()) {
            std::memset(buf + n, '0', static_cast<std::size_t>(e));
            n += static_cast<std::size_t>(e);
        }
    } else {
        const int fraction = -e;
        // The point falls inside the digits: 12345 at exponent -2 gives "123.45". Otherwise zeros
        // fill the gap, so 5 at exponent -3 gives "0.005".
        if (nd > fraction) {
            const int whole = nd - fraction;
            std::memcpy(buf + n, digits, static_cast<std::size_t>(whole));
            n += static_cast<std::size_t>(whole);
            buf[n++] = '.';
            std::memcpy(buf + n, digits + whole, static_cast<std::size_t>(fraction));
            n += static_cast<std::size_t>(fraction);
        } else {
            buf[n++] = '0';
            buf[n++] = '.';
            std::memset(buf + n, '0', static_cast<std::size_t>(fraction - nd));
            n += static_cast<std::size_t>(fraction - nd);
            std::memcpy(buf + n, digits, static_cast<std::size_t>(nd));
            n += static_cast<std::size_t>(nd);
        }
    }
    return n;
}

QString Decimal::toString() const
{
    char buf[kMaxStringLength];
    const std::size_t n = toChars(buf);
    return QString::fromLatin1(buf, static_cast<qsizetype>(n));
}

std::string Decimal::toStdString() const
{
    char buf[kMaxStringLength];
    return std::string(buf, toChars(buf));
}

// Rounds first, then puts back the trailing zeros that storage strips: at scale 2, 1.5 gives
// "1.50" and 3 gives "3.00". With a scale of 0 or less the rounded number has no point and needs
// no padding.
QString Decimal::toFixedString(int scale, RoundingMode mode) const
{
    if (isNaN())
        return QStringLiteral("NaN");
    const Decimal r = round(scale, mode);
    QString s = r.toString();
    if (scale <= 0)
        return s;
    const qsizetype point = s.indexOf(QLatin1Char('.'));
    const qsizetype have = point < 0 ? 0 : s.size() - point - 1;
    if (point < 0)
        s += QLatin1Char('.');
    if (have < scale)
        s += QString(scale - have, QLatin1Char('0'));
    return s;
}

// Writes the number as digits, "e" and exponent and lets from_chars() convert it, so the value is
// rounded to binary once. Multiplying by a power of ten in floating point could round more than
// once.
double Decimal::toDouble() const noexcept
{
    if (isNaN())
        return std::numeric_limits<double>::quiet_NaN();
    char buf[64];
    std::size_t n = 0;
    if (sign() < 0)
        buf[n++] = '-';
    n += static_cast<std::size_t>(writeDigits(mantissa(), buf + n));
    buf[n++] = 'e';
    const auto r = std::to_chars(buf + n, buf + sizeof buf, static_cast<int>(exponent_));
    double value = 0;
    std::from_chars(buf, r.ptr, value);
    return value;
}

// Drops the fraction toward zero, so -2.9 gives -2, and limits values out of range to the nearest
// end of the type. NaN gives 0.
std::int64_t Decimal::toInt64() const noexcept
{
    if (isNaN() || isZero())
        return 0;
    u128 m = mantissa();
    const int e = exponent_;
    constexpr u128 kLimit = static_cast<u128>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (e >= 0) {
        // Stops as soon as the limit of 2^63 is reached, which also keeps the product from
        // overflowing 128 bits.
        for (int i = 0; i < e && m < kLimit; ++i)
            m *= 10;
    } else {
        m = -e >= 39 ? 0 : m / kPow10[-e];
    }
    const bool neg = sign() < 0;
    // A magnitude of exactly 2^63 is valid for a negative number and is the minimum itself, so it
    // needs no separate case.
    if (neg)
        return m >= kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(m);
    return m >= kLimit ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(m);
}

const char *toString(Decimal::Status status) noexcept
{
    switch (status) {
    case Decimal::Status::NoError:
        return "no error";
    case Decimal::Status::LossOfPrecision:
        return "loss of precision";
    case Decimal::Status::Underflow:
        return "underflow";
    case Decimal::Status::Overflow:
        return "overflow";
    case Decimal::Status::DivideByZero:
        return "division by zero";
    }
    return "unknown";
}

// Goes through a whole string, so a field width set on the stream pads the number as one unit.
std::ostream &operator<<(std::ostream &out, const Decimal &value) { return out << value.toStdString(); }

} // namespace kit
