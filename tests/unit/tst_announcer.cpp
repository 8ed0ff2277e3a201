#include "AccessibilityRecorder.h"
#include "Announcer.h"

#include <QAccessible>
#include <QLabel>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

// What a screen reader is handed to speak, wherever the focus is. (Whether Orca speaks it is the
// integration test's question; this one is about what and when.)
class TestAnnouncer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneAnnouncerPerWindow()
    {
        QWidget window;
        auto* inner = new QLabel(new QWidget(&window));
        Announcer* announcer = Announcer::of(inner);
        QVERIFY(announcer);
        QCOMPARE(Announcer::of(&window), announcer);
        QCOMPARE(Announcer::of(nullptr), nullptr);
        Announcer::announce(nullptr, QStringLiteral("no window, no harm"));

        QWidget other;
        QVERIFY(Announcer::of(&other) != announcer);
    }

    // Shown to the screen reader as a notification that appears with the text as its name, once
    // the event that made the text is over; texts of one event go as one, and blank ones not at all.
    void textsOfOneEventAreSpokenAsOne()
    {
        AccessibilityRecorder recorder;
        QWidget window;
        window.show();
        Announcer* announcer = Announcer::of(&window);
        QSignalSpy announced(announcer, &Announcer::announced);
        announcer->announce(QStringLiteral("Listening For Connection Request"));
        announcer->announce(QStringLiteral("   "));
        announcer->announce(QStringLiteral("Connection refused"));
        QCOMPARE(announced.size(), 0);
        QTRY_COMPARE(announced.size(), 1);
        const QString spoken = QStringLiteral("Listening For Connection Request. Connection refused");
        QCOMPARE(announced.at(0).at(0).toString(), spoken);

        auto* speaker = window.findChild<QWidget*>(QStringLiteral("announcer"));
        QVERIFY(speaker);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(speaker);
        QCOMPARE(iface->role(), QAccessible::Notification);
        QCOMPARE(iface->text(QAccessible::Name), spoken);
        QVERIFY(!iface->state().invisible);
        QVERIFY(!iface->state().focusable);
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
        QCOMPARE(recorder.eventsOf(speaker, QAccessible::ObjectShow).size(), size_t(1));
#endif
        // The same text again is spoken again.
        announcer->announce(QStringLiteral("Connection refused"));
        QTRY_COMPARE(announced.size(), 2);
    }

    // A flood: the first text at once, then at most one an interval, the newest; older ones waiting
    // are dropped.
    void floodIsSpokenOnceAnIntervalTheNewest()
    {
        QWidget window;
        Announcer* announcer = Announcer::of(&window);
        QSignalSpy announced(announcer, &Announcer::announced);
        QElapsedTimer clock;
        clock.start();
        for (int i = 1; i <= 30; ++i)
            announcer->announceLatest(QStringLiteral("line %1").arg(i));
        QTRY_COMPARE(announced.size(), 1);
        QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("line 1"));
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 2, 3 * Announcer::floodIntervalMs);
        QCOMPARE(announced.at(1).at(0).toString(), QStringLiteral("line 30"));
        QVERIFY(clock.elapsed() >= Announcer::floodIntervalMs - 50);
        QTest::qWait(Announcer::floodIntervalMs + 200);
        QCOMPARE(announced.size(), 2);

        // After a quiet interval the next one goes at once.
        announcer->announceLatest(QStringLiteral("after the quiet"));
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 3, Announcer::floodIntervalMs / 2);
    }
};

QTEST_MAIN(TestAnnouncer)
#include "tst_announcer.moc"
