#pragma once

// Property lists: XML and binary property lists to and from kit::Value (through libplist), and the
// old-style text form (OpenStep: { key = value; }, ( a, b ), <0fab>, "strings") read by our own reader.
//
// Kinds map as the platform maps them: dictionary, array, string, integer, real (double), boolean, date
// and data. A Decimal is written as an integer when it is whole and fits 64 bits (signed, or unsigned
// up to 18446744073709551615), else as a real. Integers read back exactly: above INT64_MAX an integer
// the list holds as unsigned becomes a Decimal, never a negative number. Dates keep the whole double
// in binary lists and whole seconds (the second the date lies in) in XML, over the calendar's range
// (Date::isRepresentable); a date outside it is refused when read and when written.
// Values that a property list cannot hold (null, sets, objects, non-string dictionary keys) make
// writing fail with an error rather than write something else. Reading is bounded: inputs above
// kMaxPropertyListSize and nesting deeper than kMaxPropertyListDepth are refused.

#include "Value.h"

#include <QByteArray>
#include <QString>

namespace kit {

enum class PropertyListFormat { Xml, Binary, OldStyle };

constexpr qsizetype kMaxPropertyListSize = 256 * 1024 * 1024;
constexpr int kMaxPropertyListDepth = 512;

// Reads an XML, binary or old-style property list; *format (when given) tells which it was.
bool readPropertyList(const QByteArray &bytes, Value *result, QString *error = nullptr,
                      PropertyListFormat *format = nullptr);
bool readPropertyListFile(const QString &path, Value *result, QString *error = nullptr,
                          PropertyListFormat *format = nullptr);

// Writes XML or binary (the old-style form is read only).
bool writePropertyList(const Value &value, PropertyListFormat format, QByteArray *bytes, QString *error = nullptr);
// Through a temporary file and a rename: a failure leaves an existing file as it was.
bool writePropertyListFile(const Value &value, PropertyListFormat format, const QString &path,
                           QString *error = nullptr);

// The old-style text form alone (UTF-8 or UTF-16 with or without a byte-order mark).
bool readOldStylePropertyList(const QByteArray &bytes, Value *result, QString *error = nullptr);

// A strings table ("key" = "value"; pairs, comments, optionally in braces): keys and values are
// strings; a lone "key"; stands for "key" = "key";. The result keeps the file's order.
bool readStringsTable(const QByteArray &bytes, Dictionary *result, QString *error = nullptr);
bool readStringsTableFile(const QString &path, Dictionary *result, QString *error = nullptr);

// Decodes the text of an old-style file: byte-order marks, UTF-16 without a mark, else UTF-8.
QString decodePropertyListText(const QByteArray &bytes, bool *ok = nullptr);

} // namespace kit
