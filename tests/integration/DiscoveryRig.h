#pragma once

#include "NetNamespace.h"
#include "SessionBus.h"

#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <memory>
#include <vector>

class QProcess;

// Computers on one local network, each a network namespace of its own with its own system bus
// (a dbus-daemon of the test's own) and the real avahi-daemon on it, all joined by one Ethernet
// bridge the rig makes in a namespace of its own. Computer i is "side-<letter>" at 10.77.0.(i+1).
// Programs started through it run in a computer's namespace with its system bus and still reach
// the desktop's X server and sound server through their sockets in the file system. mDNS never
// leaves the namespaces; everything goes with the rig or with the test's process.
class DiscoveryRig {
public:
    explicit DiscoveryRig(int computers = 2);
    ~DiscoveryRig();
    DiscoveryRig(const DiscoveryRig&) = delete;
    DiscoveryRig& operator=(const DiscoveryRig&) = delete;

    // False with the reason in failure(); unavailable() when the machine lets nobody make
    // namespaces or avahi-daemon is not installed (the test then skips).
    bool start();
    bool ready() const { return m_ready; }
    const QString& failure() const { return m_failure; }
    bool unavailable() const { return m_unavailable; }

    static QString address(int computer);
    static QString hostName(int computer);
    // DBUS_SYSTEM_BUS_ADDRESS of the computer's system bus, where its avahi-daemon answers.
    QString systemBus(int computer) const;
    QProcessEnvironment environment(int computer) const;
    QStringList launcher(int computer) const { return m_computers[std::size_t(computer)].space.launcher(); }
    // Stops (or starts again) a computer's avahi-daemon, as a desktop without it.
    void stopAvahi(int computer);

private:
    struct Computer {
        NetNamespace space;
        std::unique_ptr<SessionBus> bus;
        std::unique_ptr<QProcess> avahi;
    };
    bool startComputer(int index);
    bool startAvahi(int index);
    bool fail(const QString& why, bool unavailable = false);

    QTemporaryDir m_root;
    NetNamespace m_bridge;
    std::vector<Computer> m_computers;
    QString m_failure;
    bool m_unavailable = false;
    bool m_ready = false;
};

// An entry group of a computer's avahi-daemon, made over a connection to that computer's system
// bus: what a test or a benchmark publishes there, as another program on the computer would.
class AvahiEntryGroup {
public:
    // Makes the group; isValid() is false when the daemon made none. It lives as long as the
    // connection does.
    explicit AvahiEntryGroup(const QDBusConnection& bus);

    bool isValid() const { return !m_path.isEmpty(); }
    // Calls a method of the group (AddService, AddAddress, Commit, Reset) and waits for the daemon:
    // an empty text, or the daemon's error.
    QString call(const QString& method, const QVariantList& arguments = {}) const;
    // The same without waiting for the answer.
    void send(const QString& method, const QVariantList& arguments = {}) const;

private:
    QDBusMessage message(const QString& method, const QVariantList& arguments) const;

    QDBusConnection m_bus;
    QString m_path;
};
