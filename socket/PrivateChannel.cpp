#include "PrivateChannel.h"

#include "FileFrames.h"
#include "PrivateCrypto.h"
#include "PrivateIdentity.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

using namespace PrivateCall;

namespace {

QByteArray randomValue()
{
    QByteArray value(valueSize, Qt::Uninitialized);
    PrivateCrypto* crypto = PrivateCrypto::current();
    if (!crypto || !crypto->random(value.data(), value.size()))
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

QString PrivateChannel::notFinishedByListenerDescription()
{
    return QStringLiteral("Private call failed: your friend's program did not finish setting it up");
}

PrivateChannel::PrivateChannel(Role role, QSslSocket* socket, bool privateOnly, QObject* parent)
    : QObject(parent)
    , m_role(role)
    , m_privateOnly(privateOnly && role == Role::Listener)
    , m_socket(socket)
    , m_stage(role == Role::Listener ? Stage::Deciding : Stage::Handshake)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietSpellMs);
    m_setUp.setSingleShot(true);
    m_setUp.setInterval(setUpTimeoutMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        if (m_stage != Stage::Deciding)
            return;
        // A busy event loop may come round to the timer first: what the system already holds came
        // within the spell, bytes or the caller's hang-up, and decides once the socket reports it.
        pollfd waiting{int(m_socket->socketDescriptor()), POLLIN, 0};
        if (::poll(&waiting, 1, 0) > 0) {
            m_quiet.start(lateReadMs);
            return;
        }
        m_stage = Stage::Failed; // done with: the owner goes on without us
        Q_EMIT classic();
    });
    connect(&m_setUp, &QTimer::timeout, this, &PrivateChannel::onTimeout);
    connect(m_socket, &QIODevice::readyRead, this, &PrivateChannel::onReadyRead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &PrivateChannel::onSocketError);
    // The end of the stream is found where the messages run out.
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
        if (m_stage == Stage::Agreed)
            pullSoon();
    });
    if (m_role == Role::Listener) {
        // Taking private calls only, a quiet caller has the whole set-up's time to begin.
        if (m_privateOnly)
            m_setUp.start();
        else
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
    if (m_stage != Stage::Agreed || !m_socket)
        return QStringLiteral("Not connected");
    const QByteArray bytes = textToBytes(text);
    QByteArray frames;
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = std::min(start + maxPayload, bytes.size());
        // A piece ends before a character, never inside one (UTF-8 continuation bytes are 10xxxxxx).
        while (end < bytes.size() && end > start + 1 && (quint8(bytes[end]) & 0xC0) == 0x80)
            --end;
        frames += frame(FrameType::Message, QByteArrayView(bytes).sliced(start, end - start));
        start = end;
    }
    return frames.isEmpty() ? std::nullopt : write(frames);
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

qint64 PrivateChannel::messageBytes() const
{
    // What the reader is told arrived: never 0 for a message that is there, even an empty one.
    return m_inbox ? qMax<qint64>(1, m_inbox->size()) : 0;
}

bool PrivateChannel::hasMore() const
{
    return m_inbox || m_reader.buffered() > 0 || (m_socket && m_socket->bytesAvailable() > 0);
}

QString PrivateChannel::takeMessage()
{
    if (!m_inbox)
        return {};
    QString message = std::move(*m_inbox);
    m_inbox.reset();
    // The next message is cut on a later turn: one turn handles one, however many came.
    pullSoon();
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
        if (m_privateOnly) {
            fail(turnedAwayDescription());
            return;
        }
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
// Its dates are not judged: they prove nothing here, and the two machines' clocks may disagree.
void PrivateChannel::onSslErrors(const QList<QSslError>& errors)
{
    const QList<QSslCertificate> chain = m_socket->peerCertificateChain();
    if (chain.size() != 1) {
        m_refusal = QStringLiteral("the other end showed %1 certificates instead of one of its own").arg(chain.size());
        return;
    }
    if (!chain.first().isSelfSigned()) {
        m_refusal = QStringLiteral("the other end's certificate is not one of its own");
        return;
    }
    for (const QSslError& error : errors) {
        switch (error.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::CertificateNotYetValid:
        case QSslError::CertificateExpired: continue;
        case QSslError::HostNameMismatch:
            if (m_role == Role::Caller)
                continue;
            break;
        default: break;
        }
        m_refusal = QStringLiteral("the other end's certificate was refused: %1").arg(error.errorString());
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
    if (m_stage == Stage::Deciding)
        decide();
    else
        pull();
}

void PrivateChannel::pullSoon()
{
    if (m_pullScheduled)
        return;
    m_pullScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pullScheduled = false;
            pull();
        },
        Qt::QueuedConnection);
}

// Cuts frames from the stream until a message waits to be taken. The stream is taken from the
// socket a chunk at a time and only while no whole frame is buffered, so what the peer sent
// beyond the frame being cut stays in the socket, whose bounded buffer holds the peer back.
void PrivateChannel::pull()
{
    if (!m_socket)
        return;
    int fileFrames = 0;
    while ((m_stage == Stage::Exchange || m_stage == Stage::Agreed) && !m_inbox) {
        std::optional<Frame> next = m_reader.next();
        if (!next) {
            if (m_reader.failed()) {
                fail(CommitExchange::brokenDescription());
                return;
            }
            if (m_socket->bytesAvailable() == 0) {
                if (m_stage == Stage::Agreed && m_socket->state() != QAbstractSocket::ConnectedState)
                    Q_EMIT streamEnded();
                return;
            }
            m_reader.append(m_socket->read(readChunk));
            continue;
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
            m_inbox = bytesToText(next->payload);
            Q_EMIT messageArrived();
            return;
        }
        if (wasAgreed) {
            // A file frame from a peer that did not say it sends them breaks the call.
            if (!m_takesFiles) {
                fail(CommitExchange::brokenDescription());
                return;
            }
            const QPointer<PrivateChannel> alive(this);
            Q_EMIT fileFrameArrived(next->type, next->payload);
            if (!alive)
                return;
            // A file's stream takes a bounded share of each turn: the rest is read on the next.
            if (++fileFrames == fileFramesPerTurn) {
                pullSoon();
                return;
            }
            continue;
        }
        if (m_exchange->agreed()) {
            m_stage = Stage::Agreed;
            m_setUp.stop();
            Q_EMIT agreed(m_exchange->code().join(u' '));
        }
    }
}

void PrivateChannel::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_stage == Stage::Agreed || m_stage == Stage::Failed)
        return;
    if (m_stage == Stage::Deciding) {
        m_quiet.stop();
        m_setUp.stop();
        m_stage = Stage::Failed;
        // A caller that said something and hung up is a classic call with its words; one that
        // hung up without a word, or began a private call's hello, brought no call at all.
        if (!m_privateOnly && m_socket->bytesAvailable() > 0 &&
            tellKind(m_socket->peek(bytesToDecide)) == CallKind::Classic)
            Q_EMIT classic();
        else
            Q_EMIT dropped();
        return;
    }
    if (!m_refusal.isEmpty()) {
        fail(handshakeDescription(m_refusal));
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
    if (m_role == Role::Caller)
        fail(m_stage == Stage::Exchange ? notFinishedByListenerDescription() : notAnsweredDescription());
    else
        fail(notFinishedDescription());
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
