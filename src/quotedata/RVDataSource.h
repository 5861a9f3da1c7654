#pragma once

// RVDataSource — the common base of every source of market data (quote feeds, instrument search
// services, historical-quotes sources). A data source is made from one option list found in a bundle
// (a plug-in or the application itself) and lives in the registry of its family for the whole run.

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kit {
class Bundle;
}

class RVDataSource : public kit::Object
{
    KIT_OBJECT(RVDataSource)
public:
    RVDataSource(const QString &identifier, const kit::Dictionary &options, std::shared_ptr<const kit::Bundle> bundle);
    ~RVDataSource() override;

    // The option "Symbology", or an empty string.
    QString symbology() const;
    const kit::Dictionary &options() const { return options_; }
    // The option "SupportedTypes" (instrument entity names); empty when the source serves all kinds.
    QStringList supportedTypes() const;
    // Whether the source serves instruments of the entity.
    bool supportsInstrumentType(const QString &entityName) const;
    const QString &identifier() const { return identifier_; }
    // The option "Name", or an empty string.
    QString name() const;
    // The name.
    QString description() const override;
    const std::shared_ptr<const kit::Bundle> &bundle() const { return bundle_; }

    // Makes one concrete data source: identifier, translated options, bundle and, for command-based
    // sources, the path of the command (empty for URL-based ones).
    using Maker = std::function<kit::Ref<RVDataSource>(const QString &identifier, const kit::Dictionary &options,
                                                       const std::shared_ptr<const kit::Bundle> &bundle,
                                                       const QString &commandPath)>;
    // Hands one new data source to its family's registry.
    using Registrar = std::function<void(const kit::Ref<RVDataSource> &)>;

    // Makes the data sources of every option list of `type` in the bundle's resource subfolder
    // `subpath` and hands each to `registerDataSource`. A URL-based source is made when `urlMaker` is
    // set and the options hold "URL"; otherwise a command-based one when `scriptMaker` is set and
    // the options hold "Command". Answers how many were registered.
    static int registerDataSourceInBundle(const std::shared_ptr<const kit::Bundle> &bundle, const QString &type,
                                          const QString &subpath, const Maker &scriptMaker, const Maker &urlMaker,
                                          const Registrar &registerDataSource);

    // The folder of a bundle that holds the resources of `subpath`: "<resources>/<subpath>", or, for a
    // plug-in in the Linux layout, "<bundle>/Resources/<subpath>".
    static QString resourceFolder(const kit::Bundle &bundle, const QString &subpath);

private:
    QString identifier_;
    kit::Dictionary options_;
    std::shared_ptr<const kit::Bundle> bundle_;
};
