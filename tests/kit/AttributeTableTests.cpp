// The typed columns of an entity's attributes: a column keeps no room until its first value and then
// answers every row as before; a transient column keeps a decimal that packs in its word and any other
// value beside it, and answers each exactly as it was set, whatever was in the row before.

#include "StoreTestModel.h"

#include "kit/AttributeTable.h"
#include "kit/ManagedObjectModel.h"

#include <gtest/gtest.h>

#include <vector>

using kit::AttributeTable;
using kit::Decimal;
using kit::Value;

namespace {

class AttributeTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        entity = storetest::model().entityNamed(QStringLiteral("Owner"));
        ASSERT_TRUE(entity);
        table = new AttributeTable(entity);
        table->retain();
    }
    void TearDown() override { table->release(); }

    std::size_t column(const char *name) const
    {
        for (const kit::AttributeDescription *attribute : entity->attributes())
            if (attribute->name() == QLatin1String(name))
                return std::size_t(attribute->slot());
        ADD_FAILURE() << name;
        return 0;
    }

    const kit::EntityDescription *entity = nullptr;
    AttributeTable *table = nullptr;
};

TEST_F(AttributeTableTest, AColumnFirstSetLateAnswersEveryRow)
{
    const std::size_t name = column("name");
    const std::size_t amount = column("amount");
    std::vector<std::uint32_t> rows;
    for (int i = 0; i < 130; ++i)
        rows.push_back(table->makeRow());
    for (std::uint32_t row : rows)
        EXPECT_TRUE(table->isNull(row, name) && table->value(row, name).isNull());

    // The first value of a column, far from the first row and across the words of presence bits.
    table->setValue(rows[129], name, Value("last"));
    table->setValue(rows[64], amount, Value(Decimal(QStringLiteral("2.50"))));
    const std::uint32_t later = table->makeRow();
    table->setValue(rows[3], name, Value(""));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table->isNull(rows[i], name), i != 129 && i != 3);
        EXPECT_EQ(table->isNull(rows[i], amount), i != 64);
    }
    EXPECT_TRUE(table->isNull(later, name));
    EXPECT_EQ(table->value(rows[129], name), Value("last"));
    EXPECT_TRUE(table->holds(rows[3], name, Value("")));
    EXPECT_FALSE(table->holds(rows[4], name, Value(""))) << "an empty string and no string stay apart";
    EXPECT_EQ(table->value(rows[64], amount), Value(Decimal(QStringLiteral("2.5"))));

    // A freed row comes back null in every column.
    table->freeRow(rows[129]);
    const std::uint32_t again = table->makeRow();
    EXPECT_EQ(again, rows[129]);
    EXPECT_TRUE(table->isNull(again, name));
    table->setValue(rows[64], amount, Value());
    EXPECT_TRUE(table->isNull(rows[64], amount));
    EXPECT_EQ(table->rowCount(), 131u);
}

TEST_F(AttributeTableTest, TransientValuesComeBackAsTheyWereSetWhateverTheyReplace)
{
    const std::size_t scratch = column("scratch");
    const std::uint32_t row = table->makeRow();
    const std::uint32_t neighbour = table->makeRow();
    table->setValue(neighbour, scratch, Value(Decimal(QStringLiteral("7.25"))));

    const Decimal third = Decimal(1) / Decimal(3); // too many digits to pack
    const Value values[] = {
        Value(Decimal(QStringLiteral("12.50"))),
        Value("text"),
        Value(third),
        Value(Decimal(QStringLiteral("-0.0001"))),
        Value(Decimal::notANumber()),
        Value(12),
        Value(third),
        Value(Decimal(QStringLiteral("12.50"))),
        Value::array({1, "two"}),
        Value(),
        Value(Decimal(QStringLiteral("99999999999999999999999"))),
        Value(true),
    };
    for (const Value &value : values) {
        SCOPED_TRACE(value.description().toStdString());
        table->setValue(row, scratch, value);
        const Value back = table->value(row, scratch);
        EXPECT_EQ(back.kind(), value.kind());
        EXPECT_EQ(back.description(), value.description());
        const bool nan = value.isDecimal() && value.toDecimal().isNaN(); // equal to nothing, itself too
        EXPECT_EQ(table->holds(row, scratch, value), !nan);
        EXPECT_EQ(table->isNull(row, scratch), value.isNull());
        EXPECT_EQ(table->value(neighbour, scratch), Value(Decimal(QStringLiteral("7.25"))));
    }
    // A decimal put in its own type is the very value the same decimal set as a value is, whatever
    // the row held before (a packed word, a value beside the column, nothing).
    const Decimal decimals[] = {Decimal(QStringLiteral("12.50")), third, Decimal::notANumber(),
                                Decimal(QStringLiteral("-0.0001")), third};
    for (const Value &before : values) {
        table->setValue(row, scratch, before);
        for (const Decimal &d : decimals) {
            SCOPED_TRACE(before.description().toStdString() + " then " + d.toString().toStdString());
            table->setTransientDecimal(row, scratch, d);
            EXPECT_EQ(table->value(row, scratch).description(), Value(d).description());
            EXPECT_EQ(table->transientDecimalAt(row, scratch).has_value(), true);
            EXPECT_EQ(table->holds(row, scratch, Value(d)), !d.isNaN());
            EXPECT_EQ(table->value(neighbour, scratch), Value(Decimal(QStringLiteral("7.25"))));
        }
    }
    // The same number of another kind is another value.
    table->setValue(row, scratch, Value(Decimal(12)));
    EXPECT_FALSE(table->holds(row, scratch, Value(12)));
    EXPECT_TRUE(table->holds(row, scratch, Value(Decimal(12))));

    // A freed row whose value was kept beside the column comes back null, and its place is used again.
    table->setValue(row, scratch, Value("beside"));
    table->freeRow(row);
    const std::uint32_t reused = table->makeRow();
    EXPECT_TRUE(table->value(reused, scratch).isNull());
    table->setValue(reused, scratch, Value(third));
    EXPECT_EQ(table->value(reused, scratch), Value(third));
    EXPECT_EQ(table->value(neighbour, scratch), Value(Decimal(QStringLiteral("7.25"))));
}

// The room of a column is made for many rows at once and its plain values (integers, booleans,
// seconds, packed decimals) are not written until a row holds one: a row made into that room, or
// made again after it held a value of every type, answers null in every column and the empty value
// of each typed read, and its neighbours keep theirs.
TEST_F(AttributeTableTest, RowsMadeIntoTheRoomOrMadeAgainHoldNothingOfTheirOwn)
{
    const struct
    {
        const char *name;
        Value value;
    } cases[] = {
        {"name", Value("text")},
        {"amount", Value(Decimal(QStringLiteral("-12.75")))},
        {"when", Value(kit::Date::fromTimeIntervalSinceReferenceDate(86400.5))},
        {"flag", Value(true)},
        {"count", Value(-7)},
        {"ratio", Value(0.25)},
        {"data", Value(QByteArray("\x01\x02", 2))},
        {"scratch", Value(Decimal(1) / Decimal(3))},
    };
    // Every column stored by the first row, then rows past several doublings of the room.
    const std::uint32_t first = table->makeRow();
    for (const auto &c : cases)
        table->setValue(first, column(c.name), c.value);
    std::vector<std::uint32_t> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(table->makeRow());
    // Each row holds every value and is given back; the row made next is made again from it.
    for (std::size_t i = 0; i < rows.size(); i += 37) {
        for (const auto &c : cases)
            table->setValue(rows[i], column(c.name), c.value);
        table->freeRow(rows[i]);
        EXPECT_EQ(table->makeRow(), rows[i]);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const std::uint32_t row = rows[i];
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(table->isNull(row, column(c.name)));
            EXPECT_TRUE(table->value(row, column(c.name)).isNull());
            EXPECT_FALSE(table->holds(row, column(c.name), c.value));
        }
        EXPECT_EQ(table->integerAt(row, column("count")), 0);
        EXPECT_FALSE(table->boolAt(row, column("flag")));
        EXPECT_EQ(table->dateAt(row, column("when")), kit::Date());
        EXPECT_FALSE(table->decimalAt(row, column("amount")).has_value());
        EXPECT_TRUE(table->stringAt(row, column("name")).isNull());
        EXPECT_FALSE(table->transientDecimalAt(row, column("scratch")).has_value());
    }
    for (const auto &c : cases)
        EXPECT_TRUE(table->holds(first, column(c.name), c.value)) << c.name;
    // A value put into a row of the room is read back from it alone.
    table->setValue(rows[299], column("count"), Value(41));
    table->setValue(rows[298], column("amount"), Value(Decimal(QStringLiteral("0.5"))));
    EXPECT_EQ(table->integerAt(rows[299], column("count")), 41);
    EXPECT_TRUE(table->isNull(rows[297], column("count")));
    EXPECT_EQ(table->decimalAt(rows[298], column("amount")), Decimal(QStringLiteral("0.5")));
    EXPECT_TRUE(table->isNull(rows[299], column("amount")));
}

} // namespace
