#include "AccessibilityRecorder.h"
#include "Announcer.h"

#include <QAccessible>
#include <QElapsedTimer>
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

    // Texts in turn: the first at once; the next once the one before has had its time to be
    // spoken, with the others that came meanwhile, so a few quick ones are all heard. What waits
    // is made speakable when spoken; a text with nothing to say does not wait at all.
    void quickTextsAreAllSpokenInTurn()
    {
        QWidget window;
        Announcer* announcer = Announcer::of(&window);
        QSignalSpy announced(announcer, &Announcer::announced);
        QElapsedTimer clock;
        clock.start();
        announcer->announceInTurn(QStringLiteral("first quick line"));
        announcer->announceInTurn(QString::fromUtf16(u"\0 \r\n\x1b", 5));
        announcer->announceInTurn(QString::fromUtf16(u"second\0quick line", 17));
        announcer->announceInTurn(QStringLiteral("third quick line"));
        QTRY_COMPARE(announced.size(), 1);
        QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("first quick line"));
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 2,
                                  3 * Announcer::speakingTimeMs(QStringLiteral("first quick line")));
        QCOMPARE(announced.at(1).at(0).toString(), QStringLiteral("second quick line. third quick line"));
        QVERIFY(clock.elapsed() >= Announcer::speakingTimeMs(QStringLiteral("first quick line")) - 50);
    }

    // A flood: the first text at once, then the newest once an interval with how many were passed
    // over; after a quiet spell the next text goes at once.
    void floodIsSpokenOnceAnIntervalTheNewestWithTheCount()
    {
        QWidget window;
        Announcer* announcer = Announcer::of(&window);
        QSignalSpy announced(announcer, &Announcer::announced);
        QElapsedTimer clock;
        clock.start();
        for (int i = 1; i <= 30; ++i)
            announcer->announceInTurn(QStringLiteral("line %1").arg(i));
        QTRY_COMPARE(announced.size(), 1);
        QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("line 1"));
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 2, 3 * Announcer::floodIntervalMs);
        QCOMPARE(announced.at(1).at(0).toString(), QStringLiteral("28 lines passed over. line 30"));
        QVERIFY(clock.elapsed() >= Announcer::floodIntervalMs - 50);

        // The smallest flood.
        for (int i = 1; i <= Announcer::mostWaiting + 1; ++i)
            announcer->announceInTurn(QStringLiteral("again %1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 3, 3 * Announcer::floodIntervalMs);
        QCOMPARE(announced.at(2).at(0).toString(), QStringLiteral("%1 lines passed over. again %2")
                                                       .arg(Announcer::mostWaiting)
                                                       .arg(Announcer::mostWaiting + 1));

        QTest::qWait(Announcer::speakingTimeMs(announced.at(2).at(0).toString()) + 200);
        QCOMPARE(announced.size(), 3);
        announcer->announceInTurn(QStringLiteral("after the quiet"));
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 4, Announcer::floodIntervalMs / 2);
    }

    void speakable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("plain") << QStringLiteral("hello there") << QStringLiteral("hello there");
        QTest::newRow("NUL") << QString::fromUtf16(u"before\0after", 12) << QStringLiteral("before after");
        QTest::newRow("a run of controls") << QString::fromUtf16(u"a\0\x01\x1b[31mb", 9) << QStringLiteral("a [31mb");
        QTest::newRow("line breaks and tab") << QStringLiteral("one\r\ntwo\tthree") << QStringLiteral("one two three");
        QTest::newRow("C1 and DEL") << QStringLiteral("x\u0085y\u007Fz") << QStringLiteral("x y z");
        QTest::newRow("only controls") << QString::fromUtf16(u"\0\0", 2) << QString();
        QTest::newRow("emoji kept") << QStringLiteral("hi \U0001F600") << QStringLiteral("hi \U0001F600");
    }

    // Nothing a text holds ends or garbles what the screen reader is handed.
    void speakable()
    {
        QFETCH(QString, text);
        QFETCH(QString, spoken);
        QCOMPARE(Announcer::speakable(text), spoken);

        QWidget window;
        Announcer* announcer = Announcer::of(&window);
        QSignalSpy announced(announcer, &Announcer::announced);
        announcer->announce(text);
        if (spoken.isEmpty()) {
            QTest::qWait(50);
            QCOMPARE(announced.size(), 0);
        } else {
            QTRY_COMPARE(announced.size(), 1);
            QCOMPARE(announced.at(0).at(0).toString(), spoken);
        }
    }
};

QTEST_MAIN(TestAnnouncer)
#include "tst_announcer.moc"
