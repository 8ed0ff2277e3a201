#pragma once

#include "MappingProtocol.h"
#include "Pcp.h"
#include "RouterDatagrams.h"

#include <functional>

// Asks the gateway for a TCP mapping with PCP's MAP opcode. The nonce is kept for the
// mapping's renewals and its removal, which PCP servers match by it.
class PcpClient : public MappingProtocol {
    Q_OBJECT

public:
    explicit PcpClient(std::function<QHostAddress()> gateway, QObject* parent = nullptr);

    QString name() const override { return QStringLiteral("PCP"); }
    void map(quint16 internalPort, quint32 lifetimeSeconds) override;
    void unmap() override;
    bool isUnmapping() const override { return m_state == State::Unmapping; }

private:
    enum class State { Idle, Mapping, Unmapping };
    void onAnswer(const QByteArray& datagram);
    void onGaveUp(const QString& why);

    std::function<QHostAddress()> m_gateway;
    RouterDatagrams m_datagrams;
    State m_state = State::Idle;
    bool m_requested = false; // a MAP went out since the last removal
    Pcp::MapRequest m_request;
};
