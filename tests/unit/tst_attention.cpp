/*
 * Plays what a peer can do against a window that is not the active one and reads the result from a
 * fake notifier, which lists what was shown. Each test starts from an Elsewhere, which connects
 * the window, puts another in front and empties the list, so that only what the test causes is
 * compared. Tests check its active flag first, because notifications depend on which window is
 * active. Checks without a wait demand a notification at once; the waiting ones allow for the
 * limit of one an interval or for the window system.
 */
#include "Attention.h"
#include "FakeSocket.h"
#include "TestWindow.h"

#include <QCheckBox>
#include <QtTest>

namespace {

// Bytes covers whatever arrives as data on the line; the others are signals of the socket itself
// and use no wire bytes.
enum class PeerEvent { Bytes, CallIn, HangUp, PrivateCode };

// A window connected to a fake socket, with another window of the desktop in front of it.
struct Elsewhere {
    // Members are initialized in the order they are declared, so socket must stay above w: w takes
    // ownership of the object that socket points to.
    Elsewhere()
        : socket(new FakeSocket)
        , w(std::unique_ptr<SocketControl>(socket))
    {
        w.show();
        socket->establish();
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        // Stored and not checked here, since a failed check would leave only the constructor and
        // the test would run on. Each test verifies it itself.
        active = QTest::qWaitForWindowActive(&other);
        // Drops whatever showing the window and connecting may have notified.
        w.notifier->shown.clear();
    }

    FakeSocket* socket;
    TestWindow w;
    QWidget other;
    bool active = false;
};

// Joins everything shown, one "title: body" a line, so a comparison also fails on a notification
// too many. With none shown the result is empty.
QString titles(const FakeNotifier& notifier)
{
    QStringList list;
    for (const Notification& s : notifier.shown)
        list.append(s.title + QStringLiteral(": ") + s.body);
    return list.join(QLatin1Char('\n'));
}

} // namespace

// What the peer does while the person is in another window reaches them as a notification, at
// most one a second, and clicking it brings the window back.
class TestAttention : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachEventIsNotified_data()
    {
        QTest::addColumn<PeerEvent>("event");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("linksAllowed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");

        const QString from = QStringLiteral(" from 192.168.1.30");
        // In the Bytes rows the start of the data decides the kind: "|" a note, "`" a link, a lone
        // "&" a cue, anything else a chat line.
        QTest::newRow("chat line") << PeerEvent::Bytes << QByteArray("see you at 8") << true
                                   << QStringLiteral("Message") + from << QStringLiteral("see you at 8");
        // What stands before the caret is left out: "Tolvane^hi there" gives "hi there".
        QTest::newRow("chat line after a caret") << PeerEvent::Bytes << QByteArray("Tolvane^hi there") << true
                                                 << QStringLiteral("Message") + from << QStringLiteral("hi there");
        QTest::newRow("markup stays text")
            << PeerEvent::Bytes << QByteArray("<b>x</b> & <a href=y>z</a>") << true << QStringLiteral("Message") + from
            << QStringLiteral("<b>x</b> & <a href=y>z</a>");
        // These bytes are not valid UTF-8. The expected text is what Windows-1252 makes of them:
        // E9 is é and 80 is the euro sign.
        QTest::newRow("code page") << PeerEvent::Bytes << QByteArray("caf\xE9 \x80") << true
                                   << QStringLiteral("Message") + from << QStringLiteral("caf\u00E9 \u20AC");
        QTest::newRow("note") << PeerEvent::Bytes << QByteArray("|dinner is ready") << true
                              << QStringLiteral("Note") + from << QStringLiteral("dinner is ready");
        QTest::newRow("cue") << PeerEvent::Bytes << QByteArray("&") << true << QStringLiteral("Sound") + from
                             << QStringLiteral("Doorbell");
        QTest::newRow("link opened") << PeerEvent::Bytes << QByteArray("`https://yammerly.example/") << true
                                     << QStringLiteral("Link") + from << QStringLiteral("https://yammerly.example/");
        QTest::newRow("call") << PeerEvent::CallIn << QByteArray() << true << QStringLiteral("Call") + from
                              << QStringLiteral("Connection Has Been Established!");
        QTest::newRow("private call's code")
            << PeerEvent::PrivateCode << QByteArray() << true << QStringLiteral("Private call with 192.168.1.30")
            << QStringLiteral("Private call. Compare this code with your friend: salad earth school wheat");
        QTest::newRow("hang-up") << PeerEvent::HangUp << QByteArray() << true << QStringLiteral("192.168.1.30 hung up")
                                 << QStringLiteral("Connection Has Been Closed.");
    }

    void eachEventIsNotified()
    {
        QFETCH(PeerEvent, event);
        QFETCH(QByteArray, wire);
        QFETCH(bool, linksAllowed);
        QFETCH(QString, title);
        QFETCH(QString, body);

        Elsewhere e;
        QVERIFY(e.active);
        e.w.find<QCheckBox>("Check1")->setChecked(linksAllowed);
        switch (event) {
        case PeerEvent::Bytes: e.socket->deliver(wire); break;
        case PeerEvent::CallIn:
            // The fixture is already connected, so the line is closed and set to listen before a
            // new call can come in.
            e.socket->Close();
            e.socket->Listen();
            e.socket->callIn(7);
            break;
        case PeerEvent::HangUp: e.socket->peerClose(); break;
        case PeerEvent::PrivateCode: Q_EMIT e.socket->privateCallCode(QStringLiteral("salad earth school wheat")); break;
        }
        // A note's box is a fake here, so nothing waits in it.
        QTRY_COMPARE(titles(*e.w.notifier), title + QStringLiteral(": ") + body);
    }

    // A link that is dropped leaves no trace, in a notification neither; the chat line after it is
    // shown at once, so a notification for the link cannot hide behind the once-a-second limit.
    void noNotificationForADroppedLink_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("linksAllowed");
        // The same link as in the "link opened" row; only the check box differs. In the other rows
        // links are allowed and the address itself is refused.
        QTest::newRow("links not allowed") << QByteArray("`https://yammerly.example/") << false;
        QTest::newRow("a file path") << QByteArray("`/etc/passwd") << true;
        QTest::newRow("a program") << QByteArray("`xterm") << true;
        QTest::newRow("another scheme") << QByteArray("`file:///etc/passwd") << true;
        QTest::newRow("a blank before the scheme") << QByteArray("` https://yammerly.example/") << true;
    }
    void noNotificationForADroppedLink()
    {
        QFETCH(QByteArray, wire);
        QFETCH(bool, linksAllowed);

        Elsewhere e;
        QVERIFY(e.active);
        e.w.find<QCheckBox>("Check1")->setChecked(linksAllowed);
        e.socket->deliver(wire);
        e.socket->deliver(QByteArray("after the link"));
        QTRY_VERIFY(!e.w.notifier->shown.isEmpty());
        QCOMPARE(titles(*e.w.notifier), QStringLiteral("Message from 192.168.1.30: after the link"));
    }

    void nothingWhileTheWindowIsActive()
    {
        Elsewhere e;
        QVERIFY(e.active);
        // The window has to become the active one again, or the three events below would be
        // notified.
        e.w.show();
        e.socket->deliver(QByteArray("seen in the window"));
        e.socket->deliver(QByteArray("|a note"));
        e.socket->peerClose();
        QCOMPARE(titles(*e.w.notifier), QString());

        e.other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&e.other));
        // The peer hung up above, so the line is connected anew. The comparison then shows that
        // nothing from the active spell was kept back and notified later.
        e.socket->establish();
        e.socket->deliver(QByteArray("unseen"));
        QCOMPARE(titles(*e.w.notifier), QStringLiteral("Message from 192.168.1.30: unseen"));
    }

    void aFloodShowsTheNewestOnceASecond()
    {
        Elsewhere e;
        QVERIFY(e.active);
        for (int i = 0; i < 1000; ++i)
            e.socket->deliver(QStringLiteral("line %1").arg(i));
        QCOMPARE(titles(*e.w.notifier), QStringLiteral("Message from 192.168.1.30: line 0"));
        // Three intervals leave room for a slow machine; one is the expected wait.
        QTRY_COMPARE_WITH_TIMEOUT(e.w.notifier->shown.size(), 2, 3 * Attention::intervalMs);
        QCOMPARE(e.w.notifier->shown.last().body, QStringLiteral("line 999"));
        // The next waits for its second too.
        e.socket->deliver(QByteArray("one more"));
        // The second notification started a new interval, so the count must still be 2 right after
        // the delivery.
        QCOMPARE(e.w.notifier->shown.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(e.w.notifier->shown.size(), 3, 3 * Attention::intervalMs);
        QCOMPARE(e.w.notifier->shown.last().body, QStringLiteral("one more"));
    }

    void aLongLineIsCut()
    {
        Elsewhere e;
        QVERIFY(e.active);
        e.socket->deliver(QByteArray(5000, 'x'));
        QCOMPARE(e.w.notifier->shown.size(), 1);
        const QString body = e.w.notifier->shown.first().body;
        // The limit includes the ellipsis: bodyLimit - 1 letters and one U+2026.
        QCOMPARE(body.size(), Attention::bodyLimit);
        QCOMPARE(body, QString(Attention::bodyLimit - 1, QLatin1Char('x')) + QChar(0x2026));
    }

    void aLongLineIsCutBetweenCharacters_data()
    {
        // Each is one character to the reader but several UTF-16 units, which is what QString
        // counts: 2 for the emoji, 8 for the family, 2 for the letter with its mark.
        QTest::addColumn<QString>("last");
        QTest::newRow("emoji, a surrogate pair") << QStringLiteral(u"\U0001F600");
        QTest::newRow("joined family") << QStringLiteral(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QTest::newRow("letter and combining mark") << QStringLiteral(u"e\u0301");
    }

    // The limit falls inside the character after the x's: it goes whole.
    void aLongLineIsCutBetweenCharacters()
    {
        QFETCH(QString, last);
        Elsewhere e;
        QVERIFY(e.active);
        // Leaves one unit free once the ellipsis has its place, and each of the characters needs
        // at least two. With a limit of 10 that would be 8 x's and the ellipsis: 9 units, one
        // below the limit, and no half character.
        const QString kept(Attention::bodyLimit - 2, QLatin1Char('x'));
        e.socket->deliver((kept + last + QStringLiteral("and more")).toUtf8());
        QCOMPARE(e.w.notifier->shown.size(), 1);
        QCOMPARE(e.w.notifier->shown.first().body, kept + QChar(0x2026));
    }

    void clickingTheNotificationBringsTheWindowBack()
    {
        Elsewhere e;
        QVERIFY(e.active);
        e.socket->deliver(QByteArray("hello?"));
        QCOMPARE(e.w.notifier->shown.size(), 1);
        // Stands for the click on the notification. The window system activates windows in its own
        // time, so the check below waits.
        e.w.notifier->activate();
        QTRY_VERIFY(e.w.window->isActiveWindow());
    }
};

QTEST_MAIN(TestAttention)
#include "tst_attention.moc"
