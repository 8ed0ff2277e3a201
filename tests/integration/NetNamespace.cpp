/*
 * Keeps a network namespace alive through a sleeping child process and runs other programs in it
 * by entering that process's namespaces. start() spawns the holder, through another holder's user
 * namespace if asked, and polls /proc until the holder has really moved. launcher() builds the
 * nsenter command from the holder's pid, and prepare() and run() both put it in front of their
 * program, so they need a successful start() first.
 */
#include "NetNamespace.h"

#include "Desktop.h"
#include "RunTool.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <filesystem>

#include <unistd.h>

namespace {

// "net:[inode]", the same text for every process in one network namespace.
QString namespaceOf(const QString& pid)
{
    // With an error_code a process that has already gone gives an empty text here, not an
    // exception.
    std::error_code error;
    const auto target = std::filesystem::read_symlink(QStringLiteral("/proc/%1/ns/net").arg(pid).toStdString(), error);
    return error ? QString() : QString::fromStdString(target.string());
}

} // namespace

QString NetNamespace::locate(const QString& program)
{
    QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    // The bare name is also the sign for missing(): a result that is not an absolute path was
    // found nowhere.
    return found.isEmpty() ? program : found;
}

QString NetNamespace::missing(const QList<Tool>& tools)
{
    for (const Tool& tool : tools) {
        const QString program(tool.program);
        if (!QFileInfo(locate(program)).isAbsolute()) {
            return QStringLiteral("%1 is not installed (Debian package %2; `make test` installs it)")
                .arg(tool.program, tool.package);
        }
    }
    return QString();
}

NetNamespace::NetNamespace() = default;

NetNamespace::~NetNamespace()
{
    stop();
}

bool NetNamespace::fail(const QString& why, bool unavailable)
{
    m_failure = why;
    m_unavailable = unavailable;
    stop();
    return false;
}

void NetNamespace::stop()
{
    Desktop::endProcess(m_holder);
}

bool NetNamespace::running() const
{
    return m_holder && m_holder->state() == QProcess::Running;
}

qint64 NetNamespace::pid() const
{
    // This is 0 while no holder runs, so launcher() names a real target only between start() and
    // stop().
    return m_holder ? m_holder->processId() : 0;
}

bool NetNamespace::start(const NetNamespace* beside)
{
    stop();
    // A second start() must not keep the verdict of an earlier one.
    m_unavailable = false;
    m_userNamespace = ::geteuid() != 0;
    const QStringList holder{QStringLiteral("--net"), QStringLiteral("--"), QStringLiteral("sleep"),
                             QStringLiteral("infinity")};
    QString program = QStringLiteral("unshare");
    QStringList arguments;
    // Without root, a namespace beside another first enters that one's user namespace and unshares
    // only the network there: "nsenter --target 1234 --user --preserve-credentials -- unshare
    // --net -- sleep infinity". If the other is not running, the new one gets a user namespace of
    // its own.
    if (m_userNamespace && beside && beside->running()) {
        program = QStringLiteral("nsenter");
        arguments << QStringLiteral("--target") << QString::number(beside->pid()) << QStringLiteral("--user")
                  << QStringLiteral("--preserve-credentials") << QStringLiteral("--") << QStringLiteral("unshare");
    } else if (m_userNamespace) {
        arguments << QStringLiteral("--user") << QStringLiteral("--map-root-user");
    }
    arguments << holder;

    // A process that only holds the namespace open; it dies with us, and the namespace with it.
    m_holder = std::make_unique<QProcess>();
    m_holder->setProcessChannelMode(QProcess::MergedChannels);
    Desktop::bindToParent(*m_holder);
    m_holder->start(program, arguments);
    if (!m_holder->waitForStarted(10000))
        return fail(QStringLiteral("%1 did not start: %2").arg(program, m_holder->errorString()));
    const QString pid = QString::number(m_holder->processId());
    const QString ours = namespaceOf(QStringLiteral("self"));
    // unshare runs the holder once the namespaces are made and (as a user) the ids are mapped.
    const auto holding = [&pid, &ours] {
        // nsenter and unshare each exec the next program in the same process, so the pid stays the
        // one QProcess knows. The name becomes "sleep" only after the last exec, and the namespace
        // must also differ from ours; before that, nsenter on this pid could enter the wrong
        // namespace.
        QFile command(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString theirs = namespaceOf(pid);
        return command.open(QIODevice::ReadOnly) && command.readAll().trimmed() == "sleep" && !theirs.isEmpty() &&
               theirs != ours;
    };
    const QDeadlineTimer deadline(10000);
    while (!holding()) {
        // A holder that ended early was refused its namespace, and its merged output says why. It
        // is read before fail() ends the holder.
        if (m_holder->state() == QProcess::NotRunning || deadline.hasExpired()) {
            return fail(QStringLiteral("this machine does not let us make a network namespace: %1")
                            .arg(QString::fromLocal8Bit(m_holder->readAll()).trimmed()),
                        true);
        }
        QTest::qWait(10);
    }
    return true;
}

QStringList NetNamespace::launcher() const
{
    QStringList arguments{QStringLiteral("nsenter"), QStringLiteral("--target"), QString::number(pid()),
                          QStringLiteral("--net")};
    // The user namespace owns the network namespace, so a user without root has to enter both.
    // Keeping the credentials stops nsenter from switching ids on the way in.
    if (m_userNamespace)
        arguments << QStringLiteral("--user") << QStringLiteral("--preserve-credentials");
    return arguments << QStringLiteral("--");
}

void NetNamespace::prepare(QProcess& process, const QString& program, const QStringList& arguments) const
{
    const QStringList command = launcher();
    process.setProgram(command.first());
    // The full path is looked up here because nsenter itself would search only PATH, which may
    // leave out sbin.
    process.setArguments(command.mid(1) << locate(program) << arguments);
    Desktop::bindToParent(process);
}

bool NetNamespace::run(const QString& program, const QStringList& arguments, QString* failure, QByteArray* output,
                       int timeoutMs) const
{
    const QStringList command = launcher();
    return runTool(command.first(), command.mid(1) << locate(program) << arguments, failure, output, timeoutMs);
}
