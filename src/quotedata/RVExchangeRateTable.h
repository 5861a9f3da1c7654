#pragma once

// The euro reference rates of the central bank as days of rates, and the readers and writers of
// their two forms: the bank's published XML (an envelope whose day elements, "Cube" with "time" in
// the form yyyy-M-d, hold one "Cube" per currency with "currency" and "rate") and the cache property
// list (an array of dictionaries: "date" -> the day, ISO code -> units of that currency per euro).
// Days are kept newest first. Neither reader reaches the network or expands entities.

#include "foundation/RVError.h"
#include "kit/Date.h"
#include "kit/Value.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

struct RVExchangeRateDay
{
    kit::Date date;
    // Units of the currency worth one euro; the euro itself has no entry.
    QHash<QString, float> rates;
};

using RVExchangeRateDays = std::vector<RVExchangeRateDay>;

namespace RVExchangeRateTable {

// The largest document the reader takes.
inline constexpr qsizetype kMaximumDocumentSize = 64 * 1024 * 1024;

// The days of a downloaded document that are later than `latest` (all when there is no latest),
// newest first. Reading stops at the first day that is not later. A day without "time" is skipped, and
// so is a day whose time is no date; a currency element without a code or a positive rate is left out.
// Nothing, with the error (RVInvalidDataError), when the document cannot be read or is not a rates
// envelope.
std::optional<RVExchangeRateDays> parseDocument(const QByteArray &data, const std::optional<kit::Date> &latest,
                                                RVError *error);

// The day of a "yyyy-M-d" text, at the start of that day in the system time zone.
std::optional<kit::Date> dateFromText(QStringView text);

// The cache form and back. Rows that are not dictionaries with a date are left out; the days are
// sorted newest first.
kit::Array toPropertyList(const RVExchangeRateDays &days);
RVExchangeRateDays fromPropertyList(const kit::Value &list);

// The rate of a pair on a day: units of `quote` for one unit of `base`, through the euro; absent when
// the day has no rate for one of them.
std::optional<double> crossRate(const RVExchangeRateDay &day, const QString &base, const QString &quote);

} // namespace RVExchangeRateTable
