/*
 * Acts as the delegate of one kit::UrlTransfer and turns its callbacks into client calls.
 * initWithURL builds the loader and starts the connection; the response sets the status, the data
 * pieces collect in data_, and the finish or the failure decides what the client is told. client_
 * is not owned and becomes null on cancel, so it is tested before each use.
 */
#include "RVURLLoader.h"

#include "kit/Assert.h"

#include "kit/NotificationCenter.h"

const QString RVURLLoaderDidFailNotification = QStringLiteral("RVURLLoaderDidFailNotification");
const QString RVURLLoaderErrorKey = QStringLiteral("Error");
const QString RVURLLoaderDidReceiveAuthenticationChallengeNotification =
    QStringLiteral("RVURLLoaderDidReceiveAuthenticationChallengeNotification");
const QString RVURLLoaderChallengeKey = QStringLiteral("Challenge");

RVError RVErrorWithURLError(const kit::UrlError &error)
{
    kit::Dictionary userInfo;
    userInfo.insert(kit::Value(RVLocalizedDescriptionKey), error.description);
    // The URL entry is left out when the transfer gives none, so readers of the error must expect
    // that key to be missing.
    if (!error.url.isEmpty())
        userInfo.insert(kit::Value(RVURLErrorKey), error.url.toString());
    return RVError(kit::UrlError::domain(), static_cast<qint64>(error.code), std::move(userInfo));
}

kit::Ref<RVURLLoader> RVURLLoader::initWithURL(const QUrl &url, RVURLLoaderClient *client, std::any userData)
{
    // The reference is taken before the download starts, so a temporary one made in a callback
    // would not be the last.
    kit::Ref<RVURLLoader> loader(new RVURLLoader(url, client, std::move(userData)));
    loader->_startDownload();
    return loader;
}

RVURLLoader::RVURLLoader(const QUrl &url, RVURLLoaderClient *client, std::any userData)
    : client_(client), url_(url), userData_(std::move(userData))
{ }

// Ends quietly: unlike cancel(), it does not send URLLoaderDidCancelLoad.
RVURLLoader::~RVURLLoader()
{
    client_ = nullptr;
    if (connection_)
        connection_->cancel();
}

void RVURLLoader::_startDownload()
{
    connection_ =
        std::make_unique<kit::UrlTransfer>(kit::UrlRequest(url_), static_cast<kit::UrlTransfer::Delegate *>(this));
    connection_->start();
}

void RVURLLoader::cancel()
{
    kit::Ref<RVURLLoader> self(this); // the client may let us go in its callback
    if (connection_)
        connection_->cancel();
    // Copied out before the member is cleared, so the client still gets this one message; a second
    // cancel finds null and tells nobody.
    RVURLLoaderClient *client = client_;
    client_ = nullptr; // nothing more reaches it, also from within its own callback
    if (client)
        client->URLLoaderDidCancelLoad(this);
}

void RVURLLoader::transferDidReceiveResponse(kit::UrlTransfer &, const kit::UrlResponse &response)
{
    statusCode_ = response.statusCode;
}

void RVURLLoader::transferDidReceiveData(kit::UrlTransfer &, const QByteArray &data) { data_.append(data); }

void RVURLLoader::transferDidFinish(kit::UrlTransfer &)
{
    // Keeps the loader alive until this method returns, even if the client drops its last
    // reference in the callback.
    kit::Ref<RVURLLoader> self(this);
    // Status 399 still delivers the data, while 404 becomes an error with code 404 and the
    // received body is not passed on. The status starts at 0, so a transfer that reported none
    // counts as a success.
    if (statusCode_ >= 400) {
        // An error page is not the answer the client asked for.
        RVError error;
        RVErrorDetailedSet(&error, RVErrorDomain(), statusCode_, __FILE__, __LINE__,
                           QStringLiteral("The server answered with HTTP status %1.").arg(statusCode_),
                           RVLocalizedDescriptionKey, url_.toString(), RVURLErrorKey);
        _didFailWithError(error);
        return;
    }
    _didFinishLoadingData(data_);
}

void RVURLLoader::transferDidFail(kit::UrlTransfer &, const kit::UrlError &error)
{
    kit::Ref<RVURLLoader> self(this);
    _didFailWithError(RVErrorWithURLError(error));
}

void RVURLLoader::transferDidReceiveChallenge(kit::UrlTransfer &, const kit::AuthenticationChallengeRef &challenge)
{
    kit::Ref<RVURLLoader> self(this);
    _didReceiveAuthenticationChallenge(challenge);
}

void RVURLLoader::transferDidCancelChallenge(kit::UrlTransfer &) { cancel(); }

void RVURLLoader::_didFinishLoadingData(const QByteArray &data)
{
    if (client_)
        client_->URLLoaderDidFinishLoadingData(this, data);
}

void RVURLLoader::_didReceiveAuthenticationChallenge(const kit::AuthenticationChallengeRef &challenge)
{
    kit::Dictionary userInfo;
    userInfo.insert(kit::Value(RVURLLoaderChallengeKey), kit::Value(kit::Ref<kit::Object>(challenge.get())));
    kit::NotificationCenter::defaultCenter().post(RVURLLoaderDidReceiveAuthenticationChallengeNotification,
                                                  kit::Ref<kit::Object>(this), std::move(userInfo));
    // Tested after the post: if an observer cancels the loader during it, the client has been told
    // of the cancel and does not get the challenge as well.
    if (client_)
        client_->URLLoaderDidReceiveAuthenticationChallenge(this, challenge);
}

void RVURLLoader::_didFailWithError(const RVError &error)
{
    kit::Dictionary userInfo;
    userInfo.insert(kit::Value(RVURLLoaderErrorKey), error.toValue());
    kit::NotificationCenter::defaultCenter().post(RVURLLoaderDidFailNotification, kit::Ref<kit::Object>(this),
                                                  std::move(userInfo));
    // As with a challenge, an observer that cancels during the post leaves no client to tell here.
    if (client_)
        client_->URLLoaderDidFailWithError(this, error);
}
