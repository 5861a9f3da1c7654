#pragma once

#include "KTLocation.h"
#include "kit/Decimal.h"
#include "kit/Object.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

class KTExpression;
using KTExpressionPtr = std::shared_ptr<const KTExpression>;
using KTExpressionList = std::vector<KTExpressionPtr>;

// A class named by the tree (the mutable-array class, a control-flow signal class, ...), resolved
// through the class registry when the tree is evaluated.
struct KTClassReference
{
    QString name;
    friend bool operator==(const KTClassReference &, const KTClassReference &) = default;
};

// A selector closure without a target, made for a '#' literal.
struct KTSelectorClosureReference
{
    QString selector;
    friend bool operator==(const KTSelectorClosureReference &, const KTSelectorClosureReference &) = default;
};

// The mutable text buffer that a template's text and output tags write into.
using KTTemplateOutput = std::shared_ptr<QString>;

// The object a constant node yields. std::monostate is nil (a string literal that is not valid UTF-8).
using KTConstantValue = std::variant<std::monostate, bool, std::int32_t, kit::Decimal, QString, QStringList,
                                     KTClassReference, KTSelectorClosureReference, KTTemplateOutput>;

// The object a constant value stands for, made on first use and the same object on every later
// evaluation (a string literal is one string object, as the platform's constant strings are).
class KTConstantObject
{
public:
    kit::Ref<kit::Object> get(const KTConstantValue &value, KTLocation location) const;

private:
    mutable std::once_flag once_;
    mutable kit::Ref<kit::Object> object_;
};

class KTEnvironment;
class KTEnvironementExpression;
class KTIdentifierExpression;
class KTConstantExpression;
class KTInvocationExpression;
class KTClosureExpression;
class KTIndexSetExpression;
class KTArrayExpression;
class KTAssignmentExpression;
class KTSimpleAssignmentExpression;
class KTSequenceExpression;

// The base of all nodes of a parsed script or template. Nodes are immutable once made and may be
// evaluated repeatedly, on any thread.
class KTExpression
{
public:
    enum class Kind {
        Environment,
        Identifier,
        Constant,
        Invocation,
        Closure,
        IndexSet,
        Array,
        Assignment,
        SimpleAssignment,
        Sequence,
    };

    virtual ~KTExpression();
    KTExpression(const KTExpression &) = delete;
    KTExpression &operator=(const KTExpression &) = delete;

    KTLocation location() const { return location_; }
    virtual Kind kind() const = 0;
    // The number of nodes on the longest path from this node down to a leaf (1 for a leaf).
    std::uint32_t depth() const { return depth_; }

    // The object the node yields in the environment; nil is a null reference. Evaluation errors are
    // raised as platform exceptions (KTException.h); thrown values and the return, break and continue
    // signals pass through. Hosts evaluate through KTEvaluate (KTEvaluation.h), which is the entry's
    // boundary.
    kit::Ref<kit::Object> evaluateWithEnvironment(KTEnvironment &environment) const;

    static std::shared_ptr<KTEnvironementExpression> environmentExpressionWithLocation(KTLocation location);
    static std::shared_ptr<KTIndexSetExpression> indexSetExpressionWithExpressions(KTExpressionList expressions,
                                                                                   KTLocation location);
    static std::shared_ptr<KTSequenceExpression> sequenceExpressionWithExpressions(KTExpressionList expressions,
                                                                                   KTLocation location);
    static std::shared_ptr<KTAssignmentExpression> assignmentExpressionWithIdentifiers(QStringList identifiers,
                                                                                       KTExpressionPtr expression,
                                                                                       KTLocation location);
    static std::shared_ptr<KTSimpleAssignmentExpression> assignmentExpressionWithIdentifier(QString identifier,
                                                                                            KTExpressionPtr expression,
                                                                                            KTLocation location);
    static std::shared_ptr<KTArrayExpression> arrayExpressionObject(KTConstantValue object, QString selector,
                                                                    KTExpressionList expressions, KTLocation location);
    static std::shared_ptr<KTClosureExpression> closureExpressionFormalArguments(
        std::optional<QStringList> formalArguments, KTExpressionPtr body, KTLocation location);
    static std::shared_ptr<KTConstantExpression> constantExpressionWithValue(KTConstantValue value,
                                                                             KTLocation location);
    static std::shared_ptr<KTIdentifierExpression> expressionWithIdentifier(QString identifier, KTLocation location);
    static std::shared_ptr<KTInvocationExpression> invocationWithSelector(QString selector, KTExpressionPtr receiver,
                                                                          KTExpressionList arguments,
                                                                          KTLocation location);
    static std::shared_ptr<KTInvocationExpression> invocationWithSelector(QString selector, KTExpressionPtr receiver,
                                                                          KTExpressionList arguments, bool safe,
                                                                          KTLocation location);
    static std::shared_ptr<KTInvocationExpression> binaryExpressionWithSelector(QString selector,
                                                                                KTExpressionPtr leftExpression,
                                                                                KTExpressionPtr rightExpression,
                                                                                KTLocation location);

protected:
    explicit KTExpression(KTLocation location, std::uint32_t depth = 1);

    virtual kit::Ref<kit::Object> evaluate(KTEnvironment &environment) const = 0;

    static std::uint32_t depthOver(const KTExpressionList &expressions);
    static std::uint32_t depthOver(const KTExpressionPtr &expression);
    // Releases child nodes without recursing once per tree level, so that deep trees never exhaust
    // the stack when they are destroyed.
    static void releaseChildren(KTExpressionList &children);
    static void releaseChild(KTExpressionPtr &child);

private:
    KTLocation location_;
    std::uint32_t depth_;
};

// The environment the node is evaluated in. No construct of the grammar makes it.
class KTEnvironementExpression final : public KTExpression
{
public:
    explicit KTEnvironementExpression(KTLocation location);
    Kind kind() const override { return Kind::Environment; }

protected:
    kit::Ref<kit::Object> evaluate(KTEnvironment &environment) const override;
};

class KTIdentifierExpression final : public KTExpression
{
public:
    KTIdentifierExpression(QString identifier, KTLocation location);
    Kind kind() const override { return Kind::Identifier; }
    const QString &identifier() const { return identifier_; }

protected:
    kit::Ref<kit::Object> evaluate(KTEnvironment &environment) const override;

private:
    QString identifier_;
};

class KTConstantExpression final : public KTExpression
{
public:
    KTConstantExpression(KTConstantValue value, KTLocation location);
    Kind kind() const override { return Kind::Constant; }
    const KTConstantValue &value() const { return value_; }
    // The object the constant stands for.
    kit::Ref<kit::Object> object() const { return object_.get(value_, location()); }

protected:
    kit::Ref<kit::Object> evaluate(KTEnvironment &environment) const override;

private:
    KTConstantValue value_;
    KTConstantObject object_;
};

// A message send: the selector sent to the receiver's value with the arguments' values. A safe send
// skips the access checks of restricted environments.
class KTInvocationExpression final : public KTExpression
{
public:
    KTInvocationExpression(QString selector, KTExpressionPtr receiver, KTExpressionList arguments, bool safe,
                           KTLocation location);
    ~KTInvocationExpression() override;
    Kind kind() const override { return Kind::Invocation; }
    const QString &selector() const { return selector_; }
    const KTExpressionPtr &receiver() const { return receiver_; }
    const KTExpressionList &arguments() const { return arguments_; }
    bool isSafe() const { return safe_; }

protected:
    kit::Ref<kit::Object> evaluate(KTEnvironment &environment) const override;

private:
    QString selector_;
    KTExpressionList arguments_;
    KTExpressionPtr receiver_;
    bool safe_;
};

// A closure literal: formal argument names (none for a closure without parameters) and a body, which
// may be absent (the missing else branch).
class KTClosureExpression final : public KTExpression
{
public:
    KTClosureExpression(std::optional<QStringList> formalArguments, KTExpressionPtr body, KTLocation location);
    ~KTClosureExpression() override;
    Kind kind() const override { return Kind::Closure; }
    const std::optional<QStringList> &formalArguments() const { return formalArguments_; }
    const KTExpressionPtr &body() const { return body_; }

protected:
    kit::Ref<kit::Object> evaluate(KTEnvironment &environment) const override;

private:
    std::optional<QStringList> formalArguments_;
    KTExpressionPtr body_;
};

class KTIndexSetExpression final : public KTExpression
{
public:
    KTIndexSetExpression(KTExpressionList expressions, KTLocation location);
    ~KTIndexSetExpression() override;
    Kind kind() const override { return Kind::IndexSet; }
    const KTExpressionList &expressions() const { return expressions_; }

protected:
    kit::Ref<kit::Object> evaluate(KTEnvironment &environment) const override;

private:
    KTExpressionList expressions_;
};

// Sends the selector to the object with one argument: a new array of the expressions' values.
class KTArrayExpression final : public KTExpression
{
public:
    KTArrayExpression(KTConstantValue object, QString selector, KTExpressionList expressions, KTLocation location);
    ~KTArrayExpression() override;
    Kind kind() const override { return Kind::Array; }
    const KTConstantValue &object() const { return object_; }
    const QString &selector() const { return selector_; }
    const KTExpressionList &expressions() const { return expressions_; }

protected:
    kit::Ref<kit::Object> evaluate(KTEnvironment &environment) const override;

private:
    KTConstantValue object_;
    KTConstantObject receiver_;
    QString selector_;
    KTExpressionList expressions_;
};

// Assignment of the elements of an array value to several names.
class KTAssignmentExpression final : public KTExpression
{
public:
    KTAssignmentExpression(QStringList identifiers, KTExpressionPtr expression, KTLocation location);
    ~KTAssignmentExpression() override;
    Kind kind() const override { return Kind::Assignment; }
    const QStringList &identifiers() const { return identifiers_; }
    const KTExpressionPtr &expression() const { return expression_; }

protected:
    kit::Ref<kit::Object> evaluate(KTEnvironment &environment) const override;

private:
    QStringList identifiers_;
    KTExpressionPtr expression_;
};

class KTSimpleAssignmentExpression final : public KTExpression
{
public:
    KTSimpleAssignmentExpression(QString identifier, KTExpressionPtr expression, KTLocation location);
    ~KTSimpleAssignmentExpression() override;
    Kind kind() const override { return Kind::SimpleAssignment; }
    const QString &identifier() const { return identifier_; }
    const KTExpressionPtr &expression() const { return expression_; }

protected:
    kit::Ref<kit::Object> evaluate(KTEnvironment &environment) const override;

private:
    QString identifier_;
    KTExpressionPtr expression_;
};

class KTSequenceExpression final : public KTExpression
{
public:
    KTSequenceExpression(KTExpressionList expressions, KTLocation location);
    ~KTSequenceExpression() override;
    Kind kind() const override { return Kind::Sequence; }
    const KTExpressionList &expressions() const { return expressions_; }

protected:
    kit::Ref<kit::Object> evaluate(KTEnvironment &environment) const override;

private:
    KTExpressionList expressions_;
};
