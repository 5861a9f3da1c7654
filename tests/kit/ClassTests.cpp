// The class registry: registration, lookup through superclasses, deduced types, and calling
// methods by selector with converted arguments.

#include "ObservingModel.h"

#include "kit/KeyValueCoding.h"

#include <gtest/gtest.h>

using namespace kvotest;

namespace {

TEST(ClassRegistry, ClassesAreFoundByNameWithTheirSuperclasses)
{
    // The lookup by name and staticClass() must answer the same object, because classes are
    // compared by address throughout these tests.
    const kit::Class *stock = kit::Class::named(u"Stock");
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(stock, &Stock::staticClass());
    EXPECT_EQ(stock->superclass(), &Instrument::staticClass());
    EXPECT_EQ(Instrument::staticClass().superclass(), &kit::Object::staticClass());
    EXPECT_TRUE(stock->isSubclassOf(Instrument::staticClass()));
    EXPECT_TRUE(stock->isSubclassOf(kit::Object::staticClass()));
    EXPECT_FALSE(Instrument::staticClass().isSubclassOf(Stock::staticClass()));
    EXPECT_EQ(kit::Class::named(u"NoSuchClass"), nullptr);

    auto s = kit::make<Stock>();
    EXPECT_EQ(&s->objectClass(), stock);
    EXPECT_EQ(s->className(), QStringLiteral("Stock"));
    // Only the start is compared, as the address that follows differs from run to run.
    EXPECT_TRUE(s->description().startsWith(QStringLiteral("<Stock: 0x")));

    const auto all = kit::Class::registeredClasses();
    EXPECT_NE(std::find(all.begin(), all.end(), stock), all.end());
}

TEST(ClassRegistry, SubclassesInheritAndOverrideProperties)
{
    const kit::Class &stock = Stock::staticClass();
    // Inherited from Instrument.
    ASSERT_NE(stock.property(u"symbol"), nullptr);
    // An inherited property is the superclass's own, not a copy made for the subclass, so its
    // owner is still Instrument.
    EXPECT_EQ(&stock.property(u"symbol")->owner(), &Instrument::staticClass());
    // Overridden: read-only in the subclass, read-write in the superclass.
    ASSERT_NE(stock.property(u"name"), nullptr);
    EXPECT_TRUE(stock.property(u"name")->isReadOnly());
    EXPECT_FALSE(Instrument::staticClass().property(u"name")->isReadOnly());
    // The list keeps the superclass's order, with the override in its place.
    const auto &props = stock.properties();
    auto nameAt = std::find_if(props.begin(), props.end(), [](auto *p) { return p->key() == u"name"; });
    ASSERT_NE(nameAt, props.end());
    // The entry must be the subclass's property, and the count below shows that it replaced the
    // inherited one. Listing both would give the key twice.
    EXPECT_EQ(&(*nameAt)->owner(), &stock);
    EXPECT_EQ(std::count_if(props.begin(), props.end(), [](auto *p) { return p->key() == u"name"; }), 1);
    // Methods and class methods are inherited too.
    EXPECT_NE(stock.method(u"valueOfQuantity:factor:"), nullptr);
    EXPECT_NE(stock.classMethod(u"instrumentWithName:"), nullptr);
    // Class methods and instance methods are looked up separately, so the selector found just
    // above as a class method is unknown here.
    EXPECT_EQ(stock.method(u"instrumentWithName:"), nullptr);
    // Every class answers the root's keys.
    EXPECT_NE(stock.property(u"self"), nullptr);
    EXPECT_NE(stock.method(u"description"), nullptr);

    auto s = kit::make<Stock>();
    s->name = QStringLiteral("Acme");
    s->exchange = QStringLiteral("XNYS");
    // The member holds just "Acme". Reading by key goes through the subclass's override, which
    // adds the exchange: "Acme" and "XNYS" give "Acme (XNYS)".
    EXPECT_EQ(s->valueForKey(u"name"), kit::Value("Acme (XNYS)"));
}

TEST(ClassRegistry, TypesAreDeducedFromMemberPointers)
{
    // One row: a class, a key, and the type the registry must have deduced for it. The rows for
    // quantity and stopLossPrice share the Decimal code and differ only in whether null is
    // allowed.
    struct Case
    {
        const kit::Class *cls;
        const char *key;
        kit::TypeCode code;
        bool nullable;
    };
    const Case cases[] = {
        {&Instrument::staticClass(), "name", kit::TypeCode::String, true},
        {&Instrument::staticClass(), "currentQuote", kit::TypeCode::Object, true},
        {&Instrument::staticClass(), "historicalQuotes", kit::TypeCode::Array, true},
        {&Transaction::staticClass(), "quantity", kit::TypeCode::Decimal, false},
        {&Transaction::staticClass(), "stopLossPrice", kit::TypeCode::Decimal, true},
        {&Transaction::staticClass(), "stopLossTriggered", kit::TypeCode::Bool, false},
        {&Portfolio::staticClass(), "transactions", kit::TypeCode::Set, true},
        {&Portfolio::staticClass(), "flag", kit::TypeCode::Int32, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const kit::Property *p = c.cls->property(QString::fromLatin1(c.key));
        // Stops the test on a missing key, because the lines below dereference the property.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type().code, c.code);
        EXPECT_EQ(p->type().nullable, c.nullable);
    }
    const kit::TypeInfo quote = Instrument::staticClass().property(u"currentQuote")->type();
    // The type code says only that the value is an object. Which class it must have is kept in the
    // type information and is checked here.
    EXPECT_EQ(quote.objectClass(), &Quote::staticClass());
    EXPECT_EQ(quote.name(), QStringLiteral("Quote"));

    const kit::Method *m = Instrument::staticClass().method(u"valueOfQuantity:factor:");
    ASSERT_NE(m, nullptr);
    // One argument for each colon in the selector.
    ASSERT_EQ(m->argumentCount(), 2u);
    EXPECT_EQ(m->parameters()[0].code, kit::TypeCode::Decimal);
    EXPECT_EQ(m->result().code, kit::TypeCode::Decimal);
    EXPECT_FALSE(m->isClassMethod());
    const kit::Method *factory = Instrument::staticClass().classMethod(u"instrumentWithName:");
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(factory->isClassMethod());
    EXPECT_EQ(factory->parameters()[0].code, kit::TypeCode::String);
    EXPECT_EQ(factory->result().objectClass(), &Instrument::staticClass());
    EXPECT_EQ(kit::Object::staticClass().method(u"description")->result().code, kit::TypeCode::String);
}

TEST(ClassRegistry, MethodsAreCalledBySelectorWithConvertedArguments)
{
    auto instrument = kit::make<Instrument>();
    auto quote = kit::make<Quote>();
    // The price that the expected results below rest on.
    quote->setPrice(kit::Decimal("12.5"));
    instrument->setCurrentQuote(quote);
    const kit::Method *m = instrument->objectClass().method(u"valueOfQuantity:factor:");
    ASSERT_NE(m, nullptr);

    // Integers, doubles and decimals all convert to a Decimal parameter.
    kit::Value result;
    QString error;
    ASSERT_TRUE(m->invoke(instrument.get(), {kit::Value(4), kit::Value(kit::Decimal("0.5"))}, &result, &error))
        << qPrintable(error);
    // 4 times the price 12.5 times 0.5 is 25.
    EXPECT_EQ(result, kit::Value(kit::Decimal(25)));
    // The double 2.0 and the bool both convert, with true counting as 1: 2 times 12.5 times 1 is
    // 25. The expected value is given as an integer, so the comparison also has to hold across
    // number types.
    ASSERT_TRUE(m->invoke(instrument.get(), {kit::Value(2.0), kit::Value(true)}, &result));
    EXPECT_EQ(result, kit::Value(25));
    // Null is the zero value of a scalar parameter.
    ASSERT_TRUE(m->invoke(instrument.get(), {kit::Value(), kit::Value(1)}, &result));
    // The null quantity becomes 0, and 0 times 12.5 times 1 is 0. The call succeeds and does not
    // report an error.
    EXPECT_EQ(result, kit::Value(0));
    // The instrument counts the calls that reach the method: three so far, one for each successful
    // invoke.
    EXPECT_EQ(instrument->timesAsked, 3);

    // Refused: a string for a number, the wrong count, no receiver, a receiver of another class.
    EXPECT_FALSE(m->invoke(instrument.get(), {kit::Value("4"), kit::Value(1)}, &result, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Invalid Type"))) << qPrintable(error);
    EXPECT_FALSE(m->invoke(instrument.get(), {kit::Value(4)}, &result, &error));
    EXPECT_FALSE(m->invoke(nullptr, {kit::Value(4), kit::Value(1)}, &result, &error));
    auto portfolio = kit::make<Portfolio>();
    EXPECT_FALSE(m->invoke(portfolio.get(), {kit::Value(4), kit::Value(1)}, &result, &error));
    // Still 3: the refused calls were stopped by the checks before the method's own code ran.
    EXPECT_EQ(instrument->timesAsked, 3);

    // A class method needs no receiver and answers an object.
    const kit::Method *factory = Instrument::staticClass().classMethod(u"instrumentWithName:");
    ASSERT_TRUE(factory->invoke(nullptr, {kit::Value("Acme")}, &result));
    // Guards the dereference on the next line, in case the result holds no Instrument.
    ASSERT_NE(result.toObject<Instrument>(), nullptr);
    EXPECT_EQ(result.toObject<Instrument>()->name, QStringLiteral("Acme"));
    // A method registered through a callable.
    ASSERT_TRUE(instrument->objectClass().method(u"timesAsked")->invoke(instrument.get(), {}, &result));
    // The count is read through the registry this time, and reading it does not raise it.
    EXPECT_EQ(result, kit::Value(3));
}

TEST(ClassRegistry, ObjectParametersMustBeOfTheRightClass)
{
    auto transaction = kit::make<Transaction>();
    QString error;
    EXPECT_TRUE(transaction->setValueForKey(kit::Value(kit::make<Instrument>()), u"instrument", &error));
    // A subclass is accepted.
    EXPECT_TRUE(transaction->setValueForKey(kit::Value(kit::make<Stock>()), u"instrument", &error));
    // The cast shows that the Stock itself is stored, as a Stock and not reduced to its
    // superclass.
    EXPECT_NE(dynamic_cast<Stock *>(transaction->instrument.get()), nullptr);
    // Another class is not; the stored value stays.
    EXPECT_FALSE(transaction->setValueForKey(kit::Value(kit::make<Quote>()), u"instrument", &error));
    // The Stock set above is still there, so a refused value does not clear the reference first.
    EXPECT_NE(transaction->instrument, nullptr);
    // Null clears an object reference.
    EXPECT_TRUE(transaction->setValueForKey(kit::Value(), u"instrument", &error));
    EXPECT_EQ(transaction->instrument, nullptr);
}

TEST(ClassRegistry, DependentKeysAndNotificationSettingsAreInherited)
{
    const kit::Class &stock = Stock::staticClass();
    // The subclass's name is composed with the exchange, so a change of the exchange must also
    // count as a change of the name. The superclass's name stands alone and has no such keys.
    EXPECT_EQ(stock.keyPathsForValuesAffectingValueForKey(u"name"), QStringList{"exchange"});
    EXPECT_TRUE(Instrument::staticClass().keyPathsForValuesAffectingValueForKey(u"name").isEmpty());
    // One key may depend on several paths, and a path may cross objects: here a new price in the
    // instrument's current quote affects the transaction.
    EXPECT_EQ(Transaction::staticClass().keyPathsForValuesAffectingValueForKey(u"stopLossTriggered"),
              (QStringList{"stopLossPrice", "instrument.currentQuote.price"}));
    // The setting belongs to a single key: cash is excluded, while name in the same class keeps
    // automatic notification.
    EXPECT_FALSE(Portfolio::staticClass().automaticallyNotifiesObserversForKey(u"cash"));
    EXPECT_TRUE(Portfolio::staticClass().automaticallyNotifiesObserversForKey(u"name"));
    // Keys that Position does not know itself are to be looked up in the object under this key.
    EXPECT_EQ(Position::staticClass().undefinedKeyForwardingKey(), QStringLiteral("instrument"));
}

// A minimal annotation for the test below. Its own field lets the test see that the derived object
// comes back whole through the base pointer.
struct Availability : kit::ClassAnnotation
{
    bool available = true;
};

TEST(ClassRegistry, KeepsTheScriptingAnnotation)
{
    const kit::Class &cls = Quote::staticClass();
    EXPECT_EQ(cls.annotation(), nullptr);
    auto a = std::make_shared<Availability>();
    cls.setAnnotation(a);
    // The same address means that the class shares the annotation it was given and does not copy
    // it.
    EXPECT_EQ(cls.annotation().get(), a.get());
    EXPECT_TRUE(dynamic_cast<const Availability *>(cls.annotation().get())->available);
    // The class object lives as long as the process, so the annotation is taken off again.
    // Otherwise a repeated run would fail at the first check, which expects none.
    cls.setAnnotation(nullptr);
}

} // namespace
