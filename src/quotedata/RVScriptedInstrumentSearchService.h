#pragma once

// RVScriptedInstrumentSearchService — a search service that runs its command with the search text as
// the only argument and the service's options as environment, and reads the command's output. It
// runs one search at a time: a search asked for while one runs is logged and not answered. A
// command that fails reports the option "Error<status>" (itself looked up once more as an option
// key when such a key exists), else "Error <status>".

#include "RVCommandExecutor.h"
#include "RVInstrumentSearchService.h"

#include <memory>

class RVScriptedInstrumentSearchService : public RVInstrumentSearchService, private RVCommandExecutorClient
{
    KIT_OBJECT(RVScriptedInstrumentSearchService)
public:
    RVScriptedInstrumentSearchService(const QString &identifier, const kit::Dictionary &options,
                                      std::shared_ptr<const kit::Bundle> bundle, const QString &commandPath);
    ~RVScriptedInstrumentSearchService() override;

    void findInstrumentsMatchingString(const QString &searchString, RVInstrumentSearchServiceClient *client) override;
    void cancelSearchForClient(RVInstrumentSearchServiceClient *client) override;

    const QString &commandPath() const { return commandPath_; }
    bool isSearching() const { return commandExecutor_ != nullptr; }

    // Makes the class the maker of command-based search services.
    static void registerMaker(RVDataSource::Maker &maker);

private:
    void commandExecutorFinishedWithOutput(RVCommandExecutor &executor, const QByteArray &output) override;
    void commandExecutorFailedWithErrorCode(RVCommandExecutor &executor, unsigned status) override;

    QString commandPath_;
    std::unique_ptr<RVCommandExecutor> commandExecutor_;
    RVInstrumentSearchServiceClient *client_ = nullptr;
    kit::Ref<kit::Object> retainedClient_;
};
