#pragma once

// Reading a CSV file for the import: its text (UTF-8, a byte-order mark's encoding, or else ISO
// Latin-1) and its rows, split at the first separator of tab, ";" and "," that gives at least three
// columns. RVCSVReadTable reads a file that way without holding its text (a broker's whole history may
// be a million rows); RVCSVSplitText does the same for a text in memory.
//
// The bounds only stop damage (a file or line no export writes): a file above 1 GB, a line above 16 M
// characters, rows that would take more than 1.5 GB. Each is refused with a message that says the
// limit and that the file is otherwise fine to split.

#include "foundation/RVError.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <QHash>

#include <atomic>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <functional>
#include <vector>

// The rows of a file, compact: the text of the fields in one buffer (a text that repeats from row to row,
// a date, a type, a symbol, a price, kept once) and where each field is. A row reads back as the list
// of its fields, made when asked for. An empty field reads as a null string. Copies share what they
// hold until one of them adds a row (so a worker may read the rows the window holds: reading is safe
// from any thread).
class RVCSVRows
{
public:
    RVCSVRows() = default;
    RVCSVRows(std::initializer_list<QStringList> rows);
    template <class Iterator>
    RVCSVRows(Iterator first, Iterator last)
    {
        for (; first != last; ++first)
            push_back(*first);
    }

    std::size_t size() const { return d_ ? d_->rows.size() : 0; }
    bool empty() const { return size() == 0; }
    QStringList operator[](std::size_t row) const;
    QStringList at(std::size_t row) const { return (*this)[row]; }
    QStringList front() const { return (*this)[0]; }
    QStringList back() const { return (*this)[size() - 1]; }
    // The number of fields of the row, and one of them (null beyond the last).
    qsizetype fieldCount(std::size_t row) const;
    QString field(std::size_t row, qsizetype column) const;
    // Equal for two fields of equal text that the rows keep once (short ones, the most common): a
    // field's text need be read once per key. 0 for an empty field or none.
    quint64 fieldKey(std::size_t row, qsizetype column) const;

    void push_back(const QStringList &fields);
    void push_back(std::initializer_list<QString> fields) { push_back(QStringList(fields)); }
    void push_back(const std::vector<QStringView> &fields);
    void reserve(std::size_t rows) { reserve(rows, 0); }
    void reserve(std::size_t rows, std::size_t fields);
    void shrink_to_fit();
    void clear() { *this = RVCSVRows(); }
    void swap(RVCSVRows &other) noexcept;
    // The memory the rows take (without the texts remembered while they are added).
    qint64 bytes() const;

    bool operator==(const RVCSVRows &other) const;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = QStringList;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = QStringList;
        const_iterator(const RVCSVRows *rows, std::size_t at) : rows_(rows), at_(at) { }
        QStringList operator*() const { return (*rows_)[at_]; }
        const_iterator &operator++()
        {
            ++at_;
            return *this;
        }
        const_iterator operator+(difference_type n) const
        {
            return const_iterator(rows_, at_ + static_cast<std::size_t>(n));
        }
        difference_type operator-(const const_iterator &other) const
        {
            return static_cast<difference_type>(at_) - static_cast<difference_type>(other.at_);
        }
        bool operator==(const const_iterator &other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator &other) const { return at_ != other.at_; }

    private:
        const RVCSVRows *rows_;
        std::size_t at_;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

private:
    struct Field
    {
        quint32 start; // in text_
        quint32 length;
    };
    struct Data
    {
        QString text;
        std::vector<Field> fields;
        std::vector<std::size_t> rows; // each row's first field in fields
        // Texts already in text, by their text (short ones, a bounded number), while rows are added.
        QHash<QString, quint32> known;
    };
    void append(Data &d, QStringView field);
    // The data to add to, of this copy alone.
    Data &writable();
    std::size_t fieldEnd(std::size_t row) const;

    std::shared_ptr<Data> d_;
};

// Files above this size are refused before anything is read.
inline constexpr qint64 RVCSVMaximumFileSize = qint64(1024) * 1024 * 1024;
// Lines of this many fields or more stay rows but do not count for the number of columns.
inline constexpr int RVCSVMaximumCountedFields = 64;

// The text of bytes: a UTF-8, UTF-16 or UTF-32 byte-order mark decides; without one valid UTF-8 is
// UTF-8 and anything else ISO Latin-1.
QString RVCSVDecodeText(const QByteArray &bytes);

// Whether the file can be read at all: it exists, is a regular file, is not above
// RVCSVMaximumFileSize and opens; false with the error (the reason and the path) otherwise.
bool RVCSVCheckFile(const QString &path, RVError *error);

// The file's text; false with the error (the reason and the path) when it cannot be read, is no
// regular file or is too large.
bool RVCSVReadFileText(const QString &path, QString *text, RVError *error);

// TooLarge: the rows would take more memory than RVCSVReadLimits::maximumRowsBytes. LineTooLong: a
// line is longer than RVCSVReadLimits::maximumLineLength.
enum class RVCSVTableProblem { None, Empty, Binary, TooFewColumns, TooLarge, LineTooLong };

// The bounds on damage; tests make them small.
struct RVCSVReadLimits
{
    qint64 maximumRowsBytes = qint64(1536) * 1024 * 1024;
    qsizetype maximumLineLength = qsizetype(16) * 1024 * 1024;
};

struct RVCSVTable
{
    RVCSVRows rows; // every line, also those too long to count
    QChar separator; // the separator used; null when none gave three columns
    int columnCount = 0; // 0 when the file gives no table
    RVCSVTableProblem problem = RVCSVTableProblem::None;
};

RVCSVTable RVCSVSplitText(const QString &text, const RVCSVReadLimits &limits = {});

struct RVCSVReadOptions
{
    RVCSVReadLimits limits;
    // Bytes read from the file at a time.
    qsizetype chunkSize = qsizetype(1) << 20;
    // Called after every chunk with the part done, 0 to 1 (any thread: the reader's).
    std::function<void(double)> progress;
    // Set from another thread to stop the reading; the read then fails with RVCSVCancelledReadError.
    const std::atomic<bool> *cancelled = nullptr;
};

// The error code (RVErrorDomain()) of a read that was cancelled.
inline constexpr qint64 RVCSVCancelledReadError = 1199;

// The table of the file, as RVCSVSplitText gives it for RVCSVReadFileText's text, read in chunks: a
// first pass counts the columns each separator gives, a second makes the rows of the winner, so that
// only the rows stay in memory. False with the error when the file cannot be read (a table problem is
// no error: it is in the table). Any thread.
bool RVCSVReadTable(const QString &path, RVCSVTable *table, RVError *error, const RVCSVReadOptions &options = {});

// What the preview says when a file gives no table; empty for RVCSVTableProblem::None.
QString RVCSVTableProblemDescription(RVCSVTableProblem problem);
