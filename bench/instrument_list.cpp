// links: rv_app Qt6::Widgets
//
// The instrument list at 5 000 instruments with quotes in a saved store: attaching the list and the
// first paint of the table (offscreen), re-sorting by a text and by a numeric column, and a search.
// The store is made once per run in a temporary folder and reopened, as the application opens it.

#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/instruments/RVMultiplexingArrayController.h"

#include "gui/RVFormatterController.h"
#include "gui/RVTableView.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVStoreModel.h"

#include "kit/ManagedObjectContext.h"
#include "kit/ArrayController.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Times the instrument list working on 5000 stored instruments. store() writes them with their
// quotes through one context, fetches them again through a second context opened on the same file,
// and keeps the result for the whole run. Each benchmark wraps that array in a Shown, which pairs
// an array controller with a visible content view, then times a change to the list followed by an
// immediate paint. The view needs a QApplication, so main sets the platform, creates the
// application and only then runs the benchmarks.
constexpr int kInstruments = 5000;

struct Store
{
    // Declared first and so destroyed last: the folder holding the store file outlasts the context
    // and the array below.
    QTemporaryDir dir;
    kit::Ref<kit::ManagedObjectContext> context;
    kit::Array instruments;
};

Store &store()
{
    // The initializer runs on the first call only. The library may call a benchmark function
    // several times to settle its iteration count, and those calls share this one store.
    static std::unique_ptr<Store> s = [] {
        auto made = std::make_unique<Store>();
        const QString path = made->dir.filePath(QStringLiteral("bench.store"));
        {
            // This context lives only in the inner block, so it is closed and its reference
            // dropped before the file is opened again below.
            auto context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
            kit::StoreError error;
            context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error);
            context->setUndoManager(nullptr);
            const char16_t *kinds[] = {u"Stock", u"Bond", u"ETF", u"MutualFund", u"Index", u"Generic"};
            for (int i = 0; i < kInstruments; ++i) {
                auto instrument = context->insertNewObject(kinds[i % 6]);
                // 7919 shares no factor with 5000, so the first number runs through 0 to 4999 once
                // each in scattered order, and sorting by name has to move rows: i = 1 gives
                // "Instrument 2919 1", i = 2 gives "Instrument 838 2".
                instrument->setValue(
                    u"name", kit::Value(QStringLiteral("Instrument %1 %2").arg((i * 7919) % kInstruments).arg(i)));
                instrument->setValue(u"symbol", kit::Value(QStringLiteral("S%1").arg(i)));
                auto quote = context->insertNewObject(u"Quote");
                // The whole part wraps at 977, so prices do not simply rise with i: i = 31 gives
                // 971.31, i = 32 gives 25.32.
                quote->setValue(
                    u"price", kit::Value(kit::Decimal(QStringLiteral("%1.%2").arg(10 + (i * 31) % 977).arg(i % 100))));
                quote->setValue(u"close", kit::Value(kit::Decimal(10 + (i * 17) % 977)));
                instrument->setValueForKey(kit::Value(quote.get()), u"currentQuote");
            }
            context->save(&error);
            context->close();
        }
        made->context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        made->context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error);
        if (auto objects =
                fetchEntityWithName(made->context.get(), QStringLiteral("Instrument"), kit::Predicate(), nullptr))
            for (const auto &object : *objects)
                made->instruments.push_back(kit::Value(object));
        return made;
    }();
    return *s;
}

struct Shown
{
    kit::Ref<kit::ArrayController> list = kit::make<kit::ArrayController>();
    kit::Ref<RVInstrumentsContentViewController> content = kit::make<RVInstrumentsContentViewController>();
    Shown()
    {
        list->setContent(store().instruments);
        content->setConfiguration(std::nullopt);
        content->view()->resize(1000, 700);
        content->view()->show();
    }
    ~Shown()
    {
        content->view()->hide();
        content->cleanUp();
    }
    void paint()
    {
        RVSummarizingTableView *table = content->instrumentTableViewController()->instrumentsTableView();
        // repaint() paints before it returns; update() would only queue the paint and leave it out
        // of the measured time.
        table->viewport()->repaint();
    }
};

void BM_AttachAndFirstPaint(benchmark::State &state)
{
    store();
    Shown shown;
    for (auto _ : state) {
        // Detaching first makes the next line a real change of controller on every pass. The
        // detach is part of the measured time.
        shown.content->setInstrumentArrayController(nullptr);
        shown.content->setInstrumentArrayController(shown.list.get());
        shown.paint();
    }
}
BENCHMARK(BM_AttachAndFirstPaint)->Unit(benchmark::kMillisecond);

void BM_Resort(benchmark::State &state, const char *key)
{
    store();
    Shown shown;
    shown.content->setInstrumentArrayController(shown.list.get());
    shown.paint();
    bool ascending = true;
    for (auto _ : state) {
        shown.content->multiplexingSecuritiesArrayController()->setSortDescriptors(
            {kit::SortDescriptor(QString::fromLatin1(key), ascending)});
        shown.paint();
        // The next pass asks for the opposite order, so it never sorts rows that already stand as
        // requested.
        ascending = !ascending;
    }
}
BENCHMARK_CAPTURE(BM_Resort, text, "name")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Resort, number, "currentQuote.price")->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State &state)
{
    store();
    Shown shown;
    shown.content->setInstrumentArrayController(shown.list.get());
    shown.paint();
    int n = 0;
    for (auto _ : state) {
        // Alternating the two searches changes the filter on every pass. Ignoring case, "ent 12"
        // occurs in 111 names (numbers 12, 120 to 129 and 1200 to 1299) and "s4" in 1111 symbols.
        const bool byName = n % 2 == 0;
        ++n;
        shown.content->setSearchText(byName ? QStringLiteral("ent 12") : QStringLiteral("s4"),
                                     byName ? RVInstrumentsContentViewController::SearchByName
                                            : RVInstrumentsContentViewController::SearchBySymbol);
        shown.paint();
    }
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
