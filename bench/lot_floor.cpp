// links: rv_kit
// summary: --summary
//
// The floor under the lot accounting: the history of bench_lot_accounting (1000 instruments, ten
// years, in turn a purchase of 100, a dividend, a purchase of 50, sales of 80 and 40 first in, first
// out, every 25th round a 2-for-1 split) kept as a plain array of records, with the same exact work
// done on it by a program that knows nothing else: each purchase opens a lot at its price plus its
// commission per share, each sale closes lots earliest first (splitting the last one it ends in)
// and realizes its gain, each split rescales the open lots, each dividend adds to the cash. It
// checks its end state against the running account of the history (every quantity exact, the cash
// to the cent) as the lot accounting does, so both do the same sums.
//
// Three figures: the replay over the array with kit::Decimal (`BM_FloorDecimal`), the same with
// 64-bit integers of ten-thousandths (`BM_FloorInteger`, what exact arithmetic costs at least), and
// the whole path from a CSV file of the history (read, each line parsed into a record, the replay),
// which `--summary[=N]` times in its own process with the peak memory: its file is written first,
// outside the timing.

#include "BenchMain.h"

#include "kit/Decimal.h"

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kInstruments = 1000;
constexpr int kDays = 3650;
constexpr std::int64_t kFirstDay = 600000000; // seconds since the reference date

double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

enum class Kind : std::uint8_t { Buy, Sell, Dividend, Split };

template <typename Number>
struct Record
{
    std::int64_t date = 0;
    int instrument = 0;
    Kind kind = Kind::Buy;
    Number quantity{}; // shares (signed: sales negative); a split's ratio numerator (÷ 1)
    Number price{};
    Number commission{};
    Number amount{}; // a dividend's
};

struct Expected
{
    std::vector<kit::Decimal> quantities;
    kit::Decimal cash;
};

// The history in the order bench_lot_accounting makes it (each instrument's records in date order),
// with the account it must end in.
std::vector<Record<kit::Decimal>> makeHistory(int transactions, Expected *expected)
{
    std::vector<Record<kit::Decimal>> records;
    records.reserve(std::size_t(transactions));
    const int rounds = (transactions + kInstruments - 1) / kInstruments;
    expected->quantities.assign(kInstruments, kit::Decimal());
    expected->cash = kit::Decimal();
    const kit::Decimal commission(5);
    for (int n = 0; n < transactions; ++n) {
        const int i = n % kInstruments;
        const int round = n / kInstruments;
        Record<kit::Decimal> r;
        r.instrument = i;
        r.date = kFirstDay + std::int64_t(round * kDays / rounds + i % 7) * 86400;
        r.price = kit::Decimal(10 + (round + i) % 13);
        r.commission = commission;
        kit::Decimal &quantity = expected->quantities[std::size_t(i)];
        if (round % 25 == 24) {
            r.kind = Kind::Split;
            r.quantity = kit::Decimal(2);
            quantity = quantity * kit::Decimal(2);
        } else if (round % 5 == 1) {
            r.kind = Kind::Dividend;
            r.amount = kit::Decimal("12.34");
            expected->cash += r.amount;
        } else if (round % 5 == 0 || round % 5 == 2) {
            r.kind = Kind::Buy;
            r.quantity = kit::Decimal(round % 5 == 0 ? 100 : 50);
            quantity += r.quantity;
            expected->cash -= r.quantity * r.price + commission;
        } else {
            const kit::Decimal sold(round % 5 == 3 ? -80 : -40);
            const kit::Decimal q = quantity + sold < kit::Decimal() ? -quantity : sold;
            if (q.isZero())
                continue;
            r.kind = Kind::Sell;
            r.quantity = q;
            quantity += q;
            expected->cash += -q * r.price - commission;
        }
        records.push_back(r);
    }
    return records;
}

template <typename Number>
struct Lot
{
    Number quantity;
    Number costPerShare;
    std::int64_t date;
};

template <typename Number>
struct Result
{
    std::vector<Number> quantities;
    Number cash{};
    Number realized{};
};

// Exact FIFO with kit::Decimal: the cost per share of a buy is its price plus its commission per
// share, of a sale its price less it, as the lot accounting forms them.
Result<kit::Decimal> replay(const std::vector<Record<kit::Decimal>> &records)
{
    std::vector<std::vector<Lot<kit::Decimal>>> open(kInstruments);
    std::vector<std::size_t> first(kInstruments, 0); // the earliest open lot of each instrument
    Result<kit::Decimal> result;
    result.quantities.assign(kInstruments, kit::Decimal());
    for (const Record<kit::Decimal> &r : records) {
        std::vector<Lot<kit::Decimal>> &lots = open[std::size_t(r.instrument)];
        std::size_t &from = first[std::size_t(r.instrument)];
        switch (r.kind) {
        case Kind::Buy: {
            const kit::Decimal perShare = r.commission / r.quantity.abs();
            lots.push_back({r.quantity, r.price + perShare, r.date});
            result.cash -= r.quantity * (r.price + perShare);
            result.quantities[std::size_t(r.instrument)] += r.quantity;
            break;
        }
        case Kind::Sell: {
            const kit::Decimal perShare = r.commission / r.quantity.abs();
            const kit::Decimal proceedsPerShare = r.price - perShare;
            kit::Decimal remainder = r.quantity; // negative
            while (!remainder.isZero() && from < lots.size()) {
                Lot<kit::Decimal> &lot = lots[from];
                const kit::Decimal sum = remainder + lot.quantity;
                if (sum.sign() <= 0) {
                    result.realized += lot.quantity * (proceedsPerShare - lot.costPerShare);
                    remainder = sum;
                    ++from;
                } else {
                    result.realized += -remainder * (proceedsPerShare - lot.costPerShare);
                    lot.quantity = sum;
                    remainder = kit::Decimal();
                }
            }
            result.cash -= r.quantity * proceedsPerShare;
            result.quantities[std::size_t(r.instrument)] += r.quantity;
            break;
        }
        case Kind::Split:
            for (std::size_t l = from; l < lots.size(); ++l) {
                lots[l].quantity = lots[l].quantity * r.quantity;
                lots[l].costPerShare = lots[l].costPerShare / r.quantity;
            }
            result.quantities[std::size_t(r.instrument)] *= r.quantity;
            break;
        case Kind::Dividend:
            result.cash += r.amount;
            break;
        }
    }
    return result;
}

// The same with integers of ten-thousandths (the history's numbers all fit; a split halves costs of
// whole cents exactly).
constexpr std::int64_t kScale = 10000;

std::vector<Record<std::int64_t>> asIntegers(const std::vector<Record<kit::Decimal>> &records)
{
    const auto scaled = [](const kit::Decimal &d) {
        return std::int64_t(std::llround((d * kit::Decimal(kScale)).toDouble()));
    };
    std::vector<Record<std::int64_t>> out;
    out.reserve(records.size());
    for (const Record<kit::Decimal> &r : records)
        out.push_back({r.date, r.instrument, r.kind, scaled(r.quantity), scaled(r.price), scaled(r.commission),
                       scaled(r.amount)});
    return out;
}

Result<std::int64_t> replay(const std::vector<Record<std::int64_t>> &records)
{
    std::vector<std::vector<Lot<std::int64_t>>> open(kInstruments);
    std::vector<std::size_t> first(kInstruments, 0);
    Result<std::int64_t> result;
    result.quantities.assign(kInstruments, 0);
    for (const Record<std::int64_t> &r : records) {
        std::vector<Lot<std::int64_t>> &lots = open[std::size_t(r.instrument)];
        std::size_t &from = first[std::size_t(r.instrument)];
        const std::int64_t q = r.quantity / kScale; // whole shares
        switch (r.kind) {
        case Kind::Buy: {
            const std::int64_t perShare = r.commission / std::abs(q);
            lots.push_back({q, r.price + perShare, r.date});
            result.cash -= q * r.price + r.commission;
            result.quantities[std::size_t(r.instrument)] += q;
            break;
        }
        case Kind::Sell: {
            const std::int64_t proceedsPerShare = r.price - r.commission / std::abs(q);
            std::int64_t remainder = q;
            while (remainder != 0 && from < lots.size()) {
                Lot<std::int64_t> &lot = lots[from];
                const std::int64_t sum = remainder + lot.quantity;
                if (sum <= 0) {
                    result.realized += lot.quantity * (proceedsPerShare - lot.costPerShare);
                    remainder = sum;
                    ++from;
                } else {
                    result.realized += -remainder * (proceedsPerShare - lot.costPerShare);
                    lot.quantity = sum;
                    remainder = 0;
                }
            }
            result.cash += -q * r.price - r.commission;
            result.quantities[std::size_t(r.instrument)] += q;
            break;
        }
        case Kind::Split:
            for (std::size_t l = from; l < lots.size(); ++l) {
                lots[l].quantity *= q;
                lots[l].costPerShare /= q;
            }
            result.quantities[std::size_t(r.instrument)] *= q;
            break;
        case Kind::Dividend:
            result.cash += r.amount;
            break;
        }
    }
    return result;
}

void check(const Result<kit::Decimal> &result, const Expected &expected)
{
    for (int i = 0; i < kInstruments; ++i)
        if (result.quantities[std::size_t(i)] != expected.quantities[std::size_t(i)])
            qFatal("instrument %d holds %s, the account says %s", i,
                   qPrintable(result.quantities[std::size_t(i)].toString()),
                   qPrintable(expected.quantities[std::size_t(i)].toString()));
    if (result.cash.round(2) != expected.cash.round(2))
        qFatal("cash %s, the account says %s", qPrintable(result.cash.toString()),
               qPrintable(expected.cash.toString()));
}

void check(const Result<std::int64_t> &result, const Expected &expected)
{
    Result<kit::Decimal> asDecimal;
    for (std::int64_t q : result.quantities)
        asDecimal.quantities.push_back(kit::Decimal(static_cast<long long>(q)));
    asDecimal.cash = kit::Decimal(static_cast<long long>(result.cash)) / kit::Decimal(kScale);
    check(asDecimal, expected);
}

// ---- The CSV file ----

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Buy:
        return "Buy";
    case Kind::Sell:
        return "Sell";
    case Kind::Dividend:
        return "Dividend";
    case Kind::Split:
        return "Split";
    }
    return "";
}

// "date,type,symbol,quantity,price,commission,amount", the date in seconds.
void writeCsv(const std::vector<Record<kit::Decimal>> &records, const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        qFatal("cannot write %s", path.c_str());
    std::fputs("date,type,symbol,quantity,price,commission,amount\n", file);
    for (const Record<kit::Decimal> &r : records)
        std::fprintf(file, "%lld,%s,SYM%d,%s,%s,%s,%s\n", static_cast<long long>(r.date), kindName(r.kind),
                     r.instrument, qPrintable(r.quantity.toString()), qPrintable(r.price.toString()),
                     qPrintable(r.commission.toString()), qPrintable(r.amount.toString()));
    if (std::fclose(file) != 0)
        qFatal("cannot write %s", path.c_str());
}

// Reads the file whole and parses each line into a record; any malformed line stops the program.
std::vector<Record<kit::Decimal>> readCsv(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        qFatal("cannot read %s", path.c_str());
    std::string text;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);

    std::vector<Record<kit::Decimal>> records;
    std::string_view rest(text);
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1)); // the header
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        std::string_view fields[7];
        for (std::string_view &field : fields) {
            const std::size_t comma = line.find(',');
            field = line.substr(0, comma);
            line.remove_prefix(comma == std::string_view::npos ? line.size() : comma + 1);
        }
        Record<kit::Decimal> r;
        long long date = 0;
        if (std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), date).ec != std::errc())
            qFatal("bad date in %s", path.c_str());
        r.date = date;
        const std::string_view type = fields[1];
        r.kind = type == "Buy" ? Kind::Buy
            : type == "Sell"   ? Kind::Sell
            : type == "Split"  ? Kind::Split
                               : Kind::Dividend;
        if (fields[2].size() < 4 ||
            std::from_chars(fields[2].data() + 3, fields[2].data() + fields[2].size(), r.instrument).ec !=
                std::errc() ||
            r.instrument < 0 || r.instrument >= kInstruments)
            qFatal("bad symbol in %s", path.c_str());
        if (!kit::Decimal::fromString(fields[3], &r.quantity) || !kit::Decimal::fromString(fields[4], &r.price) ||
            !kit::Decimal::fromString(fields[5], &r.commission) || !kit::Decimal::fromString(fields[6], &r.amount))
            qFatal("bad number in %s", path.c_str());
        records.push_back(r);
    }
    return records;
}

// ---- Benchmarks ----

struct Made
{
    std::vector<Record<kit::Decimal>> records;
    Expected expected;
};

const Made &made(int transactions)
{
    static std::map<int, Made> histories;
    Made &m = histories[transactions];
    if (m.records.empty())
        m.records = makeHistory(transactions, &m.expected);
    return m;
}

void BM_FloorDecimal(benchmark::State &state)
{
    const Made &m = made(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Result<kit::Decimal> result = replay(m.records);
        benchmark::DoNotOptimize(result.realized);
        state.PauseTiming();
        check(result, m.expected);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FloorInteger(benchmark::State &state)
{
    const Made &m = made(static_cast<int>(state.range(0)));
    const std::vector<Record<std::int64_t>> records = asIntegers(m.records);
    for (auto _ : state) {
        Result<std::int64_t> result = replay(records);
        benchmark::DoNotOptimize(result.realized);
        state.PauseTiming();
        check(result, m.expected);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_FloorDecimal)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorInteger)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The whole path once: the CSV written (untimed), then read, parsed and replayed.
int summary(int transactions)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("history.csv")).toStdString();
    double replayDecimal = 0, replayInteger = 0;
    {
        Expected expected;
        const std::vector<Record<kit::Decimal>> records = makeHistory(transactions, &expected);
        writeCsv(records, path);
        auto start = std::chrono::steady_clock::now();
        const Result<kit::Decimal> result = replay(records);
        replayDecimal = secondsSince(start);
        check(result, expected);
        const std::vector<Record<std::int64_t>> integers = asIntegers(records);
        start = std::chrono::steady_clock::now();
        const Result<std::int64_t> integerResult = replay(integers);
        replayInteger = secondsSince(start);
        check(integerResult, expected);
    }
    const double before = peakMiB();
    Expected expected;
    makeHistory(transactions, &expected);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Record<kit::Decimal>> records = readCsv(path);
    const double read = secondsSince(start);
    const Result<kit::Decimal> result = replay(records);
    const double whole = secondsSince(start);
    check(result, expected);
    std::printf("lot floor: %d transactions: replay %.2f ms with Decimal, %.2f ms with integers; CSV read and "
                "replayed %.3f s (read %.3f s), peak %.0f MiB (%.0f MiB before the reading)\n",
                int(records.size()), replayDecimal * 1e3, replayInteger * 1e3, whole, read, peakMiB(), before);
    return 0;
}

} // namespace

int main(int argc, char **argv) { return runBenchmarksOrSummary(argc, argv, summary); }
