#include "RVURLQuoteFeed.h"

#include "foundation/RVBlockUtils.h"
#include "foundation/RVLog.h"
#include "foundation/RVTemplateEngine.h"

#include "kit/Url.h"
#include "kit/Bundle.h"

KIT_CLASS(RVURLQuoteFeed, RVPollingQuoteFeed) { }

RVURLQuoteFeed::RVURLQuoteFeed(const QString &identifier, const kit::Dictionary &options,
                               std::shared_ptr<const kit::Bundle> bundle)
    : RVPollingQuoteFeed(identifier, options, std::move(bundle)), queue_(std::make_unique<kit::OperationQueue>())
{
    queue_->setName(QStringLiteral("Quotes ") + identifier);
}

RVURLQuoteFeed::~RVURLQuoteFeed()
{
    queue_->cancelAllOperations();
    queue_.reset();
}

void RVURLQuoteFeed::registerMaker(RVDataSource::Maker &maker)
{
    maker = [](const QString &identifier, const kit::Dictionary &options,
               const std::shared_ptr<const kit::Bundle> &bundle, const QString &) {
        return kit::Ref<RVDataSource>(kit::make<RVURLQuoteFeed>(identifier, options, bundle));
    };
}

QUrl RVURLQuoteFeed::urlForSymbols(const QStringList &symbols) const
{
    const kit::Value urlTemplate = options().value(QStringLiteral("URL"));
    if (!urlTemplate.isString())
        return QUrl();
    QStringList encoded;
    encoded.reserve(symbols.size());
    for (const QString &symbol : symbols)
        encoded.append(kit::percentEncodedUrlValue(symbol));
    kit::Dictionary variables = options();
    variables.insert(QStringLiteral("symbols"), encoded.join(symbolSeparator()));
    RVTemplateEngine engine;
    // The symbols are encoded one by one above; every other value is encoded here.
    engine.setValueEscaper([](const QString &name, const QString &value) {
        return name == u"symbols" ? value : kit::percentEncodedUrlValue(value);
    });
    const std::optional<QString> text = engine.stringByExpandingTemplate(urlTemplate.toString(), variables);
    if (!text)
        return QUrl();
    // The template's own text may hold what a URL cannot ("f=last price"): that is escaped here,
    // the values were escaped on their own above.
    QUrl url(kit::percentEncodedUrlText(*text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return QUrl();
    return url;
}

void RVURLQuoteFeed::requestQuotesForSymbols(const QStringList &symbols, unsigned generation)
{
    RVPollingQuoteFeed::requestQuotesForSymbols(symbols, generation);
    const QUrl url = urlForSymbols(symbols);
    if (!url.isValid()) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLogIndent();
        RVLog("Bad URL: %@", options().value(QStringLiteral("URL")));
        RVLogOutdent();
        batchFailed(symbols, generation);
        return;
    }
    kit::UrlRequest request(url);
    request.timeoutInterval = timeout_;
    request.maximumDuration = maximumDuration_;
    queue_->addOperation(std::make_shared<RVURLDownloadOperation>(
        request, static_cast<RVURLDownloadOperationClient *>(this), batchData(symbols, generation)));
}

void RVURLQuoteFeed::cancelOutstandingRequests() { queue_->cancelAllOperations(); }

void RVURLQuoteFeed::failBatch(RVURLDownloadOperation &operation, const RVError &error)
{
    // The failure is told before the batch counts as answered: both reach the main thread in this
    // order, so that a listener knows of it by the time the batch's update and the cycle's end arrive.
    const kit::Value data = operation.userData();
    postNotification(
        RVQuoteFeedFailedNotification,
        kit::Dictionary{{RVQuoteFeedErrorKey, error.toValue()}, {RVQuoteFeedURLKey, operation.URL().toString()}});
    batchFailed(batchSymbols(data), batchGeneration(data));
}

void RVURLQuoteFeed::URLDownloadOperationDidReceiveResponse(RVURLDownloadOperation &operation,
                                                            const kit::UrlResponse &response)
{
    if (!response.isHttp() || response.statusCode < 400)
        return;
    RVError error;
    RVErrorDetailedSet(&error, RVErrorDomain(), response.statusCode, __FILE__, __LINE__,
                       kit::format(kit::localized("The server answered with status %d."), response.statusCode),
                       RVLocalizedDescriptionKey, operation.URL().toString(), RVURLErrorKey);
    failBatch(operation, error);
    operation.cancel();
}

void RVURLQuoteFeed::URLDownloadOperationDidFinishLoadingData(RVURLDownloadOperation &operation, const QByteArray &data)
{
    const kit::Value batch = operation.userData();
    parseQuotesInData(data, batchSymbols(batch), batchGeneration(batch));
}

void RVURLQuoteFeed::URLDownloadOperationDidFailWithError(RVURLDownloadOperation &operation, const RVError &error)
{
    failBatch(operation, error);
}

void RVURLQuoteFeed::URLDownloadOperationDidReceiveAuthenticationChallenge(
    RVURLDownloadOperation &, const kit::AuthenticationChallengeRef &challenge)
{
    kit::Ref<RVURLQuoteFeed> self(this);
    const kit::Value keep(challenge);
    RVRunOnMainThread(false, [self, keep] {
        self->stopFeed();
        self->postNotification(RVURLQuoteFeedDidReceiveAuthenticationChallengeNotification,
                               kit::Dictionary{{RVURLQuoteFeedChallengeKey, kit::Value(keep)}});
    });
}
