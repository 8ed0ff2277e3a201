#pragma once

#include "MappingProtocol.h"
#include "RouterHttp.h"
#include "Upnp.h"

#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <memory>
#include <optional>

// Asks an Internet Gateway Device (version 2 or 1) for a TCP port mapping: finds it by SSDP,
// reads its description, and calls GetExternalIPAddress and AddAnyPortMapping (version 2) or
// AddPortMapping on its WANIPConnection service. Only the default gateway's SSDP answers are
// taken; every request is bounded in its header, body and time (RouterHttp), follows no redirect
// and goes through no proxy, and answers are parsed as hostile. A router that offers only
// permanent mappings is not used: a mapping left behind must end by its lease.
class UpnpClient : public MappingProtocol {
    Q_OBJECT

public:
    explicit UpnpClient(std::function<QHostAddress()> gateway, QObject* parent = nullptr);
    ~UpnpClient() override;

    QString name() const override { return QStringLiteral("UPnP"); }
    void map(quint16 internalPort, quint32 lifetimeSeconds) override;
    void unmap() override;
    bool isUnmapping() const override { return m_removing; }

private:
    enum class Step { Idle, Discovering, Describing, AskingAddress, Adding };
    using Answer = std::function<void(const std::optional<Upnp::SoapAnswer>&)>;

    void search();
    void onSsdpReadyRead();
    void describe(const QUrl& location);
    void askAddress();
    void add(bool anyPort);
    void call(const QString& action, const QList<std::pair<QString, QString>>& arguments, const Answer& then);
    void remove();
    void fail(const QString& why);
    QList<std::pair<QString, QString>> mappingArguments(quint16 externalPort) const;

    std::function<QHostAddress()> m_gateway;
    // Children, so that the client moves to another thread whole.
    RouterHttp m_http{this};
    QUdpSocket m_ssdp{this};
    QTimer m_searchTimer{this};
    int m_searchesLeft = 0;
    Step m_step = Step::Idle;
    std::optional<Upnp::Service> m_service;
    QHostAddress m_localAddress;
    QHostAddress m_external;
    quint16 m_internalPort = 0;
    quint16 m_externalPort = 0; // the router's port while mapped
    quint32 m_lifetime = 0;
    int m_conflictsLeft = 0;     // other ports to ask a version 1 device for when ours is taken
    bool m_mapped = false;       // the router holds our mapping
    bool m_removeWanted = false; // unmap() came while a request was out
    bool m_removing = false;
    quint64 m_generation = 0; // answers to requests of an earlier map() are dropped
};
