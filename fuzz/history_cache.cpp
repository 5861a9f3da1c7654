// links: rv_model
// History cache files: any bytes give records of trading days (or nothing), never a crash or a
// hang; the records survive a write and a read, and the day after each one is found in a few steps.
// The plain records a client holds are read from the same bytes as the record objects, write the
// same bytes, and find each record's own day.

#include "model/RVHistoricalQuoteCache.h"
#include "model/RVQuoteClient.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <limits>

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
    const RVHistoricalRecords plain = RVHistoricalQuoteCacheFiles::readPlainRecords(bytes);
    if (!(plain == RVHistoricalRecords::fromQuotes(*quotes)) || plain.fileBytes() != written)
        __builtin_trap();
    // In a file newest first, the search for a record's own millisecond finds a record of that
    // millisecond, from no position and from the one before alike.
    std::size_t walked = RVQuoteClient::kNoPosition;
    for (std::size_t i = 0; plain.ordered && i < plain.size() && i < 64; ++i) {
        if (plain.milliseconds[i] == std::numeric_limits<qint64>::max())
            continue;
        std::size_t position = RVQuoteClient::kNoPosition;
        const std::size_t found = plain.recordBefore(plain.milliseconds[i] + 1, &position);
        if (found >= plain.size() || plain.milliseconds[found] != plain.milliseconds[i] || position != found ||
            plain.recordBefore(plain.milliseconds[i] + 1, &walked) != found)
            __builtin_trap();
    }
    return 0;
}
