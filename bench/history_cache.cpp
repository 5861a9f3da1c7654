// links: rv_model
//
// The historical-quote cache as the history grows: writing a whole file (through a temporary file and
// a rename), reading it back, and merging a delivery of 20 days into the loaded history by day.

#include "model/RVHistoricalQuoteCache.h"
#include "model/RVQuoteClient.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Builds the input for all three benchmarks: one quote per day, newest first, each exactly 86400
// seconds before the one in front of it. A count of 0 gives an empty list.
RVHistoricalQuoteList history(int days, double newest)
{
    RVHistoricalQuoteList quotes;
    quotes.reserve(static_cast<std::size_t>(days));
    for (int i = 0; i < days; ++i) {
        auto q = kit::make<RVHistoricalQuote>();
        q->setDate(kit::Date::fromTimeIntervalSinceReferenceDate(newest - 86400.0 * i));
        // Closes repeat every 50 days between 100 and 149, so i = 73 gives 123.
        q->setClose(100.0f + static_cast<float>(i % 50));
        q->setVolume(1000 + i);
        quotes.push_back(q);
    }
    return quotes;
}

void BM_WriteCacheFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache.dat"));
    const RVHistoricalQuoteList quotes = history(static_cast<int>(state.range(0)), 7.0e8);
    // Every pass writes to the same path, so from the second pass on the file already exists.
    for (auto _ : state)
        benchmark::DoNotOptimize(RVHistoricalQuoteCacheFiles::writeFile(quotes, path));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadCacheFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache.dat"));
    // Written once before the timed loop, so only the reading is measured.
    RVHistoricalQuoteCacheFiles::writeFile(history(static_cast<int>(state.range(0)), 7.0e8), path);
    for (auto _ : state)
        benchmark::DoNotOptimize(RVHistoricalQuoteCacheFiles::readFile(path));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MergeDelivery(benchmark::State &state)
{
    const RVHistoricalQuoteList loaded = history(static_cast<int>(state.range(0)), 7.0e8);
    // The delivery runs from 10 days after the newest loaded day to 9 days before it: 10 of its
    // days are new and 10 coincide with loaded ones, so 250 loaded days and the delivery cover 260
    // distinct days.
    const RVHistoricalQuoteList delivered = history(20, 7.0e8 + 86400.0 * 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(RVQuoteClient::mergedHistoricalQuotes(delivered, loaded));
}

} // namespace

BENCHMARK(BM_WriteCacheFile)->Arg(250)->Arg(2500)->Arg(25000);
BENCHMARK(BM_ReadCacheFile)->Arg(250)->Arg(2500)->Arg(25000);
BENCHMARK(BM_MergeDelivery)->Arg(250)->Arg(2500)->Arg(25000);

BENCHMARK_MAIN();
