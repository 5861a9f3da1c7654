// links: rv_kit
// Strings tables: any bytes give a table or an error, never a crash.

#include "kit/PropertyList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kit::Dictionary table;
    QString error;
    kit::readStringsTable(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)), &table,
                          &error);
    return 0;
}
