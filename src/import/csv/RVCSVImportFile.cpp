#include "RVCSVImportFile.h"

#include "foundation/RVErrorCodes.h"

#include "foundation/CSVScanner.h"

#include "kit/Bundle.h"
#include "kit/BoundedRead.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <unordered_set>

namespace {

// Bounds of the texts that equal fields share while a file is split.
constexpr qsizetype kMaximumSharedFieldLength = 64;
constexpr qsizetype kMaximumSharedFields = 65536;

void setError(RVError *error, const QString &path, const QString &reason)
{
    RVErrorDetailedSet(error, RVErrorDomain(), RVFileReadError, __FILE__, __LINE__,
                       kit::Value(kit::localized("The file could not be read.")), kit::Value(RVLocalizedDescriptionKey),
                       kit::Value(reason), kit::Value(RVLocalizedFailureReasonErrorKey), kit::Value(path),
                       kit::Value(QStringLiteral("NSFilePath")));
}

} // namespace

QString RVCSVDecodeText(const QByteArray &bytes)
{
    if (const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes);
        encoding && *encoding != QStringConverter::Utf8) {
        QStringDecoder decoder(*encoding);
        return decoder(bytes);
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) {
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    return QString::fromLatin1(bytes);
}

bool RVCSVReadFileText(const QString &path, QString *text, RVError *error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        setError(error, path, kit::localized("The file does not exist."));
        return false;
    }
    if (!info.isFile()) {
        setError(error, path, kit::localized("The file is not a regular file."));
        return false;
    }
    if (info.size() > RVCSVMaximumFileSize) {
        setError(error, path, kit::localized("The file is larger than 256 MB."));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, path, file.errorString());
        return false;
    }
    QByteArray bytes;
    bool tooLarge = false;
    if (!kit::readAtMost(file, RVCSVMaximumFileSize, &bytes, &tooLarge)) {
        setError(error, path, tooLarge ? kit::localized("The file is larger than 256 MB.") : file.errorString());
        return false;
    }
    *text = RVCSVDecodeText(bytes);
    return true;
}

namespace {

// Equal fields of a file share one string; the set is searched with views of the fields.
struct FieldHash
{
    using is_transparent = void;
    std::size_t operator()(QStringView text) const noexcept { return qHash(text); }
};

struct FieldEqual
{
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
};

using SharedFields = std::unordered_set<QString, FieldHash, FieldEqual>;

// The memory a string of `length` characters of its own takes: header, characters and terminator,
// as the allocator rounds it.
qint64 stringBytes(qsizetype length) { return (24 + 2 * (qint64(length) + 1) + 15) / 16 * 16; }

// One line's fields as strings, the short ones shared through `known`; *bytes grows by the memory
// the row takes.
QStringList rowOfFields(const std::vector<QStringView> &views, SharedFields *known, qint64 *bytes)
{
    *bytes += sizeof(QStringList) + 32 + qint64(views.size()) * qint64(sizeof(QString));
    QStringList fields;
    fields.reserve(static_cast<qsizetype>(views.size()));
    for (const QStringView view : views) {
        // An empty field is a null string, as the scanner of single lines gives it.
        if (view.isEmpty()) {
            fields.append(QString());
        } else if (view.size() > kMaximumSharedFieldLength) {
            fields.append(view.toString());
            *bytes += stringBytes(view.size());
        } else if (const auto same = known->find(view); same != known->end()) {
            fields.append(*same);
        } else {
            QString field = view.toString();
            *bytes += stringBytes(view.size());
            if (known->size() < static_cast<std::size_t>(kMaximumSharedFields))
                known->insert(field);
            fields.append(std::move(field));
        }
    }
    // The rows stay for the preview: no room for fields that never come.
    if (fields.capacity() > fields.size())
        fields.squeeze();
    return fields;
}

} // namespace

RVCSVTable RVCSVSplitText(const QString &text)
{
    RVCSVTable table;
    if (QStringView(text).trimmed().isEmpty()) {
        table.problem = RVCSVTableProblem::Empty;
        return table;
    }
    if (text.contains(QChar(0))) {
        table.problem = RVCSVTableProblem::Binary;
        return table;
    }
    const QStringView view(text);
    const qint64 room = 2 * qint64(text.size()) + RVCSVRowsRoomBeyondText;
    // Three columns need two separators somewhere.
    auto occursTwice = [&](QChar c) {
        const qsizetype first = view.indexOf(c);
        return first >= 0 && view.indexOf(c, first + 1) >= 0;
    };
    for (const QChar separator : {QChar(u'\t'), QChar(u';'), QChar(u',')}) {
        if (!occursTwice(separator))
            continue;
        RVCSVRows rows;
        int columns = 0;
        // Files repeat their texts from row to row (dates, types, symbols, prices): equal fields share
        // one string. The texts remembered for that are bounded in number and length.
        SharedFields known;
        CSVLineScanner lines(text, separator);
        CSVFieldScanner scanner(separator);
        QStringView line;
        qint64 bytes = 0;
        while (lines.next(&line)) {
            QStringList fields = rowOfFields(scanner.scan(line), &known, &bytes);
            if (bytes > room) {
                table.problem = RVCSVTableProblem::TooLarge;
                return table;
            }
            if (fields.size() < RVCSVMaximumCountedFields)
                columns = std::max(columns, static_cast<int>(fields.size()));
            rows.push_back(std::move(fields));
        }
        if (columns >= 3) {
            rows.shrink_to_fit();
            table.rows = std::move(rows);
            table.separator = separator;
            table.columnCount = columns;
            return table;
        }
    }
    table.problem = RVCSVTableProblem::TooFewColumns;
    return table;
}

QString RVCSVTableProblemDescription(RVCSVTableProblem problem)
{
    switch (problem) {
    case RVCSVTableProblem::None:
        return QString();
    case RVCSVTableProblem::Empty:
        return kit::localized("The file is empty.");
    case RVCSVTableProblem::Binary:
        return kit::localized("The file does not contain text.");
    case RVCSVTableProblem::TooFewColumns:
        return kit::localized("No separator (tab, semicolon or comma) divides the file into three or more columns.");
    case RVCSVTableProblem::TooLarge:
        return kit::localized("The file is too large to import: it has too many fields for its size.");
    }
    return QString();
}
