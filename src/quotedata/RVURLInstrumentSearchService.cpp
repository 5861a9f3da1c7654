#include "RVURLInstrumentSearchService.h"

#include "foundation/RVErrorCodes.h"

#include "foundation/RVLog.h"
#include "foundation/RVTemplateEngine.h"

#include "kit/Url.h"

KIT_CLASS(RVURLInstrumentSearchService, RVInstrumentSearchService) { }

RVURLInstrumentSearchService::RVURLInstrumentSearchService(const QString &identifier, const kit::Dictionary &options,
                                                           std::shared_ptr<const kit::Bundle> bundle)
    : RVInstrumentSearchService(identifier, options, std::move(bundle))
{ }

RVURLInstrumentSearchService::~RVURLInstrumentSearchService() { dropLoader(); }

void RVURLInstrumentSearchService::registerMaker(RVDataSource::Maker &maker)
{
    maker = [](const QString &identifier, const kit::Dictionary &options,
               const std::shared_ptr<const kit::Bundle> &bundle, const QString &) {
        return kit::Ref<RVDataSource>(kit::make<RVURLInstrumentSearchService>(identifier, options, bundle));
    };
}

QUrl RVURLInstrumentSearchService::searchURL(const QString &searchString) const
{
    const kit::Value &templateValue = options().value(QStringLiteral("URL"));
    if (!templateValue.isString())
        return QUrl();
    kit::Dictionary variables = options();
    variables.insert(QStringLiteral("search"), searchString);
    RVTemplateEngine engine;
    // Each value on its own: the text of the template is the address, the values are data.
    engine.setEscaping(RVTemplateEscaping::URLPercentEncoding);
    const std::optional<QString> expanded = engine.stringByExpandingTemplate(templateValue.toString(), variables);
    if (!expanded)
        return QUrl();
    // What the template's own text holds that a URL cannot is escaped too.
    const QUrl url(kit::percentEncodedUrlText(*expanded), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

void RVURLInstrumentSearchService::findInstrumentsMatchingString(const QString &searchString,
                                                                 RVInstrumentSearchServiceClient *client)
{
    RV_LOG_SCOPE();
    dropLoader();
    if (!client)
        return;
    const QUrl url = searchURL(searchString);
    RVLog("%s = %@", "searchString", searchString);
    RVLog("%s = %@", "url", url.toString());
    client_ = client;
    retainedClient_ = kit::Ref<kit::Object>(&client->instrumentSearchClientObject());
    if (!url.isValid() || url.isEmpty()) {
        RVError error;
        RVErrorDetailedSet(&error, RVErrorDomain(), RVSourceSetupError, __FILE__, __LINE__,
                           kit::Value(QStringLiteral("The search service %1 has no usable address.").arg(identifier())),
                           RVLocalizedDescriptionKey);
        const kit::Ref<kit::Object> keep = std::move(retainedClient_);
        client_ = nullptr;
        client->instrumentSearchServiceFailedWithError(*this, error);
        return;
    }
    urlLoader_ = RVURLLoader::initWithURL(url, this);
}

void RVURLInstrumentSearchService::cancelSearchForClient(RVInstrumentSearchServiceClient *) { dropLoader(); }

void RVURLInstrumentSearchService::dropLoader()
{
    if (urlLoader_) {
        kit::Ref<RVURLLoader> loader = std::move(urlLoader_);
        loader->cancel(); // tells this service, which has already let it go
    }
    client_ = nullptr;
    retainedClient_ = {};
}

void RVURLInstrumentSearchService::URLLoaderDidFinishLoadingData(RVURLLoader *loader, const QByteArray &data)
{
    if (loader != urlLoader_.get())
        return;
    const kit::Ref<kit::Object> keep(this);
    RVInstrumentSearchServiceClient *client = client_;
    const kit::Ref<kit::Object> keepClient = std::move(retainedClient_);
    urlLoader_ = {};
    client_ = nullptr;
    parseData(data, client);
}

void RVURLInstrumentSearchService::URLLoaderDidFailWithError(RVURLLoader *loader, const RVError &cause)
{
    if (loader != urlLoader_.get())
        return;
    const kit::Ref<kit::Object> keep(this);
    RVInstrumentSearchServiceClient *client = client_;
    const kit::Ref<kit::Object> keepClient = std::move(retainedClient_);
    const QUrl url = loader->URL();
    urlLoader_ = {};
    client_ = nullptr;
    RVError error = cause;
    RVNetworkErrorWithRecoveryAttempter(&error, url);
    client->instrumentSearchServiceFailedWithError(*this, error);
}

void RVURLInstrumentSearchService::URLLoaderDidReceiveAuthenticationChallenge(
    RVURLLoader *loader, const kit::AuthenticationChallengeRef &challenge)
{
    RV_LOG_SCOPE();
    if (loader != urlLoader_.get())
        return;
    // Nobody answers the challenge of a search: the search ends with a failure the sheet can show
    // instead of waiting for ever.
    const kit::Ref<kit::Object> keep(this);
    RVInstrumentSearchServiceClient *client = client_;
    const kit::Ref<kit::Object> keepClient = std::move(retainedClient_);
    const QUrl url = loader->URL();
    kit::Ref<RVURLLoader> dropped = std::move(urlLoader_);
    client_ = nullptr;
    challenge->cancel();
    RVError error;
    RVErrorDetailedSet(&error, RVErrorDomain(), RVAuthenticationRequiredError, __FILE__, __LINE__,
                       kit::Value(QStringLiteral("The search service asks for a password.")), RVLocalizedDescriptionKey,
                       kit::Value(url.toString()), RVURLErrorKey);
    client->instrumentSearchServiceFailedWithError(*this, error);
}

void RVURLInstrumentSearchService::URLLoaderDidCancelLoad(RVURLLoader *loader)
{
    if (loader == urlLoader_.get()) {
        urlLoader_ = {};
        client_ = nullptr;
        retainedClient_ = {};
    }
}
