/*
 * Runs an instrument search as an external command and passes its output to the inherited parser.
 * A running search is held in three members that are set together: the executor, the bare client
 * pointer and a reference that retains the client's object. A non-null executor is what marks the
 * service as busy. Both callbacks move these members into locals before the client hears anything,
 * so the client can start its next search from inside the notification. Cancelling clears all
 * three without a call to the client.
 */
#include "RVScriptedInstrumentSearchService.h"

#include "foundation/RVErrorCodes.h"

#include "foundation/RVBlockUtils.h"
#include "foundation/RVLog.h"

#include "kit/Bundle.h"
#include "kit/Format.h"

KIT_CLASS(RVScriptedInstrumentSearchService, RVInstrumentSearchService) { }

RVScriptedInstrumentSearchService::RVScriptedInstrumentSearchService(const QString &identifier,
                                                                     const kit::Dictionary &options,
                                                                     std::shared_ptr<const kit::Bundle> bundle,
                                                                     const QString &commandPath)
    : RVInstrumentSearchService(identifier, options, std::move(bundle)), commandPath_(commandPath)
{ }

RVScriptedInstrumentSearchService::~RVScriptedInstrumentSearchService() = default;

void RVScriptedInstrumentSearchService::registerMaker(RVDataSource::Maker &maker)
{
    maker = [](const QString &identifier, const kit::Dictionary &options,
               const std::shared_ptr<const kit::Bundle> &bundle, const QString &commandPath) {
        return kit::Ref<RVDataSource>(
            kit::make<RVScriptedInstrumentSearchService>(identifier, options, bundle, commandPath));
    };
}

void RVScriptedInstrumentSearchService::findInstrumentsMatchingString(const QString &searchString,
                                                                      RVInstrumentSearchServiceClient *client)
{
    // The running search keeps its executor and client. Overwriting client_ here would deliver the
    // earlier search's result to the later client.
    if (commandExecutor_) {
        RVLog("Can't handle more than one request at any given time");
        return;
    }
    if (!client)
        return;
    client_ = client;
    // client_ is a bare pointer, so this reference is what keeps it valid until a callback or a
    // cancel ends the search.
    retainedClient_ = kit::Ref<kit::Object>(&client->instrumentSearchClientObject());
    commandExecutor_ = std::make_unique<RVCommandExecutor>(commandPath_, QStringList{searchString},
                                                           static_cast<RVCommandExecutorClient *>(this), kit::Value(),
                                                           std::optional<kit::Dictionary>(options()));
}

void RVScriptedInstrumentSearchService::cancelSearchForClient(RVInstrumentSearchServiceClient *)
{
    commandExecutor_.reset();
    client_ = nullptr;
    retainedClient_ = {};
}

void RVScriptedInstrumentSearchService::commandExecutorFinishedWithOutput(RVCommandExecutor &executor,
                                                                          const QByteArray &output)
{
    // A callback from an executor that is no longer the current one is dropped, as its client has
    // already been let go.
    if (&executor != commandExecutor_.get())
        return;
    // The client may give up its last reference to the service while it is being notified; this
    // one keeps the object alive to the end of the method.
    const kit::Ref<kit::Object> keep(this);
    RVInstrumentSearchServiceClient *client = client_;
    const kit::Ref<kit::Object> keepClient = std::move(retainedClient_);
    client_ = nullptr;
    // The executor is let go after this callback has returned.
    std::unique_ptr<RVCommandExecutor> done = std::move(commandExecutor_);
    parseData(output, client);
    // The empty block exists only to own the executor, whose own method is still on the call stack
    // here. A shared pointer is used because capturing a unique one would make the lambda
    // impossible to copy.
    RVRunOnRunLoop([done = std::shared_ptr<RVCommandExecutor>(std::move(done))] {});
}

void RVScriptedInstrumentSearchService::commandExecutorFailedWithErrorCode(RVCommandExecutor &executor, unsigned status)
{
    if (&executor != commandExecutor_.get())
        return;
    const kit::Ref<kit::Object> keep(this);
    RVInstrumentSearchServiceClient *client = client_;
    const kit::Ref<kit::Object> keepClient = std::move(retainedClient_);
    client_ = nullptr;
    std::unique_ptr<RVCommandExecutor> done = std::move(commandExecutor_);

    QString text;
    // Status 3 looks up "Error3". If that option is "NoMatch", the option "NoMatch" supplies the
    // text when it is a string, and otherwise "NoMatch" itself is the text.
    const kit::Value &named = options().value(QStringLiteral("Error%1").arg(status));
    if (named.isString()) {
        text = named.toString();
        const kit::Value &again = options().value(text);
        if (again.isString())
            text = again.toString();
    } else {
        text = kit::format(kit::localizedString(QString(), QStringLiteral("Error %u"), QString()), status);
    }
    RVError error;
    RVErrorDetailedSet(&error, RVErrorDomain(), RVRequestRefusedError, __FILE__, __LINE__, kit::Value(text),
                       RVLocalizedDescriptionKey);
    client->instrumentSearchServiceFailedWithError(*this, error);
    RVRunOnRunLoop([done = std::shared_ptr<RVCommandExecutor>(std::move(done))] {});
}
