/*
 * Fills and reads an error slot whose position travels as eight raw bytes, the line at offset 0
 * and the column at offset 4. The encoder and decoder must agree on this layout.
 */
#include "KTParseError.h"

#include <cstring>

namespace {

QByteArray encodeLocation(std::uint32_t line, std::uint32_t column)
{
    QByteArray data(8, '\0');
    std::memcpy(data.data(), &line, 4);
    std::memcpy(data.data() + 4, &column, 4);
    return data;
}

std::uint32_t decodeLocationPart(const QByteArray &data, int offset)
{
    std::uint32_t value = 0;
    // Data too short for the requested part gives 0: with four bytes the line is readable but the
    // column is 0.
    if (data.size() >= offset + 4)
        std::memcpy(&value, data.constData() + offset, 4);
    return value;
}

} // namespace

std::uint32_t KTParseError::line() const
{
    return decodeLocationPart(locationData, 0);
}

std::uint32_t KTParseError::column() const
{
    return decodeLocationPart(locationData, 4);
}

void KTSetError(KTParseError *slot, std::uint32_t line, std::uint32_t column, const QString &message)
{
    if (!slot || slot->isSet())
        return;
    // A non-empty domain is what isSet() tests, so from here on later errors leave the slot alone.
    slot->domain = QString::fromLatin1(KTErrorDomain);
    slot->code = 0;
    slot->message = message;
    // Multi-argument arg(): the message is inserted as it stands, even when it contains '%'.
    slot->localizedDescription =
        QStringLiteral("line %1 column %2: %3").arg(QString::number(line), QString::number(column), message);
    slot->locationData = encodeLocation(line, column);
}

void KTSetErrorLocation(KTParseError *slot, std::uint32_t line, std::uint32_t column)
{
    // The size check keeps both copies below inside the buffer.
    if (!slot || !slot->isSet() || slot->locationData.size() != 8)
        return;
    std::memcpy(slot->locationData.data(), &line, 4);
    std::memcpy(slot->locationData.data() + 4, &column, 4);
}
