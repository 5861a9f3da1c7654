/*
 * Holds one day's prices and counts and converts them to and from a fixed-size binary record.
 * Writing goes through record(), reading through historicalQuoteFromRecord(), and the stream
 * methods only add the input and output around these two. Both sides spell out the same byte
 * offsets, so a change to one needs the same change in the other. Fields can also be set by name,
 * where counts are clamped to 32 bits.
 */
#include "RVHistoricalQuote.h"

#include "kit/Format.h"

#include "foundation/RVLog.h"

#include <QIODevice>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

KIT_CLASS(RVHistoricalQuote, kit::Object)
{
    // The names registered here are the same eight that validKeys() lists; a new field that rows
    // may set needs an entry in both.
    cls.property("date", &RVHistoricalQuote::date, &RVHistoricalQuote::setDate)
        .property("close", &RVHistoricalQuote::close, &RVHistoricalQuote::setClose)
        .property("adjustedClose", &RVHistoricalQuote::adjustedClose, &RVHistoricalQuote::setAdjustedClose)
        .property("open", &RVHistoricalQuote::open, &RVHistoricalQuote::setOpen)
        .property("high", &RVHistoricalQuote::high, &RVHistoricalQuote::setHigh)
        .property("low", &RVHistoricalQuote::low, &RVHistoricalQuote::setLow)
        // Counts of any size saturate in their 32-bit fields.
        .property("volume", &RVHistoricalQuote::volume,
                  [](RVHistoricalQuote &q, double v) { q.setVolume(RVHistoricalQuote::saturatedInt32(v)); })
        .property("openInterest", &RVHistoricalQuote::openInterest,
                  [](RVHistoricalQuote &q, double v) { q.setOpenInterest(RVHistoricalQuote::saturatedInt32(v)); });
}

RVHistoricalQuote::RVHistoricalQuote() = default;
RVHistoricalQuote::~RVHistoricalQuote() = default;

// The comparison is made in 64 bits, before narrowing: 3,000,000,000 becomes 2,147,483,647 instead
// of wrapping to a negative number.
std::int32_t RVHistoricalQuote::saturatedInt32(long long value)
{
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Converting NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled before the cast. NaN gives 0, infinities end at the limits, and a fraction is cut toward
// zero: 1234.9 becomes 1234.
std::int32_t RVHistoricalQuote::saturatedInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

QString RVHistoricalQuote::description() const
{
    // An absent date is passed as an empty value, so the format still gets an argument for its
    // first place.
    const kit::Value date = date_ ? kit::Value(*date_) : kit::Value();
    return kit::format("(%@, %0.2f, %0.2f, %0.2f, %0.2f, %0.2f, %u, %u)", date, double(close_), double(adjustedClose_),
                       double(open_), double(high_), double(low_), static_cast<std::uint32_t>(volume_),
                       static_cast<std::uint32_t>(openInterest_));
}

const kit::Set &RVHistoricalQuote::validKeys()
{
    static const kit::Set keys{QStringLiteral("date"),   QStringLiteral("close"),       QStringLiteral("adjustedClose"),
                               QStringLiteral("open"),   QStringLiteral("high"),        QStringLiteral("low"),
                               QStringLiteral("volume"), QStringLiteral("openInterest")};
    return keys;
}

namespace {

// The bit pattern is copied with memcpy, since reading a float through an integer pointer is
// undefined. The fixed byte order makes records portable between machines: 1.0 is stored as 3F 80
// 00 00.
void putFloat(uchar *at, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    qToBigEndian(bits, at);
}

// The inverse of putFloat(); each bit pattern is accepted, so a damaged record can yield NaN or
// infinity.
float getFloat(const uchar *at)
{
    const std::uint32_t bits = qFromBigEndian<std::uint32_t>(at);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

} // namespace

// Eight bytes of date, five floats from offset 8 and two counts from offset 28 end at 36, and the
// reserved bytes fill the record to 40.
QByteArray RVHistoricalQuote::record() const
{
    QByteArray bytes(kRecordSize, '\0');
    auto *p = reinterpret_cast<uchar *>(bytes.data());
    // An absent date is stored as 0 seconds, the same bytes as the reference date itself.
    const double seconds = date_ ? date_->timeIntervalSinceReferenceDate() : 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &seconds, sizeof bits);
    qToBigEndian(bits, p);
    putFloat(p + 8, close_);
    putFloat(p + 12, adjustedClose_);
    putFloat(p + 16, open_);
    putFloat(p + 20, high_);
    putFloat(p + 24, low_);
    qToBigEndian(volume_, p + 28);
    qToBigEndian(openInterest_, p + 32);
    // Bytes 36 to 39 are reserved and written as zero.
    return bytes;
}

// A write that fails or takes only part of the record returns false; bytes already accepted stay
// in the stream.
bool RVHistoricalQuote::writeToStream(QIODevice &stream) const { return stream.write(record()) == kRecordSize; }

kit::Ref<RVHistoricalQuote> RVHistoricalQuote::historicalQuoteFromRecord(const QByteArray &bytes)
{
    // The length must match exactly, as the fixed offsets below are read without further checks.
    if (bytes.size() != kRecordSize)
        return {};
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const std::uint64_t bits = qFromBigEndian<std::uint64_t>(p);
    double seconds;
    std::memcpy(&seconds, &bits, sizeof seconds);
    // A bad date does not reject the record: prices and counts are still read and the date stays
    // absent. An out-of-range number is logged, while NaN and infinity pass without a message.
    auto quote = kit::make<RVHistoricalQuote>();
    // A seconds count the calendar cannot hold (a damaged record) is refused: the record has no date.
    if (kit::Date::isRepresentableTimeInterval(seconds))
        quote->date_ = kit::Date::fromTimeIntervalSinceReferenceDate(seconds);
    else if (std::isfinite(seconds))
        RVLog("Historical quote record ignores its date: %@", kit::Date::outOfRangeMessage(seconds));
    quote->close_ = getFloat(p + 8);
    quote->adjustedClose_ = getFloat(p + 12);
    quote->open_ = getFloat(p + 16);
    quote->high_ = getFloat(p + 20);
    quote->low_ = getFloat(p + 24);
    quote->volume_ = qFromBigEndian<std::int32_t>(p + 28);
    quote->openInterest_ = qFromBigEndian<std::int32_t>(p + 32);
    return quote;
}

// At the end of the stream the read returns fewer than 40 bytes, which the length check turns into
// null. A caller that loops until null therefore sees a cut-off last record as the end too.
kit::Ref<RVHistoricalQuote> RVHistoricalQuote::historicalQuoteFromStream(QIODevice &stream)
{
    const QByteArray bytes = stream.read(kRecordSize);
    return historicalQuoteFromRecord(bytes);
}
