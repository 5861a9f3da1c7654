#pragma once

// kit::AttributeTable — the attribute values of every object of one entity, in one context, kept in
// typed columns: a column per attribute of the entity, a row per object. An object holds its table
// and its row; what it answers for an attribute is made from the column at each read.
//
// Each column keeps its attribute's type as the store file does, in the least room that holds every
// value exactly: integers as 64-bit integers, booleans as bytes, doubles and dates as 64-bit seconds
// (the date's own seconds since the reference date), decimals in their packed 64-bit form (the rare
// decimal that does not pack, NaN or a mantissa of more than 54 bits, in a list of its own that its
// word points to), strings and bytes as Qt's shared types, and the values of transient attributes,
// which may be anything, as a packed decimal word when they are a decimal that packs (what the
// derived per-share values of trades are) and as kit::Value in a list beside the column otherwise.
// Every column has a bit per row telling whether the value is there: a null value is the cleared
// bit, so that an empty string and no string stay two values. A column that never held a value
// (notes, references or rates that no object of a large import has) keeps no room per row: its
// storage is made for every row at its first value.
//
// Each row also keeps a few words for its object's other slots (its relationships and changed marks,
// laid out by ManagedObject), zero in a new row, in runs that are never moved, so that an object's
// slots cost no allocation of their own.
//
// Rows are made with every value null and given back when their object goes; a given-back row is
// made again for the next object. The table lives as long as its context or any of its objects
// (an object that left its context keeps its values), whichever is the last. Main thread only.

#include "Assert.h"
#include "Date.h"
#include "Decimal.h"
#include "EntityDescription.h"
#include "Value.h"

#include <QByteArray>
#include <QString>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kit {

class ManagedObjectContext;

// How the words each row keeps for its object's other slots are laid out (by ManagedObject, from the
// entity alone), kept by the table so that reaching a slot reads the table and the row's words and
// nothing else: how many words, where the to-one targets and the changed marks start, how many of
// each, and how many to-many relationships the run of members the first word names holds.
struct SlotLayout
{
    std::uint32_t words = 0;
    std::uint32_t toMany = 0; // relationships in the run of members (the first word when any)
    std::uint32_t toOne = 0; // the first to-one target's word
    std::uint32_t toOneCount = 0;
    std::uint32_t dirty = 0; // the first word of the changed marks, a bit per property
    std::uint32_t properties = 0; // the entity's properties (the marks' bits)
};

class AttributeTable
{
public:
    // `slots`: the words each row keeps for its object's other slots; `context`: the context whose
    // objects the rows are (named, not held: an object asks it only while the context holds it).
    explicit AttributeTable(const EntityDescription *entity, const SlotLayout &slots = {},
                            ManagedObjectContext *context = nullptr);
    AttributeTable(const AttributeTable &) = delete;
    AttributeTable &operator=(const AttributeTable &) = delete;

    const EntityDescription *entity() const { return entity_; }
    ManagedObjectContext *context() const { return context_; }
    std::size_t columnCount() const { return columns_.size(); }
    // Rows in use (made and not given back).
    std::size_t rowCount() const { return rows_ - freeRows_.size(); }

    // Holders: the context and each object. The last release frees the table.
    void retain() { ++holders_; }
    void release()
    {
        if (--holders_ == 0)
            delete this;
    }

    // A row with every value null and its slot words zero.
    std::uint32_t makeRow();
    // The row's values go (each becomes null) and the row is free for the next makeRow.
    void freeRow(std::uint32_t row);

    // The row's slot words (null when the table keeps none): they stay in place as long as the table.
    std::uint64_t *slotWords(std::uint32_t row) const
    {
        if (slotWordCount_ == 0)
            return nullptr;
        const std::uint32_t n = row + kFirstSlotRun;
        const int run = std::bit_width(n) - 1 - kFirstSlotRunShift;
        return slotRuns_[std::size_t(run)].get() + std::size_t(n - (kFirstSlotRun << run)) * slotWordCount_;
    }
    std::size_t slotWordCount() const { return slotWordCount_; }
    const SlotLayout &slotLayout() const { return slotLayout_; }

    // ---- By kit::Value ----
    // The value at the row, in the kind of the column's type (null when not there).
    Value value(std::uint32_t row, std::size_t column) const
    {
        const Column &c = columns_[column];
        if (!c.has(row))
            return Value();
        switch (c.type) {
        case AttributeType::Integer:
            return Value(static_cast<long long>(c.integers[row]));
        case AttributeType::Bool:
            return Value(c.bools[row] != 0);
        case AttributeType::Double:
            return Value(c.seconds[row]);
        case AttributeType::Date:
            return Value(Date::fromTimeIntervalSinceReferenceDate(c.seconds[row]));
        case AttributeType::Decimal:
            return Value(c.decimal(row));
        case AttributeType::String:
            return Value(c.strings[row]);
        case AttributeType::Binary:
            return Value(c.bytes[row]);
        case AttributeType::Transient: {
            const std::uint64_t word = c.decimals[row];
            return (word & kWide) ? c.values[std::size_t(word & ~kWide)] : Value(Decimal::unpack(word));
        }
        }
        return Value();
    }
    bool isNull(std::uint32_t row, std::size_t column) const { return !columns_[column].has(row); }
    AttributeType columnType(std::size_t column) const { return columns_[column].type; }

    // ---- Typed, for readers that know the column's type: no kit::Value made ----
    // Each reads a column of its type (another is an assertion) and answers what the kit::Value of
    // value() holds; a null value answers the empty one of its type.
    std::int64_t integerAt(std::uint32_t row, std::size_t column) const
    {
        const Column &c = checked(column, AttributeType::Integer);
        return c.has(row) ? c.integers[row] : 0;
    }
    bool boolAt(std::uint32_t row, std::size_t column) const
    {
        const Column &c = checked(column, AttributeType::Bool);
        return c.has(row) && c.bools[row] != 0;
    }
    // A date, Date() when null.
    Date dateAt(std::uint32_t row, std::size_t column) const
    {
        const Column &c = checked(column, AttributeType::Date);
        return c.has(row) ? Date::fromTimeIntervalSinceReferenceDate(c.seconds[row]) : Date();
    }
    std::optional<Decimal> decimalAt(std::uint32_t row, std::size_t column) const
    {
        const Column &c = checked(column, AttributeType::Decimal);
        if (!c.has(row))
            return std::nullopt;
        return c.decimal(row);
    }
    // A null string when null.
    const QString &stringAt(std::uint32_t row, std::size_t column) const
    {
        static const QString none;
        const Column &c = checked(column, AttributeType::String);
        return c.has(row) ? c.strings[row] : none;
    }
    // A transient attribute's value, as it was set (null when not there).
    Value transientAt(std::uint32_t row, std::size_t column) const
    {
        const Column &c = checked(column, AttributeType::Transient);
        if (!c.has(row))
            return Value();
        const std::uint64_t word = c.decimals[row];
        return (word & kWide) ? c.values[std::size_t(word & ~kWide)] : Value(Decimal::unpack(word));
    }
    // A transient attribute's value when it is a number, as a decimal (none when null or no number).
    std::optional<Decimal> transientDecimalAt(std::uint32_t row, std::size_t column) const
    {
        const Column &c = checked(column, AttributeType::Transient);
        if (!c.has(row))
            return std::nullopt;
        const std::uint64_t word = c.decimals[row];
        if (!(word & kWide))
            return Decimal::unpack(word);
        const Value &held = c.values[std::size_t(word & ~kWide)];
        if (held.isNull() || !held.isNumber())
            return std::nullopt;
        return held.toDecimal();
    }
    // Sets the value, converted to the column's type as Value's conversions do (null clears it).
    void setValue(std::uint32_t row, std::size_t column, const Value &value);
    // Whether the row holds exactly this value: the same kind (null only for null) and equal.
    bool holds(std::uint32_t row, std::size_t column, const Value &value) const;

    // ---- Typed, for filling rows from the store: each sets a value that is there ----
    void setInteger(std::uint32_t row, std::size_t column, std::int64_t value);
    void setBool(std::uint32_t row, std::size_t column, bool value);
    // A double, or a date's seconds since the reference date.
    void setSeconds(std::uint32_t row, std::size_t column, double value);
    void setDecimal(std::uint32_t row, std::size_t column, const Decimal &value);
    // A decimal in a transient column: its packed word when it packs, else a value beside it.
    void setTransientDecimal(std::uint32_t row, std::size_t column, const Decimal &value);
    void setString(std::uint32_t row, std::size_t column, QString value);
    void setBytes(std::uint32_t row, std::size_t column, QByteArray value);

private:
    ~AttributeTable() = default;

    // A vector whose new elements are left as they are (no zero written): for the plain values,
    // which are read only where their bit is set.
    template <typename T>
    struct LeftAsIs : std::allocator<T>
    {
        template <typename U>
        struct rebind
        {
            using other = LeftAsIs<U>;
        };
        LeftAsIs() = default;
        template <typename U>
        LeftAsIs(const LeftAsIs<U> &) noexcept
        { }
        template <typename U>
        void construct(U *place) noexcept
        {
            ::new (static_cast<void *>(place)) U;
        }
        template <typename U, typename... Args>
        void construct(U *place, Args &&...args)
        {
            ::new (static_cast<void *>(place)) U(std::forward<Args>(args)...);
        }
    };
    template <typename T>
    using PlainVector = std::vector<T, LeftAsIs<T>>;

    // Decimal words with the top bit set name an entry of `wideDecimals` (of `values` in a transient
    // column) by their other bits.
    static constexpr std::uint64_t kWide = std::uint64_t(1) << 63;

    struct Column
    {
        AttributeType type = AttributeType::Transient;
        // Made (for every row of the table) at the column's first value; until then every row is
        // null and the vectors are empty.
        bool stored = false;
        std::vector<std::uint64_t> present; // a bit per row, for every row the room is kept for
        // The plain values, for every row the room is kept for; a value whose bit is clear is not
        // read, and is not made when the room is.
        PlainVector<std::int64_t> integers; // Integer
        PlainVector<std::uint8_t> bools; // Bool
        PlainVector<double> seconds; // Double, Date
        PlainVector<std::uint64_t> decimals; // Decimal, packed; Transient: a packed decimal or a value
        std::vector<Decimal> wideDecimals; // Decimal that does not pack, by index
        std::vector<std::uint32_t> freeWide; // entries of wideDecimals (Transient: values) no row uses
        std::vector<QString> strings; // String
        std::vector<QByteArray> bytes; // Binary
        std::vector<Value> values; // Transient values other than packed decimals, by index

        bool has(std::uint32_t row) const { return stored && ((present[row >> 6] >> (row & 63)) & 1); }
        void mark(std::uint32_t row) { present[row >> 6] |= std::uint64_t(1) << (row & 63); }
        void unmark(std::uint32_t row) { present[row >> 6] &= ~(std::uint64_t(1) << (row & 63)); }
        // Room kept for `rows` rows: the bits and the plain values are there (a plain value is written
        // only when its bit is set, so none is zeroed and no page touched before a row reaches it),
        // strings and bytes reserved and made one row at a time (append).
        void reserve(std::size_t rows);
        // The row after the last, null (the column is stored): a string or bytes column makes its
        // element; the others have it already.
        void append()
        {
            if (type == AttributeType::String)
                strings.emplace_back();
            else if (type == AttributeType::Binary)
                bytes.emplace_back();
        }
        bool appends() const { return type == AttributeType::String || type == AttributeType::Binary; }
        // Stored from now on: `rows` rows, every one null, with room kept for `capacity`.
        void store(std::size_t rows, std::size_t capacity);
        void putValue(std::uint32_t row, const Value &value);
        // The value of the row goes, whatever holds it; its bit is cleared.
        void clear(std::uint32_t row);
        Decimal decimal(std::uint32_t row) const
        {
            const std::uint64_t word = decimals[row];
            return (word & kWide) ? wideDecimals[std::size_t(word & ~kWide)] : Decimal::unpack(word);
        }
        void putDecimal(std::uint32_t row, const Decimal &value);
    };

    const Column &checked(std::size_t column, AttributeType type) const
    {
        KIT_ASSERT(column < columns_.size() && columns_[column].type == type);
        return columns_[column];
    }
    // The column, stored for every row, to put a value in.
    Column &writable(std::size_t column)
    {
        Column &c = columns_[column];
        if (!c.stored) {
            c.store(rows_, capacity_);
            storedColumns_.push_back(std::uint32_t(column));
            if (c.appends())
                appendedColumns_.push_back(std::uint32_t(column));
        }
        return c;
    }

    // The slot words are kept in runs of rows that double in length, the first of kFirstSlotRun rows:
    // run k holds rows kFirstSlotRun·(2^k − 1) up to kFirstSlotRun·(2^(k+1) − 1), so that a row's
    // words are found by the row alone, and never move.
    static constexpr int kFirstSlotRunShift = 4;
    static constexpr std::uint32_t kFirstSlotRun = 1u << kFirstSlotRunShift;

    const EntityDescription *entity_;
    ManagedObjectContext *context_;
    std::vector<Column> columns_;
    // The columns that are stored (have room per row), and those of them that each new row appends
    // to (strings and bytes).
    std::vector<std::uint32_t> storedColumns_;
    std::vector<std::uint32_t> appendedColumns_;
    std::size_t slotWordCount_ = 0;
    SlotLayout slotLayout_;
    // In place (not a vector), so that a row's words are one load from the table away.
    static constexpr std::size_t kSlotRuns = 32 - kFirstSlotRunShift + 1;
    std::unique_ptr<std::uint64_t[]> slotRuns_[kSlotRuns];
    std::size_t slotRunCount_ = 0;
    std::uint32_t rows_ = 0; // rows made, in use or given back
    // Rows the stored columns keep room for: they grow by doubling at once, not each as it fills.
    std::uint32_t capacity_ = 0;
    std::vector<std::uint32_t> freeRows_;
    std::size_t holders_ = 0;
};

// The typed view of one object's row: each attribute read in its column's own type, with no look-up
// by key and no kit::Value made (for the hot readers of a few attributes, such as the lot replay).
// What each answers is what ManagedObject::attributeValue holds for the attribute, null as the empty
// value of the type. The attribute must be one of the object's entity (or of an entity it inherits
// from) and of the type read; a transient attribute is read as the value it holds.
class AttributeRow
{
public:
    AttributeRow(const AttributeTable *table, std::uint32_t row) : table_(table), row_(row) { }

    bool isNull(const AttributeDescription *a) const { return table_->isNull(row_, column(a)); }
    std::int64_t integer(const AttributeDescription *a) const { return table_->integerAt(row_, column(a)); }
    bool boolean(const AttributeDescription *a) const { return table_->boolAt(row_, column(a)); }
    Date date(const AttributeDescription *a) const { return table_->dateAt(row_, column(a)); }
    std::optional<Decimal> decimal(const AttributeDescription *a) const { return table_->decimalAt(row_, column(a)); }
    const QString &string(const AttributeDescription *a) const { return table_->stringAt(row_, column(a)); }
    Value transient(const AttributeDescription *a) const { return table_->transientAt(row_, column(a)); }
    // A transient number as a decimal (none when null or no number).
    std::optional<Decimal> transientDecimal(const AttributeDescription *a) const
    {
        return table_->transientDecimalAt(row_, column(a));
    }

private:
    static std::size_t column(const AttributeDescription *a) { return std::size_t(a->slot()); }
    const AttributeTable *table_;
    std::uint32_t row_;
};

} // namespace kit
