#pragma once

// kit::StoredValue — one value as the store file holds it: null, a 64-bit integer, a double, text or
// bytes (SQLite's own storage classes). The store layer speaks only these; the managed-object layer
// converts them to and from attribute values by the attribute's type (decimals travel as text, dates as
// seconds since the reference date, booleans as 0 and 1). A decimal's text may travel as the decimal
// itself: its kind is text, and its text is made where it is read (the store's writer formats it as
// it binds it, beside the main thread when a save writes there).

#include "Decimal.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>

namespace kit {

class StoredValue
{
public:
    enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob };

    StoredValue() noexcept = default;
    StoredValue(std::nullptr_t) noexcept { }
    StoredValue(bool value) noexcept : value_(std::int64_t(value ? 1 : 0)) { }
    StoredValue(int value) noexcept : value_(std::int64_t(value)) { }
    StoredValue(long value) noexcept : value_(std::int64_t(value)) { }
    StoredValue(long long value) noexcept : value_(std::int64_t(value)) { }
    StoredValue(double value) noexcept : value_(value) { }
    StoredValue(const QString &value) : value_(value) { }
    StoredValue(const char *utf8) : value_(QString::fromUtf8(utf8)) { }
    StoredValue(const QByteArray &value) : value_(value) { }
    // Text: the decimal's exact text (Decimal::toString), made when it is read.
    explicit StoredValue(const Decimal &value) noexcept : value_(value) { }

    Kind kind() const noexcept
    {
        return value_.index() == kDecimalIndex ? Kind::Text : static_cast<Kind>(value_.index());
    }
    bool isNull() const noexcept { return kind() == Kind::Null; }

    // Each accessor answers the value when it has that kind, else the kind's empty value.
    std::int64_t integer() const noexcept
    {
        auto p = std::get_if<std::int64_t>(&value_);
        return p ? *p : 0;
    }
    double real() const noexcept
    {
        if (auto p = std::get_if<double>(&value_))
            return *p;
        if (auto p = std::get_if<std::int64_t>(&value_))
            return double(*p);
        return 0;
    }
    QString text() const
    {
        if (auto d = std::get_if<Decimal>(&value_))
            return d->toString();
        auto p = std::get_if<QString>(&value_);
        return p ? *p : QString();
    }
    QByteArray blob() const
    {
        auto p = std::get_if<QByteArray>(&value_);
        return p ? *p : QByteArray();
    }
    // Null for text held as a decimal.
    const QString *textPointer() const noexcept { return std::get_if<QString>(&value_); }
    const Decimal *decimalPointer() const noexcept { return std::get_if<Decimal>(&value_); }
    const QByteArray *blobPointer() const noexcept { return std::get_if<QByteArray>(&value_); }

    friend bool operator==(const StoredValue &a, const StoredValue &b)
    {
        if (a.value_.index() == kDecimalIndex || b.value_.index() == kDecimalIndex)
            return a.kind() == b.kind() && a.text() == b.text();
        return a.value_ == b.value_;
    }

private:
    static constexpr std::size_t kDecimalIndex = 5;
    std::variant<std::monostate, std::int64_t, double, QString, QByteArray, Decimal> value_;
};

} // namespace kit
