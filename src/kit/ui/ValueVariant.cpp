/*
 * Converts values to variants and back by switching on the kind or type at hand. Kinds without a
 * plain Qt counterpart are wrapped whole as a Value, which fromVariant() unwraps after its switch.
 */
#include "ValueVariant.h"

#include <QDateTime>

namespace kit {

QVariant toVariant(const Value &value)
{
    switch (value.kind()) {
    case Value::Kind::Null:
        return QVariant();
    case Value::Kind::Bool:
        return QVariant(value.toBool());
    case Value::Kind::Integer:
        return QVariant(static_cast<qlonglong>(value.toInt64()));
    case Value::Kind::Double:
        return QVariant(value.toDouble());
    case Value::Kind::Decimal:
        // Text keeps the digits that a double could lose, but the variant is then an ordinary
        // string, so fromVariant() gives back a String and not a Decimal.
        return QVariant(value.toString());
    case Value::Kind::Date:
        return QVariant(value.toDate().toQDateTime());
    case Value::Kind::String:
        return QVariant(value.toString());
    case Value::Kind::Data:
        return QVariant(value.toData());
    default:
        return QVariant::fromValue(value);
    }
}

Value fromVariant(const QVariant &variant)
{
    if (!variant.isValid() || variant.isNull())
        return Value();
    switch (variant.typeId()) {
    case QMetaType::Bool:
        return Value(variant.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::Long:
        return Value(static_cast<long long>(variant.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        // Unsigned types have their own path because values above the signed 64-bit maximum would
        // not fit the signed one.
        return Value(static_cast<unsigned long long>(variant.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return Value(variant.toDouble());
    case QMetaType::QString:
        return Value(variant.toString());
    case QMetaType::QByteArray:
        return Value(variant.toByteArray());
    case QMetaType::QDateTime:
        return Value(Date::fromQDateTime(variant.toDateTime()));
    default:
        break;
    }
    // The exact type is compared as well, because canConvert() also accepts types that merely have
    // a conversion to Value.
    if (variant.canConvert<Value>() && variant.metaType() == QMetaType::fromType<Value>())
        return variant.value<Value>();
    // Any other type is reduced to its text, which is empty when QVariant has no string conversion
    // for it.
    return Value(variant.toString());
}

} // namespace kit
