#pragma once

// Where the router is and what kind of address it reports.

#include <QByteArray>
#include <QHostAddress>

namespace Gateway {

// The IPv4 default gateway from the text of /proc/net/route (the first up route to 0.0.0.0/0
// through a gateway), or a null address. The table's fields are hexadecimal in host order.
QHostAddress defaultRoute(const QByteArray& procNetRoute);

// The IPv6 default route's next hop from the text of /proc/net/ipv6_route, a link-local one with
// its interface as scope; and the interface's name. Null when there is none.
struct Route6 {
    QHostAddress nextHop;
    QByteArray interface;
};
Route6 defaultRoute6(const QByteArray& procNetIpv6Route);

// An address nobody on the internet reaches: unspecified, "this network" (0/8), loopback,
// link-local, multicast, private (10/8, 172.16/12, 192.168/16, IPv6 unique local and site-local),
// shared (100.64/10) or of the protocol assignments (192.0.0.0/24). IPv4-mapped IPv6 addresses are
// judged as IPv4.
bool isNonPublic(const QHostAddress& address);

// An external address that is not public: nobody outside can call it, so another router stands
// between this one and the internet.
bool isBehindAnotherRouter(const QHostAddress& external);

} // namespace Gateway
