#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Desktop.h"
#include "FreePort.h"
#include "PrivateCall.h"
#include "PrivateCallPeer.h"
#include "RunningProgram.h"
#include "SinkRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using L = QLatin1StringView;
using namespace PrivateCall;

namespace {

constexpr int messageCenterTab = 1;
constexpr int preferencesTab = 2;
constexpr int timeoutMs = 15000;
const QString established = QStringLiteral("Connection Has Been Established!");
const QString codePrefix = QStringLiteral("Private call. Compare this code with your friend: ");

// One copy of the real program on a desktop of its own, read from outside as a screen reader reads it.
struct Side {
    Desktop desktop;
    AccessibilityBus bus{desktop};
    RunningProgram program{desktop};
    QTemporaryDir directory;
    std::unique_ptr<AtspiProbe> probe;
    std::unique_ptr<SinkRecorder> sink;

    QString start(const QStringList& arguments, bool recordSound = false)
    {
        if (!desktop.start())
            return desktop.failure();
        if (!bus.start())
            return bus.failure();
        probe = std::make_unique<AtspiProbe>(bus.accessibilityAddress());
        if (!probe->start())
            return probe->failure();
        if (recordSound) {
            sink = std::make_unique<SinkRecorder>(desktop);
            if (!sink->start())
                return sink->failure();
        }
        program.addEnvironment(bus.environment());
        program.setArguments(arguments);
        if (!directory.isValid() || !program.start(directory.path()))
            return program.failure();
        return {};
    }

    // Starts the program listening on the port, and waits until it says so.
    QString listen(quint16 port, const QStringList& more = {})
    {
        const QString failure =
            start(QStringList{QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)} + more);
        if (!failure.isEmpty())
            return failure;
        const QString listening = QStringLiteral("Listening For Connection Request");
        return QTest::qWaitFor([&] { return status() == listening; }, timeoutMs)
                   ? QString()
                   : QStringLiteral("not listening: %1").arg(status());
    }

    QString status() const { return probe->statusText(); }
    QString code() const { return probe->privateCallCode(); }
    QString conversation() const
    {
        const AtspiProbe::Object transcript = probe->findNamed(QStringLiteral("Conversation"));
        return transcript.isValid() ? probe->text(transcript) : QString();
    }
    bool shows(const QString& namePrefix) const { return probe->findNamed(namePrefix).isValid(); }

    // Types into a box of the Message Center and presses its button once the box holds the text.
    bool send(L box, L button, const QString& text)
    {
        const QString name = box == L("txtMessage") ? QStringLiteral("Message")
                             : box == L("txtPopup") ? QStringLiteral("Popup note")
                                                    : QStringLiteral("Web site address");
        if (!program.selectTab(messageCenterTab))
            return false;
        const AtspiProbe::Object field = probe->find(QStringLiteral("text"), name);
        return program.replaceText(box, text, [&] { return probe->text(field); }) && program.clickControl(button);
    }
    // The same with a text too long to type: set in the box through its accessible interface.
    bool sendLong(const QString& text)
    {
        if (!program.selectTab(messageCenterTab))
            return false;
        const AtspiProbe::Object field = probe->find(QStringLiteral("text"), QStringLiteral("Message"));
        return probe->setText(field, text) && QTest::qWaitFor([&] { return probe->text(field) == text; }, 5000) &&
               program.clickControl(L("cmdSend"));
    }
};

// A classic caller that says nothing and records each read as it comes, on a thread of its own:
// what arrives apart is read apart, however busy the test's own thread is.
class QuietCaller {
public:
    explicit QuietCaller(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (m_connected)
            m_reader = std::thread([this] {
                char buffer[65536];
                for (;;) {
                    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                    if (n <= 0)
                        return;
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    m_reads.append(QByteArray(buffer, n));
                }
            });
    }
    ~QuietCaller()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_reader.joinable())
            m_reader.join();
        ::close(m_fd);
    }
    bool connected() const { return m_connected; }
    QList<QByteArray> reads() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_reads;
};

// A relay of the test's own between caller and listener: passes every byte on and keeps a copy.
class Relay : public QObject {
public:
    explicit Relay(quint16 listenerPort)
        : m_listenerPort(listenerPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_front = m_server.nextPendingConnection();
            m_back = new QTcpSocket(this);
            connect(m_front, &QIODevice::readyRead, this, [this] { pass(m_front, m_back); });
            connect(m_back, &QIODevice::readyRead, this, [this] { pass(m_back, m_front); });
            connect(m_back, &QAbstractSocket::connected, this, [this] { pass(m_front, m_back); });
            m_back->connectToHost(QHostAddress::LocalHost, m_listenerPort);
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    QByteArray captured;

private:
    void pass(QTcpSocket* from, QTcpSocket* to)
    {
        if (to->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray bytes = from->readAll();
        captured += bytes;
        to->write(bytes);
    }

    QTcpServer m_server;
    quint16 m_listenerPort;
    QTcpSocket* m_front = nullptr;
    QTcpSocket* m_back = nullptr;
};

// Hands over the descriptors of the calls it takes, for a socket of the test to take on.
class DescriptorServer : public QTcpServer {
public:
    std::vector<qintptr> descriptors;

protected:
    void incomingConnection(qintptr descriptor) override { descriptors.push_back(descriptor); }
};

// Feeds one end's received frames to its exchange and sends what the exchange answers.
bool pump(PrivateCallPeer& end, CommitExchange& exchange, std::size_t& taken)
{
    for (; taken < end.frames.size(); ++taken) {
        const CommitExchange::Step step = exchange.receive(end.frames[taken]);
        if (step.failure)
            return false;
        end.socket.write(step.send);
    }
    end.socket.flush();
    return true;
}

QByteArray randomValue(char fill)
{
    return QByteArray(valueSize, fill);
}

// The caller's part of the exchange, run by an end of the test's own against the program.
CommitExchange callerExchange(const PrivateCallPeer& end, char fill)
{
    return CommitExchange(CommitExchange::Role::Caller, randomValue(fill), end.ownCertificate(), end.peerCertificate());
}

bool agree(PrivateCallPeer& end, CommitExchange& exchange)
{
    end.socket.write(exchange.start());
    std::size_t taken = 0;
    return QTest::qWaitFor([&] { return pump(end, exchange, taken) && exchange.agreed(); }, timeoutMs);
}

double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

} // namespace

// Private calls between two copies of the real program, and against ends of the test's own that
// break the rules on purpose.
class PrivateCallTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void privateCallCarriesEverythingAndTheWireHoldsNoPlaintext()
    {
        Side listener, caller;
        const quint16 port = freePort();
        QString failure =
            listener.start({QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)}, true);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), QStringLiteral("Listening For Connection Request"), timeoutMs);
        Relay relay(port);
        failure = caller.start({QStringLiteral("--private"), QStringLiteral("--port"), QString::number(relay.port()),
                                QStringLiteral("127.0.0.1")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        QTRY_COMPARE_WITH_TIMEOUT(caller.status(), established, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!caller.code().isEmpty() && !listener.code().isEmpty(), timeoutMs);
        QCOMPARE(caller.code(), listener.code());
        QCOMPARE(caller.code().split(u' ').size(), 4);
        // Both screen readers were told the code as it came.
        for (const Side* side : {&listener, &caller}) {
            const AtspiProbe::Object label = side->probe->findNamed(codePrefix);
            QTRY_VERIFY_WITH_TIMEOUT(side->probe->insertedTexts(label).contains(codePrefix + side->code()), timeoutMs);
        }

        const QString line = QStringLiteral(u"secret line with caret^shown part \u4E2D\u6587");
        QVERIFY2(caller.send(L("txtMessage"), L("cmdSend"), line), qPrintable(caller.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(listener.conversation().contains(QStringLiteral(u"shown part \u4E2D\u6587")),
                                 timeoutMs);
        QVERIFY(!listener.conversation().contains(QStringLiteral("secret line")));
        const QString answer = QStringLiteral("an answer from the listener");
        QVERIFY2(listener.send(L("txtMessage"), L("cmdSend"), answer), qPrintable(listener.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(caller.conversation().contains(answer), timeoutMs);

        const QString link = QStringLiteral("https://private.example/hidden-path");
        QVERIFY2(caller.send(L("txtURL"), L("cmdWebSite"), link), qPrintable(caller.program.failure()));
        QTRY_COMPARE_WITH_TIMEOUT(listener.desktop.browserRequests(), QStringList{link}, timeoutMs);

        // The listener's connection sound has ended: what it hears now is the peer's cue.
        QTRY_VERIFY_WITH_TIMEOUT(listener.sink->quietFor(500), timeoutMs);
        const qint64 mark = listener.sink->count();
        QVERIFY2(caller.program.selectTab(messageCenterTab) && caller.program.clickControl(L("cmdLaugh")),
                 qPrintable(caller.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(listener.sink->heardSince(mark), timeoutMs);

        // Last, as its box holds the listener's events while open.
        const QString note = QStringLiteral("a private note");
        QVERIFY2(caller.send(L("txtPopup"), L("cmdPopUp"), note), qPrintable(caller.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(listener.shows(note), timeoutMs);

        QVERIFY(relay.captured.startsWith("\x16\x03"));
        for (const QString& plain : {line, answer, link, note, QStringLiteral("secret"), QStringLiteral("hidden-path"),
                                     QStringLiteral("private note"), QStringLiteral("listener")}) {
            QVERIFY2(!relay.captured.contains(plain.toUtf8()), qPrintable(plain));
            QVERIFY2(!relay.captured.contains(plain.toLatin1()), qPrintable(plain));
        }
    }

    // A relay that holds a TLS session of its own with each end, with its own certificates, and
    // runs the exchange with each: both calls go through, and the two codes differ.
    void manInTheMiddleMakesTheCodesDiffer()
    {
        Side listener, caller;
        const quint16 port = freePort();
        QString failure = listener.start({QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), QStringLiteral("Listening For Connection Request"), timeoutMs);

        DescriptorServer middle;
        QVERIFY(middle.listen(QHostAddress::LocalHost, 0));
        failure = caller.start({QStringLiteral("--private"), QStringLiteral("--port"),
                                QString::number(middle.serverPort()), QStringLiteral("127.0.0.1")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_VERIFY_WITH_TIMEOUT(!middle.descriptors.empty(), timeoutMs);
        const qintptr descriptor = middle.descriptors.front();
        PrivateCallPeer towardCaller, towardListener;
        QVERIFY(towardCaller.answer(descriptor));
        QVERIFY(towardListener.call(port));

        CommitExchange asListener(CommitExchange::Role::Listener, randomValue('m'), towardCaller.ownCertificate(),
                                  towardCaller.peerCertificate());
        CommitExchange asCaller(CommitExchange::Role::Caller, randomValue('n'), towardListener.ownCertificate(),
                                towardListener.peerCertificate());
        towardListener.socket.write(asCaller.start());
        std::size_t fromCaller = 0, fromListener = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return pump(towardCaller, asListener, fromCaller) && pump(towardListener, asCaller, fromListener) &&
                       asListener.agreed() && asCaller.agreed();
            },
            timeoutMs));

        QTRY_VERIFY_WITH_TIMEOUT(!caller.code().isEmpty() && !listener.code().isEmpty(), timeoutMs);
        QCOMPARE(caller.code(), asListener.code().join(u' '));
        QCOMPARE(listener.code(), asCaller.code().join(u' '));
        QVERIFY(caller.code() != listener.code());
        QCOMPARE(caller.status(), established);
    }

    void callerThatBreaksItsCommitmentIsRefused_data()
    {
        QTest::addColumn<bool>("commits");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("reveals without committing") << false << CommitExchange::notCommittedDescription();
        QTest::newRow("reveals another value") << true << CommitExchange::mismatchDescription();
    }

    void callerThatBreaksItsCommitmentIsRefused()
    {
        QFETCH(bool, commits);
        QFETCH(QString, refusal);
        Side listener;
        const quint16 port = freePort();
        const QString failure = listener.listen(port);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        PrivateCallPeer cheat;
        QVERIFY(cheat.call(port));
        if (commits) {
            cheat.send(FrameType::Commit, commitment(randomValue('a')));
            QVERIFY(cheat.waitForFrames(1));
        }
        cheat.send(FrameType::Reveal, randomValue('z'));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), refusal, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(cheat.socket.state(), QAbstractSocket::UnconnectedState, timeoutMs);
        QVERIFY(listener.code().isEmpty());
    }

    // The classic program on the other end answers nothing to the handshake: the call ends with a
    // message within its ten seconds, and the classic end saw one line of bytes and the hang-up.
    void privateCallToAClassicPeerFails()
    {
        QTcpServer classic;
        QVERIFY(classic.listen(QHostAddress::LocalHost, 0));
        Side caller;
        const QString failure = caller.start({QStringLiteral("--private"), QStringLiteral("--port"),
                                              QString::number(classic.serverPort()), QStringLiteral("127.0.0.1")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_VERIFY_WITH_TIMEOUT(classic.hasPendingConnections(), timeoutMs);
        QTcpSocket* peer = classic.nextPendingConnection();
        QByteArray seen;
        connect(peer, &QIODevice::readyRead, this, [&] { seen += peer->readAll(); });
        QElapsedTimer since;
        since.start();
        // Ten seconds of the program's own, and the margin of a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(caller.status(),
                                  QStringLiteral("Your friend's program did not answer a private call"), 20000);
        QVERIFY2(since.elapsed() > 9000, "gave up before its ten seconds");
        QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, timeoutMs);
        seen += peer->readAll();
        QVERIFY(seen.startsWith("\x16\x03"));
        QCOMPARE(tellKind(seen), CallKind::Private);
        QVERIFY(caller.code().isEmpty());
    }

    // A man in the middle answers the caller's private call himself and calls the listener
    // classically. A listener with "Private call" ticked hangs up on him, says why, and listens on.
    void aStrippingRelayIsTurnedAwayByAListenerOfPrivateCalls()
    {
        Side listener, caller;
        const quint16 port = freePort();
        QString failure = listener.start(
            {QStringLiteral("--listen"), QStringLiteral("--private"), QStringLiteral("--port"), QString::number(port)});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), QStringLiteral("Listening For Connection Request"), timeoutMs);

        DescriptorServer middle;
        QVERIFY(middle.listen(QHostAddress::LocalHost, 0));
        failure = caller.start({QStringLiteral("--private"), QStringLiteral("--port"),
                                QString::number(middle.serverPort()), QStringLiteral("127.0.0.1")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_VERIFY_WITH_TIMEOUT(!middle.descriptors.empty(), timeoutMs);
        PrivateCallPeer towardCaller;
        QVERIFY(towardCaller.answer(middle.descriptors.front()));
        QTcpSocket towardListener;
        towardListener.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(towardListener.waitForConnected(timeoutMs));
        towardListener.write("words passed on in the clear");
        towardListener.flush();

        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), QStringLiteral("A call without encryption was turned away: "
                                                                    "\"Private call\" is ticked"),
                                  timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(towardListener.state(), QAbstractSocket::UnconnectedState, timeoutMs);
        QVERIFY(!listener.conversation().contains(QStringLiteral("words passed on")));

        // Still listening: a private call placed straight to it goes through, with its code.
        PrivateCallPeer direct;
        QVERIFY(direct.call(port));
        CommitExchange exchange = callerExchange(direct, 'd');
        QVERIFY(agree(direct, exchange));
        QTRY_COMPARE_WITH_TIMEOUT(listener.code(), exchange.code().join(u' '), timeoutMs);
        QCOMPARE(listener.status(), established);
    }

    // A caller that stays quiet gets the listener's first sends at once, each as its own message.
    void aQuietClassicCallerGetsEachSendOfTheListenerOnItsOwn()
    {
        Side listener;
        const quint16 port = freePort();
        const QString failure = listener.listen(port);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        QuietCaller raw(port);
        QVERIFY(raw.connected());
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        QVERIFY2(listener.send(L("txtMessage"), L("cmdSend"), QStringLiteral("hello")),
                 qPrintable(listener.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(listener.conversation().contains(QStringLiteral("hello")), timeoutMs);
        QVERIFY2(listener.program.clickControl(L("cmdDoorbell")), qPrintable(listener.program.failure()));
        QVERIFY2(listener.send(L("txtMessage"), L("cmdSend"), QStringLiteral("world")),
                 qPrintable(listener.program.failure()));
        QTRY_COMPARE_WITH_TIMEOUT(raw.reads().join(), QByteArray("hello&world"), timeoutMs);
        QCOMPARE(raw.reads(), (QList<QByteArray>{"hello", "&", "world"}));
    }

    // A port probe that closes without a word, and a TLS hello without a certificate, are no call:
    // no "Established", and the next caller gets through.
    void aProbeIsNoCallAndTheNextCallerGetsThrough()
    {
        Side listener;
        const quint16 port = freePort();
        const QString failure =
            listener.start({QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString listening = QStringLiteral("Listening For Connection Request");
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), listening, timeoutMs);

        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(probe.waitForConnected(timeoutMs));
        probe.disconnectFromHost();

        QSslSocket bare;
        callWithoutCertificate(bare, port);
        // The hello goes out at once, as a real caller's does, however busy this process is.
        QVERIFY(bare.waitForConnected(timeoutMs));
        bare.flush();
        const QString setUpFailed = QStringLiteral("Private call failed: the secure connection could not be set up");
        QTRY_VERIFY2_WITH_TIMEOUT(listener.status().startsWith(setUpFailed), qPrintable(listener.status()), timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(bare.state(), QAbstractSocket::UnconnectedState, timeoutMs);

        QTcpSocket caller;
        caller.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(caller.waitForConnected(timeoutMs));
        caller.write("the real caller");
        QTRY_VERIFY_WITH_TIMEOUT(listener.conversation().contains(QStringLiteral("the real caller")), timeoutMs);
        QCOMPARE(listener.status(), established);
    }

    // A hostile private caller opens a note and floods short messages behind it: the listener
    // reads no further while the note is open, so its memory stays flat.
    void aFloodBehindAnOpenNoteIsHeldBack()
    {
        Side listener;
        const quint16 port = freePort();
        const QString failure = listener.listen(port);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        PrivateCallPeer flood;
        QVERIFY(flood.call(port));
        CommitExchange exchange = callerExchange(flood, 'f');
        QVERIFY(agree(flood, exchange));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        const QString note = QStringLiteral("a note that stays open");
        flood.send(FrameType::Message, textToBytes(u'|' + note));
        QTRY_VERIFY_WITH_TIMEOUT(listener.shows(note), timeoutMs);

        const qint64 pid = listener.program.processId();
        const double before = residentMiB(pid);
        QVERIFY(before > 0);
        QByteArray burst;
        for (int i = 0; i < 4096; ++i)
            burst += frame(FrameType::Message, "~");
        constexpr double boundMiB = 64;
        qint64 sent = 0;
        double after = before;
        QElapsedTimer spell;
        spell.start();
        // Five seconds of the flood, written as fast as the listener's end of TLS takes it in.
        while (spell.elapsed() < 5000 && after - before < boundMiB) {
            if (flood.socket.bytesToWrite() + flood.socket.encryptedBytesToWrite() < 4 * burst.size()) {
                flood.socket.write(burst);
                sent += burst.size();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            after = residentMiB(pid);
        }
        QVERIFY2(after - before < boundMiB, qPrintable(QStringLiteral("%1 MiB resident, from %2, after %3 MiB sent")
                                                           .arg(after)
                                                           .arg(before)
                                                           .arg(sent / 1048576.0)));
        QVERIFY(listener.shows(note));
        QCOMPARE(flood.socket.state(), QAbstractSocket::ConnectedState);
    }

    // Lines sent to a friend who is slow to read all reach him after Disconnect, and after Exit.
    void everythingSentReachesASlowReaderAfterTheHangUp_data()
    {
        QTest::addColumn<QString>("hangUp");
        QTest::newRow("Disconnect") << QStringLiteral("cmdDisconnect");
        QTest::newRow("Exit") << QStringLiteral("picExit");
    }

    void everythingSentReachesASlowReaderAfterTheHangUp()
    {
        QFETCH(QString, hangUp);
        Side listener;
        const quint16 port = freePort();
        const QString failure = listener.listen(port);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        PrivateCallPeer friendEnd;
        QVERIFY(friendEnd.call(port));
        CommitExchange exchange = callerExchange(friendEnd, 's');
        QVERIFY(agree(friendEnd, exchange));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        // Until the hang-up the friend reads slowly, 4 KiB at a time five times a second, and its
        // system takes in little, so most of what is sent still waits in the program when it hangs
        // up. (A friend that read nothing at all would be cut off as gone once it had taken in
        // nothing for the program's limit, which a busy machine's slow sends could reach.)
        friendEnd.socket.disconnect(&friendEnd);
        friendEnd.socket.setReadBufferSize(4096);
        QByteArray trickled;
        QTimer trickle;
        QObject::connect(&trickle, &QTimer::timeout, [&] { trickled += friendEnd.socket.read(4096); });
        trickle.start(200);

        QStringList lines;
        for (int i = 0; i < 150; ++i) {
            lines.append(QStringLiteral("line %1 ").arg(i) + QString(30000, u'x'));
            QVERIFY2(listener.sendLong(lines.last()), qPrintable(listener.program.failure()));
        }
        // A deadline by the clock: each look reads the whole long conversation.
        QVERIFY(QTest::qWaitFor([&] { return listener.conversation().contains(QStringLiteral("line 149 ")); }, 60000));
        if (hangUp == QStringLiteral("cmdDisconnect"))
            QVERIFY(listener.program.selectTab(preferencesTab));
        QVERIFY2(listener.program.clickControl(QLatin1StringView(hangUp.toLatin1())),
                 qPrintable(listener.program.failure()));

        trickle.stop();
        QStringList arrived;
        qint64 received = trickled.size();
        friendEnd.reader.append(trickled);
        QElapsedTimer reading;
        reading.start();
        friendEnd.socket.setReadBufferSize(0);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QByteArray bytes = friendEnd.socket.readAll();
                received += bytes.size();
                friendEnd.reader.append(bytes);
                while (std::optional<Frame> f = friendEnd.reader.next())
                    arrived.append(bytesToText(f->payload));
                return arrived.size() >= lines.size() ||
                       (friendEnd.socket.state() != QAbstractSocket::ConnectedState &&
                        friendEnd.socket.bytesAvailable() == 0);
            },
            20000));
        if (arrived.size() != lines.size()) {
            // How the friend's end stopped, and what the program said meanwhile.
            qWarning().noquote() << QStringLiteral("after %1 ms: %2 bytes read, the socket %3 (%4); the program's output:\n%5")
                                        .arg(reading.elapsed())
                                        .arg(received)
                                        .arg(int(friendEnd.socket.state()))
                                        .arg(friendEnd.socket.errorString(),
                                             QString::fromLocal8Bit(listener.program.output().right(3000)));
        }
        QCOMPARE(arrived.size(), lines.size());
        QCOMPARE(arrived, lines);
    }

    // A box open on the listener holds its events, not the private call's set-up: the caller gets
    // through with its code, and the listener shows the call once the box is closed.
    void aBoxOpenOnTheListenerDoesNotHoldTheSetUp()
    {
        Side listener, caller;
        const quint16 port = freePort();
        QString failure = listener.start({QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), QStringLiteral("Listening For Connection Request"), timeoutMs);
        QVERIFY(listener.program.selectTab(preferencesTab));
        QVERIFY2(listener.program.clickControl(L("cmdClear")), qPrintable(listener.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(listener.shows(QStringLiteral("Clear the current chat session?")), timeoutMs);

        failure = caller.start({QStringLiteral("--private"), QStringLiteral("--port"), QString::number(port),
                                QStringLiteral("127.0.0.1")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(caller.status(), established, timeoutMs);
        QVERIFY(!caller.code().isEmpty());
        QVERIFY(listener.shows(QStringLiteral("Clear the current chat session?")));

        QVERIFY(listener.program.key(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(listener.code(), caller.code(), timeoutMs);
    }

    // A private caller whose hello comes only after the listener took it for a classic caller (a
    // busy machine): the call it was offered as becomes the private call, with the code shown.
    void aCallerThatBeginsLateStillGetsAPrivateCall()
    {
        Side listener;
        const quint16 port = freePort();
        const QString failure = listener.listen(port);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        PrivateCallPeer late;
        late.socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(late.socket.waitForConnected(timeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        QCOMPARE(listener.code(), QString());
        late.socket.startClientEncryption();
        QVERIFY(QTest::qWaitFor([&] { return late.socket.isEncrypted(); }, timeoutMs));
        CommitExchange exchange = callerExchange(late, 'l');
        QVERIFY(agree(late, exchange));
        QTRY_COMPARE_WITH_TIMEOUT(listener.code(), exchange.code().join(u' '), timeoutMs);
        QCOMPARE(listener.status(), established);
        QVERIFY2(!listener.conversation().contains(u'\x16'), qPrintable(listener.conversation()));
    }

    // The certificates' dates are not judged: a friend whose clock is far off still calls privately.
    void aCallerWhoseClockIsFarOffGetsThrough_data()
    {
        QTest::addColumn<qint64>("offsetDays");
        QTest::newRow("40 days ahead") << qint64(40);
        QTest::newRow("11 years behind") << qint64(-11 * 365);
    }

    void aCallerWhoseClockIsFarOffGetsThrough()
    {
        QFETCH(qint64, offsetDays);
        Side listener;
        const quint16 port = freePort();
        const QString failure = listener.listen(port);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        PrivateCallPeer caller(PrivateIdentity::generate(QDateTime::currentDateTimeUtc().addDays(offsetDays)));
        QVERIFY(caller.call(port));
        CommitExchange exchange = callerExchange(caller, 't');
        QVERIFY(agree(caller, exchange));
        QTRY_COMPARE_WITH_TIMEOUT(listener.code(), exchange.code().join(u' '), timeoutMs);
        QCOMPARE(listener.status(), established);
        // Nothing in the listener's certificate names the program.
        const QSslCertificate shown = caller.socket.peerCertificate();
        for (const QString& field : shown.subjectInfo(QSslCertificate::CommonName) + shown.issuerInfo(QSslCertificate::CommonName))
            QVERIFY2(!field.contains(QStringLiteral("Yammerly"), Qt::CaseInsensitive), qPrintable(field));
    }
};

QTEST_GUILESS_MAIN(PrivateCallTest)
#include "tst_privatecalling.moc"
