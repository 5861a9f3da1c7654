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
// The result is the first OFX element of the file, serialized as UTF-8 XML without declaration, or the
// tree of that element itself (what the reader reads).
// Bounds, on damage only (no statement a broker writes comes near them): at most kMaximumFileSize
// bytes, kMaximumDepth nested elements, kMaximumTextLength characters in one value, tag, comment or
// declaration (and in the text between two tags), and kMaximumElements elements held at once (the
// transactions and securities of a statement are read one at a time and let go, so only the rest of
// the statement is held, or a whole statement whose transactions cannot be read one at a time); the
// messages say the limit and that the statement is otherwise fine to split. Refused: binary data (NUL
// bytes), a file without OFX element, a file that ends before its OFX element does (truncated).
// Pure function; any thread.

#include "foundation/RVError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace RVOFXPrePass {

inline constexpr qsizetype kMaximumFileSize = qsizetype(1024) * 1024 * 1024;
inline constexpr int kMaximumDepth = 64;
inline constexpr qsizetype kMaximumTextLength = qsizetype(16) * 1024 * 1024;
// An element held takes about 400 bytes (the tree's node and its text): 4 000 000 held at once take
// about 1.6 GB. A statement read one transaction at a time holds a few dozen.
inline constexpr qsizetype kMaximumElements = 4000000;

struct Tree;

// The bounds (tests make them small), and who hears how far the building of the tree has come.
struct Limits
{
    qsizetype maximumFileSize = kMaximumFileSize;
    qsizetype maximumElements = kMaximumElements;
    qsizetype maximumTextLength = kMaximumTextLength;
    // The share of the text read (0 to 1), now and then, on the reading's thread.
    std::function<void(double done)> progress;
    // Streaming: called with each transaction or security aggregate of the statement (the children of
    // INVTRANLIST, BANKTRANLIST or SECLIST that statements hold: BUYSTOCK ... CLOSUREOPT, INVBANKTRAN,
    // STOCKINFO ... OTHERINFO) as soon as its end tag is read, in the tree as it stands; the
    // aggregate and what it holds are let go afterwards, so that the tree stays small. Only what
    // reading the whole tree would read the same way is streamed: an aggregate inside the first
    // outermost OFX element, under no element whose value is read. When a later element turns out to
    // change what was streamed (an element around it left open, read as an empty leaf), the tree is
    // built again whole and Tree::restarted says to forget what the callback was given.
    std::function<void(const Tree &tree, int aggregate)> aggregateRead;
};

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

// An element of the statement's tree: a leaf has its value (trimmed) and no children.
struct Element
{
    QString name;
    QString text;
    int parent = -1;
    std::vector<int> children; // in document order
    // The element's place in the document (elements streamed away included): earlier is smaller.
    qsizetype serial = 0;
    bool explicitlyClosed = false;
    // An aggregate below it was streamed (Limits::aggregateRead).
    bool aboveStreamed = false;
};

// The tree the pre-pass builds, as its well-formed XML reads back: `statement` is the index of the
// first OFX element; every value is as an XML parser gives it (characters XML cannot hold left out,
// line ends as line feeds).
struct Tree
{
    std::vector<Element> elements;
    int statement = -1;
    // The streamed aggregates were read again in this whole tree (see Limits::aggregateRead).
    bool restarted = false;
};

// The tree of the statement; false with the error filled (the refusals of wellFormedXML).
bool statementTree(const QByteArray &data, Tree *tree, RVError *error, const Limits &limits = {});
// The same over bytes handed over: they are let go once the tree is built (the caller's copy, if it
// keeps one, stays). The text is decoded a chunk at a time as it is read, never whole.
bool statementTree(QByteArray &&data, Tree *tree, RVError *error, const Limits &limits = {});

// The well-formed XML of the statement, or an empty array with the error filled.
QByteArray wellFormedXML(const QByteArray &data, RVError *error, const Limits &limits = {});

// The message of a file above the size bound.
QString tooLargeFileDescription();

// The text of the file decoded as above (the header included); empty with the error filled when
// the character set is refused.
QString decodedText(const QByteArray &data, RVError *error);

} // namespace RVOFXPrePass
