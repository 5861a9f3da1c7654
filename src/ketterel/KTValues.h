#pragma once

// The scalar value classes of scripts: the nil object KTNull and the platform's null object, numbers
// of each kind and exact decimals, strings and mutable strings, data, dates, point/size/rect values
// and the objects that stand for classes. Collections are in KTCollections.h.
//
// Each class registers under the name scripts know it by; the methods scripts may send are registered
// in the class's describeClass (KTValues.cpp), which is the place to add further built-in methods of
// a value class.

#include "KTObject.h"

#include "kit/Date.h"
#include "kit/Decimal.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// Bounds on what one value may grow to, so that a script cannot exhaust memory: the numbers of a
// range (1 .. n) and the characters of a string built by scripts (concatenation, template output).
// Beyond them an invalid-argument exception is raised.
inline constexpr std::int64_t KTMaximumRangeLength = 1'000'000;
inline constexpr qsizetype KTMaximumStringLength = 64 * 1024 * 1024;

// Raises the invalid-argument exception of a string that would grow beyond KTMaximumStringLength.
void KTCheckStringLength(qsizetype length);

class KTClosure;
class KTMutableArray;

// The script's one nil object ("nil" in scripts); shared.
class KTNull final : public KTValueObject
{
    KIT_OBJECT(KTNull)
public:
    static KTNull *null();

    QString description() const override { return QStringLiteral("nil"); }
    kit::Value plainValue() const override { return {}; }
    kit::Value descriptionValue() const override;

private:
    KTNull() = default;
};

// The platform's null object (NSNull), which collections hold for absent values; shared.
class KTPlatformNull final : public KTValueObject
{
    KIT_OBJECT(KTPlatformNull)
public:
    static KTPlatformNull *null();

    QString description() const override { return QStringLiteral("<null>"); }
    kit::Value plainValue() const override { return {}; }
    kit::Value descriptionValue() const override;

private:
    KTPlatformNull() = default;
};

// A number of one machine kind (NSNumber); KTDecimalNumber holds an exact decimal.
class KTNumber : public KTValueObject
{
    KIT_OBJECT(KTNumber)
public:
    enum class Type : std::uint8_t {
        Bool, // the constants of and, or and not
        Char, // results of methods that return a boolean
        Short,
        UnsignedShort,
        Int, // integer literals and the built-in integer constants
        UnsignedInt,
        LongLong,
        UnsignedLongLong,
        Float,
        Double, // results of arithmetic on numbers that are not exact decimals
        Decimal,
    };

    static kit::Ref<KTNumber> numberWithBool(bool value);
    static kit::Ref<KTNumber> numberWithChar(std::int8_t value);
    static kit::Ref<KTNumber> numberWithShort(std::int16_t value);
    static kit::Ref<KTNumber> numberWithUnsignedShort(std::uint16_t value);
    static kit::Ref<KTNumber> numberWithInt(std::int32_t value);
    static kit::Ref<KTNumber> numberWithUnsignedInt(std::uint32_t value);
    static kit::Ref<KTNumber> numberWithLongLong(std::int64_t value);
    static kit::Ref<KTNumber> numberWithUnsignedLongLong(std::uint64_t value);
    static kit::Ref<KTNumber> numberWithFloat(float value);
    static kit::Ref<KTNumber> numberWithDouble(double value);
    static kit::Ref<KTNumber> numberWithDecimal(const kit::Decimal &value);

    Type type() const { return type_; }
    bool isDecimal() const { return type_ == Type::Decimal; }

    // The value in another kind, as a C cast would give it (floating values out of range saturate).
    bool boolValue() const;
    std::int8_t charValue() const { return static_cast<std::int8_t>(longLongValue()); }
    std::int16_t shortValue() const { return static_cast<std::int16_t>(longLongValue()); }
    std::uint16_t unsignedShortValue() const { return static_cast<std::uint16_t>(unsignedLongLongValue()); }
    std::int32_t intValue() const { return static_cast<std::int32_t>(longLongValue()); }
    std::uint32_t unsignedIntValue() const { return static_cast<std::uint32_t>(unsignedLongLongValue()); }
    std::int64_t longLongValue() const;
    std::uint64_t unsignedLongLongValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    double doubleValue() const;
    // Exact for integers and decimals; a floating value through its shortest round-trip text.
    kit::Decimal decimalValue() const;

    // The integers from intValue() to `end`, inclusive, ascending (operatorDotDot:); empty when the
    // start is greater. Raises for a range longer than KTMaximumRangeLength.
    kit::Ref<KTMutableArray> rangeTo(std::int32_t end) const;
    // Calls f with 0, 1, ... up to the unsigned value less one (times:); a negative receiver calls it
    // no times.
    void times(KTClosure *f) const;

    // Integers in decimal, booleans 1 and 0, floats with 7 and doubles with 16 significant digits,
    // decimals exactly.
    QString description() const override;
    kit::Value plainValue() const override;
    bool isEqualToObject(const kit::Object &other) const override;
    std::size_t hashValue() const override;
    std::optional<std::partial_ordering> compareToObject(const kit::Object &other) const override;

protected:
    explicit KTNumber(Type type) : type_(type) { }

private:
    Type type_;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
    double double_ = 0;
    kit::Decimal decimal_;
};

// An exact decimal number (NSDecimalNumber, a kind of NSNumber).
class KTDecimalNumber final : public KTNumber
{
    KIT_OBJECT(KTDecimalNumber)
public:
    static kit::Ref<KTNumber> decimalNumberWithDecimal(const kit::Decimal &value);

private:
    friend class KTNumber;
    KTDecimalNumber() : KTNumber(Type::Decimal) { }
};

// An immutable string (NSString).
class KTString : public KTValueObject
{
    KIT_OBJECT(KTString)
public:
    static kit::Ref<KTString> stringWithString(QString text);

    virtual const QString &string() const { return text_; }
    // The length in UTF-16 code units.
    std::uint32_t length() const { return static_cast<std::uint32_t>(string().size()); }

    QString description() const override { return string(); }
    kit::Value plainValue() const override { return kit::Value(string()); }
    bool isEqualToObject(const kit::Object &other) const override;
    std::size_t hashValue() const override;
    std::optional<std::partial_ordering> compareToObject(const kit::Object &other) const override;

protected:
    KTString() = default;
    explicit KTString(QString text) : text_(std::move(text)) { }

private:
    QString text_;
};

// A mutable string (NSMutableString). Its text lives in a buffer that others may share: a template's
// output buffer is one.
class KTMutableString final : public KTString
{
    KIT_OBJECT(KTMutableString)
public:
    static kit::Ref<KTMutableString> stringWithString(QString text);
    static kit::Ref<KTMutableString> stringWithBuffer(std::shared_ptr<QString> buffer);

    const QString &string() const override { return *buffer_; }
    const std::shared_ptr<QString> &buffer() const { return buffer_; }
    // Raises when the text would grow beyond KTMaximumStringLength.
    void appendString(const QString &text);
    KTObjectRef immutableCopy() const override;

private:
    explicit KTMutableString(std::shared_ptr<QString> buffer) : buffer_(std::move(buffer)) { }
    std::shared_ptr<QString> buffer_;
};

// Bytes (NSData).
class KTData final : public KTValueObject
{
    KIT_OBJECT(KTData)
public:
    static kit::Ref<KTData> dataWithBytes(QByteArray bytes);
    const QByteArray &bytes() const { return bytes_; }

    QString description() const override { return plainValue().description(); }
    kit::Value plainValue() const override { return kit::Value(bytes_); }
    bool isEqualToObject(const kit::Object &other) const override;
    std::size_t hashValue() const override;

private:
    explicit KTData(QByteArray bytes) : bytes_(std::move(bytes)) { }
    QByteArray bytes_;
};

// A point in time (NSDate).
class KTDate final : public KTValueObject
{
    KIT_OBJECT(KTDate)
public:
    static kit::Ref<KTDate> dateWithDate(const kit::Date &date);
    const kit::Date &date() const { return date_; }

    QString description() const override { return date_.description(); }
    kit::Value plainValue() const override { return kit::Value(date_); }
    bool isEqualToObject(const kit::Object &other) const override;
    std::size_t hashValue() const override;
    std::optional<std::partial_ordering> compareToObject(const kit::Object &other) const override;

private:
    explicit KTDate(const kit::Date &date) : date_(date) { }
    kit::Date date_;
};

// The platform's point, size and rectangle structures: x, y, width, height as 32-bit floats.
struct KTPoint
{
    float x = 0, y = 0;
};
struct KTSize
{
    float width = 0, height = 0;
};
struct KTRect
{
    KTPoint origin;
    KTSize size;
};

// A structure held as a value object (NSValue). A structure converts only to a parameter of its own
// kind.
class KTStructValue final : public KTValueObject
{
    KIT_OBJECT(KTStructValue)
public:
    enum class Kind : std::uint8_t { Point, Size, Rect };
    // The spelling of the structure's type, which only its description shows.
    enum class Family : std::uint8_t { AppKit, CoreGraphics };

    static kit::Ref<KTStructValue> valueWithPoint(KTPoint point, Family family = Family::AppKit);
    static kit::Ref<KTStructValue> valueWithSize(KTSize size, Family family = Family::AppKit);
    static kit::Ref<KTStructValue> valueWithRect(KTRect rect, Family family = Family::AppKit);

    Kind kind() const { return kind_; }
    KTPoint pointValue() const { return {v_[0], v_[1]}; }
    KTSize sizeValue() const { return {v_[0], v_[1]}; }
    KTRect rectValue() const { return {{v_[0], v_[1]}, {v_[2], v_[3]}}; }

    // "NSPoint: {1, 2}", "NSSize: {10, 20}", "NSRect: {{0, 0}, {10, 20}}" (CGPoint, ... for the
    // other family).
    QString description() const override;
    bool isEqualToObject(const kit::Object &other) const override;
    std::size_t hashValue() const override;

private:
    KTStructValue(Kind kind, Family family, float a, float b, float c = 0, float d = 0)
        : kind_(kind), family_(family), v_{a, b, c, d}
    { }
    Kind kind_;
    Family family_;
    float v_[4];
};

// A class as a script value: the receiver of class methods ("NSMutableArray arrayWithArray: x"). One
// object per class.
class KTClassObject final : public KTValueObject
{
    KIT_OBJECT(KTClassObject)
public:
    static KTClassObject *forClass(const kit::Class &cls);
    const kit::Class &representedClass() const { return *class_; }

    QString description() const override { return class_->name(); }

private:
    explicit KTClassObject(const kit::Class &cls) : class_(&cls) { }
    const kit::Class *class_;
};

// Conversions of the structures for methods registered with kit::Class: a KTStructValue of the same
// kind, or nil (the zero structure).
template <>
struct kit::ValueTraits<KTPoint>
{
    static kit::TypeInfo type() { return {kit::TypeCode::Object, false, &KTStructValue::staticClass}; }
    static kit::Value toValue(const KTPoint &p) { return kit::Value(KTStructValue::valueWithPoint(p)); }
    static bool fromValue(const kit::Value &v, KTPoint &out);
};
template <>
struct kit::ValueTraits<KTSize>
{
    static kit::TypeInfo type() { return {kit::TypeCode::Object, false, &KTStructValue::staticClass}; }
    static kit::Value toValue(const KTSize &s) { return kit::Value(KTStructValue::valueWithSize(s)); }
    static bool fromValue(const kit::Value &v, KTSize &out);
};
template <>
struct kit::ValueTraits<KTRect>
{
    static kit::TypeInfo type() { return {kit::TypeCode::Object, false, &KTStructValue::staticClass}; }
    static kit::Value toValue(const KTRect &r) { return kit::Value(KTStructValue::valueWithRect(r)); }
    static bool fromValue(const kit::Value &v, KTRect &out);
};
