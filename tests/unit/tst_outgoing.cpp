/*
 * Sends text, markers and cues from a real window to a peer on a real connection and compares the
 * bytes that arrive. A typical test shows the window, lets RawPeer accept its call, brings the
 * message page to the front and then clicks or presses a key. That order matters, because clicks
 * and focus need a visible control. After the bytes arrive, the tests look at what stayed behind
 * in the window: the boxes, the transcript, the status line, the focus and the sounds played.
 */
#include "RawPeer.h"

#include "Colour.h"
#include "Cues.h"
#include "TranscriptView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

namespace {

const QColor lightYellow(0xFF, 0xFF, 0xC0);

// Uses a mouse click and not the button's click(), so the focus moves to the button as it does for
// a person. The focus checks after sending rely on that.
void click(const TestWindow& w, const char* button)
{
    QTest::mouseClick(w.find<QPushButton>(button), Qt::LeftButton);
}

QString status(const TestWindow& w)
{
    return w.find<QLabel>("lblStatus")->text();
}

} // namespace

// What the user sends leaves this side byte for byte as the peer expects; what could not be sent
// stays where the user typed it.
class TestOutgoing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chatLineArrivesAsTyped_data();
    void chatLineArrivesAsTyped();
    void noteAndLinkCarryTheirMarkers();
    void cueButtons_data();
    void cueButtons();
    void emptyTextIsRefusedWithoutAWord();
    void unsentTextStaysInItsBox_data();
    void unsentTextStaysInItsBox();
    void enterSendsTheChatLine_data();
    void enterSendsTheChatLine();
    void enterOnAnotherButtonPressesThatButton();
};

void TestOutgoing::chatLineArrivesAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("echoed");

    // For these rows the echo equals the typed text, so it is passed once and used for both
    // columns.
    const auto row = [](const char* name, const QString& typed, const QByteArray& wire) {
        QTest::newRow(name) << typed << wire << typed;
    };
    row("plain", QStringLiteral("hello there"), QByteArray("hello there"));
    row("spaces only", QStringLiteral("   "), QByteArray("   "));
    row("a leading marker", QStringLiteral("!not a cough to me"), QByteArray("!not a cough to me"));
    row("a caret", QStringLiteral("a^b"), QByteArray("a^b"));
    // Each character here has a single byte in Windows-1252: E9, 80, 93 and 94. The literal is
    // split after \x80 because a hex escape takes in every hex digit that follows and would
    // swallow the 5.
    row("Windows-1252", QStringLiteral("caf\u00E9 \u20AC5 \u201Cok\u201D"), QByteArray("caf\xE9 \x80" "5 \x93ok\x94"));
    row("outside the code page", QStringLiteral("\u65E5\u672C \U0001F600!"),
        QByteArray("\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80!"));
    // One character outside the code page turns the whole line into UTF-8: é goes out as C3 A9
    // here but as E9 above. In the row below, C9 94 is also a valid UTF-8 pair, 01001 and 010100,
    // which join to 0x254, so the echo shows that one character.
    row("Windows-1252 and beyond", QStringLiteral("caf\u00E9 \u0416"), QByteArray("caf\xC3\xA9 \xD0\x96"));
    // Classic bytes that read as UTF-8: the echo shows what the peer's reading rule makes of them.
    QTest::newRow("1252 that reads as UTF-8")
        << QStringLiteral("CAF\u00C9\u201D") << QByteArray("CAF\xC9\x94") << QStringLiteral("CAF\u0254");
}

void TestOutgoing::chatLineArrivesAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, wire);
    QFETCH(QString, echoed);

    TestWindow w;
    w.show();
    RawPeer peer;
    QVERIFY(peer.acceptCallFrom(w));
    w.window->tabs()->setCurrentIndex(1);
    auto* message = w.find<QLineEdit>("txtMessage");
    message->setText(typed);
    click(w, "cmdSend");

    // TCP may deliver the line in pieces, so the test waits for the full length before comparing.
    QVERIFY(peer.waitForBytes(wire.size()));
    QCOMPARE(peer.received, wire);
    // The own echo: the whole line as the peer reads it, light yellow, with a line end.
    TranscriptView* transcript = w.window->transcript();
    QCOMPARE(transcript->Text(), echoed + QStringLiteral("\r\n"));
    QCOMPARE(transcript->colourAt(0), lightYellow);
    QCOMPARE(transcript->colourAt(typed.size() - 1), lightYellow);
    QVERIFY(message->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), message);
}

// Sends a note and then a link over one connection, checking the marker byte in front of each and
// where the focus ends up.
void TestOutgoing::noteAndLinkCarryTheirMarkers()
{
    TestWindow w;
    w.show();
    RawPeer peer;
    QVERIFY(peer.acceptCallFrom(w));
    w.window->tabs()->setCurrentIndex(1);

    w.find<QLineEdit>("txtPopup")->setText(QStringLiteral("look <b>up</b>"));
    click(w, "cmdPopUp");
    // The note has 14 characters and its marker makes 15; the link further down has 25 and becomes
    // 26.
    QVERIFY(peer.waitForBytes(15));
    QCOMPARE(peer.received, QByteArray("|look <b>up</b>"));
    QVERIFY(w.find<QLineEdit>("txtPopup")->text().isEmpty());
    // No focus return: the focus stays on the button that was clicked.
    QCOMPARE(QApplication::focusWidget(), w.find("cmdPopUp"));

    // Received bytes pile up in the peer, so the note is cleared before the link is compared.
    peer.received.clear();
    w.find<QLineEdit>("txtURL")->setText(QStringLiteral("https://example.org/a?b=c"));
    click(w, "cmdWebSite");
    QVERIFY(peer.waitForBytes(26));
    QCOMPARE(peer.received, QByteArray("`https://example.org/a?b=c"));
    QVERIFY(w.find<QLineEdit>("txtURL")->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), w.find("txtMessage"));

    // Neither is echoed.
    QVERIFY(w.window->transcript()->Text().isEmpty());
}

void TestOutgoing::cueButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<QString>("sound");
    QTest::addColumn<bool>("soundsOn");

    // Pairs each button with the byte it sends and the sound file it plays on this side. The 11
    // entries, each with sounds on and off, give 22 rows.
    const QList<std::tuple<const char*, char, const char*>> cues{
        {"cmdLaugh", '~', "lol.wav"},       {"cmdCuckoo", '@', "cuckoo.wav"}, {"cmdCough", '!', "cough.wav"},
        {"cmdSpring", '$', "spring.wav"},   {"cmdHorn", '%', "horn.wav"},     {"cmdDoorbell", '&', "doorbell.wav"},
        {"cmdSlap", '#', "slap.wav"},       {"cmdSting", '^', "sting.wav"},   {"cmdbeback", '_', "beback.wav"},
        {"cmdMock", '=', "mock.wav"},       {"cmdPoop", '}', "poop.wav"},
    };
    for (const auto& [button, marker, sound] : cues) {
        for (const bool on : {true, false}) {
            QTest::addRow("%s, sounds %s", button, on ? "on" : "off")
                << QString::fromLatin1(button) << QByteArray(1, marker) << QString::fromLatin1(sound) << on;
        }
    }
}

void TestOutgoing::cueButtons()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, marker);
    QFETCH(QString, sound);
    QFETCH(bool, soundsOn);

    TestWindow w;
    w.show();
    RawPeer peer;
    QVERIFY(peer.acceptCallFrom(w));
    w.find<QRadioButton>(soundsOn ? "Option1" : "Option2")->setChecked(true);
    // Drops whatever was played while connecting, so the list holds just what the button causes.
    w.sound->played.clear();
    w.window->tabs()->setCurrentIndex(1);

    click(w, button.toLatin1().constData());
    QVERIFY(peer.waitForBytes(1));
    // The marker must arrive in both settings; turning sounds off silences this side and does not
    // stop the sending.
    QCOMPARE(peer.received, marker);
    QCOMPARE(w.sound->played, soundsOn ? QStringList{sound} : QStringList{});
    QCOMPARE(QApplication::focusWidget(), w.find("txtMessage"));
    QVERIFY(w.window->transcript()->Text().isEmpty());
}

// An absence cannot be waited for, so a full stop is sent last. TCP keeps the order, so a stray
// marker from one of the three empty clicks would arrive before it and spoil the comparison.
void TestOutgoing::emptyTextIsRefusedWithoutAWord()
{
    TestWindow w;
    w.show();
    RawPeer peer;
    QVERIFY(peer.acceptCallFrom(w));
    w.window->tabs()->setCurrentIndex(1);
    const QString before = status(w);
    for (const char* button : {"cmdSend", "cmdPopUp", "cmdWebSite"})
        click(w, button);
    // A final byte shows that nothing went before it.
    w.find<QLineEdit>("txtMessage")->setText(QStringLiteral("."));
    click(w, "cmdSend");
    QVERIFY(peer.waitForBytes(1));
    QCOMPARE(peer.received, QByteArray("."));
    QCOMPARE(status(w), before);
}

void TestOutgoing::unsentTextStaysInItsBox_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("button");

    for (const char* situation : {"no connection", "only listening", "after the peer closed"}) {
        QTest::addRow("Send, %s", situation) << situation << "txtMessage" << "cmdSend";
        QTest::addRow("Popup, %s", situation) << situation << "txtPopup" << "cmdPopUp";
        QTest::addRow("Web Site, %s", situation) << situation << "txtURL" << "cmdWebSite";
    }
}

// Brings the socket into the row's situation, then tries to send from one box. All three
// situations must give the same status text, keep the typed words and leave the transcript without
// an echo.
void TestOutgoing::unsentTextStaysInItsBox()
{
    QFETCH(QString, situation);
    QFETCH(QString, box);
    QFETCH(QString, button);

    TestWindow w;
    w.show();
    RawPeer peer;
    if (situation == QStringLiteral("only listening")) {
        QVERIFY(!w.socket->setLocalPort(0));
        QVERIFY(!w.socket->Listen());
    } else if (situation == QStringLiteral("after the peer closed")) {
        QVERIFY(peer.acceptCallFrom(w));
        peer.socket->close();
        // The peer's close reaches this side through the event loop, so the status is polled until
        // it changes. Clicking earlier could still find the connection open.
        QTRY_COMPARE(status(w), QStringLiteral("Connection Has Been Closed."));
    }
    w.window->tabs()->setCurrentIndex(1);
    auto* edit = w.find<QLineEdit>(box.toLatin1().constData());
    edit->setText(QStringLiteral("keep me"));
    click(w, button.toLatin1().constData());

    QCOMPARE(edit->text(), QStringLiteral("keep me"));
    QCOMPARE(status(w), SocketControl::notConnectedDescription());
    QVERIFY(w.window->transcript()->Text().isEmpty());
}

void TestOutgoing::enterSendsTheChatLine_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("keypad");
    // The keypad's Enter carries the keypad modifier; it is Enter all the same.
    for (const bool keypad : {false, true}) {
        const char* key = keypad ? "keypad Enter" : "Return";
        QTest::addRow("txtMessage, %s", key) << "txtMessage" << keypad;
        QTest::addRow("txtPopup, %s", key) << "txtPopup" << keypad;
        QTest::addRow("txtURL, %s", key) << "txtURL" << keypad;
        QTest::addRow("on another tab, %s", key) << "txtPort" << keypad;
    }
}

// Fills all three boxes with different text, so the bytes show which one was sent. Whichever box
// has the focus, "chat" must go out and the other two stay as they were.
void TestOutgoing::enterSendsTheChatLine()
{
    QFETCH(QString, focus);
    QFETCH(bool, keypad);

    TestWindow w;
    w.show();
    RawPeer peer;
    QVERIFY(peer.acceptCallFrom(w));
    // The page with the target comes to the front first, since a hidden widget cannot take the
    // focus. In the txtPort rows the chat box is on a page that is not showing, and its line is
    // sent all the same.
    w.window->tabs()->setCurrentIndex(focus == QStringLiteral("txtPort") ? 2 : 1);
    w.find<QLineEdit>("txtMessage")->setText(QStringLiteral("chat"));
    w.find<QLineEdit>("txtPopup")->setText(QStringLiteral("note"));
    w.find<QLineEdit>("txtURL")->setText(QStringLiteral("http://x.example/"));
    QWidget* target = w.find(focus.toLatin1().constData());
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);

    if (keypad)
        QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
    else
        QTest::keyClick(target, Qt::Key_Return);
    QVERIFY(peer.waitForBytes(4));
    QCOMPARE(peer.received, QByteArray("chat"));
    QCOMPARE(w.find<QLineEdit>("txtPopup")->text(), QStringLiteral("note"));
    QCOMPARE(w.find<QLineEdit>("txtURL")->text(), QStringLiteral("http://x.example/"));
}

// The chat box is filled on purpose: if Enter went to the Send button, "chat" would arrive in
// place of the laugh marker.
void TestOutgoing::enterOnAnotherButtonPressesThatButton()
{
    TestWindow w;
    w.show();
    RawPeer peer;
    QVERIFY(peer.acceptCallFrom(w));
    w.window->tabs()->setCurrentIndex(1);
    w.find<QLineEdit>("txtMessage")->setText(QStringLiteral("chat"));
    auto* laugh = w.find<QPushButton>("cmdLaugh");
    laugh->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), laugh);
    QTest::keyClick(laugh, Qt::Key_Return);
    QVERIFY(peer.waitForBytes(1));
    QCOMPARE(peer.received, QByteArray("~"));
}

QTEST_MAIN(TestOutgoing)
#include "tst_outgoing.moc"
