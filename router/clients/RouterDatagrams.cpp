#include "RouterDatagrams.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>

#include <cerrno>
#include <sys/socket.h>

namespace {
constexpr int firstInterval = 250;
}

bool RouterDatagrams::isGlobal(const QHostAddress& address)
{
    return !address.isNull() && !address.isLoopback() && !address.isLinkLocal() && !address.isUniqueLocalUnicast() &&
           !address.isMulticast() && !address.isSiteLocal();
}

QHostAddress RouterDatagrams::globalAddress(const QString& interfaceName)
{
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!interfaceName.isEmpty() && interface.name() != interfaceName)
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv6Protocol && isGlobal(entry.ip()))
                return entry.ip();
        }
    }
    return {};
}

QHostAddress RouterDatagrams::internetSource6()
{
    // A UDP "connection" sends nothing; the system picks its source by its own rules (preferred
    // over deprecated, its temporary-address policy), as for any connection to the internet.
    QUdpSocket probe;
    probe.connectToHost(QHostAddress(QStringLiteral("2000::1")), 9);
    return probe.state() == QAbstractSocket::ConnectedState ? probe.localAddress() : QHostAddress();
}

RouterDatagrams::RouterDatagrams(quint16 port, qsizetype maxAnswerSize, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_maxAnswerSize(maxAnswerSize)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RouterDatagrams::onTimeout);
    connect(&m_socket, &QUdpSocket::readyRead, this, &RouterDatagrams::onReadyRead);
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::ConnectionRefusedError && m_timer.isActive()) {
            stop();
            Q_EMIT gaveUp(QStringLiteral("The gateway does not listen on port %1").arg(m_port));
        }
    });
}

bool RouterDatagrams::open(const QHostAddress& gateway)
{
    if (gateway.isNull())
        return false;
    if (m_socket.state() == QAbstractSocket::ConnectedState && m_socket.peerAddress() == gateway)
        return true;
    m_socket.abort();
    // A UDP "connection" to an address is made at once, without a packet.
    m_socket.connectToHost(gateway, m_port);
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    // Towards a link-local IPv6 router the system sends from a link-local address; a pinhole is
    // asked for the machine's global one, which must then be the source.
    if (gateway.protocol() == QAbstractSocket::IPv6Protocol && !isGlobal(m_socket.localAddress())) {
        QHostAddress global = internetSource6();
        if (!isGlobal(global))
            global = globalAddress(gateway.scopeId());
        m_socket.abort();
        if (global.isNull() || !m_socket.bind(global, 0))
            return false;
        m_socket.connectToHost(gateway, m_port);
    }
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool RouterDatagrams::isOpen() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

QHostAddress RouterDatagrams::localAddress() const
{
    return m_socket.localAddress();
}

QHostAddress RouterDatagrams::peerAddress() const
{
    return m_socket.peerAddress();
}

void RouterDatagrams::send(const QByteArray& request, int tries)
{
    m_request = request;
    m_tries = tries;
    m_triesLeft = tries;
    m_interval = firstInterval;
    m_listening = true;
    onTimeout();
}

void RouterDatagrams::stop()
{
    m_timer.stop();
    m_triesLeft = 0;
    m_listening = false;
}

bool RouterDatagrams::refused()
{
    if (m_socket.error() == QAbstractSocket::ConnectionRefusedError)
        return true;
    // The ICMP answer waits on the socket as its pending error, which Qt may not have read yet.
    int error = 0;
    socklen_t size = sizeof error;
    const qintptr fd = m_socket.socketDescriptor();
    return fd >= 0 && ::getsockopt(int(fd), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == ECONNREFUSED;
}

void RouterDatagrams::onTimeout()
{
    if (m_triesLeft > 0 && m_triesLeft < m_tries && refused()) {
        stop();
        Q_EMIT gaveUp(QStringLiteral("The gateway does not listen on port %1").arg(m_port));
        return;
    }
    if (m_triesLeft <= 0) {
        Q_EMIT gaveUp(QStringLiteral("The gateway did not answer on port %1").arg(m_port));
        return;
    }
    --m_triesLeft;
    m_socket.write(m_request);
    m_timer.start(m_interval);
    m_interval *= 2;
}

void RouterDatagrams::onReadyRead()
{
    if (!m_socket.hasPendingDatagrams() && m_timer.isActive() && refused()) {
        stop();
        Q_EMIT gaveUp(QStringLiteral("The gateway does not listen on port %1").arg(m_port));
        return;
    }
    while (m_socket.hasPendingDatagrams()) {
        // One byte more than the largest answer, so a longer datagram shows as too long.
        const QNetworkDatagram datagram = m_socket.receiveDatagram(m_maxAnswerSize + 1);
        if (!m_listening || datagram.data().size() > m_maxAnswerSize)
            continue;
        Q_EMIT answer(datagram.data());
    }
}
