#include "KTExpressionDump.h"

#include <QStringList>

namespace {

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
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            result += c;
        }
    }
    result += QLatin1Char('\'');
    return result;
}

struct ConstantText
{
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
    QString operator()(const KTTemplateOutput &) const { return QStringLiteral("@output"); }
};

class Dumper
{
public:
    explicit Dumper(bool withLocations) : withLocations_(withLocations) {}

    QString dump(const KTExpressionPtr &expression) const
    {
        if (!expression)
            return QStringLiteral("<none>");
        const KTExpression &node = *expression;
        switch (node.kind()) {
        case KTExpression::Kind::Environment:
            return list(QStringLiteral("environment"), node, {});
        case KTExpression::Kind::Identifier:
            return static_cast<const KTIdentifierExpression &>(node).identifier() + at(node);
        case KTExpression::Kind::Constant:
            return KTDumpConstant(static_cast<const KTConstantExpression &>(node).value()) + at(node);
        case KTExpression::Kind::Invocation: {
            const auto &invocation = static_cast<const KTInvocationExpression &>(node);
            QStringList parts{dump(invocation.receiver())};
            parts += dumpAll(invocation.arguments());
            return list(invocation.selector() + (invocation.isSafe() ? QStringLiteral("!") : QString()), node, parts);
        }
        case KTExpression::Kind::Closure: {
            const auto &closure = static_cast<const KTClosureExpression &>(node);
            QStringList parts;
            if (closure.formalArguments())
                parts << names(*closure.formalArguments());
            if (closure.body())
                parts << dump(closure.body());
            return list(QStringLiteral("closure"), node, parts);
        }
        case KTExpression::Kind::IndexSet:
            return list(QStringLiteral("indexes"), node,
                        dumpAll(static_cast<const KTIndexSetExpression &>(node).expressions()));
        case KTExpression::Kind::Array: {
            const auto &array = static_cast<const KTArrayExpression &>(node);
            QStringList parts{KTDumpConstant(array.object()), array.selector()};
            parts += dumpAll(array.expressions());
            return list(QStringLiteral("array"), node, parts);
        }
        case KTExpression::Kind::Assignment: {
            const auto &assignment = static_cast<const KTAssignmentExpression &>(node);
            return list(QStringLiteral("assign"), node, {names(assignment.identifiers()), dump(assignment.expression())});
        }
        case KTExpression::Kind::SimpleAssignment: {
            const auto &assignment = static_cast<const KTSimpleAssignmentExpression &>(node);
            return list(QStringLiteral("set"), node, {assignment.identifier(), dump(assignment.expression())});
        }
        case KTExpression::Kind::Sequence:
            return list(QStringLiteral("seq"), node,
                        dumpAll(static_cast<const KTSequenceExpression &>(node).expressions()));
        }
        return QString();
    }

private:
    QString at(const KTExpression &node) const
    {
        if (!withLocations_)
            return QString();
        return QStringLiteral("@%1:%2").arg(node.location().line).arg(node.location().column);
    }

    QString list(const QString &head, const KTExpression &node, const QStringList &parts) const
    {
        QString result = QLatin1Char('(') + head + at(node);
        for (const QString &part : parts)
            result += QLatin1Char(' ') + part;
        return result + QLatin1Char(')');
    }

    static QString names(const QStringList &identifiers)
    {
        return QLatin1Char('[') + identifiers.join(QLatin1Char(' ')) + QLatin1Char(']');
    }

    QStringList dumpAll(const KTExpressionList &expressions) const
    {
        QStringList parts;
        for (const KTExpressionPtr &expression : expressions)
            parts << dump(expression);
        return parts;
    }

    bool withLocations_;
};

} // namespace

QString KTDumpConstant(const KTConstantValue &value)
{
    return std::visit(ConstantText{}, value);
}

QString KTDumpExpression(const KTExpressionPtr &expression, bool withLocations)
{
    return Dumper(withLocations).dump(expression);
}
