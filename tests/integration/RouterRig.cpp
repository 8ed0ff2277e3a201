#include "RouterRig.h"

#include "Desktop.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using L = QLatin1StringView;

namespace {

// Device names: home's and internet's ends are eth0; the router's ends lan0 and wan0.
const QString endDevice = QStringLiteral("eth0");
const QString lanDevice = QStringLiteral("lan0");
const QString wanDevice = QStringLiteral("wan0");
const QString table = QStringLiteral("yammerly_router");
const QString natChain = QStringLiteral("prerouting_miniupnpd");
constexpr quint16 pmpPort = 5351;
constexpr quint16 ssdpPort = 1900;

struct Tool {
    L program;
    L package;
};

constexpr std::array<Tool, 6> tools{{{L("unshare"), L("util-linux")},
                                     {L("nsenter"), L("util-linux")},
                                     {L("ip"), L("iproute2")},
                                     {L("ss"), L("iproute2")},
                                     {L("nft"), L("nftables")},
                                     {L("miniupnpd"), L("miniupnpd-nftables")}}};

// The router's own tables: the chains miniupnpd fills (names as in its configuration below),
// forwarding from home to the internet with masquerade, from the internet only what miniupnpd
// opened, and the filter that hides one of PCP and NAT-PMP (their version byte: 2 and 0).
QByteArray routerRules(int protocols)
{
    QString hidden;
    const auto hide = [&hidden](int version) {
        hidden += QStringLiteral("    udp dport %1 @th,64,8 %2 drop\n").arg(pmpPort).arg(version);
    };
    if ((protocols & RouterRig::Pcp) && !(protocols & RouterRig::NatPmp))
        hide(0);
    if ((protocols & RouterRig::NatPmp) && !(protocols & RouterRig::Pcp))
        hide(2);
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
                          "    oifname \"%3\" masquerade\n"
                          "  }\n"
                          "  chain prerouting_miniupnpd {\n  }\n"
                          "  chain postrouting_miniupnpd {\n  }\n"
                          "  chain protocols {\n"
                          "    type filter hook input priority filter; policy accept;\n"
                          "%4"
                          "  }\n"
                          "}\n")
        .arg(table, lanDevice, wanDevice, hidden)
        .toUtf8();
}

// A match of a rule in nft's JSON: the left side's description and the right side's value.
struct Match {
    QJsonObject left;
    QJsonValue right;
};

QList<Match> matchesOf(const QJsonArray& expressions)
{
    QList<Match> found;
    for (const QJsonValue& expression : expressions) {
        const QJsonObject match = expression[L("match")].toObject();
        if (!match.isEmpty() && match[L("op")].toString() == L("=="))
            found.append({match[L("left")].toObject(), match[L("right")]});
    }
    return found;
}

// "tcp" or "udp" from a rule's protocol match, written by nft as the IPv4 header's protocol byte
// (miniupnpd's form) or as "meta l4proto".
QString protocolOf(const QList<Match>& matches)
{
    for (const Match& match : matches) {
        const QJsonObject payload = match.left[L("payload")].toObject();
        const bool headerByte = payload[L("base")].toString() == L("nh") && payload[L("offset")].toInt() == 72 &&
                                payload[L("len")].toInt() == 8;
        const bool meta = match.left[L("meta")][L("key")].toString() == L("l4proto");
        if (headerByte || meta) {
            if (match.right.isString())
                return match.right.toString();
            return match.right.toInt() == 6    ? QStringLiteral("tcp")
                   : match.right.toInt() == 17 ? QStringLiteral("udp")
                                               : QString();
        }
        const QString protocol = payload[L("protocol")].toString();
        if (payload[L("field")].toString() == L("dport") && (protocol == L("tcp") || protocol == L("udp")))
            return protocol;
    }
    return QString();
}

} // namespace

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

QString RouterRig::internetAddress()
{
    return QStringLiteral("203.0.113.1");
}

QString RouterRig::stunAlternateAddress()
{
    return QStringLiteral("203.0.113.2");
}

QString RouterRig::stunServer()
{
    return qEnvironmentVariable("YAMMERLY_STUNSERVER");
}

QString RouterRig::routerProbe()
{
    return qEnvironmentVariable("YAMMERLY_ROUTERPROBE");
}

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
    collectLogs();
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
    return m_spaces[place].run(program, arguments, &m_failure, output, timeoutMs);
}

bool RouterRig::writeFile(const QString& name, const QByteArray& contents)
{
    QFile file(m_root.filePath(name));
    if (file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size())
        return true;
    m_failure = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    return false;
}

bool RouterRig::start(const Options& options)
{
    m_options = options;
    m_unavailable = false;
    m_daemonLog.clear();
    m_stunLog.clear();
    for (const Tool& tool : tools) {
        if (QStandardPaths::findExecutable(QString(tool.program)).isEmpty() &&
            QStandardPaths::findExecutable(QString(tool.program),
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                .isEmpty()) {
            return fail(QStringLiteral("%1 is not installed (Debian package %2; `make test` installs it)")
                            .arg(tool.program, tool.package));
        }
    }
    for (const QString& helper : {stunServer(), routerProbe()}) {
        if (helper.isEmpty() || !QFileInfo(helper).isExecutable())
            return fail(QStringLiteral("the rig's helpers are missing: YAMMERLY_STUNSERVER and YAMMERLY_ROUTERPROBE "
                                       "(set by CMake) are \"%1\" and \"%2\"")
                            .arg(stunServer(), routerProbe()));
    }
    if (!m_root.isValid())
        return fail(QStringLiteral("cannot make a temporary folder: %1").arg(m_root.errorString()));

    for (int place = Home; place <= Internet; ++place) {
        NetNamespace& space = m_spaces[place];
        if (!space.start(place == Home ? nullptr : &m_spaces[Home])) {
            m_unavailable = space.unavailable();
            return fail(space.failure());
        }
    }
    if (!link(Home, endDevice, Router, lanDevice) || !link(Internet, endDevice, Router, wanDevice) || !configure())
        return fail(m_failure);
    if (m_options.protocols == 0)
        return true;
    if (!startStun() || !startDaemon())
        return fail(m_failure);
    return true;
}

bool RouterRig::link(Place from, const QString& fromDevice, Place to, const QString& toDevice)
{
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
    const QString routerWan = externalAddress() + QStringLiteral("/24");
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
        {Internet, QStringLiteral("address add %1/24 dev %2").arg(internetAddress(), endDevice)},
        {Internet, QStringLiteral("address add %1/24 dev %2").arg(stunAlternateAddress(), endDevice)},
        {Internet, QStringLiteral("link set %1 up").arg(endDevice)}};
    for (const Step& step : steps) {
        if (!run(step.place, QStringLiteral("ip"), step.command.split(QLatin1Char(' '))))
            return false;
    }
    // The sysctl file belongs to the namespace of whoever opens it.
    if (!run(Router, QStringLiteral("sysctl"),
             {QStringLiteral("-q"), QStringLiteral("-w"), QStringLiteral("net.ipv4.ip_forward=1")}))
        return false;
    return writeFile(QStringLiteral("router.nft"), routerRules(m_options.protocols)) &&
           run(Router, QStringLiteral("nft"), {QStringLiteral("-f"), m_root.filePath(QStringLiteral("router.nft"))});
}

bool RouterRig::startStun()
{
    m_stun = std::make_unique<QProcess>();
    prepare(*m_stun, Internet, stunServer(),
            {internetAddress(), stunAlternateAddress(), QString::number(stunPort), QString::number(stunPort + 1)});
    m_stun->start();
    const QDeadlineTimer deadline(10000);
    while (!m_stunLog.contains("serving\n")) {
        if (m_stun->state() == QProcess::NotRunning || deadline.hasExpired()) {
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
                                          "http_port=0\n"
                                          "system_uptime=no\n"
                                          "uuid=7d1f0a52-2b9e-4c43-9a55-59a3e0c0f023\n"
                                          "min_lifetime=120\n"
                                          "max_lifetime=86400\n"
                                          "allow 1024-65535 %11/24 1024-65535\n"
                                          "deny 0-65535 0.0.0.0/0 0-65535\n")
                               .arg(wanDevice, lanDevice, internetAddress(), QString::number(stunPort), yesNo(pmp),
                                    yesNo(upnp), yesNo(m_options.secureMode), yesNo(m_options.igdVersion1), table,
                                    m_root.filePath(QStringLiteral("leases")), gatewayAddress());
    if (!writeFile(QStringLiteral("miniupnpd.conf"), config.toUtf8()))
        return false;

    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    prepare(*m_daemon, Router, QStringLiteral("miniupnpd"),
            {QStringLiteral("-d"), QStringLiteral("-f"), m_root.filePath(QStringLiteral("miniupnpd.conf")),
             QStringLiteral("-P"), m_root.filePath(QStringLiteral("miniupnpd.pid"))});
    m_daemon->start();

    // It serves once STUN gave it the external address and its sockets are open.
    const auto bound = [this](const QString& kind, quint16 port) {
        QByteArray out;
        return run(Router, QStringLiteral("ss"),
                   {QStringLiteral("-H"), kind, QStringLiteral("-l"), QStringLiteral("-n"),
                    QStringLiteral("sport = :%1").arg(port)},
                   &out) &&
               !out.trimmed().isEmpty();
    };
    const QDeadlineTimer deadline(20000);
    while (true) {
        collectLogs();
        if (m_daemon->state() == QProcess::NotRunning) {
            m_failure = QStringLiteral("miniupnpd ended");
            return false;
        }
        if (deadline.hasExpired()) {
            m_failure = QStringLiteral("miniupnpd did not start serving");
            return false;
        }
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
    if (m_daemon)
        m_daemonLog += m_daemon->readAll();
    if (m_stun)
        m_stunLog += m_stun->readAllStandardOutput();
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

QStringList RouterRig::leases() const
{
    QFile file(m_root.filePath(QStringLiteral("leases")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::optional<QList<RouterRig::Mapping>> RouterRig::mappings()
{
    QByteArray out;
    if (!run(Router, QStringLiteral("nft"),
             {QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("chain"), QStringLiteral("inet"), table,
              natChain},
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
    for (const QJsonValue& item : items) {
        const QJsonArray expressions = item[L("rule")][L("expr")].toArray();
        QJsonObject dnat;
        for (const QJsonValue& expression : expressions) {
            if (expression.toObject().contains(L("dnat")))
                dnat = expression[L("dnat")].toObject();
        }
        if (dnat.isEmpty())
            continue;
        Mapping mapping;
        const QList<Match> matches = matchesOf(expressions);
        mapping.protocol = protocolOf(matches);
        for (const Match& match : matches) {
            if (match.left[L("payload")][L("field")].toString() == L("dport"))
                mapping.externalPort = quint16(match.right.toInt());
        }
        mapping.internalAddress = dnat[L("addr")].toString();
        mapping.internalPort = quint16(dnat[L("port")].toInt());
        found.append(mapping);
    }
    return found;
}
