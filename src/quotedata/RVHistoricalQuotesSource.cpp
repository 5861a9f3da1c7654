#include "RVHistoricalQuotesSource.h"

#include "RVDataSourceRegistry.h"

#include "kit/Bundle.h"

KIT_CLASS(RVHistoricalQuotesSource, RVDataSource)
{
    cls.property("supportedTypes", &RVHistoricalQuotesSource::supportedTypes);
}

namespace {

RVDataSourceRegistry<RVHistoricalQuotesSource> &registry()
{
    static RVDataSourceRegistry<RVHistoricalQuotesSource> sources;
    return sources;
}

// There is no command-based history source: only the URL-based class is made.
struct Makers
{
    RVDataSource::Maker url;
};

Makers &makers()
{
    static Makers m;
    return m;
}

} // namespace

RVHistoricalQuotesSource::RVHistoricalQuotesSource(const QString &identifier, const kit::Dictionary &options, std::shared_ptr<const kit::Bundle> bundle)
    : RVDataSource(identifier, options, std::move(bundle))
{
}

RVHistoricalQuotesSource::~RVHistoricalQuotesSource() = default;

void RVHistoricalQuotesSource::registerDataSource(const kit::Ref<RVHistoricalQuotesSource> &source)
{
    if (source)
        registry().add(source);
}

RVHistoricalQuotesSource *RVHistoricalQuotesSource::historicalQuotesSourceWithIdentifier(const QString &identifier)
{
    return registry().find(identifier);
}

std::vector<kit::Ref<RVHistoricalQuotesSource>> RVHistoricalQuotesSource::historicalQuotesSources()
{
    return registry().all();
}

void RVHistoricalQuotesSource::setDataSourceMaker(Maker urlMaker)
{
    makers() = Makers{std::move(urlMaker)};
}

int RVHistoricalQuotesSource::registerHistoricalQuoteSourcesInBundle(const std::shared_ptr<const kit::Bundle> &bundle)
{
    return registerDataSourceInBundle(bundle, QStringLiteral("rvhistoricalquotesfeed"), QStringLiteral("DataSources"),
                                      Maker(), makers().url, [](const kit::Ref<RVDataSource> &source) {
                                          if (auto *typed = dynamic_cast<RVHistoricalQuotesSource *>(source.get()))
                                              registerDataSource(kit::Ref<RVHistoricalQuotesSource>(typed));
                                      });
}

void RVHistoricalQuotesSource::removeAllHistoricalQuotesSources()
{
    registry().clear();
}
