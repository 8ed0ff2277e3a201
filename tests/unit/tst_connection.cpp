#include "FreePort.h"
#include "TestWindow.h"

#include "ConnectionControl.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString established = QStringLiteral("Connection Has Been Established!");
const QString establishedSound = QStringLiteral("ymestab.wav");
const QString endedSound = QStringLiteral("ymdiscon.wav");

struct Buttons {
    bool connect, listen, disconnect;
};

void verifyButtons(const TestWindow& w, Buttons expected)
{
    QCOMPARE(w.find<QPushButton>("cmdConnect")->isEnabled(), expected.connect);
    QCOMPARE(w.find<QPushButton>("cmdListen")->isEnabled(), expected.listen);
    QCOMPARE(w.find<QPushButton>("cmdDisconnect")->isEnabled(), expected.disconnect);
}

constexpr Buttons openPattern{true, true, false};
constexpr Buttons engagedPattern{false, false, true};

QString status(const TestWindow& w)
{
    return w.find<QLabel>("lblStatus")->text();
}

void setSounds(const TestWindow& w, bool on)
{
    w.find<QRadioButton>(on ? "Option1" : "Option2")->setChecked(true);
}

void click(const TestWindow& w, const char* button)
{
    QTest::mouseClick(w.find<QPushButton>(button), Qt::LeftButton);
}

// Whether a raw call to this loopback port is taken (the system completes it for a listener
// before the program is asked) or refused.
bool acceptsCalls(quint16 port)
{
    QTcpSocket caller;
    caller.connectToHost(QHostAddress::LocalHost, port);
    return caller.waitForConnected(5000);
}

// The TCP ports that sockets of this process listen on, on any address, as the system lists them.
QList<quint16> listeningPortsOfThisProcess()
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = fds.filePath(fd).toLocal8Bit();
        const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
        const QByteArray link(target, length > 0 ? length : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    QList<quint16> ports;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QLatin1StringView{table});
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // local address:port, remote address:port, state (0A: listening), ..., inode at 9
            if (fields.size() < 10 || fields[3] != "0A" || !inodes.contains(fields[9]))
                continue;
            ports.append(quint16(fields[1].split(':').last().toUInt(nullptr, 16)));
        }
    }
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

// A raw peer on a thread of its own, so it reads while the window's thread waits: it takes one
// call and keeps every byte until the caller hangs up.
class ThreadPeer {
public:
    ThreadPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // A small window, as a peer across a real network has: most of a large send then waits
        // in the sender's own buffer, not in the system's.
        const int receiveBuffer = 64 * 1024;
        if (m_listener >= 0)
            ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~ThreadPeer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    ThreadPeer(const ThreadPeer&) = delete;
    ThreadPeer& operator=(const ThreadPeer&) = delete;

    quint16 port() const { return m_port; }
    bool ended() const { return m_ended; }
    QByteArray received() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    // Waits at most a tenth of a second at a time, so the destructor is never kept waiting.
    bool readable(int fd) const
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 100) > 0;
    }
    void run()
    {
        while (!m_stop && !readable(m_listener)) {
        }
        if (m_stop)
            return;
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        // Slow to start reading, as a busy peer is, so the send is still under way at the hang-up.
        for (int i = 0; i < 5 && !m_stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char buffer[65536];
        while (!m_stop) {
            if (!readable(connection))
                continue;
            const ssize_t count = ::read(connection, buffer, sizeof buffer);
            if (count <= 0)
                break;
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(buffer, count);
        }
        ::close(connection);
        m_ended = true;
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    mutable std::mutex m_mutex;
    QByteArray m_received;
};

} // namespace

// Listening, calling, hanging up and the socket's events, as the connection buttons and the
// status line show them.
class TestConnection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void portCheck_data();
    void portCheck();
    void listenReportsWhatHappened_data();
    void listenReportsWhatHappened();
    void listenOnAPortInUse();
    void disconnectRightAfterStartUp_data();
    void disconnectRightAfterStartUp();
    void twoWindowsConnectAndHangUp_data();
    void twoWindowsConnectAndHangUp();
    void exitWhileConnectedHangsUpFirst();
    void whatWasSentArrivesBeforeTheHangUp_data();
    void whatWasSentArrivesBeforeTheHangUp();
    void connectWhereNobodyListens();
    void connectToANameThatDoesNotResolve();
};

void TestConnection::portCheck_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("checked");

    const QString replaced = QStringLiteral("1818");
    QTest::newRow("zero") << "0" << replaced;
    QTest::newRow("empty") << "" << replaced;
    QTest::newRow("letter first") << "a1750" << replaced;
    QTest::newRow("five nines") << "99999" << replaced;
    QTest::newRow("five digits beginning with 1") << "12345" << "12345";
    QTest::newRow("a digit") << "5" << "5";
    QTest::newRow("a digit and a letter") << "8a" << "8a";
    QTest::newRow("a digit, a digit and a letter") << "17x" << "17x";
    QTest::newRow("leading zero") << "0750" << replaced;
    QTest::newRow("leading blank") << " 1750" << replaced;
    QTest::newRow("9999") << "9999" << "9999";
    QTest::newRow("9999 and more") << "99990" << replaced;
    QTest::newRow("1") << "1" << "1";
    QTest::newRow("default") << "1750" << "1750";
    QTest::newRow("above the number range, but sorted in") << "80000" << "80000";
}

void TestConnection::portCheck()
{
    QFETCH(QString, text);
    QFETCH(QString, checked);
    QCOMPARE(ConnectionControl::portCheck(text), checked);
}

void TestConnection::listenReportsWhatHappened_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<bool>("listenedBefore");
    QTest::addColumn<bool>("listens");

    // A text that passes the check but is no port: nothing listens, and the status says so, on a
    // first listen (no port set yet) and after one on a port that worked.
    for (const bool before : {false, true}) {
        const char* when = before ? "after an earlier listen" : "first listen";
        QTest::addRow("a digit and a letter, %s", when) << "8a" << before << false;
        QTest::addRow("a digit, a digit and a letter, %s", when) << "17x" << before << false;
        QTest::addRow("out of the port range, %s", when) << "80000" << before << false;
        QTest::addRow("a free port, %s", when) << QString::number(freePort()) << before << true;
    }
}

void TestConnection::listenReportsWhatHappened()
{
    QFETCH(QString, portText);
    QFETCH(bool, listenedBefore);
    QFETCH(bool, listens);

    TestWindow w;
    auto* port = w.find<QLineEdit>("txtPort");
    quint16 oldPort = 0;
    if (listenedBefore) {
        oldPort = freePort();
        port->setText(QString::number(oldPort));
        click(w, "cmdListen");
        QCOMPARE(w.socket->State(), qint16(SocketControl::sckListening));
        QVERIFY(acceptsCalls(oldPort));
        click(w, "cmdDisconnect");
        w.sound->played.clear();
    }
    port->setText(portText);
    click(w, "cmdListen");

    verifyButtons(w, engagedPattern);
    QCOMPARE(port->text(), portText);
    if (listens) {
        QCOMPARE(status(w), QStringLiteral("Listening For Connection Request"));
        QCOMPARE(w.socket->LocalPort(), portText.toInt());
        QCOMPARE(listeningPortsOfThisProcess(), QList<quint16>{quint16(portText.toInt())});
        QVERIFY(acceptsCalls(quint16(portText.toInt())));
    } else {
        QVERIFY2(status(w) != QStringLiteral("Listening For Connection Request"), qPrintable(status(w)));
        QVERIFY(!status(w).isEmpty());
        QCOMPARE(w.socket->State(), qint16(SocketControl::sckClosed));
        // Neither the earlier port nor one the system picked takes calls.
        QCOMPARE(listeningPortsOfThisProcess(), QList<quint16>{});
        if (oldPort)
            QVERIFY(!acceptsCalls(oldPort));
    }
    QVERIFY(w.sound->played.isEmpty());
}

void TestConnection::listenOnAPortInUse()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    TestWindow w;
    w.find<QLineEdit>("txtPort")->setText(QString::number(occupant.serverPort()));
    click(w, "cmdListen");
    QCOMPARE(status(w), QStringLiteral("Address already in use"));
    verifyButtons(w, engagedPattern);
}

void TestConnection::disconnectRightAfterStartUp_data()
{
    QTest::addColumn<bool>("soundsOn");
    QTest::newRow("Sounds On!") << true;
    QTest::newRow("Sounds Off!") << false;
}

void TestConnection::disconnectRightAfterStartUp()
{
    QFETCH(bool, soundsOn);
    TestWindow w;
    setSounds(w, soundsOn);
    click(w, "cmdDisconnect");
    QCOMPARE(status(w), QStringLiteral("Disconnected - Not Listening For Request."));
    verifyButtons(w, openPattern);
    QCOMPARE(w.socket->State(), qint16(0));
    QCOMPARE(w.sound->played, soundsOn ? QStringList{endedSound} : QStringList{});
}

void TestConnection::twoWindowsConnectAndHangUp_data()
{
    QTest::addColumn<bool>("soundsOn");
    QTest::newRow("Sounds On!") << true;
    QTest::newRow("Sounds Off!") << false;
}

void TestConnection::twoWindowsConnectAndHangUp()
{
    QFETCH(bool, soundsOn);

    TestWindow listener;
    TestWindow caller;
    setSounds(listener, soundsOn);
    setSounds(caller, soundsOn);
    listener.show();
    // The callee is on another tab when the call comes in: the tab stays, the focus moves.
    listener.window->tabs()->setCurrentIndex(2);

    const QString port = QString::number(freePort());
    listener.find<QLineEdit>("txtPort")->setText(port);
    click(listener, "cmdListen");
    QCOMPARE(status(listener), QStringLiteral("Listening For Connection Request"));

    caller.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("localhost"));
    caller.find<QLineEdit>("txtPort")->setText(port);
    click(caller, "cmdConnect");
    QCOMPARE(status(caller), QStringLiteral("Connecting to localhost"));
    verifyButtons(caller, engagedPattern);

    QTRY_COMPARE(status(listener), established);
    QTRY_COMPARE(status(caller), established);
    verifyButtons(listener, engagedPattern);
    verifyButtons(caller, engagedPattern);
    // Each side shows the other's numeric address, not the name that was typed.
    QTRY_COMPARE(caller.find<QLineEdit>("txtRemoteIP")->text(), caller.socket->RemoteHostIP());
    QVERIFY(caller.socket->RemoteHostIP() == QStringLiteral("127.0.0.1")
            || caller.socket->RemoteHostIP() == QStringLiteral("::1"));
    QCOMPARE(listener.find<QLineEdit>("txtRemoteIP")->text(), listener.socket->RemoteHostIP());
    QCOMPARE(listener.window->tabs()->currentIndex(), 2);
    // The chat line is on a page not shown: the focus stays on the page the listener sees.
    QVERIFY(listener.window->tabs()->page(2)->isAncestorOf(listener.window->focusWidget()));
    QCOMPARE(listener.socket->State(), qint16(SocketControl::sckConnected));

    // The callee hears the call only with sounds on; the caller always hears its call go through.
    QCOMPARE(listener.sound->played, soundsOn ? QStringList{establishedSound} : QStringList{});
    QCOMPARE(caller.sound->played, QStringList{establishedSound});

    // The callee hangs up: the caller hears it whatever its sound option says.
    listener.sound->played.clear();
    caller.sound->played.clear();
    click(listener, "cmdDisconnect");
    QCOMPARE(status(listener), QStringLiteral("Disconnected - Not Listening For Request."));
    verifyButtons(listener, openPattern);
    QWidget* callerFocus = caller.window->focusWidget();
    QTRY_COMPARE(status(caller), QStringLiteral("Connection Has Been Closed."));
    verifyButtons(caller, openPattern);
    QCOMPARE(caller.window->tabs()->currentIndex(), 0);
    // Connect is on a page not shown: the focus stays where it was.
    QCOMPARE(caller.window->focusWidget(), callerFocus);
    QVERIFY(callerFocus != caller.find("cmdConnect"));
    QCOMPARE(caller.sound->played, QStringList{endedSound});
    QCOMPARE(listener.sound->played, soundsOn ? QStringList{endedSound} : QStringList{});

    // Both can start over: the closed side listens again and is called again.
    caller.find<QLineEdit>("txtPort")->setText(port);
    click(caller, "cmdListen");
    QCOMPARE(status(caller), QStringLiteral("Listening For Connection Request"));
    listener.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("127.0.0.1"));
    click(listener, "cmdConnect");
    QTRY_COMPARE(status(caller), established);
    QTRY_COMPARE(status(listener), established);
}

void TestConnection::exitWhileConnectedHangsUpFirst()
{
    TestWindow leaving;
    TestWindow staying;
    leaving.show();
    const QString port = QString::number(freePort());
    staying.find<QLineEdit>("txtPort")->setText(port);
    click(staying, "cmdListen");
    leaving.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("127.0.0.1"));
    leaving.find<QLineEdit>("txtPort")->setText(port);
    click(leaving, "cmdConnect");
    QTRY_COMPARE(status(staying), established);
    QTRY_COMPARE(status(leaving), established);

    QTest::mouseClick(leaving.find("picExit"), Qt::LeftButton);
    QVERIFY(!leaving.window->isVisible());
    QTRY_COMPARE(status(staying), QStringLiteral("Connection Has Been Closed."));
    verifyButtons(staying, openPattern);
}

void TestConnection::whatWasSentArrivesBeforeTheHangUp_data()
{
    QTest::addColumn<QString>("hangUp");
    QTest::newRow("Disconnect") << "cmdDisconnect";
    // The window goes as well, as it does when the program ends.
    QTest::newRow("Exit") << "picExit";
}

// A large send is still mostly in the socket's buffer when the user hangs up at once: all of it
// reaches the peer, then the hang-up.
void TestConnection::whatWasSentArrivesBeforeTheHangUp()
{
    QFETCH(QString, hangUp);

    ThreadPeer peer;
    QVERIFY(peer.port() != 0);
    TestWindow w;
    w.show();
    w.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("127.0.0.1"));
    w.find<QLineEdit>("txtPort")->setText(QString::number(peer.port()));
    click(w, "cmdConnect");
    QTRY_COMPARE(status(w), established);

    QByteArray sent(4 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char('a' + (i * 7 + i / 4093) % 26);
    QVERIFY(!w.socket->SendData(QString::fromLatin1(sent)));
    if (hangUp == QStringLiteral("picExit")) {
        QTest::mouseClick(w.find("picExit"), Qt::LeftButton);
        w.window.reset();
    } else {
        click(w, "cmdDisconnect");
        QCOMPARE(w.socket->State(), qint16(SocketControl::sckClosed));
    }

    QTRY_VERIFY_WITH_TIMEOUT(peer.ended(), 20000);
    const QByteArray received = peer.received();
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
}

void TestConnection::connectWhereNobodyListens()
{
    TestWindow w;
    w.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("127.0.0.1"));
    w.find<QLineEdit>("txtPort")->setText(QString::number(freePort()));
    click(w, "cmdConnect");
    QCOMPARE(status(w), QStringLiteral("Connecting to 127.0.0.1"));
    QTRY_COMPARE(status(w), QStringLiteral("Connection refused"));
    // The buttons stay engaged until the user hangs up.
    verifyButtons(w, engagedPattern);
    QVERIFY(w.sound->played.isEmpty());
    click(w, "cmdDisconnect");
    verifyButtons(w, openPattern);
}

void TestConnection::connectToANameThatDoesNotResolve()
{
    TestWindow w;
    w.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("nobody.invalid"));
    click(w, "cmdConnect");
    QCOMPARE(w.find<QLineEdit>("txtPort")->text(), QStringLiteral("1750"));
    QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Host not found"), 20000);
    verifyButtons(w, engagedPattern);
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
