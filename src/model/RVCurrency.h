#pragma once

// Currencies of amounts in the model.
//
// RVCurrency — an ISO 4217 currency: its own underlying currency, at the rate 1.
// RVCustomCurrency — a currency quoted in units of another (pence of the pound: 100 per pound); the
//   underlying currency and the rate follow the chain down to an ISO currency, rates multiplying.
// RVCurrencyManager — the one table of currencies of the run: every ISO code of the locale data and
//   the sub-unit currencies of the bundle resource "currencies" (a property list: an array of
//   dictionaries with "code", "underlyingCode", "exchangeRate" as decimal text and "displayName").
//   Built on first use and never changed afterwards.

#include "kit/Class.h"
#include "kit/Decimal.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <QHash>
#include <QString>

#include <vector>

class RVCurrency : public kit::Object
{
    KIT_OBJECT(RVCurrency)
public:
    explicit RVCurrency(const QString &code);
    ~RVCurrency() override;

    static kit::Ref<RVCurrency> currencyWithCode(const QString &code);

    const QString &code() const { return code_; }
    // How many units of this currency make one unit of its underlying currency.
    virtual kit::Decimal exchangeRate() const;
    // The ISO currency this one is counted in (itself for an ISO currency).
    virtual const RVCurrency *underlyingCurrency() const;
    // The current locale's name of the code.
    virtual QString displayName() const;
    QString description() const override { return displayName(); }

private:
    QString code_;
};

class RVCustomCurrency : public RVCurrency
{
    KIT_OBJECT(RVCustomCurrency)
public:
    RVCustomCurrency(const QString &code, const QString &displayName, kit::Ref<RVCurrency> underlyingCurrency,
                     const kit::Decimal &exchangeRate);
    ~RVCustomCurrency() override;

    kit::Decimal exchangeRate() const override;
    const RVCurrency *underlyingCurrency() const override;
    QString displayName() const override { return displayName_; }
    // The rate to the currency this one is based on directly, and that currency.
    const kit::Decimal &ownExchangeRate() const { return exchangeRate_; }
    const RVCurrency *baseCurrency() const { return underlying_.get(); }

private:
    QString displayName_;
    kit::Ref<RVCurrency> underlying_;
    kit::Decimal exchangeRate_;
};

class RVCurrencyManager : public kit::Object
{
    KIT_OBJECT(RVCurrencyManager)
public:
    // The table of the main bundle's resource "currencies".
    static RVCurrencyManager &sharedInstance();

    // A table from the ISO codes and the entries of a "currencies" array (tests, and the shared table).
    explicit RVCurrencyManager(const kit::Array &customCurrencies);
    ~RVCurrencyManager() override;

    // Every currency, sorted by display name.
    const std::vector<kit::Ref<RVCurrency>> &currencies() const { return currencies_; }
    // The currency of a code; null for an empty or unknown code.
    RVCurrency *currencyWithCode(const QString &code) const;

private:
    void buildCurrencies(const kit::Array &customCurrencies);

    QHash<QString, kit::Ref<RVCurrency>> currenciesByCode_;
    std::vector<kit::Ref<RVCurrency>> currencies_;
};
