/*
 * Checks currency lookup, the mapping from country to currency and the building of ISINs from
 * CUSIPs. Three currency tests build a local manager from a short array of sub-unit entries that
 * adds to the ISO currencies; another asks the shared instance for its bundled ones. Underlying
 * currencies are compared by pointer, so a lookup and a chain must end at the same object. The
 * ISIN tests go through fixed tables first and then through doctest files read from the shared
 * test data, and skip the latter when either text comes back empty.
 */
#include "model/ISINFromCUSIP.h"
#include "model/RVCurrency.h"

#include "TestEnvironment.h"

#include "kit/Currencies.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The rate is passed as text like the other fields, which lets a test hand over "abc" or "-5" and
// see the entry refused.
kit::Value entry(const char *code, const char *underlying, const char *rate, const char *name)
{
    return kit::Dictionary{
        {"code", code}, {"underlyingCode", underlying}, {"exchangeRate", rate}, {"displayName", name}};
}

TEST(Currencies, IsoCurrenciesAreTheirOwnUnderlyingAtRateOne)
{
    // With no sub-unit entries at all, the ISO currencies must still be there.
    const RVCurrencyManager manager{kit::Array{}};
    RVCurrency *usd = manager.currencyWithCode("USD");
    ASSERT_TRUE(usd);
    EXPECT_EQ(usd->underlyingCurrency(), usd);
    EXPECT_EQ(usd->exchangeRate(), kit::Decimal(1));
    EXPECT_EQ(usd->displayName(), "US Dollar");
    EXPECT_EQ(usd->description(), "US Dollar");
    EXPECT_FALSE(manager.currencyWithCode(""));
    EXPECT_FALSE(manager.currencyWithCode("XYZQ"));
    // Withdrawn currencies stay known: old stores carry them.
    EXPECT_TRUE(manager.currencyWithCode("DEM"));
}

TEST(Currencies, SubUnitChainsMultiplyAndEndAtAnIsoCurrency)
{
    // Order matters here: GBm names GBp as its base, so GBp has to come first. Codes differ by
    // case alone, GBp being the penny and GBP the pound.
    const RVCurrencyManager manager{kit::Array{
        entry("GBp", "GBP", "100", "British Penny"),
        entry("GBm", "GBp", "10", "Tenth of a Penny"), // based on the entry before it
        entry("ZZz", "GBq", "10", "Unknown Base"), // base unknown: skipped
        entry("Bad", "GBP", "abc", "Bad Rate"), // no number: skipped
        entry("Neg", "GBP", "-5", "Negative Rate"), // no positive number: skipped
    }};
    RVCurrency *pence = manager.currencyWithCode("GBp");
    RVCurrency *tenths = manager.currencyWithCode("GBm");
    RVCurrency *pound = manager.currencyWithCode("GBP");
    ASSERT_TRUE(pence && tenths && pound);
    EXPECT_EQ(pence->exchangeRate(), kit::Decimal(100));
    EXPECT_EQ(pence->underlyingCurrency(), pound);
    EXPECT_EQ(pence->displayName(), "British Penny");
    // Rates multiply down the chain: 10 tenths to a penny times 100 pence to a pound gives 1000,
    // and the underlying currency is the pound, not the penny in between.
    EXPECT_EQ(tenths->exchangeRate(), kit::Decimal(1000));
    EXPECT_EQ(tenths->underlyingCurrency(), pound);
    EXPECT_FALSE(manager.currencyWithCode("ZZz"));
    EXPECT_FALSE(manager.currencyWithCode("Bad"));
    EXPECT_FALSE(manager.currencyWithCode("Neg"));
}

TEST(Currencies, ListIsSortedByDisplayName)
{
    const RVCurrencyManager manager{kit::Array{entry("GBp", "GBP", "100", "British Penny")}};
    const auto &all = manager.currencies();
    // Without a lower bound on the size, an empty or nearly empty list would pass the loop below
    // unnoticed.
    ASSERT_GT(all.size(), 150u);
    // Starts at 1 because each entry is compared with the one before it; equal names are allowed.
    // The comparison is locale-aware, so plain code point order would not do.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_LE(QString::localeAwareCompare(all[i - 1]->displayName(), all[i]->displayName()), 0)
            << all[i - 1]->code().toStdString() << " before " << all[i]->code().toStdString();
}

TEST(Currencies, BundledSubUnitCurrencies)
{
    RVCurrencyManager &shared = RVCurrencyManager::sharedInstance();
    const struct
    {
        const char *code, *underlying;
    } cases[] = {{"GBp", "GBP"}, {"ZAc", "ZAR"}, {"ILA", "ILS"}};
    for (const auto &c : cases) {
        RVCurrency *currency = shared.currencyWithCode(c.code);
        ASSERT_TRUE(currency) << c.code;
        EXPECT_EQ(currency->underlyingCurrency()->code(), c.underlying);
        EXPECT_EQ(currency->exchangeRate(), kit::Decimal(100)) << c.code;
    }
}

TEST(Currencies, CountryCurrencies)
{
    EXPECT_EQ(kit::currencyCodeForCountry("US"), "USD");
    EXPECT_EQ(kit::currencyCodeForCountry("DE"), "EUR");
    EXPECT_EQ(kit::currencyCodeForCountry("JP"), "JPY");
    EXPECT_EQ(kit::currencyCodeForCountry(""), "");
    EXPECT_EQ(kit::currencyCodeForCountry("1X"), "");
    // The two-letter code is what counts: a three-letter country code gives an empty string, as an
    // empty or malformed one does.
    EXPECT_EQ(kit::currencyCodeForCountry("USA"), "");
}

// ---- ISIN from CUSIP ----

TEST(ISINFromCUSIP, DerivesUsAndCanadianISINs)
{
    // The ISIN is the country, the nine CUSIP characters and one more check digit: US + 037833100
    // + 5. The country takes part in that last digit.
    const struct
    {
        const char *cusip, *country, *isin;
    } cases[] = {
        {"037833100", "US", "US0378331005"},
        {"064149107", "CA", "CA0641491075"},
        {"88160R101", "US", "US88160R1014"},
        {"38259P508", "US", "US38259P5089"},
        {"38259p508", "US", "US38259P5089"}, // lower-case letters read as capitals
        {"037833100", "GB", ""}, // only US and CA, silently
    };
    for (const auto &c : cases) {
        // A fresh error for each case, so that one left by an earlier case cannot be mistaken for
        // this one's.
        RVError error;
        EXPECT_EQ(RVISINFromCUSIP(c.cusip, c.country, &error), c.isin) << c.cusip;
        EXPECT_TRUE(error.isNull()) << c.cusip;
    }
}

TEST(ISINFromCUSIP, RefusesMalformedCUSIPs)
{
    // In turn: one character short, one too many, a wrong check digit (the first eight characters
    // of 037833100 call for 0, not 1), a letter as check digit, a hyphen, nothing, and a trailing
    // space that makes up the length of nine.
    for (const char *cusip : {"03783310", "0378331000", "037833101", "03783310A", "0378-3310", "", "03783310 "}) {
        RVError error;
        EXPECT_EQ(RVISINFromCUSIP(cusip, "US", &error), "") << cusip;
        ASSERT_FALSE(error.isNull()) << cusip;
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(error.localizedDescription(), "A CUSIP code should consist of 9 digits.");
        EXPECT_TRUE(error.userInfo().contains(kit::Value(QString(RVErrorFileNameKey))));
    }
    // The error pointer is optional; a refusal without one still returns the empty string.
    EXPECT_EQ(RVISINFromCUSIP("123", "US", nullptr), "");
}

// The vectors of a public identifier library's doctests: every CUSIP it lists as found online is
// accepted, and every US or Canadian ISIN it lists comes back from its own CUSIP.
QString sharedText(const char *relative)
{
    // A file that cannot be opened reads as empty text, which the test below takes as a reason to
    // skip.
    QFile file(rvtest::sharedDataPath(relative));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(ISINFromCUSIP, SharedDoctestVectors)
{
    const QString cusips = sharedText("isin/python-stdnum__test_cusip.doctest");
    const QString isins = sharedText("isin/python-stdnum__test_isin.doctest");
    if (cusips.isEmpty() || isins.isEmpty())
        GTEST_SKIP() << "shared test data missing";

    // Matches doctest continuation lines holding nothing but a CUSIP. The multiline option lets
    // the anchors match at each line; without it they would fit only the ends of the whole text.
    const QRegularExpression cusipLine(QStringLiteral("^\\.\\.\\. ([0-9A-Z]{9})$"),
                                       QRegularExpression::MultilineOption);
    int accepted = 0;
    for (auto it = cusipLine.globalMatch(cusips); it.hasNext();) {
        const QString cusip = it.next().captured(1);
        RVError error;
        // Taking nine characters from position 2 drops the country and the final check digit,
        // which leaves the CUSIP.
        EXPECT_EQ(RVISINFromCUSIP(cusip, "US", &error).mid(2, 9), cusip) << cusip.toStdString();
        EXPECT_TRUE(error.isNull()) << cusip.toStdString();
        ++accepted;
    }
    // Guards against a pattern or file that matches nothing, which would let the loop pass without
    // a single check.
    EXPECT_GE(accepted, 18);

    // Group 1 is the whole ISIN and group 2 its country, so each one is rebuilt under its own
    // prefix.
    const QRegularExpression isinLine(QStringLiteral("^\\.\\.\\. ((US|CA)[0-9A-Z]{9}[0-9])$"),
                                      QRegularExpression::MultilineOption);
    int derived = 0;
    for (auto it = isinLine.globalMatch(isins); it.hasNext();) {
        const auto match = it.next();
        const QString isin = match.captured(1);
        EXPECT_EQ(RVISINFromCUSIP(isin.mid(2, 9), match.captured(2)), isin) << isin.toStdString();
        ++derived;
    }
    EXPECT_GE(derived, 8);
}

} // namespace
