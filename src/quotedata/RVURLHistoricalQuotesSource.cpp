#include "RVURLHistoricalQuotesSource.h"

#include "foundation/RVErrorCodes.h"

#include "foundation/RVBlockUtils.h"
#include "foundation/RVLog.h"
#include "foundation/RVTemplateEngine.h"

#include "kit/DateFormatter.h"
#include "kit/Url.h"
#include "kit/UserDefaults.h"
#include "kit/Bundle.h"

#include <QDateTime>

namespace {

kit::Dictionary dateVariable(const kit::Date &date)
{
    const QDate day = date.toQDateTime().date();
    return kit::Dictionary{{QStringLiteral("day"), day.day()},
                           {QStringLiteral("month"), day.month() - 1},
                           {QStringLiteral("year"), day.year()}};
}

RVHistoricalQuotesDownloadActivity *activityOf(const RVURLDownloadOperation &operation)
{
    return operation.userData().toObject<RVHistoricalQuotesDownloadActivity>();
}

void finishActivity(const kit::Ref<RVHistoricalQuotesDownloadActivity> &activity, const QString &status)
{
    RVRunOnMainThread(false, [activity, status] {
        activity->setStatusText(status);
        activity->setIsDone(true);
        RVRunAfterDelay(1.0, [activity] { RVActivityManager::sharedInstance().removeActivity(activity.get()); });
    });
}

} // namespace

KIT_CLASS(RVHistoricalQuotesDownloadActivity, RVActivity) { }

RVHistoricalQuotesDownloadActivity::RVHistoricalQuotesDownloadActivity(const QString &title, const QString &statusText,
                                                                       RVHistoricalQuotesSourceClient *client)
    : RVActivity(title, statusText), client_(client)
{
    if (client)
        retained_ = kit::Ref<kit::Object>(&client->historicalQuotesClientObject());
}

RVHistoricalQuotesDownloadActivity::~RVHistoricalQuotesDownloadActivity() = default;

void RVHistoricalQuotesDownloadActivity::clearClient()
{
    client_ = nullptr;
    // The last reference may be the main thread's object: let it go there.
    kit::Ref<kit::Object> released = std::move(retained_);
    if (released)
        RVRunOnMainThread(false, [released] {});
}

KIT_CLASS(RVURLHistoricalQuotesSource, RVHistoricalQuotesSource) { }

RVURLHistoricalQuotesSource::RVURLHistoricalQuotesSource(const QString &identifier, const kit::Dictionary &options,
                                                         std::shared_ptr<const kit::Bundle> bundle)
    : RVHistoricalQuotesSource(identifier, options, std::move(bundle))
{
    const kit::Value width =
        kit::UserDefaults::standard().objectForKey(QStringLiteral("MaximumConcurrentHistoricalQuotesDownload"));
    int count = kDefaultMaximumConcurrentDownloads;
    if (width.isNumber() || width.isString()) {
        const qint64 value = width.toInt64();
        if (value > 0)
            count = static_cast<int>(std::min<qint64>(value, 64));
    }
    queue_ = std::make_unique<kit::OperationQueue>(count);
    queue_->setName(QStringLiteral("History ") + identifier);
}

RVURLHistoricalQuotesSource::~RVURLHistoricalQuotesSource()
{
    // Running downloads end before the source they call goes.
    queue_->cancelAllOperations();
    queue_.reset();
}

void RVURLHistoricalQuotesSource::registerMaker()
{
    setDataSourceMaker([](const QString &identifier, const kit::Dictionary &options,
                          const std::shared_ptr<const kit::Bundle> &bundle, const QString &) {
        return kit::Ref<RVDataSource>(kit::make<RVURLHistoricalQuotesSource>(identifier, options, bundle));
    });
}

kit::Dictionary RVURLHistoricalQuotesSource::requestVariables(const QString &symbol,
                                                              const std::optional<kit::Date> &startDateIn,
                                                              const std::optional<kit::Date> &endDate) const
{
    const kit::Dictionary &opts = options();
    QString locale = opts.value(QStringLiteral("Locale")).toString();
    if (locale.isEmpty())
        locale = QStringLiteral("en_US");

    std::optional<kit::Date> startDate = startDateIn;
    const kit::Value defaultStart = opts.value(QStringLiteral("DefaultStartDate"));
    const kit::Value dateFormat = opts.value(QStringLiteral("DateFormat"));
    if (!startDate && defaultStart.isString() && dateFormat.isString()) {
        kit::DateFormatter reader;
        reader.setLocaleIdentifier(locale);
        reader.setDateFormat(dateFormat.toString());
        startDate = reader.dateFromString(defaultStart.toString());
    }

    kit::Dictionary variables = opts;
    if (startDate)
        variables.insert(QStringLiteral("startDate"), dateVariable(*startDate));
    if (endDate)
        variables.insert(QStringLiteral("endDate"), dateVariable(*endDate));
    const kit::Value queryFormat = opts.value(QStringLiteral("QueryDateFormat"));
    if (queryFormat.isString()) {
        kit::DateFormatter writer;
        writer.setLocaleIdentifier(locale);
        writer.setDateFormat(queryFormat.toString());
        if (startDate)
            variables.insert(QStringLiteral("formattedStartDate"), writer.stringFromDate(*startDate));
        if (endDate)
            variables.insert(QStringLiteral("formattedEndDate"), writer.stringFromDate(*endDate));
    }
    variables.insert(QStringLiteral("symbol"), symbol);
    return variables;
}

QUrl RVURLHistoricalQuotesSource::requestURL(const QString &symbol, const std::optional<kit::Date> &startDate,
                                             const std::optional<kit::Date> &endDate) const
{
    const kit::Value urlTemplate = options().value(QStringLiteral("URL"));
    if (!urlTemplate.isString())
        return QUrl();
    // Each value is percent-encoded on its own, so a symbol or date can never change the URL's shape.
    const std::optional<QString> text = stringByExpandingVariablesInDictionary(
        urlTemplate.toString(), requestVariables(symbol, startDate, endDate), RVTemplateEscaping::URLPercentEncoding);
    if (!text)
        return QUrl();
    // What the template's own text holds that a URL cannot is escaped too.
    QUrl url(kit::percentEncodedUrlText(*text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return QUrl();
    return url;
}

void RVURLHistoricalQuotesSource::getHistoricalQuotesForSymbol(const QString &symbol,
                                                               const std::optional<kit::Date> &startDate,
                                                               const std::optional<kit::Date> &endDate,
                                                               RVHistoricalQuotesSourceClient *client)
{
    if (!client)
        return;
    RVError error;
    if (!options().value(QStringLiteral("URL")).isString()) {
        RVErrorDetailedSet(&error, RVErrorDomain(), RVSourceSetupError, __FILE__, __LINE__,
                           kit::localized("The history source has no URL."), RVLocalizedDescriptionKey);
        client->historicalQuotesSourceFailedWithError(*this, error);
        return;
    }
    const QUrl url = requestURL(symbol, startDate, endDate);
    if (!url.isValid()) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLogIndent();
        RVLog("Bad URL for symbol: %@", symbol);
        RVLogOutdent();
        RVErrorDetailedSet(&error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                           kit::localized("Historical quotes unavailble at this time."), RVLocalizedDescriptionKey);
        client->historicalQuotesSourceFailedWithError(*this, error);
        return;
    }
    auto activity = kit::make<RVHistoricalQuotesDownloadActivity>(
        kit::format(kit::localized("Updating historical quotes for %@"), symbol),
        kit::format(kit::localized("Downloading historical quotes from %@"), name()), client);
    kit::UrlRequest request(url);
    request.timeoutInterval = timeout_;
    request.maximumDuration = maximumDuration_;
    queue_->addOperation(std::make_shared<RVURLDownloadOperation>(
        request, static_cast<RVURLDownloadOperationClient *>(this), kit::Value(activity)));
}

void RVURLHistoricalQuotesSource::URLDownloadOperationDidStart(RVURLDownloadOperation &operation)
{
    kit::Ref<RVHistoricalQuotesDownloadActivity> activity(activityOf(operation));
    if (activity)
        RVRunOnMainThread(false, [activity] { RVActivityManager::sharedInstance().addActivity(activity.get()); });
}

void RVURLHistoricalQuotesSource::fail(RVHistoricalQuotesDownloadActivity *activity, const RVError &error,
                                       const QString &status)
{
    if (!activity)
        return;
    if (RVHistoricalQuotesSourceClient *client = activity->client())
        client->historicalQuotesSourceFailedWithError(*this, error);
    activity->clearClient();
    kit::Ref<RVHistoricalQuotesDownloadActivity> keep(activity);
    if (status.isEmpty())
        RVRunOnMainThread(false, [keep] { RVActivityManager::sharedInstance().removeActivity(keep.get()); });
    else
        finishActivity(keep, status);
}

void RVURLHistoricalQuotesSource::URLDownloadOperationDidReceiveResponse(RVURLDownloadOperation &operation,
                                                                         const kit::UrlResponse &response)
{
    if (!response.isHttp() || response.statusCode < 400)
        return;
    kit::Ref<RVHistoricalQuotesDownloadActivity> activity(activityOf(operation));
    operation.setUserData(kit::Value());
    operation.cancel();
    RVError error;
    RVErrorDetailedSet(&error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                       kit::localized("Historical quotes unavailble at this time."), RVLocalizedDescriptionKey,
                       kit::Value(static_cast<qint64>(response.statusCode)), QStringLiteral("HTTPStatusCode"));
    fail(activity.get(), error, kit::localized("No new historical quotes available."));
}

void RVURLHistoricalQuotesSource::URLDownloadOperationDidFinishLoadingData(RVURLDownloadOperation &operation,
                                                                           const QByteArray &data)
{
    kit::Ref<RVHistoricalQuotesDownloadActivity> activity(activityOf(operation));
    if (!activity)
        return;
    RVRunOnMainThread(false, [activity] { activity->setStatusText(kit::localized("Parsing quote data…")); });
    parseData(data, activity->client());
    activity->clearClient();
    finishActivity(activity, kit::localized("Done updating historical quotes."));
}

void RVURLHistoricalQuotesSource::URLDownloadOperationDidFailWithError(RVURLDownloadOperation &operation,
                                                                       const RVError &error)
{
    kit::Ref<RVHistoricalQuotesDownloadActivity> activity(activityOf(operation));
    fail(activity.get(), error, QString());
}
