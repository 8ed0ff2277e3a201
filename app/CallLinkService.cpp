/*
 * Carries a call link from a later start of the program to the copy already running, over the
 * session bus. handOver() is the sender and blocks until that copy replies; registerOnBus() sets
 * up the receiver, whose OpenCallLink() passes the link to its window. Both sides must use the
 * same service name and object path.
 */
#include "CallLinkService.h"

#include "MainWindow.h"
#include "Version.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {

QString serviceName()
{
    return QString::fromLatin1(Version::applicationId);
}

const QString objectPath = QStringLiteral("/");

} // namespace

bool CallLinkService::handOver(const QString& link)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(serviceName()).value())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName(), objectPath, QString(), QStringLiteral("OpenCallLink"));
    call << link;
    // An error reply and five seconds without a reply both give another type, so both count as not
    // handed over.
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

CallLinkService::CallLinkService(MainWindow& window, QObject* parent)
    : QObject(parent)
    , m_window(window)
{
}

bool CallLinkService::registerOnBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The object is exported before the name is taken, so a sender that sees the name registered
    // finds the object there to answer.
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots))
        return false;
    if (!bus.registerService(serviceName())) {
        bus.unregisterObject(objectPath);
        return false;
    }
    return true;
}

void CallLinkService::OpenCallLink(const QString& link)
{
    // The link is judged, and refused or acted on, by the window; the sender learns nothing more.
    m_window.openCallLink(link);
    m_window.raise();
    m_window.activateWindow();
}
