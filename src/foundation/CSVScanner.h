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
#include <QStringView>

#include <vector>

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

// The lines of a text one at a time, as csvLinesWithSeparator takes them, as views of the text.
class CSVLineScanner
{
public:
    CSVLineScanner(QStringView text, QChar separator);

    // The next line; false after the last one.
    bool next(QStringView *line);

private:
    QStringView text_;
    qsizetype at_ = 0;
    char16_t separator_;
};

// The fields of one line as csvFieldsWithSeparator(const QString &, QChar) reads them, without a
// string per field: a field without quotes is a view of the line, any other a view of the scanner's
// own buffer. The views last until the next scan (and as long as the line).
class CSVFieldScanner
{
public:
    explicit CSVFieldScanner(QChar separator);

    const std::vector<QStringView> &scan(QStringView line);

private:
    // A line with surrogates is read through its UTF-8 form, as the byte scanner reads it (a lone
    // surrogate reads as the encoder writes it, also where quotes bring two halves together).
    const std::vector<QStringView> &scanThroughUTF8(QStringView line);

    int separator_; // -1: none (the whole line is one field)
    std::vector<QStringView> fields_;
    std::vector<char16_t> built_;
    QStringList decoded_;
};
