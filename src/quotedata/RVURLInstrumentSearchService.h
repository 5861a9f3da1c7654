#pragma once

// RVURLInstrumentSearchService — a search service that downloads its option "URL" expanded with the
// search text (the variable "search", beside every option of the service). Each value goes into the
// address percent-encoded on its own, so a text such as "AT&T" reaches the service whole. A new
// search abandons the running one without a callback. A server that asks for credentials ends the
// search with a failure the client can show.

#include "RVInstrumentSearchService.h"
#include "foundation/RVURLLoader.h"

#include <QUrl>

class RVURLInstrumentSearchService : public RVInstrumentSearchService, private RVURLLoaderClient
{
    KIT_OBJECT(RVURLInstrumentSearchService)
public:
    RVURLInstrumentSearchService(const QString &identifier, const kit::Dictionary &options,
                                 std::shared_ptr<const kit::Bundle> bundle);
    ~RVURLInstrumentSearchService() override;

    void findInstrumentsMatchingString(const QString &searchString, RVInstrumentSearchServiceClient *client) override;
    void cancelSearchForClient(RVInstrumentSearchServiceClient *client) override;

    // The address of a search; empty when the option "URL" is missing or cannot be expanded.
    QUrl searchURL(const QString &searchString) const;
    bool isSearching() const { return urlLoader_ != nullptr; }

    // Makes the class the maker of URL-based search services.
    static void registerMaker(RVDataSource::Maker &maker);

private:
    void URLLoaderDidFinishLoadingData(RVURLLoader *loader, const QByteArray &data) override;
    void URLLoaderDidFailWithError(RVURLLoader *loader, const RVError &error) override;
    void URLLoaderDidReceiveAuthenticationChallenge(RVURLLoader *loader,
                                                    const kit::AuthenticationChallengeRef &challenge) override;
    void URLLoaderDidCancelLoad(RVURLLoader *loader) override;

    void dropLoader();

    kit::Ref<RVURLLoader> urlLoader_;
    RVInstrumentSearchServiceClient *client_ = nullptr;
    kit::Ref<kit::Object> retainedClient_;
};
