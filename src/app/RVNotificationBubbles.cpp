#include "RVNotificationBubbles.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

RVNotificationBubbles::RVNotificationBubbles() : connection_(QDBusConnection::sessionBus()) { }

RVNotificationBubbles::RVNotificationBubbles(const QDBusConnection &connection) : connection_(connection) { }

RVNotificationBubbles &RVNotificationBubbles::shared()
{
    static RVNotificationBubbles bubbles;
    return bubbles;
}

void RVNotificationBubbles::notify(const QString &notificationName, const QString &title, const QString &description)
{
    if (!connection_.isConnected())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The service is not started for a bubble: without a running one there is no bubble.
    message.setAutoStartService(false);
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), notificationName);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    message << QStringLiteral("Ruvello") << 0u << QString() << title << description << QStringList() << hints
            << qint32(-1);
    // The answer (the bubble's id, or an error when no service runs) is not needed.
    connection_.asyncCall(message);
}
