// A property read through RVInheritedProperty answers what reading it by name answers, whatever the
// entities of the objects it is read from and in whatever order they come: the transactions of
// every kind inherit "date" and "portfolio", "incomeCategory" is declared twice (openings and
// income), and a portfolio or an instrument has neither.

#include "ModelFixture.h"

#include "model/RVInheritedProperty.h"

using namespace modeltest;

namespace {

class InheritedPropertyTest : public ModelTest
{ };

TEST_F(InheritedPropertyTest, AnswersAsReadingByNameOverObjectsOfEveryEntity)
{
    RVPortfolio *p = portfolio();
    RVPortfolio *other = portfolio(QStringLiteral("Other"));
    RVManagedObject *acme = stock(QStringLiteral("ACME"));
    auto *dividends = insert<RVIncomeCategory>("IncomeCategory");
    auto *interest = insert<RVIncomeCategory>("IncomeCategory");
    ASSERT_TRUE(dividends && interest);

    RVTransactionEditScope setup(context.get(), QString());
    RVOpeningTransaction *reinvested = buy(p, acme, day(2020, 1, 2), "10", "5", std::nullopt, false, dividends);
    auto *income = insert<RVIncomeTransaction>("IncomeTransaction");
    income->setInstrument(acme);
    income->setAmount(dec("3.50"));
    income->setDate(day(2020, 2, 3));
    income->setIncomeCategory(interest);
    income->setPortfolio(other);
    auto *split = insert<RVSplitTransaction>("SplitTransaction");
    split->setDate(day(2020, 3, 4));
    split->setPortfolio(p);
    RVClosingTransaction *sale = sell(p, acme, day(2020, 4, 5), "-4", "6");
    auto *deposit = insert<RVCashTransaction>("CashTransaction");
    deposit->setAmount(dec("100"));
    deposit->setDate(day(2020, 5, 6));
    deposit->setPortfolio(other);
    setup.close();
    context->processPendingChanges();

    const std::vector<kit::ManagedObject *> objects = {reinvested, income,   acme,   split,      p,       sale,
                                                       deposit,    interest, income, reinvested, deposit, split};
    for (const QString &name :
         {QStringLiteral("date"), QStringLiteral("amount"), QStringLiteral("portfolio"), QStringLiteral("instrument"),
          QStringLiteral("incomeCategory"), QStringLiteral("symbol"), QStringLiteral("transactions"),
          QStringLiteral("noSuchKey")}) {
        RVInheritedProperty property(name);
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const kit::ManagedObject *object = objects[i];
            EXPECT_EQ(property.value(object), object->value(name)) << name.toStdString() << " of object " << i;
            if (name != u"transactions") { // to-many: no single object to read, by name or not
                EXPECT_EQ(property.object(object), object->object(name)) << name.toStdString() << " of object " << i;
            }
        }
    }
    // The typed reads answer what value() answers, converted as the accessors convert it, for every
    // key of each type (and for keys of other types, other kinds of property or none, through value()).
    for (const QString &name :
         {QStringLiteral("date"), QStringLiteral("amount"), QStringLiteral("id"), QStringLiteral("quantity"),
          QStringLiteral("costPerShare"), QStringLiteral("commissionPerShare"), QStringLiteral("tradeCurrency"),
          QStringLiteral("isTransfer"), QStringLiteral("status"), QStringLiteral("numerator"), QStringLiteral("notes"),
          QStringLiteral("portfolio"), QStringLiteral("noSuchKey")}) {
        RVInheritedProperty property(name);
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const kit::ManagedObject *object = objects[i];
            const kit::Value byName = object->value(name);
            const std::string where = name.toStdString() + " of object " + std::to_string(i);
            EXPECT_EQ(property.decimal(object), RVInheritedProperty::optionalDecimal(byName)) << where;
            EXPECT_EQ(property.date(object), byName.toDate()) << where;
            EXPECT_EQ(property.integer(object), byName.toInt64()) << where;
            EXPECT_EQ(property.boolean(object), byName.toBool()) << where;
            EXPECT_EQ(property.string(object), byName.toString()) << where;
            EXPECT_EQ(property.string(object).isNull(), byName.toString().isNull()) << where;
        }
    }
    EXPECT_EQ(RVInheritedProperty(u"costPerShare").decimal(sale), dec("6"));
    EXPECT_EQ(RVInheritedProperty(u"isTransfer").boolean(sale), false);

    // The accessors that read through it, against the values set.
    EXPECT_EQ(income->incomeCategory(), interest);
    EXPECT_EQ(reinvested->incomeCategory(), dividends);
    EXPECT_EQ(income->portfolio(), other);
    EXPECT_EQ(sale->portfolio(), p);
    EXPECT_EQ(sale->instrument(), acme);
    EXPECT_EQ(split->date(), day(2020, 3, 4));
    EXPECT_EQ(deposit->amount(), dec("100"));
}

} // namespace
