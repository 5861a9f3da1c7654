// links: rv_kit
// Property lists of every form (XML, binary, old-style text): reading never crashes, and what was
// read writes back as XML and binary and reads back equal: the same kinds and values, numbers by
// value (NaN equal to NaN), dates whole in binary and to the second they lie in in XML.

#include "kit/Date.h"
#include "kit/PropertyList.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

bool isNaN(const kit::Value &v)
{
    return (v.kind() == kit::Value::Kind::Double && std::isnan(v.toDouble())) ||
        (v.kind() == kit::Value::Kind::Decimal && v.toDecimal().isNaN());
}

bool sameAfterRoundTrip(const kit::Value &read, const kit::Value &back, bool xml)
{
    using Kind = kit::Value::Kind;
    if (read.isNumber() && back.isNumber() && read.kind() != Kind::Bool && back.kind() != Kind::Bool) {
        if (isNaN(read) || isNaN(back))
            return isNaN(read) && isNaN(back);
        return read.compare(back) == std::partial_ordering::equivalent;
    }
    if (read.kind() != back.kind())
        return false;
    switch (read.kind()) {
    case Kind::Date: {
        const double t = read.toDate().timeIntervalSinceReferenceDate();
        return back.toDate().timeIntervalSinceReferenceDate() == (xml ? std::floor(t) : t);
    }
    case Kind::Array: {
        const kit::Array &a = read.toArray();
        const kit::Array &b = back.toArray();
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameAfterRoundTrip(a[i], b[i], xml))
                return false;
        return true;
    }
    case Kind::Dictionary: {
        const kit::Dictionary &a = read.toDictionary();
        const kit::Dictionary &b = back.toDictionary();
        if (a.size() != b.size())
            return false;
        for (const auto &[key, value] : a) {
            const kit::Value *other = b.find(key);
            if (!other || !sameAfterRoundTrip(value, *other, xml))
                return false;
        }
        return true;
    }
    default:
        return read == back;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    kit::Value v;
    if (!kit::readPropertyList(bytes, &v))
        return 0;
    for (auto format : {kit::PropertyListFormat::Xml, kit::PropertyListFormat::Binary}) {
        const bool xml = format == kit::PropertyListFormat::Xml;
        QByteArray out;
        if (!kit::writePropertyList(v, format, &out))
            continue; // values a property list cannot hold (dates out of range) are refused
        kit::Value back;
        if (!kit::readPropertyList(out, &back)) {
            std::fprintf(stderr, "the %s list written does not read back\n", xml ? "XML" : "binary");
            std::abort();
        }
        if (!sameAfterRoundTrip(v, back, xml)) {
            std::fprintf(stderr, "the %s list written reads back otherwise:\n%s\n---\n%s\n", xml ? "XML" : "binary",
                         qPrintable(v.description()), qPrintable(back.description()));
            std::abort();
        }
    }
    return 0;
}
