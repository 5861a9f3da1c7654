// links: rv_foundation
// Reading and writing CSV text as the files grow: historical-quote downloads and exports of long
// transaction lists. Time per line should stay flat as the line count grows.

#include "foundation/RVCSVReader.h"
#include "foundation/RVCSVWriter.h"

#include "kit/Decimal.h"
#include "kit/NumberFormatter.h"

#include <QBuffer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Times parsing a generated price history from a string and writing a list of dictionaries to a
// memory buffer, so no disk is involved. The input is built and the reader or writer set up before
// the loop, then reused by its iterations. Lines are counted as items, so the rates at the three
// sizes can be compared directly.
QString historyText(int lines)
{
    QString text = QStringLiteral("Date,Open,High,Low,Close,Volume\n");
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("2008-01-%1,%2.25,%2.75,%2.10,%2.50,%3\n")
                    .arg(i % 28 + 1)
                    .arg(100 + i % 50)
                    .arg(1000000 + i);
    return text;
}

void BM_ReadHistory(benchmark::State &state)
{
    const QString text = historyText(static_cast<int>(state.range(0)));
    RVCSVReader reader;
    auto number = std::make_shared<kit::NumberFormatter>(kit::NumberFormatter::Style::Decimal);
    number->setLocaleIdentifier(QStringLiteral("en_US"));
    number->setGeneratesDecimalNumbers(true);
    // The keys must match the header's column names. One formatter serves all five; Date is given
    // none.
    for (const char *key : {"Open", "High", "Low", "Close", "Volume"})
        reader.setFormatter(number, QString::fromLatin1(key));
    for (auto _ : state) {
        auto rows = reader.arrayFromString(text);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadHistory)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WriteTransactions(benchmark::State &state)
{
    kit::Array objects;
    // The note holds a comma and quote marks, so every line makes the writer take its quoting
    // path, where quotes inside a field are doubled.
    for (int i = 0; i < state.range(0); ++i)
        objects.push_back(kit::Value::dictionary({{"type", "BUY"},
                                                  {"symbol", "IBM"},
                                                  {"quantity", kit::Decimal(i % 100 + 1)},
                                                  {"price", kit::Decimal("123.45")},
                                                  {"note", "bought \"cheap\", again"}}));
    RVCSVWriter writer(QStringList{QStringLiteral("type"), QStringLiteral("symbol"), QStringLiteral("quantity"),
                                   QStringLiteral("price"), QStringLiteral("note")});
    writer.setWritesHeader(true);
    for (auto _ : state) {
        // A new buffer per iteration keeps the output from piling up; its growth is part of the
        // time.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        benchmark::DoNotOptimize(writer.writeArray(objects, buffer, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteTransactions)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
