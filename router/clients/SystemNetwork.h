#pragma once

#include "Gateway.h"
#include "LocalNetwork.h"

// The system's own view of its networks, read afresh at each call: the network may have changed.
namespace SystemNetwork {

// The IPv4 default gateway (from /proc/net/route), or a null address.
QHostAddress gateway4();
// The IPv6 default route (from /proc/net/ipv6_route), or a null next hop.
Gateway::Route6 gateway6();
// Every address of the interfaces that are up, with its prefix length, and the default routers.
LocalNetwork current();

} // namespace SystemNetwork
