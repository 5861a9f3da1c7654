/*
 * Reads a device in chunks of 64 KiB into a byte array and gives up once the total would pass the
 * limit.
 */
#include "BoundedRead.h"

namespace kit {

bool readAtMost(QIODevice &device, qint64 limit, QByteArray *bytes, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    bytes->clear();
    constexpr qint64 kChunk = 64 * 1024;
    char buffer[kChunk];
    for (;;) {
        const qint64 n = device.read(buffer, kChunk);
        if (n < 0)
            return false;
        if (n == 0) {
            // A sequential device may return nothing for now; the zero timeout checks for more
            // without waiting.
            if (device.atEnd() || !device.isSequential() || !device.waitForReadyRead(0))
                return true;
            continue;
        }
        // Checked before appending: exactly `limit` bytes still pass.
        if (bytes->size() + n > limit) {
            if (tooLarge)
                *tooLarge = true;
            bytes->clear();
            return false;
        }
        bytes->append(buffer, n);
    }
}

} // namespace kit
