// links: rv_quotedata
// The lenient JavaScript-literal reader and the response parsers on arbitrary answers. The first byte
// picks the parser: the literal reader alone, a JSON answer with a result path and field mapping, or a
// CSV answer with fields and formatters. Nothing may crash; a read answer is always a container or a
// string.

#include "quotedata/RVDataSourceParser.h"
#include "quotedata/RVJavaScriptDataParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
    switch (data[0] % 3) {
    case 0: {
        RVError error;
        const std::optional<kit::Value> object = RVJavaScriptDataParser().objectFromData(bytes, &error);
        if (object && !object->isArray() && !object->isDictionary() && !object->isString())
            std::abort();
        if (!object && error.isNull())
            std::abort();
        break;
    }
    case 1: {
        static const auto parser = RVDataSourceParser::dataSourceParserWithOptions(
            kit::Dictionary{{QStringLiteral("Format"), QStringLiteral("text/json")},
                            {QStringLiteral("ResultPath"), QStringLiteral("quotes")},
                            {QStringLiteral("TimeFormat"), QStringLiteral("yyyy-MM-dd HH:mm")},
                            {QStringLiteral("FieldMapping"),
                             kit::Dictionary{{QStringLiteral("symbol"), QStringLiteral("$s")},
                                             {QStringLiteral("price"), QStringLiteral("${p}")},
                                             {QStringLiteral("volume"), QStringLiteral("${v}")},
                                             {QStringLiteral("time"), QStringLiteral("${t}")},
                                             {QStringLiteral("change"), QStringLiteral("${c}")}}}});
        RVError error;
        parser->arrayFromData(bytes, &error);
        break;
    }
    default: {
        static const auto parser = RVDataSourceParser::dataSourceParserWithOptions(
            kit::Dictionary{{QStringLiteral("Fields"),
                             kit::Array{QStringLiteral("symbol"), QStringLiteral("date"), QStringLiteral("time"),
                                        QStringLiteral("price"), QStringLiteral("change")}},
                            {QStringLiteral("TimeFormat"), QStringLiteral("yyyy-MM-dd HH:mm")}});
        RVError error;
        parser->arrayFromData(bytes, &error);
        break;
    }
    }
    return 0;
}
