// links: rv_kit
//
// Predicate formats from arbitrary bytes: parsing never crashes, a failure always says why, and every
// predicate that parses prints to a text that parses back to an equal predicate with the same hash,
// the same printed text and the same result on a small object.

#include "kit/Predicate.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const kit::Array &arguments()
{
    static const kit::Array args{
        kit::Value("name"),
        kit::Value("a*b?"),
        kit::Value(42),
        kit::Value::array({1, "x", kit::Value::array({})}),
        kit::Value(kit::Date::fromTimeIntervalSinceReferenceDate(-12.5)),
        kit::Value("sub.key"),
        kit::Value(kit::Decimal("-0.001")),
        kit::Value(),
        kit::Value(true),
        kit::Value("quote\" and \\ backslash"),
    };
    return args;
}

const kit::Value &object()
{
    static const kit::Value o = kit::Value::dictionary({
        {"name", "Ærø Shipping"},
        {"symbol", "AERO"},
        {"price", kit::Decimal("12.5")},
        {"count", 3},
        {"date", kit::Date::fromTimeIntervalSinceReferenceDate(100)},
        {"tags", kit::Value::array({"a", "b"})},
        {"sub", kit::Value::dictionary({{"key", "value"}})},
        {"lots",
         kit::Value::array({kit::Value::dictionary({{"quantity", 5}}), kit::Value::dictionary({{"quantity", -2}})})},
    });
    return o;
}

const kit::Value &variables()
{
    static const kit::Value v = kit::Value::dictionary({{"value", "sh"}, {"n", 2}});
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 8192)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    const kit::Predicate p = kit::Predicate::predicateWithFormat(text, arguments(), &error);
    if (p.isNull()) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    const bool result = p.evaluateWithObject(object(), variables());
    const QString printed = p.predicateFormat();
    const kit::Predicate again = kit::Predicate::predicateWithFormat(printed);
    if (again.isNull() || !(again == p) || again.hash() != p.hash() || again.predicateFormat() != printed)
        std::abort();
    if (again.evaluateWithObject(object(), variables()) != result)
        std::abort();
    (void)p.predicateWithSubstitutionVariables(variables());
    return 0;
}
