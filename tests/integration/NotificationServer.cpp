/*
 * Answers desktop notification calls over a D-Bus connection of its own and records them for the
 * test to read. Once serve() has registered the object and taken the name, the bus calls the
 * slots, while the test reads the recorded calls and sends ActionInvoked itself through
 * invokeAction().
 */
#include "NotificationServer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

// The connection name holds this object's address, so servers alive at once in one process do not
// share a connection.
NotificationServer::NotificationServer(QStringList capabilities)
    : m_capabilities(std::move(capabilities))
    , m_connectionName(QStringLiteral("notification-server-%1").arg(quintptr(this)))
    , m_bus(m_connectionName)
{
}

NotificationServer::~NotificationServer()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool NotificationServer::serve(const QString& address, QString* failure)
{
    m_bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (!m_bus.isConnected()) {
        *failure = QStringLiteral("cannot reach the bus at %1: %2").arg(address, m_bus.lastError().message());
        return false;
    }
    // The object is registered before the name is taken, so a client that sees the name finds the
    // object.
    if (!m_bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !m_bus.registerService(serviceName)) {
        *failure = QStringLiteral("cannot serve %1: %2").arg(serviceName, m_bus.lastError().message());
        return false;
    }
    return true;
}

void NotificationServer::invokeAction(uint id, const QString& actionKey)
{
    Q_EMIT ActionInvoked(id, actionKey);
}

uint NotificationServer::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                const QString& summary, const QString& body, const QStringList& actions,
                                const QVariantMap& hints, int expire_timeout)
{
    // An id handed out before is reused, another one counts on: with m_lastId at 2, replaces_id 2
    // gives 2, while 0 or 5 gives 3.
    const uint id = replaces_id != 0 && replaces_id <= m_lastId ? replaces_id : ++m_lastId;
    calls.append({app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, id});
    return id;
}

QStringList NotificationServer::GetCapabilities()
{
    return m_capabilities;
}

QString NotificationServer::GetServerInformation(QString& vendor, QString& version, QString& spec_version)
{
    vendor = QStringLiteral("Yammerly tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("recorder");
}

void NotificationServer::CloseNotification(uint id)
{
    Q_EMIT NotificationClosed(id, 3);
}
