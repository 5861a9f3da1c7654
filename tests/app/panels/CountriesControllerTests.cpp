// The countries list and the names of countries in the current locale.

#include "app/panels/RVCountriesController.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

// Runs over the whole list that countries() returns, so one entry that is no two-character code
// fails the test.
TEST(CountriesController, TheLocaleDataCountryCodes)
{
    const QStringList countries = kit::make<RVCountriesController>()->countries();
    // A lower bound, so a list that gains or loses a few countries still passes.
    EXPECT_GT(countries.size(), 200);
    for (const char *code : {"DE", "US", "GB", "JP", "CH"})
        EXPECT_TRUE(countries.contains(QString::fromLatin1(code))) << code;
    for (const QString &code : countries)
        EXPECT_EQ(code.size(), 2) << code.toStdString();
}

TEST(CountriesController, NamesInTheCurrentLocale)
{
    const struct
    {
        const char *locale, *code, *name;
    } cases[] = {
        {"en_US.UTF-8", "DE", "Germany"}, {"en_US.UTF-8", "de", "Germany"}, {"de_DE.UTF-8", "DE", "Deutschland"},
        {"fr_FR.UTF-8", "CH", "Suisse"},  {"en_US.UTF-8", "D1", "D1"}, // no country code: shown as it is
        {"en_US.UTF-8", "DEU", "DEU"},    {"en_US.UTF-8", "", ""},          {"en_US.UTF-8", "de_DE", "de_DE"},
    };
    for (const auto &c : cases) {
        // Constructed before the lookup and gone at the end of each pass, so every case is read
        // under its own locale: DE gives Germany under en_US and Deutschland under de_DE.
        rvtest::ScopedEnv all("LC_ALL", c.locale);
        EXPECT_EQ(RVDisplayNameForCountryCodeInCurrentLocale(QString::fromLatin1(c.code)), QString::fromUtf8(c.name))
            << c.locale << " " << c.code;
    }
}
