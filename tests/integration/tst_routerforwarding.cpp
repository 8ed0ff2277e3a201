#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Desktop.h"
#include "NetPeer.h"
#include "RouterRig.h"
#include "RunningProgram.h"
#include "Skip.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using L = QLatin1StringView;

Q_DECLARE_METATYPE(RouterRig::Options)

namespace {

constexpr int preferencesTab = 2;
constexpr int timeoutMs = 15000;
const QString port = QStringLiteral("1750"); // the program's default, in a namespace of our own
const QString listening = QStringLiteral("Listening For Connection Request");
const QString established = QStringLiteral("Connection Has Been Established!");

} // namespace

// The real program at home behind the real miniupnpd: Listen is all it takes for a friend on the
// internet to call, through each of the router's protocols alone, and nothing is left behind.
class RouterForwardingTest : public QObject {
    Q_OBJECT

private:
    // The rig with these protocols, the desktop, the accessibility bus, and the program at home
    // listening on the Preferences & Options page.
    void startListening(const RouterRig::Options& options, bool portTaken = false, bool fromTheCommandLine = false)
    {
        m_rig = std::make_unique<RouterRig>();
        if (!m_rig->start(options)) {
            if (m_rig->unavailable())
                YAMMERLY_SKIP(m_rig->failure().toUtf8());
            QFAIL(qPrintable(m_rig->failure()));
        }
        if (portTaken)
            QVERIFY2(m_rig->occupyExternalPort(port.toUShort()), qPrintable(m_rig->failure()));
        m_desktop = std::make_unique<Desktop>();
        QVERIFY2(m_desktop->start(), qPrintable(m_desktop->failure()));
        m_bus = std::make_unique<AccessibilityBus>(*m_desktop);
        QVERIFY2(m_bus->start(), qPrintable(m_bus->failure()));
        m_probe = std::make_unique<AtspiProbe>(m_bus->accessibilityAddress());
        QVERIFY2(m_probe->start(), qPrintable(m_probe->failure()));
        m_program = std::make_unique<RunningProgram>(*m_desktop);
        m_program->addEnvironment(m_bus->environment());
        QProcessEnvironment logging;
        logging.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("yammerly.portmapping.debug=true"));
        m_program->addEnvironment(logging);
        m_program->setLauncher(m_rig->space(RouterRig::Home).launcher());
        m_program->allowPortForwarding();
        if (fromTheCommandLine)
            m_program->setArguments({QStringLiteral("--port"), port, QStringLiteral("--listen")});
        QVERIFY(m_workingDirectory.isValid());
        QVERIFY2(m_program->start(m_workingDirectory.path()), qPrintable(m_program->failure()));
        QTRY_VERIFY_WITH_TIMEOUT((m_status = m_probe->find(QStringLiteral("status bar"))).isValid(), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            (m_box = m_probe->find(QStringLiteral("text"), QStringLiteral("Internet address"))).isValid(),
            timeoutMs);
        QCOMPARE(m_probe->text(m_box), QString());
        QVERIFY2(m_program->selectTab(preferencesTab), qPrintable(m_program->failure()));
        if (!fromTheCommandLine) {
            QVERIFY2(m_program->replaceText(L("txtPort"), port), qPrintable(m_program->failure()));
            QVERIFY2(m_program->clickControl(L("cmdListen")), qPrintable(m_program->failure()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_status), listening, timeoutMs);
    }

    // The program's forwarding in the router's tables, waited for: its external port, or 0.
    quint16 waitForMapping()
    {
        quint16 external = 0;
        const bool found = QTest::qWaitFor(
            [&] {
                const auto mappings = m_rig->mappings();
                for (const RouterRig::Mapping& mapping : mappings.value_or(QList<RouterRig::Mapping>{})) {
                    if (mapping.protocol == L("tcp") && mapping.internalAddress == RouterRig::homeAddress() &&
                        mapping.internalPort == port.toUInt())
                        external = mapping.externalPort;
                }
                return external != 0;
            },
            timeoutMs);
        return found ? external : 0;
    }

    bool routerHoldsNothing()
    {
        const auto mappings = m_rig->mappings();
        const auto pinholes = m_rig->pinholes();
        return mappings && mappings->isEmpty() && pinholes && pinholes->isEmpty();
    }

    // What the box shows: the IPv4 forwarding, and home's own IPv6 address too while the router
    // holds a pinhole for it (the rig's router answers PCP over IPv6 whatever it offers over IPv4).
    QString expectedBox(const QString& ipv4Text)
    {
        const auto pinholes = m_rig->pinholes();
        for (const RouterRig::Mapping& pinhole : pinholes.value_or(QList<RouterRig::Mapping>{})) {
            if (pinhole.internalAddress == RouterRig::homeAddress6() && pinhole.internalPort == port.toUInt())
                return ipv4Text + QStringLiteral("; %1 port %2").arg(RouterRig::homeAddress6(), port);
        }
        return ipv4Text;
    }

    // A call from the internet: "connected" or what the caller reported instead.
    QString callFromInternet(const QString& address, const QString& externalPort)
    {
        NetPeer caller(m_rig->space(RouterRig::Internet));
        if (!caller.start({QStringLiteral("bare"), address, externalPort}, QProcessEnvironment::systemEnvironment()))
            return caller.failure();
        if (!caller.waitFor(QStringLiteral("connected"), timeoutMs).isEmpty())
            return QStringLiteral("connected");
        return caller.reports().join(L("\n"));
    }

    QString diagnosis()
    {
        return QStringLiteral("program:\n%1\nminiupnpd:\n%2")
            .arg(QString::fromLocal8Bit(m_program ? m_program->output() : QByteArray()), m_rig->daemonLog());
    }

    std::unique_ptr<RouterRig> m_rig;
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<AccessibilityBus> m_bus;
    std::unique_ptr<AtspiProbe> m_probe;
    std::unique_ptr<RunningProgram> m_program;
    QTemporaryDir m_workingDirectory;
    AtspiProbe::Object m_status;
    AtspiProbe::Object m_box;

private Q_SLOTS:
    void cleanup()
    {
        m_program.reset();
        m_probe.reset();
        m_bus.reset();
        m_desktop.reset();
        m_rig.reset();
    }

    void eachProtocolAlone_data()
    {
        QTest::addColumn<RouterRig::Options>("options");
        RouterRig::Options options;
        options.protocols = RouterRig::Pcp;
        QTest::newRow("PCP") << options;
        options.protocols = RouterRig::NatPmp;
        QTest::newRow("NAT-PMP") << options;
        options.protocols = RouterRig::Upnp;
        QTest::newRow("UPnP IGD 2") << options;
        options.igdVersion1 = true;
        QTest::newRow("UPnP IGD 1") << options;
    }

    // Listen; the box shows the router's external address and the port it gave; a raw peer on
    // the internet calls there and a line goes each way. After Disconnect the router holds
    // nothing and the same call fails. Listening again and the session's end (SIGTERM) remove
    // the forwarding too.
    void eachProtocolAlone()
    {
        QFETCH(RouterRig::Options, options);
        startListening(options);
        if (QTest::currentTestFailed())
            return;
        const quint16 external = waitForMapping();
        QVERIFY2(external != 0, qPrintable(diagnosis()));
        const QString address = QStringLiteral("%1 port %2").arg(RouterRig::externalAddress()).arg(external);
        QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_box), expectedBox(address), timeoutMs);
        QCOMPARE(m_probe->text(m_status), listening);
        if (options.protocols & RouterRig::Pcp) {
            QCOMPARE(m_probe->text(m_box),
                     address + QStringLiteral("; %1 port %2").arg(RouterRig::homeAddress6(), port));
            // The friend calls home's IPv6 address itself; the program answers and is listening again
            // after Disconnect.
            {
                NetPeer caller6(m_rig->space(RouterRig::Internet));
                QVERIFY(caller6.start({QStringLiteral("bare"), RouterRig::homeAddress6(), port},
                                      QProcessEnvironment::systemEnvironment()));
                QVERIFY2(!caller6.waitFor(QStringLiteral("connected"), timeoutMs).isEmpty(),
                         qPrintable(caller6.reports().join(L("\n"))));
                QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_status), established, timeoutMs);
            }
            QVERIFY2(m_program->clickControl(L("cmdDisconnect")), qPrintable(m_program->failure()));
            QTRY_VERIFY_WITH_TIMEOUT(routerHoldsNothing(), timeoutMs);
            QVERIFY(callFromInternet(RouterRig::homeAddress6(), port) != QStringLiteral("connected"));
            QVERIFY2(m_program->clickControl(L("cmdListen")), qPrintable(m_program->failure()));
            QVERIFY2(waitForMapping() == external, qPrintable(diagnosis()));
            QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_box), expectedBox(address), timeoutMs);
        }

        {
            NetPeer caller(m_rig->space(RouterRig::Internet));
            QVERIFY2(caller.start({QStringLiteral("bare"), RouterRig::externalAddress(), QString::number(external)},
                                  QProcessEnvironment::systemEnvironment()),
                     qPrintable(caller.failure()));
            QVERIFY2(!caller.waitFor(QStringLiteral("connected"), timeoutMs).isEmpty(),
                     qPrintable(caller.reports().join(L("\n"))));
            QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_status), established, timeoutMs);
            // The call came in through the forwarding: it stays while the call lasts.
            QCOMPARE(waitForMapping(), external);

            caller.command(QStringLiteral("send 0 hello%20from%20outside"));
            const AtspiProbe::Object transcript =
                m_probe->find(QStringLiteral("text"), QStringLiteral("Conversation"));
            QVERIFY(transcript.isValid());
            QTRY_VERIFY_WITH_TIMEOUT(m_probe->text(transcript).contains(L("hello from outside")), timeoutMs);
            // The call leaves the focus on Preferences & Options, where the user is: the chat line
            // is on its own page.
            QVERIFY2(m_program->selectTab(1), qPrintable(m_program->failure()));
            QVERIFY2(m_program->clickControl(L("txtMessage")), qPrintable(m_program->failure()));
            QVERIFY2(m_program->type(QStringLiteral("hello from home")), qPrintable(m_program->failure()));
            QVERIFY2(m_program->key(QStringLiteral("Return")), qPrintable(m_program->failure()));
            QString heard;
            QTRY_VERIFY_WITH_TIMEOUT(
                (heard = QUrl::fromPercentEncoding(caller.reports(QStringLiteral("read")).join(QString()).toLatin1()))
                    .contains(L("hello from home")),
                timeoutMs);

            QVERIFY2(m_program->selectTab(preferencesTab), qPrintable(m_program->failure()));
            QVERIFY2(m_program->clickControl(L("cmdDisconnect")), qPrintable(m_program->failure()));
            QTRY_VERIFY_WITH_TIMEOUT(routerHoldsNothing(), timeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_box), QString(), timeoutMs);
        }
        {
            NetPeer again(m_rig->space(RouterRig::Internet));
            QVERIFY(again.start({QStringLiteral("bare"), RouterRig::externalAddress(), QString::number(external)},
                                QProcessEnvironment::systemEnvironment()));
            QVERIFY2(!again.waitFor(QStringLiteral("failed"), timeoutMs).isEmpty(),
                     qPrintable(again.reports().join(L("\n"))));
            QVERIFY(again.reports(QStringLiteral("connected")).isEmpty());
        }

        // Listening again forwards again; the session ending takes it away.
        QVERIFY2(m_program->clickControl(L("cmdListen")), qPrintable(m_program->failure()));
        QVERIFY2(waitForMapping() != 0, qPrintable(diagnosis()));
        m_program->stop();
        QTRY_VERIFY_WITH_TIMEOUT(routerHoldsNothing(), timeoutMs);
    }

    // The port is taken on the router: the box shows the port the router gave (or, for an IGD
    // of version 1, which gives none, the one it was asked for next), and a friend's call
    // through it arrives.
    void takenPortGetsAnother_data() { eachProtocolAlone_data(); }

    void takenPortGetsAnother()
    {
        QFETCH(RouterRig::Options, options);
        startListening(options, true);
        if (QTest::currentTestFailed())
            return;
        const quint16 external = waitForMapping();
        QVERIFY2(external != 0, qPrintable(diagnosis()));
        QVERIFY(external != port.toUShort());
        QTRY_COMPARE_WITH_TIMEOUT(
            m_probe->text(m_box),
            expectedBox(QStringLiteral("%1 port %2").arg(RouterRig::externalAddress()).arg(external)), timeoutMs);
        NetPeer caller(m_rig->space(RouterRig::Internet));
        QVERIFY(caller.start({QStringLiteral("bare"), RouterRig::externalAddress(), QString::number(external)},
                             QProcessEnvironment::systemEnvironment()));
        QVERIFY2(!caller.waitFor(QStringLiteral("connected"), timeoutMs).isEmpty(),
                 qPrintable(caller.reports().join(L("\n"))));
        QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_status), established, timeoutMs);
    }

    // A router whose own external address is a shared one (another router stands between it and
    // the internet): the box says so instead of offering an address nobody outside can call.
    void anotherRouterBetween_data()
    {
        QTest::addColumn<QString>("external");
        QTest::newRow("shared 100.64/10") << QStringLiteral("100.64.0.7");
        QTest::newRow("private 10/8") << QStringLiteral("10.0.0.7");
    }

    void anotherRouterBetween()
    {
        QFETCH(QString, external);
        RouterRig::Options options;
        options.protocols = RouterRig::Pcp;
        options.externalAddress = external;
        startListening(options);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(waitForMapping() != 0, qPrintable(diagnosis()));
        QTRY_VERIFY_WITH_TIMEOUT(m_probe->text(m_box).startsWith(L("Another router stands between")), timeoutMs);
        QVERIFY(!m_probe->text(m_box).contains(external));
    }

    // A lease of the router's shortest kind is renewed before it ends: the forwarding and the box
    // outlast it several times over, while miniupnpd removes a lease nobody renews.
    void renewedBeforeTheLeaseEnds()
    {
        RouterRig::Options options;
        options.protocols = RouterRig::Pcp;
        options.minLifetime = 2;
        options.maxLifetime = 4;
        startListening(options);
        if (QTest::currentTestFailed())
            return;
        const quint16 external = waitForMapping();
        QVERIFY2(external != 0, qPrintable(diagnosis()));
        const QString address = QStringLiteral("%1 port %2").arg(RouterRig::externalAddress()).arg(external);
        QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_box), expectedBox(address), timeoutMs);
        const QString shown = m_probe->text(m_box);
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(2000);
            QCOMPARE(waitForMapping(), external);
        }
        QCOMPARE(m_probe->text(m_box), shown);
        QCOMPARE(callFromInternet(RouterRig::externalAddress(), QString::number(external)),
                 QStringLiteral("connected"));
    }

    // --listen on the command line asks the router as the Listen button does.
    void listenOnTheCommandLine()
    {
        RouterRig::Options options;
        options.protocols = RouterRig::NatPmp;
        startListening(options, false, true);
        if (QTest::currentTestFailed())
            return;
        const quint16 external = waitForMapping();
        QVERIFY2(external != 0, qPrintable(diagnosis()));
        QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_box),
                                  QStringLiteral("%1 port %2").arg(RouterRig::externalAddress()).arg(external),
                                  timeoutMs);
    }

    // A plain router that answers none of the protocols: Listen behaves as it always did and the
    // box stays empty, also once every protocol has given up.
    void noRouterAnswers()
    {
        RouterRig::Options options;
        options.protocols = 0;
        startListening(options);
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(8000);
        QCOMPARE(m_probe->text(m_box), QString());
        QCOMPARE(m_probe->text(m_status), listening);
        QVERIFY(m_program->isRunning());
    }
};

QTEST_GUILESS_MAIN(RouterForwardingTest)
#include "tst_routerforwarding.moc"
