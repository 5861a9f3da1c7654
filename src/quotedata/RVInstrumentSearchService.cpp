#include "RVInstrumentSearchService.h"

#include "RVDataSourceRegistry.h"

#include "kit/Bundle.h"

KIT_CLASS(RVInstrumentSearchService, RVDataSource)
{
    cls.property("supportedTypes", &RVInstrumentSearchService::supportedTypes);
}

namespace {

RVDataSourceRegistry<RVInstrumentSearchService> &registry()
{
    static RVDataSourceRegistry<RVInstrumentSearchService> sources;
    return sources;
}

struct Makers
{
    RVDataSource::Maker script;
    RVDataSource::Maker url;
};

Makers &makers()
{
    static Makers m;
    return m;
}

} // namespace

RVInstrumentSearchService::RVInstrumentSearchService(const QString &identifier, const kit::Dictionary &options, std::shared_ptr<const kit::Bundle> bundle)
    : RVDataSource(identifier, options, std::move(bundle))
{
}

RVInstrumentSearchService::~RVInstrumentSearchService() = default;

void RVInstrumentSearchService::registerDataSource(const kit::Ref<RVInstrumentSearchService> &source)
{
    if (source)
        registry().add(source);
}

RVInstrumentSearchService *RVInstrumentSearchService::instrumentSearchServiceWithIdentifier(const QString &identifier)
{
    return registry().find(identifier);
}

std::vector<kit::Ref<RVInstrumentSearchService>> RVInstrumentSearchService::instrumentSearchServices()
{
    return registry().all();
}

void RVInstrumentSearchService::setDataSourceMakers(Maker scriptMaker, Maker urlMaker)
{
    makers() = Makers{std::move(scriptMaker), std::move(urlMaker)};
}

int RVInstrumentSearchService::registerFundamentalsDataSourcesInBundle(const std::shared_ptr<const kit::Bundle> &bundle)
{
    return registerDataSourceInBundle(bundle, QStringLiteral("rvsearchservice"), QStringLiteral("DataSources"),
                                      makers().script, makers().url, [](const kit::Ref<RVDataSource> &source) {
                                          if (auto *typed = dynamic_cast<RVInstrumentSearchService *>(source.get()))
                                              registerDataSource(kit::Ref<RVInstrumentSearchService>(typed));
                                      });
}

void RVInstrumentSearchService::removeAllInstrumentSearchServices()
{
    registry().clear();
}

std::vector<kit::Ref<RVInstrumentSearchService>> RVInstrumentSearchService::instrumentSearchServicesForInstrumentType(const QString &entityName)
{
    std::vector<kit::Ref<RVInstrumentSearchService>> result;
    for (const auto &service : registry().all())
        if (service->supportsInstrumentType(entityName))
            result.push_back(service);
    return result;
}

QString RVInstrumentSearchService::iconPath() const
{
    const kit::Value &icon = options().value(QStringLiteral("Icon"));
    if (!icon.isString() || icon.toString().isEmpty() || !bundle())
        return {};
    const QString name = icon.toString();
    if (name.contains(QLatin1Char('/')))
        return {};
    for (const char *type : {"png", "svg", "jpg", "tiff", "icns", "gif"}) {
        QString path = bundle()->pathForResource(name, QString::fromLatin1(type));
        if (path.isEmpty())
            path = bundle()->pathForResource(name, QString::fromLatin1(type), QStringLiteral("DataSources"));
        if (path.isEmpty())
            path = bundle()->pathForResource(name, QString::fromLatin1(type), QStringLiteral("Resources/DataSources"));
        if (!path.isEmpty())
            return path;
    }
    return {};
}
