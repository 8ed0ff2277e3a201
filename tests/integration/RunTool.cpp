#include "RunTool.h"

#include "Desktop.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

bool runTool(const QString& program, const QStringList& arguments, QString* failure, QByteArray* output,
             int timeoutMs)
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
    const QByteArray out = process.readAll();
    if (output)
        *output = out;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *failure = QStringLiteral("%1 %2 failed:\n%3")
                       .arg(program, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(out).trimmed());
        return false;
    }
    return true;
}
