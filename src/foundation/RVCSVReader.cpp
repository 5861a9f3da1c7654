/*
 * Turns CSV text into an array of objects. File contents are checked for size and decoded as
 * UTF-8, then handed to arrayFromString, which splits them into lines, settles the keys, passes
 * over the lines to skip and fills one factory-made object per remaining line. Keys, separator,
 * formatters and null placeholder come from the writer base class, so one configuration serves
 * both directions, and parsing leaves it unchanged.
 */
#include "RVCSVReader.h"

#include "RVErrorCodes.h"

#include "CSVScanner.h"
#include "RVError.h"

#include "kit/KeyValueCoding.h"

#include <QFile>
#include <QStringDecoder>

#include <unordered_map>

namespace {

// Sets the key of the new object: an entry of a dictionary, a property of an object by key-value coding.
// A null value leaves the key unset.
void setValueForKey(kit::Value &object, const kit::Value &value, const QString &key)
{
    if (value.isNull())
        return;
    if (object.isDictionary())
        object.mutableDictionary().insert(kit::Value(key), value);
    else
        kit::setValueForKey(object, value, QStringView(key));
}

} // namespace

// Passing null installs the default factory, so that arrayFromString can call the factory without
// testing it.
RVCSVReader::RVCSVReader() { setObjectFactory(nullptr); }

RVCSVReader::RVCSVReader(const kit::Array &keys, QChar separator) : RVCSVWriter(keys, separator)
{
    setObjectFactory(nullptr);
}

RVCSVReader::RVCSVReader(const QStringList &keys, QChar separator) : RVCSVWriter(keys, separator)
{
    setObjectFactory(nullptr);
}

void RVCSVReader::setObjectFactory(ObjectFactory factory)
{
    // The default builds a fresh dictionary at each call, so lines do not share one.
    objectFactory_ = factory ? std::move(factory) : ObjectFactory([] { return kit::Value(kit::Dictionary()); });
}

std::optional<kit::Array> RVCSVReader::arrayWithContentsOfFile(const QString &path, RVError *error) const
{
    QFile file(path);
    const auto failed = [&](const QString &description) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVFileReadError, __FILE__, __LINE__, kit::Value(description),
                           RVLocalizedDescriptionKey, kit::Value(path), kit::Value(QStringLiteral("NSFilePath")));
        return std::nullopt;
    };
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    if (file.size() > kMaximumFileSize)
        return failed(QStringLiteral("The file is too large."));
    // Asking for one byte beyond the limit catches a file that grew after the size check:
    // 268435457 bytes come back and the file is refused instead of being cut short.
    const QByteArray bytes = file.read(kMaximumFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return failed(file.errorString());
    if (bytes.size() > kMaximumFileSize)
        return failed(QStringLiteral("The file is too large."));
    // Stateless makes a multi-byte sequence cut off at the end count as an error instead of being
    // held back for a next call.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The conversion to QString does the decoding, so hasError means something only after this
    // line.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return failed(QStringLiteral("The file is not UTF-8 text."));
    return arrayFromString(text);
}

std::optional<kit::Array> RVCSVReader::arrayFromString(const QString &text) const
{
    // Each parse works on its own copies of the formatters.
    std::unordered_map<QString, std::unique_ptr<kit::Formatter>> formatters;
    for (auto it = formattersByKey().cbegin(); it != formattersByKey().cend(); ++it)
        formatters.emplace(it.key(), it.value()->clone());

    const QStringList lines = csvLinesWithSeparator(text, separator());
    qsizetype next = 0;
    kit::Array keys;
    // With keys set no line is consumed here, so a header line in the text is read as data unless
    // skipLines covers it.
    if (this->keys()) {
        keys = *this->keys();
    } else {
        if (lines.isEmpty())
            return std::nullopt;
        for (const QString &key : csvFieldsWithSeparator(lines.at(next++), separator()))
            keys.emplace_back(key);
    }

    kit::Array result;
    unsigned toSkip = skipLines();
    for (; next < lines.size(); ++next) {
        if (toSkip > 0) {
            --toSkip;
            continue;
        }
        const QStringList fields = csvFieldsWithSeparator(lines.at(next), separator());
        kit::Value object = objectFactory()();
        const size_t columns = std::min(keys.size(), static_cast<size_t>(fields.size()));
        for (size_t i = 0; i < columns; ++i) {
            if (!keys[i].isString())
                continue;
            const QString key = keys[i].toString();
            const QString &field = fields.at(static_cast<qsizetype>(i));
            // Tested before the formatter lookup, so a formatter is not asked to read the
            // placeholder.
            if (field == nullPlaceholder())
                continue;
            kit::Value value;
            if (const auto found = formatters.find(key); found != formatters.end()) {
                if (!found->second->getObjectValue(&value, field, nullptr))
                    continue;
            } else {
                value = kit::Value(field);
            }
            setValueForKey(object, value, key);
        }
        // Added even when no key was set, so the result keeps one entry per data line.
        result.push_back(std::move(object));
    }
    return result;
}
