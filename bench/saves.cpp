// links: rv_app
// once: --benchmark_filter=/1000$
//
// The saves a user causes on a database of N transactions (buys and sells in turn over 300
// instruments, one portfolio, a store file on disk), each with the longest the window did not answer
// (a 10 ms timer's longest wait, WindowProbe.h):
//
//   BM_RebuildDatabase   Rebuild Database as the main window runs it (every portfolio replayed, the
//                        window given its turn every 50 ms), then the passes until the document's
//                        automatic save has written what it changed
//   BM_DeleteAll         every transaction selected and deleted as the Transactions tab deletes them
//                        (one edit scope), then the passes until the automatic save has written it;
//                        then the delete undone (undo_ms), then the passes until the automatic save
//                        has written every row back (undo_save_ms)
//   BM_QuitAfterDelete   the same delete, then the save that quitting makes before its automatic
//                        save ran (the quit's save of what is unsaved), the window's turn between
//                        the two actions
//   BM_DeleteAllInTab    the Transactions tab shown in a window, every row selected (as Select All
//                        does), Delete and OK in the alert, until the automatic save has written
//                        it; then Edit > Undo and Edit > Redo of it, each until saved; the longest
//                        wait of each step and the time of the delete, undo and redo themselves
//                        (their automatic saves apart), with the main thread's processor time of
//                        each (`_cpu_ms`: steadier than the time on a loaded machine); then Undo
//                        again (`undo2_`: the undo of a redone delete)
//   BM_DeleteHalfInTab   the same with the newest half of the rows selected (a range, as a click
//                        and a shift-click select it): the portfolio keeps the other half
//   BM_DeletePortfolioFromSidebar
//                        the portfolio deleted as the sidebar deletes it (its item's Delete, then
//                        Delete in the alert), until the automatic save has written it (the
//                        portfolio and its transactions leave the context); then Edit > Undo, Redo
//                        and Undo again as the window runs them, each until saved and until the
//                        portfolio's values are read once, as a window showing it reads them
//                        (`undo_ms` the undo's own pass, `undo_blocked_ms` the longest wait of all
//                        of it, `undo_read_ms` the first read of the portfolio brought back)
//
// The goal: at 100 000 transactions none blocks the window for more than 0.2 s.

#include "WindowProbe.h"

#include "app/sourcelist/RVSourceListItem.h"
#include "portfolio/tabs/RVTransactionsTabController.h"

#include "model/RVDocument.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/ui/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

namespace {

kit::Date dayNumber(int n) { return kit::Date::fromTimeIntervalSinceReferenceDate(700000000.0 + n * 3600.0); }

struct Home
{
    std::unique_ptr<QTemporaryDir> folder = std::make_unique<QTemporaryDir>();
    kit::Ref<RVDocument> document;
    kit::Ref<RVPortfolio> portfolio;
};

// A saved document of N transactions; null (with the reason) when it cannot be made.
std::unique_ptr<Home> makeHome(int transactions, benchmark::State &state)
{
    auto home = std::make_unique<Home>();
    home->document = kit::make<RVDocument>();
    RVError error;
    if (!home->document->openAtPath(home->folder->filePath(QStringLiteral("Ruvello.rvdb")), &error)) {
        state.SkipWithError("no database");
        return nullptr;
    }
    kit::ManagedObjectContext *context = home->document->managedObjectContext();
    home->portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context);
    std::vector<RVManagedObject *> instruments;
    for (int i = 0; i < 300; ++i) {
        auto stock = context->insertNewObject(u"Stock");
        stock->setValue(u"symbol", kit::Value(QStringLiteral("SYM%1").arg(i)));
        stock->setValue(u"currency", kit::Value("USD"));
        instruments.push_back(dynamic_cast<RVManagedObject *>(stock.get()));
    }
    {
        RVPortfolio::BulkInsertion bulk(home->portfolio.get(), QStringLiteral("Bench"));
        for (int n = 0; n < transactions; ++n) {
            RVManagedObject *instrument = instruments[std::size_t(n) % instruments.size()];
            const int round = n / int(instruments.size());
            const kit::Decimal price(10 + round % 7);
            if (round % 2 == 0)
                RVOpeningTransaction::openingTransactionWithPortfolio(
                    home->portfolio.get(), instrument, kit::Decimal(100), price, std::nullopt, kit::Decimal(5),
                    dayNumber(n), false, nullptr, QString());
            else
                RVClosingTransaction::closingTransactionWithPortfolio(
                    home->portfolio.get(), instrument, kit::Decimal(-60), price, std::nullopt, kit::Decimal(5),
                    dayNumber(n), 0, false, QString());
        }
        bulk.finish();
    }
    context->processPendingChanges();
    if (!home->document->saveDocument(&error)) {
        state.SkipWithError("not saved");
        return nullptr;
    }
    home->document->undoManager()->removeAllActions();
    QCoreApplication::processEvents();
    return home;
}

// Runs the passes until the document has nothing left to save; the time it took.
double untilSaved(RVDocument *document)
{
    QElapsedTimer timer;
    timer.start();
    document->managedObjectContext()->processPendingChanges();
    processUntil([document] { return !document->needsSaving() && !document->managedObjectContext()->hasChanges(); });
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void BM_RebuildDatabase(benchmark::State &state)
{
    std::unique_ptr<Home> home = makeHome(static_cast<int>(state.range(0)), state);
    if (!home)
        return;
    WindowProbe probe;
    double rebuild = 0, blocked = 0, saved = 0, savedBlocked = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        probe.start();
        // The main window's turns: a pass of the events (without the user's, the dialog not shown) every
        // 50 ms.
        RVPortfolio::rebuildAllPortfolios(home->document->managedObjectContext(), nullptr,
                                          [](std::size_t, std::size_t) {
                                              QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                                              return true;
                                          });
        rebuild = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        blocked = probe.stop();
        probe.start();
        saved = untilSaved(home->document.get());
        savedBlocked = probe.stop();
    }
    state.counters["rebuild_ms"] = rebuild;
    state.counters["rebuild_blocked_ms"] = blocked;
    state.counters["save_ms"] = saved;
    state.counters["save_blocked_ms"] = savedBlocked;
}

std::vector<RVTransaction *> allTransactions(RVPortfolio *portfolio) { return portfolio->transactions(); }

void deleteAll(benchmark::State &state, bool quitAtOnce)
{
    WindowProbe probe;
    double deleted = 0, blocked = 0, saved = 0, undone = 0, undoBlocked = 0, undoSaved = 0, undoSaveBlocked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Home> home = makeHome(static_cast<int>(state.range(0)), state);
        if (!home)
            return;
        const std::vector<RVTransaction *> all = allTransactions(home->portfolio.get());
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        probe.start();
        RVTransactionsTabController::deleteTransactionsAndReplay(all);
        deleted = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (quitAtOnce) {
            // What quitting does first: the changes taken up and saved, before any pass of the
            // loop could run the automatic save; the quit is an action of its own, after the
            // window's turn.
            probe.turn();
            timer.restart();
            home->document->managedObjectContext()->processPendingChanges();
            RVError error;
            if (!home->document->saveDocument(&error))
                state.SkipWithError("not saved");
            saved = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        } else {
            saved = untilSaved(home->document.get());
        }
        blocked = probe.stop();
        if (!quitAtOnce) {
            // Undo of the delete, as Edit > Undo runs it (every transaction back with its lots).
            probe.start();
            timer.restart();
            home->document->undoManager()->undo();
            home->document->managedObjectContext()->processPendingChanges();
            undone = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            undoBlocked = probe.stop();
            probe.start();
            undoSaved = untilSaved(home->document.get());
            undoSaveBlocked = probe.stop();
        }
        state.PauseTiming();
        home.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // The delete, then its save (in the passes, or at once for the quit); the longest the window did
    // not answer through both.
    state.counters["delete_ms"] = deleted;
    state.counters["save_ms"] = saved;
    state.counters["blocked_ms"] = blocked;
    if (!quitAtOnce) {
        state.counters["undo_ms"] = undone;
        state.counters["undo_blocked_ms"] = undoBlocked;
        state.counters["undo_save_ms"] = undoSaved;
        state.counters["undo_save_blocked_ms"] = undoSaveBlocked;
    }
}

void BM_DeleteAll(benchmark::State &state) { deleteAll(state, false); }
void BM_QuitAfterDelete(benchmark::State &state) { deleteAll(state, true); }

// The main thread's processor time so far, in milliseconds.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The time of the action itself: its pass of the loop, before the automatic save's; with `cpu`, the
// processor time it took (steadier than the time on a loaded machine, which counts waits for a core).
template <typename Action>
double timed(Action &&action, double *cpu = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    const double startCpu = threadCpuMs();
    action();
    if (cpu)
        *cpu = threadCpuMs() - startCpu;
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void deleteInTab(benchmark::State &state, bool half)
{
    const auto count = std::size_t(state.range(0));
    const std::size_t doomed = half ? count / 2 : count;
    WindowProbe probe;
    double deleted = 0, deleteBlocked = 0, undone = 0, undoBlocked = 0, redone = 0, redoBlocked = 0;
    double undone2 = 0, undo2Blocked = 0;
    double deleteCpu = 0, undoCpu = 0, redoCpu = 0, undo2Cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Home> home = makeHome(int(count), state);
        if (!home)
            return;
        QWidget window;
        window.resize(1000, 700);
        const auto tab = kit::make<RVTransactionsTabController>();
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(home->portfolio.get())));
        tab->setConfiguration(std::nullopt);
        tab->view()->setParent(&window);
        tab->view()->resize(1000, 700);
        tab->setActive(true);
        window.show();
        processUntil([&] { return tab->listedObjects().size() == count; });
        tab->tableView()->setFocus();
        if (half) {
            QAbstractItemModel *rows = tab->tableView()->model();
            tab->tableView()->selectionModel()->select(
                QItemSelection(rows->index(0, 0), rows->index(int(doomed) - 1, rows->columnCount() - 1)),
                QItemSelectionModel::ClearAndSelect);
        } else {
            tab->tableView()->selectAll();
        }
        QCoreApplication::processEvents();
        tab->deleteTransactions(nullptr);
        kit::Alert *alert = nullptr;
        processUntil([&] {
            alert = window.findChild<kit::Alert *>(QStringLiteral("deleteTransactionsAlert"));
            return alert && alert->isVisible();
        });
        QAbstractButton *ok = nullptr;
        for (QAbstractButton *button : alert->buttons())
            if (button->text() == QStringLiteral("OK"))
                ok = button;
        RVDocument *document = home->document.get();
        state.ResumeTiming();

        probe.start();
        deleted = timed(
            [&] {
                ok->click();
                document->managedObjectContext()->processPendingChanges();
            },
            &deleteCpu);
        untilSaved(document);
        deleteBlocked = probe.stop();
        if (tab->listedObjects().size() != count - doomed || home->portfolio->transactions().size() != count - doomed)
            state.SkipWithError("not deleted");

        // As the window's Undo and Redo run them: the automatic save waits for the window's turn.
        probe.start();
        undone = timed(
            [&] {
                document->performHoldingAutomaticSave([document] { document->undoManager()->undo(); });
                document->managedObjectContext()->processPendingChanges();
            },
            &undoCpu);
        untilSaved(document);
        undoBlocked = probe.stop();
        if (tab->listedObjects().size() != count)
            state.SkipWithError("not undone");

        probe.start();
        redone = timed(
            [&] {
                document->performHoldingAutomaticSave([document] { document->undoManager()->redo(); });
                document->managedObjectContext()->processPendingChanges();
            },
            &redoCpu);
        untilSaved(document);
        redoBlocked = probe.stop();
        if (tab->listedObjects().size() != count - doomed)
            state.SkipWithError("not redone");

        probe.start();
        undone2 = timed(
            [&] {
                document->performHoldingAutomaticSave([document] { document->undoManager()->undo(); });
                document->managedObjectContext()->processPendingChanges();
            },
            &undo2Cpu);
        untilSaved(document);
        undo2Blocked = probe.stop();
        if (tab->listedObjects().size() != count)
            state.SkipWithError("not undone again");

        state.PauseTiming();
        tab->setActive(false);
        tab->cleanUp();
        home.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["delete_ms"] = deleted;
    state.counters["delete_blocked_ms"] = deleteBlocked;
    state.counters["undo_ms"] = undone;
    state.counters["undo_blocked_ms"] = undoBlocked;
    state.counters["redo_ms"] = redone;
    state.counters["redo_blocked_ms"] = redoBlocked;
    state.counters["delete_cpu_ms"] = deleteCpu;
    state.counters["undo_cpu_ms"] = undoCpu;
    state.counters["redo_cpu_ms"] = redoCpu;
    state.counters["undo2_ms"] = undone2;
    state.counters["undo2_blocked_ms"] = undo2Blocked;
    state.counters["undo2_cpu_ms"] = undo2Cpu;
}

// Runs the passes until the document has nothing left to save, then reads the portfolio's values
// once at a pass of its own, as a window showing it does (a portfolio brought back may wait to be
// replayed until then); the read's time into `read`.
void untilSavedAndRead(RVDocument *document, RVPortfolio *portfolio, WindowProbe &probe, double *read)
{
    untilSaved(document);
    probe.turn();
    *read = timed([portfolio] {
        if (!portfolio->isDeleted())
            (void)portfolio->marketValue();
    });
    QCoreApplication::processEvents();
}

void BM_DeletePortfolioFromSidebar(benchmark::State &state)
{
    const auto count = std::size_t(state.range(0));
    WindowProbe probe;
    double deleted = 0, deleteBlocked = 0, undone = 0, undoBlocked = 0, redone = 0, redoBlocked = 0;
    double undone2 = 0, undo2Blocked = 0, undoRead = 0, redoRead = 0, undo2Read = 0, deleteRead = 0;
    double deleteCpu = 0, undoCpu = 0, redoCpu = 0, undo2Cpu = 0;
    const char *failure = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Home> home = makeHome(int(count), state);
        if (!home)
            return;
        RVDocument *document = home->document.get();
        RVPortfolio *portfolio = home->portfolio.get();
        QWidget window;
        window.resize(1000, 700);
        window.show();
        const auto item = kit::make<RVPortfolioSourceListItem>(portfolio);
        item->removeSourceListItem(&window);
        kit::Alert *alert = nullptr;
        processUntil([&] {
            alert = window.findChild<kit::Alert *>(QStringLiteral("sourceListAlert"));
            return alert && alert->isVisible();
        });
        QAbstractButton *confirm = nullptr;
        for (QAbstractButton *button : alert->buttons())
            if (button->text() == QStringLiteral("Delete"))
                confirm = button;
        if (!confirm) {
            state.SkipWithError("no Delete button");
            return;
        }
        state.ResumeTiming();

        probe.start();
        deleted = timed(
            [&] {
                confirm->click();
                document->managedObjectContext()->processPendingChanges();
            },
            &deleteCpu);
        untilSavedAndRead(document, portfolio, probe, &deleteRead);
        deleteBlocked = probe.stop();
        // Deleted, and once saved out of the context.
        if (!portfolio->isDeleted() && portfolio->managedObjectContext())
            failure = "not deleted";

        // As the window's Undo and Redo run them: the automatic save waits for the window's turn.
        const auto step = [&](bool undo, double *cpu, double *read, double *blocked) {
            probe.start();
            const double own = timed(
                [&] {
                    document->performHoldingAutomaticSave([document, undo] {
                        if (undo)
                            document->undoManager()->undo();
                        else
                            document->undoManager()->redo();
                    });
                    document->managedObjectContext()->processPendingChanges();
                },
                cpu);
            untilSavedAndRead(document, portfolio, probe, read);
            *blocked = probe.stop();
            return own;
        };
        undone = step(true, &undoCpu, &undoRead, &undoBlocked);
        if (portfolio->isDeleted() || portfolio->transactions().size() != count || portfolio->isReplayPending())
            failure = "not undone";
        redone = step(false, &redoCpu, &redoRead, &redoBlocked);
        if (!portfolio->isDeleted() && portfolio->managedObjectContext())
            failure = "not redone";
        undone2 = step(true, &undo2Cpu, &undo2Read, &undo2Blocked);
        if (portfolio->isDeleted() || portfolio->transactions().size() != count)
            failure = "not undone again";

        state.PauseTiming();
        home.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    if (failure) {
        state.SkipWithError(failure);
        return;
    }
    state.counters["delete_ms"] = deleted;
    state.counters["delete_blocked_ms"] = deleteBlocked;
    state.counters["delete_cpu_ms"] = deleteCpu;
    state.counters["undo_ms"] = undone;
    state.counters["undo_read_ms"] = undoRead;
    state.counters["undo_blocked_ms"] = undoBlocked;
    state.counters["undo_cpu_ms"] = undoCpu;
    state.counters["redo_ms"] = redone;
    state.counters["redo_blocked_ms"] = redoBlocked;
    state.counters["redo_cpu_ms"] = redoCpu;
    state.counters["undo2_ms"] = undone2;
    state.counters["undo2_read_ms"] = undo2Read;
    state.counters["undo2_blocked_ms"] = undo2Blocked;
    state.counters["undo2_cpu_ms"] = undo2Cpu;
}

void BM_DeleteAllInTab(benchmark::State &state) { deleteInTab(state, false); }
void BM_DeleteHalfInTab(benchmark::State &state) { deleteInTab(state, true); }

BENCHMARK(BM_RebuildDatabase)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeleteAll)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QuitAfterDelete)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeleteAllInTab)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeleteHalfInTab)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeletePortfolioFromSidebar)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
