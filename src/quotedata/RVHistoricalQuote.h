#pragma once

// RVHistoricalQuote — one trading day of an instrument's history: a plain record made by the history
// sources, kept newest first by the quote client and stored in its cache file as 40 big-endian
// bytes (date as seconds since 2001-01-01 UTC in a 64-bit float; close, adjusted close, open, high
// and low as 32-bit floats; volume and open interest as 32-bit signed integers).

#include "kit/Class.h"
#include "kit/Date.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

class QIODevice;

class RVHistoricalQuote : public kit::Object
{
    KIT_OBJECT(RVHistoricalQuote)
public:
    static constexpr int kRecordSize = 40;

    RVHistoricalQuote();
    ~RVHistoricalQuote() override;

    void setDate(const std::optional<kit::Date> &date) { date_ = date; }
    std::optional<kit::Date> date() const { return date_; }
    void setClose(float v) { close_ = v; }
    float close() const { return close_; }
    void setAdjustedClose(float v) { adjustedClose_ = v; }
    float adjustedClose() const { return adjustedClose_; }
    void setOpen(float v) { open_ = v; }
    float open() const { return open_; }
    void setHigh(float v) { high_ = v; }
    float high() const { return high_; }
    void setLow(float v) { low_ = v; }
    float low() const { return low_; }
    void setVolume(std::int32_t v) { volume_ = v; }
    std::int32_t volume() const { return volume_; }
    void setOpenInterest(std::int32_t v) { openInterest_ = v; }
    std::int32_t openInterest() const { return openInterest_; }

    // A 32-bit field from any count: values beyond its range saturate instead of wrapping.
    static std::int32_t saturatedInt32(long long value);
    static std::int32_t saturatedInt32(double value);

    // "(date, close, adjustedClose, open, high, low, volume, openInterest)", floats with two decimals.
    QString description() const override;

    // The keys under which a downloaded row may set a record's fields.
    static const kit::Set &validKeys();

    // The 40-byte cache record.
    QByteArray record() const;
    bool writeToStream(QIODevice &stream) const;
    // Reads one record; null at the end of the stream or on a short record.
    static kit::Ref<RVHistoricalQuote> historicalQuoteFromRecord(const QByteArray &record);
    static kit::Ref<RVHistoricalQuote> historicalQuoteFromStream(QIODevice &stream);

private:
    std::optional<kit::Date> date_;
    float close_ = 0;
    float adjustedClose_ = 0;
    float open_ = 0;
    float high_ = 0;
    float low_ = 0;
    std::int32_t volume_ = 0;
    std::int32_t openInterest_ = 0;
};
