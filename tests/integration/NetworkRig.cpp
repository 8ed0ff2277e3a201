#include "NetworkRig.h"

#include "Desktop.h"
#include "RunTool.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <filesystem>

#include <unistd.h>

using L = QLatin1StringView;

namespace {

const QString linkInterface = QStringLiteral("link0");
const QString dropTable = QStringLiteral("netrig_drop");

struct Tool {
    L program;
    L package;
};

constexpr std::array<Tool, 6> tools{{{L("unshare"), L("util-linux")},
                                     {L("nsenter"), L("util-linux")},
                                     {L("ip"), L("iproute2")},
                                     {L("nft"), L("nftables")},
                                     {L("vde_switch"), L("vde-switch")},
                                     {L("wirefilter"), L("vde-wirefilter")}}};

// "net:[inode]", the same text for every process in one network namespace.
QString namespaceOf(const QString& pid)
{
    std::error_code error;
    const auto target = std::filesystem::read_symlink(QStringLiteral("/proc/%1/ns/net").arg(pid).toStdString(), error);
    return error ? QString() : QString::fromStdString(target.string());
}

// wirefilter's notation: the mean, and a uniform spread around it.
QString delaySetting(int delayMs, int jitterMs)
{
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
    QStringList arguments{QStringLiteral("nsenter"), QStringLiteral("--target"),
                          QString::number(m_holders[side]->processId()), QStringLiteral("--net")};
    if (m_userNamespace)
        arguments << QStringLiteral("--user") << QStringLiteral("--preserve-credentials");
    return arguments << QStringLiteral("--");
}

void NetworkRig::prepare(QProcess& process, Side side, const QString& program, const QStringList& arguments) const
{
    const QStringList command = launcher(side);
    process.setProgram(command.first());
    process.setArguments(command.mid(1) << program << arguments);
    Desktop::bindToParent(process);
}

bool NetworkRig::run(Side side, const QString& program, const QStringList& arguments, QByteArray* output)
{
    const QStringList command = launcher(side);
    return runTool(command.first(), command.mid(1) << program << arguments, &m_failure, output, 15000);
}

bool NetworkRig::start(int delayMs, int jitterMs)
{
    m_unavailable = false;
    for (const Tool& tool : tools) {
        if (QStandardPaths::findExecutable(QString(tool.program)).isEmpty()) {
            return fail(QStringLiteral("%1 is not installed (Debian package %2; `make test` installs it)")
                            .arg(tool.program, tool.package));
        }
    }
    if (!m_root.isValid())
        return fail(QStringLiteral("cannot make a temporary folder: %1").arg(m_root.errorString()));
    m_userNamespace = ::geteuid() != 0;
    m_delayMs = delayMs;
    m_jitterMs = jitterMs;
    if (!startSide(A) || !startSide(B))
        return false;

    // The wire between the two switches, with its delay; a management socket to change it later.
    m_link = std::make_unique<QProcess>();
    m_link->setProcessChannelMode(QProcess::MergedChannels);
    Desktop::bindToParent(*m_link);
    const QString management = m_root.filePath(QStringLiteral("link.mgmt"));
    m_link->start(
        QStringLiteral("wirefilter"),
        {QStringLiteral("--vde-plug"),
         m_root.filePath(QStringLiteral("switch0")) + QLatin1Char(':') + m_root.filePath(QStringLiteral("switch1")),
         QStringLiteral("--delay"), delaySetting(delayMs, jitterMs), QStringLiteral("--mgmt"), management});
    const QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(management)) {
        if (m_link->state() == QProcess::NotRunning || deadline.hasExpired())
            return fail(QStringLiteral("wirefilter did not start: %1").arg(QString::fromLocal8Bit(m_link->readAll())));
        QTest::qWait(20);
    }
    return true;
}

bool NetworkRig::startSide(Side side)
{
    // A process that only holds the namespace open; it dies with us, and the namespace with it.
    auto& holder = m_holders[side];
    holder = std::make_unique<QProcess>();
    holder->setProcessChannelMode(QProcess::MergedChannels);
    Desktop::bindToParent(*holder);
    QStringList unshare;
    if (m_userNamespace)
        unshare << QStringLiteral("--user") << QStringLiteral("--map-root-user");
    unshare << QStringLiteral("--net") << QStringLiteral("--") << QStringLiteral("sleep") << QStringLiteral("infinity");
    holder->start(QStringLiteral("unshare"), unshare);
    if (!holder->waitForStarted(10000))
        return fail(QStringLiteral("unshare did not start: %1").arg(holder->errorString()));
    const QString pid = QString::number(holder->processId());
    const QString ours = namespaceOf(QStringLiteral("self"));
    // unshare runs the holder once the namespaces are made and (as a user) the ids are mapped.
    const auto holding = [&pid, &ours] {
        QFile command(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString theirs = namespaceOf(pid);
        return command.open(QIODevice::ReadOnly) && command.readAll().trimmed() == "sleep" && !theirs.isEmpty() &&
               theirs != ours;
    };
    const QDeadlineTimer deadline(10000);
    while (!holding()) {
        if (holder->state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_unavailable = true;
            return fail(QStringLiteral("this machine does not let us make a network namespace: %1")
                            .arg(QString::fromLocal8Bit(holder->readAll()).trimmed()));
        }
        QTest::qWait(10);
    }

    const QString cidr = address(side) + QStringLiteral("/24");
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
        m_unavailable = m_userNamespace;
        return fail(m_userNamespace ? QStringLiteral("no tap device for a user without root here: ") + m_failure
                                    : m_failure);
    }

    // The switch that carries the tap device's frames to the wire. It reads commands from its
    // standard input and ends when that closes, so the input stays open for its whole life.
    auto& sw = m_switches[side];
    sw = std::make_unique<QProcess>();
    sw->setProcessChannelMode(QProcess::MergedChannels);
    const QString socketFolder = m_root.filePath(QStringLiteral("switch%1").arg(int(side)));
    prepare(*sw, side, QStringLiteral("vde_switch"),
            {QStringLiteral("--tap"), linkInterface, QStringLiteral("--sock"), socketFolder});
    sw->start();
    const QDeadlineTimer ready(10000);
    while (!QFileInfo::exists(socketFolder + QStringLiteral("/ctl"))) {
        if (sw->state() == QProcess::NotRunning || ready.hasExpired())
            return fail(QStringLiteral("vde_switch did not start: %1").arg(QString::fromLocal8Bit(sw->readAll())));
        QTest::qWait(20);
    }
    return true;
}

void NetworkRig::stop()
{
    Desktop::endProcess(m_link);
    for (auto& sw : m_switches)
        Desktop::endProcess(sw);
    for (auto& holder : m_holders)
        Desktop::endProcess(holder);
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
    while (!deadline.hasExpired()) {
        management.waitForReadyRead(100);
        answer += management.readAll();
        if (answer.contains("1000 Success")) {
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
    const QString rules = QStringLiteral("table inet %1 {\n"
                                         "  chain in { type filter hook input priority -300; policy drop; }\n"
                                         "  chain out { type filter hook output priority -300; policy drop; }\n"
                                         "}\n")
                              .arg(dropTable);
    const QString file = m_root.filePath(QStringLiteral("drop.nft"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(rules.toLatin1()) < 0)
        return false;
    out.close();
    return run(side, QStringLiteral("nft"), {QStringLiteral("-f"), file});
}

bool NetworkRig::dropNothing(Side side)
{
    return run(side, QStringLiteral("nft"),
               {QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"), dropTable});
}
