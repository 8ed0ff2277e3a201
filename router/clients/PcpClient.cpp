#include "PcpClient.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>

namespace {
constexpr int mapTries = 3;
constexpr int unmapTries = 2;
} // namespace

PcpClient::PcpClient(std::function<QHostAddress()> gateway, QObject* parent)
    : MappingProtocol(parent)
    , m_gateway(std::move(gateway))
    , m_datagrams(Pcp::serverPort, Pcp::maxMessageSize, this)
{
    connect(&m_datagrams, &RouterDatagrams::answer, this, &PcpClient::onAnswer);
    connect(&m_datagrams, &RouterDatagrams::gaveUp, this, &PcpClient::onGaveUp);
    connect(&m_announcements, &QUdpSocket::readyRead, this, &PcpClient::onAnnouncement);
    m_clock.start();
}

void PcpClient::map(quint16 internalPort, quint32 lifetimeSeconds)
{
    const bool renewal = m_requested && m_request.internalPort == internalPort && m_datagrams.isOpen();
    if (!renewal) {
        if (!m_datagrams.open(m_gateway())) {
            Q_EMIT failed(QStringLiteral("No default gateway"));
            return;
        }
        m_request = Pcp::MapRequest{};
        m_request.nonce.resize(Pcp::nonceSize);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(m_request.nonce.data()),
                                              Pcp::nonceSize / int(sizeof(quint32)));
        m_epoch.reset();
        m_announcements.abort();
        // A server that restarts says so to every client on the network (224.0.0.1, port 5350).
        if (m_datagrams.localAddress().protocol() == QAbstractSocket::IPv4Protocol &&
            m_announcements.bind(QHostAddress::AnyIPv4, Pcp::clientPort,
                                 QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
            m_announcements.joinMulticastGroup(QHostAddress(QStringLiteral("224.0.0.1")));
        m_request.client = m_datagrams.localAddress();
        m_request.internalPort = internalPort;
        m_request.suggestedExternalPort = internalPort;
        // Over IPv6 nothing is translated: the pinhole is for this machine's own address.
        if (m_request.client.protocol() == QAbstractSocket::IPv6Protocol)
            m_request.suggestedExternalAddress = m_request.client;
    }
    m_request.lifetime = lifetimeSeconds;
    m_state = State::Mapping;
    m_requested = true;
    m_datagrams.send(Pcp::encodeMap(m_request), mapTries);
}

void PcpClient::unmap()
{
    if (!m_requested) {
        m_datagrams.stop();
        m_state = State::Idle;
        return;
    }
    m_requested = false;
    m_announcements.abort();
    m_request.lifetime = 0;
    m_state = State::Unmapping;
    m_datagrams.send(Pcp::encodeMap(m_request), unmapTries);
}

void PcpClient::onAnswer(const QByteArray& datagram)
{
    const std::optional<Pcp::MapAnswer> answer = Pcp::parseMapAnswer(datagram, m_request);
    // While removing, a late answer to the last MAP (a lifetime other than 0) is not the removal's.
    if (!answer || (m_state == State::Unmapping && answer->result == Pcp::Success && answer->lifetime != 0))
        return;
    // After giving up, only a late grant counts: the router holds that mapping, so it is reported
    // (to be used or removed); anything else late changes nothing.
    if (m_state == State::Idle &&
        (!m_requested || answer->result != Pcp::Success || answer->lifetime == 0 || answer->externalPort == 0))
        return;
    m_datagrams.stop();
    if (m_state == State::Unmapping) {
        m_state = State::Idle;
        Q_EMIT unmapped();
        return;
    }
    m_state = State::Idle;
    if (answer->result != Pcp::Success || answer->lifetime == 0 || answer->externalPort == 0) {
        m_requested = answer->result == Pcp::Success; // an odd success may still have mapped
        Q_EMIT failed(answer->olderVersion ? QStringLiteral("The gateway speaks NAT-PMP, not PCP")
                                           : QStringLiteral("PCP result %1").arg(answer->result));
        return;
    }
    followEpoch(answer->epoch);
    // Renewals ask for the port the router gave.
    m_request.suggestedExternalPort = answer->externalPort;
    m_request.suggestedExternalAddress = answer->externalAddress;
    Q_EMIT mapped(ForwardedPort{answer->externalAddress, answer->externalPort, answer->lifetime, name()});
}

void PcpClient::onGaveUp(const QString& why)
{
    const State was = m_state;
    m_state = State::Idle;
    if (was == State::Unmapping)
        Q_EMIT unmapped();
    else if (was == State::Mapping)
        Q_EMIT failed(why);
}

bool PcpClient::followEpoch(quint32 epoch)
{
    const qint64 now = m_clock.elapsed();
    const bool continuous = !m_epoch || Pcp::epochIsContinuous(m_epoch->first, m_epoch->second, epoch, now);
    m_epoch = std::make_pair(epoch, now);
    return continuous;
}

void PcpClient::onAnnouncement()
{
    while (m_announcements.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_announcements.receiveDatagram(Pcp::maxMessageSize + 1);
        // Only the gateway speaks for the gateway.
        if (!m_datagrams.isOpen() || datagram.senderPort() != Pcp::serverPort ||
            !datagram.senderAddress().isEqual(m_datagrams.peerAddress(), QHostAddress::ConvertV4MappedToIPv4))
            continue;
        const std::optional<quint32> epoch = Pcp::parseAnnounce(datagram.data());
        if (!epoch || followEpoch(*epoch))
            continue;
        // The server restarted and forgot the mapping: the same request makes it again.
        if (m_requested && m_state == State::Idle)
            map(m_request.internalPort, m_request.lifetime);
    }
}
