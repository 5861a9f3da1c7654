/*
 * Keeps the attribute values of many objects by column, with rows numbered from zero and reused
 * after they are given back. A write passes through writable, which gives a column its storage at
 * its first value, then puts the value in the row's place and sets the row's present bit; reads
 * trust that bit before they look at the place. Decimals and transient values that do not fit a
 * packed word go to a side list, and the row's word then names the entry. makeRow and freeRow keep
 * the stored columns, the free list and the slot words in step, so a row must come from makeRow
 * before anything is set in it.
 */
#include "AttributeTable.h"

#include "Assert.h"

#include <algorithm>
#include <utility>

namespace kit {

// Only the column types are settled here. No column has room for rows until writable stores it, so
// a table of mostly null attributes stays small.
AttributeTable::AttributeTable(const EntityDescription *entity, const SlotLayout &slots, ManagedObjectContext *context)
    : entity_(entity), context_(context), slotWordCount_(slots.words), slotLayout_(slots)
{
    columns_.resize(std::size_t(entity->attributeSlotCount()));
    // A column is found by its attribute's slot, not by its order in the list. Being transient
    // outranks the declared type, so a transient string is kept in a Transient column and not
    // among the strings.
    for (const AttributeDescription *attribute : entity->attributes())
        columns_[std::size_t(attribute->slot())].type =
            attribute->isTransient() ? AttributeType::Transient : attribute->type();
}

void AttributeTable::Column::reserve(std::size_t rows)
{
    // One word serves 64 rows, rounded up: 100 rows need (100 + 63) / 64 = 2 words. Added words
    // are zero, which is what makes rows not yet reached read as null.
    present.resize((rows + 63) / 64, 0);
    switch (type) {
    case AttributeType::Integer:
        integers.resize(rows);
        break;
    case AttributeType::Bool:
        bools.resize(rows);
        break;
    case AttributeType::Double:
    case AttributeType::Date:
        seconds.resize(rows);
        break;
    case AttributeType::Decimal:
    case AttributeType::Transient:
        decimals.resize(rows);
        break;
    // Strings and bytes get capacity only; their size must stay equal to the number of rows made,
    // because append adds the next row's element at the end.
    case AttributeType::String:
        strings.reserve(rows);
        break;
    case AttributeType::Binary:
        bytes.reserve(rows);
        break;
    }
}

void AttributeTable::Column::store(std::size_t rows, std::size_t capacity)
{
    stored = true;
    reserve(capacity);
    // Rows made before the column was stored need their elements now, so that the index of an
    // element is its row and the next append lands on the next row.
    if (type == AttributeType::String)
        strings.resize(rows);
    else if (type == AttributeType::Binary)
        bytes.resize(rows);
}

void AttributeTable::Column::clear(std::uint32_t row)
{
    // This also covers a column that was never stored, whose vectors are empty and must not be
    // indexed.
    if (!has(row))
        return;
    unmark(row);
    switch (type) {
    case AttributeType::Decimal:
        // The entry is only put on the free list; its old decimal stays until putWordOrEntry
        // writes over it for another row.
        if (decimals[row] & kWide)
            freeWide.push_back(std::uint32_t(decimals[row] & ~kWide));
        decimals[row] = 0;
        break;
    case AttributeType::String:
        strings[row] = QString();
        break;
    case AttributeType::Binary:
        bytes[row] = QByteArray();
        break;
    case AttributeType::Transient:
        if (decimals[row] & kWide) {
            // Emptied at once, unlike a wide decimal, so that a free entry does not keep hold of
            // what the value held.
            values[std::size_t(decimals[row] & ~kWide)] = Value();
            freeWide.push_back(std::uint32_t(decimals[row] & ~kWide));
        }
        decimals[row] = 0;
        break;
    // Integers, booleans, doubles and dates keep their old bits in place; with the present bit
    // cleared they are not read.
    default:
        break;
    }
}

namespace {

// Puts the row's value, or the entry of its side list that its word names (the top bit set, the
// entry's index in the other bits): a packed word in place, or the value in the row's entry (its own
// when it had one, else a free one or a new one). An entry given up is emptied and free for the next.
template <typename Words, typename T>
void putWordOrEntry(Words &words, std::vector<T> &entries, std::vector<std::uint32_t> &freeEntries, std::uint32_t row,
                    bool hadEntry, std::optional<std::uint64_t> packed, const T &value, std::uint64_t entryBit)
{
    if (packed) {
        // The old word is the only record of which entry the row had, so the entry is given up
        // before the word is overwritten.
        if (hadEntry) {
            entries[std::size_t(words[row] & ~entryBit)] = T();
            freeEntries.push_back(std::uint32_t(words[row] & ~entryBit));
        }
        words[row] = *packed;
        return;
    }
    // The row's word already names this entry and stays as it is.
    if (hadEntry) {
        entries[std::size_t(words[row] & ~entryBit)] = value;
        return;
    }
    std::uint32_t index;
    if (!freeEntries.empty()) {
        index = freeEntries.back();
        freeEntries.pop_back();
        entries[index] = value;
    } else {
        index = std::uint32_t(entries.size());
        entries.push_back(value);
    }
    // Entry 3, for example, is written as 0x8000000000000003: the top bit marks an entry and the
    // rest is its index.
    words[row] = entryBit | index;
}

} // namespace

void AttributeTable::Column::putDecimal(std::uint32_t row, const Decimal &value)
{
    std::uint64_t word;
    const std::optional<std::uint64_t> packed = value.pack(&word) ? std::optional(word) : std::nullopt;
    // The present bit is tested before the word, since the word of a row without a value may never
    // have been written. For the same reason the row is marked only after this call.
    putWordOrEntry(decimals, wideDecimals, freeWide, row, has(row) && (decimals[row] & kWide), packed, value, kWide);
    mark(row);
}

void AttributeTable::Column::putValue(std::uint32_t row, const Value &value)
{
    std::uint64_t word;
    const std::optional<std::uint64_t> packed =
        value.isDecimal() && value.toDecimal().pack(&word) ? std::optional(word) : std::nullopt;
    // The free list is shared by name with putDecimal, but a column has one type, so here its
    // indices always refer to values.
    putWordOrEntry(decimals, values, freeWide, row, has(row) && (decimals[row] & kWide), packed, value, kWide);
    mark(row);
}

std::uint32_t AttributeTable::makeRow()
{
    std::uint32_t row;
    // The row given back last is used first. Its columns are null already, because freeRow cleared
    // them, so only the slot words need resetting below.
    if (!freeRows_.empty()) {
        row = freeRows_.back();
        freeRows_.pop_back();
    } else {
        // The margin keeps row + kFirstSlotRun, here and in slotWords, from overflowing 32 bits.
        KIT_ASSERT_MSG(rows_ < UINT32_MAX - kFirstSlotRun, "an entity has more objects than rows can number");
        if (rows_ == capacity_) {
            // The stored columns make room for twice the rows at once, and each row is then appended
            // in place (a resize by one row was a call and a reallocation check per column and row).
            capacity_ = std::uint32_t(
                std::min<std::uint64_t>(UINT32_MAX, std::max<std::uint64_t>(16, std::uint64_t(capacity_) * 2)));
            // Columns not yet stored are passed over; writable gives them the current capacity
            // when their first value comes.
            for (const std::uint32_t column : storedColumns_)
                columns_[column].reserve(capacity_);
        }
        row = rows_++;
        for (const std::uint32_t column : appendedColumns_)
            columns_[column].append();
        if (slotWordCount_ != 0) {
            // Rows 0 to 15 give 16 to 31, five bits wide, so run 0; row 16 gives 32, six bits, so
            // run 1, which holds 32 rows up to row 47. slotWords repeats this sum and must agree
            // with it.
            const auto run = std::size_t(std::bit_width(row + kFirstSlotRun) - 1 - kFirstSlotRunShift);
            // New rows come in order, so a run is first needed exactly when its first row is made.
            if (run == slotRunCount_) {
                KIT_ASSERT(run < kSlotRuns);
                // Not zeroed here: each row's words are zeroed as the row is made, so that the pages of
                // a long run are touched only as rows reach them.
                slotRuns_[slotRunCount_++] = std::make_unique_for_overwrite<std::uint64_t[]>(
                    (std::size_t(kFirstSlotRun) << run) * slotWordCount_);
            }
        }
    }
    // Done for reused rows too, as freeRow leaves the words of the last object in place.
    if (std::uint64_t *words = slotWords(row))
        std::fill_n(words, slotWordCount_, std::uint64_t(0));
    return row;
}

// The row must be in use: a row given back twice would be handed out twice by makeRow.
void AttributeTable::freeRow(std::uint32_t row)
{
    for (const std::uint32_t column : storedColumns_)
        columns_[column].clear(row);
    freeRows_.push_back(row);
}

void AttributeTable::setValue(std::uint32_t row, std::size_t index, const Value &value)
{
    Column &column = columns_[index];
    // Clearing does not go through writable, so setting null never makes storage for a column.
    if (value.isNull()) {
        column.clear(row);
        return;
    }
    switch (column.type) {
    case AttributeType::Integer:
        setInteger(row, index, value.toInt64());
        return;
    case AttributeType::Bool:
        setBool(row, index, value.toBool());
        return;
    case AttributeType::Double:
        setSeconds(row, index, value.toDouble());
        return;
    case AttributeType::Date:
        setSeconds(row, index, value.toDate().timeIntervalSinceReferenceDate());
        return;
    case AttributeType::Decimal:
        setDecimal(row, index, value.toDecimal());
        return;
    case AttributeType::String:
        setString(row, index, value.toString());
        return;
    case AttributeType::Binary:
        setBytes(row, index, value.toData());
        return;
    case AttributeType::Transient:
        writable(index).putValue(row, value);
        return;
    }
}

// The kind is compared before the value, so an integer 1 does not match a double column holding
// 1.0. A NaN in a double column is not held even by this test, since NaN differs from itself.
bool AttributeTable::holds(std::uint32_t row, std::size_t index, const Value &value) const
{
    const Column &column = columns_[index];
    if (!column.has(row))
        return value.isNull();
    switch (column.type) {
    case AttributeType::Integer:
        return value.isInteger() && value.toInt64() == column.integers[row];
    case AttributeType::Bool:
        return value.isBool() && value.toBool() == (column.bools[row] != 0);
    case AttributeType::Double:
        return value.isDouble() && value.toDouble() == column.seconds[row];
    case AttributeType::Date:
        return value.isDate() && value.toDate().timeIntervalSinceReferenceDate() == column.seconds[row];
    case AttributeType::Decimal:
        return value.isDecimal() && value.toDecimal() == column.decimal(row);
    case AttributeType::String:
        return value.isString() && value.toString() == column.strings[row];
    case AttributeType::Binary:
        return value.isData() && value.toData() == column.bytes[row];
    case AttributeType::Transient: {
        const Value held = this->value(row, index);
        return held.kind() == value.kind() && held == value;
    }
    }
    return false;
}

void AttributeTable::setInteger(std::uint32_t row, std::size_t index, std::int64_t value)
{
    Column &column = writable(index);
    KIT_ASSERT(column.type == AttributeType::Integer);
    column.integers[row] = value;
    column.mark(row);
}

void AttributeTable::setBool(std::uint32_t row, std::size_t index, bool value)
{
    Column &column = writable(index);
    KIT_ASSERT(column.type == AttributeType::Bool);
    column.bools[row] = value ? 1 : 0;
    column.mark(row);
}

// Doubles and dates share one vector; the column's type alone decides how value() presents the
// number.
void AttributeTable::setSeconds(std::uint32_t row, std::size_t index, double value)
{
    Column &column = writable(index);
    KIT_ASSERT(column.type == AttributeType::Double || column.type == AttributeType::Date);
    column.seconds[row] = value;
    column.mark(row);
}

void AttributeTable::setDecimal(std::uint32_t row, std::size_t index, const Decimal &value)
{
    Column &column = writable(index);
    KIT_ASSERT(column.type == AttributeType::Decimal);
    column.putDecimal(row, value);
}

void AttributeTable::setTransientDecimal(std::uint32_t row, std::size_t index, const Decimal &value)
{
    Column &column = writable(index);
    KIT_ASSERT(column.type == AttributeType::Transient);
    std::uint64_t word;
    // Only a decimal that does not pack is wrapped in a Value; the usual case writes its word
    // directly.
    if (!value.pack(&word)) {
        column.putValue(row, Value(value));
        return;
    }
    // As putValue puts a packed decimal: a value the row kept beside the column is given up.
    if (column.has(row) && (column.decimals[row] & kWide)) {
        const auto entry = std::uint32_t(column.decimals[row] & ~kWide);
        column.values[entry] = Value();
        column.freeWide.push_back(entry);
    }
    column.decimals[row] = word;
    column.mark(row);
}

// The row is marked whatever the string is, so an empty one counts as a value; null is set through
// setValue.
void AttributeTable::setString(std::uint32_t row, std::size_t index, QString value)
{
    Column &column = writable(index);
    KIT_ASSERT(column.type == AttributeType::String);
    column.strings[row] = std::move(value);
    column.mark(row);
}

void AttributeTable::setBytes(std::uint32_t row, std::size_t index, QByteArray value)
{
    Column &column = writable(index);
    KIT_ASSERT(column.type == AttributeType::Binary);
    column.bytes[row] = std::move(value);
    column.mark(row);
}

} // namespace kit
