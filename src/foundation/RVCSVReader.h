#pragma once

// The reader of the system's CSV dialect: one new object per data line, its values set by key from
// the line's fields. The header line names the keys when none are set; blank lines vanish and leading
// blanks and tabs of a line are skipped (never the separator itself). A field equal to the null
// placeholder, or one its key's formatter cannot read, leaves its key unset; fields beyond the keys
// are ignored, keys beyond the fields stay unset. Reading reports no errors beyond an unreadable file.

#include "RVCSVWriter.h"

#include <functional>

class RVCSVReader : public RVCSVWriter
{
public:
    // Makes the object for one data line; the default makes an empty dictionary.
    using ObjectFactory = std::function<kit::Value()>;

    RVCSVReader();
    explicit RVCSVReader(const kit::Array &keys, QChar separator = QLatin1Char(','));
    explicit RVCSVReader(const QStringList &keys, QChar separator = QLatin1Char(','));

    // The file's text, read as UTF-8, then arrayFromString. Nothing (with the error) when the file
    // cannot be read or is not UTF-8 text.
    std::optional<kit::Array> arrayWithContentsOfFile(const QString &path, RVError *error) const;
    // One object per data line; nothing when the keys were to be read from a text without any line.
    std::optional<kit::Array> arrayFromString(const QString &text) const;

    // Lines skipped before the data lines (after the header line when it is read from the text).
    unsigned skipLines() const { return skipLines_; }
    void setSkipLines(unsigned lines) { skipLines_ = lines; }

    const ObjectFactory &objectFactory() const { return objectFactory_; }
    void setObjectFactory(ObjectFactory factory);

    // The largest file arrayWithContentsOfFile reads.
    static constexpr qint64 kMaximumFileSize = 256 * 1024 * 1024;

private:
    ObjectFactory objectFactory_;
    unsigned skipLines_ = 0;
};
