/*
 * Stores script errors with their position in an RVError slot and reads that position back. An
 * error is set once; its position can be replaced later, which rebuilds the error with its domain,
 * code and other user info kept.
 */
#include "KTError.h"

#include "foundation/RVError.h"
#include "kit/Bundle.h"

#include <cstring>

namespace {

QByteArray encodeLocation(std::uint32_t line, std::uint32_t column)
{
    QByteArray data(8, '\0');
    std::memcpy(data.data(), &line, 4);
    std::memcpy(data.data() + 4, &column, 4);
    return data;
}

} // namespace

void KTSetError(RVError *slot, std::uint32_t line, std::uint32_t column, const QString &message)
{
    if (!slot || !slot->isNull())
        return;
    const QString format = kit::localizedString(QString(), QStringLiteral("line %d column %d: %@"), QString());
    kit::Dictionary userInfo;
    userInfo.insert(RVLocalizedDescriptionKey, kit::format(format, line, column, message));
    userInfo.insert(KTErrorLocationKey, encodeLocation(line, column));
    *slot = RVError(KTErrorDomain, KTParseError, std::move(userInfo));
}

void KTSetErrorLocation(RVError *slot, std::uint32_t line, std::uint32_t column)
{
    if (!slot || slot->isNull() || !slot->userInfo().contains(KTErrorLocationKey))
        return;
    kit::Dictionary userInfo = slot->userInfo();
    userInfo.insert(KTErrorLocationKey, encodeLocation(line, column));
    *slot = RVError(slot->domain(), slot->code(), std::move(userInfo));
}

std::optional<KTLocation> KTErrorLocation(const RVError &error)
{
    if (error.isNull())
        return std::nullopt;
    const kit::Value &value = error.userInfo().value(KTErrorLocationKey);
    // Data of another size cannot be what encodeLocation wrote. It counts as no position, so the
    // loop below never reads past the end.
    if (!value.isData() || value.toData().size() != 8)
        return std::nullopt;
    const QByteArray data = value.toData();
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = data.at(i);
    KTLocation location;
    std::memcpy(&location.line, bytes, 4);
    std::memcpy(&location.column, bytes + 4, 4);
    return location;
}
