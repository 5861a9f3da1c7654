// links: rv_foundation
// The CSV reader and field scanner on arbitrary text. The first byte picks the separator and whether
// the header names the keys; the rest is the text. Rows read with fixed keys must survive being
// written and read again (an empty value and no value count as one: the dialect drops an empty last
// field).

#include "foundation/CSVScanner.h"
#include "foundation/RVCSVReader.h"
#include "foundation/RVCSVWriter.h"

#include "kit/NumberFormatter.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

bool sameIgnoringEmpty(const kit::Value &a, const kit::Value &b, const QStringList &keys)
{
    for (const QString &key : keys) {
        const kit::Value x = a.toDictionary().value(kit::Value(key));
        const kit::Value y = b.toDictionary().value(kit::Value(key));
        if (x.toString() != y.toString() || x.kind() != y.kind()) {
            const bool emptyX = x.isNull() || x.toString().isEmpty();
            const bool emptyY = y.isNull() || y.toString().isEmpty();
            if (!(emptyX && emptyY))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char separators[] = {',', ';', '\t', '|', ' ', '"', '\\', 'a'};
    const char separator = separators[data[0] & 7];
    const bool headerNamesKeys = data[0] & 8;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const QString text = QString::fromUtf8(bytes);

    (void)csvFieldsWithSeparator(QByteArrayView(bytes), separator);
    (void)csvFieldsWithSeparator(text, QChar(u'\u20ac'));
    // The text scanner reads each line as the byte scanner reads its UTF-8 form, also over raw
    // UTF-16 code units (lone surrogates among them).
    const QString units(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
    for (const QString &source : {text, units}) {
        for (const QString &line : csvLinesWithSeparator(source, QLatin1Char(separator))) {
            const QByteArray utf8 = line.toUtf8();
            if (csvFieldsWithSeparator(line, QLatin1Char(separator)) !=
                csvFieldsWithSeparator(QByteArrayView(utf8), separator))
                std::abort();
        }
    }

    RVCSVReader reader;
    reader.setSeparator(QLatin1Char(separator));
    reader.setSkipLines(data[0] >> 6);
    const QStringList keys = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    if (!headerNamesKeys)
        reader.setKeys(keys);
    auto number = std::make_shared<kit::NumberFormatter>(kit::NumberFormatter::Style::Decimal);
    number->setLocaleIdentifier(QStringLiteral("en_US"));
    number->setGeneratesDecimalNumbers(true);
    if (data[0] & 16)
        reader.setFormatter(number, QStringLiteral("b"));
    const auto rows = reader.arrayFromString(text);
    if (headerNamesKeys || (data[0] & 16) || !rows)
        return 0;

    // Without formatters every value is text: write the rows and read them back.
    if (separator == '"' || separator == '\\')
        return 0; // the writer's own quoting characters cannot separate its fields
    RVCSVWriter writer(keys, QLatin1Char(separator));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!writer.writeArray(*rows, buffer, nullptr))
        std::abort();
    RVCSVReader again(keys, QLatin1Char(separator));
    const auto back = again.arrayFromString(QString::fromUtf8(buffer.data()));
    if (!back || back->size() != rows->size())
        std::abort();
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (!sameIgnoringEmpty((*rows)[i], (*back)[i], keys))
            std::abort();
    }
    return 0;
}
