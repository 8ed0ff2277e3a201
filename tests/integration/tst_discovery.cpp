#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Desktop.h"
#include "DiscoveryRig.h"
#include "FreePort.h"
#include "RunningProgram.h"
#include "SessionBus.h"
#include "Skip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using L = QLatin1StringView;

namespace {

constexpr int preferencesTab = 2;
constexpr int timeoutMs = 15000;
constexpr int appearsWithinMs = 3000;
constexpr int goesWithinMs = 5000;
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
        const qint64 appeared = sinceListen.elapsed();
        qInfo("the listener appeared in the caller's list %lld ms after Listen", appeared);
        QVERIFY2(appeared <= appearsWithinMs, qPrintable(QStringLiteral("%1 ms").arg(appeared)));
        QCOMPARE(caller.listed().first(), QStringLiteral("1 listener found:"));
        // The listener's own link, for a friend elsewhere: its local address, as nothing forwards.
        QCOMPARE(listener.field(QStringLiteral("Call link")),
                 QStringLiteral("yammerly://%1:%2?private").arg(DiscoveryRig::address(0), port));
        m_listening = true;
    }

    void expectGone(const Computer& caller, const char* after)
    {
        QElapsedTimer since;
        since.start();
        QTRY_VERIFY_WITH_TIMEOUT(!caller.lists(entryOf(0)), timeoutMs);
        qInfo("the entry went %lld ms after %s", since.elapsed(), after);
        QVERIFY2(since.elapsed() <= goesWithinMs, qPrintable(QStringLiteral("%1 ms").arg(since.elapsed())));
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
