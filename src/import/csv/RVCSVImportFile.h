#pragma once

// Reading a CSV file for the import: its text (bounded in size, UTF-8 or else ISO Latin-1) and its
// rows, split at the first separator of tab, ";" and "," that gives at least three columns.

#include "foundation/RVError.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <vector>

using RVCSVRows = std::vector<QStringList>;

// Files above this size are refused rather than read into memory.
inline constexpr qint64 RVCSVMaximumFileSize = qint64(256) * 1024 * 1024;
// Lines of this many fields or more stay rows but do not count for the number of columns.
inline constexpr int RVCSVMaximumCountedFields = 64;

// The text of bytes: a UTF-8, UTF-16 or UTF-32 byte-order mark decides; without one valid UTF-8 is
// UTF-8 and anything else ISO Latin-1.
QString RVCSVDecodeText(const QByteArray &bytes);

// The file's text; false with the error (the reason and the path) when it cannot be read, is no
// regular file or is too large.
bool RVCSVReadFileText(const QString &path, QString *text, RVError *error);

// TooLarge: the rows would take more memory than reading may (see RVCSVSplitText).
enum class RVCSVTableProblem { None, Empty, Binary, TooFewColumns, TooLarge };

struct RVCSVTable
{
    RVCSVRows rows; // every line, also those too long to count
    QChar separator; // the separator used; null when none gave three columns
    int columnCount = 0; // 0 when the file gives no table
    RVCSVTableProblem problem = RVCSVTableProblem::None;
};

// The rows may take twice the text's length in bytes plus RVCSVRowsRoomBeyondText; a file whose rows
// would need more is refused (TooLarge), so that reading and splitting a file takes at most about four
// times its size plus 100 MB, whatever its fields are like.
inline constexpr qint64 RVCSVRowsRoomBeyondText = qint64(48) * 1024 * 1024;
RVCSVTable RVCSVSplitText(const QString &text);

// What the preview says when a file gives no table; empty for RVCSVTableProblem::None.
QString RVCSVTableProblemDescription(RVCSVTableProblem problem);
