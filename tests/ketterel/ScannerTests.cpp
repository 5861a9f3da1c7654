/*
 * Feeds short scripts and templates to KTScanner and compares what lex() hands back: token names
 * and values, positions, error messages, and the way a scan ends. The tests set up a scanner with
 * setInput(), in some cases after setStartCondition(), then call lex() until it returns 0. That 0
 * stands both for the end of the input and for a failure, so the tests ask failed() to tell the
 * two apart. The helpers tokens(), joined() and positions() turn a whole scan into a list or
 * string, and TrickleDevice supplies the same kind of input through a QIODevice in small pieces.
 */
#include "ErrorText.h"
#include "ketterel/KTScanner.h"

#include <QBuffer>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The tokens of an input as names, valued tokens with their value: identifier(x) integer(1) ';'.
QStringList tokens(const QByteArray &input, int state = KTScanner::Code, RVError *error = nullptr)
{
    // A new scanner for each call, so neither the start condition nor a failure of one input can
    // carry over to the next.
    KTScanner scanner;
    scanner.setStartCondition(state);
    scanner.setInput(input);
    QStringList result;
    // The limit ends the loop even if the scanner never returned 0. It must stay above the longest
    // input used here, which is 20000 lines of 4 tokens, or 80000.
    for (int i = 0; i < 100000; ++i) {
        KTTokenLocation location;
        KTTokenValue value;
        const int token = scanner.lex(error, &location, &value);
        // An error also gives 0, so a failed scan yields the tokens before the failure. With the
        // default null error slot the caller sees only the shorter list.
        if (token == 0)
            break;
        // The name decides which member of value is read: integer for integers, bytes for the
        // other valued kinds. Tokens such as ';' or the keywords are listed by name alone.
        QString name = KTTokenName(token);
        if (name == QLatin1String("integer"))
            name += QStringLiteral("(%1)").arg(value.integer);
        else if (name == QLatin1String("identifier") || name == QLatin1String("argument key") ||
                 name == QLatin1String("decimal") || name == QLatin1String("string") || name == QLatin1String("text"))
            name += QLatin1Char('(') + QString::fromLatin1(value.bytes) + QLatin1Char(')');
        result << name;
    }
    return result;
}

// One string per scan makes an expected stream a single literal in the tables, and a mismatch
// prints both streams whole.
QString joined(const QByteArray &input, int state = KTScanner::Code)
{
    return tokens(input, state).join(QLatin1Char(' '));
}

struct TokenCase
{
    // A plain C string, which ends at its first NUL. Inputs that contain a NUL byte belong in
    // ErrorCase, whose input is a QByteArray with a length.
    const char *input;
    const char *expected;
};

TEST(KTScanner, TokenStreamsOfScripts)
{
    const TokenCase cases[] = {
        {"x=1;y", "identifier(x) '=' integer(1) ';' identifier(y)"},
        {"a:b", "argument key(a:) identifier(b)"},
        {"a : b", "identifier(a) ':' identifier(b)"},
        {"#{k: 1}", "'#' '{' argument key(k:) integer(1) '}'"},
        {"#{k : 1}", "'#' '{' identifier(k) ':' integer(1) '}'"},
        {"if else in and or not for while function try catch throw break return continue end",
         "if else in and or not for while function try catch throw break return continue end"},
        {"iffy endless if: _x9 Tail_",
         "identifier(iffy) identifier(endless) argument key(if:) identifier(_x9) "
         "identifier(Tail_)"},
        {"== <= >= != ++ .. =>", "== <= >= != ++ .. =>"},
        {"; = ) , < > ~ + - * / # [ ( . { } ] ^ : \\",
         "';' '=' ')' ',' '<' '>' '~' '+' '-' '*' '/' '#' '[' '(' '.' '{' '}' ']' '^' ':' '\\\\'"},
        {"& @ |", "$undefined $undefined $undefined"},
        // Longest match everywhere.
        {"1.5", "decimal(1.5)"},
        {"000.250", "decimal(000.250)"},
        {"1.", "integer(1) '.'"},
        {"1..2", "integer(1) .. integer(2)"},
        {"1.2.3", "decimal(1.2) decimal(.3)"},
        {"+++", "++ '+'"},
        {"...", ".. '.'"},
        {"0x10", "integer(0) identifier(x10)"},
        {"1e5", "integer(1) identifier(e5)"},
        {"<=>", "<= '>'"},
        {"==>", "== '>'"},
        {"a.b", "identifier(a) '.' identifier(b)"},
        {"007 2147483647", "integer(7) integer(2147483647)"},
        // Strings.
        {"'it\\'s'", "string(it's)"},
        {"'\\101'", "string(A)"},
        {"'a\\\\b\\x'", "string(a\\bx)"},
        {"''", "string()"},
        {"'%> <% //'", "string(%> <% //)"},
        // Comments.
        {"a /* b */ c", "identifier(a) identifier(c)"},
        {"a /* /* b */ c */", "identifier(a) identifier(c) '*' '/'"},
        {"a // b\nc", "identifier(a) identifier(c)"},
        {"a // b\r\nc", "identifier(a) identifier(c)"},
        {"a // b\rc", "identifier(a) identifier(c)"},
        {"a /* never closed", "identifier(a)"},
        {"a // to the end", "identifier(a)"},
        {"a/b", "identifier(a) '/' identifier(b)"},
    };
    // EXPECT instead of ASSERT lets the remaining cases run after a mismatch, and the message
    // names the input that caused it.
    for (const TokenCase &c : cases)
        EXPECT_EQ(joined(c.input).toStdString(), c.expected) << "input: " << c.input;
}

TEST(KTScanner, EscapesInStrings)
{
    KTScanner scanner;
    // The doubled backslashes reach the scanner as single ones, so it sees the escapes as written
    // in a script. Numeric escapes are octal: \377 is the byte 255 and \7 the byte 7.
    scanner.setInput(QByteArray("'\\n\\t\\r\\b\\f\\0\\377\\7' 'a\\\nb'"));
    KTTokenValue value;
    ASSERT_EQ(KTTokenName(scanner.lex(nullptr, nullptr, &value)), QLatin1String("string"));
    // The length is given because the sixth byte is a NUL. Without it the expected value would
    // stop after five bytes.
    EXPECT_EQ(value.bytes, QByteArray("\n\t\r\b\f\0\377\7", 8));
    KTTokenLocation location;
    ASSERT_EQ(KTTokenName(scanner.lex(nullptr, &location, &value)), QLatin1String("string"));
    EXPECT_EQ(value.bytes, QByteArray("a\nb"));
    // A backslash before a line break keeps the break and counts the line.
    EXPECT_EQ(location.first_line, 1u);
    EXPECT_EQ(location.last_line, 2u);
    EXPECT_EQ(location.last_column, 3u);
}

TEST(KTScanner, TokenStreamsOfTemplates)
{
    // Outside a tag only <% or <%= ends the text. A lone < stays in it, as does a stray %>, and
    // a<<%= gives the text a< before the tag. Inside a tag, a %> within a string or a block
    // comment does not close the tag. Empty input gives no text token.
    const TokenCase cases[] = {
        {"a<b", "text(a<b)"},
        {"a<", "text(a<)"},
        {"a<\nb", "text(a<\nb)"},
        {"", ""},
        {"<%%>", "<% %>"},
        {"x %> y", "text(x %> y)"},
        {"a<<%= x %>", "text(a<) <%= identifier(x) %>"},
        {"<% x; %>tail", "<% identifier(x) ';' %> text(tail)"},
        {"Total: <%= 1 + 2 %>", "text(Total: ) <%= integer(1) '+' integer(2) %>"},
        {"<%= a %><% b %>", "<%= identifier(a) %> <% identifier(b) %>"},
        {"<% '%>' %>", "<% string(%>) %>"},
        {"<% /* %> */ x %>", "<% identifier(x) %>"},
    };
    for (const TokenCase &c : cases)
        EXPECT_EQ(joined(c.input, KTScanner::TemplateStart).toStdString(), c.expected) << "input: " << c.input;
}

// An input that must fail, the start condition it is scanned in, and the message and 1-based
// position the error must carry.
struct ErrorCase
{
    QByteArray input;
    int state;
    const char *message;
    std::uint32_t line;
    std::uint32_t column;
};

TEST(KTScanner, ErrorsEndTheScanAtTheTokenOrTheOpeningQuote)
{
    const ErrorCase cases[] = {
        {"x = 1; $", KTScanner::Code, "Illegal character: $.", 1, 8},
        {"x\n  'abc\ndef'", KTScanner::Code, "Unterminated string. New lines are not allowed inside a string.", 2, 3},
        {"x 'a\rb'", KTScanner::Code, "Unterminated string. New lines are not allowed inside a string.", 1, 3},
        {"x 'abc", KTScanner::Code, "Unterminated string.", 1, 3},
        {"'abc\\", KTScanner::Code, "Unterminated string.", 1, 1},
        {"'\\400'", KTScanner::Code, "Character constant out-of-bounds", 1, 1},
        {"'\\9'", KTScanner::Code, "Bad escape sequence: \\9", 1, 1},
        {"'\\08'", KTScanner::Code, "Bad escape sequence: \\08", 1, 1},
        {"'ab\\1234'", KTScanner::Code, "Bad escape sequence: \\1234", 1, 1},
        {"!x", KTScanner::Code, "Illegal character: !.", 1, 1},
        {"a \"b\"", KTScanner::Code, "Illegal character: \".", 1, 3},
        {"a ? b", KTScanner::Code, "Illegal character: ?.", 1, 3},
        {"`", KTScanner::Code, "Illegal character: `.", 1, 1},
        {"5 % 2", KTScanner::Code, "Illegal character: %.", 1, 3},
        {"a %> b", KTScanner::Code, "Illegal character: %.", 1, 3},
        {"<% 5 % 2 %>", KTScanner::TemplateStart, "Illegal character: %.", 1, 6},
        {"<% a <% b %>", KTScanner::TemplateStart, "Illegal character: %.", 1, 7},
        {QByteArray("a \x01", 3), KTScanner::Code, "Illegal character: \\x01.", 1, 3},
        {QByteArray("a \0 b", 5), KTScanner::Code, "Illegal character: \\x00.", 1, 3},
        {"\x7f", KTScanner::Code, "Illegal character: \\x7f.", 1, 1},
        {"caf\xc3\xa9", KTScanner::Code, "Illegal character: \xc3\xa9.", 1, 4},
        {"\xff", KTScanner::Code, "Illegal character: \\xff.", 1, 1},
        {"x\vy", KTScanner::Code, "Illegal character: \\x0b.", 1, 2},
        // Integer literals that do not fit a signed 32-bit integer are refused.
        {"x = 2147483648;", KTScanner::Code, "Integer constant out-of-bounds: 2147483648", 1, 5},
        {"99999999999999999999999", KTScanner::Code, "Integer constant out-of-bounds: 99999999999999999999999", 1, 1},
    };
    for (const ErrorCase &c : cases) {
        // Adds the input to the failures reported below, since these checks do not name the case
        // themselves.
        SCOPED_TRACE(c.input.toStdString());
        RVError error;
        KTScanner scanner;
        scanner.setStartCondition(c.state);
        scanner.setInput(c.input);
        // Starts at a value other than 0 so that the loop is entered. The limit of 100 calls keeps
        // a scan that never ends from hanging the test.
        int token = -1;
        for (int i = 0; i < 100 && token != 0; ++i)
            token = scanner.lex(&error, nullptr, nullptr);
        EXPECT_TRUE(scanner.failed());
        // The lines below read the error, so a null one stops here. ASSERT leaves the whole test,
        // and later cases are then not run.
        ASSERT_FALSE(error.isNull());
        EXPECT_EQ(errorMessage(error).toStdString(), c.message);
        EXPECT_EQ(KTErrorLocation(error), (KTLocation{c.line, c.column}));
        EXPECT_EQ(error.domain(), QLatin1String("Moswel"));
        // The scan stays ended.
        EXPECT_EQ(scanner.lex(&error, nullptr, nullptr), 0);
    }
}

TEST(KTScanner, ErrorWithoutSlotStillEndsTheScan)
{
    KTScanner scanner;
    // The b after the bad character must never be returned: the scan gives a, then 0, and 0 again
    // on a further call.
    scanner.setInput("a $ b");
    EXPECT_EQ(KTTokenName(scanner.lex(nullptr, nullptr, nullptr)), QLatin1String("identifier"));
    EXPECT_EQ(scanner.lex(nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(scanner.failed());
    EXPECT_EQ(scanner.lex(nullptr, nullptr, nullptr), 0);
}

TEST(KTScanner, EndOfInputRepeats)
{
    KTScanner scanner;
    scanner.setInput("x");
    KTTokenLocation location;
    EXPECT_NE(scanner.lex(nullptr, &location, nullptr), 0);
    // x fills column 1, so the end lies at column 2. Further calls at the end must neither move
    // that position nor mark the scan as failed.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(scanner.lex(nullptr, &location, nullptr), 0);
        EXPECT_EQ(location.first_line, 1u);
        EXPECT_EQ(location.first_column, 2u);
    }
    EXPECT_FALSE(scanner.failed());
}

struct Positioned
{
    QString name;
    KTTokenLocation location;
};

// Like tokens(), but keeps the location of each token and drops its value. The loop has no limit
// of its own and relies on lex() returning 0 in the end.
std::vector<Positioned> positions(const QByteArray &input, int state = KTScanner::Code)
{
    KTScanner scanner;
    scanner.setStartCondition(state);
    scanner.setInput(input);
    std::vector<Positioned> result;
    for (;;) {
        KTTokenLocation location;
        const int token = scanner.lex(nullptr, &location, nullptr);
        if (token == 0)
            break;
        result.push_back({KTTokenName(token), location});
    }
    return result;
}

TEST(KTScanner, LinesAndColumns)
{
    // CR LF, LF CR, LF and CR are one line break each; CR CR and LF LF are two; a tab is one column.
    const auto tokens = positions("ab\r\nc\n\rd\re\r\rf\n\n\tg  hij");
    const std::vector<std::array<std::uint32_t, 4>> expected = {
        {1, 1, 1, 3}, {2, 1, 2, 2}, {3, 1, 3, 2}, {4, 1, 4, 2}, {6, 1, 6, 2}, {8, 2, 8, 3}, {8, 5, 8, 8},
    };
    // The loop below indexes expected by the positions of tokens, so the sizes must agree before
    // it starts.
    ASSERT_EQ(tokens.size(), expected.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        const KTTokenLocation &l = tokens[i].location;
        EXPECT_EQ((std::array<std::uint32_t, 4>{l.first_line, l.first_column, l.last_line, l.last_column}), expected[i])
            << "token " << i;
    }
}

TEST(KTScanner, LinesThroughCommentsStringsAndText)
{
    // Line breaks in block comments count; a line comment ends at its line break.
    auto tokens = positions("/* a\r\n b\r c */ x // y\r z");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].location.first(), (KTLocation{3, 7}));
    EXPECT_EQ(tokens[1].location.first(), (KTLocation{4, 2}));

    // Template text spans lines; the tag after it is counted once, where the tag is read.
    tokens = positions("ab\r\ncd<%= x %>\n<% y %>", KTScanner::TemplateStart);
    ASSERT_EQ(tokens.size(), 8u);
    EXPECT_EQ(tokens[0].name, QLatin1String("text"));
    EXPECT_EQ(tokens[0].location.first(), (KTLocation{1, 1}));
    EXPECT_EQ(tokens[0].location.last(), (KTLocation{2, 3}));
    EXPECT_EQ(tokens[1].location.first(), (KTLocation{2, 3}));
    EXPECT_EQ(tokens[2].location.first(), (KTLocation{2, 7}));
    EXPECT_EQ(tokens[3].location.first(), (KTLocation{2, 9}));
    EXPECT_EQ(tokens[4].name, QLatin1String("text"));
    EXPECT_EQ(tokens[4].location.first(), (KTLocation{2, 11}));
    EXPECT_EQ(tokens[5].location.first(), (KTLocation{3, 1}));

    // Text that begins with a line break counts it, a lone CR included.
    for (const char *lineBreak : {"\n", "\r\n", "\n\r", "\r"}) {
        tokens = positions(QByteArray("<% a %>") + lineBreak + "<% b %>", KTScanner::TemplateStart);
        ASSERT_EQ(tokens.size(), 7u);
        EXPECT_EQ(tokens[3].name, QLatin1String("text"));
        EXPECT_EQ(tokens[5].location.first(), (KTLocation{2, 4}))
            << "line break " << QByteArray(lineBreak).toHex().data();
    }
}

// A device that hands out its data a few bytes at a time and can fail after a given amount.
class TrickleDevice : public QIODevice
{
public:
    // A negative failAfter means that reads never fail. The device opens itself, so it can be
    // handed to setInput() as soon as it is built.
    TrickleDevice(QByteArray data, qint64 failAfter = -1) : data_(std::move(data)), failAfter_(failAfter)
    {
        open(QIODevice::ReadOnly);
    }
    // Marks the device as a stream without random access, so its data can only be taken in order.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *out, qint64 maximum) override
    {
        // The check comes before the copy, so a read that starts below the limit is still served
        // in full. With a limit of 9 and reads of 7 bytes, two reads succeed and the third, at
        // offset 14, fails.
        if (failAfter_ >= 0 && offset_ >= failAfter_)
            return -1;
        // The smallest of what was asked for, 7, and what is left. At the end of the data this is
        // 0, which stays distinct from the -1 of a failure.
        const qint64 count = std::min<qint64>({maximum, 7, data_.size() - offset_});
        std::memcpy(out, data_.constData() + offset_, count);
        offset_ += count;
        return count;
    }
    // QIODevice declares this pure virtual, so it has to be defined even for a device that is only
    // read.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 offset_ = 0;
    qint64 failAfter_;
};

TEST(KTScanner, ReadsDevicesInChunks)
{
    QByteArray script;
    for (int i = 0; i < 20000; ++i)
        script += "name" + QByteArray::number(i) + " = 'value " + QByteArray::number(i) + "';\n";
    // The same script scanned from memory is the reference, so the test compares the two ways of
    // giving input with each other.
    const QStringList expected = tokens(script);
    // Four tokens a line: name, '=', string and ';'. The check also shows that the reference was
    // not cut short by an error or by the limit in tokens().
    ASSERT_EQ(expected.size(), 20000 * 4);

    TrickleDevice device(script);
    KTScanner scanner;
    scanner.setInput(&device);
    QStringList actual;
    KTTokenLocation location;
    for (;;) {
        KTTokenValue value;
        const int token = scanner.lex(nullptr, &location, &value);
        if (token == 0)
            break;
        QString name = KTTokenName(token);
        if (name == QLatin1String("identifier") || name == QLatin1String("string"))
            name += QLatin1Char('(') + QString::fromLatin1(value.bytes) + QLatin1Char(')');
        actual << name;
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(location.first_line, 20001u);
    EXPECT_FALSE(scanner.failed());
}

TEST(KTScanner, ReadErrorFailsTheScan)
{
    TrickleDevice device("a b c d e f g h i j k l", 9);
    RVError error;
    KTScanner scanner;
    scanner.setInput(&device);
    // The read error ends the loop because lex() then returns 0, just as at the end of the data.
    // The checks below tell the two apart.
    while (scanner.lex(&error, nullptr, nullptr) != 0) { }
    EXPECT_TRUE(scanner.failed());
    EXPECT_EQ(errorMessage(error), QLatin1String("Could not read library"));
}

} // namespace
