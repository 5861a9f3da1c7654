// links: rv_kit
// Strings tables: any bytes give a table or an error, never a crash. A table read holds strings only,
// and written back as a strings table of its own (every pair quoted, escaped) it reads back the
// same, pair for pair and in its order; a refusal says why and gives no table.

#include "kit/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Quoted: printable ASCII as it is (a quote and a backslash escaped), every other code unit as \UXXXX.
QByteArray quoted(const QString &text)
{
    QByteArray out = "\"";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u >= 0x20 && u < 0x7f) {
            out += static_cast<char>(u);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\U%04X", static_cast<unsigned>(u));
            out += escape;
        }
    }
    return out + '"';
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "strings table: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kit::Dictionary table;
    QString error;
    if (!kit::readStringsTable(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)), &table,
                               &error)) {
        if (error.isEmpty() || !table.isEmpty())
            fail("a refused table without its reason, or with pairs");
        return 0;
    }
    QByteArray written;
    for (const auto &[key, value] : table) {
        if (!key.isString() || !value.isString())
            fail("a key or value that is not a string");
        written += quoted(key.toString()) + " = " + quoted(value.toString()) + ";\n";
    }
    kit::Dictionary back;
    if (!kit::readStringsTable(written, &back, &error))
        fail("the table written does not read back");
    if (back.entries() != table.entries())
        fail("the table written reads back otherwise");
    return 0;
}
