/*
 * Keeps one exchange with the gateway under way at a time: map() and unmap() start it, and an
 * answer or the end of the tries moves m_state on and emits the outcome.
 */
#pragma once

#include "MappingProtocol.h"
#include "RouterDatagrams.h"

#include <functional>

// Asks the gateway for its external address, then for a TCP mapping, with NAT-PMP.
class NatPmpClient : public MappingProtocol {
    Q_OBJECT

public:
    explicit NatPmpClient(std::function<QHostAddress()> gateway, QObject* parent = nullptr);

    QString name() const override { return QStringLiteral("NAT-PMP"); }
    void map(quint16 internalPort, quint32 lifetimeSeconds) override;
    void unmap() override;
    bool isUnmapping() const override { return m_state == State::Unmapping; }

private:
    enum class State { Idle, AskingAddress, Mapping, Unmapping };
    void onAnswer(const QByteArray& datagram);
    void onGaveUp(const QString& why);

    std::function<QHostAddress()> m_gateway;
    RouterDatagrams m_datagrams;
    State m_state = State::Idle;
    bool m_requested = false;
    quint16 m_internalPort = 0;
    // Starts as the internal port, then follows each grant, so that a renewal asks for the port
    // already held.
    quint16 m_suggestedExternalPort = 0;
    quint32 m_lifetime = 0;
    QHostAddress m_external;
};
