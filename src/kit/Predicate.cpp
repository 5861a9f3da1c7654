/*
 * Builds, evaluates, prints, compares and hashes filter conditions held as trees. Expression and
 * Predicate are handles on shared nodes that their factory functions fill in and nothing here
 * changes afterwards, so copies can share them. comparisonPredicate() does the costly work on a
 * constant right side once: folding, pattern compiling, building a lookup set.
 * evaluateWithObject() then walks the tree through Node::evaluate(), which computes both operands
 * of a comparison and passes them to Node::compare(), while an ok flag carries the news of a
 * variable without a value up to the top.
 */
#include "Predicate.h"

#include "KeyPathLookup.h"
#include "StringFolding.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <optional>

namespace kit {

// ---------------------------------------------------------------------------------------------------
// Nodes

struct Expression::Node
{
    // The type decides which of the other fields counts; the rest stay at their defaults. A node
    // left as created is a null constant, which is what a default Expression holds.
    Type type = Type::ConstantValue;
    Value constant;
    QString text; // key path or variable name
    std::vector<Expression> elements;
};

namespace {

using Options = Predicate::Options;
using Operator = Predicate::Operator;
using Modifier = Predicate::Modifier;

// The result depends on the order of the calls, which suits operator==: it compares elements and
// subpredicates position by position.
std::size_t combineHash(std::size_t seed, std::size_t h) noexcept
{
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// This and the next four functions give the accessors something that outlives the call to refer to
// when a node has no such field.
const Expression &nilExpression()
{
    static const Expression nil;
    return nil;
}

const std::vector<Expression> &noExpressions()
{
    static const std::vector<Expression> none;
    return none;
}

const std::vector<Predicate> &noPredicates()
{
    static const std::vector<Predicate> none;
    return none;
}

const QString &emptyString()
{
    static const QString empty;
    return empty;
}

const Value &nullValue()
{
    static const Value null;
    return null;
}

// ---------------------------------------------------------------------------------------------------
// String folding for the [c] and [d] options

bool isAscii(const QString &s) noexcept
{
    // Pure ASCII text holds no accents or combining marks, so stripDiacritics() can return it
    // without normalizing.
    for (QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Canonical decomposition without the combining marks, composed again: "é" becomes "e", "Å" "A".
QString stripDiacritics(const QString &s)
{
    if (isAscii(s))
        return s;
    // Form D splits an accented letter into its base and its marks: U+00C5 becomes "A" followed by
    // U+030A, and the loop then drops the second.
    const QString decomposed = s.normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    const qsizetype n = decomposed.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = decomposed.at(i);
        char32_t code = c.unicode();
        qsizetype units = 1;
        // A character above U+FFFF takes two units. Its category can only be looked up from the
        // joined code point, and both units must be kept or dropped together.
        if (c.isHighSurrogate() && i + 1 < n && decomposed.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, decomposed.at(i + 1));
            units = 2;
        }
        // Spacing marks are kept, since in many scripts they are vowel signs rather than accents.
        const QChar::Category category = QChar::category(code);
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing)
            stripped.append(decomposed.constData() + i, units);
        // The loop itself steps over one unit, so only the second half of a pair is added here.
        i += units - 1;
    }
    // Form D also splits what carries no accent, such as Hangul syllables. Composing again puts
    // those back together.
    return stripped.normalized(QString::NormalizationForm_C);
}

// Both sides of a comparison must pass through here with the same options. Without
// DiacriticInsensitive nothing is normalized, so a composed and a decomposed "é" remain different
// strings.
QString foldString(const QString &s, Options options)
{
    QString folded = (options & Predicate::DiacriticInsensitive) ? stripDiacritics(s) : s;
    if (options & Predicate::CaseInsensitive)
        folded = folded.toCaseFolded();
    return folded;
}

// ---------------------------------------------------------------------------------------------------
// LIKE patterns: "*" any run of characters, "?" one character, "\" takes the next character literally.

struct LikePattern
{
    // The kind is stored beside the character because an escaped "*" is a Literal with the same
    // code as the wildcard. chars and kinds have equal length, and a character matters only where
    // its kind is Literal.
    enum Kind : std::uint8_t { Literal, One, Many };
    std::vector<char32_t> chars;
    std::vector<Kind> kinds;
};

LikePattern compileLike(const QString &pattern)
{
    LikePattern compiled;
    // Working in code points lets "?" stand for one whole character, even one that takes two
    // UTF-16 units.
    const QList<uint> codes = pattern.toUcs4();
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const char32_t c = codes[i];
        // A backslash at the very end has nothing to escape and falls through to be a literal
        // backslash. The pattern a**\* compiles to Literal a, Many, Literal *.
        if (c == U'\\' && i + 1 < codes.size()) {
            compiled.chars.push_back(codes[++i]);
            compiled.kinds.push_back(LikePattern::Literal);
        } else if (c == U'*') {
            // Runs of stars match like one.
            if (compiled.kinds.empty() || compiled.kinds.back() != LikePattern::Many) {
                compiled.chars.push_back(0);
                compiled.kinds.push_back(LikePattern::Many);
            }
        } else {
            compiled.chars.push_back(c);
            compiled.kinds.push_back(c == U'?' ? LikePattern::One : LikePattern::Literal);
        }
    }
    return compiled;
}

// Greedy matching that backtracks to the last star only: time bounded by text × pattern length.
bool matchLike(const LikePattern &pattern, const QString &text)
{
    const QList<uint> t = text.toUcs4();
    const std::size_t n = static_cast<std::size_t>(t.size());
    const std::size_t m = pattern.kinds.size();
    std::size_t p = 0, s = 0;
    // starP equal to m means that no star has been passed yet. Otherwise starP is the last star's
    // position and starS the text position up to which that star has swallowed.
    std::size_t starP = m, starS = 0;
    while (s < n) {
        if (p < m &&
            (pattern.kinds[p] == LikePattern::One ||
             (pattern.kinds[p] == LikePattern::Literal && pattern.chars[p] == t[static_cast<qsizetype>(s)]))) {
            ++p;
            ++s;
        } else if (p < m && pattern.kinds[p] == LikePattern::Many) {
            starP = p++;
            starS = s;
        } else if (starP != m) {
            // The last star takes one more character and matching resumes right after it. For a*b
            // on "acbb" the star first takes nothing, then "c", and the b matches at index 2; text
            // is left over, so the star grows to "cb" and the b matches at index 3, the end.
            p = starP + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    // Stars left over at the end of the text match nothing, so ab* accepts "ab". Any other
    // remainder means failure.
    while (p < m && pattern.kinds[p] == LikePattern::Many)
        ++p;
    return p == m;
}

// The pattern is anchored at both ends: "b" does not match "abc", while ".*b.*" does. An invalid
// pattern comes back as an invalid expression, which compare() turns into false.
QRegularExpression compileMatches(const QString &pattern, Options options)
{
    QRegularExpression::PatternOptions regexOptions = QRegularExpression::UseUnicodePropertiesOption;
    if (options & Predicate::CaseInsensitive)
        regexOptions |= QRegularExpression::CaseInsensitiveOption;
    // Case is left to the regular expression ("\D" must stay "\D"); diacritics go from both sides.
    const QString source = (options & Predicate::DiacriticInsensitive) ? stripDiacritics(pattern) : pattern;
    QRegularExpression regex(QRegularExpression::anchoredPattern(source), regexOptions);
    if (regex.isValid())
        regex.optimize();
    return regex;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Predicate nodes

struct Predicate::Node
{
    // One struct serves all types. left, right, op, modifier and options belong to Comparison;
    // subpredicates holds two or more entries for And and Or and exactly one for Not, none of them
    // null, so evaluate() follows their d_ unchecked.
    Type type = Type::True;
    Expression left;
    Expression right;
    Operator op = Operator::EqualTo;
    Modifier modifier = Modifier::Direct;
    Options options;
    std::vector<Predicate> subpredicates;

    // Prepared once from a constant right-hand side.
    bool rightIsConstantString = false;
    // These fields derive from right, op and options, so operator== and hash() leave them out.
    QString foldedRight;
    std::optional<LikePattern> like;
    std::optional<QRegularExpression> regex;
    std::optional<Set> members; // IN a constant collection, compared without options

    // ok starts out true and is only ever set to false, when a variable without a value is
    // reached. The result is then false and says nothing about the object.
    bool evaluate(const Value &object, const Value &variables, bool &ok) const;
    bool compare(const Value &l, const Value &r) const;
    bool valuesEqual(const Value &l, const Value &r, bool rightIsTheConstant) const;
    std::optional<int> order(const Value &l, const Value &r, bool rightIsTheConstant) const;
    // Pass isTheConstant only for the whole right operand: with a constant string there, v is
    // ignored and the prepared text is returned. Members of a collection and left values must pass
    // false.
    QString folded(const Value &v, bool isTheConstant) const
    {
        if (isTheConstant && rightIsConstantString)
            return foldedRight;
        return foldString(v.toString(), options);
    }
};

namespace {

bool isCollection(const Value &v) noexcept { return v.isArray() || v.isSet(); }

// Call it only after isCollection() has said yes. The result refers into v, which has to outlive
// the loop over it.
const Array &membersOf(const Value &v) noexcept { return v.isSet() ? v.toSet().values() : v.toArray(); }

bool isNaNNumber(const Value &v) noexcept
{
    return (v.isDouble() && std::isnan(v.toDouble())) || (v.isDecimal() && v.toDecimal().isNaN());
}

} // namespace

// Options affect a pair of strings only. A string against a number, or two numbers, goes to the
// plain comparison whatever the options are.
bool Predicate::Node::valuesEqual(const Value &l, const Value &r, bool rightIsTheConstant) const
{
    if (options && l.isString() && r.isString())
        return folded(l, false) == folded(r, rightIsTheConstant);
    return l == r;
}

// Returns -1, 0 or 1, or nothing where the two values have no order: a null or NaN on either side,
// or kinds that Value::compare() calls unordered. Hence nil < 5 and nil >= 5 are both false, and
// NOT (x < 5) is not the same as x >= 5.
std::optional<int> Predicate::Node::order(const Value &l, const Value &r, bool rightIsTheConstant) const
{
    if (l.isNull() || r.isNull())
        return std::nullopt;
    if (l.isString() && r.isString()) {
        // QString::compare goes by character codes, not by the user's locale, so results do not
        // vary between machines.
        const int c = options ? QString::compare(folded(l, false), folded(r, rightIsTheConstant))
                              : QString::compare(l.toString(), r.toString());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (isNaNNumber(l) || isNaNNumber(r))
        return std::nullopt;
    const std::partial_ordering c = l.compare(r);
    if (c == std::partial_ordering::less)
        return -1;
    if (c == std::partial_ordering::greater)
        return 1;
    if (c == std::partial_ordering::equivalent)
        return 0;
    return std::nullopt;
}

// One comparison of a left value with the right value. `r` is the right-hand side's value for this
// object; when the right-hand side is a constant the prepared forms of it are used.
bool Predicate::Node::compare(const Value &l, const Value &r) const
{
    // A braced list of constants counts as constant too, but only a constant string has a folded
    // form; folded() checks for that itself.
    const bool rightConstant = right.expressionType() == Expression::Type::ConstantValue;
    switch (op) {
    case Operator::EqualTo:
        return valuesEqual(l, r, rightConstant);
    case Operator::NotEqualTo:
        // An exact negation, unlike the ordering operators below, which answer false when there is
        // no order.
        return !valuesEqual(l, r, rightConstant);
    case Operator::LessThan:
    case Operator::LessThanOrEqualTo:
    case Operator::GreaterThan:
    case Operator::GreaterThanOrEqualTo: {
        const std::optional<int> c = order(l, r, rightConstant);
        if (!c)
            return false;
        switch (op) {
        case Operator::LessThan:
            return *c < 0;
        case Operator::LessThanOrEqualTo:
            return *c <= 0;
        case Operator::GreaterThan:
            return *c > 0;
        // Only GreaterThanOrEqualTo is left by now, as the outer case admits just four operators.
        default:
            return *c >= 0;
        }
    }
    case Operator::BeginsWith:
    case Operator::EndsWith:
        if (!l.isString() || !r.isString())
            return false;
        if (!options)
            return op == Operator::BeginsWith ? l.toString().startsWith(r.toString())
                                              : l.toString().endsWith(r.toString());
        return op == Operator::BeginsWith ? folded(l, false).startsWith(folded(r, rightConstant))
                                          : folded(l, false).endsWith(folded(r, rightConstant));
    case Operator::Contains:
        if (l.isString() && r.isString()) {
            if (!options)
                return l.toString().contains(r.toString());
            return folded(l, false).contains(folded(r, rightConstant));
        }
        // For a collection the members are compared as whole values: {"abc"} contains "abc" but
        // not "b", whereas the string "abc" contains both.
        if (isCollection(l)) {
            for (const Value &member : membersOf(l)) {
                if (valuesEqual(member, r, rightConstant))
                    return true;
            }
        }
        return false;
    case Operator::Like:
        if (!l.isString() || !r.isString())
            return false;
        // The prepared pattern was compiled from the folded constant, so the text is folded
        // likewise. A pattern from a key path or a variable is compiled anew at each evaluation.
        if (rightConstant && like)
            return matchLike(*like, folded(l, false));
        return matchLike(compileLike(folded(r, false)), folded(l, false));
    case Operator::Matches: {
        if (!l.isString() || !r.isString())
            return false;
        // Only diacritics are removed from the text, as in compileMatches(); case is handled by
        // the expression's own option.
        const QString text = (options & DiacriticInsensitive) ? stripDiacritics(l.toString()) : l.toString();
        // regex is set only when the constant is a string, so it was built from this very r.
        if (rightConstant && regex)
            return regex->isValid() && regex->match(text).hasMatch();
        const QRegularExpression dynamic = compileMatches(r.toString(), options);
        return dynamic.isValid() && dynamic.match(text).hasMatch();
    }
    case Operator::In:
        // The set finds equal values only and cannot fold, which is why it exists just for
        // comparisons without options.
        if (rightConstant && members)
            return members->contains(l);
        if (isCollection(r)) {
            for (const Value &member : membersOf(r)) {
                // Members are folded one at a time here, since foldedRight exists only for a
                // constant that is itself a string.
                if (options && l.isString() && member.isString()) {
                    if (folded(l, false) == foldString(member.toString(), options))
                        return true;
                } else if (l == member) {
                    return true;
                }
            }
            return false;
        }
        // With two strings IN is CONTAINS with the sides swapped: "b" IN "abc" is true.
        if (l.isString() && r.isString()) {
            if (!options)
                return r.toString().contains(l.toString());
            return folded(r, rightConstant).contains(folded(l, false));
        }
        return false;
    case Operator::Between: {
        // The bounds need an order, so a set is refused, as is any array that does not have
        // exactly two elements.
        if (!r.isArray() || r.count() != 2)
            return false;
        const Value &low = r.at(0);
        const Value &high = r.at(1);
        const std::optional<int> a = order(l, low, false);
        const std::optional<int> b = order(l, high, false);
        // Both ends are included: 1 BETWEEN {1, 5} gives a = 0 and b = -1, so true. Bounds given
        // in reverse match nothing, as 3 BETWEEN {5, 1} fails at a = -1.
        return a && b && *a >= 0 && *b <= 0;
    }
    }
    return false;
}

bool Predicate::Node::evaluate(const Value &object, const Value &variables, bool &ok) const
{
    switch (type) {
    case Type::True:
        return true;
    case Type::False:
        return false;
    case Type::And:
        // Stops at the first false subpredicate, so a variable without a value further right goes
        // unnoticed. The order of subpredicates thus decides whether an error is reported.
        for (const Predicate &sub : subpredicates) {
            if (!sub.d_->evaluate(object, variables, ok) || !ok)
                return false;
        }
        return true;
    case Type::Or:
        for (const Predicate &sub : subpredicates) {
            const bool result = sub.d_->evaluate(object, variables, ok);
            // Checked before the result, so that a failed subpredicate ends the evaluation instead
            // of being passed over as a plain false.
            if (!ok)
                return false;
            if (result)
                return true;
        }
        return false;
    case Type::Not: {
        const bool result = subpredicates.front().d_->evaluate(object, variables, ok);
        // A failed subpredicate returns false. Without the test of ok, the negation would turn
        // that failure into a match.
        return ok && !result;
    }
    case Type::Comparison: {
        const Value l = left.expressionValueWithObject(object, variables, &ok);
        if (!ok)
            return false;
        const Value r = right.expressionValueWithObject(object, variables, &ok);
        if (!ok)
            return false;
        switch (modifier) {
        case Modifier::Direct:
            return compare(l, r);
        case Modifier::Any:
            // Each member in turn takes the place of the left value. An empty collection gives
            // false for ANY and true for ALL.
            if (isCollection(l)) {
                for (const Value &member : membersOf(l)) {
                    if (compare(member, r))
                        return true;
                }
                return false;
            }
            // A single value is treated as a collection of one and null as an empty one: ANY is
            // false for null, and ALL below is true.
            return !l.isNull() && compare(l, r);
        case Modifier::All:
            if (isCollection(l)) {
                for (const Value &member : membersOf(l)) {
                    if (!compare(member, r))
                        return false;
                }
                return true;
            }
            return l.isNull() || compare(l, r);
        }
        return false;
    }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Expression

const std::shared_ptr<const Expression::Node> &Expression::nilNode()
{
    static const std::shared_ptr<const Node> node = std::make_shared<Node>();
    return node;
}

Expression::Expression() : d_(nilNode()) { }

Expression Expression::expressionForConstantValue(Value value)
{
    auto node = std::make_shared<Node>();
    node->type = Type::ConstantValue;
    node->constant = std::move(value);
    return Expression(std::move(node));
}

Expression Expression::expressionForEvaluatedObject()
{
    // The node carries no data, so one instance serves every caller and operator== mostly succeeds
    // on the pointer test.
    static const Expression self = [] {
        auto node = std::make_shared<Node>();
        node->type = Type::EvaluatedObject;
        return Expression(std::move(node));
    }();
    return self;
}

Expression Expression::expressionForKeyPath(const QString &keyPath)
{
    auto node = std::make_shared<Node>();
    node->type = Type::KeyPath;
    node->text = keyPath;
    return Expression(std::move(node));
}

Expression Expression::expressionForVariable(const QString &name)
{
    auto node = std::make_shared<Node>();
    node->type = Type::Variable;
    node->text = name;
    return Expression(std::move(node));
}

// A list made only of constants, the empty list included, becomes one constant array. So x IN {1,
// 2, 3} need not rebuild its list for each object, and comparisonPredicate() can prepare it. Such
// an expression reports ConstantValue and its collection() is empty.
Expression Expression::expressionForAggregate(std::vector<Expression> elements)
{
    bool allConstant = true;
    for (const Expression &e : elements)
        allConstant = allConstant && e.expressionType() == Type::ConstantValue;
    if (allConstant) {
        Array values;
        values.reserve(elements.size());
        for (const Expression &e : elements)
            values.push_back(e.constantValue());
        return expressionForConstantValue(Value(std::move(values)));
    }
    auto node = std::make_shared<Node>();
    node->type = Type::Aggregate;
    node->elements = std::move(elements);
    return Expression(std::move(node));
}

Expression::Type Expression::expressionType() const noexcept { return d_->type; }

const Value &Expression::constantValue() const noexcept
{
    return d_->type == Type::ConstantValue ? d_->constant : nullValue();
}

const QString &Expression::keyPath() const noexcept { return d_->type == Type::KeyPath ? d_->text : emptyString(); }

const QString &Expression::variable() const noexcept { return d_->type == Type::Variable ? d_->text : emptyString(); }

const std::vector<Expression> &Expression::collection() const noexcept
{
    return d_->type == Type::Aggregate ? d_->elements : noExpressions();
}

// ok is written only on failure, so the caller sets it to true beforehand. It may be null if the
// caller does not need to know.
Value Expression::expressionValueWithObject(const Value &object, const Value &variables, bool *ok) const
{
    switch (d_->type) {
    case Type::ConstantValue:
        return d_->constant;
    case Type::EvaluatedObject:
        return object;
    case Type::KeyPath:
        return detail::valueForKeyPathOf(object, d_->text);
    case Type::Variable: {
        // Anything other than a dictionary, such as the null Value passed when there are no
        // variables, counts as having no entry.
        const Value *found = variables.isDictionary() ? variables.toDictionary().find(Value(d_->text)) : nullptr;
        if (!found) {
            if (ok)
                *ok = false;
            return Value();
        }
        return *found;
    }
    case Type::Aggregate: {
        Array values;
        values.reserve(d_->elements.size());
        // A missing variable does not stop the loop. Its place gets a null and ok stays false, so
        // the caller must discard the array.
        for (const Expression &e : d_->elements)
            values.push_back(e.expressionValueWithObject(object, variables, ok));
        return Value(std::move(values));
    }
    }
    return Value();
}

bool operator==(const Expression &a, const Expression &b)
{
    // Handles copied from one another share a node, which spares walking the tree.
    if (a.d_ == b.d_)
        return true;
    const Expression::Node &x = *a.d_;
    const Expression::Node &y = *b.d_;
    if (x.type != y.type)
        return false;
    switch (x.type) {
    case Expression::Type::ConstantValue:
        return x.constant == y.constant;
    case Expression::Type::EvaluatedObject:
        return true;
    case Expression::Type::KeyPath:
    case Expression::Type::Variable:
        return x.text == y.text;
    case Expression::Type::Aggregate:
        return x.elements == y.elements;
    }
    return false;
}

// Takes in just the type and the field that operator== compares for that type, so equal
// expressions get equal hashes. A new field must be added to both.
std::size_t Expression::hash() const noexcept
{
    std::size_t h = static_cast<std::size_t>(d_->type) + 1;
    switch (d_->type) {
    case Type::ConstantValue:
        return combineHash(h, d_->constant.hash());
    case Type::EvaluatedObject:
        return h;
    case Type::KeyPath:
    case Type::Variable:
        return combineHash(h, qHash(d_->text));
    case Type::Aggregate:
        for (const Expression &e : d_->elements)
            h = combineHash(h, e.hash());
        return h;
    }
    return h;
}

// ---------------------------------------------------------------------------------------------------
// Printing

namespace {

// Words of the format that cannot stand as a key unless escaped with "#".
bool isReservedWord(QStringView word)
{
    static const char *const words[] = {
        "AND",  "OR",      "NOT",      "ANY",        "ALL",      "SOME",          "NONE",           "IN",
        "LIKE", "MATCHES", "CONTAINS", "BEGINSWITH", "ENDSWITH", "BETWEEN",       "NULL",           "NIL",
        "SELF", "TRUE",    "YES",      "FALSE",      "NO",       "TRUEPREDICATE", "FALSEPREDICATE", "FIRST",
        "LAST", "SIZE",    "ANYKEY",   "SUBQUERY",   "FUNCTION", "FETCH",         "CAST",           "UTI",
    };
    for (const char *w : words) {
        if (word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Letters and digits of any script pass, but the test goes by UTF-16 unit, so characters above
// U+FFFF are refused.
bool isIdentifier(QStringView s)
{
    if (s.isEmpty())
        return false;
    if (!(s.front().isLetter() || s.front() == u'_'))
        return false;
    for (QChar c : s) {
        if (!(c.isLetterOrNumber() || c == u'_'))
            return false;
    }
    return true;
}

// FloatingPointShortest yields the fewest digits that still read back as the same double.
QString formatDouble(double d) { return QString::number(d, 'g', QLocale::FloatingPointShortest); }

// A double as the decimal its literal reads back as (so that printing is stable), or in the shortest
// exponent form where it lies outside the decimal range.
QString formatDoubleConstant(double d)
{
    const Decimal decimal(d);
    // A zero decimal from a nonzero d means that the number was too small for Decimal. Printing it
    // would turn a tiny value into 0, so the exponent form is used instead.
    if (!decimal.isNaN() && (!decimal.isZero() || d == 0))
        return decimal.toString();
    return formatDouble(d);
}

void appendQuotedString(QString &out, const QString &s)
{
    out += u'"';
    for (QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += u"\\\"";
            break;
        case u'\\':
            out += u"\\\\";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\t':
            out += u"\\t";
            break;
        default:
            if (u < 0x20 || u == 0x7f)
                out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
}

// A value without a literal form: shown inside "<...>", which the format does not read.
void appendOpaque(QString &out, const Value &v)
{
    // simplified() squeezes line breaks and runs of spaces into single spaces, which keeps the
    // format on one line. A description already in angle brackets gets no second pair.
    const QString description = v.description().simplified();
    if (description.startsWith(u'<') && description.endsWith(u'>')) {
        out += description;
    } else {
        out += u'<';
        out += description;
        out += u'>';
    }
}

void appendConstant(QString &out, const Value &v)
{
    switch (v.kind()) {
    case Value::Kind::Null:
        out += u"nil";
        return;
    case Value::Kind::Bool:
        out += v.toBool() ? u"TRUE" : u"FALSE";
        return;
    case Value::Kind::Integer:
        out += QString::number(v.toInt64());
        return;
    case Value::Kind::Double: {
        const double d = v.toDouble();
        // Infinities and NaN have no decimal digits to print, so they take the opaque form.
        if (std::isfinite(d))
            out += formatDoubleConstant(d);
        else
            appendOpaque(out, v);
        return;
    }
    case Value::Kind::Decimal: {
        const Decimal d = v.toDecimal();
        if (d.isNaN())
            appendOpaque(out, v);
        else
            out += d.toString();
        return;
    }
    case Value::Kind::String:
        appendQuotedString(out, v.toString());
        return;
    case Value::Kind::Date: {
        // A date is printed as its seconds since the reference date, so 60 seconds after it gives
        // CAST(60, "NSDate"). An interval outside the range of Date is shown opaquely instead.
        const double seconds = v.toDate().timeIntervalSinceReferenceDate();
        if (!Date::isRepresentableTimeInterval(seconds)) {
            appendOpaque(out, v);
            return;
        }
        out += u"CAST(";
        out += formatDouble(seconds);
        out += u", \"NSDate\")";
        return;
    }
    case Value::Kind::Array:
    case Value::Kind::Set: {
        // Arrays and sets look the same in print, so the text alone does not tell which one the
        // constant was. Nested collections recurse and yield nested braces.
        out += u'{';
        bool first = true;
        for (const Value &member : membersOf(v)) {
            if (!first)
                out += u", ";
            first = false;
            appendConstant(out, member);
        }
        out += u'}';
        return;
    }
    case Value::Kind::Data:
    case Value::Kind::Dictionary:
    case Value::Kind::Object:
        appendOpaque(out, v);
        return;
    }
}

void appendKeyPath(QString &out, const QString &keyPath)
{
    bool first = true;
    // Empty parts are kept so that each dot of the key path reappears in the output. The escape
    // applies per component: order.size prints as order.#size.
    for (QStringView component : QStringView(keyPath).tokenize(u'.', Qt::KeepEmptyParts)) {
        if (!first)
            out += u'.';
        first = false;
        if (isReservedWord(component))
            out += u'#';
        out += component;
    }
}

const char16_t *optionsText(Options options)
{
    const bool c = options & Predicate::CaseInsensitive;
    const bool d = options & Predicate::DiacriticInsensitive;
    return c && d ? u"[cd]" : c ? u"[c]" : d ? u"[d]" : u"";
}

} // namespace

// Elements of an aggregate are formatted by recursion, so a mix such as {$low, 5} prints each in
// its own notation, and braces look the same as for a constant array.
QString Expression::format() const
{
    QString out;
    switch (d_->type) {
    case Type::ConstantValue:
        appendConstant(out, d_->constant);
        break;
    case Type::EvaluatedObject:
        out = QStringLiteral("SELF");
        break;
    case Type::KeyPath:
        appendKeyPath(out, d_->text);
        break;
    case Type::Variable:
        out = u'$' + d_->text;
        break;
    case Type::Aggregate: {
        out += u'{';
        bool first = true;
        for (const Expression &e : d_->elements) {
            if (!first)
                out += u", ";
            first = false;
            out += e.format();
        }
        out += u'}';
        break;
    }
    }
    return out;
}

bool Expression::isValidKeyPath(QStringView keyPath)
{
    if (keyPath.isEmpty())
        return false;
    for (QStringView component : keyPath.tokenize(u'.', Qt::KeepEmptyParts)) {
        // One leading "@" is allowed per component, as in items.@count. A lone "@" leaves an empty
        // rest and fails, and so does the empty component in a..b. Reserved words pass, because
        // appendKeyPath() can escape them.
        if (component.startsWith(u'@'))
            component = component.mid(1);
        if (!isIdentifier(component))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Predicate

Predicate Predicate::predicateWithValue(bool value)
{
    static const Predicate truePredicate = [] {
        auto node = std::make_shared<Node>();
        node->type = Type::True;
        return Predicate(std::move(node));
    }();
    static const Predicate falsePredicate = [] {
        auto node = std::make_shared<Node>();
        node->type = Type::False;
        return Predicate(std::move(node));
    }();
    return value ? truePredicate : falsePredicate;
}

Predicate Predicate::comparisonPredicate(Expression left, Operator op, Expression right, Modifier modifier,
                                         Options options)
{
    auto node = std::make_shared<Node>();
    node->type = Type::Comparison;
    node->left = std::move(left);
    node->right = std::move(right);
    node->op = op;
    node->modifier = modifier;
    // Other option bits are dropped, so that tests for "no options", equality and the hash depend
    // on these two alone.
    node->options = options & Options(CaseInsensitive | DiacriticInsensitive);

    const Expression &r = node->right;
    if (r.expressionType() == Expression::Type::ConstantValue) {
        const Value &constant = r.constantValue();
        if (constant.isString()) {
            node->rightIsConstantString = true;
            // For LIKE the pattern is compiled from the folded text. MATCHES gets the raw
            // constant, because folding the case would change escapes, and compileMatches()
            // applies the options itself.
            node->foldedRight = foldString(constant.toString(), node->options);
            if (op == Operator::Like)
                node->like = compileLike(node->foldedRight);
            else if (op == Operator::Matches)
                node->regex = compileMatches(constant.toString(), node->options);
        } else if (op == Operator::In && isCollection(constant) && !node->options && constant.count() > 8) {
            // Up to 8 members are scanned one by one at evaluation; from 9 on a Set is built here
            // once for all later lookups.
            Set members;
            for (const Value &member : membersOf(constant))
                members.insert(member);
            node->members = std::move(members);
        }
    }
    return Predicate(std::move(node));
}

namespace {

// Null predicates are left out. With none remaining the result is TRUE for And and FALSE for Or,
// the values that do not affect a larger combination; a single one is returned unwrapped. So
// make() always receives at least two, and And or Or nodes never have fewer.
template <typename Make>
Predicate compound(std::vector<Predicate> subpredicates, Predicate::Type type, Make make)
{
    std::vector<Predicate> kept;
    kept.reserve(subpredicates.size());
    for (Predicate &p : subpredicates) {
        if (!p.isNull())
            kept.push_back(std::move(p));
    }
    if (kept.empty())
        return Predicate::predicateWithValue(type == Predicate::Type::And);
    if (kept.size() == 1)
        return std::move(kept.front());
    return make(std::move(kept));
}

} // namespace

Predicate Predicate::andPredicateWithSubpredicates(std::vector<Predicate> subpredicates)
{
    return compound(std::move(subpredicates), Type::And, [](std::vector<Predicate> kept) {
        auto node = std::make_shared<Node>();
        node->type = Type::And;
        node->subpredicates = std::move(kept);
        return Predicate(std::move(node));
    });
}

Predicate Predicate::orPredicateWithSubpredicates(std::vector<Predicate> subpredicates)
{
    return compound(std::move(subpredicates), Type::Or, [](std::vector<Predicate> kept) {
        auto node = std::make_shared<Node>();
        node->type = Type::Or;
        node->subpredicates = std::move(kept);
        return Predicate(std::move(node));
    });
}

Predicate Predicate::notPredicateWithSubpredicate(Predicate subpredicate)
{
    auto node = std::make_shared<Node>();
    node->type = Type::Not;
    // A null predicate matches everything, so its negation is NOT TRUEPREDICATE. Storing a real
    // node also spares evaluate() a null check.
    node->subpredicates.push_back(subpredicate.isNull() ? predicateWithValue(true) : std::move(subpredicate));
    return Predicate(std::move(node));
}

// A null predicate reports True, matching how it evaluates. Use isNull() to tell it from
// TRUEPREDICATE.
Predicate::Type Predicate::predicateType() const noexcept { return d_ ? d_->type : Type::True; }

// The accessors from here to options() answer with a neutral default for anything but a
// comparison, so check predicateType() before trusting, say, EqualTo.
const Expression &Predicate::leftExpression() const noexcept
{
    return d_ && d_->type == Type::Comparison ? d_->left : nilExpression();
}

const Expression &Predicate::rightExpression() const noexcept
{
    return d_ && d_->type == Type::Comparison ? d_->right : nilExpression();
}

Predicate::Operator Predicate::predicateOperatorType() const noexcept
{
    return d_ && d_->type == Type::Comparison ? d_->op : Operator::EqualTo;
}

Predicate::Modifier Predicate::comparisonPredicateModifier() const noexcept
{
    return d_ && d_->type == Type::Comparison ? d_->modifier : Modifier::Direct;
}

Predicate::Options Predicate::options() const noexcept
{
    return d_ && d_->type == Type::Comparison ? d_->options : Options();
}

const std::vector<Predicate> &Predicate::subpredicates() const noexcept
{
    return d_ ? d_->subpredicates : noPredicates();
}

bool Predicate::evaluateWithObject(const Value &object) const { return evaluateWithObject(object, Value(), nullptr); }

// A false result can mean no match or a variable without a value. Only error tells them apart, and
// it is written on failure alone, so clear it before the call.
bool Predicate::evaluateWithObject(const Value &object, const Value &variables, QString *error) const
{
    if (!d_)
        return true;
    bool ok = true;
    const bool result = d_->evaluate(object, variables, ok);
    if (!ok) {
        if (error)
            *error = QStringLiteral("A variable of the predicate \"%1\" has no value.").arg(predicateFormat());
        return false;
    }
    return result;
}

// Keeps the order of the objects. No variables are passed on, so an object whose evaluation
// reaches one is left out; replace them first with predicateWithSubstitutionVariables().
Array Predicate::filteredArray(const Array &objects) const
{
    if (!d_)
        return objects;
    Array kept;
    for (const Value &object : objects) {
        if (evaluateWithObject(object))
            kept.push_back(object);
    }
    return kept;
}

namespace {

// Returns nothing at the first variable without a value and leaves its name in missing, which must
// not be null. Expressions without variables are returned as they are and share their node.
std::optional<Expression> substituted(const Expression &e, const Value &variables, QString *missing)
{
    switch (e.expressionType()) {
    case Expression::Type::Variable: {
        const Value *found = variables.isDictionary() ? variables.toDictionary().find(Value(e.variable())) : nullptr;
        if (!found) {
            *missing = e.variable();
            return std::nullopt;
        }
        return Expression::expressionForConstantValue(*found);
    }
    case Expression::Type::Aggregate: {
        std::vector<Expression> elements;
        for (const Expression &element : e.collection()) {
            std::optional<Expression> s = substituted(element, variables, missing);
            if (!s)
                return std::nullopt;
            elements.push_back(std::move(*s));
        }
        // Going through the factory lets the list collapse: {$a, 3} with a = 1 becomes the
        // constant array {1, 3}.
        return Expression::expressionForAggregate(std::move(elements));
    }
    default:
        return e;
    }
}

// A null result signals failure, which is unambiguous because every rebuilt predicate has a node.
// All branches are visited, so a variable that evaluation would skip by stopping early must have a
// value here.
Predicate substitutedPredicate(const Predicate &p, const Value &variables, QString *missing)
{
    switch (p.predicateType()) {
    case Predicate::Type::True:
    case Predicate::Type::False:
        return p;
    case Predicate::Type::Comparison: {
        std::optional<Expression> l = substituted(p.leftExpression(), variables, missing);
        if (!l)
            return Predicate();
        std::optional<Expression> r = substituted(p.rightExpression(), variables, missing);
        if (!r)
            return Predicate();
        // Built anew instead of copied, so that a right side that has just become constant gets
        // its folded text, compiled pattern or lookup set.
        return Predicate::comparisonPredicate(std::move(*l), p.predicateOperatorType(), std::move(*r),
                                              p.comparisonPredicateModifier(), p.options());
    }
    case Predicate::Type::And:
    case Predicate::Type::Or: {
        std::vector<Predicate> subs;
        for (const Predicate &sub : p.subpredicates()) {
            Predicate s = substitutedPredicate(sub, variables, missing);
            if (s.isNull())
                return Predicate();
            subs.push_back(std::move(s));
        }
        return p.predicateType() == Predicate::Type::And ? Predicate::andPredicateWithSubpredicates(std::move(subs))
                                                         : Predicate::orPredicateWithSubpredicates(std::move(subs));
    }
    case Predicate::Type::Not: {
        Predicate s = substitutedPredicate(p.subpredicates().front(), variables, missing);
        return s.isNull() ? Predicate() : Predicate::notPredicateWithSubpredicate(std::move(s));
    }
    }
    return Predicate();
}

} // namespace

Predicate Predicate::predicateWithSubstitutionVariables(const Value &variables, QString *error) const
{
    // A null predicate has nothing to replace and yields null without an error, so a null result
    // alone does not prove failure.
    if (!d_)
        return Predicate();
    QString missing;
    Predicate result = substitutedPredicate(*this, variables, &missing);
    // Both arguments go into a single arg() call, which fills the places in one pass. A "%1" or
    // "%2" inside the inserted text is thus left alone.
    if (result.isNull() && error)
        *error = QStringLiteral("No value for the variable \"$%1\" of the predicate \"%2\".")
                     .arg(missing, predicateFormat());
    return result;
}

// predicateFormat() prints these words, so changing one changes the text of every stored or
// displayed format that uses it.
const char *Predicate::operatorName(Operator op) noexcept
{
    switch (op) {
    case Operator::LessThan:
        return "<";
    case Operator::LessThanOrEqualTo:
        return "<=";
    case Operator::GreaterThan:
        return ">";
    case Operator::GreaterThanOrEqualTo:
        return ">=";
    case Operator::EqualTo:
        return "==";
    case Operator::NotEqualTo:
        return "!=";
    case Operator::Matches:
        return "MATCHES";
    case Operator::Like:
        return "LIKE";
    case Operator::BeginsWith:
        return "BEGINSWITH";
    case Operator::EndsWith:
        return "ENDSWITH";
    case Operator::In:
        return "IN";
    case Operator::Contains:
        return "CONTAINS";
    case Operator::Between:
        return "BETWEEN";
    }
    return "==";
}

namespace {

void appendPredicate(QString &out, const Predicate &p)
{
    // And and Or operands always get parentheses, so the text does not lean on operator precedence
    // and nesting stays visible. An And of (a Or b) and c prints as (a OR b) AND c.
    const auto appendOperand = [&out](const Predicate &sub) {
        const Predicate::Type t = sub.predicateType();
        if (t == Predicate::Type::And || t == Predicate::Type::Or) {
            out += u'(';
            appendPredicate(out, sub);
            out += u')';
        } else {
            appendPredicate(out, sub);
        }
    };
    switch (p.predicateType()) {
    case Predicate::Type::True:
        out += u"TRUEPREDICATE";
        return;
    case Predicate::Type::False:
        out += u"FALSEPREDICATE";
        return;
    case Predicate::Type::And:
    case Predicate::Type::Or: {
        const char16_t *joiner = p.predicateType() == Predicate::Type::And ? u" AND " : u" OR ";
        bool first = true;
        for (const Predicate &sub : p.subpredicates()) {
            if (!first)
                out += joiner;
            first = false;
            appendOperand(sub);
        }
        return;
    }
    case Predicate::Type::Not:
        out += u"NOT ";
        // A comparison stays bare after NOT, as in NOT x == 1, where the negation covers the whole
        // comparison.
        appendOperand(p.subpredicates().front());
        return;
    case Predicate::Type::Comparison:
        switch (p.comparisonPredicateModifier()) {
        case Predicate::Modifier::Any:
            out += u"ANY ";
            break;
        case Predicate::Modifier::All:
            out += u"ALL ";
            break;
        case Predicate::Modifier::Direct:
            break;
        }
        out += p.leftExpression().format();
        out += u' ';
        out += QLatin1String(Predicate::operatorName(p.predicateOperatorType()));
        // The options follow the operator without a space, giving for example name BEGINSWITH[cd]
        // "a".
        out += optionsText(p.options());
        out += u' ';
        out += p.rightExpression().format();
        return;
    }
}

} // namespace

// A null predicate prints as an empty string, whereas one made by predicateWithValue(true) prints
// TRUEPREDICATE.
QString Predicate::predicateFormat() const
{
    QString out;
    if (d_)
        appendPredicate(out, *this);
    return out;
}

// Compares structure, not meaning: a AND b differs from b AND a, and a null predicate equals only
// another null one, although TRUEPREDICATE evaluates alike.
bool operator==(const Predicate &a, const Predicate &b)
{
    if (a.d_ == b.d_)
        return true;
    if (!a.d_ || !b.d_)
        return false;
    const Predicate::Node &x = *a.d_;
    const Predicate::Node &y = *b.d_;
    if (x.type != y.type)
        return false;
    switch (x.type) {
    case Predicate::Type::True:
    case Predicate::Type::False:
        return true;
    case Predicate::Type::Comparison:
        return x.op == y.op && x.modifier == y.modifier && x.options == y.options && x.left == y.left &&
            x.right == y.right;
    case Predicate::Type::And:
    case Predicate::Type::Or:
    case Predicate::Type::Not:
        return x.subpredicates == y.subpredicates;
    }
    return false;
}

// Mixes in the same fields that operator== compares, in a fixed order, so equal predicates hash
// alike. Null gives 0.
std::size_t Predicate::hash() const noexcept
{
    if (!d_)
        return 0;
    std::size_t h = static_cast<std::size_t>(d_->type) + 0x51;
    switch (d_->type) {
    case Type::True:
    case Type::False:
        return h;
    case Type::Comparison:
        h = combineHash(h, static_cast<std::size_t>(d_->op));
        h = combineHash(h, static_cast<std::size_t>(d_->modifier));
        h = combineHash(h, static_cast<std::size_t>(d_->options.toInt()));
        h = combineHash(h, d_->left.hash());
        return combineHash(h, d_->right.hash());
    case Type::And:
    case Type::Or:
    case Type::Not:
        for (const Predicate &sub : d_->subpredicates)
            h = combineHash(h, sub.hash());
        return h;
    }
    return h;
}

// Offers the folding of [c] and [d] to callers that have two flags instead of Options, so their
// text folds exactly as it does in a comparison.
QString foldedString(const QString &text, bool caseInsensitive, bool diacriticInsensitive)
{
    Options options;
    if (caseInsensitive)
        options |= Predicate::CaseInsensitive;
    if (diacriticInsensitive)
        options |= Predicate::DiacriticInsensitive;
    return foldString(text, options);
}

} // namespace kit
