// links: rv_import
// The CSV import without its window on arbitrary bytes: decoding, splitting into rows, choosing the
// settings by guessing and converting every row. Nothing may crash, hang or grow without bound, and
// every converted record must hold its type and date.

#include "import/csv/RVCSVGuesses.h"
#include "import/csv/RVCSVImportFile.h"
#include "import/csv/RVCSVRowConverter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QString text =
        RVCSVDecodeText(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    const RVCSVTable table = RVCSVSplitText(text);
    if (table.columnCount == 0)
        return 0;
    RVCSVGuessOptions options;
    options.userLocale = QStringLiteral("de_DE");
    options.sampleSize = 50;
    options.now = kit::Date::fromTimeIntervalSince1970(1.8e9);
    const RVCSVSettingsChoice choice = RVCSVChooseSettings(table.rows, table.columnCount, {}, options);
    const RVCSVRowConverter::Results results = RVCSVRowConverter(choice.settings).convertRows(table.rows, nullptr);
    for (const kit::Dictionary &record : results.records) {
        if (!record.value(kit::Value(QStringLiteral("type"))).isNumber() ||
            !record.value(kit::Value(QStringLiteral("date"))).isDate())
            std::abort();
    }
    return 0;
}
