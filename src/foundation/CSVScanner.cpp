#include "CSVScanner.h"

namespace {

enum class ScanState { Outside, Quoted, Escape };

// `separator` is a byte value, or -1 for none (the whole line is one field).
QStringList scanFields(QByteArrayView line, int separator)
{
    QStringList fields;
    QByteArray field;
    ScanState state = ScanState::Outside;
    for (const char byte : line) {
        switch (state) {
        case ScanState::Outside:
            if (byte == '"') {
                state = ScanState::Quoted;
            } else if (static_cast<unsigned char>(byte) == separator) {
                fields.append(QString::fromUtf8(field));
                field.clear();
            } else {
                field.append(byte);
            }
            break;
        case ScanState::Quoted:
            if (byte == '"')
                state = ScanState::Outside;
            else if (byte == '\\')
                state = ScanState::Escape;
            else
                field.append(byte);
            break;
        case ScanState::Escape:
            // "\t" is a tab, as the writer escapes it, so that a written field reads back unchanged.
            field.append(byte == 'n' ? '\n' : byte == 'r' ? '\r' : byte == 't' ? '\t' : byte);
            state = ScanState::Quoted;
            break;
        }
    }
    if (!field.isEmpty())
        fields.append(QString::fromUtf8(field));
    return fields;
}

} // namespace

QStringList csvFieldsWithSeparator(QByteArrayView utf8Line, char separator)
{
    return scanFields(utf8Line, static_cast<unsigned char>(separator));
}

QStringList csvFieldsWithSeparator(const QString &line, QChar separator)
{
    const QByteArray utf8 = line.toUtf8();
    return scanFields(QByteArrayView(utf8), separator.unicode() > 0x7f ? -1 : separator.unicode());
}

QStringList csvFields(const QString &line)
{
    return csvFieldsWithSeparator(line, QLatin1Char(','));
}

namespace {

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r';
}

// Blanks, tabs and line breaks: the characters skipped before a line.
bool isSkipped(char16_t c)
{
    switch (c) {
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return QChar::category(c) == QChar::Separator_Space;
    }
}

} // namespace

QStringList csvLinesWithSeparator(const QString &text, QChar separator)
{
    QStringList lines;
    const qsizetype length = text.size();
    qsizetype at = 0;
    while (at < length) {
        while (at < length && isSkipped(text.at(at).unicode()) &&
               (text.at(at) != separator || isLineBreak(separator.unicode())))
            ++at;
        if (at >= length)
            break;
        const qsizetype start = at;
        while (at < length && !isLineBreak(text.at(at).unicode()))
            ++at;
        lines.append(text.mid(start, at - start));
    }
    return lines;
}
