/*
 * Drives real copies of the program, each on its own desktop, and checks that a call link leads to
 * a private call between them. In the two calling tests a listener is seen listening before the
 * link is opened; the tests then wait for status texts read through the accessibility bus and
 * compare the private call codes of both ends. The refusal test runs the bare binary without a
 * Copy and looks at its exit code and error output.
 */
#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Desktop.h"
#include "FreePort.h"
#include "RunningProgram.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int timeoutMs = 15000;
// These are compared with the whole status text, so they must match what the program shows letter
// for letter.
const QString listening = QStringLiteral("Listening For Connection Request");
const QString established = QStringLiteral("Connection Has Been Established!");

// One copy of the real program on a desktop of its own, read from outside as a screen reader reads it.
struct Copy {
    // The bus and the program are built from the desktop, so it has to be declared before them;
    // destruction runs in reverse, and the desktop goes after what runs on it.
    Desktop desktop;
    AccessibilityBus bus{desktop};
    RunningProgram program{desktop};
    QTemporaryDir directory;
    std::unique_ptr<AtspiProbe> probe;

    // Brings up desktop, bus, probe and program in that order: the bus is made for the desktop,
    // the probe takes the bus's address, and the program takes the bus's environment. The callers
    // take an empty string as success.
    QString start(const QStringList& arguments)
    {
        if (!desktop.start())
            return desktop.failure();
        if (!bus.start())
            return bus.failure();
        probe = std::make_unique<AtspiProbe>(bus.accessibilityAddress());
        if (!probe->start())
            return probe->failure();
        program.addEnvironment(bus.environment());
        program.setArguments(arguments);
        if (!directory.isValid() || !program.start(directory.path()))
            return program.failure();
        return {};
    }
    QString status() const { return probe->statusText(); }
    QString code() const { return probe->privateCallCode(); }
};

QString link(quint16 port, bool privateCall = true)
{
    return QStringLiteral("yammerly://127.0.0.1:%1").arg(port) + (privateCall ? QStringLiteral("?private") : QString());
}

} // namespace

// Call links opened the ways a desktop opens them: by xdg-open through the installed desktop
// entry, handed to the copy already running, and on the command line.
class CallLinkTest : public QObject {
    Q_OBJECT

private:
    void startListener(Copy& listener, quint16 port)
    {
        const QString failure = listener.start({QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // A link opened before the listener is ready could find nobody at the port.
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), listening, timeoutMs);
    }

private Q_SLOTS:
    void linkOnTheCommandLineCallsPrivately()
    {
        Copy listener, caller;
        const quint16 port = freePort();
        startListener(listener, port);
        const QString failure = caller.start({link(port)});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(caller.status(), established, timeoutMs);
        // Both codes must be there before they are compared: two empty ones would be equal and
        // prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!caller.code().isEmpty() && !listener.code().isEmpty(), timeoutMs);
        QCOMPARE(caller.code(), listener.code());
    }

    // The desktop entry, installed in the desktop's own data folder, takes the link from
    // xdg-open; the program it starts hands the link to the copy running, which calls.
    void xdgOpenHandsTheLinkToTheRunningCopy()
    {
        Copy listener, caller;
        const quint16 port = freePort();
        startListener(listener, port);
        QString failure = caller.start({});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The caller has to be up first, or the program that xdg-open starts would find no running
        // copy to hand the link to.
        QTRY_VERIFY_WITH_TIMEOUT(caller.status().startsWith(QStringLiteral("Status Bar")), timeoutMs);

        const QString entryName = QStringLiteral(YAMMERLY_APP_ID ".desktop");
        const QString applications = caller.desktop.path(QStringLiteral("home/.local/share/applications"));
        QVERIFY(QDir().mkpath(applications));
        QVERIFY(QFile::copy(qEnvironmentVariable("YAMMERLY_BUILD_DIR") + QStringLiteral("/packaging/") + entryName,
                            applications + QLatin1Char('/') + entryName));
        // Makes the entry the default for the yammerly scheme, so that xdg-open has a program to
        // choose for the link.
        QFile defaults(caller.desktop.path(QStringLiteral("home/.config/mimeapps.list")));
        QVERIFY(QDir().mkpath(caller.desktop.path(QStringLiteral("home/.config"))));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[Default Applications]\nx-scheme-handler/yammerly=" + entryName.toUtf8() + "\n");
        defaults.close();
        // The entry says Exec=yammerly %u: the program the build made stands on the PATH as that.
        const QString bin = caller.desktop.path(QStringLiteral("linkbin"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::link(RunningProgram::builtBinary(), bin + QStringLiteral("/yammerly")));

        QProcess opener;
        // xdg-open gets the caller's desktop and bus, so the program it starts runs beside the
        // caller and not beside the listener. The bin folder comes first on the PATH, ahead of any
        // yammerly installed on the machine.
        QProcessEnvironment environment = caller.desktop.environment();
        environment.insert(caller.bus.environment());
        environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        opener.setProcessEnvironment(environment);
        opener.setProcessChannelMode(QProcess::MergedChannels);
        Desktop::bindToParent(opener);
        opener.start(QStringLiteral("xdg-open"), {link(port)});
        QVERIFY(opener.waitForFinished(timeoutMs));
        QVERIFY2(opener.exitCode() == 0, opener.readAll().constData());

        // The exit of xdg-open says only that the link was passed on; the call itself shows in the
        // status of both ends.
        QTRY_COMPARE_WITH_TIMEOUT(caller.status(), established, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!caller.code().isEmpty(), timeoutMs);
        QCOMPARE(caller.code(), listener.code());
        // The copy that xdg-open started handed the link over and ended: one program runs there.
        QVERIFY(caller.program.isRunning());
    }

    // A link that is not one is refused on the command line with its reason, and nothing starts.
    void malformedLinkOnTheCommandLineIsRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("no port") << QStringLiteral("yammerly://192.0.2.7")
                                 << QStringLiteral("This call link has no port: it ends in a colon and a number.");
        QTest::newRow("port out of range") << QStringLiteral("yammerly://192.0.2.7:70000")
                                           << QStringLiteral("This call link's port must be a number from 1 to 65535.");
        // The message is looked for within the error output, so a row may give just a part of the
        // sentence, as this one does.
        QTest::newRow("more than a call") << QStringLiteral("yammerly://192.0.2.7:1750?private&message=hi")
                                          << QStringLiteral("This call link holds more than a computer and a port");
        QTest::newRow("no computer") << QStringLiteral("yammerly://:1750")
                                     << QStringLiteral("This call link names no computer to call.");
    }
    void malformedLinkOnTheCommandLineIsRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QProcess program;
        program.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        Desktop::bindToParent(program);
        program.start(RunningProgram::builtBinary(), {text});
        // A program that accepted the link would go on running, and this wait would then fail the
        // test.
        QVERIFY(program.waitForFinished(timeoutMs));
        QCOMPARE(program.exitCode(), 2);
        const QString said = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(said.contains(message), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(CallLinkTest)
#include "tst_calllink.moc"
