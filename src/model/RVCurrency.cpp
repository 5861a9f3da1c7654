/*
 * Builds the lookup table of currencies and answers rates and names from it. The ISO codes go in
 * first, then the custom entries of the bundled property list, each holding a reference to the
 * currency it is based on. Rate and underlying currency are found by recursion along those
 * references until a plain RVCurrency ends it with 1 and itself. The finished table is then copied
 * into a list sorted by display name.
 */
#include "RVCurrency.h"

#include "kit/Bundle.h"
#include "kit/Currencies.h"
#include "kit/PropertyList.h"

#include <algorithm>

KIT_CLASS(RVCurrency, kit::Object)
{
    cls.property(
           "code", +[](const RVCurrency &c) { return c.code(); })
        .property(
            "displayName", +[](const RVCurrency &c) { return c.displayName(); })
        .property(
            "exchangeRate", +[](const RVCurrency &c) { return c.exchangeRate(); });
}

KIT_CLASS(RVCustomCurrency, RVCurrency) { }

KIT_CLASS(RVCurrencyManager, kit::Object) { }

// ---- RVCurrency ----

RVCurrency::RVCurrency(const QString &code) : code_(code) { }
RVCurrency::~RVCurrency() = default;

kit::Ref<RVCurrency> RVCurrency::currencyWithCode(const QString &code) { return kit::make<RVCurrency>(code); }

kit::Decimal RVCurrency::exchangeRate() const { return kit::Decimal::one(); }

const RVCurrency *RVCurrency::underlyingCurrency() const { return this; }

QString RVCurrency::displayName() const { return kit::currencyDisplayName(code_); }

// ---- RVCustomCurrency ----

RVCustomCurrency::RVCustomCurrency(const QString &code, const QString &displayName,
                                   kit::Ref<RVCurrency> underlyingCurrency, const kit::Decimal &exchangeRate)
    : RVCurrency(code), displayName_(displayName), underlying_(std::move(underlyingCurrency)),
      exchangeRate_(exchangeRate)
{ }

RVCustomCurrency::~RVCustomCurrency() = default;

// Rates multiply down the chain: with 100 of this currency per base unit and 10 of the base per
// ISO unit, the result is 100 * 10 = 1000 per ISO unit. underlying_ must not be null.
kit::Decimal RVCustomCurrency::exchangeRate() const { return exchangeRate_ * underlying_->exchangeRate(); }

const RVCurrency *RVCustomCurrency::underlyingCurrency() const { return underlying_->underlyingCurrency(); }

// ---- RVCurrencyManager ----

namespace {

// A missing, unreadable or non-array resource gives an empty array, and the table then holds the
// ISO currencies alone.
kit::Array bundledCustomCurrencies()
{
    const QString path = kit::Bundle::main().pathForResource(QStringLiteral("currencies"), QStringLiteral("plist"));
    if (path.isEmpty())
        return {};
    kit::Value list;
    if (!kit::readPropertyListFile(path, &list) || !list.isArray())
        return {};
    return list.toArray();
}

} // namespace

RVCurrencyManager &RVCurrencyManager::sharedInstance()
{
    // Never destroyed, so the plain pointers that currencyWithCode hands out from this table stay
    // valid until the program ends.
    static RVCurrencyManager *shared = [] {
        auto *manager = new RVCurrencyManager(bundledCustomCurrencies());
        manager->retain(); // kept for the whole run
        return manager;
    }();
    return *shared;
}

RVCurrencyManager::RVCurrencyManager(const kit::Array &customCurrencies) { buildCurrencies(customCurrencies); }

RVCurrencyManager::~RVCurrencyManager() = default;

void RVCurrencyManager::buildCurrencies(const kit::Array &customCurrencies)
{
    for (const QString &code : kit::isoCurrencyCodes())
        currenciesByCode_.insert(code, RVCurrency::currencyWithCode(code));

    // Entries may be based on earlier entries of the same list; an entry whose base is not known (yet)
    // is skipped, and so is one whose rate is no positive number.
    for (const kit::Value &entry : customCurrencies) {
        if (!entry.isDictionary())
            continue;
        const QString code = entry.value(QStringLiteral("code")).toString();
        const QString underlyingCode = entry.value(QStringLiteral("underlyingCode")).toString();
        const kit::Value rateValue = entry.value(QStringLiteral("exchangeRate"));
        const kit::Decimal rate = rateValue.toDecimal();
        // A rate above zero matters beyond this table: rateBetween divides by it.
        if (code.isEmpty() || rate.isNaN() || rate <= kit::Decimal::zero())
            continue;
        // Only currencies inserted so far can be found, so a chain of custom currencies cannot
        // loop back on itself and the recursion over it ends.
        const auto underlying = currenciesByCode_.constFind(underlyingCode);
        if (underlying == currenciesByCode_.constEnd())
            continue;
        // An entry whose code is in the table already replaces it there, while currencies built on
        // the former object keep that one.
        currenciesByCode_.insert(code,
                                 kit::make<RVCustomCurrency>(
                                     code, entry.value(QStringLiteral("displayName")).toString(), *underlying, rate));
    }

    currencies_.reserve(static_cast<std::size_t>(currenciesByCode_.size()));
    for (const auto &currency : std::as_const(currenciesByCode_))
        currencies_.push_back(currency);
    // The display names are looked up once, not at every comparison.
    std::vector<std::pair<QString, kit::Ref<RVCurrency>>> named;
    named.reserve(currencies_.size());
    // The name is fetched before emplace_back moves the reference away. The moved-from references
    // left in currencies_ are cleared below before the list is refilled.
    for (auto &c : currencies_)
        named.emplace_back(c->displayName(), std::move(c));
    std::stable_sort(named.begin(), named.end(), [](const auto &a, const auto &b) {
        const int order = QString::localeAwareCompare(a.first, b.first);
        // Equal names fall back to the code, so the result does not depend on the iteration order
        // of the hash.
        return order != 0 ? order < 0 : a.second->code() < b.second->code();
    });
    currencies_.clear();
    for (auto &[name, c] : named)
        currencies_.push_back(std::move(c));
}

// The table keeps ownership of the result. Codes match exactly, case included, so "GBP" and "GBp"
// are different keys.
RVCurrency *RVCurrencyManager::currencyWithCode(const QString &code) const
{
    if (code.isEmpty())
        return nullptr;
    const auto found = currenciesByCode_.constFind(code);
    return found == currenciesByCode_.constEnd() ? nullptr : found->get();
}
