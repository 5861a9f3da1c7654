// links: rv_portfolio Qt6::Widgets
// summary: --benchmark_min_time=0.01
//
// The news pane's costs: a feed filter of 50 rules shown in the rule editor and read back, and a feed
// box laying out 500 entries (the first time, when every entry view is made, and again from its kept
// entry views).

#include "portfolio/news/RVNewsFeedSheetController.h"
#include "portfolio/news/RVNewsFeedViewController.h"

#include "model/RVNewsFeed.h"
#include "model/RVStoreModel.h"
#include "quotedata/RVFeedSubscriptions.h"

#include "kit/Date.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ui/RuleEditor.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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
        parts << QStringLiteral("%1 %2 \"word %3\"").arg(QLatin1String(keys[i % 4]), QLatin1String(operators[i % 5])).arg(i);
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
        made->context->open(made->dir.filePath(QStringLiteral("Ruvello.store")), kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error);
        made->newsFeed = made->context->insertNewObject(u"NewsFeed");
        made->newsFeed->setValue(u"url", address.toString());
        return made;
    }();
    return *f;
}

void BM_FeedBoxFirstLayout(benchmark::State &state)
{
    Feed &f = feed();
    for (auto _ : state) {
        auto box = kit::make<RVNewsFeedViewController>();
        box->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(f.newsFeed.get())));
        box->setInitialWidth(260);
        QWidget *view = box->view();
        view->resize(260, view->height());
        if (box->newsEntryViewControllers().size() != std::size_t(kEntries))
            state.SkipWithError("not every entry shows");
        state.PauseTiming(); // letting the box go is not its layout
        box->shutdown();
        box.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FeedBoxFirstLayout)->Unit(benchmark::kMillisecond);

void BM_FeedBoxRelayout(benchmark::State &state)
{
    Feed &f = feed();
    auto box = kit::make<RVNewsFeedViewController>();
    box->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(f.newsFeed.get())));
    box->view()->resize(260, box->view()->height());
    for (auto _ : state) {
        box->reloadEntries();
        benchmark::DoNotOptimize(box->view()->height());
    }
    box->shutdown();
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
