// links: rv_import
// once: --benchmark_filter=BM_CSVPanel/10000/
//
// The CSV import panel on a generated file of N rows (the rows of bench_csv_import: 8 columns, 50
// instruments in the library), driven as a person drives it: the panel opened on the file (the
// window appears at once, the reading and the choice of settings run beside it; the time until the
// preview and records are shown), then the instrument, quantity, price, commission and amount fields
// given to their columns one after the other (each change converts every row beside the window and
// shows the records), then Import. The figures: for the opening, the time until the records show and
// the longest the window did not answer (a 10 ms timer's longest wait); for a mapping change, the
// longest the window did not answer and the time until the new records show; the import's time; the
// peak memory above the application before the panel opened, through the mapping changes and with
// the import. Goals: 0.2 s blocked at 100 000 rows; the panel's peak 150 MiB above the application
// at 1 000 000 rows. A third argument puts that many transactions in the portfolio first (the
// duplicates the records are compared with).

#include "BenchPortfolio.h"
#include "WindowProbe.h"

#include "import/RVImportInterface.h"
#include "import/csv/RVCSVImportPanelController.h"

#include "model/RVDocument.h"
#include "model/RVPortfolio.h"

#include "kit/UserDefaults.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

QByteArray generatedFile(int rows)
{
    QByteArray text = "Date,Type,Symbol,Quantity,Price,Commission,Amount,Notes\n";
    text.reserve(rows * 60);
    for (int n = 0; n < rows; ++n) {
        const QByteArray date = QDate(1990, 1, 2).addDays(n / 50).toString(Qt::ISODate).toLatin1();
        const QByteArray symbol = "T" + QByteArray::number(n % 50);
        switch (n / 50 % 4) {
        case 0:
            text += date + ",BUY," + symbol + ",100,25.63,7.95,-2570.95,bought\n";
            break;
        case 1:
            text += date + ",SELL," + symbol + ",40,26.5,7.95,1052.05,\n";
            break;
        case 2:
            text += date + ",INCOME," + symbol + ",,,,12.34,dividend\n";
            break;
        default:
            text += date + ",DEPOSIT,,,,,250,\n";
            break;
        }
    }
    return text;
}

double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CSVPanel(benchmark::State &state)
{
    const int rows = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("generated.csv"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(generatedFile(rows)) < 0) {
            state.SkipWithError("the file could not be written");
            return;
        }
    }
    kit::Ref<RVDocument> document = kit::make<RVDocument>();
    RVError error;
    if (!document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), &error)) {
        state.SkipWithError("no database");
        return;
    }
    kit::ManagedObjectContext *context = document->managedObjectContext();
    std::vector<RVManagedObject *> stocks;
    for (int i = 0; i < 50; ++i) {
        kit::Ref<kit::ManagedObject> stock = context->insertNewObject(u"Stock");
        stocks.push_back(dynamic_cast<RVManagedObject *>(stock.get()));
        stock->setValue(u"symbol", kit::Value(QStringLiteral("T%1").arg(i)));
        stock->setValue(u"name", kit::Value(QStringLiteral("Company %1").arg(i)));
        stock->setValue(u"currency", kit::Value(QStringLiteral("USD")));
    }
    RVPortfolio *portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context).get();
    context->processPendingChanges();
    // The portfolio's own transactions, which the panel compares the records with (a third argument;
    // none by default).
    if (const int held = int(state.range(2)); held > 0) {
        addMixedHistory(portfolio, stocks, nullptr, held, QDateTime(QDate(2000, 1, 3), QTime(10, 0)), 3600);
        context->processPendingChanges();
    }
    // The application's portfolio is read from its database: the document saves what was made here
    // before the panel opens, not during its reading (the save of 100 000 new transactions takes about
    // 40 MiB of its own for a moment).
    processUntil([&document] { return !document->needsSaving(); });
    QWidget window;
    window.resize(900, 600);
    window.show();

    WindowProbe probe;
    // The application's memory before the panel opens: the peaks below are above it.
    const double baseline = peakMiB();
    double peakBefore = 0, peakAfter = 0, import = 0, importBlocked = 0;
    const bool imports = state.range(1) != 0;
    int imported = 0;
    double open = 0, openBlocked = 0, longest = 0, total = 0, longestShown = 0;
    int changes = 0;
    for (auto _ : state) {
        kit::UserDefaults::standard().removeObjectForKey(RVImportSettingsDefaultsKey);
        QElapsedTimer timer;
        timer.start();
        probe.start();
        RVCSVImportPanelController *panel =
            RVCSVImportPanelController::runImportPanelWithPath(path, &window, document.get(), portfolio);
        if (!panel) {
            state.SkipWithError("no panel");
            return;
        }
        processUntil([panel] { return !panel->isChoosingSettings(); });
        QCoreApplication::processEvents();
        open = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        openBlocked = probe.stop();
        for (const auto &[tag, column] : std::initializer_list<std::pair<int, int>>{{RVCSVField::Instrument, 2},
                                                                                    {RVCSVField::Quantity, 3},
                                                                                    {RVCSVField::Price, 4},
                                                                                    {RVCSVField::Commission, 5},
                                                                                    {RVCSVField::Amount, 6}}) {
            timer.restart();
            probe.start();
            panel->assignFieldToColumn(tag, column);
            processUntil([panel] { return !panel->isConverting(); });
            QCoreApplication::processEvents();
            const double shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            const double ms = probe.stop();
            longestShown = std::max(longestShown, shown);
            longest = std::max(longest, ms);
            total += ms;
            ++changes;
        }
        if (panel->results().empty())
            state.SkipWithError("no records");
        peakBefore = std::max(peakBefore, peakMiB() - baseline);
        if (imports) {
            // Import: the ticked records into the portfolio, in one bulk insertion on the main thread.
            timer.restart();
            probe.start();
            imported = panel->importTransactions();
            import = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            // The passes after it until the document has saved what the import's end changed.
            processUntil([&document] { return !document->needsSaving(); });
            importBlocked = probe.stop();
        } else {
            panel->panel()->close();
        }
        processUntil([] { return true; });
        QCoreApplication::processEvents();
        peakAfter = std::max(peakAfter, peakMiB() - baseline);
    }
    state.counters["open_ms"] = open;
    state.counters["open_blocked_ms"] = openBlocked;
    state.counters["longest_mapping_ms"] = longest;
    state.counters["longest_mapping_shown_ms"] = longestShown;
    state.counters["mean_mapping_ms"] = changes ? total / changes : 0;
    if (imports) {
        state.counters["import_ms"] = import;
        // The longest the window did not answer meanwhile (the lots' replay at the end runs in slices).
        state.counters["import_blocked_ms"] = importBlocked;
        state.counters["imported"] = imported;
        state.counters["import_peak_above_MiB"] = peakAfter;
    }
    // The process's peak so far (run one size a process for the size's own), and above the
    // application before the panel opened: through the opening and the mapping changes, and with the
    // import (which adds the transactions to the model).
    state.counters["maxRSS_MiB"] = peakMiB();
    state.counters["panel_peak_above_MiB"] = peakBefore;
}

// The second argument: 1 imports the records at the end (1 000 000 transactions take the model about
// 10 GB).
BENCHMARK(BM_CSVPanel)
    ->Args({10000, 1, 0})
    ->Args({100000, 1, 0})
    ->Args({1000000, 0, 0})
    ->Args({1000000, 1, 0})
    ->Args({100000, 0, 100000})
    ->Args({1000000, 0, 100000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // The panel saves its settings: into a test folder, not the user's.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    registerImportInterface();
    registerCSVImportInterface();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
