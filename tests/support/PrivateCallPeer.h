#pragma once

#include "PrivateCall.h"
#include "PrivateIdentity.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

// A hand-made end of a private call over real TLS, for tests that must break the exchange on
// purpose (a caller that never commits, or reveals another value) or sit in the middle of a call.
// It trusts whatever certificate it is shown: tests judge by the codes.
class PrivateCallPeer : public QObject {
public:
    explicit PrivateCallPeer(PrivateIdentity identity = PrivateIdentity::generate())
        : m_identity(std::move(identity))
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setProtocol(QSsl::TlsV1_3);
        config.setLocalCertificate(m_identity.certificate());
        config.setPrivateKey(m_identity.key());
        config.setPeerVerifyMode(QSslSocket::QueryPeer);
        socket.setSslConfiguration(config);
        QObject::connect(&socket, &QSslSocket::sslErrors, this, [this] { socket.ignoreSslErrors(); });
        QObject::connect(&socket, &QIODevice::readyRead, this, [this] {
            reader.append(socket.readAll());
            while (std::optional<PrivateCall::Frame> f = reader.next())
                frames.push_back(*f);
        });
    }

    // As a caller, or as the listener of a call that came in on `descriptor`.
    bool call(quint16 port, int timeoutMs = 10000)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(timeoutMs))
            return false;
        socket.startClientEncryption();
        return QTest::qWaitFor([&] { return socket.isEncrypted(); }, timeoutMs);
    }
    bool answer(qintptr descriptor, int timeoutMs = 10000)
    {
        if (!socket.setSocketDescriptor(descriptor))
            return false;
        socket.startServerEncryption();
        return QTest::qWaitFor([&] { return socket.isEncrypted(); }, timeoutMs);
    }

    void send(PrivateCall::FrameType type, const QByteArray& payload)
    {
        socket.write(PrivateCall::frame(type, payload));
        socket.flush();
    }
    bool waitForFrames(qsizetype count, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return qsizetype(frames.size()) >= count; }, timeoutMs);
    }

    QByteArray ownCertificate() const { return m_identity.certificate().toDer(); }
    QByteArray peerCertificate() const { return socket.peerCertificate().toDer(); }

    QSslSocket socket;
    PrivateCall::FrameReader reader;
    std::vector<PrivateCall::Frame> frames;

private:
    PrivateIdentity m_identity;
};

// A TLS call without a certificate of its own, trusting whatever it is shown: what a prober sends.
inline void callWithoutCertificate(QSslSocket& socket, quint16 port)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_3);
    config.setPeerVerifyMode(QSslSocket::QueryPeer);
    socket.setSslConfiguration(config);
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&socket] { socket.ignoreSslErrors(); });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
}
