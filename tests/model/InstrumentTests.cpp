/*
 * Checks instruments against a real store in a temporary directory: their classes and types, the
 * market keys, sectors, ratings and fund allocations, notes, currency pairs and values at a date.
 * Each test gets a fresh context from the fixture, inserts objects through it and reads them back
 * by accessor or by key. The notes tests also save, close and open the same file again, after
 * which they must fetch their objects anew. Feeds, user defaults and the exchange rate source are
 * shared by the whole process, so a test that registers or sets one has to take it back.
 */
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVCrossCurrency.h"
#include "quotedata/RVHistoricalExchangeRatesSource.h"
#include "model/RVInstrument.h"
#include "model/RVQuote.h"
#include "model/RVStoreModel.h"

#include "LoopbackHttpServer.h"
#include "TestEnvironment.h"

#include "kit/Bundle.h"
#include "kit/KeyValueObserving.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"

#include <QDate>
#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kit::Decimal;
using kit::ManagedObject;
using kit::Ref;
using kit::Value;

namespace {

// The start of the day in local time, so two calls for the same calendar day give equal dates.
kit::Date day(int y, int m, int d) { return kit::Date::fromQDateTime(QDate(y, m, d).startOfDay()); }

// A price record that belongs to no context; it is handed straight to setHistoricalQuotes().
Ref<RVHistoricalQuote> record(const kit::Date &date, float close)
{
    auto quote = kit::make<RVHistoricalQuote>();
    quote->setDate(date);
    quote->setClose(close);
    return quote;
}

// Keeps one store file per test and a context on it. The context can be replaced in mid-test by
// saveAndReopen() while the file stays.
class Instruments : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Pairs take their history from the shared reference-rate source: here one that reaches
        // nothing but a loopback address that refuses connections.
        RVHistoricalExchangeRatesSource::setSharedInstance(
            kit::make<RVHistoricalExchangeRatesSource>(QString(), rvtest::LoopbackHttpServer::refusedUrl("/"), false));
    }
    // Also called by saveAndReopen(). CreateIfMissing serves both uses: the first call creates the
    // file, a later one opens what was saved.
    void SetUp() override
    {
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        ASSERT_TRUE(
            context->open(dir.filePath("Ruvello.store"), kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            << error.message.toStdString();
    }
    void TearDown() override { context->close(); }
    // Pointers taken before this call belong to the closed context, so fetch the objects again
    // afterwards. If saving fails, the helper returns without reopening, and the old context stays
    // in place.
    void saveAndReopen()
    {
        kit::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        context->close();
        SetUp();
    }
    // Sets the values by key, as a binding would, and records a failure for each key that is
    // refused. The result is null if the entity's class is not a T.
    template <typename T = RVInstrument>
    T *insert(const char *entity, std::initializer_list<std::pair<const char *, Value>> values = {})
    {
        Ref<ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        for (const auto &[key, value] : values)
            EXPECT_TRUE(object->setValueForKey(value, QString::fromLatin1(key))) << entity << "." << key;
        // The caller gets a raw pointer; this reference keeps the object alive for the rest of the
        // test.
        objects.push_back(object);
        T *typed = dynamic_cast<T *>(object.get());
        EXPECT_TRUE(typed) << entity;
        return typed;
    }
    // Takes the first object found, so it suits tests that store a single one of the entity. A
    // failed fetch, an empty result and an object of another class all give null.
    template <typename T>
    T *fetchOne(const char *entity)
    {
        const auto found = fetchEntityWithName(context.get(), entity, kit::Predicate(), nullptr);
        return found && !found->empty() ? dynamic_cast<T *>(found->front().get()) : nullptr;
    }

    // Declared first and so destroyed last: the objects and the context are gone before the
    // directory with the store file is removed.
    QTemporaryDir dir;
    Ref<kit::ManagedObjectContext> context;
    std::vector<Ref<ManagedObject>> objects;
};

TEST_F(Instruments, EveryKindHasItsClassAndType)
{
    for (const char *entity : {"Stock", "Bond", "MutualFund", "ETF", "Option", "Generic", "Index"}) {
        RVInstrument *instrument = insert(entity);
        ASSERT_TRUE(instrument) << entity;
        EXPECT_EQ(instrument->type(), entity);
        // An instrument answers the key "instrument" with itself.
        EXPECT_EQ(instrument->valueForKey(u"instrument").toObject(), instrument);
    }
    // ETF, Option and Index show where the class tree divides: an ETF is also a fund, an option is
    // exchange traded, an index is not.
    EXPECT_TRUE(dynamic_cast<RVFund *>(insert("ETF")));
    EXPECT_TRUE(dynamic_cast<RVExchangeTradedInstrument *>(insert("Option")));
    EXPECT_FALSE(dynamic_cast<RVExchangeTradedInstrument *>(insert("Index")));
    EXPECT_TRUE(dynamic_cast<RVCrossCurrency *>(context->insertNewObject(u"CrossCurrency").get()));
}

TEST_F(Instruments, MarketKeysComeFromTheMarketsTableAndAreObservable)
{
    auto *stock = insert<RVStock>("Stock", {{"mic", "XLON"}, {"currency", "GBp"}, {"name", "Vodafone"}});
    EXPECT_EQ(stock->countryCode(), "GB");
    EXPECT_EQ(stock->exchangeName(), "LONDON STOCK EXCHANGE");
    EXPECT_EQ(stock->currencyCode(), "GBp");
    int exchangeChanges = 0, currencyChanges = 0;
    // The observations are kept in named variables because they have to last through the setters
    // below.
    const kit::Observation a = stock->observe(u"exchangeName", {}, [&](const kit::Change &) { ++exchangeChanges; });
    const kit::Observation b = stock->observe(u"currencyCode", {}, [&](const kit::Change &) { ++currencyChanges; });
    stock->setMic("XNYS");
    stock->setCurrency("USD");
    // One notice per key after both setters: the exchange name follows the market code and the
    // currency code follows the currency, and neither key is told twice.
    EXPECT_EQ(exchangeChanges, 1);
    EXPECT_EQ(currencyChanges, 1);
    EXPECT_EQ(stock->valueForKey(u"countryCode").toString(), "US");
    // A code for which no exchange is found gives an empty name, not the previous one.
    stock->setMic("QQQQ");
    EXPECT_EQ(stock->exchangeName(), "");
    auto *index = insert("Index");
    EXPECT_EQ(index->currencyCode(), "");
    EXPECT_EQ(index->exchangeName(), "");
}

TEST_F(Instruments, StockSectorsBondRatingsFundAllocations)
{
    auto *stock = insert<RVStock>("Stock");
    Ref<ManagedObject> tech = context->insertNewObject(u"Sector");
    Ref<ManagedObject> energy = context->insertNewObject(u"Sector");
    tech->setValue(u"name", "Technology");
    Ref<ManagedObject> software = context->insertNewObject(u"Industry");
    software->setValue(u"name", "Software");
    software->setObject(u"sector", tech.get());
    stock->setSector(tech.get());
    stock->setObject(u"industry", software.get());
    stock->setSector(tech.get()); // the same sector keeps the industry
    EXPECT_EQ(stock->industryName(), "Software");
    EXPECT_EQ(stock->sectorName(), "Technology");
    // Another sector drops the industry, which was chosen under the old one.
    stock->setSector(energy.get());
    EXPECT_EQ(stock->industry(), nullptr);
    stock->setObject(u"industry", software.get());
    EXPECT_TRUE(stock->setValueForKey(Value(tech), u"sector")); // as a binding sets it
    EXPECT_EQ(stock->sector(), tech.get());
    // The industry is cleared although it belongs to the sector just set. What counts is that the
    // sector changed from energy to technology, not whether the industry would fit.
    EXPECT_EQ(stock->industry(), nullptr);

    // No value, 0 and a number beyond the known sizes all read "Unknown", so a stored value out of
    // range does no harm.
    const struct
    {
        Value stored;
        const char *name;
    } caps[] = {{Value(), "Unknown"}, {0, "Unknown"}, {1, "Nano Cap"}, {4, "Mid Cap"}, {6, "Mega Cap"}, {9, "Unknown"}};
    for (const auto &c : caps) {
        stock->setValue(u"marketCap", c.stored);
        EXPECT_EQ(stock->marketCapName(), c.name);
    }

    auto *bond = insert<RVBond>("Bond");
    EXPECT_EQ(bond->rating(), 0.0);
    // Ratings are stored as whole numbers, rounded to the nearest: 2.49 gives 2 and 3.5 gives 4.
    // The -1.5 that becomes -2 shows that halves are not simply rounded up.
    for (const auto &[given, stored] :
         std::vector<std::pair<double, long long>>{{3.5, 4}, {2.49, 2}, {-1.5, -2}, {5, 5}}) {
        bond->setRating(given);
        EXPECT_EQ(bond->value(u"morningStarRating").toInt64(), stored) << given;
    }

    auto *fund = insert<RVFund>("MutualFund");
    // Empties the undo stack, so that canUndo() below speaks of nothing but the making of the
    // allocation.
    context->processPendingChanges();
    context->undoManager()->removeAllActions();
    RVFundAssetAllocation *allocation = fund->allocation();
    ASSERT_TRUE(allocation);
    EXPECT_EQ(fund->allocation(), allocation);
    EXPECT_FALSE(context->undoManager()->canUndo()); // made without an undo step
    allocation->setWeightOfSector(Decimal(40), tech.get());
    // A second weight for the same sector replaces the first: 25 and not 65, with one sector
    // allocation and not two.
    allocation->setWeightOfSector(Decimal(25), tech.get());
    EXPECT_EQ(allocation->weightOfSector(tech.get()), Decimal(25));
    EXPECT_EQ(allocation->weightOfSector(energy.get()), Decimal(0));
    EXPECT_EQ(allocation->objects(u"sectorAllocations").size(), 1u);
    // Validation may rewrite the value passed to it: an emptied field comes back as 0.
    Value emptied;
    QString problem;
    EXPECT_TRUE(allocation->validateValueForKey(emptied, u"cashAllocation", &problem));
    EXPECT_EQ(emptied, Value(Decimal(0)));
}

TEST_F(Instruments, NotesAreWrittenAtSaveAndReadBack)
{
    auto *stock = insert<RVStock>("Stock", {{"name", "Acme"}});
    stock->setNotes("<p>Bought after the <b>split</b></p>", RVInstrument::NotesFormat::RichText);
    // The plain form is available at once, before anything has been saved.
    EXPECT_EQ(stock->notesAsString(), "Bought after the split");
    saveAndReopen();
    auto *again = fetchOne<RVStock>("Stock");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->notes(), "<p>Bought after the <b>split</b></p>");
    EXPECT_EQ(again->notesFormat(), RVInstrument::NotesFormat::RichText);
    EXPECT_EQ(again->notesAsString(), "Bought after the split");
    // Empty notes are stored as no data at all, yet read back as an empty string.
    again->setNotes("");
    saveAndReopen();
    again = fetchOne<RVStock>("Stock");
    EXPECT_TRUE(again->value(u"notesData").isNull());
    EXPECT_EQ(again->notes(), "");
}

TEST_F(Instruments, RichNotesLoseTheirMarkupAsATextViewShowsThem)
{
    struct Case
    {
        const char *html;
        const char *text;
    };
    // Paragraphs, list items and table cells each end a line, with no line break left at the end.
    // Title, style and script contribute nothing, and runs of white space shrink to one space
    // except inside pre. Entities are decoded once: the escaped b tag comes out as the text <b>
    // and is not taken for markup.
    const Case cases[] = {
        {"<p>one</p><p>two</p>", "one\ntwo"},
        {"line one<br>line two<br/>", "line one\nline two"},
        {"<ul><li>a</li><li>b <i>c</i></li></ul>", "a\nb c"},
        {"<table><tr><td>cell</td><td>next</td></tr></table>", "cell\nnext"},
        {"<html><head><title>T</title><style>p { color: red }</style></head>"
         "<body><div><p>  spaced \n  out  </p></div><script>x()</script></body></html>",
         "spaced out"},
        {"caf&eacute; &amp; 5&nbsp;% &lt;b&gt;", "caf\u00e9 & 5 % <b>"},
        {"<pre>keep  two\nlines</pre>", "keep  two\nlines"},
        {"<p>unclosed <b>bold", "unclosed bold"},
        {"no markup at all", "no markup at all"},
    };
    auto *stock = insert<RVStock>("Stock", {{"name", "Acme"}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        stock->setNotes(QString::fromUtf8(c.html), RVInstrument::NotesFormat::RichText);
        EXPECT_EQ(stock->notesAsString(), QString::fromUtf8(c.text));
        // Conversion leaves the notes themselves as they were given.
        EXPECT_EQ(stock->notes(), QString::fromUtf8(c.html));
    }
}

TEST_F(Instruments, PlainNotesStayPlainText)
{
    // Text that looks like markup is kept as typed, through the store and in the plain form that the
    // metadata records carry; only notes set as rich text are converted.
    const QString texts[] = {"a<b>c</b>d",  "<p>not a paragraph</p>", "x < y && y > z",
                             "&amp; stays", "line\n<br>next",         QString::fromUtf8("caf\xc3\xa9 \xe2\x98\x85")};
    for (const QString &text : texts) {
        // The name repeats the text, which is how each stock is found again after the reopening.
        auto *stock = insert<RVStock>("Stock", {{"name", text}});
        // No format is given, so the notes are plain text; the check after the reopening confirms
        // it.
        stock->setNotes(text);
        EXPECT_EQ(stock->notesAsString(), text);
        EXPECT_EQ(stock->valueForKey(u"notesAsString"), Value(text));
    }
    saveAndReopen();
    for (const QString &text : texts) {
        RVStock *found = nullptr;
        // A failed fetch counts as an empty list, and the assertion after the loop then reports
        // the text as not found.
        for (const auto &object :
             fetchEntityWithName(context.get(), "Stock", kit::Predicate(), nullptr).value_or(RVManagedObjectList()))
            if (object->value(u"name").toString() == text)
                found = dynamic_cast<RVStock *>(object.get());
        ASSERT_TRUE(found) << text.toStdString();
        EXPECT_EQ(found->notes(), text);
        EXPECT_EQ(found->notesFormat(), RVInstrument::NotesFormat::PlainText);
        EXPECT_EQ(found->notesAsString(), text);
    }
}

// A feed that asks for nothing: it supplies an identifier and a symbol format and leaves all
// requests empty.
class ForexFeed : public RVQuoteFeed
{
public:
    // The format turns EUR and USD into "EURUSD=X". The main bundle is not the feed's to delete,
    // hence the shared pointer whose deleter does nothing.
    ForexFeed()
        : RVQuoteFeed("forex.feed", kit::Dictionary{{"CrossCurrencySymbolFormat", "${baseCurrency}${quoteCurrency}=X"}},
                      std::shared_ptr<const kit::Bundle>(&kit::Bundle::main(), [](const kit::Bundle *) {}))
    { }
    void cancelAllRequests() override { }
    void updateAllQuotes() override { }
    void updateNow(const QStringList &) override { }
};

TEST_F(Instruments, CurrencyPairsAreMadeOnceWithoutUndo)
{
    // The feed must be registered and named as the default before the first pair is made, because
    // a new pair takes its feed from there.
    RVQuoteFeed::registerDataSource(kit::make<ForexFeed>());
    kit::UserDefaults::standard().setObjectForKey("forex.feed", RVDefaultFOREXDataSourceKey);
    context->processPendingChanges();
    context->undoManager()->removeAllActions();
    RVCrossCurrency *pair = RVCrossCurrency::crossCurrency("EUR", "USD", context.get());
    ASSERT_TRUE(pair);
    // The same two currencies in the same order give the same object, while the reverse order is a
    // pair of its own.
    EXPECT_EQ(RVCrossCurrency::crossCurrency("EUR", "USD", context.get()), pair);
    EXPECT_NE(RVCrossCurrency::crossCurrency("USD", "EUR", context.get()), pair);
    EXPECT_FALSE(context->undoManager()->canUndo());
    EXPECT_EQ(pair->symbol(), "EUR/USD");
    EXPECT_EQ(pair->historicalQuotesFeedSymbol(), "EUR/USD");
    EXPECT_EQ(pair->name(), "Euro vs. US Dollar");
    EXPECT_EQ(pair->quoteFeedIdentifier(), "forex.feed");
    // EUR to USD was asked for twice but is watched once, and each symbol is in the feed's own
    // format, not the pair's "EUR/USD".
    EXPECT_EQ(RVQuoteFeed::quoteFeedWithIdentifier("forex.feed")->watchedSymbols(),
              (QStringList{"EURUSD=X", "USDEUR=X"}));
    EXPECT_EQ(pair->historicalQuotesFeed(), &RVHistoricalExchangeRatesSource::sharedInstance());
    EXPECT_TRUE(pair->attributesByMetadataAttributes().isEmpty());

    // A pair found without a feed gets the default one.
    pair->setValue(u"quoteFeedIdentifier", Value());
    EXPECT_EQ(RVCrossCurrency::crossCurrency("EUR", "USD", context.get())->quoteFeedIdentifier(), "forex.feed");
    // The default and the registered feeds outlive this test, so both are taken back for those
    // that follow.
    kit::UserDefaults::standard().removeObjectForKey(RVDefaultFOREXDataSourceKey);
    RVQuoteFeed::removeAllQuoteFeeds();
}

TEST_F(Instruments, ValueAtDateAcrossCurrencies)
{
    // Closes of USD 10 on Friday 2009-06-05 and USD 12 on Tuesday 2009-06-09.
    auto *usd = insert<RVStock>("Stock", {{"currency", "USD"}});
    // The records are given newest first, as in the other lists here that hold more than one.
    usd->setHistoricalQuotes(RVHistoricalQuoteList{record(day(2009, 6, 9), 12), record(day(2009, 6, 5), 10)});
    auto *pence = insert<RVStock>("Stock", {{"currency", "GBp"}});
    pence->setHistoricalQuotes(RVHistoricalQuoteList{record(day(2009, 6, 5), 250)});
    auto *index = insert<RVIndex>("Index");
    index->setHistoricalQuotes(RVHistoricalQuoteList{record(day(2009, 6, 5), 4000)});
    // The closes and rates are numbers that a float holds exactly, such as 0.75 and 1.25, so the
    // expected amounts can be compared digit by digit.
    RVCrossCurrency::crossCurrency("USD", "EUR", context.get())
        ->setHistoricalQuotes(RVHistoricalQuoteList{record(day(2009, 6, 9), 0.75f), record(day(2009, 6, 5), 0.5f)});
    // The pair starts from pounds, not pence: an amount in GBp is divided by 100 before the rate
    // is applied.
    RVCrossCurrency::crossCurrency("GBP", "EUR", context.get())
        ->setHistoricalQuotes(RVHistoricalQuoteList{record(day(2009, 6, 5), 1.25f)});

    // Each case values two units. The pence stock on Monday the 8th has no record of that day, so
    // Friday's 250 and Friday's rate are used: 500 pence, 5 pounds, 6.25 euros. The index gives 2
    // × 4000 = 8000 whatever currency is asked for.
    const struct
    {
        RVInstrument *instrument;
        kit::Date date;
        const char *currency;
        const char *expected;
    } cases[] = {
        {usd, day(2009, 6, 5), "USD", "20"},
        {usd, day(2009, 6, 5), "EUR", "10"}, // 2 × 10 × 0.5
        {usd, day(2009, 6, 7), "EUR", "10"}, // Sunday: Friday's price and Friday's rate
        {usd, day(2009, 6, 9), "EUR", "18"}, // 2 × 12 × 0.75
        {pence, day(2009, 6, 5), "GBp", "500"},
        {pence, day(2009, 6, 5), "GBP", "5"}, // pence to pounds: no pair needed
        {pence, day(2009, 6, 8), "EUR", "6.25"}, // 500 / 100 × 1.25
        {index, day(2009, 6, 5), "JPY", "8000"}, // no currency: no conversion
        {index, day(2009, 6, 5), "GBp", "8000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.instrument->valueAtDate(c.date, Decimal(2), c.currency).toString(), c.expected)
            << c.instrument->type().toStdString() << " " << c.currency;

    // A pair with no rate for the date yet, and a currency nobody knows: no amount rather than a wrong one.
    EXPECT_TRUE(usd->valueAtDate(day(2009, 6, 5), Decimal(2), "CHF").isNaN());
    // Leaving out the missing rate would give 20 in both cases, a figure in dollars under another
    // currency's name.
    EXPECT_TRUE(usd->valueAtDate(day(2009, 6, 5), Decimal(2), "QQQ").isNaN());
}

} // namespace
