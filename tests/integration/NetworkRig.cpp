/*
 * Builds two network namespaces joined by a link whose delay can change while it runs. For each
 * side startSide() makes the namespace, a tap device with an address, and a switch; start() then
 * plugs wirefilter into both switches through their socket folders in m_root. A frame thus goes
 * from one tap device through its switch, the wire and the other switch to the other tap device. A
 * failure during start() takes the whole rig down through fail(), while setDelay(),
 * dropEverything() and dropNothing() leave it running when they fail.
 */
#include "NetworkRig.h"

#include "Desktop.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

using L = QLatin1StringView;

namespace {

// Both sides use the same name, which cannot clash because each namespace has its own devices.
const QString linkInterface = QStringLiteral("link0");
const QString dropTable = QStringLiteral("netrig_drop");

const QList<NetNamespace::Tool> tools{{L("unshare"), L("util-linux")},
                                                         {L("nsenter"), L("util-linux")},
                                                         {L("ip"), L("iproute2")},
                                                         {L("nft"), L("nftables")},
                                                         {L("vde_switch"), L("vde-switch")},
                                                         {L("wirefilter"), L("vde-wirefilter")}};

// wirefilter's notation: the mean, and a uniform spread around it.
QString delaySetting(int delayMs, int jitterMs)
{
    // 20 and 5 give "20+5", a delay between 15 and 25 ms; 20 and 0 give "20".
    return jitterMs > 0 ? QStringLiteral("%1+%2").arg(delayMs).arg(jitterMs) : QString::number(delayMs);
}

} // namespace

NetworkRig::NetworkRig() = default;

NetworkRig::~NetworkRig()
{
    stop();
}

bool NetworkRig::fail(const QString& why)
{
    // m_unavailable is left alone here, so a caller that wants it set must do so itself.
    m_failure = why;
    stop();
    return false;
}

QString NetworkRig::address(Side side)
{
    return side == A ? QStringLiteral("10.213.0.1") : QStringLiteral("10.213.0.2");
}

QStringList NetworkRig::launcher(Side side) const
{
    return m_spaces[side].launcher();
}

void NetworkRig::prepare(QProcess& process, Side side, const QString& program, const QStringList& arguments) const
{
    m_spaces[side].prepare(process, program, arguments);
}

bool NetworkRig::run(Side side, const QString& program, const QStringList& arguments, QByteArray* output)
{
    return m_spaces[side].run(program, arguments, &m_failure, output);
}

bool NetworkRig::start(int delayMs, int jitterMs)
{
    m_unavailable = false;
    // A missing tool leaves unavailable() false: it counts as a failure, not as a machine that
    // cannot make namespaces.
    if (const QString missing = NetNamespace::missing(tools); !missing.isEmpty())
        return fail(missing);
    if (!m_root.isValid())
        return fail(QStringLiteral("cannot make a temporary folder: %1").arg(m_root.errorString()));
    m_delayMs = delayMs;
    m_jitterMs = jitterMs;
    // startSide() has already recorded the reason and stopped everything. Both switches must be up
    // before the wire can plug into them.
    if (!startSide(A) || !startSide(B))
        return false;

    // The wire between the two switches, with its delay; a management socket to change it later.
    m_link = std::make_unique<QProcess>();
    // Error messages have to arrive in the same stream, as the failure text below is made from
    // readAll().
    m_link->setProcessChannelMode(QProcess::MergedChannels);
    Desktop::bindToParent(*m_link);
    const QString management = m_root.filePath(QStringLiteral("link.mgmt"));
    m_link->start(
        QStringLiteral("wirefilter"),
        {QStringLiteral("--vde-plug"),
         m_root.filePath(QStringLiteral("switch0")) + QLatin1Char(':') + m_root.filePath(QStringLiteral("switch1")),
         QStringLiteral("--delay"), delaySetting(delayMs, jitterMs), QStringLiteral("--mgmt"), management});
    const QDeadlineTimer deadline(10000);
    // The management socket appearing is the sign that wirefilter is up, and setDelay() needs it
    // to connect.
    while (!QFileInfo::exists(management)) {
        if (m_link->state() == QProcess::NotRunning || deadline.hasExpired())
            return fail(QStringLiteral("wirefilter did not start: %1").arg(QString::fromLocal8Bit(m_link->readAll())));
        QTest::qWait(20);
    }
    return true;
}

bool NetworkRig::startSide(Side side)
{
    NetNamespace& space = m_spaces[side];
    // Each side starts without a neighbour, so as a user each gets its own user namespace. No
    // device has to move between them, because the switches are joined through sockets in the file
    // system.
    if (!space.start()) {
        m_unavailable = space.unavailable();
        return fail(space.failure());
    }

    const QString cidr = address(side) + QStringLiteral("/24");
    // The order matters: the tap device has to exist before it can take an address and be set up.
    const std::initializer_list<QStringList> steps{
        {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
        {QStringLiteral("tuntap"), QStringLiteral("add"), QStringLiteral("dev"), linkInterface, QStringLiteral("mode"),
         QStringLiteral("tap")},
        {QStringLiteral("address"), QStringLiteral("add"), cidr, QStringLiteral("dev"), linkInterface},
        {QStringLiteral("link"), QStringLiteral("set"), linkInterface, QStringLiteral("up")}};
    for (const QStringList& step : steps) {
        if (run(side, QStringLiteral("ip"), step))
            continue;
        // Without root, a tap device needs /dev/net/tun open to all, which not every system has.
        m_unavailable = space.inUserNamespace();
        // run() has just put the tool's error into m_failure. For a user without root a failure of
        // any of these steps counts as unavailable, not only that of the tap device.
        return fail(space.inUserNamespace() ? QStringLiteral("no tap device for a user without root here: ") + m_failure
                                    : m_failure);
    }

    // The switch that carries the tap device's frames to the wire. It reads commands from its
    // standard input and ends when that closes, so the input stays open for its whole life.
    auto& sw = m_switches[side];
    sw = std::make_unique<QProcess>();
    sw->setProcessChannelMode(QProcess::MergedChannels);
    // "switch0" and "switch1" are the names start() hands to wirefilter, so they have to change
    // together.
    const QString socketFolder = m_root.filePath(QStringLiteral("switch%1").arg(int(side)));
    // prepare() also binds the switch to this process. The wire needs its own bindToParent() call
    // because it is started outside both namespaces.
    prepare(*sw, side, QStringLiteral("vde_switch"),
            {QStringLiteral("--tap"), linkInterface, QStringLiteral("--sock"), socketFolder});
    sw->start();
    const QDeadlineTimer ready(10000);
    // The control socket in the folder is what wirefilter connects to, so the side is ready only
    // once it exists.
    while (!QFileInfo::exists(socketFolder + QStringLiteral("/ctl"))) {
        if (sw->state() == QProcess::NotRunning || ready.hasExpired())
            return fail(QStringLiteral("vde_switch did not start: %1").arg(QString::fromLocal8Bit(sw->readAll())));
        QTest::qWait(20);
    }
    return true;
}

void NetworkRig::stop()
{
    // Goes from the wire down to what it rests on: the switches, then the namespaces they run in.
    // It also runs after a start() that failed halfway, when some of these processes were never
    // made.
    Desktop::endProcess(m_link);
    for (auto& sw : m_switches)
        Desktop::endProcess(sw);
    for (NetNamespace& space : m_spaces)
        space.stop();
}

bool NetworkRig::setDelay(int delayMs, int jitterMs)
{
    QLocalSocket management;
    management.connectToServer(m_root.filePath(QStringLiteral("link.mgmt")));
    if (!management.waitForConnected(5000)) {
        m_failure = QStringLiteral("the link's management socket: %1").arg(management.errorString());
        return false;
    }
    management.write("delay " + delaySetting(delayMs, jitterMs).toLatin1() + '\n');
    // After its banner it answers "1000 Success", or a failure's number and text.
    QByteArray answer;
    const QDeadlineTimer deadline(5000);
    // The answer may come in pieces and behind the banner, so the whole text so far is searched
    // each time. Any other answer is reported when the 5 seconds are over.
    while (!deadline.hasExpired()) {
        management.waitForReadyRead(100);
        answer += management.readAll();
        if (answer.contains("1000 Success")) {
            // The stored values change only once wirefilter has agreed, so delayMs() and
            // jitterMs() keep telling the delay in force after a refusal.
            m_delayMs = delayMs;
            m_jitterMs = jitterMs;
            return true;
        }
    }
    m_failure = QStringLiteral("wirefilter did not take the delay: %1").arg(QString::fromLatin1(answer));
    return false;
}

bool NetworkRig::dropEverything(Side side)
{
    // The chains hold no rules, so the drop policy decides for every IPv4 and IPv6 packet, the
    // side's own loopback traffic included. The priority of -300 puts them ahead of ordinary
    // filter chains.
    const QString rules = QStringLiteral("table inet %1 {\n"
                                         "  chain in { type filter hook input priority -300; policy drop; }\n"
                                         "  chain out { type filter hook output priority -300; policy drop; }\n"
                                         "}\n")
                              .arg(dropTable);
    const QString file = m_root.filePath(QStringLiteral("drop.nft"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(rules.toLatin1()) < 0)
        return false;
    // nft reads the file by its path, so the buffered text has to be written out first.
    out.close();
    return run(side, QStringLiteral("nft"), {QStringLiteral("-f"), file});
}

bool NetworkRig::dropNothing(Side side)
{
    // Deleting the table takes both chains and their policies with it. nft reports an error if the
    // table is not there, so this succeeds only after dropEverything() on the same side.
    return run(side, QStringLiteral("nft"),
               {QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"), dropTable});
}
