#pragma once

// RVSymbologyManager — translates an instrument's symbol between the symbol conventions
// ("symbologies") of the data sources, from the bundle resource "symbologies" (a property list:
// symbology identifier -> description). A description may have "prefixSeparator" and
// "suffixSeparator" and the maps "prefixByMIC", "prefixByCity", "prefixByCountry", "suffixByMIC",
// "suffixByCity", "suffixByCountry"; a symbology without a separator uses no prefix (suffix). The
// market of an instrument (its "mic") gives the country and the city through the markets table.
//
// An instrument is any object answering "symbol", "mic" and "quoteFeedIdentifier" by key-value
// coding; the source symbology is the "Symbology" option of that quote feed.

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <QString>
#include <QStringList>

class RVMarketsDataManager;

class RVSymbologyManager : public kit::Object
{
    KIT_OBJECT(RVSymbologyManager)
public:
    // The table of the main bundle, with the shared markets table.
    static RVSymbologyManager &sharedInstance();

    // A table from a symbology dictionary and a markets table (which must outlive the manager).
    RVSymbologyManager(const kit::Dictionary &symbologies, const RVMarketsDataManager &markets);
    ~RVSymbologyManager() override;

    QStringList allSymbologyIdentifiers() const;
    // The instrument's symbol in the target symbology, or an empty string when it cannot be made.
    QString symbolForInstrument(const kit::Object &instrument, const QString &symbology) const;
    // The same, with the source symbology given (the one of the instrument's quote feed).
    QString symbolInSymbology(const QString &symbol, const QString &mic, const QString &sourceSymbology,
                              const QString &targetSymbology) const;
    // "<identifier>Symbol" -> symbol for every symbology in which the instrument has a symbol.
    kit::Dictionary dictionaryWithSymbolsInAllSymbologiesForInstrument(const kit::Object &instrument) const;

private:
    kit::Dictionary symbologyDescriptionsByIdentifier_;
    const RVMarketsDataManager &markets_;
};
