// links: rv_import
// once: --benchmark_filter=/(1000|10000)/
//
// An OFX import as it grows: a generated 1.x statement of N transactions over 50 securities (buys,
// sells, dividends, reinvestments and bank transactions in turn) read into records, and the records
// imported into a new portfolio of an in-memory store, instruments made and every instrument replayed.
// The whole path (read + import) at 10 000 transactions is the figure to watch: under 2 s.
// BM_OpenPanel opens the real OFX import panel on the statement written to a file (offscreen), the
// statement read beside the window, and reports the time until the panel shows its records and the
// longest the window did not answer meanwhile (a 10 ms timer's longest wait), and with a second
// argument of 1 then imports them (the import's time, the peaks above the application before the
// panel opened); the goals are 0.2 s blocked at 10 000 transactions and the panel's peak 150 MiB
// above the application at 150 000.

#include "WindowProbe.h"

#include "import/RVImportInterface.h"
#include "import/RVImportRecord.h"
#include "import/RVOFXDocument.h"
#include "import/RVOFXPrePass.h"
#include "import/RVOFXImportPanelController.h"
#include "import/RVTransactionImporter.h"

#include "model/RVDocument.h"
#include "model/RVPortfolio.h"
#include "model/RVStoreModel.h"

#include "kit/ManagedObjectContext.h"

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

constexpr int kSecurities = 50;

QByteArray cusip(int i) { return QByteArray::number(100000000 + i * 7919); }

QByteArray generatedStatement(int transactions)
{
    QByteArray s = "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nENCODING:USASCII\nCHARSET:1252\n\n"
                   "<OFX><INVSTMTMSGSRSV1><INVSTMTTRNRS><TRNUID>1<INVSTMTRS><DTASOF>20240101<CURDEF>USD"
                   "<INVACCTFROM><BROKERID>b<ACCTID>1</INVACCTFROM><INVTRANLIST><DTSTART>20000101<DTEND>20240101\n";
    for (int n = 0; n < transactions; ++n) {
        const QByteArray id = cusip(n % kSecurities);
        const QByteArray fitid = QByteArray::number(n);
        const QDate day = QDate(2000, 1, 3).addDays(n / kSecurities);
        const QByteArray date = day.toString(QStringLiteral("yyyyMMdd")).toLatin1() + "120000.000[-5:EST]";
        const QByteArray tran = "<INVTRAN><FITID>" + fitid + "<DTTRADE>" + date + "<MEMO>Generated</INVTRAN>";
        const QByteArray secid = "<SECID><UNIQUEID>" + id + "<UNIQUEIDTYPE>CUSIP</SECID>";
        switch (n / kSecurities % 5) {
        case 0:
            s += "<BUYSTOCK><INVBUY>" + tran + secid +
                "<UNITS>+100.0000<UNITPRICE>25.635<COMMISSION>7.95<FEES>0"
                "<TOTAL>-2571.45<CURRENCY><CURRATE>1.0<CURSYM>USD</CURRENCY></INVBUY><BUYTYPE>BUY</BUYSTOCK>\n";
            break;
        case 1:
            s += "<SELLSTOCK><INVSELL>" + tran + secid +
                "<UNITS>-40<UNITPRICE>26.5<COMMISSION>7.95<TOTAL>1052.05"
                "</INVSELL><SELLTYPE>SELL</SELLSTOCK>\n";
            break;
        case 2:
            s += "<INCOME>" + tran + secid + "<INCOMETYPE>DIV<TOTAL>12.34<SUBACCTSEC>CASH<SUBACCTFUND>CASH</INCOME>\n";
            break;
        case 3:
            s += "<REINVEST>" + tran + secid + "<INCOMETYPE>DIV<TOTAL>-12.34<UNITS>0.5<UNITPRICE>24.68</REINVEST>\n";
            break;
        default:
            s += "<INVBANKTRAN><STMTTRN><TRNTYPE>CREDIT<DTPOSTED>" + date + "<TRNAMT>250.00<FITID>B" + fitid +
                "<MEMO>Deposit</STMTTRN><SUBACCTFUND>CASH</INVBANKTRAN>\n";
            break;
        }
    }
    s += "</INVTRANLIST></INVSTMTRS></INVSTMTTRNRS></INVSTMTMSGSRSV1><SECLISTMSGSRSV1><SECLIST>";
    for (int i = 0; i < kSecurities; ++i)
        s += "<STOCKINFO><SECINFO><SECID><UNIQUEID>" + cusip(i) + "<UNIQUEIDTYPE>CUSIP</SECID><SECNAME>Company " +
            QByteArray::number(i) + "<TICKER>T" + QByteArray::number(i) + "</SECINFO></STOCKINFO>";
    s += "</SECLIST></SECLISTMSGSRSV1></OFX>\n";
    return s;
}

// The records as the panel hands them over: each with its security dictionary.
std::vector<RVImportRecord> panelRecords(const RVOFXDocument &document)
{
    std::vector<RVImportRecord> records;
    for (RVImportRecord record : document.transactions()) {
        if (!record.instrumentIdentifier.isEmpty())
            record.instrument = document.securitiesByIdentifier().value(record.instrumentIdentifier);
        if (record.type == RVTransactionType::Reinvestment)
            record.amount = kit::Decimal();
        records.push_back(std::move(record));
    }
    return records;
}

void BM_PrePass(benchmark::State &state)
{
    const QByteArray data = generatedStatement(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(RVOFXPrePass::wellFormedXML(data, nullptr).size());
}

void BM_ReadStatement(benchmark::State &state)
{
    const QByteArray data = generatedStatement(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RVOFXDocument document;
        if (!document.initWithData(data, nullptr))
            state.SkipWithError("statement not read");
        benchmark::DoNotOptimize(document.transactions().size());
    }
    state.counters["bytes"] = static_cast<double>(data.size());
}

// The reading as it was: the pre-pass's XML parsed by libxml2 and searched by XPath.
void BM_ReadStatementThroughXML(benchmark::State &state)
{
    const QByteArray data = generatedStatement(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RVOFXDocument document;
        if (!document.initWithDataThroughXML(data, nullptr))
            state.SkipWithError("statement not read");
        benchmark::DoNotOptimize(document.transactions().size());
    }
    state.counters["bytes"] = static_cast<double>(data.size());
}

void BM_ImportStatement(benchmark::State &state)
{
    const QByteArray data = generatedStatement(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        kit::Ref<kit::ManagedObjectContext> context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::Ref<RVPortfolio> portfolio =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Bench"), context.get());
        state.ResumeTiming();
        RVOFXDocument document;
        if (!document.initWithData(data, nullptr))
            state.SkipWithError("statement not read");
        RVTransactionImporter importer(portfolio.get());
        const RVTransactionImporter::Result result = importer.importTransactions(panelRecords(document));
        benchmark::DoNotOptimize(result.transactions.size());
        if (result.skipped)
            state.SkipWithError("records skipped");
        state.PauseTiming();
        portfolio = nullptr;
        context = nullptr;
        state.ResumeTiming();
    }
}

double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_OpenPanel(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("statement.ofx"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(generatedStatement(static_cast<int>(state.range(0)))) < 0) {
            state.SkipWithError("the statement could not be written");
            return;
        }
    }
    kit::Ref<RVDocument> document = kit::make<RVDocument>();
    RVError error;
    if (!document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), &error)) {
        state.SkipWithError("no database");
        return;
    }
    RVPortfolio *portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"),
                                                                document->managedObjectContext())
                                 .get();
    document->managedObjectContext()->processPendingChanges();
    QWidget window;
    window.resize(900, 600);
    window.show();
    WindowProbe probe;
    // The application's memory before the panel opens: the peaks below are above it.
    const double baseline = peakMiB();
    double shown = 0, blocked = 0, import = 0, importBlocked = 0, panelPeak = 0, importPeak = 0;
    std::size_t imported = 0;
    const bool imports = state.range(1) != 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        probe.start();
        kit::Ref<RVOFXImportPanelController> panel(
            RVOFXImportPanelController::runImportPanelWithPath(path, &window, document.get(), portfolio));
        // The statement is read beside the window; its records are laid out at the next pass.
        processUntil([&panel] { return !panel->isReading(); });
        QCoreApplication::processEvents();
        shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        blocked = probe.stop();
        state.PauseTiming();
        if (panel->results().empty())
            state.SkipWithError("no records");
        panelPeak = std::max(panelPeak, peakMiB() - baseline);
        if (imports) {
            // Import: the ticked records into the portfolio, in one bulk insertion on the main thread.
            const std::size_t before = portfolio->transactions().size();
            timer.restart();
            probe.start();
            panel->importTransactions();
            import = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            // The passes after it until the document has saved what the import's end changed.
            processUntil([&document] { return !document->needsSaving(); });
            importBlocked = probe.stop();
            imported = portfolio->transactions().size() - before;
        } else {
            panel->panel()->close();
        }
        panel = nullptr;
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        importPeak = std::max(importPeak, peakMiB() - baseline);
        state.ResumeTiming();
    }
    state.counters["shown_ms"] = shown;
    state.counters["blocked_ms"] = blocked;
    // The process's peak so far (run one size a process for the size's own), and above the
    // application before the panel opened: with the records shown, and with the import (which adds
    // the transactions to the model).
    state.counters["maxRSS_MiB"] = peakMiB();
    state.counters["panel_peak_above_MiB"] = panelPeak;
    if (imports) {
        state.counters["import_ms"] = import;
        // The longest the window did not answer meanwhile (the lots' replay at the end runs in slices).
        state.counters["import_blocked_ms"] = importBlocked;
        state.counters["imported"] = static_cast<double>(imported);
        state.counters["import_peak_above_MiB"] = importPeak;
    }
}

BENCHMARK(BM_PrePass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStatement)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStatementThroughXML)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportStatement)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
// The second argument: 1 imports the records (once: the portfolio keeps them).
BENCHMARK(BM_OpenPanel)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({150000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_OpenPanel)->Args({10000, 1})->Args({150000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    registerImportInterface();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
