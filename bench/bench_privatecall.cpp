// Private calls between two machines a real link apart (the integration tests' NetworkRig, 25 ms
// each way), against a bare TLS 1.3 pair of Qt sockets with certificates of the same kind:
// - set-up: from Connect to the caller's established call (TCP, TLS and the code exchange),
//   against TCP and the TLS handshake alone; the goal is one round trip more at most;
// - delivery: one chat line from the Send! click on one window to the line in the other's
//   transcript, against one write on the bare pair to its read on the other end.
// Each end is a process of its own (netpeer) on the machine's shared monotonic clock.

#include "BenchTable.h"
#include "Desktop.h"
#include "NetPeer.h"
#include "NetworkRig.h"
#include "RigBench.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>
#include <optional>

namespace {

constexpr int oneWayDelayMs = 25;
constexpr int setUpSamples = 7;
constexpr int deliverySamples = 30;
const QString port = QStringLiteral("1750"); // the rig's namespaces are ours alone

qint64 field(const QString& report, int index)
{
    return report.section(QLatin1Char(' '), index, index).toLongLong();
}

struct Ends {
    Ends(NetworkRig& rig)
        : caller(rig, NetworkRig::A)
        , listener(rig, NetworkRig::B)
    {
    }
    NetPeer caller;
    NetPeer listener;

    std::string reports()
    {
        return (QStringLiteral("caller: ") + caller.reports().join(QLatin1StringView(" | ")) + caller.errors() +
                QStringLiteral("\nlistener: ") + listener.reports().join(QLatin1StringView(" | ")) + listener.errors())
            .toStdString();
    }
};

// Starts the two ends and places the call; the set-up time in ms, or nothing.
std::optional<double> connect(Ends& ends, const QProcessEnvironment& environment, bool windows)
{
    const QString address = NetworkRig::address(NetworkRig::B);
    if (windows) {
        if (!ends.listener.start({QStringLiteral("window")}, environment))
            return std::nullopt;
        ends.listener.command(QStringLiteral("listen ") + port);
        if (ends.listener.waitFor(QStringLiteral("status Listening")).isEmpty() ||
            !ends.caller.start({QStringLiteral("window")}, environment))
            return std::nullopt;
        ends.caller.command(QStringLiteral("click Option2"));
        ends.caller.command(QStringLiteral("privatecall %1 %2").arg(address, port));
        const QString calling = ends.caller.waitFor(QStringLiteral("calling"));
        const QString connected = ends.caller.waitFor(QStringLiteral("connected"));
        // Both ends have the code before anything is measured.
        if (calling.isEmpty() || connected.isEmpty() || ends.listener.waitFor(QStringLiteral("code")).isEmpty())
            return std::nullopt;
        return double(field(connected, 1) - field(calling, 1)) / 1e6;
    }
    if (!ends.listener.start({QStringLiteral("tlsserver"), port}, environment) ||
        ends.listener.waitFor(QStringLiteral("listening")).isEmpty() ||
        !ends.caller.start({QStringLiteral("tlsclient"), address, port}, environment))
        return std::nullopt;
    ends.caller.command(QStringLiteral("call"));
    const QString calling = ends.caller.waitFor(QStringLiteral("calling"));
    const QString encrypted = ends.caller.waitFor(QStringLiteral("encrypted"));
    if (calling.isEmpty() || encrypted.isEmpty() || ends.listener.waitFor(QStringLiteral("encrypted")).isEmpty())
        return std::nullopt;
    return double(field(encrypted, 1) - field(calling, 1)) / 1e6;
}

// One text from its send to the report that completes it on the other end, in ms.
std::optional<double> deliver(Ends& ends, bool windows, const QString& text)
{
    ends.caller.command(QStringLiteral("send 0 ") + QString::fromLatin1(QUrl::toPercentEncoding(text)));
    const QString sent = ends.caller.waitFor(QStringLiteral("sent"));
    if (sent.isEmpty())
        return std::nullopt;
    QString arrived;
    while (true) {
        const QString report = ends.listener.waitFor(windows ? QStringLiteral("line") : QStringLiteral("read"));
        if (report.isEmpty())
            return std::nullopt;
        arrived += QUrl::fromPercentEncoding(report.section(QLatin1Char(' '), 2).toLatin1());
        if (arrived == text)
            return double(field(report, 1) - field(sent, 1)) / 1e6;
        if (!text.startsWith(arrived))
            return std::nullopt;
    }
}

struct Figures {
    double setUpMs = 0;
    double deliveryMs = 0;
};

std::optional<Figures> measure(NetworkRig& rig, const QProcessEnvironment& environment, bool windows)
{
    std::vector<double> setUps;
    std::vector<double> deliveries;
    for (int sample = 0; sample < setUpSamples; ++sample) {
        Ends ends(rig);
        const std::optional<double> setUp = connect(ends, environment, windows);
        if (!setUp) {
            std::printf("connecting failed; %s\n", ends.reports().c_str());
            return std::nullopt;
        }
        setUps.push_back(*setUp);
        if (sample > 0)
            continue;
        for (int i = 0; i < deliverySamples + 3; ++i) {
            const std::optional<double> one = deliver(ends, windows, QStringLiteral("are you there? %1").arg(i));
            if (!one) {
                std::printf("a message did not arrive; %s\n", ends.reports().c_str());
                return std::nullopt;
            }
            if (i >= 3) // the first few warm up (first paint, first lookups)
                deliveries.push_back(*one);
        }
    }
    return Figures{Bench::median(setUps), Bench::median(deliveries)};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    NetworkRig rig;
    Desktop desktop;
    if (!Bench::startRig(rig, oneWayDelayMs, desktop, YAMMERLY_BENCH_NETPEER))
        return 1;
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    std::printf("link: %d ms each way; %d set-ups, %d single messages\n", oneWayDelayMs, setUpSamples, deliverySamples);

    const auto windows = measure(rig, environment, true);
    const auto bare = measure(rig, environment, false);
    if (!windows || !bare)
        return 1;
    const double roundTripMs = 2.0 * oneWayDelayMs;
    std::vector<Bench::Row> rows;
    Bench::Row setUp =
        Bench::ratioRow("set-up, Connect to established (ms), median", "%.1f", windows->setUpMs, bare->setUpMs, 0);
    setUp.goal = Bench::format("<= bare + %.0f ms", roundTripMs + 5);
    setUp.met = windows->setUpMs <= bare->setUpMs + roundTripMs + 5;
    rows.push_back(setUp);
    rows.push_back(Bench::ratioRow("one message (ms), median", "%.2f", windows->deliveryMs, bare->deliveryMs, 1.1));
    Bench::printTable("private call, two machines, 25 ms each way", "private call", "bare TLS pair", rows);
    return 0;
}
