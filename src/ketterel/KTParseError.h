#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The error domain of script errors.
inline constexpr char KTErrorDomain[] = "Moswel";

// The user-info key under which a script error keeps its position: 8 bytes, the line and the column as
// two unsigned 32-bit integers in host byte order, line first.
inline constexpr char KTErrorLocationKey[] = "KTErrorLocation";

// A script error found while scanning or parsing. An error slot (KTParseError *) may be null; an error
// that is set is never overwritten, so a parse keeps only its first error.
struct KTParseError
{
    QString domain;               // KTErrorDomain once set
    int code = 0;
    QString message;              // the message alone, without the position
    QString localizedDescription; // "line %d column %d: %@" filled in
    QByteArray locationData;      // the value under KTErrorLocationKey

    bool isSet() const { return !domain.isEmpty(); }
    std::uint32_t line() const;
    std::uint32_t column() const;
};

// Records a script error through the slot unless the slot is null or already holds an error.
void KTSetError(KTParseError *slot, std::uint32_t line, std::uint32_t column, const QString &message);

// Overwrites the position of an error that is set and carries one.
void KTSetErrorLocation(KTParseError *slot, std::uint32_t line, std::uint32_t column);
