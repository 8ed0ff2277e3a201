/*
 * Runs one external command to its end while the caller blocks, and turns each way it can go wrong
 * into a single message in `failure`. The program is looked up first, then started with stdout and
 * stderr merged and waited for. If the wait fails, the process's state is read from /proc while it
 * still exists and added to the message.
 */
#include "RunTool.h"

#include "Desktop.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Each file that cannot be opened contributes an empty string, so the report is still built when
// the kernel withholds one of them. A pid of 0, which QProcess gives for a process that is not
// running, yields no report.
QString whereItWaits(qint64 pid)
{
    if (pid <= 0)
        return {};
    const auto read = [pid](const char* name) {
        QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    };
    QString state;
    for (const QString& line : read("status").split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("State:")))
            state = line.mid(6).trimmed();
    }
    return QStringLiteral("; pid %1, %2, waiting in %3\n%4").arg(pid).arg(state, read("wchan"), read("stack"));
}

} // namespace

bool runTool(const QString& program, const QStringList& arguments, QString* failure, QByteArray* output, int timeoutMs)
{
    if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable()) {
        *failure = QStringLiteral("%1 is not installed (`make test` installs what the tests need)").arg(program);
        return false;
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DESTDIR"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    Desktop::bindToParent(process);
    process.start(program, arguments);
    const bool finished = process.waitForStarted(10000) && process.waitForFinished(timeoutMs);
    // Where a tool that outlasted its time stands, read before it is killed: the kernel's own
    // account of what it waits on tells a stalled machine from a tool waiting on a peer.
    const QString stuck = finished ? QString() : whereItWaits(process.processId());
    const QByteArray out = process.readAll();
    if (output)
        *output = out;
    // The exit status is tested before the exit code because the code means nothing after a crash.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *failure =
            QStringLiteral("%1 %2 failed%3:\n%4")
                .arg(program, arguments.join(QLatin1Char(' ')),
                     finished ? QString() : QStringLiteral(" (still running after %1 ms%2)").arg(timeoutMs).arg(stuck),
                     QString::fromLocal8Bit(out).trimmed());
        if (!finished)
            qWarning().noquote() << *failure;
        return false;
    }
    return true;
}
