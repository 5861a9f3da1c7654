#pragma once

#include "KTLocation.h"
#include "kit/Format.h"

#include <QLatin1String>
#include <QString>

#include <cstdint>
#include <optional>

class RVError;

// The error domain of script errors, and its one code: every script error is a parse error, told
// apart by its description and position.
inline constexpr QLatin1String KTErrorDomain("Moswel");
enum KTErrorCode : qint64 { KTParseError = 0 };

// The user-info key under which a script error keeps its position: 8 bytes of data, the line and the
// column as two unsigned 32-bit integers in host byte order, line first.
inline constexpr QLatin1String KTErrorLocationKey("KTErrorLocation");

// Records a script error through the slot, unless the slot is null or already holds an error (so a
// parse keeps only its first error): domain "Moswel", code 0, the description "line %d column %d: %@"
// (the main bundle's translation of it when there is one) and the position under KTErrorLocationKey.
void KTSetError(RVError *slot, std::uint32_t line, std::uint32_t column, const QString &message);

// The same with the message made from a format and its arguments ("Illegal character: %s.").
template <typename Argument, typename... Arguments>
void KTSetError(RVError *slot, std::uint32_t line, std::uint32_t column, const kit::FormatString &format,
                const Argument &argument, const Arguments &...arguments)
{
    KTSetError(slot, line, column, kit::format(format, argument, arguments...));
}

// Overwrites the position of an error that is set and carries one.
void KTSetErrorLocation(RVError *slot, std::uint32_t line, std::uint32_t column);

// The position stored with a script error, if it has one.
std::optional<KTLocation> KTErrorLocation(const RVError &error);
