/*
 * Runs a helper program inside a network namespace and talks with it in lines of text. Commands go
 * out through command(); collect() cuts the helper's output into lines and appends them to one
 * list that reports() and waitFor() share. Waiting removes nothing from that list, it only moves a
 * position forward, so reports() still shows lines already waited for.
 */
#include "NetPeer.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <algorithm>

// Only a reference to the namespace is kept, so the rig must outlive this peer and be started
// before start() is called.
NetPeer::NetPeer(NetworkRig& rig, NetworkRig::Side side)
    : m_space(rig.space(side))
{
}

NetPeer::NetPeer(const NetNamespace& space)
    : m_space(space)
{
}

NetPeer::NetPeer(const NetNamespace& space, const QString& helper)
    : m_space(space)
    , m_helper(helper)
{
}

NetPeer::~NetPeer()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->closeWriteChannel(); // it ends when its input closes
    if (!m_process->waitForFinished(3000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QString NetPeer::builtHelper()
{
    return qEnvironmentVariable("YAMMERLY_NETPEER");
}

bool NetPeer::start(const QStringList& arguments, const QProcessEnvironment& environment,
                    const QString& workingDirectory)
{
    // Only a null name falls back to the environment variable; a name that is empty but not null
    // fails the check below.
    const QString helper = m_helper.isNull() ? builtHelper() : m_helper;
    if (helper.isEmpty() || !QFileInfo(helper).isExecutable()) {
        m_failure = QStringLiteral("no helper: \"%1\" (YAMMERLY_NETPEER, YAMMERLY_HOSTILEROUTER)").arg(helper);
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        m_process->setWorkingDirectory(workingDirectory);
    m_space.prepare(*m_process, helper, arguments);
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        m_failure = QStringLiteral("netpeer did not start: %1").arg(m_process->errorString());
        return false;
    }
    return true;
}

void NetPeer::command(const QString& line)
{
    m_process->write(line.toUtf8() + '\n');
    // Pushes the line out now, as the caller may not return to an event loop before it expects an
    // effect.
    m_process->waitForBytesWritten(1000);
}

void NetPeer::collect()
{
    if (!m_process)
        return;
    m_partial += m_process->readAllStandardOutput();
    qsizetype end = 0;
    // A read can end in the middle of a line. From "up\nrtt 4" the report "up" is taken, and "rtt
    // 4" stays in m_partial until its newline arrives.
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_reports << QString::fromUtf8(m_partial.left(end));
        m_partial.remove(0, end + 1);
    }
}

QStringList NetPeer::reports()
{
    collect();
    return m_reports;
}

QStringList NetPeer::reports(const QString& word)
{
    collect();
    QStringList found;
    for (const QString& line : std::as_const(m_reports)) {
        // The word must match whole: "got" finds "got" and "got 5", but not "gotten".
        if (line == word || line.startsWith(word + QLatin1Char(' ')))
            found << line;
    }
    return found;
}

QString NetPeer::waitFor(const QString& word, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        collect();
        for (qsizetype i = m_waited; i < m_reports.size(); ++i) {
            if (m_reports[i] == word || m_reports[i].startsWith(word + QLatin1Char(' '))) {
                // Lines before the match are passed over for good: a match at index 3 sets
                // m_waited to 4, and later waits no longer look at 0 to 2.
                m_waited = i + 1;
                return m_reports[i];
            }
        }
        // This check follows collect(), so the last lines of a helper that has ended are still
        // searched before giving up.
        if (!m_process || m_process->state() == QProcess::NotRunning)
            break;
        // Waits in slices of at most 100 ms, and at least 1 ms when the time has just run out.
        m_process->waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
    } while (!deadline.hasExpired());
    return QString();
}

QString NetPeer::errors()
{
    // Reading empties the channel, so a second call returns only what was written since the first.
    return m_process ? QString::fromLocal8Bit(m_process->readAllStandardError()) : QString();
}
