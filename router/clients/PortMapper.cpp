#include "PortMapper.h"

#include "Gateway.h"
#include "MappingClock.h"
#include "NatPmpClient.h"
#include "PcpClient.h"
#include "SteadyClock.h"
#include "UpnpClient.h"

#include <QFile>
#include <QLoggingCategory>

#include <QDeadlineTimer>
#include <QEventLoop>

// QT_LOGGING_RULES="yammerly.portmapping.debug=true" shows what each router said.
Q_LOGGING_CATEGORY(portMapping, "yammerly.portmapping", QtWarningMsg)

PortMapper::PortMapper(std::vector<std::unique_ptr<MappingProtocol>> protocols, std::unique_ptr<MappingClock> clock,
                       QObject* parent)
    : QObject(parent)
    , m_protocols(std::move(protocols))
    , m_clock(std::move(clock))
{
    for (const auto& protocol : m_protocols) {
        MappingProtocol* p = protocol.get();
        connect(p, &MappingProtocol::mapped, this, [this, p](const ForwardedPort& port) { onMapped(p, port); });
        connect(p, &MappingProtocol::failed, this, [this, p](const QString& why) {
            qCDebug(portMapping).noquote() << p->name() << why;
            onFailed(p);
        });
    }
    connect(m_clock.get(), &MappingClock::woken, this, &PortMapper::onWoken);
}

PortMapper::~PortMapper() = default;

std::unique_ptr<PortMapper> PortMapper::realIpv6()
{
    const auto gateway = [] {
        QFile table(QStringLiteral("/proc/net/ipv6_route"));
        if (!table.open(QIODevice::ReadOnly))
            return QHostAddress();
        return Gateway::defaultRoute6(table.read(1024 * 1024)).nextHop;
    };
    std::vector<std::unique_ptr<MappingProtocol>> protocols;
    protocols.push_back(std::make_unique<PcpClient>(gateway));
    return std::make_unique<PortMapper>(std::move(protocols), std::make_unique<SteadyClock>());
}

std::unique_ptr<PortMapper> PortMapper::real()
{
    // Read again at each request: the network may have changed since the last.
    const auto gateway = [] {
        QFile table(QStringLiteral("/proc/net/route"));
        if (!table.open(QIODevice::ReadOnly))
            return QHostAddress();
        return Gateway::defaultRoute(table.read(1024 * 1024));
    };
    std::vector<std::unique_ptr<MappingProtocol>> protocols;
    protocols.push_back(std::make_unique<PcpClient>(gateway));
    protocols.push_back(std::make_unique<NatPmpClient>(gateway));
    protocols.push_back(std::make_unique<UpnpClient>(gateway));
    return std::make_unique<PortMapper>(std::move(protocols), std::make_unique<SteadyClock>());
}

void PortMapper::forward(quint16 port)
{
    if (m_wanted && m_port == port)
        return;
    release();
    m_wanted = true;
    m_port = port;
    m_next = 0;
    tryNext();
}

void PortMapper::release()
{
    m_clock->cancel();
    const bool wasShown = m_current.has_value();
    m_current.reset();
    if (m_asking)
        m_asking->unmap();
    m_asking = nullptr;
    m_wanted = false;
    if (wasShown)
        Q_EMIT cleared();
}

bool PortMapper::isReleasing() const
{
    for (const auto& protocol : m_protocols) {
        if (protocol->isUnmapping())
            return true;
    }
    return false;
}

void PortMapper::finishRelease(int timeoutMs)
{
    release();
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    while (isReleasing() && !deadline.hasExpired())
        loop.processEvents(QEventLoop::WaitForMoreEvents, int(qMax<qint64>(1, deadline.remainingTime())));
}

void PortMapper::tryNext()
{
    if (m_next >= m_protocols.size()) {
        m_asking = nullptr; // no router forwards ports here: nothing more is sent
        return;
    }
    m_asking = m_protocols[m_next++].get();
    m_asking->map(m_port, maxLifetimeSeconds);
}

void PortMapper::onMapped(MappingProtocol* protocol, const ForwardedPort& port)
{
    if (!m_wanted || protocol != m_asking) {
        protocol->unmap(); // a late answer after the listening ended
        return;
    }
    qCDebug(portMapping).noquote() << protocol->name() << "forwards" << port.externalAddress.toString()
                                   << port.externalPort << "for" << port.lifetimeSeconds << "s";
    const quint32 lifetime = qMin(port.lifetimeSeconds, maxLifetimeSeconds);
    const qint64 now = m_clock->now();
    m_leaseEnd = now + qint64(lifetime) * 1000;
    m_clock->wakeAt(now + qint64(lifetime) * 500);
    const bool changed = !m_current || !(*m_current == port);
    m_current = port;
    m_current->lifetimeSeconds = lifetime;
    if (changed)
        Q_EMIT forwarded(*m_current);
}

void PortMapper::onFailed(MappingProtocol* protocol)
{
    if (!m_wanted || protocol != m_asking)
        return;
    if (!m_current) {
        tryNext();
        return;
    }
    // A renewal failed: try again at half the time left, while there is time.
    const qint64 now = m_clock->now();
    const qint64 left = m_leaseEnd - now;
    if (left / 2 >= minRetryMs)
        m_clock->wakeAt(now + left / 2);
    else
        m_clock->wakeAt(m_leaseEnd);
}

void PortMapper::onWoken()
{
    if (!m_wanted || !m_asking)
        return;
    if (m_current && m_clock->now() >= m_leaseEnd) {
        // The lease ran out without a renewal: the router holds nothing; look for one again,
        // from a clean start of the protocol that held it.
        clearCurrent();
        m_asking->unmap();
        m_asking = nullptr;
        m_next = 0;
        tryNext();
        return;
    }
    m_asking->map(m_port, maxLifetimeSeconds);
}

void PortMapper::clearCurrent()
{
    if (!m_current)
        return;
    m_current.reset();
    Q_EMIT cleared();
}
