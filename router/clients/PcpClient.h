#pragma once

#include "MappingProtocol.h"
#include "Pcp.h"
#include "RouterDatagrams.h"

#include <QElapsedTimer>
#include <QUdpSocket>

#include <functional>
#include <optional>

// Asks the gateway for a TCP mapping with PCP's MAP opcode. The nonce is kept for the
// mapping's renewals and its removal, which PCP servers match by it. The server's epoch is
// followed in its answers and its ANNOUNCE messages: a server that restarted has forgotten the
// mapping, which is then asked for again at once.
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
    void onAnnouncement();
    // Notes the server's epoch; false when it shows that the server lost its state.
    bool followEpoch(quint32 epoch);

    std::function<QHostAddress()> m_gateway;
    RouterDatagrams m_datagrams;
    State m_state = State::Idle;
    bool m_requested = false; // a MAP went out since the last removal
    Pcp::MapRequest m_request;
    QUdpSocket m_announcements{this}; // the server's ANNOUNCE messages (IPv4)
    QElapsedTimer m_clock;
    std::optional<std::pair<quint32, qint64>> m_epoch; // the server's last epoch, and when it came
};
