/*
 * Builds a small routed network out of three namespaces, runs a STUN server and miniupnpd in it,
 * and reads the router's state back from nft listings, the lease file and the processes' output.
 * start() goes in a fixed order, as each stage needs the one before: namespaces, links, addresses
 * and rules, STUN server, daemon. A stage that fails leaves its reason in m_failure and returns
 * false; start() then hands that to fail(), which adds the daemon's log and stops the rig. The
 * queries, such as mappings() and portControlPackets(), run nft in the router's namespace and so
 * need a started rig.
 */
#include "RouterRig.h"

#include "Desktop.h"
#include "NetPeer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>

using L = QLatin1StringView;

namespace {

// Device names: home's and internet's ends are eth0; the router's ends lan0 and wan0.
const QString endDevice = QStringLiteral("eth0");
const QString lanDevice = QStringLiteral("lan0");
const QString wanDevice = QStringLiteral("wan0");
const QString table = QStringLiteral("yammerly_router");
// rules() lists these two chains by name, so the names must stay the same as in the text of
// routerRules() and in the configuration that startDaemon() writes.
const QString natChain = QStringLiteral("prerouting_miniupnpd");
const QString filterChain = QStringLiteral("miniupnpd");
constexpr quint16 pmpPort = 5351;
constexpr quint16 ssdpPort = 1900;

const QList<NetNamespace::Tool> tools{{L("unshare"), L("util-linux")},
                                      {L("nsenter"), L("util-linux")},
                                      {L("ip"), L("iproute2")},
                                      {L("ss"), L("iproute2")},
                                      {L("nft"), L("nftables")},
                                      {L("sh"), L("dash")},
                                      {L("miniupnpd"), L("miniupnpd-nftables")}};

// The router's own tables: the chains miniupnpd fills (names as in its configuration below),
// forwarding from home to the internet with masquerade (IPv4 only: IPv6 is routed as it is), from
// the internet only what miniupnpd opened, and the filter that hides one of PCP and NAT-PMP (their version byte: 2 and
// 0).
QByteArray routerRules(int protocols)
{
    QString hidden;
    const auto hide = [&hidden](int version) {
        // The UDP header takes 8 bytes, so the 8 bits at offset 64 of the transport header are the
        // first byte of the payload, the version.
        hidden += QStringLiteral("    udp dport %1 @th,64,8 %2 drop\n").arg(pmpPort).arg(version);
    };
    // With both protocols or neither, no rule is added. With Pcp and Upnp, for example, the one
    // rule is "udp dport 5351 @th,64,8 0 drop", which silences NAT-PMP.
    if ((protocols & RouterRig::Pcp) && !(protocols & RouterRig::NatPmp))
        hide(0);
    if ((protocols & RouterRig::NatPmp) && !(protocols & RouterRig::Pcp))
        hide(2);
    // The watch chain hooks prerouting at raw priority, ahead of the input hook, so it also counts
    // the packets that the protocols chain then drops. In the forward chain, new traffic from the
    // internet passes only if a rule in the miniupnpd chain accepts it, as the policy is drop;
    // replies pass through the established rule.
    return QStringLiteral("table inet %1 {\n"
                          "  chain forward {\n"
                          "    type filter hook forward priority filter; policy drop;\n"
                          "    ct state established,related accept\n"
                          "    iifname \"%2\" oifname \"%3\" accept\n"
                          "    jump miniupnpd\n"
                          "  }\n"
                          "  chain miniupnpd {\n  }\n"
                          "  chain prerouting {\n"
                          "    type nat hook prerouting priority dstnat; policy accept;\n"
                          "    jump prerouting_miniupnpd\n"
                          "  }\n"
                          "  chain postrouting {\n"
                          "    type nat hook postrouting priority srcnat; policy accept;\n"
                          "    jump postrouting_miniupnpd\n"
                          "    oifname \"%3\" meta nfproto ipv4 masquerade\n"
                          "  }\n"
                          "  chain prerouting_miniupnpd {\n  }\n"
                          "  chain postrouting_miniupnpd {\n  }\n"
                          "  counter portcontrol {\n  }\n"
                          "  chain watch {\n"
                          "    type filter hook prerouting priority raw; policy accept;\n"
                          "    iifname \"%2\" udp dport { %5, %6 } counter name portcontrol\n"
                          "  }\n"
                          "  chain protocols {\n"
                          "    type filter hook input priority filter; policy accept;\n"
                          "%4"
                          "  }\n"
                          "}\n")
        .arg(table, lanDevice, wanDevice, hidden, QString::number(pmpPort), QString::number(ssdpPort))
        .toUtf8();
}

// A match of a rule in nft's JSON: the left side's description and the right side's value.
struct Match {
    QJsonObject left;
    // Kept as a JSON value because nft writes a string or a number here, depending on the match;
    // the readers below handle both for the protocol.
    QJsonValue right;
};

QList<Match> matchesOf(const QJsonArray& expressions)
{
    QList<Match> found;
    for (const QJsonValue& expression : expressions) {
        // An expression of another kind, such as a counter or a dnat, has no "match" member and
        // gives an empty object, which is passed over. Matches with an operator other than "=="
        // are left out too, since their value is not the one the rule asks for.
        const QJsonObject match = expression[L("match")].toObject();
        if (!match.isEmpty() && match[L("op")].toString() == L("=="))
            found.append({match[L("left")].toObject(), match[L("right")]});
    }
    return found;
}

// "tcp" or "udp" from a rule's protocol match, written by nft as the IPv4 header's protocol byte
// or the IPv6 header's next-header byte (miniupnpd's forms), or as "meta l4proto".
QString protocolOf(const QList<Match>& matches)
{
    // The first match that tells the protocol decides. If none does, the result is empty.
    for (const Match& match : matches) {
        const QJsonObject payload = match.left[L("payload")].toObject();
        const int offset = payload[L("offset")].toInt();
        // nft gives offset and length in bits: 72 is byte 9 of the IPv4 header, 48 is byte 6 of
        // the IPv6 header, and both fields are 8 bits long.
        const bool headerByte = payload[L("base")].toString() == L("nh") && (offset == 72 || offset == 48) &&
                                payload[L("len")].toInt() == 8;
        const bool meta = match.left[L("meta")][L("key")].toString() == L("l4proto");
        if (headerByte || meta) {
            if (match.right.isString())
                return match.right.toString();
            // As a bare number, 6 is TCP and 17 is UDP; another number gives an empty string.
            return match.right.toInt() == 6    ? QStringLiteral("tcp")
                   : match.right.toInt() == 17 ? QStringLiteral("udp")
                                               : QString();
        }
        // A port match written by name, such as "tcp dport", tells the protocol as well, so a rule
        // without a separate protocol match is still understood.
        const QString protocol = payload[L("protocol")].toString();
        if (payload[L("field")].toString() == L("dport") && (protocol == L("tcp") || protocol == L("udp")))
            return protocol;
    }
    return QString();
}

} // namespace

// Defined here and not in the header, where NetPeer and QProcess are only declared: the unique_ptr
// members need the complete types. The same holds for the destructor.
RouterRig::RouterRig() = default;

RouterRig::~RouterRig()
{
    stop();
}

QString RouterRig::homeAddress()
{
    return QStringLiteral("192.168.77.2");
}

QString RouterRig::gatewayAddress()
{
    return QStringLiteral("192.168.77.1");
}

QString RouterRig::externalAddress()
{
    return QStringLiteral("203.0.113.7");
}

// Used with the alternate address below only when Options::externalAddress is empty; otherwise
// start() derives both from that address. Code that must work in either case should ask
// internet().
QString RouterRig::internetAddress()
{
    return QStringLiteral("203.0.113.1");
}

QString RouterRig::stunAlternateAddress()
{
    return QStringLiteral("203.0.113.2");
}

QString RouterRig::homeAddress6()
{
    return QStringLiteral("2001:db8:77::2");
}

QString RouterRig::gatewayAddress6()
{
    return QStringLiteral("2001:db8:77::1");
}

QString RouterRig::externalAddress6()
{
    return QStringLiteral("2001:db8:113::7");
}

QString RouterRig::internetAddress6()
{
    return QStringLiteral("2001:db8:113::1");
}

QString RouterRig::stunServer()
{
    // An unset variable gives an empty string, which start() turns into a failure.
    return qEnvironmentVariable("YAMMERLY_STUNSERVER");
}

QString RouterRig::routerProbe()
{
    return qEnvironmentVariable("YAMMERLY_ROUTERPROBE");
}

// Returns false in every case, so that start() can end with "return fail(...)". The argument may
// be m_failure itself, so it is assigned first and the daemon's log is appended after.
bool RouterRig::fail(const QString& why)
{
    collectLogs();
    m_failure = why;
    if (!m_daemonLog.isEmpty())
        m_failure += QStringLiteral("\nminiupnpd said:\n") + QString::fromLocal8Bit(m_daemonLog);
    stop();
    return false;
}

void RouterRig::stop()
{
    // The output is read before the processes end, so that daemonLog() and stunLog() can still
    // show it afterwards. This function may run more than once, as fail() calls it and the
    // destructor calls it again.
    collectLogs();
    // What runs inside the namespaces goes before the namespaces themselves. These then stop in
    // reverse order, Home last, because start() handed Home to the other two.
    m_occupants.clear();
    Desktop::endProcess(m_daemon);
    Desktop::endProcess(m_stun);
    for (auto space = m_spaces.rbegin(); space != m_spaces.rend(); ++space)
        space->stop();
}

void RouterRig::prepare(QProcess& process, Place place, const QString& program, const QStringList& arguments) const
{
    m_spaces[place].prepare(process, program, arguments);
}

bool RouterRig::run(Place place, const QString& program, const QStringList& arguments, QByteArray* output,
                    int timeoutMs)
{
    // The reason for a failure goes straight into m_failure, so callers can return false without
    // setting one.
    return m_spaces[place].run(program, arguments, &m_failure, output, timeoutMs);
}

bool RouterRig::writeFile(const QString& name, const QByteArray& contents)
{
    QFile file(m_root.filePath(name));
    // A write of fewer bytes than given counts as a failure. The file closes when the function
    // returns, which flushes it before nft or miniupnpd opens it.
    if (file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size())
        return true;
    m_failure = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    return false;
}

bool RouterRig::start(const Options& options)
{
    // What an earlier run left in the logs must go: startStun() and startDaemon() wait for certain
    // words in them and would take old ones for a sign that the new process is ready.
    m_options = options;
    m_unavailable = false;
    m_daemonLog.clear();
    m_stunLog.clear();
    // A missing tool skips a test where allowed, like a machine without namespaces.
    if (const QString missing = NetNamespace::missing(tools); !missing.isEmpty()) {
        m_unavailable = true;
        return fail(missing);
    }
    // m_unavailable stays false here, so a missing STUN server counts as a failure of the build
    // and not as a lack of the machine.
    if (stunServer().isEmpty() || !QFileInfo(stunServer()).isExecutable())
        return fail(QStringLiteral("no STUN server: YAMMERLY_STUNSERVER (set by CMake) is \"%1\"").arg(stunServer()));
    if (!m_root.isValid())
        return fail(QStringLiteral("cannot make a temporary folder: %1").arg(m_root.errorString()));
    if (options.externalAddress.isEmpty()) {
        m_external = externalAddress();
        m_internet = internetAddress();
        m_stunAlternate = stunAlternateAddress();
    } else {
        bool v4 = false;
        // Text that is no IPv4 address leaves v4 false, and the check below then refuses it.
        const quint32 address = QHostAddress(options.externalAddress).toIPv4Address(&v4);
        const quint32 network = address & 0xffffff00;
        const bool home = network == (QHostAddress(homeAddress()).toIPv4Address() & 0xffffff00);
        // Refused are the two addresses the internet side takes, the network and broadcast
        // addresses (.0 and .255), and home's own /24, which would put the same network on both
        // sides of the router.
        if (!v4 || home || address == network + 1 || address == network + 2 || (address & 0xff) == 0 ||
            (address & 0xff) == 255)
            return fail(QStringLiteral("the external address %1 is no IPv4 host address outside home's network "
                                       "other than .1 and .2")
                            .arg(options.externalAddress));
        m_external = options.externalAddress;
        m_internet = QHostAddress(network + 1).toString();
        m_stunAlternate = QHostAddress(network + 2).toString();
    }

    // Place values index m_spaces, so the enum must stay without gaps and agree with the array's
    // size. Home starts first because the other two are started with a pointer to it.
    for (int place = Home; place <= Internet; ++place) {
        NetNamespace& space = m_spaces[place];
        if (!space.start(place == Home ? nullptr : &m_spaces[Home])) {
            // Only the namespace knows whether the machine forbids it or something else went
            // wrong, and its answer is taken over before fail() stops it.
            m_unavailable = space.unavailable();
            return fail(space.failure());
        }
    }
    // The links come before configure(), which gives addresses to their devices. Home and internet
    // can both call their end eth0, as device names count per namespace.
    if (!link(Home, endDevice, Router, lanDevice) || !link(Internet, endDevice, Router, wanDevice) || !configure())
        return fail(m_failure);
    // A plain router has its links, addresses and rules by now and needs neither the STUN server
    // nor the daemon.
    if (m_options.protocols == 0)
        return true;
    // The STUN server must serve first, because the daemon asks it for the external address while
    // starting.
    if (!startStun() || !startDaemon())
        return fail(m_failure);
    return true;
}

bool RouterRig::link(Place from, const QString& fromDevice, Place to, const QString& toDevice)
{
    // One command makes both ends: fromDevice stays in the namespace where ip runs, and "netns"
    // with a process id puts the peer into that process's namespace. Both namespaces must
    // therefore be running.
    return run(from, QStringLiteral("ip"),
               {QStringLiteral("link"), QStringLiteral("add"), fromDevice, QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), toDevice,
                QStringLiteral("netns"), QString::number(m_spaces[to].pid())});
}

bool RouterRig::configure()
{
    struct Step {
        Place place;
        QString command;
    };
    const QString routerLan = gatewayAddress() + QStringLiteral("/24");
    const QString routerWan = m_external + QStringLiteral("/24");
    // The order within a place matters: the default route can only be added once the device has
    // its address and is up, since the gateway must be reachable by then. The internet side gets
    // no route to home's network, because the router's masquerade hides home's IPv4 addresses.
    const std::initializer_list<Step> steps{
        {Home, QStringLiteral("link set lo up")},
        {Home, QStringLiteral("address add %1/24 dev %2").arg(homeAddress(), endDevice)},
        {Home, QStringLiteral("link set %1 up").arg(endDevice)},
        {Home, QStringLiteral("route add default via %1").arg(gatewayAddress())},
        {Router, QStringLiteral("link set lo up")},
        {Router, QStringLiteral("address add %1 dev %2").arg(routerLan, lanDevice)},
        {Router, QStringLiteral("link set %1 up").arg(lanDevice)},
        {Router, QStringLiteral("address add %1 dev %2").arg(routerWan, wanDevice)},
        {Router, QStringLiteral("link set %1 up").arg(wanDevice)},
        {Internet, QStringLiteral("link set lo up")},
        {Internet, QStringLiteral("address add %1/24 dev %2").arg(m_internet, endDevice)},
        {Internet, QStringLiteral("address add %1/24 dev %2").arg(m_stunAlternate, endDevice)},
        {Internet, QStringLiteral("link set %1 up").arg(endDevice)}};
    // Without duplicate address detection an IPv6 address is usable at once.
    const std::initializer_list<Step> steps6{
        {Home, QStringLiteral("-6 address add %1/64 dev %2 nodad").arg(homeAddress6(), endDevice)},
        {Home, QStringLiteral("-6 route add default via %1").arg(gatewayAddress6())},
        {Router, QStringLiteral("-6 address add %1/64 dev %2 nodad").arg(gatewayAddress6(), lanDevice)},
        {Router, QStringLiteral("-6 address add %1/64 dev %2 nodad").arg(externalAddress6(), wanDevice)},
        {Internet, QStringLiteral("-6 address add %1/64 dev %2 nodad").arg(internetAddress6(), endDevice)},
        {Internet, QStringLiteral("-6 route add %1/64 via %2").arg(gatewayAddress6(), externalAddress6())}};
    QList<Step> all(steps);
    // These come after the IPv4 steps, which bring the devices up. Unlike IPv4, the internet side
    // needs a route back to home's /64 through the router, as home's IPv6 addresses are not
    // translated.
    if (m_options.ipv6)
        all.append(QList<Step>(steps6));
    for (const Step& step : std::as_const(all)) {
        // The command is split at each space, so it must hold single spaces only; a double one
        // would hand ip an empty argument. The first step that fails ends the setup.
        if (!run(step.place, QStringLiteral("ip"), step.command.split(QLatin1Char(' '))))
            return false;
    }
    // The files under /proc/sys/net belong to the namespace of whoever opens them.
    QString forwarding = QStringLiteral("echo 1 > /proc/sys/net/ipv4/ip_forward");
    if (m_options.ipv6)
        forwarding += QStringLiteral(" && echo 1 > /proc/sys/net/ipv6/conf/all/forwarding");
    if (!run(Router, QStringLiteral("sh"), {QStringLiteral("-c"), forwarding}))
        return false;
    return writeFile(QStringLiteral("router.nft"), routerRules(m_options.protocols)) &&
           run(Router, QStringLiteral("nft"), {QStringLiteral("-f"), m_root.filePath(QStringLiteral("router.nft"))});
}

bool RouterRig::startStun()
{
    m_stun = std::make_unique<QProcess>();
    // The server gets two addresses and two ports, 3478 and 3479.
    prepare(*m_stun, Internet, stunServer(),
            {m_internet, m_stunAlternate, QString::number(stunPort), QString::number(stunPort + 1)});
    m_stun->start();
    const QDeadlineTimer deadline(10000);
    // The server reports on its standard output that it is ready. Each pass waits up to 50 ms for
    // output and collectLogs() moves it into m_stunLog, where the condition looks for it, for 10
    // seconds at most.
    while (!m_stunLog.contains("serving\n")) {
        if (m_stun->state() == QProcess::NotRunning || deadline.hasExpired()) {
            // A server that has just ended may have left its last words in the pipe, so they are
            // fetched before the message quotes them.
            collectLogs();
            m_failure =
                QStringLiteral("the STUN server did not start: %1 %2")
                    .arg(QString::fromLocal8Bit(m_stunLog), QString::fromLocal8Bit(m_stun->readAllStandardError()));
            return false;
        }
        m_stun->waitForReadyRead(50);
        collectLogs();
    }
    return true;
}

bool RouterRig::startDaemon()
{
    // PCP and NAT-PMP share the one switch enable_natpmp, so asking for either turns on both here;
    // the rules from routerRules() then hide the one not wanted.
    const bool pmp = m_options.protocols & (Pcp | NatPmp);
    const bool upnp = m_options.protocols & Upnp;
    const auto yesNo = [](bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); };
    const QString config = QStringLiteral("ext_ifname=%1\n"
                                          "listening_ip=%2\n"
                                          "ext_perform_stun=yes\n"
                                          "ext_stun_host=%3\n"
                                          "ext_stun_port=%4\n"
                                          "enable_natpmp=%5\n"
                                          "enable_upnp=%6\n"
                                          "secure_mode=%7\n"
                                          "force_igd_desc_v1=%8\n"
                                          "upnp_table_name=%9\n"
                                          "upnp_nat_table_name=%9\n"
                                          "upnp_forward_chain=miniupnpd\n"
                                          "upnp_nat_chain=prerouting_miniupnpd\n"
                                          "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                                          "lease_file=%10\n"
                                          "lease_file6=%10.6\n"
                                          "http_port=0\n"
                                          "system_uptime=no\n"
                                          "uuid=7d1f0a52-2b9e-4c43-9a55-59a3e0c0f023\n"
                                          "min_lifetime=%12\n"
                                          "max_lifetime=%13\n"
                                          "allow 1024-65535 %11/24 1024-65535\n"
                                          "deny 0-65535 0.0.0.0/0 0-65535\n")
                               .arg(wanDevice, lanDevice, m_internet, QString::number(stunPort), yesNo(pmp),
                                    yesNo(upnp), yesNo(m_options.secureMode), yesNo(m_options.igdVersion1), table,
                                    m_root.filePath(QStringLiteral("leases")), gatewayAddress(),
                                    QString::number(m_options.minLifetime), QString::number(m_options.maxLifetime));
    const QString family =
        m_options.ipv6 ? QStringLiteral("ext_ifname6=%1\n").arg(wanDevice) : QStringLiteral("ipv6_disable=yes\n");
    if (!writeFile(QStringLiteral("miniupnpd.conf"), (config + family).toUtf8()))
        return false;

    m_daemon = std::make_unique<QProcess>();
    // Both output channels go into one, so that readAll() in collectLogs() gets what the checks
    // below look for, whichever channel the daemon writes it to.
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    // With -d the daemon stays in the foreground, so the state of this QProcess is that of the
    // daemon itself.
    prepare(*m_daemon, Router, QStringLiteral("miniupnpd"),
            {QStringLiteral("-d"), QStringLiteral("-f"), m_root.filePath(QStringLiteral("miniupnpd.conf")),
             QStringLiteral("-P"), m_root.filePath(QStringLiteral("miniupnpd.pid"))});
    m_daemon->start();

    // It serves once STUN gave it the external address and its sockets are open.
    const auto bound = [this](const QString& kind, quint16 port) {
        // ss runs without its header line (-H), so empty output means that no socket listens on
        // the port.
        QByteArray out;
        return run(Router, QStringLiteral("ss"),
                   {QStringLiteral("-H"), kind, QStringLiteral("-l"), QStringLiteral("-n"),
                    QStringLiteral("sport = :%1").arg(port)},
                   &out) &&
               !out.trimmed().isEmpty();
    };
    const QDeadlineTimer deadline(20000);
    while (true) {
        // Logs are fetched at the start of each pass, so the checks below see the newest output,
        // and that of a daemon that has just ended is kept for fail().
        collectLogs();
        if (m_daemon->state() == QProcess::NotRunning) {
            m_failure = QStringLiteral("miniupnpd ended");
            return false;
        }
        if (deadline.hasExpired()) {
            m_failure = QStringLiteral("miniupnpd did not start serving");
            return false;
        }
        // Only what was asked for has to be ready: with Upnp alone, the two pmp conditions hold at
        // once. The log is checked before the sockets, so ss is not started on each pass while the
        // messages are still missing.
        if (m_daemonLog.contains("Port forwarding is now enabled") &&
            (!pmp || m_daemonLog.contains("Listening for NAT-PMP/PCP traffic")) &&
            (!upnp || (m_daemonLog.contains("HTTP listening on port") && bound(QStringLiteral("-u"), ssdpPort))) &&
            (!pmp || bound(QStringLiteral("-u"), pmpPort)))
            return true;
        m_daemon->waitForReadyRead(50);
    }
}

void RouterRig::collectLogs()
{
    // What waits in the pipes comes in only through a wait, as no event loop runs meanwhile.
    if (m_daemon) {
        // Each wait of 0 ms moves what has arrived into the process's buffer. The loop ends when a
        // wait brings nothing new, and readAll() then takes the whole buffer.
        while (m_daemon->waitForReadyRead(0))
            ;
        m_daemonLog += m_daemon->readAll();
    }
    if (m_stun) {
        while (m_stun->waitForReadyRead(0))
            ;
        // Only standard output is kept in the log; startStun() reads the error channel itself when
        // the server does not start.
        m_stunLog += m_stun->readAllStandardOutput();
    }
}

QString RouterRig::daemonLog()
{
    collectLogs();
    return QString::fromLocal8Bit(m_daemonLog);
}

QString RouterRig::stunLog()
{
    collectLogs();
    return QString::fromLocal8Bit(m_stunLog);
}

QList<RouterRig::Lease> RouterRig::leases() const
{
    QFile file(m_root.filePath(QStringLiteral("leases")));
    // A lease file that is not there or cannot be opened reads as no leases, without a failure
    // being set.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Lease> found;
    // PROTOCOL:EXTERNAL_PORT:ADDRESS:INTERNAL_PORT:EXPIRY:DESCRIPTION, the description last as it may hold colons.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        Lease lease;
        lease.mapping.protocol = line.section(QLatin1Char(':'), 0, 0).toLower();
        lease.mapping.externalPort = quint16(line.section(QLatin1Char(':'), 1, 1).toUInt());
        lease.mapping.internalAddress = line.section(QLatin1Char(':'), 2, 2);
        lease.mapping.internalPort = quint16(line.section(QLatin1Char(':'), 3, 3).toUInt());
        lease.expires = line.section(QLatin1Char(':'), 4, 4).toLongLong();
        lease.description = line.section(QLatin1Char(':'), 5);
        found.append(lease);
    }
    return found;
}

bool RouterRig::occupyExternalPort(quint16 port)
{
    auto occupant = std::make_unique<NetPeer>(m_spaces[Router]);
    if (!occupant->start({QStringLiteral("raw"), QString::number(port), QStringLiteral("0.0.0.0")},
                         QProcessEnvironment::systemEnvironment())) {
        m_failure = occupant->failure();
        return false;
    }
    // The peer must report the very port asked for; a report with another port, or none, counts as
    // a failure, and the peer goes away as the function returns.
    const QString listening = occupant->waitFor(QStringLiteral("listening"));
    if (listening != QStringLiteral("listening %1").arg(port)) {
        m_failure = QStringLiteral("the router could not listen on port %1: %2 %3")
                        .arg(port)
                        .arg(occupant->reports().join(QLatin1Char(' ')), occupant->errors());
        return false;
    }
    // The rig owns the peer from here on and so keeps the port taken until stop() clears the list.
    m_occupants.push_back(std::move(occupant));
    return true;
}

std::optional<qint64> RouterRig::portControlPackets()
{
    QByteArray out;
    if (!run(Router, QStringLiteral("nft"),
             {QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("counter"), QStringLiteral("inet"), table,
              QStringLiteral("portcontrol")},
             &out))
        return std::nullopt;
    const QJsonArray items = QJsonDocument::fromJson(out).object()[L("nftables")].toArray();
    // Items without a packet count, such as nft's note about itself, are passed over. Output that
    // is no JSON gives an empty array and ends in the failure below.
    for (const QJsonValue& item : items) {
        const QJsonValue packets = item[L("counter")][L("packets")];
        if (packets.isDouble())
            return qint64(packets.toDouble());
    }
    m_failure = QStringLiteral("nft showed no counter: ") + QString::fromUtf8(out);
    return std::nullopt;
}

std::optional<QList<RouterRig::Mapping>> RouterRig::mappings()
{
    return rules(natChain, false);
}

std::optional<QList<RouterRig::Mapping>> RouterRig::pinholes()
{
    return rules(filterChain, true);
}

// Lists one chain as JSON and turns its rules into mappings. An empty list means that the chain
// holds no rule of the wanted kind, while nullopt means that it could not be read.
std::optional<QList<RouterRig::Mapping>> RouterRig::rules(const QString& chain, bool pinholes)
{
    QByteArray out;
    if (!run(Router, QStringLiteral("nft"),
             {QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("chain"), QStringLiteral("inet"), table,
              chain},
             &out))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(out, &error);
    if (error.error != QJsonParseError::NoError) {
        m_failure = QStringLiteral("nft wrote no JSON: %1\n%2").arg(error.errorString(), QString::fromUtf8(out));
        return std::nullopt;
    }
    QList<Mapping> found;
    const QJsonArray items = document.object()[L("nftables")].toArray();
    // The array also holds nft's note about itself and the chain. Having no "rule" member, they
    // give no expressions, so the address check or the dnat check below drops them.
    for (const QJsonValue& item : items) {
        const QJsonArray expressions = item[L("rule")][L("expr")].toArray();
        const QList<Match> matches = matchesOf(expressions);
        Mapping mapping;
        mapping.protocol = protocolOf(matches);
        for (const Match& match : matches) {
            const QJsonObject payload = match.left[L("payload")].toObject();
            if (payload[L("field")].toString() == L("dport"))
                mapping.externalPort = quint16(match.right.toInt());
            // An IPv6 destination address, written by nft as 128 raw bits of the header.
            if (payload[L("base")].toString() == L("nh") && payload[L("offset")].toInt() == 192 &&
                payload[L("len")].toInt() == 128) {
                // The text starts with "0x", which is cut off, and 32 hex digits then make 16
                // bytes: "0x20010db8007700000000000000000002" becomes 2001:db8:77::2. With another
                // length the address stays empty, and the rule is not counted as a pinhole.
                const QByteArray bits = QByteArray::fromHex(match.right.toString().mid(2).toLatin1());
                if (bits.size() == 16) {
                    Q_IPV6ADDR raw;
                    std::copy(bits.begin(), bits.end(), raw.c);
                    mapping.internalAddress = QHostAddress(raw).toString();
                }
            } else if (payload[L("protocol")].toString() == L("ip6") && payload[L("field")].toString() == L("daddr")) {
                // Going through QHostAddress gives the address the same spelling as in the branch
                // above, so the two forms compare equal.
                mapping.internalAddress = QHostAddress(match.right.toString()).toString();
            }
        }
        // A pinhole opens a port without translating it, so the opened port is the internal one
        // too. Rules in this chain without an IPv6 destination, such as those for IPv4, are
        // skipped.
        if (pinholes) {
            if (mapping.internalAddress.isEmpty())
                continue;
            mapping.internalPort = mapping.externalPort;
        } else {
            QJsonObject dnat;
            for (const QJsonValue& expression : expressions) {
                if (expression.toObject().contains(L("dnat")))
                    dnat = expression[L("dnat")].toObject();
            }
            if (dnat.isEmpty())
                continue;
            mapping.internalAddress = dnat[L("addr")].toString();
            mapping.internalPort = quint16(dnat[L("port")].toInt());
        }
        found.append(mapping);
    }
    return found;
}
