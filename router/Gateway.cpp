#include "Gateway.h"

#include <QList>
#include <QtEndian>

#include <cstring>

namespace Gateway {

QHostAddress defaultRoute(const QByteArray& procNetRoute)
{
    constexpr qsizetype maxTableSize = 1024 * 1024;
    const QList<QByteArray> lines = procNetRoute.left(maxTableSize).split('\n');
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
        const QByteArray raw = QByteArray::fromHex(fields[4]);
        if (raw.size() != 16 || raw == QByteArray(16, '\0'))
            continue;
        Q_IPV6ADDR bytes;
        std::memcpy(&bytes, raw.constData(), 16);
        QHostAddress nextHop(bytes);
        if (nextHop.isLinkLocal())
            nextHop.setScopeId(QString::fromLatin1(fields[9]));
        return Route6{nextHop, fields[9]};
    }
    return {};
}

bool isBehindAnotherRouter(const QHostAddress& external)
{
    bool isIPv4 = false;
    const quint32 a = external.toIPv4Address(&isIPv4);
    if (!isIPv4)
        return external.isNull() || external.isLoopback() || external.isLinkLocal() || external.isUniqueLocalUnicast();
    return (a >> 24) == 10 || (a >> 20) == (172u << 4 | 1) || (a >> 16) == (192u << 8 | 168) ||
           (a >> 22) == (100u << 2 | 1) || (a >> 24) == 127 || (a >> 16) == (169u << 8 | 254) || a == 0;
}

} // namespace Gateway
