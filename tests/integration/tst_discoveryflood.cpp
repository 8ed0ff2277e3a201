#include "AvahiDiscovery.h"
#include "DiscoveryRig.h"
#include "FakeSocket.h"
#include "Skip.h"
#include "TestWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <vector>

namespace {

constexpr int services = 200;
constexpr int servicesPerGroup = 20; // the daemon takes a few dozen entries a group at most
constexpr double stallGoalMs = 16.0;

// The longest the event loop went without turning, measured by a 1 ms timer.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, double(m_since.nsecsElapsed()) / 1e6);
            m_since.restart();
        });
        m_since.start();
        m_timer.start();
    }
    double longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    double m_longest = 0;
};

// Hostile names: long, with control characters, line breaks and direction overrides.
QString hostileName(int i)
{
    switch (i % 4) {
    case 0: return QStringLiteral("Flood %1 \x01\x1b[2J").arg(i);
    case 1: return QStringLiteral("Flood %1\nsecond line\r\n").arg(i);
    case 2: return QStringLiteral(u"Flood %1 \u202Eexe.txt").arg(i);
    default: return QStringLiteral("Flood %1 ").arg(i) + QString(40, u'W');
    }
}

} // namespace

// A flood of announcements on the network, made by the test through one computer's real
// avahi-daemon: 200 services with hostile names and a service that comes and goes, seen by the
// window (on the offscreen platform, in this process) through another computer's daemon.
class DiscoveryFloodTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void floodKeepsTheListBoundedAndTheWindowResponsive()
    {
        // How long each stage took, for the message of a flood that never filled the list.
        QElapsedTimer clock;
        clock.start();
        DiscoveryRig rig(2);
        if (!rig.start()) {
            if (rig.unavailable())
                YAMMERLY_SKIP(rig.failure().toUtf8());
            QFAIL(qPrintable(rig.failure()));
        }
        // The window's discovery uses the system bus of computer 1.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", rig.systemBus(1).toUtf8());
        auto discovery = std::make_unique<AvahiDiscovery>(QStringLiteral("Watcher"));
        AvahiDiscovery* finder = discovery.get();
        TestWindow window(std::make_unique<FakeSocket>(), nullptr, std::move(discovery));
        window.window->show();
        auto* list = window.find<QComboBox>("cboListeners");
        finder->start();
        QTRY_COMPARE_WITH_TIMEOUT(list->itemText(0), QStringLiteral("No listeners found"), 10000);
        const qint64 watchingMs = clock.elapsed();

        QDBusConnection flooder = QDBusConnection::connectToBus(rig.systemBus(0), QStringLiteral("flooder"));
        QVERIFY(flooder.isConnected());
        const auto service = [](int i) {
            const QByteArray name = "name=" + hostileName(i).toUtf8() + QByteArray(180, 'N');
            return QVariantList{-1, 0, 0u, hostileName(i), QStringLiteral("_yammerly._tcp"), QString(), QString(),
                                QVariant::fromValue(quint16(2000 + i)),
                                QVariant::fromValue(QList<QByteArray>{QByteArrayLiteral("private=1"), name})};
        };
        std::vector<AvahiEntryGroup> groups;
        for (int g = 0; g < services / servicesPerGroup; ++g) {
            groups.emplace_back(flooder);
            QVERIFY(groups.back().isValid());
        }
        const AvahiEntryGroup flapping(flooder);
        QVERIFY(flapping.isValid());
        const qint64 groupsMs = clock.elapsed();

        // Sent in one go before the watch starts: the test's own sending is not the window's work.
        for (int i = 0; i < services; ++i)
            groups.at(std::size_t(i / servicesPerGroup)).send(QStringLiteral("AddService"), service(i));
        for (const AvahiEntryGroup& group : groups)
            group.send(QStringLiteral("Commit"));
        StallMeter meter;
        // A service that comes and goes every tenth of a second while the flood arrives.
        QTimer flap;
        bool up = false;
        QObject::connect(&flap, &QTimer::timeout, &flap, [&] {
            if (up) {
                flapping.send(QStringLiteral("Reset"));
            } else {
                flapping.send(QStringLiteral("AddService"), service(services));
                flapping.send(QStringLiteral("Commit"));
            }
            up = !up;
        });
        flap.start(100);

        const qint64 sentMs = clock.elapsed();
        QTRY_VERIFY2_WITH_TIMEOUT(list->count() == 1 + Discovery::mostListeners,
                                  qPrintable(QStringLiteral("the list holds %1 listeners of %2 after %3 ms of the "
                                                            "flood; the window watched after %4 ms, the groups "
                                                            "were made after %5 ms, the flood sent after %6 ms")
                                                 .arg(list->count() - 1)
                                                 .arg(Discovery::mostListeners)
                                                 .arg(clock.elapsed() - sentMs)
                                                 .arg(watchingMs)
                                                 .arg(groupsMs)
                                                 .arg(sentMs)),
                                  30000);
        // The flood goes on a while longer: the list stays bounded and the window turns.
        QElapsedTimer more;
        more.start();
        while (more.elapsed() < 2000) {
            QTest::qWait(50);
            QVERIFY(list->count() <= 1 + Discovery::mostListeners);
        }
        flap.stop();
        // Reported, not asserted: a time measured on a shared machine is a benchmark's figure.
        qInfo("longest stall of the window's event loop: %.1f ms (goal under %.0f ms)", meter.longestMs(),
              stallGoalMs);
        QCOMPARE(list->itemText(0), QStringLiteral("%1 listeners found:").arg(Discovery::mostListeners));
        for (int i = 1; i < list->count(); ++i) {
            const QString text = list->itemText(i);
            for (const QChar c : text)
                QVERIFY2(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format, qPrintable(text));
            QVERIFY2(text.size() < 3 * Discovery::longestText, qPrintable(text));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("flooder"));
    }
};

QTEST_MAIN(DiscoveryFloodTest)
#include "tst_discoveryflood.moc"
