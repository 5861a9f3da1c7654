#pragma once

// kit::Predicate — a condition over objects and values, written in the platform's predicate format:
//
//     portfolio = %@ AND instrument = %@ AND date < %@
//     name CONTAINS[cd] %@ OR symbol BEGINSWITH[c] "AB"
//     ANY transactions.amount > 100
//     NOT (type == "Stock" AND marketCap IN {4, 5, 6})
//     name LIKE[cd] "div*"   price BETWEEN {10, 20}   name contains[c] $value
//
// A predicate is an immutable tree of comparisons, compounds (AND, OR, NOT) and the constant predicates
// TRUEPREDICATE and FALSEPREDICATE. Comparisons compare two expressions: constants, key paths (taken
// from the evaluated object through key-value coding), SELF, $variables and aggregates {a, b}.
//
// Arguments: %@ (and %d %i %u %ld %lu %lld %llu %f %s) bind the next argument as a constant value, %K
// binds it as a key path. Arguments are never spliced into the text: a string bound with %@ is one
// constant whatever it holds; only a LIKE pattern gives "*" and "?" their wildcard meaning.
//
// Options after an operator: [c] case-insensitive (Unicode case folding), [d] diacritic-insensitive
// (canonical decomposition without the combining marks: "é" matches "e"), [cd] both; the letters n, l
// and i are accepted and change nothing.
//
// predicateFormat() prints a text that parses back to an equal predicate, so predicates are stored as
// that text. Number literals with a fraction or an exponent read as exact decimals; dates print as
// CAST(seconds since 2001-01-01, "NSDate"); a set prints like an array and reads back as one. Constants without a literal form (objects, data, dictionaries, NaN and infinities) print
// inside "<...>", which does not parse: such a predicate can be shown but not stored.
//
// Parsing never crashes and never throws: text it does not understand (FUNCTION, SUBQUERY, arithmetic,
// index expressions, unknown operators) gives a null predicate and a message naming the offset. The
// length of a format and the nesting of what it holds are bounded.
//
// Key paths are read through key-value coding (KeyValueCoding.h); a key that does not apply to an
// object (a bond's market capitalisation) reads as nil. An empty string is contained in, begins and
// ends every string.
//
// Predicates are immutable values: cheap to copy, shared between copies and between threads.

#include "Value.h"

#include <QFlags>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kit {

class Predicate;

class Expression
{
public:
    enum class Type : std::uint8_t {
        ConstantValue, // a value (an aggregate of constants is a constant array)
        EvaluatedObject, // SELF
        KeyPath, // a key path taken from the evaluated object
        Variable, // $name, from the substitution variables
        Aggregate, // {a, b, ...} with at least one element that is not a constant
    };

    // The constant nil.
    Expression();

    static Expression expressionForConstantValue(Value value);
    static Expression expressionForEvaluatedObject();
    // Components joined by "."; a component is an identifier or a collection operator ("@count").
    static Expression expressionForKeyPath(const QString &keyPath);
    static Expression expressionForVariable(const QString &name);
    // Elements that are all constants make one constant array.
    static Expression expressionForAggregate(std::vector<Expression> elements);

    Type expressionType() const noexcept;
    // The constant (null for other types).
    const Value &constantValue() const noexcept;
    // The key path of a KeyPath expression (empty for other types).
    const QString &keyPath() const noexcept;
    // The name of a Variable expression, without "$" (empty for other types).
    const QString &variable() const noexcept;
    // The elements of an Aggregate expression (empty for other types).
    const std::vector<Expression> &collection() const noexcept;

    // The expression's value for an object; `variables` is a dictionary from names to values. A
    // variable without a value answers null and sets *ok (when given) to false.
    Value expressionValueWithObject(const Value &object, const Value &variables = Value(), bool *ok = nullptr) const;

    // The expression in the predicate format.
    QString format() const;
    // Whether a key path is one that the format can write: identifier components or collection
    // operators, joined by ".".
    static bool isValidKeyPath(QStringView keyPath);

    friend bool operator==(const Expression &a, const Expression &b);
    std::size_t hash() const noexcept;

private:
    struct Node;
    explicit Expression(std::shared_ptr<const Node> node) noexcept : d_(std::move(node)) { }
    static const std::shared_ptr<const Node> &nilNode();
    std::shared_ptr<const Node> d_;
};

class Predicate
{
public:
    enum class Type : std::uint8_t { True, False, Comparison, And, Or, Not };

    enum class Operator : std::uint8_t {
        LessThan,
        LessThanOrEqualTo,
        GreaterThan,
        GreaterThanOrEqualTo,
        EqualTo,
        NotEqualTo,
        Matches,
        Like,
        BeginsWith,
        EndsWith,
        In,
        Contains,
        Between,
    };

    // ANY (also written SOME) and ALL apply a comparison to every member of the left-hand collection;
    // NONE is written as NOT ANY.
    enum class Modifier : std::uint8_t { Direct, Any, All };

    enum Option : std::uint8_t {
        CaseInsensitive = 1,
        DiacriticInsensitive = 2,
    };
    Q_DECLARE_FLAGS(Options, Option)

    // The longest format text predicateWithFormat reads, in UTF-16 code units.
    static constexpr qsizetype kMaxFormatLength = 65536;
    // The deepest nesting of parentheses, NOT, aggregates and CAST it reads.
    static constexpr int kMaxNesting = 64;

    // The null predicate: no condition. It evaluates to true and prints as an empty text.
    Predicate() noexcept = default;

    // Parses a format string. Placeholders take the arguments in order; extra arguments are ignored.
    // On failure answers the null predicate and sets *error (when given) to a message naming the
    // offset and the reason.
    static Predicate predicateWithFormat(QStringView format, const Array &arguments = {}, QString *error = nullptr);
    // The same with a UTF-8 format.
    static Predicate predicateWithFormat(const char *format, const Array &arguments = {}, QString *error = nullptr)
    {
        return predicateWithFormat(QStringView(QString::fromUtf8(format)), arguments, error);
    }
    // TRUEPREDICATE or FALSEPREDICATE.
    static Predicate predicateWithValue(bool value);
    static Predicate comparisonPredicate(Expression left, Operator op, Expression right,
                                         Modifier modifier = Modifier::Direct, Options options = {});
    // A compound of one subpredicate is that subpredicate; of none, TRUEPREDICATE for AND and
    // FALSEPREDICATE for OR. Null subpredicates are left out.
    static Predicate andPredicateWithSubpredicates(std::vector<Predicate> subpredicates);
    static Predicate orPredicateWithSubpredicates(std::vector<Predicate> subpredicates);
    static Predicate notPredicateWithSubpredicate(Predicate subpredicate);

    bool isNull() const noexcept { return !d_; }
    explicit operator bool() const noexcept { return d_ != nullptr; }
    // The type; a null predicate answers True.
    Type predicateType() const noexcept;

    // Comparisons; other types answer a nil expression, EqualTo, Direct and no options.
    const Expression &leftExpression() const noexcept;
    const Expression &rightExpression() const noexcept;
    Operator predicateOperatorType() const noexcept;
    Modifier comparisonPredicateModifier() const noexcept;
    Options options() const noexcept;
    // Compounds (one for NOT); empty for other types.
    const std::vector<Predicate> &subpredicates() const noexcept;

    // Whether the object satisfies the predicate; the null predicate accepts everything.
    bool evaluateWithObject(const Value &object) const;
    // With $variables from a dictionary. A variable without a value makes the whole evaluation false
    // and sets *error (when given).
    bool evaluateWithObject(const Value &object, const Value &variables, QString *error = nullptr) const;
    // The members of the array that satisfy the predicate, in their order.
    Array filteredArray(const Array &objects) const;

    // A copy with every $variable replaced by its value from the dictionary; the null predicate
    // and *error when a variable has no value.
    Predicate predicateWithSubstitutionVariables(const Value &variables, QString *error = nullptr) const;

    // The predicate in the predicate format; empty for the null predicate.
    QString predicateFormat() const;

    static const char *operatorName(Operator op) noexcept;

    friend bool operator==(const Predicate &a, const Predicate &b);
    std::size_t hash() const noexcept;

private:
    struct Node;
    explicit Predicate(std::shared_ptr<const Node> node) noexcept : d_(std::move(node)) { }
    std::shared_ptr<const Node> d_;
};

inline std::size_t qHash(const Predicate &p, std::size_t seed = 0) noexcept { return p.hash() ^ seed; }

inline std::size_t qHash(const Expression &e, std::size_t seed = 0) noexcept { return e.hash() ^ seed; }

} // namespace kit

Q_DECLARE_OPERATORS_FOR_FLAGS(kit::Predicate::Options)

template <>
struct std::hash<kit::Predicate>
{
    std::size_t operator()(const kit::Predicate &p) const noexcept { return p.hash(); }
};
