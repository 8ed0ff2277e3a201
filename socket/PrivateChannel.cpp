#include "PrivateChannel.h"

#include "FileFrames.h"
#include "PrivateIdentity.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/rand.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <utility>

using namespace PrivateCall;

namespace {

QByteArray randomValue()
{
    QByteArray value(valueSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(value.data()), valueSize) != 1)
        return {};
    return value;
}

} // namespace

QString PrivateChannel::handshakeDescription(const QString& detail)
{
    return QStringLiteral("Private call failed: the secure connection could not be set up (%1)").arg(detail);
}

QString PrivateChannel::notFinishedDescription()
{
    return QStringLiteral("Private call failed: the caller did not finish setting it up");
}

PrivateChannel::PrivateChannel(Role role, QSslSocket* socket, QObject* parent)
    : QObject(parent)
    , m_role(role)
    , m_socket(socket)
    , m_stage(role == Role::Listener ? Stage::Deciding : Stage::Handshake)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietSpellMs);
    m_setUp.setSingleShot(true);
    m_setUp.setInterval(setUpTimeoutMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        if (m_stage == Stage::Deciding) {
            m_stage = Stage::Failed; // done with: the owner goes on without us
            Q_EMIT classic();
        }
    });
    connect(&m_setUp, &QTimer::timeout, this, &PrivateChannel::onTimeout);
    connect(m_socket, &QIODevice::readyRead, this, &PrivateChannel::onReadyRead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &PrivateChannel::onSocketError);
    if (m_role == Role::Listener) {
        m_quiet.start();
        // Bytes may have come before the call was taken.
        QMetaObject::invokeMethod(this, &PrivateChannel::decide, Qt::QueuedConnection);
    } else {
        m_setUp.start();
        startEncryption();
    }
}

PrivateChannel::~PrivateChannel()
{
    if (m_socket)
        m_socket->disconnect(this);
}

void PrivateChannel::setTimeouts(int quietSpell, int setUpTimeout)
{
    m_quiet.setInterval(quietSpell);
    m_setUp.setInterval(setUpTimeout);
    if (m_quiet.isActive())
        m_quiet.start();
    if (m_setUp.isActive())
        m_setUp.start();
}

Failure PrivateChannel::send(const QString& text)
{
    if (m_stage == Stage::Failed || !m_socket)
        return QStringLiteral("Not connected");
    if (text.isEmpty())
        return std::nullopt;
    if (m_stage != Stage::Agreed) {
        m_waiting.append(text);
        return std::nullopt;
    }
    return write(frame(FrameType::Message, textToBytes(text)));
}

Failure PrivateChannel::sendFileFrame(char type, QByteArrayView payload)
{
    if (!takesFiles() || !m_socket)
        return QStringLiteral("Not connected");
    return write(frame(FrameType(type), payload));
}

qint64 PrivateChannel::bytesQueued() const
{
    return m_socket ? m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() : 0;
}

QStringList PrivateChannel::takeWaiting()
{
    return std::exchange(m_waiting, {});
}

qint64 PrivateChannel::messageBytes() const
{
    // What the reader is told arrived: never 0 for a message that is there, even an empty one.
    return m_inbox.empty() ? 0 : qMax<qint64>(1, m_inbox.front().size());
}

QString PrivateChannel::takeMessage()
{
    if (m_inbox.empty())
        return {};
    QString message = std::move(m_inbox.front());
    m_inbox.pop_front();
    return message;
}

void PrivateChannel::decide()
{
    if (m_stage != Stage::Deciding)
        return;
    const CallKind kind = tellKind(m_socket->peek(bytesToDecide));
    if (kind == CallKind::Undecided)
        return;
    m_quiet.stop();
    if (kind == CallKind::Classic) {
        m_stage = Stage::Failed;
        Q_EMIT classic();
        return;
    }
    m_stage = Stage::Handshake;
    m_setUp.start();
    startEncryption();
}

void PrivateChannel::startEncryption()
{
    const PrivateIdentity& identity = PrivateIdentity::thisRun();
    if (!identity.isValid()) {
        fail(handshakeDescription(QStringLiteral("no key could be made")));
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_3);
    config.setLocalCertificate(identity.certificate());
    config.setPrivateKey(identity.key());
    // Both ends show their certificate; no authority vouches for it (see onSslErrors).
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setCaCertificates({});
    // Taking files is said here, where an older copy, which knows nothing of it, ignores it.
    config.setAllowedNextProtocols({QByteArray(FileFrames::filesProtocol)});
    m_socket->setSslConfiguration(config);
    connect(m_socket, &QSslSocket::encrypted, this, &PrivateChannel::onEncrypted);
    connect(m_socket, &QSslSocket::sslErrors, this, &PrivateChannel::onSslErrors);
    if (m_role == Role::Caller)
        m_socket->startClientEncryption();
    else
        m_socket->startServerEncryption();
}

// The peer's certificate is taken on trust for the handshake only: the code the two people
// compare hashes it, so a certificate that is not the friend's shows as codes that differ. Only
// a single self-signed certificate passes, and only the errors that such a certificate raises.
void PrivateChannel::onSslErrors(const QList<QSslError>& errors)
{
    const QList<QSslCertificate> chain = m_socket->peerCertificateChain();
    if (chain.size() != 1 || !chain.first().isSelfSigned())
        return;
    for (const QSslError& error : errors) {
        const bool expected = error.error() == QSslError::SelfSignedCertificate ||
                              (m_role == Role::Caller && error.error() == QSslError::HostNameMismatch);
        if (!expected)
            return;
    }
    m_socket->ignoreSslErrors();
}

void PrivateChannel::onEncrypted()
{
    if (m_stage != Stage::Handshake)
        return;
    const QSslCertificate peer = m_socket->peerCertificate();
    const QByteArray value = randomValue();
    if (m_socket->sessionProtocol() != QSsl::TlsV1_3 || peer.isNull() || value.isEmpty()) {
        fail(handshakeDescription(QStringLiteral("not TLS 1.3 with both certificates")));
        return;
    }
    m_stage = Stage::Exchange;
    const QSslConfiguration session = m_socket->sslConfiguration();
    m_takesFiles = session.nextProtocolNegotiationStatus() == QSslConfiguration::NextProtocolNegotiationNegotiated &&
                   session.nextNegotiatedProtocol() == FileFrames::filesProtocol;
    if (m_takesFiles) {
        // What waits unsent in the system stays small, so a chat line sent during a file waits
        // behind little more than one chunk of it, over a slow link too.
        const int lowWater = int(2 * FileFrames::chunkSize);
        ::setsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof lowWater);
        connect(m_socket, &QSslSocket::encryptedBytesWritten, this, [this] {
            if (takesFiles())
                Q_EMIT fileRoom();
        });
    }
    const auto role = m_role == Role::Caller ? CommitExchange::Role::Caller : CommitExchange::Role::Listener;
    m_exchange =
        std::make_unique<CommitExchange>(role, value, PrivateIdentity::thisRun().certificate().toDer(), peer.toDer());
    if (const QByteArray first = m_exchange->start(); !first.isEmpty())
        write(first);
    onReadyRead();
}

void PrivateChannel::onReadyRead()
{
    if (m_stage == Stage::Deciding) {
        decide();
        return;
    }
    if (m_stage != Stage::Exchange && m_stage != Stage::Agreed)
        return;
    m_reader.append(m_socket->readAll());
    bool arrived = false;
    while (m_stage == Stage::Exchange || m_stage == Stage::Agreed) {
        std::optional<Frame> next = m_reader.next();
        if (!next) {
            if (m_reader.failed())
                fail(CommitExchange::brokenDescription());
            break;
        }
        const bool wasAgreed = m_exchange->agreed();
        const CommitExchange::Step step = m_exchange->receive(*next);
        if (step.failure) {
            fail(*step.failure);
            return;
        }
        if (!step.send.isEmpty())
            write(step.send);
        if (wasAgreed && next->type == char(FrameType::Message)) {
            m_inbox.push_back(bytesToText(next->payload));
            arrived = true;
        } else if (wasAgreed) {
            // A file frame from a peer that did not say it sends them breaks the call.
            if (!m_takesFiles) {
                fail(CommitExchange::brokenDescription());
                return;
            }
            const QPointer<PrivateChannel> alive(this);
            Q_EMIT fileFrameArrived(next->type, next->payload);
            if (!alive)
                return;
        } else if (m_exchange->agreed()) {
            m_stage = Stage::Agreed;
            m_setUp.stop();
            Q_EMIT agreed(m_exchange->code().join(u' '));
            for (const QString& text : takeWaiting())
                send(text);
        }
    }
    if (arrived)
        Q_EMIT messageArrived();
}

void PrivateChannel::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_stage == Stage::Agreed || m_stage == Stage::Failed)
        return;
    if (m_stage == Stage::Deciding) {
        // A classic caller that hung up: its owner reports that as it always has.
        m_quiet.stop();
        m_stage = Stage::Failed;
        Q_EMIT classic();
        return;
    }
    // A classic listener hangs up, or writes its user's line, instead of answering the handshake.
    if (m_role == Role::Caller && m_stage == Stage::Handshake &&
        (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::SslHandshakeFailedError))
        fail(notAnsweredDescription());
    else
        fail(handshakeDescription(m_socket->errorString()));
}

void PrivateChannel::onTimeout()
{
    if (m_stage == Stage::Agreed || m_stage == Stage::Failed)
        return;
    fail(m_role == Role::Caller ? notAnsweredDescription() : notFinishedDescription());
}

void PrivateChannel::fail(const QString& description)
{
    if (m_stage == Stage::Failed)
        return;
    m_stage = Stage::Failed;
    m_quiet.stop();
    m_setUp.stop();
    Q_EMIT failed(description);
}

Failure PrivateChannel::write(const QByteArray& bytes)
{
    if (m_socket->write(bytes) != bytes.size())
        return m_socket->errorString();
    m_socket->flush();
    return std::nullopt;
}
