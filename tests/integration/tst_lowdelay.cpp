#include "Desktop.h"
#include "NetPeer.h"
#include "NetworkRig.h"
#include "RunningProgram.h"
#include "SinkRecorder.h"
#include "Skip.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using L = QLatin1StringView;

namespace {

constexpr int oneWayDelayMs = 25;
constexpr int preferencesTab = 2;
// Two gaps fit in a round trip, so a send held back until the first one's acknowledgement would go
// out with the next; each gap is the time the receiving program has to read one send before the next
// comes, which a busy machine (or one under the sanitizers) needs more than a few milliseconds for.
constexpr int gapMs = 20;
static_assert(2 * gapMs < 2 * oneWayDelayMs);
const QString established = QStringLiteral("status Connection Has Been Established!");
// A chat line, a second one and the Laugh cue, sent from the window's line and its cue button.
const QString burst = QStringLiteral("send %1 line%20one line%20two =cmdLaugh").arg(gapMs);

QProcessEnvironment offscreen(QProcessEnvironment environment)
{
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

} // namespace

// Two machines a real link apart (25 ms each way): sends made in quick succession from the window
// leave at once, each as its own segment, so the other side reads each as its own message.
class LowDelayTest : public QObject {
    Q_OBJECT

private:
    // The window on side A with its sounds off (its own cue plays nowhere), calling side B.
    void startCaller(NetPeer& caller, const QProcessEnvironment& environment, const QString& port)
    {
        QVERIFY2(caller.start({QStringLiteral("window")}, offscreen(environment)), qPrintable(caller.failure()));
        caller.command(QStringLiteral("click Option2"));
        caller.command(QStringLiteral("call %1 %2").arg(NetworkRig::address(NetworkRig::B), port));
        QVERIFY2(!caller.waitFor(established).isEmpty(), qPrintable(caller.reports().join(L("\n")) + caller.errors()));
    }

    // One step of calling side B from the window: true once connected, otherwise calls (again).
    static bool callAnswered(NetPeer& caller, const QString& port)
    {
        const QStringList statuses = caller.reports(QStringLiteral("status"));
        if (!statuses.isEmpty() && statuses.last() == established)
            return true;
        if (statuses.isEmpty() || !statuses.last().startsWith(QLatin1StringView("status Connecting")))
            caller.command(QStringLiteral("call %1 %2").arg(NetworkRig::address(NetworkRig::B), port));
        return false;
    }

    std::unique_ptr<NetworkRig> m_rig;
    std::unique_ptr<Desktop> m_desktop;

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<NetworkRig>();
        if (!m_rig->start(oneWayDelayMs)) {
            if (m_rig->unavailable())
                YAMMERLY_SKIP(m_rig->failure().toUtf8());
            QFAIL(qPrintable(m_rig->failure()));
        }
        m_desktop = std::make_unique<Desktop>();
        QVERIFY2(m_desktop->start(), qPrintable(m_desktop->failure()));
    }

    void cleanup()
    {
        m_desktop.reset();
        m_rig.reset();
    }

    // The rig's own promise, which the tests below rest on: the link holds every message for its
    // delay, and a new delay takes effect on a connection already open.
    void linkDelaysAsSet()
    {
        NetPeer peer(*m_rig, NetworkRig::B);
        QVERIFY2(peer.start({QStringLiteral("raw"), QStringLiteral("0")}, m_desktop->environment()),
                 qPrintable(peer.failure()));
        const QString port = peer.waitFor(QStringLiteral("listening")).section(QLatin1Char(' '), 1, 1);
        NetPeer sender(*m_rig, NetworkRig::A);
        QVERIFY2(
            sender.start({QStringLiteral("bare"), NetworkRig::address(NetworkRig::B), port}, m_desktop->environment()),
            qPrintable(sender.failure()));
        QVERIFY2(!sender.waitFor(QStringLiteral("connected")).isEmpty(), qPrintable(sender.errors()));
        // Each delay with a jitter of up to 5 ms either way.
        constexpr int jitterMs = 5;
        for (const int delayMs : {oneWayDelayMs, 3 * oneWayDelayMs}) {
            QVERIFY2(m_rig->setDelay(delayMs, jitterMs), qPrintable(m_rig->failure()));
            sender.command(QStringLiteral("send 0 x"));
            const QString sent = sender.waitFor(QStringLiteral("sent"));
            const QString read = peer.waitFor(QStringLiteral("read"));
            QVERIFY(!sent.isEmpty() && !read.isEmpty());
            const qint64 tookNs =
                read.section(QLatin1Char(' '), 1, 1).toLongLong() - sent.section(QLatin1Char(' '), 1, 1).toLongLong();
            // wirefilter keeps time in whole milliseconds, a little early at times.
            QVERIFY2(tookNs >= qint64(delayMs - jitterMs) * 800000,
                     qPrintable(QStringLiteral("%1 ns on a link of %2 ms").arg(tookNs).arg(delayMs)));
        }
    }

    void linesAndCueReachARawPeerAsThreeReads()
    {
        NetPeer peer(*m_rig, NetworkRig::B);
        QVERIFY2(peer.start({QStringLiteral("raw"), QStringLiteral("0")}, m_desktop->environment()),
                 qPrintable(peer.failure()));
        const QString listening = peer.waitFor(QStringLiteral("listening"));
        QVERIFY2(!listening.isEmpty(), qPrintable(peer.errors()));

        NetPeer caller(*m_rig, NetworkRig::A);
        startCaller(caller, m_desktop->environment(), listening.section(QLatin1Char(' '), 1, 1));
        if (QTest::currentTestFailed())
            return;
        caller.command(burst);

        const auto reads = [&peer] {
            QStringList texts;
            for (const QString& report : peer.reports(QStringLiteral("read")))
                texts << QString::fromLatin1(
                    QByteArray::fromPercentEncoding(report.section(QLatin1Char(' '), 2).toLatin1()));
            return texts;
        };
        QTRY_COMPARE_WITH_TIMEOUT(reads().join(QString()).size(), 17, 5000);
        QCOMPARE(reads(), QStringList({QStringLiteral("line one"), QStringLiteral("line two"), QStringLiteral("~")}));
    }

    // The receiving copy of the program shows both lines in its transcript and plays the cue
    // through the desktop's sound server.
    void anotherCopyShowsBothLinesAndPlaysTheCue()
    {
        SinkRecorder recorder(*m_desktop);
        QVERIFY2(recorder.start(), qPrintable(recorder.failure()));
        NetPeer receiver(*m_rig, NetworkRig::B);
        // Sounds are found by bare name in the working directory, as the program is run.
        QVERIFY2(receiver.start({QStringLiteral("window")}, offscreen(m_desktop->environment()),
                                qEnvironmentVariable("YAMMERLY_SOUND_DIR")),
                 qPrintable(receiver.failure()));
        // The program's default port: this namespace is the test's own, so nothing else holds it.
        const QString port = QStringLiteral("1750");
        receiver.command(QStringLiteral("listen ") + port);
        QVERIFY2(!receiver.waitFor(QStringLiteral("status Listening")).isEmpty(), qPrintable(receiver.errors()));

        NetPeer caller(*m_rig, NetworkRig::A);
        startCaller(caller, m_desktop->environment(), port);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!receiver.waitFor(established).isEmpty());
        // The connection chime is over before the burst.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count() > SinkRecorder::rate && recorder.quietFor(500), 15000);
        const qint64 mark = recorder.count();
        caller.command(burst);

        QTRY_COMPARE_WITH_TIMEOUT(receiver.reports(QStringLiteral("line")).size(), 2, 5000);
        QStringList lines;
        for (const QString& report : receiver.reports(QStringLiteral("line")))
            lines << QUrl::fromPercentEncoding(report.section(QLatin1Char(' '), 2).toLatin1());
        QCOMPARE(lines, QStringList({QStringLiteral("line one"), QStringLiteral("line two")}));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.heardSince(mark), 5000);
        const SinkRecorder::Span heard = recorder.audible(mark, -40.0, 300);
        QVERIFY2(recorder.rmsDbfs(heard.first, heard.last) > -35.0, "the cue is barely there");
    }

    // The program itself as the receiver, on its own X server and sound server: the cue arrives
    // as a message of its own and plays.
    void theProgramPlaysACueSentRightAfterTwoLines()
    {
        SinkRecorder recorder(*m_desktop);
        QVERIFY2(recorder.start(), qPrintable(recorder.failure()));
        QTemporaryDir workingDirectory;
        QVERIFY(workingDirectory.isValid());
        RunningProgram program(*m_desktop);
        program.setLauncher(m_rig->launcher(NetworkRig::B));
        QVERIFY2(program.start(workingDirectory.path()), qPrintable(program.failure()));
        const QString port = QStringLiteral("1750"); // the program's default, in a namespace of our own
        QVERIFY2(program.selectTab(preferencesTab), qPrintable(program.failure()));
        QVERIFY2(program.replaceText(L("txtPort"), port), qPrintable(program.failure()));
        QVERIFY2(program.clickControl(L("cmdListen")), qPrintable(program.failure()));

        // The program may take a moment to listen: the call is made again until it is answered.
        NetPeer caller(*m_rig, NetworkRig::A);
        QVERIFY2(caller.start({QStringLiteral("window")}, offscreen(m_desktop->environment())),
                 qPrintable(caller.failure()));
        caller.command(QStringLiteral("click Option2"));
        QTRY_VERIFY2_WITH_TIMEOUT(callAnswered(caller, port),
                                  qPrintable(QStringLiteral("the caller's reports:\n%1\n%2\nthe program said:\n%3")
                                                 .arg(caller.reports().join(QLatin1Char('\n')), caller.errors(),
                                                      QString::fromLocal8Bit(program.output()))),
                                  15000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count() > SinkRecorder::rate && recorder.quietFor(500), 15000);
        const qint64 mark = recorder.count();
        caller.command(burst);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.heardSince(mark), 5000);
    }
};

QTEST_GUILESS_MAIN(LowDelayTest)
#include "tst_lowdelay.moc"
