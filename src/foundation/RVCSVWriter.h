#pragma once

// The writer of the system's CSV dialect: one line per object, one field per key path. A value with
// a formatter for its key is written as the formatter's text, bare unless it holds the
// separator, a double quote or a line break (then quoted as below); an absent value as the null
// placeholder ("N/A"), bare; any other value as its description between double quotes, with line
// breaks, tabs, double quotes and backslashes escaped by a backslash, so that every object is exactly
// one line. Lines end in a line feed; the text is UTF-8.

#include "kit/Formatter.h"
#include "kit/Value.h"

#include <QChar>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QIODevice;
class RVError;

class RVCSVWriter
{
public:
    // No keys.
    RVCSVWriter();
    // Keys are key paths (strings); for reading, a null entry ignores its column.
    explicit RVCSVWriter(const kit::Array &keys, QChar separator = QLatin1Char(','));
    explicit RVCSVWriter(const QStringList &keys, QChar separator = QLatin1Char(','));
    virtual ~RVCSVWriter();
    RVCSVWriter(const RVCSVWriter &) = default;
    RVCSVWriter &operator=(const RVCSVWriter &) = default;

    // Writes the objects to an open device. A failed write hands back the device's error; the lines
    // before it stay written.
    bool writeArray(const kit::Array &objects, QIODevice &stream, RVError *error) const;
    // Writes the objects to a new file at the path. The old file, if any, is replaced only once every
    // line is written; a failure leaves it as it was.
    bool writeArray(const kit::Array &objects, const QString &path, RVError *error) const;

    bool writesHeader() const { return writesHeader_; }
    void setWritesHeader(bool writes) { writesHeader_ = writes; }

    // Nothing until keys are set.
    const std::optional<kit::Array> &keys() const { return keys_; }
    void setKeys(const kit::Array &keys) { keys_ = keys; }
    void setKeys(const QStringList &keys);

    // The separator must be an ASCII character for reading (see csvFieldsWithSeparator).
    QChar separator() const { return separator_; }
    void setSeparator(QChar separator) { separator_ = separator; }

    // A formatter turns the values of its key into text when writing and text into values when reading.
    void setFormatter(std::shared_ptr<kit::Formatter> formatter, const QString &key);
    std::shared_ptr<kit::Formatter> formatterForKey(const QString &key) const { return formattersByKey_.value(key); }

    QString nullPlaceholder() const { return nullPlaceholder_; }
    void setNullPlaceholder(const QString &placeholder) { nullPlaceholder_ = placeholder; }

protected:
    const QHash<QString, std::shared_ptr<kit::Formatter>> &formattersByKey() const { return formattersByKey_; }

private:
    QString lineForObject(const kit::Value &object) const;

    QChar separator_ = QLatin1Char(',');
    std::optional<kit::Array> keys_;
    QHash<QString, std::shared_ptr<kit::Formatter>> formattersByKey_;
    QString nullPlaceholder_ = QStringLiteral("N/A");
    bool writesHeader_ = false;
};
