#pragma once

// Writing text to an open output device (a file, a buffer, a socket) in one write each.

#include <QStringConverter>

class QIODevice;
class QString;

// Writes the text's bytes in the encoding, up to (not including) the first zero byte; answers the
// device's write result: the number of bytes written, or -1.
qint64 writeString(QIODevice &device, const QString &text, QStringConverter::Encoding encoding);
// writeString in UTF-8.
qint64 writeStringUsingUTF8Encoding(QIODevice &device, const QString &text);
// The text's UTF-8 bytes and one line feed (never a carriage return), in a single write.
qint64 writeln(QIODevice &device, const QString &text);
