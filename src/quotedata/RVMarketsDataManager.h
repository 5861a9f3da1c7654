#pragma once

// RVMarketsDataManager — the markets table of the bundle resource "markets" (CSV; the header line
// names the columns, of which MIC, countryCode, name and city are read): every row in file order,
// the rows by market identifier code (MIC) and by country. Read once, on first use; read-only after.
// A missing or unreadable resource leaves the table empty.

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <QHash>
#include <QString>

class RVMarketsDataManager : public kit::Object
{
    KIT_OBJECT(RVMarketsDataManager)
public:
    // The table of the main bundle.
    static RVMarketsDataManager &sharedInstance();

    // A table read from a CSV file (an empty path, or a file that cannot be read, gives an empty table).
    explicit RVMarketsDataManager(const QString &path);
    ~RVMarketsDataManager() override;

    // Every row (a dictionary from column name to text) in file order.
    const kit::Array &markets() const { return markets_; }
    // The row of a MIC, or null.
    const kit::Dictionary *marketWithMIC(const QString &mic) const;
    // The rows of a country, in file order, or null.
    const kit::Array *marketsForCountry(const QString &countryCode) const;
    // The trade currency of the market: "GBp" in Great Britain (prices in pence), otherwise the
    // currency of the country's locale; empty without such a market, country or currency.
    QString defaultCurrencyForMarketWithMIC(const QString &mic) const;

private:
    kit::Array markets_;
    QHash<QString, kit::Dictionary> marketsByMIC_;
    QHash<QString, kit::Array> marketsByCountry_;
};
