// links: rv_quotedata
// Web feeds: any bytes, with or without a charset from the answer, give a feed or an error, never a
// crash; every entry has an identity.

#include "quotedata/RVFeedParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (const char *charset : {"", "iso-8859-1"}) {
        RVError error;
        const auto feed = RVFeedParser::parseFeed(bytes, QUrl(QStringLiteral("https://example.com/feed/")),
                                                  QString::fromLatin1(charset), &error);
        if (feed)
            for (const RVFeedEntryData &entry : feed->entries)
                if (entry.identifier.isEmpty())
                    __builtin_trap();
    }
    (void)RVFeedParser::dateFromText(QString::fromUtf8(bytes.left(64)));
    return 0;
}
