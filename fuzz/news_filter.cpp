// links: rv_model
// The filter a news feed keeps in the database ("filterPredicate", predicate format text) applied
// to the entries of its subscription. The feed's entries come from a subscriptions file written for
// this target (no network is reached: the refresh it asks for never gets to run), the news feed is a
// real object of a real store and the filter is the input.
//
// Oracles: the filtered entries are entries of the feed, in the feed's order; a filter that does not
// read shows nothing; the same filter read again gives the same entries.

#include "model/RVNewsFeed.h"
#include "model/RVStoreModel.h"

#include "quotedata/RVFeedSubscriptions.h"

#include "foundation/RVLog.h"

#include "kit/ManagedObjectContext.h"
#include "kit/Predicate.h"
#include "kit/PropertyList.h"
#include "kit/UndoManager.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

const QString kAddress = QStringLiteral("https://news.invalid/acme/feed.xml");

struct Setting
{
    QTemporaryDir dir;
    kit::Ref<RVFeedClient> client;
    kit::Ref<kit::ManagedObjectContext> context;

    Setting()
    {
        const auto entry = [](const char *identifier, const char *title, const char *summary, double when, bool read,
                              bool flagged) {
            return kit::Value::dictionary({{"identifier", identifier},
                                           {"title", title},
                                           {"summary", summary},
                                           {"link", "https://news.invalid/acme/1"},
                                           {"author", "Desk"},
                                           {"date", kit::Date::fromTimeIntervalSinceReferenceDate(when)},
                                           {"read", read},
                                           {"flagged", flagged}});
        };
        const kit::Value feeds = kit::Value::dictionary(
            {{"feeds",
              kit::Value::array({kit::Value::dictionary(
                  {{"url", kAddress},
                   {"title", "Acme News"},
                   {"format", "rss"},
                   {"entries",
                    kit::Value::array({entry("a", "Acme beats estimates", "Profit up 12%", 7e8, false, true),
                                       entry("b", "Ærø Shipping buys Acme unit", "", 7.1e8, true, false),
                                       entry("c", "Quarterly dividend", "0.25 a share", 6e8, false, false),
                                       entry("d", "", "No title", 0, true, true)})}})})}});
        const QString path = dir.filePath(QStringLiteral("Feeds.plist"));
        if (!kit::writePropertyListFile(feeds, kit::PropertyListFormat::Xml, path, nullptr))
            std::abort();
        client = kit::make<RVFeedClient>(path);
        if (client->feeds().size() != 1 || client->feeds().front()->entries().size() != 4)
            std::abort();
        RVNewsFeed::setFeedClient(client.get());
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        if (!context->open(dir.filePath(QStringLiteral("News.rvdb")),
                           kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            std::abort();
        context->setUndoManager(nullptr);
    }
};

Setting &setting()
{
    static Setting *s = new Setting;
    return *s;
}

std::vector<kit::Ref<RVFeedEntry>> filtered(const QString &filter)
{
    Setting &s = setting();
    kit::Ref<kit::ManagedObject> object = s.context->insertNewObject(u"NewsFeed");
    object->setValue(u"url", kit::Value(kAddress));
    object->setValue(u"filterPredicate", kit::Value(filter));
    auto *news = dynamic_cast<RVNewsFeed *>(object.get());
    if (!news)
        std::abort();
    std::vector<kit::Ref<RVFeedEntry>> entries = news->entries();
    s.context->deleteObject(object.get());
    s.context->processPendingChanges();
    if (!s.context->save(nullptr))
        std::abort();
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int count = 1;
    static char name[] = "fuzz_news_filter";
    static char *args[] = {name, nullptr};
    // Kept to the end of the run: Qt's own globals go first at exit.
    static auto *app = new QCoreApplication(count, args);
    (void)app;
    QStandardPaths::setTestModeEnabled(true);
    RVLogSetHandler([](const QString &) {});
    (void)setting();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 16 * 1024)
        return 0;
    const QString filter = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::vector<kit::Ref<RVFeedEntry>> entries = filtered(filter);
    const std::vector<kit::Ref<RVFeedEntry>> &all = setting().client->feeds().front()->entries();
    std::size_t next = 0;
    for (const kit::Ref<RVFeedEntry> &entry : entries) {
        while (next < all.size() && all[next] != entry)
            ++next;
        if (next == all.size())
            std::abort(); // not an entry of the feed, or out of its order
        ++next;
    }
    if (!filter.trimmed().isEmpty() &&
        kit::Predicate::predicateWithFormat(QStringView(filter.trimmed()), {}, nullptr).isNull() && !entries.empty())
        std::abort(); // an unreadable filter shows nothing
    if (filtered(filter) != entries)
        std::abort();
    return 0;
}
