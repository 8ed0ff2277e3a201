#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Desktop.h"
#include "DiscoveryRig.h"
#include "FreePort.h"
#include "RunningProgram.h"
#include "SessionBus.h"
#include "Skip.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using L = QLatin1StringView;

namespace {

constexpr int preferencesTab = 2;
constexpr int timeoutMs = 15000;
const QString port = QStringLiteral("1750"); // the program's default, in namespaces of our own
const QString listening = QStringLiteral("Listening For Connection Request");
const QString established = QStringLiteral("Connection Has Been Established!");
const QString listenerName = QStringLiteral(u"Anna Lindqvist-\u00D6berg");

// One copy of the real program on a desktop of its own, on one computer of the rig, read from
// outside as a screen reader reads it.
struct Computer {
    Desktop desktop;
    AccessibilityBus bus{desktop};
    RunningProgram program{desktop};
    QTemporaryDir directory;
    std::unique_ptr<AtspiProbe> probe;

    QString start(const QStringList& arguments, const QStringList& launcher, const QProcessEnvironment& system)
    {
        if (!desktop.start())
            return desktop.failure();
        if (!bus.start())
            return bus.failure();
        probe = std::make_unique<AtspiProbe>(bus.accessibilityAddress());
        if (!probe->start())
            return probe->failure();
        program.addEnvironment(bus.environment());
        program.addEnvironment(system);
        program.setLauncher(launcher);
        program.setArguments(arguments);
        if (!directory.isValid() || !program.start(directory.path()))
            return program.failure();
        return {};
    }

    QString status() const { return probe->statusText(); }
    QString code() const { return probe->privateCallCode(); }
    QString field(const QString& name) const
    {
        const AtspiProbe::Object box = probe->find(QStringLiteral("text"), name);
        return box.isValid() ? probe->text(box) : QString();
    }
    // The entries of the list of listeners, as a screen reader reads them, the headline first.
    // The form's one combo box, named by the entry showing.
    QStringList listed() const
    {
        const AtspiProbe::Object box = probe->find(QStringLiteral("combo box"));
        QStringList names;
        if (!box.isValid())
            return names;
        for (const AtspiProbe::Object& list : probe->children(box)) {
            for (const AtspiProbe::Object& item : probe->children(list))
                names << probe->name(item);
        }
        return names;
    }
    bool lists(const QString& entry) const { return listed().contains(entry); }
};

const QString avahi = QStringLiteral("org.freedesktop.Avahi");

// Entries published through a computer's avahi-daemon by the test itself, as another program on
// that computer would publish them.
class Publisher {
public:
    explicit Publisher(const QString& systemBus)
        : m_bus(QDBusConnection::connectToBus(systemBus, QStringLiteral("publisher")))
    {
    }
    ~Publisher() { QDBusConnection::disconnectFromBus(QStringLiteral("publisher")); }

    // Adds one entry (`method` of an entry group: AddService, AddAddress) in a group of its own
    // and commits it. An empty text, or the daemon's error.
    QString publish(const QString& method, const QVariantList& arguments)
    {
        const AvahiEntryGroup group(m_bus);
        if (!group.isValid())
            return QStringLiteral("the daemon made no entry group");
        const QString failed = group.call(method, arguments);
        return failed.isEmpty() ? group.call(QStringLiteral("Commit")) : failed;
    }

private:
    QDBusConnection m_bus;
};

QString entryOf(int computer)
{
    return QStringLiteral("%1 on %2, %3 port %4")
        .arg(listenerName, DiscoveryRig::hostName(computer), DiscoveryRig::address(computer), port);
}

} // namespace

// Finding a friend on the local network: two computers of the rig, each with its own real
// avahi-daemon and system bus, one bridge between them.
class DiscoveryTest : public QObject {
    Q_OBJECT

private:
    void startRig()
    {
        m_rig = std::make_unique<DiscoveryRig>(2);
        if (!m_rig->start()) {
            if (m_rig->unavailable())
                YAMMERLY_SKIP(m_rig->failure().toUtf8());
            QFAIL(qPrintable(m_rig->failure()));
        }
    }

    // The caller on computer 1 looking, then the listener on computer 0 clicking Listen: the
    // caller's list shows it within the time allowed.
    void listenAndAppear(Computer& listener, Computer& caller)
    {
        startRig();
        if (!m_rig->ready())
            return;
        QString failure = caller.start({}, m_rig->launcher(1), m_rig->environment(1));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_VERIFY_WITH_TIMEOUT(caller.lists(QStringLiteral("No listeners found")), timeoutMs);
        failure = listener.start({QStringLiteral("--name"), listenerName}, m_rig->launcher(0), m_rig->environment(0));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(listener.program.selectTab(preferencesTab));
        QVERIFY(listener.program.clickControl(L("cmdListen")));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), listening, timeoutMs);
        QElapsedTimer sinceListen;
        sinceListen.start();
        QTRY_VERIFY_WITH_TIMEOUT(caller.lists(entryOf(0)), timeoutMs);
        // Reported, not asserted: how soon is the benchmark's figure (bench_discovery).
        qInfo("the listener appeared in the caller's list %lld ms after Listen", sinceListen.elapsed());
        QCOMPARE(caller.listed().first(), QStringLiteral("1 listener found:"));
        // The listener's own link, for a friend elsewhere: its local address, as nothing forwards.
        QCOMPARE(listener.field(QStringLiteral("Call link")),
                 QStringLiteral("yammerly://%1:%2?private").arg(DiscoveryRig::address(0), port));
        m_listening = true;
    }

    // Gone within the wait: without the listener's goodbye the entry would stay until its record's
    // lifetime ran out, over an hour.
    void expectGone(const Computer& caller, const char* after)
    {
        QElapsedTimer since;
        since.start();
        QTRY_VERIFY_WITH_TIMEOUT(!caller.lists(entryOf(0)), timeoutMs);
        qInfo("the entry went %lld ms after %s", since.elapsed(), after);
        QVERIFY(caller.lists(QStringLiteral("No listeners found")));
    }

    std::unique_ptr<DiscoveryRig> m_rig;
    bool m_listening = false;

private Q_SLOTS:
    void init() { m_listening = false; }
    void cleanup() { m_rig.reset(); }

    void pickingAListenerCallsItPrivatelyAndTheCallWithdrawsIt()
    {
        Computer listener, caller;
        listenAndAppear(listener, caller);
        if (!m_listening)
            return;

        // By keyboard: the list opens on its headline; one step down is the listener.
        QVERIFY(caller.program.selectTab(preferencesTab));
        QVERIFY(caller.program.clickControl(L("cboListeners")));
        QVERIFY(caller.program.key(QStringLiteral("Down")));
        QVERIFY(caller.program.key(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(caller.field(QStringLiteral("Remote IP To Connect To")), DiscoveryRig::address(0),
                                  timeoutMs);
        QCOMPARE(caller.field(QStringLiteral("Port To Listen or Connect To")), port);
        QVERIFY(caller.program.clickControl(L("cmdConnect")));

        QTRY_COMPARE_WITH_TIMEOUT(caller.status(), established, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        // Private, because the entry ticked the box: both show the same code.
        QTRY_VERIFY_WITH_TIMEOUT(!caller.code().isEmpty() && !listener.code().isEmpty(), timeoutMs);
        QCOMPARE(caller.code(), listener.code());
        // In a call, the listener no longer listens, and is no longer offered.
        expectGone(caller, "the call began");
        QCOMPARE(listener.field(QStringLiteral("Call link")), QString());
    }

    void disconnectWithdrawsTheListener()
    {
        Computer listener, caller;
        listenAndAppear(listener, caller);
        if (!m_listening)
            return;
        QVERIFY(listener.program.clickControl(L("cmdDisconnect")));
        expectGone(caller, "Disconnect");
        // Listening again, it comes back.
        QVERIFY(listener.program.clickControl(L("cmdListen")));
        QTRY_VERIFY_WITH_TIMEOUT(caller.lists(entryOf(0)), timeoutMs);
    }

    void exitWithdrawsTheListener()
    {
        Computer listener, caller;
        listenAndAppear(listener, caller);
        if (!m_listening)
            return;
        QVERIFY(listener.program.clickControl(L("picExit")));
        QTRY_VERIFY_WITH_TIMEOUT(!listener.program.isRunning(), timeoutMs);
        expectGone(caller, "Exit");
    }

    // A friend whose computer announced the service before its host name had an address (a lost
    // packet, a network still coming up): the first look-up of the service fails, and the entry
    // appears once the address is there.
    void aListenerWhoseAddressCameLateIsListedWhenItComes()
    {
        startRig();
        if (!m_rig->ready())
            return;
        Computer caller;
        const QString failure = caller.start({}, m_rig->launcher(1), m_rig->environment(1));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_VERIFY_WITH_TIMEOUT(caller.lists(QStringLiteral("No listeners found")), timeoutMs);

        const QString host = QStringLiteral("late-friend");
        Publisher computer0(m_rig->systemBus(0));
        QString published = computer0.publish(
            QStringLiteral("AddService"),
            {-1, 0, 0u, QStringLiteral("Late Friend"), QStringLiteral("_yammerly._tcp"), QString(), host + L(".local"),
             QVariant::fromValue(port.toUShort()),
             QVariant::fromValue(QList<QByteArray>{"name=" + listenerName.toUtf8(), "private=1"})});
        QVERIFY2(published.isEmpty(), qPrintable(published));

        // The test's own look-up on the caller's computer, begun after the program's: it finds no
        // address and fails, so the program's has failed by the time it does.
        QDBusConnection looker = QDBusConnection::connectToBus(m_rig->systemBus(1), QStringLiteral("looker"));
        QDBusMessage resolve = QDBusMessage::createMethodCall(avahi, QStringLiteral("/"),
                                                              QStringLiteral("org.freedesktop.Avahi.Server"),
                                                              QStringLiteral("ResolveService"));
        resolve << -1 << 0 << QStringLiteral("Late Friend") << QStringLiteral("_yammerly._tcp") << QStringLiteral("local")
                << 0 << 0u;
        const QDBusMessage unresolved = looker.call(resolve, QDBus::Block, 3 * timeoutMs);
        QDBusConnection::disconnectFromBus(QStringLiteral("looker"));
        QVERIFY2(unresolved.type() == QDBusMessage::ErrorMessage,
                 "the service was found with an address before the address was published");
        QTest::qWait(3000); // the program's look-up began up to a moment after the test's
        const QString entry = QStringLiteral("%1 on %2, %3 port %4").arg(listenerName, host, DiscoveryRig::address(0), port);
        QVERIFY(!caller.lists(entry));

        // A second name for computer 0's address, without the reverse entry its own name holds.
        constexpr uint noReverse = 16; // AVAHI_PUBLISH_NO_REVERSE
        published = computer0.publish(QStringLiteral("AddAddress"),
                                      {-1, 0, noReverse, host + L(".local"), DiscoveryRig::address(0)});
        QVERIFY2(published.isEmpty(), qPrintable(published));
        QTRY_VERIFY2_WITH_TIMEOUT(caller.lists(entry), qPrintable(caller.listed().join(L(" | "))), 2 * timeoutMs);
        QCOMPARE(caller.listed().first(), QStringLiteral("1 listener found:"));
    }

    // No daemon on the system bus: the list says so, and calling by address works as before.
    void withoutAvahiTheListSaysSoAndCallsStillWork()
    {
        SessionBus system(SessionBus::Kind::System);
        QVERIFY2(system.start(), qPrintable(system.failure()));
        QProcessEnvironment noAvahi;
        noAvahi.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system.address());
        Computer listener, caller;
        const QString free = QString::number(freePort());
        QString failure = listener.start({QStringLiteral("--listen"), QStringLiteral("--port"), free}, {}, noAvahi);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), listening, timeoutMs);
        const QString unavailable =
            QStringLiteral("Finding listeners is not available: the Avahi service is not running");
        QTRY_COMPARE_WITH_TIMEOUT(listener.listed(), QStringList{unavailable}, timeoutMs);
        failure = caller.start({QStringLiteral("--port"), free, QStringLiteral("127.0.0.1")}, {}, noAvahi);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(caller.status(), established, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(caller.listed(), QStringList{unavailable}, timeoutMs);
    }
};

QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
