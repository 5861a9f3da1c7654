// links: rv_foundation
// The dollar-sign template expander on arbitrary templates. The first byte picks the escape and brace
// characters and the escaping of values; the rest is the template, expanded against a dictionary with
// text, numbers, arrays of dictionaries and nested arrays.

#include "foundation/RVTemplateEngine.h"

#include <cstdint>
#include <cstdlib>

namespace {

const kit::Dictionary &dictionary()
{
    static const kit::Dictionary d = [] {
        using kit::Value;
        kit::Dictionary d;
        d.insert(Value("symbol"), Value("IBM"));
        d.insert(Value("n"), Value(3));
        d.insert(Value("url"), Value("a&b?c#d/e<f>\"g'"));
        d.insert(Value("items"),
                 Value::array({Value::dictionary({{"name", "a"}}), Value::dictionary({{"name", "b"}})}));
        d.insert(Value("nested"), Value::array({Value::array({Value(1), Value(2)}), Value("x")}));
        d.insert(Value("self"), Value("outer"));
        return d;
    }();
    return d;
}

class Delegate : public RVTemplateEngineDelegate
{
public:
    std::optional<QString> templateExpanderStringForUndefinedVariable(RVTemplateEngine &, const QString &name) override
    {
        if (name.startsWith(QLatin1Char('q')))
            return QStringLiteral("?");
        return std::nullopt;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static Delegate delegate;
    RVTemplateEngine engine;
    engine.setMaximumResultLength(256 * 1024);
    switch (data[0] & 3) {
    case 1:
        engine.setEscapeCharacter('%');
        engine.setOpenParenthesis('(');
        engine.setCloseParenthesis(')');
        break;
    case 2:
        engine.setEscapeCharacter('{'); // settings that collide
        break;
    default:
        break;
    }
    engine.setEscaping(static_cast<RVTemplateEscaping>((data[0] >> 2) % 3));
    if (data[0] & 32)
        engine.setDelegate(&delegate);
    const QByteArray templateBytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const auto result = engine.stringByExpandingTemplateData(templateBytes, dictionary());
    if (result && result->toUtf8().size() > engine.maximumResultLength())
        std::abort();
    return 0;
}
