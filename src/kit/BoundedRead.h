#pragma once

#include <QByteArray>
#include <QIODevice>

namespace kit {

// Reads what is left of the device, at most `limit` bytes, growing the buffer as data arrives (no
// allocation of the whole limit up front). Answers false when the device holds more than `limit` bytes
// or cannot be read; `tooLarge` then tells which.
bool readAtMost(QIODevice &device, qint64 limit, QByteArray *bytes, bool *tooLarge = nullptr);

} // namespace kit
