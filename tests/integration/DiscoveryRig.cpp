/*
 * Builds a small network on one machine: each computer is a network namespace with a virtual cable
 * to a shared bridge, a message bus of its own and an avahi-daemon answering on that cable.
 * start() sets up the bridge first and then one computer after another, because a cable needs the
 * bridge for its far end and the daemon needs the bus. environment() points a program at one
 * computer's bus. AvahiEntryGroup is the client's side: it has a daemon create a group, then calls
 * methods on the object path it was given.
 */
#include "DiscoveryRig.h"

#include "Desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

DiscoveryRig::DiscoveryRig(int computers)
    : m_computers(std::size_t(computers))
{
}

// This body runs before any member is destroyed, so each daemon is ended while the objects for its
// bus and namespace still exist.
DiscoveryRig::~DiscoveryRig()
{
    for (Computer& computer : m_computers)
        Desktop::endProcess(computer.avahi);
}

// `unavailable` tells a machine that cannot host the rig, for want of a tool or because
// NetNamespace says so, from a rig that broke while being set up.
bool DiscoveryRig::fail(const QString& why, bool unavailable)
{
    m_failure = why;
    m_unavailable = unavailable;
    return false;
}

// Computers count from 0, so computer 0 gets the address ending in 1. The /24 network set in
// startComputer() has room up to 254, which is computer 253.
QString DiscoveryRig::address(int computer)
{
    return QStringLiteral("10.77.0.%1").arg(computer + 1);
}

// 0 gives "side-a" and 1 "side-b"; the letters last up to computer 25.
QString DiscoveryRig::hostName(int computer)
{
    return QStringLiteral("side-") + QChar(u'a' + computer);
}

// Needs the bus that startComputer() creates; before that there is no object to ask.
QString DiscoveryRig::systemBus(int computer) const
{
    return m_computers[std::size_t(computer)].bus->address();
}

// Holds a single variable, meant to be laid over a fuller environment as startAvahi() does: alone
// it would leave a program without even a PATH.
QProcessEnvironment DiscoveryRig::environment(int computer) const
{
    QProcessEnvironment variables;
    variables.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus(computer));
    return variables;
}

bool DiscoveryRig::start()
{
    const QString missing = NetNamespace::missing({{QLatin1StringView("ip"), QLatin1StringView("iproute2")},
                                                   {QLatin1StringView("avahi-daemon"), QLatin1StringView("avahi-daemon")},
                                                   {QLatin1StringView("dbus-daemon"), QLatin1StringView("dbus-daemon")}});
    if (!missing.isEmpty())
        return fail(missing, true);
    if (!m_root.isValid())
        return fail(QStringLiteral("cannot make a temporary folder"));
    if (!m_bridge.start())
        return fail(m_bridge.failure(), m_bridge.unavailable());
    QString why;
    // br0 must exist before any computer starts, since startComputer() makes each cable's far end
    // a port of it. The second command runs only if the first succeeded, so `why` belongs to the
    // one that failed.
    if (!m_bridge.run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("br0"),
                                             QStringLiteral("type"), QStringLiteral("bridge")},
                      &why) ||
        !m_bridge.run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("br0"),
                                             QStringLiteral("up")},
                      &why))
        return fail(QStringLiteral("the bridge: ") + why);
    for (int i = 0; i < int(m_computers.size()); ++i) {
        if (!startComputer(i))
            return false;
    }
    // Reached only when every computer is up. After a failure the earlier ones keep running until
    // the rig is destroyed.
    m_ready = true;
    return true;
}

bool DiscoveryRig::startComputer(int index)
{
    Computer& computer = m_computers[std::size_t(index)];
    if (!computer.space.start(&m_bridge))
        return fail(computer.space.failure(), computer.space.unavailable());
    const QString port = QStringLiteral("port%1").arg(index);
    // ip accepts a process id as the name of a namespace, so the cable's far end is created
    // directly on the bridge's side.
    const QString bridgePid = QString::number(m_bridge.pid());
    // The command is split at every space, so no single argument may contain one.
    const auto ip = [&](const NetNamespace& space, const QString& arguments) {
        QString why;
        if (space.run(QStringLiteral("ip"), arguments.split(u' '), &why))
            return true;
        return fail(QStringLiteral("ip %1: %2").arg(arguments, why));
    };
    // One end of a cable is the computer's eth0, the other a port of the bridge.
    if (!ip(computer.space, QStringLiteral("link add eth0 type veth peer name %1 netns %2").arg(port, bridgePid)) ||
        !ip(m_bridge, QStringLiteral("link set %1 master br0 up").arg(port)) ||
        !ip(computer.space, QStringLiteral("addr add %1/24 dev eth0").arg(address(index))) ||
        !ip(computer.space, QStringLiteral("link set eth0 up")) || !ip(computer.space, QStringLiteral("link set lo up")))
        return false;
    // Each computer needs its own bus because every daemon claims the same name,
    // org.freedesktop.Avahi, and a name has one owner at a time on a bus.
    computer.bus = std::make_unique<SessionBus>(SessionBus::Kind::System);
    if (!computer.bus->start())
        return fail(computer.bus->failure());
    return startAvahi(index);
}

bool DiscoveryRig::startAvahi(int index)
{
    Computer& computer = m_computers[std::size_t(index)];
    const QString config = m_root.filePath(QStringLiteral("avahi-%1.conf").arg(index));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1").arg(config));
    // Keeps Avahi to IPv4 on the cable, and stops it from announcing workstation and host
    // information records beside the services a test publishes.
    file.write(QStringLiteral("[server]\nhost-name=%1\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=eth0\n"
                              "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                              "[publish]\npublish-workstation=no\npublish-hinfo=no\n")
                   .arg(hostName(index))
                   .toUtf8());
    // Closing flushes the text, which must be in the file before the daemon reads it.
    file.close();
    // The daemon keeps its pid file and socket in /run/avahi-daemon: each has a /run of its own,
    // in a mount namespace of its own.
    const QString script = QStringLiteral("mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
                                          "exec avahi-daemon -f '%1' --no-drop-root --no-chroot --no-rlimits "
                                          "--no-proc-title")
                               .arg(config);
    computer.avahi = std::make_unique<QProcess>();
    computer.avahi->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    // Replaces an inherited system bus address, while PATH and the rest stay.
    variables.insert(environment(index));
    computer.avahi->setProcessEnvironment(variables);
    // unshare turns into sh, and the script's exec turns sh into avahi-daemon, so no shell is left
    // waiting in front of the daemon to take the signals meant for it.
    computer.space.prepare(*computer.avahi, QStringLiteral("unshare"),
                           {QStringLiteral("--mount"), QStringLiteral("--"), QStringLiteral("sh"),
                            QStringLiteral("-c"), script});
    computer.avahi->start();
    if (!computer.avahi->waitForStarted(10000))
        return fail(QStringLiteral("avahi-daemon did not start: %1").arg(computer.avahi->errorString()));
    // Ready once it owns its name on the computer's bus.
    QDBusConnection bus = QDBusConnection::connectToBus(systemBus(index), QStringLiteral("rig-%1").arg(index));
    // A daemon that has ended also stops the wait, so its failure is reported at once and not
    // after 15 seconds. `ready` is then true for a dead daemon, which is why the state is tested
    // again below.
    const bool ready = QTest::qWaitFor(
        [&] {
            return computer.avahi->state() != QProcess::Running ||
                   bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Avahi")).value();
        },
        15000);
    // connectToBus() returns an existing connection of the same name, so without this a later
    // start for the same computer would get the old one back.
    QDBusConnection::disconnectFromBus(QStringLiteral("rig-%1").arg(index));
    if (!ready || computer.avahi->state() != QProcess::Running) {
        return fail(QStringLiteral("avahi-daemon on %1 did not come up: %2")
                        .arg(hostName(index), QString::fromLocal8Bit(computer.avahi->readAll()).trimmed()));
    }
    return true;
}

// Only the daemon ends; the computer's bus, namespace and cable stay. It is asked to end before it
// is killed, which gives it time to withdraw its records from the network.
void DiscoveryRig::stopAvahi(int computer)
{
    Desktop::endProcess(m_computers[std::size_t(computer)].avahi);
}

namespace {

const QString avahiService = QStringLiteral("org.freedesktop.Avahi");

} // namespace

AvahiEntryGroup::AvahiEntryGroup(const QDBusConnection& bus)
    : m_bus(bus)
{
    // QtDBus cannot marshal a list of byte arrays until the type is registered, so this precedes
    // any call that passes one.
    qDBusRegisterMetaType<QList<QByteArray>>(); // a service's TXT record
    const QDBusReply<QDBusObjectPath> group = m_bus.call(QDBusMessage::createMethodCall(
        avahiService, QStringLiteral("/"), QStringLiteral("org.freedesktop.Avahi.Server"), QStringLiteral("EntryGroupNew")));
    // m_path stays empty when the daemon gave no group.
    if (group.isValid())
        m_path = group.value().path();
}

QDBusMessage AvahiEntryGroup::message(const QString& method, const QVariantList& arguments) const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(avahiService, m_path, QStringLiteral("org.freedesktop.Avahi.EntryGroup"), method);
    call.setArguments(arguments);
    return call;
}

// Waits for the answer. An empty string means success; an error comes back with the method in
// front, as in "Commit: …".
QString AvahiEntryGroup::call(const QString& method, const QVariantList& arguments) const
{
    const QDBusMessage reply = m_bus.call(message(method, arguments));
    return reply.type() == QDBusMessage::ReplyMessage ? QString()
                                                      : QStringLiteral("%1: %2").arg(method, reply.errorMessage());
}

// Drops the pending reply, so the caller neither waits nor hears of an error. Messages of one
// connection keep their order, so a call() made afterwards reaches the daemon after this one.
void AvahiEntryGroup::send(const QString& method, const QVariantList& arguments) const
{
    m_bus.asyncCall(message(method, arguments));
}
