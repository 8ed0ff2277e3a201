#include "Winsock.h"

#include "PrivateCallServer.h"
#include "PrivateCallSteering.h"
#include "PrivateChannel.h"
#include "PrivateIdentity.h"
#include "WireText.h"

#include <QDeadlineTimer>
#include <QNetworkInterface>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

const QString invalidPortDescription = QStringLiteral("Invalid port number");
const QString vanishedDescription = QStringLiteral("The other computer stopped answering: the connection is lost");

struct ErrorReport {
    int number;
    QString description;
};

ErrorReport describe(QAbstractSocket::SocketError error, const QString& qtDescription)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return {Winsock::sckConnectionRefused, QStringLiteral("Connection refused")};
    case QAbstractSocket::HostNotFoundError: return {Winsock::sckHostNotFound, QStringLiteral("Host not found")};
    case QAbstractSocket::SocketTimeoutError: return {Winsock::sckTimedout, QStringLiteral("Connection timed out")};
    case QAbstractSocket::RemoteHostClosedError:
        return {Winsock::sckConnectionReset, QStringLiteral("Connection reset by peer")};
    case QAbstractSocket::AddressInUseError:
        return {Winsock::sckAddressInUse, QStringLiteral("Address already in use")};
    case QAbstractSocket::SocketAddressNotAvailableError:
        return {Winsock::sckAddressNotAvailable, QStringLiteral("Address not available")};
    default: break;
    }
    // Qt folds several system errors into NetworkError; its text tells them apart.
    if (qtDescription.contains(QLatin1StringView("timed out"), Qt::CaseInsensitive))
        return {Winsock::sckTimedout, QStringLiteral("Connection timed out")};
    if (qtDescription.contains(QLatin1StringView("network unreachable"), Qt::CaseInsensitive))
        return {Winsock::sckNetworkUnreachable, QStringLiteral("Network unreachable")};
    if (qtDescription.contains(QLatin1StringView("host unreachable"), Qt::CaseInsensitive))
        return {Winsock::sckHostUnreachable, QStringLiteral("Host unreachable")};
    return {Winsock::sckConnectionReset, qtDescription.isEmpty() ? QStringLiteral("Network error") : qtDescription};
}

} // namespace

Winsock::Winsock(QObject* parent)
    : SocketControl(parent)
    , m_server(new PrivateCallServer(this))
    , m_connectTimer(new QTimer(this))
    , m_quietSpellMs(PrivateChannel::quietSpellMs)
    , m_privateSetUpMs(PrivateChannel::setUpTimeoutMs)
{
    connect(m_server, &QTcpServer::newConnection, this, &Winsock::onNewConnection);
    adopt(new PrivateCallSteering(this));
    m_connectTimer->setSingleShot(true);
    m_connectTimer->setInterval(defaultConnectTimeoutMs);
    connect(m_connectTimer, &QTimer::timeout, this, &Winsock::onConnectTimeout);
}

Winsock::~Winsock()
{
    // The sockets are our children and die after us; they must not call back into a half-gone object.
    m_server->disconnect(this);
    Close();
    // No event loop writes for us any more: what Close() still sends gets a bounded wait here.
    const QDeadlineTimer deadline(closeFlushMs);
    for (const QPointer<QTcpSocket>& socket : std::as_const(m_flushing)) {
        if (socket && socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(int(std::max<qint64>(deadline.remainingTime(), 0)));
    }
}

QString Winsock::LocalIP() const
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                return address.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

qint32 Winsock::LocalPort() const
{
    if (m_state == sckListening)
        return m_server->serverPort();
    if (m_connection && m_connection->localPort() != 0)
        return m_connection->localPort();
    return m_localPort;
}

Failure Winsock::setLocalPort(qint32 port)
{
    if (port < 0 || port > 65535)
        return invalidPortDescription;
    m_localPort = port;
    return std::nullopt;
}

QString Winsock::RemoteHostIP() const
{
    return m_remoteHostIP;
}

qint16 Winsock::State() const
{
    return m_state;
}

Failure Winsock::Listen()
{
    if (m_state != sckClosed && m_state != sckClosing && m_state != sckError)
        return wrongState();
    // A connection the peer ended, or one that failed, is let go: it can carry nothing more.
    dropConnection();
    m_state = sckClosed;

    const auto port = quint16(m_localPort);
    bool listening = m_server->listen(QHostAddress::Any, port);
    // Without IPv6 on the machine, listening on every address means every IPv4 address.
    if (!listening && m_server->serverError() == QAbstractSocket::UnsupportedSocketOperationError)
        listening = m_server->listen(QHostAddress::AnyIPv4, port);
    if (!listening)
        return describe(m_server->serverError(), m_server->errorString()).description;
    m_state = sckListening;
    if (m_answerPrivateCalls)
        prepareIdentitySoon();
    return std::nullopt;
}

Failure Winsock::Accept(qint32 requestID)
{
    if (m_state != sckClosed)
        return wrongState();
    const auto call = m_pending.constFind(requestID);
    if (call == m_pending.cend())
        return QStringLiteral("No such connection request");
    const PendingCall taken = *call;
    m_pending.erase(call);
    dropPendingExcept(0);
    attach(taken);
    return std::nullopt;
}

Failure Winsock::Connect(const QString& remoteHost, const QString& remotePort)
{
    if (m_state != sckClosed)
        return wrongState();
    bool ok = false;
    const uint port = remotePort.trimmed().toUInt(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        return invalidPortDescription;

    QString host = remoteHost.trimmed();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);

    auto* socket = m_placePrivateCalls ? new QSslSocket(this) : new QTcpSocket(this);
    socket->setReadBufferSize(readBufferSize);
    m_connection = socket;
    watch(socket);
    connect(socket, &QAbstractSocket::connected, this, &Winsock::onConnected);
    m_state = sckConnecting;
    m_calledAddress = QStringLiteral("%1 port %2").arg(host).arg(port);
    m_connectTimer->start();
    if (!m_placePrivateCalls) {
        socket->connectToHost(host, quint16(port));
        return std::nullopt;
    }
    // A private call's hello must follow the connection at once: a listener takes a caller that
    // is quiet for a moment for a classic one. So this run's key and certificate are made first,
    // on the next turn (the click does not wait for them), and the connection is opened after.
    // Made once the connection stood, they could hold the hello back for longer than that moment.
    // A Close on the same turn lets the socket go before it is deleted: it then opens nothing.
    QTimer::singleShot(0, socket, [this, socket, host, port] {
        if (m_connection != socket)
            return;
        (void)PrivateIdentity::thisRun();
        socket->connectToHost(host, quint16(port));
    });
    return std::nullopt;
}

void Winsock::Close()
{
    m_server->close();
    // The call whose handler is running survives, so that handler can still accept it.
    dropPendingExcept(m_announcedRequestID);
    // What was sent and is still in Qt's buffer goes out before the hang-up; Qt closes once it is
    // written. A peer that has not taken it all within closeFlushMs is cut off.
    if (m_connection && m_connection->state() == QAbstractSocket::ConnectedState && unsentBytes(m_connection) > 0) {
        QTcpSocket* socket = std::exchange(m_connection, nullptr);
        socket->disconnect(this);
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(closeFlushMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->disconnectFromHost();
        m_flushing.removeIf([](const QPointer<QTcpSocket>& gone) { return gone.isNull(); });
        m_flushing.append(socket);
    }
    dropConnection();
    m_events.clear();
    m_state = sckClosed;
}

WireText::Charset Winsock::textCharset() const
{
    return m_private->isAgreed() ? WireText::Charset::Utf8 : WireText::Charset::Classic;
}

bool Winsock::takesFiles() const
{
    return m_state == sckConnected && m_private->takesFiles();
}

Failure Winsock::sendFileFrame(char type, QByteArrayView payload)
{
    if (!takesFiles())
        return notConnectedDescription();
    return m_private->sendFileFrame(type, payload);
}

qint64 Winsock::bytesQueued() const
{
    return m_connection ? unsentBytes(m_connection) : 0;
}

Failure Winsock::SendData(const QString& text)
{
    if (m_state != sckConnected || !m_connection)
        return notConnectedDescription();
    if (m_private->isActive())
        return m_private->send(text);
    const QByteArray bytes = WireText::encode(text);
    if (bytes.isEmpty())
        return std::nullopt;
    m_helloMayFollow = false;
    if (m_connection->write(bytes) != bytes.size())
        return describe(m_connection->error(), m_connection->errorString()).description;
    // Handed to the system now: Qt would otherwise send only once the event loop comes round, after
    // whatever the caller does next (the window repaints its transcript before the peer sees a byte).
    m_connection->flush();
    return std::nullopt;
}

Failure Winsock::GetData(QString& data)
{
    if (!m_connection) {
        data.clear();
        return notConnectedDescription();
    }
    if (m_private->isActive()) {
        // One message a read: the next one is announced on its own, on a later turn.
        data = m_private->takeMessage();
        return std::nullopt;
    }
    // This empties the buffer, and emptying it lets Qt read on from the system: what did not fit
    // comes in and raises readyRead again, so nothing more than 64 KiB is stranded.
    data = WireText::decode(m_connection->readAll());
    return std::nullopt;
}

void Winsock::setConnectTimeout(int milliseconds)
{
    m_connectTimer->setInterval(milliseconds);
}

void Winsock::holdEvents()
{
    ++m_holds;
}

void Winsock::releaseEvents()
{
    if (m_holds == 0 || --m_holds > 0)
        return;
    scheduleDispatch();
}

QString Winsock::numericAddress(QHostAddress address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4).toString();
    address.setScopeId(QString());
    return address.toString();
}

void Winsock::post(Event event)
{
    m_events.push_back(std::move(event));
    scheduleDispatch();
}

void Winsock::scheduleDispatch()
{
    if (m_dispatchScheduled || m_holds > 0 || m_events.empty())
        return;
    m_dispatchScheduled = true;
    QMetaObject::invokeMethod(this, &Winsock::dispatch, Qt::QueuedConnection);
}

void Winsock::dispatch()
{
    m_dispatchScheduled = false;
    const QPointer<Winsock> alive(this);
    while (m_holds == 0 && !m_events.empty()) {
        const Event event = std::move(m_events.front());
        m_events.pop_front();
        switch (event.kind) {
        case EventKind::ConnectionRequest: {
            if (!m_pending.contains(event.requestID))
                break;
            const qint32 outer = m_announcedRequestID;
            m_announcedRequestID = event.requestID;
            Q_EMIT connectionRequest(event.requestID);
            if (!alive)
                return;
            m_announcedRequestID = outer;
            // A call its handler did not take is hung up.
            const auto call = m_pending.constFind(event.requestID);
            if (call != m_pending.cend()) {
                hangUp(*call);
                m_pending.erase(call);
            }
            break;
        }
        case EventKind::Connected: Q_EMIT connected(); break;
        case EventKind::DataArrival:
            // One read may already have taken what several announcements were for.
            if (m_connection && bytesWaiting() > 0)
                Q_EMIT dataArrival(bytesWaiting());
            break;
        case EventKind::Closed: Q_EMIT closed(); break;
        case EventKind::Error: Q_EMIT error(event.number, event.description); break;
        case EventKind::PrivateCallCode: Q_EMIT privateCallCode(event.description); break;
        }
        if (!alive)
            return;
    }
}

void Winsock::postDataArrival()
{
    if (m_helloMayFollow && takeLateHello())
        return;
    // While the kind of call is not known, or a private call is being set up, nothing is announced.
    if (m_private->isActive() && !m_private->hasMessage())
        return;
    const bool announced = std::any_of(m_events.cbegin(), m_events.cend(),
                                       [](const Event& e) { return e.kind == EventKind::DataArrival; });
    if (!announced)
        post(Event(EventKind::DataArrival));
}

// A call taken as classic for a quiet moment may be a private caller that was slow to begin (its
// machine busy): its first bytes tell, as long as nothing was sent to it yet. A hello makes it the
// private call it is, set up as any other; the code follows, and the call goes on private.
bool Winsock::takeLateHello()
{
    auto* secure = qobject_cast<QSslSocket*>(m_connection);
    if (!secure || secure->bytesAvailable() == 0)
        return false;
    m_helloMayFollow = false;
    if (PrivateCall::tellKind(secure->peek(PrivateCall::bytesToDecide)) != PrivateCall::CallKind::Private)
        return false;
    m_private->start(PrivateChannel::Role::Listener, secure, false);
    return true;
}

void Winsock::onNewConnection()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        socket->setParent(this);
        socket->setReadBufferSize(readBufferSize);
        tune(socket);
        if (m_state != sckListening || m_pending.size() >= maxPendingCalls) {
            letGo(socket);
            continue;
        }
        if (++m_lastRequestID <= 0)
            m_lastRequestID = 1;
        m_pending.insert(m_lastRequestID, {socket, numericAddress(socket->peerAddress()), nullptr, QString()});
        if (m_answerPrivateCalls && qobject_cast<QSslSocket*>(socket))
            sortCall(m_lastRequestID);
        else
            post(Event(EventKind::ConnectionRequest, m_lastRequestID));
    }
}

// Tells what the call is before it is offered; see the class's comment.
void Winsock::sortCall(qint32 requestID)
{
    PendingCall& call = m_pending[requestID];
    auto* steering = new PrivateCallSteering(this);
    steering->setTimeouts(m_quietSpellMs, m_privateSetUpMs);
    call.steering = steering;
    const auto offer = [this, requestID] {
        if (m_pending.contains(requestID))
            post(Event(EventKind::ConnectionRequest, requestID));
    };
    const auto forget = [this, requestID] {
        const auto found = m_pending.constFind(requestID);
        if (found == m_pending.cend())
            return false;
        hangUp(*found);
        m_pending.erase(found);
        return true;
    };
    connect(steering, &PrivateCallSteering::classic, this, offer);
    connect(steering, &PrivateCallSteering::agreed, this, [this, requestID, offer](const QString& code) {
        if (m_pending.contains(requestID))
            m_pending[requestID].code = code;
        offer();
    });
    connect(steering, &PrivateCallSteering::dropped, this, forget);
    connect(steering, &PrivateCallSteering::failed, this, [this, forget](const QString& description) {
        if (forget())
            post(Event(EventKind::Error, 0, sckConnectionAborted, description));
    });
    steering->start(PrivateChannel::Role::Listener, static_cast<QSslSocket*>(call.socket), m_placePrivateCalls);
}

void Winsock::hangUp(const PendingCall& call)
{
    if (call.steering) {
        call.steering->stop();
        call.steering->disconnect(this);
        call.steering->deleteLater();
    }
    letGo(call.socket);
}

// The steering of the connection's private call: the connection's own, or a call's that was
// set up while it waited to be taken.
void Winsock::adopt(PrivateCallSteering* steering)
{
    if (m_private) {
        m_private->stop();
        m_private->disconnect(this);
        m_private->deleteLater();
    }
    m_private = steering;
    ++m_privateCalls;
    m_private->disconnect(this);
    m_private->setTimeouts(m_quietSpellMs, m_privateSetUpMs);
    connect(m_private, &PrivateCallSteering::agreed, this, &Winsock::onPrivateCallAgreed);
    connect(m_private, &PrivateCallSteering::failed, this, &Winsock::onPrivateCallFailed);
    connect(m_private, &PrivateCallSteering::messageArrived, this, &Winsock::postDataArrival);
    connect(m_private, &PrivateCallSteering::fileFrameArrived, this, &SocketControl::fileFrameArrived);
    connect(m_private, &PrivateCallSteering::fileRoom, this, &SocketControl::fileRoom);
    connect(m_private, &PrivateCallSteering::streamEnded, this, [this] {
        if (std::exchange(m_closedAfterMessages, false))
            post(Event(EventKind::Closed));
    });
}

qint64 Winsock::unsentBytes(const QTcpSocket* socket)
{
    // A private call's text is encrypted as it is written; what the system has not taken yet
    // waits below, where bytesToWrite() does not count it.
    const auto* secure = qobject_cast<const QSslSocket*>(socket);
    return socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
}

void Winsock::watch(QTcpSocket* socket)
{
    // Qt raises readyRead once for the bytes it takes in. The announcement is queued at once, held
    // or not, so bytes that came during a hold are announced after it even if no more arrive.
    connect(socket, &QIODevice::readyRead, this, &Winsock::postDataArrival);
    connect(socket, &QAbstractSocket::stateChanged, this, &Winsock::onStateChanged);
    connect(socket, &QAbstractSocket::errorOccurred, this, &Winsock::onSocketError);
    connect(socket, &QAbstractSocket::disconnected, this, &Winsock::onPeerClosed);
}

void Winsock::attach(const PendingCall& call)
{
    m_connection = call.socket;
    m_remoteHostIP = call.remoteHostIP;
    m_state = sckConnected;
    watch(call.socket);
    if (call.steering)
        adopt(call.steering);
    m_helloMayFollow = m_answerPrivateCalls && !m_private->isActive() && qobject_cast<QSslSocket*>(call.socket);
    if (!call.code.isEmpty())
        post(Event(EventKind::PrivateCallCode, 0, 0, call.code));
    // Bytes, or the peer's hang-up, may have come before the call was taken.
    if (bytesWaiting() > 0)
        postDataArrival();
    if (call.socket->state() != QAbstractSocket::ConnectedState)
        onPeerClosed();
}

void Winsock::tune(QTcpSocket* socket)
{
    // Each send leaves at once instead of waiting behind the acknowledgement of the one before:
    // over a real link that wait is a round trip, and sends held back together reach the peer as
    // one read, which the protocol takes as one message.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Qt only switches keep-alive on; the timers are the system's (two hours by default).
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const auto fd = static_cast<int>(socket->socketDescriptor());
    const auto set = [fd](int option, int value) { ::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value); };
    set(TCP_KEEPIDLE, keepAliveIdleSeconds);
    set(TCP_KEEPINTVL, keepAliveIntervalSeconds);
    set(TCP_KEEPCNT, keepAliveProbes);
    // Also bounds the keep-alive probing: the system gives up once nothing was heard for this long.
    set(TCP_USER_TIMEOUT, unacknowledgedLimitMs);
}

void Winsock::onConnected()
{
    m_connectTimer->stop();
    tune(m_connection);
    m_remoteHostIP = numericAddress(m_connection->peerAddress());
    if (qobject_cast<QSslSocket*>(m_connection)) {
        // Connected once both ends have the code.
        m_private->start(PrivateChannel::Role::Caller, static_cast<QSslSocket*>(m_connection));
        return;
    }
    m_state = sckConnected;
    post(Event(EventKind::Connected));
}

void Winsock::onConnectTimeout()
{
    if (!m_connection || (m_state != sckResolvingHost && m_state != sckConnecting))
        return;
    m_state = sckError;
    m_connection->abort();
    post(Event(EventKind::Error, 0, sckTimedout,
               QStringLiteral("Nobody answered at %1 within %2 seconds")
                   .arg(m_calledAddress)
                   .arg(QString::number(m_connectTimer->interval() / 1000.0))));
}

void Winsock::onStateChanged(QAbstractSocket::SocketState state)
{
    if (m_state != sckResolvingHost && m_state != sckConnecting)
        return;
    if (state == QAbstractSocket::HostLookupState)
        m_state = sckResolvingHost;
    else if (state == QAbstractSocket::ConnectingState)
        m_state = sckConnecting;
}

void Winsock::onSocketError(QAbstractSocket::SocketError socketError)
{
    // A private call being set up reports its own failures (while the kind of call is not known,
    // they are a classic call's, and are reported as always).
    if (m_private->isSettingUp())
        return;
    // The peer's ordinary hang-up is the closed event, not an error.
    if (socketError == QAbstractSocket::RemoteHostClosedError && m_state == sckConnected) {
        onPeerClosed();
        return;
    }
    if (m_state == sckClosing || m_state == sckError)
        return;
    m_connectTimer->stop();
    ErrorReport report = describe(socketError, m_connection->errorString());
    // On an established connection a time-out is the system giving up on a silent peer.
    if (m_state == sckConnected && report.number == sckTimedout)
        report = {sckConnectionAborted, vanishedDescription};
    m_state = sckError;
    post(Event(EventKind::Error, 0, report.number, report.description));
}

void Winsock::onPeerClosed()
{
    if (m_state != sckConnected || (m_private->isActive() && !m_private->isAgreed()))
        return;
    m_state = sckClosing;
    // What came before the hang-up is announced before it; a private call's messages are read one
    // at a time, so its hang-up is announced once the last of them has been taken.
    if (m_private->isAgreed() && m_private->hasMore()) {
        m_closedAfterMessages = true;
        postDataArrival();
        return;
    }
    if (m_connection->bytesAvailable() > 0)
        postDataArrival();
    post(Event(EventKind::Closed));
}

void Winsock::letGo(QTcpSocket* socket)
{
    socket->disconnect(this);
    // What was sent is handed to the system before the socket goes.
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->flush();
    socket->abort();
    socket->deleteLater();
}

void Winsock::dropConnection()
{
    m_connectTimer->stop();
    m_closedAfterMessages = false;
    m_helloMayFollow = false;
    m_private->stop();
    if (!m_connection)
        return;
    letGo(m_connection);
    m_connection = nullptr;
    m_events.clear();
}

void Winsock::dropPendingExcept(qint32 keptRequestID)
{
    for (auto call = m_pending.begin(); call != m_pending.end();) {
        if (call.key() == keptRequestID) {
            ++call;
            continue;
        }
        hangUp(*call);
        call = m_pending.erase(call);
    }
}

Failure Winsock::wrongState() const
{
    switch (m_state) {
    case sckListening: return QStringLiteral("Already listening");
    case sckResolvingHost:
    case sckConnecting: return QStringLiteral("Already connecting");
    case sckConnected: return QStringLiteral("Already connected");
    default: return QStringLiteral("Socket not closed");
    }
}

void Winsock::setAnswerPrivateCalls(bool on)
{
    m_answerPrivateCalls = on;
    m_server->setAnswerPrivateCalls(on);
}

// This run's key and certificate are made on the turn of the event loop after a Listen (and, in
// Connect, before a private call's connection is opened), so that a private call finds them ready
// and neither the click nor the program's start waits for them: making them loads the TLS library
// and wakes OpenSSL, which would add some 5 MiB and their time to every start, also of those that
// never take or place a private call.
void Winsock::prepareIdentitySoon()
{
    QTimer::singleShot(0, this, [] { (void)PrivateIdentity::thisRun(); });
}

void Winsock::setPrivateCallTimeouts(int quietSpellMs, int setUpTimeoutMs)
{
    m_quietSpellMs = quietSpellMs;
    m_privateSetUpMs = setUpTimeoutMs;
    m_private->setTimeouts(quietSpellMs, setUpTimeoutMs);
}

qint64 Winsock::bytesWaiting() const
{
    if (m_private->isActive())
        return m_private->messageBytes();
    return m_connection ? m_connection->bytesAvailable() : 0;
}

void Winsock::onPrivateCallAgreed(const QString& code)
{
    post(Event(EventKind::PrivateCallCode, 0, 0, code));
    if (m_state == sckConnecting) {
        m_state = sckConnected;
        post(Event(EventKind::Connected));
    }
    if (m_private->hasMessage())
        postDataArrival();
    if (m_connection && m_connection->state() != QAbstractSocket::ConnectedState)
        onPeerClosed();
}

// The call is hung up; its description goes to the status line like any socket error.
void Winsock::onPrivateCallFailed(const QString& description)
{
    m_connectTimer->stop();
    if (m_connection) {
        letGo(m_connection);
        m_connection = nullptr;
    }
    m_state = sckError;
    post(Event(EventKind::Error, 0, sckConnectionAborted, description));
}
