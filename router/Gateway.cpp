/*
 * Reads the kernel's routing table text to find the next hop of the default route, and sorts
 * addresses into public and non-public by their ranges. The functions keep no state between calls
 * and read no files themselves: the caller passes the table's text. Lines that do not parse are
 * skipped, and a table without a matching route gives a null result.
 */
#include "Gateway.h"

#include <QList>
#include <QtEndian>

#include <cstring>

namespace Gateway {

QHostAddress defaultRoute(const QByteArray& procNetRoute)
{
    constexpr qsizetype maxTableSize = 1024 * 1024;
    const QList<QByteArray> lines = procNetRoute.left(maxTableSize).split('\n');
    // Starts at 1 because the first line holds the column titles; the IPv6 table is read from its
    // first line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        if (fields.size() < 8)
            continue;
        bool ok[4] = {};
        const uint destination = fields[1].toUInt(&ok[0], 16);
        const uint gateway = fields[2].toUInt(&ok[1], 16);
        const uint flags = fields[3].toUInt(&ok[2], 16);
        const uint mask = fields[7].toUInt(&ok[3], 16);
        constexpr uint up = 0x1, viaGateway = 0x2;
        if (ok[0] && ok[1] && ok[2] && ok[3] && destination == 0 && mask == 0 && gateway != 0 &&
            (flags & (up | viaGateway)) == (up | viaGateway))
            return QHostAddress(qFromBigEndian(quint32(gateway))); // the kernel prints the raw network-order word
    }
    return {};
}

Route6 defaultRoute6(const QByteArray& procNetIpv6Route)
{
    constexpr qsizetype maxTableSize = 1024 * 1024;
    for (const QByteArray& line : procNetIpv6Route.left(maxTableSize).split('\n')) {
        // destination, its prefix length, source, its prefix length, next hop, metric, refcnt,
        // use, flags, interface
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10 || fields[0].size() != 32 || fields[4].size() != 32)
            continue;
        bool ok[2] = {};
        const uint prefix = fields[1].toUInt(&ok[0], 16);
        const uint flags = fields[8].toUInt(&ok[1], 16);
        constexpr uint up = 0x1, viaGateway = 0x2;
        if (!ok[0] || !ok[1] || prefix != 0 || fields[0] != QByteArray(32, '0') ||
            (flags & (up | viaGateway)) != (up | viaGateway))
            continue;
        // fromHex skips characters that are not hex digits, so 32 characters can give fewer than
        // 16 bytes; the size check keeps the memcpy within `raw`.
        const QByteArray raw = QByteArray::fromHex(fields[4]);
        if (raw.size() != 16 || raw == QByteArray(16, '\0'))
            continue;
        Q_IPV6ADDR bytes;
        std::memcpy(&bytes, raw.constData(), 16);
        QHostAddress nextHop(bytes);
        // A link-local address is only meaningful on one interface, so it needs the scope to be
        // reachable.
        if (nextHop.isLinkLocal())
            nextHop.setScopeId(QString::fromLatin1(fields[9]));
        return Route6{nextHop, fields[9]};
    }
    return {};
}

bool isNonPublic(const QHostAddress& address)
{
    // A null address counts as non-public, so isBehindAnotherRouter() is true for it too.
    if (address.isNull() || address.isLoopback() || address.isLinkLocal() || address.isMulticast() ||
        address.isBroadcast())
        return true;
    bool isIPv4 = false;
    const quint32 a = address.toIPv4Address(&isIPv4); // IPv4-mapped IPv6 addresses too
    if (!isIPv4)
        return address == QHostAddress(QHostAddress::AnyIPv6) || address.isUniqueLocalUnicast() ||
               address.isSiteLocal();
    const auto in = [a](quint32 network, int prefixLength) {
        return (a >> (32 - prefixLength)) == (network >> (32 - prefixLength));
    };
    return in(0x00000000, 8)      // "this network", 0.0.0.0 among it
           || in(0x0a000000, 8)   // private 10/8
           || in(0x64400000, 10)  // shared 100.64/10, the provider's side of carrier-grade NAT
           || in(0x7f000000, 8)   // loopback
           || in(0xa9fe0000, 16)  // link-local
           || in(0xac100000, 12)  // private 172.16/12
           || in(0xc0000000, 24)  // protocol assignments, the NAT64 and DS-Lite gateways among them
           || in(0xc0a80000, 16); // private 192.168/16
}

bool isBehindAnotherRouter(const QHostAddress& external)
{
    return isNonPublic(external);
}

} // namespace Gateway
