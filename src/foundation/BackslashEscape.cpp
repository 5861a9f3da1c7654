/*
 * Escapes text in one pass over its UTF-8 bytes. Working by bytes cannot split a character,
 * because in UTF-8 the bytes of a multi-byte character are all above the ASCII range and reach the
 * default case unchanged.
 */
#include "BackslashEscape.h"

QString stringByAddingBackslashEscapes(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray escaped;
    escaped.reserve(utf8.size() + 8);
    for (const char byte : utf8) {
        switch (byte) {
        case '\r':
            escaped.append("\\r");
            break;
        case '\n':
            escaped.append("\\n");
            break;
        case '\t':
            escaped.append("\\t");
            break;
        case '"':
            escaped.append("\\\"");
            break;
        case '\\':
            escaped.append("\\\\");
            break;
        default:
            escaped.append(byte);
        }
    }
    return QString::fromUtf8(escaped);
}
