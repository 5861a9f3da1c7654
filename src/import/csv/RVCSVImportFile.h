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

#include <atomic>
#include <functional>
#include <vector>

using RVCSVRows = std::vector<QStringList>;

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
