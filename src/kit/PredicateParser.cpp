// Reading of the predicate format: a scanner that turns the text into tokens and a recursive-descent
// parser over them. Grammar, loosest binding first:
//
//   predicate  := and ( (OR | "||") and )*
//   and        := not ( (AND | "&&") not )*
//   not        := (NOT | "!") not | "(" predicate ")" | TRUEPREDICATE | FALSEPREDICATE | comparison
//   comparison := [ANY | SOME | ALL | NONE] expression operator ["[" options "]"] expression
//   expression := constant | keypath | SELF["." keypath] | $variable | %@ | %K["." keypath]
//               | "{" [expression ("," expression)*] "}" | CAST(number, "NSDate")
//
// Keywords are case-insensitive; "#" before a keyword makes it a key.

#include "Predicate.h"

#include <QScopeGuard>
#include <QString>
#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>

namespace kit {

namespace {

// Turns a predicate text into a predicate tree in two passes: the whole text is first cut into
// tokens ending in an End token, then a recursive-descent parser walks them once, left to right,
// with one method per grammar level. Placeholders draw on one argument list in the order they are
// met, so parsing order decides what they bind to. The first failure, from either pass, is kept
// with its offset and ends the work with a null predicate. Keywords get no token kind of their
// own: they stay identifiers until the parser compares their text.
enum class Tok : std::uint8_t {
    End,
    Identifier,
    EscapedIdentifier, // #word
    AtIdentifier, // @count
    Variable, // $name
    String,
    Number,
    Placeholder,
    LParen,
    RParen,
    LBrace,
    RBrace,
    LBracket,
    RBracket,
    Comma,
    Dot,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    AndAnd,
    OrOr,
    Bang,
    Plus,
    Minus,
    Star,
    Power,
    Slash,
};

// One lexical unit. The text is an owned copy with escapes already resolved, while offset and
// length point back into the format, so an error can quote what was written rather than what it
// was decoded to.
struct Token
{
    Tok type = Tok::End;
    qsizetype offset = 0;
    qsizetype length = 0;
    QString text; // identifier, variable name, string value or number text
    char16_t placeholder = 0; // placeholder: '@' a value, 'K' a key path
};

// The first problem found, shared by both passes. The offset counts UTF-16 code units from the
// start of the format, and the reason is a fragment that errorMessage later sets into a full
// sentence.
struct ParseError
{
    qsizetype offset = 0;
    QString reason;
};

bool isIdentifierStart(QChar c) { return c.isLetter() || c == u'_'; }

// Digits are allowed here but not at the start, so "a1" is one name while "1a" is taken up by
// scanNumber and refused there.
bool isIdentifierPart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// ASCII digits only, unlike isLetterOrNumber above: a digit of another script can continue a name
// but does not start a number, so number text stays within 0 to 9.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

class Scanner
{
public:
    explicit Scanner(QStringView text) : s_(text) { }

    // Appends the tokens of the whole text and closes them with one End token whose offset is the
    // end of the text. Parser::peek and Parser::next rely on that last token. On failure the list
    // is left partial and without an End, so it must not be given to a Parser.
    bool scan(std::vector<Token> &tokens, ParseError &error)
    {
        for (;;) {
            // White space only separates tokens, so "a=1" and "a = 1" scan alike, and so do "-5"
            // and "- 5", where the sign is a token of its own.
            while (i_ < s_.size() && s_[i_].isSpace())
                ++i_;
            Token t;
            t.offset = i_;
            if (i_ >= s_.size()) {
                tokens.push_back(std::move(t));
                return true;
            }
            if (!scanOne(t, error))
                return false;
            // Set here for every kind of token: the scanning methods only have to leave i_ just
            // behind what they consumed.
            t.length = i_ - t.offset;
            tokens.push_back(std::move(t));
        }
    }

private:
    // Always answers false, so a scanning method can record the error and give up in one return
    // statement.
    bool fail(ParseError &error, qsizetype offset, QString reason)
    {
        error.offset = offset;
        error.reason = std::move(reason);
        return false;
    }

    // Looks ahead without a bounds check at the call. Past the end it gives the null character,
    // which equals none of the characters tested for and is neither a digit nor a letter.
    QChar at(qsizetype k) const { return k < s_.size() ? s_[k] : QChar(); }

    // Expects i_ to be on a character that isIdentifierStart accepted. It does not check this
    // again, and elsewhere it could yield an empty or a digit-led name.
    void scanIdentifier(Token &t)
    {
        const qsizetype start = i_;
        while (i_ < s_.size() && isIdentifierPart(s_[i_]))
            ++i_;
        t.text = s_.mid(start, i_ - start).toString();
    }

    // Reads one token starting at i_, which must be inside the text. The first character picks the
    // branch, and a "." counts as a number only when a digit follows: ".5" is a number, while the
    // "." in "a.b" is a Dot.
    bool scanOne(Token &t, ParseError &error)
    {
        const QChar c = s_[i_];
        if (isIdentifierStart(c)) {
            t.type = Tok::Identifier;
            scanIdentifier(t);
            return true;
        }
        // The mark must touch its name, so "$ x" is an error. The token's offset stays on the
        // mark, as the caller set it before i_ moved.
        if (c == u'#' || c == u'@' || c == u'$') {
            if (!isIdentifierStart(at(i_ + 1)))
                return fail(error, i_, QStringLiteral("'%1' must be followed by a name").arg(c));
            ++i_;
            scanIdentifier(t);
            if (c == u'#') {
                t.type = Tok::EscapedIdentifier;
            } else if (c == u'@') {
                t.type = Tok::AtIdentifier;
                // The "@" stays in the text because a key path names a collection operator with
                // it, as in "@count". The "#" and "$" are dropped: they only say how the name is
                // to be read.
                t.text.prepend(u'@');
            } else {
                t.type = Tok::Variable;
            }
            return true;
        }
        if (c == u'"' || c == u'\'')
            return scanString(t, error);
        if (isDigit(c) || (c == u'.' && isDigit(at(i_ + 1))))
            return scanNumber(t, error);
        if (c == u'%')
            return scanPlaceholder(t, error);

        // Operators take the longest match, so the two-character forms are tested before the
        // single ones. Otherwise "<=" would become Less and Equal, and the parser would find "="
        // where it wants an operand.
        const QChar n = at(i_ + 1);
        const auto two = [&](Tok type) {
            t.type = type;
            i_ += 2;
            return true;
        };
        const auto one = [&](Tok type) {
            t.type = type;
            i_ += 1;
            return true;
        };
        switch (c.unicode()) {
        case u'(':
            return one(Tok::LParen);
        case u')':
            return one(Tok::RParen);
        case u'{':
            return one(Tok::LBrace);
        case u'}':
            return one(Tok::RBrace);
        case u'[':
            return one(Tok::LBracket);
        case u']':
            return one(Tok::RBracket);
        case u',':
            return one(Tok::Comma);
        case u'.':
            return one(Tok::Dot);
        // "=" and "==" give the same token, and "=<" and "=>" are accepted as other spellings of
        // "<=" and ">=".
        case u'=':
            if (n == u'=')
                return two(Tok::Equal);
            if (n == u'<')
                return two(Tok::LessEqual);
            if (n == u'>')
                return two(Tok::GreaterEqual);
            return one(Tok::Equal);
        case u'!':
            if (n == u'=')
                return two(Tok::NotEqual);
            return one(Tok::Bang);
        case u'<':
            if (n == u'=')
                return two(Tok::LessEqual);
            if (n == u'>')
                return two(Tok::NotEqual);
            return one(Tok::Less);
        case u'>':
            if (n == u'=')
                return two(Tok::GreaterEqual);
            return one(Tok::Greater);
        // A single "&" or "|" has no meaning here: it leaves the switch and is reported as an
        // unexpected character.
        case u'&':
            if (n == u'&')
                return two(Tok::AndAnd);
            break;
        case u'|':
            if (n == u'|')
                return two(Tok::OrOr);
            break;
        case u'+':
            return one(Tok::Plus);
        case u'-':
            return one(Tok::Minus);
        case u'*':
            if (n == u'*')
                return two(Tok::Power);
            return one(Tok::Star);
        case u'/':
            return one(Tok::Slash);
        default:
            break;
        }
        return fail(
            error, i_,
            QStringLiteral("unexpected character '%1'")
                .arg(c.isPrint() ? QString(c) : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))));
    }

    // Reads a quoted string and stores its value without the quotes. Only the quote that opened it
    // closes it, so 'say "hi"' needs no escapes. A string may span line breaks, since everything
    // but that quote and the backslash is taken as it is.
    bool scanString(Token &t, ParseError &error)
    {
        const QChar quote = s_[i_];
        // The opening quote is remembered because an unterminated string is noticed only at the
        // end of the text, where the offset would tell the reader nothing.
        const qsizetype start = i_++;
        QString value;
        while (i_ < s_.size()) {
            const QChar c = s_[i_++];
            if (c == quote) {
                t.type = Tok::String;
                t.text = std::move(value);
                return true;
            }
            if (c != u'\\') {
                value += c;
                continue;
            }
            // A backslash as the very last character leaves the loop and is reported as an
            // unterminated string.
            if (i_ >= s_.size())
                break;
            const QChar e = s_[i_++];
            switch (e.unicode()) {
            case u'\\':
            case u'"':
            case u'\'':
                value += e;
                break;
            case u'n':
                value += u'\n';
                break;
            case u'r':
                value += u'\r';
                break;
            case u't':
                value += u'\t';
                break;
            case u'0':
                value += QChar(0);
                break;
            case u'u': {
                if (i_ + 4 > s_.size())
                    return fail(error, i_ - 2, QStringLiteral("incomplete \\u escape"));
                bool ok = false;
                const uint code = s_.mid(i_, 4).toUInt(&ok, 16);
                if (!ok || s_.mid(i_, 4).startsWith(u'+') || s_.mid(i_, 4).startsWith(u'-'))
                    return fail(error, i_ - 2, QStringLiteral("\\u must be followed by four hexadecimal digits"));
                value += QChar(static_cast<char16_t>(code));
                i_ += 4;
                break;
            }
            default:
                return fail(error, i_ - 2, QStringLiteral("unknown escape '\\%1' in a string").arg(e));
            }
        }
        return fail(error, start, QStringLiteral("unterminated string"));
    }

    // Checks the shape of an unsigned number and keeps its text unconverted, because the parser
    // chooses between integer, decimal and double and must see every digit.
    bool scanNumber(Token &t, ParseError &error)
    {
        const qsizetype start = i_;
        while (i_ < s_.size() && isDigit(s_[i_]))
            ++i_;
        // The point belongs to the number only when a digit follows. In "1.x" the number is "1",
        // and the parser then reports the Dot that follows it.
        if (at(i_) == u'.' && isDigit(at(i_ + 1))) {
            ++i_;
            while (i_ < s_.size() && isDigit(s_[i_]))
                ++i_;
        }
        if (at(i_) == u'e' || at(i_) == u'E') {
            // The exponent is examined through k first and i_ moves only once a digit is certain.
            // "1e+5" passes, while "1e" and "1e+" are malformed rather than a number followed by a
            // name.
            qsizetype k = i_ + 1;
            if (at(k) == u'+' || at(k) == u'-')
                ++k;
            if (!isDigit(at(k)))
                return fail(error, start, QStringLiteral("malformed number"));
            i_ = k;
            while (i_ < s_.size() && isDigit(s_[i_]))
                ++i_;
        }
        // Refuses a number that runs into a name, so "10abc" is one clear error at the number's
        // start and not two tokens.
        if (i_ < s_.size() && isIdentifierPart(s_[i_]))
            return fail(error, start, QStringLiteral("malformed number"));
        t.type = Tok::Number;
        t.text = s_.mid(start, i_ - start).toString();
        return true;
    }

    bool scanPlaceholder(Token &t, ParseError &error)
    {
        const qsizetype start = i_++;
        t.type = Tok::Placeholder;
        const QChar c = at(i_);
        if (c == u'@' || c == u'K') {
            t.placeholder = c.unicode();
            ++i_;
            return true;
        }
        // The numeric and C-string forms bind their argument as a value, like %@.
        qsizetype k = i_;
        // Up to two "l" are skipped: with "%lld", k ends on the "d" and i_ then moves behind it.
        // The length changes nothing in the binding, since the argument is already a typed value.
        // "%f" and "%s" take no "l", so "%lf" is refused.
        if (at(k) == u'l')
            ++k;
        if (at(k) == u'l')
            ++k;
        const QChar conversion = at(k);
        const bool isLong = k > i_;
        if (conversion == u'd' || conversion == u'i' || conversion == u'u' ||
            (!isLong && (conversion == u'f' || conversion == u's'))) {
            t.placeholder = u'@';
            i_ = k + 1;
            return true;
        }
        return fail(error, start, QStringLiteral("unknown format specifier"));
    }

    QStringView s_;
    qsizetype i_ = 0;
};

// Recursive descent over the finished token list. Once failed_ is set every method unwinds with a
// null predicate or an empty optional, and callers must test for that before using a result. The
// format and the arguments are only referred to and must outlive the parser. An instance is good
// for one parse, as positions are not reset.
class Parser
{
public:
    Parser(QStringView format, std::vector<Token> tokens, const Array &arguments)
        : format_(format), tokens_(std::move(tokens)), arguments_(arguments)
    { }

    Predicate parse()
    {
        Predicate p = parseOr();
        if (failed())
            return Predicate();
        // A complete predicate may end before the text does, as in "a = 1 b = 2". Without this
        // test the rest would be dropped silently and the condition would be weaker than the one
        // written.
        if (peek().type != Tok::End) {
            fail(peek().offset, QStringLiteral("unexpected %1 after the end of the predicate").arg(describe(peek())));
            return Predicate();
        }
        return p;
    }

    const ParseError &error() const { return error_; }
    bool failed() const { return failed_; }

private:
    // Beyond the list it answers the last token, which is End, so looking ahead needs no bounds
    // check.
    const Token &peek(std::size_t k = 0) const
    {
        const std::size_t i = pos_ + k;
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }
    // Does not move past End, so repeated calls at the end of the text keep answering End. The
    // reference stays valid for the whole parse because tokens_ is not changed after construction.
    const Token &next()
    {
        const Token &t = peek();
        if (pos_ + 1 < tokens_.size())
            ++pos_;
        return t;
    }

    void fail(qsizetype offset, QString reason)
    {
        // The first error wins: later ones, raised while the calls unwind, would only be
        // consequences of it and would hide the real offset.
        if (failed_)
            return;
        failed_ = true;
        error_.offset = offset;
        error_.reason = std::move(reason);
    }

    // Counts one level of nesting, which bounds the recursion and so the stack used on hostile or
    // generated text. Level 64 is accepted and level 65 fails. Each success is paired with
    // leave(), except where parsing has failed, since the count no longer matters then.
    bool enter(const Token &at)
    {
        if (++depth_ > Predicate::kMaxNesting) {
            fail(at.offset, QStringLiteral("nesting deeper than %1 levels").arg(Predicate::kMaxNesting));
            return false;
        }
        return true;
    }
    void leave() { --depth_; }

    // Quotes the token as it stands in the format, quotes and escapes included, cut to 24 code
    // units so that a long string does not swamp the message.
    QString describe(const Token &t) const
    {
        if (t.type == Tok::End)
            return QStringLiteral("end of text");
        QStringView slice = format_.mid(t.offset, t.length);
        if (slice.size() > 24)
            return QStringLiteral("'%1…'").arg(slice.left(24));
        return QStringLiteral("'%1'").arg(slice);
    }

    // Matches only plain identifiers, which is what makes "#" work as an escape: "#and" has
    // another token type and so is never taken for the keyword. A quoted "and" is not either.
    static bool isWord(const Token &t, const char *word)
    {
        return t.type == Tok::Identifier && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    bool expect(Tok type, const char *what)
    {
        if (peek().type != type) {
            fail(peek().offset, QStringLiteral("expected %1 but found %2").arg(QLatin1String(what), describe(peek())));
            return false;
        }
        next();
        return true;
    }

    // Loosest level: each operand is a whole AND chain, so "a = 1 OR b = 2 AND c = 3" groups as a
    // = 1 OR (b = 2 AND c = 3). A chain is read in a loop into one flat compound, so its length
    // uses up no nesting levels.
    Predicate parseOr()
    {
        std::vector<Predicate> subs;
        subs.push_back(parseAnd());
        while (!failed_ && (peek().type == Tok::OrOr || isWord(peek(), "OR"))) {
            next();
            subs.push_back(parseAnd());
        }
        if (failed_)
            return Predicate();
        // A single operand is passed through unchanged. This is the usual case, as every
        // comparison comes up through this level and parseAnd.
        return subs.size() == 1 ? std::move(subs.front()) : Predicate::orPredicateWithSubpredicates(std::move(subs));
    }

    Predicate parseAnd()
    {
        std::vector<Predicate> subs;
        subs.push_back(parseNot());
        while (!failed_ && (peek().type == Tok::AndAnd || isWord(peek(), "AND"))) {
            next();
            subs.push_back(parseNot());
        }
        if (failed_)
            return Predicate();
        return subs.size() == 1 ? std::move(subs.front()) : Predicate::andPredicateWithSubpredicates(std::move(subs));
    }

    // NOT binds tighter than AND: "NOT a = 1 AND b = 2" negates only the first comparison. It
    // calls itself for the operand, so "NOT NOT x = 1" works and costs two levels.
    Predicate parseNot()
    {
        const Token &t = peek();
        if (t.type == Tok::Bang || isWord(t, "NOT")) {
            next();
            if (!enter(t))
                return Predicate();
            Predicate sub = parseNot();
            leave();
            if (failed_)
                return Predicate();
            return Predicate::notPredicateWithSubpredicate(std::move(sub));
        }
        return parsePrimary();
    }

    Predicate parsePrimary()
    {
        const Token &t = peek();
        // A parenthesis here always opens a predicate, not an operand: "(price) > 5" fails at the
        // ")" because an operator is expected after price.
        if (t.type == Tok::LParen) {
            next();
            if (!enter(t))
                return Predicate();
            Predicate p = parseOr();
            leave();
            // The failure test comes first so that ")" is not looked for, or consumed, after an
            // error inside the parentheses.
            if (failed_ || !expect(Tok::RParen, "')'"))
                return Predicate();
            return p;
        }
        if (isWord(t, "TRUEPREDICATE")) {
            next();
            return Predicate::predicateWithValue(true);
        }
        if (isWord(t, "FALSEPREDICATE")) {
            next();
            return Predicate::predicateWithValue(false);
        }
        return parseComparison();
    }

    // Consumes the operator only once it is recognised, so the error describes the token found in
    // its place. Word operators are compared without regard to case, like all keywords.
    std::optional<Predicate::Operator> parseOperator()
    {
        using Op = Predicate::Operator;
        const Token &t = peek();
        std::optional<Op> op;
        switch (t.type) {
        case Tok::Equal:
            op = Op::EqualTo;
            break;
        case Tok::NotEqual:
            op = Op::NotEqualTo;
            break;
        case Tok::Less:
            op = Op::LessThan;
            break;
        case Tok::LessEqual:
            op = Op::LessThanOrEqualTo;
            break;
        case Tok::Greater:
            op = Op::GreaterThan;
            break;
        case Tok::GreaterEqual:
            op = Op::GreaterThanOrEqualTo;
            break;
        case Tok::Identifier: {
            static const std::pair<const char *, Op> words[] = {
                {"BEGINSWITH", Op::BeginsWith}, {"ENDSWITH", Op::EndsWith},
                {"CONTAINS", Op::Contains},     {"LIKE", Op::Like},
                {"MATCHES", Op::Matches},       {"IN", Op::In},
                {"BETWEEN", Op::Between},
            };
            for (const auto &[word, value] : words) {
                if (isWord(t, word))
                    op = value;
            }
            break;
        }
        default:
            break;
        }
        if (!op) {
            fail(t.offset, QStringLiteral("expected a comparison operator but found %1").arg(describe(t)));
            return std::nullopt;
        }
        next();
        return op;
    }

    // Without a "[" it answers empty options, which differs from the empty optional that means
    // failure. The scanner delivers the letters as one identifier, so [cd] and [dc] are equal, a
    // repeated letter does no harm, and empty brackets are an error.
    std::optional<Predicate::Options> parseOptions()
    {
        Predicate::Options options;
        if (peek().type != Tok::LBracket)
            return options;
        next();
        const Token &letters = peek();
        if (letters.type != Tok::Identifier) {
            fail(letters.offset,
                 QStringLiteral("expected comparison options such as [cd] but found %1").arg(describe(letters)));
            return std::nullopt;
        }
        for (QChar c : letters.text) {
            switch (c.toLower().unicode()) {
            case u'c':
                options |= Predicate::CaseInsensitive;
                break;
            case u'd':
                options |= Predicate::DiacriticInsensitive;
                break;
            case u'n': // the strings are normalized already
            case u'l': // locale-sensitive
            case u'i': // written by some for "insensitive"; [c] says what
                break;
            default:
                fail(letters.offset, QStringLiteral("unknown comparison option '%1'").arg(c));
                return std::nullopt;
            }
        }
        next();
        if (!expect(Tok::RBracket, "']'"))
            return std::nullopt;
        return options;
    }

    // Reads modifier, left side, operator, options and right side in that fixed order. The order
    // also decides which placeholder takes which argument: in "%K = %@" the key path comes first.
    Predicate parseComparison()
    {
        using Modifier = Predicate::Modifier;
        Modifier modifier = Modifier::Direct;
        bool none = false;
        const Token &first = peek();
        if (isWord(first, "ANY") || isWord(first, "SOME")) {
            modifier = Modifier::Any;
            next();
        } else if (isWord(first, "ALL")) {
            modifier = Modifier::All;
            next();
        } else if (isWord(first, "NONE")) {
            // The NOT of an ANY: a level of nesting, as it prints as one.
            modifier = Modifier::Any;
            none = true;
            next();
            if (!enter(first))
                return Predicate();
        }
        // Gives back the level taken for NONE on each of the returns below. It is created after
        // enter() succeeded, so a refused level is not handed back.
        const auto leaveNone = qScopeGuard([&] {
            if (none)
                leave();
        });
        std::optional<Expression> left = parseExpression();
        if (!left)
            return Predicate();
        const std::optional<Predicate::Operator> op = parseOperator();
        if (!op)
            return Predicate();
        const std::optional<Predicate::Options> options = parseOptions();
        if (!options)
            return Predicate();
        std::optional<Expression> right = parseExpression();
        if (!right)
            return Predicate();
        Predicate comparison =
            Predicate::comparisonPredicate(std::move(*left), *op, std::move(*right), modifier, *options);
        return none ? Predicate::notPredicateWithSubpredicate(std::move(comparison)) : comparison;
    }

    // Hands out the next argument and advances. %@ and %K share this one counter, so the arguments
    // must be listed in the order their placeholders stand in the text. The pointer refers into
    // the caller's array.
    const Value *takeArgument(const Token &t)
    {
        if (argument_ >= arguments_.size()) {
            fail(t.offset,
                 QStringLiteral("the format has more placeholders than the %1 argument(s) given")
                     .arg(arguments_.size()));
            return nullptr;
        }
        return &arguments_[argument_++];
    }

    // A %K argument: a key path given as a string.
    bool keyPathArgument(const Token &t, QStringList &components)
    {
        const Value *argument = takeArgument(t);
        if (!argument)
            return false;
        // An argument that is not a string becomes an empty path here and is refused by the same
        // test as a malformed string. The message still shows the real argument, cut to 40 code
        // units.
        const QString path = argument->isString() ? argument->toString() : QString();
        if (!Expression::isValidKeyPath(path)) {
            QString shown = argument->isString() ? argument->toString() : argument->description();
            if (shown.size() > 40)
                shown = shown.left(40) + u'…';
            fail(t.offset, QStringLiteral("the %K argument \"%1\" is not a key path").arg(shown));
            return false;
        }
        // The path may hold several components, such as "a.b". It is added as one piece, which
        // comes to the same once everything is joined with dots.
        components.append(path);
        return true;
    }

    // Continues a key path after its first component, or from nothing after SELF, so "SELF.name"
    // and "name" give the same expression. It loops while dots follow, and so a long path needs no
    // nesting levels.
    std::optional<Expression> keyPathRest(QStringList components)
    {
        while (peek().type == Tok::Dot) {
            next();
            // The token is consumed before it is checked. This is harmless because a wrong one
            // ends the parse, and at the end of the text next() stays on End.
            const Token &t = next();
            switch (t.type) {
            case Tok::Identifier: // after a "." a keyword is a key too
            case Tok::EscapedIdentifier:
            case Tok::AtIdentifier:
                components.append(t.text);
                break;
            case Tok::Placeholder:
                if (t.placeholder == u'K') {
                    if (!keyPathArgument(t, components))
                        return std::nullopt;
                    break;
                }
                [[fallthrough]];
            default:
                fail(t.offset, QStringLiteral("expected a key after '.' but found %1").arg(describe(t)));
                return std::nullopt;
            }
        }
        return Expression::expressionForKeyPath(components.join(u'.'));
    }

    // Picks the narrowest exact type: a plain integer that fits qlonglong stays an integer,
    // anything else is tried as a decimal and last as a double. So 42 is an integer, 0.1 a
    // decimal, and 9223372036854775808, one above the qlonglong maximum, goes on to the decimal.
    std::optional<Value> numberValue(const Token &t, bool negative)
    {
        const QString &text = t.text;
        const bool integral = !text.contains(u'.') && !text.contains(u'e') && !text.contains(u'E');
        if (integral) {
            bool ok = false;
            const qlonglong v = text.toLongLong(&ok);
            // The text carries no sign, so v is zero or more and negating it cannot overflow.
            if (ok)
                return Value(negative ? -v : v);
        }
        Decimal d;
        Decimal::Status status = Decimal::Status::NoError;
        // Lost precision is accepted: a number with more digits than a decimal holds is still
        // better kept as a rounded decimal than as a double. Any other status falls through to the
        // double.
        if (Decimal::fromString(QStringView(text), &d, &status) && !d.isNaN() &&
            (status == Decimal::Status::NoError || status == Decimal::Status::LossOfPrecision))
            return Value(negative ? d.negate() : d);
        // Beyond the decimal range a number is a double, as long as it is finite.
        bool ok = false;
        const double v = text.toDouble(&ok);
        // A number such as 1e400 is too large for a double as well and is reported instead of
        // becoming infinity.
        if (!ok || !std::isfinite(v)) {
            fail(t.offset, QStringLiteral("the number %1 is out of range").arg(describe(t)));
            return std::nullopt;
        }
        return Value(negative ? -v : v);
    }

    // Reads what follows CAST, which parseTerm has already consumed. Only a number literal and the
    // exact type name are taken, so a placeholder for the seconds is refused. CAST(-86400,
    // "NSDate") is one day before the reference date: 86400 passes the range test and is then
    // negated.
    std::optional<Expression> parseCast(const Token &castToken)
    {
        if (!expect(Tok::LParen, "'(' after CAST") || !enter(castToken))
            return std::nullopt;
        bool negative = false;
        if (peek().type == Tok::Minus) {
            negative = true;
            next();
        }
        const Token &number = peek();
        if (number.type != Tok::Number) {
            fail(number.offset, QStringLiteral("only CAST(number, \"NSDate\") is supported"));
            return std::nullopt;
        }
        next();
        bool ok = false;
        double seconds = number.text.toDouble(&ok);
        // The range is the calendar's, the same either side of the reference date.
        if (!ok || !Date::isRepresentableTimeInterval(seconds)) {
            fail(number.offset, QStringLiteral("the date %1 is out of range").arg(describe(number)));
            return std::nullopt;
        }
        if (negative)
            seconds = -seconds;
        if (!expect(Tok::Comma, "','"))
            return std::nullopt;
        const Token &type = peek();
        if (type.type != Tok::String || type.text != u"NSDate") {
            fail(type.offset, QStringLiteral("only CAST(number, \"NSDate\") is supported"));
            return std::nullopt;
        }
        next();
        if (!expect(Tok::RParen, "')'"))
            return std::nullopt;
        leave();
        return Expression::expressionForConstantValue(Value(Date::fromTimeIntervalSinceReferenceDate(seconds)));
    }

    // Reads the elements after the "{". An empty list is allowed, but a trailing comma is not:
    // after "{1," an expression must follow, and "}" is not one. Elements are full expressions, so
    // aggregates can nest, one level each.
    std::optional<Expression> parseAggregate(const Token &brace)
    {
        if (!enter(brace))
            return std::nullopt;
        std::vector<Expression> elements;
        if (peek().type == Tok::RBrace) {
            next();
        } else {
            for (;;) {
                std::optional<Expression> e = parseExpression();
                if (!e)
                    return std::nullopt;
                elements.push_back(std::move(*e));
                if (peek().type == Tok::Comma) {
                    next();
                    continue;
                }
                if (!expect(Tok::RBrace, "',' or '}'"))
                    return std::nullopt;
                break;
            }
        }
        leave();
        return Expression::expressionForAggregate(std::move(elements));
    }

    // Reads one operand. It consumes the first token at once, since each branch either uses it or
    // fails on it.
    std::optional<Expression> parseTerm()
    {
        const Token &t = next();
        switch (t.type) {
        case Tok::String:
            return Expression::expressionForConstantValue(Value(t.text));
        case Tok::Number: {
            std::optional<Value> v = numberValue(t, false);
            if (!v)
                return std::nullopt;
            return Expression::expressionForConstantValue(std::move(*v));
        }
        case Tok::Minus: {
            // A minus is only the sign of a number literal. "-price" would need arithmetic and is
            // refused.
            if (peek().type != Tok::Number) {
                fail(t.offset, QStringLiteral("arithmetic expressions are not supported"));
                return std::nullopt;
            }
            std::optional<Value> v = numberValue(next(), true);
            if (!v)
                return std::nullopt;
            return Expression::expressionForConstantValue(std::move(*v));
        }
        case Tok::Placeholder: {
            if (t.placeholder == u'K') {
                QStringList components;
                if (!keyPathArgument(t, components))
                    return std::nullopt;
                return keyPathRest(std::move(components));
            }
            // The argument becomes a constant as a whole and is not scanned again, so a string
            // holding "OR" or quotes cannot change the structure of the predicate.
            const Value *argument = takeArgument(t);
            if (!argument)
                return std::nullopt;
            return Expression::expressionForConstantValue(*argument);
        }
        case Tok::Variable:
            return Expression::expressionForVariable(t.text);
        case Tok::LBrace:
            return parseAggregate(t);
        case Tok::AtIdentifier:
        case Tok::EscapedIdentifier:
            return keyPathRest(QStringList{t.text});
        case Tok::Identifier: {
            // Keywords are tested before names, so a key that is called like one must be written
            // with "#": "#no = 1" compares the key no, while "no = 1" compares the constant false.
            if (isWord(t, "TRUE") || isWord(t, "YES"))
                return Expression::expressionForConstantValue(Value(true));
            if (isWord(t, "FALSE") || isWord(t, "NO"))
                return Expression::expressionForConstantValue(Value(false));
            if (isWord(t, "NIL") || isWord(t, "NULL"))
                return Expression::expressionForConstantValue(Value());
            if (isWord(t, "SELF")) {
                if (peek().type == Tok::Dot)
                    return keyPathRest(QStringList());
                return Expression::expressionForEvaluatedObject();
            }
            if (isWord(t, "CAST"))
                return parseCast(t);
            // Words of the platform's format that are not handled here get a message of their own.
            // They are also blocked as plain keys: "size > 3" fails, while "#size > 3" and
            // "item.size > 3" are read as key paths.
            static const char *const unsupported[] = {"SUBQUERY", "FUNCTION", "FETCH", "ANYKEY",
                                                      "FIRST",    "LAST",     "SIZE"};
            for (const char *word : unsupported) {
                if (isWord(t, word)) {
                    fail(t.offset, QStringLiteral("%1 is not supported").arg(t.text.toUpper()));
                    return std::nullopt;
                }
            }
            // A keyword where an operand belongs means that the operand is missing, as in "a = AND
            // b = 2". Taken as a key it would move the error to a later and misleading place.
            static const char *const reserved[] = {
                "AND",  "OR",      "NOT",      "ANY",        "ALL",      "SOME",    "NONE",          "IN",
                "LIKE", "MATCHES", "CONTAINS", "BEGINSWITH", "ENDSWITH", "BETWEEN", "TRUEPREDICATE", "FALSEPREDICATE"};
            for (const char *word : reserved) {
                if (isWord(t, word)) {
                    fail(t.offset, QStringLiteral("expected an expression but found the keyword %1").arg(describe(t)));
                    return std::nullopt;
                }
            }
            if (peek().type == Tok::LParen) {
                fail(t.offset, QStringLiteral("function expressions are not supported"));
                return std::nullopt;
            }
            return keyPathRest(QStringList{t.text});
        }
        default:
            fail(t.offset, QStringLiteral("expected an expression but found %1").arg(describe(t)));
            return std::nullopt;
        }
    }

    // Reads an operand and looks at the token behind it, which is not consumed. Its only work
    // beyond parseTerm is to name constructs that are not supported: "a + 1" would otherwise be
    // reported as a missing operator.
    std::optional<Expression> parseExpression()
    {
        std::optional<Expression> e = parseTerm();
        if (!e)
            return std::nullopt;
        const Token &t = peek();
        switch (t.type) {
        // The options in "name CONTAINS[c] 'x'" do not come here, because their bracket follows an
        // operator and parseOptions takes it.
        case Tok::LBracket:
            fail(t.offset, QStringLiteral("index expressions are not supported"));
            return std::nullopt;
        case Tok::Plus:
        case Tok::Minus:
        case Tok::Star:
        case Tok::Power:
        case Tok::Slash:
            fail(t.offset, QStringLiteral("arithmetic expressions are not supported"));
            return std::nullopt;
        // keyPathRest consumes the dots of key paths, so a Dot left over follows something that
        // has no keys here, such as a number, a string, %@ or a variable.
        case Tok::Dot:
            fail(t.offset, QStringLiteral("a key path cannot follow this expression"));
            return std::nullopt;
        default:
            return e;
        }
    }

    QStringView format_;
    std::vector<Token> tokens_;
    // A reference, not a copy: the array must stay alive and unchanged while parsing, as
    // takeArgument points into it.
    const Array &arguments_;
    std::size_t pos_ = 0;
    std::size_t argument_ = 0;
    int depth_ = 0;
    bool failed_ = false;
    ParseError error_;
};

// Builds the message the caller sees. The three texts go in through one arg() call on purpose:
// chained calls would also replace a "%2" that happens to stand in the quoted format.
QString errorMessage(QStringView format, const ParseError &error)
{
    QString shown = format.left(80).toString();
    if (format.size() > 80)
        shown += u'…';
    return QStringLiteral("Unable to parse the predicate format \"%1\": %2 (at offset %3).")
        .arg(shown, error.reason, QString::number(error.offset));
}

} // namespace

// Runs the checks, the scanner and the parser in turn. The length is tested first, so an oversized
// text costs no scanning. Success leaves *error as it was, so callers should test the returned
// predicate and not whether the message is empty.
Predicate Predicate::predicateWithFormat(QStringView format, const Array &arguments, QString *error)
{
    ParseError problem;
    if (format.size() > kMaxFormatLength) {
        problem.reason = QStringLiteral("the text is longer than %1 characters").arg(kMaxFormatLength);
    } else if (format.trimmed().isEmpty()) {
        problem.reason = QStringLiteral("the text is empty");
    } else {
        std::vector<Token> tokens;
        Scanner scanner(format);
        if (scanner.scan(tokens, problem)) {
            Parser parser(format, std::move(tokens), arguments);
            Predicate p = parser.parse();
            // The parser's flag decides, and not whether the predicate is null, so success and
            // failure are told apart in one place only.
            if (!parser.failed())
                return p;
            problem = parser.error();
        }
    }
    if (error)
        *error = errorMessage(format, problem);
    return Predicate();
}

} // namespace kit
