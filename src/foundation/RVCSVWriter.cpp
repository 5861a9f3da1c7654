/*
 * Turns objects into lines of CSV text and writes them to a device or a file. lineForObject
 * follows each key path on the object and chooses between placeholder, formatted text and quoted
 * description. The device form of writeArray writes the optional header and then line after line;
 * the path form runs it inside an atomic file write and wraps its failure in an error that names
 * the path. Formatters are found by the key path itself, so both must be spelled alike.
 */
#include "RVCSVWriter.h"

#include "RVErrorCodes.h"

#include "BackslashEscape.h"
#include "OutputStreamExtensions.h"
#include "RVError.h"

#include "kit/Bundle.h"
#include "kit/FileWriting.h"
#include "kit/Format.h"
#include "kit/KeyValueCoding.h"

#include <QFile>

#include <exception>

namespace {

kit::Array arrayOfKeys(const QStringList &keys)
{
    kit::Array array;
    array.reserve(static_cast<size_t>(keys.size()));
    for (const QString &key : keys)
        array.emplace_back(key);
    return array;
}

} // namespace

RVCSVWriter::RVCSVWriter() = default;

// An empty array still counts as keys being set, which keeps the reader from taking them from the
// header line.
RVCSVWriter::RVCSVWriter(const kit::Array &keys, QChar separator) : separator_(separator), keys_(keys) { }

RVCSVWriter::RVCSVWriter(const QStringList &keys, QChar separator) : RVCSVWriter(arrayOfKeys(keys), separator) { }

RVCSVWriter::~RVCSVWriter() = default;

void RVCSVWriter::setKeys(const QStringList &keys) { keys_ = arrayOfKeys(keys); }

void RVCSVWriter::setFormatter(std::shared_ptr<kit::Formatter> formatter, const QString &key)
{
    // A null formatter removes the entry, so the table holds no null pointers and the reader can
    // clone each entry without a test.
    if (formatter)
        formattersByKey_.insert(key, std::move(formatter));
    else
        formattersByKey_.remove(key);
}

QString RVCSVWriter::lineForObject(const kit::Value &object) const
{
    QStringList fields;
    if (keys_) {
        fields.reserve(static_cast<qsizetype>(keys_->size()));
        for (const kit::Value &keyValue : *keys_) {
            // A key that is not a string leaves the value null and so yields the placeholder; the
            // column keeps its position.
            const QString key = keyValue.isString() ? keyValue.toString() : QString();
            kit::Value value;
            try {
                if (keyValue.isString())
                    value = kit::valueForKeyPath(object, QStringView(key));
            } catch (const std::exception &) {
                // A key path the object cannot answer is no value.
            }
            // Comes first so that a formatter is not handed a null or a marker.
            if (value.isNull() || kit::isMarker(value)) {
                fields.append(nullPlaceholder_);
            } else if (const auto formatter = formattersByKey_.value(key)) {
                // A value its formatter cannot show is written as no value.
                // Formatted text holding the separator, a quote or a line break ("Jan 5, 2009") is
                // quoted as other values are, so that it stays one field of one line.
                const std::optional<QString> text = formatter->stringForObjectValue(value);
                if (!text)
                    fields.append(nullPlaceholder_);
                else if (text->contains(separator_) || text->contains(QLatin1Char('"')) ||
                         text->contains(QLatin1Char('\n')) || text->contains(QLatin1Char('\r')))
                    fields.append(QLatin1Char('"') + stringByAddingBackslashEscapes(*text) + QLatin1Char('"'));
                else
                    fields.append(*text);
            } else {
                // The quotes are added whatever the description holds, so a separator inside it
                // needs no test here.
                fields.append(QLatin1Char('"') + stringByAddingBackslashEscapes(value.description()) +
                              QLatin1Char('"'));
            }
        }
    }
    return fields.join(separator_);
}

bool RVCSVWriter::writeArray(const kit::Array &objects, QIODevice &stream, RVError *error) const
{
    // Reads the device's error text when called, so it has to follow the failed write directly.
    const auto failed = [&]() {
        RVErrorDetailedSet(error, RVErrorDomain(), RVFileWriteError, __FILE__, __LINE__,
                           kit::Value(stream.errorString()), RVLocalizedDescriptionKey);
        return false;
    };
    if (writesHeader_) {
        QStringList header;
        if (keys_) {
            for (const kit::Value &key : *keys_)
                header.append(key.toString());
        }
        if (writeln(stream, header.join(separator_)) < 0)
            return failed();
    }
    for (const kit::Value &object : objects) {
        if (writeln(stream, lineForObject(object)) < 0)
            return failed();
    }
    return true;
}

bool RVCSVWriter::writeArray(const kit::Array &objects, const QString &path, RVError *error) const
{
    // The file is replaced only once the whole text is on the disk.
    QString reason;
    // Set once the callback is entered, which tells a file that could not be opened for writing
    // from one that failed later.
    bool created = false;
    if (kit::writeFileAtomically(
            path,
            [&](QIODevice &device, QString *why) {
                created = true;
                // A local error keeps the caller's untouched until the final message, which
                // includes this text as its reason.
                RVError failure;
                if (writeArray(objects, device, &failure))
                    return true;
                *why = failure.localizedDescription();
                return false;
            },
            &reason))
        return true;
    // The callback did not run, so no line was attempted; this case gets the general code instead
    // of the write code.
    if (!created) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                           kit::Value(QStringLiteral("Could not create output stream.")), RVLocalizedDescriptionKey);
        return false;
    }
    // Reached both when a line failed and when the lines were written but the file could not be
    // completed.
    RVErrorDetailedSet(
        error, RVErrorDomain(), RVFileWriteError, __FILE__, __LINE__,
        kit::Value(kit::format(kit::localized("The file \"%@\" could not be written: %@"), path, reason)),
        RVLocalizedDescriptionKey);
    return false;
}
