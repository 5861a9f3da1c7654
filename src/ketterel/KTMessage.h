#pragma once

#include "KTExpression.h"

#include <QString>
#include <QStringList>

// The builder of one keyword message while the parser reads its parts: the selector parts (keys) and
// the argument expressions, in order.
class KTMessage
{
public:
    static KTMessage messageWithKey(const QString &key, KTExpressionPtr expression);
    KTMessage() = default;
    KTMessage(const QString &key, KTExpressionPtr expression);

    KTMessage &addArgument(KTExpressionPtr expression, const QString &key);

    // The keys joined without separator ("at:" and "put:" give "at:put:").
    QString selector() const;
    const KTExpressionList &arguments() const { return arguments_; }
    const QStringList &keys() const { return keys_; }

private:
    KTExpressionList arguments_;
    QStringList keys_;
};
