/*
 * Implements the scalar values that scripts work with and registers the methods scripts may send
 * to them. A message reaches a lambda or member function named in a class's KT_CLASS block, with
 * its arguments already converted to the C++ parameter types. A number keeps its payload in one
 * field chosen by its type tag, and its equality, hash and ordering go through plainValue, so
 * these must change together. Strings and data report work and memory to KTEvaluation as they are
 * made, and appending checks its limits before the text grows. The two null objects and the class
 * objects are shared and stay alive until the process ends.
 */
#include "KTValues.h"

#include "KTClosure.h"
#include "KTCollections.h"
#include "KTEvaluation.h"
#include "KTException.h"

#include <QHash>

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace {

// Formats with %g, which drops trailing zeros and turns to an exponent for large values: with 16
// digits 3.0 gives "3" and 1e20 gives "1e+20". At the 7 or 16 digits used here the text needs
// fewer than 30 characters, so the buffer is never cut short.
QString floatingText(double d, int digits)
{
    // NaN and infinity are spelled out here because the C library may write a NaN with a sign or
    // extra characters.
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%.*g", digits, d);
    return QString::fromLatin1(buf, n);
}

// Truncates toward zero and holds out-of-range values at the nearest limit, since casting such a
// double is undefined in C++. So -2.7 gives -2 and 1e19 gives 9223372036854775807.
std::int64_t saturatedInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // The literal has no exact double and rounds up to 2^63, the first value that does not fit, so
    // >= catches just the values that are too large.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::uint64_t saturatedUInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // A negative value goes through the signed conversion and wraps as an integer would: -1.0
    // becomes -1 and then 18446744073709551615, while -0.5 truncates to 0.
    if (d < 0)
        return static_cast<std::uint64_t>(saturatedInt64(d));
    // As above, the literal rounds to 2^64, which is the first value out of range.
    if (d >= 18446744073709551615.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
}

} // namespace

// ---- KTNull and NSNull ----

KT_CLASS(KTNull, "KTNull", kit::Object)
{
    // Compared with anything, KTNull is nil: it equals exactly the nil argument (KTNull and nil both
    // arrive as nil).
    cls.method(QStringLiteral("boolValue"), [](const KTNull &) { return false; })
        .method(QStringLiteral("isEqualTo:"), [](const KTNull &, kit::Object *other) { return other == nullptr; })
        .method(QStringLiteral("isIdenticalTo:"), [](const KTNull &, kit::Object *other) { return other == nullptr; })
        .method(QStringLiteral("isNotEqualTo:"), [](const KTNull &, kit::Object *other) { return other != nullptr; })
        .method(QStringLiteral("inject:into:"),
                [](const KTNull &, kit::Object *initial, kit::Object *) { return KTObjectRef(initial); });
}

KTNull *KTNull::null()
{
    // The static local is initialised once even when threads race. The extra retain is never
    // released, so callers may wrap the plain pointer in references and drop them without
    // destroying the shared object.
    static KTNull *instance = [] {
        auto *made = new KTNull();
        made->retain();
        return made;
    }();
    return instance;
}

// Answers the object itself, where plainValue gives an empty value. The cast is needed because a
// reference holder takes a non-const pointer.
kit::Value KTNull::descriptionValue() const { return kit::Value(KTObjectRef(const_cast<KTNull *>(this))); }

KT_CLASS(KTPlatformNull, "NSNull", kit::Object) { }

KTPlatformNull *KTPlatformNull::null()
{
    static KTPlatformNull *instance = [] {
        auto *made = new KTPlatformNull();
        made->retain();
        return made;
    }();
    return instance;
}

kit::Value KTPlatformNull::descriptionValue() const
{
    return kit::Value(KTObjectRef(const_cast<KTPlatformNull *>(this)));
}

// ---- Numbers ----

// Arithmetic of numbers: the receiver decides the kind of the result. A number that is not an exact
// decimal combines both operands' double values into a double; an exact decimal calculates exactly
// (the operand converted to a decimal), raising the platform's decimal exceptions.
KT_CLASS(KTNumber, "NSNumber", kit::Object)
{
    using Number = kit::Ref<KTNumber>;
    // These operators take a double, so 5 / 2 gives 2.5 even between integers, and dividing by
    // zero gives an infinity or NaN and raises nothing. NSDecimalNumber registers the five
    // arithmetic selectors again with a decimal operand; the conversions, the range operator and
    // times: are registered only here.
    cls.method(QStringLiteral("boolValue"), &KTNumber::boolValue)
        .method(QStringLiteral("intValue"), &KTNumber::intValue)
        .method(QStringLiteral("unsignedIntValue"), &KTNumber::unsignedIntValue)
        .method(QStringLiteral("doubleValue"), &KTNumber::doubleValue)
        .method(QStringLiteral("ifTrueDo:elseDo:"),
                [](const KTNumber &number, KTClosure *yes, KTClosure *no) {
                    // Just the chosen closure runs. If that branch is nil the answer is an empty
                    // reference.
                    KTClosure *chosen = number.boolValue() ? yes : no;
                    return chosen ? chosen->value() : KTObjectRef();
                })
        .method(QStringLiteral("operatorPlus:"),
                [](const KTNumber &n, double x) -> Number { return KTNumber::numberWithDouble(n.doubleValue() + x); })
        .method(QStringLiteral("operatorMinus:"),
                [](const KTNumber &n, double x) -> Number { return KTNumber::numberWithDouble(n.doubleValue() - x); })
        .method(QStringLiteral("operatorTimes:"),
                [](const KTNumber &n, double x) -> Number { return KTNumber::numberWithDouble(n.doubleValue() * x); })
        .method(QStringLiteral("operatorDivide:"),
                [](const KTNumber &n, double x) -> Number { return KTNumber::numberWithDouble(n.doubleValue() / x); })
        .method(QStringLiteral("operatorUnaryMinus"),
                [](const KTNumber &n) -> Number { return KTNumber::numberWithDouble(-n.doubleValue()); })
        .method(QStringLiteral("operatorDotDot:"), &KTNumber::rangeTo)
        .method(QStringLiteral("times:"), &KTNumber::times);
}

namespace {

// The exact result, or the platform's exception for a decimal that overflows, underflows or divides
// by zero.
kit::Ref<KTNumber> decimalResult(const kit::Decimal &result, kit::Decimal::Status status)
{
    // The raising cases have no break and rely on KTRaise not returning; otherwise a division by
    // zero would fall through to the overflow case.
    switch (status) {
    case kit::Decimal::Status::DivideByZero:
        KTRaise(QStringLiteral("NSDecimalNumberDivideByZeroException"),
                QStringLiteral("NSDecimalNumber divide by zero exception"));
    case kit::Decimal::Status::Overflow:
        KTRaise(QStringLiteral("NSDecimalNumberOverflowException"),
                QStringLiteral("NSDecimalNumber overflow exception"));
    case kit::Decimal::Status::Underflow:
        KTRaise(QStringLiteral("NSDecimalNumberUnderflowException"),
                QStringLiteral("NSDecimalNumber underflow exception"));
    // A status other than the three above is accepted, and the result is kept as the operation
    // delivered it.
    default:
        return KTNumber::numberWithDecimal(result);
    }
}

// Turns a decimal operation into a method body: the receiver is converted with decimalValue, the
// operand arrives as a decimal, and the status the operation reports goes to decimalResult, which
// either raises or wraps the value.
template <typename Operation>
auto exactly(Operation operation)
{
    return [operation](const KTNumber &n, const kit::Decimal &x) {
        kit::Decimal::Status status = kit::Decimal::Status::NoError;
        const kit::Decimal result = operation(n.decimalValue(), x, &status);
        return decimalResult(result, status);
    };
}

} // namespace

KT_CLASS(KTDecimalNumber, "NSDecimalNumber", KTNumber)
{
    using Status = kit::Decimal::Status;
    cls.method(QStringLiteral("operatorPlus:"),
               exactly([](const kit::Decimal &a, const kit::Decimal &b, Status *s) { return a.adding(b, s); }))
        .method(QStringLiteral("operatorMinus:"),
                exactly([](const kit::Decimal &a, const kit::Decimal &b, Status *s) { return a.subtracting(b, s); }))
        .method(QStringLiteral("operatorTimes:"),
                exactly([](const kit::Decimal &a, const kit::Decimal &b, Status *s) { return a.multiplying(b, s); }))
        .method(QStringLiteral("operatorDivide:"),
                exactly([](const kit::Decimal &a, const kit::Decimal &b, Status *s) { return a.dividing(b, s); }))
        .method(QStringLiteral("operatorUnaryMinus"), [](const KTNumber &n) {
            kit::Decimal::Status status = kit::Decimal::Status::NoError;
            // Negation is done as a subtraction from kit::Decimal(), so that it yields a status
            // and passes the same check as the binary operators.
            const kit::Decimal result = kit::Decimal().subtracting(n.decimalValue(), &status);
            return decimalResult(result, status);
        });
}

kit::Ref<KTMutableArray> KTNumber::rangeTo(std::int32_t end) const
{
    // A fractional start is truncated: 1.5 .. 4 yields 1, 2, 3 and 4.
    const std::int32_t start = intValue();
    KTArray::Objects numbers;
    if (start <= end) {
        // Counted in 64 bits because the widest range, -2147483648 .. 2147483647, has 4294967296
        // numbers, which 32 bits cannot hold. For 3 .. 5 the count is 5 - 3 + 1 = 3.
        const std::int64_t count = std::int64_t(end) - start + 1;
        if (count > KTMaximumRangeLength)
            KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                    kit::format("the range %d .. %d has more than %d numbers", start, end,
                                static_cast<long long>(KTMaximumRangeLength)));
        // The numbers are work and memory before they are made.
        KTEvaluation::work(static_cast<std::uint64_t>(count));
        KTEvaluation::checkMemory(static_cast<std::uint64_t>(count) * KTEstimatedMemberBytes);
        // The reservation takes its memory at once, so it has to stay behind the length, work and
        // memory checks.
        numbers.reserve(static_cast<std::size_t>(count));
        // The index is 64 bits wide so that a range ending at 2147483647 can step past its end and
        // stop; a 32-bit index would overflow there.
        for (std::int64_t i = start; i <= end; ++i)
            numbers.push_back(KTNumber::numberWithInt(static_cast<std::int32_t>(i)));
    }
    return KTMutableArray::arrayWithObjects(std::move(numbers));
}

void KTNumber::times(KTClosure *f) const
{
    // A negative receiver runs no times (its unsigned value would be a count of billions).
    const bool negative = isDecimal() ? decimal_.sign() < 0 : doubleValue() < 0;
    // The count is truncated, so 2.7 calls the closure twice, with 0 and 1. The sign is tested on
    // the value itself because unsignedIntValue turns -1 into 4294967295.
    const std::uint32_t count = negative ? 0 : unsignedIntValue();
    const KTImplicitEvaluation entry;
    // Read once before the loop, so each step is counted against the same location whatever the
    // closure evaluates in between. The entry object above lives until the method returns and so
    // spans the closure calls.
    const KTLocation location = KTEvaluation::currentLocation();
    for (std::uint32_t i = 0; i < count; ++i) {
        KTEvaluation::step(location);
        KTApplyClosure(f, {KTNumber::numberWithInt(static_cast<std::int32_t>(i))});
    }
}

// Stores exactly 1 or 0 in the signed field, which description prints as a digit and plainValue
// turns back into a boolean.
kit::Ref<KTNumber> KTNumber::numberWithBool(bool value)
{
    kit::Ref<KTNumber> n(new KTNumber(Type::Bool));
    n->signed_ = value ? 1 : 0;
    return n;
}

// The factories fill the one field that belongs to the type and leave the others at zero. Signed
// kinds use signed_, where the accessors look for them in their default case.
#define KT_SIGNED_FACTORY(Name, CType, TypeName)                                                                       \
    kit::Ref<KTNumber> KTNumber::Name(CType value)                                                                     \
    {                                                                                                                  \
        kit::Ref<KTNumber> n(new KTNumber(Type::TypeName));                                                            \
        n->signed_ = value;                                                                                            \
        return n;                                                                                                      \
    }
// Unsigned kinds use unsigned_, so each type made with this macro must also be listed among the
// unsigned cases of the accessors' switches.
#define KT_UNSIGNED_FACTORY(Name, CType, TypeName)                                                                     \
    kit::Ref<KTNumber> KTNumber::Name(CType value)                                                                     \
    {                                                                                                                  \
        kit::Ref<KTNumber> n(new KTNumber(Type::TypeName));                                                            \
        n->unsigned_ = value;                                                                                          \
        return n;                                                                                                      \
    }
KT_SIGNED_FACTORY(numberWithChar, std::int8_t, Char)
KT_SIGNED_FACTORY(numberWithShort, std::int16_t, Short)
KT_SIGNED_FACTORY(numberWithInt, std::int32_t, Int)
KT_SIGNED_FACTORY(numberWithLongLong, std::int64_t, LongLong)
KT_UNSIGNED_FACTORY(numberWithUnsignedShort, std::uint16_t, UnsignedShort)
KT_UNSIGNED_FACTORY(numberWithUnsignedInt, std::uint32_t, UnsignedInt)
KT_UNSIGNED_FACTORY(numberWithUnsignedLongLong, std::uint64_t, UnsignedLongLong)
#undef KT_SIGNED_FACTORY
#undef KT_UNSIGNED_FACTORY

kit::Ref<KTNumber> KTNumber::numberWithFloat(float value)
{
    // A float widens to a double without loss. The type tag is what later limits its text to 7
    // digits.
    kit::Ref<KTNumber> n(new KTNumber(Type::Float));
    n->double_ = value;
    return n;
}

kit::Ref<KTNumber> KTNumber::numberWithDouble(double value)
{
    kit::Ref<KTNumber> n(new KTNumber(Type::Double));
    n->double_ = value;
    return n;
}

kit::Ref<KTNumber> KTNumber::numberWithDecimal(const kit::Decimal &value)
{
    // Builds the subclass, not a plain KTNumber with a decimal tag, because the object's class
    // decides whether scripts reach the exact operators or the double ones.
    kit::Ref<KTNumber> n(new KTDecimalNumber());
    n->decimal_ = value;
    return n;
}

kit::Ref<KTNumber> KTDecimalNumber::decimalNumberWithDecimal(const kit::Decimal &value)
{
    return KTNumber::numberWithDecimal(value);
}

bool KTNumber::boolValue() const
{
    // The switches in these accessors share one scheme: unsigned kinds, floating kinds and
    // decimals are named, and the rest falls to default and reads signed_. A new type that is not
    // signed needs a case in each of them, or it would read as 0.
    switch (type_) {
    case Type::UnsignedShort:
    case Type::UnsignedInt:
    case Type::UnsignedLongLong:
        return unsigned_ != 0;
    case Type::Float:
    case Type::Double:
        // Tested without truncating, so 0.5 is true although its integer value is 0. NaN is true
        // as well, since it differs from 0.
        return double_ != 0;
    case Type::Decimal:
        return !decimal_.isZero();
    default:
        return signed_ != 0;
    }
}

std::int64_t KTNumber::longLongValue() const
{
    switch (type_) {
    case Type::UnsignedShort:
    case Type::UnsignedInt:
    case Type::UnsignedLongLong:
        // Values above the signed maximum wrap: 18446744073709551615 becomes -1.
        return static_cast<std::int64_t>(unsigned_);
    case Type::Float:
    case Type::Double:
        return saturatedInt64(double_);
    case Type::Decimal:
        return decimal_.toInt64();
    default:
        return signed_;
    }
}

std::uint64_t KTNumber::unsignedLongLongValue() const
{
    switch (type_) {
    case Type::UnsignedShort:
    case Type::UnsignedInt:
    case Type::UnsignedLongLong:
        return unsigned_;
    case Type::Float:
    case Type::Double:
        return saturatedUInt64(double_);
    case Type::Decimal:
        // Negative decimals and those up to the signed maximum convert through the signed integer,
        // so negative ones wrap as integers do. Larger ones lie outside the signed range and go
        // through a double, where saturatedUInt64 holds values from 2^64 up at the maximum.
        if (decimal_.sign() < 0 || decimal_.compare(kit::Decimal(std::numeric_limits<long long>::max())) <= 0)
            return static_cast<std::uint64_t>(decimal_.toInt64());
        return saturatedUInt64(decimal_.toDouble());
    default:
        // Wraps a negative value: -1 becomes 18446744073709551615.
        return static_cast<std::uint64_t>(signed_);
    }
}

// The non-decimal operators read their receiver through this. Integers beyond 2^53 round to the
// nearest double, so 9007199254740993 comes out as 9007199254740992; decimalValue keeps such
// integers exact.
double KTNumber::doubleValue() const
{
    switch (type_) {
    case Type::UnsignedShort:
    case Type::UnsignedInt:
    case Type::UnsignedLongLong:
        return static_cast<double>(unsigned_);
    case Type::Float:
    case Type::Double:
        return double_;
    case Type::Decimal:
        return decimal_.toDouble();
    default:
        return static_cast<double>(signed_);
    }
}

kit::Decimal KTNumber::decimalValue() const
{
    switch (type_) {
    case Type::UnsignedShort:
    case Type::UnsignedInt:
    case Type::UnsignedLongLong:
        // The cast names the constructor's parameter type, because std::uint64_t is unsigned long
        // on some platforms and the overload could then be ambiguous. The signed case below does
        // the same.
        return kit::Decimal(static_cast<unsigned long long>(unsigned_));
    case Type::Float:
        return kit::Decimal(static_cast<double>(static_cast<float>(double_)));
    case Type::Double:
        return kit::Decimal(double_);
    case Type::Decimal:
        return decimal_;
    default:
        return kit::Decimal(static_cast<long long>(signed_));
    }
}

QString KTNumber::description() const
{
    switch (type_) {
    case Type::UnsignedShort:
    case Type::UnsignedInt:
    case Type::UnsignedLongLong:
        return QString::number(unsigned_);
    case Type::Float:
        // Seven digits hide what widening exposes: 0.1f is stored as 0.10000000149011612 and
        // prints as "0.1".
        return floatingText(static_cast<float>(double_), 7);
    case Type::Double:
        // Sixteen digits absorb the usual rounding noise: 0.1 + 0.2 prints as "0.3" and not
        // 0.30000000000000004.
        return floatingText(double_, 16);
    case Type::Decimal:
        return decimal_.toString();
    default:
        return QString::number(signed_);
    }
}

kit::Value KTNumber::plainValue() const
{
    switch (type_) {
    // Bool has its own case so that it leaves as a boolean. Char, which also carries boolean
    // results, takes the default and leaves as an integer.
    case Type::Bool:
        return kit::Value(signed_ != 0);
    case Type::UnsignedShort:
    case Type::UnsignedInt:
    case Type::UnsignedLongLong:
        return kit::Value(static_cast<unsigned long long>(unsigned_));
    case Type::Float:
    case Type::Double:
        return kit::Value(double_);
    case Type::Decimal:
        return kit::Value(decimal_);
    default:
        return kit::Value(static_cast<long long>(signed_));
    }
}

bool KTNumber::isEqualToObject(const kit::Object &other) const
{
    // The numbers' types are not compared here; what counts is whether their plain values are
    // equal. An object that is not a number is unequal.
    const auto *number = KTCast<KTNumber>(&other);
    return number && plainValue() == number->plainValue();
}

// Hashes the same plain value that equality compares. Hashing the fields or the type instead could
// give equal numbers different hashes and break lookups.
std::size_t KTNumber::hashValue() const { return plainValue().hash(); }

std::optional<std::partial_ordering> KTNumber::compareToObject(const kit::Object &other) const
{
    // With an object that is not a number there is no order, which the empty optional reports.
    const auto *number = KTCast<KTNumber>(&other);
    if (!number)
        return std::nullopt;
    return plainValue().compare(number->plainValue());
}

// ---- Strings and data ----

KT_CLASS(KTString, "NSString", kit::Object)
{
    // Registered both as a property and as a method, so that either way of asking for the length
    // finds it.
    cls.property(QStringLiteral("length"), &KTString::length).method(QStringLiteral("length"), &KTString::length);
}

KT_CLASS(KTMutableString, "NSMutableString", KTString)
{
    // The argument arrives as a pointer that is null for nil, so it is tested before its text is
    // read.
    cls.method(QStringLiteral("appendString:"), [](KTMutableString &string, KTString *text) {
        if (!text)
            KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                    QStringLiteral("appendString: with a nil argument"));
        string.appendString(text->string());
    });
}

namespace {

// Making text is work too: 64 characters count as one member.
std::uint64_t textWork(qsizetype length) { return static_cast<std::uint64_t>(length) / 64; }

// Two bytes for each UTF-16 unit, so 1000 characters count as 2000 bytes. The string object's own
// size is not included.
std::uint64_t textBytes(qsizetype length) { return static_cast<std::uint64_t>(length) * sizeof(QChar); }

} // namespace

kit::Ref<KTString> KTString::stringWithString(QString text)
{
    KTEvaluation::work(textWork(text.size()));
    kit::Ref<KTString> string(new KTString(std::move(text)));
    // The memory is charged to the finished object and measured on its own field, because the
    // parameter has been moved from. For 1000 characters the work is 1000 / 64 = 15 and the charge
    // 2000 bytes.
    string->chargeMemory(textBytes(string->text_.size()));
    return string;
}

// Comparing and hashing texts reads them: 64 characters count as one member.
bool KTString::isEqualToObject(const kit::Object &other) const
{
    // Texts of different length are unequal without being read, so they cost no work. The
    // comparison uses string() and not text_, because a mutable string keeps its text in its
    // buffer and leaves text_ empty.
    const auto *string = KTCast<KTString>(&other);
    if (!string || string->string().size() != this->string().size())
        return false;
    KTEvaluation::work(textWork(this->string().size()));
    return string->string() == this->string();
}

std::size_t KTString::hashValue() const
{
    // For a mutable string the hash follows the current buffer, so appending to it changes the
    // hash.
    KTEvaluation::work(textWork(string().size()));
    return qHash(string());
}

std::optional<std::partial_ordering> KTString::compareToObject(const kit::Object &other) const
{
    const auto *string = KTCast<KTString>(&other);
    if (!string)
        return std::nullopt;
    // A comparison reads no further than the shorter text, so only that length is counted.
    KTEvaluation::work(textWork(std::min(this->string().size(), string->string().size())));
    // Orders by UTF-16 code unit and not by language rules: "Z" (90) comes before "a" (97), and a
    // text comes before a longer one that begins with it.
    const int order = QString::compare(this->string(), string->string(), Qt::CaseSensitive);
    return order < 0 ? std::partial_ordering::less
        : order > 0  ? std::partial_ordering::greater
                     : std::partial_ordering::equivalent;
}

kit::Ref<KTMutableString> KTMutableString::stringWithString(QString text)
{
    KTEvaluation::work(textWork(text.size()));
    // The new buffer belongs to this string alone until someone takes a share through buffer().
    kit::Ref<KTMutableString> string(new KTMutableString(std::make_shared<QString>(std::move(text))));
    string->chargeMemory(textBytes(string->buffer_->size()));
    return string;
}

// Shares the caller's buffer and does not copy it, so text written by either side is seen by both.
// A null buffer is replaced by an empty one, because string() dereferences it unchecked. Text
// already in the buffer is not charged here; only later appends are.
kit::Ref<KTMutableString> KTMutableString::stringWithBuffer(std::shared_ptr<QString> buffer)
{
    if (!buffer)
        buffer = std::make_shared<QString>();
    return kit::Ref<KTMutableString>(new KTMutableString(std::move(buffer)));
}

void KTMutableString::appendString(const QString &text)
{
    // The length, work and memory calls come before the append, so if one of them raises, the
    // shared buffer still holds its old text.
    KTCheckStringLength(buffer_->size() + text.size());
    KTEvaluation::work(textWork(text.size()));
    chargeMemory(textBytes(text.size()));
    buffer_->append(text);
}

void KTCheckStringLength(qsizetype length)
{
    // A length of exactly 67108864 characters is allowed; one more raises. Callers pass the length
    // the text would have, before they build it.
    if (length > KTMaximumStringLength)
        KTRaise(
            QString::fromLatin1(KTInvalidArgumentException),
            kit::format("a string would be longer than %d characters", static_cast<long long>(KTMaximumStringLength)));
}

// Takes the text as it stands now into a new immutable string, which is charged like any other.
// Later appends to the buffer do not reach the copy.
KTObjectRef KTMutableString::immutableCopy() const { return KTString::stringWithString(string()); }

KT_CLASS(KTData, "NSData", kit::Object)
{
    cls.method(QStringLiteral("length"),
               [](const KTData &data) { return static_cast<std::uint32_t>(data.bytes().size()); });
}

kit::Ref<KTData> KTData::dataWithBytes(QByteArray bytes)
{
    // 128 bytes take the room of 64 characters, so data and text are counted on the same scale:
    // 300 bytes are 2 units of work.
    KTEvaluation::work(static_cast<std::uint64_t>(bytes.size()) / 128);
    kit::Ref<KTData> data(new KTData(std::move(bytes)));
    data->chargeMemory(static_cast<std::uint64_t>(data->bytes_.size()));
    return data;
}

bool KTData::isEqualToObject(const kit::Object &other) const
{
    const auto *data = KTCast<KTData>(&other);
    return data && data->bytes_ == bytes_;
}

std::size_t KTData::hashValue() const { return qHash(bytes_); }

// ---- Dates ----

KT_CLASS(KTDate, "NSDate", kit::Object)
{
    // Reading the clock and date arithmetic only.
    cls.classMethod(QStringLiteral("date"), [] { return kit::Date::now(); })
        .classMethod(QStringLiteral("distantPast"), [] { return kit::Date::distantPast(); })
        .classMethod(QStringLiteral("distantFuture"), [] { return kit::Date::distantFuture(); })
        .classMethod(QStringLiteral("dateWithTimeIntervalSinceNow:"),
                     [](double seconds) { return kit::Date::now().addingTimeInterval(seconds); })
        .classMethod(QStringLiteral("dateWithTimeIntervalSinceReferenceDate:"),
                     [](double seconds) { return kit::Date::fromTimeIntervalSinceReferenceDate(seconds); })
        .classMethod(QStringLiteral("dateWithTimeIntervalSince1970:"),
                     [](double seconds) { return kit::Date::fromTimeIntervalSince1970(seconds); })
        .method(QStringLiteral("timeIntervalSinceReferenceDate"),
                [](const KTDate &d) { return d.date().timeIntervalSinceReferenceDate(); })
        .method(QStringLiteral("timeIntervalSince1970"),
                [](const KTDate &d) { return d.date().timeIntervalSince1970(); })
        .method(QStringLiteral("timeIntervalSinceNow"), [](const KTDate &d) { return d.date().timeIntervalSinceNow(); })
        .method(QStringLiteral("timeIntervalSinceDate:"),
                [](const KTDate &d, const kit::Date &other) { return d.date().timeIntervalSinceDate(other); })
        .method(QStringLiteral("addTimeInterval:"),
                [](const KTDate &d, double seconds) { return d.date().addingTimeInterval(seconds); })
        .method(QStringLiteral("earlierDate:"),
                [](const KTDate &d, const kit::Date &other) { return d.date().earlierDate(other); })
        .method(QStringLiteral("laterDate:"),
                [](const KTDate &d, const kit::Date &other) { return d.date().laterDate(other); })
        .method(QStringLiteral("isEqualToDate:"),
                [](const KTDate &d, const kit::Date &other) { return d.date() == other; })
        .method(QStringLiteral("compare:"),
                [](const KTDate &d, const kit::Date &other) { return d.date().compare(other); });
}

kit::Ref<KTDate> KTDate::dateWithDate(const kit::Date &date) { return kit::Ref<KTDate>(new KTDate(date)); }

// Equality, hash and ordering of dates use the one date_ field, so they agree with each other. A
// different class is unequal here and has no order in compareToObject.
bool KTDate::isEqualToObject(const kit::Object &other) const
{
    const auto *date = KTCast<KTDate>(&other);
    return date && date->date_ == date_;
}

std::size_t KTDate::hashValue() const { return date_.hash(); }

std::optional<std::partial_ordering> KTDate::compareToObject(const kit::Object &other) const
{
    const auto *date = KTCast<KTDate>(&other);
    if (!date)
        return std::nullopt;
    return date_ <=> date->date_;
}

// ---- Structures ----

KT_CLASS(KTStructValue, "NSValue", kit::Object) { }

kit::Ref<KTStructValue> KTStructValue::valueWithPoint(KTPoint point, Family family)
{
    // Points and sizes fill the first two floats, and the constructor's defaults leave the other
    // two at 0, which lets equality and hash go over all four whatever the kind.
    return kit::Ref<KTStructValue>(new KTStructValue(Kind::Point, family, point.x, point.y));
}

kit::Ref<KTStructValue> KTStructValue::valueWithSize(KTSize size, Family family)
{
    return kit::Ref<KTStructValue>(new KTStructValue(Kind::Size, family, size.width, size.height));
}

kit::Ref<KTStructValue> KTStructValue::valueWithRect(KTRect rect, Family family)
{
    // The order x, y, width, height is what rectValue and description read back by index.
    return kit::Ref<KTStructValue>(
        new KTStructValue(Kind::Rect, family, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
}

QString KTStructValue::description() const
{
    const QString prefix = family_ == Family::AppKit ? QStringLiteral("NS") : QStringLiteral("CG");
    // Both texts go into one arg call, which replaces the two markers in a single pass. A
    // CoreGraphics point of 0.1 and 2 reads "CGPoint: {0.1, 2}".
    auto pair = [](float a, float b) { return QStringLiteral("{%1, %2}").arg(floatingText(a, 7), floatingText(b, 7)); };
    switch (kind_) {
    case Kind::Point:
        return prefix + QStringLiteral("Point: ") + pair(v_[0], v_[1]);
    case Kind::Size:
        return prefix + QStringLiteral("Size: ") + pair(v_[0], v_[1]);
    case Kind::Rect:
        return prefix + QStringLiteral("Rect: {") + pair(v_[0], v_[1]) + QStringLiteral(", ") + pair(v_[2], v_[3]) +
            QLatin1Char('}');
    }
    // Reached only if kind_ holds none of the three enumerators, as each case above returns.
    return {};
}

bool KTStructValue::isEqualToObject(const kit::Object &other) const
{
    // The family is left out, so an NSPoint and a CGPoint with the same coordinates are equal,
    // while a point and a size with the same floats are not. The hash must leave the family out
    // too.
    const auto *value = KTCast<KTStructValue>(&other);
    return value && value->kind_ == kind_ && value->v_[0] == v_[0] && value->v_[1] == v_[1] && value->v_[2] == v_[2] &&
        value->v_[3] == v_[3];
}

std::size_t KTStructValue::hashValue() const
{
    std::size_t h = static_cast<std::size_t>(kind_);
    // Negative zero is hashed as 0.0 because the two compare equal and equal values must hash
    // alike. Multiplying by 31 at each step makes the position of a float count.
    for (float f : v_)
        h = h * 31 + std::hash<float>()(f == 0 ? 0.0f : f);
    return h;
}

// The declared parameter type accepts any KTStructValue, so the kind has to be checked here. A
// wrong kind or class answers false and leaves out untouched; nil succeeds with the zero point.
bool kit::ValueTraits<KTPoint>::fromValue(const kit::Value &v, KTPoint &out)
{
    if (v.isNull()) {
        out = {};
        return true;
    }
    const auto *value = v.toObject<KTStructValue>();
    if (!value || value->kind() != KTStructValue::Kind::Point)
        return false;
    out = value->pointValue();
    return true;
}

// Follows the rules for points. A point is refused although it also carries two floats.
bool kit::ValueTraits<KTSize>::fromValue(const kit::Value &v, KTSize &out)
{
    if (v.isNull()) {
        out = {};
        return true;
    }
    const auto *value = v.toObject<KTStructValue>();
    if (!value || value->kind() != KTStructValue::Kind::Size)
        return false;
    out = value->sizeValue();
    return true;
}

// Follows the rules for points; nil gives an empty rect at the origin.
bool kit::ValueTraits<KTRect>::fromValue(const kit::Value &v, KTRect &out)
{
    if (v.isNull()) {
        out = {};
        return true;
    }
    const auto *value = v.toObject<KTStructValue>();
    if (!value || value->kind() != KTStructValue::Kind::Rect)
        return false;
    out = value->rectValue();
    return true;
}

// ---- Classes ----

KT_CLASS(KTClassObject, "Class", kit::Object) { }

KTClassObject *KTClassObject::forClass(const kit::Class &cls)
{
    // Kept for the life of the process (never destroyed, so the objects stay reachable to the end).
    static std::mutex *mutex = new std::mutex;
    static auto *objects = new std::unordered_map<const kit::Class *, KTClassObject *>;
    // Held through both lookup and creation, so two threads asking for the same class cannot each
    // make an object. Script classes can therefore be told apart by pointer.
    std::lock_guard<std::mutex> guard(*mutex);
    // Looking up an unknown class inserts a null entry, and the reference lets the code below fill
    // it in place without a second lookup.
    KTClassObject *&object = (*objects)[&cls];
    if (!object) {
        object = new KTClassObject(cls);
        object->retain(); // one object per class for the life of the process
    }
    return object;
}
