#pragma once

// kit::format — the platform's printf-style format strings, type-safe.
//
//   kit::format("%@ bought %d shares at %.2f", name, 100, price)
//
// Every argument is first turned into a kit::Value, and each conversion takes from it what it needs,
// so a wrong argument type gives a converted value, never undefined behaviour. Conversions:
//   %@        the argument's description (a string as it is; a missing or null argument "(null)")
//   %d %i     signed integer          %u %o %x %X  unsigned integer (32 bits wide without l/ll/q/z/j)
//   %f %e %g  (and F E G a A) floating point; a Decimal argument with %f is formatted exactly
//   %s %S     text (strings, UTF-8 data)   %c %C  a character by its code   %p  an object's address
//   %%        a percent sign
// with flags (- + space # 0), width and precision (numbers or *), length modifiers (hh h l ll q L z j t,
// accepted and otherwise ignored) and positional arguments (%1$@, %2$d). Numbers always use "." and
// never depend on the C locale. Unknown conversions are copied as they stand.

#include "Value.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kit {

// A format string given as a QString, a QStringView, a QLatin1String or UTF-8 text.
class FormatString
{
public:
    FormatString(const QString &s) : text_(s) { }
    FormatString(QStringView s) : text_(s.toString()) { }
    FormatString(QLatin1String s) : text_(s) { }
    FormatString(const char *utf8) : text_(QString::fromUtf8(utf8 ? utf8 : "")) { }
    FormatString(std::string_view utf8) : text_(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))) { }
    const QString &text() const noexcept { return text_; }

private:
    QString text_;
};

QString formatv(const FormatString &format, std::span<const Value> arguments);

namespace detail {
inline Value formatArgument(const std::string &s) { return Value(QString::fromStdString(s)); }
inline Value formatArgument(std::string_view s)
{
    return Value(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
}
template <typename T>
Value formatArgument(const T &v)
{
    return Value(v);
}
} // namespace detail

template <typename... Args>
QString format(const FormatString &fmt, const Args &...args)
{
    if constexpr (sizeof...(Args) == 0) {
        return formatv(fmt, {});
    } else {
        const Value values[] = {detail::formatArgument(args)...};
        return formatv(fmt, std::span<const Value>(values, sizeof...(Args)));
    }
}

} // namespace kit
