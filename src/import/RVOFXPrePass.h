#pragma once

// The pre-pass that makes any OFX statement well-formed XML for the reader (RVOFXDocument):
//
//  - OFX 1.x files (an "OFXHEADER:100" header, SGML body) and OFX 2.x files (an XML declaration and
//    an "<?OFX ...?>" instruction), also 2.x files that leave leaf elements open as 1.x does.
//  - The text is decoded by the character set the file names: the 1.x header's ENCODING and CHARSET
//    (USASCII with 1252, ISO-8859-1 or NONE; UTF-8), the XML declaration's encoding (UTF-8, US-ASCII,
//    ISO-8859-1, windows-1252); without either, UTF-8 when the bytes are UTF-8, else 1252. Another
//    character set is read as UTF-8 when the bytes are plain ASCII or UTF-8 (a file that says UTF-16
//    but is written in single bytes), else refused.
//  - A leaf (an element followed by text) ends where its text ends: at the next tag; its own end
//    tag, when it follows, is consumed. An element left open that is closed by the end tag of an
//    element around it was an empty leaf: what followed it becomes its siblings again. End tags of
//    elements that are not open are dropped.
//  - Element values are trimmed. Character references and the five XML entities are read; every
//    other "&" is text. CDATA sections are text; comments and processing instructions are dropped.
//  - A document type declaration that declares entities is refused (nothing is read through one);
//    any other is dropped. Nothing is ever loaded from outside the data.
//
// The result is the first OFX element of the file, serialized as UTF-8 XML without declaration.
// Bounds: at most kMaximumFileSize bytes, kMaximumDepth nested elements and maximumElements() elements
// for the file's size. Refused: binary data (NUL bytes), a file without OFX element, a file that ends
// before its OFX element does (truncated).
// Pure function; any thread.

#include "foundation/RVError.h"

#include <QByteArray>
#include <QString>

namespace RVOFXPrePass {

inline constexpr qsizetype kMaximumFileSize = 16 * 1024 * 1024;
inline constexpr int kMaximumDepth = 64;
// Reading a statement takes about kBytesPerElement bytes an element (the pre-pass's tree, then the
// parser's and the records), besides about twice the file's size for its text. A file may have as
// many elements as fit in 1.6 times its size plus kElementRoomBeyondSize at that rate, so that reading
// any file takes at most about four times its size plus 100 MB.
inline constexpr qint64 kBytesPerElement = 400;
inline constexpr qint64 kElementRoomBeyondSize = qint64(75) * 1024 * 1024;
qsizetype maximumElements(qsizetype bytes);

// Codes of the errors filled below (domain RVErrorDomain()).
enum ErrorCode {
    TooLargeError = 1,
    BinaryDataError,
    CharacterSetError,
    EntityDeclarationError,
    TooDeepError,
    NoStatementError,
    TruncatedError,
};

// The well-formed XML of the statement, or an empty array with the error filled.
QByteArray wellFormedXML(const QByteArray &data, RVError *error);

// The text of the file decoded as above (the header included); empty with the error filled when
// the character set is refused.
QString decodedText(const QByteArray &data, RVError *error);

} // namespace RVOFXPrePass
