/*
 * Starts a dbus-daemon from a configuration written to a temporary folder, with the bus socket in
 * that same folder, and takes the address the daemon prints as the result. start() is a chain of
 * steps that each leave a reason in m_failure when they fail, and m_address is filled only by the
 * last one. The folder has to outlive the daemon, since it holds both the configuration and the
 * socket.
 */
#include "SessionBus.h"

#include "Desktop.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

SessionBus::SessionBus(Kind kind)
    : m_kind(kind)
{
}

SessionBus::~SessionBus()
{
    // The daemon is ended here, in the body, while m_folder still exists; the members, and the
    // folder with them, are destroyed only afterwards.
    Desktop::endProcess(m_daemon);
}

bool SessionBus::start()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        m_failure =
            QStringLiteral("dbus-daemon is not installed (Debian package dbus-daemon; `make test` installs it)");
        return false;
    }
    if (!m_folder.isValid()) {
        m_failure = QStringLiteral("cannot make a temporary folder: %1").arg(m_folder.errorString());
        return false;
    }
    // The machine's session.conf would let the bus start the notification daemon installed here.
    QFile config(m_folder.filePath(QStringLiteral("session.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        m_failure = QStringLiteral("cannot write %1").arg(config.fileName());
        return false;
    }
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig>\n");
    // The type is all that differs between the two kinds; socket, authentication and policy are
    // the same.
    config.write(m_kind == Kind::System ? "  <type>system</type>\n" : "  <type>session</type>\n");
    config.write("  <listen>unix:path=");
    config.write(m_folder.filePath(QStringLiteral("bus")).toUtf8());
    config.write("</listen>\n"
                 "  <auth>EXTERNAL</auth>\n"
                 "  <policy context=\"default\">\n"
                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                 "    <allow eavesdrop=\"true\"/>\n"
                 "    <allow own=\"*\"/>\n"
                 "    <allow send_type=\"signal\"/>\n"
                 "    <allow send_type=\"method_return\"/>\n"
                 "    <allow send_type=\"error\"/>\n"
                 "  </policy>\n"
                 "</busconfig>\n");
    // Closing flushes what QFile still buffers; without it the daemon could read a configuration
    // cut short.
    config.close();

    m_daemon = std::make_unique<QProcess>();
    Desktop::bindToParent(*m_daemon);
    // With --nofork the daemon stays the very process that QProcess watches, so its state() and
    // its end are the daemon's own.
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                     QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!m_daemon->waitForStarted(10000)) {
        m_failure = QStringLiteral("dbus-daemon did not start: %1").arg(m_daemon->errorString());
        return false;
    }
    QByteArray printed;
    const QDeadlineTimer deadline(15000);
    // The address may come in pieces, so output is gathered until a newline ends it. Waiting in
    // slices of 100 ms lets the loop notice a daemon that has exited instead of sitting out the 15
    // seconds.
    while (!printed.contains('\n') && !deadline.hasExpired() && m_daemon->state() == QProcess::Running) {
        m_daemon->waitForReadyRead(100);
        printed += m_daemon->readAllStandardOutput();
    }
    if (!printed.contains('\n')) {
        m_failure = QStringLiteral("dbus-daemon gave no address: %1")
                        .arg(QString::fromLocal8Bit(m_daemon->readAllStandardError()).trimmed());
        return false;
    }
    m_address = QString::fromUtf8(printed.trimmed());
    return true;
}
