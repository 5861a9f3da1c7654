/*
 * Encodes text and passes it to the device in one write; the writeString forms stop at the first
 * zero byte, while writeln keeps zero bytes.
 */
#include "OutputStreamExtensions.h"

#include <QIODevice>
#include <QString>

namespace {

qint64 writeUpToZero(QIODevice &device, const QByteArray &bytes)
{
    // Without a zero byte indexOf gives -1 and everything is written; for "ab\0c" the length is 2.
    const qsizetype zero = bytes.indexOf('\0');
    const qsizetype length = zero >= 0 ? zero : bytes.size();
    return device.write(bytes.constData(), length);
}

} // namespace

qint64 writeString(QIODevice &device, const QString &text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding);
    const QByteArray bytes = encoder.encode(text);
    return writeUpToZero(device, bytes);
}

qint64 writeStringUsingUTF8Encoding(QIODevice &device, const QString &text)
{
    return writeUpToZero(device, text.toUtf8());
}

qint64 writeln(QIODevice &device, const QString &text)
{
    QByteArray line = text.toUtf8();
    line.append('\n');
    return device.write(line);
}
