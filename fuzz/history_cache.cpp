// links: rv_model
// History cache files: any bytes give records of trading days (or nothing), never a crash or a
// hang; the records survive a write and a read, and the day after each one is found in a few steps.

#include "model/RVHistoricalQuoteCache.h"
#include "model/RVQuoteClient.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<RVHistoricalQuoteList> quotes = RVHistoricalQuoteCacheFiles::readRecords(bytes);
    if (!quotes)
        return 0;
    QByteArray written;
    QBuffer buffer(&written);
    buffer.open(QIODevice::WriteOnly);
    for (const kit::Ref<RVHistoricalQuote> &quote : *quotes) {
        if (!quote->date() ||
            !RVHistoricalQuoteCacheFiles::isPlausibleRecordDate(quote->date()->timeIntervalSinceReferenceDate()))
            __builtin_trap();
        if (!quote->writeToStream(buffer))
            __builtin_trap();
        (void)RVQuoteClient::nextWeekdayAfter(*quote->date());
    }
    const std::optional<RVHistoricalQuoteList> back = RVHistoricalQuoteCacheFiles::readRecords(written);
    if (!back || back->size() != quotes->size())
        __builtin_trap();
    for (std::size_t i = 0; i < back->size(); ++i)
        if (back->at(i)->record() != quotes->at(i)->record())
            __builtin_trap();
    return 0;
}
