#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

// A port the router forwards to this machine: where a friend outside calls, and for how long.
struct ForwardedPort {
    QHostAddress externalAddress;
    quint16 externalPort = 0;
    quint32 lifetimeSeconds = 0;
    QString protocol; // "PCP", "NAT-PMP" or "UPnP"

    bool operator==(const ForwardedPort& other) const
    {
        return externalAddress == other.externalAddress && externalPort == other.externalPort &&
               protocol == other.protocol;
    }
};

// One way of asking the router to forward a TCP port. Everything is asynchronous: map() and
// unmap() return at once and the outcome arrives as a signal. map() again for the same port
// renews the mapping; unmap() removes whatever map() made or may still make.
class MappingProtocol : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~MappingProtocol() override = default;

    virtual QString name() const = 0;
    virtual void map(quint16 internalPort, quint32 lifetimeSeconds) = 0;
    virtual void unmap() = 0;
    // A removal is still under way (the router has not answered it yet).
    virtual bool isUnmapping() const = 0;

Q_SIGNALS:
    void mapped(const ForwardedPort& port);
    void failed(const QString& why);
    void unmapped();
};
