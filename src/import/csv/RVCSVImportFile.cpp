#include "RVCSVImportFile.h"

#include "foundation/RVErrorCodes.h"

#include "foundation/CSVScanner.h"

#include "kit/Bundle.h"
#include "kit/BoundedRead.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace {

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

namespace {

QString tooLargeFileReason()
{
    return kit::localized(
        "The file is larger than 1 GB, more than an import reads. Nothing else need be wrong with it: "
        "split it into files below 1 GB and import them one after the other.");
}

bool openChecked(const QString &path, QFile *file, RVError *error)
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
        setError(error, path, tooLargeFileReason());
        return false;
    }
    file->setFileName(path);
    if (!file->open(QIODevice::ReadOnly)) {
        setError(error, path, file->errorString());
        return false;
    }
    return true;
}

} // namespace

bool RVCSVCheckFile(const QString &path, RVError *error)
{
    QFile file;
    return openChecked(path, &file, error);
}

bool RVCSVReadFileText(const QString &path, QString *text, RVError *error)
{
    QFile file;
    if (!openChecked(path, &file, error))
        return false;
    QByteArray bytes;
    bool tooLarge = false;
    if (!kit::readAtMost(file, RVCSVMaximumFileSize, &bytes, &tooLarge)) {
        setError(error, path, tooLarge ? tooLargeFileReason() : file.errorString());
        return false;
    }
    *text = RVCSVDecodeText(bytes);
    return true;
}

namespace {

constexpr QChar kSeparators[] = {QChar(u'\t'), QChar(u';'), QChar(u',')};

// What the whole text decides before any separator is tried: no text but blanks, binary data, a line
// beyond the bound. Fed piece by piece in text order.
struct TextChecks
{
    qsizetype maximumLineLength = 0;
    qsizetype run = 0; // characters since the last line break
    bool nonSpace = false, binary = false, lineTooLong = false;

    void feed(QStringView piece)
    {
        for (const QChar c : piece) {
            if (c.unicode() == 0)
                binary = true;
            if (!nonSpace && !c.isSpace())
                nonSpace = true;
            if (c == u'\n' || c == u'\r')
                run = 0;
            else if (++run > maximumLineLength)
                lineTooLong = true;
        }
    }
    RVCSVTableProblem problem() const
    {
        if (!nonSpace)
            return RVCSVTableProblem::Empty;
        if (binary)
            return RVCSVTableProblem::Binary;
        if (lineTooLong)
            return RVCSVTableProblem::LineTooLong;
        return RVCSVTableProblem::None;
    }
};

// The columns one separator gives: the most fields of a line that has fewer than
// RVCSVMaximumCountedFields. Fed with runs of whole lines.
class ColumnCounter
{
public:
    explicit ColumnCounter(QChar separator) : separator_(separator), fields_(separator) { }

    void feed(QStringView lines)
    {
        CSVLineScanner scanner(lines, separator_);
        QStringView line;
        while (scanner.next(&line)) {
            const int count = static_cast<int>(fields_.scan(line).size());
            if (count < RVCSVMaximumCountedFields)
                columns_ = std::max(columns_, count);
            ++lines_;
            fieldCount_ += count;
        }
    }
    int columns() const { return columns_; }
    QChar separator() const { return separator_; }
    // The lines and fields this separator gives: the room its rows take.
    std::size_t lines() const { return lines_; }
    std::size_t fields() const { return fieldCount_; }

private:
    QChar separator_;
    CSVFieldScanner fields_;
    int columns_ = 0;
    std::size_t lines_ = 0;
    std::size_t fieldCount_ = 0;
};

// The rows of one separator, fed with runs of whole lines; false once they would take more memory than
// the bound.
class RowBuilder
{
public:
    RowBuilder(QChar separator, qint64 maximumBytes)
        : separator_(separator), fields_(separator), room_(maximumBytes) { }
    // Room made beforehand, so that the rows grow without being moved.
    void reserve(const ColumnCounter &counter)
    {
        if (qint64(counter.fields()) * 8 + qint64(counter.lines()) * 8 <= room_)
            rows_.reserve(counter.lines(), counter.fields());
    }

    bool feed(QStringView lines)
    {
        CSVLineScanner scanner(lines, separator_);
        QStringView line;
        while (scanner.next(&line)) {
            rows_.push_back(fields_.scan(line));
            // Measured now and then: the bound is far above what any row adds.
            if (rows_.size() % 4096 == 0 && rows_.bytes() > room_)
                return false;
        }
        return true;
    }
    RVCSVRows takeRows()
    {
        rows_.shrink_to_fit();
        return std::move(rows_);
    }
    bool overRoom() const { return rows_.bytes() > room_; }

private:
    QChar separator_;
    CSVFieldScanner fields_;
    qint64 room_;
    RVCSVRows rows_;
};

// The first separator that gives three columns, or a null character.
QChar chosenSeparator(const std::vector<ColumnCounter> &counters, int *columns)
{
    for (std::size_t i = 0; i < counters.size(); ++i) {
        if (counters[i].columns() >= 3) {
            *columns = counters[i].columns();
            return kSeparators[i];
        }
    }
    return QChar();
}

std::vector<ColumnCounter> makeCounters()
{
    std::vector<ColumnCounter> counters;
    for (const QChar separator : kSeparators)
        counters.emplace_back(separator);
    return counters;
}

} // namespace

RVCSVTable RVCSVSplitText(const QString &text, const RVCSVReadLimits &limits)
{
    RVCSVTable table;
    TextChecks checks;
    checks.maximumLineLength = limits.maximumLineLength;
    checks.feed(text);
    table.problem = checks.problem();
    if (table.problem != RVCSVTableProblem::None)
        return table;
    std::vector<ColumnCounter> counters = makeCounters();
    for (ColumnCounter &counter : counters)
        counter.feed(text);
    int columns = 0;
    const QChar separator = chosenSeparator(counters, &columns);
    if (separator.isNull()) {
        table.problem = RVCSVTableProblem::TooFewColumns;
        return table;
    }
    RowBuilder rows(separator, limits.maximumRowsBytes);
    for (const ColumnCounter &counter : counters)
        if (counter.separator() == separator)
            rows.reserve(counter);
    if (!rows.feed(text) || rows.overRoom()) {
        table.problem = RVCSVTableProblem::TooLarge;
        return table;
    }
    table.rows = rows.takeRows();
    table.separator = separator;
    table.columnCount = columns;
    return table;
}

namespace {

// A file's text, chunk by chunk, decoded as RVCSVDecodeText decodes the whole: a byte-order mark's
// encoding; else UTF-8 while every chunk is valid UTF-8 (a chunk ends before a character that it does
// not hold whole); else ISO Latin-1, when the reading starts again.
class ChunkedText
{
public:
    enum class Mode { Undecided, Utf8, ByteOrderMark, Latin1 };

    ChunkedText(QFile &file, const RVCSVReadOptions &options, Mode mode)
        : file_(file), chunkSize_(std::max<qsizetype>(options.chunkSize, 16)),
          // A byte-order mark's decoder is made again from the mark.
          mode_(mode == Mode::ByteOrderMark ? Mode::Undecided : mode)
    { }

    Mode mode() const { return mode_; }
    qint64 position() const { return file_.pos(); }

    enum class Step { Text, End, NotUtf8, Failed };
    // The next piece of text (possibly empty).
    Step next(QString *piece)
    {
        piece->clear();
        QByteArray bytes = carried_;
        carried_.clear();
        const qsizetype had = bytes.size();
        bytes.resize(had + chunkSize_);
        const qint64 got = file_.read(bytes.data() + had, chunkSize_);
        if (got < 0)
            return Step::Failed;
        bytes.resize(had + static_cast<qsizetype>(got));
        const bool last = got == 0;
        if (bytes.isEmpty())
            return Step::End;
        if (mode_ == Mode::Undecided) {
            mode_ = Mode::Utf8;
            if (const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes);
                encoding && *encoding != QStringConverter::Utf8) {
                mode_ = Mode::ByteOrderMark;
                decoder_ = QStringDecoder(*encoding);
            }
        }
        switch (mode_) {
        case Mode::Undecided:
        case Mode::Utf8: {
            qsizetype whole = last ? bytes.size() : completeUtf8Prefix(bytes);
            carried_ = bytes.mid(whole);
            QStringDecoder utf8(QStringConverter::Utf8,
                                QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            *piece = utf8(QByteArrayView(bytes).first(whole));
            if (utf8.hasError())
                return Step::NotUtf8;
            // The byte-order marks at the start, as the whole text's decoding drops them.
            while (marksToDrop_ > 0 && !piece->isEmpty()) {
                if (piece->front() != QChar(0xFEFF)) {
                    marksToDrop_ = 0;
                    break;
                }
                piece->remove(0, 1);
                --marksToDrop_;
            }
            break;
        }
        case Mode::ByteOrderMark:
            *piece = decoder_(bytes);
            break;
        case Mode::Latin1:
            *piece = QString::fromLatin1(bytes);
            break;
        }
        return Step::Text;
    }

private:
    // The length of the bytes up to the last UTF-8 sequence that may continue in the next chunk.
    static qsizetype completeUtf8Prefix(const QByteArray &bytes)
    {
        const qsizetype size = bytes.size();
        for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
            const auto byte = static_cast<unsigned char>(bytes.at(size - back));
            if ((byte & 0xC0) == 0x80)
                continue; // a continuation byte: look further back
            const qsizetype length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : 4;
            return length > back ? size - back : size;
        }
        return size;
    }

    QFile &file_;
    qsizetype chunkSize_;
    Mode mode_;
    QStringDecoder decoder_;
    QByteArray carried_;
    // RVCSVDecodeText's UTF-8 decoding drops a byte-order mark, then one more at the start.
    int marksToDrop_ = 2;
};

// One reading of the whole file: each run of whole lines to `lines`, every piece to `checks`.
// False when the file fails, the reading is cancelled or (UTF-8 mode) the text is no UTF-8.
enum class PassEnd { Done, NotUtf8, Failed, Cancelled, Stopped };

PassEnd readPass(QFile &file, const RVCSVReadOptions &options, ChunkedText::Mode *mode, double progressFrom,
                 double progressSpan, TextChecks *checks, const std::function<bool(QStringView)> &lines)
{
    if (!file.seek(0))
        return PassEnd::Failed;
    ChunkedText text(file, options, *mode);
    const double size = std::max<double>(1.0, static_cast<double>(file.size()));
    QString pending;
    QString piece;
    for (;;) {
        if (options.cancelled && options.cancelled->load())
            return PassEnd::Cancelled;
        const ChunkedText::Step step = text.next(&piece);
        *mode = text.mode();
        if (step == ChunkedText::Step::Failed)
            return PassEnd::Failed;
        if (step == ChunkedText::Step::NotUtf8)
            return PassEnd::NotUtf8;
        if (step == ChunkedText::Step::End)
            break;
        if (checks)
            checks->feed(piece);
        pending += piece;
        // The lines that end in what was read so far; the rest waits for the next piece.
        qsizetype lastBreak = pending.size() - 1;
        while (lastBreak >= 0 && pending.at(lastBreak) != u'\n' && pending.at(lastBreak) != u'\r')
            --lastBreak;
        if (lastBreak >= 0) {
            if (!lines(QStringView(pending).first(lastBreak + 1)))
                return PassEnd::Stopped;
            pending.remove(0, lastBreak + 1);
        }
        // A line beyond the bound is no table: only binary data can still change the answer.
        if (checks && checks->lineTooLong)
            pending.clear();
        if (options.progress)
            options.progress(progressFrom + progressSpan * static_cast<double>(text.position()) / size);
    }
    if (!pending.isEmpty() && !lines(pending))
        return PassEnd::Stopped;
    return PassEnd::Done;
}

} // namespace

bool RVCSVReadTable(const QString &path, RVCSVTable *table, RVError *error, const RVCSVReadOptions &given)
{
    *table = RVCSVTable();
    // A reading that starts again as ISO Latin-1 does not take the progress back.
    RVCSVReadOptions options = given;
    if (given.progress) {
        options.progress = [report = given.progress, shown = 0.0](double done) mutable {
            if (done > shown) {
                shown = done;
                report(done);
            }
        };
    }
    QFile file;
    if (!openChecked(path, &file, error))
        return false;
    const auto failed = [&](PassEnd end) {
        if (end == PassEnd::Cancelled)
            RVErrorDetailedSet(error, RVErrorDomain(), RVCSVCancelledReadError, __FILE__, __LINE__,
                               kit::Value(kit::localized("The reading of the file was cancelled.")),
                               kit::Value(RVLocalizedDescriptionKey));
        else
            setError(error, path, file.errorString());
        return false;
    };

    // First pass: what the whole text decides, and the columns of each separator.
    ChunkedText::Mode mode = ChunkedText::Mode::Undecided;
    TextChecks checks;
    std::vector<ColumnCounter> counters;
    PassEnd end = PassEnd::NotUtf8;
    while (end == PassEnd::NotUtf8) {
        if (mode == ChunkedText::Mode::Utf8)
            mode = ChunkedText::Mode::Latin1;
        checks = TextChecks();
        checks.maximumLineLength = options.limits.maximumLineLength;
        counters = makeCounters();
        end = readPass(file, options, &mode, 0.0, 0.5, &checks, [&](QStringView lines) {
            if (checks.binary || checks.lineTooLong)
                return !checks.binary;
            for (ColumnCounter &counter : counters)
                counter.feed(lines);
            return true;
        });
    }
    if (end == PassEnd::Stopped) {
        table->problem = RVCSVTableProblem::Binary;
        return true;
    }
    if (end != PassEnd::Done)
        return failed(end);
    table->problem = checks.problem();
    if (table->problem != RVCSVTableProblem::None)
        return true;
    int columns = 0;
    const QChar separator = chosenSeparator(counters, &columns);
    if (separator.isNull()) {
        table->problem = RVCSVTableProblem::TooFewColumns;
        return true;
    }

    // Second pass: the rows of the separator chosen, in the encoding the first pass settled on.
    RowBuilder rows(separator, options.limits.maximumRowsBytes);
    for (const ColumnCounter &counter : counters)
        if (counter.separator() == separator)
            rows.reserve(counter);
    end = readPass(file, options, &mode, 0.5, 0.5, nullptr, [&](QStringView lines) { return rows.feed(lines); });
    if (end == PassEnd::Stopped || (end == PassEnd::Done && rows.overRoom())) {
        table->problem = RVCSVTableProblem::TooLarge;
        return true;
    }
    if (end != PassEnd::Done)
        return failed(end);
    table->rows = rows.takeRows();
    table->separator = separator;
    table->columnCount = columns;
    return true;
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
        return kit::localized("The file has more fields than an import holds at once (its rows would take more than "
                              "1.5 GB). Nothing else need be wrong with it: split it into smaller files and import "
                              "them one after the other.");
    case RVCSVTableProblem::LineTooLong:
        return kit::localized("The file has a line longer than 16 million characters, more than an import reads as "
                              "one line. Nothing else need be wrong with the file: split that line off and import "
                              "the rest.");
    }
    return QString();
}

// ---- RVCSVRows ----

RVCSVRows::RVCSVRows(std::initializer_list<QStringList> rows)
{
    for (const QStringList &row : rows)
        push_back(row);
}

RVCSVRows::Data &RVCSVRows::writable()
{
    if (!d_)
        d_ = std::make_shared<Data>();
    else if (d_.use_count() > 1)
        d_ = std::make_shared<Data>(*d_);
    return *d_;
}

std::size_t RVCSVRows::fieldEnd(std::size_t row) const
{
    return row + 1 < d_->rows.size() ? d_->rows[row + 1] : d_->fields.size();
}

QStringList RVCSVRows::operator[](std::size_t row) const
{
    const std::size_t first = d_->rows[row];
    const std::size_t last = fieldEnd(row);
    QStringList fields;
    fields.reserve(static_cast<qsizetype>(last - first));
    for (std::size_t f = first; f < last; ++f) {
        const Field &field = d_->fields[f];
        fields.append(field.length == 0 ? QString() : d_->text.mid(field.start, field.length));
    }
    return fields;
}

qsizetype RVCSVRows::fieldCount(std::size_t row) const { return static_cast<qsizetype>(fieldEnd(row) - d_->rows[row]); }

QString RVCSVRows::field(std::size_t row, qsizetype column) const
{
    if (column < 0 || column >= fieldCount(row))
        return QString();
    const Field &f = d_->fields[d_->rows[row] + static_cast<std::size_t>(column)];
    return f.length == 0 ? QString() : d_->text.mid(f.start, f.length);
}

quint64 RVCSVRows::fieldKey(std::size_t row, qsizetype column) const
{
    if (column < 0 || column >= fieldCount(row))
        return 0;
    const Field &f = d_->fields[d_->rows[row] + static_cast<std::size_t>(column)];
    return f.length == 0 ? 0 : (quint64(f.start) << 32 | f.length);
}

void RVCSVRows::append(Data &d, QStringView field)
{
    if (field.isEmpty()) {
        d.fields.push_back(Field{0, 0});
        return;
    }
    // Files repeat their texts from row to row (dates, types, symbols, prices): equal short fields are
    // kept once. The texts remembered for that are bounded in number and length.
    constexpr qsizetype kMaximumSharedLength = 64;
    constexpr qsizetype kMaximumShared = 65536;
    if (field.size() <= kMaximumSharedLength) {
        const QString key = field.toString();
        if (const auto same = d.known.constFind(key); same != d.known.constEnd()) {
            d.fields.push_back(Field{*same, static_cast<quint32>(field.size())});
            return;
        }
        if (d.known.size() < kMaximumShared)
            d.known.insert(key, static_cast<quint32>(d.text.size()));
    }
    // A file is at most 1 GB: its text's places fit in 32 bits.
    d.fields.push_back(Field{static_cast<quint32>(d.text.size()), static_cast<quint32>(field.size())});
    d.text += field;
}

void RVCSVRows::push_back(const QStringList &fields)
{
    Data &d = writable();
    d.rows.push_back(d.fields.size());
    for (const QString &field : fields)
        append(d, field);
}

void RVCSVRows::push_back(const std::vector<QStringView> &fields)
{
    Data &d = writable();
    d.rows.push_back(d.fields.size());
    for (const QStringView field : fields)
        append(d, field);
}

void RVCSVRows::reserve(std::size_t rows, std::size_t fields)
{
    Data &d = writable();
    d.rows.reserve(rows);
    d.fields.reserve(fields);
}

void RVCSVRows::shrink_to_fit()
{
    if (!d_)
        return;
    Data &d = writable();
    d.known = QHash<QString, quint32>();
    d.text.squeeze();
    d.fields.shrink_to_fit();
    d.rows.shrink_to_fit();
}

void RVCSVRows::swap(RVCSVRows &other) noexcept { d_.swap(other.d_); }

qint64 RVCSVRows::bytes() const
{
    if (!d_)
        return 0;
    return 2 * qint64(d_->text.capacity()) + qint64(d_->fields.capacity() * sizeof(Field)) +
        qint64(d_->rows.capacity() * sizeof(std::size_t));
}

bool RVCSVRows::operator==(const RVCSVRows &other) const
{
    if (size() != other.size())
        return false;
    for (std::size_t row = 0; row < size(); ++row)
        if ((*this)[row] != other[row])
            return false;
    return true;
}
