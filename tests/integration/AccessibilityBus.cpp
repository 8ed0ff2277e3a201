/*
 * Brings up a private session bus, runs at-spi-bus-launcher on it and asks the launcher for the
 * accessibility bus's address. The order in start() matters: the launcher's environment needs the
 * session bus's address. A step that fails goes through fail(), which keeps the reason and tears
 * down what was started, with the same stop() the destructor uses.
 */
#include "AccessibilityBus.h"

#include "BoundedCall.h"

#include "Desktop.h"
#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace {

constexpr auto launcherPath = "/usr/libexec/at-spi-bus-launcher";
const QString probeConnection = QStringLiteral("yammerly-session-probe");

} // namespace

AccessibilityBus::AccessibilityBus(const Desktop& desktop)
    : m_desktop(desktop)
{
}

AccessibilityBus::~AccessibilityBus()
{
    stop();
}

bool AccessibilityBus::fail(const QString& why)
{
    // Stored before stop(), which destroys the session bus object that the reason can come from.
    m_failure = why;
    stop();
    return false;
}

bool AccessibilityBus::start()
{
    if (!QFileInfo(QString::fromLatin1(launcherPath)).isExecutable())
        return fail(QStringLiteral("%1 is not installed (Debian packages at-spi2-core and gsettings-desktop-schemas; "
                                   "`make test` installs them)")
                        .arg(QString::fromLatin1(launcherPath)));

    m_sessionBus = std::make_unique<SessionBus>();
    if (!m_sessionBus->start())
        return fail(m_sessionBus->failure());
    m_sessionAddress = m_sessionBus->address();

    m_launcher = std::make_unique<QProcess>();
    QProcessEnvironment env = m_desktop.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
    // It reads the desktop's accessibility setting from the system's schemas, kept in memory only.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    m_launcher->setProcessEnvironment(env);
    m_launcher->setProcessChannelMode(QProcess::MergedChannels);
    Desktop::bindToParent(*m_launcher);
    m_launcher->start(QString::fromLatin1(launcherPath), {QStringLiteral("--launch-immediately")});
    if (!m_launcher->waitForStarted(10000))
        return fail(QStringLiteral("at-spi-bus-launcher did not start: %1").arg(m_launcher->errorString()));

    // The launcher owns org.a11y.Bus on the session bus once its accessibility bus serves.
    QDBusConnection session = QDBusConnection::connectToBus(m_sessionAddress, probeConnection);
    const QDeadlineTimer deadline(15000);
    while (m_accessibilityAddress.isEmpty() && !deadline.hasExpired()) {
        // A launcher that has exited will never answer, so its output is reported at once instead
        // of after the full 15 seconds.
        if (m_launcher->state() != QProcess::Running)
            break;
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        // Asking before the launcher has claimed its name would start another one by activation.
        call.setAutoStartService(false);
        const QDBusReply<QString> reply = boundedCall(session, call, 2000);
        if (reply.isValid() && !reply.value().isEmpty())
            m_accessibilityAddress = reply.value();
        else
            QTest::qWait(50);
    }
    // Connections are kept by name: without this, a later start() would get the old one back, tied
    // to the old bus.
    QDBusConnection::disconnectFromBus(probeConnection);
    if (m_accessibilityAddress.isEmpty())
        return fail(QStringLiteral("the accessibility bus did not come up: %1")
                        .arg(QString::fromLocal8Bit(m_launcher->readAll()).trimmed()));
    return true;
}

void AccessibilityBus::holdLauncher(bool held)
{
    // processId() is 0 when nothing runs, and kill() with 0 would signal the caller's whole
    // process group.
    if (m_launcher && m_launcher->state() == QProcess::Running)
        ::kill(pid_t(m_launcher->processId()), held ? SIGSTOP : SIGCONT);
}

void AccessibilityBus::stop()
{
    // A process held by SIGSTOP does not act on a termination request until it is continued.
    holdLauncher(false);
    Desktop::endProcess(m_launcher);
    m_sessionBus.reset();
}

QProcessEnvironment AccessibilityBus::environment() const
{
    // Begins empty rather than from the desktop's environment, so it holds just these two
    // settings. The address is empty until start() has run.
    QProcessEnvironment env;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return env;
}
