#include "PortMapper.h"

#include "MappingClock.h"
#include "NatPmpClient.h"
#include "PcpClient.h"
#include "SteadyClock.h"
#include "SystemNetwork.h"
#include "UpnpClient.h"

#include <QLoggingCategory>

#include <QEventLoop>
#include <QTimer>

// QT_LOGGING_RULES="yammerly.portmapping.debug=true" shows what each router said.
Q_LOGGING_CATEGORY(portMapping, "yammerly.portmapping", QtWarningMsg)

PortMapper::PortMapper(std::vector<std::unique_ptr<MappingProtocol>> protocols, std::unique_ptr<MappingClock> clock,
                       QObject* parent)
    : QObject(parent)
    , m_protocols(std::move(protocols))
    , m_clock(std::move(clock))
{
    // Its children too (owned all the same), so that the mapper can move to another thread
    // whole: the program's end after a lost display removes the forwarding from one.
    m_clock->setParent(this);
    for (const auto& protocol : m_protocols) {
        MappingProtocol* p = protocol.get();
        p->setParent(this);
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
    std::vector<std::unique_ptr<MappingProtocol>> protocols;
    protocols.push_back(std::make_unique<PcpClient>([] { return SystemNetwork::gateway6().nextHop; }));
    return std::make_unique<PortMapper>(std::move(protocols), std::make_unique<SteadyClock>());
}

std::unique_ptr<PortMapper> PortMapper::real()
{
    // Read again at each request: the network may have changed since the last.
    const auto gateway = [] { return SystemNetwork::gateway4(); };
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
    if (!isReleasing())
        return;
    // The loop sleeps until the router answers or the time is up; processEvents() with a time
    // limit would not wait for events and would spin.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto quitWhenDone = [this, &loop] {
        if (!isReleasing())
            loop.quit();
    };
    for (const auto& protocol : m_protocols) {
        connect(protocol.get(), &MappingProtocol::unmapped, &loop, quitWhenDone);
        connect(protocol.get(), &MappingProtocol::failed, &loop, quitWhenDone);
    }
    deadline.start(timeoutMs);
    loop.exec();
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
    if (m_wanted && !m_current && protocol != m_asking) {
        // A protocol given up on whose router answered late (a busy one): the router holds the
        // mapping, so it is the one used, and the protocol asked since is told to remove what it
        // may yet make.
        if (m_asking)
            m_asking->unmap();
        m_asking = protocol;
        for (size_t i = 0; i < m_protocols.size(); ++i) {
            if (m_protocols[i].get() == protocol)
                m_next = i + 1;
        }
    }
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
