// links: rv_portfolio Qt6::Widgets
// summary: --benchmark_min_time=0.01
//
// The news pane's costs: a feed filter of 50 rules shown in the rule editor and read back, and a feed
// box laying out 500 entries in a scroll view of the sidebar's size (the first time, when the views of
// the entries in sight are made and the others measured, and again from what it keeps).

#include "portfolio/news/RVNewsFeedSheetController.h"
#include "portfolio/news/RVNewsFeedViewController.h"

#include "model/RVNewsFeed.h"
#include "model/RVStoreModel.h"
#include "quotedata/RVFeedSubscriptions.h"

#include "kit/Date.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ui/RuleEditor.h"

#include "portfolio/news/RVNewsEntryViewController.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kRules = 50;
constexpr int kEntries = 500;

kit::Predicate fiftyRules()
{
    const char *keys[] = {"title", "summary", "content", "author"};
    const char *operators[] = {"CONTAINS[cd]", "BEGINSWITH[cd]", "ENDSWITH[cd]", "==[cd]", "!=[cd]"};
    QStringList parts;
    for (int i = 0; i < kRules; ++i)
        parts << QStringLiteral("%1 %2 \"word %3\"")
                     .arg(QLatin1String(keys[i % 4]), QLatin1String(operators[i % 5]))
                     .arg(i);
    return kit::Predicate::predicateWithFormat(QStringView(parts.join(QStringLiteral(" AND "))));
}

void BM_LoadAndSaveRules(benchmark::State &state)
{
    const kit::Predicate rules = fiftyRules();
    for (auto _ : state) {
        kit::RuleEditor editor;
        editor.setRowTemplates(RVNewsFeedSheetController::filterRowTemplates());
        if (!editor.setPredicate(rules))
            state.SkipWithError("the rules were refused");
        benchmark::DoNotOptimize(editor.predicate().predicateFormat());
    }
}
BENCHMARK(BM_LoadAndSaveRules)->Unit(benchmark::kMillisecond);

struct Feed
{
    QTemporaryDir dir;
    kit::Ref<RVFeedClient> client;
    kit::Ref<kit::ManagedObjectContext> context;
    kit::Ref<kit::ManagedObject> newsFeed;
};

Feed &feed()
{
    static std::unique_ptr<Feed> f = [] {
        auto made = std::make_unique<Feed>();
        made->client = kit::make<RVFeedClient>(made->dir.filePath(QStringLiteral("Feeds.plist")));
        RVNewsFeed::setFeedClient(made->client.get());
        // Nobody listens there: the refresh the feed asks for fails and changes nothing.
        const QUrl address(QStringLiteral("http://127.0.0.1:9/feed.xml"));
        RVFeed *subscription = made->client->addFeedWithURL(address);
        kit::Array entries;
        const double now = kit::Date::now().timeIntervalSinceReferenceDate();
        for (int i = 0; i < kEntries; ++i)
            entries.push_back(kit::Dictionary{
                {"identifier", QStringLiteral("e%1").arg(i)},
                {"title", QStringLiteral("Entry %1: quarterly figures beat the estimates of the analysts").arg(i)},
                {"summary", QStringLiteral("<p>The company reported a profit of %1 million.</p>").arg(i)},
                {"link", QStringLiteral("https://news.test/%1").arg(i)},
                {"date", kit::Date::fromTimeIntervalSinceReferenceDate(now - 60.0 * i)},
            });
        subscription->restore(kit::Dictionary{{"title", "Bench"}, {"entries", entries}});
        made->context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        made->context->open(made->dir.filePath(QStringLiteral("Ruvello.store")),
                            kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error);
        made->newsFeed = made->context->insertNewObject(u"NewsFeed");
        made->newsFeed->setValue(u"url", address.toString());
        return made;
    }();
    return *f;
}

// The sidebar: a scroll view 260 points wide and 600 high whose document holds the box.
struct Sidebar
{
    Sidebar()
    {
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.setWidgetResizable(false);
        scroll.resize(260, 600);
        document = new QWidget;
        scroll.setWidget(document);
        scroll.show();
        QCoreApplication::processEvents();
        document->resize(scroll.viewport()->width(), 100);
    }
    QScrollArea scroll;
    QWidget *document = nullptr;
};

std::size_t madeViews(const RVNewsFeedViewController &box)
{
    std::size_t made = 0;
    for (const auto &entry : box.newsEntryViewControllers())
        made += entry->isViewLoaded() ? 1 : 0;
    return made;
}

// A fresh box of the feed, shown at the top of the sidebar's document at its width.
kit::Ref<RVNewsFeedViewController> showBox(Feed &f, Sidebar &sidebar, int width)
{
    auto box = kit::make<RVNewsFeedViewController>();
    box->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(f.newsFeed.get())));
    box->setInitialWidth(width);
    QWidget *view = box->view();
    view->setParent(sidebar.document);
    view->resize(width, view->height());
    view->show();
    sidebar.document->resize(width, view->height());
    return box;
}

void BM_FeedBoxFirstLayout(benchmark::State &state)
{
    Feed &f = feed();
    Sidebar sidebar;
    const int width = sidebar.document->width();
    for (auto _ : state) {
        kit::Ref<RVNewsFeedViewController> box = showBox(f, sidebar, width);
        state.PauseTiming(); // letting the box go is not its layout
        if (box->newsEntryViewControllers().size() != std::size_t(kEntries))
            state.SkipWithError("not every entry is laid out");
        const std::size_t made = madeViews(*box);
        if (made == 0 || made == std::size_t(kEntries))
            state.SkipWithError("the views in sight, and only those, are made");
        state.counters["views"] = double(made);
        box->shutdown();
        box.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FeedBoxFirstLayout)->Unit(benchmark::kMillisecond);

// Scrolling the sidebar from the top of a fresh box to its end, two thirds of the sight at a step:
// the views of the entries coming into sight are made on the way.
void BM_FeedBoxScrollThrough(benchmark::State &state)
{
    Feed &f = feed();
    Sidebar sidebar;
    const int width = sidebar.document->width();
    QScrollBar *bar = sidebar.scroll.verticalScrollBar();
    int steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kit::Ref<RVNewsFeedViewController> box = showBox(f, sidebar, width);
        bar->setValue(0);
        steps = 0;
        state.ResumeTiming();
        for (int value = 0; value < bar->maximum();) {
            value = std::min(bar->maximum(), value + sidebar.scroll.viewport()->height() * 2 / 3);
            bar->setValue(value);
            ++steps;
        }
        state.PauseTiming();
        if (madeViews(*box) != std::size_t(kEntries))
            state.SkipWithError("an entry scrolled past has no view");
        box->shutdown();
        box.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["steps"] = double(steps);
}
BENCHMARK(BM_FeedBoxScrollThrough)->Unit(benchmark::kMillisecond);

void BM_FeedBoxRelayout(benchmark::State &state)
{
    Feed &f = feed();
    Sidebar sidebar;
    const int width = sidebar.document->width();
    kit::Ref<RVNewsFeedViewController> box = showBox(f, sidebar, width);
    for (auto _ : state) {
        box->reloadEntries();
        benchmark::DoNotOptimize(box->view()->height());
    }
    box->shutdown();
    box.reset();
}
BENCHMARK(BM_FeedBoxRelayout)->Unit(benchmark::kMillisecond);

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
