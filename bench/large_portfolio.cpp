// links: rv_portfolio rv_import
// summary: --summary
//
// The steps that must not freeze the window on a large document: a portfolio of N transactions
// (N = 10 000 and 100 000) in 600 instruments, each with 10 years of daily history (2 610 work
// days, 1.57 million records in all), up to a fixed "now".
//
//   BM_ChartsColdStart         the Charts tab, period "All", from a cold start of the tab: the value
//                              series made, the performance, value and equity charts each updated and
//                              painted (1000 × 640); maxRSS growth against the document's own
//   BM_ChartsAfterOneBuy       one purchase four weeks back through the model, then the refresh the
//                              tab makes of it (at the next passes, to its end)
//   BM_CSVOpen                 a CSV file of N rows (half of them the portfolio's own transactions,
//                              half purchases of instruments not in the library) opened against the
//                              portfolio: split, guesses, instrument matching and the duplicate check
//   BM_CSVMappingChanged       one column mapping changed: every row converted and checked again
//   BM_TransactionsTabShown    the Transactions tab shown (N rows bound, filtered and sorted)
//
// `bench_large_portfolio --summary[=N]` runs each step once at N transactions (1000 by default) and
// prints one line; it also shows the Charts tab again after a replay made while it was away (the
// series made in slices at the passes of the loop) with the longest of those passes.

#include "BenchMain.h"
#include "ProcessMemory.h"

#include "import/RVImportRecord.h"
#include "import/csv/RVCSVGuesses.h"
#include "import/csv/RVCSVImportFile.h"
#include "import/csv/RVCSVInstrumentMatcher.h"
#include "import/csv/RVCSVRowConverter.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/charts/RVPerformanceTabController.h"
#include "portfolio/tabs/RVTransactionsTabController.h"

#include "chartmoor/CMGraphView.h"

#include "gui/RVDateRangeController.h"
#include "gui/RVFormatterController.h"
#include "model/RVPortfolio.h"
#include "model/RVPortfolioBar.h"
#include "model/RVQuoteClient.h"
#include "model/RVStoreModel.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int kInstruments = 600;

struct Fixture
{
    kit::Ref<kit::ManagedObjectContext> context;
    kit::Ref<RVPortfolio> portfolio;
    std::vector<RVManagedObject *> instruments;
    std::vector<QDate> days;
    QString csvText;
    kit::Ref<RVPerformanceTabController> charts;
    kit::Ref<RVTransactionsTabController> transactions;
    double documentMiB = 0;
    int buys = 0;

    explicit Fixture(int count)
    {
        for (QDate day(2016, 1, 4); day < QDate(2026, 1, 5); day = day.addDays(1))
            if (day.dayOfWeek() < 6)
                days.push_back(day);
        const kit::Date now = kit::Date::fromQDateTime(days.back().startOfDay().addSecs(18 * 3600));
        kit::Date::setClock([now] { return now; });

        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        context->undoManager()->disableUndoRegistration();
        portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Bench"), context.get());
        // Prices walk by a fixed pseudo-random step; the history is newest first.
        std::vector<std::vector<float>> closes(kInstruments);
        unsigned state = 12345;
        for (int i = 0; i < kInstruments; ++i) {
            kit::Ref<kit::ManagedObject> stock = context->insertNewObject(u"Stock");
            stock->setValue(u"symbol", kit::Value(QStringLiteral("S%1").arg(i)));
            stock->setValue(u"name", kit::Value(QStringLiteral("Company %1").arg(i)));
            stock->setValue(u"currency", kit::Value(QStringLiteral("USD")));
            auto *client = dynamic_cast<RVQuoteClient *>(stock.get());
            instruments.push_back(client);
            double price = 20 + i % 80;
            RVHistoricalQuoteList history(days.size());
            closes[std::size_t(i)].resize(days.size());
            for (std::size_t d = 0; d < days.size(); ++d) {
                state = state * 1103515245u + 12345u;
                price *= 1.0 + (double((state >> 16) % 2001) - 1000.0) / 100000.0;
                const float close = float(std::round(price * 100) / 100);
                closes[std::size_t(i)][d] = close;
                kit::Ref<RVHistoricalQuote> quote = kit::make<RVHistoricalQuote>();
                quote->setDate(kit::Date::fromQDateTime(days[d].startOfDay()));
                quote->setClose(close);
                quote->setOpen(close);
                quote->setHigh(close);
                quote->setLow(close);
                history[days.size() - 1 - d] = std::move(quote);
            }
            client->setHistoricalQuotes(std::move(history));
        }
        // Buys of 100 and 50 and sales of 60 in turn, first in first out, spread over the ten years.
        {
            RVPortfolio::BulkInsertion bulk(portfolio.get(), QStringLiteral("Bench"));
            for (int n = 0; n < count; ++n) {
                const int i = n % kInstruments;
                const int round = n / kInstruments;
                const std::size_t d = std::size_t((long long)n * (long long)(days.size() - 1) / count);
                const kit::Date date = kit::Date::fromQDateTime(days[d].startOfDay());
                const kit::Decimal price(QString::number(double(closes[std::size_t(i)][d]), 'f', 2));
                if (round % 3 == 2)
                    RVClosingTransaction::closingTransactionWithPortfolio(portfolio.get(), instruments[std::size_t(i)],
                                                                          kit::Decimal(-60), price, std::nullopt,
                                                                          kit::Decimal(5), date, 0, false, QString());
                else
                    RVOpeningTransaction::openingTransactionWithPortfolio(
                        portfolio.get(), instruments[std::size_t(i)], kit::Decimal(round % 3 == 0 ? 100 : 50), price,
                        std::nullopt, kit::Decimal(5), date, false, nullptr, QString());
            }
            bulk.finish();
        }
        context->processPendingChanges();
        QApplication::processEvents();
        csvText = makeCSVText();

        charts = kit::make<RVPerformanceTabController>();
        charts->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio.get())));
        charts->setConfiguration(std::nullopt);
        charts->dateRangeController()->setDateRange(RVDateRangeController::All);
        charts->view()->resize(1000, 640);
        charts->view()->show();
        QApplication::processEvents();

        transactions = kit::make<RVTransactionsTabController>();
        transactions->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio.get())));
        transactions->setConfiguration(std::nullopt);
        transactions->view()->resize(900, 600);
        documentMiB = statusMiB("VmRSS:");
    }

    // Half the rows are the portfolio's own transactions (duplicates), half purchases of instruments
    // that are not in the library (600 symbols).
    QString makeCSVText() const
    {
        QString text = QStringLiteral("Date,Type,Symbol,Quantity,Price,Commission,Amount,Notes\n");
        const std::vector<RVTransaction *> ordered = portfolio->orderedTransactions();
        text.reserve(qsizetype(ordered.size()) * 64);
        for (std::size_t n = 0; n < ordered.size(); ++n) {
            const auto *trade = dynamic_cast<const RVTradeTransaction *>(ordered[n]);
            if (!trade)
                continue;
            const QString date = trade->date().toQDateTime().date().toString(Qt::ISODate);
            const bool opening = dynamic_cast<const RVOpeningTransaction *>(trade) != nullptr;
            const kit::Decimal quantity = trade->quantity().value_or(kit::Decimal()).abs();
            const kit::Decimal price = trade->pricePerShare().value_or(kit::Decimal());
            if (n % 2 == 0) {
                const QString symbol = trade->instrument()->valueForKey(u"symbol").toString();
                text += date + (opening ? QStringLiteral(",BUY,") : QStringLiteral(",SELL,")) + symbol + u',' +
                    quantity.toString() + u',' + price.toString() + QStringLiteral(",5,") +
                    trade->amount().value_or(kit::Decimal()).toString() + QStringLiteral(",\n");
            } else {
                text += date + QStringLiteral(",BUY,NEW") + QString::number(n % kInstruments) +
                    QStringLiteral(",10,12.5,1,-126,new\n");
            }
        }
        return text;
    }

    // The Charts tab made anew, as at the first visit of a session: the series made, and each chart
    // shown once.
    void showCharts()
    {
        charts->setActive(false);
        portfolio->setValueBars({});
        charts->setSelectedChartIdentifier(QStringLiteral("portfolioperformance"));
        charts->setActive(true);
        charts->refreshChart();
        benchmark::DoNotOptimize(charts->graphView()->grab());
        for (const char *identifier : {"portfoliovalue", "portfolioequityvalue"}) {
            charts->setSelectedChartIdentifier(QString::fromLatin1(identifier));
            benchmark::DoNotOptimize(charts->graphView()->grab());
        }
    }

    // One purchase entered four weeks late (it changes the last 20 bars) and the refresh of the shown
    // chart at the next pass.
    void buyOnceAndRefresh()
    {
        RVManagedObject *instrument = instruments[std::size_t(buys++ % kInstruments)];
        const kit::Date date = kit::Date::fromQDateTime(days[days.size() - 21].startOfDay().addSecs(10 * 3600));
        RVOpeningTransaction::openingTransactionWithPortfolio(portfolio.get(), instrument, kit::Decimal(1),
                                                              kit::Decimal(20), std::nullopt, kit::Decimal(1), date,
                                                              false, nullptr, QString());
        portfolio->updateLotsForInstrument(instrument, date);
        context->processPendingChanges();
        // The refresh the tab schedules, in its slices, to its end.
        do
            QApplication::processEvents();
        while (charts->isRefreshScheduled());
        benchmark::DoNotOptimize(charts->graphView()->grab());
    }
};

Fixture &fixture(int count)
{
    // One size at a time; the last is left to the end of the process (its widgets outlive the
    // application otherwise).
    static Fixture *made = nullptr;
    static int madeCount = 0;
    if (!made || madeCount != count) {
        delete made;
        made = new Fixture(count);
        madeCount = count;
    }
    return *made;
}

RVCSVGuessOptions guessOptions()
{
    RVCSVGuessOptions options;
    options.userLocale = QStringLiteral("en_US");
    options.now = kit::Date::now();
    return options;
}

RVCSVSettings fileSettings()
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

// What the CSV import panel does when it opens a file: split, guess, match and check every row.
struct OpenedFile
{
    RVCSVTable table;
    std::unique_ptr<RVCSVInstrumentMatcher> matcher;
    RVCSVExistingTransactions existing;
    RVCSVRowConverter::Results results;
    RVCSVSettings settings;

    OpenedFile(Fixture &f)
    {
        table = RVCSVSplitText(f.csvText);
        const RVCSVSettingsChoice choice = RVCSVChooseSettings(table.rows, table.columnCount, {}, guessOptions());
        benchmark::DoNotOptimize(choice.settings.columnForField(RVCSVField::Date));
        settings = fileSettings();
        matcher = std::make_unique<RVCSVInstrumentMatcher>(f.context.get(), kit::Dictionary());
        existing.setUpWithPortfolio(f.portfolio.get());
        results = RVCSVRowConverter(settings).convertRows(table.rows, matcher.get(), &existing);
    }

    // A column mapping other than the instrument's changed: the rows converted and checked again,
    // with the matches and the portfolio's keys kept, as the panel keeps them.
    void mappingChanged()
    {
        if (settings.columnForField(RVCSVField::Notes) == 7)
            settings.assignFieldToColumn(-1, 7);
        else
            settings.assignFieldToColumn(RVCSVField::Notes, 7);
        results = RVCSVRowConverter(settings).convertRows(table.rows, matcher.get(), &existing);
    }

    std::size_t duplicates() const
    {
        std::size_t count = 0;
        for (const RVImportRecord &record : results.records)
            count += record.import ? 0 : 1;
        return count;
    }
};

void countMemory(benchmark::State &state, const Fixture &f)
{
    state.counters["documentMiB"] = f.documentMiB;
    state.counters["peakGrowthMiB"] = statusMiB("VmHWM:") - f.documentMiB;
    state.counters["peakRatio"] = statusMiB("VmHWM:") / f.documentMiB;
}

void BM_ChartsColdStart(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    resetPeakMemory();
    for (auto _ : state)
        f.showCharts();
    countMemory(state, f);
    state.counters["bars"] = double(f.portfolio->valueBars().size());
}

void BM_ChartsAfterOneBuy(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    f.showCharts();
    f.charts->setSelectedChartIdentifier(QStringLiteral("portfolioperformance"));
    for (auto _ : state)
        f.buyOnceAndRefresh();
}

void BM_CSVOpen(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    std::size_t duplicates = 0;
    resetPeakMemory();
    for (auto _ : state) {
        OpenedFile file(f);
        duplicates = file.duplicates();
    }
    state.counters["duplicates"] = double(duplicates);
    countMemory(state, f);
}

void BM_CSVMappingChanged(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    OpenedFile file(f);
    for (auto _ : state)
        file.mappingChanged();
    state.counters["duplicates"] = double(file.duplicates());
}

void BM_TransactionsTabShown(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        f.transactions->setActive(true);
        state.PauseTiming();
        f.transactions->setActive(false);
        state.ResumeTiming();
    }
    state.counters["rows"] = double(f.portfolio->transactions().size());
}

// Each at 10 000 and then 100 000 transactions: the fixture of a size is made once.
BENCHMARK(BM_ChartsColdStart)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChartsAfterOneBuy)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CSVOpen)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CSVMappingChanged)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransactionsTabShown)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

int summary(int count)
{
    Fixture &f = fixture(count);
    QElapsedTimer timer;
    auto seconds = [&] { return double(timer.nsecsElapsed()) / 1e9; };
    timer.start();
    f.showCharts();
    const double charts = seconds();
    timer.restart();
    f.buyOnceAndRefresh();
    const double buy = seconds();
    timer.restart();
    OpenedFile file(f);
    const double open = seconds();
    timer.restart();
    file.mappingChanged();
    const double mapping = seconds();
    timer.restart();
    f.transactions->setActive(true);
    const double shown = seconds();
    // The Charts tab shown again after a replay made while it was away: the series made anew in
    // slices at the passes of the loop; the longest pass is how long the window does not answer.
    f.charts->setActive(false);
    f.portfolio->updateLotsForInstrument(f.instruments.front(), kit::Date::distantPast());
    f.context->processPendingChanges();
    QApplication::processEvents();
    timer.restart();
    f.charts->setActive(true);
    double longestPass = seconds();
    while (f.charts->isRefreshScheduled()) {
        QElapsedTimer pass;
        pass.start();
        QApplication::processEvents();
        longestPass = std::max(longestPass, double(pass.nsecsElapsed()) / 1e9);
    }
    const double sliced = seconds();
    if (f.portfolio->valueBars().empty() || file.results.records.empty())
        qFatal("no bars or no records");
    std::printf(
        "large portfolio: %d transactions: charts %.3f s, after a buy %.3f s, CSV open %.3f s (%zu duplicates), "
        "mapping changed %.3f s, transactions tab %.3f s, charts shown again in slices %.3f s (longest pass "
        "%.3f s)\n",
        count, charts, buy, open, file.duplicates(), mapping, shown, sliced, longestPass);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the application does: local time read from the system's zone once.
    kit::Date::keepSystemTimeZone();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    registerPortfolioInterface();
    RVFormatterController::registerUserDefaults();
    return runBenchmarksOrSummary(argc, argv, summary);
}
