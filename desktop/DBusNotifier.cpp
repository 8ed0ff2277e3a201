#include "DBusNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString defaultAction = QStringLiteral("default");

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

// With no address and no bus in the runtime folder, libdbus would try to launch a bus of its own
// for the X display; a chat has no business starting one.
bool sessionBusAdvertised()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

} // namespace

DBusNotifier::DBusNotifier(QObject* parent)
    : QObject(parent)
{
}

void DBusNotifier::setActivationHandler(std::function<void()> handler)
{
    m_activated = std::move(handler);
}

void DBusNotifier::notify(const Notification& notification)
{
    m_waiting = notification;
    sendNext();
}

bool DBusNotifier::connectBus()
{
    if (m_busConnected)
        return true;
    if (!sessionBusAdvertised())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // Any sender: naming the service would make Qt look up its owner with a blocking call.
    bus.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    m_busConnected = true;
    return true;
}

// One call at a time, so each notification knows the id of the one it replaces; what arrives
// meanwhile waits, and only the newest is sent.
void DBusNotifier::sendNext()
{
    if (m_callInFlight || !m_waiting)
        return;
    if (!connectBus()) {
        m_waiting.reset();
        return;
    }
    if (!m_bodyMarkup) {
        askCapabilities();
        return;
    }

    const Notification content = *m_waiting;
    m_waiting.reset();
    const QString desktopEntry = QGuiApplication::desktopFileName();
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    QDBusMessage notify = call(QStringLiteral("Notify"));
    notify << QGuiApplication::applicationDisplayName() << m_shownId << desktopEntry << content.title
           << (*m_bodyMarkup ? content.body.toHtmlEscaped() : content.body)
           << QStringList{defaultAction, QStringLiteral("Show")} << hints << qint32(-1);
    m_callInFlight = true;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DBusNotifier::onNotified);
}

void DBusNotifier::askCapabilities()
{
    m_callInFlight = true;
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DBusNotifier::onCapabilities);
}

void DBusNotifier::onCapabilities(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    m_callInFlight = false;
    const QDBusPendingReply<QStringList> reply = *watcher;
    if (reply.isError()) {
        // No service: this content is dropped in silence; the next asks again.
        m_waiting.reset();
        return;
    }
    m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    sendNext();
}

void DBusNotifier::onNotified(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    m_callInFlight = false;
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        // The service went away; a new one may read markup differently and knows none of our ids.
        m_bodyMarkup.reset();
        m_shownId = 0;
    } else {
        m_shownId = reply.value();
    }
    sendNext();
}

void DBusNotifier::onActionInvoked(uint id, const QString& actionKey)
{
    if (id != 0 && id == m_shownId && actionKey == defaultAction && m_activated)
        m_activated();
}

void DBusNotifier::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    if (id == m_shownId)
        m_shownId = 0;
}
