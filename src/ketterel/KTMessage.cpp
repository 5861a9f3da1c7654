/*
 * Gathers the selector parts and argument expressions of one message in two lists that grow in
 * call order.
 */
#include "KTMessage.h"

#include <utility>

KTMessage KTMessage::messageWithKey(const QString &key, KTExpressionPtr expression)
{
    return KTMessage(key, std::move(expression));
}

KTMessage::KTMessage(const QString &key, KTExpressionPtr expression)
{
    keys_.append(key);
    // A null expression leaves only the key, so a message can have one key and no arguments.
    if (expression)
        arguments_.push_back(std::move(expression));
}

KTMessage &KTMessage::addArgument(KTExpressionPtr expression, const QString &key)
{
    arguments_.push_back(std::move(expression));
    keys_.append(key);
    return *this;
}

QString KTMessage::selector() const { return keys_.join(QString()); }
