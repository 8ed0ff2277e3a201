/*
 * Runs two socket peers on the two sides of a network rig and checks what the caller reports when
 * the other side falls silent. Before each test init builds a fresh rig and two peers not yet
 * started; the test starts those it needs, gives them text commands and waits for their report
 * lines. Cutting off side B must bring an error in time, while a peer that is merely quiet must
 * bring none.
 */
#include "NetPeer.h"
#include "NetworkRig.h"
#include "Skip.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTest>

using L = QLatin1StringView;

namespace {

constexpr int linkDelayMs = 5;
constexpr int reportedWithinMs = 60000;
// Bounds the failed call from both sides: its error must come within 20000 + 5000 ms, and not
// before 20000 - 1000.
constexpr int connectGivesUpMs = 20000;
constexpr int quietPresenceMs = 90000;

} // namespace

// The socket component between two machines when one of them stops answering: it sleeps, leaves
// the network, or drops everything at a firewall. Each case waits out the real timers; they run
// as separate tests so that they wait side by side.
class DeadPeerTest : public QObject {
    Q_OBJECT

private:
    // Side B listens, side A calls; both report connected.
    void connectThePair()
    {
        QVERIFY2(m_listener->start({QStringLiteral("winsock")}, QProcessEnvironment::systemEnvironment()),
                 qPrintable(m_listener->failure()));
        m_listener->command(QStringLiteral("listen 0"));
        // Port 0 lets the system choose, and the report names the choice: from "listening 40123"
        // section 1 is 40123.
        const QString port = m_listener->waitFor(QStringLiteral("listening")).section(QLatin1Char(' '), 1, 1);
        QVERIFY2(!port.isEmpty(), qPrintable(m_listener->errors()));
        QVERIFY2(m_caller->start({QStringLiteral("winsock")}, QProcessEnvironment::systemEnvironment()),
                 qPrintable(m_caller->failure()));
        m_caller->command(QStringLiteral("connect %1 %2").arg(NetworkRig::address(NetworkRig::B), port));
        QVERIFY2(!m_caller->waitFor(QStringLiteral("connected")).isEmpty(),
                 qPrintable(m_caller->reports().join(L("\n"))));
        QVERIFY(!m_listener->waitFor(QStringLiteral("connected")).isEmpty());
        // Something crosses both ways first, as in a conversation.
        m_caller->command(QStringLiteral("send hello"));
        QVERIFY(!m_listener->waitFor(QStringLiteral("data")).isEmpty());
        m_listener->command(QStringLiteral("send hi"));
        QVERIFY(!m_caller->waitFor(QStringLiteral("data")).isEmpty());
    }

    std::unique_ptr<NetworkRig> m_rig;
    std::unique_ptr<NetPeer> m_caller;
    std::unique_ptr<NetPeer> m_listener;

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<NetworkRig>();
        // A machine that cannot offer the rig skips the test; any other failure to start it fails
        // the test.
        if (!m_rig->start(linkDelayMs)) {
            if (m_rig->unavailable())
                YAMMERLY_SKIP(m_rig->failure().toUtf8());
            QFAIL(qPrintable(m_rig->failure()));
        }
        m_caller = std::make_unique<NetPeer>(*m_rig, NetworkRig::A);
        m_listener = std::make_unique<NetPeer>(*m_rig, NetworkRig::B);
    }

    void cleanup()
    {
        // The peers were made from the rig, so they go before it.
        m_caller.reset();
        m_listener.reset();
        m_rig.reset();
    }

    void vanishedPeerIsReported_data()
    {
        QTest::addColumn<bool>("sending");
        // Here nothing is on its way when the peer vanishes, so its silence must be noticed
        // without data going unanswered; the other row sends a line every 500 ms.
        QTest::newRow("idle") << false;
        QTest::newRow("sending") << true;
    }

    void vanishedPeerIsReported()
    {
        QFETCH(bool, sending);
        connectThePair();
        if (QTest::currentTestFailed())
            return;
        if (sending)
            m_caller->command(QStringLiteral("sendevery 500 are you still there?"));
        QVERIFY2(m_rig->dropEverything(NetworkRig::B), qPrintable(m_rig->failure()));

        const QString error = m_caller->waitFor(QStringLiteral("error"), reportedWithinMs);
        QVERIFY2(!error.isEmpty(), qPrintable(m_caller->reports().join(L("\n"))));
        QVERIFY2(error.contains(L("The other computer stopped answering")), qPrintable(error));
        // The loss has to arrive as an error; a closed report would read as if the peer had hung
        // up.
        QVERIFY(m_caller->reports(QStringLiteral("closed")).isEmpty());
    }

    void callToAnAddressThatDropsEverything()
    {
        // Dropped packets, unlike a closed port, bring no refusal back, so the caller can give up
        // only by a time limit.
        QVERIFY2(m_rig->dropEverything(NetworkRig::B), qPrintable(m_rig->failure()));
        QVERIFY2(m_caller->start({QStringLiteral("winsock")}, QProcessEnvironment::systemEnvironment()),
                 qPrintable(m_caller->failure()));
        QElapsedTimer clock;
        clock.start();
        m_caller->command(QStringLiteral("connect %1 1750").arg(NetworkRig::address(NetworkRig::B)));

        // The system alone would retry for about two minutes.
        const QString error = m_caller->waitFor(QStringLiteral("error"), connectGivesUpMs + 5000);
        QVERIFY2(!error.isEmpty(), qPrintable(m_caller->reports().join(L("\n"))));
        QVERIFY2(
            error.contains(QStringLiteral("Nobody answered at %1 port 1750").arg(NetworkRig::address(NetworkRig::B))),
            qPrintable(error));
        QVERIFY2(clock.elapsed() > connectGivesUpMs - 1000, "given up before the call had its time");
    }

    void quietPeerIsNotDropped()
    {
        connectThePair();
        if (QTest::currentTestFailed())
            return;
        // Waiting in vain is the success here. The 90 seconds outlast the 60 in which a vanished
        // peer must be reported, so a check that took quiet for death would show up.
        QVERIFY(m_caller->waitFor(QStringLiteral("error"), quietPresenceMs).isEmpty());
        QVERIFY(m_listener->reports(QStringLiteral("error")).isEmpty());
        // After the long silence the same connection must still carry data both ways.
        m_caller->command(QStringLiteral("send still here"));
        QVERIFY(!m_listener->waitFor(QStringLiteral("data")).isEmpty());
        m_listener->command(QStringLiteral("send me too"));
        QVERIFY(!m_caller->waitFor(QStringLiteral("data")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(DeadPeerTest)
#include "tst_deadpeer.moc"
