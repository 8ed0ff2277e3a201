/*
 * Builds a fresh snapshot of the system's addresses and default routers from /proc and Qt's
 * interface list. An unreadable table reaches the Gateway parser as empty bytes.
 */
#include "SystemNetwork.h"

#include <QFile>
#include <QNetworkInterface>

namespace {

QByteArray readTable(const QString& path)
{
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly))
        return {};
    // The fixed limit bounds memory; a table longer than 1048576 bytes is cut there.
    return table.read(1024 * 1024);
}

} // namespace

namespace SystemNetwork {

QHostAddress gateway4()
{
    return Gateway::defaultRoute(readTable(QStringLiteral("/proc/net/route")));
}

Gateway::Route6 gateway6()
{
    return Gateway::defaultRoute6(readTable(QStringLiteral("/proc/net/ipv6_route")));
}

LocalNetwork current()
{
    LocalNetwork network;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            network.addresses.append({entry.ip(), entry.prefixLength()});
    }
    // A family without a default route is left out, so routers gets zero to two entries, IPv4
    // first.
    for (const QHostAddress& router : {gateway4(), gateway6().nextHop}) {
        if (!router.isNull())
            network.routers.append(router);
    }
    return network;
}

} // namespace SystemNetwork
