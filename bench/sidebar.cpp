// links: rv_portfolio Qt6::Widgets
// summary: --summary=50
//
// The sidebar of an instrument list while the selection moves: a library of 1 000 instruments of
// every kind with the Details pane shown, and a list of 1 000 funds with the Assets pane shown (its
// fields rebuilt at each change, over eight sectors). One step is one change of the selection with
// the event-loop pass after it (the layout runs there). Goal: each change under 5 ms.
//
// `bench_sidebar --summary[=N]` skips the benchmarks and prints one line: the mean time of N changes
// with each pane.

#include "BenchMain.h"
#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/sidebar/RVSidebarDetailsController.h"
#include "portfolio/sidebar/RVSidebarMainController.h"

#include "model/RVDocument.h"
#include "model/RVInstrument.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/ArrayController.h"

#include <QApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kInstruments = 1000;

struct Library
{
    QTemporaryDir dir;
    kit::Ref<RVDocument> document;
    kit::Array instruments;
    kit::Array funds;
    // Funds shown before: their asset allocation (made when a fund is first shown) is in the store.
    kit::Array fundsSeen;
};

Library &library()
{
    static std::unique_ptr<Library> made = [] {
        auto l = std::make_unique<Library>();
        l->document = kit::make<RVDocument>();
        RVError error;
        if (!l->document->openAtPath(l->dir.filePath(QStringLiteral("bench.rvdb")), &error))
            qFatal("could not open the store");
        kit::ManagedObjectContext *context = l->document->managedObjectContext();
        context->setUndoManager(nullptr);
        for (int s = 0; s < 8; ++s) {
            auto sector = context->insertNewObject(u"Sector");
            sector->setValue(u"name", kit::Value(QStringLiteral("Sector %1").arg(s)));
        }
        const char16_t *kinds[] = {u"Stock", u"Bond", u"ETF", u"MutualFund", u"Index", u"Generic"};
        for (int i = 0; i < kInstruments; ++i) {
            auto instrument = context->insertNewObject(kinds[i % 6]);
            instrument->setValue(u"name", kit::Value(QStringLiteral("Instrument %1").arg(i)));
            instrument->setValue(u"symbol", kit::Value(QStringLiteral("S%1").arg(i)));
            l->instruments.push_back(kit::Value(instrument.get()));
            auto fund = context->insertNewObject(i % 2 ? u"ETF" : u"MutualFund");
            fund->setValue(u"name", kit::Value(QStringLiteral("Fund %1").arg(i)));
            l->funds.push_back(kit::Value(fund.get()));
            auto seen = context->insertNewObject(i % 2 ? u"ETF" : u"MutualFund");
            seen->setValue(u"name", kit::Value(QStringLiteral("Fund seen %1").arg(i)));
            if (auto *asFund = dynamic_cast<RVFund *>(seen.get()))
                asFund->allocation();
            l->fundsSeen.push_back(kit::Value(seen.get()));
        }
        context->processPendingChanges();
        // Saved before any timing, as a library opened in the application is: an unsaved one
        // writes the record files of its new instruments at the first event-loop pass.
        if (!l->document->saveDocument(&error))
            qFatal("could not save the store");
        return l;
    }();
    return *made;
}

// A sidebar shown beside a list, with one pane made current.
struct Shown
{
    kit::Ref<kit::ArrayController> list = kit::make<kit::ArrayController>();
    kit::Ref<RVSidebarMainController> sidebar = kit::make<RVSidebarMainController>();
    const kit::Array &objects;
    std::size_t next = 0;

    Shown(const kit::Array &content, const QString &pane) : objects(content)
    {
        list->setContent(content);
        list->setSelectedObjects({content.front()});
        sidebar->setRepresentedObject(kit::Value(static_cast<kit::Object *>(list.get())));
        sidebar->view()->resize(220, 800);
        sidebar->view()->show();
        sidebar->setActive(true);
        for (std::size_t i = 0; i < sidebar->detailsControllers().size(); ++i)
            if (sidebar->detailsControllers()[i]->identifier() == pane)
                sidebar->selectSidebarPaneWithIndex(int(i));
        if (!sidebar->currentDetailsController() || sidebar->currentDetailsController()->identifier() != pane)
            qFatal("the pane did not show");
        QApplication::processEvents();
    }
    ~Shown()
    {
        sidebar->cleanUp();
        QApplication::processEvents();
    }
    void step()
    {
        next = (next + 7) % objects.size();
        list->setSelectedObjects({objects[next]});
        QApplication::processEvents();
        // What the event loop does at the end of the pass: views let go are deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

void BM_DetailsSelectionChange(benchmark::State &state)
{
    Shown shown(library().instruments, QStringLiteral("details"));
    for (auto _ : state)
        shown.step();
}
BENCHMARK(BM_DetailsSelectionChange)->Unit(benchmark::kMillisecond)->Iterations(1000);

void BM_AssetsSelectionChange(benchmark::State &state)
{
    Shown shown(library().funds, QStringLiteral("assets"));
    for (auto _ : state)
        shown.step();
}
BENCHMARK(BM_AssetsSelectionChange)->Unit(benchmark::kMillisecond)->Iterations(1000);

// The same over funds shown before: no allocation is made, so nothing is saved.
void BM_AssetsSelectionChangeSeenBefore(benchmark::State &state)
{
    Shown shown(library().fundsSeen, QStringLiteral("assets"));
    for (auto _ : state)
        shown.step();
}
BENCHMARK(BM_AssetsSelectionChangeSeenBefore)->Unit(benchmark::kMillisecond)->Iterations(1000);

int summary(int changes)
{
    double mean[2] = {0, 0};
    const QString panes[2] = {QStringLiteral("details"), QStringLiteral("assets")};
    for (int p = 0; p < 2; ++p) {
        Shown shown(p == 0 ? library().instruments : library().funds, panes[p]);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < changes; ++i)
            shown.step();
        mean[p] = timer.nsecsElapsed() / 1e6 / changes;
    }
    std::printf("sidebar: %d instruments: %d selection changes, Details %.2f ms each, Assets %.2f ms each\n",
                kInstruments, changes, mean[0], mean[1]);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QApplication application(argc, argv);
    registerPortfolioInterface();
    return runBenchmarksOrSummary(argc, argv, summary);
}
