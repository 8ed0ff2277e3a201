/*
 * Decides whether an address belongs to this machine's surroundings, by going through the lists
 * held in the struct. Every address passes through plain() before it is compared, so both sides
 * have the same form.
 */
#include "LocalNetwork.h"

#include "Gateway.h"

namespace {

// IPv4-mapped IPv6 addresses as IPv4, and without a scope, so that one address compares equal
// however it was written.
QHostAddress plain(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 v4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(v4);
    QHostAddress unscoped = address;
    unscoped.setScopeId(QString());
    return unscoped;
}

} // namespace

bool LocalNetwork::isNeighbour(const QHostAddress& peer) const
{
    const QHostAddress who = plain(peer);
    if (who.isNull())
        return false;
    for (const auto& [address, prefixLength] : addresses) {
        // isInSubnet does not match an IPv4 address against an IPv6 network, so a mapped peer must
        // be unwrapped first.
        if (who.isInSubnet(plain(address), prefixLength))
            return true;
    }
    return false;
}

bool LocalNetwork::isInside(const QHostAddress& address) const
{
    const QHostAddress target = plain(address);
    if (Gateway::isNonPublic(target))
        return true;
    // This machine's own IPv6 address can be a public one, which the range test above lets
    // through.
    for (const auto& own : addresses) {
        if (plain(own.first) == target)
            return true;
    }
    for (const QHostAddress& router : routers) {
        if (plain(router) == target)
            return true;
    }
    return false;
}
