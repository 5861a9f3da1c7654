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

} // namespace
