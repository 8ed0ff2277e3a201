#pragma once

#include "MappingClock.h"
#include "MappingProtocol.h"
#include "PortMapper.h"

#include <memory>

#include <optional>
#include <vector>

// A clock moved by hand: advance() wakes the mapper when its wake-up time is passed.
class HandClock : public MappingClock {
public:
    qint64 now() const override { return m_now; }
    void wakeAt(qint64 time) override { m_wake = time; }
    void cancel() override { m_wake.reset(); }

    std::optional<qint64> wake() const { return m_wake; }
    void advanceTo(qint64 time)
    {
        while (m_wake && *m_wake <= time) {
            m_now = *m_wake;
            m_wake.reset();
            Q_EMIT woken();
        }
        m_now = time;
    }

private:
    qint64 m_now = 0;
    std::optional<qint64> m_wake;
};

// A protocol that records what it is asked and answers when the test says so.
class ScriptedProtocol : public MappingProtocol {
public:
    explicit ScriptedProtocol(QString name)
        : m_name(std::move(name))
    {
    }
    QString name() const override { return m_name; }
    void map(quint16 port, quint32 lifetime) override { asked.push_back({port, lifetime}); }
    void unmap() override { ++unmaps; }
    bool isUnmapping() const override { return false; }

    void grant(quint16 externalPort, quint32 lifetime, const char* address = "203.0.113.7")
    {
        Q_EMIT mapped(ForwardedPort{QHostAddress(QLatin1StringView(address)), externalPort, lifetime, m_name});
    }
    void refuse() { Q_EMIT failed(QStringLiteral("no")); }

    std::vector<std::pair<quint16, quint32>> asked;
    int unmaps = 0;

private:
    QString m_name;
};

// A port mapper over the three scripted protocols (PCP, NAT-PMP, UPnP in that order) and a hand clock.
struct ScriptedMapper {
    ScriptedMapper()
    {
        std::vector<std::unique_ptr<MappingProtocol>> protocols;
        for (const char* name : {"PCP", "NAT-PMP", "UPnP"}) {
            auto protocol = std::make_unique<ScriptedProtocol>(QString::fromLatin1(name));
            p.push_back(protocol.get());
            protocols.push_back(std::move(protocol));
        }
        auto handClock = std::make_unique<HandClock>();
        clock = handClock.get();
        mapper = std::make_unique<PortMapper>(std::move(protocols), std::move(handClock));
        held = mapper.get();
    }
    std::vector<ScriptedProtocol*> p;
    HandClock* clock = nullptr;
    std::unique_ptr<PortMapper> mapper; // handed over to a window, if a test wants
    PortMapper* held = nullptr;
};
