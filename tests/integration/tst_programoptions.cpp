/*
 * Starts the built program as a separate process and judges its command line from outside, by exit
 * code, by both output streams and by TCP connections on the loopback address. Lines that should
 * end the process go through runToEnd, which hands back a Finished. Lines that should leave a
 * window open go through RunningProgram, on a Desktop that is started first. Each test function
 * creates its own process and desktop objects, so one data row hands no state to the next.
 */
#include "Calling.h"
#include "Desktop.h"
#include "FreePort.h"
#include "MainWindow.h"
#include "RunningProgram.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using L = QLatin1StringView;

namespace {

// Handed to selectTab as the place of the tab where cmdListen is clicked, so it depends on the
// program's tab order.
constexpr int preferencesTab = 2;

struct Finished {
    // Stays -1 unless the process exits normally, so a timeout or a crash can match neither the 0
    // nor the 2 the tests expect.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the built program to its end with these arguments, in this environment.
Finished runToEnd(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    Desktop::bindToParent(process);
    process.start(RunningProgram::builtBinary(), arguments);
    Finished result;
    // This is also false when the process never started. After a timeout the kill is followed by a
    // second wait, so the process is gone before QProcess is destroyed. The caller then gets -1
    // and two empty outputs, even if something had been printed.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QProcessEnvironment withoutDisplay()
{
    // Starts from the full environment so that paths and other settings the program may need
    // survive. QT_QPA_PLATFORM goes too, because a value such as offscreen would let Qt start
    // without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

} // namespace

// The command line of the real program: what each option does to the window, and what it says
// about a line it cannot take.
class ProgramOptionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void helpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QString>("option");
        // A list of one is compared with the whole output, final newline included; a longer list
        // only names parts that must appear somewhere in it.
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("--version") << QStringLiteral("--version") << QStringList{MainWindow::versionTitle() + L("\n")};
        QTest::newRow("-v") << QStringLiteral("-v") << QStringList{MainWindow::versionTitle() + L("\n")};
        QTest::newRow("--help") << QStringLiteral("--help")
                                << QStringList{QStringLiteral("Usage: yammerly [options] [HOST|LINK]"),
                                               QStringLiteral("--port <N>"), QStringLiteral("--listen"),
                                               QStringLiteral("--version"), QStringLiteral("HOST")};
    }

    void helpAndVersionNeedNoDisplay()
    {
        QFETCH(QString, option);
        QFETCH(QStringList, expected);
        const Finished run = runToEnd({option}, withoutDisplay());
        QCOMPARE(run.exitCode, 0);
        // Even a stray warning on the error stream fails the row.
        QCOMPARE(run.err, QByteArray());
        const QString out = QString::fromLocal8Bit(run.out);
        if (expected.size() == 1)
            QCOMPARE(out, expected.first());
        for (const QString& part : expected)
            QVERIFY2(out.contains(part), qPrintable(out));
    }

    void badArgumentsExitWithCode2_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display");
        QTest::addColumn<QString>("message");
        // Each line is paired with a fragment its message must contain. For example, 70000 is a
        // number but lies above 65535, so its message must state the range, while abc must be
        // quoted back.
        const QList<std::pair<QStringList, QString>> lines{
            {{QStringLiteral("--port"), QStringLiteral("abc")}, QStringLiteral("'abc'")},
            {{QStringLiteral("--port"), QStringLiteral("70000")}, QStringLiteral("1 to 65535")},
            {{QStringLiteral("--port")}, QStringLiteral("port")},
            {{QStringLiteral("--bogus")}, QStringLiteral("bogus")},
            {{QStringLiteral("a.example"), QStringLiteral("b.example")}, QStringLiteral("one HOST")},
            {{QStringLiteral("--listen"), QStringLiteral("a.example")}, QStringLiteral("exclude")},
        };
        // Six lines, each without and with a display, give twelve rows, named like "--port abc, no
        // display".
        for (const auto& [arguments, message] : lines) {
            for (const bool display : {false, true}) {
                QTest::addRow("%s, %s", qPrintable(arguments.join(L(" "))), display ? "display" : "no display")
                    << arguments << display << message;
            }
        }
    }

    // With a display, the line is judged once Qt has taken out its own options; still no window.
    void badArgumentsExitWithCode2()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display);
        QFETCH(QString, message);
        // Created for every row but started only for those that want a display; it stays alive
        // until the program has ended.
        Desktop desktop;
        if (display)
            QVERIFY2(desktop.start(Desktop::Display), qPrintable(desktop.failure()));
        const Finished run = runToEnd(arguments, display ? desktop.environment() : withoutDisplay());
        // If the program accepted the line and kept running, runToEnd would give up after 20
        // seconds and return -1, failing here.
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QByteArray());
        const QString err = QString::fromLocal8Bit(run.err);
        QVERIFY2(err.startsWith(L("yammerly: ")) && err.contains(message) && err.contains(L("--help")),
                 qPrintable(err));
    }

    // --port fills the port box and --listen clicks Listen: the peer's call on that port is taken.
    // Qt's own options may stand beside them.
    void portAndListen_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::newRow("ours alone") << QStringList{};
        QTest::newRow("beside Qt's own") << QStringList{QStringLiteral("-style"), QStringLiteral("Fusion")};
    }

    void portAndListen()
    {
        QFETCH(QStringList, before);
        Desktop desktop;
        QVERIFY2(desktop.start(Desktop::Display), qPrintable(desktop.failure()));
        // The same number goes to the program and to the peer's call, so a successful call shows
        // that the option's value was used.
        const quint16 port = freePort();
        RunningProgram program(desktop);
        program.setArguments(before +
                             QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--listen")});
        QTemporaryDir workingDirectory;
        QVERIFY2(program.start(workingDirectory.path()), qPrintable(program.failure()));
        QTcpSocket peer;
        QVERIFY2(Calling::call(peer, port), qPrintable(Calling::callState(peer, port)));
    }

    // --port alone only fills the box: nobody listens until Listen is clicked.
    void portWithoutListen()
    {
        Desktop desktop;
        QVERIFY2(desktop.start(Desktop::Display), qPrintable(desktop.failure()));
        const quint16 port = freePort();
        RunningProgram program(desktop);
        program.setArguments({QStringLiteral("--port"), QString::number(port)});
        QTemporaryDir workingDirectory;
        QVERIFY2(program.start(workingDirectory.path()), qPrintable(program.failure()));

        QTcpSocket early;
        early.connectToHost(QHostAddress::LocalHost, port);
        // A timeout would give false here as well, so the error is checked next: refused means
        // that nothing listens on the port.
        QVERIFY(!early.waitForConnected(5000));
        QCOMPARE(early.error(), QAbstractSocket::ConnectionRefusedError);

        QVERIFY2(program.selectTab(preferencesTab), qPrintable(program.failure()));
        // The test never types the port, so the call below can succeed only if --port had already
        // filled it in.
        QVERIFY2(program.clickControl(L("cmdListen")), qPrintable(program.failure()));
        QTcpSocket peer;
        QVERIFY2(Calling::call(peer, port), qPrintable(Calling::callState(peer, port)));
    }

    // A HOST is called on the port given, as soon as the window is there.
    void hostIsCalled()
    {
        Desktop desktop;
        QVERIFY2(desktop.start(Desktop::Display), qPrintable(desktop.failure()));
        QTcpServer peer;
        // Port 0 lets the system pick a free one. Listening begins before the program starts, so
        // its call finds a peer waiting.
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        RunningProgram program(desktop);
        program.setArguments(
            {QStringLiteral("--port"), QString::number(peer.serverPort()), QStringLiteral("127.0.0.1")});
        QTemporaryDir workingDirectory;
        QVERIFY2(program.start(workingDirectory.path()), qPrintable(program.failure()));
        // Keeps the event loop running while it waits, up to 10 seconds, so that the server can
        // notice the connection.
        QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingConnections(), 10000);
        // The socket belongs to the server, which deletes it when the test function ends.
        QTcpSocket* call = peer.nextPendingConnection();
        QCOMPARE(call->peerAddress(), QHostAddress(QHostAddress::LocalHost));
    }
};

// Sets up a QCoreApplication, so the test process needs no display itself; only the programs it
// starts may open windows.
QTEST_GUILESS_MAIN(ProgramOptionsTest)
#include "tst_programoptions.moc"
