/*
 * Renders an expression tree as nested, parenthesised text. KTDumpExpression makes a Dumper, whose
 * dump switches on the node's kind and comes back to itself through item for child nodes, while
 * every call appends to the buffer that text finally returns. Constants take a separate path:
 * KTDumpConstant picks the ConstantText overload for the variant's alternative and needs no
 * Dumper. Nothing is evaluated, so class names and selectors appear as the tree holds them,
 * whether or not they resolve. The recursion goes as deep as the tree.
 */
#include "KTExpressionDump.h"

#include <QStringList>

#include <variant>

namespace {

// Quote and backslash are escaped so that the closing quote is unambiguous: the text it's comes
// out as 'it\'s'. Characters above 0x7f pass through unchanged.
QString quoted(const QString &text)
{
    QString result = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\'') || c == QLatin1Char('\\')) {
            result += QLatin1Char('\\');
            result += c;
        } else if (c == QLatin1Char('\n')) {
            result += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            result += QLatin1String("\\r");
        } else if (c == QLatin1Char('\t')) {
            result += QLatin1String("\\t");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            // Two hex digits, padded with zero: code 7 becomes \x07. Newline, return and tab also
            // lie below 0x20, so they must be tested before this range.
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            result += c;
        }
    }
    result += QLatin1Char('\'');
    return result;
}

// A new alternative of KTConstantValue needs its own overload here; one that converts implicitly
// to an existing parameter type could otherwise be printed as that type.
struct ConstantText
{
    // Written without quotes, which keeps nil apart from the string 'nil'.
    QString operator()(std::monostate) const { return QStringLiteral("nil"); }
    QString operator()(bool value) const { return value ? QStringLiteral("YES") : QStringLiteral("NO"); }
    QString operator()(std::int32_t value) const { return QString::number(value); }
    QString operator()(const kit::Decimal &value) const { return QStringLiteral("decimal(%1)").arg(value.toString()); }
    QString operator()(const QString &value) const { return quoted(value); }
    QString operator()(const QStringList &value) const
    {
        QString result = QStringLiteral("(keys");
        for (const QString &key : value)
            result += QLatin1Char(' ') + quoted(key);
        return result + QLatin1Char(')');
    }
    QString operator()(const KTClassReference &value) const { return QLatin1Char('@') + value.name; }
    QString operator()(const KTSelectorClosureReference &value) const { return QLatin1Char('#') + value.selector; }
    // Only a marker is written, because the buffer's text is the result of evaluation and not part
    // of the tree.
    QString operator()(const KTTemplateOutput &) const { return QStringLiteral("@output"); }
};

// Writes into one buffer, so that the text of a deep tree takes time in proportion to its length.
class Dumper
{
public:
    explicit Dumper(bool withLocations) : withLocations_(withLocations) { }

    QString text() const { return out_; }

    void dump(const KTExpressionPtr &expression)
    {
        if (!expression) {
            out_ += QLatin1String("<none>");
            return;
        }
        const KTExpression &node = *expression;
        switch (node.kind()) {
        case KTExpression::Kind::Environment:
            open(QStringLiteral("environment"), node);
            break;
        // Identifiers and constants open no parenthesis, so they return here and must not reach
        // the closing one after the switch.
        case KTExpression::Kind::Identifier:
            out_ += static_cast<const KTIdentifierExpression &>(node).identifier();
            at(node);
            return;
        case KTExpression::Kind::Constant:
            out_ += KTDumpConstant(static_cast<const KTConstantExpression &>(node).value());
            at(node);
            return;
        case KTExpression::Kind::Invocation: {
            const auto &invocation = static_cast<const KTInvocationExpression &>(node);
            // A safe send of foo: to x with argument 1 gives (foo:! x 1).
            open(invocation.selector() + (invocation.isSafe() ? QStringLiteral("!") : QString()), node);
            item(invocation.receiver());
            items(invocation.arguments());
            break;
        }
        case KTExpression::Kind::Closure: {
            const auto &closure = static_cast<const KTClosureExpression &>(node);
            open(QStringLiteral("closure"), node);
            // A list that is present but empty prints as [], which differs from having no list.
            if (closure.formalArguments())
                word(names(*closure.formalArguments()));
            if (closure.body())
                item(closure.body());
            break;
        }
        case KTExpression::Kind::IndexSet:
            open(QStringLiteral("indexes"), node);
            items(static_cast<const KTIndexSetExpression &>(node).expressions());
            break;
        case KTExpression::Kind::Array: {
            const auto &array = static_cast<const KTArrayExpression &>(node);
            open(QStringLiteral("array"), node);
            // The object is a plain constant value and not a node, so it has no location to print.
            word(KTDumpConstant(array.object()));
            word(array.selector());
            items(array.expressions());
            break;
        }
        case KTExpression::Kind::Assignment: {
            const auto &assignment = static_cast<const KTAssignmentExpression &>(node);
            open(QStringLiteral("assign"), node);
            word(names(assignment.identifiers()));
            item(assignment.expression());
            break;
        }
        case KTExpression::Kind::SimpleAssignment: {
            const auto &assignment = static_cast<const KTSimpleAssignmentExpression &>(node);
            open(QStringLiteral("set"), node);
            word(assignment.identifier());
            item(assignment.expression());
            break;
        }
        case KTExpression::Kind::Sequence:
            open(QStringLiteral("seq"), node);
            items(static_cast<const KTSequenceExpression &>(node).expressions());
            break;
        }
        // Closes what open began. A kind that is added to the enum but not to the switch would
        // leave this parenthesis unmatched.
        out_ += QLatin1Char(')');
    }

private:
    void at(const KTExpression &node)
    {
        if (withLocations_)
            out_ += QStringLiteral("@%1:%2").arg(node.location().line).arg(node.location().column);
    }

    void open(const QString &head, const KTExpression &node)
    {
        out_ += QLatin1Char('(');
        out_ += head;
        at(node);
    }

    void word(const QString &text)
    {
        out_ += QLatin1Char(' ');
        out_ += text;
    }

    // The blank goes before the child, so no text ends in a blank and an empty list adds nothing.
    void item(const KTExpressionPtr &expression)
    {
        out_ += QLatin1Char(' ');
        dump(expression);
    }

    void items(const KTExpressionList &expressions)
    {
        for (const KTExpressionPtr &expression : expressions)
            item(expression);
    }

    static QString names(const QStringList &identifiers)
    {
        return QLatin1Char('[') + identifiers.join(QLatin1Char(' ')) + QLatin1Char(']');
    }

    bool withLocations_;
    QString out_;
};

} // namespace

QString KTDumpConstant(const KTConstantValue &value) { return std::visit(ConstantText{}, value); }

QString KTDumpExpression(const KTExpressionPtr &expression, bool withLocations)
{
    Dumper dumper(withLocations);
    dumper.dump(expression);
    return dumper.text();
}
