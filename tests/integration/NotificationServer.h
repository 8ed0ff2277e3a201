#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// The test's own notification service on a bus: it answers Notify, GetCapabilities and the rest as a
// desktop's notification daemon does, records every Notify call, and can click a notification
// (ActionInvoked).
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
        uint id; // what the call was answered with
    };

    explicit NotificationServer(QStringList capabilities);
    ~NotificationServer() override;

    // Connects to the bus at `address` and takes the service's name. False with the reason.
    bool serve(const QString& address, QString* failure);
    void invokeAction(uint id, const QString& actionKey);

    QList<Call> calls;

public Q_SLOTS:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);
    void CloseNotification(uint id);

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& action_key);

private:
    QStringList m_capabilities;
    QString m_connectionName;
    QDBusConnection m_bus;
    uint m_lastId = 0;
};
