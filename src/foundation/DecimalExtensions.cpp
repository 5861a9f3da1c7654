/*
 * Sign tests, minimum, maximum, negation and absolute value all rest on the decimal total order
 * and on subtraction from zero. The two sums share one rule: round each element, then add.
 */
#include "DecimalExtensions.h"

namespace DecimalExtensions {

bool isNegative(const kit::Decimal &d) { return d.compare(kit::Decimal::zero()) < 0; }

bool isPositive(const kit::Decimal &d) { return d.compare(kit::Decimal::zero()) > 0; }

kit::Decimal decimalNumberMinOf(const kit::Decimal &receiver, const kit::Decimal &other)
{
    return receiver.compare(other) > 0 ? other : receiver;
}

kit::Decimal decimalNumberMaxOf(const kit::Decimal &receiver, const kit::Decimal &other)
{
    return receiver.compare(other) < 0 ? other : receiver;
}

kit::Decimal decimalNumberByNegating(const kit::Decimal &d) { return kit::Decimal::zero() - d; }

kit::Decimal decimalNumberByTakingAbs(const kit::Decimal &d)
{
    return d.compare(kit::Decimal::zero()) < 0 ? kit::Decimal::zero() - d : d;
}

kit::Decimal roundedSumOfNumbersInArray(const kit::Array &numbers, int scale)
{
    kit::Decimal sum;
    for (const kit::Value &v : numbers) {
        // Skipped before the conversion, so a null adds nothing to the sum.
        if (v.isNull())
            continue;
        // Rounding before adding matters: at scale 2, 0.125 and 0.125 give 0.13 + 0.13 = 0.26,
        // while rounding the total would give 0.25.
        sum = sum + v.toDecimal().round(scale, kit::Decimal::RoundingMode::Plain);
    }
    return sum;
}

kit::Decimal roundedSumOfNumbersInArray(std::span<const kit::Decimal> numbers, int scale)
{
    kit::Decimal sum;
    for (const kit::Decimal &d : numbers)
        sum = sum + d.round(scale, kit::Decimal::RoundingMode::Plain);
    return sum;
}

} // namespace DecimalExtensions
