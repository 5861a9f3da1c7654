#include "KTMessage.h"

#include <utility>

KTMessage KTMessage::messageWithKey(const QString &key, KTExpressionPtr expression)
{
    return KTMessage(key, std::move(expression));
}

KTMessage::KTMessage(const QString &key, KTExpressionPtr expression)
{
    _keys.append(key);
    if (expression)
        _arguments.push_back(std::move(expression));
}

KTMessage &KTMessage::addArgument(KTExpressionPtr expression, const QString &key)
{
    _arguments.push_back(std::move(expression));
    _keys.append(key);
    return *this;
}

QString KTMessage::selector() const
{
    return _keys.join(QString());
}
