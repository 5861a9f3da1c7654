// links: rv_import
// OFX statements: any bytes give records or an error, never a crash; whatever the pre-pass answers
// is well-formed XML.

#include "import/RVOFXDocument.h"
#include "import/RVOFXPrePass.h"

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    RVError error;
    const QByteArray xml = RVOFXPrePass::wellFormedXML(bytes, &error);
    if (!xml.isEmpty()) {
        xmlDoc *doc = xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc)
            __builtin_trap();
        xmlFreeDoc(doc);
    } else if (!error) {
        __builtin_trap();
    }
    RVOFXDocument document;
    if (document.initWithData(bytes, nullptr))
        for (const kit::Value &record : document.transactions())
            if (!record.toDictionary().value(QStringLiteral("date")).isDate())
                __builtin_trap();
    (void)RVOFXDocument::dateFromString(QString::fromLatin1(bytes.left(40)));
    return 0;
}
