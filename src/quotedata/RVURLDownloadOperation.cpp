#include "RVURLDownloadOperation.h"

#include "foundation/RVBlockUtils.h"
#include "foundation/RVURLLoader.h"

#include "kit/NotificationCenter.h"

const QString RVURLDownloadOperationDidReceiveAuthenticationChallengeNotification =
    QStringLiteral("RVURLDownloadOperationDidReceiveAuthenticationChallengeNotification");
const QString RVURLDownloadOperationChallengeKey = QStringLiteral("Challenge");

RVURLDownloadOperation::RVURLDownloadOperation(const QUrl &url, RVURLDownloadOperationClient *client,
                                               kit::Value userData)
    : RVURLDownloadOperation(kit::UrlRequest(url), client, std::move(userData))
{ }

RVURLDownloadOperation::RVURLDownloadOperation(kit::UrlRequest request, RVURLDownloadOperationClient *client,
                                               kit::Value userData)
    : kit::DownloadOperation(std::move(request)), client_(client), userData_(std::move(userData))
{ }

RVURLDownloadOperation::~RVURLDownloadOperation() = default;

kit::Value RVURLDownloadOperation::userData() const
{
    std::lock_guard lock(mutex_);
    return userData_;
}

void RVURLDownloadOperation::setUserData(const kit::Value &userData)
{
    std::lock_guard lock(mutex_);
    userData_ = userData;
}

void RVURLDownloadOperation::cancel()
{
    {
        std::lock_guard lock(mutex_);
        client_ = nullptr;
    }
    kit::DownloadOperation::cancel();
}

RVURLDownloadOperationClient *RVURLDownloadOperation::currentClient() const
{
    std::lock_guard lock(mutex_);
    return isCancelled() ? nullptr : client_;
}

RVURLDownloadOperationClient *RVURLDownloadOperation::takeClient()
{
    std::lock_guard lock(mutex_);
    RVURLDownloadOperationClient *client = isCancelled() ? nullptr : client_;
    client_ = nullptr;
    return client;
}

void RVURLDownloadOperation::downloadDidStart()
{
    if (RVURLDownloadOperationClient *client = currentClient())
        client->URLDownloadOperationDidStart(*this);
}

void RVURLDownloadOperation::downloadDidReceiveResponse(const kit::UrlResponse &response)
{
    if (RVURLDownloadOperationClient *client = currentClient())
        client->URLDownloadOperationDidReceiveResponse(*this, response);
}

void RVURLDownloadOperation::downloadDidFinish(const QByteArray &data)
{
    if (RVURLDownloadOperationClient *client = takeClient())
        client->URLDownloadOperationDidFinishLoadingData(*this, data);
}

void RVURLDownloadOperation::downloadDidFail(const kit::UrlError &error)
{
    if (RVURLDownloadOperationClient *client = takeClient())
        client->URLDownloadOperationDidFailWithError(*this, RVErrorWithURLError(error));
}

void RVURLDownloadOperation::downloadDidReceiveChallenge(const kit::AuthenticationChallengeRef &challenge)
{
    if (isCancelled())
        return;
    const kit::Dictionary userInfo{{RVURLDownloadOperationChallengeKey, kit::Value(kit::Ref<kit::Object>(challenge))},
                                   {QStringLiteral("URL"), URL().toString()}};
    RVRunOnMainThread(false, [userInfo] {
        kit::NotificationCenter::defaultCenter().post(
            RVURLDownloadOperationDidReceiveAuthenticationChallengeNotification, nullptr, userInfo);
    });
    if (RVURLDownloadOperationClient *client = currentClient())
        client->URLDownloadOperationDidReceiveAuthenticationChallenge(*this, challenge);
}
