// links: rv_import
// summary: --summary
//
// A CSV import as it grows: a generated file of N rows (8 columns: date, type, symbol, quantity,
// price, commission, amount, notes; 50 instruments; buys, sells, dividends and deposits in turn) read
// and split, its settings chosen by guessing on a sample, every row converted with instrument
// matching and duplicate keys, and the records imported into a portfolio of an in-memory store with
// every instrument replayed. The whole path at 100 000 rows is the figure to watch, with the peak
// memory (max RSS) of the process. `bench_csv_import --summary[=N]` runs the whole path once at N
// rows (1000 by default) and prints one line.

#include "BenchMain.h"
#include "import/RVTransactionImporter.h"
#include "import/csv/RVCSVGuesses.h"
#include "import/csv/RVCSVImportFile.h"
#include "import/csv/RVCSVInstrumentMatcher.h"
#include "import/csv/RVCSVRowConverter.h"

#include "model/RVPortfolio.h"
#include "model/RVStoreModel.h"

#include "kit/ManagedObjectContext.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kInstruments = 50;

QString generatedFile(int rows)
{
    QString text = QStringLiteral("Date,Type,Symbol,Quantity,Price,Commission,Amount,Notes\n");
    text.reserve(rows * 60);
    for (int n = 0; n < rows; ++n) {
        const QString date = QDate(1990, 1, 2).addDays(n / kInstruments).toString(Qt::ISODate);
        const QString symbol = QStringLiteral("T%1").arg(n % kInstruments);
        switch (n / kInstruments % 4) {
        case 0:
            text += date + QStringLiteral(",BUY,") + symbol + QStringLiteral(",100,25.63,7.95,-2570.95,bought\n");
            break;
        case 1:
            text += date + QStringLiteral(",SELL,") + symbol + QStringLiteral(",40,26.5,7.95,1052.05,\n");
            break;
        case 2:
            text += date + QStringLiteral(",INCOME,") + symbol + QStringLiteral(",,,,12.34,dividend\n");
            break;
        default:
            text += date + QStringLiteral(",DEPOSIT,,,,,250,\n");
            break;
        }
    }
    return text;
}

kit::Ref<kit::ManagedObjectContext> storeWithInstruments()
{
    kit::Ref<kit::ManagedObjectContext> context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    for (int i = 0; i < kInstruments; ++i) {
        kit::Ref<kit::ManagedObject> stock = context->insertNewObject(u"Stock");
        stock->setValue(u"symbol", kit::Value(QStringLiteral("T%1").arg(i)));
        stock->setValue(u"name", kit::Value(QStringLiteral("Company %1").arg(i)));
        stock->setValue(u"currency", kit::Value(QStringLiteral("USD")));
    }
    context->processPendingChanges();
    return context;
}

RVCSVGuessOptions guessOptions()
{
    RVCSVGuessOptions options;
    options.userLocale = QStringLiteral("en_US");
    options.now = kit::Date::fromTimeIntervalSince1970(1.8e9);
    return options;
}

void reportPeakMemory(benchmark::State &state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["maxRSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The file read as the panel opens it: in chunks from disk, two passes (the columns of each
// separator, then the rows of the winner).
void BM_ReadTable(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("generated.csv"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(generatedFile(static_cast<int>(state.range(0))).toUtf8()) < 0) {
            state.SkipWithError("the file could not be written");
            return;
        }
    }
    for (auto _ : state) {
        RVCSVTable table;
        RVError error;
        if (!RVCSVReadTable(path, &table, &error) || table.rows.size() != std::size_t(state.range(0)) + 1)
            state.SkipWithError("the file was not read whole");
        benchmark::DoNotOptimize(table.rows.size());
    }
    state.counters["MB"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
    reportPeakMemory(state);
}

void BM_SplitAndGuess(benchmark::State &state)
{
    const QString text = generatedFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const RVCSVTable table = RVCSVSplitText(text);
        const RVCSVSettingsChoice choice = RVCSVChooseSettings(table.rows, table.columnCount, {}, guessOptions());
        benchmark::DoNotOptimize(choice.settings.columnForField(RVCSVField::Date));
    }
    reportPeakMemory(state);
}

// A broker's wide export: 1 000 rows of 20 columns of distinct amounts and a date column, written day
// first with slashes (found among the first patterns) or as ISO 8601 with a zone (among the last).
void BM_GuessDatesOfAWideFile(benchmark::State &state)
{
    const bool iso = state.range(0) != 0;
    RVCSVRows rows;
    for (int r = 0; r < 1000; ++r) {
        const QDate day = QDate(2020, 1, 1).addDays(r);
        QStringList row{iso ? day.toString(Qt::ISODate) +
                                QStringLiteral("T10:%1:00Z").arg(r % 60, 2, 10, QLatin1Char('0'))
                            : day.toString(QStringLiteral("dd/MM/yyyy"))};
        for (int c = 0; c < 20; ++c)
            row << QString::number(r * 37 + c * 1.37, 'f', 2);
        rows.push_back(row);
    }
    for (auto _ : state) {
        const std::optional<RVCSVDateGuess> date = RVCSVGuessDateColumnAndFormat(rows, 21, guessOptions());
        if (!date || date->count != 1000)
            state.SkipWithError("the dates were not found");
        benchmark::DoNotOptimize(date);
    }
}

// The settings a person would end with for the generated layout.
RVCSVSettings generatedSettings()
{
    RVCSVSettings settings;
    settings.dateFormat = QStringLiteral("yyyy-MM-dd");
    settings.numberFormatLocale = QStringLiteral("en_US");
    const int tags[] = {RVCSVField::Date,  RVCSVField::Type,       RVCSVField::Instrument, RVCSVField::Quantity,
                        RVCSVField::Price, RVCSVField::Commission, RVCSVField::Amount,     RVCSVField::Notes};
    for (int column = 0; column < 8; ++column)
        settings.assignFieldToColumn(tags[column], column);
    return settings;
}

void BM_ConvertWithMatching(benchmark::State &state)
{
    const RVCSVTable table = RVCSVSplitText(generatedFile(static_cast<int>(state.range(0))));
    kit::Ref<kit::ManagedObjectContext> context = storeWithInstruments();
    const RVCSVRowConverter converter(generatedSettings());
    for (auto _ : state) {
        RVCSVInstrumentMatcher matcher(context.get(), {});
        RVCSVExistingTransactions existing;
        const RVCSVRowConverter::Results results = converter.convertRows(table.rows, &matcher, &existing);
        if (results.records.size() + 1 != table.rows.size())
            state.SkipWithError("rows not converted");
    }
    reportPeakMemory(state);
}

// Where the whole path spends its time (seconds).
struct Phases
{
    double split = 0;
    double guess = 0;
    double convert = 0;
    double handOver = 0;
    double import = 0;
};

// Split, guess, convert and import the text into the portfolio; false when a record was skipped.
// As the panel does, the text is let go once it is split, the rows once the records are handed over.
bool importWhole(QString text, kit::ManagedObjectContext *context, RVPortfolio *portfolio, Phases *phases = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    auto lap = [&](double Phases::*phase) {
        if (phases)
            phases->*phase = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        timer.restart();
    };
    RVCSVTable table = RVCSVSplitText(text);
    text.clear();
    lap(&Phases::split);
    RVCSVChooseSettings(table.rows, table.columnCount, {}, guessOptions());
    lap(&Phases::guess);
    RVCSVInstrumentMatcher matcher(context, {});
    RVCSVExistingTransactions existing;
    existing.setUpWithPortfolio(portfolio);
    RVCSVRowConverter::Results results =
        RVCSVRowConverter(generatedSettings()).convertRows(table.rows, &matcher, &existing);
    lap(&Phases::convert);
    // As the panel hands them over: the ticked records, moved, and the rows let go.
    std::vector<RVImportRecord> records = std::move(results.records);
    std::erase_if(records, [](const RVImportRecord &record) { return !record.import; });
    results = {};
    RVCSVRows().swap(table.rows);
    lap(&Phases::handOver);
    RVTransactionImporter importer(portfolio);
    const RVTransactionImporter::Result result = importer.importTransactions(std::move(records));
    lap(&Phases::import);
    return result.skipped == 0;
}

void BM_WholeImport(benchmark::State &state)
{
    const QString text = generatedFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        kit::Ref<kit::ManagedObjectContext> context = storeWithInstruments();
        kit::Ref<RVPortfolio> portfolio =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Bench"), context.get());
        state.ResumeTiming();
        if (!importWhole(text, context.get(), portfolio.get()))
            state.SkipWithError("records skipped");
        state.PauseTiming();
        portfolio = nullptr;
        context = nullptr;
        state.ResumeTiming();
    }
    reportPeakMemory(state);
}

BENCHMARK(BM_ReadTable)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitAndGuess)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuessDatesOfAWideFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertWithMatching)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeImport)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

int summary(int rows)
{
    QString text = generatedFile(rows);
    kit::Ref<kit::ManagedObjectContext> context = storeWithInstruments();
    kit::Ref<RVPortfolio> portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Bench"), context.get());
    QElapsedTimer timer;
    timer.start();
    Phases phases;
    const bool ok = importWhole(std::move(text), context.get(), portfolio.get(), &phases);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!ok || !portfolio->positions())
        qFatal("the import skipped records or left no positions");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("csv import: %d rows: whole import %.3f s (split %.3f, guess %.3f, convert %.3f, hand over %.3f, "
                "import %.3f, freeing rows and records %.3f), peak %.0f MiB\n",
                rows, seconds, phases.split, phases.guess, phases.convert, phases.handOver, phases.import,
                seconds - phases.split - phases.guess - phases.convert - phases.handOver - phases.import,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarksOrSummary(argc, argv, summary);
}
