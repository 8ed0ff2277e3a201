#pragma once

// This machine's place on its networks, and what a link from someone outside them may point at.

#include <QHostAddress>
#include <QList>

#include <utility>

struct LocalNetwork {
    // Each address of this machine with the prefix length of its network (loopback included).
    QList<std::pair<QHostAddress, int>> addresses;
    // The default routers, IPv4 and IPv6.
    QList<QHostAddress> routers;

    // The peer is on one of this machine's networks (a friend at home, or this machine itself).
    bool isNeighbour(const QHostAddress& peer) const;
    // An address that only this machine's own networks reach: not public (Gateway::isNonPublic),
    // this machine, or one of its routers.
    bool isInside(const QHostAddress& address) const;
};
