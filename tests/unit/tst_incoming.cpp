#include "RawPeer.h"

#include "Announcer.h"
#include "Colour.h"
#include "IncomingMessages.h"
#include "QtMessageBoxes.h"
#include "TranscriptView.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

namespace {

// Resident memory of this process, in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

const QColor green(0x00, 0xFF, 0x00);

// A window called by a raw peer that sends it whatever a test says.
struct Conversation {
    Conversation()
    {
        w.show();
        connected = peer.acceptCallFrom(w);
        w.window->tabs()->setCurrentIndex(1);
        w.sound->played.clear();
    }

    TestWindow w;
    RawPeer peer;
    bool connected = false;
};

} // namespace

// Everything the peer sends takes effect, and nothing it sends gets power over this side.
class TestIncoming : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chatTextIsShownInGreen_data();
    void chatTextIsShownInGreen();
    void noteOpensABoxTitledWithThePeersAddress();
    void cues_data();
    void cues();
    void links_data();
    void links();
    void announcedAsTheFriendsAndByCaption_data();
    void announcedAsTheFriendsAndByCaption();
    void focusStaysOnTheShownPage_data();
    void focusStaysOnTheShownPage();
    void atMostOneLinkASecond();
    void strangersLinks_data();
    void strangersLinks();
    void isWebAddress_data();
    void isWebAddress();
    void markupIsShownAsTyped();
    void realNoteBoxIsPlainText();
    void longNoteBoxFitsTheScreen_data();
    void longNoteBoxFitsTheScreen();
    void noteStartWrapsTextWithoutSpaces_data();
    void noteStartWrapsTextWithoutSpaces();
    void notesWaitWhileABoxIsOpen();
    void flood();
    void conversationPastTheTranscriptsMaximum();
};

void TestIncoming::chatTextIsShownInGreen_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("shown");

    QTest::newRow("a line") << QByteArray("hello") << QStringLiteral("hello");
    QTest::newRow("one keystroke") << QByteArray("x") << QStringLiteral("x");
    QTest::newRow("caret in the middle") << QByteArray("Tolvane^hi") << QStringLiteral("hi");
    QTest::newRow("two carets") << QByteArray("a^b^c") << QStringLiteral("b^c");
    QTest::newRow("caret at the end") << QByteArray("abc^") << QString();
    QTest::newRow("code page") << QByteArray("caf\xE9 \x80") << QStringLiteral("caf\u00E9 \u20AC");
    QTest::newRow("control characters") << QByteArray("a\0b\x01\x7F", 5) << QStringLiteral("a\0b\x01\x7F");
}

void TestIncoming::chatTextIsShownInGreen()
{
    QFETCH(QByteArray, wire);
    QFETCH(QString, shown);

    Conversation c;
    QVERIFY(c.connected);
    QWidget* focusBefore = QApplication::focusWidget();
    c.peer.send(wire);
    QTRY_COMPARE(c.w.window->transcript()->Text(), shown + QStringLiteral("\r\n"));
    if (!shown.isEmpty())
        QCOMPARE(c.w.window->transcript()->colourAt(0), green);
    // No focus return for chat text.
    QCOMPARE(QApplication::focusWidget(), focusBefore);
}

void TestIncoming::noteOpensABoxTitledWithThePeersAddress()
{
    Conversation c;
    QVERIFY(c.connected);
    c.w.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("a name the user typed"));
    c.w.find("cmdPopUp")->setFocus();
    c.peer.send("|dinner is ready");
    QTRY_COMPARE(c.w.boxes->boxes.size(), 1);
    const FakeMessageBoxes::Box box = c.w.boxes->boxes.first();
    QCOMPARE(box.kind, FakeMessageBoxes::Kind::Information);
    QCOMPARE(box.title, QStringLiteral("127.0.0.1 says..."));
    QCOMPARE(box.text, QStringLiteral("dinner is ready"));
    QCOMPARE(QApplication::focusWidget(), c.w.find("txtMessage"));
    QVERIFY(c.w.window->transcript()->Text().isEmpty());
}

void TestIncoming::cues_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("sound");
    QTest::addColumn<bool>("soundsOn");

    const QList<std::pair<const char*, const char*>> cues{
        {"~", "lol.wav"},    {"@", "cuckoo.wav"},   {"!", "cough.wav"}, {"$", "spring.wav"},
        {"%", "horn.wav"},   {"&", "doorbell.wav"}, {"#", "slap.wav"},  {"^", "sting.wav"},
        {"_", "beback.wav"}, {"=", "mock.wav"},     {"}", "poop.wav"},
    };
    for (const auto& [marker, sound] : cues) {
        QTest::addRow("%s on", sound) << QByteArray(marker) << QString::fromLatin1(sound) << true;
        QTest::addRow("%s off", sound) << QByteArray(marker) << QString::fromLatin1(sound) << false;
    }
    // What follows a cue marker is dropped: a chat line that begins with "#" is a slap there.
    QTest::newRow("# and more") << QByteArray("#hashtag of the day") << QStringLiteral("slap.wav") << true;
    QTest::newRow("! and more") << QByteArray("!important") << QStringLiteral("cough.wav") << true;
}

void TestIncoming::cues()
{
    QFETCH(QByteArray, wire);
    QFETCH(QString, sound);
    QFETCH(bool, soundsOn);

    Conversation c;
    QVERIFY(c.connected);
    c.w.find<QRadioButton>(soundsOn ? "Option1" : "Option2")->setChecked(true);
    c.w.find("cmdPopUp")->setFocus();
    c.peer.send(wire);
    // The focus moves whether or not a sound plays.
    QTRY_COMPARE(QApplication::focusWidget(), c.w.find("txtMessage"));
    QCOMPARE(c.w.sound->played, soundsOn ? QStringList{sound} : QStringList{});
    QVERIFY(c.w.window->transcript()->Text().isEmpty());
}

void TestIncoming::links_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("focusMoves");

    QTest::newRow("web, allowed") << true << "http://example.org/page" << true << true;
    QTest::newRow("https in capitals, allowed") << true << "HTTPS://X" << true << true;
    QTest::newRow("web, not allowed") << false << "http://example.org/page" << false << false;
    QTest::newRow("a local file") << true << "file:///etc/passwd" << false << true;
    QTest::newRow("script") << true << "javascript:alert(1)" << false << true;
    QTest::newRow("a program name") << true << "xterm" << false << true;
    QTest::newRow("leading blanks") << true << "  http://x" << false << true;
    QTest::newRow("empty") << true << "" << false << true;
    QTest::newRow("a local file, not allowed") << false << "file:///etc/passwd" << false << false;
}

void TestIncoming::links()
{
    QFETCH(bool, allowed);
    QFETCH(QString, address);
    QFETCH(bool, opened);
    QFETCH(bool, focusMoves);

    Conversation c;
    QVERIFY(c.connected);
    c.w.find<QCheckBox>("Check1")->setChecked(allowed);
    QWidget* button = c.w.find("cmdPopUp");
    button->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), button);
    c.peer.send("`" + address.toLatin1());
    // A chat line after the link shows when the link has been dealt with.
    QTest::qWait(50);
    c.peer.send("done");
    QTRY_VERIFY(c.w.window->transcript()->Text().endsWith(QStringLiteral("done\r\n")));

    QCOMPARE(c.w.shell->files(), opened ? QStringList{address} : QStringList{});
    if (opened) {
        QCOMPARE(c.w.shell->requests.first().operation, QStringLiteral("Open"));
        QVERIFY(c.w.shell->requests.first().parametersNull);
    }
    QCOMPARE(QApplication::focusWidget(), focusMoves ? c.w.find("txtMessage") : button);
    QVERIFY(!c.w.window->transcript()->Text().contains(address.isEmpty() ? QStringLiteral("`") : address));
}

void TestIncoming::announcedAsTheFriendsAndByCaption_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("a line like a status")
        << QByteArray("Connection Has Been Closed.") << QStringLiteral("Friend: Connection Has Been Closed.");
    QTest::newRow("a line like the code")
        << QByteArray("Private call. Compare this code with your friend: a b c d")
        << QStringLiteral("Friend: Private call. Compare this code with your friend: a b c d");
    QTest::newRow("a NUL inside") << QByteArray("before\0after", 12) << QStringLiteral("Friend: before after");
    QTest::newRow("cue Mock") << QByteArray("=") << QStringLiteral("Mocking Me?");
    QTest::newRow("cue Poop") << QByteArray("}") << QStringLiteral("Even Me :)");
    QTest::newRow("cue Doorbell") << QByteArray("&") << QStringLiteral("Doorbell");
}

// What a screen reader is handed: a friend's line as the friend's, whole, never as a text of the
// program's own; a cue by the caption of its button.
void TestIncoming::announcedAsTheFriendsAndByCaption()
{
    QFETCH(QByteArray, wire);
    QFETCH(QString, spoken);

    Conversation c;
    QVERIFY(c.connected);
    QSignalSpy announced(Announcer::of(c.w.window.get()), &Announcer::announced);
    c.peer.send(wire);
    // (The call's own status may come first.)
    QTRY_COMPARE(announced.isEmpty() ? QString() : announced.last().at(0).toString(), spoken);
}

void TestIncoming::focusStaysOnTheShownPage_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("note") << QByteArray("|a note");
    QTest::newRow("cue") << QByteArray("&");
    QTest::newRow("link") << QByteArray("`https://yammerly.example/");
}

// Each of these returns the focus to the chat line; with another page shown the focus stays where
// the user is, and what the user types next goes there, not into the hidden chat line.
void TestIncoming::focusStaysOnTheShownPage()
{
    QFETCH(QByteArray, wire);

    Conversation c;
    QVERIFY(c.connected);
    c.w.window->tabs()->setCurrentIndex(2);
    auto* port = c.w.find<QLineEdit>("txtPort");
    port->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), port);
    c.peer.send(wire);
    QTRY_COMPARE(c.w.boxes->boxes.size() + c.w.sound->played.size() + c.w.shell->files().size(), 1);

    QCOMPARE(QApplication::focusWidget(), port);
    const QString before = port->text();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("9"));
    QCOMPARE(port->text(), before + QStringLiteral("9"));
    QVERIFY(c.w.find<QLineEdit>("txtMessage")->text().isEmpty());
}

void TestIncoming::atMostOneLinkASecond()
{
    Conversation c;
    QVERIFY(c.connected);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 30; ++i) {
        c.peer.send("`http://example.org/" + QByteArray::number(i));
        QTest::qWait(20);
    }
    c.peer.send("done");
    QTRY_VERIFY(c.w.window->transcript()->Text().endsWith(QStringLiteral("done\r\n")));
    const qsizetype opened = c.w.shell->requests.size();
    QVERIFY(opened >= 1);
    QVERIFY2(opened <= clock.elapsed() / 1000 + 1, qPrintable(QString::number(opened)));
    QCOMPARE(c.w.shell->files().first(), QStringLiteral("http://example.org/0"));
}

void TestIncoming::strangersLinks_data()
{
    QTest::addColumn<bool>("stranger");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");

    const std::pair<const char*, bool> fromAStranger[] = {
        {"http://198.51.100.20/page", true},
        {"https://[2001:db8:5::1]:8443/", true},
        {"http://127.0.0.1:631/admin", false},
        {"http://127.1/", false},
        {"http://2130706433/", false}, // 127.0.0.1 as one number
        {"http://0x7f000001/", false},
        {"http://[::1]/", false},
        {"http://[::ffff:10.0.0.1]/", false},
        {"http://169.254.169.254/latest/meta-data/", false},
        {"http://10.0.0.1/", false},
        {"http://172.20.1.1/", false},
        {"http://192.168.1.1/cgi-bin/admin", false}, // the router's admin page
        {"http://100.64.0.1/", false},
        {"http://192.0.0.1/", false},
        {"http://0.0.0.0:8080/", false},
        {"http://[fe80::1]/", false},
        {"http://[fd12:3456::1]/", false},
        {"http://203.0.113.5/", false},         // this machine's public address
        {"http://198.51.100.1:8080/", false},   // the router's public address
        {"http://user@10.0.0.1@198.51.100.20/", false}, // no clear host
        {"http://%31%30.0.0.1/", false},
    };
    for (const auto& [address, opened] : fromAStranger)
        QTest::newRow(address) << true << QString::fromLatin1(address) << opened;
    QTest::newRow("a friend at home, to the router") << false << "http://192.168.1.1/" << true;
    QTest::newRow("a friend at home, to loopback") << false << "http://127.0.0.1:631/" << true;
}

// A link from a peer outside this machine's networks opens only towards the public internet,
// judged by the addresses its host stands for; a friend at home is not judged. A public link sent
// after each shows that the one before has been dealt with.
void TestIncoming::strangersLinks()
{
    QFETCH(bool, stranger);
    QFETCH(QString, address);
    QFETCH(bool, opened);

    Conversation c;
    QVERIFY(c.connected);
    qint64 nowMs = 0;
    int clockReads = 0; // one for each link taken in
    c.w.window->incoming().setClock([&nowMs, &clockReads] {
        ++clockReads;
        return nowMs;
    });
    // The raw peer calls from loopback: at home, or (as a stranger) from a network this machine
    // is not on.
    c.w.window->incoming().setNetwork([stranger] {
        LocalNetwork network = TestWindow::homeNetwork();
        if (stranger)
            network.addresses = {{QHostAddress(QStringLiteral("192.168.1.20")), 24},
                                 {QHostAddress(QStringLiteral("203.0.113.5")), 32}};
        network.routers << QHostAddress(QStringLiteral("198.51.100.1"));
        return network;
    });
    QSignalSpy told(&c.w.window->incoming(), &IncomingMessages::linkOpened);
    c.peer.send("`" + address.toUtf8());
    // The next link comes a second after this one was taken in, so the limit of one a second
    // lets it through.
    QTRY_COMPARE(clockReads, 1);
    nowMs += 1000;
    const QString control = QStringLiteral("https://198.51.100.30/after");
    c.peer.send("`" + control.toLatin1());
    QTRY_VERIFY(c.w.shell->files().contains(control));
    const QStringList expected = opened ? QStringList{address, control} : QStringList{control};
    QCOMPARE(c.w.shell->files(), expected);
    QCOMPARE(told.size(), opened ? 2 : 1);
}

void TestIncoming::isWebAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("web");
    QTest::newRow("http") << "http://a" << true;
    QTest::newRow("https") << "https://a" << true;
    QTest::newRow("mixed case") << "hTTpS://a" << true;
    QTest::newRow("scheme alone") << "http://" << true;
    QTest::newRow("one slash") << "http:/a" << false;
    QTest::newRow("no colon") << "http//a" << false;
    QTest::newRow("ftp") << "ftp://a" << false;
    QTest::newRow("mailto") << "mailto:a@b" << false;
    QTest::newRow("leading blank") << " http://a" << false;
    QTest::newRow("leading tab") << "\thttp://a" << false;
    QTest::newRow("httpx") << "httpx://a" << false;
}

void TestIncoming::isWebAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, web);
    QCOMPARE(IncomingMessages::isWebAddress(address), web);
}

void TestIncoming::markupIsShownAsTyped()
{
    Conversation c;
    QVERIFY(c.connected);
    const QByteArray html = "<a href=\"file:///etc/passwd\">x</a><img src=x>";
    c.peer.send(html);
    QTRY_COMPARE(c.w.window->transcript()->Text(), QString::fromLatin1(html) + QStringLiteral("\r\n"));
    c.peer.send("|" + html);
    QTRY_COMPARE(c.w.boxes->boxes.size(), 1);
    QCOMPARE(c.w.boxes->boxes.first().text, QString::fromLatin1(html));
    QVERIFY(c.w.shell->requests.isEmpty());
}

void TestIncoming::realNoteBoxIsPlainText()
{
    // The real box: plain text, the information icon, one OK button.
    QtMessageBoxes boxes;
    const QString note = QStringLiteral("<a href=\"file:///etc/passwd\">x</a>");
    QMessageBox* seen = nullptr;
    QString shownText;
    Qt::TextFormat format = Qt::RichText;
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!seen)
            return;
        shownText = seen->text();
        format = seen->textFormat();
        QCOMPARE(seen->icon(), QMessageBox::Information);
        QCOMPARE(seen->windowTitle(), QStringLiteral("127.0.0.1 says..."));
        QCOMPARE(seen->buttons().size(), 1);
        seen->button(QMessageBox::Ok)->click();
    });
    boxes.information(nullptr, QStringLiteral("127.0.0.1 says..."), note);
    QVERIFY(seen);
    QCOMPARE(shownText, note);
    QCOMPARE(format, Qt::PlainText);
}

void TestIncoming::longNoteBoxFitsTheScreen_data()
{
    QTest::addColumn<QString>("note");

    QStringList lines;
    for (int i = 0; i < 5000; ++i)
        lines.append(QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0')).leftJustified(13, u'x'));
    const QString manyLines = lines.join(QLatin1Char('\n'));
    QTest::newRow("64 KiB in 5,000 lines") << manyLines.left(64 * 1024);
    QTest::newRow("64 KiB with no blank") << QString(64 * 1024, u'W');
    QTest::newRow("64 KiB of words") << QStringLiteral("word ").repeated(64 * 1024 / 5);
    QTest::newRow("a short note, shown whole") << QStringLiteral("dinner is ready\nat 8");
}

// The box stays on the screen with its button in reach, and the whole text can be read: in the
// box, or in its details, which scroll.
void TestIncoming::longNoteBoxFitsTheScreen()
{
    QFETCH(QString, note);

    QtMessageBoxes boxes;
    bool checked = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        // Closed however the checks end, so a failed one does not leave the test waiting in the box.
        const auto close = qScopeGuard([box] { box->done(QMessageBox::Ok); });
        const auto onScreen = [box] {
            const QRect screen = box->screen()->availableGeometry();
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            const QRect okRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
            return screen.contains(box->frameGeometry()) && ok->isVisible() && screen.contains(okRect);
        };
        QVERIFY2(onScreen(), qPrintable(QStringLiteral("box at %1,%2 %3x%4")
                                            .arg(box->frameGeometry().x())
                                            .arg(box->frameGeometry().y())
                                            .arg(box->frameGeometry().width())
                                            .arg(box->frameGeometry().height())));
        if (box->text() != note) {
            QCOMPARE(box->detailedText(), note);
            QVERIFY(note.startsWith(box->text().chopped(1).left(50)));
            // With its details open the box still fits.
            for (QAbstractButton* button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::ActionRole)
                    button->click();
            }
            auto* details = box->findChild<QTextEdit*>();
            QVERIFY(details);
            QTRY_VERIFY(details->isVisible());
            QCOMPARE(details->toPlainText(), note);
            QTRY_VERIFY(onScreen());
        } else {
            QVERIFY(box->detailedText().isEmpty());
        }
        checked = true;
    });
    boxes.information(nullptr, QStringLiteral("127.0.0.1 says..."), note);
    QVERIFY(checked);
}

void TestIncoming::noteStartWrapsTextWithoutSpaces_data()
{
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("shown");

    const QChar ellipsis(0x2026);
    // Each well over the widest piece a box shows, and under its 500 characters.
    const QString chinese = QStringLiteral(u"\u4ECA\u5929\u665A\u4E0A\u4E03\u70B9\u5728\u8001\u5730\u65B9\u89C1").repeated(12);
    const QString japanese =
        QStringLiteral(u"\u4ECA\u65E5\u306F\u4E03\u6642\u306B\u3044\u3064\u3082\u306E\u5E97\u3067\u4F1A\u3044"
                       u"\u307E\u3057\u3087\u3046\u3002")
            .repeated(8);
    const QString thai = QStringLiteral(u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22\u0E40\u0E02\u0E35\u0E22\u0E19"
                                        u"\u0E15\u0E34\u0E14\u0E01\u0E31\u0E19\u0E42\u0E14\u0E22\u0E44\u0E21\u0E48"
                                        u"\u0E40\u0E27\u0E49\u0E19\u0E27\u0E23\u0E23\u0E04")
                             .repeated(6);
    QTest::newRow("Chinese") << chinese << chinese;
    QTest::newRow("Japanese") << japanese << japanese;
    QTest::newRow("Thai") << thai << thai;
    const QString mixed = QStringLiteral("See you at ") + chinese.left(60) + QStringLiteral(" tonight, ") + japanese.left(60);
    QTest::newRow("mixed with Latin") << mixed << mixed;
    const QString words = QStringLiteral("dinner is ready at eight, ").repeated(12);
    QTest::newRow("words with spaces") << words << words;
    QTest::newRow("Chinese on several lines") << chinese.left(40) + u'\n' + chinese.left(50) << chinese.left(40) + u'\n' + chinese.left(50);

    // Still cut: a piece that cannot wrap anywhere, and what lies past the box's characters.
    const QString wide = QString(200, u'W');
    QTest::newRow("a word wider than any box") << wide + QStringLiteral(" end") << QString();
    QTest::newRow("past 500 characters of Chinese") << chinese.repeated(4) << chinese.repeated(4).left(500) + ellipsis;
    // Never half a character: the 500th falls inside an emoji, or between a letter and its accent.
    const QString aPairs = QStringLiteral("ab ").repeated(166) + u'a';
    QTest::newRow("the 500th in an emoji") << aPairs + QStringLiteral(u"\U0001F600 more") << aPairs + ellipsis;
    QTest::newRow("the 500th on an accent") << aPairs + QStringLiteral(u"e\u0301 more") << aPairs + ellipsis;
}

// The box wraps text without spaces between its characters, as the script allows; only what lies
// past its characters, and a piece that cannot wrap, are left out.
void TestIncoming::noteStartWrapsTextWithoutSpaces()
{
    QFETCH(QString, note);
    QFETCH(QString, shown);

    QMessageBox box;
    const QFontMetrics metrics = box.fontMetrics();
    const QString start = QtMessageBoxes::shownStart(note, metrics);
    if (!shown.isEmpty()) {
        QCOMPARE(start, shown);
        return;
    }
    // The wide word is cut to fit and marked as cut; what follows it is still shown.
    QVERIFY2(start.size() < note.size(), qPrintable(start));
    QVERIFY(start.contains(QChar(0x2026)));
    QVERIFY(start.endsWith(QStringLiteral(" end") + QChar(0x2026)));
    QVERIFY(metrics.horizontalAdvance(start.section(u' ', 0, 0)) <= 400);
}

void TestIncoming::notesWaitWhileABoxIsOpen()
{
    Conversation c;
    QVERIFY(c.connected);
    int depth = 0;
    int deepest = 0;
    bool first = true;
    c.w.boxes->onShow = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        if (first) {
            first = false;
            // While this box is open, two more notes arrive; nothing else comes after them.
            c.peer.send("|second");
            QTest::qWait(100);
            c.peer.send("|third");
            QTest::qWait(200);
            QCOMPARE(c.w.boxes->boxes.size(), 1);
        }
        --depth;
    };
    c.peer.send("|first");
    // What arrived meanwhile is read as one text as soon as the box closes.
    QTRY_COMPARE(c.w.boxes->boxes.size(), 2);
    QCOMPARE(c.w.boxes->boxes.at(1).text, QStringLiteral("second|third"));
    QCOMPARE(deepest, 1);
}

void TestIncoming::flood()
{
    Conversation c;
    QVERIFY(c.connected);
    int depth = 0;
    int deepest = 0;
    c.w.boxes->onShow = [&] {
        deepest = std::max(deepest, ++depth);
        QCoreApplication::processEvents();
        --depth;
    };
    const qint64 residentBefore = residentBytes();
    QElapsedTimer clock;
    clock.start();

    QByteArray notes;
    for (int i = 0; i < 10000; ++i)
        notes += "|note " + QByteArray::number(i);
    c.peer.send(notes);
    QByteArray lines;
    for (int i = 0; i < 100000; ++i)
        lines += "line " + QByteArray::number(i) + ' ';
    c.peer.send(lines);
    c.peer.send(QByteArray(1 << 20, 'm'));
    QByteArray links;
    for (int i = 0; i < 1000; ++i)
        links += "`http://flood.example/" + QByteArray::number(i);
    c.peer.send(links);
    // A last line, sent again until it arrives in a read of its own (glued behind a link it would
    // be part of that link), still shows.
    QTimer finalLine;
    connect(&finalLine, &QTimer::timeout, &c.peer, [&] { c.peer.send("final line"); });
    finalLine.start(500);

    QTRY_VERIFY_WITH_TIMEOUT(c.w.window->transcript()->Text().endsWith(QStringLiteral("final line\r\n")), 60000);
    finalLine.stop();
    QCOMPARE(deepest, 1);
    QVERIFY(c.w.shell->requests.size() <= clock.elapsed() / 1000 + 1);
    // About 3 MB arrived: what the process holds stays within a small multiple of that (the socket
    // reads at most 64 KiB at a time, the transcript keeps its text compactly).
    const qint64 growth = residentBytes() - residentBefore;
    QVERIFY2(growth < 100 * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 bytes").arg(growth)));
    // The megabyte of chat text is in the transcript, in pieces of at most one read each.
    QVERIFY(c.w.window->transcript()->Text().count(u'm') >= (1 << 20) - (64 << 10));
}

void TestIncoming::conversationPastTheTranscriptsMaximum()
{
    Conversation c;
    QVERIFY(c.connected);
    TranscriptView* transcript = c.w.window->transcript();
    transcript->setMaximumLength(1000);
    auto* line = c.w.find<QLineEdit>("txtMessage");
    auto* send = c.w.find<QPushButton>("cmdSend");
    const QColor own = QColor::fromRgb(TranscriptColours::own);

    // Lines both ways, well past what the transcript keeps: the handlers go on writing at its end.
    QString theirs, mine;
    for (int i = 0; i < 40; ++i) {
        theirs = QStringLiteral("their line %1 with a few words").arg(i);
        c.peer.send(theirs.toLatin1());
        QTRY_VERIFY(transcript->Text().endsWith(theirs + QStringLiteral("\r\n")));
        mine = QStringLiteral("my answer %1").arg(i);
        line->setText(mine);
        send->click();
        QVERIFY(transcript->Text().endsWith(mine + QStringLiteral("\r\n")));
        QVERIFY(transcript->textLength() <= 1000);
        QCOMPARE(transcript->SelStart(), transcript->textLength());
    }
    QTRY_VERIFY(c.peer.received.endsWith(mine.toLatin1()));

    const QString text = transcript->Text();
    QVERIFY(text.startsWith(QStringLiteral("their line ")) || text.startsWith(QStringLiteral("my answer ")));
    const qsizetype theirsAt = text.lastIndexOf(theirs);
    QCOMPARE(transcript->colourAt(theirsAt), green);
    QCOMPARE(transcript->colourAt(text.size() - 3), own);
    QCOMPARE(transcript->colourRunAt(theirsAt), std::make_pair(theirsAt, theirsAt + theirs.size() + 2));
}

QTEST_MAIN(TestIncoming)
#include "tst_incoming.moc"
