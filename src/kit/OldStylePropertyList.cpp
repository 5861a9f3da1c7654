// The old-style (OpenStep) text form of property lists and the strings tables written in it.

#include "PropertyList.h"
#include "BoundedRead.h"

#include <QFile>
#include <QStringDecoder>

namespace kit {

namespace {

// Turns the text form of property lists and strings tables into Value and Dictionary trees. The
// functions after the class check the byte size, decode the bytes to a QString and hand that text
// to a Parser, a recursive-descent reader that works from front to back. Its parsing methods share
// the position i_: each starts there and moves it past what it consumed, or stores a reason in
// problem_ and answers false, to which the outermost method adds a line number. Callers' results
// are reset first and filled only after the whole text has parsed, so a failure leaves nothing
// half-read in them.
class Parser
{
public:
    // Keeps only a reference to the text, so the string must outlive the parser; a temporary must
    // not be passed.
    explicit Parser(const QString &text) : s_(text) { }

    bool parseDocument(Value *out, QString *error)
    {
        skip();
        if (atEnd()) {
            // An empty file is an empty dictionary, as for strings tables.
            *out = Value(Dictionary());
            return true;
        }
        // A file of "key = value;" pairs without braces is a dictionary.
        if (looksLikeBareDictionary()) {
            // These entries start at depth 0, as those of a braced top-level dictionary do, so
            // both forms may nest equally deep. With a null closing character the entries run to
            // the end of the text, which leaves no trailing text to check.
            Dictionary d;
            if (!parseEntries(&d, QChar(), false, 0))
                return fail(error);
            *out = Value(std::move(d));
            return true;
        }
        if (!parseValue(out, 0))
            return fail(error);
        // Blanks and comments may follow the value; anything else is an error, so "{a = b;} c" is
        // refused as a whole.
        skip();
        if (!atEnd()) {
            problem_ = QStringLiteral("unexpected text after the property list");
            return fail(error);
        }
        return true;
    }

    // Reads a strings table, with or without braces around it, whose values must all be strings.
    // Entries go straight into `out`, so after a failure it may hold those read so far;
    // readStringsTable passes a local dictionary for that reason.
    bool parseStrings(Dictionary *out, QString *error)
    {
        skip();
        const bool braced = !atEnd() && peek() == QLatin1Char('{');
        if (braced)
            ++i_;
        if (!parseEntries(out, braced ? QLatin1Char('}') : QChar(), true, 0))
            return fail(error);
        // Only the braced form can stop before the end of the text; without braces, parseEntries
        // succeeds only at the end.
        if (braced) {
            skip();
            if (!atEnd()) {
                problem_ = QStringLiteral("unexpected text after the table");
                return fail(error);
            }
        }
        return true;
    }

private:
    bool atEnd() const { return i_ >= s_.size(); }
    // Must not be called at the end of the text; callers test atEnd() first.
    QChar peek() const { return s_[i_]; }

    bool fail(QString *error)
    {
        // The line number is filled in first because digits cannot form a new place marker;
        // problem_, which may quote the input, comes last.
        if (error)
            *error = QStringLiteral("line %1: %2").arg(lineAt(i_)).arg(problem_);
        return false;
    }

    // Lines count from 1, by the newlines before `pos`. It scans from the start each time, which
    // costs little as it runs only when a parse has failed.
    int lineAt(qsizetype pos) const
    {
        int line = 1;
        for (qsizetype k = 0; k < pos && k < s_.size(); ++k)
            line += s_[k] == QLatin1Char('\n');
        return line;
    }

    // ASCII only: a word with accented letters, blanks or other punctuation needs quotes. Since
    // '/' and ':' belong to words and comments are skipped only between tokens, a//b is read as
    // one word.
    static bool isUnquoted(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
            u == '+' || u == '/' || u == ':' || u == '.' || u == '-';
    }

    // Blanks and comments.
    void skip()
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (c.isSpace()) {
                ++i_;
            } else if (c == QLatin1Char('/') && i_ + 1 < s_.size() && s_[i_ + 1] == QLatin1Char('*')) {
                const qsizetype end = s_.indexOf(QLatin1String("*/"), i_ + 2);
                i_ = end < 0 ? s_.size() : end + 2;
            } else if (c == QLatin1Char('/') && i_ + 1 < s_.size() && s_[i_ + 1] == QLatin1Char('/')) {
                const qsizetype end = s_.indexOf(QLatin1Char('\n'), i_ + 2);
                i_ = end < 0 ? s_.size() : end + 1;
            } else {
                break;
            }
        }
    }

    // Looks one string ahead: a '=' or ';' after it means that the text is a list of entries,
    // while a lone word is a plain string value. Position and problem_ are put back, because
    // failing here, as on a leading '{', is no error of the document.
    bool looksLikeBareDictionary()
    {
        const qsizetype save = i_;
        QString key;
        bool result = false;
        if (parseString(&key)) {
            skip();
            result = !atEnd() && (peek() == QLatin1Char('=') || peek() == QLatin1Char(';'));
        }
        i_ = save;
        problem_.clear();
        return result;
    }

    bool parseString(QString *out)
    {
        if (atEnd()) {
            problem_ = QStringLiteral("unexpected end of text");
            return false;
        }
        const QChar c = peek();
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            return parseQuoted(out, c);
        const qsizetype start = i_;
        while (!atEnd() && isUnquoted(peek()))
            ++i_;
        // An empty word is refused, so a successful call has moved forward by at least one
        // character and the loops that call it must end. An empty string has to be written with
        // quotes.
        if (i_ == start) {
            problem_ = QStringLiteral("unexpected character '%1'").arg(c);
            return false;
        }
        *out = s_.mid(start, i_ - start);
        return true;
    }

    // The value of a hexadecimal digit in either case, or -1, which callers also use to find where
    // the digits stop.
    static int hexValue(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    }

    // `out` is written only when the closing quote is found. The other kind of quote is an
    // ordinary character inside the string, and so is a newline.
    bool parseQuoted(QString *out, QChar quote)
    {
        const qsizetype start = i_++;
        QString r;
        while (!atEnd()) {
            const QChar c = s_[i_++];
            if (c == quote) {
                *out = r;
                return true;
            }
            if (c != QLatin1Char('\\')) {
                r += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unclosed
            // string. The breaks inside the switch below leave only the switch.
            if (atEnd())
                break;
            const QChar e = s_[i_++];
            switch (e.unicode()) {
            case 'a':
                r += QChar(7);
                break;
            case 'b':
                r += QChar(8);
                break;
            case 'f':
                r += QChar(12);
                break;
            case 'n':
                r += QChar(10);
                break;
            case 'r':
                r += QChar(13);
                break;
            case 't':
                r += QChar(9);
                break;
            case 'v':
                r += QChar(11);
                break;
            case 'U':
            case 'u': {
                int value = 0, n = 0;
                // Takes one to four digits and stops early at anything else: \U00e9 gives 14 * 16
                // + 9 = 233. The result is one UTF-16 unit, so a character beyond U+FFFF takes two
                // escapes, one for each surrogate.
                while (n < 4 && !atEnd() && hexValue(peek()) >= 0) {
                    value = value * 16 + hexValue(peek());
                    ++i_;
                    ++n;
                }
                if (n == 0) {
                    problem_ = QStringLiteral("a \\U escape needs hexadecimal digits");
                    return false;
                }
                r += QChar(static_cast<char16_t>(value));
                break;
            }
            default:
                if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                    // Up to three octal digits, the first of which is already in `e`: \101 runs
                    // through 1, 8 and 65, the letter A. Three digits can reach 511, so the mask
                    // keeps the low eight bits.
                    int value = e.unicode() - '0', n = 1;
                    while (n < 3 && !atEnd() && peek() >= QLatin1Char('0') && peek() <= QLatin1Char('7')) {
                        value = value * 8 + (peek().unicode() - '0');
                        ++i_;
                        ++n;
                    }
                    r += QChar(static_cast<char16_t>(value & 0xff));
                } else {
                    r += e; // \" \' \\ and any other character stand for themselves
                }
            }
        }
        // Goes back to the opening quote so that the error names the line where the string began,
        // not the last line of the text.
        i_ = start;
        problem_ = QStringLiteral("a quoted string is not closed");
        return false;
    }

    bool parseData(Value *out)
    {
        ++i_; // '<'
        QByteArray bytes;
        // The first digit of a pair waits here, with -1 for none. Blanks do not clear it, so a
        // pair may be split: <4 1> gives the single byte 4 * 16 + 1 = 65.
        int high = -1;
        while (!atEnd()) {
            const QChar c = s_[i_++];
            if (c == QLatin1Char('>')) {
                // A digit still waiting at the end has no partner, so <414> is an error instead of
                // being padded.
                if (high >= 0) {
                    problem_ = QStringLiteral("data has an odd number of digits");
                    return false;
                }
                *out = Value(bytes);
                return true;
            }
            if (c.isSpace())
                continue;
            const int h = hexValue(c);
            if (h < 0) {
                problem_ = QStringLiteral("unexpected character '%1' in data").arg(c);
                return false;
            }
            if (high < 0) {
                high = h;
            } else {
                bytes.append(static_cast<char>(high * 16 + h));
                high = -1;
            }
        }
        problem_ = QStringLiteral("data is not closed");
        return false;
    }

    // Entries up to `close` (or the end when close is null).
    bool parseEntries(Dictionary *d, QChar close, bool stringsOnly, int depth)
    {
        for (;;) {
            skip();
            if (atEnd()) {
                if (close.isNull())
                    return true;
                problem_ = QStringLiteral("a dictionary is not closed");
                return false;
            }
            // Without a closing character a '}' is not accepted here; it reaches parseString and
            // fails as an unexpected character.
            if (!close.isNull() && peek() == close) {
                ++i_;
                return true;
            }
            QString key;
            if (!parseString(&key))
                return false;
            skip();
            if (!atEnd() && peek() == QLatin1Char(';')) {
                ++i_;
                d->insert(key, key); // "key"; stands for "key" = "key";
                continue;
            }
            if (atEnd() || peek() != QLatin1Char('=')) {
                problem_ = QStringLiteral("expected '=' after \"%1\"").arg(key);
                return false;
            }
            ++i_;
            skip();
            Value v;
            // Strings tables bypass parseValue, so a value starting with '{', '(' or '<' fails in
            // parseString as an unexpected character.
            if (stringsOnly) {
                QString s;
                if (!parseString(&s))
                    return false;
                v = Value(s);
            } else if (!parseValue(&v, depth + 1)) {
                return false;
            }
            skip();
            // The ';' is required after the last entry too: {a = b} is an error.
            if (atEnd() || peek() != QLatin1Char(';')) {
                problem_ = QStringLiteral("expected ';' after the value of \"%1\"").arg(key);
                return false;
            }
            ++i_;
            d->insert(key, std::move(v));
        }
    }

    bool parseValue(Value *out, int depth)
    {
        // parseValue and parseEntries call each other for nested containers. This limit bounds
        // that recursion, so deeply nested input ends in an error before it can exhaust the stack.
        if (depth > kMaxPropertyListDepth) {
            problem_ = QStringLiteral("the property list is nested too deeply");
            return false;
        }
        skip();
        if (atEnd()) {
            problem_ = QStringLiteral("unexpected end of text");
            return false;
        }
        const QChar c = peek();
        if (c == QLatin1Char('{')) {
            ++i_;
            Dictionary d;
            if (!parseEntries(&d, QLatin1Char('}'), false, depth))
                return false;
            *out = Value(std::move(d));
            return true;
        }
        if (c == QLatin1Char('(')) {
            ++i_;
            Array a;
            for (;;) {
                skip();
                if (atEnd()) {
                    problem_ = QStringLiteral("an array is not closed");
                    return false;
                }
                // Tested before each item, so "()" is an empty array and a comma may follow the
                // last item, as in "(a, b,)". A comma with no item before it fails in parseValue.
                if (peek() == QLatin1Char(')')) {
                    ++i_;
                    break;
                }
                Value item;
                if (!parseValue(&item, depth + 1))
                    return false;
                a.push_back(std::move(item));
                skip();
                if (atEnd()) {
                    problem_ = QStringLiteral("an array is not closed");
                    return false;
                }
                if (peek() == QLatin1Char(',')) {
                    ++i_;
                } else if (peek() != QLatin1Char(')')) {
                    problem_ = QStringLiteral("expected ',' or ')' in an array");
                    return false;
                }
            }
            *out = Value(std::move(a));
            return true;
        }
        if (c == QLatin1Char('<'))
            return parseData(out);
        // Words stay text: 12 becomes the string "12", not a number.
        QString s;
        if (!parseString(&s))
            return false;
        *out = Value(s);
        return true;
    }

    const QString &s_;
    // Index of the next unread character; it equals the text's size at the end.
    qsizetype i_ = 0;
    QString problem_;
};

} // namespace

// Picks the encoding from a byte order mark, else from the first two bytes, else takes UTF-8. The
// text is returned even when decoding met errors, so callers must look at `ok`, which may be null.
QString decodePropertyListText(const QByteArray &bytes, bool *ok)
{
    if (ok)
        *ok = true;
    // `skipBytes` is the length of the mark, which must not become the first character of the
    // text.
    auto decode = [&](QStringConverter::Encoding encoding, qsizetype skipBytes) {
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(QByteArrayView(bytes).sliced(skipBytes));
        if (decoder.hasError() && ok)
            *ok = false;
        return text;
    };
    if (bytes.startsWith("\xFF\xFE"))
        return decode(QStringConverter::Utf16LE, 2);
    if (bytes.startsWith("\xFE\xFF"))
        return decode(QStringConverter::Utf16BE, 2);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return decode(QStringConverter::Utf8, 3);
    // UTF-16 without a mark: text of this kind is mostly ASCII, so every other byte is zero.
    if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
        // Only the first two bytes are looked at: 00 7B is a big-endian '{' and 7B 00 a
        // little-endian one. The size test above keeps both indexes valid and leaves odd lengths,
        // which cannot be UTF-16, to UTF-8.
        if (bytes[0] == 0 && bytes[1] != 0)
            return decode(QStringConverter::Utf16BE, 0);
        if (bytes[0] != 0 && bytes[1] == 0)
            return decode(QStringConverter::Utf16LE, 0);
    }
    return decode(QStringConverter::Utf8, 0);
}

bool readOldStylePropertyList(const QByteArray &bytes, Value *result, QString *error)
{
    Value scratch;
    // A null `result` still gets a full parse, so a caller may just check the syntax.
    Value &out = result ? *result : scratch;
    out = Value();
    // Checked before decoding, which would allocate a second copy of the text. A list of exactly
    // the maximum size is accepted.
    if (bytes.size() > kMaxPropertyListSize) {
        if (error)
            *error = QStringLiteral("The property list is too large (%1 bytes).").arg(bytes.size());
        return false;
    }
    bool ok = true;
    const QString text = decodePropertyListText(bytes, &ok);
    if (!ok) {
        if (error)
            *error = QStringLiteral("The property list is not valid UTF-8 or UTF-16 text.");
        return false;
    }
    Value v;
    Parser parser(text);
    if (!parser.parseDocument(&v, error))
        return false;
    out = std::move(v);
    return true;
}

bool readStringsTable(const QByteArray &bytes, Dictionary *result, QString *error)
{
    if (result)
        result->clear();
    if (bytes.size() > kMaxPropertyListSize) {
        if (error)
            *error = QStringLiteral("The strings table is too large (%1 bytes).").arg(bytes.size());
        return false;
    }
    bool ok = true;
    const QString text = decodePropertyListText(bytes, &ok);
    if (!ok) {
        if (error)
            *error = QStringLiteral("The strings table is not valid UTF-8 or UTF-16 text.");
        return false;
    }
    // Parsed into a local so that entries read before an error never reach the caller, whose table
    // stays empty then.
    Dictionary d;
    Parser parser(text);
    if (!parser.parseStrings(&d, error))
        return false;
    if (result)
        *result = std::move(d);
    return true;
}

bool readStringsTableFile(const QString &path, Dictionary *result, QString *error)
{
    if (result)
        result->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Could not open %1: %2").arg(path, file.errorString());
        return false;
    }
    // Refuses an oversized file before reading it. The bounded read below applies the limit again,
    // since the size reported here may not match what is read, for instance when the file grows
    // meanwhile.
    if (file.size() > kMaxPropertyListSize) {
        if (error)
            *error = QStringLiteral("The strings table %1 is too large.").arg(path);
        return false;
    }
    QByteArray bytes;
    bool tooLarge = false;
    if (!readAtMost(file, kMaxPropertyListSize, &bytes, &tooLarge)) {
        if (error)
            *error = tooLarge ? QStringLiteral("The strings table %1 is too large.").arg(path)
                              : QStringLiteral("Could not read %1: %2").arg(path, file.errorString());
        return false;
    }
    // The inner message is collected separately so that the path can be put in front. Passing both
    // to one arg() call keeps a "%2" inside the path from being taken for a place marker.
    QString why;
    if (!readStringsTable(bytes, result, &why)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

} // namespace kit
