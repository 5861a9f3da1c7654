/*
 * Splits scripts and templates into tokens with a hand-written state machine. Each call to lex()
 * runs scan(), which hands control to the function for the current state until one returns a token
 * instead of Continue. Those functions look ahead with peek(), which reads more of the device when
 * needed, and consume input through advance() or newLine(), which keep line and column in step.
 * Strings and comments are entered with push() and left with pop(), so scanning resumes in script
 * or template code as before. The first failure is recorded once and turns that call and all later
 * ones into the end of the input.
 */
#include "KTScanner.h"

#include "KTError.h"
#include "KTGrammar.hpp"
#include "foundation/RVError.h"

#include <QIODevice>

#include <cstring>

namespace {

// Both the size of one device read and the least amount of consumed input worth dropping from the
// buffer.
constexpr qsizetype ReadChunkSize = 64 * 1024;

// Takes an int so that the -1 peek() gives at the end of the input is simply no letter, which ends
// the loops in scanWord(). Only ASCII counts, so an accented letter cannot be part of an
// identifier.
bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool isDigit(int c) { return c >= '0' && c <= '9'; }

struct Keyword
{
    const char *spelling;
    int token;
};

constexpr Keyword Keywords[] = {
    {"if", KT_IF},       {"else", KT_ELSE},   {"in", KT_IN},       {"and", KT_AND},           {"or", KT_OR},
    {"not", KT_NOT},     {"for", KT_FOR},     {"while", KT_WHILE}, {"function", KT_FUNCTION}, {"try", KT_TRY},
    {"catch", KT_CATCH}, {"throw", KT_THROW}, {"break", KT_BREAK}, {"return", KT_RETURN},     {"continue", KT_CONTINUE},
    {"end", KT_END},
};

int keywordToken(const QByteArray &word)
{
    // The comparison is exact and case-sensitive: "if" is a keyword, "If" an identifier. The 0 for
    // no match is free to use because 0 is the end-of-input code, which no keyword has.
    for (const Keyword &keyword : Keywords) {
        if (word == keyword.spelling)
            return keyword.token;
    }
    return 0;
}

// The text an error message shows for the byte that starts at data: printable ASCII as itself, a
// well-formed UTF-8 character as that character, anything else (control bytes, stray bytes) escaped.
QString describeCharacter(const QByteArray &data)
{
    const auto byte = static_cast<unsigned char>(data.isEmpty() ? 0 : data[0]);
    if (byte >= 0x21 && byte <= 0x7e)
        return QString(QChar(byte));
    // The lead byte gives the length of the sequence: 0xC3 announces two bytes, 0xE2 three. Bytes
    // such as 0x80 or 0xC0 cannot start a character, leave the length at 0 and are shown escaped.
    int length = 0;
    if (byte >= 0xc2 && byte <= 0xdf)
        length = 2;
    else if (byte >= 0xe0 && byte <= 0xef)
        length = 3;
    else if (byte >= 0xf0 && byte <= 0xf4)
        length = 4;
    if (length > 0 && data.size() >= length) {
        const QByteArray sequence = data.left(length);
        const QString text = QString::fromUtf8(sequence);
        // Converting back and comparing bytes accepts only a sequence that decodes without loss; a
        // truncated or malformed one falls through to the escape, for example \xc3.
        if (text.size() >= 1 && !text.contains(QChar::ReplacementCharacter) && text.toUtf8() == sequence)
            return text;
    }
    return QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
}

} // namespace

KTScanner::KTScanner() = default;
KTScanner::~KTScanner() = default;

void KTScanner::setStartCondition(int state) { state_ = state; }

void KTScanner::setInput(const QByteArray &bytes)
{
    buffer_ = bytes;
    // The assignment alone would still share storage with the caller's array; detaching gives the
    // scanner bytes of its own. Neither setInput() resets the line, the column or the failure
    // flag, so a scanner is not reusable for a second input.
    buffer_.detach();
    position_ = 0;
    device_ = nullptr;
    deviceAtEnd_ = true;
}

void KTScanner::setInput(QIODevice *device)
{
    buffer_.clear();
    position_ = 0;
    device_ = device;
    // A null device counts as already read to its end, so the input is empty.
    deviceAtEnd_ = device == nullptr;
}

int KTScanner::lex(RVError *error, KTTokenLocation *location, KTTokenValue *value)
{
    // Stored for this call because fail() can be reached from deep inside peek(), which has no
    // error parameter.
    error_ = error;
    KTTokenLocation scratchLocation;
    KTTokenValue scratchValue;
    // The scan functions write through both pointers without checking, so a caller's null is
    // replaced by a scratch object here.
    if (!location)
        location = &scratchLocation;
    if (!value)
        value = &scratchValue;
    if (failed_)
        return endOfInput(location);
    const int token = scan(location, value);
    // An error found during the scan gives the end-of-input code as well; a caller tells the two
    // apart with failed().
    if (failed_)
        return endOfInput(location);
    return token;
}

// ---------------------------------------------------------------------------------------------------
// Input

bool KTScanner::fill()
{
    if (!device_ || deviceAtEnd_)
        return false;
    // Drop what has been consumed once it is a good part of the buffer.
    if (position_ >= ReadChunkSize && position_ * 2 >= buffer_.size()) {
        buffer_.remove(0, position_);
        position_ = 0;
    }
    const qsizetype oldSize = buffer_.size();
    buffer_.resize(oldSize + ReadChunkSize);
    const qint64 count = device_->read(buffer_.data() + oldSize, ReadChunkSize);
    if (count <= 0) {
        // Takes back the space reserved for the read, so that peek() never sees bytes that were
        // not read.
        buffer_.resize(oldSize);
        deviceAtEnd_ = true;
        if (count < 0)
            fail(line_, column_, "Could not read library");
        return false;
    }
    buffer_.resize(oldSize + count);
    return true;
}

// The byte at the given distance from the current position, or -1 behind the end of the input.
int KTScanner::peek(qsizetype offset)
{
    // One read may deliver fewer bytes than the offset needs, hence a loop and not a single
    // fill().
    while (position_ + offset >= buffer_.size()) {
        if (!fill())
            return -1;
    }
    // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would look like the -1
    // for the end.
    return static_cast<unsigned char>(buffer_[position_ + offset]);
}

// The length of the line break (CR LF, LF CR, LF or CR) at the given distance, or 0.
int KTScanner::lineBreakLength(qsizetype offset)
{
    const int c = peek(offset);
    // Two different break characters in a row make one break, two equal ones make two: CR LF adds
    // one line, LF LF adds two.
    if (c == '\n')
        return peek(offset + 1) == '\r' ? 2 : 1;
    if (c == '\r')
        return peek(offset + 1) == '\n' ? 2 : 1;
    return 0;
}

// For bytes without a line break only, as the line stays the same. Columns count bytes, so a
// two-byte UTF-8 character moves the column by 2.
void KTScanner::advance(qsizetype length)
{
    position_ += length;
    column_ += static_cast<std::uint32_t>(length);
}

void KTScanner::newLine(qsizetype length)
{
    position_ += length;
    ++line_;
    column_ = 1;
}

void KTScanner::markTokenStart()
{
    tokenLine_ = line_;
    tokenColumn_ = column_;
}

int KTScanner::finishToken(int token, KTTokenLocation *location)
{
    location->first_line = tokenLine_;
    location->first_column = tokenColumn_;
    location->last_line = line_;
    // The end column is one behind the last byte: a two-letter word starting in column 1 ends at
    // column 3.
    location->last_column = column_;
    return token;
}

int KTScanner::endOfInput(KTTokenLocation *location)
{
    markTokenStart();
    return finishToken(KT_YYEOF, location);
}

template <typename... Arguments>
void KTScanner::fail(std::uint32_t line, std::uint32_t column, const char *format, const Arguments &...arguments)
{
    // The first error is the one reported; a later one in the same scan must not overwrite it.
    if (failed_)
        return;
    if constexpr (sizeof...(Arguments) == 0)
        KTSetError(error_, line, column, QString::fromUtf8(format));
    else
        KTSetError(error_, line, column, format, arguments...);
    failed_ = true;
}

void KTScanner::push(int state)
{
    stack_.push_back(state_);
    state_ = state;
}

void KTScanner::pop()
{
    // An empty stack means that the state being left was set from outside and not entered by
    // push(); plain code is then the fallback.
    if (stack_.empty()) {
        state_ = Code;
        return;
    }
    state_ = stack_.back();
    stack_.pop_back();
}

// ---------------------------------------------------------------------------------------------------
// States

int KTScanner::scan(KTTokenLocation *location, KTTokenValue *value)
{
    for (;;) {
        int token = Continue;
        switch (state_) {
        case BlockComment:
            token = scanBlockComment(location);
            break;
        case LineComment:
            token = scanLineComment(location);
            break;
        case String:
            token = scanString(location, value);
            break;
        case TemplateText:
            token = scanTemplateText(location, value);
            break;
        case TemplateStart:
            token = scanTemplateStart(location);
            break;
        case TemplateCode:
        case Code:
        default:
            token = scanCode(location, value);
            break;
        }
        // Checked before the token, because a failed device read looks to the scan functions like
        // an ordinary end of the input.
        if (failed_)
            return KT_YYEOF;
        if (token != Continue)
            return token;
    }
}

int KTScanner::scanCode(KTTokenLocation *location, KTTokenValue *value)
{
    const int c = peek(0);
    if (c < 0)
        return endOfInput(location);
    if (c == ' ' || c == '\t') {
        advance(1);
        return Continue;
    }
    if (const int length = lineBreakLength(0)) {
        newLine(length);
        return Continue;
    }

    // Marked only after blanks and line breaks are skipped. A string keeps this mark while
    // scanString() runs, so its location and its errors start at the opening quote.
    markTokenStart();
    const int next = peek(1);

    if (c == '\'') {
        literal_.clear();
        push(String);
        advance(1);
        return Continue;
    }
    if (c == '/' && next == '*') {
        push(BlockComment);
        advance(2);
        return Continue;
    }
    if (c == '/' && next == '/') {
        push(LineComment);
        advance(2);
        return Continue;
    }
    if (isLetter(c))
        return scanWord(location, value);
    // Tested before the pairs, so ".5" is a decimal, while ".." is left for the range token.
    if (isDigit(c) || (c == '.' && isDigit(next)))
        return scanNumber(location, value);

    // Two-character tokens go before single ones, or "<=" would come out as "<" and "=". The "%>"
    // pair exists only inside a template tag; '%' and '!' alone are no tokens and end up as
    // illegal characters.
    int pair = 0;
    if (c == '=' && next == '=')
        pair = KT_EQ;
    else if (c == '<' && next == '=')
        pair = KT_LE;
    else if (c == '>' && next == '=')
        pair = KT_GE;
    else if (c == '!' && next == '=')
        pair = KT_NE;
    else if (c == '+' && next == '+')
        pair = KT_PLUSPLUS;
    else if (c == '.' && next == '.')
        pair = KT_DOTDOT;
    else if (c == '=' && next == '>')
        pair = KT_ARROW;
    else if (c == '%' && next == '>' && state_ == TemplateCode)
        pair = KT_CLOSE_TAG;
    if (pair) {
        advance(2);
        // Back to TemplateStart and not to TemplateText, so that a tag directly behind this one
        // gives no empty text token between them.
        if (pair == KT_CLOSE_TAG)
            state_ = TemplateStart;
        return finishToken(pair, location);
    }

    switch (c) {
    case ';':
    case '=':
    case ')':
    case ',':
    case '<':
    case '>':
    case '~':
    case '+':
    case '-':
    case '*':
    case '/':
    case '#':
    case '[':
    case '(':
    case '.':
    case '{':
    case '}':
    case ']':
    case '^':
    case ':':
    case '\\':
    case '&':
    case '@':
    case '|':
        advance(1);
        return finishToken(c, location);
    default:
        break;
    }

    QByteArray character;
    // Up to four bytes, the longest UTF-8 character, so the message can show the whole character
    // and not just its first byte.
    for (int i = 0; i < 4 && peek(i) >= 0; ++i)
        character.append(static_cast<char>(peek(i)));
    fail(tokenLine_, tokenColumn_, "Illegal character: %s.", describeCharacter(character));
    return KT_YYEOF;
}

// Keywords, argument keys and identifiers.
int KTScanner::scanWord(KTTokenLocation *location, KTTokenValue *value)
{
    qsizetype length = 1;
    while (isLetter(peek(length)) || isDigit(peek(length)))
        ++length;
    // The colon is tested before the keywords, so "if:" is an argument key and not KT_IF. The
    // key's bytes include the colon.
    const bool argumentKey = peek(length) == ':';
    if (argumentKey)
        ++length;
    value->bytes = buffer_.mid(position_, length);
    advance(length);
    if (argumentKey)
        return finishToken(KT_ARGKEY, location);
    if (const int keyword = keywordToken(value->bytes)) {
        value->bytes.clear();
        return finishToken(keyword, location);
    }
    return finishToken(KT_IDENTIFIER, location);
}

// Integers (digits) and decimals (digits, '.', at least one digit).
int KTScanner::scanNumber(KTTokenLocation *location, KTTokenValue *value)
{
    qsizetype length = 0;
    while (isDigit(peek(length)))
        ++length;
    // A dot belongs to the number only when a digit follows: "1..5" gives the integer 1, the range
    // token and the integer 5, and "1.foo" leaves the dot as a token of its own.
    if (peek(length) == '.' && isDigit(peek(length + 1))) {
        length += 2;
        while (isDigit(peek(length)))
            ++length;
        value->bytes = buffer_.mid(position_, length);
        // Digits beyond the 38 a decimal holds are rounded; a literal out of its range is refused.
        const std::string_view text(value->bytes.constData(), static_cast<size_t>(value->bytes.size()));
        if (!kit::Decimal::fromString(text, &value->decimal) || value->decimal.isNaN()) {
            fail(tokenLine_, tokenColumn_, "Decimal constant out-of-bounds: %s", QString::fromLatin1(value->bytes));
            return KT_YYEOF;
        }
        advance(length);
        return finishToken(KT_DECIMAL, location);
    }

    value->bytes = buffer_.mid(position_, length);
    std::int64_t number = 0;
    bool tooLarge = false;
    for (const char digit : std::as_const(value->bytes)) {
        number = number * 10 + (digit - '0');
        // Checking after every digit keeps the 64-bit sum from overflowing, however long the
        // literal is. 2147483647 is accepted, 2147483648 refused.
        if (number > INT32_MAX) {
            tooLarge = true;
            break;
        }
    }
    if (tooLarge) {
        fail(tokenLine_, tokenColumn_, "Integer constant out-of-bounds: %s", QString::fromLatin1(value->bytes));
        return KT_YYEOF;
    }
    value->integer = static_cast<std::int32_t>(number);
    advance(length);
    return finishToken(KT_INTEGER, location);
}

int KTScanner::scanBlockComment(KTTokenLocation *location)
{
    for (;;) {
        const int c = peek(0);
        if (c < 0)
            return endOfInput(location);
        // The first closing pair ends the comment whatever was opened inside it, so comments do
        // not nest. One still open at the end of the input gives the end token without an error.
        if (c == '*' && peek(1) == '/') {
            advance(2);
            pop();
            return Continue;
        }
        if (const int length = lineBreakLength(0))
            newLine(length);
        else
            advance(1);
    }
}

// A line comment ends at any line break, a lone CR included (old Mac files), like whitespace does.
int KTScanner::scanLineComment(KTTokenLocation *location)
{
    for (;;) {
        const int c = peek(0);
        if (c < 0)
            return endOfInput(location);
        if (const int length = lineBreakLength(0)) {
            newLine(length);
            pop();
            return Continue;
        }
        advance(1);
    }
}

int KTScanner::scanString(KTTokenLocation *location, KTTokenValue *value)
{
    for (;;) {
        const int c = peek(0);
        if (c < 0) {
            fail(tokenLine_, tokenColumn_, "Unterminated string.");
            return KT_YYEOF;
        }
        if (c == '\'') {
            advance(1);
            pop();
            value->bytes = literal_;
            literal_.clear();
            return finishToken(KT_STRING, location);
        }
        if (c == '\n' || c == '\r') {
            fail(tokenLine_, tokenColumn_, "Unterminated string. New lines are not allowed inside a string.");
            return KT_YYEOF;
        }
        if (c != '\\') {
            literal_.append(static_cast<char>(c));
            advance(1);
            continue;
        }

        const int escaped = peek(1);
        if (escaped < 0) {
            fail(tokenLine_, tokenColumn_, "Unterminated string.");
            return KT_YYEOF;
        }
        // One to three octal digits give one byte: \101 is 1*64 + 0*8 + 1 = 65, the letter A. All
        // digits in a row are counted, so \1234 and \18 are refused instead of being split, and
        // \400, which is 256, exceeds a byte.
        if (isDigit(escaped)) {
            qsizetype digits = 0;
            bool octal = true;
            while (isDigit(peek(1 + digits))) {
                if (peek(1 + digits) > '7')
                    octal = false;
                ++digits;
            }
            if (digits > 3 || !octal) {
                const QByteArray sequence = buffer_.mid(position_, 1 + digits);
                fail(tokenLine_, tokenColumn_, "Bad escape sequence: %s", QString::fromLatin1(sequence));
                return KT_YYEOF;
            }
            int code = 0;
            for (qsizetype i = 0; i < digits; ++i)
                code = code * 8 + (peek(1 + i) - '0');
            if (code > 255) {
                fail(tokenLine_, tokenColumn_, "Character constant out-of-bounds");
                return KT_YYEOF;
            }
            literal_.append(static_cast<char>(code));
            advance(1 + digits);
            continue;
        }
        switch (escaped) {
        case 'n':
            literal_.append('\n');
            break;
        case 't':
            literal_.append('\t');
            break;
        case 'r':
            literal_.append('\r');
            break;
        case 'b':
            literal_.append('\b');
            break;
        case 'f':
            literal_.append('\f');
            break;
        default:
            // Any other escaped byte stands for itself, which is how a quote or a backslash gets
            // into a string.
            literal_.append(static_cast<char>(escaped));
            break;
        }
        if (escaped == '\n' || escaped == '\r')
            newLine(2);
        else
            advance(2);
    }
}

int KTScanner::scanTemplateStart(KTTokenLocation *location)
{
    const int c = peek(0);
    if (c < 0)
        return endOfInput(location);
    markTokenStart();
    if (c == '<' && peek(1) == '%') {
        // The '=' must be looked for here, since after a plain "<%" it would be scanned as a token
        // of the script.
        const bool output = peek(2) == '=';
        advance(output ? 3 : 2);
        state_ = TemplateCode;
        return finishToken(output ? KT_OUTPUT_TAG : KT_CODE_TAG, location);
    }
    // The first character of literal text; a line break (a lone CR included) is taken whole.
    literal_.clear();
    if (const int length = lineBreakLength(0)) {
        literal_.append(buffer_.mid(position_, length));
        newLine(length);
    } else {
        literal_.append(static_cast<char>(c));
        advance(1);
    }
    // At least one byte is already in literal_, so the text token that follows is not empty. Its
    // start was marked above and covers that byte.
    state_ = TemplateText;
    return Continue;
}

int KTScanner::scanTemplateText(KTTokenLocation *location, KTTokenValue *value)
{
    for (;;) {
        const int c = peek(0);
        if (c < 0) {
            // What was collected is still returned as text; the next call finds the end of the
            // input in the Code state.
            state_ = Code;
            break;
        }
        if (c == '<') {
            if (peek(1) == '%') {
                state_ = TemplateStart;
                break;
            }
            literal_.append('<');
            advance(1);
            continue;
        }
        if (const int length = lineBreakLength(0)) {
            literal_.append(buffer_.mid(position_, length));
            newLine(length);
            continue;
        }
        // Takes a whole run in one piece, stopping at the bytes the cases above handle. UTF-8
        // characters stay whole, as their bytes are never '<' or a line break.
        qsizetype length = 1;
        for (int d = peek(length); d >= 0 && d != '<' && d != '\n' && d != '\r'; d = peek(length))
            ++length;
        literal_.append(buffer_.mid(position_, length));
        advance(length);
    }
    value->bytes = literal_;
    literal_.clear();
    return finishToken(KT_TEXT, location);
}
