#pragma once

#include "MappingProtocol.h"

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

class MappingClock;

// Keeps one listening port forwarded by the home router for as long as it is wanted. It asks
// the protocols in the order given (PCP, then NAT-PMP, then UPnP), renews the lease at half
// its time, and retries a failed renewal at half the time that is left; a lease that runs out
// starts the search again. Nothing blocks: every step waits on a signal or the clock.
class PortMapper : public QObject {
    Q_OBJECT

public:
    // The longest lease asked for or trusted: a mapping left behind by a crash goes away by
    // itself soon, and renewing at half of it costs a few packets every ten minutes.
    static constexpr quint32 maxLifetimeSeconds = 20 * 60;
    // A renewal is not retried closer than this to the lease's end; the lease is let run out.
    static constexpr qint64 minRetryMs = 1000;

    PortMapper(std::vector<std::unique_ptr<MappingProtocol>> protocols, std::unique_ptr<MappingClock> clock,
               QObject* parent = nullptr);
    ~PortMapper() override;

    // Desktop protocols towards the default gateway, on the real clock.
    static std::unique_ptr<PortMapper> real();
    // A pinhole in the IPv6 router's filter for this machine's global address, asked with PCP
    // of the IPv6 default router.
    static std::unique_ptr<PortMapper> realIpv6();

    // Forward `port` (a no-op when it is forwarded or being asked for already).
    void forward(quint16 port);
    // Remove the forwarding, now or as soon as a pending answer makes it.
    void release();
    bool isWanted() const { return m_wanted; }
    const std::optional<ForwardedPort>& current() const { return m_current; }
    // A removal waits on the router's answer.
    bool isReleasing() const;
    // release(), then runs the event loop until the router has answered or `timeoutMs` passed:
    // for the program's end, when no event loop runs any more.
    void finishRelease(int timeoutMs);

Q_SIGNALS:
    void forwarded(const ForwardedPort& port);
    void cleared();

private:
    void tryNext();
    void onMapped(MappingProtocol* protocol, const ForwardedPort& port);
    void onFailed(MappingProtocol* protocol);
    void onWoken();
    void clearCurrent();

    std::vector<std::unique_ptr<MappingProtocol>> m_protocols;
    std::unique_ptr<MappingClock> m_clock;
    bool m_wanted = false;
    quint16 m_port = 0;
    std::size_t m_next = 0;              // the protocol to try after the one asked
    MappingProtocol* m_asking = nullptr; // the protocol asked for a mapping, or the one holding it
    std::optional<ForwardedPort> m_current;
    qint64 m_leaseEnd = 0;
};
