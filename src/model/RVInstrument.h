#pragma once

// Instruments: every security the user tracks, a quote client with a name, an ISIN, notes, a colour
// label, transactions and news feeds; and the kinds of instrument with their own keys.
//
//   RVInstrument ("Instrument", abstract)
//     RVIndex ("Index": not traded on a market, no currency)
//     RVExchangeTradedInstrument ("ExchangeTradedInstrument", abstract): mic, currency
//       RVStock ("Stock"): marketCap, sector, industry
//       RVBond ("Bond"): coupon, face value, dates, issuer, flags, rating
//       RVOption ("Option"), RVGeneric ("Generic")
//       RVFund ("Fund", abstract): allocation
//         RVMutualFund ("MutualFund"), RVETF ("ETF")
//   RVFundAssetAllocation ("FundAssetAllocation"), RVSectorAllocation ("SectorAllocation")
//
// valueAtDate is the one conversion of a quantity of an instrument into an amount in any currency
// at a date: quantity × price at the date, converted through the currency table (sub-unit rates)
// and, between different underlying currencies, the currency pair's price at that date. When the
// instrument has no price at all, or a conversion needs a pair that has no price for the date yet,
// the value is NaN (never 0, never an unconverted amount).
//
// Notes are plain text or rich text (HTML), and keep the kind they were set as: plain text is stored
// in "notesData" as its UTF-8 bytes; rich text as the byte 0xFF (which UTF-8 text never holds), the
// line "text/html" and the HTML in UTF-8. Only rich notes lose their markup in notesAsString.

#include "RVQuoteClient.h"

#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/Value.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class RVFundAssetAllocation;

class RVInstrument : public RVQuoteClient
{
    KIT_OBJECT(RVInstrument)
public:
    QString name() const;
    void setName(const QString &name);
    QString isin() const;
    void setIsin(const QString &isin);
    std::optional<long long> coloredLabel() const;

    // So that instruments, transactions and positions share the key path "instrument".
    RVInstrument *instrument() { return this; }
    // Empty here; the kinds traded on a market answer their own.
    virtual QString currencyCode() const { return QString(); }
    virtual QString countryCode() const { return QString(); }
    virtual QString exchangeName() const { return QString(); }
    virtual QString sectorName() const { return QString(); }
    virtual QString industryName() const { return QString(); }
    virtual RVFundAssetAllocation *allocation() { return nullptr; }
    // The entity name.
    QString type() const;
    // The value of every property of the entity, by name (null for an empty one).
    kit::Dictionary dictionaryWithValues() const;

    enum class NotesFormat { PlainText, RichText };
    // The notes (empty text: none), plain text unless told otherwise.
    void setNotes(const QString &notes, NotesFormat format = NotesFormat::PlainText);
    QString notes() const;
    NotesFormat notesFormat() const;
    // The plain text of the notes: rich notes without their markup, plain notes as they are.
    QString notesAsString() const;

    kit::Decimal valueAtDate(const kit::Date &date, const kit::Decimal &quantity, const QString &currencyCode);

    // How valueAtDate turns an amount of this instrument into one in a currency, worked out once for
    // a series of dates: the currency table's ratio and, between different underlying currencies, the
    // pair whose price at each date multiplies it.
    struct Conversion
    {
        enum class Kind : std::uint8_t {
            Unconverted, // neither currency is known: the amount as it is
            NotANumber, // the target currency is unknown, or no pair converts
            Converted, // × factor (× the pair's price at the date, with a pair)
        };
        Kind kind = Kind::Unconverted;
        kit::Decimal factor;
        kit::Ref<RVQuoteClient> pair;
        // The current quotes of the instrument and of the pair, read once with the conversion.
        RVQuoteClient::CurrentPrice current, pairCurrent;
    };
    Conversion conversionIntoCurrency(const QString &currencyCode);
    // The arithmetic of valueAtDay: quantity × price by the conversion's kind and factor, times the
    // pair's price at the date where there is a pair (asked of `rate`, a callable giving an optional
    // decimal, only then). Without a price (no quote and no history) the value is not known: NaN,
    // never 0. It reads no object: any thread.
    template <typename Rate>
    static kit::Decimal convertedValue(Conversion::Kind kind, const kit::Decimal &factor, bool hasPair,
                                       const kit::Decimal &quantity, const std::optional<kit::Decimal> &price,
                                       Rate &&rate)
    {
        if (!price)
            return kit::Decimal::notANumber();
        const kit::Decimal value = quantity * *price;
        switch (kind) {
        case Conversion::Kind::Unconverted:
            return value;
        case Conversion::Kind::NotANumber:
            return kit::Decimal::notANumber();
        case Conversion::Kind::Converted:
            break;
        }
        kit::Decimal product = factor;
        if (hasPair) {
            const std::optional<kit::Decimal> pairRate = rate();
            if (!pairRate || pairRate->isNaN())
                return kit::Decimal::notANumber();
            product = product * *pairRate;
        }
        // Multiplying by one gives the very same number: amounts in the series' own currency skip it.
        if (product == kit::Decimal(1))
            return value;
        return value * product;
    }
    // valueAtDate with the day and the conversion worked out by the caller; `position` as for
    // historicalQuoteAtDay (the pair's position in `pairPosition`).
    kit::Decimal valueAtDay(const kit::Date &date, const DayBounds &day, const kit::Decimal &quantity,
                            const Conversion &conversion, std::size_t *position = nullptr,
                            std::size_t *pairPosition = nullptr);

    kit::Dictionary attributesByMetadataAttributes() const override;
};

class RVIndex : public RVInstrument
{
    KIT_OBJECT(RVIndex)
};

class RVExchangeTradedInstrument : public RVInstrument
{
    KIT_OBJECT(RVExchangeTradedInstrument)
public:
    QString mic() const;
    void setMic(const QString &mic);
    QString currency() const;
    void setCurrency(const QString &currency);

    QString currencyCode() const override { return currency(); }
    // The market's "countryCode" and "name" in the markets table; empty without such a market.
    QString countryCode() const override;
    QString exchangeName() const override;
};

class RVSector;

class RVStock : public RVExchangeTradedInstrument
{
    KIT_OBJECT(RVStock)
public:
    kit::ManagedObject *sector() const { return object(u"sector"); }
    // Clears the industry when the sector changes (industries belong to one sector).
    void setSector(kit::ManagedObject *sector);
    kit::ManagedObject *industry() const { return object(u"industry"); }
    QString sectorName() const override;
    QString industryName() const override;
    // The name of the market-capitalisation class (0 "Unknown" for none or one outside 0 to 6).
    QString marketCapName() const;
    static const QStringList &marketCapStrings();

    void awakeFromFetch() override;
};

class RVBond : public RVExchangeTradedInstrument
{
    KIT_OBJECT(RVBond)
public:
    // The stored rating, 0 when there is none.
    double rating() const;
    // Stores the rating rounded to a whole number, halves away from zero.
    void setRating(double rating);
};

class RVOption : public RVExchangeTradedInstrument
{
    KIT_OBJECT(RVOption)
};

class RVGeneric : public RVExchangeTradedInstrument
{
    KIT_OBJECT(RVGeneric)
};

class RVFund : public RVExchangeTradedInstrument
{
    KIT_OBJECT(RVFund)
public:
    // The stored allocation; made on first read, never as an undoable step.
    RVFundAssetAllocation *allocation() override;
};

class RVMutualFund : public RVFund
{
    KIT_OBJECT(RVMutualFund)
};

class RVETF : public RVFund
{
    KIT_OBJECT(RVETF)
};

class RVFundAssetAllocation : public RVManagedObject
{
    KIT_OBJECT(RVFundAssetAllocation)
public:
    // Every key is valid; an emptied weight stores 0.
    bool validateValueForKey(kit::Value &value, QStringView key, QString *error) override;
    void setWeightOfSector(const kit::Decimal &weight, kit::ManagedObject *sector);
    kit::Decimal weightOfSector(const kit::ManagedObject *sector) const;
};

class RVSectorAllocation : public RVManagedObject
{
    KIT_OBJECT(RVSectorAllocation)
public:
    bool validateValueForKey(kit::Value &value, QStringView key, QString *error) override;
};
