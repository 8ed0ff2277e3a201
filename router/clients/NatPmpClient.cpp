/*
 * Maps a TCP port in two exchanges over one datagram socket: the external address first, then the
 * mapping, whose answer brings only the port and lifetime. m_state says which answer is awaited;
 * onAnswer() parses each datagram by it and drops what does not fit, leaving the retries running.
 * m_requested remembers that a mapping request went out, which decides whether unmap() sends a
 * removal or just stops.
 */
#include "NatPmpClient.h"

#include "NatPmp.h"

namespace {
// The waits double from 250 ms, so a request is given up after 250 + 500 + 1000 = 1750 ms, and a
// removal with its two tries after 750 ms.
constexpr int tries = 3;
constexpr int unmapTries = 2;
constexpr qsizetype maxAnswerSize = 16;
} // namespace

NatPmpClient::NatPmpClient(std::function<QHostAddress()> gateway, QObject* parent)
    : MappingProtocol(parent)
    , m_gateway(std::move(gateway))
    , m_datagrams(NatPmp::serverPort, maxAnswerSize, this)
{
    connect(&m_datagrams, &RouterDatagrams::answer, this, &NatPmpClient::onAnswer);
    connect(&m_datagrams, &RouterDatagrams::gaveUp, this, &NatPmpClient::onGaveUp);
}

void NatPmpClient::map(quint16 internalPort, quint32 lifetimeSeconds)
{
    // A renewal keeps the socket and suggests the port the router last gave. A first request,
    // another port or a closed socket starts afresh and suggests the internal port itself.
    if (!m_requested || internalPort != m_internalPort || !m_datagrams.isOpen()) {
        if (!m_datagrams.open(m_gateway()) || m_datagrams.localAddress().protocol() != QAbstractSocket::IPv4Protocol) {
            Q_EMIT failed(QStringLiteral("No IPv4 default gateway"));
            return;
        }
        m_internalPort = internalPort;
        m_suggestedExternalPort = internalPort;
    }
    m_lifetime = lifetimeSeconds;
    m_state = State::AskingAddress;
    m_datagrams.send(NatPmp::encodeExternalAddressRequest(), tries);
}

void NatPmpClient::unmap()
{
    if (!m_requested) {
        m_datagrams.stop();
        m_state = State::Idle;
        return;
    }
    m_requested = false;
    m_state = State::Unmapping;
    m_datagrams.send(NatPmp::encodeMapTcp(m_internalPort, 0, 0), unmapTries);
}

void NatPmpClient::onAnswer(const QByteArray& datagram)
{
    switch (m_state) {
    case State::Idle: return;
    case State::AskingAddress: {
        const auto answer = NatPmp::parseExternalAddressAnswer(datagram);
        if (!answer)
            return;
        m_datagrams.stop();
        if (answer->result != NatPmp::Success) {
            m_state = State::Idle;
            Q_EMIT failed(QStringLiteral("NAT-PMP result %1").arg(answer->result));
            return;
        }
        m_external = answer->address;
        m_state = State::Mapping;
        // Set before any answer: the router may make the mapping even if its reply is lost, and
        // unmap() must then still ask for the removal.
        m_requested = true;
        m_datagrams.send(NatPmp::encodeMapTcp(m_internalPort, m_suggestedExternalPort, m_lifetime), tries);
        return;
    }
    case State::Mapping: {
        const auto answer = NatPmp::parseMapAnswer(datagram, m_internalPort);
        if (!answer)
            return;
        m_datagrams.stop();
        m_state = State::Idle;
        if (answer->result != NatPmp::Success || answer->lifetime == 0 || answer->externalPort == 0) {
            Q_EMIT failed(QStringLiteral("NAT-PMP result %1").arg(answer->result));
            return;
        }
        m_suggestedExternalPort = answer->externalPort;
        Q_EMIT mapped(ForwardedPort{m_external, answer->externalPort, answer->lifetime, name()});
        return;
    }
    case State::Unmapping: {
        // A late answer to the last mapping request (a lifetime other than 0) is not the removal's.
        const auto answer = NatPmp::parseMapAnswer(datagram, m_internalPort);
        if (!answer || (answer->result == NatPmp::Success && answer->lifetime != 0))
            return;
        m_datagrams.stop();
        m_state = State::Idle;
        Q_EMIT unmapped();
        return;
    }
    }
}

void NatPmpClient::onGaveUp(const QString& why)
{
    const State was = m_state;
    m_state = State::Idle;
    // An unanswered removal counts as ended, so that nobody waiting for unmapped() is held up by a
    // silent router.
    if (was == State::Unmapping)
        Q_EMIT unmapped();
    else if (was != State::Idle)
        Q_EMIT failed(why);
}
