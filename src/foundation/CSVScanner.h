#pragma once

// The field scanner of the system's CSV dialect: double quotes group a field (they only switch the
// mode and may stand anywhere in it), and inside quotes a backslash escapes the next character ("\n"
// a line feed, "\r" a carriage return, "\t" a tab, any other character itself). The separator must be
// an ASCII character; it is compared with single bytes of the line's UTF-8 form, so a separator above
// 127 never splits.

#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringList>

// The fields of one line. An empty field between two separators is kept; a last field is added only
// when it holds at least one byte, so a line ending in a separator (or in an empty quoted field) has
// no empty last field and an empty line has no field.
QStringList csvFieldsWithSeparator(const QString &line, QChar separator);
QStringList csvFieldsWithSeparator(QByteArrayView utf8Line, char separator);
// csvFieldsWithSeparator with ",".
QStringList csvFields(const QString &line);

// The lines of a CSV text, as the reader takes them: each line runs up to the next carriage return
// or line feed; before each line, blank lines, blanks and tabs are skipped, except the separator
// itself (so a tab-separated line whose first field is empty keeps that field). A line of nothing
// but skipped characters vanishes.
QStringList csvLinesWithSeparator(const QString &text, QChar separator);
