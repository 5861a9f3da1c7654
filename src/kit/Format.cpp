/*
 * Expands a printf-style format string in one left-to-right pass: literal runs are copied, and a
 * "%" conversion is parsed into a ConversionFormat, given its Value and turned into text. Numbers
 * are built as sign, prefix and digits so that padNumber() can put zeros between them, while text
 * goes through padText(). Arguments are drawn by a running index, in the order width, precision,
 * value, unless a position such as "%2$@" names the value.
 */
#include "Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kit {

namespace {

// In width and precision -1 means not given, which differs from 0: "%.0d" of 0 prints no digits,
// while "%d" prints "0".
struct ConversionFormat
{
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    int width = -1;
    int precision = -1;
    bool wide = false; // l, ll, q, j, z, t: the unsigned conversions keep all 64 bits
    char16_t conversion = 0;
};

// Pads a number made of sign, prefix and digits to the width.
QString padNumber(const ConversionFormat &conversion, QString sign, const QString &prefix, QString digits,
                  bool zeroAllowed)
{
    const qsizetype length = sign.size() + prefix.size() + digits.size();
    // An absent width, -1, never exceeds a length, so it pads nothing; a number longer than its
    // width is kept whole.
    if (conversion.width <= length)
        return sign + prefix + digits;
    const qsizetype fill = conversion.width - length;
    // Tested first so that "-" overrides "0": zeros added at the end would change the number.
    if (conversion.left)
        return sign + prefix + digits + QString(fill, QLatin1Char(' '));
    // Zeros go after sign and prefix: "%06d" of -42 has length 3 and fill 3, giving "-00042".
    if (conversion.zero && zeroAllowed)
        return sign + prefix + QString(fill, QLatin1Char('0')) + digits;
    return QString(fill, QLatin1Char(' ')) + sign + prefix + digits;
}

// Precision cuts the text before width pads it: "%-5.2s" of "abc" gives "ab" and three spaces.
// Both count the QString's UTF-16 units, and the zero flag has no effect.
QString padText(const ConversionFormat &conversion, QString text)
{
    if (conversion.precision >= 0 && text.size() > conversion.precision)
        text.truncate(conversion.precision);
    if (conversion.width <= text.size())
        return text;
    const QString fill(conversion.width - text.size(), QLatin1Char(' '));
    return conversion.left ? text + fill : fill + text;
}

QString signOf(const ConversionFormat &conversion, bool negative)
{
    if (negative)
        return QStringLiteral("-");
    if (conversion.plus)
        return QStringLiteral("+");
    if (conversion.space)
        return QStringLiteral(" ");
    return QString();
}

QString formatSigned(const ConversionFormat &conversion, std::int64_t value)
{
    const bool negative = value < 0;
    // Negating as unsigned avoids overflow: -9223372036854775808 has no positive int64, but its
    // magnitude fits 64 unsigned bits.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, magnitude);
    QString digits = QString::fromLatin1(buf, r.ptr - buf);
    // Precision is the least number of digits: "%.3d" of 7 gives "007".
    if (conversion.precision >= 0) {
        if (conversion.precision == 0 && magnitude == 0)
            digits.clear();
        else if (digits.size() < conversion.precision)
            digits.prepend(QString(conversion.precision - digits.size(), QLatin1Char('0')));
    }
    // A given precision turns zero fill off, so "%05.3d" of 7 is two spaces and "007".
    return padNumber(conversion, signOf(conversion, negative), QString(), digits, conversion.precision < 0);
}

QString formatUnsigned(const ConversionFormat &conversion, const Value &arg)
{
    std::int64_t signedValue = arg.toInt64();
    std::uint64_t value = static_cast<std::uint64_t>(signedValue);
    // Without a long modifier -1 becomes 4294967295, with one 18446744073709551615. Values below
    // the int32 range keep 64 bits either way.
    if (!conversion.wide && signedValue < 0 && signedValue >= std::numeric_limits<std::int32_t>::min())
        value = static_cast<std::uint32_t>(signedValue); // a negative int shown as the C unsigned int
    int base = 10;
    if (conversion.conversion == 'x' || conversion.conversion == 'X')
        base = 16;
    else if (conversion.conversion == 'o')
        base = 8;
    char buf[72];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, base);
    QString digits = QString::fromLatin1(buf, r.ptr - buf);
    if (conversion.conversion == 'X')
        digits = digits.toUpper();
    if (conversion.precision >= 0) {
        if (conversion.precision == 0 && value == 0)
            digits.clear();
        else if (digits.size() < conversion.precision)
            digits.prepend(QString(conversion.precision - digits.size(), QLatin1Char('0')));
    }
    QString prefix;
    // Zero takes no prefix, nor does octal when precision has already put a 0 in front: "%#.4o" of
    // 8 gives "0010", not "00010".
    if (conversion.alternate && value != 0) {
        if (base == 16)
            prefix = conversion.conversion == 'X' ? QStringLiteral("0X") : QStringLiteral("0x");
        else if (base == 8 && !digits.startsWith(QLatin1Char('0')))
            prefix = QStringLiteral("0");
    }
    return padNumber(conversion, QString(), prefix, digits, conversion.precision < 0);
}

QString formatFloating(const ConversionFormat &conversion, const Value &arg)
{
    const char16_t c = conversion.conversion;
    const bool upper = c == 'F' || c == 'E' || c == 'G' || c == 'A';
    const int precision = conversion.precision < 0 ? 6 : conversion.precision;
    // Decimals with a fixed number of places never go through double.
    if (arg.isDecimal() && (c == 'f' || c == 'F')) {
        const Decimal d = arg.toDecimal();
        if (d.isNaN())
            return padNumber(conversion, QString(), QString(), upper ? QStringLiteral("NAN") : QStringLiteral("nan"),
                             false);
        // Rounding comes before the sign is taken, so the sign printed is the rounded value's. The
        // cap of 200 places bounds the text a huge precision could ask for.
        const Decimal rounded = d.round(std::min(precision, 200));
        QString text = rounded.abs().toFixedString(std::min(precision, 200));
        if (conversion.alternate && precision == 0)
            text += QLatin1Char('.');
        return padNumber(conversion, signOf(conversion, rounded.sign() < 0), QString(), text, true);
    }
    const double value = arg.toDouble();
    // signbit() also catches -0.0, which "%.1f" shows as "-0.0"; a test for value < 0 would miss
    // it.
    const bool negative = std::signbit(value) && !std::isnan(value);
    const double magnitude = std::fabs(value);
    QString body;
    if (std::isnan(value) || std::isinf(value)) {
        body = std::isnan(value) ? QStringLiteral("nan") : QStringLiteral("inf");
        if (upper)
            body = body.toUpper();
        // Zero fill is refused here, so "%06f" of infinity is three spaces and "inf", not
        // "000inf".
        return padNumber(conversion, signOf(conversion, negative), QString(), body, false);
    }
    char buf[400];
    std::to_chars_result r;
    const int p = std::min(precision, 100);
    QString prefix;
    switch (c) {
    case 'e':
    case 'E':
        r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, p);
        break;
    case 'g':
    case 'G':
        r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::general, p == 0 ? 1 : p);
        break;
    case 'a':
    case 'A':
        // Without a precision to_chars writes the shortest hex digits that give the value back
        // exactly; the default of 6 does not apply.
        if (conversion.precision < 0)
            r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::hex);
        else
            r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::hex, p);
        // to_chars writes no "0x". As a prefix it stays ahead of zero fill: "%010a" of 1 gives
        // "0x00001p+0".
        prefix = upper ? QStringLiteral("0X") : QStringLiteral("0x");
        break;
    default:
        r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, p);
        break;
    }
    if (r.ec != std::errc())
        return QString();
    body = QString::fromLatin1(buf, r.ptr - buf);
    // "#" asks for a point even with no places after it: "%#.0e" of 5 turns "5e+00" into "5.e+00".
    // This must precede toUpper(), as the search is for a small "e".
    if (conversion.alternate && !body.contains(QLatin1Char('.')) && (c == 'f' || c == 'F' || c == 'e' || c == 'E')) {
        const qsizetype e = body.indexOf(QLatin1Char('e'));
        body.insert(e < 0 ? body.size() : e, QLatin1Char('.'));
    }
    if (upper)
        body = body.toUpper();
    return padNumber(conversion, signOf(conversion, negative), prefix, body, true);
}

QString textOf(const Value &arg, bool present)
{
    if (!present || arg.isNull())
        return QStringLiteral("(null)");
    if (arg.isData())
        return QString::fromUtf8(arg.toData());
    return arg.toString();
}

} // namespace

QString formatv(const FormatString &format, std::span<const Value> arguments)
{
    const QString &f = format.text();
    QString out;
    out.reserve(f.size() + 16 * static_cast<qsizetype>(arguments.size()));
    std::size_t next = 0;
    // Returned for an index past the end; static because take() answers with a reference.
    static const Value missing;
    auto take = [&](std::size_t index, bool *present) -> const Value & {
        *present = index < arguments.size();
        return *present ? arguments[index] : missing;
    };
    // Stops at non-ASCII digits, which isDigit() accepts but subtracting '0' would misread. The
    // cap of 100000 prevents overflow while a long run of digits is still consumed. No digits give
    // 0, so "%.f" means precision 0.
    auto readNumber = [&](qsizetype &i) {
        long n = 0;
        while (i < f.size() && f[i].isDigit() && f[i].unicode() < 128) {
            n = std::min<long>(n * 10 + (f[i].unicode() - '0'), 100000);
            ++i;
        }
        return static_cast<int>(n);
    };

    qsizetype i = 0;
    while (i < f.size()) {
        const QChar ch = f[i];
        if (ch != QLatin1Char('%')) {
            const qsizetype start = i;
            while (i < f.size() && f[i] != QLatin1Char('%'))
                ++i;
            out += QStringView(f).mid(start, i - start);
            continue;
        }
        const qsizetype start = i++;
        ConversionFormat conversion;
        // Positional argument "n$".
        std::size_t position = std::numeric_limits<std::size_t>::max();
        {
            // Reads ahead on a copy, as the digits may be a width: "%2$d" yields index 1, while
            // "%10d" leaves i alone and is read again below.
            qsizetype j = i;
            const int n = readNumber(j);
            if (j > i && j < f.size() && f[j] == QLatin1Char('$') && n > 0) {
                position = static_cast<std::size_t>(n - 1);
                i = j + 1;
            }
        }
        // Flags may come in any order and repeat; the apostrophe is accepted but groups no digits.
        for (; i < f.size(); ++i) {
            const char16_t u = f[i].unicode();
            if (u == '-')
                conversion.left = true;
            else if (u == '+')
                conversion.plus = true;
            else if (u == ' ')
                conversion.space = true;
            else if (u == '#')
                conversion.alternate = true;
            else if (u == '0')
                conversion.zero = true;
            else if (u == '\'')
                continue;
            else
                break;
        }
        bool present = false;
        if (i < f.size() && f[i] == QLatin1Char('*')) {
            ++i;
            // "*" takes the running argument even when the value has a position. A negative width
            // means left alignment: -5 acts as "%-5".
            const int w = take(next++, &present).toInt();
            conversion.width = std::min(std::abs(w), 100000);
            if (w < 0)
                conversion.left = true;
        } else if (i < f.size() && f[i].isDigit()) {
            conversion.width = readNumber(i);
        }
        if (i < f.size() && f[i] == QLatin1Char('.')) {
            ++i;
            if (i < f.size() && f[i] == QLatin1Char('*')) {
                ++i;
                const int p = take(next++, &present).toInt();
                conversion.precision = p < 0 ? -1 : std::min(p, 100000);
            } else {
                conversion.precision = readNumber(i);
            }
        }
        while (i < f.size()) {
            const char16_t u = f[i].unicode();
            if (u == 'h' || u == 'L') {
                ++i;
            } else if (u == 'l' || u == 'q' || u == 'j' || u == 'z' || u == 't') {
                // Matters to the unsigned conversions alone; signed ones print the whole 64-bit
                // value anyway.
                conversion.wide = true;
                ++i;
            } else {
                break;
            }
        }
        if (i >= f.size()) {
            out += QStringView(f).mid(start); // an unfinished conversion stays as it is
            break;
        }
        conversion.conversion = f[i++].unicode();
        // Called just by conversions that need a value, so "%%" consumes none. A position leaves
        // next alone: in "%2$@ %@" the second conversion takes the first argument. The call also
        // sets present, so it must come before present is read.
        auto argument = [&]() -> const Value & {
            const std::size_t index = position != std::numeric_limits<std::size_t>::max() ? position : next++;
            return take(index, &present);
        };
        switch (conversion.conversion) {
        case '%':
            out += QLatin1Char('%');
            break;
        case '@': {
            const Value &v = argument();
            out += padText(conversion, !present || v.isNull() ? QStringLiteral("(null)") : v.description());
            break;
        }
        case 'd':
        case 'i':
        case 'D':
            out += formatSigned(conversion, argument().toInt64());
            break;
        case 'u':
        case 'U':
        case 'o':
        case 'O':
        case 'x':
        case 'X':
            // The capitals imply the long form; formatUnsigned() knows octal by the small letter.
            if (conversion.conversion == 'U' || conversion.conversion == 'O') {
                conversion.conversion = conversion.conversion == 'U' ? u'u' : u'o';
                conversion.wide = true;
            }
            out += formatUnsigned(conversion, argument());
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            out += formatFloating(conversion, argument());
            break;
        case 's':
        case 'S': {
            const Value &v = argument();
            out += padText(conversion, textOf(v, present));
            break;
        }
        case 'c':
        case 'C': {
            const Value &v = argument();
            // 21 bits hold any Unicode code point. Code 0 gives empty text, so just padding is
            // written.
            const auto code = static_cast<char32_t>(v.toInt64() & 0x1fffff);
            const QString text = code == 0 ? QString() : QString::fromUcs4(&code, 1);
            // Otherwise "%.0c" would cut the character away.
            conversion.precision = -1;
            out += padText(conversion, text);
            break;
        }
        case 'p': {
            const Value &v = argument();
            const auto address = reinterpret_cast<quintptr>(v.toObject());
            out += padText(conversion, QStringLiteral("0x") + QString::number(address, 16));
            break;
        }
        default:
            out += QStringView(f).mid(start, i - start);
            break;
        }
    }
    return out;
}

} // namespace kit
