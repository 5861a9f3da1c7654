// Every attribute of every entity of the application's model lives in its entity's typed columns. For
// a table of values per type that covers what a column keeps apart (null and empty, the ends of each
// range, decimals that pack into a word and those that do not, fractions of a second), each object
// answers the value set, kind and all, by value, as primitive value, from its column and through the
// typed view of its row; undo and
// redo of a group of such changes bring back every value of every object; and the store saved and
// read back answers the same values again.

#include "ModelFixture.h"

#include <QByteArray>

#include <limits>
#include <map>
#include <optional>
#include <vector>

using kit::AttributeType;
using kit::Date;
using kit::Decimal;
using kit::ManagedObject;
using kit::Ref;
using kit::Value;

namespace {

// The values each type takes in turn, one per round (a type with fewer starts again).
std::vector<Value> samplesOf(AttributeType type)
{
    switch (type) {
    case AttributeType::String:
        return {Value(QString()), Value(QStringLiteral("")), Value(QStringLiteral("USD")),
                Value(QStringLiteral("a text longer than fifteen bytes, with ünïcødé")), Value()};
    case AttributeType::Integer:
        return {Value(0), Value(-1), Value(static_cast<long long>(std::numeric_limits<std::int64_t>::max())),
                Value(static_cast<long long>(std::numeric_limits<std::int64_t>::min())), Value()};
    case AttributeType::Bool:
        return {Value(true), Value(false), Value()};
    case AttributeType::Double:
        return {Value(0.5), Value(-1e300), Value(0.0), Value()};
    case AttributeType::Decimal:
        // 2^54 - 1 is the largest mantissa that packs into a word; 2^54 the first that does not.
        return {Value(modeltest::dec("-12.5")),
                Value(modeltest::dec("18014398509481983")),
                Value(modeltest::dec("18014398509481984")),
                Value(modeltest::dec("-0.00000000000000000000000000000000000001")),
                Value(modeltest::dec("12345678901234567890123456789012345678")),
                Value(modeltest::dec("NaN")),
                Value(modeltest::dec("0")),
                Value()};
    case AttributeType::Date:
        return {Value(Date::fromTimeIntervalSinceReferenceDate(1.25)),
                Value(Date::fromTimeIntervalSinceReferenceDate(-978307200.5)), Value(modeltest::day(2026, 12, 25)),
                Value()};
    case AttributeType::Binary:
        return {Value(QByteArray("\x00\x01\xff", 3)), Value(QByteArray(300, 'x')), Value()};
    case AttributeType::Transient:
        return {Value(QStringLiteral("kept aside")), Value(7), Value()};
    }
    return {Value()};
}

std::size_t roundCount()
{
    std::size_t most = 0;
    for (AttributeType type :
         {AttributeType::String, AttributeType::Integer, AttributeType::Bool, AttributeType::Double,
          AttributeType::Decimal, AttributeType::Date, AttributeType::Binary, AttributeType::Transient})
        most = std::max(most, samplesOf(type).size());
    return most;
}

// Keys the application's classes refuse to save without a value of their kind: each takes its value
// here in every round.
const struct
{
    const char *entity;
    const char *key;
    const char *value;
} checkedAtSave[] = {
    {"AbstractPortfolio", "currency", "EUR"},
};

std::optional<Value> checkedValue(const kit::EntityDescription *entity, const kit::AttributeDescription *attribute)
{
    for (const auto &checked : checkedAtSave)
        if (entity->isKindOf(entity->model()->entityNamed(QString::fromLatin1(checked.entity))) &&
            attribute->name() == QLatin1String(checked.key))
            return Value(QString::fromUtf8(checked.value));
    return std::nullopt;
}

// To-one relationships that the application's classes need filled (a quote without its instrument is
// deleted at the next save), with the required ones.
const struct
{
    const char *entity;
    const char *key;
} neededAtSave[] = {
    {"Quote", "quoteClient"},
};

bool needed(const kit::RelationshipDescription *relationship)
{
    if (!relationship->isOptional())
        return true;
    for (const auto &n : neededAtSave)
        if (relationship->entity()->name() == QLatin1String(n.entity) && relationship->name() == QLatin1String(n.key))
            return true;
    return false;
}

// Stored keys that the application's classes derive again from the others when an object is read
// (a trade's amount and its cost and commission per share): read back, they answer the derivation.
const struct
{
    const char *entity;
    const char *key;
} derivedAtFetch[] = {
    {"TradeTransaction", "amount"},
    {"TradeTransaction", "commissionPerShare"},
    {"TradeTransaction", "costPerShare"},
};

bool derived(const kit::EntityDescription *entity, const kit::AttributeDescription *attribute)
{
    for (const auto &d : derivedAtFetch)
        if (entity->isKindOf(entity->model()->entityNamed(QString::fromLatin1(d.entity))) &&
            attribute->name() == QLatin1String(d.key))
            return true;
    return false;
}

Value sampleFor(const kit::EntityDescription *entity, const kit::AttributeDescription *attribute, std::size_t round)
{
    if (std::optional<Value> checked = checkedValue(entity, attribute))
        return *checked;
    const std::vector<Value> samples = samplesOf(attribute->type());
    return samples[round % samples.size()];
}

// Equal and of one kind (1 and 1.0 are equal values of two kinds); a decimal NaN is the same as
// another.
testing::AssertionResult same(const Value &answered, const Value &expected)
{
    if (answered.kind() == expected.kind() &&
        (answered == expected ||
         (answered.isDecimal() && answered.toDecimal().isNaN() && expected.toDecimal().isNaN())))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "answered " << answered << " (" << Value::kindName(answered.kind())
                                       << "), expected " << expected << " (" << Value::kindName(expected.kind()) << ")";
}

// Every attribute of every object, by entity, key and attribute name.
using Values = std::map<std::pair<QString, std::int64_t>, std::map<QString, Value>>;

// With `readBack`, only the values a store gives back as they were saved: the stored ones that are not
// derived again.
Values valuesOf(const std::vector<Ref<ManagedObject>> &objects, bool readBack)
{
    Values values;
    for (const Ref<ManagedObject> &object : objects) {
        auto &row = values[{object->entity()->name(), object->primaryKey()}];
        for (const kit::AttributeDescription *attribute : object->entity()->attributes())
            if (!readBack || (!attribute->isTransient() && !derived(object->entity(), attribute)))
                row[attribute->name()] = object->value(attribute->name());
    }
    return values;
}

testing::AssertionResult sameValues(const Values &answered, const Values &expected)
{
    if (answered.size() != expected.size())
        return testing::AssertionFailure() << answered.size() << " objects, expected " << expected.size();
    for (const auto &[object, attributes] : expected) {
        auto found = answered.find(object);
        if (found == answered.end())
            return testing::AssertionFailure() << object.first.toStdString() << " p" << object.second << " is missing";
        for (const auto &[key, value] : attributes) {
            auto answer = found->second.find(key);
            const Value got = answer == found->second.end() ? Value() : answer->second;
            if (auto result = same(got, value); !result)
                return result << " for " << object.first.toStdString() << " p" << object.second << " "
                              << key.toStdString();
        }
    }
    return testing::AssertionSuccess();
}

// What the typed view of the object's row reads for the attribute, as a value of the column's kind (null
// when the view tells it is null); none for the types it has no reader for.
std::optional<Value> typedRead(const ManagedObject *object, const kit::AttributeDescription *attribute)
{
    const kit::AttributeRow row = object->attributeRow();
    if (attribute->isTransient())
        return row.transient(attribute);
    if (row.isNull(attribute))
        return Value();
    switch (attribute->type()) {
    case AttributeType::Integer:
        return Value(static_cast<long long>(row.integer(attribute)));
    case AttributeType::Bool:
        return Value(row.boolean(attribute));
    case AttributeType::Date:
        return Value(row.date(attribute));
    case AttributeType::Decimal:
        return Value(*row.decimal(attribute));
    case AttributeType::String:
        return Value(row.string(attribute));
    default:
        return std::nullopt;
    }
}

class ColumnarAttributes : public modeltest::ModelTest
{
protected:
    // The change in an edit scope that is one undo group.
    template <typename Change>
    void step(Change &&change)
    {
        RVTransactionEditScope scope(context.get(), QStringLiteral("Change"));
        change();
    }

    // One object of every entity that is not abstract, with every required to-one relationship
    // filled by one of the others.
    std::vector<Ref<ManagedObject>> insertEveryEntity()
    {
        std::vector<Ref<ManagedObject>> objects;
        step([&] {
            for (const kit::EntityDescription *entity : RVStoreModel::current().entities())
                if (!entity->isAbstract())
                    objects.push_back(context->insertNewObject(entity));
            for (const Ref<ManagedObject> &object : objects) {
                for (const kit::AttributeDescription *attribute : object->entity()->attributes()) {
                    if (std::optional<Value> checked = checkedValue(object->entity(), attribute)) {
                        EXPECT_TRUE(object->setValue(attribute->name(), *checked));
                    }
                }
                for (const kit::RelationshipDescription *relationship : object->entity()->relationships()) {
                    if (relationship->isToMany() || !needed(relationship) || object->object(relationship))
                        continue;
                    for (const Ref<ManagedObject> &target : objects)
                        if (target->entity()->isKindOf(relationship->destination())) {
                            QString error;
                            EXPECT_TRUE(object->setObject(relationship->name(), target.get(), &error))
                                << error.toStdString();
                            break;
                        }
                }
            }
        });
        return objects;
    }

    // Sets every attribute to the round's sample and checks at once that every reader answers it.
    void setEveryAttribute(const std::vector<Ref<ManagedObject>> &objects, std::size_t round)
    {
        step([&] {
            for (const Ref<ManagedObject> &object : objects)
                for (const kit::AttributeDescription *attribute : object->entity()->attributes()) {
                    const Value sample = sampleFor(object->entity(), attribute, round);
                    const QString &key = attribute->name();
                    QString error;
                    ASSERT_TRUE(object->setValue(key, sample, &error)) << error.toStdString();
                    const std::string where = object->entity()->name().toStdString() + "." + key.toStdString();
                    EXPECT_TRUE(same(object->value(key), sample)) << where << " by value()";
                    EXPECT_TRUE(same(object->primitiveValue(key), sample)) << where << " as primitive value";
                    EXPECT_TRUE(same(object->attributeValue(attribute), sample)) << where << " from its column";
                    if (const std::optional<Value> typed = typedRead(object.get(), attribute)) {
                        EXPECT_TRUE(same(*typed, sample)) << where << " through the typed view";
                    }
                }
        });
    }
};

TEST_F(ColumnarAttributes, EveryKeyOfEveryEntityAnswersWhatWasSetUndoneRedoneAndReadBack)
{
    std::vector<Ref<ManagedObject>> objects = insertEveryEntity();
    ASSERT_FALSE(objects.empty());
    save();
    for (std::size_t round = 0; round < roundCount(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const Values before = valuesOf(objects, false);
        setEveryAttribute(objects, round);
        context->processPendingChanges();
        const Values after = valuesOf(objects, false);

        context->undoManager()->undo();
        context->processPendingChanges();
        EXPECT_TRUE(sameValues(valuesOf(objects, false), before)) << "undone";
        context->undoManager()->redo();
        context->processPendingChanges();
        EXPECT_TRUE(sameValues(valuesOf(objects, false), after)) << "redone";

        save();
        const Values stored = valuesOf(objects, true);
        std::vector<std::pair<QString, std::int64_t>> keys;
        for (const Ref<ManagedObject> &object : objects)
            keys.emplace_back(object->entity()->name(), object->primaryKey());
        objects.clear();
        reopen();
        for (const auto &[entity, key] : keys) {
            ManagedObject *object = context->objectWithPrimaryKey(RVStoreModel::current().entityNamed(entity), key);
            ASSERT_NE(object, nullptr) << entity.toStdString() << " p" << key;
            objects.emplace_back(object);
        }
        EXPECT_TRUE(sameValues(valuesOf(objects, true), stored)) << "read back";
    }
}

// Objects that go give their rows back, and the next objects take them with nothing of the old values;
// an object that left its context (a deletion saved) keeps its values for an undo to bring back.
TEST_F(ColumnarAttributes, RowsOfObjectsThatWentAreMadeAgainEmpty)
{
    const kit::EntityDescription *entity = RVStoreModel::current().entityNamed(QStringLiteral("Bond"));
    ASSERT_NE(entity, nullptr);
    const Value wide(modeltest::dec("12345678901234567890.5"));
    Ref<ManagedObject> kept;
    step([&] {
        kept = context->insertNewObject(entity);
        ASSERT_TRUE(kept->setValue(u"couponRate", wide));
        ASSERT_TRUE(kept->setValue(u"morningStarRating", Value(42)));
    });
    save();
    for (int i = 0; i < 3; ++i) {
        step([&] {
            Ref<ManagedObject> gone = context->insertNewObject(entity);
            ASSERT_TRUE(gone->setValue(u"couponRate", Value(modeltest::dec("98765432109876543210.5"))));
            ASSERT_TRUE(gone->setValue(u"maturityDate", Value(modeltest::day(2020, 1, 2))));
            context->deleteObject(gone.get());
        });
        save();
        context->undoManager()->removeAllActions();
    }
    Ref<ManagedObject> fresh;
    step([&] { fresh = context->insertNewObject(entity); });
    for (const kit::AttributeDescription *attribute : entity->attributes()) {
        if (!attribute->isTransient() && attribute->defaultValue().isNull()) {
            EXPECT_TRUE(same(fresh->value(attribute->name()), Value())) << attribute->name().toStdString();
        }
    }
    EXPECT_TRUE(same(kept->value(u"couponRate"), wide));
    EXPECT_TRUE(same(kept->value(u"morningStarRating"), Value(42)));

    // Deleted and saved, the object leaves the context with its values; undo brings it back whole.
    step([&] { context->deleteObject(kept.get()); });
    save();
    ASSERT_EQ(kept->managedObjectContext(), nullptr);
    EXPECT_TRUE(same(kept->value(u"couponRate"), wide));
    context->undoManager()->undo();
    ASSERT_EQ(kept->managedObjectContext(), context.get());
    EXPECT_TRUE(same(kept->value(u"morningStarRating"), Value(42)));
    save();
    const std::int64_t key = kept->primaryKey();
    kept = nullptr;
    fresh = nullptr;
    reopen();
    Ref<ManagedObject> back(context->objectWithPrimaryKey(entity, key));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(same(back->value(u"couponRate"), wide));

    // The context goes first; an object still held keeps answering its values.
    context = nullptr;
    EXPECT_TRUE(same(back->value(u"morningStarRating"), Value(42)));
    EXPECT_TRUE(same(back->value(u"couponRate"), wide));
}

} // namespace

// The typed view reads a column only in its own type: asked in another, it stops the program rather
// than read the column's words as something they are not.
TEST_F(ColumnarAttributes, ATypedReadInAnotherTypeStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Ref<ManagedObject> trade;
    step([&] { trade = context->insertNewObject(u"OpeningTransaction"); });
    const kit::AttributeDescription *quantity = trade->entity()->attribute(u"quantity");
    const kit::AttributeDescription *date = trade->entity()->attribute(u"date");
    ASSERT_TRUE(quantity && date);
    ASSERT_TRUE(trade->setValue(u"quantity", Value(modeltest::dec("12.5"))));
    EXPECT_EQ(trade->attributeRow().decimal(quantity), modeltest::dec("12.5"));
    EXPECT_DEATH(trade->attributeRow().integer(quantity), "type == type");
    EXPECT_DEATH(trade->attributeRow().decimal(date), "type == type");
}
