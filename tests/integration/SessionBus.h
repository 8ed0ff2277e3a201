#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// A private D-Bus session bus for one test: its own dbus-daemon, with a configuration that
// activates no services, so nothing of the machine answers on it. Stopped when this goes away.
// As a system bus it stands in for the machine's: daemons of the test's own (avahi-daemon) take
// their names on it, and a program is pointed at it by DBUS_SYSTEM_BUS_ADDRESS.
class SessionBus {
public:
    enum class Kind { Session, System };

    explicit SessionBus(Kind kind = Kind::Session);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Starts the daemon and waits for its address. False with the reason in failure().
    bool start();
    const QString& failure() const { return m_failure; }
    // For DBUS_SESSION_BUS_ADDRESS and QDBusConnection::connectToBus.
    const QString& address() const { return m_address; }

private:
    Kind m_kind;
    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QString m_failure;
};
