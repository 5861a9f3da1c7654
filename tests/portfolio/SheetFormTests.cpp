// The sheets' checks of their values when OK is pressed: what each kind of check lets through, the
// first refusal naming the message and the field, a field the sheet does not show passing.

#include "portfolio/sheets/RVSheetForm.h"

#include "model/RVDocument.h"
#include "model/RVPortfolio.h"

#include "kit/Decimal.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using kit::Decimal;
using RVSheetForm::Checks;

namespace {

// One value for each method of Checks that tests a number, so that the table below can name the
// check to run.
enum class Kind { Number, ZeroOrMore, AboveZero, EmptyOrZeroOrMore };

// Runs a single check on a fresh pair of strings and returns its verdict. On the way it verifies
// that message and field are both filled on a refusal and both left empty otherwise.
bool passes(Kind kind, const std::optional<Decimal> &value)
{
    QString message, field;
    Checks checks(&message, &field);
    switch (kind) {
    case Kind::Number:
        checks.number("amount", value, "The amount must be a number.");
        break;
    case Kind::ZeroOrMore:
        checks.zeroOrMore("amount", value, "The amount must be a number of zero or more.");
        break;
    case Kind::AboveZero:
        checks.aboveZero("amount", value, "The quantity must be a number above zero.");
        break;
    case Kind::EmptyOrZeroOrMore:
        checks.emptyOrZeroOrMore("amount", value, "The commission must be a number of zero or more.");
        break;
    }
    EXPECT_EQ(field.isEmpty(), checks.passed());
    EXPECT_EQ(message.isEmpty(), checks.passed());
    return checks.passed();
}

} // namespace

TEST(SheetFormChecks, EachKindLetsThroughOnlyItsValues)
{
    // Two different ways of having no number: no value at all, and a value that is present but not
    // a number. EmptyOrZeroOrMore accepts the first and refuses the second.
    const std::optional<Decimal> none;
    const std::optional<Decimal> nan = Decimal::notANumber();
    // One row per kind, with the verdict expected for each of the five values tried below.
    const struct
    {
        Kind kind;
        bool empty, notANumber, negative, zero, positive;
    } cases[] = {
        {Kind::Number, false, false, true, true, true},
        {Kind::ZeroOrMore, false, false, false, true, true},
        {Kind::AboveZero, false, false, false, false, true},
        {Kind::EmptyOrZeroOrMore, true, false, false, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.kind));
        EXPECT_EQ(passes(c.kind, none), c.empty);
        EXPECT_EQ(passes(c.kind, nan), c.notANumber);
        // The values lie one hundredth either side of zero, to pin down the boundary: AboveZero
        // refuses 0 and takes 0.01, while ZeroOrMore takes 0 and refuses -0.01.
        EXPECT_EQ(passes(c.kind, Decimal(QStringLiteral("-0.01"))), c.negative);
        EXPECT_EQ(passes(c.kind, Decimal(0)), c.zero);
        EXPECT_EQ(passes(c.kind, Decimal(QStringLiteral("0.01"))), c.positive);
    }
}

TEST(SheetFormChecks, TheFirstRefusalNamesTheMessageAndTheField)
{
    QTemporaryDir dir;
    kit::Ref<RVDocument> document = kit::make<RVDocument>();
    RVError error;
    ASSERT_TRUE(document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), &error));
    kit::Ref<RVPortfolio> portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"),
                                                                         document->managedObjectContext());

    const std::optional<Decimal> zero = Decimal(0), one = Decimal(1);
    const struct
    {
        const char *name;
        std::optional<Decimal> quantity;
        std::optional<Decimal> rate;
        // Whether the sheet shows the rate. If not, the check passes whatever the value is, so a
        // rate of zero is accepted in "the rate not shown".
        bool rateAsked;
        bool hasDate;
        RVPortfolio *portfolio;
        const char *field; // empty: accepted
        const char *message;
    } cases[] = {
        {"all given", one, one, true, true, portfolio.get(), "", ""},
        {"quantity and date refused: the quantity", zero, one, true, false, portfolio.get(), "quantity",
         "The quantity must be a number above zero."},
        {"the rate refused", one, zero, true, true, portfolio.get(), "exchangeRate",
         "The exchange rate must be a number above zero."},
        {"the rate not shown", one, zero, false, true, portfolio.get(), "", ""},
        {"no date", one, one, true, false, nullptr, "date", "Please enter a date."},
        {"no portfolio", one, one, true, true, nullptr, "portfolio", "Please choose a portfolio."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand, so that an accepted form can be seen to leave the field's name as it
        // was instead of clearing it.
        QString message = QStringLiteral("untouched"), field = QStringLiteral("untouched");
        const bool passed =
            Checks(&message, &field)
                .aboveZero("quantity", c.quantity, "The quantity must be a number above zero.")
                .aboveZero("exchangeRate", c.rate, "The exchange rate must be a number above zero.", c.rateAsked)
                .dateAndPortfolio(c.hasDate, c.portfolio);
        // An empty field name in the table stands for a form that must be accepted.
        EXPECT_EQ(passed, std::string(c.field).empty());
        if (!passed) {
            EXPECT_EQ(field, QString::fromLatin1(c.field));
            EXPECT_EQ(message, QString::fromLatin1(c.message));
        } else {
            EXPECT_EQ(field, QStringLiteral("untouched"));
        }
    }
}
