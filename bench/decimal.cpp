// links: rv_kit
// Decimal arithmetic per second, next to double on the same operations. bench/decimal_python.py
// measures Python's decimal module (38 digits, halves up) on the same operands for comparison.

#include "kit/Decimal.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Amounts, prices and quantities of the kind the program works with.
const char *const kOperands[] = {"1234.56",          "0.0375", "19.99",  "-250",  "1000000.01",
                                 "3.14159265358979", "0.5",    "87.125", "-0.01", "42"};

std::vector<kit::Decimal> decimals()
{
    std::vector<kit::Decimal> v;
    for (const char *s : kOperands)
        v.emplace_back(s);
    return v;
}

// Each text goes through kit::Decimal first, so both types start from the same operands.
std::vector<double> doubles()
{
    std::vector<double> v;
    for (const char *s : kOperands)
        v.push_back(kit::Decimal(s).toDouble());
    return v;
}

// Pairs each operand with the one three places further on, wrapping at the end: with ten operands,
// step 0 takes 1234.56 and -250, step 7 takes 87.125 and 1234.56. The list must not be empty,
// since its size is the divisor of the index.
template <typename T, typename Op>
void run(benchmark::State &state, const std::vector<T> &values, Op op)
{
    const std::size_t n = values.size();
    std::size_t i = 0;
    for (auto _ : state) {
        T r = op(values[i % n], values[(i + 3) % n]);
        benchmark::DoNotOptimize(r);
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void DecimalAdd(benchmark::State &s)
{
    run(s, decimals(), [](const kit::Decimal &a, const kit::Decimal &b) { return a + b; });
}
void DecimalMultiply(benchmark::State &s)
{
    run(s, decimals(), [](const kit::Decimal &a, const kit::Decimal &b) { return a * b; });
}
void DecimalDivide(benchmark::State &s)
{
    // Every operand comes round as the divisor, so a zero added to kOperands would be divided by
    // here and in DoubleDivide.
    run(s, decimals(), [](const kit::Decimal &a, const kit::Decimal &b) { return a / b; });
}
void DecimalRound(benchmark::State &s)
{
    // The second operand is there only to fit the call in run.
    run(s, decimals(), [](const kit::Decimal &a, const kit::Decimal &) { return a.round(2); });
}
void DecimalParse(benchmark::State &s)
{
    // Has its own loop because the input is text, which run cannot pass on. Finding each string's
    // length for the string_view belongs to the timed work.
    std::size_t i = 0;
    for (auto _ : s) {
        kit::Decimal d(std::string_view(kOperands[i++ % std::size(kOperands)]));
        benchmark::DoNotOptimize(d);
    }
    s.SetItemsProcessed(static_cast<int64_t>(s.iterations()));
}
void DoubleAdd(benchmark::State &s)
{
    run(s, doubles(), [](double a, double b) { return a + b; });
}
void DoubleMultiply(benchmark::State &s)
{
    run(s, doubles(), [](double a, double b) { return a * b; });
}
void DoubleDivide(benchmark::State &s)
{
    run(s, doubles(), [](double a, double b) { return a / b; });
}

} // namespace

BENCHMARK(DecimalAdd);
BENCHMARK(DecimalMultiply);
BENCHMARK(DecimalDivide);
BENCHMARK(DecimalRound);
BENCHMARK(DecimalParse);
BENCHMARK(DoubleAdd);
BENCHMARK(DoubleMultiply);
BENCHMARK(DoubleDivide);

BENCHMARK_MAIN();
