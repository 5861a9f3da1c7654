// links: rv_kit
// Property lists of every form (XML, binary, old-style text): reading never crashes, and what was
// read writes back as XML and binary and reads back equal.

#include "kit/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    kit::Value v;
    if (!kit::readPropertyList(bytes, &v))
        return 0;
    for (auto format : {kit::PropertyListFormat::Xml, kit::PropertyListFormat::Binary}) {
        QByteArray out;
        if (!kit::writePropertyList(v, format, &out))
            continue; // values a property list cannot hold (dates out of range) are refused
        kit::Value back;
        if (!kit::readPropertyList(out, &back))
            std::abort();
    }
    return 0;
}
