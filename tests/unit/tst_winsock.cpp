/*
 * Exercises Winsock over real loopback TCP connections, from its calls and states down to bytes on
 * the wire and socket options in the system. Most tests use Peer, whose handlers answer calls,
 * read arrivals and log events as strings, so that a whole exchange is checked by comparing one
 * list. A plain QTcpSocket, a DeafListener or the socket found inside a Winsock stands in where
 * the log cannot show enough. Events come through the Qt event loop, so results are awaited with
 * the QTRY macros, and silence is checked by draining the queue or waiting before the log is
 * compared.
 */
#include "CodePage.h"
#include "FreePort.h"
#include "Skip.h"
#include "Winsock.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Failures are compared by their full text, so the wording itself is under test here.
const QString notConnected = QStringLiteral("Not connected");
const QString loopback = QStringLiteral("127.0.0.1");

// Latin-1 maps each byte to the character of the same number, so the literals passed here stay
// within ASCII. Texts with other characters are written as u"" literals instead.
QString text(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

// The counter is an int because a char could not reach 256 and the loop would not end. The zero
// byte comes first, so code that treated the result as a C string would see it as empty.
QByteArray everyByte()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

// Decides by really binding ::1, with port 0 so that no fixed port can be in the way. The probe
// gives the port back when it goes out of scope.
bool ipv6LoopbackAvailable()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// Lets everything already queued run: a queued call posted now runs after it.
void drainQueuedEvents()
{
    // Events posted to one thread at equal priority run in the order they were posted. Once the
    // flag is set, whatever was queued before this call has therefore had its turn, and a test may
    // conclude that an event not logged by now was not pending.
    bool done = false;
    QMetaObject::invokeMethod(
        qApp, [&done] { done = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(done);
}

// Bytes the socket's own buffer holds, not yet taken by GetData.
qint64 bufferedBytes(const Winsock& socket)
{
    // Takes the largest buffer among the sockets inside, not their sum, so the figure belongs to
    // one connection. It is 0 when there is no socket or nothing is waiting.
    qint64 bytes = 0;
    const auto sockets = socket.findChildren<QTcpSocket*>();
    for (const QTcpSocket* s : sockets)
        bytes = qMax(bytes, s->bytesAvailable());
    return bytes;
}

// A Winsock with the handlers the window gives it: a call is answered by closing the listener
// and accepting on the same socket, and arrivals are read at once. Every event is logged.
class Peer : public QObject {
public:
    Peer()
    {
        // Close must come before Accept: a socket that is still listening turns Accept down with
        // "Already listening". The request ID stays usable across that Close.
        connect(&socket, &SocketControl::connectionRequest, this, [this](qint32 requestID) {
            events.append(QStringLiteral("request"));
            if (!answerCalls)
                return;
            socket.Close();
            acceptFailure = socket.Accept(requestID);
        });
        connect(&socket, &SocketControl::connected, this, [this] { events.append(QStringLiteral("connected")); });
        connect(&socket, &SocketControl::dataArrival, this, [this] {
            if (!readOnArrival) {
                events.append(QStringLiteral("data"));
                return;
            }
            QString data;
            readFailure = socket.GetData(data);
            // Sizes are kept per read so that tests can rule out empty reads and reads larger than
            // the buffer. The text is joined up in received, because TCP may deliver one message
            // in several arrivals.
            reads.append(data.size());
            received += data;
            events.append(QStringLiteral("data:") + data);
        });
        connect(&socket, &SocketControl::closed, this, [this] { events.append(QStringLiteral("closed")); });
        // Number and text go into one entry, for example "error 10061 Connection refused", so a
        // single comparison checks both.
        connect(&socket, &SocketControl::error, this, [this](int number, const QString& description) {
            events.append(QStringLiteral("error %1 %2").arg(number).arg(description));
        });
    }

    // Returns the first failure, or an empty Failure on success. A Failure counts as true when it
    // holds a text, so tests write !listenOnAnyPort() to demand success.
    Failure listenOnAnyPort()
    {
        if (Failure failure = socket.setLocalPort(0))
            return failure;
        return socket.Listen();
    }

    // Connect takes the port as text. Read it only after listening, since before that it does not
    // yet show the port the system picked.
    QString port() const { return QString::number(socket.LocalPort()); }

    Winsock socket;
    QStringList events;
    QString received;
    QList<qsizetype> reads;
    bool answerCalls = true;
    bool readOnArrival = true;
    Failure acceptFailure;
    Failure readFailure;
};

// The listener listens on a port of the system's choosing and the caller calls it.
bool connectPair(Peer& listener, Peer& caller, const QString& host = loopback)
{
    // The order within the condition matters: listener.port() is evaluated only after listening
    // has succeeded, when the port is known.
    if (listener.listenOnAnyPort() || caller.socket.Connect(host, listener.port()))
        return false;
    // Both ends are awaited because the system can complete the handshake for the caller before
    // the listener's handler has accepted. The log is searched rather than compared, so a caller
    // with earlier entries, such as a timeout, can be used again.
    return QTest::qWaitFor([&] { return caller.events.contains(QStringLiteral("connected")); }) &&
           QTest::qWaitFor([&] { return listener.socket.State() == SocketControl::sckConnected; }) &&
           !listener.acceptFailure;
}

// The system's value of a TCP option on the socket's connection.
int tcpOption(const QTcpSocket* socket, int level, int option)
{
    // A failed query gives -1, which then shows up as a mismatch in the caller's comparison.
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(int(socket->socketDescriptor()), level, option, &value, &size) != 0)
        return -1;
    return value;
}

// Gives the socket that carries the connection, or null when none is connected. It still belongs
// to the Winsock, so the pointer must not be deleted or kept beyond it.
const QTcpSocket* connectedSocketOf(const Winsock& winsock)
{
    const auto sockets = winsock.findChildren<QTcpSocket*>();
    for (const QTcpSocket* s : sockets) {
        if (s->state() == QAbstractSocket::ConnectedState)
            return s;
    }
    return nullptr;
}

// A listener whose queue of calls is full: the system drops further calls without an answer, as a
// machine that is off or a firewall would.
class DeafListener {
public:
    DeafListener()
    {
        // Made with system calls because nothing may ever accept here: a QTcpServer would take
        // calls off the queue as the event loop runs.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays zero from the initialisation above, which makes bind pick a free one.
        // getsockname then reads it back in network byte order.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_fd, 0);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        // With a backlog of 0 the system still keeps one finished connection waiting. This filler
        // takes that place and holds it as long as the object lives, so it has to connect after
        // listen and before the test's own call.
        m_filler.connectToHost(QHostAddress::LocalHost, m_port);
        m_filler.waitForConnected(5000);
    }
    ~DeafListener() { ::close(m_fd); }
    // The object owns the descriptor; a copy would close the same number a second time.
    DeafListener(const DeafListener&) = delete;
    DeafListener& operator=(const DeafListener&) = delete;

    QString port() const { return QString::number(m_port); }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QTcpSocket m_filler;
};

} // namespace

namespace QTest {
// Lets QCOMPARE print the failure's text on a mismatch. QTest frees the returned buffer with
// delete[], so even the fixed text has to be a heap copy from qstrdup and not a literal.
template <> inline char* toString(const Failure& failure)
{
    return failure ? QTest::toString(*failure) : qstrdup("no failure");
}
} // namespace QTest

// QTest runs the private slots in the order declared here. A slot ending in _data is not a test of
// its own: it fills the table of rows for the slot of the same name, which then runs once per row.
class TestWinsock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listenOnAPortTheSystemPicks();
    void callIsAnsweredOnTheListeningSocket_data();
    void callIsAnsweredOnTheListeningSocket();
    void textTravelsBothWays();
    void everyByteValueCrossesTheWireAsItself();
    void sentTextLeavesBeforeTheEventLoopRuns();
    void hangingUp_data();
    void hangingUp();
    void listenAgainAfterThePeerHungUp();
    void connectedSocketsSendAtOnceAndProbeThePeer_data();
    void connectedSocketsSendAtOnceAndProbeThePeer();
    void callNobodyAnswersEndsAfterTheTimeout_data();
    void callNobodyAnswersEndsAfterTheTimeout();
    void connectionRefusedIsAnError();
    void listenAgainAfterAnError();
    void hostNameThatDoesNotResolve();
    void badPortText_data();
    void badPortText();
    void callsInTheWrongStateFail();
    void portInUse();
    void callsOtherThanTheAnnouncedOneAreHungUp();
    void closeDropsEventsNotYetRaised();
    void heldEventsWaitAndKeepTheirOrder();
    void bytesWaitingAreAnnouncedOnceAfterRelease();
    void largeTransferArrivesWholeInBoundedReads_data();
    void largeTransferArrivesWholeInBoundedReads();
    void localIPIsADottedIPv4Address();
    void numericAddress_data();
    void numericAddress();
};

void TestWinsock::listenOnAPortTheSystemPicks()
{
    Winsock socket;
    QCOMPARE(socket.State(), SocketControl::sckClosed);
    QVERIFY(!socket.setLocalPort(0));
    QCOMPARE(socket.Listen(), Failure());
    QCOMPARE(socket.State(), SocketControl::sckListening);
    QVERIFY(socket.LocalPort() > 0);

    // The port is really taken, for IPv4 and IPv6 alike.
    QTcpServer rival;
    QVERIFY(!rival.listen(QHostAddress::AnyIPv4, quint16(socket.LocalPort())));

    socket.Close();
    QCOMPARE(socket.State(), SocketControl::sckClosed);
    // Closing a socket that is already closed is allowed and leaves the state as it was.
    socket.Close();
    QCOMPARE(socket.State(), SocketControl::sckClosed);
}

void TestWinsock::callIsAnsweredOnTheListeningSocket_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("addresses"); // what each side may report for the other
    QTest::addColumn<bool>("needsIPv6");

    const QStringList v4{loopback};
    const QStringList v6{text("::1")};
    // Reaching a listener on every address from IPv4 gives an IPv4-mapped IPv6 peer address.
    QTest::newRow("IPv4 address") << loopback << v4 << false;
    // The name may resolve to either family, depending on the machine, so both addresses are
    // accepted.
    QTest::newRow("host name") << text("localhost") << (v4 + v6) << false;
    QTest::newRow("IPv6 address") << text("::1") << v6 << true;
    QTest::newRow("IPv6 address in brackets") << text("[::1]") << v6 << true;
}

void TestWinsock::callIsAnsweredOnTheListeningSocket()
{
    QFETCH(QString, host);
    QFETCH(QStringList, addresses);
    QFETCH(bool, needsIPv6);
    if (needsIPv6 && !ipv6LoopbackAvailable())
        YAMMERLY_SKIP_OPTIONAL("No IPv6 loopback on this machine");

    Peer listener;
    Peer caller;
    QVERIFY(!listener.listenOnAnyPort());
    QCOMPARE(caller.socket.Connect(host, listener.port()), Failure());
    // No event loop has run since Connect, so the call cannot be finished yet. Which of the two
    // states applies depends on whether the host has to be looked up first.
    QVERIFY(caller.socket.State() == SocketControl::sckConnecting ||
            caller.socket.State() == SocketControl::sckResolvingHost);

    QTRY_COMPARE(caller.events, QStringList{text("connected")});
    QTRY_COMPARE(listener.events, QStringList{text("request")});
    // The handler logs the request before it accepts, but it runs to its end before the wait above
    // can look at the log, so the result of Accept is already there.
    QCOMPARE(listener.acceptFailure, Failure());
    QCOMPARE(listener.socket.State(), SocketControl::sckConnected);
    QCOMPARE(caller.socket.State(), SocketControl::sckConnected);
    QVERIFY2(addresses.contains(listener.socket.RemoteHostIP()), qPrintable(listener.socket.RemoteHostIP()));
    QVERIFY2(addresses.contains(caller.socket.RemoteHostIP()), qPrintable(caller.socket.RemoteHostIP()));

    // Answering closed the listener: a second caller finds nobody there.
    Peer late;
    QVERIFY(!late.socket.Connect(loopback, listener.port()));
    // Waiting for the entry first also makes front() valid on the next line.
    QTRY_COMPARE(late.events.size(), 1);
    QCOMPARE(late.events.front(), text("error 10061 Connection refused"));
    QCOMPARE(listener.events.size(), 1);
}

void TestWinsock::textTravelsBothWays()
{
    Peer listener;
    Peer caller;
    QVERIFY(connectPair(listener, caller));

    // The euro sign and curly quotes lie outside Latin-1, so a plain Latin-1 conversion on the way
    // would lose them.
    const QString hello = QStringLiteral(u"Hello \u20AC and \u201Cquotes\u201D");
    QCOMPARE(caller.socket.SendData(hello), Failure());
    QTRY_COMPARE(listener.received, hello);

    const QString answer = QStringLiteral(u"Gr\u00FC\u00DFe \u2014 \u4E2D?");
    QCOMPARE(listener.socket.SendData(answer), Failure());
    QTRY_COMPARE(caller.received, answer);

    // Nothing empty is ever announced.
    QVERIFY(!caller.socket.SendData(QString()));
    // The empty send leaves nothing to wait for. This second message follows it on the same
    // connection, so once "!" has arrived, an empty arrival caused by the first would already be
    // among the reads.
    QVERIFY(!caller.socket.SendData(text("!")));
    QTRY_COMPARE(listener.received, hello + u'!');
    QVERIFY(!listener.reads.contains(0));
}

// A message is on its way when SendData returns, not once the event loop comes round: whatever the
// sending handler does next (the window repaints its transcript) must not hold the message back.
void TestWinsock::sentTextLeavesBeforeTheEventLoopRuns()
{
    Peer listener;
    QVERIFY(!listener.listenOnAnyPort());
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, quint16(listener.socket.LocalPort()));
    QTRY_COMPARE(raw.state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(listener.socket.State(), SocketControl::sckConnected);

    QCOMPARE(listener.socket.SendData(text("right away")), Failure());
    // Waits on the raw socket alone: nothing else of this thread runs meanwhile.
    QByteArray arrived;
    // The loop gathers pieces until all 10 characters of "right away" are in, since TCP may split
    // them. If nothing comes for two seconds it stops, and the comparison below fails with what
    // did arrive.
    while (arrived.size() < 10 && raw.waitForReadyRead(2000))
        arrived += raw.readAll();
    QCOMPARE(arrived, QByteArray("right away"));
}

// Against a plain TCP socket, so the bytes on the wire are seen as they are.
void TestWinsock::everyByteValueCrossesTheWireAsItself()
{
    Peer listener;
    QVERIFY(!listener.listenOnAnyPort());
    QTcpSocket raw;
    QByteArray echoed;
    connect(&raw, &QIODevice::readyRead, this, [&] { echoed += raw.readAll(); });
    raw.connectToHost(QHostAddress::LocalHost, quint16(listener.socket.LocalPort()));
    QTRY_COMPARE(raw.state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(listener.socket.State(), SocketControl::sckConnected);

    const QByteArray bytes = everyByte();
    raw.write(bytes);
    // The text has one character per byte, so 256 characters mean that the whole sequence is in.
    QTRY_COMPARE(listener.received.size(), 256);
    QCOMPARE(listener.received, CodePage::toText(bytes));

    // Sending the received text back tests the other direction: each character must turn into the
    // very byte it came from.
    QCOMPARE(listener.socket.SendData(listener.received), Failure());
    QTRY_COMPARE(echoed, bytes);
}

void TestWinsock::hangingUp_data()
{
    QTest::addColumn<bool>("callerHangsUp");
    QTest::newRow("caller hangs up") << true;
    QTest::newRow("listener hangs up") << false;
}

void TestWinsock::hangingUp()
{
    QFETCH(bool, callerHangsUp);
    Peer listener;
    Peer caller;
    QVERIFY(connectPair(listener, caller));
    Peer& closer = callerHangsUp ? caller : listener;
    Peer& other = callerHangsUp ? listener : caller;
    // The two logs differ at this point, "connected" for the caller and "request" for the
    // listener. Taking them as a starting point lets the same checks serve both rows.
    const QStringList closerEvents = closer.events;
    const QStringList otherEvents = other.events;

    // The last words go out before the hang-up and are announced before it.
    QVERIFY(!closer.socket.SendData(text("last words")));
    // Close follows at once, with no event loop in between, so it must not discard text that was
    // just sent.
    closer.socket.Close();
    QCOMPARE(closer.socket.State(), SocketControl::sckClosed);

    QTRY_COMPARE(other.events, (otherEvents + QStringList{text("data:last words"), text("closed")}));
    // The side left behind goes to sckClosing and stays there until it calls Close itself.
    // Meanwhile it can still tell who the peer was, but sending fails.
    QCOMPARE(other.socket.State(), SocketControl::sckClosing);
    QCOMPARE(other.socket.RemoteHostIP(), loopback);
    QCOMPARE(other.socket.SendData(text("anyone?")), Failure(notConnected));

    // The side that hung up hears nothing of it.
    drainQueuedEvents();
    // The drain gives a wrongly queued "closed" the chance to appear before the log is compared
    // with the earlier copy.
    QCOMPARE(closer.events, closerEvents);

    other.socket.Close();
    QCOMPARE(other.socket.State(), SocketControl::sckClosed);
}

void TestWinsock::listenAgainAfterThePeerHungUp()
{
    Peer listener;
    Peer caller;
    QVERIFY(connectPair(listener, caller));
    caller.socket.Close();
    QTRY_COMPARE(listener.socket.State(), SocketControl::sckClosing);

    // Listen is accepted straight from sckClosing, with no Close before it.
    QCOMPARE(listener.socket.Listen(), Failure());
    QCOMPARE(listener.socket.State(), SocketControl::sckListening);

    Peer next;
    // The port is asked for again here, so the test does not depend on the second Listen getting
    // the same one.
    QVERIFY(!next.socket.Connect(loopback, listener.port()));
    QTRY_COMPARE(next.events, QStringList{text("connected")});
    QTRY_COMPARE(listener.socket.State(), SocketControl::sckConnected);
    QVERIFY(!next.socket.SendData(text("hi again")));
    QTRY_COMPARE(listener.received, text("hi again"));
}

// Both ends of a connection send each message at once, and probe a peer that has gone quiet.
void TestWinsock::connectedSocketsSendAtOnceAndProbeThePeer_data()
{
    QTest::addColumn<bool>("callingSide");
    QTest::newRow("the caller's socket") << true;
    QTest::newRow("the accepted socket") << false;
}

void TestWinsock::connectedSocketsSendAtOnceAndProbeThePeer()
{
    QFETCH(bool, callingSide);
    Peer listener;
    Peer caller;
    QVERIFY(connectPair(listener, caller));
    // The options are read from the system through the socket's descriptor, so the test sees what
    // the connection really uses and not what was requested.
    const QTcpSocket* socket = connectedSocketOf(callingSide ? caller.socket : listener.socket);
    QVERIFY(socket);
    QCOMPARE(tcpOption(socket, IPPROTO_TCP, TCP_NODELAY), 1);
    QCOMPARE(tcpOption(socket, SOL_SOCKET, SO_KEEPALIVE), 1);
    // The system counts the idle time and the interval in seconds, but TCP_USER_TIMEOUT in
    // milliseconds; the constants must keep to these units.
    QCOMPARE(tcpOption(socket, IPPROTO_TCP, TCP_KEEPIDLE), Winsock::keepAliveIdleSeconds);
    QCOMPARE(tcpOption(socket, IPPROTO_TCP, TCP_KEEPINTVL), Winsock::keepAliveIntervalSeconds);
    QCOMPARE(tcpOption(socket, IPPROTO_TCP, TCP_KEEPCNT), Winsock::keepAliveProbes);
    QCOMPARE(tcpOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT), Winsock::unacknowledgedLimitMs);
}

void TestWinsock::callNobodyAnswersEndsAfterTheTimeout_data()
{
    QTest::addColumn<bool>("closedMeanwhile");
    QTest::newRow("left to time out") << false;
    QTest::newRow("closed before the timeout") << true;
}

void TestWinsock::callNobodyAnswersEndsAfterTheTimeout()
{
    QFETCH(bool, closedMeanwhile);
    constexpr int timeoutMs = 300;
    DeafListener deaf;
    Peer caller;
    // Must be set before Connect here, so that this call already runs under the short limit.
    caller.socket.setConnectTimeout(timeoutMs);
    QCOMPARE(caller.socket.Connect(loopback, deaf.port()), Failure());
    if (closedMeanwhile) {
        caller.socket.Close();
        // Twice the limit, 600 ms, is long enough for a timer that Close failed to stop to show
        // itself.
        QTest::qWait(2 * timeoutMs); // waits for something that must not happen: the timeout's report
        QCOMPARE(caller.events, QStringList());
        QCOMPARE(caller.socket.State(), SocketControl::sckClosed);
        return;
    }
    QCOMPARE(caller.socket.State(), SocketControl::sckConnecting);
    QTRY_COMPARE(caller.events.size(), 1);
    // The limit appears in seconds: 300 ms becomes "0.3 seconds". The number and the port are
    // filled in, and the rest of the text must match exactly.
    QCOMPARE(caller.events.first(), QStringLiteral("error %1 Nobody answered at 127.0.0.1 port %2 within 0.3 seconds")
                                        .arg(int(Winsock::sckTimedout))
                                        .arg(deaf.port()));
    QCOMPARE(caller.socket.State(), SocketControl::sckError);
    // Closed, the socket can call again.
    caller.socket.Close();
    Peer listener;
    // The caller's log still holds the timeout entry, which connectPair allows for.
    QVERIFY(connectPair(listener, caller));
}

void TestWinsock::connectionRefusedIsAnError()
{
    Peer caller;
    // Connect itself reports success, as the call has only been started; the refusal comes later
    // as an error event.
    QCOMPARE(caller.socket.Connect(loopback, QString::number(freePort())), Failure());
    QTRY_COMPARE(caller.events, QStringList{text("error 10061 Connection refused")});
    QCOMPARE(caller.socket.State(), SocketControl::sckError);
    QCOMPARE(caller.socket.SendData(text("x")), Failure(notConnected));
    // Connect wants a closed socket; the error state is left only by Close (or Listen).
    QVERIFY(caller.socket.Connect(loopback, QString::number(freePort())));
    caller.socket.Close();
    QCOMPARE(caller.socket.State(), SocketControl::sckClosed);
}

void TestWinsock::listenAgainAfterAnError()
{
    Peer failed;
    QVERIFY(!failed.socket.Connect(loopback, QString::number(freePort())));
    QTRY_COMPARE(failed.socket.State(), SocketControl::sckError);

    // Neither setLocalPort nor Listen needs a Close first, although the socket is in sckError.
    QCOMPARE(failed.listenOnAnyPort(), Failure());
    QCOMPARE(failed.socket.State(), SocketControl::sckListening);
    Peer caller;
    QVERIFY(!caller.socket.Connect(loopback, failed.port()));
    QTRY_COMPARE(failed.socket.State(), SocketControl::sckConnected);
    QTRY_COMPARE(caller.events, QStringList{text("connected")});
}

void TestWinsock::hostNameThatDoesNotResolve()
{
    Peer caller;
    // The .invalid domain is reserved and never resolves. The failed lookup is reported as an
    // event, not as the result of Connect.
    QCOMPARE(caller.socket.Connect(text("no-such-host.invalid"), text("1750")), Failure());
    // A resolver may try several servers before it gives up, so this wait is much longer than the
    // usual five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!caller.events.isEmpty(), 30000);
    QCOMPARE(caller.events, QStringList{text("error 11001 Host not found")});
    QCOMPARE(caller.socket.State(), SocketControl::sckError);
}

// Only plain decimal text from 1 to 65535 may pass. A lenient number parser would read "1e3" as
// 1000 and "0x50" as 80, and one that stops at the first letter would read "17x" as 17.
void TestWinsock::badPortText_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("empty") << QString();
    QTest::newRow("zero") << text("0");
    QTest::newRow("negative") << text("-1");
    QTest::newRow("one too many") << text("65536");
    QTest::newRow("letters") << text("abc");
    QTest::newRow("digits then a letter") << text("17x");
    QTest::newRow("exponent") << text("1e3");
    QTest::newRow("hexadecimal") << text("0x50");
}

void TestWinsock::badPortText()
{
    QFETCH(QString, port);
    Peer caller;
    // Bad text fails in the call itself: the state does not change and no error event follows.
    QCOMPARE(caller.socket.Connect(loopback, port), Failure(text("Invalid port number")));
    QCOMPARE(caller.socket.State(), SocketControl::sckClosed);
    drainQueuedEvents();
    QCOMPARE(caller.events, QStringList());
}

void TestWinsock::callsInTheWrongStateFail()
{
    Winsock socket;
    // Starts out filled so that the check below proves a failed GetData empties the string and
    // does not leave old text behind.
    QString data = text("stale");
    QCOMPARE(socket.SendData(text("x")), Failure(notConnected));
    QVERIFY(socket.GetData(data));
    QCOMPARE(data, QString());
    QCOMPARE(socket.Accept(1), Failure(text("No such connection request")));

    QCOMPARE(socket.setLocalPort(-1), Failure(text("Invalid port number")));
    QCOMPARE(socket.setLocalPort(65536), Failure(text("Invalid port number")));
    // A refused value leaves the port as it was. For setLocalPort, unlike Connect, 0 is valid and
    // lets the system choose.
    QCOMPARE(socket.LocalPort(), 0);
    QCOMPARE(socket.setLocalPort(65535), Failure());
    QCOMPARE(socket.LocalPort(), 65535);

    QVERIFY(!socket.setLocalPort(0));
    QVERIFY(!socket.Listen());
    QCOMPARE(socket.Listen(), Failure(text("Already listening")));
    // The failure names the state the socket is in, not the call that was tried, so the same text
    // comes back from Listen, Connect and Accept.
    QCOMPARE(socket.Connect(loopback, text("1750")), Failure(text("Already listening")));
    QCOMPARE(socket.Accept(1), Failure(text("Already listening")));
    QCOMPARE(socket.SendData(text("x")), Failure(notConnected));
    QCOMPARE(socket.State(), SocketControl::sckListening);

    Peer listener;
    QVERIFY(!listener.listenOnAnyPort());
    Peer caller;
    QVERIFY(!caller.socket.Connect(loopback, listener.port()));
    // Nothing has run the event loop since Connect, so the caller is still connecting for these
    // three checks.
    QCOMPARE(caller.socket.Connect(loopback, text("1750")), Failure(text("Already connecting")));
    QCOMPARE(caller.socket.Listen(), Failure(text("Already connecting")));
    QCOMPARE(caller.socket.SendData(text("x")), Failure(notConnected));

    QTRY_COMPARE(caller.socket.State(), SocketControl::sckConnected);
    QCOMPARE(caller.socket.Connect(loopback, text("1750")), Failure(text("Already connected")));
    QCOMPARE(caller.socket.Listen(), Failure(text("Already connected")));
}

void TestWinsock::portInUse()
{
    Winsock first;
    QVERIFY(!first.setLocalPort(0));
    QVERIFY(!first.Listen());

    Winsock second;
    // Setting a port that is taken succeeds; the clash shows only in Listen, which leaves the
    // socket closed.
    QVERIFY(!second.setLocalPort(first.LocalPort()));
    QCOMPARE(second.Listen(), Failure(text("Address already in use")));
    QCOMPARE(second.State(), SocketControl::sckClosed);
}

// Two calls wait while the listener's events are held; answering the first hangs up the second.
void TestWinsock::callsOtherThanTheAnnouncedOneAreHungUp()
{
    Peer listener;
    QVERIFY(!listener.listenOnAnyPort());
    listener.socket.holdEvents();
    Peer first;
    Peer second;
    QVERIFY(!first.socket.Connect(loopback, listener.port()));
    QVERIFY(!second.socket.Connect(loopback, listener.port()));
    // A caller counts as connected once the handshake is done, before the listener's handler has
    // seen the call. Both can therefore get this far while the listener's log stays empty.
    QTRY_VERIFY(first.events.contains(text("connected")) && second.events.contains(text("connected")));
    QCOMPARE(listener.events, QStringList());

    listener.socket.releaseEvents();
    QTRY_COMPARE(listener.events, QStringList{text("request")});
    QCOMPARE(listener.socket.State(), SocketControl::sckConnected);
    QTRY_VERIFY(first.events.contains(text("closed")) || second.events.contains(text("closed")));
    // Which of the two calls is announced first is not fixed, so the test works out the roles from
    // who was hung up on.
    Peer& hungUp = first.events.contains(text("closed")) ? first : second;
    Peer& answered = &hungUp == &first ? second : first;
    QCOMPARE(answered.socket.State(), SocketControl::sckConnected);

    QVERIFY(!listener.socket.SendData(text("you got through")));
    QTRY_COMPARE(answered.received, text("you got through"));
    // Gives a second "request" time to appear before the log is checked to hold just one.
    drainQueuedEvents();
    QCOMPARE(listener.events, QStringList{text("request")});
    QCOMPARE(hungUp.received, QString());
}

void TestWinsock::closeDropsEventsNotYetRaised()
{
    Peer listener;
    Peer caller;
    QVERIFY(!listener.listenOnAnyPort());
    caller.socket.holdEvents();
    QVERIFY(!caller.socket.Connect(loopback, listener.port()));
    // The state follows the connection even while events are held, so it can be waited on where
    // the log cannot.
    QTRY_COMPARE(caller.socket.State(), SocketControl::sckConnected);
    QTRY_COMPARE(listener.socket.State(), SocketControl::sckConnected);
    QVERIFY(!listener.socket.SendData(text("unheard")));
    // Makes sure both the connection and some data are waiting to be announced before Close is
    // called.
    QTRY_VERIFY(bufferedBytes(caller.socket) > 0);

    caller.socket.Close();
    caller.socket.releaseEvents();
    drainQueuedEvents();
    QCOMPARE(caller.events, QStringList());
}

void TestWinsock::heldEventsWaitAndKeepTheirOrder()
{
    Peer listener;
    Peer caller;
    QVERIFY(!listener.listenOnAnyPort());
    caller.socket.holdEvents();
    // Holds are counted: after two of them, one release changes nothing and the second lets the
    // events go.
    caller.socket.holdEvents();
    QVERIFY(!caller.socket.Connect(loopback, listener.port()));
    QTRY_COMPARE(listener.socket.State(), SocketControl::sckConnected);
    QVERIFY(!listener.socket.SendData(text("one")));
    QVERIFY(!listener.socket.SendData(text("two")));
    listener.socket.Close();
    // The state moves on while the events wait.
    QTRY_COMPARE(caller.socket.State(), SocketControl::sckClosing);

    caller.socket.releaseEvents();
    // release raises events later from the event loop, so an empty log means something only after
    // the queue has run.
    drainQueuedEvents();
    QCOMPARE(caller.events, QStringList());

    caller.socket.releaseEvents();
    QCOMPARE(caller.events, QStringList()); // raised later, never from inside releaseEvents()
    drainQueuedEvents();
    // One read takes all the bytes that are waiting, so the two messages arrive as a single
    // "onetwo". The hang-up comes last although it happened before anything was announced.
    QCOMPARE(caller.events, (QStringList{text("connected"), text("data:onetwo"), text("closed")}));

    // More releases than holds change nothing.
    caller.socket.releaseEvents();
    caller.socket.holdEvents();
    QVERIFY(!caller.socket.Listen());
    caller.socket.releaseEvents();
}

// Qt raises readyRead once for bytes it has taken in; those must not be stranded by a hold.
void TestWinsock::bytesWaitingAreAnnouncedOnceAfterRelease()
{
    Peer listener;
    Peer caller;
    QVERIFY(connectPair(listener, caller));

    listener.socket.holdEvents();
    QVERIFY(!caller.socket.SendData(text("abc")));
    // Waiting for the first three bytes before sending more makes the socket take in two separate
    // lots, which must still give one arrival of six.
    QTRY_COMPARE(bufferedBytes(listener.socket), 3);
    QVERIFY(!caller.socket.SendData(text("def")));
    QTRY_COMPARE(bufferedBytes(listener.socket), 6);
    QCOMPARE(listener.events, QStringList{text("request")});

    listener.socket.releaseEvents();
    drainQueuedEvents();
    QCOMPARE(listener.events, (QStringList{text("request"), text("data:abcdef")}));
    drainQueuedEvents();
    QCOMPARE(listener.events.size(), 2);

    // Bytes a read took while the events were held leave nothing to announce: no empty arrival.
    listener.socket.holdEvents();
    QVERIFY(!caller.socket.SendData(text("ghi")));
    QTRY_COMPARE(bufferedBytes(listener.socket), 3);
    QString data;
    // Reading works during a hold, as only the events are held back and not the data.
    QVERIFY(!listener.socket.GetData(data));
    QCOMPARE(data, text("ghi"));
    listener.socket.releaseEvents();
    drainQueuedEvents();
    QCOMPARE(listener.events.size(), 2);
}

// The receiver holds its events until its buffer is full, so the rest waits in the system; every
// byte still arrives, and no read is larger than the buffer.
void TestWinsock::largeTransferArrivesWholeInBoundedReads_data()
{
    QTest::addColumn<bool>("toTheListener");
    QTest::newRow("caller to listener") << true;
    QTest::newRow("listener to caller") << false;
}

void TestWinsock::largeTransferArrivesWholeInBoundedReads()
{
    QFETCH(bool, toTheListener);
    Peer listener;
    Peer caller;
    QVERIFY(connectPair(listener, caller));
    Peer& sender = toTheListener ? caller : listener;
    Peer& receiver = toTheListener ? listener : caller;

    QByteArray bytes;
    // Whole runs of 256 bytes are added until the total passes five buffers, so at least six reads
    // are needed if none exceeds the buffer. The sequence also makes lost or swapped bytes show up
    // in the comparison.
    while (bytes.size() < 5 * Winsock::readBufferSize + 123)
        bytes += everyByte();
    receiver.socket.holdEvents();
    QVERIFY(!sender.socket.SendData(CodePage::toText(bytes)));
    // The count stops at exactly the buffer size although more has been sent, which shows that the
    // limit on the socket's buffer is in force.
    QTRY_COMPARE(bufferedBytes(receiver.socket), Winsock::readBufferSize);

    receiver.socket.releaseEvents();
    // Text and bytes can be compared by size because each byte becomes one character.
    QTRY_COMPARE(receiver.received.size(), bytes.size());
    QCOMPARE(CodePage::fromText(receiver.received), bytes);
    QVERIFY(receiver.reads.size() > 1);
    for (qsizetype read : std::as_const(receiver.reads)) {
        QVERIFY(read > 0);
        QVERIFY(read <= Winsock::readBufferSize);
    }
}

void TestWinsock::localIPIsADottedIPv4Address()
{
    // Needs no connection or listener: a socket that was just created can answer.
    const QString ip = Winsock().LocalIP();
    QHostAddress address;
    QVERIFY2(address.setAddress(ip), qPrintable(ip));
    QCOMPARE(address.protocol(), QAbstractSocket::IPv4Protocol);
    // The parsed address must print as the same text, so an unusual spelling fails even if it can
    // be parsed.
    QCOMPARE(address.toString(), ip);
}

void TestWinsock::numericAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reported");
    // The mapped form is reduced to its dotted IPv4 part, and the scope after the percent sign is
    // dropped; other addresses come back unchanged.
    QTest::newRow("IPv4") << text("192.168.1.5") << text("192.168.1.5");
    QTest::newRow("IPv4-mapped IPv6") << text("::ffff:192.168.1.5") << text("192.168.1.5");
    QTest::newRow("IPv6 loopback") << text("::1") << text("::1");
    QTest::newRow("IPv6") << text("2001:db8::1") << text("2001:db8::1");
    QTest::newRow("IPv6 with a scope") << text("fe80::1%1") << text("fe80::1");
}

void TestWinsock::numericAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, reported);
    QCOMPARE(Winsock::numericAddress(QHostAddress(address)), reported);
}

// Sets up an application object without a GUI, so the tests run without a display. The event loop
// and the qApp used by drainQueuedEvents depend on it.
QTEST_GUILESS_MAIN(TestWinsock)
#include "tst_winsock.moc"
