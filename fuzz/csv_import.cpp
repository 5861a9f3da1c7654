// links: rv_import
// The CSV import without its window on arbitrary bytes: decoding, splitting into rows, choosing the
// settings by guessing and converting every row. Nothing may crash, hang or grow without bound, and
// every converted record must hold its type and date; the outcomes the panel keeps must give the same
// records and messages again. The file read in small chunks must give the table that its whole text
// gives.

#include "import/csv/RVCSVGuesses.h"
#include "import/csv/RVCSVImportFile.h"
#include "import/csv/RVCSVRowConverter.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

bool sameTables(const RVCSVTable &a, const RVCSVTable &b)
{
    if (a.problem != b.problem || a.separator != b.separator || a.columnCount != b.columnCount ||
        a.rows.size() != b.rows.size())
        return false;
    for (std::size_t n = 0; n < a.rows.size(); ++n) {
        if (a.rows[n] != b.rows[n])
            return false;
        for (qsizetype i = 0; i < a.rows[n].size(); ++i)
            if (a.rows[n].at(i).isNull() != b.rows[n].at(i).isNull())
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QString text =
        RVCSVDecodeText(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    const RVCSVTable table = RVCSVSplitText(text);

    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.csv"));
    {
        // A file the machine cannot write (a full disk) says nothing about the reader.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size)) != static_cast<qint64>(size) ||
            !file.flush())
            return 0;
    }
    RVCSVReadOptions readOptions;
    readOptions.chunkSize = 16 + static_cast<qsizetype>(size % 13);
    RVCSVTable streamed;
    RVError error;
    if (!RVCSVReadTable(path, &streamed, &error, readOptions) || !sameTables(streamed, table))
        std::abort();

    if (table.columnCount == 0)
        return 0;
    RVCSVGuessOptions options;
    options.userLocale = QStringLiteral("de_DE");
    options.sampleSize = 50;
    options.now = kit::Date::fromTimeIntervalSince1970(1.8e9);
    const RVCSVSettingsChoice choice = RVCSVChooseSettings(table.rows, table.columnCount, {}, options);
    const RVCSVRowConverter converter(choice.settings);
    const RVCSVRowConverter::Results results = converter.convertRows(table.rows, nullptr);
    // Every record names its row and has its amount (the cash of a trade or a row, 0 for a split).
    for (const RVImportRecord &record : results.records) {
        if (record.row < 0 || static_cast<std::size_t>(record.row) >= table.rows.size() || !record.amount)
            std::abort();
    }
    // The outcomes the panel keeps name the same rows, and each record and message made again from its
    // row is the one the whole conversion made.
    const RVCSVRowConverter::Outcomes outcomes =
        RVCSVRowConverter(choice.settings).convertRowsCompactly(table.rows, nullptr);
    if (outcomes.rowsOfRecords.size() != results.records.size() ||
        outcomes.rowsWithMessages.size() != results.errors.size() || outcomes.importCount != results.records.size())
        std::abort();
    for (std::size_t n = 0; n < results.records.size(); ++n) {
        const std::optional<RVImportRecord> again =
            converter.recordOfRow(table.rows, outcomes.rowsOfRecords[n], nullptr);
        if (!again || !(*again == results.records[n]))
            std::abort();
    }
    std::size_t m = 0;
    for (const auto &[row, message] : results.errors) {
        if (outcomes.rowsWithMessages[m++] != static_cast<quint32>(row) ||
            converter.messageOfRow(table.rows, static_cast<std::size_t>(row), nullptr) != message)
            std::abort();
    }
    return 0;
}
