#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Desktop.h"
#include "NetPeer.h"
#include "RouterRig.h"
#include "RunningProgram.h"
#include "Skip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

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
    // `beforeListening` runs once the rig is up, before the program starts.
    void startListening(const RouterRig::Options& options, bool portTaken = false, bool fromTheCommandLine = false,
                        const std::function<void()>& beforeListening = {})
    {
        m_rig = std::make_unique<RouterRig>();
        if (!m_rig->start(options)) {
            if (m_rig->unavailable())
                YAMMERLY_SKIP(m_rig->failure().toUtf8());
            QFAIL(qPrintable(m_rig->failure()));
        }
        if (portTaken)
            QVERIFY2(m_rig->occupyExternalPort(port.toUShort()), qPrintable(m_rig->failure()));
        if (beforeListening) {
            beforeListening();
            if (QTest::currentTestFailed())
                return;
        }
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
        // Empty until Listen; listening from the command line, the router may have answered already.
        if (!fromTheCommandLine)
            QCOMPARE(m_probe->text(m_box), QString());
        QVERIFY2(m_program->selectTab(preferencesTab), qPrintable(m_program->failure()));
        if (!fromTheCommandLine) {
            const AtspiProbe::Object portBox =
                m_probe->find(QStringLiteral("text"), QStringLiteral("Port To Listen or Connect To"));
            QVERIFY(portBox.isValid());
            QVERIFY2(m_program->replaceText(L("txtPort"), port, [&] { return m_probe->text(portBox); }),
                     qPrintable(m_program->failure()));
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

    // The box with both forwardings: the IPv4 one and home's own IPv6 address.
    QString withPinhole(const QString& ipv4Text) const
    {
        return ipv4Text + QStringLiteral("; %1 port %2").arg(RouterRig::homeAddress6(), port);
    }

    // What the box shows: the IPv4 forwarding, and home's own IPv6 address too while the router
    // holds a pinhole for it (the rig's router answers PCP over IPv6 whatever it offers over IPv4).
    QString expectedBox(const QString& ipv4Text)
    {
        const auto pinholes = m_rig->pinholes();
        for (const RouterRig::Mapping& pinhole : pinholes.value_or(QList<RouterRig::Mapping>{})) {
            if (pinhole.internalAddress == RouterRig::homeAddress6() && pinhole.internalPort == port.toUInt())
                return withPinhole(ipv4Text);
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

    // A router of the test's own (hostilerouter) in the router's namespace, serving once this
    // returns; null, with the test failed, when it cannot start.
    std::unique_ptr<NetPeer> startHostileRouter(const QStringList& arguments)
    {
        auto router =
            std::make_unique<NetPeer>(m_rig->space(RouterRig::Router), qEnvironmentVariable("YAMMERLY_HOSTILEROUTER"));
        if (!router->start(arguments, QProcessEnvironment::systemEnvironment()) ||
            router->waitFor(QStringLiteral("serving"), timeoutMs).isEmpty()) {
            QTest::qFail(qPrintable(router->failure() + router->reports().join(L("\n"))), __FILE__, __LINE__);
            return nullptr;
        }
        return router;
    }

    // The program listening behind a PCP server of the test's own (and nothing else) at the
    // gateway's address, which has granted the mapping shown in the box.
    std::unique_ptr<NetPeer> listenThroughHostilePcp()
    {
        RouterRig::Options options;
        options.protocols = 0;
        std::unique_ptr<NetPeer> router;
        startListening(options, false, false,
                       [&] { router = startHostileRouter({QStringLiteral("pcp"), RouterRig::gatewayAddress()}); });
        if (QTest::currentTestFailed())
            return router;
        if (router->waitFor(QStringLiteral("mapped"), timeoutMs).isEmpty())
            QTest::qFail(qPrintable(diagnosis()), __FILE__, __LINE__);
        else if (!QTest::qWaitFor([&] { return m_probe->text(m_box) == QStringLiteral("198.51.100.66 port %1").arg(port); },
                                  timeoutMs))
            QTest::qFail(qPrintable(QStringLiteral("the box shows \"%1\"; the router saw:\n%2\n%3")
                                        .arg(m_probe->text(m_box), router->reports().join(L("\n")), diagnosis())),
                         __FILE__, __LINE__);
        return router;
    }

    // Waits until the program's log of what the routers said holds the line.
    bool waitForLog(const QString& line)
    {
        return QTest::qWaitFor([&] { return QString::fromLocal8Bit(m_program->output()).contains(line); }, timeoutMs);
    }

    // The processor time the process has used, in clock ticks, or nothing once it is gone.
    static std::optional<qint64> processorTicks(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray text = stat.readAll();
        // After the command's closing parenthesis: state is field 3, utime 14 and stime 15.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return std::nullopt;
        return fields[11].toLongLong() + fields[12].toLongLong();
    }

    // What the program and the router said, printed in full (a failure's message is cut short);
    // the short form goes with the failure.
    QString diagnosis()
    {
        const QString program = QString::fromLocal8Bit(m_program ? m_program->output() : QByteArray());
        qWarning().noquote() << QStringLiteral("program:\n%1\nminiupnpd:\n%2").arg(program, m_rig->daemonLog());
        return QStringLiteral("the program said (the router's log is printed above):\n") + program;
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
            // The IPv6 pinhole may be granted after the IPv4 mapping has shown.
            QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_box), withPinhole(address), timeoutMs);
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
            // Listening again asks for the same port, which the router gives again.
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
        // Both forwardings shown (the IPv6 pinhole may be granted after the IPv4 mapping has shown),
        // so that what follows compares the whole box.
        QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_box), withPinhole(address), timeoutMs);
        const QString shown = m_probe->text(m_box);
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(2000);
            QCOMPARE(waitForMapping(), external);
        }
        QCOMPARE(m_probe->text(m_box), shown);
        QCOMPARE(callFromInternet(RouterRig::externalAddress(), QString::number(external)),
                 QStringLiteral("connected"));
    }

    // The router restarts and forgets every mapping, and says so to the network: the program asks
    // again at once, where its next renewal is ten minutes away.
    void restartedRouterIsAskedAgain()
    {
        std::unique_ptr<NetPeer> router = listenThroughHostilePcp();
        if (QTest::currentTestFailed())
            return;
        router->command(QStringLiteral("restart"));
        QVERIFY2(!router->waitFor(QStringLiteral("announced"), timeoutMs).isEmpty(),
                 qPrintable(router->reports().join(L("\n"))));
        QVERIFY2(!router->waitFor(QStringLiteral("mapped"), timeoutMs).isEmpty(),
                 qPrintable(router->reports().join(L("\n")) + diagnosis()));
        QCOMPARE(m_probe->text(m_box), QStringLiteral("198.51.100.66 port %1").arg(port));
    }

    // Behind a router known by its link-local address (as routers announce themselves), with a
    // newer global address, listed first, that the system does not prefer (deprecated): the
    // pinhole is asked for the address the system sends from, not for the first one listed.
    void pinholeForTheAddressTheSystemUses()
    {
        RouterRig::Options options;
        options.protocols = RouterRig::Pcp;
        const QString preferred = RouterRig::homeAddress6();
        const QString deprecated = QStringLiteral("2001:db8:77::99");
        startListening(options, false, false, [&] {
            const QList<std::pair<RouterRig::Place, QString>> steps = {
                {RouterRig::Router, QStringLiteral("-6 address add fe80::1/64 dev lan0 nodad")},
                {RouterRig::Home, QStringLiteral("-6 route replace default via fe80::1 dev eth0")},
                {RouterRig::Home,
                 QStringLiteral("-6 address add %1/64 dev eth0 nodad preferred_lft 0").arg(deprecated)},
            };
            for (const auto& [place, command] : steps)
                QVERIFY2(m_rig->run(place, QStringLiteral("ip"), command.split(QLatin1Char(' '))),
                         qPrintable(m_rig->failure()));
            // Home's own link-local address is usable once its duplicate detection is over: then
            // the system sends to the link-local router from it, and a global source is a choice.
            QByteArray linkLocal;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return m_rig->run(RouterRig::Home, QStringLiteral("ip"),
                                               QStringLiteral("-6 address show dev eth0 scope link")
                                                   .split(QLatin1Char(' ')),
                                               &linkLocal) &&
                                    linkLocal.contains("fe80::") && !linkLocal.contains("tentative");
                         },
                         timeoutMs),
                     linkLocal.constData());
        });
        if (QTest::currentTestFailed())
            return;
        const auto pinholeFor = [this](const QString& address) {
            for (const RouterRig::Mapping& pinhole : m_rig->pinholes().value_or(QList<RouterRig::Mapping>{})) {
                if (pinhole.internalAddress == address)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(pinholeFor(preferred) || pinholeFor(deprecated), qPrintable(diagnosis()),
                                  timeoutMs);
        QVERIFY2(pinholeFor(preferred), qPrintable(diagnosis()));
        QVERIFY(!pinholeFor(deprecated));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_probe->text(m_box).endsWith(QStringLiteral("; %1 port %2").arg(preferred, port)), timeoutMs);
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

    // Another host on the home network answers the program's SSDP search as a gateway while the
    // router stays silent: the program asks it nothing and the box stays empty.
    void anotherHostAnswersForTheRouter()
    {
        RouterRig::Options options;
        options.protocols = 0;
        const QString stranger = QStringLiteral("192.168.77.66");
        std::unique_ptr<NetPeer> liar;
        startListening(options, false, false, [&] {
            QVERIFY2(m_rig->run(RouterRig::Router, QStringLiteral("ip"),
                                {QStringLiteral("address"), QStringLiteral("add"), stranger + QStringLiteral("/24"),
                                 QStringLiteral("dev"), QStringLiteral("lan0")}),
                     qPrintable(m_rig->failure()));
            liar = startHostileRouter({QStringLiteral("upnp"), stranger, QStringLiteral("igd")});
        });
        if (QTest::currentTestFailed())
            return;
        // It heard the search and answered it...
        QVERIFY2(!liar->waitFor(QStringLiteral("searched"), timeoutMs).isEmpty(), qPrintable(diagnosis()));
        // ...and the program searched to the end without taking its answer.
        QVERIFY2(waitForLog(QStringLiteral("UPnP No Internet Gateway Device answered")), qPrintable(diagnosis()));
        QVERIFY2(liar->reports(QStringLiteral("request")).isEmpty(), qPrintable(liar->reports().join(L("\n"))));
        QCOMPARE(m_probe->text(m_box), QString());
        QCOMPARE(m_probe->text(m_status), listening);
    }

    // The gateway's web server answers with a header that never ends, as fast as it is read or a
    // line at a time: the program stops reading within its bounds and closes the connection, and
    // after Disconnect no connection of it is open.
    void endlessHeaderFromTheRouter_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("as fast as it is read") << QStringLiteral("flood");
        QTest::newRow("a line every 100 ms") << QStringLiteral("drip");
    }

    void endlessHeaderFromTheRouter()
    {
        QFETCH(QString, mode);
        RouterRig::Options options;
        options.protocols = 0;
        std::unique_ptr<NetPeer> router;
        startListening(options, false, false,
                       [&] { router = startHostileRouter({QStringLiteral("upnp"), RouterRig::gatewayAddress(), mode}); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!router->waitFor(QStringLiteral("opened"), timeoutMs).isEmpty(), qPrintable(diagnosis()));
        const QString closed = router->waitFor(QStringLiteral("closed"), timeoutMs);
        QVERIFY2(!closed.isEmpty(), qPrintable(router->reports().join(L("\n")) + diagnosis()));
        QVERIFY2(waitForLog(QStringLiteral("UPnP The gateway's description names no WANIPConnection service")),
                 qPrintable(diagnosis()));
        QVERIFY(m_program->isRunning());
        QCOMPARE(m_probe->text(m_status), listening);
        QCOMPARE(m_probe->text(m_box), QString());
        QVERIFY2(m_program->clickControl(L("cmdDisconnect")), qPrintable(m_program->failure()));
        QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_status), QStringLiteral("Disconnected - Not Listening For Request."),
                                  timeoutMs);
        // Every connection the program opened to it is closed.
        QCOMPARE(router->reports(QStringLiteral("closed")).size(), router->reports(QStringLiteral("opened")).size());
    }

    // Ctrl+C, a closed terminal and a display that goes away end the program as Exit does: the
    // router's forwarding and pinhole are removed at once.
    void endingRemovesTheForwarding_data()
    {
        QTest::addColumn<int>("signal"); // 0: the X server is killed
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("the display lost") << 0;
    }

    void endingRemovesTheForwarding()
    {
        QFETCH(int, signal);
        RouterRig::Options options;
        options.protocols = RouterRig::Pcp;
        startListening(options);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(waitForMapping() != 0, qPrintable(diagnosis()));
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig->pinholes().value_or(QList<RouterRig::Mapping>{}).isEmpty(), timeoutMs);
        if (signal == 0)
            m_desktop->killDisplay();
        else
            QVERIFY(m_program->signal(signal));
        QTRY_VERIFY2_WITH_TIMEOUT(routerHoldsNothing(), qPrintable(diagnosis()), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_program->isRunning(), timeoutMs);
    }

    // Exit while the router never confirms the removal: the program waits for it within its
    // limit, asleep; the processor time of the exit is a small part of its time.
    void exitWaitsForASlowRouterAsleep()
    {
        std::unique_ptr<NetPeer> router = listenThroughHostilePcp();
        if (QTest::currentTestFailed())
            return;
        const qint64 pid = m_program->processId();
        const std::optional<qint64> before = processorTicks(pid);
        QVERIFY(before);
        QElapsedTimer wall;
        wall.start();
        QVERIFY2(m_program->clickControl(L("picExit")), qPrintable(m_program->failure()));
        qint64 last = *before;
        while (const std::optional<qint64> now = processorTicks(pid)) {
            last = *now;
            QTest::qWait(5);
        }
        const double seconds = wall.elapsed() / 1000.0;
        QVERIFY2(!router->waitFor(QStringLiteral("removal"), timeoutMs).isEmpty(), qPrintable(diagnosis()));
        const double busy = double(last - *before) / double(sysconf(_SC_CLK_TCK));
        qInfo("the exit took %.2f s, %.2f s of it on the processor", seconds, busy);
        // The removal went unanswered, so the program waited for it.
        QVERIFY2(seconds >= 0.5, qPrintable(QString::number(seconds)));
        QVERIFY2(busy < 0.3 * seconds, qPrintable(QStringLiteral("%1 s busy of %2 s").arg(busy).arg(seconds)));
    }

    // A caller from the internet sends links into the home network: none opens; a public link
    // after each (the control) reaches the browser.
    void strangersLinksStayOutside()
    {
        RouterRig::Options options;
        options.protocols = RouterRig::NatPmp;
        startListening(options);
        if (QTest::currentTestFailed())
            return;
        const quint16 external = waitForMapping();
        QVERIFY2(external != 0, qPrintable(diagnosis()));
        NetPeer caller(m_rig->space(RouterRig::Internet));
        QVERIFY(caller.start({QStringLiteral("bare"), RouterRig::externalAddress(), QString::number(external)},
                             QProcessEnvironment::systemEnvironment()));
        QVERIFY2(!caller.waitFor(QStringLiteral("connected"), timeoutMs).isEmpty(),
                 qPrintable(caller.reports().join(L("\n"))));
        QTRY_COMPARE_WITH_TIMEOUT(m_probe->text(m_status), established, timeoutMs);
        const QStringList inside = {
            QStringLiteral("http://%1/").arg(RouterRig::gatewayAddress()), // the router's admin page
            QStringLiteral("http://127.0.0.1:631/"),
            QStringLiteral("http://[::1]/"),
            QStringLiteral("http://169.254.169.254/latest/meta-data/"),
            QStringLiteral("http://10.0.0.1/"),
            QStringLiteral("http://localhost/"),
            QStringLiteral("http://[%1]/").arg(RouterRig::homeAddress6()), // this machine
        };
        const auto send = [&caller](const QString& link) {
            caller.command(QStringLiteral("send 0 ") + QString::fromLatin1(("`" + link.toUtf8()).toPercentEncoding()));
        };
        QStringList controls;
        for (qsizetype i = 0; i < inside.size(); ++i) {
            send(inside[i]);
            controls << QStringLiteral("http://198.51.100.20/after?%1").arg(i);
            // Sent again a little over a second later while it has not opened (one link a second).
            QElapsedTimer sinceSent;
            const bool opened = QTest::qWaitFor(
                [&] {
                    if (m_desktop->browserRequests().contains(controls.last()))
                        return true;
                    if (!sinceSent.isValid() || sinceSent.elapsed() > 1100) {
                        send(controls.last());
                        sinceSent.start();
                    }
                    return false;
                },
                timeoutMs);
            QVERIFY2(opened, qPrintable(m_desktop->browserRequests().join(L(", "))));
        }
        // A control may open twice (sent again before the browser was seen to open it); nothing
        // else opened.
        for (const QString& request : m_desktop->browserRequests())
            QVERIFY2(controls.contains(request), qPrintable(request));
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
