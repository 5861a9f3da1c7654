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
    // The progress told while reading only rises, between 0 and 1.
    RVOFXDocument document;
    double told = 0;
    const bool read = document.initWithData(bytes, nullptr, [&told](double done) {
        if (!(done >= told && done <= 1.0))
            __builtin_trap();
        told = done;
    });
    // Every record reads back whole through its description.
    const auto descriptions = [](const std::vector<RVImportRecord> &records) {
        kit::Array all;
        for (const RVImportRecord &record : records)
            all.emplace_back(record.description());
        return kit::Value(std::move(all)).description();
    };
    // The reader's tree gives what the pre-pass's XML read through libxml2 gives.
    RVOFXDocument throughXML;
    if (throughXML.initWithDataThroughXML(bytes, nullptr) != read)
        __builtin_trap();
    if (read &&
        (document.transactions() != throughXML.transactions() ||
         descriptions(document.transactions()) != descriptions(throughXML.transactions()) ||
         kit::Value(document.securitiesByIdentifier()).description() !=
             kit::Value(throughXML.securitiesByIdentifier()).description() ||
         document.currency() != throughXML.currency() ||
         document.droppedTransactionCount() != throughXML.droppedTransactionCount()))
        __builtin_trap();
    (void)RVOFXDocument::dateFromString(QString::fromLatin1(bytes.left(40)));
    return 0;
}
