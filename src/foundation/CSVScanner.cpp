#include "CSVScanner.h"

#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace {

enum class ScanState { Outside, Quoted, Escape };

// A byte order mark inside a line is a character like any other, as the text scanner keeps it; only
// the reader of a whole file drops one at its very start.
QString fieldText(const QByteArray &field)
{
    if (field.isEmpty())
        return QString(); // an empty field is a null string
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decoder.decode(field);
}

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
                fields.append(fieldText(field));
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
        fields.append(fieldText(field));
    return fields;
}

} // namespace

QStringList csvFieldsWithSeparator(QByteArrayView utf8Line, char separator)
{
    return scanFields(utf8Line, static_cast<unsigned char>(separator));
}

QStringList csvFieldsWithSeparator(const QString &line, QChar separator)
{
    CSVFieldScanner scanner(separator);
    const std::vector<QStringView> &views = scanner.scan(line);
    QStringList fields;
    fields.reserve(static_cast<qsizetype>(views.size()));
    // As the byte scanner gives them: an empty field is a null string.
    for (const QStringView field : views)
        fields.append(field.isEmpty() ? QString() : field.toString());
    return fields;
}

QStringList csvFields(const QString &line) { return csvFieldsWithSeparator(line, QLatin1Char(',')); }

namespace {

bool isLineBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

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
    CSVLineScanner scanner(text, separator);
    QStringView line;
    while (scanner.next(&line))
        lines.append(line.toString());
    return lines;
}

CSVLineScanner::CSVLineScanner(QStringView text, QChar separator) : text_(text), separator_(separator.unicode()) { }

bool CSVLineScanner::next(QStringView *line)
{
    const qsizetype length = text_.size();
    const char16_t *const text = text_.utf16();
    qsizetype at = at_;
    while (at < length && isSkipped(text[at]) && (text[at] != separator_ || isLineBreak(separator_)))
        ++at;
    if (at >= length) {
        at_ = length;
        return false;
    }
    const qsizetype start = at;
    while (at < length && !isLineBreak(text[at]))
        ++at;
    *line = text_.sliced(start, at - start);
    at_ = at;
    return true;
}

CSVFieldScanner::CSVFieldScanner(QChar separator)
    : separator_(separator.unicode() > 0x7f ? -1 : separator.unicode()) { }

const std::vector<QStringView> &CSVFieldScanner::scan(QStringView line)
{
    fields_.clear();
    const char16_t *const chars = line.utf16();
    const qsizetype length = line.size();
    // A built field never outgrows its line (quotes go, an escape and its character become one):
    // the buffer is not reallocated while views of it are handed out.
    if (built_.size() < static_cast<std::size_t>(length))
        built_.resize(static_cast<std::size_t>(length));
    char16_t *const built = built_.data();
    qsizetype builtEnd = 0;

    qsizetype start = 0; // of the current field in the line, while it is a plain view
    qsizetype builtStart = -1; // of the current field in the buffer once it has a quote
    ScanState state = ScanState::Outside;
    auto endField = [&](qsizetype at) {
        if (builtStart < 0) {
            fields_.push_back(line.sliced(start, at - start));
        } else {
            fields_.emplace_back(built + builtStart, builtEnd - builtStart);
            builtStart = -1;
        }
        start = at + 1;
    };
    for (qsizetype at = 0; at < length; ++at) {
        const char16_t c = chars[at];
        if ((c & 0xf800) == 0xd800)
            return scanThroughUTF8(line);
        switch (state) {
        case ScanState::Outside:
            if (c == u'"') {
                if (builtStart < 0) {
                    builtStart = builtEnd;
                    std::copy(chars + start, chars + at, built + builtEnd);
                    builtEnd += at - start;
                }
                state = ScanState::Quoted;
            } else if (c == separator_) {
                endField(at);
            } else if (builtStart >= 0) {
                built[builtEnd++] = c;
            }
            break;
        case ScanState::Quoted:
            if (c == u'"')
                state = ScanState::Outside;
            else if (c == u'\\')
                state = ScanState::Escape;
            else
                built[builtEnd++] = c;
            break;
        case ScanState::Escape:
            built[builtEnd++] = c == u'n' ? u'\n' : c == u'r' ? u'\r' : c == u't' ? u'\t' : c;
            state = ScanState::Quoted;
            break;
        }
    }
    // A last field only when it holds something.
    if (builtStart >= 0 ? builtEnd > builtStart : length > start)
        endField(length);
    return fields_;
}

const std::vector<QStringView> &CSVFieldScanner::scanThroughUTF8(QStringView line)
{
    fields_.clear();
    const QByteArray utf8 = line.toUtf8();
    decoded_ = scanFields(QByteArrayView(utf8), separator_);
    for (const QString &field : std::as_const(decoded_))
        fields_.emplace_back(field);
    return fields_;
}
