/*
 * Drives a whole window with simulated clicks and keys and checks the transcript's text, its
 * colours and where the keyboard focus ends up. Where a call is needed, a RawPeer stands at the
 * other end, sending lines and collecting the bytes that arrive. Each test builds its own window,
 * so nothing carries over between them. Questions go to a fake that records them and gives a
 * preset answer, except in the one test that opens a real message box.
 */
#include "RawPeer.h"

#include "Colour.h"
#include "QtMessageBoxes.h"
#include "TranscriptView.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {
// Own lines are expected in light yellow and the friend's in green. The values are spelled out
// here, so a change to the program's colours makes the test fail.
const QColor lightYellow(0xFF, 0xFF, 0xC0);
const QColor green(0x00, 0xFF, 0x00);
} // namespace

// The transcript's handlers in the window: clearing the session, the focus redirect and the keys
// that reach the transcript.
class TestTranscriptActions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entriesKeepTheirColoursInOrder();
    void clear_data();
    void clear();
    void clearWithTheRealQuestionBox();
    void focusGoesOnToTheChatLine();
    void keysInTheConversationNeverReachThePeer();
};

void TestTranscriptActions::entriesKeepTheirColoursInOrder()
{
    TestWindow w;
    w.show();
    RawPeer peer;
    QVERIFY(peer.acceptCallFrom(w));
    TranscriptView* transcript = w.window->transcript();
    w.find<QLineEdit>("txtMessage")->setText(QStringLiteral("mine"));
    QTest::mouseClick(w.find("cmdSend"), Qt::LeftButton);
    peer.send("theirs");
    // Waits for the friend's line to arrive before the next own line is sent; otherwise the order
    // of the two would be left to chance.
    QTRY_COMPARE(transcript->Text(), QStringLiteral("mine\r\ntheirs\r\n"));
    w.find<QLineEdit>("txtMessage")->setText(QStringLiteral("again"));
    QTest::mouseClick(w.find("cmdSend"), Qt::LeftButton);
    QCOMPARE(transcript->Text(), QStringLiteral("mine\r\ntheirs\r\nagain\r\n"));
    // The offsets count both characters of each line break: "mine" and its break take 6, "theirs"
    // and its break 8, so the lines start at 0, 6 and 14.
    QCOMPARE(transcript->colourAt(0), lightYellow);
    QCOMPARE(transcript->colourAt(6), green);
    QCOMPARE(transcript->colourAt(14), lightYellow);
}

void TestTranscriptActions::clear_data()
{
    QTest::addColumn<bool>("answerOk");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

void TestTranscriptActions::clear()
{
    QFETCH(bool, answerOk);

    TestWindow w;
    w.show();
    TranscriptView* transcript = w.window->transcript();
    transcript->appendEntry(QStringLiteral("from the peer"), green);
    // Brings another page to the front, so that the checks below can tell whether clearing
    // switches pages or moves the focus.
    w.window->tabs()->setCurrentIndex(2);
    // Must be set before the click, which asks the question and acts on the answer.
    w.boxes->answerOk = answerOk;
    QTest::mouseClick(w.find("cmdClear"), Qt::LeftButton);

    QCOMPARE(w.boxes->boxes.size(), 1);
    QCOMPARE(w.boxes->boxes.first().kind, FakeMessageBoxes::Kind::OkCancel);
    QCOMPARE(w.boxes->boxes.first().title, QStringLiteral("Clear Session?"));
    QCOMPARE(w.boxes->boxes.first().text, QStringLiteral("Clear the current chat session?"));
    QCOMPARE(transcript->Text(), answerOk ? QString() : QStringLiteral("from the peer\r\n"));
    // The chat line is on a page not shown: the focus stays on the button.
    QCOMPARE(w.window->focusWidget(), w.find("cmdClear"));
    QCOMPARE(w.window->tabs()->currentIndex(), 2);

    // The next own line starts at the top (or after what stayed), in light yellow.
    transcript->appendEntry(QStringLiteral("mine"), lightYellow);
    // After Cancel the friend's line remains: 13 characters and a two-character break make 15.
    const qsizetype start = answerOk ? 0 : 15;
    QCOMPARE(transcript->Text().mid(start), QStringLiteral("mine\r\n"));
    QCOMPARE(transcript->colourAt(start), lightYellow);
}

// askOkCancel() does not return until the box is answered, so the answer has to come from a timer
// that fires inside the box's own event loop.
void TestTranscriptActions::clearWithTheRealQuestionBox()
{
    TestWindow w;
    TranscriptView* transcript = w.window->transcript();
    transcript->appendEntry(QStringLiteral("keep?"), green);
    QtMessageBoxes real;
    bool seen = false;
    // Starts as something other than the expected NoIcon, so that the comparison cannot pass
    // without a box having been read.
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a message box in front, seen stays false and the check after the call fails.
        if (!box)
            return;
        seen = true;
        // Copied out before the click, which closes the box.
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::Cancel)->click();
    });
    const bool ok = real.askOkCancel(w.window.get(), QStringLiteral("Clear Session?"),
                                     QStringLiteral("Clear the current chat session?"));
    QVERIFY(seen);
    QVERIFY(!ok);
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons, QMessageBox::Ok | QMessageBox::Cancel);
}

void TestTranscriptActions::focusGoesOnToTheChatLine()
{
    TestWindow w;
    w.show();
    w.window->tabs()->setCurrentIndex(1);
    TranscriptView* transcript = w.window->transcript();
    QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QTRY_COMPARE(QApplication::focusWidget(), w.find("txtMessage"));
    // Focus given by code, without a mouse press, must be passed on as well.
    transcript->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), w.find("txtMessage"));
}

// Reading the conversation (F6) is read-only: no key sent from there reaches the friend or the
// conversation; a character typed goes to the chat line, which sends it only with Enter.
void TestTranscriptActions::keysInTheConversationNeverReachThePeer()
{
    TestWindow w;
    w.show();
    RawPeer peer;
    QVERIFY(peer.acceptCallFrom(w));
    w.window->tabs()->setCurrentIndex(1);
    auto* message = w.find<QLineEdit>("txtMessage");
    message->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), message);
    TranscriptView* transcript = w.window->transcript();
    // Gives the conversation some text, so that a key which deleted or added anything would show
    // in the last comparison.
    transcript->appendEntry(QStringLiteral("earlier"), green);

    QTest::keyClick(message, Qt::Key_F6);
    QCOMPARE(QApplication::focusWidget(), transcript);
    // Editing keys and Enter, then paste, must all be swallowed: the focus stays in the
    // transcript.
    for (const int key : {int(Qt::Key_Backspace), int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Delete)})
        QTest::keyClick(transcript, Qt::Key(key));
    QTest::keyClick(transcript, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), transcript);
    QTest::keyClick(transcript, Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), message);
    QTest::keyClick(message, Qt::Key_F6);
    QCOMPARE(QApplication::focusWidget(), transcript);
    // The emoji has no key code and takes two UTF-16 units, so it is sent as the text of a single
    // key event. It must move the focus and arrive in the chat line whole.
    QTest::sendKeyEvent(QTest::Click, transcript, Qt::Key_unknown, QStringLiteral(u"\U0001F600"), Qt::NoModifier);
    QCOMPARE(QApplication::focusWidget(), message);
    QCOMPARE(message->text(), QStringLiteral(u"\U0001F600"));
    QCOMPARE(transcript->Text(), QStringLiteral("earlier\r\n"));

    // Enter in the chat line sends it: the first bytes the friend receives.
    QTest::keyClick(message, Qt::Key_Return);
    // The emoji is four bytes in UTF-8. Had an earlier key sent anything, those bytes would come
    // first and the comparison would fail.
    QVERIFY(peer.waitForBytes(4));
    QCOMPARE(peer.received.toHex(), QByteArray("\xF0\x9F\x98\x80").toHex());
}

QTEST_MAIN(TestTranscriptActions)
#include "tst_transcriptactions.moc"
