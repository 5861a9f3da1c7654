#pragma once

// Notification bubbles of the desktop: org.freedesktop.Notifications on the session bus. Each bubble
// is sent without waiting for an answer; with no session bus, or no notification service on it, a
// bubble simply does not appear. The application has one instance; tests point it at another bus.

#include <QDBusConnection>
#include <QString>

class RVNotificationBubbles
{
public:
    // Over the session bus.
    RVNotificationBubbles();
    explicit RVNotificationBubbles(const QDBusConnection &connection);

    static RVNotificationBubbles &shared();

    // The bus the bubbles go to (tests use a private one).
    void setConnection(const QDBusConnection &connection) { connection_ = connection; }
    const QDBusConnection &connection() const { return connection_; }

    // Shows a bubble with a title and a description; `notificationName` is the unlocalized name of the
    // kind of bubble (sent as the desktop's category hint). No icon, default urgency, default time-out.
    void notify(const QString &notificationName, const QString &title, const QString &description);

private:
    QDBusConnection connection_;
};
