#pragma once

// Sign tests and sign changes of decimal numbers, and the rounded sum that every summed amount of
// the program goes through.

#include "kit/Decimal.h"
#include "kit/Value.h"

#include <span>

namespace DecimalExtensions {

// Below zero in the decimal total order (NaN, which orders first, counts as below zero).
bool isNegative(const kit::Decimal &d);
// Above zero; zero is neither negative nor positive.
bool isPositive(const kit::Decimal &d);
// The other number when the receiver compares above it, else the receiver.
kit::Decimal decimalNumberMinOf(const kit::Decimal &receiver, const kit::Decimal &other);
// The receiver unless it compares below the other (ties give the receiver).
kit::Decimal decimalNumberMaxOf(const kit::Decimal &receiver, const kit::Decimal &other);
// Zero minus the receiver.
kit::Decimal decimalNumberByNegating(const kit::Decimal &d);
// The receiver when it is not below zero, else zero minus the receiver.
kit::Decimal decimalNumberByTakingAbs(const kit::Decimal &d);

// Starting from zero, every element that is not null is taken as a decimal, rounded to `scale`
// places (halves away from zero) and added; the sum is what tables and totals show.
kit::Decimal roundedSumOfNumbersInArray(const kit::Array &numbers, int scale);
kit::Decimal roundedSumOfNumbersInArray(std::span<const kit::Decimal> numbers, int scale);

} // namespace DecimalExtensions
