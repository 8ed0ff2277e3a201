#pragma once

#include "NetNamespace.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class NetPeer;
class QProcess;

// A home network behind a router, on one host: three network namespaces of the test's own joined
// by two veth links. "home" (where the program runs) has a private address and its default route
// through "router"; the router translates home's addresses to its own external one (masquerade,
// nftables) and runs the real miniupnpd, configured by the test, on its home side; "internet"
// holds the far end of the router's external link, where a raw peer runs, and a small STUN server
// of ours from which miniupnpd learns its external address (it refuses one in a reserved range
// such as the documentation ranges otherwise). Traffic never leaves the namespaces, and nothing
// is made in the namespace the test runs in.
//
// miniupnpd serves PCP and NAT-PMP on one switch (one UDP port, told apart by the first byte of a
// packet). To offer one without the other, the router drops the other's packets on that port: to
// a client it is a router that does not speak that protocol and stays silent.
class RouterRig {
public:
    enum Place { Home = 0, Router = 1, Internet = 2 };
    enum Protocol { Pcp = 0x1, NatPmp = 0x2, Upnp = 0x4 };
    static constexpr int allProtocols = Pcp | NatPmp | Upnp;

    struct Options {
        // Which protocols miniupnpd answers; none runs no miniupnpd at all (a plain router).
        int protocols = allProtocols;
        // The device description and SSDP answers claim IGD version 1 instead of 2.
        bool igdVersion1 = false;
        // Clients may map ports only to their own address.
        bool secureMode = true;
        // Home and internet also have global IPv6 addresses (documentation range 2001:db8::/32),
        // routed without translation; the router forwards to home only what miniupnpd opened.
        bool ipv6 = true;
        // The router's internet-side IPv4 address; empty for externalAddress(). The internet
        // takes .1 and .2 of its /24. One in a private or shared range (10.0.0.7, 100.64.0.7)
        // stands for a router behind another: miniupnpd then reports that address as its own.
        QString externalAddress;
        // The shortest and longest lease miniupnpd grants through PCP, in seconds (a shorter or
        // longer one asked for is raised or lowered to them).
        int minLifetime = 120;
        int maxLifetime = 86400;
    };

    // One port forwarding as the router's tables hold it; for an IPv6 pinhole the internal
    // address is home's IPv6 address and both ports are the opened one.
    struct Mapping {
        QString protocol; // "tcp" or "udp"
        quint16 externalPort = 0;
        QString internalAddress;
        quint16 internalPort = 0;
    };

    RouterRig();
    ~RouterRig();
    RouterRig(const RouterRig&) = delete;
    RouterRig& operator=(const RouterRig&) = delete;

    // Makes the namespaces and links, the router's tables and, unless no protocol is asked for,
    // starts miniupnpd and waits until it serves. On failure says why in failure(), and whether
    // the reason is that this machine lets nobody make namespaces or lacks a tool (a test then
    // skips with YAMMERLY_SKIP, which fails in CI) in unavailable().
    bool start(const Options& options);
    bool start() { return start(Options()); }
    void stop();
    const QString& failure() const { return m_failure; }
    bool unavailable() const { return m_unavailable; }
    const Options& options() const { return m_options; }

    // The addresses of the rig (IPv4, fixed). homeAddress: the program's machine; gatewayAddress:
    // the router's home side, where miniupnpd listens; externalAddress: the router's internet
    // side, the address a friend outside calls; internetAddress: the raw peer's machine, where
    // the STUN server also listens, and on stunAlternateAddress too.
    static QString homeAddress();
    static QString gatewayAddress();
    static QString externalAddress();
    static QString internetAddress();
    static QString stunAlternateAddress();
    // This run's external and internet addresses: those of Options::externalAddress, or the two
    // above.
    const QString& external() const { return m_external; }
    const QString& internet() const { return m_internet; }
    // The same places' global IPv6 addresses (with Options::ipv6). Nothing is translated: a
    // friend outside calls homeAddress6() itself.
    static QString homeAddress6();
    static QString gatewayAddress6();
    static QString externalAddress6();
    static QString internetAddress6();
    static constexpr quint16 stunPort = 3478;

    // The namespace of a place, for helpers that run in it (NetPeer takes it).
    const NetNamespace& space(Place place) const { return m_spaces[place]; }
    // Prepares the process to run the program in the place's namespace (start it afterwards).
    void prepare(QProcess& process, Place place, const QString& program, const QStringList& arguments) const;
    // Runs a tool in the place's namespace to its end; false, with why in failure(), if it fails.
    // The time allowed is generous: on a machine busy making and dropping many namespaces at once,
    // an nft listing just after the daemon removed a rule has written its output and then not
    // exited for over 15 s (the kernel frees a removed rule after a grace period, and a netlink
    // socket closed meanwhile waits for that). A tool that outlasts it is reported with where it
    // waits.
    bool run(Place place, const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
             int timeoutMs = 60000);

    // The port forwardings in the router's tables now (its DNAT rules), or none with why in
    // failure() if the tables cannot be read.
    std::optional<QList<Mapping>> mappings();
    // The IPv6 pinholes in the router's tables now (its accept rules for home's IPv6 addresses).
    std::optional<QList<Mapping>> pinholes();

    // How many UDP packets (IPv4 and IPv6) home has sent to the PCP / NAT-PMP and SSDP ports (5351 and
    // 1900, multicast included) since the start, counted before anything answers or drops them;
    // none, with why in failure(), if the count cannot be read.
    std::optional<qint64> portControlPackets();

    // miniupnpd's leases of IPv4 port forwardings, as its lease file holds them now.
    struct Lease {
        Mapping mapping;
        qint64 expires = 0; // seconds since the epoch; 0 for no end
        QString description;
    };
    QList<Lease> leases() const;

    // Makes the router itself listen on the external TCP port (IPv4), so that miniupnpd treats
    // it as taken and gives a mapping asked for with it another one (NAT-PMP, PCP) or refuses it
    // (UPnP's AddPortMapping, with error 729).
    bool occupyExternalPort(quint16 port);
    // What miniupnpd and the STUN server wrote so far, for failure messages.
    QString daemonLog();
    QString stunLog();

    // The helper programs the build made ($YAMMERLY_STUNSERVER, $YAMMERLY_ROUTERPROBE, set by CMake;
    // a benchmark sets them itself). The rig needs the STUN server; the probe is for tests.
    static QString stunServer();
    static QString routerProbe();

private:
    bool fail(const QString& why);
    bool link(Place from, const QString& fromDevice, Place to, const QString& toDevice);
    bool configure();
    bool startStun();
    bool startDaemon();
    bool writeFile(const QString& name, const QByteArray& contents);
    void collectLogs();
    std::optional<QList<Mapping>> rules(const QString& chain, bool pinholes);

    QTemporaryDir m_root;
    Options m_options;
    std::array<NetNamespace, 3> m_spaces;
    std::unique_ptr<QProcess> m_stun;
    std::unique_ptr<QProcess> m_daemon;
    std::vector<std::unique_ptr<NetPeer>> m_occupants;
    QByteArray m_stunLog;
    QByteArray m_daemonLog;
    QString m_external;
    QString m_internet;
    QString m_stunAlternate;
    QString m_failure;
    bool m_unavailable = false;
};
