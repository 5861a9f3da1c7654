// links: rv_quotedata
// Euro reference-rate documents: any bytes give days of rates or an error, never a crash; the days
// survive the trip through the cache form: the same days, dates and rates.

#include "quotedata/RVExchangeRateTable.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    RVError error;
    const std::optional<RVExchangeRateDays> days = RVExchangeRateTable::parseDocument(bytes, std::nullopt, &error);
    if (days) {
        const RVExchangeRateDays back =
            RVExchangeRateTable::fromPropertyList(kit::Value(RVExchangeRateTable::toPropertyList(*days)));
        if (back.size() != days->size())
            __builtin_trap();
        for (std::size_t i = 0; i < back.size(); ++i) {
            const RVExchangeRateDay &day = (*days)[i];
            if (back[i].date.timeIntervalSinceReferenceDate() != day.date.timeIntervalSinceReferenceDate() ||
                back[i].rates != day.rates)
                __builtin_trap();
            (void)RVExchangeRateTable::crossRate(back[i], QStringLiteral("USD"), QStringLiteral("JPY"));
        }
    }
    return 0;
}
